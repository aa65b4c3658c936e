// Erasing and programming the NOR flash: the device's command sequences written word by word on
// its 16-bit bus, data polling on DQ7 and DQ5, and the caches off around each pass.
#include "update/flash/flash.h"

#include <cstdio>
#include <initializer_list>

#include "update/flash/install.h"
#include "update/package/identity.h"
#include "update/platform/veltra.h"
#include "update/ui/feedback.h"

namespace veltra {

uint16_t fmDQ7Mask, fmDQ6Mask, fmDQ5Mask;
uint16_t fmUnlockCmd1, fmUnlockCmd2, fmErSetupCmd, fmErChipCmd, fmErSectCmd;
uint16_t fmWrSetupCmd, fmRdResetCmd, fmEraseCmd;

namespace {

// A device that neither finishes nor reports a time-limit failure (no chip answering, or a
// chip left reading its array) would otherwise be polled for ever.
constexpr uint32_t kMaxPolls = 1u << 22;

uint16_t Reverse16(uint16_t v) {
  uint16_t r = 0;
  for (int i = 0; i < 16; ++i) r = uint16_t(r | ((v >> i & 1) << (15 - i)));
  return r;
}

void CachesOff() {
  WriteDC_CST(kCacheDisable);
  WriteIC_CST(kCacheDisable);
}

void CachesOn() {
  WriteDC_CST(kCacheEnable);
  WriteIC_CST(kCacheEnable);
}

void Unlock() {
  BusWrite16(kFlashUnlockAddr1, fmUnlockCmd1);
  BusWrite16(kFlashUnlockAddr2, fmUnlockCmd2);
}

// A word of camera memory: the camera's processor keeps the most significant byte first.
uint16_t CameraWord(const uint16_t* words, uint32_t index, uint32_t byteCount) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(words) + index * 2;
  // An odd count ends with half a word: its missing byte stays erased rather than being read
  // from past the end of the data.
  const uint8_t low = index * 2 + 1 < byteCount ? bytes[1] : 0xFF;
  return uint16_t(bytes[0] << 8 | low);
}

}  // namespace

void SetFlashCmd(int mode) {
  fmDQ7Mask = 0x0080;
  fmDQ6Mask = 0x0040;
  fmDQ5Mask = 0x0020;
  fmUnlockCmd1 = 0x00AA;
  fmUnlockCmd2 = 0x0055;
  fmErSetupCmd = 0x0080;
  fmErChipCmd = 0x0010;
  fmErSectCmd = 0x0030;
  fmWrSetupCmd = 0x00A0;
  fmRdResetCmd = 0x00F0;
  if (mode != 0) {
    for (uint16_t* w : {&fmDQ7Mask, &fmDQ6Mask, &fmDQ5Mask, &fmUnlockCmd1, &fmUnlockCmd2, &fmErSetupCmd,
                        &fmErChipCmd, &fmErSectCmd, &fmWrSetupCmd, &fmRdResetCmd}) {
      *w = Reverse16(*w);
    }
  }
  fmEraseCmd = fmErSectCmd;
}

int16_t CheckFlashPolling(uint32_t address, uint16_t expected) {
  for (uint32_t polls = 0; polls < kMaxPolls; ++polls) {
    uint16_t word = BusRead16(address);
    if ((word & fmDQ7Mask) == (expected & fmDQ7Mask)) return 0;
    if (word & fmDQ5Mask) {
      word = BusRead16(address);
      return (word & fmDQ7Mask) == (expected & fmDQ7Mask) ? 0 : -1;
    }
  }
  return -1;
}

int16_t EraseFlash(uint32_t firstSector, uint32_t sectorCount) {
  CachesOff();
  const uint32_t bank = vxImmrGet() + kBankRegisterOffset;
  RegWrite32(bank, RegRead32(bank) & ~kBankWriteProtect);

  int16_t result = 0;
  for (uint32_t sector = firstSector; sector < firstSector + sectorCount; ++sector) {
    uint32_t commandAddress = qv::SectorAddress(sector);
    uint32_t pollAddress = commandAddress;
    const bool chipErase = sector > kLastSector;
    if (chipErase) {
      commandAddress = kFlashUnlockAddr1;
      fmEraseCmd = fmErChipCmd;
      pollAddress = kChipErasePollAddr;
    }
    UpdateProgressInfo();
    Unlock();
    BusWrite16(kFlashUnlockAddr1, fmErSetupCmd);
    Unlock();
    BusWrite16(commandAddress, fmEraseCmd);
    result = CheckFlashPolling(pollAddress, 0xFFFF);
    if (result == 0 && BusRead16(pollAddress) != 0xFFFF) result = -1;
    if (result != 0) {
      LogText("Erasing sector failed!");
      break;
    }
    if (chipErase) break;
  }
  // A chip that failed an operation leaves its failed state only on the reset command: without
  // it every retry of the erase would fail too.
  if (result != 0) {
    Unlock();
    BusWrite16(kFlashUnlockAddr1, fmRdResetCmd);
  }
  CachesOn();
  return result;
}

int16_t ProgramFlash(uint32_t flashAddress, const uint16_t* words, uint32_t byteCount) {
  CachesOff();
  int16_t result = 0;
  uint32_t address = flashAddress;
  for (uint32_t done = 0, index = 0; done < byteCount; done += 2, ++index, address += 2) {
    if ((address & 0xFFFF) == 0) UpdateProgressInfo();
    const uint16_t word = CameraWord(words, index, byteCount);
    Unlock();
    BusWrite16(kFlashUnlockAddr1, fmWrSetupCmd);
    BusWrite16(address, word);
    result = CheckFlashPolling(address, word);
    if (result == 0 && BusRead16(address) != word) result = -1;
    if (result != 0) {
      std::snprintf(message, sizeof message, "ProgramFlash: flashAddr = %lx failed",
                    static_cast<unsigned long>(address));
      LogText(message);
      std::snprintf(message, sizeof message, "ProgramFlash: dataIn = %x, dataOut = %x", unsigned(word),
                    unsigned(BusRead16(address)));
      LogText(message);
      break;
    }
  }
  Unlock();
  BusWrite16(kFlashUnlockAddr1, fmRdResetCmd);
  CachesOn();
  return result;
}

}  // namespace veltra
