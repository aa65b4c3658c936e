// Sound clips: IMA ADPCM blocks in a WAV file, and the chirp the card's clips hold.
#include "vcam/media.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/byteorder.h"

namespace vcam {
namespace fs = std::filesystem;
using qv::GetLE32;
using qv::PutLE16;
using qv::PutLE32;

namespace {

// ---- WAV ----------------------------------------------------------------------------------------
constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole nibble, so the sign bit has no effect: magnitudes 0 to 3 lower the step
// index by one, magnitudes 4 to 7 raise it.
constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// One nibble's effect on the predictor and step index, as decoder and encoder both apply it.
void ApplyNibble(int nibble, int* predictor, int* index) {
  const int step = kStepTable[*index];
  // The difference is step/8 plus step, step/2 and step/4 for bits 4, 2 and 1; for example, step
  // 16 and nibble 5 give 2 + 16 + 4 = 22.
  int diff = step >> 3;
  if (nibble & 4) diff += step;
  if (nibble & 2) diff += step >> 1;
  if (nibble & 1) diff += step >> 2;
  *predictor = std::clamp(*predictor + ((nibble & 8) ? -diff : diff), -32768, 32767);
  *index = std::clamp(*index + kIndexTable[nibble], 0, 88);
}

// Picks the nibble greedily against step, step/2 and step/4, so ApplyNibble rebuilds the
// difference closely; for example, sample 30, predictor 0 and step 16 give 30 ≥ 16 (bit 4, 14
// left), 14 ≥ 8 (bit 2, 6 left), 6 ≥ 4 (bit 1), nibble 7, decoded as 2 + 16 + 8 + 4 = 30.
int ChooseNibble(int sample, int predictor, int index) {
  const int step = kStepTable[index];
  int diff = sample - predictor;
  int nibble = 0;
  if (diff < 0) {
    nibble = 8;
    diff = -diff;
  }
  if (diff >= step) {
    nibble |= 4;
    diff -= step;
  }
  if (diff >= step >> 1) {
    nibble |= 2;
    diff -= step >> 1;
  }
  if (diff >= step >> 2) nibble |= 1;
  return nibble;
}

}  // namespace

// ---- Sound clips --------------------------------------------------------------------------------
std::vector<uint8_t> EncodeImaAdpcm(std::span<const int16_t> samples) {
  // Rounds up to whole blocks: 1010 samples make 2 blocks and 1011 make 3, while no samples give
  // an empty result.
  const size_t blocks = (samples.size() + kClipBlockSamples - 1) / kClipBlockSamples;
  std::vector<uint8_t> out(blocks * kClipBlockBytes, 0);
  // The step index runs on across blocks; each block header records the index it starts with, so
  // the decoder can begin any block on its own.
  int index = 0;
  for (size_t b = 0; b < blocks; ++b) {
    auto sample = [&](size_t i) -> int {
      const size_t at = b * kClipBlockSamples + i;
      return at < samples.size() ? samples[at] : 0;
    };
    uint8_t* block = &out[b * kClipBlockBytes];
    // The block's first sample goes verbatim into the header, and prediction restarts from it, so
    // errors never carry into the next block.
    int predictor = sample(0);
    PutLE16(block, uint16_t(int16_t(predictor)));
    block[2] = uint8_t(index);
    block[3] = 0;
    for (size_t i = 1; i < kClipBlockSamples; ++i) {
      const int nibble = ChooseNibble(sample(i), predictor, index);
      ApplyNibble(nibble, &predictor, &index);
      // Samples 1 to 504 fill bytes 4 to 255; OR-ing works only because the output starts zeroed.
      uint8_t& byte = block[4 + (i - 1) / 2];
      byte |= uint8_t((i - 1) % 2 == 0 ? nibble : nibble << 4);
    }
  }
  return out;
}

std::vector<int16_t> DecodeImaAdpcm(std::span<const uint8_t> data) {
  std::vector<int16_t> out;
  // A trailing part of a block shorter than 256 bytes is ignored.
  for (size_t b = 0; b + kClipBlockBytes <= data.size(); b += kClipBlockBytes) {
    const uint8_t* block = &data[b];
    int predictor = int16_t(qv::GetLE16(block));
    // Clamping keeps a damaged header's index inside kStepTable.
    int index = std::min<int>(block[2], 88);
    out.push_back(int16_t(predictor));
    for (size_t i = 0; i < kClipBlockBytes - 4; ++i) {
      // Low nibble first, as the encoder packs them; each block yields 505 samples, the padding's
      // silence included.
      for (int nibble : {block[4 + i] & 0x0F, block[4 + i] >> 4}) {
        ApplyNibble(nibble, &predictor, &index);
        out.push_back(int16_t(predictor));
      }
    }
  }
  return out;
}

std::vector<int16_t> MakeChirp(double seconds) {
  // A negative length gives no samples; one second gives 11025.
  const size_t n = size_t(std::max(0.0, seconds) * kClipRate);
  std::vector<int16_t> out(n);
  const double f0 = 440, f1 = 1760, pi = 3.14159265358979323846;
  const double fade = 0.05 * kClipRate;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / kClipRate;
    // The frequency, f0 + (f1 − f0)·t/seconds, reaches 1760 Hz at the end; with no samples the
    // division is never reached.
    const double phase = 2 * pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
    // A linear ramp over the first and last 0.05 s (551.25 samples) avoids clicks at the clip's
    // edges.
    const double envelope = std::min({1.0, double(i) / fade, double(n - i) / fade});
    out[i] = int16_t(std::lround(12000 * envelope * std::sin(phase)));
  }
  return out;
}

