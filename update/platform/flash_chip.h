// The camera's NOR flash chip: a 16-Mbit top-boot part on a 16-bit bus, modelled as the state
// machine of its command interface. The chip sees word address lines only (A0 is the bus
// address bit 1); the bus in front of it (flash.cpp) turns the processor's byte addresses into
// word offsets and applies the bank's write protection and the cache checks.
//
// See docs/flash-chip.md for the command table, the status bits and the timing figures.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/flash_map.h"
#include "update/platform/veltra.h"

namespace vsim {

// ---- Geometry ---------------------------------------------------------------------------------

// Top boot block: 31 sectors of 64 KiB, then 32, 8, 8 and 16 KiB at the top; the map the
// installer numbers its sectors by (common/flash_map.h).
using FlashSector = qv::FlashSector;
constexpr int kFlashSectorCount = int(qv::kSectorCount);
constexpr uint32_t kFlashWords = veltra::kFlashBytes / 2;
inline constexpr const std::array<FlashSector, kFlashSectorCount>& kFlashGeometry =
    qv::kFlashSectors;

// The sector that holds a bus address of the chip (-1 outside it), or a word offset.
int FlashSectorOf(uint32_t address);
int FlashSectorOfWord(uint32_t word);

// ---- Status bits and commands ------------------------------------------------------------------

constexpr uint16_t kFlashDQ7 = 0x80;  // data polling: complement of the data being written
constexpr uint16_t kFlashDQ6 = 0x40;  // toggles on every status read
constexpr uint16_t kFlashDQ5 = 0x20;  // the operation exceeded its time limit (failed)
constexpr uint16_t kFlashDQ3 = 0x08;  // an erase has begun

// Command cycles are decoded from the low 11 word address lines (A10..A0) and the low 8 data
// lines; the higher lines are ignored for them.
constexpr uint32_t kFlashCommandAddressMask = 0x7FF;
constexpr uint32_t kFlashUnlockAddress1 = 0x555;  // bus 0xFFE0AAAA is word 0x5555
constexpr uint32_t kFlashUnlockAddress2 = 0x2AA;  // bus 0xFFE05554 is word 0x2AAA

constexpr uint8_t kFlashCmdUnlock1 = 0xAA;
constexpr uint8_t kFlashCmdUnlock2 = 0x55;
constexpr uint8_t kFlashCmdProgram = 0xA0;
constexpr uint8_t kFlashCmdEraseSetup = 0x80;
constexpr uint8_t kFlashCmdSectorErase = 0x30;
constexpr uint8_t kFlashCmdChipErase = 0x10;
constexpr uint8_t kFlashCmdReset = 0xF0;

enum class FlashState : uint8_t {
  ReadArray,     // reads return the array
  Unlock1,       // AA seen: 55 expected
  Unlock2,       // AA 55 seen: a command expected
  ProgramSetup,  // A0 seen: the next write is the word to program
  EraseUnlock1,  // 80 seen: AA expected
  EraseUnlock2,  // 80 AA seen: 55 expected
  EraseUnlock3,  // 80 AA 55 seen: 30 (sector) or 10 (chip) expected
  Programming,   // busy: reads return status
  Erasing,       // busy: reads return status
  Failed,        // the operation exceeded its time limit: status with DQ5 until a reset
};
const char* FlashStateName(FlashState state);

// ---- Settings, faults and counters -------------------------------------------------------------

// Injected defects. Addresses are bus addresses (even); sectors are numbered 0 to 34 from the
// bottom of the chip, as in kFlashGeometry.
struct FlashFaults {
  std::map<uint32_t, int> eraseFails;    // sector -> erase attempts that fail
  std::map<uint32_t, int> programFails;  // address -> program attempts that fail
  std::vector<std::pair<uint32_t, uint16_t>> stuckAtZero;  // address, bits that always read 0
  bool slow = false;  // every operation takes kFlashSlowFactor times the status reads and the
                      // datasheet's maximum time
  int endsWithDQ5 = 0;  // operations that reach their time limit just as they complete: the
                        // read that ends one shows the busy status with DQ5, the next read the
                        // result (the datasheet's reason to read DQ7 again after DQ5)
  uint64_t seed = 1;    // what failed and cut operations leave behind is drawn from this
};

struct FlashOptions {
  int busyReads = 2;          // status reads an operation takes before it ends (0: at once)
  bool advanceClock = false;  // move the virtual clock by the estimated time of each operation
  bool lenientReset = false;  // after a failure any cycle, not only F0, returns to reading the
                              // array (the datasheet's part needs F0)
};

constexpr int kFlashSlowFactor = 100;

// Typical and maximum times of the chip's embedded operations, in microseconds.
struct FlashTiming {
  uint64_t wordProgramUs = 11;
  uint64_t wordProgramMaxUs = 360;
  uint64_t sectorEraseUs = 700'000;
  uint64_t sectorEraseMaxUs = 15'000'000;
  uint64_t chipEraseUs = 25'000'000;
  uint64_t chipEraseMaxUs = 15'000'000 * kFlashSectorCount;
};
inline constexpr FlashTiming kFlashTiming{};

struct FlashCounters {
  std::array<uint32_t, kFlashSectorCount> sectorErases{};  // erase operations per sector
  uint32_t chipErases = 0;
  uint64_t wordsProgrammed = 0;   // program operations
  uint32_t eraseFailures = 0;     // erase operations that ended with DQ5
  uint32_t programFailures = 0;   // program operations that ended with DQ5
  uint32_t refusedWrites = 0;     // bus writes refused by the bank's write protection
  uint32_t cacheFaults = 0;       // operations started while a cache was enabled
  std::vector<uint32_t> cacheFaultAddresses;  // their addresses (the first kFlashFaultList)
  uint32_t busFaults = 0;         // accesses at an odd address or outside the chip
  uint64_t estimatedUs = 0;       // what the real chip would have taken
};
constexpr size_t kFlashFaultList = 64;

// ---- The chip ----------------------------------------------------------------------------------

class FlashChip {
 public:
  FlashChip();

