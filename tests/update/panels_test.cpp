// The installer's panels on the simulated camera: what their keys do, what they draw and in
// which font, panel 4's progress bar, the failed-install screen and the two string tables.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "camera_fixture.h"
#include "update/app/panels.h"
#include "update/app/strings.h"
#include "update/flash/install.h"
#include "update/package/identity.h"
#include "update/platform/glyphs_ja.h"
#include "update/ui/feedback.h"
#include "update/ui/gx.h"

namespace veltra {

namespace {

int gInstallRuns = 0;
void CountingInstall(Panel*, int32_t, int32_t) { ++gInstallRuns; }

// A line as a panel draws it: centred in a 30-pixel box (baseline 22 below its top) with the
// 2-pixel shadow.
struct Line {
  int16_t top;
  int16_t font, size;
  const char* text;
  const GXColor* colour;
};

class PanelsTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    std::filesystem::copy_file(std::filesystem::path(QV_BINARY_DIR) / "UPDATE.CRS",
                               Card("SYSTEM/UPDATE.CRS"),
                               std::filesystem::copy_options::overwrite_existing);
    PowerOn();
    vsim::SetFrameListener([this](const uint8_t* px) {
      ++frames_;
      shown_.assign(px, px + kScreenBytes);
    });
  }
  void TearDown() override {
    vsim::SetFrameListener(nullptr);
    CameraTest::TearDown();
  }
  void PowerOnInRegion(uint32_t region) {
    config_.region = region;
    PowerOn();
  }

  // The start of entry() without the checks: ports, sounds, identity, palette and panels.
  void Start() {
    MMCaptureBufferInit(0x200000);
    GMRect screen;
    GMSetRect(&screen, 0, 0, kScreenWidth, kScreenHeight);
    GMNewGWorld(&gDrawPort, 32, &screen, 0, 0, 0);
    GMNewGWorld(&gLCDPort, 32, &screen, 0, 0, 0);
    GMNewGWorld(&scratch_, 32, &screen, 0, 0, 0);
    GMSetPort(gDrawPort);
    LMSetupBuffers(GMPortPixels(gLCDPort), GMPortPixels(gDrawPort));
    if (SNDOpenSoundChannel(&gSoundChannel) == 0) SetupSound();
    GetCameraInfo();
    AppInit();
    frames_ = 0;
  }
  // Switches the language the panels draw in, as a camera of that region would start.
  static void UseRegion(uint32_t region) {
    gCam.rgnc = region;
    gFontNum = GetRgnFontNum(int16_t(region));
  }
  // Panel 4's bar rectangle, as its init procedure keeps it.
  static void GiveBarRect() {
    void* block = nullptr;
    ASSERT_EQ(MMNewPtr(sizeof(GMRect), &block), 0);
    *static_cast<GMRect*>(block) = GMRect{159, 60, 184, 228};
    gPanel[kPanelProgress].panelData = block;
  }
  static void Draw(int16_t panel) {
    gCurPanel = panel;
    gPanel[panel].drawProc(&gPanel[panel], 0, 0);
  }
  static std::vector<uint8_t> Picture() {
    const uint8_t* px = GMPortPixels(gDrawPort);
    return std::vector<uint8_t>(px, px + kScreenBytes);
  }
  static const uint8_t* Pixel(int x, int y) {
    return GMPortPixels(gDrawPort) + (y * kScreenWidth + x) * 4;
  }

