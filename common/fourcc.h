// Four-character codes: 32-bit numbers whose most significant byte is the first character.
#pragma once

#include <cstdint>

namespace qv {

constexpr uint32_t FourCC(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
         uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

}  // namespace qv
