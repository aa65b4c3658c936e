// Erasing and programming the NOR flash through its command interface, with data polling.
#pragma once

#include <cstdint>

#include "common/flash_map.h"

namespace veltra {

// Command words and status masks; loaded by SetFlashCmd.
extern uint16_t fmDQ7Mask, fmDQ6Mask, fmDQ5Mask;
extern uint16_t fmUnlockCmd1, fmUnlockCmd2, fmErSetupCmd, fmErChipCmd, fmErSectCmd;
extern uint16_t fmWrSetupCmd, fmRdResetCmd, fmEraseCmd;

constexpr uint32_t kFlashUnlockAddr1 = 0xFFE0AAAA;
constexpr uint32_t kFlashUnlockAddr2 = 0xFFE05554;
constexpr uint32_t kChipErasePollAddr = 0xFFF00100;
// The flash map (sector numbers and addresses) is the one of common/flash_map.h.
using qv::kLastSector;
constexpr uint32_t kCacheDisable = 0x04000000;
constexpr uint32_t kCacheEnable = 0x02000000;
constexpr uint32_t kBankRegisterOffset = 0x100;
constexpr uint32_t kBankWriteProtect = 0x100;

// Mode 0: the device's own values; any other mode: each word with its 16 bits reversed.
void SetFlashCmd(int mode);
// 0 when every sector erased, -1 otherwise.
int16_t EraseFlash(uint32_t firstSector, uint32_t sectorCount);
// 0 when every word was programmed and read back, -1 otherwise. The words are in the camera's
// memory order (most significant byte first).
int16_t ProgramFlash(uint32_t flashAddress, const uint16_t* words, uint32_t byteCount);
// 0 when the operation at the flash word finished, -1 when the device reported a time-limit
// failure.
int16_t CheckFlashPolling(uint32_t address, uint16_t expected);

}  // namespace veltra