  // Draws `expected` over the background colour (r, g, b) in a scratch port and tells whether
  // the area x0 <= x < x1, y0 <= y < y1 of the drawn panel looks the same.
  bool AreaMatches(int x0, int y0, int x1, int y1, const std::array<uint16_t, 3>& rgb,
                   const std::function<void()>& expected) {
    GMSetPort(scratch_);
    GMRect whole{0, 0, kScreenHeight, kScreenWidth};
    GXColor bg;
    gxMakeYCC(rgb[0], rgb[1], rgb[2], &bg);
    gxPaintRect(&whole, &bg);
    GMTextMode(1);
    expected();
    GMSetPort(gDrawPort);
    const uint8_t* a = GMPortPixels(gDrawPort);
    const uint8_t* b = GMPortPixels(scratch_);
    for (int y = y0; y < y1; ++y) {
      const size_t at = size_t(y * kScreenWidth + x0) * 4;
      if (std::memcmp(a + at, b + at, size_t(x1 - x0) * 4) != 0) {
        ADD_FAILURE() << "first difference in row " << y;
        return false;
      }
    }
    return true;
  }
  bool LinesMatch(int y0, int y1, const std::array<uint16_t, 3>& rgb, const std::vector<Line>& lines) {
    return AreaMatches(0, y0, kScreenWidth, y1, rgb, [&] {
      for (const Line& l : lines) {
        GMTextFont(l.font, l.size);
        GMRect box{l.top, 0, int16_t(l.top + 30), kScreenWidth};
        gxDrawShadowStringCentered(&box, 0, l.text, l.colour, &gBlack, 2);
      }
    });
  }
  // A label and a value centred together, each in its own font, baseline at top + dy.
  bool PairMatches(int16_t top, int16_t dy, const std::array<uint16_t, 3>& rgb, const char* label,
                   int16_t labelFont, const char* value, int16_t size, const GXColor* colour) {
    return AreaMatches(0, top, kScreenWidth, top + 30, rgb, [&] {
      GMTextFont(labelFont, size);
      const int wl = gxStringWidth(label);
      GMTextFont(kFontLatin, size);
      const int wv = gxStringWidth(value);
      const int16_t x = int16_t((kScreenWidth - wl - wv) >> 1);
      GMTextFont(labelFont, size);
      gxDrawShadowString(x, int16_t(top + dy), label, colour, &gBlack, 2);
      GMTextFont(kFontLatin, size);
      gxDrawShadowString(int16_t(x + wl), int16_t(top + dy), value, colour, &gBlack, 2);
    });
  }
  static int16_t Width(int16_t font, int16_t size, const char* text) {
    GMTextFont(font, size);
    return gxStringWidth(text);
  }

  GWorldPtr scratch_ = nullptr;
  int frames_ = 0;
  std::vector<uint8_t> shown_;
};

constexpr std::array<uint16_t, 3> kRedBg{30, 0, 0}, kBlueBg{0, 0, 30}, kGreenBg{0, 30, 0},
    kGreyBg{30, 30, 30};

std::u32string Decode(const char* glyphs) {
  std::u32string s;
  for (const char* p = glyphs; *p; ++p) s += kJapaneseGlyphs[uint8_t(*p)];
  return s;
}

}  // namespace

TEST_F(PanelsTest, PanelsGetTheirProceduresAndLabelsInTheCamerasLanguage) {
  const char* english[kPanelCount][3] = {
      {"Start", "", "Quit"}, {"Yes", "", "No"},      {"Agree", "", "Decline"},
      {"", "Update", "Abort"}, {"", "", ""},          {"", "", "Shutdown"},
      {"", "", "Shutdown"},  {"", "", "Shutdown"},   {"", "", "Shutdown"},
  };
  for (uint32_t region : {1u, 8u}) {
    SCOPED_TRACE(region);
    PowerOnInRegion(region);
    vsim::Run([&] { Start(); });
    EXPECT_EQ(gFontNum, region == 8 ? kFontJapanese : kFontLatin);
    for (int i = 0; i < kPanelCount; ++i) {
      EXPECT_EQ(gPanel[i].panelId, i);
      for (int slot = 0; slot < 3; ++slot) {
        std::string want = english[i][slot];
        if (region == 8 && !want.empty()) {
          for (int s = 1; s < kLUIStringCount; ++s)
            if (want == gLUIEnglish[s].text) want = gLUIJapanese[s].text;
        }
        EXPECT_EQ(gPanel[i].softKeyLabel[slot], want) << "panel " << i << " slot " << slot;
      }
    }
  }
  EXPECT_EQ(gPanel[kPanelProgress].initProc, &Panel4InitProc);
  EXPECT_EQ(gPanel[kPanelProgress].exitProc, &Panel4ExitProc);
  EXPECT_EQ(gPanel[kPanelProgress].eventProc, &DefaultEventProc);
}