std::vector<uint8_t> MakeClipWav(std::span<const uint8_t> blocks) {
  std::vector<uint8_t> w(kClipHeaderBytes);
  const uint32_t length = uint32_t(blocks.size());
  std::memcpy(&w[0], "RIFF", 4);
  // The RIFF size counts everything after its own 8 bytes: 52 of the header plus the blocks.
  PutLE32(&w[4], length + 52);
  std::memcpy(&w[8], "WAVEfmt ", 8);
  // The fmt chunk is 20 bytes: 16 standard ones plus the extra-size field and the samples per
  // block.
  PutLE32(&w[16], 20);
  PutLE16(&w[20], 17);
  PutLE16(&w[22], 1);
  PutLE32(&w[24], kClipRate);
  PutLE32(&w[28], 5588);
  PutLE16(&w[32], kClipBlockBytes);
  PutLE16(&w[34], 4);
  PutLE16(&w[36], 2);
  PutLE16(&w[38], kClipBlockSamples);
  std::memcpy(&w[40], "fact", 4);
  PutLE32(&w[44], 4);
  // The fact chunk counts whole blocks, padding included.
  PutLE32(&w[48], uint32_t(blocks.size() / kClipBlockBytes * kClipBlockSamples));
  std::memcpy(&w[52], "data", 4);
  PutLE32(&w[56], length);
  w.insert(w.end(), blocks.begin(), blocks.end());
  return w;
}

bool FindWavData(const ReadAt& readAt, uint64_t fileSize, uint64_t* offset, uint64_t* length) {
  uint8_t head[12];
  if (fileSize < 12 || readAt(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  uint64_t at = 12;
  for (int chunk = 0; chunk < kWavMaxChunks && at + 8 <= fileSize; ++chunk) {
    uint8_t chunkHead[8];
    if (readAt(at, chunkHead, 8) != 8) return false;
    const uint64_t size = GetLE32(chunkHead + 4);
    // Written as a subtraction so that a huge size cannot overflow; the loop guard already keeps
    // at + 8 ≤ fileSize.
    if (size > fileSize - at - 8) return false;
    if (std::memcmp(chunkHead, "data", 4) == 0) {
      *offset = at + 8;
      *length = size;
      return true;
    }
    // Odd chunks carry a pad byte: a 5-byte chunk at 12 puts the next one at 12 + 8 + 5 + 1 = 26.
    at += 8 + size + (size & 1);
  }
  return false;
}

bool FindWavData(std::span<const uint8_t> b, uint64_t fileSize, size_t* offset, size_t* length) {
  // A head longer than the file it claims to begin is refused.
  if (fileSize < b.size()) return false;
  const ReadAt fromHead = [&](uint64_t at, uint8_t* into, size_t size) -> size_t {
    // Reads beyond the head come back short, so a chunk head lying outside it ends the walk with
    // false.
    if (at >= b.size()) return 0;
    const size_t n = size_t(std::min<uint64_t>(size, b.size() - at));
    std::memcpy(into, b.data() + at, n);
    return n;
  };
  uint64_t at = 0, n = 0;
  if (!FindWavData(fromHead, fileSize, &at, &n)) return false;
  *offset = size_t(at);
  *length = size_t(n);
  return true;
}

}  // namespace vcam
