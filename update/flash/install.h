// Flash programming and the install sequence.
#pragma once

#include <cstdint>

#include "common/flash_map.h"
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

// What the install of an image does to the flash (common/flash_map.h): its sectors counted over
// header and image as fpUpgrade counts them, and whether that spares the boot sectors.
qv::ImagePlacement fpPlacement(const UpdateFileHeader& header);

// Removes the package from the card, at most once per run.
void DeleteInstallerFiles();

// Puts the install's globals back to their load-time state.
void ResetInstallGlobals();

}  // namespace veltra
