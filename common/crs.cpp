/*
 * Reads, checks and writes a big-endian resource container: a header with magic, version and entry
 * count, a directory of fixed-size entries giving each resource's type, id, offset and length,
 * then the resource bytes. CrsFile::Parse checks every directory entry and the inner layout of
 * sound and icon resources before keeping anything, and Load feeds it a file read through
 * ReadWholeFile. BuildCrs runs the same checks when writing and lays resources out on 4-byte
 * boundaries, and WriteCrsFile builds the whole image in memory before opening the file. Helpers
 * make and parse the sound and icon payloads, converting icon pixels from RGBA to CbYCr plus
 * alpha.
 */
#include "common/crs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>

#include "common/byteorder.h"

namespace qv {

namespace {

// Every error path goes through here, so callers may pass a null error pointer to skip the
// message.
void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Gives the directory index followed by the type and id from CrsEntryName, so each directory error
// says both where the entry sits and what it is.
std::string EntryLabel(size_t index, const CrsEntry& e) {
  return "entry " + std::to_string(index) + " (" + CrsEntryName(e.type, e.id) + ")";
}

// Checks the inner layout of the resource types this format defines; other types are carried
// as they are.
bool CheckTypedData(uint32_t type, std::span<const uint8_t> data, std::string* error) {
  // Only sound and icon types have an inner layout here; the parsed info and sizes are thrown
  // away, only the verdict is used.
  if (type == kCrsTypeSound) {
    CrsSoundInfo info;
    return ParseSoundResource(data, info, error);
  }
  if (type == kCrsTypeIcon) {
    int w = 0;
    int h = 0;
    return ParseIconResource(data, w, h, error);
  }
  return true;
}

// Rounds half up before clamping, so 254.6 gives 255, 300.2 clamps to 255 and -0.3 floors to 0.
uint8_t ClampRound(double v) {
  const double r = std::floor(v + 0.5);
  if (r < 0) return 0;
  if (r > 255) return 255;
  return uint8_t(r);
}

}  // namespace

std::string CrsEntryName(uint32_t type, int16_t id) {
  return "'" + FourCCText(type) + "' " + std::to_string(id);
}

bool CrsFile::Parse(std::vector<uint8_t> bytes, std::string* error) {
  // Both members are cleared first, so a failed parse leaves the object empty rather than holding
  // the previous contents.
  entries_.clear();
  bytes_.clear();
  const uint64_t size = bytes.size();
  if (size > kCrsMaxFileBytes) {
    SetError(error, "file is too large (" + std::to_string(size) + " bytes, at most " +
                        std::to_string(kCrsMaxFileBytes) + ")");
    return false;
  }
  if (size < kCrsHeaderBytes) {
    SetError(error, "truncated header (" + std::to_string(size) + " bytes)");
    return false;
  }
  // Header fields: magic in bytes 0 to 3, version in 4 and 5, entry count in 6 and 7.
  const uint8_t* p = bytes.data();
  if (GetBE32(p) != kCrsMagic) {
    SetError(error, "not a resource file (bad magic)");
    return false;
  }
  const uint16_t version = GetBE16(p + 4);
  if (version != kCrsVersion) {
    SetError(error, "unsupported format version " + std::to_string(version) + " (expected " +
                        std::to_string(kCrsVersion) + ")");
    return false;
  }
  const size_t count = GetBE16(p + 6);
  if (count > kCrsMaxEntries) {
    SetError(error, "directory holds " + std::to_string(count) + " entries, at most " +
                        std::to_string(kCrsMaxEntries) + " allowed");
    return false;
  }
  // Computed in 64 bits from a count already capped at kCrsMaxEntries, so the directory size
  // cannot wrap before it is compared with the file size.
  const uint64_t directoryEnd = kCrsHeaderBytes + uint64_t(count) * kCrsEntryBytes;
  if (size < directoryEnd) {
    SetError(error, "truncated directory (" + std::to_string(count) + " entries need " +
                        std::to_string(directoryEnd) + " bytes, the file has " +
                        std::to_string(size) + ")");
    return false;
  }
  std::vector<CrsEntry> entries;
  entries.reserve(count);
  // Keyed by (type, id) and holding the first entry's index, so a duplicate's message can name the
  // entry it clashes with.
  std::map<std::pair<uint32_t, int16_t>, size_t> seen;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* d = p + kCrsHeaderBytes + i * kCrsEntryBytes;
    // Entry layout: type at 0, id at 4 read as signed, a reserved 16-bit field at 6, offset at 8,
    // length at 12.
    CrsEntry e{GetBE32(d), int16_t(GetBE16(d + 4)), GetBE32(d + 8), GetBE32(d + 12)};
    if (GetBE16(d + 6) != 0) {
      SetError(error, EntryLabel(i, e) + " has a non-zero reserved field");
      return false;
    }
    // A resource may not start inside the header or any directory entry.
    if (e.offset < directoryEnd) {
      SetError(error, EntryLabel(i, e) + " overlaps the header or directory");
      return false;
    }
    // 64-bit sum: an offset and length that wrap around 32 bits still count as past the end.
    if (uint64_t(e.offset) + e.length > size) {
      SetError(error, EntryLabel(i, e) + " runs past the end of the file");
      return false;
    }
    const auto [it, inserted] = seen.emplace(std::make_pair(e.type, e.id), i);
    if (!inserted) {
      SetError(error, "entry " + std::to_string(i) + " duplicates " + CrsEntryName(e.type, e.id) +
                          " (entry " + std::to_string(it->second) + ")");
      return false;
    }
    std::string why;
    // The span lies inside the file because the bounds check above already passed, so the typed
    // checks read only file bytes.
    if (!CheckTypedData(e.type, {p + e.offset, e.length}, &why)) {
      SetError(error, EntryLabel(i, e) + ": " + why);
      return false;
    }
    entries.push_back(e);
  }
  // Members are set only after every entry passed, so each kept entry's offset and length fall
  // inside bytes_.
  bytes_ = std::move(bytes);
  entries_ = std::move(entries);
  return true;
}

