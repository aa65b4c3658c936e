// The installer's frame: start-up, screen model, soft-key bar, event loop, internal-use banner.
#pragma once

#include <cstdint>

#include "update/platform/veltra.h"

namespace veltra {

struct Panel;
using PanelProc = void (*)(Panel* panel, int32_t a, int32_t b);

constexpr int kPanelCount = 9;
constexpr int kLabelBytes = 32;

enum : int16_t {
  kPanelIntro = 0,
  kPanelVersion = 1,
  kPanelLicense = 2,
  kPanelWarning = 3,
  kPanelProgress = 4,
  kPanelDone = 5,
  kPanelCancelled = 6,
  kPanelBattery = 7,
  kPanelError = 8,
};

// One screen of the installer.
struct Panel {
  int16_t panelId;
  int16_t reserved1;
  int16_t reserved2;
  char softKeyLabel[3][kLabelBytes];  // left, middle, right; empty: no label
  Panel* self;
  PanelProc initProc;
  PanelProc drawProc;
  PanelProc idleProc;
  PanelProc eventProc;
  PanelProc exitProc;
  void* panelData;
};

// Idle time-outs of the event loop, in clock seconds.
constexpr uint32_t kIdleTimeout = 120;
constexpr uint32_t kIdleTimeoutLowBattery = 5;

// Globals of the frame.
extern Panel gPanel[kPanelCount];
extern int16_t gCurPanel;
extern uint8_t gShutdownNow;
extern uint8_t gUpdateInProgress;
extern uint8_t altAppID;
extern GMCIcon* gLogoIcon;
extern int16_t gFontNum;
extern SEM_ID semIdDelete;
extern SNDChannel gSoundChannel;
extern GWorldPtr gDrawPort;
extern GWorldPtr gLCDPort;

// The application's entry point; never returns (the camera powers down).
void entry();

void AppInit();
void HandleEvent(int16_t keyFilter);
void AppSwapPanels(int16_t from, int16_t to);
void AppDraw();
void AppDrawBar(Panel* panel);
void AppEvents(int32_t key, int32_t state);
void AppIdle();
void AppExit();
void AppDrawDebugMessage(uint8_t show);
void GetScreenRects(GMRect* content, GMRect* bar, GMRect* whole);

void SetPanelDefaults(Panel* panel);
void DefaultInitProc(Panel* panel, int32_t a, int32_t b);
void DefaultDrawProc(Panel* panel, int32_t a, int32_t b);
void DefaultIdleProc(Panel* panel, int32_t a, int32_t b);
void DefaultEventProc(Panel* panel, int32_t a, int32_t b);
void DefaultExitProc(Panel* panel, int32_t a, int32_t b);

// Builds the nine panels (defaults, numbers, procedures and labels).
void SetupPanels();
// Font for texts in the camera's language: 30 (Japanese) for region 8, else 2.
int16_t GetRgnFontNum(int16_t region);

// Puts every global of the installer back to its value at load time. On the camera each start
// loads the application afresh; in one host process the runner calls this before entry().
void InstallerResetGlobals();

}  // namespace veltra
