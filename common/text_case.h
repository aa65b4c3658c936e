// Letter case as the camera's card and file names know it: ASCII letters only, byte for byte
// otherwise (a name from the card may hold any byte; no locale decides what it becomes).
#pragma once

#include <string>
#include <string_view>

namespace qv {

inline char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// text with a to z made A to Z, every other byte kept.
inline std::string UpperAscii(std::string text) {
  for (char& c : text) c = UpperAscii(c);
  return text;
}

// True when a and b differ at most in the case of ASCII letters.
inline bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

}  // namespace qv
