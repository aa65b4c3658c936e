// Verification of a package with two images of the largest size accepted (0xFFFFF bytes), on a
// simulated card in a temporary folder, against the floor: the fastest plain read-and-sum of the
// same two files we can write, POSIX read in 256 KiB blocks summed sixteen bytes at a time with
// vector adds (FastSum), giving the same sum as the image checksum.
//
//   BM_VerifyInstallerFiles      the installer's VerifyInstallerFiles, as at start-up
//   BM_ReadAndSumFloor           the floor
//   BM_VerifyOverFloor           both, alternating in every iteration; counters verify_ms,
//                                floor_ms and ratio (verify / floor)
//   BM_ReadAndSumBlocks/...      the floor's read by block size, to show 256 KiB is its best
//   BM_CameraReadSum/...         one pass over both files through the camera's read, by block
//                                size and sum loop: what a single pass would cost
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/image.h"
#include "update/app/app.h"
#include "update/package/identity.h"
#include "update/package/verify.h"
#include "update/platform/sim.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kImageBytes = 0xFFFFF;  // the largest image accepted

class Package {
 public:
  Package() {
    char pattern[] = "/tmp/qvbench-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    root_ = pattern;
    fs::create_directories(root_ / "SYSTEM");

    fwpkg::ImageSpec firmware;
    firmware.image = Pattern(kImageBytes, 1);
    fwpkg::ImageSpec resources;
    resources.fileType = fwpkg::kTypeRsrc;
    resources.startAddress = fwpkg::kDefaultResourceStart;
    resources.image = Pattern(kImageBytes, 7);
    Write("QV410105.BIN", fwpkg::BuildImageFile(firmware));
    Write("RS410105.BIN", fwpkg::BuildImageFile(resources));
    Write("UPDATE.CAM", {'c', 'a', 'm'});
    Write("UPDATE.CRS", {'c', 'r', 's'});
    images_ = {root_ / "SYSTEM" / "QV410105.BIN", root_ / "SYSTEM" / "RS410105.BIN"};
  }
  ~Package() {
    vsim::PowerOn(vsim::CameraConfig{});
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A camera powered on with the package on its card, its identity read and the files found.
  bool PowerOn() const {
    vsim::CameraConfig config;
    config.cardDir = root_;
    config.externalPower = true;
    vsim::PowerOn(config);
    veltra::InstallerResetGlobals();
    veltra::GetCameraInfo();
    return veltra::GetInstallerFilenames() == 0;
  }

  const std::vector<fs::path>& Images() const { return images_; }
  // The image checksum over the whole of both files: what the floor must sum to.
  uint32_t Checksum() const {
    uint32_t sum = 0;
    for (const fs::path& p : images_) {
      std::ifstream in(p, std::ios::binary);
      const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
      sum += fwpkg::Checksum(bytes.data(), bytes.size());
    }
    return sum;
  }
  int64_t ImageFileBytes() const {
    int64_t n = 0;
    for (const fs::path& p : images_) n += int64_t(fs::file_size(p));
    return n;
  }

 private:
  static std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed + (i >> 8));
    return v;
  }
  void Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream(root_ / "SYSTEM" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  fs::path root_;
  std::vector<fs::path> images_;
};

const Package& ThePackage() {
  static Package package;
  return package;
}

// The byte sum eight bytes at a time (four 16-bit lanes of byte pairs, folded before a lane can
// overflow): what a faster SumBytes would give.
uint32_t WideSum(const uint8_t* bytes, uint32_t length) {
  constexpr uint64_t kEven = 0x00FF00FF00FF00FF;
  uint32_t sum = 0;
  uint32_t i = 0;
  while (length - i >= 8) {
    uint64_t lanes = 0;
    // 128 words add at most 128 * 510 to a lane: below 2^16.
    for (uint32_t k = 0; k < 128 && length - i >= 8; ++k, i += 8) {
      uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      lanes += (w & kEven) + (w >> 8 & kEven);
    }
    const uint64_t pairs = (lanes & 0x0000FFFF0000FFFF) + (lanes >> 16 & 0x0000FFFF0000FFFF);
    sum += uint32_t(pairs) + uint32_t(pairs >> 32);
  }
  for (; i < length; ++i) sum += bytes[i];
  return sum;
}

// The byte sum with the widest plain adds at hand: SSE2's sum of absolute differences against
// zero adds sixteen bytes into two 64-bit lanes per instruction, four such sums in flight; the
// tail byte by byte. Without SSE2, WideSum. Same result as the installer's SumBytes and the image
// checksum: the sum of the bytes modulo 2^32.
uint32_t FastSum(const uint8_t* bytes, uint32_t length) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  __m128i acc[4] = {zero, zero, zero, zero};
  uint32_t i = 0;
  for (; length - i >= 64; i += 64) {
    for (int k = 0; k < 4; ++k) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 16 * k));
      acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(v, zero));
    }
  }
  const __m128i all = _mm_add_epi64(_mm_add_epi64(acc[0], acc[1]), _mm_add_epi64(acc[2], acc[3]));
  uint32_t sum = uint32_t(_mm_cvtsi128_si64(all)) + uint32_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(all, all)));
  for (; i < length; ++i) sum += bytes[i];
  return sum;
