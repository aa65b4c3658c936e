// The camera's identity, read from its product parameters and current settings.
#include "update/package/identity.h"

#include <cstdio>
#include <cstring>

namespace veltra {

InstallInfo gCam;
InstallInfo gFile[2];
int16_t gErrCode = 0;
char gStrCodeFileName[kPathBytes];
char gStrRsrcFileName[kPathBytes];
const char* gStrLogFileName = nullptr;
const char* gStrFontFileName = nullptr;
const char* gStrCamFileName = nullptr;
char message[kMessageBytes];

void ResetIdentityGlobals() {
  gCam = InstallInfo{};
  gFile[0] = gFile[1] = InstallInfo{};
  gErrCode = 0;
  gStrCodeFileName[0] = gStrRsrcFileName[0] = '\0';
  gStrLogFileName = gStrFontFileName = gStrCamFileName = nullptr;
  message[0] = '\0';
}

// When the parameter cannot be read the field is zero-filled, so it reads as empty text.
static void ReadText(const char* tag, char (&field)[kIdentityTextBytes]) {
  PARMValue value{};
  if (PARMGetProductInfo(tag, &value) == 0) {
    // The parameter's text is copied whole but always ends inside the field.
    std::memcpy(field, value.value.text, sizeof field);
    field[sizeof field - 1] = '\0';
  } else {
    std::memset(field, 0, sizeof field);
  }
}

// A failed read gives 0, the same as a stored 0.
static uint32_t ReadNumber(const char* tag) {
  PARMValue value{};
  return PARMGetProductInfo(tag, &value) == 0 ? value.value.number : 0;
}

void GetCameraInfo() {
  gCam.insv = kInstallerVersion;
  ReadText("vdid", gCam.vdid);
  ReadText("ptid", gCam.ptid);
  gCam.sern = ReadNumber("sern");
  gCam.fwrv = ReadNumber("fwrv");
  gCam.ccsv = ReadNumber("ccsv");
  PARMValue region{};
  // The region comes from the current settings, the value InstallFiles compares with the firmware
  // file's region and may rewrite.
  gCam.rgnc = PARMGetCurrentSetting("rgnc", &region) == 0 ? region.value.number : 0;
  // Cleared here; VerifyInstallerFiles copies in the firmware file's designation when it has one.
  gCam.designation[0] = '\0';
}

// Each part prints in hex: 0x01020300 gives 1.2.3, 0x0102030A gives 1.2.3a, and with two parts
// 1.2.
void VersionToString(uint32_t version, char* text, int16_t parts) {
  const unsigned major = version >> 24 & 0xFF, minor = version >> 16 & 0xFF;
  const unsigned third = version >> 8 & 0xFF, suffix = version & 0xFF;
  if (parts == 2) {
    std::snprintf(text, 16, "%01x.%01x", major, minor);
  } else if (suffix != 0) {
    std::snprintf(text, 16, "%01x.%01x.%01x%x", major, minor, third, suffix);
  } else {
    std::snprintf(text, 16, "%01x.%01x.%01x", major, minor, third);
  }
}

// Most significant byte first, so the tag's top byte becomes the first character.
void TagString(uint32_t tag, char* text) {
  text[0] = char(tag >> 24);
  text[1] = char(tag >> 16);
  text[2] = char(tag >> 8);
  text[3] = char(tag);
  text[4] = '\0';
}

}  // namespace veltra
