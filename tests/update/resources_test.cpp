// The installer's resources on the card: served once per power-on, sounds loaded and played.
#include <cstring>
#include <fstream>

#include "camera_fixture.h"
#include "update/platform/resources.h"
#include "update/ui/feedback.h"

namespace veltra {

namespace {

// Camera fixture plus a helper that puts the default resource file, built next to the tests, on
// the simulated card as SYSTEM/UPDATE.CRS.
class ResourcesTest : public CameraTest {
 protected:
  void CopyDefaultResources() const {
    // With overwrite_existing the copy replaces a file already on the card; with default options
    // copy_file reports an error instead.
    std::filesystem::copy_file(std::filesystem::path(QV_BINARY_DIR) / "UPDATE.CRS", Card("SYSTEM/UPDATE.CRS"),
                               std::filesystem::copy_options::overwrite_existing);
  }
};

}  // namespace

TEST_F(ResourcesTest, ServedFromTheCardOncePerPowerOn) {
  CopyDefaultResources();
  PowerOn();
  RMResourceSpec spec{FourCC("snd "), kUISoftkeySnd, 0};
  void* data = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(RMGetResource(&spec, &data, &length), 0);
  uint32_t words[3];
  // The sound resource begins with three 32-bit words: a header length of 12, the byte count of
  // the samples that follow, and a rate. The whole resource is therefore 12 plus the second word.
  std::memcpy(words, data, sizeof words);  // in the processor's byte order
  EXPECT_EQ(words[0], 12u);
  EXPECT_EQ(words[2], 11025u);
  EXPECT_EQ(length, 12 + words[1]);
  EXPECT_EQ(vsim::SoundIdForSamples(static_cast<uint8_t*>(data) + 12, words[1]), kUISoftkeySnd);
  // An id that is not in the file gives -3 even though the file itself was read.
  spec.id = -1;
  EXPECT_EQ(RMGetResource(&spec, &data, &length), -3);

  // The card file is spoiled after a power-on that already read it. Lookups still succeed until
  // the next power-on, which then gives -2, and with no card inserted -1.
  std::ofstream(Card("SYSTEM/UPDATE.CRS")) << "junk";
  spec = {FourCC("cicn"), -8888, 0};
  EXPECT_EQ(RMGetResource(&spec, &data, &length), 0) << "read once per power-on";
  PowerOn();
  EXPECT_EQ(RMGetResource(&spec, &data, &length), -2);
  config_.cardInserted = false;
  PowerOn();
  EXPECT_EQ(RMGetResource(&spec, &data, &length), -1);
}

TEST_F(ResourcesTest, SoundsAreCopiedIntoTheCaptureBufferAndPlayed) {
  CopyDefaultResources();
  PowerOn();
  MMCaptureBufferInit(0x200000);
  ASSERT_EQ(SNDOpenSoundChannel(&gSoundChannel), 0);
  SetupSound();
  EXPECT_NE(AlertSndRsrcPtr, nullptr);
  EXPECT_NE(TypeSndRsrcPtr, nullptr);
  // SetupSound copies its sounds into the capture buffer, so free space falls below the 0x200000
  // it started with.
  EXPECT_LT(vsim::CaptureBufferFree(), 0x200000u);

  const uint64_t t0 = vsim::Camera().nowMs;
  EXPECT_EQ(PlaySound(kUIAlertSnd, 1), 0);
  const uint64_t played = vsim::Camera().nowMs - t0;
  EXPECT_GT(played, 40u);  // the clock ran while the sound played
  EXPECT_EQ(PlaySound(kUIIntroSnd, 0), 0);
  EXPECT_EQ(vsim::Camera().nowMs - t0, played);  // no wait
  EXPECT_EQ(PlaySound(kUIShutterSnd, 1), kErrSoundNotLoaded);  // never loaded
  ASSERT_EQ(vsim::Camera().sounds.size(), 2u);
  EXPECT_EQ(vsim::Camera().sounds[0].id, kUIAlertSnd);
  EXPECT_TRUE(vsim::Camera().sounds[0].wait);
  EXPECT_EQ(vsim::Camera().sounds[1].id, kUIIntroSnd);
  EXPECT_FALSE(vsim::Camera().sounds[1].wait);
}

TEST_F(ResourcesTest, NoCaptureMemoryLeavesTheSoundUnloaded) {
  CopyDefaultResources();
  PowerOn();
  MMCaptureBufferInit(16);  // too small for any sound
  // Starts non-null so the test can see GetSound clear it on failure, whichever error it returns.
  void* copy = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetSound(kUIAlertSnd, &copy), -1);
  EXPECT_EQ(GetSound(-4242, &copy), -3);
  EXPECT_EQ(copy, nullptr);
}

}  // namespace veltra
