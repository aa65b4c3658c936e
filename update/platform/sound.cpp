// The sound channel: records each sound handed to it, in order, and lets the virtual clock run
// for as long as a waited-for sound plays.
#include "update/platform/resources.h"
#include "update/platform/environment.h"

namespace vsim {
namespace {
constexpr veltra::SNDChannel kChannel = 1;

bool& Open() { return detail::Env().sound.open; }

int Play(veltra::SNDChannel channel, const veltra::SNDSound* sound, bool wait) {
  if (!Open() || channel != kChannel || !sound || !sound->samples) return -1;
  // word1: sample bytes, word2: sample rate (Hz).
  Camera().sounds.push_back({SoundIdForSamples(sound->samples, sound->word1), wait, Camera().nowMs});
  if (wait && sound->word2 >= 1000 && sound->word2 <= 48000) {
    detail::AdvanceMs(uint64_t(sound->word1) * 1000 / sound->word2);
  }
  return 0;
}
}  // namespace

}  // namespace vsim

namespace veltra {

int SNDOpenSoundChannel(SNDChannel* channel) {
  if (!channel) return -1;
  vsim::Open() = true;
  *channel = vsim::kChannel;
  return 0;
}

int SNDPlay(SNDChannel channel, const SNDSound* sound) { return vsim::Play(channel, sound, true); }

int SNDPlayAsync(SNDChannel channel, const SNDSound* sound, int, int) {
  return vsim::Play(channel, sound, false);
}

int SNDKillSound(SNDChannel channel) { return vsim::Open() && channel == vsim::kChannel ? 0 : -1; }

int SNDCloseSoundChannel(SNDChannel channel) {
  if (!vsim::Open() || channel != vsim::kChannel) return -1;
  vsim::Open() = false;
  return 0;
}

}  // namespace veltra
