/*
 * Checks WAV reading. WriteWav and ReadWavMono8 must round-trip PCM of 8 or 16 bits, mono or
 * stereo, into 8-bit mono. ParseWav must skip chunks it does not know and their padding. Each kind
 * of damage must be refused with its own message. ValidWav gives a 48-byte minimal file, and the
 * refusal cases damage it at fixed offsets. File-level errors must carry the path in front of the
 * parser's message.
 */
#include "common/wav.h"

#include <gtest/gtest.h>

#include <cstring>

#include "test_util.h"

namespace {

// Writes each value as two little-endian bytes; masking gives two's complement for negatives, so
// -32768 becomes 0x00, 0x80.
std::vector<uint8_t> Le16(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) {
    out.push_back(uint8_t(v & 0xFF));
    out.push_back(uint8_t((v >> 8) & 0xFF));
  }
  return out;
}

TEST(Wav, ConvertsToEightBitMono) {
  struct Case {
    const char* name;
    int bits;
    int channels;
    std::vector<uint8_t> pcm;
    std::vector<uint8_t> expected;
  };
  // Expected 8-bit mono values: stereo frames are averaged with halves rounded up, so (0 + 255) /
  // 2 gives 128 and (10 + 11) / 2 gives 11. 16-bit samples are shifted to unsigned and rounded to
  // their top byte: 12800 / 256 = 50, plus 128, gives 178; 127 gives 128 and 128 gives 129. In the
  // 16-bit stereo case, 1000 and -1000 average to 0, giving 128; 12800 and 0 average to 6400,
  // giving 153.
  const Case cases[] = {
      {"8-bit mono", 8, 1, {0, 128, 255}, {0, 128, 255}},
      {"8-bit stereo averages", 8, 2, {0, 255, 100, 50, 10, 11}, {128, 75, 11}},
      {"16-bit mono keeps the top byte, rounded",
       16, 1, Le16({-32768, 0, 32767, 12800, 127, 128}), {0, 128, 255, 178, 128, 129}},
      {"16-bit stereo averages",
       16, 2, Le16({32767, 32767, -32768, -32768, 1000, -1000, 12800, 0}), {255, 0, 128, 153}},
  };
  qvtest::ScratchDir dir;
  for (const Case& c : cases) {
    std::string error;
    ASSERT_TRUE(qv::WriteWav(dir / "s.wav", c.pcm, c.bits, c.channels, 22050, &error)) << error;
    std::vector<uint8_t> samples;
    qv::WavFormat format;
    ASSERT_TRUE(qv::ReadWavMono8(dir / "s.wav", samples, format, &error)) << c.name << error;
    EXPECT_EQ(samples, c.expected) << c.name;
    // The format describes the file as stored (its own channels and bits), not the converted 8-bit
    // mono samples.
    EXPECT_EQ(format.sampleRate, 22050u);
    EXPECT_EQ(format.channels, c.channels);
    EXPECT_EQ(format.bitsPerSample, c.bits);
  }
}

// A minimal PCM file of 8-bit mono samples, to be damaged by the cases below.
std::vector<uint8_t> ValidWav() {
  // Offsets used below: 4 holds the RIFF size (40 = 48 - 8), 20 the encoding (1), 22 the channels,
  // 24 the rate (11025), 32 the block size (1) and 34 the bits (8). The data chunk's size sits at
  // 40 and its four samples at 44 to 47.
  const uint8_t head[] = {'R', 'I', 'F', 'F', 40, 0,   0,   0,   'W', 'A', 'V', 'E',
                          'f', 'm', 't', ' ', 16, 0,   0,   0,   1,   0,   1,   0,
                          0x11, 0x2B, 0,  0,  0x11, 0x2B, 0, 0,   1,   0,   8,   0,
                          'd', 'a', 't', 'a', 4,  0,   0,   0,   1,   2,   3,   4};
  return {std::begin(head), std::end(head)};
}

