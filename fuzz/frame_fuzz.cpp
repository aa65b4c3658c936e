// libFuzzer target: the wire's frame parser and its field reader. The input is a byte stream as
// a line delivers it.
//
// Checks beyond "no crash":
//  - every frame found re-encodes to bytes that occur in the input, with the CRC it came with;
//  - the stream is accounted for: bytes skipped + bytes of the frames found + bytes still
//    buffered = bytes fed;
//  - feeding the stream in pieces of any size finds the same frames as feeding it whole;
//  - giving up pending frames one byte at a time empties the parser;
//  - the field reader never reads past its end and always ends a text field with a zero byte.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/byteorder.h"
#include "common/camlink.h"
#include "fuzz/fuzz_check.h"

namespace cl = qv::camlink;

namespace {

constexpr const char* kTarget = "frame_fuzz";

struct Found {
  std::vector<cl::Frame> frames;
  uint64_t frameBytes = 0;
};

void Drain(cl::FrameParser& parser, Found& found) {
  cl::Frame frame;
  while (parser.Next(&frame)) {
    found.frameBytes += cl::kFrameOverhead + frame.payload.size();
    found.frames.push_back(frame);
  }
}

bool SameFrame(const cl::Frame& a, const cl::Frame& b) {
  return a.seq == b.seq && a.method == b.method && a.flags == b.flags && a.crc == b.crc &&
         a.payload == b.payload;
}

void CheckAccounts(const cl::FrameParser& parser, const Found& found, size_t fed, const char* how) {
  QV_FUZZ_CHECK(kTarget, parser.skippedBytes + found.frameBytes + parser.Buffered() == fed,
                std::string("bytes unaccounted for, fed ") + how);
  QV_FUZZ_CHECK(kTarget, parser.goodFrames == found.frames.size(), "good frame count");
}

void CheckReader(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The first byte chooses the sequence of fields (two bits each, repeated).
  const uint8_t plan = data[0];
  cl::Reader r(data + 1, size - 1);
  for (int step = 0; r.Left() > 0 && step < 64; ++step) {
    const size_t before = r.Left();
    const uint8_t* here = r.Here();
    bool ok = false;
    size_t want = 0;
    switch ((plan >> ((step % 4) * 2)) & 3) {
      case 0: { uint8_t v; want = 1; ok = r.U8(&v); if (ok) QV_FUZZ_CHECK(kTarget, v == here[0], "U8"); break; }
      case 1: { uint16_t v; want = 2; ok = r.U16(&v); break; }
      case 2: { uint32_t v; want = 4; ok = r.U32(&v); break; }
      case 3: {
        char text[17];
        want = 1 + step % 17;
        std::memset(text, 'x', sizeof text);
        ok = r.Text(text, want);
        if (ok) QV_FUZZ_CHECK(kTarget, text[want - 1] == '\0', "text field not ended");
        break;
      }
    }
    QV_FUZZ_CHECK(kTarget, ok == (before >= want), "a read's verdict against the bytes left");
    QV_FUZZ_CHECK(kTarget, r.Left() == (ok ? before - want : before), "bytes left after a read");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Whole.
  cl::FrameParser whole;
  Found wholeFound;
  whole.Feed(data, size);
  Drain(whole, wholeFound);
  CheckAccounts(whole, wholeFound, size, "whole");
  for (const cl::Frame& f : wholeFound.frames) {
    std::vector<uint8_t> bytes;
    QV_FUZZ_CHECK(kTarget, cl::EncodeFrame(f.seq, f.method, f.flags, f.payload.data(),
                                           f.payload.size(), &bytes),
                  "a frame found does not encode");
    QV_FUZZ_CHECK(kTarget, qv::GetBE32(bytes.data() + bytes.size() - 4) == f.crc,
                  "re-encoded frame has another CRC");
    const auto at = std::search(data, data + size, bytes.begin(), bytes.end());
    QV_FUZZ_CHECK(kTarget, at != data + size, "re-encoded frame is not in the input");
  }

  // In pieces: the sizes come from the input's own bytes, so the cuts move with it.
  cl::FrameParser pieces;
  Found piecesFound;
  size_t at = 0, k = 0;
  while (at < size) {
    const size_t n = std::min<size_t>(size - at, 1 + data[k++ % size] % 23);
    pieces.Feed(data + at, n);
    at += n;
    Drain(pieces, piecesFound);
  }
  CheckAccounts(pieces, piecesFound, size, "in pieces");
  QV_FUZZ_CHECK(kTarget, piecesFound.frames.size() == wholeFound.frames.size(),
                "pieces found another number of frames");
  for (size_t i = 0; i < wholeFound.frames.size(); ++i)
    QV_FUZZ_CHECK(kTarget, SameFrame(piecesFound.frames[i], wholeFound.frames[i]),
                  "pieces found another frame");

  // Giving up what is pending, byte by byte, ends with nothing buffered.
  for (size_t guard = 0; whole.Buffered() > 0; ++guard) {
    QV_FUZZ_CHECK(kTarget, guard <= size, "giving up pending frames does not end");
    whole.SkipPending();
    Drain(whole, wholeFound);
  }
  CheckAccounts(whole, wholeFound, size, "after giving up");

  CheckReader(data, size);
  return 0;
}
