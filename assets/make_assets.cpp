// Makes the installer's default sounds and colour icon: ten short 8-bit 11025 Hz mono WAV
// files and a 40 x 40 RGBA PNG of a camera, all synthesised here so that the resource file can
// be rebuilt from source.
//
//   mkassets OUTDIR
//
// Writes OUTDIR/{intro,shutter,softkey,menu,burst,arrow,repeat,type,erase,alert}.wav and
// OUTDIR/camera.png. The output is the same on every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <string>
#include <vector>

#include "common/png.h"
#include "common/wav.h"

namespace {

constexpr uint32_t kRate = 11025;

class Track {
 public:
  explicit Track(double seconds) : buf_(size_t(seconds * kRate), 0.0) {}

  // A tone with a short attack and an exponential decay; harmonic adds a touch of the octave.
  void Tone(double at, double freq, double seconds, double amp, double decay,
            double harmonic = 0.0) {
    Each(at, seconds, [&](size_t i, double t) {
      const double env = std::min(1.0, t / 0.004) * std::exp(-t / decay);
      const double w = 2 * std::numbers::pi * freq * t;
      buf_[i] += amp * env * (std::sin(w) + harmonic * std::sin(2 * w));
    });
  }

  // A tone gliding from f0 to f1.
  void Sweep(double at, double f0, double f1, double seconds, double amp) {
    double phase = 0;
    Each(at, seconds, [&](size_t i, double t) {
      const double f = f0 + (f1 - f0) * t / seconds;
      phase += 2 * std::numbers::pi * f / kRate;
      const double env = std::min({1.0, t / 0.004, (seconds - t) / 0.01});
      buf_[i] += amp * env * std::sin(phase);
    });
  }

  // A square-ish tone (odd harmonics) for alerts.
  void Buzz(double at, double freq, double seconds, double amp) {
    Each(at, seconds, [&](size_t i, double t) {
      const double w = 2 * std::numbers::pi * freq * t;
      const double env = std::min({1.0, t / 0.005, (seconds - t) / 0.005});
      buf_[i] += amp * env * (std::sin(w) + std::sin(3 * w) / 3 + std::sin(5 * w) / 5);
    });
  }

  // A burst of noise with a fast decay: clicks and mechanical sounds.
  void Noise(double at, double seconds, double amp, double decay) {
    Each(at, seconds, [&](size_t i, double t) {
      seed_ = seed_ * 1103515245u + 12345u;
      const double n = double((seed_ >> 16) & 0x7FFF) / 16383.5 - 1.0;
      buf_[i] += amp * std::exp(-t / decay) * n;
    });
  }

  // 8-bit unsigned samples, every sound brought to the same peak level.
  std::vector<uint8_t> Samples() const {
    double peak = 1e-9;
    for (double v : buf_) peak = std::max(peak, std::abs(v));
    const double gain = 0.9 / peak;
    std::vector<uint8_t> out(buf_.size());
    for (size_t i = 0; i < buf_.size(); ++i) {
      const double v = std::clamp(std::round(buf_[i] * gain * 127.0) + 128.0, 0.0, 255.0);
      out[i] = uint8_t(v);
    }
    return out;
  }

 private:
  template <typename F>
  void Each(double at, double seconds, F f) {
    const size_t start = size_t(at * kRate);
    const size_t end = std::min(buf_.size(), start + size_t(seconds * kRate));
    for (size_t i = start; i < end; ++i) f(i, double(i - start) / kRate);
  }

