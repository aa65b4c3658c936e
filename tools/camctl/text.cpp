/*
 * Gathers camctl's text conversions: exit codes for camera and port faults, port names, clock
 * parsing, formatting and differences, the settings key table with its meanings and write rules,
 * listing names, progress lines and thumbnail pixel reordering. Clock records keep years counted
 * from 1900 and months from 0, so parsing subtracts these offsets and formatting adds them back.
 * SettingKeys is the table the settings commands iterate, and ParseAssignment, UnsentReason and
 * HeldCode work on its entries before and after a write.
 */
#include "tools/camctl/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "common/text_case.h"
#include "fwloader/session/camera_session.h"
#include "tools/camctl/camctl.h"

namespace camctl {

namespace cam = fwl::cam;

// ---- errors ------------------------------------------------------------------------------------

int ExitCodeFor(int16_t publicCode) {
  if (publicCode == cam::kCamOk) return kExitOk;
  // Communication and not-ready faults mean no camera; every other nonzero code means the
  // operation failed.
  if (publicCode == cam::kCamCommunication || publicCode == cam::kCamNotReady) return kExitNoCamera;
  return kExitFailed;
}

int ExitCodeForPort(fwl::controls::PortFault fault) {
  using fwl::controls::PortFault;
  switch (fault) {
    case PortFault::kInUse: return kExitPortInUse;
    case PortFault::kAbsent: return kExitNoSuchPort;
    case PortFault::kNotSerial: return kExitNotSerial;
    case PortFault::kNoPermission: return kExitNoPermission;
    // kNoAnswer and kNone fall through to kExitNoCamera.
    case PortFault::kNoAnswer:
    case PortFault::kNone: break;
  }
  return kExitNoCamera;
}

// ---- the connection ----------------------------------------------------------------------------

std::optional<PortChoice> ParsePort(std::string_view text) {
  // Any text with a slash is treated as a device path and gets the same second field as SERIAL.
  if (text.find('/') != std::string_view::npos) return PortChoice{0, 1, std::string(text)};
  const std::string t = qv::UpperAscii(std::string(text));
  if (t == "AUTO") return PortChoice{0, 0, {}};
  if (t == "SERIAL") return PortChoice{0, 1, {}};
  if (t == "USB") return PortChoice{0, 3, {}};
  // Only COM1 to COM9 are accepted: "COM10" has five characters and fails, while "COM3" gives a
  // first field of 3.
  if (t.size() == 4 && t.starts_with("COM") && t[3] >= '1' && t[3] <= '9')
    return PortChoice{t[3] - '0', 1, {}};
  return std::nullopt;
}

// ---- dates ---------------------------------------------------------------------------------------

namespace {
// Only digits are allowed, so a minus sign that from_chars would accept is refused. A value too
// large for int is caught by the error code.
bool Number(std::string_view text, int* value) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return std::from_chars(text.data(), text.data() + text.size(), *value).ec == std::errc();
}

int DaysInMonth(int year, int month) {  // month 1..12
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 1900 is not a leap year, 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Shifts the year to start in March so the leap day falls last, then counts 400-year eras of
// 146097 days. Example for day 1 of month 1 of 1970: y becomes 1969, era is 4, yoe is 369, doy is
// 306 and doe is 135080. Then 584388 plus 135080 minus 719468 gives 0.
int64_t DaysFromCivil(int64_t y, int m, int d) {  // days since 1970-01-01
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
}  // namespace

// The text has a fixed width of 19 and takes either T or a space at index 10. Fields hold only
// digits, so none can be negative, and the day is checked against the month's real length, so day
// 30 of month 2 is refused.
std::optional<cam::ClockRecord> ParseClock(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  int year, month, day, hour, minute, second;
  if (!Number(text.substr(0, 4), &year) || !Number(text.substr(5, 2), &month) ||
      !Number(text.substr(8, 2), &day) || !Number(text.substr(11, 2), &hour) ||
      !Number(text.substr(14, 2), &minute) || !Number(text.substr(17, 2), &second))
    return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return std::nullopt;
  cam::ClockRecord clock = {};
  clock.second = int16_t(second);
  clock.minute = int16_t(minute);
  clock.hour = int16_t(hour);
  clock.day = int16_t(day);
  // The record counts months from 0 and years from 1900; FormatClock and ClockDifference undo both
  // offsets.
  clock.month = int16_t(month - 1);
  clock.year = int16_t(year - 1900);
  return clock;
}

std::optional<cam::ClockRecord> ParseDateOrClock(std::string_view text) {
  // Ten characters are read as a date alone, taken at midnight.
  if (text.size() == 10) return ParseClock(std::string(text) + "T00:00:00");
  return ParseClock(text);
}

cam::ClockRecord ClockNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local = {};
  localtime_r(&now, &local);
  // Any seconds value above 59 is clamped to 59, since the camera's clock takes nothing higher.
  local.tm_sec = std::min(local.tm_sec, 59);  // a leap second is not a clock the camera takes
  return cam::ClockFromTm(local);
}

std::string FormatClock(const cam::ClockRecord& c, bool withT) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", c.year + 1900, c.month + 1,
                int(c.day), withT ? 'T' : ' ', int(c.hour), int(c.minute), int(c.second));
  return text;
}

