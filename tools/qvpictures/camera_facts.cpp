/*
 * Turns the camera session's records into the values the window displays. CameraReads holds a
 * reference to an open session; each read issues one or two session calls and returns the
 * session's result unchanged when one fails. ReadThumbnail builds on the PictureDate that ReadDate
 * produced, so the object is not described again. The free functions turn model codes, clock
 * records and firmware numbers into text, and LinkLost sorts failure codes into a lost link versus
 * trouble with one picture.
 */
#include "tools/qvpictures/camera_facts.h"

#include <cstdio>

namespace qvpictures {

namespace cam = fwl::cam;

const char* ModelName(int32_t modelCode) {
  if (modelCode == cam::kModelQV410) return "QV410";
  if (modelCode == cam::kModelQV460) return "QV460";
  return "";
}

std::string FormatClock(const cam::ClockRecord& c) {
  char text[64];
  // The year is stored from 1900 and the month from 0: year 124, month 4 print as "2024-05".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year + 1900, c.month + 1,
                int(c.day), int(c.hour), int(c.minute), int(c.second));
  return text;
}

// The status read's four digits, one a byte: the major number's two, the minor's, the third's
// (above 9 a letter, as the camera's screens show it).
std::string FirmwareText(uint32_t v) {
  const auto digit = [](uint32_t d) { return d < 10 ? char('0' + d) : char('a' + (d - 10) % 26); };
  // For 0x0001020B the major is 0*10+1, and the digits 2 and 11 give "1.2.b".
  const uint32_t major = ((v >> 24) & 0xFF) * 10 + ((v >> 16) & 0xFF);
  return std::to_string(major) + "." + digit((v >> 8) & 0xFF) + "." + digit(v & 0xFF);
}

std::string CameraFacts::StatusLine() const {
  char card[96] = "no card";
  // KiB divided by 1024 prints as MB with one decimal: 41165 KiB shows as "40.2 MB".
  if (hasCard)
    std::snprintf(card, sizeof card, "card: %.1f MB free of %.1f MB", cardFreeKiB / 1024.0,
                  cardSizeKiB / 1024.0);
  const std::string power =
      externalPower ? "external power" : "battery " + std::to_string(batteryLevel) + " of 255";
  return (name.empty() ? std::string("(no name)") : name) + "  \u00b7  " + model +
         "  \u00b7  firmware " + firmware + "  \u00b7  " + power + "  \u00b7  " + card;
}

bool LinkLost(const fwl::SessionResult& r) {
  return r.result == cam::kCamCommunication || r.result == cam::kCamNoControl ||
         r.result == cam::kCamNotOpen || r.result == cam::kCamNotReady ||
         r.result == cam::kCamNoCard;
}

fwl::SessionResult CameraReads::ReadFacts(CameraFacts* facts) {
  fwl::CameraStatus status;
  const fwl::SessionResult r = session_.ReadCameraStatus(&status);
  // A camera without a card still tells its name and firmware.
  if (!r.Ok() && r.result != cam::kCamNoCard) return r;
  // Reached on success or kCamNoCard; the status fields are filled either way, and hasCard records
  // which.
  facts->firmware = FirmwareText(status.firmwareVersion);
  facts->model = ModelName(session_.ModelCode());
  facts->hasCard = r.Ok();
  facts->batteryLevel = status.batteryLevel;
  facts->externalPower = status.externalPower;
  facts->cardFreeKiB = status.cardFreeKiB;
  facts->cardSizeKiB = status.cardSizeKiB;
  std::string name;
  const fwl::SessionResult named = session_.ReadName(&name);
  if (named.Ok()) facts->name = name;
  // With a card the name read's result is returned; without one kCamNoCard is returned and a
  // failed name read goes unreported.
  return r.Ok() ? named : r;
}

fwl::SessionResult CameraReads::ReadDate(const std::string& path, PictureDate* date) {
  cam::ListedObject object;
  const fwl::SessionResult r = session_.Describe(path, &object);
  if (!r.Ok()) return r;
  date->clock = object.clock;
  date->dated = object.dated;
  date->hasClip = object.hasClip;
  date->size = object.size;
  date->kind = object.kind;
  return r;
}

// The object as ReadDate found it, so that the camera is not asked for it twice.
fwl::SessionResult CameraReads::DescribeForThumbnail(const std::string& path, const PictureDate& date,
                                                     cam::PictureEntry* entry) {
  cam::ListedObject object;
  object.kind = date.kind;
  object.size = date.size;
  object.clock = date.clock;
  object.dated = date.dated;
  object.hasClip = false;  // the clip's length is not wanted for a thumbnail
  fwl::PictureDescription description;
  const fwl::SessionResult r = session_.DescribePicture(path, object, &description);
  if (r.Ok()) *entry = description.entry;
  return r;
}

fwl::SessionResult CameraReads::ReadDescription(const std::string& path, PictureDescription* out) {
  cam::ListedObject object;
  fwl::SessionResult r = session_.Describe(path, &object);
  if (!r.Ok()) return r;
  fwl::PictureDescription description;
  r = session_.DescribePicture(path, object, &description);
  if (!r.Ok()) return r;
  const cam::PictureEntry& entry = description.entry;
  // The aggregate below fills by position: cmpnCode becomes quality, smodCode mode, wmodCode
  // whiteBalance and evalValue exposure.
  const cam::PictureRecord& info = description.record;
  *out = {entry.width,   entry.height,   entry.size,    entry.clock,   info.resolution,
          info.cmpnCode, info.smodCode,  info.imfgFlag, info.wmodCode, info.shutter,
          info.fNumber,  info.evalValue, info.soundSize};
  return r;
}

fwl::SessionResult CameraReads::ReadThumbnail(const std::string& path, const PictureDate& date,
                                              Thumbnail* out) {
  cam::PictureEntry entry = {};
  fwl::SessionResult r = DescribeForThumbnail(path, date, &entry);
  if (!r.Ok()) return r;
  const int width = entry.thumbnailWidth, height = entry.thumbnailHeight;
  // Checked before allocating, so the buffer is at most 1024 by 1024 pixels at three bytes each; a
  // size out of range returns kCamDataError.
  if (width <= 0 || height <= 0 || width > kMaxThumbnailSide || height > kMaxThumbnailSide)
    return {cam::kCamDataError, cam::kErrBadPictureData};
  const size_t row = size_t(width) * 3;
  std::vector<uint8_t> bgr(row * size_t(height));
  r = session_.ReadThumbnail(path, bgr.data());
  if (!r.Ok()) return r;
  // The camera object gives rows from the bottom, blue first.
  out->width = width;
  out->height = height;
  out->rgb.resize(bgr.size());
  for (int y = 0; y < height; ++y) {
    // Output row y takes source row height-1-y: with height 2, row 0 comes from row 1.
    const uint8_t* src = bgr.data() + size_t(height - 1 - y) * row;
    uint8_t* dst = out->rgb.data() + size_t(y) * row;
    for (int x = 0; x < width; ++x) {
      // Bytes 0 and 2 swap, turning blue-green-red into red-green-blue.
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return r;
}

}  // namespace qvpictures