  // One bus cycle at a word offset (0 to kFlashWords - 1). A write returns true when it started
  // a program or erase operation.
  uint16_t Read(uint32_t word) {
    // Every state before Programming reads the array.
    if (state_ < FlashState::Programming) return CellValue(word);
    return StatusRead(word);
  }
  bool Write(uint32_t word, uint16_t data);

  FlashState State() const { return state_; }

  // The array as the processor's memory shows it: kFlashBytes bytes.
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(words_.get()); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(words_.get()); }
  // New contents (kFlashBytes bytes); the chip returns to reading the array.
  void Load(const uint8_t* bytes);
  void Erase();  // every cell to 1, as a new part

  // The power goes: an operation under way is left half done, as docs/flash-chip.md describes
  // (an erase leaves the first half of each of its sectors programmed to 0 and the rest as it
  // was; a program leaves some of the bits that were to go to 0 cleared, drawn from the seed),
  // and the chip is left reading its array. Returns the interrupted operation's state
  // (Erasing or Programming), or ReadArray when none was under way.
  FlashState CutPower();
  // The operation under way: its sector (erase; -1 for the whole chip) or word (program), and
  // the time the real chip takes for it.
  int OperationSector() const { return opSector_; }
  uint32_t OperationWord() const { return opWord_; }
  uint64_t OperationUs() const;

  void SetFaults(const FlashFaults& faults);
  void SetOptions(const FlashOptions& options) { options_ = options; }
  const FlashOptions& Options() const { return options_; }

  FlashCounters& Counters() { return counters_; }
  const FlashCounters& Counters() const { return counters_; }

 private:
  uint16_t StatusRead(uint32_t word);
  void Start(FlashState busy, uint16_t statusBits);
  void StartProgram(uint32_t word, uint16_t data);
  void StartErase(int sector);  // -1: the whole chip
  void Finish();
  void ApplyStuckBits(uint32_t fromWord, uint32_t toWord);  // [from, to)
  int BusyReads() const;
  // The next number drawn from the seed, for the word given.
  uint64_t Draw(uint32_t word);
  // A program that did not complete: some of the bits of cell that data wants at 0 cleared,
  // never none, and never all of them when there are two or more (values, not memory order).
  uint16_t PartlyProgrammed(uint32_t word, uint16_t cell, uint16_t data);
  // An erase of [from, to) that failed: each word erased, as it was, or with some of its 0 bits
  // back at 1.
  void PartlyErase(uint32_t fromWord, uint32_t toWord);

