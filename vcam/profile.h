// A virtual camera's profile: who the camera is and the state it powers on in, kept as
// profile.toml in the camera's folder (format in docs/profile.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "update/platform/sim.h"

namespace vcam {

constexpr const char* kProfileFile = "profile.toml";
constexpr const char* kCardFolder = "card";
constexpr const char* kFlashFile = "flash.bin";

// Longest identity text the camera's 32-byte parameter fields hold (a zero byte ends it).
constexpr std::size_t kMaxIdentityText = 31;

struct Profile {
  std::string model = "qv410";  // "qv410" or "qv460"
  std::string vendor = "Valdrin Orvik Company";
  std::string product = "ORVIK LUMAVISTA QV410";
  uint32_t serial = 1000;
  uint32_t firmware = 0x01000200;  // version word: major, minor, third, suffix (one byte each)
  uint32_t ccsv = 0;
  uint32_t region = 1;
  int battery = 160;  // 0 to 255, the microcontroller's scale
  bool externalPower = false;
  bool cardInserted = true;
  bool lcdOn = true;
  // Optional keys of the link server: how many seconds the camera's clock runs ahead of the
  // host's (written when the PC sets the clock), and whether the PC may set it.
  int64_t clockOffset = 0;
  bool clockSettable = true;
  // A camera that pages nothing: a listing (command 64) is one reply of at most 341 entries
  // whatever entry the request names, its head's reserved bytes 5 to 7 hold listingHead, and an
  // object list is one reply of the whole list.
  bool unpaged = false;
  uint32_t listingHead = 0;  // 0 to 0xFFFFFF
};

// One entry of the profile's [properties] table: an integer or a text. A text is kept as its
// bytes: UTF-8 is written as a TOML string, any other text as an array of its byte values, so
// that every text reads back byte for byte.
struct ProfileProperty {
  bool isText = false;
  int64_t number = 0;
  std::string text;
};
using ProfileProperties = std::map<std::string, ProfileProperty>;
// Longest text of the link server's keys (camera_name, a text in [properties]), in bytes.
constexpr std::size_t kMaxPropertyText = 63;

// The link server's keys of DIR/profile.toml: the optional camera_name and the [properties]
// table, each entry checked (a four-character tag; an integer of one 32-bit word or a text of
// at most 63 bytes without a zero byte). On failure error holds the profile's one line.
struct ServerKeys {
  bool hasCameraName = false;
  std::string cameraName;
  ProfileProperties properties;
};
bool LoadServerKeys(const std::filesystem::path& dir, ServerKeys* keys, std::string* error);

// The product text of a model ("qv410" -> "ORVIK LUMAVISTA QV410"); empty for an unknown model.
std::string ProductOfModel(std::string_view model);
bool IsKnownModel(std::string_view model);

// Version texts: "X.Y.Z" or "X.Y.Z.S", as the PC shows a camera's version: X, Y and Z decimal
// numbers from 0 to 15, S one character, a digit or a letter (A to Z for 10 to 35, either case).
// The word holds X, Y, Z, S from the most significant byte. A word that this cannot write is
// written as itself, "0x" and eight hexadecimal digits, which ParseVersion also reads.
bool ParseVersion(std::string_view text, uint32_t* word);
std::string FormatVersion(uint32_t word);
// The notation in one line, for error messages.
inline constexpr const char kVersionRule[] =
    "must be a version X.Y.Z or X.Y.Z.S: X, Y and Z from 0 to 15, S a digit or a letter (1.0.10, 1.0.2.A)";
// The older notation, each field one or two hexadecimal digits ("1.0.a", "ff.0.0"): the form the
// camera's own screens use, read from profiles written before the notation above and from the
// factory images' header texts.
bool ParseHexVersion(std::string_view text, uint32_t* word);

// Reads and checks DIR/profile.toml. On failure, error holds one line naming the file and what
// is wrong, and profile is left unchanged.
bool Load(const std::filesystem::path& dir, Profile* profile, std::string* error);

// Writes DIR/profile.toml atomically (a temporary file renamed over the old one). Keys of an
// existing profile that this program does not know are kept.
bool Save(const std::filesystem::path& dir, const Profile& profile, std::string* error);
// The same, with the [properties] table replaced by properties (left out when empty).
bool Save(const std::filesystem::path& dir, const Profile& profile,
          const ProfileProperties& properties, std::string* error);

// The simulated camera's configuration for this profile, with its card in cardDir.
vsim::CameraConfig ToConfig(const Profile& profile, const std::filesystem::path& cardDir);

// Verdict on a battery level, as the installer judges it.
const char* BatteryVerdict(int level);

}  // namespace vcam
