// Whole runs of the installer on the simulated camera.
#include <cstdlib>
#include <regex>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "helpers.h"
#include "update/app/app.h"
#include "update/platform/sim.h"
#include "vcam/profile.h"
#include "vcam/viewer/viewer.h"

namespace {
using qvtest::ScratchDir;
using vcamtest::Vcam;

// A camera with the installer on its card, made with extra create options. Its card holds no
// package, so the installer refuses to install: a run that ends powered down exits 4.
std::filesystem::path MakeCamera(const ScratchDir& dir, std::vector<std::string> options = {}) {
  const auto cam = dir / "cam";
  std::vector<std::string> args = {"create", cam.string(), "--model", "qv410", "--installer"};
  args.insert(args.end(), options.begin(), options.end());
  auto r = Vcam(args);
  EXPECT_EQ(r.code, 0) << r.err;
  return cam;
}

// The virtual seconds of "camera powered down after N virtual seconds", or -1.
double PoweredDownAfter(const std::string& out) {
  std::smatch m;
  // The regex is static, so it is compiled once. -1 stands for a missing line, which then fails
  // every range check below.
  static const std::regex kLine("camera powered down after ([0-9.]+) virtual seconds");
  return std::regex_search(out, m, kLine) ? std::stod(m[1]) : -1;
}

// With no key pressed, the camera powers down after about 120 idle virtual seconds, exits
// kExitRefused because there is no package, and leaves profile.toml unchanged.
TEST(RunCamera, EmptyScriptPowersDownAfterTwoMinutesIdle) {
  ScratchDir dir;
  const auto cam = MakeCamera(dir);
  vcamtest::WriteFile(dir / "keys.txt", "# nothing pressed\n");
  const auto profileBefore = vcamtest::ReadFile(cam / "profile.toml");
  auto r = Vcam({"run", cam.string(), "--keys", (dir / "keys.txt").string(), "--screens",
                 (dir / "out").string()});
  EXPECT_EQ(r.code, vcam::kExitRefused) << r.out << r.err;
  const double seconds = PoweredDownAfter(r.out);
  EXPECT_GE(seconds, 120.0) << r.out;
  EXPECT_LE(seconds, 122.0) << r.out;
  EXPECT_EQ(vcamtest::ReadFile(cam / "profile.toml"), profileBefore);
}

TEST(RunCamera, NearlyEmptyBatteryPowersDownAfterFiveSecondsWithTheDisplayOff) {
  ScratchDir dir;
  // A battery of 100 is below the nearly empty edge of 110, so the camera shows nothing and powers
  // down within 5 to 7 virtual seconds despite the keys.
  const auto cam = MakeCamera(dir, {"--battery", "100"});
  auto r = Vcam({"run", cam.string(), "--keys", "-", "--screens", (dir / "out").string()},
                "left\nwait 1\nmiddle\n");  // keys do not count as activity
  EXPECT_EQ(r.code, vcam::kExitRefused) << r.out << r.err;
  const double seconds = PoweredDownAfter(r.out);
  EXPECT_GE(seconds, 5.0) << r.out;
  EXPECT_LE(seconds, 7.0) << r.out;
  EXPECT_NE(r.out.find("virtual seconds, display off: nothing shown\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("screens written: 0\n"), std::string::npos) << r.out;
  // Vcam runs in this process, so the simulator's camera state can be read right after it.
  EXPECT_TRUE(vsim::Camera().poweredDown);
}

TEST(RunCamera, LowBatteryPanelIsCurrentAndDrawn) {
  ScratchDir dir;
  // 120 falls in the "too low for an update" band, so the battery panel is drawn and at least
  // screen-001.png is written.
  const auto cam = MakeCamera(dir, {"--battery", "120"});
  auto r = Vcam({"run", cam.string(), "--screens", (dir / "out").string()});
  EXPECT_EQ(r.code, vcam::kExitRefused) << r.out << r.err;
  EXPECT_EQ(veltra::gCurPanel, veltra::kPanelBattery);
  EXPECT_NE(r.out.find("screens written: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("screens written: 0\n"), std::string::npos) << r.out;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "out/screen-001.png")) << r.out;
  EXPECT_NE(r.out.find((dir / "out/screen-001.png").string()), std::string::npos) << r.out;
}

TEST(RunCamera, OffKeyPowersDownAtOnce) {
  ScratchDir dir;
  const auto cam = MakeCamera(dir);
  // The script waits 1 s, sets the off key's state, then presses it; power goes down before 3 s,
  // far short of the idle timeout.
  auto r = Vcam({"run", cam.string(), "--keys", "-"}, "wait 1\noff state 1\noff\n");
  EXPECT_EQ(r.code, vcam::kExitRefused) << r.out << r.err;
  const double seconds = PoweredDownAfter(r.out);
  EXPECT_GE(seconds, 1.0) << r.out;
  EXPECT_LT(seconds, 3.0) << r.out;
}

TEST(RunCamera, IdleLimitBeforeTheTimeoutLeavesTheCameraOn) {
  ScratchDir dir;
  const auto cam = MakeCamera(dir);
  const auto profileBefore = vcamtest::ReadFile(cam / "profile.toml");
  // The 10-second idle limit ends the run before the 120-second timeout, and exit code 2 reports
  // that the camera is still on.
  auto r = Vcam({"run", cam.string(), "--idle-limit", "10"});
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("camera still on at the idle limit"), std::string::npos) << r.out;
  EXPECT_EQ(vcamtest::ReadFile(cam / "profile.toml"), profileBefore);
}

TEST(RunCamera, WindowRunsOffscreenAndEndsWithTheCamera) {
  // Qt must pick the offscreen platform before any window exists, so the test needs no display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  vsim::PowerOn(vsim::CameraConfig{});
  std::string status;
  // The body throws PowerDownSignal at once, so RunInWindow returns kPoweredDown and passes the
  // result to the status callback.
  vsim::RunResult result = vcam::RunInWindow(
      [] { throw vsim::PowerDownSignal{}; }, nullptr,
      [&](const vsim::RunResult&) { return status = "powered down"; },
      vcam::WindowOptions{"test", true});
  EXPECT_EQ(result.end, vsim::RunEnd::kPoweredDown);
  EXPECT_EQ(status, "powered down");
}

TEST(RunCamera, ClosingTheWindowStopsACameraWaitingForKeys) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ScratchDir dir;
  const auto cam = MakeCamera(dir);
  vcam::Profile profile;
  std::string error;
  ASSERT_TRUE(vcam::Load(cam, &profile, &error)) << error;
  vsim::PowerOn(vcam::ToConfig(profile, cam / "card"));

  // QApplication needs an argc and an argv that outlive it, with argv ending in a null pointer.
  int argc = 1;
  char arg0[] = "vcam_tests";
  char* argv[] = {arg0, nullptr};
  QApplication app(argc, argv);
  // After 300 ms every top-level window is closed while the installer waits for keys, and
  // RunInWindow must then return kStopped.
  QTimer::singleShot(300, [] {
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
  });
  // Counts frame callbacks, so the test can check that the window drew at least once before it
  // closed.
  int frames = 0;
  vsim::RunResult result = vcam::RunInWindow(
      [] {
        // The installer's globals are reset before entry, whatever earlier runs in this process
        // left in them.
        veltra::InstallerResetGlobals();
        veltra::entry();
      },
      [&](const uint8_t*) { ++frames; }, nullptr, vcam::WindowOptions{});
  EXPECT_EQ(result.end, vsim::RunEnd::kStopped);
  EXPECT_GT(frames, 0);
}

}  // namespace
