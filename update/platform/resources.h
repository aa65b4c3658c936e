// The host's side of the camera's resource manager: checks of a resource file before a run, and
// what the sound channel needs to tell which sound was played.
//
// On the camera the application's resources come from "/B/SYSTEM/UPDATE.CRS". The environment
// reads and checks that file once per power-on, at the first RMGetResource call, and keeps the
// resources until power-off. The file stores every number big-endian; the environment hands
// resources in the processor's byte order: the three leading words of a 'snd ' resource are
// converted to host order, every other resource is handed as stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vsim {

// RMGetResource's results.
constexpr int kResourceOk = 0;
constexpr int kResourceFileMissing = -1;   // no card, or no UPDATE.CRS on it
constexpr int kResourceFileMalformed = -2; // the file fails its checks
constexpr int kResourceNotFound = -3;      // no resource of that type and id
constexpr int kResourceBadArguments = -4;  // a null resource description or result pointer

// Camera path of the application's resource file.
inline constexpr const char* kResourceFilePath = "/B/SYSTEM/UPDATE.CRS";

// True when the file is a valid resource file; else false with one line naming the file and
// what is wrong.
bool CheckResourceFile(const std::filesystem::path& file, std::string* error);

// The 'snd ' resource (read this power-on) whose samples are exactly these bytes, or 0.
int16_t SoundIdForSamples(const void* samples, uint32_t bytes);

// Why the resource file was refused this power-on (empty when it was read, or not yet tried).
std::string ResourceFileError();

namespace detail {
// Reads the resources from a host file instead of the card (tests and tools); replaces what was
// read this power-on. Returns one of the codes above (0, -1 or -2).
int LoadResourcesFrom(const std::filesystem::path& file);
}  // namespace detail

}  // namespace vsim
