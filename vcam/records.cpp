// Identity, status and properties of the served camera.
#include "vcam/records.h"

#include <cstring>
#include <limits>

#include <toml++/toml.h>

#include "common/byteorder.h"
#include "common/camlink.h"
#include "common/fourcc.h"

namespace vcam {
namespace cl = qv::camlink;
using qv::FourCC;

namespace {

void PutText(RecordWords* words, size_t at, const std::string& text) {
  uint8_t bytes[32] = {};
  std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes - 1));
  for (size_t i = 0; i < 8; ++i)
    (*words)[at + i] = qv::GetBE32(bytes + i * 4);
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

bool IsTag(const std::string& key) {
  if (key.size() != 4) return false;
  for (char c : key)
    if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) return false;
  return true;
}

}  // namespace

uint32_t EncodeFirmwareWord(uint32_t version) {
  const uint32_t x = (version >> 24) & 0xF, y = (version >> 16) & 0xF, z = (version >> 8) & 0xF;
  if (x == 0 || x == 10 || x == 11) return x << 24 | y << 4 | z;
  return x << 24 | y << 16 | z << 8;
}

RecordWords IdentityRecord(const Profile& p) {
  RecordWords w{};
  w[kIdModelCode] = p.model == "qv460" ? 110 : 111;
  w[kIdSerial] = p.serial;
  w[kIdRegion] = p.region;
  w[kIdCcsv] = p.ccsv;
  w[kIdVersionWord] = p.firmware;
  PutText(&w, kIdVendorText, p.vendor);
  PutText(&w, kIdProductText, p.product);
  w[kIdFirmware] = EncodeFirmwareWord(p.firmware);
  return w;
}

RecordWords StatusRecord(const Profile& p, const CardCounts& card, uint32_t newObjects) {
  constexpr uint64_t kCardBytes = 8u << 20;  // an 8 MB card
  RecordWords w{};
  w[kStBattery] = p.externalPower ? 255 : uint32_t(p.battery);
  w[kStPower] = p.externalPower ? 1 : 0;
  w[kStState] = 1;
  if (p.cardInserted) {
    w[kStCardSizeKiB] = uint32_t(kCardBytes >> 10);
    w[kStCardFreeKiB] = card.usedBytes >= kCardBytes ? 0 : uint32_t((kCardBytes - card.usedBytes) >> 10);
    w[kStCardFiles] = card.files;
    w[kStFlags] = 0x80000000u;
  }
  w[kStNewObjects] = newObjects;
  return w;
}