#else
  return WideSum(bytes, length);
#endif
}

// The floor: each file opened, read in blocks (256 KiB unless told) with POSIX read, every byte
// summed with FastSum.
uint32_t ReadAndSum(const std::vector<fs::path>& files, size_t blockSize = 256 * 1024) {
  static std::vector<uint8_t> block;
  block.resize(blockSize);
  uint32_t sum = 0;
  for (const fs::path& p : files) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    for (ssize_t n; (n = ::read(fd, block.data(), block.size())) > 0;) {
      sum += FastSum(block.data(), uint32_t(n));
    }
    ::close(fd);
  }
  return sum;
}

int16_t Verify() { return veltra::VerifyInstallerFiles(); }

void BM_VerifyInstallerFiles(benchmark::State& state) {
  const Package& package = ThePackage();
  if (!package.PowerOn()) return state.SkipWithError("package not found on the card");
  for (auto _ : state) {
    if (Verify() != 0) return state.SkipWithError("package did not verify");
  }
  state.SetBytesProcessed(state.iterations() * package.ImageFileBytes());
}
BENCHMARK(BM_VerifyInstallerFiles)->Unit(benchmark::kMillisecond);

void BM_ReadAndSumFloor(benchmark::State& state) {
  const Package& package = ThePackage();
  if (ReadAndSum(package.Images()) != package.Checksum())
    return state.SkipWithError("the floor's sum differs from the image checksum");
  for (auto _ : state) benchmark::DoNotOptimize(ReadAndSum(package.Images()));
  state.SetBytesProcessed(state.iterations() * package.ImageFileBytes());
}
BENCHMARK(BM_ReadAndSumFloor)->Unit(benchmark::kMillisecond);

void BM_ReadAndSumBlocks(benchmark::State& state) {
  const Package& package = ThePackage();
  for (auto _ : state) benchmark::DoNotOptimize(ReadAndSum(package.Images(), size_t(state.range(0))));
  state.SetBytesProcessed(state.iterations() * package.ImageFileBytes());
}
BENCHMARK(BM_ReadAndSumBlocks)
    ->ArgName("block")
    ->Arg(16 * 1024)
    ->Arg(64 * 1024)
    ->Arg(256 * 1024)
    ->Arg(1024 * 1024)
    ->Unit(benchmark::kMillisecond);

void BM_VerifyOverFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Package& package = ThePackage();
  if (!package.PowerOn()) return state.SkipWithError("package not found on the card");
  Clock::duration verify{}, floor{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (Verify() != 0) return state.SkipWithError("package did not verify");
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(ReadAndSum(package.Images()));
    const auto t2 = Clock::now();
    verify += t1 - t0;
    floor += t2 - t1;
  }
  const double n = double(state.iterations());
  const double verifyMs = std::chrono::duration<double, std::milli>(verify).count() / n;
  const double floorMs = std::chrono::duration<double, std::milli>(floor).count() / n;
  state.counters["verify_ms"] = verifyMs;
  state.counters["floor_ms"] = floorMs;
  state.counters["ratio"] = verifyMs / floorMs;
}
BENCHMARK(BM_VerifyOverFloor)->Unit(benchmark::kMillisecond);

// One pass over both files through the camera's open, read and close. Arguments: block size,
// and the sum: 0 the installer's SumBytes, 1 WideSum, 2 FastSum.
void BM_CameraReadSum(benchmark::State& state) {
  const Package& package = ThePackage();
  if (!package.PowerOn()) return state.SkipWithError("package not found on the card");
  std::vector<uint8_t> block(size_t(state.range(0)));
  uint32_t (*const sums[])(const uint8_t*, uint32_t) = {veltra::SumBytes, WideSum, FastSum};
  const auto sumBytes = sums[state.range(1)];
  const char* paths[] = {veltra::gStrCodeFileName, veltra::gStrRsrcFileName};
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const char* path : paths) {
      const int fd = veltra::FSOpen(path, 0, 0);
      for (int32_t n; (n = veltra::read(fd, block.data(), uint32_t(block.size()))) > 0;) {
        sum += sumBytes(block.data(), uint32_t(n));
      }
      veltra::FSClose(fd);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * package.ImageFileBytes());
}
BENCHMARK(BM_CameraReadSum)
    ->ArgNames({"block", "sum"})
    ->ArgsProduct({{1024, 64 * 1024}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// WideSum and FastSum must agree with the installer's sum, or the figures above mean nothing.
[[maybe_unused]] const bool kSumsChecked = [] {
  std::vector<uint8_t> mixed(70001), full(70001, 0xFF);
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = uint8_t(i * 131 + (i >> 9));
  for (const auto* v : {&mixed, &full}) {
    for (uint32_t n : {0u, 7u, 8u, 63u, 64u, 65u, 1023u, 1024u, 70001u}) {
      const uint32_t expected = veltra::SumBytes(v->data(), n);
      if (WideSum(v->data(), n) != expected || FastSum(v->data(), n) != expected) std::abort();
    }
  }
  return true;
}();

}  // namespace
