// Writing update image files: a 64-byte header, the image, and a trailer of tagged records that
// ends with the file checksum. Every number is stored most significant byte first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/flash_map.h"
#include "common/fourcc.h"

namespace fwpkg {

constexpr uint32_t kTypeCode = qv::FourCC("CODE");  // firmware image
constexpr uint32_t kTypeRsrc = qv::FourCC("RSRC");  // resource image
using qv::kFlashBase;
constexpr uint32_t kDefaultFirmwareStart = 0xFFE00000;  // sectors 0 to 15
constexpr uint32_t kDefaultResourceStart = 0xFFF00000;  // sectors 16 to 31
constexpr uint32_t kInstallerVersion = 0x01000000;

// Everything one image file says.
struct ImageSpec {
  uint32_t fileType = kTypeCode;
  uint32_t startAddress = kDefaultFirmwareStart;
  uint32_t baseAddress = kFlashBase;
  std::vector<uint8_t> image;
  uint32_t fwrv = 0x01000500;
  uint32_t ccsv = 0;
  uint32_t rgnc = 1;
  uint32_t insv = kInstallerVersion;
  std::string vdid = "Valdrin Orvik Company";
  std::string ptid = "ORVIK LUMAVISTA QV410";
  uint32_t snMin = 0;
  uint32_t snMax = 0xFFFFFFFF;
  std::string designation;  // internal use only when not empty
};

uint32_t Checksum(const uint8_t* bytes, size_t length);

// The whole file: header, image, trailer ('fwrv', 'ccsv', 'rgnc', 'INSV', 'vdid', 'ptid',
// 'SNMN', 'SNMX', 'DBUG' when designated, then 'DONE' with the file checksum).
std::vector<uint8_t> BuildImageFile(const ImageSpec& spec);

// Rewrites the checksums of a file made by BuildImageFile after its bytes were changed
// (image checksum in the header, file checksum in the last four bytes).
void Reseal(std::vector<uint8_t>& file, bool imageChecksum, bool fileChecksum);

}  // namespace fwpkg
