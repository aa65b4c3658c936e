// The flash chip at speed: a whole 2 MiB image erased sector by sector, programmed word by word
// through the full command sequence with data polling, and read back, as the installer does it;
// beside a plain copy of the same 2 MiB into the chip's memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "update/platform/sim.h"

namespace veltra {
namespace {

constexpr uint32_t kUnlockAddress1 = 0xFFE0AAAA;
constexpr uint32_t kUnlockAddress2 = 0xFFE05554;

// A fixed seed makes each call return the same words. Each word is the high 16 bits of the
// generator's state.
std::vector<uint16_t> Image() {
  std::vector<uint16_t> words(kFlashBytes / 2);
  uint32_t x = 0x12345678;
  for (uint16_t& w : words) {
    x = x * 1664525 + 1013904223;
    w = uint16_t(x >> 16);
  }
  return words;
}

// Returns true once bit 0x80 of the status matches that bit of the expected word. While it differs
// and bit 0x20 is set, one more read decides the result. There is no other way out of the loop.
bool Poll(uint32_t address, uint16_t expected) {
  for (;;) {
    const uint16_t status = BusRead16(address);
    if ((status & 0x80) == (expected & 0x80)) return true;
    if (status & 0x20) return (BusRead16(address) & 0x80) == (expected & 0x80);
  }
}

// For each sector this writes the six-word sequence and polls for an all-ones word. A reread must
// then also give 0xFFFF, or the erase is counted as failed.
bool EraseAll() {
  for (const vsim::FlashSector& s : vsim::kFlashGeometry) {
    BusWrite16(kUnlockAddress1, 0xAA);
    BusWrite16(kUnlockAddress2, 0x55);
    BusWrite16(kUnlockAddress1, 0x80);
    BusWrite16(kUnlockAddress1, 0xAA);
    BusWrite16(kUnlockAddress2, 0x55);
    BusWrite16(s.address, 0x30);
    if (!Poll(s.address, 0xFFFF) || BusRead16(s.address) != 0xFFFF) return false;
  }
  return true;
}

// Programs one word at a time from kFlashBase, so the image is written in order. A word that polls
// badly or reads back wrong stops the pass.
bool ProgramAll(const std::vector<uint16_t>& words) {
  uint32_t address = kFlashBase;
  for (uint16_t w : words) {
    BusWrite16(kUnlockAddress1, 0xAA);
    BusWrite16(kUnlockAddress2, 0x55);
    BusWrite16(kUnlockAddress1, 0xA0);
    BusWrite16(address, w);
    if (!Poll(address, w) || BusRead16(address) != w) return false;
    address += 2;
  }
  return true;
}

bool Verify(const std::vector<uint16_t>& words) {
  uint32_t address = kFlashBase;
  bool same = true;
  for (uint16_t w : words) {
    // &= with no early exit reads every word, so a pass takes the same time wherever a mismatch
    // falls.
    same &= BusRead16(address) == w;
    address += 2;
  }
  return same;
}

// Each benchmark powers the simulated camera on afresh before it writes the same value to both
// registers.
void PowerOnWithCachesOff() {
  vsim::PowerOn(vsim::CameraConfig{});
  WriteDC_CST(0x04000000);
  WriteIC_CST(0x04000000);
}

void BM_FlashEraseProgramVerify2MiB(benchmark::State& state) {
  const std::vector<uint16_t> image = Image();
  PowerOnWithCachesOff();
  for (auto _ : state) {
    // estimatedUs is the simulator's chip-time count in microseconds. The difference over one
    // pass, divided by 1e6, gives chip_s in seconds.
    const uint64_t before = vsim::FlashStats().estimatedUs;
    if (!EraseAll() || !ProgramAll(image) || !Verify(image)) {
      state.SkipWithError("the chip did not take the image");
      break;
    }
    state.counters["chip_s"] = double(vsim::FlashStats().estimatedUs - before) / 1e6;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFlashBytes);
}
BENCHMARK(BM_FlashEraseProgramVerify2MiB)->Unit(benchmark::kMillisecond);

void BM_FlashErase(benchmark::State& state) {
  PowerOnWithCachesOff();
  for (auto _ : state) benchmark::DoNotOptimize(EraseAll());
}
BENCHMARK(BM_FlashErase)->Unit(benchmark::kMillisecond);

void BM_FlashProgram2MiB(benchmark::State& state) {
  const std::vector<uint16_t> image = Image();
  PowerOnWithCachesOff();
  for (auto _ : state) {
    // Programming needs an erased chip, so every pass erases first, with the timer paused so only
    // programming is timed.
    state.PauseTiming();
    EraseAll();
    state.ResumeTiming();
    benchmark::DoNotOptimize(ProgramAll(image));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFlashBytes);
}
BENCHMARK(BM_FlashProgram2MiB)->Unit(benchmark::kMillisecond);

void BM_FlashVerify2MiB(benchmark::State& state) {
  const std::vector<uint16_t> image = Image();
  PowerOnWithCachesOff();
  // The chip is programmed once, outside the loop, so each pass verifies the known image.
  EraseAll();
  ProgramAll(image);
  for (auto _ : state) benchmark::DoNotOptimize(Verify(image));
  state.SetBytesProcessed(int64_t(state.iterations()) * kFlashBytes);
}
BENCHMARK(BM_FlashVerify2MiB)->Unit(benchmark::kMillisecond);

// The same 2 MiB copied straight into the chip's memory: the floor for any pass over it.
void BM_Memcpy2MiB(benchmark::State& state) {
  const std::vector<uint16_t> image = Image();
  PowerOnWithCachesOff();
  for (auto _ : state) {
    // A plain copy into the chip's memory sends no bus commands. ClobberMemory keeps the compiler
    // from dropping the stores.
    std::memcpy(vsim::FlashBytes(), image.data(), kFlashBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kFlashBytes);
}
BENCHMARK(BM_Memcpy2MiB)->Unit(benchmark::kMillisecond);

// The chip-time estimate of an install of a 1 MiB image: 16 sector erases and 524,288 words.
void BM_FlashInstall1MiBEstimate(benchmark::State& state) {
  std::vector<uint16_t> image = Image();
  // Keeps the first half of the image's words.
  image.resize(image.size() / 2);
  PowerOnWithCachesOff();
  for (auto _ : state) {
    const uint64_t before = vsim::FlashStats().estimatedUs;
    // Sector addresses are 0x10000 apart, so 16 of them span 0x100000 bytes from kFlashBase.
    for (uint32_t s = 0; s < 16; ++s) {
      BusWrite16(kUnlockAddress1, 0xAA);
      BusWrite16(kUnlockAddress2, 0x55);
      BusWrite16(kUnlockAddress1, 0x80);
      BusWrite16(kUnlockAddress1, 0xAA);
      BusWrite16(kUnlockAddress2, 0x55);
      BusWrite16(kFlashBase + s * 0x10000, 0x30);
      Poll(kFlashBase + s * 0x10000, 0xFFFF);
    }
    ProgramAll(image);
    const double estimate = double(vsim::FlashStats().estimatedUs - before) / 1e6;
    // 0.7 s a sector and 11 µs a word: 16 × 0.7 = 11.2 s plus 524288 × 11e-6 ≈ 5.77 s gives about
    // 16.97 s. vs_typical is the estimate divided by that.
    const double typical = 16 * 0.7 + 524288 * 11e-6;
    state.counters["chip_s"] = estimate;
    state.counters["vs_typical"] = estimate / typical;
  }
}
BENCHMARK(BM_FlashInstall1MiBEstimate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltra
