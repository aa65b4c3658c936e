// Flash programming and the whole install on a simulated camera with its flash chip.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "package_fixture.h"
#include "update/app/panels.h"
#include "update/flash/flash.h"
#include "update/flash/install.h"
#include "update/package/verify.h"
#include "update/ui/feedback.h"

// The tests live in the camera's namespace, so that file calls mean the camera's.
namespace veltra {

namespace {

using Lines = std::vector<std::string>;

class InstallTest : public PackageTest {
 protected:
  void SetUp() override {
    PackageTest::SetUp();
    std::filesystem::copy_file(std::filesystem::path(QV_BINARY_DIR) / "UPDATE.CRS", Card("SYSTEM/UPDATE.CRS.default"));
  }
  // An empty SYSTEM folder holding only the installer's resources, for a case of its own.
  void FreshCard() const {
    std::filesystem::remove_all(Card("SYSTEM"));
    std::filesystem::create_directories(Card("SYSTEM"));
    std::filesystem::copy_file(std::filesystem::path(QV_BINARY_DIR) / "UPDATE.CRS", Card("SYSTEM/UPDATE.CRS.default"));
  }
  void WriteFullPackage(const fwpkg::ImageSpec& fw, const fwpkg::ImageSpec& rs) const {
    WritePackage(fwpkg::BuildImageFile(fw), fwpkg::BuildImageFile(rs));
    std::filesystem::rename(Card("SYSTEM/UPDATE.CRS.default"), Card("SYSTEM/UPDATE.CRS"));
  }
  // Start, Yes, Agree, Update; the run ends when the input has run out.
  vsim::RunResult Update(bool pressShutdown = false) {
    for (uint16_t key : {vsim::kKeySoftLeft, vsim::kKeySoftLeft, vsim::kKeySoftLeft, vsim::kKeySoftMiddle}) {
      vsim::PushKey(key, 0);
    }
    if (pressShutdown) vsim::PushKey(vsim::kKeySoftRight, 0);
    vsim::SetIdleLimitMs(0);
    return vsim::Run([] { entry(); });
  }
  bool InFlash(const fwpkg::ImageSpec& s) const {
    return std::memcmp(vsim::FlashBytes() + (s.startAddress - kFlashBase), s.image.data(), s.image.size()) == 0;
  }
  std::vector<int16_t> Sounds() const {
    std::vector<int16_t> ids;
    for (const vsim::PlayedSound& s : vsim::Camera().sounds) ids.push_back(s.id);
    return ids;
  }
  // The installer as it stands when "Update" is pressed: frame, sounds, both images verified.
  static void StartVerified() {
    StartInstallerFrame();
    if (SNDOpenSoundChannel(&gSoundChannel) == 0) SetupSound();
    ASSERT_EQ(GetInstallerFilenames(), 0);
    ASSERT_EQ(VerifyInstallerFiles(), 0);
  }
  static uint32_t SectorErases() {
    uint32_t n = 0;
    for (uint32_t count : vsim::FlashStats().sectorErases) n += count;
    return n;
  }
};

// The cycles of a word program, as the installer writes them.
void StartProgram(uint32_t address, uint16_t word) {
  BusWrite16(kFlashUnlockAddr1, fmUnlockCmd1);
  BusWrite16(kFlashUnlockAddr2, fmUnlockCmd2);
  BusWrite16(kFlashUnlockAddr1, fmWrSetupCmd);
  BusWrite16(address, word);
}

}  // namespace

TEST_F(InstallTest, ASuccessfulUpdateLeavesBothImagesInFlashAndNothingOnTheCard) {
  const fwpkg::ImageSpec fw = Firmware(), rs = Resources();
  WriteFullPackage(fw, rs);
  ASSERT_FALSE(InFlash(fw));
  vsim::RunResult r = Update(true);
  EXPECT_EQ(r.end, vsim::RunEnd::kPoweredDown);  // Shutdown on panel 5
  EXPECT_EQ(gCurPanel, kPanelDone);
  EXPECT_TRUE(InFlash(fw));
  EXPECT_TRUE(InFlash(rs));
  for (const char* name : {"UPDATE.CAM", "UPDATE.CRS", "QV410105.BIN", "RS410105.BIN", "UPDATE.LOG"}) {
    EXPECT_FALSE(OnCard(name)) << name;
  }
  // Intro at start, four soft keys, intro for success, the soft key of Shutdown.
  EXPECT_EQ(Sounds(), (std::vector<int16_t>{kUIIntroSnd, kUISoftkeySnd, kUISoftkeySnd, kUISoftkeySnd,
                                            kUISoftkeySnd, kUIIntroSnd, kUISoftkeySnd}));
  // A step per image, per sector erased and per 64 KiB programmed, and one last step after the
  // files are removed: one more than the bar's maximum, which then shows full.
  EXPECT_EQ(gProgressBarValue, gProgressBarMax + 1);
  EXPECT_EQ(gCodeDone, 1);
  EXPECT_EQ(gUpdateInProgress, 0);
  EXPECT_EQ(vsim::FlashStats().cacheFaults, 0u);
}

TEST_F(InstallTest, RetriesUpToFiveTimes) {
  struct Case {
    const char* name;
    vsim::FlashFaults faults;
    bool success;
    Lines log;  // lines the log starts with, when the package stays
  } cases[] = {
      {"resource erase fails three times", [] {
         vsim::FlashFaults f;
         f.eraseFails[16] = 3;
         return f;
       }(), true, {}},
      {"firmware program fails four times", [] {
         vsim::FlashFaults f;
         f.programFails[kFlashBase + 0x100] = 4;
         return f;
       }(), true, {}},
      {"firmware erase fails five times", [] {
         vsim::FlashFaults f;
         f.eraseFails[0] = 5;
         return f;
       }(), false,
       {"Erasing sector failed!", "Erasing sector failed!", "Erasing sector failed!", "Erasing sector failed!",
        "Erasing sector failed!", "Aborted /B/SYSTEM/QV410105.BIN upgrade process."}},
      {"resource program fails five times", [] {
         vsim::FlashFaults f;
         f.programFails[0xFFF00010] = 5;
         return f;
       }(), false, {"ProgramFlash: flashAddr = fff00010 failed", "ProgramFlash: dataIn = "}},
  };
  // A chip that leaves its failed state only on the reset command, and one that also leaves it
  // on the next command: the installer must recover on both.
  for (bool strict : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (strict ? ", strict chip" : ", lenient chip"));
      FreshCard();
      const fwpkg::ImageSpec fw = Firmware(), rs = Resources();
      WriteFullPackage(fw, rs);
      PowerOn();
      ASSERT_TRUE(vsim::SetFlashFaults(c.faults));
      vsim::SetFlashOptions({.lenientReset = !strict});
      Update();
      EXPECT_EQ(InFlash(fw), c.success || std::string(c.name).find("resource") != std::string::npos);
      EXPECT_EQ(InFlash(rs), c.success);
      EXPECT_EQ(gCurPanel, c.success ? kPanelDone : kPanelError);
      EXPECT_EQ(OnCard("UPDATE.CAM"), !c.success);  // a failed install keeps the package
      EXPECT_EQ(Sounds().back(), c.success ? kUIIntroSnd : kUIAlertSnd);
      Lines log = LogLines();
      ASSERT_GE(log.size(), c.log.size());
      for (size_t i = 0; i < c.log.size(); ++i) EXPECT_EQ(log[i].rfind(c.log[i], 0), 0u) << log[i];
      if (!c.success) {
        EXPECT_EQ(log.back().rfind("Aborted ", 0), 0u);
      }
    }
  }
}

