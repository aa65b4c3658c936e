/*
 * Tests the camera profile. vcam::Save and vcam::Load round-trip profile.toml in a camera folder.
 * ParseVersion and FormatVersion convert version texts to and from 32-bit words. A bad file is
 * refused with one line that names the file and the field. The later tests load vcam::Properties
 * on top of a loaded profile: a text set through it must survive a reload, and a setting must keep
 * to the model's values. Each test works in its own ScratchDir and writes profile.toml directly
 * with WriteFile when it needs text that Save would not produce.
 */
#include "vcam/profile.h"

#include "common/fourcc.h"
#include "vcam/records.h"

#include "helpers.h"

namespace {
using qvtest::ScratchDir;
using vcamtest::WriteFile;

// A valid qv460 profile with every required field; With() derives each bad variant from it one
// line at a time.
const char* const kGoodProfile =
    "model = \"qv460\"\n"
    "vendor = \"Valdrin Orvik Company\"\n"
    "product = \"ORVIK LUMAVISTA QV460\"\n"
    "serial = 4294967295\n"
    "firmware = \"1.0.2\"\n"
    "ccsv = 7\n"
    "region = 8\n"
    "battery = 139\n"
    "external_power = true\n"
    "card_inserted = false\n"
    "lcd_on = false\n";

// Fields are pushed to their extremes: quotes of both kinds and a backslash in the vendor, the
// largest 32-bit serial, and listingHead at its 24-bit maximum 0xFFFFFF.
TEST(Profile, SaveThenLoadGivesTheSameProfile) {
  ScratchDir dir;
  vcam::Profile p;
  p.model = "qv460";
  p.vendor = "V \"quoted\" 'and' \\";
  p.product = "ORVIK LUMAVISTA QV460";
  p.serial = 4294967295u;
  p.firmware = 0x0a1bff05;
  p.ccsv = 3;
  p.region = 0x80000008;
  p.battery = 255;
  p.externalPower = true;
  p.cardInserted = false;
  p.lcdOn = false;
  p.unpaged = true;
  p.listingHead = 0xFFFFFF;
  std::string error;
  ASSERT_TRUE(vcam::Save(dir.path(), p, &error)) << error;
  vcam::Profile q;
  ASSERT_TRUE(vcam::Load(dir.path(), &q, &error)) << error;
  EXPECT_EQ(q.model, p.model);
  EXPECT_EQ(q.vendor, p.vendor);
  EXPECT_EQ(q.product, p.product);
  EXPECT_EQ(q.serial, p.serial);
  EXPECT_EQ(q.firmware, p.firmware);
  EXPECT_EQ(q.ccsv, p.ccsv);
  EXPECT_EQ(q.region, p.region);
  EXPECT_EQ(q.battery, p.battery);
  EXPECT_EQ(q.externalPower, p.externalPower);
  EXPECT_EQ(q.cardInserted, p.cardInserted);
  EXPECT_EQ(q.lcdOn, p.lcdOn);
  EXPECT_TRUE(q.unpaged);
  EXPECT_EQ(q.listingHead, 0xFFFFFFu);
  // A successful Save leaves no .profile.toml.tmp behind.
  EXPECT_FALSE(std::filesystem::exists(dir / ".profile.toml.tmp"));

  // ToConfig carries the loaded profile into the simulator's camera config, with the card folder
  // passed separately.
  vsim::CameraConfig c = vcam::ToConfig(q, dir / "card");
  EXPECT_EQ(c.vendor, p.vendor);
  EXPECT_EQ(c.firmware, 0x0a1bff05u);
  EXPECT_EQ(c.region, 0x80000008u);
  EXPECT_EQ(c.battery, 255);
  EXPECT_FALSE(c.cardInserted);
  EXPECT_FALSE(c.lcdOn);
  EXPECT_EQ(c.cardDir, dir / "card");
}

// Keys that Save does not know, here a top-level name and a [properties] table, survive a
// load-change-save cycle. The kept text comes back single-quoted, so the check looks for name =
// 'holiday'.
TEST(Profile, SaveKeepsKeysOfOtherTools) {
  ScratchDir dir;
  WriteFile(dir / "profile.toml",
            std::string(kGoodProfile) + "name = \"holiday\"\n[properties]\nflash = 2\n");
  vcam::Profile p;
  std::string error;
  ASSERT_TRUE(vcam::Load(dir.path(), &p, &error)) << error;
  p.region = 3;
  ASSERT_TRUE(vcam::Save(dir.path(), p, &error)) << error;
  const std::string text = vcamtest::ReadFile(dir / "profile.toml");
  EXPECT_NE(text.find("name = 'holiday'"), std::string::npos) << text;
  EXPECT_NE(text.find("[properties]"), std::string::npos) << text;
  ASSERT_TRUE(vcam::Load(dir.path(), &p, &error)) << error;
  EXPECT_EQ(p.region, 3u);
}

// The cases show the rules. Three dotted parts from 0 to 15 fill the top three bytes, so 1.0.2 is
// 0x01000200 and 1.0.16 is refused. An optional fourth part is one character, where 'a' gives 0x0a
// and 'Z' gives 0x23, and "10" there is refused. A text starting with 0x must give eight digits.
TEST(Profile, VersionTexts) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t word;
  } cases[] = {
      {"1.0.2", true, 0x01000200},   {"1.0.2.5", true, 0x01000205}, {"1.0.10", true, 0x01000a00},
      {"15.15.15.Z", true, 0x0f0f0f23}, {"1.0.2.a", true, 0x0100020a}, {"0x01001000", true, 0x01001000},
      {"0.0.0", true, 0},            {"1.0", false, 0},             {"1.0.2.3.4", false, 0},
      {"1.0.16", false, 0},          {"1..2", false, 0},            {"1.0.2.", false, 0},
      {"a.b.c", false, 0},           {"1.0.a", false, 0},           {"1.0.2.10", false, 0},
      {"ff.A.10", false, 0},         {"0x0100", false, 0},          {"", false, 0},
      {" 1.0.2", false, 0},
  };
  for (const Case& c : cases) {
    // A sentinel, so that a successful parse is seen to write the word.
    uint32_t word = 0xdeadbeef;
    EXPECT_EQ(vcam::ParseVersion(c.text, &word), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(word, c.word) << c.text;
    }
  }
  // Written back as read, and a word the dotted form cannot hold as the word itself.
  for (uint32_t word : {0x01000200u, 0x0100020au, 0x0f0f0f23u, 0xff0a1005u, 0x01001000u, 0x01000224u}) {
    uint32_t back = 0;
    EXPECT_TRUE(vcam::ParseVersion(vcam::FormatVersion(word), &back)) << vcam::FormatVersion(word);
    EXPECT_EQ(back, word);
  }
  EXPECT_EQ(vcam::FormatVersion(0x01000200), "1.0.2");
  // The third byte 0x0a is written as decimal 10, and a last byte of 0x0b as the upper-case letter
  // B.
  EXPECT_EQ(vcam::FormatVersion(0x01000a0b), "1.0.10.B");
  EXPECT_EQ(vcam::FormatVersion(0xff0a1005), "0xFF0A1005");
}

