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

}  // namespace vcam
