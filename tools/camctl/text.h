// The parts of camctl that involve no camera: error sentences, the settings keys, the formats of
// dates, ports and progress, and the thumbnail's pixel order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fwloader/controls/lines.h"
#include "fwloader/session/camera_session.h"

namespace camctl {

// ---- errors ------------------------------------------------------------------------------------

// The sentences of the camera object's results (fwloader/session).
using fwl::CheckedKey;
using fwl::ErrorSentence;
using fwl::PublicSentence;
// The exit code for a public result: 0, kExitNoCamera for a failed link, kExitFailed otherwise.
int ExitCodeFor(int16_t publicCode);
// The exit code for a port that gave no camera: each fault its own.
int ExitCodeForPort(fwl::controls::PortFault fault);

// ---- the connection ----------------------------------------------------------------------------

// The connection record's port and link kind for --port: COM1..COM9 (any letter case), serial
// (the serial search), usb, auto (the device search), or a device path (any text with a '/':
// /dev/ttyUSB0, /dev/serial/by-id/...), which goes to the serial link beside the record.
struct PortChoice {
  int32_t port = 0;
  int32_t linkKind = 0;
  std::string device;
  // A port the owner named: a COM number or a device path.
  bool Named() const { return !device.empty() || port != 0; }
};
std::optional<PortChoice> ParsePort(std::string_view text);

// ---- dates ---------------------------------------------------------------------------------------

// "YYYY-MM-DDTHH:MM:SS" (a space may stand for the T) as a camera clock record; nullopt for
// any other text or an impossible date. The weekday is 0; the camera object checks the year.
std::optional<fwl::cam::ClockRecord> ParseClock(std::string_view text);
// ParseClock, or a date alone ("YYYY-MM-DD", its midnight).
std::optional<fwl::cam::ClockRecord> ParseDateOrClock(std::string_view text);
// The host's local time now.
fwl::cam::ClockRecord ClockNow();
// "YYYY-MM-DD HH:MM:SS", or with the T between date and time for JSON.
std::string FormatClock(const fwl::cam::ClockRecord& clock, bool withT = false);
// Seconds between two clock records (a - b), both taken as the same time zone.
int64_t ClockDifference(const fwl::cam::ClockRecord& a, const fwl::cam::ClockRecord& b);

// ---- settings ------------------------------------------------------------------------------------

// The three records a settings command reads, changes and writes.
struct SettingsRecords {
  fwl::cam::PictureSettings picture = {};
  fwl::cam::CaptureSettings capture = {};
  fwl::cam::CameraInfoBlock info = {};
};

enum class SettingsGroup { kPicture, kCapture, kInfo };

struct SettingKey {
  const char* key;
  SettingsGroup group;
  bool qv460Only;  // fmod and fdst: the QV410 has no such setting
  int32_t (*get)(const SettingsRecords&);
  void (*set)(SettingsRecords&, int32_t);
};

// Every key in the order `settings show` prints them.
const std::vector<SettingKey>& SettingKeys();
const SettingKey* FindSettingKey(std::string_view key);
// What a record code means for the model, where the code has a meaning of its own ("JPEG",
// "1152 x 864", "f/2.8", "off"); empty otherwise.
std::string SettingMeaning(std::string_view key, int32_t code, int32_t modelCode);

// One KEY=VALUE of `settings set`: the key must be known (and exist on the model) and the value
// a whole number that fits the field. error tells why not.
struct Assignment {
  const SettingKey* key = nullptr;
  int32_t value = 0;
};
std::optional<Assignment> ParseAssignment(std::string_view text, int32_t modelCode,
                                          std::string* error);

// Why the camera object's Write would not send the key's value in the state that results
// (shut only with xmod 1, aper only with xmod 2, fdst only with fmod 1, no zpos in macro focus,
// no coefficients with wmod 4): one sentence, empty when the value is sent.
std::string UnsentReason(const SettingKey& key, const SettingsRecords& result, int32_t modelCode);
// The code a read of the camera gives back for the key after the records were written: a flag
// reads back as 1 whatever non-zero code was sent, and wmod 5 with three neutral coefficients
// as 4.
int32_t HeldCode(const SettingKey& key, const SettingsRecords& written);

// ---- listing ---------------------------------------------------------------------------------

// "ordinary", "burst", "time-lapse".
const char* KindName(int32_t kind);
// The attribute bits as words: "file", "folder", "flagged".
std::vector<std::string> AttributeNames(int16_t attributes);
// "QV410", "QV460" or "" for a model code.
const char* ModelName(int32_t modelCode);

// ---- transfers -------------------------------------------------------------------------------

// One line of the progress bar: a bar of width characters, the percentage, the bytes done of
// total and the rate over seconds.
std::string FormatProgress(int64_t done, int64_t total, double seconds, int width = 24);
// The bar of a whole pull: files done of all, bytes done of all, the rate and the time left,
// e.g. "[######..........]  37%  12/100 files  1.20/3.24 MB  5.6 kB/s  6:02 left".
std::string FormatPullProgress(int filesDone, int filesTotal, int64_t done, int64_t total,
                               double seconds, int width = 16);
// A rate in bytes per second: "850 B/s", "12.4 kB/s", "1.30 MB/s".
std::string FormatRate(double bytesPerSecond);

// The camera object's thumbnail (pixels of blue, green, red; rows from the bottom) as pixels of
// red, green, blue with rows from the top, as PNG files hold them.
std::vector<uint8_t> ThumbnailToRgb(const uint8_t* bgrBottomUp, int width, int height);

}  // namespace camctl
