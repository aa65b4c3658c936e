// The wire's CRC-32 over a frame's worth of bytes: the link's own function (every frame sent and
// received passes through it) against zlib's crc32 called directly on the same bytes, so the
// two can be compared in one run. Sizes: a command frame, a 5120-byte write block's frame, and a
// 64 KiB listing.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "common/camlink.h"

namespace {

std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> b(n);
  uint32_t x = 12345;
  for (uint8_t& v : b) v = uint8_t((x = x * 1103515245 + 12345) >> 16);
  return b;
}

void BM_Crc32Link(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Bytes(size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qv::camlink::Crc32(bytes.data(), bytes.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Link)->Arg(64)->Arg(5200)->Arg(65536);

void BM_Crc32Zlib(benchmark::State& state) {
  const std::vector<uint8_t> bytes = Bytes(size_t(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32_z(0, bytes.data(), bytes.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Zlib)->Arg(64)->Arg(5200)->Arg(65536);

}  // namespace
