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

struct Header {
  uint32_t fileType, headerSize, trailerOffset, imageChecksum, startAddress, endAddress;
};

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
    return {at(0), at(4), at(8), at(12), at(16), at(20)};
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

  // The installer's verdict on a firmware image: 0, -1 (not for this camera) or -2 (corrupt).
  // When it is 0 or -1, *trailer holds what the trailer said.
  int Verdict(const Camera& camera, Trailer* trailer) const {
    if (!HeaderReadable()) return -2;
    const Header h = ReadHeader();
    if (h.fileType != kCode || h.headerSize != 64) return -2;
    if (!ChecksumMatches(h.headerSize, h.trailerOffset - h.headerSize, h.imageChecksum)) return -2;
    const uint32_t imageSize = h.endAddress - h.startAddress + 1;
    if (imageSize >= 0x100000 || imageSize != h.trailerOffset - h.headerSize) return -2;
    if (!ReadTrailer(h.trailerOffset, trailer)) return -2;
    if (size_ < 4 || !ChecksumMatches(0, uint32_t(size_ - 4), trailer->fileChecksum)) return -2;
    return Compatible(*trailer, camera) ? 0 : -1;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

}  // namespace qvfuzz