// Replaces one line of the good profile (or drops it when with is empty).
std::string With(const std::string& key, const std::string& with) {
  // A line matches on "key =" at its start, so one key does not catch a longer one. The
  // replacement may hold several lines, which is how cases add keys such as unpaged after lcd_on.
  std::istringstream in(kGoodProfile);
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.rfind(key + " =", 0) == 0) {
      if (!with.empty()) out += with + "\n";
    } else {
      out += line + "\n";
    }
  }
  return out;
}

TEST(Profile, BadProfilesAreRefusedNamingFileAndField) {
  struct Case {
    std::string text;
    std::string message;  // after "<dir>/profile.toml"
  } cases[] = {
      {With("battery", ""), ": field 'battery' is missing"},
      {With("battery", "battery = \"full\""), ": field 'battery' must be an integer"},
      {With("battery", "battery = 1.5"), ": field 'battery' must be an integer"},
      {With("battery", "battery = 256"), ": field 'battery' must be from 0 to 255"},
      {With("battery", "battery = -1"), ": field 'battery' must be from 0 to 255"},
      {With("serial", "serial = 4294967296"), ": field 'serial' must be from 0 to 4294967295"},
      {With("region", "region = -8"), ": field 'region' must be from 0 to 4294967295"},
      {With("model", "model = \"qv999\""), ": field 'model' must be \"qv410\" or \"qv460\""},
      {With("model", ""), ": field 'model' is missing"},
      {With("vendor", "vendor = 5"), ": field 'vendor' must be a text"},
      {With("product", "product = \"" + std::string(32, 'P') + "\""),
       ": field 'product' must be at most 31 bytes long"},
      {With("vendor", "vendor = \"a\\u0000b\""), ": field 'vendor' must not contain a zero byte"},
      {With("firmware", "firmware = 16777728"),
       std::string(": field 'firmware' ") + vcam::kVersionRule},
      {With("firmware", "firmware = \"a.b.c.d.e\""),
       std::string(": field 'firmware' ") + vcam::kVersionRule},
      {With("lcd_on", "lcd_on = 1"), ": field 'lcd_on' must be true or false"},
      {With("lcd_on", "lcd_on = true\nunpaged = 1"), ": field 'unpaged' must be true or false"},
      {With("lcd_on", "lcd_on = true\nlisting_head = 16777216"),
       ": field 'listing_head' must be from 0 to 16777215"},
      {With("card_inserted", ""), ": field 'card_inserted' is missing"},
      // a clock the PC could not read: past the years the camera keeps
      {With("lcd_on", "lcd_on = false\nclock_offset = 1099511627776"),
       ": field 'clock_offset' must be from "},
      {With("lcd_on", "lcd_on = false\nclock_offset = -1099511627776"),
       ": field 'clock_offset' must be from "},
      {"model = \"qv410\"\nvendor = \n", ":2: not valid TOML: "},
      {std::string(kGoodProfile).substr(0, 40), ":2: not valid TOML: "},  // cut mid-line
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    WriteFile(dir / "profile.toml", c.text);
    vcam::Profile p;
    // A sentinel: a refused Load must leave every field of p as it was.
    p.serial = 42;
    std::string error;
    EXPECT_FALSE(vcam::Load(dir.path(), &p, &error)) << c.text;
    // Each message starts with the file's full path, then the field's complaint. Only that prefix
    // is compared, so text after it may vary.
    const std::string prefix = (dir / "profile.toml").string() + c.message;
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << c.text;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(p.serial, 42u) << "a refused profile leaves the record alone";
  }
}

