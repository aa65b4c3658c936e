// The one rule that confines card paths to the card folder.
#include "common/card_path.h"

#include <system_error>

namespace qv {

std::filesystem::path CardHostPath(const std::filesystem::path& card, std::string_view path) {
  namespace fs = std::filesystem;
  if (path.size() > kMaxCardPath || path.find('\0') != std::string_view::npos) return {};
  fs::path host = card;
  std::error_code ec;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == ".." || part.find('\\') != std::string_view::npos) return {};
    host /= part;
    // A link is refused wherever it stands, even one that points inside the card: what it
    // reaches can change between this check and the use of the path.
    if (fs::is_symlink(fs::symlink_status(host, ec))) return {};
  }
  return host;
}

}  // namespace qv
