// camctl update against served cameras: three at once with --all, each card holding the four
// files byte for byte and the installer then installing them; the refusals fwloader makes, told
// with its own sentences and exit statuses.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>

#include "camctl/camctl_run.h"
#include "common/image.h"
#include "fwloader/controls/lines.h"
#include "fwloader/controls_fixture.h"
#include "vcam/vcam.h"

namespace {

namespace fs = std::filesystem;
using controlstest::ReadFile;

// Start, Yes, Agree, Update, then Shutdown on the result panel.
constexpr const char kUpdateKeys[] = "left\nleft\nleft\nmiddle\nwait 2\nright\n";

struct VcamOutcome {
  int code;
  std::string out, err;
};
VcamOutcome Vcam(std::vector<std::string> args) {
  args.insert(args.begin(), "vcam");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::istringstream in;
  std::ostringstream out, err;
  const int code = vcam::Main(int(argv.size()), argv.data(), in, out, err);
  return {code, out.str(), err.str()};
}

void WriteBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class CamctlUpdate : public controlstest::ServedCamera {
 protected:
  static constexpr int kCameras = 3;

  void SetUp() override {
    ServedCamera::SetUp();
    std::string lines;
    for (int i = 0; i < kCameras; ++i) {
      cams_[i] = dir_ / ("cam" + std::to_string(i));
      ASSERT_EQ(Vcam({"create", cams_[i].string(), "--model", "qv410", "--installer"}).code, 0);
      if (i == 0) {
        installer_[0] = ReadFile(cams_[0] / "card/SYSTEM/UPDATE.CAM");
        installer_[1] = ReadFile(cams_[0] / "card/SYSTEM/UPDATE.CRS");
      }
      fs::remove_all(cams_[i] / "card/SYSTEM");
    }
    // The package of a newer version (the cameras have 102) and one for the other model.
    for (const char* model : {"410", "460"})
      MakePackage(dir_ / ("pkg" + std::string(model)), model, "105");
    MakePackage(dir_ / "same", "410", "102");
    for (int i = 0; i < kCameras; ++i) {
      servers_[i] = std::make_unique<harness::ServedCamera>();
      std::string error;
      ASSERT_TRUE(servers_[i]->Start({cams_[i], {"--serial"}}, &error)) << error;
      lines += (i ? ":" : "") + servers_[i]->Listening("serial");
    }
    // The search goes over the three cameras' lines alone.
    ::setenv("QVCAM_SEARCH_PORTS", lines.c_str(), 1);
  }
  void TearDown() override {
    for (auto& s : servers_)
      if (s) s->Stop();
    ::unsetenv("QVCAM_SEARCH_PORTS");
    ::unsetenv("QVCAM_COM9");
    ServedCamera::TearDown();
  }

  // The four files of a package in dir: the two images of model and version, the installer's.
  void MakePackage(const fs::path& dir, const std::string& model, const std::string& version) {
    fwpkg::ImageSpec fw, rs;
    fw.image.assign(70000, 0x5A);
    rs.fileType = fwpkg::kTypeRsrc;
    rs.startAddress = fwpkg::kDefaultResourceStart;
    rs.image.assign(3000, 0xA5);
    for (auto [prefix, spec] : {std::pair{"QV", &fw}, std::pair{"RS", &rs}}) {
      const std::vector<uint8_t> bytes = fwpkg::BuildImageFile(*spec);
      WriteBytes(dir / (prefix + model + version + ".BIN"),
                 std::string(bytes.begin(), bytes.end()));
    }
    WriteBytes(dir / "update.cam", installer_[0]);
    WriteBytes(dir / "update.crs", installer_[1]);
  }

  // The COM number camera i answers as.
  std::string Com(int i) {
    return "COM" + std::to_string(fwl::controls::ComNumberOf(servers_[i]->Listening("serial")));
  }

  camctltest::Outcome Camctl(std::vector<std::string> args) {
    return camctltest::RunCamctl(std::move(args));
  }

  std::array<fs::path, kCameras> cams_;
  std::array<std::unique_ptr<harness::ServedCamera>, kCameras> servers_;
  std::string installer_[2];
};

TEST_F(CamctlUpdate, AllCamerasAtOnceGetThePackageByteForByteAndInstallIt) {
  const auto r = Camctl({"update", "--all", (dir_ / "pkg410/QV410105.BIN").string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("3 cameras: 3 written, 0 failed"), std::string::npos) << r.out;
  const fs::path pkg = dir_ / "pkg410";
  const std::pair<const char*, fs::path> files[] = {{"QV410105.BIN", pkg / "QV410105.BIN"},
                                                    {"RS410105.BIN", pkg / "RS410105.BIN"},
                                                    {"UPDATE.CAM", pkg / "update.cam"},
                                                    {"UPDATE.CRS", pkg / "update.crs"}};
  for (int i = 0; i < kCameras; ++i) {
    SCOPED_TRACE(cams_[i]);
    EXPECT_NE(r.out.find(Com(i) + ": written"), std::string::npos) << r.out;
    // The card's system folder holds the four files and nothing else.
    EXPECT_EQ(camctltest::Files(cams_[i] / "card/SYSTEM").size(), 4u);
    for (const auto& [name, local] : files)
      EXPECT_EQ(ReadFile(cams_[i] / "card/SYSTEM" / name), ReadFile(local)) << name;
  }

  // The camera runs the installer from what was written, and its flash holds the images.
  servers_[1]->Stop();
  WriteBytes(dir_ / "keys.txt", kUpdateKeys);
  const auto run =
      Vcam({"run", cams_[1].string(), "--keys", (dir_ / "keys.txt").string(), "--idle-limit", "5"});
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  const auto status = Vcam({"status", cams_[1].string(), "--against", pkg.string()});
  EXPECT_NE(status.out.find("QV410105.BIN: in place"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("RS410105.BIN: in place"), std::string::npos) << status.out;
}

// What fwloader refuses, camctl refuses with the dialog's sentence and fwloader's exit status;
// nothing reaches the card.
TEST_F(CamctlUpdate, RefusesWhatTheUpdateRefuses) {
  fs::remove(dir_ / "same/update.crs");
  fs::copy_file(dir_ / "pkg410/QV410105.BIN", dir_ / "firmware.bin");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* said;
  } cases[] = {
      {"the other model",
       {(dir_ / "pkg460/QV460105.BIN").string()},
       camctl::kExitRefused,
       "Selected file is wrong. The package is for the QV460, the camera is a QV410."},
      {"a name out of the pattern",
       {(dir_ / "firmware.bin").string()},
       camctl::kExitRefused,
       "Invalid firmware file !"},
      {"a companion missing",
       {(dir_ / "same/QV410102.BIN").string()},
       camctl::kExitRefused,
       "There aren't enough firmware files ! "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"update", "--port", Com(0)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Camctl(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(r.err.rfind("camctl: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(cams_[0] / "card/SYSTEM/UPDATE.CAM"));
  }
}

// The version the camera has is written only when asked; --json tells each camera's outcome.
TEST_F(CamctlUpdate, SameVersionOnlyWhenAskedAndTheJsonLine) {
  WriteBytes(dir_ / "same/update.crs", installer_[1]);
  const std::string same = (dir_ / "same/QV410102.BIN").string();
  auto r = Camctl({"update", "--port", Com(0), "--port", Com(2), same});
  EXPECT_EQ(r.code, camctl::kExitRefused) << r.out << r.err;
  EXPECT_NE(r.err.find("Selected firmware matches camera version."), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(cams_[0] / "card/SYSTEM"));

  ::setenv("QVCAM_COM9", (dir_ / "absent").c_str(), 1);
  r = Camctl({"--json", "update", "--same-version", "--port", Com(0), "--port", "COM9", same});
  EXPECT_EQ(r.code, camctl::kExitNoCamera) << r.out << r.err;  // one written, one not found
  EXPECT_NE(r.out.find("{\"port\": \"" + Com(0) + "\", \"outcome\": \"written\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"port\": \"COM9\", \"outcome\": \"not found\""), std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(cams_[0] / "card/SYSTEM/QV410102.BIN"), ReadFile(dir_ / "same/QV410102.BIN"));
}

}  // namespace
