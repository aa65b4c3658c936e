// The installer's frame on the simulated camera: start-up, idle power-down, keys, the banner,
// the soft-key bar, the battery check and the log.
#include <cstring>

#include "package_fixture.h"
#include "update/package/identity.h"
#include "update/ui/feedback.h"
#include "update/ui/gx.h"

// The tests live in the camera's namespace, so that file calls mean the camera's.
namespace veltra {

namespace {

class FrameTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    WritePackage();
    vsim::SetFrameListener([this](const uint8_t*) { ++frames_; });
  }
  void TearDown() override {
    vsim::SetFrameListener(nullptr);
    PackageTest::TearDown();
  }
  // Runs the installer on the camera as powered on (input queued after PowerOn() is kept).
  static vsim::RunResult Boot() { return vsim::Run([] { entry(); }); }
  static const uint8_t* Pixel(int x, int y) { return GMPortPixels(gDrawPort) + (y * kScreenWidth + x) * 4; }

  int frames_ = 0;
};

double Seconds(const vsim::RunResult& r) { return r.virtualMs / 1000.0; }

}  // namespace

TEST_F(FrameTest, IdleCameraPowersDownAfterTwoMinutes) {
  vsim::RunResult r = Boot();
  EXPECT_EQ(r.end, vsim::RunEnd::kPoweredDown);
  EXPECT_GE(Seconds(r), 120.0);
  EXPECT_LT(Seconds(r), 122.0);
  EXPECT_EQ(gCurPanel, kPanelIntro);
  EXPECT_EQ(frames_, 1);
  EXPECT_EQ(vsim::Camera().ledPattern, 0x200u);
  EXPECT_EQ(vsim::Camera().outstandingEvents, 0);
}

TEST_F(FrameTest, KeysCountAsActivityButTheDebugKeyDoesNot) {
  vsim::PushWait(100000);
  vsim::PushKey(kKeySoftLeft, 0);  // the default panel ignores it, but it is activity
  vsim::PushWait(60000);
  vsim::PushKey(kKeyDebug, 0);     // never activity
  vsim::RunResult r = Boot();
  EXPECT_EQ(r.end, vsim::RunEnd::kPoweredDown);
  EXPECT_GE(Seconds(r), 220.0);
  EXPECT_LT(Seconds(r), 222.0);
}

TEST_F(FrameTest, NearlyEmptyBatteryPowersDownAfterFiveSecondsWhateverIsPressed) {
  config_.battery = 100;
  PowerOn();
  for (int i = 0; i < 10; ++i) {
    vsim::PushKey(kKeySoftLeft, 0);
    vsim::PushWait(1000);
  }
  vsim::RunResult r = Boot();
  EXPECT_EQ(r.end, vsim::RunEnd::kPoweredDown);
  EXPECT_GE(Seconds(r), 5.0);
  EXPECT_LT(Seconds(r), 7.0);
  EXPECT_EQ(gCurPanel, kPanelBattery);
  EXPECT_EQ(gShutdownNow, 1);
  EXPECT_EQ(frames_, 0);  // the display was switched off, nothing drawn
  EXPECT_EQ(vsim::Camera().batterySignals, 1);
}

TEST_F(FrameTest, OffKeyActsOnlyOnStateZero) {
  vsim::PushKey(kKeyOff, 1);
  vsim::PushWait(3000);
  vsim::PushKey(kKeyOff, 0);
  vsim::RunResult r = Boot();
  EXPECT_EQ(r.end, vsim::RunEnd::kPoweredDown);
  EXPECT_GE(Seconds(r), 3.0);
  EXPECT_LT(Seconds(r), 4.0);
}

TEST_F(FrameTest, ShutdownDoesNothingWhileFlashIsWritten) {
  vsim::RunResult r = vsim::Run([] {
    gUpdateInProgress = 1;
    Shutdown();
    gUpdateInProgress = 0;
    Shutdown();
    ADD_FAILURE() << "Shutdown returned with no update in progress";
  });
  EXPECT_EQ(r.end, vsim::RunEnd::kPoweredDown);
}

TEST_F(FrameTest, BatteryLevels) {
  struct Case {
    int level;
    bool external;
    uint8_t sufficient;
    bool lcdOn;
    bool drawn;
    uint8_t shutdownNow;
  } cases[] = {
      {100, false, 0, false, false, 1}, {110, false, 0, false, false, 1},
      {111, false, 0, true, true, 0},   {138, false, 0, true, true, 0},
      {139, false, 1, true, false, 0},  {0, true, 1, true, false, 0},  // mains: sufficient, display lit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    config_.battery = c.level;
    config_.externalPower = c.external;
    config_.lcdOn = !c.lcdOn;  // the check must switch the display the right way
    if (c.external) config_.lcdOn = false;
    PowerOn();
    frames_ = 0;
    uint8_t result = 0;
    vsim::Run([&] {
      StartInstallerFrame();
      result = IsBatteryLevelSufficient();
    });
    EXPECT_EQ(result, c.sufficient);
    EXPECT_EQ(LMLCDOn() != 0, c.lcdOn);
    EXPECT_EQ(frames_ > 0, c.drawn);
    EXPECT_EQ(gShutdownNow, c.shutdownNow);
    EXPECT_EQ(gCurPanel, c.sufficient ? kPanelIntro : kPanelBattery);
    EXPECT_EQ(vsim::Camera().batteryReads, c.external ? 0 : 1);
  }
}

