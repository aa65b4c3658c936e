// The battery check that decides whether an update may start, and switching the camera off.
#include "update/app/app.h"
#include "update/ui/feedback.h"

namespace veltra {

uint8_t IsBatteryLevelSufficient() {
  // On external power the battery is not read: the camera counts as sufficiently powered.
  const int level = PMExtPowerSupplied() != 0 ? kBatterySufficient : MPUSendPower(0);
  if (level <= kBatteryNearlyEmpty) {
    // The display is switched off; the loop's idle time-out then powers the camera down.
    if (LMLCDOn() != 0) LMDisableLCDController();
    MPUSendBattery(15);
    AppSwapPanels(gCurPanel, kPanelBattery);
    gShutdownNow = 1;
    return 0;
  }
  if (level < kBatterySufficient) {
    if (LMLCDOn() == 0) LMEnableLCDController(0, 0);
    MPUSendBattery(15);
    AppSwapPanels(gCurPanel, kPanelBattery);
    AppDraw();
    PlaySound(kUIAlertSnd, 1);
    return 0;
  }
  if (LMLCDOn() == 0) LMEnableLCDController(0, 0);
  return 1;
}

void Shutdown() {
  if (gUpdateInProgress) return;
  if (gSoundChannel != 0) {
    SNDKillSound(gSoundChannel);
    SNDCloseSoundChannel(gSoundChannel);
  }
  PMPowerDown(0);
}

}  // namespace veltra
