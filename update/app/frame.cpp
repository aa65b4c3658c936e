// The installer's frame: start-up, the screen model of one current panel out of nine, the
// soft-key bar, the event loop with its idle power-down, and the internal-use banner.
#include <cstring>

#include "update/app/app.h"
#include "update/package/identity.h"
#include "update/package/verify.h"
#include "update/ui/feedback.h"
#include "update/ui/gx.h"

namespace veltra {

namespace {

// Screen areas (top, left, bottom, right).
constexpr GMRect kWholeRect{0, 0, kScreenHeight, kScreenWidth};
// Everything above the 20-pixel soft-key bar at the bottom of the screen.
constexpr GMRect kContentRect{0, 0, kScreenHeight - 20, kScreenWidth};
constexpr GMRect kBarRect{kScreenHeight - 20, 0, kScreenHeight, kScreenWidth};

// Drawn only when the camera's designation is not empty.
constexpr const char kBannerText[] = "INTERNAL USE ONLY";

// A missing procedure is skipped, as in panels cleared by InstallerResetGlobals.
void RunProc(PanelProc proc, Panel* panel, int32_t a, int32_t b) {
  if (proc) proc(panel, a, b);
}

// Null while no panel is current, as before AppInit or after a swap to an out-of-range number.
Panel* CurrentPanel() {
  return gCurPanel >= 0 && gCurPanel < kPanelCount ? &gPanel[gCurPanel] : nullptr;
}

}  // namespace

// Each null pointer skips that rectangle.
void GetScreenRects(GMRect* content, GMRect* bar, GMRect* whole) {
  if (content) *content = kContentRect;
  if (bar) *bar = kBarRect;
  if (whole) *whole = kWholeRect;
}

// ---- Panels ----------------------------------------------------------------------------------

void DefaultInitProc(Panel*, int32_t, int32_t) {}
void DefaultIdleProc(Panel*, int32_t, int32_t) {}
void DefaultEventProc(Panel*, int32_t, int32_t) {}
void DefaultExitProc(Panel*, int32_t, int32_t) {}

// The default screen is the content area painted blue, leaving the bar to AppDrawBar.
void DefaultDrawProc(Panel*, int32_t, int32_t) {
  GMRect content;
  GetScreenRects(&content, nullptr, nullptr);
  gxPaintRect(&content, &gBlue);
}

void SetPanelDefaults(Panel* panel) {
  panel->panelId = -1;
  panel->reserved1 = 0;
  panel->reserved2 = 0;
  for (auto& label : panel->softKeyLabel) label[0] = '\0';
  panel->self = panel;
  panel->initProc = DefaultInitProc;
  panel->drawProc = DefaultDrawProc;
  panel->idleProc = DefaultIdleProc;
  panel->eventProc = DefaultEventProc;
  panel->exitProc = DefaultExitProc;
  panel->panelData = nullptr;
}

// The icon is loaded only once across calls. The font depends on the low 16 bits of the region
// code, and the intro panel is made current last.
void AppInit() {
  if (!gLogoIcon) gLogoIcon = GMGetCIcon(-8888);
  gxMakePalette();
  gFontNum = GetRgnFontNum(int16_t(gCam.rgnc & 0xFFFF));
  SetupPanels();
  AppSwapPanels(-1, kPanelIntro);
}

// The old panel's exit runs before the switch, and the new panel's init runs after it. Init
// therefore already sees itself as current.
void AppSwapPanels(int16_t from, int16_t to) {
  if (from != -1 && from >= 0 && from < kPanelCount) {
    RunProc(gPanel[from].exitProc, &gPanel[from], 0, 0);
  }
  gCurPanel = to;
  if (Panel* panel = CurrentPanel()) RunProc(panel->initProc, panel, 0, 0);
}

void AppDraw() {
  if (Panel* panel = CurrentPanel()) {
    RunProc(panel->drawProc, panel, 0, 0);
    AppDrawBar(panel);
  }
  UpdateLCD();
}

void AppDrawBar(Panel* panel) {
  GMRect bar;
  GetScreenRects(nullptr, &bar, nullptr);
  GMRGBBackColor(&gBlack);
  GMEraseRect(&bar);
  GMTextFont(gFontNum, 18);
  GMRGBForeColor(&gWhite);
  // Text is drawn 16 pixels below the bar's top.
  const int16_t y = int16_t(bar.top + 16);
  const char* left = panel->softKeyLabel[0];
  const char* middle = panel->softKeyLabel[1];
  const char* right = panel->softKeyLabel[2];
  if (left[0]) gxDrawString(int16_t(bar.left + 10), y, left);
  if (middle[0]) {
    int16_t width = gxStringWidth(middle);
    // Centres the middle label. For example, a 60-wide label on a 320-wide bar starts at (320 -
    // 60) >> 1 = 130.
    gxDrawString(int16_t(bar.left + ((bar.right - bar.left - width) >> 1)), y, middle);
  }
  // The right label ends 10 pixels before the bar's edge, matching the left label's margin.
  if (right[0]) gxDrawString(int16_t(bar.right - gxStringWidth(right) - 10), y, right);
}

void AppEvents(int32_t key, int32_t state) {
  if (Panel* panel = CurrentPanel()) RunProc(panel->eventProc, panel, key, state);
}

void AppIdle() {
  if (Panel* panel = CurrentPanel()) RunProc(panel->idleProc, panel, 0, 0);
}

void AppExit() {
  if (Panel* panel = CurrentPanel()) RunProc(panel->exitProc, panel, 0, 0);
}

// Redraws the current panel first, so hiding the banner means simply not painting it over the
// fresh panel.
void AppDrawDebugMessage(uint8_t show) {
  Panel* panel = CurrentPanel();
  if (panel) {
    RunProc(panel->drawProc, panel, 0, 0);
    AppDrawBar(panel);
  }
  if (show) {
    GMRect content;
    GetScreenRects(&content, nullptr, nullptr);
    GMTextFont(kFontLatin, 18);
    GMTextMode(1);
    const int16_t width = int16_t(gxStringWidth(kBannerText) + 20);
    GMRect box;
    // The box is the banner text's width plus 20, centred horizontally, and 24 high, starting 10
    // pixels below the content's top.
    const int16_t left = int16_t(content.left + ((content.right - content.left - width) >> 1));
    GMSetRect(&box, left, int16_t(content.top + 10), int16_t(left + width),
              int16_t(content.top + 10 + 24));
    gxPaintRect(&box, &gRed);
    GMRGBForeColor(&gWhite);
    GMFrameRect(&box);
    gxDrawShadowStringCentered(&box, 18, kBannerText, &gWhite, &gBlack, 2);
  }
  UpdateLCD();
}

// ---- Event loop ------------------------------------------------------------------------------

void HandleEvent(int16_t keyFilter) {
  // The timeout is fixed when the loop starts: 5 clock seconds once shutdown is pending, else 120.
  const uint32_t timeout = gShutdownNow ? kIdleTimeoutLowBattery : kIdleTimeout;
  uint32_t lastActivity = CKReadRealTimeClock();
  uint32_t lastToggle = 0;
  uint8_t nextShow = 1;

  // Toggles at most once per clock second and does nothing when the designation is empty. Repeated
  // debug events therefore flash the banner instead of redrawing it on every event.
  auto toggleBanner = [&] {
    if (gCam.designation[0] == '\0') return;
    const uint32_t now = CKReadRealTimeClock();
    if (now == lastToggle) return;
    AppDrawDebugMessage(nextShow);
    nextShow = !nextShow;
    lastToggle = now;
  };

  for (;;) {
    EventRecord* record = nullptr;
    if (EMGetEvent(altAppID, &record) != 0 || !record) continue;

    if (record->what == kEventKey) {
      const int16_t state = int16_t(record->message & 0xFFFF);
      const int16_t key = int16_t(record->key & 0xFFFF);
      // Key presses restart the idle time, except the debug key and any key once shutdown is
      // pending. They count even when the filter drops them.
      if (!gShutdownNow && key != kKeyDebug) lastActivity = CKReadRealTimeClock();
      // A zero filter lets every key through; any other value passes only that key.
      if (keyFilter == 0 || keyFilter == key) {
        switch (key) {
          case kKeyOff:
            // Only a state of zero triggers a shutdown.
            if (state == 0) Shutdown();
            break;
          case kKeySoftRight: case kKeySoftMiddle: case kKeySoftLeft: case kKeyOther16:
          case kKeyOther25: case kKeyOther28: case kKeyOther29: case kKeyOther30:
          case kKeyOther31:
            AppEvents(key, state);
            break;
          case kKeyDebug:
            toggleBanner();
            break;
          default:
            break;
        }
      }
    } else if (record->what == kEventSystem && record->message == uint32_t(kKeyDebug)) {
      toggleBanner();
    }
    EMReleaseEventRecord(record);

    // Unsigned subtraction of clock seconds since the last activity.
    if (CKReadRealTimeClock() - lastActivity > timeout) Shutdown();
  }
}

// ---- Start-up --------------------------------------------------------------------------------

void entry() {
  CMInit();
  MPUInit();
  while (smMconStat == 0) taskDelay(20);
  MMCaptureBufferInit(0x200000);
  GMInitGraf(0);
  GMInitFonts();
  WMInit(1);

  GMRect screen;
  GMSetRect(&screen, 0, 0, kScreenWidth, kScreenHeight);
  // Two 32-bit worlds the size of the screen: panels draw into gDrawPort, and LMSetupBuffers gets
  // both ports' pixels.
  GMNewGWorld(&gDrawPort, 32, &screen, 0, 0, 0);
  GMNewGWorld(&gLCDPort, 32, &screen, 0, 0, 0);

  // The LCD world is cleared to black before gDrawPort becomes the port all later drawing goes to.
  GMSetPort(gLCDPort);
  GXColor black;
  gxSetYCC(128, 16, 128, &black);
  GMRGBBackColor(&black);
  GMEraseRect(&screen);
  GMSetPort(gDrawPort);
  GMPenSize(1, 1);

  AMGetSelfAppID(&altAppID);
  LMSetupBuffers(GMPortPixels(gLCDPort), GMPortPixels(gDrawPort));
  EMOpen(altAppID, 0);

  semIdDelete = semBCreate(0, 1);

  // Sound is set up only when the channel opens.
  if (SNDOpenSoundChannel(&gSoundChannel) == 0) SetupSound();

  GetCameraInfo();
  // Camera information is read before AppInit, which picks the font from its region code.
  AppInit();

  // The start checks, each only when the one before passed. A failed check has made its own
  // panel current.
  if (IsBatteryLevelSufficient() && GetInstallerFilenames() == 0 && VerifyInstallerFiles() == 0) {
    AppDraw();
    PlaySound(kUIIntroSnd, 0);
  }

  MPUSetLED(0x200);
  // A zero filter dispatches every key. The loop ends only by Shutdown.
  HandleEvent(0);
}

}  // namespace veltra