int64_t ClockDifference(const cam::ClockRecord& a, const cam::ClockRecord& b) {
  // Both records are counted the same way with no time zone, so the difference is in plain
  // seconds; a clock 7 seconds ahead gives 7.
  auto seconds = [](const cam::ClockRecord& c) {
    return DaysFromCivil(c.year + 1900, c.month + 1, c.day) * 86400 + c.hour * 3600 +
           c.minute * 60 + c.second;
  };
  return seconds(a) - seconds(b);
}

// ---- settings ------------------------------------------------------------------------------------

const std::vector<SettingKey>& SettingKeys() {
  using G = SettingsGroup;
  using R = SettingsRecords;
// The key name is stringified from the macro argument. get widens the field to int32_t, and set
// casts back to the field's own type, which keeps only part of a value too wide for it;
// ParseAssignment bounds the 16-bit fields for this reason.
#define CAMCTL_KEY(name, group, only, field)                                       \
  SettingKey {                                                                     \
    #name, group, only, [](const R& r) { return int32_t(r.field); },               \
        [](R& r, int32_t v) { r.field = static_cast<decltype(r.field)>(v); }       \
  }
  // The table is built once on first call. Its order is the order settings show prints and the
  // order FindSettingKey searches.
  static const std::vector<SettingKey> keys = {
      CAMCTL_KEY(flty, G::kPicture, false, picture.flty),
      CAMCTL_KEY(smod, G::kPicture, false, picture.smod),
      CAMCTL_KEY(xmod, G::kPicture, false, picture.xmod),
      CAMCTL_KEY(xcmp, G::kPicture, false, picture.xcmp),
      CAMCTL_KEY(shut, G::kPicture, false, picture.shut),
      CAMCTL_KEY(aper, G::kPicture, false, picture.aper),
      CAMCTL_KEY(fmod, G::kPicture, true, picture.fmod),
      CAMCTL_KEY(fdst, G::kPicture, true, picture.fdst),
      CAMCTL_KEY(focus, G::kPicture, false, picture.focus),
      CAMCTL_KEY(zpos, G::kPicture, false, picture.zpos),
      CAMCTL_KEY(wmod, G::kPicture, false, picture.wmod),
      CAMCTL_KEY(wbcr, G::kPicture, false, picture.wbcr),
      CAMCTL_KEY(wbcg, G::kPicture, false, picture.wbcg),
      CAMCTL_KEY(wbcb, G::kPicture, false, picture.wbcb),
      CAMCTL_KEY(rmod, G::kPicture, false, picture.rmod),
      CAMCTL_KEY(mcap, G::kCapture, false, capture.mcap),
      CAMCTL_KEY(ssiz, G::kCapture, false, capture.ssiz),
      CAMCTL_KEY(scpn, G::kCapture, false, capture.scpn),
      CAMCTL_KEY(stim, G::kCapture, false, capture.stim),
      CAMCTL_KEY(bsiz, G::kCapture, false, capture.bsiz),
      CAMCTL_KEY(bcpn, G::kCapture, false, capture.bcpn),
      CAMCTL_KEY(bint, G::kCapture, false, capture.bint),
      CAMCTL_KEY(tsiz, G::kCapture, false, capture.tsiz),
      CAMCTL_KEY(tcpn, G::kCapture, false, capture.tcpn),
      CAMCTL_KEY(tldy, G::kCapture, false, capture.tldy),
      CAMCTL_KEY(tcnt, G::kCapture, false, capture.tcnt),
      CAMCTL_KEY(vmod, G::kInfo, false, info.vmod),
      CAMCTL_KEY(bttc, G::kInfo, false, info.bttc),
      CAMCTL_KEY(btpd, G::kInfo, false, info.btpd),
      CAMCTL_KEY(acpd, G::kInfo, false, info.acpd),
      CAMCTL_KEY(irev, G::kInfo, false, info.irev),
      CAMCTL_KEY(ssvl, G::kInfo, false, info.ssvl),
      CAMCTL_KEY(rgnc, G::kInfo, false, info.rgnc),
      CAMCTL_KEY(ssdr, G::kInfo, false, info.ssdr),
      CAMCTL_KEY(ssis, G::kInfo, false, info.ssis),
      CAMCTL_KEY(sslp, G::kInfo, false, info.sslp),
      CAMCTL_KEY(pbbr, G::kInfo, false, info.pbbr),
      CAMCTL_KEY(pbtr, G::kInfo, false, info.pbtr),
      CAMCTL_KEY(pbgr, G::kInfo, false, info.pbgr),
  };
#undef CAMCTL_KEY
  return keys;
}

