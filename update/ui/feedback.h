// Small services of the installer: interface sounds, the battery check, switching off, the log
// on the card, the copy of the drawn picture to the display, and a pause.
#pragma once

#include <cstdint>

#include "update/platform/veltra.h"

namespace veltra {

// 'snd ' resources of the installer.
enum : int16_t {
  kUIIntroSnd = -1001,
  kUIShutterSnd = -1002,
  kUISoftkeySnd = -1003,
  kUIMenuSnd = -1004,
  kUIBurstSnd = -1005,
  kUIArrowSnd = -1006,
  kUIRepeatSnd = -1007,
  kUITypeSnd = -1008,
  kUIEraseSnd = -1009,
  kUIAlertSnd = -1010,
};
constexpr int16_t kErrSoundNotLoaded = -6500;

// Copies of the loaded sounds, in capture-buffer memory; null when not loaded.
extern void* IntroSndRsrcPtr;
extern void* SoftkeySndRsrcPtr;
extern void* BurstSndRsrcPtr;
extern void* ArrowSndRsrcPtr;
extern void* RepeatSndRsrcPtr;
extern void* TypeSndRsrcPtr;
extern void* EraseSndRsrcPtr;
extern void* AlertSndRsrcPtr;

// Battery levels on the microcontroller's scale.
constexpr int kBatteryNearlyEmpty = 110;  // this or less
constexpr int kBatterySufficient = 139;   // this or more

void SetupSound();
int16_t GetSound(int16_t id, void** copy);
int16_t PlaySound(int16_t id, uint8_t wait);
uint8_t IsBatteryLevelSufficient();
void Shutdown();
void LogText(const char* text);
void UpdateLCD();
void DelayTime(int16_t tenths);

// Clears the sound copies (load-time state).
void ResetSoundGlobals();

}  // namespace veltra
