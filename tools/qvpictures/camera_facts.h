// What the window shows of a camera and of its pictures, read through the session's calls: the
// one place the window's values are taken from the camera's records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fwloader/session/camera_session.h"

namespace qvpictures {

// The camera as the status line shows it.
struct CameraFacts {
  std::string name;      // the owner's name for it, may be empty
  std::string model;     // "QV410", "QV460"
  std::string firmware;  // "1.0.5", from the status read
  bool hasCard = false;
  int32_t batteryLevel = 0;  // the camera's own scale, 0..255
  bool externalPower = false;
  int32_t cardFreeKiB = 0, cardSizeKiB = 0;
  // The identity its thumbnails are kept under: model and name.
  std::string Identity() const { return model + "\n" + name; }
  // "HOLIDAY · QV410 · firmware 1.0.2 · battery 160 of 255 · card: 40.2 MB free of 64.0 MB".
  std::string StatusLine() const;
};

// A picture's date and clip flag, from the camera's description of the object.
struct PictureDate {
  fwl::cam::ClockRecord clock = {};
  bool dated = false;
  bool hasClip = false;
  int32_t size = 0;
  int32_t kind = 0;  // 1 a file, 2 a folder
};

// A picture's description, as the picture view shows it.
struct PictureDescription {
  int32_t width = 0, height = 0, size = 0;
  fwl::cam::ClockRecord clock = {};
  int32_t resolution = 0, quality = 0, mode = 0, imfgFlag = 0, whiteBalance = 0;
  int32_t shutter = 0, fNumber = 0;
  double exposure = 0;
  int32_t soundSize = 0;
};

// A thumbnail: rows from the top, RGB, three bytes a pixel.
struct Thumbnail {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// The thumbnail sizes a camera may report; anything else is taken as a fault of the camera.
constexpr int kMaxThumbnailSide = 1024;

// The reads of an open session.
class CameraReads {
 public:
  explicit CameraReads(fwl::CCameraSession& session) : session_(session) {}
  // Name, model and firmware (the status read also refreshes the folders the listing uses).
  fwl::SessionResult ReadFacts(CameraFacts* facts);
  // The object's date, size and clip flag.
  fwl::SessionResult ReadDate(const std::string& path, PictureDate* date);
  // The picture's description (the camera object's picture records).
  fwl::SessionResult ReadDescription(const std::string& path, PictureDescription* out);
  // The thumbnail of the picture ReadDate described; a size the camera gives that is out of
  // reason is refused.
  fwl::SessionResult ReadThumbnail(const std::string& path, const PictureDate& date, Thumbnail* out);

 private:
  fwl::SessionResult DescribeForThumbnail(const std::string& path, const PictureDate& date,
                                          fwl::cam::PictureEntry* entry);

  fwl::CCameraSession& session_;
};

// The model's name for a model code, "" for another.
const char* ModelName(int32_t modelCode);
// "2024-05-10 09:00:00".
std::string FormatClock(const fwl::cam::ClockRecord& clock);
// The firmware version of the status read as text: "1.0.2".
std::string FirmwareText(uint32_t statusVersion);
// True when a failure means the line to the camera is gone (or the camera no longer answers),
// rather than something about one picture.
bool LinkLost(const fwl::SessionResult& result);

}  // namespace qvpictures
