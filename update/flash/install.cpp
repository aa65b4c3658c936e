// The install sequence.
#include "update/flash/install.h"

#include <cerrno>
#include <cstdio>

#include "update/app/panels.h"
#include "update/flash/flash.h"
#include "update/ui/feedback.h"

namespace veltra {

uint8_t gCodeDone = 0;
uint32_t gProgressBarValue = 0;
uint32_t gProgressBarMax = 0;

void ResetInstallGlobals() {
  gCodeDone = 0;
  gProgressBarValue = 0;
  gProgressBarMax = 0;
}

namespace {

constexpr int kAttempts = 5;

// The sectors an image occupies, counted over the bytes loaded (header included).
qv::ImageSectors SectorRange(const UpdateFileHeader& header, uint32_t length) {
  return qv::SectorsOfImage(header.startAddress, header.baseAddress, length);
}

}  // namespace

qv::ImagePlacement fpPlacement(const UpdateFileHeader& header) {
  return qv::PlaceImage(header.startAddress, header.endAddress, header.baseAddress,
                        header.trailerOffset);
}

void Panel4InitProc(Panel* panel, int32_t, int32_t) {
  void* block = nullptr;
  // A failed allocation ends the run through Shutdown before any flash is touched.
  if (MMNewPtr(sizeof(GMRect), &block) != 0) {
    Shutdown();
    return;
  }
  // The bar: the content area's bottom strip, inset 60 on each side.
  GMRect content;
  GetScreenRects(&content, nullptr, nullptr);
  GMRect* bar = static_cast<GMRect*>(block);
  *bar = content;
  // For a content bottom of 240, the bar covers rows 203 to 228.
  bar->top = int16_t(content.bottom - 37);
  bar->bottom = int16_t(content.bottom - 12);
  GMInsetRect(bar, 60, 0);
  panel->panelData = block;

  gProgressBarValue = 0;
  CalcProgressBarMax();
  AppDraw();
  gUpdateInProgress = 1;
  const int16_t result = InstallFiles();
  UpdateProgressInfo();
  DelayTime(10);
  if (result == 0) {
    AppSwapPanels(kPanelProgress, kPanelDone);
    AppDraw();
    PlaySound(kUIIntroSnd, 0);
  } else {
    PlaySound(kUIAlertSnd, 0);
    ShowInstallFailed();
  }
  gUpdateInProgress = 0;
}

void CalcProgressBarMax() {
  // Two steps per sector: EraseFlash advances the bar once per sector and ProgramFlash once per 64
  // KiB boundary it programs across. Firmware over 3 sectors and resources over 2 give 2 + 6 + 4 =
  // 12; each retry's erase adds more.
  uint32_t steps = 2;
  for (const InstallInfo& info : gFile) {
    // trailerOffset is the header plus image size, the byte count fpLoadFile loads, so these are
    // the sectors fpUpgrade erases.
    steps += 2 * SectorRange(info.header, info.header.trailerOffset).count;
  }
  gProgressBarMax = steps;
}

void UpdateProgressInfo() {
  const uint32_t old = gProgressBarValue;
  gProgressBarValue = old + 1;
  Panel4DrawBar(&gPanel[kPanelProgress], int16_t(old), int16_t(old + 1), int16_t(gProgressBarMax & 0xFFFF), 1);
}

int16_t InstallFiles() {
  int16_t result = 0;
  // Firmware first, then resources; the first failure stops the loop, so resources are never
  // written after a failed firmware install.
  for (int i = 0; i < 2; ++i) {
    InstallInfo& info = gFile[i];
    result = fpUpgrade(&info, info.header.endAddress - info.header.startAddress + 1, 0);
    if (result != 0) {
      std::snprintf(message, sizeof message, "Aborted %s upgrade process.", info.fileName);
      LogText(message);
      break;
    }
    if (i == 0) {
      gCodeDone = 1;
      AppDraw();
    }
  }
  // An internal-use package moves the camera to its own region.
  if (result == 0 && gCam.designation[0] != '\0' && gCam.rgnc != gFile[0].rgnc) {
    uint32_t code = gFile[0].rgnc;
    // A failure to store or flush the region code is only logged; the install's result stays 0.
    if (PRAMSetKeyedParameter(FourCC("rgnc"), &code) != 0) {
      std::snprintf(message, sizeof message, "Could not change EEPROM region code (%ld).", long(code));
      LogText(message);
    } else if (pramFlushToEEPROM() != 0) {
      LogText("Could not flush EEPROM.");
    }
  }
  // The package files are removed only when both images installed.
  if (result == 0) DeleteInstallerFiles();
  return result;
}

int16_t fpUpgrade(InstallInfo* info, uint32_t, int mode) {
  UpdateProgressInfo();
  void* block = nullptr;
  uint32_t length = 0;
  // block is null, so fpLoadFile allocates trailerOffset bytes and loads header and image whole.
  const int16_t loaded = fpLoadFile(info, &block, &length);
  if (loaded != 0) {
    std::snprintf(message, sizeof message, "%d: Reading file Failed.", int(loaded));
    LogText(message);
    return loaded;
  }
  const qv::ImageSectors sectors = SectorRange(info->header, length);
  int16_t result = -1;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Loaded afresh for every attempt: a chip erase leaves its command as the erase command,
    // and a retry must erase the sectors below it with the sector command again.
    SetFlashCmd(mode);
    result = EraseFlash(sectors.first, sectors.count);
    if (result != 0) continue;
    const uint32_t headerSize = info->header.headerSize;
    // The header's bytes are skipped: with a 64-byte header and a length of 0x20040, 0x20000 bytes
    // go to flash from startAddress.
    result = ProgramFlash(info->header.startAddress,
                          reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(block) + headerSize),
                          length - headerSize);
    if (result == 0) break;
  }
  // The buffer is freed once, after the last attempt, whether or not programming succeeded.
  MMCaptureBufferFree(block);
  return result;
}