TEST_F(PanelsTest, SoftKeysLeadWhereTheyShouldOnlyInStateZero) {
  struct Case {
    int16_t panel, key, state, after;
    bool sound, powersDown;
    int battery = 160;
  } cases[] = {
      {0, kKeySoftLeft, 0, 1, true, false},     {0, kKeySoftRight, 0, 6, true, false},
      {0, kKeySoftMiddle, 0, 0, false, false},  {0, kKeySoftLeft, 1, 0, false, false},
      {0, 16, 0, 0, false, false},
      {1, kKeySoftLeft, 0, 2, true, false},     {1, kKeySoftRight, 0, 0, true, false},
      {1, kKeySoftRight, 2, 1, false, false},
      {2, kKeySoftLeft, 0, 3, true, false},     {2, kKeySoftRight, 0, 6, true, false},
      {2, kKeySoftMiddle, 0, 2, false, false},
      {3, kKeySoftMiddle, 0, 4, true, false},   {3, kKeySoftMiddle, 0, 7, true, false, 120},
      {3, kKeySoftRight, 0, 1, true, false},    {3, kKeySoftLeft, 0, 3, false, false},
      {3, kKeySoftMiddle, 1, 3, false, false},
      {4, kKeySoftLeft, 0, 4, false, false},    {4, kKeySoftMiddle, 0, 4, false, false},
      {4, kKeySoftRight, 0, 4, false, false},
      {5, kKeySoftRight, 0, 5, true, true},     {6, kKeySoftRight, 0, 6, true, true},
      {7, kKeySoftRight, 0, 7, true, true},     {8, kKeySoftRight, 0, 8, true, true},
      {5, kKeySoftLeft, 0, 5, false, false},    {8, kKeySoftMiddle, 0, 8, false, false},
      {8, kKeySoftRight, 1, 8, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "panel " << c.panel << " key " << c.key << " state "
                                    << c.state << " battery " << c.battery);
    config_.battery = c.battery;
    PowerOn();
    gInstallRuns = 0;
    vsim::RunResult r = vsim::Run([&] {
      Start();
      gPanel[kPanelProgress].initProc = CountingInstall;
      gCurPanel = c.panel;
      vsim::Camera().sounds.clear();
      AppEvents(c.key, c.state);
    });
    EXPECT_EQ(r.end, c.powersDown ? vsim::RunEnd::kPoweredDown : vsim::RunEnd::kStopped);
    EXPECT_EQ(gCurPanel, c.after);
    EXPECT_EQ(gInstallRuns, c.panel == kPanelWarning && c.after == kPanelProgress ? 1 : 0);
    // A new panel is drawn at once, except the progress panel, whose install draws it.
    const bool drawn = c.after != c.panel && c.after != kPanelProgress;
    EXPECT_EQ(frames_ > 0, drawn);
    const auto& sounds = vsim::Camera().sounds;
    if (c.sound) {
      ASSERT_FALSE(sounds.empty());
      EXPECT_EQ(sounds[0].id, kUISoftkeySnd);
      EXPECT_TRUE(sounds[0].wait);
    } else {
      EXPECT_TRUE(sounds.empty());
    }
  }
}

TEST_F(PanelsTest, VersionPanelShowsTheCurrentAndTheTargetVersion) {
  struct Case {
    uint32_t region, cameraVersion;
    const char* designation;
    const char* current;
    const char* targetLabel;  // null: string 17 in the camera's language
    const char* target;
  } cases[] = {
      {2, 0x01000300, "", "1.0.3", nullptr, "1.0.5"},
      {2, 0x01000000, "", "1.0.2", nullptr, "1.0.5"},  // the first release reads 1.0.2
      {1, 0x01000200, "", "1.0.2", nullptr, "1.0.5 ?"},
      {2, 0x01000200, "LAB-7", "1.0.2", "Install ", "LAB-7"},
      {1, 0x02010300, "LAB-7", "2.1.3", "Install ", "LAB-7 ?"},
      {8, 0x01000000, "", "1.0.2", nullptr, "1.0.5"},
      {8, 0x01000200, "LAB-7", "1.0.2", "Install ", "LAB-7"},
      // Texts follow the code's low 16 bits; the question mark only the whole code 1.
      {0x10001, 0x01000200, "", "1.0.2", nullptr, "1.0.5"},
  };
  vsim::Run([&] {
    Start();
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "region " << c.region << " designation " << c.designation);
      UseRegion(c.region);
      gCam.fwrv = c.cameraVersion;
      std::snprintf(gCam.designation, sizeof gCam.designation, "%s", c.designation);
      gFile[0].fwrv = 0x01000500;
      Draw(kPanelVersion);
      const int16_t region = int16_t(c.region);
      EXPECT_TRUE(PairMatches(120, 20, kBlueBg, GetRgnString(region, 16), gFontNum, c.current, 24,
                              &gWhite));
      const char* label = c.targetLabel ? c.targetLabel : GetRgnString(region, 17);
      const int16_t labelFont = c.targetLabel ? kFontLatin : gFontNum;
      EXPECT_TRUE(PairMatches(160, 16, kBlueBg, label, labelFont, c.target, 18, &gYellow));
      // The title in the camera's language; the identity texts always in font 2.
      EXPECT_TRUE(AreaMatches(0, 0, kScreenWidth, 60, kBlueBg, [&] {
        DrawLogos(nullptr, 1, 1);
        // "Current Firmware" would run into the logos at 24: drawn at 18 between them.
        GMTextFont(gFontNum, c.region == 8 ? 24 : 18);
        GMRect box{27, 0, 57, kScreenWidth};
        gxDrawShadowStringCentered(&box, 0, GetRgnString(region, 15), &gYellow, &gBlack, 2);
      }));
      EXPECT_TRUE(LinesMatch(62, 120, kBlueBg,
                             {{62, kFontLatin, 18, gCam.vdid, &gWhite},
                              {90, kFontLatin, 18, gCam.ptid, &gWhite}}));
    }
  });
}

