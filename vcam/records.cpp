// Identity, status and properties of the served camera.
#include "vcam/records.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <limits>

#include "common/byteorder.h"
#include "common/camlink.h"
#include "common/fourcc.h"
#include "common/text_case.h"

namespace vcam {
namespace cl = qv::camlink;
using qv::FourCC;

namespace {

// Writes text into the eight words from at as 32 bytes read big-endian four at a time. Text is cut
// to 31 bytes so the last byte stays zero, and bytes after a shorter text are zero; "AB" gives
// 0x41420000 in word at and zero in the other seven.
void PutText(RecordWords* words, size_t at, const std::string& text) {
  uint8_t bytes[32] = {};
  std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes - 1));
  for (size_t i = 0; i < 8; ++i)
    (*words)[at + i] = qv::GetBE32(bytes + i * 4);
}

// Refuses only bytes below 0x20 and 0x7F; the check is on unsigned bytes, so bytes from 0x80, as
// in UTF-8, pass, and empty text passes.
bool IsPrintableText(const std::string& text) {
  for (char c : text)
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) return false;
  return true;
}

}  // namespace

// Each field is masked to its low nibble and the suffix byte is dropped. 0x01000200 gives x 1, y
// 0, z 2 and so 0x01000200; 0x0A020300 takes the short form, 0x0A000023.
uint32_t EncodeFirmwareWord(uint32_t version) {
  const uint32_t x = (version >> 24) & 0xF, y = (version >> 16) & 0xF, z = (version >> 8) & 0xF;
  // x stays in bits 24 to 27 in both forms.
  if (x == 0 || x == 10 || x == 11) return x << 24 | y << 4 | z;
  return x << 24 | y << 16 | z << 8;
}

RecordWords IdentityRecord(const Profile& p) {
  RecordWords w{};
  // Any model other than "qv460" reports 111.
  w[kIdModelCode] = p.model == "qv460" ? 110 : 111;
  w[kIdSerial] = p.serial;
  w[kIdRegion] = p.region;
  w[kIdCcsv] = p.ccsv;
  w[kIdVersionWord] = p.firmware;
  PutText(&w, kIdVendorText, p.vendor);
  PutText(&w, kIdProductText, p.product);
  // Word 4 keeps the raw version word; word 52 holds its encoding.
  w[kIdFirmware] = EncodeFirmwareWord(p.firmware);
  return w;
}

// External power reports a level of 255 whatever the profile's battery. Without a card, the card
// words and the inserted flag stay zero.
RecordWords StatusRecord(const Profile& p, const CardCounts& card, uint32_t newObjects) {
  constexpr uint64_t kCardBytes = 8u << 20;  // an 8 MB card
  RecordWords w{};
  w[kStBattery] = p.externalPower ? 255 : uint32_t(p.battery);
  w[kStPower] = p.externalPower ? 1 : 0;
  w[kStState] = 1;
  if (p.cardInserted) {
    w[kStCardSizeKiB] = uint32_t(kCardBytes >> 10);
    // Free space is 0 once the used bytes reach the card's size, so the subtraction never wraps; 3
    // MiB used gives (8388608 - 3145728) >> 10 = 5120 KiB.
    w[kStCardFreeKiB] = card.usedBytes >= kCardBytes ? 0 : uint32_t((kCardBytes - card.usedBytes) >> 10);
    w[kStCardFiles] = card.files;
    w[kStFlags] = 0x80000000u;
  }
  w[kStNewObjects] = newObjects;
  return w;
}

