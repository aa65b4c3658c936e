// Finding the update images for this camera's model on the card, and checking both completely:
// header, image checksum, size, trailer, file checksum and compatibility.
#include "update/package/verify.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "common/byteorder.h"
#include "update/app/app.h"
#include "update/flash/flash.h"
#include "update/flash/install.h"
#include "update/ui/feedback.h"

namespace veltra {

namespace {

constexpr const char kSystemFolder[] = "/B/SYSTEM/";
constexpr const char kBinSuffix[] = ".BIN";

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool EndsWith(const char* text, const char* suffix) {
  const size_t n = std::strlen(text), m = std::strlen(suffix);
  return n >= m && std::strcmp(text + n - m, suffix) == 0;
}

// The path of a file in the system folder, when it fits the 64-byte path buffer whole. A name
// that would be cut short is never used: a shortened path could name another file.
bool SetSystemPath(char (&path)[kPathBytes], const char* name) {
  const int n = std::snprintf(path, sizeof path, "%s%s", kSystemFolder, name);
  if (n < 0 || size_t(n) >= sizeof path) {
    path[0] = '\0';
    return false;
  }
  return true;
}

void Log(const char* format, const char* text) {
  std::snprintf(message, sizeof message, format, text);
  LogText(message);
}

void ShowFileError() {
  AppSwapPanels(gCurPanel, kPanelError);
  AppDraw();
  PlaySound(kUIAlertSnd, 1);
}

// Reads exactly length bytes; false at end of file or on an error.
bool ReadExactly(int fd, void* into, uint32_t length, int32_t* got) {
  *got = read(fd, into, length);
  return *got == int32_t(length);
}

// Every tag a trailer may hold: the length of its data and the field of the record it fills,
// a number (stored most significant byte first) or a text that must end inside its 32 bytes.
struct TagField {
  uint32_t tag;
  uint32_t length;
  uint32_t InstallInfo::*number;
  char (InstallInfo::*text)[kIdentityTextBytes];
};
constexpr TagField kTags[] = {
    {FourCC("fwrv"), 4, &InstallInfo::fwrv, nullptr},
    {FourCC("ccsv"), 4, &InstallInfo::ccsv, nullptr},
    {FourCC("rgnc"), 4, &InstallInfo::rgnc, nullptr},
    {FourCC("INSV"), 4, &InstallInfo::insv, nullptr},
    {FourCC("vdid"), kIdentityTextBytes, nullptr, &InstallInfo::vdid},
    {FourCC("ptid"), kIdentityTextBytes, nullptr, &InstallInfo::ptid},
    {FourCC("SNMN"), 4, &InstallInfo::snMin, nullptr},
    {FourCC("SNMX"), 4, &InstallInfo::snMax, nullptr},
    {FourCC("DBUG"), kIdentityTextBytes, nullptr, &InstallInfo::designation},
    {FourCC("DONE"), 4, &InstallInfo::fileChecksum, nullptr},
};
constexpr uint32_t kTagDone = FourCC("DONE");

// Stores a tag's data in its field of the record; false for a text that does not end inside
// its field.
bool StoreTag(InstallInfo* info, const TagField& field, const uint8_t* data) {
  if (field.number) {
    info->*field.number = qv::GetBE32(data);
    return true;
  }
  if (std::memchr(data, 0, kIdentityTextBytes) == nullptr) return false;
  std::memcpy(info->*field.text, data, kIdentityTextBytes);
  return true;
}

// The sum of the header's bytes, as they were stored (the order of a number's bytes does not
// change their sum).
uint32_t HeaderSum(const UpdateFileHeader& h) {
  uint32_t sum = SumBytes(h.unused, sizeof h.unused);
  for (uint32_t v : {h.fileType, h.headerSize, h.trailerOffset, h.imageChecksum, h.startAddress,
                     h.endAddress, h.baseAddress}) {
    sum += (v >> 24) + (v >> 16 & 0xFF) + (v >> 8 & 0xFF) + (v & 0xFF);
  }
  return sum;
}

// The checksum of every byte of the file but its last four. By the time it is checked the
// header has been read, the image range has been summed whole (its sum is the stored image
// checksum, or the check would have failed) and the trailer lies after it; so only the
// trailer's bytes are read again. The verdict and the log line are those of a second pass
// over the whole file.
int16_t FileChecksum(int fd, const InstallInfo& info, uint32_t size) {
  const UpdateFileHeader& h = info.header;
  uint32_t trailerSum;
  if (size < h.trailerOffset + 4 || !SumRange(fd, h.trailerOffset, size - 4 - h.trailerOffset, &trailerSum)) {
    return kErrFileCorrupt;
  }
  return CompareChecksum(info.fileChecksum, HeaderSum(h) + h.imageChecksum + trailerSum);
}

bool Compatible(const InstallInfo& file) {
  const bool identity = gCam.insv == file.insv && std::strcmp(gCam.vdid, file.vdid) == 0 &&
                        std::strcmp(gCam.ptid, file.ptid) == 0;
  if (file.designation[0] != '\0') return identity;
  return identity && gCam.fwrv <= file.fwrv && gCam.ccsv <= file.ccsv && gCam.rgnc == file.rgnc &&
         file.snMin <= gCam.sern && gCam.sern <= file.snMax;
}

// Whether every byte of a (non-empty) image lies in the flash, without wrapping past its top.
bool InsideFlash(const UpdateFileHeader& h) {
  const uint64_t size = uint32_t(h.endAddress - h.startAddress + 1);
  return h.startAddress >= kFlashBase && h.startAddress + size <= uint64_t(kFlashBase) + kFlashBytes;
}

// Whether two images that lie inside the flash share a byte: the second would overwrite the
// first.
bool Overlap(const UpdateFileHeader& a, const UpdateFileHeader& b) {
  return a.startAddress <= b.endAddress && b.startAddress <= a.endAddress;
}

void LogRange(const char* format, const UpdateFileHeader& h) {
  std::snprintf(message, sizeof message, format, static_cast<unsigned long>(h.startAddress),
                static_cast<unsigned long>(h.endAddress));
  LogText(message);
}

// Whether installing an image that lies inside the flash leaves the boot sectors alone and
// programs only bytes that its own erase has cleared: the install counts 64 KiB sectors from the
// header's base address, so a range near the top, or a base address other than the flash's,
// would program over old contents or erase what the camera needs to start. Logs why not.
bool PlacedSafely(const UpdateFileHeader& h) {
  const qv::ImagePlacement p = fpPlacement(h);
  if (p.wholeChip) {
    LogRange("image at %08lX to %08lX would erase the whole chip", h);
    return false;
  }
  if (p.imageInBootSectors || p.eraseInBootSectors) {
    LogRange("image at %08lX to %08lX would erase or program the boot sectors", h);
    return false;
  }
  if (p.outsideErase) {
    LogRange("image at %08lX to %08lX lies outside the sectors its install erases", h);
    return false;
  }
  return true;
}

// Whether the resource image's erase, which comes after the firmware is in flash, reaches a byte
// of the firmware image.
bool ErasesFirmware(const UpdateFileHeader& firmware, const UpdateFileHeader& resources) {
  const qv::ImagePlacement p = fpPlacement(resources);
  if (p.eraseInBootSectors) return true;
  return firmware.startAddress < p.erasedEnd && p.erasedFrom <= firmware.endAddress;
}

// Checks one image file; returns 0 or the error code. The file is closed on every path.
int16_t VerifyImage(InstallInfo* info, const char* path, uint32_t expectedType) {
  std::snprintf(info->fileName, sizeof info->fileName, "%s", path);
  const int fd = FSOpen(info->fileName, 0, 0);
  if (fd < 0) {
    Log("%s is missing", info->fileName);
    return kErrFileMissing;
  }
  int16_t code = 0;
  UpdateFileHeader& h = info->header;
  if (ReadFileHeader(fd, &h) != 0) {
    code = kErrFileCorrupt;
  } else if (h.fileType != expectedType) {
    LogText("Wrong file type");
    code = kErrFileCorrupt;
  } else if (h.headerSize != kHeaderSize) {
    LogText("header wrong size");
    code = kErrFileCorrupt;
  } else if (VerifyChecksum(fd, h.headerSize, h.trailerOffset - h.headerSize, h.imageChecksum) != 0) {
    LogText("image checksum doesn't match");
    code = kErrFileCorrupt;
  } else if (h.endAddress - h.startAddress + 1 >= kMaxImageSize) {
    LogText("image size is not less than 0x100000 bytes");
    code = kErrFileCorrupt;
  } else if (h.endAddress - h.startAddress + 1 != h.trailerOffset - h.headerSize) {
    LogText("Image size does not match trailer offset-header size");
    code = kErrFileCorrupt;
  } else if (ReadFileTrailer(fd, info) != 0) {
    LogText("Could not read trailer");
    code = kErrFileCorrupt;
  } else {
    const int32_t size = lseek(fd, 0, kSeekEnd);
    if (size < 0) {
      LogText("could not determine file size");
      code = kErrFileCorrupt;
    } else if (FileChecksum(fd, *info, uint32_t(size)) != 0) {
      LogText("file checksum doesn't match");
      code = kErrFileCorrupt;
    } else if (!Compatible(*info)) {
      LogText("Camera incompible with files.");
      code = kErrCameraIncompatible;
    } else if (h.endAddress - h.startAddress + 1 == 0) {
      // The size checks pass for an image of no bytes, but installing it would erase a sector
      // and program nothing.
      LogText("image is empty");
      code = kErrFileCorrupt;
    } else if (!InsideFlash(h)) {
      std::snprintf(message, sizeof message, "image at %08lX to %08lX does not lie inside the flash",
                    static_cast<unsigned long>(h.startAddress), static_cast<unsigned long>(h.endAddress));
      LogText(message);
      code = kErrFileCorrupt;
    } else if (h.startAddress % 2 != 0) {
      std::snprintf(message, sizeof message, "image at %08lX does not start on a word boundary",
                    static_cast<unsigned long>(h.startAddress));
      LogText(message);
      code = kErrFileCorrupt;
    } else if (!PlacedSafely(h)) {
      code = kErrFileCorrupt;
    }
  }
  FSClose(fd);
  return code;
}

}  // namespace

bool SumRange(int fd, uint32_t offset, uint32_t length, uint32_t* sum) {
  if (offset > 0x7FFFFFFF || lseek(fd, int32_t(offset), kSeekSet) != int32_t(offset)) return false;
  uint8_t block[kChecksumBlock];
  *sum = 0;
  uint32_t left = length;
  while (left > 0) {
    const uint32_t want = left < kChecksumBlock ? left : kChecksumBlock;
    const int32_t got = read(fd, block, want);
    if (got <= 0) break;  // end of file, or a read error: the sum ends here
    *sum += SumBytes(block, uint32_t(got));
    left -= uint32_t(got);
  }
  return true;
}

int16_t CompareChecksum(uint32_t expected, uint32_t calculated) {
  if (calculated == expected) return 0;
  std::snprintf(message, sizeof message, "CHKSUM: requiredChecksum=%08X vs. calculated=%08X",
                unsigned(expected), unsigned(calculated));
  LogText(message);
  return kErrFileCorrupt;
}

uint32_t SumBytes(const uint8_t* bytes, uint32_t length) {
  // Eight bytes at a time: the bytes in even and odd places are added in four 16-bit lanes
  // each, folded into the sum before a lane could overflow (255 x 2 x 128 < 65536).
  uint32_t sum = 0;
  uint32_t i = 0;
  constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
  while (length - i >= 8) {
    uint64_t lanes = 0;
    const uint32_t end = i + std::min<uint32_t>((length - i) / 8, 128) * 8;
    for (; i < end; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      lanes += (word & kLanes) + (word >> 8 & kLanes);
    }
    sum += uint32_t((lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) + (lanes >> 32 & 0xFFFF) + (lanes >> 48));
  }
  for (; i < length; ++i) sum += bytes[i];
  return sum;
}

int16_t GetInstallerFilenames() {
  gStrLogFileName = "/B/SYSTEM/UPDATE.LOG";
  gStrFontFileName = "/B/SYSTEM/UPDATE.CRS";
  gStrCamFileName = "/B/SYSTEM/UPDATE.CAM";
  gStrCodeFileName[0] = '\0';
  gStrRsrcFileName[0] = '\0';

  const char* codePrefix = nullptr;
  const char* rsrcPrefix = nullptr;
  if (std::strcmp(gCam.vdid, kVendorName) == 0) {
    if (std::strcmp(gCam.ptid, kProductQV410) == 0) {
      codePrefix = "QV410";
      rsrcPrefix = "RS410";
    } else if (std::strcmp(gCam.ptid, kProductQV460) == 0) {
      codePrefix = "QV460";
      rsrcPrefix = "RS460";
    }
  }

  DIR* dir = nullptr;
  if (!codePrefix || !FSDiskDriveAvailable(2) || (dir = opendir(kSystemFolder)) == nullptr) {
    gErrCode = kErrFileMissing;
  } else {
    while (dirent* entry = readdir(dir)) {
      const char* name = entry->d_name;
      if (!EndsWith(name, kBinSuffix)) continue;
      if (gStrCodeFileName[0] == '\0' && StartsWith(name, codePrefix)) {
        SetSystemPath(gStrCodeFileName, name);
      } else if (gStrRsrcFileName[0] == '\0' && StartsWith(name, rsrcPrefix)) {
        SetSystemPath(gStrRsrcFileName, name);
      }
      if (gStrCodeFileName[0] != '\0' && gStrRsrcFileName[0] != '\0') break;
    }
    closedir(dir);
    if (gStrCodeFileName[0] == '\0') {
      Log("missing %snnn.BIN", codePrefix);
      gErrCode = kErrFileMissing;
    }
    if (gStrRsrcFileName[0] == '\0') {
      Log("missing %snnn.BIN", rsrcPrefix);
      gErrCode = kErrFileMissing;
    }
  }

  if (gErrCode != 0) ShowFileError();
  return gErrCode;
}

int16_t VerifyInstallerFiles() {
  gErrCode = 0;
  const int fd = FSOpen(gStrFontFileName, 0, 0);
  if (fd < 0) {
    Log("%s is missing", gStrFontFileName);
    gErrCode = kErrFileMissing;
  } else {
    FSClose(fd);
    gErrCode = VerifyImage(&gFile[0], gStrCodeFileName, kFileTypeCode);
    if (gErrCode == 0) gErrCode = VerifyImage(&gFile[1], gStrRsrcFileName, kFileTypeRsrc);
    if (gErrCode == 0 &&
        (Overlap(gFile[0].header, gFile[1].header) || ErasesFirmware(gFile[0].header, gFile[1].header))) {
      LogText("firmware and resource images overlap in the flash");
      gErrCode = kErrFileCorrupt;
    }
  }
  if (gErrCode == 0 && gFile[0].designation[0] != '\0') {
    std::memcpy(gCam.designation, gFile[0].designation, sizeof gCam.designation);
  }
  if (gErrCode != 0) {
    DeleteInstallerFiles();
    ShowFileError();
  }
  return gErrCode;
}

int16_t ReadFileHeader(int fd, UpdateFileHeader* header) {
  uint8_t bytes[kHeaderSize];
  int32_t got;
  if (!ReadExactly(fd, bytes, sizeof bytes, &got)) return kErrFileCorrupt;
  // The numbers are stored most significant byte first.
  header->fileType = qv::GetBE32(bytes + 0);
  header->headerSize = qv::GetBE32(bytes + 4);
  header->trailerOffset = qv::GetBE32(bytes + 8);
  header->imageChecksum = qv::GetBE32(bytes + 12);
  header->startAddress = qv::GetBE32(bytes + 16);
  header->endAddress = qv::GetBE32(bytes + 20);
  header->baseAddress = qv::GetBE32(bytes + 24);
  std::memcpy(header->unused, bytes + 28, sizeof header->unused);
  return 0;
}

int16_t VerifyChecksum(int fd, uint32_t offset, uint32_t length, uint32_t expected) {
  uint32_t sum;
  if (!SumRange(fd, offset, length, &sum)) return kErrFileCorrupt;
  return CompareChecksum(expected, sum);
}

int16_t ReadFileTrailer(int fd, InstallInfo* info) {
  const uint32_t at = info->header.trailerOffset;
  if (at > 0x7FFFFFFF || lseek(fd, int32_t(at), kSeekSet) != int32_t(at)) {
    LogText("Could not seek to trailer offset.");
    return kErrFileCorrupt;
  }
  info->designation[0] = '\0';
  char tagText[5];
  for (;;) {
    uint8_t tagBytes[4];
    int32_t got;
    if (!ReadExactly(fd, tagBytes, sizeof tagBytes, &got)) {
      if (got == 0) break;  // no tag left
      LogText("Could not read tag type.");
      return kErrFileCorrupt;
    }
    const uint32_t tag = qv::GetBE32(tagBytes);
    TagString(tag, tagText);
    const TagField* field = std::find_if(std::begin(kTags), std::end(kTags),
                                         [&](const TagField& t) { return t.tag == tag; });
    if (field == std::end(kTags)) {
      Log("Unknown tag (%s) found.", tagText);
      return kErrFileCorrupt;
    }
    uint8_t data[kIdentityTextBytes];
    if (!ReadExactly(fd, data, field->length, &got)) {
      Log("Could not read tag (%s) data.", tagText);
      return kErrFileCorrupt;
    }
    if (!StoreTag(info, *field, data)) {
      Log("Text of tag (%s) does not end inside its 32 bytes.", tagText);
      return kErrFileCorrupt;
    }
    if (tag == kTagDone) return 0;
  }
  LogText("'DONE' tag not found");
  return kErrFileCorrupt;
}

}  // namespace veltra
