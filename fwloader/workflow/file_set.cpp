/*
 * Derives the four file names of a firmware set from the name a user chose. AnalyseFirmwareName
 * lower-cases the path and finds the model and version, then BuildLocalNames makes the local names
 * beside it and BuildCameraPaths the matching camera paths, both through the model table. The rest
 * parses chooser filters and reads a whole file into a calloc'd block that FreeFileBlock releases.
 * It also finds a file whose spelling differs only in letter case, reporting whether none, one or
 * several match.
 */
#include "fwloader/workflow/file_set.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "fwloader/camera/camera.h"

namespace fwl {
namespace {

// One row per known model, linking the name found in a local file name with its code and the names
// used on the camera.
struct ModelName {
  const char* model;     // in the chosen name
  int32_t code;
  const char* resource;  // the resource image's name part
  const char* firmwarePath;
  const char* resourcePath;
};

constexpr ModelName kModels[] = {
    {"qv410", cam::kModelQV410, "rs410", "/SYSTEM/QV410", "/SYSTEM/RS410"},
    {"qv460", cam::kModelQV460, "rs460", "/SYSTEM/QV460", "/SYSTEM/RS460"},
};
// Letters in a model name such as "qv410"; the version follows directly after them.
constexpr size_t kModelNameChars = 5;
// The model name begins this many characters before ".bin": five for the name, three for the
// version.
constexpr ptrdiff_t kModelToExtension = 8;

// Returns null for a code not in kModels; callers then use empty strings for the model's parts.
const ModelName* ModelFor(int32_t code) {
  for (const ModelName& m : kModels)
    if (m.code == code) return &m;
  return nullptr;
}

// Only ASCII letters change case; other bytes pass through unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

// Joins up to four strings into buffer, cut at kPathBufferBytes; buffer must hold that many bytes.
void Format(char* buffer, const char* a, const char* b, const char* c, const char* d) {
  std::snprintf(buffer, kPathBufferBytes, "%s%s%s%s", a, b, c, d);
}

}  // namespace

// Example: "/tmp/QV4601A0.bin" becomes "/tmp/qv4601a0.bin"; "qv460" sits at 5 and ".bin" at 13,
// eight apart, so modelCode is the QV460 code, position 5 and version "1a0". Only the first ".bin"
// counts, and every occurrence of each model name is tried against it.
bool AnalyseFirmwareName(char* path, FirmwareName* name) {
  // The caller's buffer is lowered in place, so any later use of it sees the lower-case path.
  for (char* c = path; *c; ++c) *c = LowerAscii(*c);
  const char* extension = std::strstr(path, ".bin");
  for (const ModelName& model : kModels) {
    for (const char* p = std::strstr(path, model.model); p; p = std::strstr(p + 1, model.model)) {
      if (extension == nullptr || extension - p != kModelToExtension) continue;
      name->modelCode = model.code;
      name->position = size_t(p - path);
      std::memcpy(name->version, p + kModelNameChars, kFileVersionChars);
      name->version[kFileVersionChars] = '\0';
      return true;
    }
  }
  return false;
}

void BuildLocalNames(const char* path, const FirmwareName& name, FileSetNames& names) {
  const ModelName* model = ModelFor(name.modelCode);
  char prefix[kPathBufferBytes] = {};
  // The prefix is the folder part before the model name, capped to the buffer: "/tmp/" for the
  // example above.
  std::snprintf(prefix, sizeof prefix, "%.*s", int(std::min(name.position, sizeof prefix - 1)), path);
  Format(names[0], path, "", "", "");
  // Gives "/tmp/rs4601a0.bin" for the example; with an unknown model the resource part is empty.
  Format(names[1], prefix, model ? model->resource : "", name.version, ".bin");
  Format(names[2], prefix, "update.cam", "", "");
  Format(names[3], prefix, "update.crs", "", "");
}

void BuildCameraPaths(int32_t modelCode, char* version, FileSetNames& paths) {
  // version is upper-cased in place: "1a0" gives "/SYSTEM/QV4601A0.BIN" and "/SYSTEM/RS4601A0.BIN"
  // for QV460.
  for (char* c = version; *c; ++c) *c = UpperAscii(*c);
  const ModelName* model = ModelFor(modelCode);
  Format(paths[0], model ? model->firmwarePath : "", version, ".BIN", "");
  Format(paths[1], model ? model->resourcePath : "", version, ".BIN", "");
  Format(paths[2], "/SYSTEM/UPDATE.CAM", "", "", "");
  Format(paths[3], "/SYSTEM/UPDATE.CRS", "", "", "");
}

// The top three bytes become digits by adding '0'; the low byte becomes a digit below 10 and a
// letter from 'A' above, so 0x0102030B gives "123B".
void VersionCharacters(uint32_t v, char (&out)[4]) {
  out[0] = char(uint8_t((v >> 24) + '0'));
  out[1] = char(uint8_t(((v >> 16) & 0xFF) + '0'));
  out[2] = char(uint8_t(((v >> 8) & 0xFF) + '0'));
  const uint32_t b = v & 0xFF;
  out[3] = char(uint8_t(b < 10 ? '0' + b : 'A' + (b - 10)));
}

// Returns up to five characters from the first "*." not followed by '*': "Firmware|*.bin" gives
// "*.bin", while "*.*" is passed over; empty when none is found.
std::string InitialNameFromFilter(const char* filter) {
  if (filter == nullptr) return {};
  const size_t length = std::strlen(filter);
  for (size_t i = 0; i + 2 < length; ++i) {
    if (filter[i] == '*' && filter[i + 1] == '.' && filter[i + 2] != '*')
      return std::string(filter + i, std::min<size_t>(5, length - i));
  }
  return {};
}

void ParseFilter(const char* filter, FileDialogRequest* request) {
  request->filters.clear();
  if (filter == nullptr) return;
  std::vector<std::string> pieces;
  std::string piece;
  for (const char* c = filter; *c; ++c) {
    if (*c == '|') {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += *c;
    }
  }
  // The last piece is pushed after the loop, so "a|b" yields two pieces and an empty filter yields
  // one empty piece.
  pieces.push_back(piece);
  // Pairs until an empty description or pattern: "||" ends the list.
  for (size_t i = 0; i + 1 < pieces.size(); i += 2) {
    // Example: "Firmware (*.bin)|*.bin||" splits into four pieces; the first pair is kept and the
    // empty third ends the list. A lone trailing piece is dropped.
    if (pieces[i].empty() || pieces[i + 1].empty()) break;
    request->filters.emplace_back(pieces[i], pieces[i + 1]);
  }
}

// Seeks to the end and back, so the read position is unchanged; returns -1 when the position
// cannot be read or the seek fails.
long GetFileLength(std::FILE* file) {
  const long position = std::ftell(file);
  if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
  const long length = std::ftell(file);
  std::fseek(file, position, SEEK_SET);
  return length;
}

uint8_t* ReadFileBlock(std::FILE* file, uint32_t* length) {
  const long size = GetFileLength(file);
  if (size < 0) return nullptr;
  *length = size > long(UINT32_MAX) ? UINT32_MAX : uint32_t(size);
  if (size == 0 || size > long(INT32_MAX)) return nullptr;
  auto* block = static_cast<uint8_t*>(std::calloc(size_t(size), 1));
  if (block == nullptr) return nullptr;
  // Reads from the current position; a short read frees the block and returns null. The block
  // belongs to the caller until FreeFileBlock.
  if (std::fread(block, 1, size_t(size), file) != size_t(size)) {
    std::free(block);
    return nullptr;
  }
  return block;
}


void FreeFileBlock(uint8_t* block) { std::free(block); }

namespace {

namespace fs = std::filesystem;

// Follows every spelling of parts[i..] below folder; the regular files reached go to found,
// at most two of them (two are enough to call the name ambiguous).
void FindSpellings(const fs::path& folder, const std::vector<fs::path>& parts, size_t i,
                   const std::vector<fs::path>& chosen, std::vector<fs::path>* found) {
  std::error_code ec;
  if (i == parts.size()) {
    // A path ending at a folder or at a missing entry is not counted.
    if (!fs::is_regular_file(folder, ec)) return;
    // Two spellings reaching the same file, through a link for example, count once.
    for (const fs::path& other : *found)
      if (fs::equivalent(other, folder, ec)) return;  // one file reached two ways
    found->push_back(folder);
    return;
  }
  const std::string name = parts[i].string();
  // Empty, "." and ".." parts are followed as written, with no directory listing.
  if (name.empty() || name == "." || name == "..") {
    FindSpellings(folder / parts[i], parts, i + 1, chosen, found);
    return;
  }
  const fs::path here = folder.empty() ? fs::path(".") : folder;
  if (i < chosen.size()) {
    const fs::path exact = folder / chosen[i];
    // symlink_status makes a link count as present even when its target is missing; the hint is
    // then followed alone, without listing other spellings.
    if (fs::exists(fs::symlink_status(exact, ec))) {
      FindSpellings(exact, parts, i + 1, chosen, found);
      return;
    }
  }
  std::vector<std::string> spellings;
  for (fs::directory_iterator it(here, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (EqualIgnoringCase(entry, name)) spellings.push_back(entry);
  }
  // Sorting makes the pair reported as ambiguous the same on every run, whatever order the
  // directory lists in.
  std::sort(spellings.begin(), spellings.end());
  for (const std::string& spelling : spellings) {
    FindSpellings(folder / spelling, parts, i + 1, {}, found);
    // Stops once two files are found; later spellings are not searched.
    if (found->size() > 1) return;
  }
}

}  // namespace

FoundFile FindFileIgnoringCase(const std::string& path, std::string* resolved,
                               std::string* conflict, const std::string& chosen) {
  const fs::path wanted(path);
  const fs::path relative = wanted.relative_path();
  std::vector<fs::path> parts(relative.begin(), relative.end());
  // The chosen spelling counts for the leading parts that agree with the path.
  std::vector<fs::path> hint;
  const fs::path given(chosen);
  // For path "/Media/FW/qv460.bin" and chosen "/media/fw/other.bin" the hint is "media", "fw":
  // matching stops at the first part that differs, and the hint keeps chosen's spelling. A chosen
  // name on another root gives no hint.
  if (!chosen.empty() && given.root_path() == wanted.root_path()) {
    auto part = parts.begin();
    const fs::path givenRelative = given.relative_path();
    for (const fs::path& c : givenRelative) {
      if (part == parts.end() || !EqualIgnoringCase(c.string(), part->string())) break;
      hint.push_back(c);
      ++part;
    }
  }
  std::vector<fs::path> found;
  // A relative path is searched from an empty folder, which is listed as ".".
  FindSpellings(wanted.has_root_path() ? wanted.root_path() : fs::path(), parts, 0, hint, &found);
  if (found.empty()) return FoundFile::kMissing;
  if (found.size() > 1) {
    *conflict = "\"" + found[0].string() + "\" and \"" + found[1].string() + "\"";
    return FoundFile::kAmbiguous;
  }
  *resolved = found[0].string();
  return FoundFile::kFound;
}

}  // namespace fwl
