// What the parsers' fuzz targets share: a check that aborts with a message (so that libFuzzer
// reports the input like a crash), and the input read as a sequence of pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qvfuzz {

[[noreturn]] inline void Fail(const char* target, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", target, what.c_str());
  std::abort();
}

#define QV_FUZZ_CHECK(target, condition, what)                      \
  do {                                                              \
    if (!(condition)) ::qvfuzz::Fail(target, std::string(what) + " (" #condition ")"); \
  } while (0)

// The input as the targets take it apart: single bytes, big-endian numbers and pieces with a
// 16-bit length in front. Reading past the end gives zeros and empty pieces.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Empty() const { return p_ == end_; }
  size_t Left() const { return size_t(end_ - p_); }
  uint8_t U8() { return p_ < end_ ? *p_++ : 0; }
  uint16_t U16() {
    const uint16_t hi = U8();
    return uint16_t(hi << 8 | U8());
  }
  uint32_t U32() {
    const uint32_t hi = U16();
    return hi << 16 | U16();
  }
  // A piece of at most 65535 bytes: its length, then its bytes (cut at the end of the input).
  std::string_view Piece() {
    size_t n = U16();
    if (n > Left()) n = Left();
    std::string_view piece(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return piece;
  }
  std::string_view Rest() {
    std::string_view rest(reinterpret_cast<const char*>(p_), Left());
    p_ = end_;
    return rest;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace qvfuzz
