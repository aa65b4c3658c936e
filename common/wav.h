// WAV files: reading RIFF/WAVE PCM sounds (8 or 16 bit, mono or stereo, any rate) as 8-bit
// unsigned mono samples, and writing plain PCM files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace qv {

constexpr uint64_t kWavMaxFileBytes = 64u << 20;
constexpr uint32_t kWavMaxSampleRate = 384000;

struct WavFormat {
  int channels = 0;
  int bitsPerSample = 0;
  uint32_t sampleRate = 0;
  uint32_t frames = 0;
};

// Decodes a WAV file's bytes into 8-bit unsigned mono samples (channels are averaged; 16-bit
// samples keep their top 8 bits, rounded). False with the reason for anything else.
bool ParseWav(std::span<const uint8_t> bytes, std::vector<uint8_t>& samples, WavFormat& format,
              std::string* error);
// Reads a WAV file; the error then begins with the file's name.
bool ReadWavMono8(const std::filesystem::path& file, std::vector<uint8_t>& samples,
                  WavFormat& format, std::string* error);

// Writes interleaved PCM frames (8-bit unsigned or 16-bit signed little-endian samples).
bool WriteWav(const std::filesystem::path& file, std::span<const uint8_t> pcm, int bitsPerSample,
              int channels, uint32_t sampleRate, std::string* error);

}  // namespace qv
