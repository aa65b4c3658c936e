// What a virtual camera's flash holds, as vcam status tells it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vcam {

// The camera's flash: flash.bin, or the factory contents when the camera has none yet.
bool ReadFlash(const std::filesystem::path& dir, std::string_view model, uint32_t firmware,
               std::vector<uint8_t>* flash, std::string* error);

// A short description of the flash at an address: the text it begins with, "erased", or "data".
std::string DescribeFlashAt(const std::vector<uint8_t>& flash, uint32_t address);

// Whether the image of one package file is in place at its flash addresses.
struct ImageInFlash {
  std::string file;
  uint32_t startAddress = 0;
  uint32_t size = 0;
  bool inPlace = false;
  int64_t firstDifference = -1;  // flash address of the first byte that differs
  std::string error;             // the file could not be read as an image
};
std::vector<ImageInFlash> CheckPackageInFlash(const std::vector<uint8_t>& flash,
                                              const std::filesystem::path& pkgdir);

// Whether each image in the flash is whole. The installer programs an image's bytes alone (its
// header, with the length and checksum, stays in the file on the card), so the flash carries
// nothing to check an image by: each area is judged against the images known for it, the
// factory image its header text names and the package images of the given folders (image files
// whose start address is the area's).
struct ImageHealth {
  enum Verdict { kWhole, kDamaged, kUnknown };
  std::string area;          // "firmware", "resources" or "boot block"
  uint32_t address = 0;      // where the area begins
  Verdict verdict = kUnknown;
  bool factory = false;      // whole: the factory image
  std::string image;         // whole: "factory" or the package file's name
  std::string version;       // whole: X.Y.Z (empty for the boot block)
  std::string why;           // damaged or unknown: what was found
};
const char* VerdictName(ImageHealth::Verdict verdict);
// The boot block (the flash's top 64 KiB, sectors 31 to 34, which no install may touch), judged
// as an image against the model's factory boot block: whole, damaged, or unknown when it is all
// erased (a camera folder made before vcam gave its flash a boot block).
ImageHealth CheckBootBlock(const std::vector<uint8_t>& flash, std::string_view model);
std::vector<ImageHealth> CheckImagesWhole(const std::vector<uint8_t>& flash,
                                          const std::vector<std::filesystem::path>& packageDirs);

}  // namespace vcam