// A long internal-use designation shrinks the question on panel 1 until the whole of it lies
// inside the screen; the titles beside the logos leave the logos untouched.
TEST_F(PanelsTest, LongLinesStayInsideTheScreenAndClearOfTheLogos) {
  vsim::Run([&] {
    Start();
    gFile[0].fwrv = 0x01000500;
    // Columns where the area differs from the background, or {-1, -1}.
    auto drawnColumns = [&](int y0, int y1, const uint8_t* bg) {
      int first = -1, last = -1;
      for (int y = y0; y < y1; ++y)
        for (int x = 0; x < kScreenWidth; ++x)
          if (std::memcmp(Pixel(x, y), bg, 3) != 0) {
            if (first < 0 || x < first) first = x;
            last = std::max(last, x);
          }
      return std::pair{first, last};
    };
    for (uint32_t region : {1u, 8u}) {
      for (const char* designation :
           {"QV410-INTERNAL-TEST-BUILD-00017", "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW"}) {
        SCOPED_TRACE(testing::Message() << "region " << region << " " << designation);
        UseRegion(region);
        std::snprintf(gCam.designation, sizeof gCam.designation, "%s", designation);
        ASSERT_EQ(std::strlen(gCam.designation), 31u);
        Draw(kPanelVersion);
        const std::string value = std::string(designation) + (region == 1 ? " ?" : "");
        // The size the question fits in: the screen less 5 pixels each side.
        int16_t size = 18;
        while (size > 6 &&
               Width(kFontLatin, size, "Install ") + Width(kFontLatin, size, value.c_str()) >
                   kScreenWidth - 10)
          size = int16_t(size - 2);
        EXPECT_TRUE(
            PairMatches(160, 16, kBlueBg, "Install ", kFontLatin, value.c_str(), size, &gYellow));
        const auto [first, last] = drawnColumns(160, 196, Pixel(0, 195));
        EXPECT_GE(first, 5);
        EXPECT_LE(last, kScreenWidth - 1 - 5);
      }
    }
    // The titles beside the logos: the logos' boxes hold only the logos, and the title's letters
    // lie between them.
    for (uint32_t region : {1u, 8u}) {
      UseRegion(region);
      for (int16_t panel : {kPanelVersion, kPanelLicense}) {
        SCOPED_TRACE(testing::Message() << "panel " << panel << " region " << region);
        Draw(panel);
        GMRect mark, icon;
        LogoBoxes(1, 1, &mark, &icon);
        ASSERT_GT(icon.right, icon.left);
        const std::array<uint16_t, 3> bg = panel == kPanelVersion ? kBlueBg : kGreyBg;
        EXPECT_TRUE(AreaMatches(mark.left, mark.top, mark.right, mark.bottom, bg,
                                [] { DrawLogos(nullptr, 1, 0); }));
        EXPECT_TRUE(AreaMatches(icon.left, icon.top, icon.right, icon.bottom, bg,
                                [] { DrawLogos(nullptr, 0, 1); }));
        // And the title is there, between them.
        bool title = false;
        for (int y = mark.top; y < mark.bottom; ++y)
          for (int x = mark.right; x < icon.left; ++x)
            title = title || std::memcmp(Pixel(x, y), Pixel(kScreenWidth / 2, 1), 3) != 0;
        EXPECT_TRUE(title);
      }
    }
  });
}

