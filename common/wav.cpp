/*
 * Reads RIFF/WAVE PCM into 8-bit unsigned mono samples and writes plain 44-byte-header PCM files.
 * ParseWav walks the chunks from byte 12, requires a fmt chunk before the first data chunk, checks
 * the format, and converts each data frame to one sample. It stops at that data chunk.
 * ReadWavMono8 loads the whole file under kWavMaxFileBytes and hands the bytes to ParseWav.
 * WriteWav writes the header and the frames, padding them to an even length.
 */
#include "common/wav.h"

#include <cstring>
#include <fstream>

#include "common/byteorder.h"
#include "common/crs.h"
#include "common/fourcc.h"

namespace qv {

namespace {

// Writes the reason only when error is non-null and always returns false, so callers can return it
// directly.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

constexpr uint16_t kFormatPCM = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;

}  // namespace

bool ParseWav(std::span<const uint8_t> bytes, std::vector<uint8_t>& samples, WavFormat& format,
              std::string* error) {
  // samples stays empty on every failure, because it is resized only on the path that returns
  // true.
  samples.clear();
  format = {};
  const uint8_t* p = bytes.data();
  const size_t size = bytes.size();
  // The RIFF length at bytes 4 to 7 is not used; the chunk walk is bounded by the real size.
  if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
    return Fail(error, "not a RIFF/WAVE file");
  }
  bool haveFormat = false;
  size_t pos = 12;
  while (true) {
    // Running out of room for a chunk head ends the walk; which chunk is missing depends on
    // whether fmt was seen.
    if (pos + 8 > size) {
      return Fail(error, haveFormat ? "no data chunk (file truncated?)" : "no fmt chunk");
    }
    const uint8_t* chunk = p + pos;
    const uint32_t length = GetLE32(chunk + 4);
    const size_t body = pos + 8;
    // The sum is taken in 64 bits so that a declared length near 4 GiB cannot wrap.
    const bool fits = uint64_t(body) + length <= size;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // Sixteen bytes cover every field read below, up to the bits per sample at offset 14.
      if (!fits || length < 16) return Fail(error, "truncated fmt chunk");
      const uint8_t* f = p + body;
      uint16_t tag = GetLE16(f);
      if (tag == kFormatExtensible && length >= 26) tag = GetLE16(f + 24);  // sub-format
      // An extensible header with a PCM sub-format passes, but the error quotes the outer tag, for
      // example 65534.
      if (tag != kFormatPCM) {
        return Fail(error, "unsupported encoding " + std::to_string(GetLE16(f)) +
                               " (only PCM is read)");
      }
      format.channels = GetLE16(f + 2);
      format.sampleRate = GetLE32(f + 4);
      format.bitsPerSample = GetLE16(f + 14);
      const int blockAlign = GetLE16(f + 12);
      if (format.channels != 1 && format.channels != 2) {
        return Fail(error, std::to_string(format.channels) +
                               " channels (only mono or stereo is read)");
      }
      if (format.bitsPerSample != 8 && format.bitsPerSample != 16) {
        return Fail(error, std::to_string(format.bitsPerSample) +
                               "-bit samples (only 8 or 16 bit is read)");
      }
      if (format.sampleRate == 0 || format.sampleRate > kWavMaxSampleRate) {
        return Fail(error, "sample rate " + std::to_string(format.sampleRate) +
                               " Hz is out of range");
      }
      // For example, stereo 16-bit needs a block of 2 * 16 / 8 = 4 bytes.
      if (blockAlign != format.channels * format.bitsPerSample / 8) {
        return Fail(error, "block size " + std::to_string(blockAlign) +
                               " does not match the channels and sample size");
      }
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) return Fail(error, "data chunk before the fmt chunk");
      if (!fits) {
        return Fail(error, "truncated data chunk (" + std::to_string(length) + " bytes declared, " +
                               std::to_string(size - body) + " present)");
      }
      // Because fmt passed, this is 1, 2 or 4, never zero.
      const size_t frameBytes = size_t(format.channels) * size_t(format.bitsPerSample / 8);
      if (length % frameBytes != 0) {
        return Fail(error, "data chunk of " + std::to_string(length) +
                               " bytes is not a whole number of frames");
      }
      const uint8_t* d = p + body;
      format.frames = uint32_t(length / frameBytes);
      samples.resize(format.frames);
      for (size_t i = 0; i < format.frames; ++i) {
        const uint8_t* s = d + i * frameBytes;
        if (format.bitsPerSample == 8) {
          // Halves round up: 100 and 101 give (201 + 1) / 2 = 101. Mono doubles its byte, so the
          // value is kept.
          const unsigned sum = format.channels == 2 ? s[0] + s[1] : 2u * s[0];
          samples[i] = uint8_t((sum + 1) / 2);
        } else {
          const int32_t l = int16_t(GetLE16(s));
          const int32_t r = format.channels == 2 ? int16_t(GetLE16(s + 2)) : l;
          // (l + r) / 2 / 256 + 128, rounded to nearest: the sum is offset to be non-negative.
          const int32_t v = (l + r + 65536 + 256) >> 9;
          // Silence, l = r = 0, gives 65792 >> 9 = 128. Full scale 32767 gives 256, clamped to
          // 255, and -32768 gives 0.
          samples[i] = uint8_t(v > 255 ? 255 : v);
        }
      }
      // Parsing ends at the first data chunk, and anything after it is never examined.
      return true;
    } else if (!fits) {
      return Fail(error, "truncated chunk '" + FourCCText(GetBE32(chunk)) + "'");
    }
    pos = body + length + (length & 1);  // chunks are padded to an even length
  }
}

