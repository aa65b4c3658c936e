// Reading an update image file on the host, tolerantly: every field, both checksums stored and
// computed, the trailer records in file order, the flash sectors the installer will erase, and
// what looks dangerous. Nothing here trusts the file: every offset is checked before use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fwpkg {

struct TrailerRecord {
  uint32_t offset = 0;  // in the file
  std::string tag;      // four characters, printable or escaped
  bool known = false;
  uint32_t number = 0;  // for number tags
  std::string text;     // for text tags
  bool textEnds = true; // the text ends with a zero byte inside its 32 bytes
};

struct SectorRange {
  uint32_t first = 0;
  uint32_t count = 0;
  std::vector<uint32_t> sectors;   // sector numbers erased one by one
  bool chipErase = false;          // the range reaches past sector 34: the whole chip goes
};

struct ImageReport {
  std::string file;
  uint64_t fileSize = 0;
  // Header.
  uint32_t fileType = 0, headerSize = 0, trailerOffset = 0, imageChecksum = 0;
  uint32_t startAddress = 0, endAddress = 0, baseAddress = 0;
  uint32_t imageSize = 0;                       // end - start + 1 (unsigned)
  std::optional<uint32_t> imageChecksumComputed;
  std::vector<TrailerRecord> trailer;
  std::optional<uint32_t> fileChecksumStored;   // the 'DONE' value
  std::optional<uint32_t> fileChecksumComputed;
  SectorRange erase;
  std::vector<std::string> errors;    // what makes the installer refuse the file
  std::vector<std::string> warnings;  // what is accepted but dangerous or odd
};

// Fails (returns false, one line in *error) only when the file cannot be read at all.
bool InspectFile(const std::string& path, ImageReport* report, std::string* error);
// Checks between the images of one set: overlapping flash ranges.
void CrossCheck(std::vector<ImageReport>& reports);

// The sectors the installer erases for an image loaded with `length` bytes.
SectorRange SectorsFor(uint32_t startAddress, uint32_t baseAddress, uint32_t length);

std::string ReportText(const ImageReport& r);
std::string ReportJson(const std::vector<ImageReport>& reports);

}  // namespace fwpkg