TEST_F(FrameTest, BannerTogglesAtMostOncePerClockSecondAndOnlyWithADesignation) {
  for (bool designated : {false, true}) {
    SCOPED_TRACE(designated);
    PowerOn();
    frames_ = 0;
    vsim::PushKey(kKeyDebug, 0);
    vsim::PushKey(kKeyDebug, 0);
    vsim::PushSystemEvent(kKeyDebug);
    vsim::PushWait(1000);
    vsim::PushSystemEvent(kKeyDebug);
    vsim::SetIdleLimitMs(0);
    bool redShown = false;
    vsim::RunResult r = vsim::Run([&] {
      StartInstallerFrame();
      if (designated) std::snprintf(gCam.designation, sizeof gCam.designation, "%s", "LAB-7");
      vsim::SetFrameListener([&](const uint8_t* px) {
        ++frames_;
        const uint8_t* p = px + (12 * kScreenWidth + 144) * 4;
        if (frames_ == 1) redShown = p[2] > 200 && p[0] < 120;  // Cr high, Cb low: red
      });
      HandleEvent(0);
    });
    EXPECT_EQ(r.end, vsim::RunEnd::kTimeLimit);
    EXPECT_EQ(frames_, designated ? 2 : 0);
    EXPECT_EQ(redShown, designated);
  }
}

TEST_F(FrameTest, OnlyTheWholeDebugCodeTogglesTheBannerAsASystemEvent) {
  // 0x1006A shares its low 16 bits with the debug key's code, 0x6A0000 none: neither is it.
  for (uint32_t code : {uint32_t(kKeyDebug), 0x1006Au, 0x6A0000u}) {
    SCOPED_TRACE(code);
    PowerOn();
    frames_ = 0;
    vsim::PushSystemEvent(code);
    vsim::SetIdleLimitMs(0);
    vsim::Run([&] {
      StartInstallerFrame();
      std::snprintf(gCam.designation, sizeof gCam.designation, "%s", "LAB-7");
      HandleEvent(0);
    });
    EXPECT_EQ(frames_, code == uint32_t(kKeyDebug) ? 1 : 0);
  }
}

TEST_F(FrameTest, SoftKeyBarPlacesItsLabels) {
  vsim::Run([&] {
    StartInstallerFrame();
    Panel* p = &gPanel[0];
    // Empty labels: the bar is erased to black and nothing else.
    for (auto& label : p->softKeyLabel) label[0] = '\0';
    AppDrawBar(p);
    for (int y = 196; y < 216; ++y)
      for (int x = 0; x < kScreenWidth; ++x) ASSERT_EQ(Pixel(x, y)[1], 0) << x << "," << y;

    std::snprintf(p->softKeyLabel[0], kLabelBytes, "Start");
    std::snprintf(p->softKeyLabel[1], kLabelBytes, "Update");
    std::snprintf(p->softKeyLabel[2], kLabelBytes, "Quit");
    AppDrawBar(p);
    auto litColumns = [&](int from, int to) {
      int first = -1, last = -1;
      for (int x = from; x < to; ++x)
        for (int y = 196; y < 216; ++y)
          if (Pixel(x, y)[1] > 128) {
            if (first < 0) first = x;
            last = x;
          }
      return std::pair{first, last};
    };
    auto [l0, l1] = litColumns(0, 96);
    auto [m0, m1] = litColumns(96, 192);
    auto [r0, r1] = litColumns(192, 288);
    EXPECT_GE(l0, 10);
    EXPECT_LE(l0, 12);
    EXPECT_NEAR((m0 + m1) / 2.0, 144, 3);
    EXPECT_LE(r1, 277);
    EXPECT_GE(r1, 274);
    EXPECT_LT(r0, r1);
    // Nothing in the bar reaches above its top row or is drawn outside it.
    EXPECT_EQ(Pixel(144, 195)[1], 0);
  });
}

TEST_F(FrameTest, LogLinesEndInCarriageReturnLineFeed) {
  gStrLogFileName = "/B/SYSTEM/UPDATE.LOG";
  LogText("first line");
  LogText("second");
  EXPECT_EQ(ReadCardFile("SYSTEM/UPDATE.LOG"), "first line\r\nsecond\r\n");
  // Without a folder to write to, the line is lost and nothing else happens.
  std::filesystem::remove_all(Card("SYSTEM"));
  LogText("lost");
  EXPECT_FALSE(std::filesystem::exists(Card("SYSTEM/UPDATE.LOG")));
}

TEST_F(FrameTest, DelayAndMissingSounds) {
  const uint64_t t0 = vsim::Camera().nowMs;
  DelayTime(10);
  EXPECT_EQ(vsim::Camera().nowMs - t0, 1000u);
  DelayTime(15);
  EXPECT_EQ(vsim::Camera().nowMs - t0, 2500u);
  EXPECT_EQ(PlaySound(kUIIntroSnd, 1), kErrSoundNotLoaded);
  EXPECT_EQ(PlaySound(kUIShutterSnd, 0), kErrSoundNotLoaded);
}

}  // namespace veltra
