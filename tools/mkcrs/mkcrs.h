// mkcrs: builds, lists and embeds the installer's resource file (UPDATE.CRS).
//
//   mkcrs build OUT --sound ID=FILE.wav ... --icon ID=FILE.png ...
//   mkcrs list FILE [--json]
//   mkcrs embed FILE OUT.cpp
//
// Exit codes: 0 done, 1 a bad input file (or one that cannot be written), 2 wrong usage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/crs.h"

namespace mkcrs {

constexpr int kExitOk = 0;
constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

// Runs the tool with its arguments (without the program name).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// "ID=FILE" with a signed 16-bit ID; false with the reason.
bool ParseIdAssignment(const std::string& text, int16_t& id, std::string& file,
                       std::string* error);

// A sound resource from a WAV file, an icon resource from a PNG file; false with
// "<file>: <reason>".
bool SoundFromWav(const std::filesystem::path& file, int16_t id, qv::CrsResource& out,
                  std::string* error);
bool IconFromPng(const std::filesystem::path& file, int16_t id, qv::CrsResource& out,
                 std::string* error);

// The directory of a resource file as a table or as JSON.
std::string ListText(const qv::CrsFile& file, const std::string& name);
std::string ListJson(const qv::CrsFile& file, const std::string& name);

// C++ source defining kDefaultUpdateCrs and kDefaultUpdateCrsSize from the bytes.
std::string EmbedSource(const std::vector<uint8_t>& bytes);

}  // namespace mkcrs
