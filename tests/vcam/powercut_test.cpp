// Power cuts in vcam run, and vcam status telling whether each image in the flash is whole.
// The fixture's install erases sectors 0 and 1, programs the firmware's 35000 words, erases
// sector 16 and programs the resources' 1500 words.
#include <algorithm>
#include <functional>

#include "helpers.h"
#include "package_camera.h"
#include "update/platform/sim.h"

namespace {
namespace fs = std::filesystem;
using qvtest::ScratchDir;
using vcamtest::ReadFile;
using vcamtest::Vcam;

// One flash sector is 64 KiB. Sector 16 therefore starts at kResources, the 0x100000 offset that
// status shows as 0xFFF00000 above the flash base 0xFFE00000.
constexpr size_t kSector = 0x10000;
constexpr size_t kResources = 0x100000;  // offset of the resource image in the flash

// Every run reads the fixture's keys from DIR/keys.txt and stops after 5 idle virtual seconds. The
// case's options are appended after these, so a test passes only what it varies.
std::vector<std::string> RunArgs(const ScratchDir& dir, const fs::path& cam, std::vector<std::string> more) {
  std::vector<std::string> args = {"run", cam.string(), "--keys", (dir / "keys.txt").string(), "--idle-limit", "5"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Checks that each byte in the half-open range [from, to) equals value, so to is one past the last
// byte checked.
bool All(const std::string& bytes, size_t from, size_t to, char value) {
  return std::all_of(bytes.begin() + long(from), bytes.begin() + long(to), [&](char c) { return c == value; });
}
// Compares the same half-open range [from, to) of two flash dumps, which must be long enough to
// hold it.
bool Same(const std::string& a, const std::string& b, size_t from, size_t to) {
  return a.compare(from, to - from, b, from, to - from) == 0;
}

// Virtual time (ms) at which the fixture's install takes its first flash operation.
uint64_t InstallStartMs() {
  // A full install on a fresh camera with --chip-time records when the first flash operation
  // starts, so the time-based cuts below can aim relative to it.
  ScratchDir dir;
  const auto cam = vcamtest::MakeCameraWithPackage(dir);
  EXPECT_EQ(Vcam(RunArgs(dir, cam, {"--chip-time"})).code, 0);
  return vsim::FlashActivityRecord().firstMs;
}

// Each case cuts the power at a counted erase or word program, or at a virtual time, then checks
// the flash byte by byte against the dump taken before the run.
TEST(PowerCut, TheFlashKeepsWhatTheChipCompleted) {
  const uint64_t start = InstallStartMs();
  // --cut-at takes seconds. A start of 1500 ms gives 1800 ms, written as "1.800000", which the
  // case expects to fall inside the first erase.
  const std::string at = [](uint64_t ms) { return std::to_string(double(ms) / 1000); }(start + 300);
  // 200 ms before the first flash operation nothing has been touched, so the whole dump must equal
  // the old one.
  const std::string before = std::to_string(double(start - 200) / 1000);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* says;
    // The flash against the factory's (old) bytes.
    std::function<void(const std::string& flash, const std::string& old)> check;
  } cases[] = {
      {"during erase 1: sector 0 half programmed to 0, the rest as it was",
       {"--cut-after-erase", "1"},
       "the erase of sector 0 (0xFFE00000) was cut short",
       [](const std::string& flash, const std::string& old) {
         // A cut erase leaves the first half of its sector at 0 and every later byte unchanged.
         EXPECT_TRUE(All(flash, 0, kSector / 2, '\0'));
         EXPECT_TRUE(Same(flash, old, kSector / 2, flash.size()));
       }},
      {"during erase 2: sector 0 erased, sector 1 half 0",
       {"--cut-after-erase", "2"},
       "the erase of sector 1 (0xFFE10000) was cut short",
       [](const std::string& flash, const std::string& old) {
         // Erase 1 completed, so sector 0 is all 0xFF, while sector 1, cut as sector 0 was above,
         // is 0 over its first half.
         EXPECT_TRUE(All(flash, 0, kSector, '\xFF'));
         EXPECT_TRUE(All(flash, kSector, kSector * 3 / 2, '\0'));
         EXPECT_TRUE(Same(flash, old, kSector * 3 / 2, flash.size()));
       }},
      {"after program 100: 200 bytes of the image, then erased",
       {"--cut-after-program", "100"},
       "no flash operation under way",
       [](const std::string& flash, const std::string& old) {
         // Each program writes one 2-byte word, so 100 programs fill 200 bytes with the firmware's
         // 0x5A fill, and the rest of sectors 0 and 1 stays erased.
         EXPECT_TRUE(All(flash, 0, 200, '\x5A'));
         EXPECT_TRUE(All(flash, 200, 2 * kSector, '\xFF'));
         EXPECT_TRUE(Same(flash, old, 2 * kSector, flash.size()));
       }},
      {"after the last program: both images in place",
       {"--cut-after-program", "36500"},
       "no flash operation under way",
       [](const std::string& flash, const std::string&) {
         // 36500 programs are the firmware's 35000 words plus the resources' 1500, so both fills
         // are complete.
         EXPECT_TRUE(All(flash, 0, 70000, '\x5A'));
         EXPECT_TRUE(All(flash, kResources, kResources + 3000, '\xA5'));
       }},
      {"at a time inside the first erase, on the chip's clock",
       {"--chip-time", "--cut-at", at},
       "the erase of sector 0 (0xFFE00000) was cut short",
       [](const std::string& flash, const std::string& old) {
         EXPECT_TRUE(All(flash, 0, kSector / 2, '\0'));
         EXPECT_TRUE(Same(flash, old, kSector / 2, flash.size()));
       }},
      {"at a time before the install",
       {"--chip-time", "--cut-at", before},
       "no flash operation under way",
       [](const std::string& flash, const std::string& old) { EXPECT_EQ(flash, old); }},
  };
  // Each case builds a fresh camera, so no cut carries over into the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto cam = vcamtest::MakeCameraWithPackage(dir);
    const std::string old = ReadFile(cam / "flash.bin");
    auto r = Vcam(RunArgs(dir, cam, c.options));
    EXPECT_EQ(r.code, vcam::kExitPowerCut) << r.out << r.err;
    // rfind with position 0 can only match at the start, so this checks that the output begins
    // with the cut report.
    EXPECT_EQ(r.out.rfind("power cut after ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    c.check(ReadFile(cam / "flash.bin"), old);
    // The installer never finished: its package is still on the card.
    EXPECT_TRUE(fs::exists(cam / "card/SYSTEM/UPDATE.CAM"));
  }
}

// Changes of the card are counted: the removals after an install, the log's openings and
// writes. A removal cut off does not happen; a write cut short leaves half its line.
TEST(PowerCut, ACutAtACardChangeLeavesTheRemovalUndoneOrHalfTheLine) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* says;
    bool packageLeft;                // UPDATE.CAM still on the card
    std::string log;                 // UPDATE.LOG as the cut left it ("-": none)
  } cases[] = {
      {"the first removal", {"--cut-at-card-change", "1"},
       "card change 1 (remove /B/SYSTEM/UPDATE.CAM) was cut off before it happened", true, "-"},
      {"the second removal", {"--cut-at-card-change", "2"},
       "card change 2 (remove /B/SYSTEM/UPDATE.CRS) was cut off before it happened", false, "-"},
      {"the log's opening", {"--erase-fails", "16:1", "--cut-at-card-change", "1"},
       "card change 1 (open /B/SYSTEM/UPDATE.LOG) was cut off before it happened", true, "-"},
      {"the log's line", {"--erase-fails", "16:1", "--cut-at-card-change", "2"},
       "card change 2 (write /B/SYSTEM/UPDATE.LOG) was cut half way", true, "Erasing sect"},
  };
  // With --erase-fails, the counted card changes become the opening and writing of UPDATE.LOG
  // instead of the package removals, as the cases' messages show.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto cam = vcamtest::MakeCameraWithPackage(dir);
    auto r = Vcam(RunArgs(dir, cam, c.options));
    EXPECT_EQ(r.code, vcam::kExitPowerCut) << r.out << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(fs::exists(cam / "card/SYSTEM/UPDATE.CAM"), c.packageLeft);
    const fs::path log = cam / "card/SYSTEM/UPDATE.LOG";
    // A missing log compares as "-", so one string field covers both no log and a half-written
    // line.
    EXPECT_EQ(fs::exists(log) ? ReadFile(log) : "-", c.log);
  }
}

TEST(PowerCut, ACutNotReachedIsSaidAndBadValuesAreRefused) {
  ScratchDir dir;
  const auto cam = vcamtest::MakeCameraWithPackage(dir);
  // The run begins only 3 erases (sectors 0, 1 and 16), so a cut after erase 4 is never reached;
  // the run ends normally with exit 0 and reports the counts it saw.
  auto r = Vcam(RunArgs(dir, cam, {"--cut-after-erase", "4"}));
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("power cut not reached: the run began 3 erases and 36500 word programs and asked 5 card changes"),
            std::string::npos)
      << r.out;
  // Zero counts, a negative count and a time that is not a number are each refused as usage
  // errors.
  for (std::vector<std::string> bad : {std::vector<std::string>{"--cut-after-erase", "0"},
                                      {"--cut-after-program", "-1"},
                                      {"--cut-at", "nan"},
                                      {"--cut-at-card-change", "0"}}) {
    EXPECT_EQ(Vcam(RunArgs(dir, cam, bad)).code, vcam::kExitUsage) << bad[0];
  }
}

TEST(StatusImages, WholeOrDamagedForFactoryInstalledAndCutFlash) {
  struct Case {
    const char* name;
    std::vector<std::string> runOptions;  // empty: no run
    // When set, status runs with --against DIR/pkg, so the package's images can be recognised in
    // the flash.
    bool against;
    const char* firmware;
    const char* resources;
  } cases[] = {
      {"factory", {}, false, "firmware at 0xFFE00000: whole (factory image, 1.0.2)",
       "resources at 0xFFF00000: whole (factory image, 1.0.2)"},
      {"package on the card, not installed", {}, false, "firmware at 0xFFE00000: whole (factory image",
       "resources at 0xFFF00000: whole (factory image"},
      {"installed, package given", {"--idle-limit", "5"}, true,
       "firmware at 0xFFE00000: whole (QV410105.BIN, 1.0.5)", "resources at 0xFFF00000: whole (RS410105.BIN, 1.0.5)"},
      {"installed, no package to check against", {"--idle-limit", "5"}, false,
       "firmware at 0xFFE00000: unknown (no image known", "resources at 0xFFF00000: unknown (no image known"},
      {"cut during erase 2", {"--cut-after-erase", "2"}, false,
       "firmware at 0xFFE00000: damaged (erased at 0xFFE00000; QV410105.BIN 1.0.5 is there up to 0xFFE00000",
       "resources at 0xFFF00000: whole (factory image, 1.0.2)"},
      {"cut during erase 1", {"--cut-after-erase", "1"}, false,
       "firmware at 0xFFE00000: damaged (all 0 at 0xFFE00000", "resources at 0xFFF00000: whole (factory"},
      {"cut after program 35100", {"--cut-after-program", "35100"}, true,
       "firmware at 0xFFE00000: whole (QV410105.BIN, 1.0.5)",
       "resources at 0xFFF00000: damaged (erased from 0xFFF000C8; RS410105.BIN 1.0.5 is there up to 0xFFF000C8"},
  };
  // In the last case, 35100 programs are all 35000 firmware words plus 100 resource words, which
  // is 200 = 0xC8 bytes, so the resources are written up to 0xFFF000C8.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::path cam;
    // Only the factory case is created bare, with no installer and no package on its card.
    if (std::string(c.name) == "factory") {
      cam = dir / "cam";
      ASSERT_EQ(Vcam({"create", cam.string(), "--model", "qv410"}).code, 0);
    } else {
      cam = vcamtest::MakeCameraWithPackage(dir);
    }
    if (!c.runOptions.empty()) {
      std::vector<std::string> args = {"run", cam.string(), "--keys", (dir / "keys.txt").string()};
      args.insert(args.end(), c.runOptions.begin(), c.runOptions.end());
      // The run's exit code is ignored, because some cases end in a power cut on purpose.
      Vcam(args);
    }
    std::vector<std::string> args = {"status", cam.string()};
    // Without --against, an installed flash matches no known image and reads as unknown.
    if (c.against) args.insert(args.end(), {"--against", (dir / "pkg").string()});
    auto s = Vcam(args);
    EXPECT_EQ(s.code, 0) << s.err;
    EXPECT_NE(s.out.find(c.firmware), std::string::npos) << s.out;
    EXPECT_NE(s.out.find(c.resources), std::string::npos) << s.out;
    args.push_back("--json");
    auto j = Vcam(args);
    const std::string firmware = c.firmware;
    // Takes the word between ": " and " (". For "firmware at 0xFFE00000: whole (QV410105.BIN,
    // 1.0.5)" that word is "whole".
    const std::string verdict = firmware.substr(firmware.find(": ") + 2, firmware.find(" (") - firmware.find(": ") - 2);
    const size_t area = j.out.find("\"area\": \"firmware\"");
    ASSERT_NE(area, std::string::npos) << j.out;
    // The first "verdict" key after the firmware area must carry the expected value; equal
    // positions mean no other verdict comes first.
    EXPECT_EQ(j.out.find("\"verdict\": \"" + verdict + "\"", area), j.out.find("\"verdict\"", area)) << j.out;
  }
}

}  // namespace