TEST_F(PanelsTest, IntroductionKeepsItsEnglishTextsInJapanese) {
  vsim::Run([&] {
    Start();
    UseRegion(1);
    Draw(kPanelIntro);
    const std::vector<uint8_t> english = Picture();
    UseRegion(8);
    Draw(kPanelIntro);
    const std::vector<uint8_t> japanese = Picture();
    auto rowsEqual = [&](int y0, int y1) {
      const size_t from = size_t(y0) * kScreenWidth * 4, to = size_t(y1) * kScreenWidth * 4;
      return std::equal(english.begin() + from, english.begin() + to, japanese.begin() + from);
    };
    // Maker, "presents", the mark and "Veltra" above; the rights notice below.
    EXPECT_TRUE(rowsEqual(0, 119));
    EXPECT_TRUE(rowsEqual(161, 196));
    // "Installer" in Japanese, the version beside it in font 2.
    const char* installer = GetRgnString(8, 13);
    const int16_t w = Width(kFontJapanese, 24, installer);
    EXPECT_TRUE(AreaMatches(125, 119, kScreenWidth, 160, kGreenBg, [&] {
      GMTextFont(kFontJapanese, 24);
      gxDrawShadowString(130, 145, installer, &gYellow, &gBlack, 2);
      GMTextFont(kFontLatin, 24);
      gxDrawShadowString(int16_t(135 + w), 145, "1.0", &gYellow, &gBlack, 2);
    }));
    EXPECT_FALSE(rowsEqual(119, 160));
  });
}

TEST_F(PanelsTest, MessagePanelsDrawTheirLinesWhereTheyBelong) {
  struct Text {
    int16_t top, size, index;
    const GXColor* colour;
  };
  struct Case {
    int16_t panel;
    std::array<uint16_t, 3> background;
    uint8_t icon;  // the camera icon beside the mark
    std::vector<Text> lines;
  } cases[] = {
      {kPanelLicense, {30, 30, 30}, 1,
       {{15, 24, 18, &gRed}, {43, 24, 19, &gRed}, {83, 18, 20, &gWhite}, {108, 18, 21, &gWhite},
        {133, 18, 22, &gWhite}, {158, 18, 23, &gWhite}}},
      {kPanelWarning, kRedBg, 1,
       {{30, 24, 27, &gRed}, {80, 18, 24, &gYellow}, {110, 18, 25, &gYellow}, {140, 18, 26, &gYellow}}},
      {kPanelDone, kGreenBg, 1,
       {{50, 18, 33, &gWhite}, {80, 18, 34, &gWhite}, {120, 18, 35, &gYellow}, {150, 18, 36, &gYellow}}},
      {kPanelCancelled, kGreenBg, 0, {{70, 24, 37, &gYellow}, {110, 18, 38, &gWhite}, {140, 18, 39, &gWhite}}},
      {kPanelBattery, kRedBg, 0, {{70, 24, 37, &gRed}, {110, 18, 40, &gWhite}, {140, 18, 41, &gWhite}}},
  };
  vsim::Run([&] {
    Start();
    for (uint32_t region : {1u, 8u}) {
      UseRegion(region);
      const int16_t rg = int16_t(region);
      for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "panel " << c.panel << " region " << region);
        Draw(c.panel);
        // The whole content area: background, mark and icon, and the lines and nothing else.
        EXPECT_TRUE(AreaMatches(0, 0, kScreenWidth, 196, c.background, [&] {
          DrawLogos(nullptr, 1, c.icon);
          for (const Text& t : c.lines) {
            // "Update process cancelled." is too wide for the screen at 24 in English: drawn at 20.
            const int16_t size = region == 1 && t.index == 37 ? 20 : t.size;
            // "License Agreement" would run into the mark at 24: the English title sits 13
            // pixels lower, its letters 2 pixels below the mark.
            const int16_t top =
                region == 1 && (t.index == 18 || t.index == 19) ? t.top + 13 : t.top;
            GMTextFont(gFontNum, size);
            GMRect box{top, 0, int16_t(top + 30), kScreenWidth};
            gxDrawShadowStringCentered(&box, 0, GetRgnString(rg, t.index), t.colour, &gBlack, 2);
          }
        }));
      }
    }
  });
}