bool ReadWavMono8(const std::filesystem::path& file, std::vector<uint8_t>& samples,
                  WavFormat& format, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(file, kWavMaxFileBytes, bytes, error)) return false;
  std::string why;
  // A failed read keeps the error from ReadWholeFile; only parse errors get the file name in
  // front.
  if (!ParseWav(bytes, samples, format, &why)) return Fail(error, file.string() + ": " + why);
  return true;
}

bool WriteWav(const std::filesystem::path& file, std::span<const uint8_t> pcm, int bitsPerSample,
              int channels, uint32_t sampleRate, std::string* error) {
  const uint32_t blockAlign = uint32_t(channels * bitsPerSample / 8);
  // Bits and channels are tested before the modulus, so blockAlign is at least 1 when it divides.
  if ((bitsPerSample != 8 && bitsPerSample != 16) || channels < 1 || channels > 2 ||
      pcm.size() % blockAlign != 0 || pcm.size() > kWavMaxFileBytes) {
    return Fail(error, file.string() + ": cannot write this sound as WAV");
  }
  uint8_t head[44];
  std::memcpy(head, "RIFF", 4);
  // The RIFF length is 4 for WAVE plus 24 for fmt plus 8 for the data head, plus the data and its
  // pad byte. For example, 1001 bytes of data give 36 + 1001 + 1 = 1038.
  PutLE32(head + 4, uint32_t(36 + pcm.size() + (pcm.size() & 1)));
  std::memcpy(head + 8, "WAVEfmt ", 8);
  PutLE32(head + 16, 16);
  PutLE16(head + 20, kFormatPCM);
  PutLE16(head + 22, uint16_t(channels));
  PutLE32(head + 24, sampleRate);
  // The byte rate is the rate times the block size, for example 22050 * 2 = 44100.
  PutLE32(head + 28, sampleRate * blockAlign);
  PutLE16(head + 32, uint16_t(blockAlign));
  PutLE16(head + 34, uint16_t(bitsPerSample));
  std::memcpy(head + 36, "data", 4);
  // The data length states the unpadded size; the pad byte is written after it but not counted.
  PutLE32(head + 40, uint32_t(pcm.size()));
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(head), sizeof head);
  if (out) out.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size()));
  if (out && (pcm.size() & 1)) out.put('\0');
  // Closing before the final check makes a failed flush count as a failed write.
  if (out) out.close();
  if (!out) return Fail(error, file.string() + ": cannot write the file");
  return true;
}

}  // namespace qv
