// What the camera tells about itself over the link: the identity and status records and the
// camera properties, made from the profile (layouts in docs/wire.md).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>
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
  kStBattery = 1,  // battery level 0..255; 255 on external power
  kStPower = 2,    // 1 external power, 0 battery
  kStState = 3,    // 1 ready
  kStCardFreeKiB = 9,
  kStCardSizeKiB = 11,
  kStCardFiles = 13,
  kStNewObjects = qv::camlink::kStatusWordNewObjects,  // objects waiting for ListNewObjects
  kStFlags = 16,                                       // bit 31: a memory card is inserted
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

// A property value: a number (types 1 integer, 3 16.16 fixed point, 9 enumeration) or a text
// (type 8).
struct PropertyValue {
  uint32_t type = qv::camlink::kPropertyNumber;
  int32_t number = 0;
  std::string text;
};
constexpr uint32_t kPropertyFixed = 3;
constexpr uint32_t kPropertyEnum = 9;

// The camera's properties: 'camf' (model text), 'baud' and 'cmpc' (the line), and the settings
// of the model with their factory values. The profile's [properties] table holds the values
// that differ: what the PC set, or what the profile's author wrote; a tag that is not the
// model's may be added there too.
class Properties {
 public:
  // Reads the optional "camera_name" text and [properties] table of DIR/profile.toml; error
  // names a bad entry. Later changes are saved to that profile.
  bool Load(const std::filesystem::path& dir, const Profile& profile, std::string* error);
  bool Get(uint32_t key, PropertyValue* value) const;
  // Sets a value and keeps it in the profile: 0; kLinkRefused for a tag the camera does not have
  // or cannot set; kLinkBadArgument for a value of another type or outside an enumeration's
  // values; kLinkCardError when the profile cannot be written (the value is then not taken).
  int32_t Set(uint32_t key, const PropertyValue& value);
  // 0 for a tag the camera has, else kLinkRefused.
  int32_t Commit(uint32_t key) const;
  // Back to the factory value, and out of the profile's table; kLinkRefused for a tag that has
  // no factory value.
  int32_t Reset(uint32_t key);
  void SetLine(uint32_t rate, uint32_t port);
  // The factory value of a tag (for the documentation's table and tests).
  bool Factory(uint32_t key, PropertyValue* value) const;

 private:
  int32_t Persist(std::string* error) const;

  std::map<uint32_t, PropertyValue> values_, factory_;
  std::map<uint32_t, std::vector<int32_t>> allowed_;  // an enumeration's values
  ProfileProperties table_;                            // the profile's [properties]
  std::filesystem::path dir_;                          // empty: nothing is saved
};

}  // namespace vcam
