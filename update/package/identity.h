// The camera's identity and the records that describe an update image file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "update/platform/veltra.h"

namespace veltra {

// The 64-byte header of an update image file (numbers big-endian in the file, read unchanged).
struct UpdateFileHeader {
  uint32_t fileType;       // 'CODE' or 'RSRC'
  uint32_t headerSize;     // 64
  uint32_t trailerOffset;  // headerSize + image size
  uint32_t imageChecksum;
  uint32_t startAddress;
  uint32_t endAddress;     // inclusive
  uint32_t baseAddress;
  uint8_t unused[36];
};
static_assert(sizeof(UpdateFileHeader) == 64);
static_assert(offsetof(UpdateFileHeader, baseAddress) == 24);

constexpr int kIdentityTextBytes = 32;
constexpr int kPathBytes = 64;
constexpr int kMessageBytes = 256;

// Describes the camera (gCam) or one image file (gFile[0] firmware, [1] resources).
struct InstallInfo {
  uint32_t fwrv;
  uint32_t ccsv;
  uint32_t rgnc;
  uint32_t insv;
  char vdid[kIdentityTextBytes];
  char ptid[kIdentityTextBytes];
  uint32_t sern;
  uint32_t snMin;
  uint32_t snMax;
  char fileName[kPathBytes];
  UpdateFileHeader header;
  char designation[kIdentityTextBytes];
  uint32_t fileChecksum;
};
static_assert(sizeof(InstallInfo) == 256);
static_assert(offsetof(InstallInfo, vdid) == 16);
static_assert(offsetof(InstallInfo, ptid) == 48);
static_assert(offsetof(InstallInfo, sern) == 80);
static_assert(offsetof(InstallInfo, fileName) == 92);
static_assert(offsetof(InstallInfo, header) == 156);
static_assert(offsetof(InstallInfo, designation) == 220);
static_assert(offsetof(InstallInfo, fileChecksum) == 252);

// The installer's own version.
constexpr uint32_t kInstallerVersion = 0x01000000;

enum : int16_t {
  kErrCameraIncompatible = -1,
  kErrFileCorrupt = -2,
  kErrFileMissing = -4,
};

extern InstallInfo gCam;
extern InstallInfo gFile[2];
extern int16_t gErrCode;
extern char gStrCodeFileName[kPathBytes];
extern char gStrRsrcFileName[kPathBytes];
extern const char* gStrLogFileName;
extern const char* gStrFontFileName;
extern const char* gStrCamFileName;
extern char message[kMessageBytes];

void GetCameraInfo();
// Formats a version word: with two parts "major.minor", with any other count "major.minor.third"
// followed by the suffix when it is not 0. text holds at least 16 bytes.
void VersionToString(uint32_t version, char* text, int16_t parts);
// The tag's four characters and a zero byte; text holds at least 5 bytes.
void TagString(uint32_t tag, char* text);

// Puts the identity and file records back to their load-time state.
void ResetIdentityGlobals();

}  // namespace veltra
