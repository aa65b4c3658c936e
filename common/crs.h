// The installer's resource file (UPDATE.CRS): a header, a directory of typed and numbered
// entries, then their data. Every number is big-endian. The layout is described in
// docs/resource-file.md.
//
// Reading validates everything before any entry is used; a malformed file gives one error text
// that says what is wrong ("truncated directory", "entry 3 runs past the end of the file").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/fourcc.h"

namespace qv {

constexpr uint32_t kCrsMagic = 0x51435253;  // "QCRS"
constexpr uint16_t kCrsVersion = 1;
constexpr size_t kCrsHeaderBytes = 8;   // magic, version, entry count
constexpr size_t kCrsEntryBytes = 16;   // type, id, reserved, offset, length
constexpr size_t kCrsMaxEntries = 1024;
constexpr uint64_t kCrsMaxFileBytes = 16u << 20;

constexpr uint32_t kCrsTypeSound = FourCC("snd ");
constexpr uint32_t kCrsTypeIcon = FourCC("cicn");

// Sound resource: three words (offset of the samples from the start of the resource, number of
// sample bytes, sample rate in Hz), then 8-bit unsigned mono samples.
constexpr uint32_t kCrsSoundHeaderBytes = 12;
constexpr uint32_t kCrsMaxSampleRate = 384000;
// Colour icon resource: width and height (16 bits each), then width x height pixels of
// Cb, Y, Cr, alpha.
constexpr uint32_t kCrsIconHeaderBytes = 4;
constexpr int kCrsMaxIconSide = 1024;

struct CrsEntry {
  uint32_t type;
  int16_t id;
  uint32_t offset;
  uint32_t length;
};

// One resource to write.
struct CrsResource {
  uint32_t type;
  int16_t id;
  std::vector<uint8_t> data;
};

struct CrsSoundInfo {
  uint32_t dataOffset;
  uint32_t sampleBytes;
  uint32_t sampleRate;
};

// "'snd ' -1001"
std::string CrsEntryName(uint32_t type, int16_t id);

// A resource file held in memory, validated as a whole.
class CrsFile {
 public:
  // Takes the file's bytes; false with the reason when they are not a valid resource file.
  bool Parse(std::vector<uint8_t> bytes, std::string* error);
  // Reads and parses a file; the error then begins with the file's name.
  bool Load(const std::filesystem::path& file, std::string* error);

  const std::vector<CrsEntry>& Entries() const { return entries_; }
  const CrsEntry* Find(uint32_t type, int16_t id) const;
  std::span<const uint8_t> Data(const CrsEntry& entry) const {
    return {bytes_.data() + entry.offset, entry.length};
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<CrsEntry> entries_;
};

// Lays the resources out as a file (in the order given); false with the reason when they cannot
// form a valid file (duplicate type and id, too many, a sound or icon whose data is malformed).
bool BuildCrs(const std::vector<CrsResource>& resources, std::vector<uint8_t>& out,
              std::string* error);
bool WriteCrsFile(const std::filesystem::path& file, const std::vector<CrsResource>& resources,
                  std::string* error);

// Checks the three words of a sound resource against its length.
bool ParseSoundResource(std::span<const uint8_t> data, CrsSoundInfo& info, std::string* error);
std::vector<uint8_t> MakeSoundResource(std::span<const uint8_t> samples, uint32_t sampleRate);

// A resource as the camera's environment hands it to the application: in the processor's byte
// order. The three leading words of a 'snd ' resource are converted to host order; every other
// resource is handed as stored. The resource must come from a parsed CrsFile.
std::vector<uint8_t> ResourceInHostOrder(const CrsEntry& entry, std::span<const uint8_t> data);

// The id of the first 'snd ' resource in the file whose samples are exactly these bytes, or 0.
int16_t FindSoundBySamples(const CrsFile& file, const void* samples, uint32_t bytes);

// Checks a colour icon resource's size against its length.
bool ParseIconResource(std::span<const uint8_t> data, int& width, int& height,
                       std::string* error);
// Converts width x height RGBA pixels to an icon resource (JFIF transform, rounded, clamped).
std::vector<uint8_t> MakeIconResource(const uint8_t* rgba, int width, int height);
// The JFIF transform of one colour, rounded to the nearest value and clamped to 0..255.
void RgbToCbYCr(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]);

// Reads a whole file of at most maxBytes; false with "<file>: <reason>".
bool ReadWholeFile(const std::filesystem::path& file, uint64_t maxBytes,
                   std::vector<uint8_t>& out, std::string* error);

}  // namespace qv