TEST_F(PanelsTest, ErrorPanelSaysWhichCheckFailed) {
  struct Case {
    int16_t code;
    uint32_t region;
    int16_t first;
  } cases[] = {
      {kErrCameraIncompatible, 1, 42}, {kErrFileCorrupt, 1, 44}, {kErrFileMissing, 1, 46},
      {0, 1, 42},                      {-3, 1, 42},              {kErrFileCorrupt, 8, 44},
  };
  vsim::Run([&] {
    Start();
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "code " << c.code << " region " << c.region);
      UseRegion(c.region);
      gErrCode = c.code;
      Draw(kPanelError);
      const int16_t rg = int16_t(c.region);
      // "Update process cancelled." is too wide for the screen at 24 in English: drawn at 20.
      const int16_t titleSize = c.region == 8 ? 24 : 20;
      EXPECT_TRUE(LinesMatch(62, 196, kRedBg,
                             {{70, gFontNum, titleSize, GetRgnString(rg, 37), &gRed},
                              {110, gFontNum, 18, GetRgnString(rg, c.first), &gWhite},
                              {140, gFontNum, 18, GetRgnString(rg, int16_t(c.first + 1)), &gWhite}}));
    }
  });
}

TEST_F(PanelsTest, FailedInstallShowsItsOwnScreenOnPanelEight) {
  for (uint32_t region : {1u, 8u}) {
    SCOPED_TRACE(region);
    PowerOnInRegion(region);
    vsim::RunResult r = vsim::Run([&] {
      Start();
      GiveBarRect();
      gCurPanel = kPanelProgress;
      ShowInstallFailed();
      EXPECT_EQ(gCurPanel, kPanelError);
      EXPECT_EQ(gPanel[kPanelProgress].panelData, nullptr);  // panel 4's exit freed the bar
      EXPECT_EQ(frames_, 1);
      const int16_t rg = int16_t(region);
      EXPECT_TRUE(LinesMatch(62, 196, kRedBg,
                             {{55, gFontNum, 24, GetFailedString(rg, kFailedTitle), &gRed},
                              {85, gFontNum, 18, GetFailedString(rg, kFailedLine1), &gWhite},
                              {110, gFontNum, 18, GetFailedString(rg, kFailedLine2), &gYellow},
                              {135, gFontNum, 18, GetFailedString(rg, kFailedLine3), &gYellow},
                              {160, gFontNum, 18, GetFailedString(rg, kFailedLine4), &gYellow}}));
      EXPECT_STREQ(gPanel[kPanelError].softKeyLabel[2], GetRgnString(rg, 9));
      // A new start shows the check failures again.
      SetupPanels();
      EXPECT_EQ(gPanel[kPanelError].drawProc, &Panel8DrawProc);
      gPanel[kPanelError].drawProc = PanelInstallFailedDrawProc;
      AppEvents(kKeySoftRight, 0);
    });
    EXPECT_EQ(r.end, vsim::RunEnd::kPoweredDown);
  }
}

