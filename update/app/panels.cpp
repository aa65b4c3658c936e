// The nine panels of the installer: how they are set up and what their soft keys do.
#include "update/app/panels.h"

#include "update/app/strings.h"
#include "update/flash/install.h"
#include "update/package/identity.h"
#include "update/ui/feedback.h"

namespace veltra {

namespace {

struct PanelSetup {
  PanelProc draw;
  PanelProc event;  // null: the default (keys do nothing)
  PanelProc init;   // null: the default
  PanelProc exit;   // null: the default
  int16_t labels[3];  // string indexes, left, middle, right; 0: no label
};

constexpr PanelSetup kPanelSetup[kPanelCount] = {
    {Panel0DrawProc, Panel0EventProc, nullptr, nullptr, {1, 0, 2}},    // Start, Quit
    {Panel1DrawProc, Panel1EventProc, nullptr, nullptr, {3, 0, 4}},    // Yes, No
    {Panel2DrawProc, Panel2EventProc, nullptr, nullptr, {5, 0, 6}},    // Agree, Decline
    {Panel3DrawProc, Panel3EventProc, nullptr, nullptr, {0, 7, 8}},    // Update, Abort
    {Panel4DrawProc, nullptr, Panel4InitProc, Panel4ExitProc, {0, 0, 0}},
    {Panel5DrawProc, Panel5EventProc, nullptr, nullptr, {0, 0, 9}},    // Shutdown
    {Panel6DrawProc, Panel6EventProc, nullptr, nullptr, {0, 0, 9}},
    {Panel7DrawProc, Panel7EventProc, nullptr, nullptr, {0, 0, 9}},
    {Panel8DrawProc, Panel8EventProc, nullptr, nullptr, {0, 0, 9}},
};

// The soft-key sound, then the new panel made current and drawn.
void GoTo(Panel* panel, int16_t to) {
  PlaySound(kUISoftkeySnd, 1);
  AppSwapPanels(panel->panelId, to);
  AppDraw();
}

// The two soft keys of panels 0 to 2: left goes one way, right the other.
void LeftRight(Panel* panel, int32_t key, int32_t state, int16_t left, int16_t right) {
  if (state != 0) return;
  if (key == kKeySoftLeft) GoTo(panel, left);
  else if (key == kKeySoftRight) GoTo(panel, right);
}

// The one key of the result panels.
void ShutdownKey(int32_t key, int32_t state) {
  if (state != 0 || key != kKeySoftRight) return;
  PlaySound(kUISoftkeySnd, 1);
  Shutdown();
}

}  // namespace

int16_t GetRgnFontNum(int16_t region) {
  return region == kRegionJapan ? kFontJapanese : kFontLatin;
}

void SetupPanels() {
  const int16_t region = int16_t(gCam.rgnc & 0xFFFF);
  for (int16_t i = 0; i < kPanelCount; ++i) {
    Panel* panel = &gPanel[i];
    const PanelSetup& setup = kPanelSetup[i];
    SetPanelDefaults(panel);
    panel->panelId = i;
    panel->drawProc = setup.draw;
    if (setup.event) panel->eventProc = setup.event;
    if (setup.init) panel->initProc = setup.init;
    if (setup.exit) panel->exitProc = setup.exit;
    for (int slot = 0; slot < 3; ++slot) {
      if (setup.labels[slot] != 0) {
        GetRgnString(region, setup.labels[slot], panel->softKeyLabel[slot], kLabelBytes);
      }
    }
  }
}

void Panel0EventProc(Panel* panel, int32_t key, int32_t state) {
  LeftRight(panel, key, state, kPanelVersion, kPanelCancelled);  // Start, Quit
}

void Panel1EventProc(Panel* panel, int32_t key, int32_t state) {
  LeftRight(panel, key, state, kPanelLicense, kPanelIntro);  // Yes, No
}

void Panel2EventProc(Panel* panel, int32_t key, int32_t state) {
  LeftRight(panel, key, state, kPanelWarning, kPanelCancelled);  // Agree, Decline
}

void Panel3EventProc(Panel* panel, int32_t key, int32_t state) {
  if (state != 0) return;
  if (key == kKeySoftMiddle) {
    // Update. Panel 4's init procedure runs the whole install and shows its result; when the
    // battery is too low the check has already shown panel 7.
    PlaySound(kUISoftkeySnd, 1);
    if (IsBatteryLevelSufficient()) AppSwapPanels(kPanelWarning, kPanelProgress);
  } else if (key == kKeySoftRight) {
    GoTo(panel, kPanelVersion);  // Abort
  }
}

void Panel5EventProc(Panel*, int32_t key, int32_t state) { ShutdownKey(key, state); }
void Panel6EventProc(Panel*, int32_t key, int32_t state) { ShutdownKey(key, state); }
void Panel7EventProc(Panel*, int32_t key, int32_t state) { ShutdownKey(key, state); }
void Panel8EventProc(Panel*, int32_t key, int32_t state) { ShutdownKey(key, state); }

void Panel4ExitProc(Panel* panel, int32_t, int32_t) {
  if (panel->panelData != nullptr) MMDisposePtr(panel->panelData);
  panel->panelData = nullptr;
}

void ShowInstallFailed() {
  gPanel[kPanelError].drawProc = PanelInstallFailedDrawProc;
  AppSwapPanels(gCurPanel, kPanelError);
  AppDraw();
}

}  // namespace veltra