TEST(Wav, SkipsUnknownChunksAndPadding) {
  std::vector<uint8_t> bytes = ValidWav();
  const uint8_t list[] = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'x', 'y', 'z', 0};
  // Inserted at offset 36, between the fmt and data chunks. Its odd size of 3 is followed by a pad
  // byte, so the parser must step over 4 bytes to reach the data chunk.
  bytes.insert(bytes.begin() + 36, std::begin(list), std::end(list));
  std::vector<uint8_t> samples;
  qv::WavFormat format;
  std::string error;
  ASSERT_TRUE(qv::ParseWav(bytes, samples, format, &error)) << error;
  EXPECT_EQ(samples, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(format.sampleRate, 11025u);
}

TEST(Wav, RefusesWhatItCannotRead) {
  struct Case {
    const char* name;
    void (*damage)(std::vector<uint8_t>&);
    const char* error;
  };
  // The cases damage the file as follows. Bytes 24 and 25 are the low half of the rate; 26 and 27
  // are already zero. Block size 2 no longer equals channels x bits / 8 = 1. resize(30) ends
  // inside fmt, and resize(36) ends just after it. Overwriting "fmt " with "junk" turns fmt into
  // an unknown chunk, so the data chunk is met first.
  const Case cases[] = {
      {"not RIFF", [](auto& b) { b[0] = 'X'; }, "not a RIFF/WAVE file"},
      {"too short", [](auto& b) { b.resize(10); }, "not a RIFF/WAVE file"},
      {"ADPCM", [](auto& b) { b[20] = 17; }, "unsupported encoding 17 (only PCM is read)"},
      {"three channels", [](auto& b) { b[22] = 3; }, "3 channels (only mono or stereo is read)"},
      {"24-bit", [](auto& b) { b[34] = 24; }, "24-bit samples (only 8 or 16 bit is read)"},
      {"rate zero", [](auto& b) { b[24] = b[25] = 0; }, "sample rate 0 Hz is out of range"},
      {"block size", [](auto& b) { b[32] = 2; }, "block size 2 does not match"},
      {"truncated data", [](auto& b) { b.resize(b.size() - 1); },
       "truncated data chunk (4 bytes declared, 3 present)"},
      {"truncated fmt", [](auto& b) { b.resize(30); }, "truncated fmt chunk"},
      {"no data chunk", [](auto& b) { b.resize(36); }, "no data chunk"},
      {"data before fmt", [](auto& b) { std::memcpy(&b[12], "junk", 4); },
       "data chunk before the fmt chunk"},
      {"partial frame",
       [](auto& b) {
         // The file becomes 16-bit mono, needing 2-byte frames. The data size becomes 3 and one
         // byte is dropped, so the chunk is complete at 3 bytes but is not a whole number of
         // frames.
         b[34] = 16;
         b[32] = 2;
         b[40] = 3;
         b.pop_back();
       },
       "data chunk of 3 bytes is not a whole number of frames"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = ValidWav();
    c.damage(bytes);
    std::vector<uint8_t> samples;
    qv::WavFormat format;
    std::string error;
    EXPECT_FALSE(qv::ParseWav(bytes, samples, format, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

TEST(Wav, FileErrorsNameTheFile) {
  qvtest::ScratchDir dir;
  std::vector<uint8_t> bytes = ValidWav();
  bytes[20] = 2;
  WriteBytes(dir / "adpcm.wav", bytes);
  std::vector<uint8_t> samples;
  qv::WavFormat format;
  std::string error;
  EXPECT_FALSE(qv::ReadWavMono8(dir / "adpcm.wav", samples, format, &error));
  // The whole message is the path, ": ", and the parser's own text; a missing file gets "no such
  // file" in the same form.
  EXPECT_EQ(error, (dir / "adpcm.wav").string() + ": unsupported encoding 2 (only PCM is read)");
  EXPECT_FALSE(qv::ReadWavMono8(dir / "missing.wav", samples, format, &error));
  EXPECT_EQ(error, (dir / "missing.wav").string() + ": no such file");
}

}  // namespace