bool Properties::Load(const std::filesystem::path& dir, const Profile& p, std::string* error) {
  const bool qv410 = p.model != "qv460";
  auto num = [](int32_t v, uint32_t type = cl::kPropertyNumber) { return PropertyValue{type, v, {}}; };
  auto text = [](std::string t) { return PropertyValue{cl::kPropertyText, 0, std::move(t)}; };
  defaults_.clear();
  defaults_[FourCC("camf")] = text(Upper(p.model));
  defaults_[FourCC("cmne")] = text(Upper(p.model) + "-" + std::to_string(p.serial));
  defaults_[FourCC("baud")] = num(0);
  defaults_[FourCC("cmpc")] = num(0);
  // Information block.
  for (auto [tag, v] : std::initializer_list<std::pair<uint32_t, int32_t>>{
           {FourCC("vmod"), 0}, {FourCC("bttc"), 60}, {FourCC("btpd"), 30}, {FourCC("acpd"), 300},
           {FourCC("irev"), 0}, {FourCC("ssvl"), 1}, {FourCC("ssdr"), 3}, {FourCC("pbbr"), 5},
           {FourCC("pbtr"), 5}, {FourCC("pbgr"), 5}, {FourCC("ssis"), 0}, {FourCC("sslp"), 0}})
    defaults_[tag] = num(v);
  defaults_[FourCC("rgnc")] = num((p.region & 0xFFFF) == 8 ? 8 : 1, 9);
  // Picture and capture settings.
  for (auto [tag, v] : std::initializer_list<std::pair<uint32_t, int32_t>>{
           {FourCC("smod"), 1}, {FourCC("spre"), 0}, {FourCC("xmod"), 1}, {FourCC("wmod"), 1},
           {FourCC("rmod"), 1}, {FourCC("mcap"), 0}, {FourCC("ssiz"), 1}, {FourCC("bsiz"), 1},
           {FourCC("tsiz"), 1}, {FourCC("stim"), 0}})
    defaults_[tag] = num(v, 9);
  defaults_[FourCC("flty")] = text("JPEG");
  for (auto [tag, v] : std::initializer_list<std::pair<uint32_t, int32_t>>{
           {FourCC("xcmp"), 0}, {FourCC("shut"), 500000}, {FourCC("aper"), qv410 ? 400 : 280},
           {FourCC("scpn"), 4}, {FourCC("bcpn"), 4}, {FourCC("tcpn"), 4}, {FourCC("mtdy"), 10},
           {FourCC("fbti"), 360}, {FourCC("qbti"), 360}, {FourCC("tldy"), 60}, {FourCC("tcnt"), 10},
           {FourCC("zpos"), 100}})
    defaults_[tag] = num(v);
  for (uint32_t tag : {FourCC("wbcr"), FourCC("wbcg"), FourCC("wbcb")}) defaults_[tag] = num(16384, 3);
  if (qv410) {
    defaults_[FourCC("mcro")] = num(1, 9);
  } else {
    defaults_[FourCC("fmod")] = num(1);
    defaults_[FourCC("fdst")] = num(1000);
    defaults_[FourCC("fmtd")] = num(1);
    defaults_[FourCC("dfmt")] = num(0);
    defaults_[FourCC("tfmt")] = num(0);
  }

  // The profile may name the camera and override any property.
  const std::filesystem::path file = dir / kProfileFile;
  // The profile was checked by Load already; the TOML library reports parse errors by throwing.
  toml::table table;
  try {
    table = toml::parse_file(file.string());
  } catch (const toml::parse_error&) {
    *error = file.string() + ": not valid TOML";
    return false;
  }
  if (const toml::node* name = table.get("camera_name")) {
    if (!name->is_string() || name->as_string()->get().size() > 63 ||
        name->as_string()->get().find('\0') != std::string::npos) {
      *error = file.string() +
               ": field 'camera_name' must be a text of at most 63 bytes without a zero byte";
      return false;
    }
    defaults_[FourCC("cmne")] = text(name->as_string()->get());
  }
  if (const toml::node* props = table.get("properties")) {
    if (!props->is_table()) {
      *error = file.string() + ": 'properties' must be a table";
      return false;
    }
    for (const auto& [key, node] : *props->as_table()) {
      const std::string k(key.str());
      if (!IsTag(k)) {
        *error = file.string() + ": property '" + k + "' is not a four-character tag";
        return false;
      }
      const uint32_t tag = qv::GetBE32(reinterpret_cast<const uint8_t*>(k.data()));
      PropertyValue& v = defaults_[tag];
      // A number is one 32-bit word on the wire, read signed or unsigned.
      if (node.is_integer() && node.as_integer()->get() >= std::numeric_limits<int32_t>::min() &&
          node.as_integer()->get() <= std::numeric_limits<uint32_t>::max()) {
        v.number = int32_t(uint32_t(node.as_integer()->get()));
        if (v.type == cl::kPropertyText) v.type = cl::kPropertyNumber;
      } else if (node.is_string() && node.as_string()->get().size() < 64 &&
                 node.as_string()->get().find('\0') == std::string::npos) {
        v = text(node.as_string()->get());
      } else {
        *error = file.string() + ": property '" + k +
                 "' must be a 32-bit integer or a text of at most 63 bytes without a zero byte";
        return false;
      }
    }
  }
  values_ = defaults_;
  return true;
}

bool Properties::Get(uint32_t key, PropertyValue* value) const {
  auto it = values_.find(key);
  if (it == values_.end()) return false;
  *value = it->second;
  return true;
}

int32_t Properties::Set(uint32_t key, const PropertyValue& value) {
  auto it = values_.find(key);
  if (it == values_.end() || key == FourCC("camf") || key == FourCC("baud") || key == FourCC("cmpc"))
    return cl::kLinkRefused;
  if ((it->second.type == cl::kPropertyText) != (value.type == cl::kPropertyText)) return cl::kLinkBadArgument;
  it->second = value;
  return cl::kLinkOk;
}

int32_t Properties::Reset(uint32_t key) {
  auto it = values_.find(key);
  auto d = defaults_.find(key);
  if (it == values_.end() || d == defaults_.end()) return cl::kLinkRefused;
  it->second = d->second;
  return cl::kLinkOk;
}

void Properties::SetLine(uint32_t rate, uint32_t port) {
  values_[FourCC("baud")] = PropertyValue{cl::kPropertyNumber, int32_t(rate), {}};
  values_[FourCC("cmpc")] = PropertyValue{cl::kPropertyNumber, int32_t(port), {}};
}

}  // namespace vcam
