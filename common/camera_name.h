// The plain-name rule for paths a camera gives or is asked about ("/DCIM/100QV410/CIMG0001.JPG"):
// every part between the slashes is a plain name, so that a path from a faulty or hostile camera
// can neither climb out of the folder it is saved under, nor name the same file two ways, nor
// move the cursor of the terminal it is printed on. Letter case never tells two camera paths
// apart: the card's file system ignores it.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include "common/text_case.h"

namespace qv {

// A plain name: not empty, not "." or "..", and no '/', NUL or other control character
// (0x00 to 0x1F, 0x7F).
inline bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '/' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// A camera path of plain names: one '/' in front, then names separated by one '/' each
// ("/DCIM/100QV410/CIMG0001.JPG"); "/" alone names no file and is refused, as is an empty part
// ("//X", "/A//B", a trailing '/').
inline bool IsPlainCameraPath(std::string_view path) {
  if (path.size() < 2 || path[0] != '/') return false;
  size_t at = 1;
  while (true) {
    const size_t end = path.find('/', at);
    if (!IsPlainName(
            path.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)))
      return false;
    if (end == std::string_view::npos) return true;
    at = end + 1;
  }
}

// A camera path in the one letter case camera paths are compared in.
inline std::string CameraPathKey(std::string_view path) { return UpperAscii(std::string(path)); }

}  // namespace qv