namespace {

PropertyValue TextValue(std::string t) { return PropertyValue{cl::kPropertyText, 0, std::move(t)}; }

// The model's properties as they leave the factory, and the values each enumeration may take.
void PutFactoryProperties(const Profile& p, std::map<uint32_t, PropertyValue>* factory,
                          std::map<uint32_t, std::vector<int32_t>>* enums) {
  // Any model other than "qv460" takes the QV410 settings.
  const bool qv410 = p.model != "qv460";
  const uint32_t kInt = cl::kPropertyNumber;
  // An allowed list is recorded only when it is not empty, so plain integers get none and Load and
  // Set take any number for them.
  auto put = [&](const char(&tag)[5], uint32_t type, int32_t v, std::vector<int32_t> allowed = {}) {
    (*factory)[FourCC(tag)] = PropertyValue{type, v, {}};
    if (!allowed.empty()) (*enums)[FourCC(tag)] = std::move(allowed);
  };
  (*factory)[FourCC("camf")] = TextValue(qv::UpperAscii(p.model));
  (*factory)[FourCC("cmne")] = TextValue(qv::UpperAscii(p.model) + "-" + std::to_string(p.serial));
  put("baud", kInt, 0);
  put("cmpc", kInt, 0);
  // Information block.
  put("vmod", kInt, 0);
  put("bttc", kInt, 60);
  put("btpd", kInt, 30);
  put("acpd", kInt, 300);
  put("irev", kInt, 0);
  put("ssvl", kInt, 1);
  // 8 only when the region's low 16 bits are 8, else 1.
  put("rgnc", kPropertyEnum, (p.region & 0xFFFF) == 8 ? 8 : 1, {1, 8});
  put("ssdr", kInt, 3);
  put("ssis", kPropertyEnum, 0, {0, 1});
  put("sslp", kPropertyEnum, 0, {0, 1});
  put("pbbr", kInt, 5);
  put("pbtr", kInt, 5);
  put("pbgr", kInt, 5);
  // Picture settings.
  put("flty", kPropertyEnum, int32_t(FourCC("JPEG")),
      {int32_t(FourCC("JPEG")), int32_t(FourCC("JFIF")), int32_t(FourCC("FPX "))});
  put("smod", kPropertyEnum, 1, {1, 2, 3});
  put("spre", kPropertyEnum, 0, {0, 1});
  put("xmod", kPropertyEnum, 1, qv410 ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{1, 2, 3});
  put("xcmp", kInt, 0);
  put("shut", kInt, 500000);
  put("aper", kInt, qv410 ? 400 : 280);
  put("zpos", kInt, 100);
  put("wmod", kPropertyEnum, 1, {1, 3, 6, 9, 11});
  // Fixed-point gains of 16384, 0.25 in 16.16, keyed by their four characters read big-endian,
  // with no allowed list.
  for (const auto& tag : {"wbcr", "wbcg", "wbcb"})
    (*factory)[qv::GetBE32(reinterpret_cast<const uint8_t*>(tag))] =
        PropertyValue{kPropertyFixed, 16384, {}};
  put("rmod", kPropertyEnum, 1, {1, 2});
  if (qv410) {
    put("mcro", kPropertyEnum, 1, {1, 2});
  } else {
    put("fmod", kInt, 1);
    put("fdst", kInt, 1000);
    put("fmtd", kInt, 1);
    put("dfmt", kInt, 0);
    put("tfmt", kInt, 0);
  }
  // Capture settings.
  const std::vector<int32_t> sizes = qv410 ? std::vector<int32_t>{1, 3} : std::vector<int32_t>{1, 2, 3};
  put("mcap", kPropertyEnum, 0, {0, 1, 2});
  put("ssiz", kPropertyEnum, 1, sizes);
  put("bsiz", kPropertyEnum, 1, sizes);
  put("tsiz", kPropertyEnum, 1, sizes);
  put("scpn", kInt, 4);
  put("bcpn", kInt, 4);
  put("tcpn", kInt, 4);
  put("stim", kPropertyEnum, 0, {0, 1});
  put("mtdy", kInt, 10);
  put("fbti", kInt, 360);
  put("qbti", kInt, 360);
  put("tldy", kInt, 60);
  put("tcnt", kInt, 10);
}

}  // namespace

// Every map is cleared first, so a second Load starts afresh. Factory values come first;
// camera_name then replaces the factory 'cmne', so Reset returns to the profile's name. values_
// copies the factory values and each table entry overrides its tag. dir_ is set only once every
// entry has passed.
bool Properties::Load(const std::filesystem::path& dir, const Profile& p, std::string* error) {
  const uint32_t kInt = cl::kPropertyNumber;
  factory_.clear();
  allowed_.clear();
  table_.clear();
  PutFactoryProperties(p, &factory_, &allowed_);

  // The profile may name the camera and hold values of its own.
  ServerKeys keys;
  if (!LoadServerKeys(dir, &keys, error)) return false;
  const std::string file = (dir / kProfileFile).string();
  if (keys.hasCameraName) factory_[FourCC("cmne")] = TextValue(keys.cameraName);
  values_ = factory_;
  for (const auto& [k, entry] : keys.properties) {
    const uint32_t tag = qv::GetBE32(reinterpret_cast<const uint8_t*>(k.data()));
    auto known = factory_.find(tag);
    // A tag the model lacks starts from the default PropertyValue, an integer.
    PropertyValue v = known != factory_.end() ? known->second : PropertyValue{};
    if (!entry.isText) {
      // The number is kept as one 32-bit word: 0xFFFFFFFF becomes -1. A text property given an
      // integer becomes an integer.
      v.number = int32_t(uint32_t(entry.number));
      if (v.type == cl::kPropertyText) v = PropertyValue{kInt, v.number, {}};
    } else if (v.type == kPropertyEnum && entry.text.size() == 4) {
      // An enumeration of four-character values may be written as its text ("FPX ").
      v.number = int32_t(qv::GetBE32(reinterpret_cast<const uint8_t*>(entry.text.data())));
    } else {
      // Any other text replaces the value, type and all, even a four-character text for a property
      // that is not an enumeration.
      v = TextValue(entry.text);
    }
    // A setting of the model keeps to the values the camera has: one it could never hold (an
    // 'mcap' of 3) would make the PC's reads of its settings fail.
    if (auto allowed = allowed_.find(tag); allowed != allowed_.end() && v.type == kPropertyEnum &&
        std::find(allowed->second.begin(), allowed->second.end(), v.number) == allowed->second.end()) {
      std::string list;
      for (int32_t a : allowed->second) {
        if (!list.empty()) list += ", ";
        list += tag == FourCC("flty") ? "'" + qv::FourCCChars(uint32_t(a)) + "'" : std::to_string(a);
      }
      *error = file + ": property '" + k + "' must be one of " + list;
      return false;
    }
    values_[tag] = v;
    // The entry is kept as written, so Persist writes it back byte for byte.
    table_[k] = entry;
  }
  dir_ = dir;
  return true;
}