  std::vector<double> buf_;
  uint32_t seed_ = 0x5EED;
};

struct Sound {
  const char* name;
  Track track;
};

std::vector<Sound> MakeSounds() {
  std::vector<Sound> sounds;
  {
    Track t(0.55);  // a rising four-note chime
    const double notes[] = {1046.5, 1318.5, 1568.0, 2093.0};
    for (int i = 0; i < 4; ++i) t.Tone(0.07 * i, notes[i], 0.55 - 0.07 * i, 0.28, 0.12, 0.2);
    sounds.push_back({"intro", t});
  }
  {
    Track t(0.12);  // the two leaves of a shutter
    t.Noise(0.0, 0.03, 0.8, 0.006);
    t.Tone(0.0, 160, 0.05, 0.3, 0.015);
    t.Noise(0.06, 0.04, 0.6, 0.008);
    sounds.push_back({"shutter", t});
  }
  {
    Track t(0.05);  // a short high tick
    t.Tone(0.0, 2400, 0.05, 0.6, 0.012);
    sounds.push_back({"softkey", t});
  }
  {
    Track t(0.12);  // two quick rising notes
    t.Tone(0.0, 1200, 0.05, 0.5, 0.02);
    t.Tone(0.055, 1600, 0.065, 0.5, 0.025);
    sounds.push_back({"menu", t});
  }
  {
    Track t(0.26);  // three shutter clicks in a row
    for (int i = 0; i < 3; ++i) {
      t.Noise(0.08 * i, 0.03, 0.7, 0.005);
      t.Tone(0.08 * i, 180, 0.04, 0.25, 0.012);
    }
    sounds.push_back({"burst", t});
  }
  {
    Track t(0.06);  // a falling blip
    t.Sweep(0.0, 1800, 1200, 0.06, 0.6);
    sounds.push_back({"arrow", t});
  }
  {
    Track t(0.13);  // two even ticks
    t.Tone(0.0, 2000, 0.05, 0.55, 0.012);
    t.Tone(0.07, 2000, 0.05, 0.55, 0.012);
    sounds.push_back({"repeat", t});
  }
  {
    Track t(0.05);  // a typewriter key
    t.Noise(0.0, 0.02, 0.6, 0.004);
    t.Tone(0.0, 3000, 0.04, 0.3, 0.008);
    sounds.push_back({"type", t});
  }
  {
    Track t(0.35);  // a long falling sweep with a little hiss
    t.Sweep(0.0, 1500, 300, 0.35, 0.5);
    t.Noise(0.0, 0.35, 0.12, 0.15);
    sounds.push_back({"erase", t});
  }
  {
    Track t(0.6);  // two alternating tones
    for (int i = 0; i < 4; ++i) t.Buzz(0.15 * i, i % 2 ? 587.3 : 880.0, 0.14, 0.45);
    sounds.push_back({"alert", t});
  }
  return sounds;
}

// ---- The icon: a small camera body with a lens, flash and shutter button ------------------

constexpr int kIconSide = 40;

struct Rgb {
  double r, g, b;
};

bool InRoundRect(double x, double y, double l, double t, double r, double b, double radius) {
  if (x < l || x >= r || y < t || y >= b) return false;
  const double cx = std::clamp(x, l + radius, r - radius);
  const double cy = std::clamp(y, t + radius, b - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

bool InCircle(double x, double y, double cx, double cy, double radius) {
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// Colour of the topmost shape at a point, or false where the icon is transparent.
bool IconPoint(double x, double y, Rgb& c) {
  if (InCircle(x, y, 18.3, 20.8, 1.6)) return c = {225, 235, 255}, true;  // lens highlight
  if (InCircle(x, y, 20, 23, 4.5)) return c = {40, 80, 150}, true;        // glass
  if (InCircle(x, y, 20, 23, 7)) return c = {25, 25, 32}, true;           // lens barrel
  if (InCircle(x, y, 20, 23, 9)) return c = {195, 195, 205}, true;        // lens ring
  if (InRoundRect(x, y, 30, 13, 35, 16.5, 0.8)) return c = {250, 240, 180}, true;  // flash
  if (InRoundRect(x, y, 2, 10, 38, 34, 4)) {                              // body
    return c = y < 16 ? Rgb{100, 106, 120} : Rgb{62, 66, 76}, true;
  }
  if (InRoundRect(x, y, 27, 6.5, 34, 11, 1.2)) return c = {205, 45, 40}, true;  // shutter
  if (InRoundRect(x, y, 6, 7, 15, 11, 1.0)) return c = {62, 66, 76}, true;      // viewfinder
  return false;
}

std::vector<uint8_t> MakeIcon() {
  constexpr int kSub = 4;  // 4 x 4 samples a pixel for smooth edges
  std::vector<uint8_t> rgba(size_t(kIconSide) * kIconSide * 4, 0);
  for (int py = 0; py < kIconSide; ++py) {
    for (int px = 0; px < kIconSide; ++px) {
      Rgb sum{0, 0, 0};
      int covered = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          Rgb c;
          if (IconPoint(px + (sx + 0.5) / kSub, py + (sy + 0.5) / kSub, c)) {
            sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
            ++covered;
          }
        }
      }
      uint8_t* d = rgba.data() + (size_t(py) * kIconSide + px) * 4;
      if (covered) {
        d[0] = uint8_t(std::lround(sum.r / covered));
        d[1] = uint8_t(std::lround(sum.g / covered));
        d[2] = uint8_t(std::lround(sum.b / covered));
        d[3] = uint8_t(std::lround(255.0 * covered / (kSub * kSub)));
      }
    }
  }
  return rgba;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
    std::cerr << "usage: mkassets OUTDIR\n"
                 "Writes the installer's default sounds (WAV) and icon (PNG) into OUTDIR.\n";
    return argc == 2 ? 0 : 64;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::cerr << "mkassets: " << dir.string() << ": " << ec.message() << "\n";
    return 1;
  }
  std::string error;
  for (const Sound& s : MakeSounds()) {
    const std::vector<uint8_t> samples = s.track.Samples();
    if (!qv::WriteWav(dir / (std::string(s.name) + ".wav"), samples, 8, 1, kRate, &error)) {
      std::cerr << "mkassets: " << error << "\n";
      return 1;
    }
  }
  const std::vector<uint8_t> icon = MakeIcon();
  if (!qv::WritePngRGBA(dir / "camera.png", icon.data(), kIconSide, kIconSide, &error)) {
    std::cerr << "mkassets: " << error << "\n";
    return 1;
  }
  return 0;
}
