// Reading, checking and writing profile.toml.
#include "vcam/profile.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "common/safe_file.h"

namespace vcam {
namespace {

// The largest profile ReadWholeFile will accept: 1 MiB.
constexpr std::uintmax_t kMaxProfileBytes = 1 << 20;

// symlink_status examines the link itself rather than its target. A link, a missing file, a
// non-regular file and an oversized file are each rejected with their own message before anything
// is read.
bool ReadWholeFile(const std::filesystem::path& file, std::string* text, std::string* error) {
  std::error_code ec;
  auto status = std::filesystem::symlink_status(file, ec);
  if (std::filesystem::is_symlink(status)) {
    *error = file.string() + ": is a symbolic link; the camera's profile must be a file of its own";
    return false;
  }
  // A status that could not be obtained is reported as missing.
  if (ec || !std::filesystem::exists(status)) {
    *error = file.string() + ": missing (not a virtual camera folder?)";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = file.string() + ": not a regular file";
    return false;
  }
  auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxProfileBytes) {
    *error = file.string() + ": too large for a profile (over 1 MiB)";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // Reads exactly the size measured earlier. If the file shrank in the meantime, the read fails
  // and is reported as unreadable.
  if (!in || !in.read(bytes.data(), std::streamsize(bytes.size()))) {
    *error = file.string() + ": cannot be read";
    return false;
  }
  *text = std::move(bytes);
  return true;
}

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF): only such a text can be a TOML string that reads back as the same bytes.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const uint8_t b = uint8_t(text[i]);
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      // n is the number of continuation bytes, and min is the smallest code point that needs this
      // length. For example, C0 80 decodes to 0, which is below 0x80, so the overlong form is
      // rejected.
      n = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3, cp = b & 0x07, min = 0x10000;
    } else {
      // Stray continuation bytes (0x80 to 0xBF) and lead bytes of 0xF8 and above end up here.
      return false;
    }
    // The whole sequence must lie inside the text; a truncated one is rejected.
    if (i + n >= text.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const uint8_t c = uint8_t(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = cp << 6 | (c & 0x3F);
    }
    // ED A0 80 decodes to D800, a surrogate, and F4 90 80 80 decodes to 0x110000, which is past
    // the limit; both are rejected.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// A text of the link server's keys as its bytes: a string, or an array of byte values (1 to
// 255) for a text that is not UTF-8. At most kMaxPropertyText bytes, no zero byte.
bool ReadTextBytes(const toml::node& node, std::string* out) {
  // An empty string is accepted, but an empty array is not. Zero bytes are excluded by the 1 to
  // 255 range for arrays and by the find() check for strings.
  std::string bytes;
  if (node.is_string()) {
    bytes = node.as_string()->get();
  } else if (const toml::array* values = node.as_array(); values && !values->empty()) {
    for (const toml::node& v : *values) {
      if (!v.is_integer() || v.as_integer()->get() < 1 || v.as_integer()->get() > 255) return false;
      bytes += char(uint8_t(v.as_integer()->get()));
    }
  } else {
    return false;
  }
  if (bytes.size() > kMaxPropertyText || bytes.find('\0') != std::string::npos) return false;
  *out = std::move(bytes);
  return true;
}

// The TOML value that holds a text's bytes exactly (see ReadTextBytes).
void InsertText(toml::table& table, const std::string& key, const std::string& text) {
  // Pairs with ReadTextBytes: "\xFF" is written as [255], while an empty or UTF-8 text stays a
  // string.
  if (IsUtf8(text)) {
    table.insert(key, text);
    return;
  }
  toml::array bytes;
  for (char c : text) bytes.push_back(int64_t(uint8_t(c)));
  table.insert(key, std::move(bytes));
}

// Both keys are optional. Results are built in a local value and moved out only when everything is
// valid, so a failure leaves *keys unchanged.
bool ParseServerKeys(const toml::table& table, const std::string& file, ServerKeys* keys,
                     std::string* error) {
  ServerKeys read;
  if (const toml::node* name = table.get("camera_name")) {
    if (!ReadTextBytes(*name, &read.cameraName)) {
      *error = file + ": field 'camera_name' must be a text of at most 63 bytes without a zero byte";
      return false;
    }
    read.hasCameraName = true;
  }
  if (const toml::node* props = table.get("properties")) {
    if (!props->is_table()) {
      *error = file + ": 'properties' must be a table";
      return false;
    }
    for (const auto& [key, node] : *props->as_table()) {
      const std::string k(key.str());
      // A tag must be exactly four printable ASCII bytes; spaces count as printable.
      bool tag = k.size() == 4;
      for (char c : k) tag = tag && uint8_t(c) >= 0x20 && uint8_t(c) <= 0x7E;
      if (!tag) {
        *error = file + ": property '" + k + "' is not a four-character tag";
        return false;
      }
      ProfileProperty entry;
      // A number is one 32-bit word on the wire, read signed or unsigned.
      if (node.is_integer() && node.as_integer()->get() >= std::numeric_limits<int32_t>::min() &&
          node.as_integer()->get() <= std::numeric_limits<uint32_t>::max()) {
        // Integers outside this range, floats and booleans fall through to ReadTextBytes, which
        // rejects them too and so produces the error below.
        entry.number = node.as_integer()->get();
      } else if (ReadTextBytes(node, &entry.text)) {
        entry.isText = true;
      } else {
        *error = file + ": property '" + k +
                 "' must be a 32-bit integer or a text of at most 63 bytes without a zero byte";
        return false;
      }
      read.properties[k] = entry;
    }
  }
  *keys = std::move(read);
  return true;
}

// Reads the fields of a parsed profile one after the other; the first failure is kept.
class FieldReader {
 public:
  // Fail overwrites error_ each time it is called. The first failure survives only because callers
  // stop at the first false.
  FieldReader(const toml::table& table, std::string file) : table_(table), file_(std::move(file)) {}

  // Fails if the key is missing, is not a string, contains a zero byte or is longer than
  // kMaxIdentityText.
  bool Text(const char* key, std::string* out) {
    const toml::node* node = Find(key);
    if (!node) return false;
    if (!node->is_string()) return Fail(key, "must be a text");
    std::string value = node->as_string()->get();
    if (value.find('\0') != std::string::npos) return Fail(key, "must not contain a zero byte");
    if (value.size() > kMaxIdentityText) return Fail(key, "must be at most 31 bytes long");
    *out = std::move(value);
    return true;
  }

  bool Model(const char* key, std::string* out) {
    const toml::node* node = Find(key);
    if (!node) return false;
    if (!node->is_string() || !IsKnownModel(node->as_string()->get()))
      return Fail(key, "must be \"qv410\" or \"qv460\"");
    *out = node->as_string()->get();
    return true;
  }

  // The decimal form wins when a text fits both. "1.0.10" gives 0x01000A00, and "1.0.a" fails the
  // decimal form and then reads as hexadecimal to the same word.
  bool Version(const char* key, uint32_t* out) {
    const toml::node* node = Find(key);
    if (!node) return false;
    // Profiles written before the notation was decimal hold hexadecimal fields ("1.0.a");
    // a text that is not in today's notation is read as they meant it.
    if (!node->is_string() ||
        !(ParseVersion(node->as_string()->get(), out) || ParseHexVersion(node->as_string()->get(), out)))
      return Fail(key, kVersionRule);
    return true;
  }

  // Both bounds are inclusive, and the message names them.
  bool Integer(const char* key, int64_t low, int64_t high, int64_t* out) {
    const toml::node* node = Find(key);
    if (!node) return false;
    if (!node->is_integer()) return Fail(key, "must be an integer");
    int64_t value = node->as_integer()->get();
    if (value < low || value > high) {
      char range[64];
      std::snprintf(range, sizeof range, "must be from %" PRId64 " to %" PRId64, low, high);
      return Fail(key, range);
    }
    *out = value;
    return true;
  }

  bool U32(const char* key, uint32_t* out) {
    int64_t value = 0;
    if (!Integer(key, 0, std::numeric_limits<uint32_t>::max(), &value)) return false;
    *out = static_cast<uint32_t>(value);
    return true;
  }

  bool Flag(const char* key, bool* out) {
    const toml::node* node = Find(key);
    if (!node) return false;
    if (!node->is_boolean()) return Fail(key, "must be true or false");
    *out = node->as_boolean()->get();
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // A missing key is recorded as a failure, so callers check contains() first for optional keys,
  // as ParseProfile does.
  const toml::node* Find(const char* key) {
    const toml::node* node = table_.get(key);
    if (!node) Fail(key, "is missing");
    return node;
  }
  bool Fail(const char* key, const std::string& what) {
    error_ = file_ + ": field '" + key + "' " + what;
    return false;
  }

  const toml::table& table_;
  std::string file_;
  std::string error_;
};

// Keys that SaveWith writes itself and so removes from the table it keeps. camera_name and
// properties are not listed, so they survive a Save without properties.
const char* const kKnownKeys[] = {"model",          "vendor",        "product",     "serial",
                                  "firmware",       "ccsv",          "region",      "battery",
                                  "external_power", "card_inserted", "lcd_on",      "clock_offset",
                                  "clock_settable", "unpaged",       "listing_head"};

}  // namespace

bool IsKnownModel(std::string_view model) { return model == "qv410" || model == "qv460"; }

// Returns an empty string for a model IsKnownModel rejects.
std::string ProductOfModel(std::string_view model) {
  if (model == "qv410") return "ORVIK LUMAVISTA QV410";
  if (model == "qv460") return "ORVIK LUMAVISTA QV460";
  return {};
}

bool ParseHexVersion(std::string_view text, uint32_t* word) {
  uint32_t result = 0;
  int fields = 0;
  std::size_t pos = 0;
  while (true) {
    int digits = 0;
    uint32_t field = 0;
    while (pos < text.size() && std::isxdigit(static_cast<unsigned char>(text[pos]))) {
      char c = text[pos];
      field = field * 16 + uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++digits;
      ++pos;
    }
    if (digits == 0 || digits > 2) return false;
    result = result << 8 | field;
    ++fields;
    if (pos == text.size()) break;
    if (text[pos] != '.' || fields == 4) return false;
    ++pos;
  }
  if (fields < 3) return false;
  if (fields == 3) result <<= 8;
  *word = result;
  return true;
}

namespace {

// "0x" and eight hexadecimal digits: the version word itself.
bool ParseVersionWord(std::string_view text, uint32_t* word) {
  // Exactly "0x" followed by eight hexadecimal digits; any other length is rejected.
  if (text.size() != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  uint32_t result = 0;
  for (char c : text.substr(2)) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    result = result * 16 + uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  *word = result;
  return true;
}

}  // namespace

// Accepts three decimal numbers from 0 to 15, plus an optional one-character suffix. For example,
// "2.1.0.B" gives 0x0201000B, while "1.16.0" is rejected.
bool ParseVersion(std::string_view text, uint32_t* word) {
  if (ParseVersionWord(text, word)) return true;
  uint32_t parts[4] = {0, 0, 0, 0};
  int fields = 0;
  std::size_t pos = 0;
  while (true) {
    // A field that starts after four have been read is one too many.
    if (fields == 4) return false;
    const std::size_t from = pos;
    while (pos < text.size() && text[pos] != '.') ++pos;
    const std::string_view part = text.substr(from, pos - from);
    if (fields < 3) {
      // Major, minor and third number: decimal, 0 to 15.
      if (part.empty() || part.size() > 2) return false;
      uint32_t value = 0;
      for (char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + uint32_t(c - '0');
      }
      if (value > 15) return false;
      parts[fields] = value;
    } else {
      // The suffix: one character, a digit or a letter for 10 to 35, as the PC writes it.
      if (part.size() != 1) return false;
      const unsigned char c = static_cast<unsigned char>(part[0]);
      if (std::isdigit(c)) {
        parts[3] = uint32_t(c - '0');
      } else if (std::isalpha(c)) {
        parts[3] = uint32_t(std::toupper(c) - 'A' + 10);
      } else {
        return false;
      }
    }
    ++fields;
    if (pos == text.size()) break;
    ++pos;  // the dot
    // A trailing dot is rejected.
    if (pos == text.size()) return false;
  }
  if (fields < 3) return false;
  *word = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
  return true;
}

// The inverse of ParseVersion. Words it could have produced in dotted form are printed that way,
// and any other word is printed as 0x plus eight digits, so the result always parses back to the
// same word. For example, 0x01100000 has minor 16 and is printed as "0x01100000".
std::string FormatVersion(uint32_t word) {
  const uint32_t major = word >> 24, minor = (word >> 16) & 0xff, third = (word >> 8) & 0xff,
                 suffix = word & 0xff;
  char text[32];
  if (major > 15 || minor > 15 || third > 15 || suffix > 35) {
    std::snprintf(text, sizeof text, "0x%08X", unsigned(word));
  } else if (suffix == 0) {
    std::snprintf(text, sizeof text, "%u.%u.%u", major, minor, third);
  } else {
    std::snprintf(text, sizeof text, "%u.%u.%u.%c", major, minor, third,
                  suffix < 10 ? char('0' + suffix) : char('A' + suffix - 10));
  }
  return text;
}

// Each boundary belongs to the lower verdict: 110 is nearly empty, 111 to 138 is too low, and 139
// and above is sufficient.
const char* BatteryVerdict(int level) {
  if (level <= 110) return "nearly empty";
  if (level <= 138) return "too low for an update";
  return "sufficient";
}

namespace {

// Turns a parse error into a single-line message naming the file and line.
bool ParseToml(const std::string& text, const std::string& file, toml::table* table,
               std::string* error) {
  try {
    *table = toml::parse(text, file);
  } catch (const toml::parse_error& e) {
    std::ostringstream line;
    line << file << ":" << e.source().begin.line << ": not valid TOML: " << e.description();
    *error = line.str();
    return false;
  }
  return true;
}

// The camera's clock (the host's plus clock_offset) must stay within the years the camera
// keeps and SetClock takes, 1970 to 2099, or the PC could not read it.
void ClockOffsetRange(int64_t* low, int64_t* high) {
  auto at = [](int year) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mday = 1;
    // Setting tm_isdst to -1 lets mktime decide daylight saving itself, in local time.
    tm.tm_isdst = -1;
    return int64_t(mktime(&tm));
  };
  // The bounds are measured from the current time, so the accepted range shifts from one call to
  // the next.
  const int64_t now = int64_t(time(nullptr));
  *low = at(1970) - now;
  *high = at(2100) - 1 - now;
}

// The required fields are read in a fixed order joined by &&, so the error names the first bad
// one. Optional keys are checked only when present; otherwise read keeps its initial values.
// *profile is assigned only on success.
bool ParseProfile(const toml::table& table, const std::string& fileName, Profile* profile,
                  std::string* error) {
  const std::filesystem::path file = fileName;

  Profile read;
  FieldReader fields(table, file.string());
  int64_t battery = 0;
  bool ok = fields.Model("model", &read.model) && fields.Text("vendor", &read.vendor) &&
            fields.Text("product", &read.product) && fields.U32("serial", &read.serial) &&
            fields.Version("firmware", &read.firmware) && fields.U32("ccsv", &read.ccsv) &&
            fields.U32("region", &read.region) && fields.Integer("battery", 0, 255, &battery) &&
            fields.Flag("external_power", &read.externalPower) &&
            fields.Flag("card_inserted", &read.cardInserted) && fields.Flag("lcd_on", &read.lcdOn);
  if (!ok) {
    *error = fields.error();
    return false;
  }
  // The link server's optional keys.
  if (table.contains("clock_offset")) {
    int64_t low = 0, high = 0;
    ClockOffsetRange(&low, &high);
    if (!fields.Integer("clock_offset", low, high, &read.clockOffset)) {
      *error = fields.error() + " (seconds that keep the camera's clock from 1970 to 2099)";
      return false;
    }
  }
  if (table.contains("clock_settable") && !fields.Flag("clock_settable", &read.clockSettable)) {
    *error = fields.error();
    return false;
  }
  if (table.contains("unpaged") && !fields.Flag("unpaged", &read.unpaged)) {
    *error = fields.error();
    return false;
  }
  if (table.contains("listing_head")) {
    int64_t head = 0;
    if (!fields.Integer("listing_head", 0, 0xFFFFFF, &head)) {
      *error = fields.error();
      return false;
    }
    // listing_head is limited to 24 bits by the Integer check above.
    read.listingHead = uint32_t(head);
  }
  // Integer limited battery to 0..255, so the cast is exact.
  read.battery = static_cast<int>(battery);
  *profile = std::move(read);
  return true;
}

}  // namespace

// Each step sets *error when it fails, and && skips the steps after it.
bool Load(const std::filesystem::path& dir, Profile* profile, std::string* error) {
  const std::filesystem::path file = dir / kProfileFile;
  std::string text;
  toml::table table;
  return ReadWholeFile(file, &text, error) && ParseToml(text, file.string(), &table, error) &&
         ParseProfile(table, file.string(), profile, error);
}

// Reads and parses the file again on its own and does not check the required fields that Load
// checks.
bool LoadServerKeys(const std::filesystem::path& dir, ServerKeys* keys, std::string* error) {
  const std::filesystem::path file = dir / kProfileFile;
  std::string text;
  toml::table table;
  return ReadWholeFile(file, &text, error) && ParseToml(text, file.string(), &table, error) &&
         ParseServerKeys(table, file.string(), keys, error);
}

namespace {

// Builds the text from profile, appends the keys kept from the old file, confirms the text loads
// back, and only then replaces the file. A missing, unreadable or unparsable old file simply means
// no keys are kept.
bool SaveWith(const std::filesystem::path& dir, const Profile& profile,
              const ProfileProperties* properties, std::string* error) {
  const std::filesystem::path file = dir / kProfileFile;

  // Keep what other tools keep in the profile: every key this program does not own.
  toml::table others;
  std::string oldText, ignored;
  std::error_code ec;
  if (std::filesystem::exists(file, ec) && ReadWholeFile(file, &oldText, &ignored)) {
    try {
      others = toml::parse(oldText, file.string());
    } catch (const toml::parse_error&) {
      others = toml::table{};
    }
    // Removing the keys this function writes keeps them from appearing twice, which TOML would
    // reject on the next load.
    for (const char* key : kKnownKeys) others.erase(key);
  }
  // When properties are given, the old table is replaced outright, and an empty map removes it.
  // Without them, the old properties table is kept as it was.
  if (properties) {
    others.erase("properties");
    toml::table table;
    for (const auto& [key, value] : *properties) {
      if (value.isText) InsertText(table, key, value.text);
      else table.insert(key, value.number);
    }
    if (!table.empty()) others.insert("properties", std::move(table));
  }

  std::ostringstream out;
  out << "# A virtual camera (see docs/profile.md).\n";
  // Printing through toml::value writes a quoted, escaped TOML string.
  out << "model = " << toml::value<std::string>(profile.model) << "\n";
  out << "vendor = " << toml::value<std::string>(profile.vendor) << "\n";
  out << "product = " << toml::value<std::string>(profile.product) << "\n";
  out << "serial = " << profile.serial << "\n";
  // The firmware is written in FormatVersion's form, which ParseVersion always reads back to the
  // same word.
  out << "firmware = \"" << FormatVersion(profile.firmware) << "\"\n";
  out << "ccsv = " << profile.ccsv << "\n";
  out << "region = " << profile.region << "\n";
  out << "battery = " << profile.battery << "\n";
  out << "external_power = " << (profile.externalPower ? "true" : "false") << "\n";
  out << "card_inserted = " << (profile.cardInserted ? "true" : "false") << "\n";
  out << "lcd_on = " << (profile.lcdOn ? "true" : "false") << "\n";
  // Each optional key is written only when it differs from 0, true, false and 0 respectively.
  if (profile.clockOffset != 0) out << "clock_offset = " << profile.clockOffset << "\n";
  if (!profile.clockSettable) out << "clock_settable = false\n";
  if (profile.unpaged) out << "unpaged = true\n";
  if (profile.listingHead != 0) out << "listing_head = " << profile.listingHead << "\n";
  if (!others.empty()) out << "\n" << others << "\n";

  const std::string text = out.str();
  // Never a profile that would not load back as it was meant: the camera could not start.
  toml::table check;
  Profile back;
  ServerKeys keys;
  std::string why;
  // Compares the two maps element by element in iteration order, so equal maps must list their
  // keys in the same order.
  auto same = [](const ProfileProperties& a, const ProfileProperties& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
      return x.first == y.first && x.second.isText == y.second.isText &&
             (x.second.isText ? x.second.text == y.second.text : x.second.number == y.second.number);
    });
  };
  // Checks the exact text that would be written. A property text over the limit or with a zero
  // byte, for example, fails here instead of leaving a file that Load would refuse.
  if (!ParseToml(text, file.string(), &check, &why) || !ParseProfile(check, file.string(), &back, &why) ||
      (properties && (!ParseServerKeys(check, file.string(), &keys, &why) ||
                      !same(keys.properties, *properties)))) {
    *error = file.string() + ": not written: it would not read back as written" +
             (why.empty() ? std::string() : " (" + why + ")");
    return false;
  }
  return qv::ReplaceFile(file, text.data(), text.size(), error);
}

}  // namespace

// Keeps any properties table already in the file.
bool Save(const std::filesystem::path& dir, const Profile& profile, std::string* error) {
  return SaveWith(dir, profile, nullptr, error);
}

// Replaces the file's properties table with the given properties.
bool Save(const std::filesystem::path& dir, const Profile& profile,
          const ProfileProperties& properties, std::string* error) {
  return SaveWith(dir, profile, &properties, error);
}

// Copies only the camera fields. The model, clock offset, clock_settable, unpaged and listing_head
// are not carried into the config.
vsim::CameraConfig ToConfig(const Profile& profile, const std::filesystem::path& cardDir) {
  vsim::CameraConfig config;
  config.vendor = profile.vendor;
  config.product = profile.product;
  config.serial = profile.serial;
  config.firmware = profile.firmware;
  config.ccsv = profile.ccsv;
  config.region = profile.region;
  config.battery = profile.battery;
  config.externalPower = profile.externalPower;
  config.cardInserted = profile.cardInserted;
  config.lcdOn = profile.lcdOn;
  config.cardDir = cardDir;
  return config;
}

}  // namespace vcam