TEST(Profile, MissingFileIsNamed) {
  ScratchDir dir;
  vcam::Profile p;
  std::string error;
  // A folder without profile.toml is refused, naming the file's full path with a hint.
  EXPECT_FALSE(vcam::Load(dir / "nowhere", &p, &error));
  EXPECT_EQ(error, (dir / "nowhere" / "profile.toml").string() +
                       ": missing (not a virtual camera folder?)");
}

// The edges tested lie between 110 and 111 and between 138 and 139. 139 is also kGoodProfile's
// battery value.
TEST(Profile, BatteryVerdictFollowsTheInstallersLevels) {
  EXPECT_STREQ(vcam::BatteryVerdict(110), "nearly empty");
  EXPECT_STREQ(vcam::BatteryVerdict(111), "too low for an update");
  EXPECT_STREQ(vcam::BatteryVerdict(138), "too low for an update");
  EXPECT_STREQ(vcam::BatteryVerdict(139), "sufficient");
}

// Profiles written in the older hexadecimal notation still load, with the meaning they had.
TEST(Profile, OlderHexadecimalVersionsStillLoad) {
  ScratchDir dir;
  struct Case {
    const char* text;
    uint32_t word;
  } cases[] = {{"1.0.a", 0x01000a00}, {"ff.0.0", 0xff000000}, {"1.1.0.2", 0x01010002}, {"1.0.2.1f", 0x0100021f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // All cases share one dir, and each rewrites profile.toml before its Load.
    WriteFile(dir / "profile.toml", With("firmware", std::string("firmware = \"") + c.text + "\""));
    vcam::Profile p;
    std::string error;
    ASSERT_TRUE(vcam::Load(dir.path(), &p, &error)) << error;
    EXPECT_EQ(p.firmware, c.word);
  }
}

}  // namespace