// Linear search by exact name that returns nullptr when nothing matches. The pointer refers into
// the static table, so it stays valid for the rest of the program.
const SettingKey* FindSettingKey(std::string_view key) {
  for (const SettingKey& k : SettingKeys())
    if (key == k.key) return &k;
  return nullptr;
}

namespace {
std::string SizeName(int32_t code) {
  switch (code) {
    case 0: return "1536 x 1024";
    case 1: return "1152 x 768";
    case 2: return "768 x 512";
    case 3: return "1152 x 864";
    case 4: return "640 x 480";
    default: return "";
  }
}

// The zoom value the camera receives for a zpos code.
int32_t ZoomValue(int32_t code, int32_t modelCode) {
  static constexpr int32_t kQV410[] = {100, 120, 140, 180, 200};           // codes 10..14
  static constexpr int32_t kQV460[] = {100, 140, 160, 200, 220, 260, 300};  // codes 0..6
  // QV410 names only codes 10 to 14 and QV460 codes 0 to 6; any other code or model gives 0, which
  // means the code has no name.
  if (modelCode == cam::kModelQV410 && code >= 10 && code <= 14) return kQV410[code - 10];
  if (modelCode == cam::kModelQV460 && code >= 0 && code <= 6) return kQV460[code];
  return 0;
}
}  // namespace

std::string SettingMeaning(std::string_view key, int32_t code, int32_t modelCode) {
  // An empty string means the code has no name; settings show then prints no meaning, and
  // CodeForMeaning and MeaningsOf skip that code.
  if (key == "flty") return code == 0 ? "JPEG" : code == 1 ? "FlashPix" : "";
  if (key == "mcap") return code == 0 ? "still" : code == 1 ? "burst" : code == 2 ? "time-lapse" : "";
  if (key == "ssiz" || key == "bsiz" || key == "tsiz") return SizeName(code);
  if (key == "xmod") return code == 1 ? "shutter value used" : code == 2 ? "aperture value used" : "";
  if (key == "focus" && modelCode == cam::kModelQV410)
    return code == 1 ? "normal" : code == 3 ? "macro" : "";
  if (key == "zpos") {
    const int32_t zoom = ZoomValue(code, modelCode);
    return zoom ? "zoom value " + std::to_string(zoom) : "";
  }
  if (key == "wmod") return code == 4 ? "fixed coefficients 0.25" : code == 5 ? "coefficients wbcr, wbcg, wbcb" : "";
  if (key == "wbcr" || key == "wbcg" || key == "wbcb") {
    char text[32];
    // Example: code 1000 prints as "coefficient 0.2500".
    std::snprintf(text, sizeof text, "coefficient %.4f", code / 4000.0);
    return text;
  }
  if (key == "stim") return code == 0 ? "off" : "";
  // Any nonzero code reads as "on".
  if (key == "ssvl" || key == "ssis" || key == "sslp") return code ? "on" : "off";
  return "";
}

