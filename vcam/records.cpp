// Identity, status and properties of the served camera.
#include "vcam/records.h"

#include <cstring>

#include <toml++/toml.h>

#include "common/camlink.h"

namespace vcam {
namespace cl = qv::camlink;

namespace {

void PutText(RecordWords* words, size_t at, const std::string& text) {
  uint8_t bytes[32] = {};
  std::memcpy(bytes, text.data(), std::min(text.size(), sizeof bytes - 1));
  for (size_t i = 0; i < 8; ++i)
    (*words)[at + i] = uint32_t(bytes[i * 4]) << 24 | uint32_t(bytes[i * 4 + 1]) << 16 |
                       uint32_t(bytes[i * 4 + 2]) << 8 | bytes[i * 4 + 3];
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
  auto num = [](int32_t v, uint32_t type = 1) { return PropertyValue{type, v, {}}; };
  auto text = [](std::string t) { return PropertyValue{8, 0, std::move(t)}; };
  defaults_.clear();
  defaults_[Tag("camf")] = text(Upper(p.model));
  defaults_[Tag("cmne")] = text(Upper(p.model) + "-" + std::to_string(p.serial));
  defaults_[Tag("baud")] = num(0);
  defaults_[Tag("cmpc")] = num(0);
  // Information block.
  for (auto [tag, v] : std::initializer_list<std::pair<uint32_t, int32_t>>{
           {Tag("vmod"), 0}, {Tag("bttc"), 60}, {Tag("btpd"), 30}, {Tag("acpd"), 300},
           {Tag("irev"), 0}, {Tag("ssvl"), 1}, {Tag("ssdr"), 3}, {Tag("pbbr"), 5},
           {Tag("pbtr"), 5}, {Tag("pbgr"), 5}, {Tag("ssis"), 0}, {Tag("sslp"), 0}})
    defaults_[tag] = num(v);
  defaults_[Tag("rgnc")] = num((p.region & 0xFFFF) == 8 ? 8 : 1, 9);
  // Picture and capture settings.
  for (auto [tag, v] : std::initializer_list<std::pair<uint32_t, int32_t>>{
           {Tag("smod"), 1}, {Tag("spre"), 0}, {Tag("xmod"), 1}, {Tag("wmod"), 1},
           {Tag("rmod"), 1}, {Tag("mcap"), 0}, {Tag("ssiz"), 1}, {Tag("bsiz"), 1},
           {Tag("tsiz"), 1}, {Tag("stim"), 0}})
    defaults_[tag] = num(v, 9);
  defaults_[Tag("flty")] = text("JPEG");
  for (auto [tag, v] : std::initializer_list<std::pair<uint32_t, int32_t>>{
           {Tag("xcmp"), 0}, {Tag("shut"), 500000}, {Tag("aper"), qv410 ? 400 : 280},
           {Tag("scpn"), 4}, {Tag("bcpn"), 4}, {Tag("tcpn"), 4}, {Tag("mtdy"), 10},
           {Tag("fbti"), 360}, {Tag("qbti"), 360}, {Tag("tldy"), 60}, {Tag("tcnt"), 10},
           {Tag("zpos"), 100}})
    defaults_[tag] = num(v);
  for (uint32_t tag : {Tag("wbcr"), Tag("wbcg"), Tag("wbcb")}) defaults_[tag] = num(16384, 3);
  if (qv410) {
    defaults_[Tag("mcro")] = num(1, 9);
  } else {
    defaults_[Tag("fmod")] = num(1);
    defaults_[Tag("fdst")] = num(1000);
    defaults_[Tag("fmtd")] = num(1);
    defaults_[Tag("dfmt")] = num(0);
    defaults_[Tag("tfmt")] = num(0);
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
    if (!name->is_string() || name->as_string()->get().size() > 63) {
      *error = file.string() + ": field 'camera_name' must be a text of at most 63 bytes";
      return false;
    }
    defaults_[Tag("cmne")] = text(name->as_string()->get());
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
      const uint32_t tag = uint32_t(uint8_t(k[0])) << 24 | uint32_t(uint8_t(k[1])) << 16 |
                           uint32_t(uint8_t(k[2])) << 8 | uint8_t(k[3]);
      PropertyValue& v = defaults_[tag];
      if (node.is_integer()) {
        v.number = int32_t(node.as_integer()->get());
        if (v.type == 8) v.type = 1;
      } else if (node.is_string() && node.as_string()->get().size() < 64) {
        v = text(node.as_string()->get());
      } else {
        *error = file.string() + ": property '" + k + "' must be an integer or a short text";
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
  if (it == values_.end() || key == Tag("camf") || key == Tag("baud") || key == Tag("cmpc"))
    return cl::kLinkRefused;
  if ((it->second.type == 8) != (value.type == 8)) return cl::kLinkBadArgument;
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
  values_[Tag("baud")] = PropertyValue{1, int32_t(rate), {}};
  values_[Tag("cmpc")] = PropertyValue{1, int32_t(port), {}};
}

}  // namespace vcam
