// Writing and checking the installer application's card file.
#include "common/updatecam.h"

#include <fstream>
#include <system_error>

#include "common/safe_file.h"

namespace qv {
namespace {

// What a line may hold: anything but control characters, tab excepted.
bool IsTextChar(char c) {
  // Bytes are judged unsigned, so every byte from 0x80 up passes as text; only 0x00 to 0x1F (tab
  // excepted) and 0x7F are refused.
  auto u = static_cast<unsigned char>(c);
  return !((u < 0x20 && c != '\t') || u == 0x7f);
}

// An empty line counts as text.
bool IsTextLine(std::string_view line) {
  for (char c : line)
    if (!IsTextChar(c)) return false;
  return true;
}

// Only spaces and tabs are trimmed; callers have already split the lines and removed any trailing
// carriage return.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// The first line is the magic, application and version joined by single spaces. A builtBy that is
// empty, or empty after filtering, adds no note line.
std::string MakeUpdateCam(std::string_view builtBy) {
  std::string text;
  text += kUpdateCamMagic;
  text += ' ';
  text += kUpdateCamApp;
  text += ' ';
  text += kUpdateCamVersion;
  text += '\n';
  // A note is one line of text: whatever the reader would refuse (line ends, zero bytes and
  // every other control character but tab) is left out.
  std::string by;
  for (char c : builtBy)
    if (IsTextChar(c)) by += c;
  // The filtered note is cut to 200 bytes, so the whole text stays far below kUpdateCamMaxBytes.
  if (!by.empty()) text += "built-by: " + by.substr(0, 200) + "\n";
  return text;
}

bool WriteUpdateCam(const std::filesystem::path& file, std::string_view builtBy,
                    std::string* error) {
  const std::string bytes = MakeUpdateCam(builtBy);
  return ReplaceFile(file, bytes.data(), bytes.size(), error);
}

// The result is built locally and moved into info only at the end, so info is untouched on any
// failure.
bool ParseUpdateCam(std::string_view bytes, UpdateCamInfo* info, std::string* error) {
  if (bytes.empty()) {
    *error = "empty, not an installer application";
    return false;
  }
  if (bytes.size() > kUpdateCamMaxBytes) {
    *error = "too large for an installer application file (over 4096 bytes)";
    return false;
  }
  const std::string expectedStart = std::string(kUpdateCamMagic) + " ";
  // When bytes is shorter than the prefix, substr returns all of it, and the comparison fails
  // instead of reading past the end.
  if (bytes.substr(0, expectedStart.size()) != expectedStart) {
    *error = "not an installer application (the first line must begin with '" +
             std::string(kUpdateCamMagic) + "')";
    return false;
  }
  UpdateCamInfo result;
  std::size_t lineNo = 0;
  // Every line, the last included, must end with a line feed; a CRLF ending is accepted by
  // dropping the carriage return.
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      *error = "truncated: the last line has no line end";
      return false;
    }
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++lineNo;
    if (!IsTextLine(line)) {
      *error = "line " + std::to_string(lineNo) + " is not text";
      return false;
    }
    if (lineNo == 1) {
      // The application runs up to the first space and the version is the trimmed rest. For
      // example, "update  1.0 " gives "update" and "1.0"; a first line with no space after the
      // application is refused.
      std::string_view rest = line.substr(expectedStart.size());
      std::size_t space = rest.find(' ');
      if (space == std::string_view::npos) {
        *error = "the first line must name the application and its version";
        return false;
      }
      result.app = std::string(rest.substr(0, space));
      result.version = std::string(Trim(rest.substr(space + 1)));
      continue;
    }
    // Blank or whitespace-only lines are skipped. Notes may have an empty key or repeat a key, and
    // both are kept in order.
    if (Trim(line).empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      *error = "line " + std::to_string(lineNo) + " is not a 'key: value' note";
      return false;
    }
    result.notes.emplace_back(std::string(Trim(line.substr(0, colon))),
                              std::string(Trim(line.substr(colon + 1))));
  }
  // Application and version are compared only after every line has parsed, so a malformed line is
  // reported before a wrong version.
  if (result.app != kUpdateCamApp || result.version != kUpdateCamVersion) {
    *error = "holds application '" + result.app + "' version '" + result.version +
             "', but this camera starts only '" + std::string(kUpdateCamApp) + "' version " +
             std::string(kUpdateCamVersion);
    return false;
  }
  *info = std::move(result);
  return true;
}

bool CheckUpdateCam(const std::filesystem::path& file, UpdateCamInfo* info, std::string* error) {
  std::error_code ec;
  // symlink_status does not follow the link, so even a link to a good file is refused. On a status
  // error both tests are false and the file is reported missing.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec))) {
    *error = file.string() + ": is a symbolic link; the installer must be a file on the card";
    return false;
  }
  if (!std::filesystem::is_regular_file(file, ec)) {
    *error = file.string() + ": missing";
    return false;
  }
  auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    *error = file.string() + ": cannot be read";
    return false;
  }
  // The size is checked before allocating, so at most 4096 bytes are read; ParseUpdateCam checks
  // the size again on the bytes themselves.
  if (size > kUpdateCamMaxBytes) {
    *error = file.string() + ": too large for an installer application file (over 4096 bytes)";
    return false;
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  std::ifstream in(file, std::ios::binary);
  // The read fails if the file holds fewer bytes than file_size reported.
  if (!in || !in.read(bytes.data(), std::streamsize(bytes.size()))) {
    *error = file.string() + ": cannot be read";
    return false;
  }
  std::string what;
  if (!ParseUpdateCam(bytes, info, &what)) {
    *error = file.string() + ": " + what;
    return false;
  }
  return true;
}

}  // namespace qv