std::optional<Assignment> ParseAssignment(std::string_view text, int32_t modelCode,
                                          std::string* error) {
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    *error = std::string(text) + ": expected KEY=VALUE";
    return std::nullopt;
  }
  const std::string_view name = text.substr(0, eq), value = text.substr(eq + 1);
  const SettingKey* key = FindSettingKey(name);
  if (key == nullptr) {
    *error = std::string(name) + ": no such setting (see `camctl settings show`)";
    return std::nullopt;
  }
  if (key->qv460Only && modelCode != cam::kModelQV460) {
    *error = std::string(name) + ": the " + ModelName(modelCode) + " has no such setting";
    return std::nullopt;
  }
  int64_t number = 0;
  const char* first = value.data();
  // from_chars does not accept a leading '+', so one is skipped by hand; a lone "+" then leaves an
  // empty range, which from_chars refuses.
  if (!value.empty() && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, value.data() + value.size(), number);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size()) {
    *error = std::string(text) + ": the value must be a whole number";
    return std::nullopt;
  }
  // The fields of 16 bits would keep only part of a larger number.
  const bool narrow = name == "xcmp" || name == "aper" || name == "wbcr" || name == "wbcg" || name == "wbcb";
  const int64_t low = narrow ? std::numeric_limits<int16_t>::min() : std::numeric_limits<int32_t>::min();
  const int64_t high = narrow ? std::numeric_limits<int16_t>::max() : std::numeric_limits<int32_t>::max();
  if (number < low || number > high) {
    *error = std::string(text) + ": the value does not fit the field";
    return std::nullopt;
  }
  return Assignment{key, int32_t(number)};
}

// Judges each key in the state that holds after every assignment. It returns an empty string when
// the key would be sent with the write, and otherwise the reason it would be left out.
std::string UnsentReason(const SettingKey& key, const SettingsRecords& r, int32_t modelCode) {
  const std::string_view k = key.key;
  const cam::PictureSettings& p = r.picture;
  if (k == "shut" && p.xmod != 1)
    return "shut is sent to the camera only with xmod 1, and xmod would be " + std::to_string(p.xmod) + ".";
  if (k == "aper" && modelCode != cam::kModelQV460)
    return "the " + std::string(ModelName(modelCode)) +
           " never sends aper: it goes to the camera only with xmod 2, which this model does not have.";
  if (k == "aper" && p.xmod != 2)
    return "aper is sent to the camera only with xmod 2, and xmod would be " + std::to_string(p.xmod) + ".";
  // Any nonzero fmod counts as 1, as HeldCode also treats it.
  if (k == "fdst" && p.fmod == 0) return "fdst is sent to the camera only with fmod 1, and fmod would be 0.";
  if (k == "zpos" && p.focus == 3)
    return "zpos is not sent in macro focus (focus 3): the lens keeps its own position.";
  if ((k == "wbcr" || k == "wbcg" || k == "wbcb") && p.wmod == 4)
    return std::string(k) + " is not sent with wmod 4: the camera then uses fixed coefficients of 0.25.";
  return "";
}

int32_t HeldCode(const SettingKey& key, const SettingsRecords& written) {
  const std::string_view k = key.key;
  const int32_t code = key.get(written);
  // These keys read back as 0 or 1, so any nonzero value written is expected back as 1.
  if (k == "rmod" || k == "fmod" || k == "vmod" || k == "ssvl" || k == "ssis" || k == "sslp")
    return code != 0 ? 1 : 0;
  const cam::PictureSettings& p = written.picture;
  // wmod 5 with every coefficient at 1000, which is 0.25, is expected to read back as wmod 4.
  if (k == "wmod" && code == 5 && p.wbcr == 1000 && p.wbcg == 1000 && p.wbcb == 1000) return 4;
  return code;
}

