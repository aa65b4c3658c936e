// Interface sounds: loaded from the application's 'snd ' resources into the capture buffer at
// start-up, played on the one sound channel.
#include <cstring>

#include "update/app/app.h"
#include "update/ui/feedback.h"

namespace veltra {

// Each pointer stays null until SetupSound gives it a copy of its sound; PlaySound refuses a sound
// whose pointer is null.
void* IntroSndRsrcPtr = nullptr;
void* SoftkeySndRsrcPtr = nullptr;
void* BurstSndRsrcPtr = nullptr;
void* ArrowSndRsrcPtr = nullptr;
void* RepeatSndRsrcPtr = nullptr;
void* TypeSndRsrcPtr = nullptr;
void* EraseSndRsrcPtr = nullptr;
void* AlertSndRsrcPtr = nullptr;

void ResetSoundGlobals() {
  IntroSndRsrcPtr = SoftkeySndRsrcPtr = BurstSndRsrcPtr = ArrowSndRsrcPtr = nullptr;
  RepeatSndRsrcPtr = TypeSndRsrcPtr = EraseSndRsrcPtr = AlertSndRsrcPtr = nullptr;
}

// The results are not checked: a sound whose resource cannot be read keeps a null pointer, and the
// others still load.
void SetupSound() {
  GetSound(kUIAlertSnd, &AlertSndRsrcPtr);
  GetSound(kUIEraseSnd, &EraseSndRsrcPtr);
  GetSound(kUIIntroSnd, &IntroSndRsrcPtr);
  GetSound(kUIBurstSnd, &BurstSndRsrcPtr);
  GetSound(kUIRepeatSnd, &RepeatSndRsrcPtr);
  GetSound(kUIArrowSnd, &ArrowSndRsrcPtr);
  GetSound(kUISoftkeySnd, &SoftkeySndRsrcPtr);
  GetSound(kUITypeSnd, &TypeSndRsrcPtr);
}

// Copies the resource into a block from the capture buffer. It returns 0 on success, the resource
// manager's error code (with the copy set to null), or -1 when no block can be had.
int16_t GetSound(int16_t id, void** copy) {
  RMResourceSpec spec{FourCC("snd "), id, 0};
  void* data = nullptr;
  uint32_t length = 0;
  int result = RMGetResource(&spec, &data, &length);
  if (result != 0) {
    *copy = nullptr;
    return int16_t(result);
  }
  void* block = MMCaptureBufferMalloc(length);
  if (!block) return -1;
  std::memcpy(block, data, length);
  *copy = block;
  return 0;
}

static void* LoadedSound(int16_t id) {
  switch (id) {
    case kUIIntroSnd: return IntroSndRsrcPtr;
    case kUISoftkeySnd: return SoftkeySndRsrcPtr;
    case kUIBurstSnd: return BurstSndRsrcPtr;
    case kUIArrowSnd: return ArrowSndRsrcPtr;
    case kUIRepeatSnd: return RepeatSndRsrcPtr;
    case kUITypeSnd: return TypeSndRsrcPtr;
    case kUIEraseSnd: return EraseSndRsrcPtr;
    case kUIAlertSnd: return AlertSndRsrcPtr;
    default: return nullptr;
  }
}

// With wait set, the sound plays to its end before returning; otherwise it is only started.
int16_t PlaySound(int16_t id, uint8_t wait) {
  const uint32_t* copy = static_cast<const uint32_t*>(LoadedSound(id));
  if (!copy) return kErrSoundNotLoaded;
  // The resource begins with the offset of its samples and two words for the channel.
  SNDSound sound{reinterpret_cast<const uint8_t*>(copy) + copy[0], copy[1], copy[2]};
  if (wait) return int16_t(SNDPlay(gSoundChannel, &sound));
  return int16_t(SNDPlayAsync(gSoundChannel, &sound, 0, 0));
}

}  // namespace veltra