bool Properties::Get(uint32_t key, PropertyValue* value) const {
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  *value = it->second;
  return true;
}

bool Properties::Factory(uint32_t key, PropertyValue* value) const {
  auto it = factory_.find(key);
  if (it == factory_.end()) return false;
  *value = it->second;
  return true;
}

// Reloads the profile from disk so its other keys stay as they are now, then saves it with this
// table. With no folder, success.
int32_t Properties::Persist(std::string* error) const {
  if (dir_.empty()) return cl::kLinkOk;
  // The identity and the clock as the profile holds them now; only the table is ours.
  Profile current;
  if (!vcam::Load(dir_, &current, error) || !Save(dir_, current, table_, error)) return cl::kLinkCardError;
  return cl::kLinkOk;
}

// Every check comes before any write. The table entry is saved first and the value is taken only
// after the save succeeds; on failure the entry goes back to what it was, or is removed.
int32_t Properties::Set(uint32_t key, const PropertyValue& value) {
  auto it = values_.find(key);
  if (it == values_.end() || key == FourCC("camf") || key == FourCC("baud") || key == FourCC("cmpc"))
    return cl::kLinkRefused;
  const PropertyValue& now = it->second;
  // The type must match exactly: an integer sent for a text property is a bad argument.
  if (value.type != now.type) return cl::kLinkBadArgument;
  // 63 is kMaxPropertyText.
  if (value.type == cl::kPropertyText && (value.text.size() > 63 || !IsPrintableText(value.text)))
    return cl::kLinkBadArgument;
  if (auto allowed = allowed_.find(key); allowed != allowed_.end() &&
      std::find(allowed->second.begin(), allowed->second.end(), value.number) == allowed->second.end())
    return cl::kLinkBadArgument;
  ProfileProperty entry;
  entry.isText = value.type == cl::kPropertyText;
  entry.text = value.text;
  entry.number = value.number;
  // 'flty' is saved as its characters so the profile reads "FPX "; Load turns four-character text
  // back into the enumeration's number.
  if (key == FourCC("flty")) {  // kept as its text, "JPEG" or "FPX "
    entry.isText = true;
    entry.text = qv::FourCCChars(uint32_t(value.number));
  }
  const std::string name = qv::FourCCChars(key);
  const auto old = table_.find(name);
  const std::optional<ProfileProperty> before =
      old == table_.end() ? std::nullopt : std::optional<ProfileProperty>(old->second);
  table_[name] = entry;
  // The message is dropped; the caller sees only the code.
  std::string error;
  if (int32_t rc = Persist(&error); rc != cl::kLinkOk) {
    if (before) table_[name] = *before;
    else table_.erase(name);
    return rc;
  }
  it->second = value;
  return cl::kLinkOk;
}

// Stores nothing: this only checks that the tag is present, 'camf', 'baud' and 'cmpc' included.
int32_t Properties::Commit(uint32_t key) const {
  return values_.count(key) ? cl::kLinkOk : cl::kLinkRefused;
}

// Tags that only the profile added have no factory value, so they cannot be reset. Nothing is
// written when the table has no entry for the tag.
int32_t Properties::Reset(uint32_t key) {
  auto d = factory_.find(key);
  if (d == factory_.end() || key == FourCC("camf") || key == FourCC("baud") || key == FourCC("cmpc"))
    return cl::kLinkRefused;
  const std::string name = qv::FourCCChars(key);
  auto old = table_.find(name);
  if (old != table_.end()) {
    const ProfileProperty before = old->second;
    table_.erase(old);
    std::string error;
    if (int32_t rc = Persist(&error); rc != cl::kLinkOk) {
      table_[name] = before;
      return rc;
    }
  }
  // For 'cmne' the factory value includes the profile's camera_name.
  values_[key] = d->second;
  return cl::kLinkOk;
}

// Writes values_ alone, skipping Set's refusal of these tags. They never reach the table, so they
// are not saved.
void Properties::SetLine(uint32_t rate, uint32_t port) {
  values_[FourCC("baud")] = PropertyValue{cl::kPropertyNumber, int32_t(rate), {}};
  values_[FourCC("cmpc")] = PropertyValue{cl::kPropertyNumber, int32_t(port), {}};
}

}  // namespace vcam
