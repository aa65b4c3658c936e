// Flash programming and the install sequence.
#pragma once

#include <cstdint>

#include "update/app/app.h"
#include "update/package/identity.h"

namespace veltra {

extern uint8_t gCodeDone;          // the firmware image is in flash
extern uint32_t gProgressBarValue;  // progress steps done
extern uint32_t gProgressBarMax;    // progress steps expected (low 16 bits: the bar's maximum)

// Panel 4 becoming current runs the whole install.
void Panel4InitProc(Panel* panel, int32_t a, int32_t b);
void CalcProgressBarMax();
int16_t InstallFiles();
int16_t fpUpgrade(InstallInfo* info, uint32_t imageSize, int mode);
int16_t fpLoadFile(InstallInfo* info, void** block, uint32_t* length);
void UpdateProgressInfo();

// The flash bytes [*from, *end) that the install of an image erases: the sectors of its range,
// counted over header and image as fpUpgrade counts them. False when that range reaches the boot
// sectors or past the last sector (a chip erase), so that the erase would not spare them.
bool fpErasedSpan(const UpdateFileHeader& header, uint64_t* from, uint64_t* end);
// Whether the install of an image erases the whole chip: its sector range, counted from the
// header's base address, reaches past the last sector (a base address of 0 does, or one above the
// start).
bool fpErasesWholeChip(const UpdateFileHeader& header);

// Removes the package from the card, at most once per run.
void DeleteInstallerFiles();

// Puts the install's globals back to their load-time state.
void ResetInstallGlobals();

}  // namespace veltra