bool CrsFile::Load(const std::filesystem::path& file, std::string* error) {
  entries_.clear();
  bytes_.clear();
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(file, kCrsMaxFileBytes, bytes, error)) return false;
  std::string why;
  if (!Parse(std::move(bytes), &why)) {
    SetError(error, file.string() + ": " + why);
    return false;
  }
  return true;
}

// Linear scan; Parse rejects duplicate (type, id) pairs, so at most one entry can match.
const CrsEntry* CrsFile::Find(uint32_t type, int16_t id) const {
  for (const CrsEntry& e : entries_) {
    if (e.type == type && e.id == id) return &e;
  }
  return nullptr;
}

bool BuildCrs(const std::vector<CrsResource>& resources, std::vector<uint8_t>& out,
              std::string* error) {
  out.clear();
  if (resources.size() > kCrsMaxEntries) {
    SetError(error, std::to_string(resources.size()) + " resources, at most " +
                        std::to_string(kCrsMaxEntries) + " allowed");
    return false;
  }
  std::map<std::pair<uint32_t, int16_t>, size_t> seen;
  // total follows the layout loop below step for step: each resource's start is rounded up to a
  // multiple of 4 before its length is added, so the buffer allocated later fits every offset. For
  // example a running total of 21 rounds to 24, and a 10-byte resource then ends at 34.
  uint64_t total = kCrsHeaderBytes + resources.size() * kCrsEntryBytes;
  for (const CrsResource& r : resources) {
    if (!seen.emplace(std::make_pair(r.type, r.id), 0).second) {
      SetError(error, "duplicate resource " + CrsEntryName(r.type, r.id));
      return false;
    }
    std::string why;
    if (!CheckTypedData(r.type, r.data, &why)) {
      SetError(error, CrsEntryName(r.type, r.id) + ": " + why);
      return false;
    }
    total = (total + 3) & ~uint64_t(3);
    total += r.data.size();
    // Checked after each addition, so the loop stops at the first resource that pushes the image
    // past kCrsMaxFileBytes.
    if (total > kCrsMaxFileBytes) {
      SetError(error, "resources too large for one file (at most " +
                          std::to_string(kCrsMaxFileBytes) + " bytes)");
      return false;
    }
  }
  // Zero-filled, so the alignment padding between resources is zero without being written.
  out.assign(size_t(total), 0);
  uint8_t* p = out.data();
  PutBE32(p, kCrsMagic);
  PutBE16(p + 4, kCrsVersion);
  PutBE16(p + 6, uint16_t(resources.size()));
  size_t offset = kCrsHeaderBytes + resources.size() * kCrsEntryBytes;
  for (size_t i = 0; i < resources.size(); ++i) {
    const CrsResource& r = resources[i];
    offset = (offset + 3) & ~size_t(3);  // each resource starts on a 4-byte boundary
    uint8_t* d = p + kCrsHeaderBytes + i * kCrsEntryBytes;
    PutBE32(d, r.type);
    // The signed id is stored as its 16-bit pattern, which Parse reads back through int16_t.
    PutBE16(d + 4, uint16_t(r.id));
    PutBE16(d + 6, 0);
    PutBE32(d + 8, uint32_t(offset));
    PutBE32(d + 12, uint32_t(r.data.size()));
    std::copy(r.data.begin(), r.data.end(), p + offset);
    offset += r.data.size();
  }
  return true;
}

