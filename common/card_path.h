// Paths on the memory card and the host folder that holds the card's files. Every path that
// comes from a camera program or over the link is turned into a host path here, so that one
// rule keeps all of them inside the card folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace qv {

// Longest card path accepted, in bytes.
constexpr size_t kMaxCardPath = 255;

// Host path of a path relative to the card folder ("SYSTEM/UPDATE.CAM"); its parts are
// separated by '/', and empty parts (a leading '/', "//", a trailing '/') are skipped, so "" and
// "/" name the card folder itself. Empty when the path is refused: longer than kMaxCardPath,
// holding a NUL byte, with a part that is "." or ".." or holds a backslash, or with a part, the
// last one included, that is a symbolic link on the host. Letter case is kept as written and
// nothing is created.
std::filesystem::path CardHostPath(const std::filesystem::path& card, std::string_view path);

}  // namespace qv