TEST_F(InstallTest, APackageThatCannotBePlacedIsRefusedBeforeAnythingIsErased) {
  struct Case {
    const char* name;
    uint32_t firmwareStart;
    uint32_t resourcesStart = fwpkg::kDefaultResourceStart;
  } cases[] = {
      {"firmware where the resources go", 0xFFF00000},
      {"odd start", 0xFFE00001},
      {"start outside the flash", 0x00100000},
      // The flash's top 64 KiB start the camera: a sector erase of 64 KiB there would wipe its
      // first boot sector and leave the others programmed over old contents.
      {"firmware in the boot sectors", 0xFFFF0000},
      {"resources erasing the firmware's last sector", 0xFFE00000, 0xFFE01000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCard();
    fwpkg::ImageSpec fw = Firmware(), rs = Resources();
    fw.startAddress = c.firmwareStart;
    rs.startAddress = c.resourcesStart;
    WriteFullPackage(fw, rs);
    PowerOn();
    const std::vector<uint8_t> before(vsim::FlashBytes(), vsim::FlashBytes() + kFlashBytes);
    Update();
    EXPECT_EQ(gErrCode, kErrFileCorrupt);
    EXPECT_EQ(gCurPanel, kPanelError);
    const vsim::FlashCounters& stats = vsim::FlashStats();
    EXPECT_EQ(std::count(stats.sectorErases.begin(), stats.sectorErases.end(), 0u), vsim::kFlashSectorCount);
    EXPECT_EQ(stats.wordsProgrammed, 0u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), vsim::FlashBytes()));
  }
}

