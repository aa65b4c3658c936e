// The flash chip as the installer meets it: command cycles on the bus, status polling, sector
// geometry, write protection, the cache rule, injected faults and flash.bin.
#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include "camera_fixture.h"

// The tests live in the camera's namespace, so that bus calls mean the camera's.
namespace veltra {
namespace {

using vsim::FlashState;

constexpr uint32_t kUnlockAddress1 = 0xFFE0AAAA;
constexpr uint32_t kUnlockAddress2 = 0xFFE05554;
constexpr uint32_t kBankRegister = 0xFF000100;

template <class Set>
vsim::FlashFaults Faults(Set set) {
  vsim::FlashFaults f;
  set(f);
  return f;
}

struct Cycle {
  uint32_t address;
  uint16_t data;
};

class FlashChipTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    WriteDC_CST(0x04000000);
    WriteIC_CST(0x04000000);
  }

  static void Unlock() {
    BusWrite16(kUnlockAddress1, 0xAA);
    BusWrite16(kUnlockAddress2, 0x55);
  }
  static void StartProgram(uint32_t address, uint16_t word) {
    Unlock();
    BusWrite16(kUnlockAddress1, 0xA0);
    BusWrite16(address, word);
  }
  static void StartSectorErase(uint32_t address) {
    Unlock();
    BusWrite16(kUnlockAddress1, 0x80);
    Unlock();
    BusWrite16(address, 0x30);
  }
  static void StartChipErase() {
    Unlock();
    BusWrite16(kUnlockAddress1, 0x80);
    Unlock();
    BusWrite16(kUnlockAddress1, 0x10);
  }
  static void Reset() { BusWrite16(kFlashBase, 0xF0); }

  // The installer's data polling: 0 when DQ7 shows the expected bit, -1 when DQ5 reports a
  // failure. reads counts the reads it took.
  static int Poll(uint32_t address, uint16_t expected, int* reads = nullptr) {
    for (int n = 1; n < 100000; ++n) {
      uint16_t status = BusRead16(address);
      if ((status & 0x80) == (expected & 0x80)) {
        if (reads) *reads = n;
        return 0;
      }
      if (status & 0x20) {
        if (reads) *reads = n + 1;
        return (BusRead16(address) & 0x80) == (expected & 0x80) ? 0 : -1;
      }
    }
    return -2;  // never ended
  }
  static int Program(uint32_t address, uint16_t word) {
    StartProgram(address, word);
    return Poll(address, word);
  }
  static int EraseSector(uint32_t address) {
    StartSectorErase(address);
    return Poll(address, 0xFFFF);
  }

  // A word of the array, most significant byte first as the camera's memory holds it.
  static uint16_t Cell(uint32_t address) {
    const uint8_t* b = vsim::FlashBytes() + (address - kFlashBase);
    return uint16_t(b[0] << 8 | b[1]);
  }
  static void FillArray(uint8_t byte) { std::memset(vsim::FlashBytes(), byte, kFlashBytes); }
};

TEST_F(FlashChipTest, StatusBitsWhileBusyAndAtTheEnd) {
  const uint32_t a = 0xFFE12340;
  struct Case {
    const char* name;
    uint16_t before;  // the cell's value first
    bool erase;
    uint16_t word;    // programmed (erase: 0xFFFF)
    uint16_t dq7;     // DQ7 while busy
    bool fails;
    uint16_t after;   // the cell once reset
  } cases[] = {
      {"program, bit 7 clear", 0xFFFF, false, 0x1234, 0x80, false, 0x1234},
      {"program, bit 7 set", 0xFFFF, false, 0xAB80, 0x00, false, 0xAB80},
      {"program over programmed bits", 0x0F0F, false, 0x0F00, 0x80, false, 0x0F00},
      {"program 0 to 1", 0x00FF, false, 0xFF00, 0x80, true, 0x0000},
      {"erase", 0x1234, true, 0xFFFF, 0x00, false, 0xFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerOn();
    FillArray(0xFF);
    // The array holds words most significant byte first, as the camera's memory does.
    vsim::FlashBytes()[a - kFlashBase] = uint8_t(c.before >> 8);
    vsim::FlashBytes()[a - kFlashBase + 1] = uint8_t(c.before);
    if (c.erase) {
      StartSectorErase(a);
    } else {
      StartProgram(a, c.word);
    }
    EXPECT_EQ(vsim::FlashChipState(), c.erase ? FlashState::Erasing : FlashState::Programming);
    // Two busy reads by default, at any address: DQ7 the complement, DQ6 toggling, no DQ5.
    uint16_t s1 = BusRead16(a), s2 = BusRead16(kFlashBase);
    for (uint16_t s : {s1, s2}) {
      EXPECT_EQ(s & 0x80, c.dq7);
      EXPECT_EQ(s & 0x20, 0);
    }
    EXPECT_NE(s1 & 0x40, s2 & 0x40);
    if (c.fails) {
      for (int i = 0; i < 3; ++i) {
        uint16_t s = BusRead16(a);
        EXPECT_EQ(s & 0xA0, c.dq7 | 0x20);
      }
      EXPECT_EQ(vsim::FlashChipState(), FlashState::Failed);
      Reset();
    } else {
      EXPECT_EQ(BusRead16(a), c.word);
    }
    EXPECT_EQ(vsim::FlashChipState(), FlashState::ReadArray);
    EXPECT_EQ(BusRead16(a), c.after);
    EXPECT_EQ(vsim::FlashStats().programFailures, c.fails ? 1u : 0u);
  }
}

TEST_F(FlashChipTest, PollingEndsAfterTheConfiguredReads) {
  for (int busy : {0, 1, 7}) {
    SCOPED_TRACE(busy);
    PowerOn();
    vsim::SetFlashOptions({.busyReads = busy});
    int reads = 0;
    StartProgram(0xFFE00010, 0x0000);
    EXPECT_EQ(Poll(0xFFE00010, 0x0000, &reads), 0);
    EXPECT_EQ(reads, busy + 1);
    // A slow chip takes a hundred times as many reads and still succeeds.
    vsim::SetFlashFaults(Faults([](auto& f) { f.slow = true; }));
    StartSectorErase(0xFFE00010);
    EXPECT_EQ(Poll(0xFFE00010, 0xFFFF, &reads), 0);
    EXPECT_EQ(reads, std::max(busy, 1) * vsim::kFlashSlowFactor + 1);
  }
}

TEST_F(FlashChipTest, SectorEraseClearsExactlyTheSectorHoldingTheAddress) {
  struct Case {
    uint32_t address;
    uint32_t start;
    uint32_t bytes;
  } cases[] = {
      {0xFFE00000, 0xFFE00000, 0x10000}, {0xFFE3FFFE, 0xFFE30000, 0x10000},
      {0xFFFE8000, 0xFFFE0000, 0x10000}, {0xFFFF7FFE, 0xFFFF0000, 0x8000},
      {0xFFFF8000, 0xFFFF8000, 0x2000},  {0xFFFFB000, 0xFFFFA000, 0x2000},
      {0xFFFFFFFE, 0xFFFFC000, 0x4000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    FillArray(0x00);
    ASSERT_EQ(EraseSector(c.address), 0);
    const uint8_t* bytes = vsim::FlashBytes();
    const uint32_t first = c.start - kFlashBase, end = first + c.bytes;
    size_t wrong = 0;
    for (uint32_t i = 0; i < kFlashBytes; ++i) wrong += bytes[i] != (i >= first && i < end ? 0xFF : 0x00);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(vsim::FlashSectorOf(c.address), vsim::FlashSectorOf(c.start));
    EXPECT_EQ(vsim::kFlashGeometry[vsim::FlashSectorOf(c.address)].bytes, c.bytes);
  }
  // The geometry covers the chip without a gap.
  uint32_t next = kFlashBase;
  for (const vsim::FlashSector& s : vsim::kFlashGeometry) {
    EXPECT_EQ(s.address, next);
    next += s.bytes;
  }
  EXPECT_EQ(next, 0u);
}

TEST_F(FlashChipTest, CommandCyclesAreDecodedAsTheChipSeesThem) {
  struct Case {
    const char* name;
    std::vector<Cycle> cycles;
    FlashState state;
  } cases[] = {
      {"program set-up", {{kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}, {kUnlockAddress1, 0xA0}},
       FlashState::ProgramSetup},
      {"only A10..A0 decoded", {{0xFFE00AAA, 0xAA}, {0xFFF7D554, 0x55}, {0xFFFFFAAA, 0xA0}},
       FlashState::ProgramSetup},
      {"only D7..D0 decoded", {{kUnlockAddress1, 0x12AA}, {kUnlockAddress2, 0xFF55}, {kUnlockAddress1, 0x80A0}},
       FlashState::ProgramSetup},
      {"erase set-up", {{kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}, {kUnlockAddress1, 0x80},
                        {kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}},
       FlashState::EraseUnlock3},
      {"first unlock at a wrong address", {{0xFFE0AAA8, 0xAA}}, FlashState::ReadArray},
      {"second unlock at a wrong address", {{kUnlockAddress1, 0xAA}, {kUnlockAddress1, 0x55}},
       FlashState::ReadArray},
      {"wrong second unlock data", {{kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x54}}, FlashState::ReadArray},
      {"reset after unlock", {{kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}, {kUnlockAddress1, 0xF0}},
       FlashState::ReadArray},
      {"unknown command", {{kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}, {kUnlockAddress1, 0x90}},
       FlashState::ReadArray},
      {"command at a wrong address", {{kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}, {kUnlockAddress2, 0xA0}},
       FlashState::ReadArray},
      {"erase's second unlock wrong", {{kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}, {kUnlockAddress1, 0x80},
                                       {kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0xAA}},
       FlashState::ReadArray},
      {"chip erase away from 555", {{kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}, {kUnlockAddress1, 0x80},
                                    {kUnlockAddress1, 0xAA}, {kUnlockAddress2, 0x55}, {0xFFE00000, 0x10}},
       FlashState::ReadArray},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerOn();
    const std::vector<uint8_t> before(vsim::FlashBytes(), vsim::FlashBytes() + kFlashBytes);
    for (const Cycle& cycle : c.cycles) BusWrite16(cycle.address, cycle.data);
    EXPECT_EQ(vsim::FlashChipState(), c.state) << vsim::FlashStateName(vsim::FlashChipState());
    EXPECT_EQ(std::memcmp(before.data(), vsim::FlashBytes(), kFlashBytes), 0);
  }

  // After A0, an F0 is the word to program, not a reset.
  FillArray(0xFF);
  EXPECT_EQ(Program(0xFFE00100, 0x00F0), 0);
  EXPECT_EQ(BusRead16(0xFFE00100), 0x00F0);
}

TEST_F(FlashChipTest, ChipEraseClearsEverySectorAndCountsItsTime) {
  FillArray(0x5A);
  StartChipErase();
  EXPECT_EQ(Poll(0xFFF00100, 0xFFFF), 0);
  const uint8_t* bytes = vsim::FlashBytes();
  EXPECT_TRUE(std::all_of(bytes, bytes + kFlashBytes, [](uint8_t b) { return b == 0xFF; }));
  const vsim::FlashCounters& stats = vsim::FlashStats();
  EXPECT_EQ(stats.chipErases, 1u);
  for (uint32_t n : stats.sectorErases) EXPECT_EQ(n, 1u);
  EXPECT_EQ(stats.estimatedUs, vsim::kFlashTiming.chipEraseUs);
}

TEST_F(FlashChipTest, WriteProtectedBankRefusesEveryWrite) {
  FillArray(0xFF);
  RegWrite32(kBankRegister, 0x100);
  StartProgram(0xFFE00000, 0x1234);
  EXPECT_EQ(vsim::FlashChipState(), FlashState::ReadArray);
  EXPECT_EQ(vsim::FlashStats().refusedWrites, 4u);
  RegWrite32(kBankRegister, 0x0FF);  // other bits do not protect
  EXPECT_EQ(Program(0xFFE00000, 0x1234), 0);
  EXPECT_EQ(BusRead16(0xFFE00000), 0x1234);
  EXPECT_EQ(vsim::FlashStats().refusedWrites, 4u);
}

TEST_F(FlashChipTest, OperationsStartedWithACacheOnAreFaults) {
  PowerOn();  // both caches on, as the camera starts
  EXPECT_EQ(Program(0xFFE00000, 0x0000), 0);  // still carried out
  WriteDC_CST(0x04000000);
  EXPECT_EQ(EraseSector(0xFFE10000), 0);      // instruction cache still on
  WriteIC_CST(0x04000000);
  EXPECT_EQ(Program(0xFFE00002, 0x0000), 0);
  WriteIC_CST(0x0C000000);                    // neither enables nor disables
  EXPECT_EQ(Program(0xFFE00004, 0x0000), 0);
  WriteDC_CST(0x02000000);
  EXPECT_EQ(Program(0xFFE00006, 0x0000), 0);
  EXPECT_EQ(vsim::FlashStats().cacheFaults, 3u);
  EXPECT_EQ(vsim::FlashStats().cacheFaultAddresses,
            (std::vector<uint32_t>{0xFFE00000, 0xFFE10000, 0xFFE00006}));
  // The unlock cycles alone are no fault.
  Unlock();
  Reset();
  EXPECT_EQ(vsim::FlashStats().cacheFaults, 3u);
}

TEST_F(FlashChipTest, InjectedFaultsFailTheirAttemptsThenClear) {
  FillArray(0x00);
  vsim::FlashFaults faults;
  faults.eraseFails[5] = 2;
  faults.programFails[0xFFE00200] = 1;
  faults.stuckAtZero.push_back({0xFFE20010, 0x0100});
  ASSERT_TRUE(vsim::SetFlashFaults(faults));

  // Sector 5 fails twice, left neither as it was nor erased: words erased, words as they were,
  // words with some of their bits back at 1. Then it erases.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(EraseSector(0xFFE50000), -1);
    Reset();
    size_t erased = 0, old = 0, partly = 0;
    for (uint32_t a = 0xFFE50000; a < 0xFFE60000; a += 2) {
      const uint16_t v = Cell(a);
      (v == 0xFFFF ? erased : v == 0x0000 ? old : partly)++;
    }
    EXPECT_GT(erased, 0u);
    EXPECT_GT(old, 0u);
    EXPECT_GT(partly, 0u);
    EXPECT_EQ(Cell(0xFFE4FFFE), 0x0000);  // the sectors around it untouched
    EXPECT_EQ(Cell(0xFFE60000), 0x0000);
  }
  EXPECT_EQ(EraseSector(0xFFE50000), 0);
  EXPECT_EQ(BusRead16(0xFFE5FFFE), 0xFFFF);

  // The word at 0xFFE00200 fails once, some of its zeros already there; programming it again
  // without an erase fails too (the chip promises nothing for it), after an erase it programs.
  ASSERT_EQ(EraseSector(0xFFE00000), 0);
  EXPECT_EQ(Program(0xFFE00200, 0x1234), -1);
  EXPECT_EQ(BusRead16(0xFFE00200) & 0x20, 0x20);
  Reset();
  const uint16_t partly = BusRead16(0xFFE00200);
  EXPECT_NE(partly, 0xFFFF);
  EXPECT_NE(partly, 0x1234);
  EXPECT_EQ(partly & 0x1234, 0x1234);  // only bits the data wants at 0 were cleared
  EXPECT_EQ(Program(0xFFE00200, 0x1234), -1);
  Reset();
  EXPECT_EQ(Program(0xFFE00202, 0x5678), 0);  // its neighbours program
  ASSERT_EQ(EraseSector(0xFFE00000), 0);
  EXPECT_EQ(Program(0xFFE00200, 0x1234), 0);
  EXPECT_EQ(BusRead16(0xFFE00200), 0x1234);

  // A stuck bit fails the erase of its sector, and any program that needs it set.
  EXPECT_EQ(EraseSector(0xFFE20000), -1);
  Reset();
  EXPECT_EQ(BusRead16(0xFFE20010), 0xFEFF);
  EXPECT_EQ(BusRead16(0xFFE20012), 0xFFFF);
  EXPECT_EQ(Program(0xFFE20010, 0xFFFF), -1);
  Reset();
  EXPECT_EQ(Program(0xFFE20010, 0x12AB), 0);

  const vsim::FlashCounters& stats = vsim::FlashStats();
  EXPECT_EQ(stats.sectorErases[5], 3u);
  EXPECT_EQ(stats.eraseFailures, 3u);
  EXPECT_EQ(stats.programFailures, 3u);

  // Faults off the chip are refused as a whole.
  std::string error;
  EXPECT_FALSE(vsim::SetFlashFaults(Faults([](auto& f) { f.eraseFails[35] = 1; }), &error));
  EXPECT_NE(error.find("sector"), std::string::npos);
  EXPECT_FALSE(vsim::SetFlashFaults(Faults([](auto& f) { f.programFails[0xFFE00001] = 1; }), &error));
  EXPECT_FALSE(vsim::SetFlashFaults(Faults([](auto& f) { f.stuckAtZero = {{0x00001000, 1}}; }), &error));
}

// A program that fails or is cut short leaves some of the zeros it was to make, drawn from the
// seed: never none (the word changed), never all when there were two or more (the word is not
// right), and never a bit the data wants at 1.
TEST(FlashChipOutcome, AnUnfinishedProgramLeavesSomeOfItsZeros) {
  struct Case {
    const char* name;
    uint16_t cell, data;
  } cases[] = {
      {"erased word", 0xFFFF, 0x1234},       {"one zero to make", 0xFFFF, 0xFFFE},
      {"two zeros to make", 0xFFFF, 0x7FFE}, {"over programmed bits", 0x0F0F, 0x0300},
      {"nothing to make", 0x1234, 0x1234},
  };
  for (const Case& c : cases) {
    for (bool cut : {false, true}) {
      std::set<uint16_t> seen;
      for (uint64_t seed = 1; seed <= 64; ++seed) {
        SCOPED_TRACE(testing::Message()
                     << c.name << (cut ? ", cut" : ", failed") << ", seed " << seed);
        vsim::FlashChip chip;
        vsim::FlashFaults faults;
        faults.seed = seed;
        if (!cut) faults.programFails[kFlashBase + 0x40] = 1;
        chip.SetFaults(faults);
        const uint32_t word = 0x20;
        chip.Bytes()[2 * word] = uint8_t(c.cell >> 8);
        chip.Bytes()[2 * word + 1] = uint8_t(c.cell);
        for (Cycle cycle : {Cycle{0x555, 0xAA}, Cycle{0x2AA, 0x55}, Cycle{0x555, 0xA0}})
          chip.Write(cycle.address, cycle.data);
        chip.Write(word, c.data);
        if (cut) {
          EXPECT_EQ(chip.CutPower(), FlashState::Programming);
        } else {
          while (chip.State() == FlashState::Programming) chip.Read(word);
          EXPECT_EQ(chip.State(), FlashState::Failed);
          chip.Write(0, 0xF0);
        }
        const uint16_t v = chip.Read(word);
        const uint16_t toClear = c.cell & uint16_t(~c.data);
        EXPECT_EQ(v & uint16_t(~toClear), c.cell & uint16_t(~toClear));  // nothing else changed
        if (toClear != 0) {
          EXPECT_NE(v, c.cell);
        }
        if (std::popcount(toClear) > 1) {
          EXPECT_NE(v, c.cell & c.data);
        }
        seen.insert(v);
      }
      // The seed decides: more than one outcome where more than one is possible.
      EXPECT_EQ(seen.size() > 1, std::popcount(uint16_t(c.cell & ~c.data)) > 1) << c.name;
    }
  }
  // The same seed, the same outcome.
  auto failedErase = [](uint64_t seed) {
    vsim::FlashChip chip;
    chip.SetFaults([&] {
      vsim::FlashFaults f;
      f.seed = seed;
      f.eraseFails[3] = 1;
      return f;
    }());
    std::memset(chip.Bytes() + 0x30000, 0x5A, 0x10000);
    for (Cycle cycle : {Cycle{0x555, 0xAA}, Cycle{0x2AA, 0x55}, Cycle{0x555, 0x80},
                        Cycle{0x555, 0xAA}, Cycle{0x2AA, 0x55}, Cycle{0x18000, 0x30}})
      chip.Write(cycle.address, cycle.data);
    while (chip.State() == FlashState::Erasing) chip.Read(0x18000);
    return std::vector<uint8_t>(chip.Bytes() + 0x30000, chip.Bytes() + 0x40000);
  };
  EXPECT_EQ(failedErase(7), failedErase(7));
  EXPECT_NE(failedErase(7), failedErase(8));
}

TEST_F(FlashChipTest, AFailedChipNeedsAResetUnlessItIsLenient) {
  for (bool lenient : {false, true}) {
    SCOPED_TRACE(lenient ? "lenient" : "by default");
    PowerOn();
    WriteDC_CST(0x04000000);
    WriteIC_CST(0x04000000);
    if (lenient) vsim::SetFlashOptions({.lenientReset = true});
    vsim::SetFlashFaults(Faults([](auto& f) { f.eraseFails[0] = 1; }));
    EXPECT_EQ(EraseSector(0xFFE00000), -1);
    // By default the new sequence is ignored and the chip still reports the failure; a lenient
    // chip takes it as an implicit reset and erases.
    EXPECT_EQ(EraseSector(0xFFE00000), lenient ? 0 : -1);
    EXPECT_EQ(vsim::FlashStats().sectorErases[0], lenient ? 2u : 1u);
    Reset();
    EXPECT_EQ(EraseSector(0xFFE00000), 0);
  }
}

TEST_F(FlashChipTest, TimeEstimateSumsTypicalTimesAndCanMoveTheClock) {
  const uint64_t start = vsim::Camera().nowMs;
  for (uint32_t s = 0; s < 2; ++s) ASSERT_EQ(EraseSector(kFlashBase + s * 0x10000), 0);
  for (uint32_t i = 0; i < 100; ++i) ASSERT_EQ(Program(kFlashBase + 2 * i, uint16_t(i)), 0);
  EXPECT_EQ(vsim::FlashStats().estimatedUs, 2 * 700'000u + 100 * 11u);
  EXPECT_EQ(vsim::Camera().nowMs, start);  // by default the clock stays

  vsim::SetFlashOptions({.advanceClock = true});
  ASSERT_EQ(EraseSector(0xFFFFC000), 0);
  ASSERT_EQ(Program(0xFFFFC000, 0), 0);
  EXPECT_EQ(vsim::Camera().nowMs, start + 700);  // whole ms of the chip time since
  // A failure counts the maximum time.
  vsim::SetFlashFaults(Faults([](auto& f) { f.eraseFails[34] = 1; }));
  EXPECT_EQ(EraseSector(0xFFFFC000), -1);
  EXPECT_EQ(vsim::FlashStats().estimatedUs, 3 * 700'000u + 101 * 11u + 15'000'000u);
}

TEST_F(FlashChipTest, AccessesOffTheChipAreBusFaults) {
  const std::vector<uint8_t> before(vsim::FlashBytes(), vsim::FlashBytes() + kFlashBytes);
  EXPECT_EQ(BusRead16(0xFFE00001), 0xFFFF);
  EXPECT_EQ(BusRead16(0xFFDFFFFE), 0xFFFF);
  BusWrite16(0xFFE0AAAB, 0xAA);
  BusWrite16(0x0000AAAA, 0xAA);
  EXPECT_EQ(vsim::FlashStats().busFaults, 4u);
  EXPECT_EQ(vsim::FlashChipState(), FlashState::ReadArray);
  EXPECT_EQ(std::memcmp(before.data(), vsim::FlashBytes(), kFlashBytes), 0);
}

TEST_F(FlashChipTest, ANewCameraHoldsItsCurrentFirmware) {
  auto text = [](uint32_t offset) { return std::string(reinterpret_cast<const char*>(vsim::FlashBytes() + offset)); };
  EXPECT_EQ(text(0), "QV410 firmware 1.0.2");
  EXPECT_EQ(text(0x100000), "QV410 resources 1.0.2");
  EXPECT_EQ(vsim::FlashBytes()[0x1EFFFF], 0xFF);  // between the resources and the boot block
  EXPECT_EQ(text(0x1F0000), "QV410 boot block");

  config_.product = "ORVIK LUMAVISTA QV460";
  config_.firmware = 0x01020300;
  PowerOn();
  EXPECT_EQ(text(0), "QV460 firmware 1.2.3");
  const std::vector<uint8_t> image = vsim::MakeFlashImage("qv460", 0x01020300);
  EXPECT_EQ(std::memcmp(image.data(), vsim::FlashBytes(), kFlashBytes), 0);
}

TEST_F(FlashChipTest, FlashFileRoundTripAndWrongSize) {
  const std::filesystem::path file = root_ / "flash.bin";
  ASSERT_EQ(EraseSector(0xFFE00000), 0);
  ASSERT_EQ(Program(0xFFE00000, 0x4321), 0);
  std::string error;
  ASSERT_TRUE(vsim::SaveFlash(file, &error)) << error;
  EXPECT_EQ(std::filesystem::file_size(file), kFlashBytes);
  EXPECT_FALSE(std::filesystem::exists(root_ / "flash.bin.tmp"));

  config_.flashFile = file;
  PowerOn();
  EXPECT_EQ(vsim::FlashLoadError(), "");
  EXPECT_EQ(BusRead16(0xFFE00000), 0x4321);
  EXPECT_EQ(BusRead16(0xFFE00002), 0xFFFF);

  // A file of the wrong size is refused with its size; the array stays as it was.
  std::filesystem::resize_file(file, kFlashBytes - 2);
  EXPECT_FALSE(vsim::LoadFlash(file, &error));
  EXPECT_NE(error.find(std::to_string(kFlashBytes - 2) + " bytes"), std::string::npos) << error;
  EXPECT_EQ(BusRead16(0xFFE00000), 0x4321);
  EXPECT_FALSE(vsim::LoadFlash(root_ / "missing.bin", &error));
  EXPECT_NE(error.find("missing.bin"), std::string::npos);

  // Powered on with it, the chip is erased and the reason kept.
  PowerOn();
  EXPECT_NE(vsim::FlashLoadError(), "");
  EXPECT_EQ(BusRead16(0xFFE00000), 0xFFFF);

  // Writing where no file can be made fails without leaving anything behind.
  EXPECT_FALSE(vsim::SaveFlash(root_ / "no-such-folder" / "flash.bin", &error));
  EXPECT_FALSE(std::filesystem::exists(root_ / "no-such-folder"));
}

}  // namespace
}  // namespace veltra
