// PNG files of pictures held as 8-bit RGB or RGBA rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv {

// Writes width x height pixels of 3 bytes (R, G, B), rows top to bottom.
bool WritePngRGB(const std::filesystem::path& file, const uint8_t* rgb, int width, int height,
                 std::string* error);

}  // namespace qv