bool WriteCrsFile(const std::filesystem::path& file, const std::vector<CrsResource>& resources,
                  std::string* error) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!BuildCrs(resources, bytes, &why)) {
    SetError(error, file.string() + ": " + why);
    return false;
  }
  // The file is opened, and so truncated, only after BuildCrs succeeded, so invalid resources
  // leave an existing file untouched.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (out) out.close();
  if (!out) {
    SetError(error, file.string() + ": cannot write the file");
    return false;
  }
  return true;
}

// Sound header: three big-endian 32-bit words, the sample offset from the start of the resource,
// the sample byte count and the sample rate in Hz.
bool ParseSoundResource(std::span<const uint8_t> data, CrsSoundInfo& info, std::string* error) {
  if (data.size() < kCrsSoundHeaderBytes) {
    SetError(error, "sound shorter than its 12-byte header");
    return false;
  }
  info = {GetBE32(data.data()), GetBE32(data.data() + 4), GetBE32(data.data() + 8)};
  if (info.dataOffset < kCrsSoundHeaderBytes) {
    SetError(error, "sample offset " + std::to_string(info.dataOffset) +
                        " points into the sound's header");
    return false;
  }
  // Summed in 64 bits so an offset and length that wrap 32 bits still fail; in a 20-byte resource,
  // offset 12 with 8 sample bytes passes and 9 fails.
  if (uint64_t(info.dataOffset) + info.sampleBytes > data.size()) {
    SetError(error, "samples run past the end of the sound (" +
                        std::to_string(info.sampleBytes) + " bytes at offset " +
                        std::to_string(info.dataOffset) + " in " + std::to_string(data.size()) +
                        ")");
    return false;
  }
  if (info.sampleRate == 0 || info.sampleRate > kCrsMaxSampleRate) {
    SetError(error, "sample rate " + std::to_string(info.sampleRate) + " Hz is out of range");
    return false;
  }
  return true;
}

// The samples follow the header directly, so dataOffset is the header size and the result passes
// ParseSoundResource whenever sampleRate lies between 1 and kCrsMaxSampleRate.
std::vector<uint8_t> MakeSoundResource(std::span<const uint8_t> samples, uint32_t sampleRate) {
  std::vector<uint8_t> out(kCrsSoundHeaderBytes + samples.size());
  PutBE32(out.data(), kCrsSoundHeaderBytes);
  PutBE32(out.data() + 4, uint32_t(samples.size()));
  PutBE32(out.data() + 8, sampleRate);
  std::copy(samples.begin(), samples.end(), out.begin() + kCrsSoundHeaderBytes);
  return out;
}

// Returns a copy; only a sound that parses has its first three words rewritten in the host's byte
// order, any other resource comes back byte for byte.
std::vector<uint8_t> ResourceInHostOrder(const CrsEntry& entry, std::span<const uint8_t> data) {
  std::vector<uint8_t> out(data.begin(), data.end());
  CrsSoundInfo info;
  if (entry.type == kCrsTypeSound && ParseSoundResource(data, info, nullptr)) {
    const uint32_t words[3] = {info.dataOffset, info.sampleBytes, info.sampleRate};
    std::memcpy(out.data(), words, sizeof words);
  }
  return out;
}