int16_t fpLoadFile(InstallInfo* info, void** block, uint32_t* length) {
  // On input *length is the byte count wanted into a caller's buffer; on output it is the count
  // read, and 0 unless the read returns that count whole.
  const uint32_t wanted = *length;
  *length = 0;
  if (info->fileName[0] == '\0' || block == nullptr) return -1;
  const int fd = FSOpen(info->fileName, 0, 0);
  if (fd < 0) return int16_t(errno);
  const uint32_t total = info->header.trailerOffset;
  if (total == 0xFFFFFFFFu) {
    const int error = errno;
    FSClose(fd);
    return int16_t(error);
  }
  uint32_t want = wanted;
  bool taken = false;
  // A buffer allocated here passes to the caller on success and is freed again when the read falls
  // short; a caller's buffer is never freed here.
  if (*block == nullptr) {
    *block = MMCaptureBufferMalloc(total);
    want = total;
    taken = true;
    if (*block == nullptr) {
      FSClose(fd);
      return ENOMEM;
    }
  }
  lseek(fd, 0, kSeekSet);
  const uint32_t count = total < want ? total : want;
  int16_t result;
  if (read(fd, *block, count) == int32_t(count)) {
    *length = count;
    // A read shorter than header plus image, into a smaller caller buffer, keeps its bytes but
    // returns -1.
    result = count == total ? 0 : -1;
  } else {
    result = int16_t(errno);
    if (taken) {
      MMCaptureBufferFree(*block);
      *block = nullptr;
    }
  }
  FSClose(fd);
  return result;
}

void DeleteInstallerFiles() {
  if (gCam.designation[0] != '\0') return;     // internal-use packages stay on the card
  if (gErrCode == kErrFileMissing) return;     // nothing complete to remove
  if (semTake(semIdDelete, 0) != 0) return;    // once per run
  if (remove(gStrCamFileName) != 0) return;
  remove(gStrFontFileName);
  if (gStrCodeFileName[0] != '\0') remove(gStrCodeFileName);
  if (gStrRsrcFileName[0] != '\0') remove(gStrRsrcFileName);
  // The log is removed only when no error code was recorded.
  if (gErrCode == 0) remove(gStrLogFileName);
}

}  // namespace veltra