TEST_F(PanelsTest, ProgressBarRedrawsOnlyWhenItsFillMoves) {
  vsim::Run([&] {
    Start();
    GiveBarRect();
    Panel* p = &gPanel[kPanelProgress];
    auto shows = [&](int16_t old, int16_t value, int16_t max) {
      frames_ = 0;
      Panel4DrawBar(p, old, value, max, 1);
      return frames_ == 1;
    };
    // 165 pixels of fill: 1 of 1000 does not move it, 10 of 1000 does; -1 always draws.
    EXPECT_TRUE(shows(-1, 0, 1000));
    EXPECT_FALSE(shows(0, 1, 1000));
    EXPECT_TRUE(shows(1, 10, 1000));
    EXPECT_TRUE(shows(-1, 10, 1000));
    EXPECT_FALSE(shows(1000, 5000, 1000));  // both clamp to the maximum
    EXPECT_FALSE(shows(0, 5, 0));           // no maximum: nothing to fill, nothing divided
    EXPECT_TRUE(shows(-1, 5, 0));
    EXPECT_FALSE(shows(4, 4, 10));
    EXPECT_TRUE(shows(5, 4, 10));

    // A value past the maximum draws a full bar; show 0 draws without copying to the display.
    Panel4DrawBar(p, -1, 10, 10, 0);
    const std::vector<uint8_t> full = Picture();
    frames_ = 0;
    Panel4DrawBar(p, -1, 500, 10, 0);
    EXPECT_EQ(Picture(), full);
    EXPECT_EQ(frames_, 0);

    // Half of 10: the fill ends at 61 + 165 * 5 / 10 = 143, then two black lines.
    Panel4DrawBar(p, -1, 5, 10, 0);
    auto green = [](const uint8_t* px) { return px[0] < 120 && px[2] < 120 && px[1] > 40; };
    auto grey = [](const uint8_t* px) { return px[0] == 128 && px[2] == 128 && px[1] > 0; };
    auto black = [](const uint8_t* px) { return px[0] == 128 && px[2] == 128 && px[1] == 0; };
    EXPECT_EQ(Pixel(60, 159)[1], 255);  // white frame
    EXPECT_EQ(Pixel(227, 183)[1], 255);
    EXPECT_TRUE(green(Pixel(61, 168)));
    EXPECT_TRUE(green(Pixel(142, 168)));
    EXPECT_TRUE(black(Pixel(143, 168)));
    EXPECT_TRUE(black(Pixel(144, 168)));
    EXPECT_TRUE(grey(Pixel(145, 168)));
    EXPECT_TRUE(grey(Pixel(226, 168)));
    EXPECT_TRUE(grey(Pixel(100, 161)));  // the trough above the fill
    // Full: green to the last column inside the frame, no black line.
    Panel4DrawBar(p, -1, 10, 10, 0);
    EXPECT_TRUE(green(Pixel(226, 168)));
    EXPECT_TRUE(green(Pixel(143, 168)));

    // Without its rectangle the panel draws no bar.
    Panel4ExitProc(p, 0, 0);
    EXPECT_EQ(p->panelData, nullptr);
    Panel4DrawBar(p, -1, 5, 10, 1);
  });
}

TEST_F(PanelsTest, ProgressPanelNamesTheImageBeingWritten) {
  vsim::Run([&] {
    Start();
    GiveBarRect();
    gProgressBarMax = 20;
    gProgressBarValue = 10;
    for (uint8_t done : {0, 1}) {
      gCodeDone = done;
      Draw(kPanelProgress);
      EXPECT_TRUE(LinesMatch(125, 155, {30, 0, 30},
                             {{125, kFontLatin, 18, done ? "updating RESOURCE file..." : "updating FIRMWARE file...",
                               &gYellow}}));
    }
    EXPECT_TRUE(Pixel(61 + 165 / 2 - 2, 168)[0] < 120);  // the bar half full
  });
}

TEST_F(PanelsTest, GetRgnStringPicksTheLanguageAndRejectsBadIndexes) {
  char label[kLabelBytes];
  EXPECT_EQ(GetRgnString(1, 48, label), nullptr);
  EXPECT_STREQ(label, "Invalid string index.");
  std::snprintf(label, sizeof label, "x");
  EXPECT_EQ(GetRgnString(8, -1, label), nullptr);
  EXPECT_STREQ(label, "Invalid string index.");
  EXPECT_EQ(GetRgnString(1, 48), nullptr);

  EXPECT_STREQ(GetRgnString(1, 9, label), "Shutdown");
  EXPECT_STREQ(label, "Shutdown");
  EXPECT_EQ(GetRgnString(2, 9), gLUIEnglish[9].text);
  EXPECT_EQ(GetRgnString(8, 9, label), gLUIJapanese[9].text);
  EXPECT_STREQ(label, gLUIJapanese[9].text);
  // The copy never runs past the destination.
  char small[5] = {'a', 'b', 'c', 'd', 'e'};
  GetRgnString(1, 21, small, sizeof small);
  EXPECT_STREQ(small, "agre");
  EXPECT_EQ(GetFailedString(1, kFailedStringCount), nullptr);
  EXPECT_EQ(GetFailedString(8, 0), gLUIFailedJapanese[0].text);
}

