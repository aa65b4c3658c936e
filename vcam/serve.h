// The virtual camera's link server: puts the camera's service (vcam/camera_service.h) on a
// pseudo-terminal and/or a local socket, with the line's pacing, trace and noise (docs/wire.md).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "vcam/camera_service.h"
#include "vcam/line_noise.h"

namespace vcam {

struct ServeOptions {
  std::filesystem::path dir;
  bool serial = false;  // neither: both
  bool usb = false;
  std::optional<std::filesystem::path> trace;
  bool throttle = false;
  // The COM number the serial line answers to (1 to 9); 0 takes the lowest free one from 3.
  int com = 0;
  double captureDelay = 2;  // seconds from StartCapture to the new picture
  // Damage done to the line on purpose (vcam serve --noise); none when empty.
  std::optional<NoiseSpec> noise;
  // A camera that pages nothing (vcam serve --unpaged, or the profile's unpaged key), and what
  // its listing heads' reserved bytes hold (--listing-head; the profile's listing_head).
  bool unpaged = false;
  std::optional<uint32_t> listingHead;
  // The one rate the serial line is answered at (vcam serve --line-rate): bytes the PC sends
  // with its end of the line set to another rate are ignored, as a camera set to this rate
  // takes them for noise. 0: any rate.
  uint32_t lineRate = 0;
};

// Runs until SIGINT or SIGTERM; prints "serial PATH", "com N" and/or "usb PATH", then "ready".
// With noise, prints what it damaged (LineNoise::Summary) before "stopped".
int Serve(const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vcam
