// What the camera tells about itself over the link: the identity and status records and the
// camera properties, made from the profile (layouts in docs/wire.md).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "common/camlink_codes.h"
#include "vcam/profile.h"

namespace vcam {

constexpr size_t kRecordWords = 64;
using RecordWords = std::array<uint32_t, kRecordWords>;

// Identity record word numbers.
enum : size_t {
  kIdModelCode = 0,     // 111 QV410, 110 QV460
  kIdSerial = 1,
  kIdRegion = 2,
  kIdCcsv = 3,
  kIdVersionWord = 4,   // the profile's version word 0xXXYYZZSS unchanged
  kIdVendorText = 8,    // 8 words: 32-byte text
  kIdProductText = 16,  // 8 words
  kIdFirmware = 52,     // the firmware version as the PC's camera layer decodes it
};
// Status record word numbers.
enum : size_t {
  kStBattery = 1,       // battery level 0..255; 255 on external power
  kStPower = 2,         // 1 external power, 0 battery
  kStState = 3,         // 1 ready
  kStCardFreeKiB = 9,
  kStCardSizeKiB = 11,
  kStCardFiles = 13,
  kStNewObjects = 15,   // objects waiting for ListNewObjects
  kStFlags = 16,        // bit 31: a memory card is inserted
};

// Word 52 of the identity record for a version word 0xXXYYZZSS: digits X, Y, Z in the nibbles
// the camera layer reads (bits 24-27, 16-19, 8-11). A major digit of 0, 10 or 11 selects the
// layer's short form, which keeps only Y and Z (bits 4-7 and 0-3).
uint32_t EncodeFirmwareWord(uint32_t version);

RecordWords IdentityRecord(const Profile& profile);

struct CardCounts {
  uint32_t files = 0;
  uint64_t usedBytes = 0;
};
RecordWords StatusRecord(const Profile& profile, const CardCounts& card, uint32_t newObjects);

// A property value: a number (kPropertyNumber, or another numeric type) or a text
// (kPropertyText).
struct PropertyValue {
  uint32_t type = qv::camlink::kPropertyNumber;
  int32_t number = 0;
  std::string text;
};

// The camera's properties: defaults by model, the profile's values, and, while the server runs,
// what the PC sets. 'camf' (model text), 'cmne' (camera name) and the settings of the camera
// layer's status, information and settings reads are all here.
class Properties {
 public:
  // Reads the optional "camera_name" text and [properties] table of DIR/profile.toml; error
  // names a bad entry.
  bool Load(const std::filesystem::path& dir, const Profile& profile, std::string* error);
  bool Get(uint32_t key, PropertyValue* value) const;
  // 0, or kLinkRefused for an unknown or read-only key, kLinkBadArgument for a wrong type.
  int32_t Set(uint32_t key, const PropertyValue& value);
  int32_t Reset(uint32_t key);
  void SetLine(uint32_t rate, uint32_t port);

 private:
  std::map<uint32_t, PropertyValue> values_, defaults_;
};

}  // namespace vcam
