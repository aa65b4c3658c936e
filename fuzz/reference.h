// A second, deliberately plain reading of an update image file held in memory, written apart
// from the installer's code. The fuzz targets compare every verdict of the installer with it:
// a file the installer accepts that this reading rejects (or the other way round) stops the run
// just like a memory error does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/byteorder.h"

namespace qvfuzz {

constexpr uint32_t kCode = 0x434F4445;  // 'CODE'
constexpr uint32_t kDone = 0x444F4E45;  // 'DONE'
constexpr uint32_t kRsrc = 0x52535243;  // 'RSRC'

struct Header {
  uint32_t fileType, headerSize, trailerOffset, imageChecksum, startAddress, endAddress,
      baseAddress;
};

// Where an image may go, read from the flash's layout and the sector arithmetic of the install,
// not from the installer's code: 64 KiB sectors 0 to 30 from 0xFFE00000, the boot sectors 31 to
// 34 from 0xFFFF0000 to the top, and the install erasing sectors counted from the header's base
// address, over header and image, a number past 34 turning the erase into one of the whole chip.
namespace placement {

constexpr uint64_t kFlashLow = 0xFFE00000, kFlashEnd = 0x100000000, kBootLow = 0xFFFF0000;
constexpr uint64_t kSector = 0x10000;
constexpr uint64_t kSectorsBelowBoot = 31, kHighestSector = 34;

// The sectors the install erases: the first one's number and how many.
inline void ErasedSectors(const Header& h, uint64_t* first, uint64_t* count) {
  const uint32_t fromBase = h.startAddress - h.baseAddress;
  *first = fromBase >> 16;
  *count = ((fromBase & 0xFFFF) + uint64_t(h.trailerOffset) + kSector - 1) / kSector;
}

// True when installing the image alone harms nothing: it has bytes, lies in the flash without
// wrapping, starts on a word, its erase is no chip erase, stays below the boot sectors and covers
// every byte of the image.
inline bool Safe(const Header& h) {
  const uint64_t start = h.startAddress, size = uint32_t(h.endAddress - h.startAddress + 1);
  if (size == 0 || start < kFlashLow || start + size > kFlashEnd || start % 2 != 0) return false;
  uint64_t first = 0, count = 0;
  ErasedSectors(h, &first, &count);
  if (count > 0 && first + count - 1 > kHighestSector) return false;
  if (start + size > kBootLow || first + count > kSectorsBelowBoot) return false;
  const uint64_t erasedFrom = kFlashLow + first * kSector, erasedEnd = erasedFrom + count * kSector;
  return start >= erasedFrom && start + size <= erasedEnd;
}

// True when the firmware and the resource image, each safe alone, can both be installed: they
// share no byte, and the resource image's erase, made once the firmware is in, leaves the
// firmware's sectors alone.
inline bool SafeTogether(const Header& firmware, const Header& resources) {
  const uint64_t fwStart = firmware.startAddress, fwEnd = firmware.endAddress;
  const uint64_t rsStart = resources.startAddress, rsEnd = resources.endAddress;
  if (fwStart <= rsEnd && rsStart <= fwEnd) return false;
  uint64_t first = 0, count = 0;
  ErasedSectors(resources, &first, &count);
  const uint64_t erasedFrom = kFlashLow + first * kSector, erasedEnd = erasedFrom + count * kSector;
  return !(fwStart < erasedEnd && erasedFrom <= fwEnd);
}

}  // namespace placement

// What a trailer says; absent tags leave zeros and empty texts.
struct Trailer {
  uint32_t fwrv = 0, ccsv = 0, rgnc = 0, insv = 0, snMin = 0, snMax = 0, fileChecksum = 0;
  char vdid[32] = {}, ptid[32] = {}, designation[32] = {};
};

// What the camera says about itself.
struct Camera {
  uint32_t fwrv, ccsv, rgnc, insv, serial;
  std::string_view vdid, ptid;
};

class Reference {
 public:
  Reference(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool HeaderReadable() const { return size_ >= 64; }
  Header ReadHeader() const {
    auto at = [&](size_t i) { return qv::GetBE32(data_ + i); };
    return {at(0), at(4), at(8), at(12), at(16), at(20), at(24)};
  }

  // The sum of the bytes from offset for length bytes, the range cut at the end of the file.
  // False when the offset cannot be reached by a 32-bit signed seek.
  bool Sum(uint32_t offset, uint32_t length, uint32_t* sum) const {
    if (offset > 0x7FFFFFFF) return false;
    const uint64_t end = std::min<uint64_t>(uint64_t(offset) + length, size_);
    uint32_t s = 0;
    for (uint64_t i = offset; i < end; ++i) s += data_[i];
    *sum = s;
    return true;
  }
  bool ChecksumMatches(uint32_t offset, uint32_t length, uint32_t expected) const {
    uint32_t s;
    return Sum(offset, length, &s) && s == expected;
  }

  // Reads the tag records from offset up to 'DONE'; false on anything else.
  bool ReadTrailer(uint32_t offset, Trailer* t) const {
    if (offset > 0x7FFFFFFF) return false;
    t->designation[0] = '\0';
    size_t at = offset;
    for (;;) {
      if (at >= size_) return false;  // no record left, and no 'DONE' yet
      if (size_ - at < 4) return false;
      const uint32_t tag = qv::GetBE32(data_ + at);
      at += 4;
      const size_t left = size_ - at;
      auto number = [&](uint32_t* field) {
        if (left < 4) return false;
        *field = qv::GetBE32(data_ + at);
        at += 4;
        return true;
      };
      auto text = [&](char* field) {
        if (left < 32 || std::memchr(data_ + at, 0, 32) == nullptr) return false;
        std::memcpy(field, data_ + at, 32);
        at += 32;
        return true;
      };
      bool ok;
      switch (tag) {
        case 0x66777276: ok = number(&t->fwrv); break;
        case 0x63637376: ok = number(&t->ccsv); break;
        case 0x72676E63: ok = number(&t->rgnc); break;
        case 0x494E5356: ok = number(&t->insv); break;
        case 0x534E4D4E: ok = number(&t->snMin); break;
        case 0x534E4D58: ok = number(&t->snMax); break;
        case 0x76646964: ok = text(t->vdid); break;
        case 0x70746964: ok = text(t->ptid); break;
        case 0x44425547: ok = text(t->designation); break;
        case kDone: return number(&t->fileChecksum);
        default: return false;
      }
      if (!ok) return false;
    }
  }

  static bool Compatible(const Trailer& f, const Camera& c) {
    const bool identity = f.insv == c.insv && c.vdid == f.vdid && c.ptid == f.ptid;
    if (f.designation[0] != '\0') return identity;
    return identity && c.fwrv <= f.fwrv && c.ccsv <= f.ccsv && c.rgnc == f.rgnc &&
           f.snMin <= c.serial && c.serial <= f.snMax;
  }

  // The installer's verdict on an image file of type fileType: 0, -1 (not for this camera) or
  // -2 (corrupt, or placed where it cannot be installed). When it is 0 or -1, *trailer holds what
  // the trailer said. A file that is not for this camera is told so before its placement.
  int Verdict(const Camera& camera, Trailer* trailer, uint32_t fileType = kCode) const {
    if (!HeaderReadable()) return -2;
    const Header h = ReadHeader();
    if (h.fileType != fileType || h.headerSize != 64) return -2;
    if (!ChecksumMatches(h.headerSize, h.trailerOffset - h.headerSize, h.imageChecksum)) return -2;
    const uint32_t imageSize = h.endAddress - h.startAddress + 1;
    if (imageSize >= 0x100000 || imageSize != h.trailerOffset - h.headerSize) return -2;
    if (!ReadTrailer(h.trailerOffset, trailer)) return -2;
    if (size_ < 4 || !ChecksumMatches(0, uint32_t(size_ - 4), trailer->fileChecksum)) return -2;
    if (!Compatible(*trailer, camera)) return -1;
    return placement::Safe(h) ? 0 : -2;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace qvfuzz
