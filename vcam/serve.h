// The virtual camera's link server: answers our link controls' frames (docs/wire.md) over a
// pseudo-terminal and/or a local socket, from the camera folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "common/camlink.h"
#include "vcam/cardstore.h"
#include "vcam/profile.h"
#include "vcam/records.h"

namespace vcam {

// Every method of the control interface, answered from the profile and the card.
class CameraService {
 public:
  CameraService(const Profile& profile, Properties properties, const std::filesystem::path& card);
  // The reply to one request: flags (reply, error, short reply) and payload.
  void Answer(const qv::camlink::Frame& request, uint8_t* flags, std::vector<uint8_t>* payload);
  // The line rate the PC announced when it opened the link (0 when it named none).
  uint32_t rate() const { return rate_; }
  CardStore& card() { return card_; }

 private:
  int32_t Dispatch(const qv::camlink::Frame& request, std::vector<uint8_t>* out, bool* shortReply);

  Profile profile_;
  Properties properties_;
  CardStore card_;
  uint32_t rate_ = 0;
  int64_t clockOffset_ = 0;  // seconds the camera's clock runs ahead of the host's
};

// One connection's frames: finds requests in the bytes received, answers each once, and answers
// a repeated request (same sequence number, method and CRC) from the cache without running it
// again. An OpenLink request is always run, and clears the cache.
class Responder {
 public:
  using Trace = std::function<void(bool reply, const qv::camlink::Frame& frame,
                                   const std::vector<uint8_t>& bytes)>;
  Responder(CameraService* service, Trace trace = {}) : service_(service), trace_(std::move(trace)) {}
  // Feeds received bytes; appends the reply frames to out.
  void Receive(const uint8_t* data, size_t size, std::vector<uint8_t>* out);
  void Reset();
  uint64_t answeredFromCache = 0;

 private:
  CameraService* service_;
  Trace trace_;
  qv::camlink::FrameParser parser_;
  bool cached_ = false;
  uint8_t cachedSeq_ = 0, cachedMethod_ = 0;
  uint32_t cachedCrc_ = 0;
  std::vector<uint8_t> cachedReply_;
};

struct ServeOptions {
  std::filesystem::path dir;
  bool serial = false;  // neither: both
  bool usb = false;
  std::optional<std::filesystem::path> trace;
  bool throttle = false;
};

// Runs until SIGINT or SIGTERM; prints "serial PATH" and/or "usb PATH", then "ready".
int Serve(const ServeOptions& options, std::ostream& out, std::ostream& err);

}  // namespace vcam
