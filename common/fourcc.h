// Four-character codes: property keys, file property tags, resource types and trailer tags are
// 32-bit values spelled as four characters, the first character in the most significant byte,
// so that the value's big-endian bytes read as the text.
#pragma once

#include <cstdint>

namespace qv {

// "camf" -> 0x63616D66.
constexpr uint32_t FourCC(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
         uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

static_assert(FourCC("camf") == 0x63616D66);
static_assert(FourCC("snd ") == 0x736E6420);

}  // namespace qv
