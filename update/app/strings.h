// The installer's texts: an English and a Japanese table of the same 48 messages in the same
// order, and the few lines of the screen shown after a failed install.
//
// English texts are drawn in font 2. Japanese texts are strings of glyph indexes of font 30
// (see update/platform/glyphs_ja.h), ended by a zero byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "update/app/app.h"

namespace veltra {

// One entry of a string table.
struct LUIString {
  int16_t font;      // 2 (English) or 30 (Japanese)
  int16_t reserved;  // 0
  const char* text;
};

constexpr int16_t kLUIStringCount = 48;
constexpr int16_t kRegionJapan = 8;
constexpr int16_t kRegionEnglish = 1;  // passed for the texts that are always English

extern const std::array<LUIString, kLUIStringCount> gLUIEnglish;
extern const std::array<LUIString, kLUIStringCount> gLUIJapanese;

// A Japanese text as written in the source and as the glyph indexes the font draws.
constexpr int kJapaneseTextBytes = 32;
struct JapaneseText {
  const char32_t* readable;
  char glyphs[kJapaneseTextBytes];  // zero-ended
};
extern const std::array<JapaneseText, kLUIStringCount> gJapaneseTexts;

// The text of string `index` in the language of `region` (Japanese for region 8). It is copied
// into `destination` (when given), bounded by `size` bytes and always zero-ended. An index
// outside the table copies "Invalid string index." and gives null.
const char* GetRgnString(int16_t region, int16_t index, char* destination = nullptr,
                         size_t size = kLabelBytes);

// ---- The screen after a failed install --------------------------------------------------------

enum : int16_t {
  kFailedTitle = 0,   // drawn at size 24
  kFailedLine1 = 1,   // the rest at size 18
  kFailedLine2 = 2,
  kFailedLine3 = 3,
  kFailedLine4 = 4,
  kFailedStringCount = 5,
};
extern const std::array<LUIString, kFailedStringCount> gLUIFailedEnglish;
extern const std::array<LUIString, kFailedStringCount> gLUIFailedJapanese;
extern const std::array<JapaneseText, kFailedStringCount> gJapaneseFailedTexts;

// Line `index` of the failed-install screen in the language of `region`; null outside the table.
const char* GetFailedString(int16_t region, int16_t index);

}  // namespace veltra