TEST_F(PanelsTest, JapaneseTextsReadAsWrittenAndFitTheScreen) {
  for (int i = 0; i < kLUIStringCount; ++i) {
    EXPECT_EQ(gLUIEnglish[i].font, kFontLatin);
    EXPECT_EQ(gLUIJapanese[i].font, kFontJapanese);
    EXPECT_EQ(gLUIEnglish[i].reserved | gLUIJapanese[i].reserved, 0);
  }
  struct Table {
    const LUIString* glyphs;
    const JapaneseText* texts;
    int count;
  } tables[] = {{gLUIJapanese.data(), gJapaneseTexts.data(), kLUIStringCount},
                {gLUIFailedJapanese.data(), gJapaneseFailedTexts.data(), kFailedStringCount}};
  for (const Table& t : tables) {
    for (int i = 0; i < t.count; ++i) {
      SCOPED_TRACE(i);
      const char* text = t.glyphs[i].text;
      EXPECT_EQ(text, t.texts[i].glyphs);
      EXPECT_LT(std::strlen(text), size_t(kJapaneseTextBytes));  // zero-ended in its field
      EXPECT_EQ(Decode(text), std::u32string(t.texts[i].readable));
      const bool empty = text[0] == '\0';
      EXPECT_EQ(empty, t.glyphs == gLUIJapanese.data() && i == 0);
    }
  }

  // Widths at the sizes the texts are drawn in. A label has a third of the bar; a centred
  // line the width less 5 pixels each side; a label beside a value leaves it room.
  vsim::Run([&] {
    Start();
    auto sizeOf = [](int i) {
      switch (i) {
        case 12: case 13: case 15: case 16: case 18: case 19: case 27: case 37: return 24;
        default: return 18;
      }
    };
    for (uint32_t region : {1u, 8u}) {
      const int16_t font = GetRgnFontNum(int16_t(region));
      for (int16_t i = 1; i < kLUIStringCount; ++i) {
        SCOPED_TRACE(testing::Message() << "region " << region << " string " << i);
        // Of the English messages only the labels and the rights notice are ours to choose.
        if (region == 1 && i > 9 && i != 14) continue;
        const char* text = GetRgnString(int16_t(region), i);
        int limit = kScreenWidth - 10;
        if (i <= 9) limit = kScreenWidth / 3;
        // The titles beside the logos pass between them (the screen less 55 + 5 pixels each side).
        if (i == 15 || i == 18 || i == 19) limit = kScreenWidth - 2 * (55 + 5);
        if (i == 13) limit = kScreenWidth - 135 - Width(kFontLatin, 24, "1.0");
        if (i == 16) limit = kScreenWidth - 10 - Width(kFontLatin, 24, "8.8.88");
        if (i == 17) limit = kScreenWidth - 10 - Width(kFontLatin, 18, "8.8.88 ?");
        EXPECT_LE(Width(font, int16_t(sizeOf(i)), text), limit);
      }
      for (int16_t i = 0; i < kFailedStringCount; ++i) {
        SCOPED_TRACE(testing::Message() << "region " << region << " failure line " << i);
        EXPECT_LE(Width(font, i == kFailedTitle ? 24 : 18, GetFailedString(int16_t(region), i)),
                  kScreenWidth - 10);
      }
    }
  });
}

// Not a check: a picture of every panel in both languages under the build folder, for review.
TEST_F(PanelsTest, PicturesOfEveryPanel) {
  for (uint32_t region : {1u, 8u}) {
    PowerOnInRegion(region);
    const std::filesystem::path dir =
        std::filesystem::path(QV_BINARY_DIR) / "panels" / (region == 8 ? "ja" : "en");
    std::filesystem::create_directories(dir);
    vsim::Run([&] {
      Start();
      gFile[0].fwrv = 0x01000500;
      gProgressBarMax = 24;
      gProgressBarValue = 9;
      GiveBarRect();
      gErrCode = kErrFileCorrupt;
      for (int16_t i = 0; i <= kPanelCount; ++i) {
        if (i == kPanelCount) gPanel[kPanelError].drawProc = PanelInstallFailedDrawProc;
        gCurPanel = i == kPanelCount ? int16_t(kPanelError) : i;
        AppDraw();
        const std::string name = i == kPanelCount ? "failed" : "panel" + std::to_string(i);
        EXPECT_TRUE(vsim::WriteDisplayPNG(shown_.data(), dir / (name + ".png"), 2));
      }
      // Panel 1 of an internal-use package with the longest designation.
      std::snprintf(gCam.designation, sizeof gCam.designation, "%s",
                    "QV410-INTERNAL-TEST-BUILD-00017");
      gCurPanel = kPanelVersion;
      AppDraw();
      EXPECT_TRUE(vsim::WriteDisplayPNG(shown_.data(), dir / "panel1-designation.png", 2));
    });
  }
}

}  // namespace veltra
