// Four-character codes: property keys, file property tags, resource types and trailer tags are
// 32-bit values spelled as four characters, the first character in the most significant byte,
// so that the value's big-endian bytes read as the text. This is the one place that converts
// between a code and its characters.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qv {

// "camf" -> 0x63616D66.
constexpr uint32_t FourCC(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 |
         uint32_t(uint8_t(text[2])) << 8 | uint32_t(uint8_t(text[3]));
}

static_assert(FourCC("camf") == 0x63616D66);
static_assert(FourCC("snd ") == 0x736E6420);

// The code spelled by the four characters at chars (which need not end there).
inline uint32_t FourCCOf(const char* chars) {
  return uint32_t(uint8_t(chars[0])) << 24 | uint32_t(uint8_t(chars[1])) << 16 |
         uint32_t(uint8_t(chars[2])) << 8 | uint32_t(uint8_t(chars[3]));
}

// The code's four characters as they are, whatever they are.
inline std::string FourCCChars(uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(code >> (24 - 8 * i));
  return s;
}

// How FourCCText shows quotes and backslashes: escaped, for text that is itself quoted ('snd '),
// or as they are.
enum class FourCCQuotes { kEscaped, kAsIs };

// The code as printable text: "snd " for 'snd '; a byte that is not printable ASCII (and, unless
// asked otherwise, a quote or a backslash) appears as \xNN.
inline std::string FourCCText(uint32_t code, FourCCQuotes quotes = FourCCQuotes::kEscaped) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned c = (code >> shift) & 0xFF;
    const bool quote = c == '\'' || c == '\\' || c == '"';
    if (c >= 0x20 && c < 0x7F && !(quote && quotes == FourCCQuotes::kEscaped)) {
      out += char(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace qv