  // The array in the processor's memory order: the camera's processor is big-endian, so each
  // word's most significant byte comes first. Cells are read and written through these.
  static uint16_t MemoryOrder(uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) return uint16_t(v << 8 | v >> 8);
    return v;
  }
  uint16_t CellValue(uint32_t word) const { return MemoryOrder(words_[word]); }
  std::unique_ptr<uint16_t[]> words_;
  FlashState state_ = FlashState::ReadArray;

  // The operation under way.
  uint16_t status_ = 0;     // DQ7 and DQ3 while busy
  uint16_t toggle_ = 0;     // DQ6
  int readsLeft_ = 0;
  uint32_t opWord_ = 0;     // program: the word
  uint16_t opData_ = 0;     // program: the value it gets
  int opSector_ = 0;        // erase: the sector, -1 for the chip

  FlashOptions options_;
  bool slow_ = false;
  int endsWithDQ5_ = 0;
  std::array<int, kFlashSectorCount> eraseFails_{};
  std::unordered_map<uint32_t, int> programFails_;          // word -> attempts
  std::vector<std::pair<uint32_t, uint16_t>> stuckAtZero_;  // word, mask; sorted by word
  // Words whose program failed: the chip promises nothing for a program of them until their
  // sector is erased, and every such program fails.
  std::unordered_set<uint32_t> unsure_;
  uint64_t seed_ = 1;
  uint64_t draws_ = 0;
  FlashCounters counters_;
};

// ---- Bus cycles: here so that the bus accessors can inline them ---------------------------------

inline bool FlashChip::Write(uint32_t word, uint16_t data) {
  const uint8_t cmd = uint8_t(data);
  switch (state_) {
    case FlashState::Programming:
    case FlashState::Erasing:
      return false;  // the chip ignores commands while busy
    case FlashState::Failed:
      // A reset leaves the failed state. On a lenient chip any other cycle also does, and is
      // then taken as the first cycle of a new sequence.
      if (cmd == kFlashCmdReset) {
        state_ = FlashState::ReadArray;
        return false;
      }
      if (!options_.lenientReset) return false;
      state_ = FlashState::ReadArray;
      break;
    case FlashState::ProgramSetup:
      StartProgram(word, data);  // any word, any value
      return true;
    default:
      break;
  }

  const uint32_t at = word & kFlashCommandAddressMask;
  const bool unlock1 = cmd == kFlashCmdUnlock1 && at == kFlashUnlockAddress1;
  const bool unlock2 = cmd == kFlashCmdUnlock2 && at == kFlashUnlockAddress2;
  switch (state_) {
    case FlashState::ReadArray:
      state_ = unlock1 ? FlashState::Unlock1 : FlashState::ReadArray;
      return false;
    case FlashState::Unlock1:
      state_ = unlock2 ? FlashState::Unlock2 : FlashState::ReadArray;
      return false;
    case FlashState::Unlock2:
      if (at == kFlashUnlockAddress1 && cmd == kFlashCmdProgram) {
        state_ = FlashState::ProgramSetup;
      } else if (at == kFlashUnlockAddress1 && cmd == kFlashCmdEraseSetup) {
        state_ = FlashState::EraseUnlock1;
      } else {
        state_ = FlashState::ReadArray;  // F0, or a cycle the chip does not expect
      }
      return false;
    case FlashState::EraseUnlock1:
      state_ = unlock1 ? FlashState::EraseUnlock2 : FlashState::ReadArray;
      return false;
    case FlashState::EraseUnlock2:
      state_ = unlock2 ? FlashState::EraseUnlock3 : FlashState::ReadArray;
      return false;
    case FlashState::EraseUnlock3:
      if (cmd == kFlashCmdSectorErase) {
        StartErase(FlashSectorOfWord(word));
        return true;
      }
      if (cmd == kFlashCmdChipErase && at == kFlashUnlockAddress1) {
        StartErase(-1);
        return true;
      }
      state_ = FlashState::ReadArray;
      return false;
    default:
      return false;
  }
}

inline void FlashChip::StartProgram(uint32_t word, uint16_t data) {
  opWord_ = word;
  opData_ = data;
  Start(FlashState::Programming, uint16_t(~data) & kFlashDQ7);
}

inline void FlashChip::StartErase(int sector) {
  opSector_ = sector;
  Start(FlashState::Erasing, kFlashDQ3);  // DQ7 reads 0 until the cells read 1
}

inline void FlashChip::Start(FlashState busy, uint16_t statusBits) {
  state_ = busy;
  status_ = statusBits;
  readsLeft_ = BusyReads();
  if (readsLeft_ == 0) Finish();
}

inline uint16_t FlashChip::StatusRead(uint32_t word) {
  toggle_ ^= kFlashDQ6;
  if (state_ == FlashState::Failed) return status_ | toggle_ | kFlashDQ5;
  if (readsLeft_ > 0) {
    --readsLeft_;
    return status_ | toggle_;
  }
  Finish();
  if (state_ == FlashState::Failed) return status_ | toggle_ | kFlashDQ5;
  if (endsWithDQ5_ > 0) {
    --endsWithDQ5_;
    return status_ | toggle_ | kFlashDQ5;
  }
  return CellValue(word);
}

}  // namespace vsim
