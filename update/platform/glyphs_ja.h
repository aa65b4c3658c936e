// The glyph table of the camera's Japanese font: a text in that font is a string of bytes, each
// an index 1 to 255 into this table, which names the character drawn for it.
#pragma once

namespace veltra {

// Index 0 is unused (it ends a text); every character appears once.
extern const char32_t kJapaneseGlyphs[256];

// The index of a character in the table, or 0 when the font has no slot for it.
int JapaneseGlyphIndex(char32_t character);

}  // namespace veltra
