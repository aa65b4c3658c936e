// The install sequence.
#include "update/flash/install.h"

#include "update/ui/feedback.h"

namespace veltra {

uint8_t gCodeDone = 0;
uint32_t gProgressBarValue = 0;
uint32_t gProgressBarMax = 0;

void ResetInstallGlobals() {
  gCodeDone = 0;
  gProgressBarValue = 0;
  gProgressBarMax = 0;
}

// Panel 4's bar rectangle: the content area's bottom strip, inset 60 on each side.
void Panel4InitProc(Panel* panel, int32_t, int32_t) {
  void* block = nullptr;
  if (MMNewPtr(sizeof(GMRect), &block) != 0) {
    Shutdown();
    return;
  }
  GMRect content;
  GetScreenRects(&content, nullptr, nullptr);
  GMRect* bar = static_cast<GMRect*>(block);
  *bar = content;
  bar->top = int16_t(content.bottom - 37);
  bar->bottom = int16_t(content.bottom - 12);
  GMInsetRect(bar, 60, 0);
  panel->panelData = block;
  // The install itself follows here.
}

void DeleteInstallerFiles() {
  if (gCam.designation[0] != '\0') return;     // internal-use packages stay on the card
  if (gErrCode == kErrFileMissing) return;     // nothing complete to remove
  if (semTake(semIdDelete, 0) != 0) return;    // once per run
  if (remove(gStrCamFileName) != 0) return;
  remove(gStrFontFileName);
  if (gStrCodeFileName[0] != '\0') remove(gStrCodeFileName);
  if (gStrRsrcFileName[0] != '\0') remove(gStrRsrcFileName);
  if (gErrCode == 0) remove(gStrLogFileName);
}

}  // namespace veltra
