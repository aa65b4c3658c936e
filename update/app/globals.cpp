// The installer's globals and their values at load time.
#include "update/app/app.h"
#include "update/flash/install.h"
#include "update/package/identity.h"
#include "update/ui/feedback.h"

namespace veltra {

// Static storage starts all panels zeroed, with null procedures, until SetupPanels fills them.
Panel gPanel[kPanelCount];
int16_t gCurPanel = -1;
uint8_t gShutdownNow = 0;
uint8_t gUpdateInProgress = 0;
uint8_t altAppID = 0;
GMCIcon* gLogoIcon = nullptr;
int16_t gFontNum = kFontLatin;
SEM_ID semIdDelete = nullptr;
SNDChannel gSoundChannel = 0;
GWorldPtr gDrawPort = nullptr;
GWorldPtr gLCDPort = nullptr;

// Each value here must match its initializer above, so that a run in the same process starts as a
// fresh load would.
void InstallerResetGlobals() {
  // Panel{} value-initializes, which nulls every procedure pointer and label.
  for (Panel& p : gPanel) p = Panel{};
  gCurPanel = -1;
  gShutdownNow = 0;
  gUpdateInProgress = 0;
  altAppID = 0;
  gLogoIcon = nullptr;
  gFontNum = kFontLatin;
  semIdDelete = nullptr;
  gSoundChannel = 0;
  gDrawPort = nullptr;
  gLCDPort = nullptr;
  ResetSoundGlobals();
  ResetIdentityGlobals();
  ResetInstallGlobals();
}

}  // namespace veltra
