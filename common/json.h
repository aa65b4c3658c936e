// A text as a JSON string: quoted, with quotes, backslashes, control characters and bytes
// outside printable ASCII escaped.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace qv {

inline std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

}  // namespace qv