namespace {

// A text the PC sets (the camera's name) reads back byte for byte after a restart, whatever its
// bytes, and the profile written for it always loads: the camera must start again.
TEST(Profile, ServedTextsReadBackByteForByte) {
  // The names cover Latin-1, bytes that form no UTF-8, real UTF-8, 63 bytes and TOML punctuation,
  // and the profile written for each must still parse.
  const std::string names[] = {
      "Caf\xe9 Z\xfcrich",                    // Latin-1: not UTF-8
      std::string(40, '\xff'),                 // 40 bytes that are no UTF-8 at all
      "Caf\xc3\xa9",                           // UTF-8
      std::string(63, '\x80'),                 // the longest name
      "plain \\ \"quoted\" [name] = 1",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ScratchDir dir;
    vcam::Profile profile;
    std::string error;
    // A default profile is saved first, so that Properties has a profile.toml to load.
    ASSERT_TRUE(vcam::Save(dir.path(), profile, &error)) << error;
    vcam::Properties served;
    ASSERT_TRUE(served.Load(dir.path(), profile, &error)) << error;
    // Set returns 0 when it takes the text value.
    ASSERT_EQ(served.Set(qv::FourCC("cmne"), {qv::camlink::kPropertyText, 0, name}), 0);

    // The restart builds a new Profile and new Properties from disk alone, so the name can only
    // come back from what Set stored.
    vcam::Profile again;
    ASSERT_TRUE(vcam::Load(dir.path(), &again, &error)) << error;
    vcam::Properties restarted;
    ASSERT_TRUE(restarted.Load(dir.path(), again, &error)) << error;
    vcam::PropertyValue v;
    ASSERT_TRUE(restarted.Get(qv::FourCC("cmne"), &v));
    EXPECT_EQ(v.text, name);
  }
}

// A setting of the model holds one of its values: a profile with one the camera could never
// hold is refused with its one line, as a bad field is.
TEST(Profile, ServedSettingsKeepToTheModelsValues) {
  struct Case {
    const char* line;
    const char* message;  // empty: taken
  } cases[] = {
      {"mcap = 3", ": property 'mcap' must be one of 0, 1, 2"},
      {"flty = 'BMP '", ": property 'flty' must be one of 'JPEG', 'JFIF', 'FPX '"},
      {"mcap = 2", ""},
      {"flty = 'FPX '", ""},
      {"bttc = 90", ""},  // an integer setting takes any value
      {"zzzz = 3", ""},   // a tag the model does not have is the profile's own
      {"cmne = [67, 97, 102, 233]", ""},
      {"cmne = [67, 0]", ": property 'cmne' must be a 32-bit integer or a text"},
  };
  // zzzz is a tag the model lacks and is kept as the profile's own. cmne given as an array of byte
  // values is taken, but an array holding a 0 is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ScratchDir dir;
    WriteFile(dir / "profile.toml", std::string(kGoodProfile) + "[properties]\n" + c.line + "\n");
    vcam::Profile profile;
    std::string error;
    ASSERT_TRUE(vcam::Load(dir.path(), &profile, &error)) << error;
    vcam::Properties served;
    // Profile Load takes every case; only Properties Load checks the [properties] values against
    // the model.
    const bool taken = served.Load(dir.path(), profile, &error);
    // An empty message marks a case that must be taken.
    EXPECT_EQ(taken, *c.message == 0) << error;
    if (!taken) {
      const std::string prefix = (dir / "profile.toml").string() + c.message;
      EXPECT_EQ(error.substr(0, prefix.size()), prefix);
    }
  }
}

}  // namespace