// Returns the id of the first sound, in directory order, whose sample bytes equal the given ones;
// 0 when samples is null or nothing matches.
int16_t FindSoundBySamples(const CrsFile& file, const void* samples, uint32_t bytes) {
  if (!samples) return 0;
  for (const CrsEntry& e : file.Entries()) {
    CrsSoundInfo info;
    if (e.type != kCrsTypeSound || !ParseSoundResource(file.Data(e), info, nullptr)) continue;
    // An empty sample run matches any sound with zero sample bytes without comparing memory.
    if (info.sampleBytes == bytes &&
        (bytes == 0 ||
         std::memcmp(file.Data(e).data() + info.dataOffset, samples, bytes) == 0)) {
      return e.id;
    }
  }
  return 0;
}

// Icon layout: big-endian 16-bit width and height, then exactly four bytes per pixel.
bool ParseIconResource(std::span<const uint8_t> data, int& width, int& height,
                       std::string* error) {
  if (data.size() < kCrsIconHeaderBytes) {
    SetError(error, "icon shorter than its 4-byte header");
    return false;
  }
  width = GetBE16(data.data());
  height = GetBE16(data.data() + 2);
  if (width < 1 || height < 1 || width > kCrsMaxIconSide || height > kCrsMaxIconSide) {
    SetError(error, "icon size " + std::to_string(width) + "x" + std::to_string(height) +
                        " is out of range (1 to " + std::to_string(kCrsMaxIconSide) + ")");
    return false;
  }
  // The size must match exactly, with no trailing bytes: a 2x3 icon needs 4 + 2*3*4 = 28 bytes.
  const uint64_t need = kCrsIconHeaderBytes + uint64_t(width) * uint64_t(height) * 4;
  if (data.size() != need) {
    SetError(error, "icon of " + std::to_string(width) + "x" + std::to_string(height) +
                        " needs " + std::to_string(need) + " bytes, has " +
                        std::to_string(data.size()));
    return false;
  }
  return true;
}

// Full-range BT.601 conversion written in Cb, Y, Cr order; white (255, 255, 255) gives 128, 255,
// 128 because each chroma row of coefficients sums to zero and the luma row to one.
void RgbToCbYCr(uint8_t r, uint8_t g, uint8_t b, uint8_t out[3]) {
  out[0] = ClampRound(-0.1687 * r - 0.3313 * g + 0.5 * b + 128);
  out[1] = ClampRound(0.299 * r + 0.587 * g + 0.114 * b);
  out[2] = ClampRound(0.5 * r - 0.4187 * g - 0.0813 * b + 128);
}

// Expects width*height RGBA pixels at rgba and sides that fit in 16 bits; alpha is copied
// unchanged while the colour channels are converted.
std::vector<uint8_t> MakeIconResource(const uint8_t* rgba, int width, int height) {
  const size_t pixels = size_t(width) * size_t(height);
  std::vector<uint8_t> out(kCrsIconHeaderBytes + pixels * 4);
  PutBE16(out.data(), uint16_t(width));
  PutBE16(out.data() + 2, uint16_t(height));
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* s = rgba + i * 4;
    uint8_t* d = out.data() + kCrsIconHeaderBytes + i * 4;
    RgbToCbYCr(s[0], s[1], s[2], d);
    d[3] = s[3];
  }
  return out;
}

bool ReadWholeFile(const std::filesystem::path& file, uint64_t maxBytes,
                   std::vector<uint8_t>& out, std::string* error) {
  out.clear();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    // exists is asked as well so a folder or device is told apart from a missing path.
    SetError(error, file.string() + ": " +
                        (std::filesystem::exists(file, ec) ? "not a regular file" : "no such file"));
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    SetError(error, file.string() + ": cannot open the file");
    return false;
  }
  // The size comes from seeking to the end, and the limit is checked before any buffer is
  // allocated.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) {
    SetError(error, file.string() + ": cannot read the file");
    return false;
  }
  if (uint64_t(size) > maxBytes) {
    SetError(error, file.string() + ": file is too large (" + std::to_string(size) +
                        " bytes, at most " + std::to_string(maxBytes) + ")");
    return false;
  }
  in.seekg(0, std::ios::beg);
  out.resize(size_t(size));
  if (size > 0) in.read(reinterpret_cast<char*>(out.data()), size);
  // A short read leaves out empty, so callers never see a partial file.
  if (!in || in.gcount() != size) {
    out.clear();
    SetError(error, file.string() + ": cannot read the file");
    return false;
  }
  return true;
}

}  // namespace qv
