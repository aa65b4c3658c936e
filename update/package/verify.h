// Finding the update images on the card and verifying them before anything touches the flash.
#pragma once

#include <cstdint>

#include "update/package/identity.h"

namespace veltra {

constexpr uint32_t kFileTypeCode = FourCC("CODE");
constexpr uint32_t kFileTypeRsrc = FourCC("RSRC");
constexpr uint32_t kHeaderSize = 64;
constexpr uint32_t kMaxImageSize = 0x100000;    // an image must be smaller
constexpr uint32_t kChecksumBlock = 1024;

constexpr const char kVendorName[] = "Valdrin Orvik Company";
constexpr const char kProductQV410[] = "ORVIK LUMAVISTA QV410";
constexpr const char kProductQV460[] = "ORVIK LUMAVISTA QV460";

int16_t GetInstallerFilenames();
int16_t VerifyInstallerFiles();
int16_t ReadFileHeader(int fd, UpdateFileHeader* header);
int16_t VerifyChecksum(int fd, uint32_t offset, uint32_t length, uint32_t expected);
int16_t ReadFileTrailer(int fd, InstallInfo* info);

// Sum of bytes, each unsigned, modulo 2^32.
uint32_t SumBytes(const uint8_t* bytes, uint32_t length);
// Sums up to length bytes from offset, in blocks of at most 1024 bytes, ending early at the end
// of the file; false when the seek does not land at the offset.
bool SumRange(int fd, uint32_t offset, uint32_t length, uint32_t* sum);
// 0 when equal; otherwise logs both values and returns the file-corrupt code.
int16_t CompareChecksum(uint32_t expected, uint32_t calculated);

}  // namespace veltra
