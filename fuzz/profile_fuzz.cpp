// libFuzzer target: the virtual camera's profile. The input is profile.toml.
//
// Checks beyond "no crash": a profile that loads is within its fields' bounds, saves, and loads
// back equal; the camera properties read from it (camera_name, [properties]) read the same from
// the saved file; a refused profile leaves the caller's profile as it was.
#include <toml++/toml.h>

#include <set>
#include <string>

#include "common/byteorder.h"
#include "common/crs.h"
#include "common/fourcc.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_dir.h"
#include "vcam/profile.h"
#include "vcam/records.h"

namespace {

// Every check in this target reports under this name through QV_FUZZ_CHECK.
constexpr const char* kTarget = "profile_fuzz";

// Only the fields named here take part in the round-trip check, so a save that loses any other
// field of the profile still passes.
bool Same(const vcam::Profile& a, const vcam::Profile& b) {
  return a.model == b.model && a.vendor == b.vendor && a.product == b.product &&
         a.serial == b.serial && a.firmware == b.firmware && a.ccsv == b.ccsv &&
         a.region == b.region && a.battery == b.battery && a.externalPower == b.externalPower &&
         a.cardInserted == b.cardInserted && a.lcdOn == b.lcdOn &&
         a.clockOffset == b.clockOffset && a.clockSettable == b.clockSettable;
}

// Two values agree only when type, number and text all match, so a number that comes back as text
// counts as a difference.
bool SameValue(const vcam::PropertyValue& a, const vcam::PropertyValue& b) {
  return a.type == b.type && a.number == b.number && a.text == b.text;
}

// The tags worth comparing: every factory tag, and the four-character keys of [properties].
std::set<uint32_t> Tags(const std::string& text) {
  // A set, so a key that is both a factory tag and a [properties] key is compared once.
  std::set<uint32_t> tags;
  // Each four-character name is read big-endian as a tag word, the first character in the top
  // byte.
  for (const char* t : {"camf", "cmne", "baud", "vmod", "rgnc", "flty", "xmod", "wbcr", "mcro",
                        "fmod", "mcap", "ssiz", "tcnt"})
    tags.insert(qv::GetBE32(reinterpret_cast<const uint8_t*>(t)));
  // An input that toml++ cannot parse adds no keys, and only the factory tags are compared.
  try {
    toml::table table = toml::parse(text);
    // Only four-byte keys can be tags, since GetBE32 reads exactly four bytes from the key.
    if (const toml::table* props = table["properties"].as_table())
      for (const auto& [key, node] : *props)
        if (key.str().size() == 4) tags.insert(qv::GetBE32(reinterpret_cast<const uint8_t*>(key.str().data())));
  } catch (const toml::parse_error&) {
  }
  return tags;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the folder is made once per process; each input overwrites the profile file in it.
  static qvfuzz::ScratchDir scratch("qvfuzz-profile");
  const auto& dir = scratch.path();
  qvfuzz::WriteFileOrDie(dir / vcam::kProfileFile, data, size);

  vcam::Profile profile;
  // A marker value: a refused load that still wrote into the caller's profile changes it and is
  // caught.
  profile.serial = 4242;
  std::string error;
  if (!vcam::Load(dir, &profile, &error)) {
    QV_FUZZ_CHECK(kTarget, profile.serial == 4242, "a refused profile changed the caller's");
    QV_FUZZ_CHECK(kTarget, !error.empty(), "a refusal without a reason");
    return 0;
  }
  QV_FUZZ_CHECK(kTarget, vcam::IsKnownModel(profile.model), "unknown model accepted");
  QV_FUZZ_CHECK(kTarget, profile.battery >= 0 && profile.battery <= 255, "battery out of range");
  QV_FUZZ_CHECK(kTarget, profile.vendor.size() <= vcam::kMaxIdentityText &&
                             profile.product.size() <= vcam::kMaxIdentityText,
                "identity text too long");
  uint32_t word = 0;
  // The firmware word must survive formatting and parsing unchanged.
  QV_FUZZ_CHECK(kTarget, vcam::ParseVersion(vcam::FormatVersion(profile.firmware), &word) &&
                             word == profile.firmware,
                "version does not read back");

  vcam::Properties properties;
  std::string propertiesError;
  // Read from the input's own file before Save overwrites it; result and error are kept for
  // comparison.
  const bool propertiesLoaded = properties.Load(dir, profile, &propertiesError);

  // Save replaces the input file in dir, so the loads after it read the saved text.
  QV_FUZZ_CHECK(kTarget, vcam::Save(dir, profile, &error), "a loaded profile does not save: " + error);
  vcam::Profile again;
  QV_FUZZ_CHECK(kTarget, vcam::Load(dir, &again, &error), "the saved profile does not load: " + error);
  QV_FUZZ_CHECK(kTarget, Same(profile, again), "the saved profile loads another camera");

  vcam::Properties reread;
  const bool rereadLoaded = reread.Load(dir, again, &error);
  // When only the original loaded, the reread's error explains the difference; when only the
  // reread loaded, the original's error does.
  QV_FUZZ_CHECK(kTarget, rereadLoaded == propertiesLoaded,
                "the saved profile's properties load differently: " + (rereadLoaded ? propertiesError : error));
  if (propertiesLoaded) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Tags come from the input text, so a key that the save dropped is still compared and fails.
    for (uint32_t tag : Tags(text)) {
      vcam::PropertyValue a, b;
      const bool hasA = properties.Get(tag, &a), hasB = reread.Get(tag, &b);
      QV_FUZZ_CHECK(kTarget, hasA == hasB && (!hasA || SameValue(a, b)),
                    "property " + qv::FourCCText(tag) + " reads differently after saving");
    }
  }
  return 0;
}