TEST_F(InstallTest, InternalUsePackageKeepsItsFilesAndMovesTheRegion) {
  for (uint32_t packageRegion : {8u, 1u}) {
    SCOPED_TRACE(packageRegion);
    FreshCard();
    fwpkg::ImageSpec fw = Firmware(), rs = Resources();
    fw.designation = rs.designation = "LAB-7";
    fw.rgnc = rs.rgnc = packageRegion;
    WriteFullPackage(fw, rs);
    WriteCardFile("SYSTEM/UPDATE.LOG", "earlier\r\n");
    PowerOn();
    Update();
    EXPECT_EQ(gCurPanel, kPanelDone);
    EXPECT_TRUE(InFlash(fw) && InFlash(rs));
    for (const char* name : {"UPDATE.CAM", "UPDATE.CRS", "QV410105.BIN", "RS410105.BIN", "UPDATE.LOG"}) {
      EXPECT_TRUE(OnCard(name)) << name;
    }
    EXPECT_EQ(vsim::Camera().eepromFlushed, packageRegion != 1);
    EXPECT_EQ(vsim::Camera().config.region, packageRegion);
  }
}

TEST_F(InstallTest, EraseCases) {
  struct Case {
    uint32_t first, count;
    std::vector<uint32_t> erased;  // sectors of the map erased one by one
    bool chip;
  } cases[] = {
      {5, 0, {}, false},
      {3, 2, {3, 4}, false},
      {31, 4, {31, 32, 33, 34}, false},
      {33, 4, {33, 34}, true},  // past the last sector: the whole chip, and no further sector
      {40, 3, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
    PowerOn();
    vsim::Run([&] {
      StartInstallerFrame();
      SetFlashCmd(0);
      gProgressBarMax = 100;
      EXPECT_EQ(EraseFlash(c.first, c.count), 0);
    });
    const vsim::FlashCounters& s = vsim::FlashStats();
    std::vector<uint32_t> erased;
    for (uint32_t i = 0; i < s.sectorErases.size(); ++i) {
      if (s.sectorErases[i] > s.chipErases) erased.push_back(i);  // a chip erase counts every sector
    }
    EXPECT_EQ(erased, c.erased);
    EXPECT_EQ(s.chipErases, c.chip ? 1u : 0u);
    EXPECT_EQ(s.cacheFaults, 0u);
    EXPECT_EQ(gProgressBarValue, c.erased.size() + (c.chip ? 1 : 0));
  }
}

TEST_F(InstallTest, ProgramFailureLogsBothLinesAndSwitchesTheCachesBackOn) {
  PowerOn();
  gStrLogFileName = "/B/SYSTEM/UPDATE.LOG";
  vsim::Run([&] {
    StartInstallerFrame();
    SetFlashCmd(0);
    gProgressBarMax = 100;
    ASSERT_EQ(EraseFlash(16, 1), 0);
    const uint8_t data[6] = {0x12, 0x34, 0xFF, 0x00, 0xAB, 0xCD};
    // A 64 KiB boundary makes a progress step before the first word.
    const uint32_t before = gProgressBarValue;
    ASSERT_EQ(ProgramFlash(0xFFF00000, reinterpret_cast<const uint16_t*>(data), 6), 0);
    EXPECT_EQ(gProgressBarValue, before + 1);
    EXPECT_EQ(vsim::FlashBytes()[0x100000], 0x12);  // the processor's byte order
    EXPECT_EQ(vsim::FlashBytes()[0x100001], 0x34);
    // Bits can only be cleared: 0x00FF over 0xFF00 cannot be programmed.
    const uint8_t up[2] = {0x00, 0xFF};
    EXPECT_EQ(ProgramFlash(0xFFF00002, reinterpret_cast<const uint16_t*>(up), 2), -1);
    // An odd count programs the last byte with its partner left erased.
    const uint8_t odd[3] = {0x01, 0x02, 0x03};
    ASSERT_EQ(ProgramFlash(0xFFF00010, reinterpret_cast<const uint16_t*>(odd), 3), 0);
    EXPECT_EQ(vsim::FlashBytes()[0x100012], 0x03);
    EXPECT_EQ(vsim::FlashBytes()[0x100013], 0xFF);
  });
  const Lines log = LogLines();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "ProgramFlash: flashAddr = fff00002 failed");
  EXPECT_EQ(log[1].rfind("ProgramFlash: dataIn = ff, dataOut = ", 0), 0u);
  const auto& writes = vsim::Camera().registerWrites;
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[writes.size() - 2].kind, vsim::RegisterWrite::kDataCache);
  EXPECT_EQ(writes[writes.size() - 2].value, kCacheEnable);
  EXPECT_EQ(writes.back().kind, vsim::RegisterWrite::kInstructionCache);
  EXPECT_EQ(writes.back().value, kCacheEnable);
}

