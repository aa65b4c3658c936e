// The update file set: the rules of the firmware image's name, the three companion names, the
// four camera paths, the camera's version characters, the chooser's filter, and finding a file
// whatever the letter case of its name on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fwloader/workflow/update_ui.h"

namespace fwl {

// Every name and path buffer of the file set: 256 characters and a terminator.
constexpr size_t kPathBufferBytes = 257;
constexpr size_t kFileVersionChars = 3;

// The four files in load and write order.
using FileSetNames = char[4][kPathBufferBytes];

// Where the model name was found in a chosen path and what it says.
struct FirmwareName {
  int32_t modelCode = 0;  // 111 for "qv410", 110 for "qv460"
  size_t position = 0;    // of the model name: the prefix ends here
  char version[kFileVersionChars + 1] = {};  // the three characters after the model name
};

// Lower-cases path in place, then looks for "qv410", else "qv460", exactly 8 characters before
// the first ".bin" of the path. False when the name does not follow the pattern.
bool AnalyseFirmwareName(char* path, FirmwareName* name);

// The four local names in load order (firmware image, resource image, installer application,
// installer resources) from the analysed path.
void BuildLocalNames(const char* path, const FirmwareName& name, FileSetNames& names);

// The four camera paths in the same order; version is upper-cased in place first.
void BuildCameraPaths(int32_t modelCode, char* version, FileSetNames& paths);

// The four version characters of a firmware version word: major, minor and third number as
// '0' + n, the lowest byte b as '0' + b below 10, otherwise 'A' + b - 10.
void VersionCharacters(uint32_t versionWord, char (&out)[4]);

// The chooser's initial name: the five characters from the first '*' followed by '.' and a
// character other than '*'; empty when there is none.
std::string InitialNameFromFilter(const char* filter);
// The description and pattern pairs of a filter "desc|pattern|desc|pattern||".
void ParseFilter(const char* filter, FileDialogRequest* request);

// The length of an open file: the end's position, the current position kept. -1 when the
// file cannot seek.
long GetFileLength(std::FILE* file);

// The whole of an open file in a new zero-filled block, released with FreeFileBlock; null for
// an empty file, one that cannot seek, one larger than a 32-bit signed count, a block that
// cannot be allocated, and a read that delivers fewer bytes than the length (the block would
// hold zeros that are not the file's). *length gets the length whenever it could be taken.
uint8_t* ReadFileBlock(std::FILE* file, uint32_t* length);
void FreeFileBlock(uint8_t* block);

// A regular file found whatever the letter case of each part of its path on disk.
enum class FoundFile { kFound, kMissing, kAmbiguous };
// kFound with the path on disk in *resolved; kAmbiguous when more than one regular file
// answers to the name, with two of them quoted in *conflict: "/fw/a.bin" and "/fw/A.BIN".
// Every spelling of a part that exists is followed, so a folder or an empty folder beside the
// right one is no conflict. chosen, when given, is a path as the owner chose it: each leading
// part of path that agrees with it (ignoring case) is taken exactly as chosen when that exists
// on disk, and other spellings are looked for only past it.
FoundFile FindFileIgnoringCase(const std::string& path, std::string* resolved,
                               std::string* conflict, const std::string& chosen = {});

}  // namespace fwl
