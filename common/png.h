// PNG files of pictures held as 8-bit RGB or RGBA rows: writing, and reading any PNG as RGBA.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// Writes width x height pixels of 3 bytes (R, G, B), rows top to bottom. The file is written
// whole or not at all (qv::ReplaceFile): a target that is a link, a device, a pipe or a folder
// is refused, and error gets "FILE: why".
bool WritePngRGB(const std::filesystem::path& file, const uint8_t* rgb, int width, int height,
                 std::string* error);

// Writes width x height pixels of 4 bytes (R, G, B, alpha), rows top to bottom.
bool WritePngRGBA(const std::filesystem::path& file, const uint8_t* rgba, int width, int height,
                  std::string* error);

// Largest picture ReadPngRGBA accepts, in each direction.
constexpr int kPngMaxSide = 8192;

// Reads any PNG (every colour type and bit depth) as 8-bit R, G, B, alpha pixels, rows top to
// bottom. A file that cannot be read or decoded gives false and "<file>: <reason>".
bool ReadPngRGBA(const std::filesystem::path& file, std::vector<uint8_t>& rgba, int& width,
                 int& height, std::string* error);

}  // namespace qv