TEST_F(InstallTest, ProgressMaximumAndLoading) {
  fwpkg::ImageSpec fw = Firmware(), rs = Resources();
  fw.image = Pattern(0x10000, 2);         // with its header: two sectors
  rs.startAddress = 0xFFF0FFF0;           // 16 bytes before a boundary
  rs.image = Pattern(100, 3);             // two sectors
  WriteFullPackage(fw, rs);
  PowerOn();
  vsim::Run([&] {
    StartInstallerFrame();
    ASSERT_EQ(GetInstallerFilenames(), 0);
    ASSERT_EQ(VerifyInstallerFiles(), 0);
    CalcProgressBarMax();
    EXPECT_EQ(gProgressBarMax, 2u + 2 * 2 + 2 * 2);

    void* block = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(fpLoadFile(&gFile[1], &block, &length), 0);
    EXPECT_EQ(length, gFile[1].header.trailerOffset);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(block) + 64, rs.image.data(), rs.image.size()), 0);
    MMCaptureBufferFree(block);

    uint8_t small[80];
    void* given = small;
    length = sizeof small;
    EXPECT_EQ(fpLoadFile(&gFile[1], &given, &length), -1);  // the caller's block is too small
    EXPECT_EQ(length, sizeof small);

    InstallInfo missing = gFile[1];
    std::snprintf(missing.fileName, sizeof missing.fileName, "/B/SYSTEM/GONE.BIN");
    block = nullptr;
    EXPECT_GT(fpLoadFile(&missing, &block, &length), 0);  // the environment's error number
    EXPECT_EQ(block, nullptr);

    void* all = MMCaptureBufferMalloc(vsim::CaptureBufferFree());
    block = nullptr;
    EXPECT_EQ(fpLoadFile(&gFile[0], &block, &length), 12);  // no memory
    MMCaptureBufferFree(all);
  });
}

