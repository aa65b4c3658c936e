// The flash chip's command state machine, its embedded program and erase operations, and the
// defects a test can give it.
#include "update/platform/flash_chip.h"

#include <algorithm>
#include <cstring>

namespace vsim {
namespace {

// The smallest sector is 8 KiB (4096 words): one table entry per 4096 words gives the sector of
// any word.
constexpr uint32_t kSectorGrainShift = 12;
constexpr uint32_t kSectorGrains = kFlashWords >> kSectorGrainShift;

constexpr std::array<int8_t, kSectorGrains> MakeSectorTable() {
  std::array<int8_t, kSectorGrains> t{};
  for (int s = 0; s < kFlashSectorCount; ++s) {
    const uint32_t first = (kFlashGeometry[s].address - veltra::kFlashBase) >> 1;
    const uint32_t words = kFlashGeometry[s].bytes >> 1;
    for (uint32_t g = first >> kSectorGrainShift; g < (first + words) >> kSectorGrainShift; ++g) {
      t[g] = int8_t(s);
    }
  }
  return t;
}
constexpr std::array<int8_t, kSectorGrains> kSectorOfGrain = MakeSectorTable();

uint32_t FirstWord(int sector) { return (kFlashGeometry[sector].address - veltra::kFlashBase) >> 1; }
uint32_t WordCount(int sector) { return kFlashGeometry[sector].bytes >> 1; }

}  // namespace

int FlashSectorOfWord(uint32_t word) { return kSectorOfGrain[word >> kSectorGrainShift]; }

int FlashSectorOf(uint32_t address) {
  if (address < veltra::kFlashBase) return -1;
  return FlashSectorOfWord((address - veltra::kFlashBase) >> 1);
}

const char* FlashStateName(FlashState state) {
  switch (state) {
    case FlashState::ReadArray: return "ReadArray";
    case FlashState::Unlock1: return "Unlock1";
    case FlashState::Unlock2: return "Unlock2";
    case FlashState::ProgramSetup: return "ProgramSetup";
    case FlashState::EraseUnlock1: return "EraseUnlock1";
    case FlashState::EraseUnlock2: return "EraseUnlock2";
    case FlashState::EraseUnlock3: return "EraseUnlock3";
    case FlashState::Programming: return "Programming";
    case FlashState::Erasing: return "Erasing";
    case FlashState::Failed: return "Failed";
  }
  return "?";
}

FlashChip::FlashChip() : words_(std::make_unique<uint16_t[]>(kFlashWords)) { Erase(); }

void FlashChip::Erase() {
  std::fill_n(words_.get(), kFlashWords, uint16_t(0xFFFF));
  ApplyStuckBits(0, kFlashWords);
  unsure_.clear();
  state_ = FlashState::ReadArray;
}

void FlashChip::Load(const uint8_t* bytes) {
  std::memcpy(words_.get(), bytes, veltra::kFlashBytes);
  ApplyStuckBits(0, kFlashWords);
  unsure_.clear();
  state_ = FlashState::ReadArray;
}

void FlashChip::SetFaults(const FlashFaults& faults) {
  slow_ = faults.slow;
  seed_ = faults.seed;
  draws_ = 0;
  endsWithDQ5_ = std::max(faults.endsWithDQ5, 0);
  eraseFails_.fill(0);
  for (const auto& [sector, attempts] : faults.eraseFails) {
    if (sector < uint32_t(kFlashSectorCount)) eraseFails_[sector] = attempts;
  }
  programFails_.clear();
  for (const auto& [address, attempts] : faults.programFails) {
    if (address >= veltra::kFlashBase) programFails_[(address - veltra::kFlashBase) >> 1] = attempts;
  }
  stuckAtZero_.clear();
  for (const auto& [address, mask] : faults.stuckAtZero) {
    if (address >= veltra::kFlashBase && mask != 0) {
      stuckAtZero_.emplace_back((address - veltra::kFlashBase) >> 1, mask);
    }
  }
  std::sort(stuckAtZero_.begin(), stuckAtZero_.end());
  ApplyStuckBits(0, kFlashWords);
}

void FlashChip::ApplyStuckBits(uint32_t fromWord, uint32_t toWord) {
  auto it = std::lower_bound(stuckAtZero_.begin(), stuckAtZero_.end(),
                             std::pair<uint32_t, uint16_t>(fromWord, 0));
  for (; it != stuckAtZero_.end() && it->first < toWord; ++it) words_[it->first] &= MemoryOrder(uint16_t(~it->second));
}

uint64_t FlashChip::Draw(uint32_t word) {
  // splitmix64 over the seed, the draw's number and the word.
  uint64_t z = seed_ + 0x9E3779B97F4A7C15ull * ++draws_ + (uint64_t(word) << 32);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

uint16_t FlashChip::PartlyProgrammed(uint32_t word, uint16_t cell, uint16_t data) {
  const uint16_t toClear = cell & uint16_t(~data);
  if (toClear == 0) return cell;
  uint16_t cleared = uint16_t(Draw(word)) & toClear;
  const uint16_t lowest = toClear & uint16_t(-toClear);
  if (cleared == 0) cleared = lowest;
  if (cleared == toClear && toClear != lowest) cleared &= uint16_t(~lowest);
  return cell & uint16_t(~cleared);
}

void FlashChip::PartlyErase(uint32_t fromWord, uint32_t toWord) {
  for (uint32_t w = fromWord; w < toWord; ++w) {
    const uint64_t r = Draw(w);
    const uint16_t old = CellValue(w);
    switch (r % 3) {
      case 0: words_[w] = 0xFFFF; break;
      case 1: break;                                                     // as it was
      default: words_[w] = MemoryOrder(old | uint16_t(r >> 16)); break;  // some 0 bits back at 1
    }
  }
  ApplyStuckBits(fromWord, toWord);
}

uint64_t FlashChip::OperationUs() const {
  if (state_ == FlashState::Programming)
    return slow_ ? kFlashTiming.wordProgramMaxUs : kFlashTiming.wordProgramUs;
  if (state_ != FlashState::Erasing) return 0;
  if (opSector_ < 0) return slow_ ? kFlashTiming.chipEraseMaxUs : kFlashTiming.chipEraseUs;
  return slow_ ? kFlashTiming.sectorEraseMaxUs : kFlashTiming.sectorEraseUs;
}

FlashState FlashChip::CutPower() {
  const FlashState cut = state_;
  if (state_ == FlashState::Programming) {
    // Some of the bits on their way to 0 are there.
    words_[opWord_] = MemoryOrder(PartlyProgrammed(opWord_, CellValue(opWord_), opData_));
  } else if (state_ == FlashState::Erasing) {
    // The embedded erase first programs every cell of the sector to 0, then erases it whole:
    // cut half way through the first step.
    const int first = opSector_ < 0 ? 0 : opSector_;
    const int last = opSector_ < 0 ? kFlashSectorCount - 1 : opSector_;
    for (int s = first; s <= last; ++s)
      std::fill_n(words_.get() + FirstWord(s), WordCount(s) / 2, uint16_t(0));
  }
  state_ = FlashState::ReadArray;
  return cut == FlashState::Programming || cut == FlashState::Erasing ? cut : FlashState::ReadArray;
}

int FlashChip::BusyReads() const {
  const int reads = std::max(options_.busyReads, 0);
  return slow_ ? std::max(reads, 1) * kFlashSlowFactor : reads;
}

// The operation's effect on the array. The embedded algorithms verify their result: a cell that
// cannot reach the value asked of it ends the operation with DQ5.
void FlashChip::Finish() {
  bool failed = false;
  uint64_t typicalUs, maximumUs;
  if (state_ == FlashState::Programming) {
    typicalUs = kFlashTiming.wordProgramUs;
    maximumUs = kFlashTiming.wordProgramMaxUs;
    ++counters_.wordsProgrammed;
    bool injected = false;
    if (!programFails_.empty()) {
      auto it = programFails_.find(opWord_);
      if (it != programFails_.end() && it->second > 0) {
        --it->second;
        injected = true;
      }
    }
    uint16_t& cell = words_[opWord_];
    if (injected || unsure_.count(opWord_)) {
      // The program ran out of time with some of its bits on their way: they stay as far as
      // they got. A program of this word is not to be trusted until its sector is erased.
      cell = MemoryOrder(PartlyProgrammed(opWord_, MemoryOrder(cell), opData_));
      unsure_.insert(opWord_);
      failed = true;
    } else {
      cell &= MemoryOrder(opData_);  // programming only clears bits; stuck bits are already 0
      failed = MemoryOrder(cell) != opData_;
    }
    if (failed) ++counters_.programFailures;
  } else {
    const int first = opSector_ < 0 ? 0 : opSector_;
    const int last = opSector_ < 0 ? kFlashSectorCount - 1 : opSector_;
    if (opSector_ < 0) {
      typicalUs = kFlashTiming.chipEraseUs;
      maximumUs = kFlashTiming.chipEraseMaxUs;
      ++counters_.chipErases;
    } else {
      typicalUs = kFlashTiming.sectorEraseUs;
      maximumUs = kFlashTiming.sectorEraseMaxUs;
    }
    for (int s = first; s <= last; ++s) {
      ++counters_.sectorErases[s];
      const uint32_t from = FirstWord(s), to = from + WordCount(s);
      if (eraseFails_[s] > 0) {
        --eraseFails_[s];
        failed = true;  // the sector is left neither as it was nor erased
        PartlyErase(from, to);
        continue;
      }
      std::fill(words_.get() + from, words_.get() + to, uint16_t(0xFFFF));
      std::erase_if(unsure_, [&](uint32_t w) { return w >= from && w < to; });
      ApplyStuckBits(from, to);
      auto stuck = std::lower_bound(stuckAtZero_.begin(), stuckAtZero_.end(),
                                    std::pair<uint32_t, uint16_t>(from, 0));
      if (stuck != stuckAtZero_.end() && stuck->first < to) failed = true;
    }
    if (failed) ++counters_.eraseFailures;
  }
  counters_.estimatedUs += failed || slow_ ? maximumUs : typicalUs;
  state_ = failed ? FlashState::Failed : FlashState::ReadArray;
}

}  // namespace vsim
