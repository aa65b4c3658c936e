// The whole camera-side update through vcam: a package from the package tool on the card, the
// install into flash.bin, chip faults from the command line, and status against the package.
#include <regex>

#include "helpers.h"
#include "package_camera.h"

namespace {
using qvtest::ScratchDir;
using vcamtest::Vcam;

using vcamtest::MakeCameraWithPackage;

std::vector<std::string> RunArgs(const ScratchDir& dir, const std::filesystem::path& cam, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"run", cam.string(), "--keys", (dir / "keys.txt").string(), "--idle-limit", "5"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(UpdateRun, TheImagesReachTheFlashAndStatusSaysSo) {
  ScratchDir dir;
  const auto cam = MakeCameraWithPackage(dir);
  auto before = Vcam({"status", cam.string(), "--against", (dir / "pkg").string()});
  EXPECT_NE(before.out.find("QV410105.BIN: not in place"), std::string::npos) << before.out;
  EXPECT_NE(before.out.find("\"QV410 firmware 1.0.2"), std::string::npos) << before.out;

  auto r = Vcam(RunArgs(dir, cam));
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("camera powered down"), std::string::npos);
  EXPECT_NE(r.out.find("3 sector erases, 36500 words programmed, 0 failed"), std::string::npos) << r.out;

  auto after = Vcam({"status", cam.string(), "--against", (dir / "pkg").string(), "--json"});
  EXPECT_EQ(after.code, 0) << after.err;
  EXPECT_NE(after.out.find("\"in_place\": true"), std::string::npos) << after.out;
  EXPECT_EQ(after.out.find("\"in_place\": false"), std::string::npos) << after.out;
  // A successful install leaves nothing of the package on the card.
  EXPECT_FALSE(std::filesystem::exists(cam / "card/SYSTEM/UPDATE.CAM"));
}

TEST(UpdateRun, ARefusedPackageLeavesTheFlashUntouched) {
  ScratchDir dir;
  const auto cam = MakeCameraWithPackage(dir);
  std::string image = vcamtest::ReadFile(cam / "card/SYSTEM/QV410105.BIN");
  image[100] ^= 1;  // the image checksum no longer matches
  vcamtest::WriteFile(cam / "card/SYSTEM/QV410105.BIN", image);
  const std::string factory = vcamtest::ReadFile(cam / "flash.bin");
  auto r = Vcam(RunArgs(dir, cam));
  EXPECT_EQ(r.code, vcam::kExitRefused) << r.out << r.err;  // powered down from the error panel
  EXPECT_NE(r.out.find("installer refused to install: it ended on its error screen"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("flash:"), std::string::npos) << r.out;
  EXPECT_EQ(vcamtest::ReadFile(cam / "flash.bin"), factory);
  auto status = Vcam({"status", cam.string(), "--against", (dir / "pkg").string()});
  EXPECT_NE(status.out.find("QV410105.BIN: not in place"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("\"QV410 firmware 1.0.2"), std::string::npos) << status.out;
  EXPECT_NE(vcamtest::ReadFile(cam / "card/SYSTEM/UPDATE.LOG").find("image checksum doesn't match"), std::string::npos);
}

// A firmware image that starts in the boot sectors (programming them without erasing three of
// them, and erasing the first) is refused before the flash is touched: flash.bin, boot block
// included, stays byte for byte.
TEST(UpdateRun, APackageReachingTheBootSectorsLeavesTheFlashUntouched) {
  ScratchDir dir;
  const auto cam = MakeCameraWithPackage(dir);
  fwpkg::ImageSpec fw;
  fw.startAddress = 0xFFFF0000;
  fw.image.assign(60000, 0x5A);
  const std::vector<uint8_t> bytes = fwpkg::BuildImageFile(fw);
  vcamtest::WriteFile(cam / "card/SYSTEM/QV410105.BIN", std::string(bytes.begin(), bytes.end()));
  const std::string factory = vcamtest::ReadFile(cam / "flash.bin");
  auto r = Vcam(RunArgs(dir, cam));
  EXPECT_EQ(r.code, vcam::kExitRefused) << r.out << r.err;  // powered down from the error panel
  EXPECT_EQ(r.out.find("flash:"), std::string::npos) << r.out;
  EXPECT_TRUE(vcamtest::ReadFile(cam / "flash.bin") == factory);
  EXPECT_NE(vcamtest::ReadFile(cam / "card/SYSTEM/UPDATE.LOG")
                .find("image at FFFF0000 to FFFFEA5F would erase or program the boot sectors"),
            std::string::npos);
  auto status = Vcam({"status", cam.string()});
  EXPECT_NE(status.out.find("boot block at 0xFFFF0000: whole (factory image)"), std::string::npos) << status.out;
}

// Status judges the boot block as it judges the images, so that any write to the boot sectors
// shows; a camera folder whose boot sectors are blank (made before they held a boot block) loads.
TEST(UpdateRun, StatusShowsAnyWriteToTheBootBlock) {
  ScratchDir dir;
  const auto cam = dir / "cam";
  ASSERT_EQ(Vcam({"create", cam.string(), "--model", "qv460"}).code, 0);
  const std::string factory = vcamtest::ReadFile(cam / "flash.bin");
  struct Case {
    const char* name;
    void (*change)(std::string& flash);
    const char* says;
  } cases[] = {
      {"untouched", [](std::string&) {}, "boot block at 0xFFFF0000: whole (factory image)"},
      {"programmed over", [](std::string& f) { for (size_t i = 0x1FA010; i < 0x1FA020; ++i) f[i] &= 0x0F; },
       "boot block at 0xFFFF0000: damaged (factory boot block is there up to 0xFFFFA01"},
      {"sector 33 erased", [](std::string& f) { std::fill_n(f.begin() + 0x1FA000, 0x2000, '\xFF'); },
       "boot block at 0xFFFF0000: damaged (erased at 0xFFFFA000"},
      {"blank, as in older camera folders", [](std::string& f) { std::fill_n(f.begin() + 0x1F0000, 0x10000, '\xFF'); },
       "boot block at 0xFFFF0000: unknown (erased: a camera folder made before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string flash = factory;
    c.change(flash);
    vcamtest::WriteFile(cam / "flash.bin", flash);
    auto status = Vcam({"status", cam.string()});
    EXPECT_EQ(status.code, 0) << status.err;
    EXPECT_NE(status.out.find(c.says), std::string::npos) << status.out;
  }
}

TEST(UpdateRun, FaultsAndBatteryFromTheCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool installed;
    const char* says;
    int code;  // vcam's exit status tells a done install from a failed or a refused one
  } cases[] = {
      {"erase retried", {"--erase-fails", "16:3"}, true, "3 failed operations", vcam::kExitOk},
      {"erase retried, lenient chip", {"--erase-fails", "16:3", "--lenient-chip"}, true, "3 failed operations",
       vcam::kExitOk},
      {"erase fails five times", {"--erase-fails", "0:5"}, false, "5 failed operations", vcam::kExitInstallFailed},
      {"stuck bit", {"--stuck-bits", "0xFFE00100:0x0001"}, false, "failed operations", vcam::kExitInstallFailed},
      {"battery low at Update", {"--battery-at-update", "120"}, false, "installer refused to install: it ended on its battery screen",
       vcam::kExitRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto cam = MakeCameraWithPackage(dir);
    auto r = Vcam(RunArgs(dir, cam, c.options));
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    auto status = Vcam({"status", cam.string(), "--against", (dir / "pkg").string()});
    EXPECT_EQ(status.out.find("QV410105.BIN: in place") != std::string::npos &&
                  status.out.find("RS410105.BIN: in place") != std::string::npos,
              c.installed)
        << status.out;
    EXPECT_EQ(std::filesystem::exists(cam / "card/SYSTEM/UPDATE.CAM"), !c.installed);
  }
}

TEST(UpdateRun, BadFaultOptionsAndABrokenFlashFileChangeNothing) {
  ScratchDir dir;
  const auto cam = MakeCameraWithPackage(dir);
  const auto before = vcamtest::Snapshot(cam);
  for (std::vector<std::string> bad : {std::vector<std::string>{"--erase-fails", "banana"},
                                      {"--program-fails", "0x10:1"},  // outside the flash
                                      {"--stuck-bits", "0xFFE00000:0x10000"}}) {
    auto r = Vcam(RunArgs(dir, cam, bad));
    EXPECT_EQ(r.code, vcam::kExitUsage) << bad[1] << r.err;
  }
  EXPECT_EQ(vcamtest::Snapshot(cam), before);

  vcamtest::WriteFile(cam / "flash.bin", "short");
  auto r = Vcam(RunArgs(dir, cam));
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("flash.bin"), std::string::npos) << r.err;
  EXPECT_EQ(vcamtest::ReadFile(cam / "flash.bin"), "short");
}

}  // namespace