TEST_F(InstallTest, CommandTableForBothWiringsOfTheDataLines) {
  struct Case {
    int mode;
    uint16_t dq7, dq6, dq5, unlock1, unlock2, eraseSetup, chipErase, sectorErase, programSetup, reset;
  } cases[] = {
      {0, 0x0080, 0x0040, 0x0020, 0x00AA, 0x0055, 0x0080, 0x0010, 0x0030, 0x00A0, 0x00F0},
      // Data lines wired in reverse: bit 0 of each word becomes bit 15.
      {1, 0x0100, 0x0200, 0x0400, 0x5500, 0xAA00, 0x0100, 0x0800, 0x0C00, 0x0500, 0x0F00},
      {-2, 0x0100, 0x0200, 0x0400, 0x5500, 0xAA00, 0x0100, 0x0800, 0x0C00, 0x0500, 0x0F00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    SetFlashCmd(0);
    fmEraseCmd = fmErChipCmd;  // as a chip erase leaves it
    SetFlashCmd(c.mode);
    EXPECT_EQ(fmDQ7Mask, c.dq7);
    EXPECT_EQ(fmDQ6Mask, c.dq6);
    EXPECT_EQ(fmDQ5Mask, c.dq5);
    EXPECT_EQ(fmUnlockCmd1, c.unlock1);
    EXPECT_EQ(fmUnlockCmd2, c.unlock2);
    EXPECT_EQ(fmErSetupCmd, c.eraseSetup);
    EXPECT_EQ(fmErChipCmd, c.chipErase);
    EXPECT_EQ(fmErSectCmd, c.sectorErase);
    EXPECT_EQ(fmWrSetupCmd, c.programSetup);
    EXPECT_EQ(fmRdResetCmd, c.reset);
    EXPECT_EQ(fmEraseCmd, c.sectorErase);
  }
}

TEST_F(InstallTest, PollingReadsDQ7AgainAfterDQ5AndGivesUpOnAChipThatNeverEnds) {
  static constexpr uint32_t kAddress = 0xFFF80000;  // erased on a new camera
  static constexpr uint16_t kWord = 0x1234;         // DQ7 clear: busy status shows it set
  struct Case {
    const char* name;
    vsim::FlashFaults faults;
    int busyReads;
    int16_t result;
    vsim::FlashState after;
  } cases[] = {
      {"ends", {}, 2, 0, vsim::FlashState::ReadArray},
      {"reaches its time limit as it completes", [] {
         vsim::FlashFaults f;
         f.endsWithDQ5 = 1;
         return f;
       }(), 2, 0, vsim::FlashState::ReadArray},
      {"fails", [] {
         vsim::FlashFaults f;
         f.programFails[kAddress] = 1;
         return f;
       }(), 2, -1, vsim::FlashState::Failed},
      // Neither DQ7 nor DQ5 ever changes: the polling gives up instead of hanging the camera.
      {"never ends", {}, std::numeric_limits<int>::max(), -1, vsim::FlashState::Programming},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PowerOn();
    vsim::FlashOptions options;
    options.busyReads = c.busyReads;
    vsim::SetFlashOptions(options);
    ASSERT_TRUE(vsim::SetFlashFaults(c.faults));
    WriteDC_CST(kCacheDisable);
    WriteIC_CST(kCacheDisable);
    SetFlashCmd(0);
    StartProgram(kAddress, kWord);
    EXPECT_EQ(CheckFlashPolling(kAddress, kWord), c.result);
    EXPECT_EQ(vsim::FlashChipState(), c.after);
    if (c.result == 0) {
      EXPECT_EQ(BusRead16(kAddress), kWord);
    }
  }
}

TEST_F(InstallTest, EraseClearsTheBanksWriteProtectBitAndLeavesTheFlashWritable) {
  const uint32_t bank = vxImmrGet() + kBankRegisterOffset;
  RegWrite32(bank, 0x00F00901);  // protected, with other bits that must stay
  vsim::Run([&] {
    StartInstallerFrame();
    SetFlashCmd(0);
    EXPECT_EQ(EraseFlash(16, 1), 0);
    EXPECT_EQ(RegRead32(bank), 0x00F00801u);
    const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ProgramFlash(0xFFF00000, reinterpret_cast<const uint16_t*>(data), 4), 0);
  });
  EXPECT_EQ(vsim::FlashStats().refusedWrites, 0u);
  EXPECT_EQ(vsim::FlashStats().sectorErases[16], 1u);
  const uint8_t* sector = vsim::FlashBytes() + 0x100000;
  EXPECT_EQ(std::vector<uint8_t>(sector, sector + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
  EXPECT_TRUE(std::all_of(sector + 4, sector + 0x10000, [](uint8_t b) { return b == 0xFF; }));
}

TEST_F(InstallTest, ARetryAfterAChipEraseErasesItsSectorsAgain) {
  // A resource image whose base address puts its range at sector 34 and one past the last:
  // each attempt erases sector 34, then the whole chip.
  fwpkg::ImageSpec fw = Firmware(), rs = Resources();
  rs.startAddress = 0xFFFFC000;
  rs.baseAddress = rs.startAddress - 0x22FFF0;
  rs.image = Pattern(64, 9);
  struct Case {
    const char* name;
    vsim::FlashFaults faults;
    size_t eraseFailures;  // "Erasing sector failed!" lines
  } cases[] = {
      // The first words are in flash when the third fails: sector 34 must really be erased.
      {"program fails after the chip erase", [] {
         vsim::FlashFaults f;
         f.programFails[0xFFFFC004] = 1;
         return f;
       }(), 0},
      {"chip erase fails", [] {
         vsim::FlashFaults f;
         f.eraseFails[5] = 1;
         return f;
       }(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCard();
    WriteFullPackage(fw, rs);
    PowerOn();
    ASSERT_TRUE(vsim::SetFlashFaults(c.faults));
    vsim::Run([&] {
      // The start-up checks refuse this placement (it reaches the boot sectors); fpUpgrade on its
      // own still erases what its sector count gives.
      StartInstallerFrame();
      ASSERT_EQ(GetInstallerFilenames(), 0);
      std::snprintf(gFile[1].fileName, sizeof gFile[1].fileName, "%s", gStrRsrcFileName);
      const int fd = FSOpen(gFile[1].fileName, 0, 0);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(ReadFileHeader(fd, &gFile[1].header), 0);
      FSClose(fd);
      EXPECT_EQ(fpUpgrade(&gFile[1], 0, 0), 0);
    });
    EXPECT_TRUE(InFlash(rs));
    const vsim::FlashCounters& stats = vsim::FlashStats();
    EXPECT_EQ(stats.chipErases, 2u);
    EXPECT_EQ(stats.sectorErases[34] - stats.chipErases, 2u);  // one sector erase per attempt
    const Lines log = LogLines();
    EXPECT_EQ(size_t(std::count(log.begin(), log.end(), "Erasing sector failed!")), c.eraseFailures);
  }
}

TEST_F(InstallTest, AnImageThatCannotBeLoadedStopsTheInstallAndKeepsThePackage) {
  const std::string missing = std::to_string(ENOENT) + ": Reading file Failed.";
  struct Case {
    const char* name;
    const char* removed;  // from the card after the checks
    bool noMemory;        // the capture buffer taken whole
    Lines log;
    bool firmwareInstalled;
  } cases[] = {
      {"firmware gone", "QV410105.BIN", false,
       {missing, "Aborted /B/SYSTEM/QV410105.BIN upgrade process."}, false},
      {"resources gone", "RS410105.BIN", false,
       {missing, "Aborted /B/SYSTEM/RS410105.BIN upgrade process."}, true},
      {"no memory", nullptr, true,
       {"12: Reading file Failed.", "Aborted /B/SYSTEM/QV410105.BIN upgrade process."}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCard();
    const fwpkg::ImageSpec fw = Firmware(), rs = Resources();
    WriteFullPackage(fw, rs);
    PowerOn();
    vsim::Run([&] {
      StartVerified();
      if (c.removed) std::filesystem::remove(Card(std::string("SYSTEM/") + c.removed));
      if (c.noMemory) MMCaptureBufferMalloc(vsim::CaptureBufferFree());
      vsim::Camera().sounds.clear();
      AppSwapPanels(kPanelWarning, kPanelProgress);
    });
    EXPECT_EQ(LogLines(), c.log);
    EXPECT_EQ(gCurPanel, kPanelError);
    EXPECT_EQ(Sounds(), std::vector<int16_t>{kUIAlertSnd});
    EXPECT_EQ(gCodeDone, c.firmwareInstalled ? 1 : 0);
    EXPECT_EQ(InFlash(fw), c.firmwareInstalled);
    EXPECT_FALSE(InFlash(rs));
    EXPECT_EQ(SectorErases(), c.firmwareInstalled ? 1u : 0u);  // nothing erased for an image not loaded
    for (const char* name : {"UPDATE.CAM", "UPDATE.CRS", "QV410105.BIN", "RS410105.BIN"}) {
      if (!c.removed || std::strcmp(name, c.removed) != 0) {
        EXPECT_TRUE(OnCard(name)) << name;
      }
    }
  }
}

TEST_F(InstallTest, ARegionChangeThatFailsIsLoggedAndTheInstallStillSucceeds) {
  struct Case {
    const char* name;
    int failSet, failFlush;
    std::string line;
    uint32_t currentSetting;  // what parameter memory holds after the run
  } cases[] = {
      {"not accepted", 1, 0, "Could not change EEPROM region code (8).", 1},
      {"not saved", 0, 1, "Could not flush EEPROM.", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshCard();
    fwpkg::ImageSpec fw = Firmware(), rs = Resources();
    fw.designation = rs.designation = "LAB-7";
    fw.rgnc = rs.rgnc = 8;
    WriteFullPackage(fw, rs);
    PowerOn();
    vsim::Camera().failSetParameter = c.failSet;
    vsim::Camera().failEepromFlush = c.failFlush;
    Update();
    EXPECT_EQ(gCurPanel, kPanelDone);
    EXPECT_EQ(Sounds().back(), kUIIntroSnd);
    EXPECT_TRUE(InFlash(fw) && InFlash(rs));
    EXPECT_EQ(LogLines(), Lines{c.line});
    EXPECT_EQ(vsim::Camera().config.region, 1u);  // the EEPROM keeps the old region
    EXPECT_FALSE(vsim::Camera().eepromFlushed);
    PARMValue setting;
    ASSERT_EQ(PARMGetCurrentSetting("rgnc", &setting), 0);
    EXPECT_EQ(setting.value.number, c.currentSetting);
  }
}

TEST_F(InstallTest, ProgressPanelWithoutMemoryForItsBarPowersDownBeforeTouchingTheFlash) {
  WriteFullPackage(Firmware(), Resources());
  PowerOn();
  vsim::Camera().failNewPtr = 1;
  EXPECT_EQ(Update().end, vsim::RunEnd::kPoweredDown);
  EXPECT_EQ(gCurPanel, kPanelProgress);
  EXPECT_EQ(gPanel[kPanelProgress].panelData, nullptr);
  EXPECT_EQ(gUpdateInProgress, 0);
  EXPECT_EQ(SectorErases(), 0u);
  EXPECT_EQ(vsim::FlashStats().wordsProgrammed, 0u);
  for (const char* name : {"UPDATE.CAM", "UPDATE.CRS", "QV410105.BIN", "RS410105.BIN"}) {
    EXPECT_TRUE(OnCard(name)) << name;
  }
}

TEST_F(InstallTest, AnInstallLongerThanTheIdleTimeOutPowersDownAsSoonAsItEnds) {
  fwpkg::ImageSpec fw = Firmware();
  fw.image = Pattern(0x40000, 4);  // five sectors
  const fwpkg::ImageSpec rs = Resources();
  for (bool slow : {false, true}) {
    SCOPED_TRACE(slow ? "slow chip" : "typical chip");
    FreshCard();
    WriteFullPackage(fw, rs);
    PowerOn();
    vsim::FlashOptions options;
    options.advanceClock = true;  // the install takes the chip's time on the camera's clock
    vsim::SetFlashOptions(options);
    vsim::FlashFaults faults;
    faults.slow = slow;  // the datasheet's longest times: well over two minutes
    ASSERT_TRUE(vsim::SetFlashFaults(faults));
    const vsim::RunResult r = Update();
    EXPECT_EQ(gCurPanel, kPanelDone);
    EXPECT_TRUE(InFlash(fw) && InFlash(rs));
    ASSERT_FALSE(vsim::Camera().sounds.empty());
    const vsim::PlayedSound done = vsim::Camera().sounds.back();
    EXPECT_EQ(done.id, kUIIntroSnd);
    if (slow) {
      EXPECT_EQ(r.end, vsim::RunEnd::kPoweredDown);
      EXPECT_GT(done.atMs, 120000u);
      EXPECT_LT(r.virtualMs - done.atMs, vsim::kIdleStepMs);  // no idle record in between
    } else {
      EXPECT_EQ(r.end, vsim::RunEnd::kTimeLimit);  // still on when the input ran out
      EXPECT_LT(done.atMs, 120000u);
    }
  }
}

}  // namespace veltra