// ---- listing ---------------------------------------------------------------------------------

const char* KindName(int32_t kind) {
  // Any kind other than 1 or 2 is named ordinary.
  return kind == 1 ? "burst" : kind == 2 ? "time-lapse" : "ordinary";
}

std::vector<std::string> AttributeNames(int16_t attributes) {
  std::vector<std::string> names;
  // Only bits 1, 2 and 8 have names; any other bit set adds no name.
  if (attributes & 1) names.push_back("file");
  if (attributes & 2) names.push_back("folder");
  if (attributes & 8) names.push_back("flagged");
  return names;
}

const char* ModelName(int32_t modelCode) {
  return modelCode == cam::kModelQV410 ? "QV410" : modelCode == cam::kModelQV460 ? "QV460" : "";
}

// ---- transfers -------------------------------------------------------------------------------

std::string FormatRate(double bytesPerSecond) {
  char text[32];
  // NaN, infinite and negative rates all print as 0 B/s.
  if (!std::isfinite(bytesPerSecond) || bytesPerSecond < 0) bytesPerSecond = 0;
  // Example: 9999 prints as "9999 B/s" and 12345 as "12.3 kB/s".
  if (bytesPerSecond < 10000)
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  else if (bytesPerSecond < 1e6)
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f MB/s", bytesPerSecond / 1e6);
  return text;
}

std::string FormatProgress(int64_t done, int64_t total, double seconds, int width) {
  if (total < 0) total = 0;
  // A total of 0 shows 100% and a full bar.
  done = std::clamp<int64_t>(done, 0, total);
  const int percent = total > 0 ? int(done * 100 / total) : 100;
  // Example: 50 of 200 bytes with width 40 fills 10 marks.
  const int filled = total > 0 ? int(done * width / total) : width;
  std::string line = "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]";
  char tail[96];
  std::snprintf(tail, sizeof tail, " %3d%%  %lld/%lld B  ", percent, static_cast<long long>(done),
                static_cast<long long>(total));
  return line + tail + FormatRate(seconds > 0 ? double(done) / seconds : 0);
}

std::string FormatPullProgress(int filesDone, int filesTotal, int64_t done, int64_t total,
                               double seconds, int width) {
  if (total < 0) total = 0;
  done = std::clamp<int64_t>(done, 0, total);
  const int percent = total > 0 ? int(done * 100 / total) : 100;
  const int filled = total > 0 ? int(done * width / total) : width;
  const double rate = seconds > 0 ? double(done) / seconds : 0;
  char tail[128];
  std::snprintf(tail, sizeof tail, " %3d%%  %d/%d files  %.2f/%.2f MB  ", percent, filesDone, filesTotal,
                double(done) / 1e6, double(total) / 1e6);
  std::string line = "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "]" +
                     tail + FormatRate(rate);
  if (rate > 0 && done < total) {
    // Remaining seconds are rounded to the nearest second; for instance 150 prints as "2:30 left".
    const int64_t left = int64_t(double(total - done) / rate + 0.5);
    char eta[48];
    std::snprintf(eta, sizeof eta, "  %lld:%02lld left", static_cast<long long>(left / 60),
                  static_cast<long long>(left % 60));
    line += eta;
  }
  return line;
}

std::vector<uint8_t> ThumbnailToRgb(const uint8_t* bgr, int width, int height) {
  // The input is BGR with rows stored bottom-up and no row padding, so bgr must hold
  // width*height*3 bytes. The output is RGB with rows top-down.
  std::vector<uint8_t> rgb(size_t(width) * size_t(height) * 3);
  const size_t row = size_t(width) * 3;
  for (int y = 0; y < height; ++y) {
    const uint8_t* src = bgr + size_t(height - 1 - y) * row;
    uint8_t* dst = rgb.data() + size_t(y) * row;
    for (int x = 0; x < width; ++x) {
      dst[3 * x + 0] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x + 0];
    }
  }
  return rgb;
}

}  // namespace camctl
