// Link throughput, measured, never asserted (docs/wire.md, "Throughput"):
//   LinkUnthrottled  bytes through the serial control over a pseudo-terminal to `vcam serve`
//                    (args: bytes, session): with session 0 on a link opened once, the like of
//                    PictureDownload's open camera (108,745 bytes, its picture); with session 1
//                    each upload opens the control and the link and closes them, a whole session
//                    as ZmodemBaseline's is,
//   ZmodemBaseline   2 MiB with lrzsz's sz to rz, rz on a raw pseudo-terminal and sz on a socket
//                    pair (benchkit.h), a whole session from the programs' start to their end,
//   LinkThrottled    2.5 MiB at 115200 baud 8N1 against `vcam serve --throttle`
//                    (QV_LINK_BENCH_BYTES sets a smaller size for a quick look),
//   LinkTraceShare   payload bytes as a share of every byte on the wire, from a --trace file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "benchkit.h"
#include "common/byteorder.h"
#include "fwloader/controls/controls.h"
#include "fwloader/link/link_control.h"

namespace {
namespace fs = std::filesystem;

using qvbench::Server;

bool StartServer(const fs::path& dir, std::vector<std::string> extra, Server* s) {
  return qvbench::StartServer(dir, {"--model", "qv410"}, extra, s);
}

int32_t Invoke(fwl::ILinkControl& c, int32_t id, std::vector<fwl::DispatchArg> args) {
  return c.Invoke(id, args.data(), args.size());
}

// Opens the serial control on COM1 mapped to the server's line, at the rate given.
std::unique_ptr<fwl::ILinkControl> OpenControl(const std::string& pty, int32_t rate) {
  ::setenv("QVCAM_COM1", pty.c_str(), 1);
  auto c = fwl::controls::MakeSerialControl();
  if (!c) return nullptr;
  for (auto [key, value] : {std::pair<uint32_t, int32_t>{0x636D7074, 1}, {0x62617564, rate}}) {
    fwl::PropertyRecord r{};
    r.key = key;
    r.type = fwl::kPropertyNumber;
    r.value.number = value;
    if (Invoke(*c, fwl::kDispSetProperty, {fwl::DispatchArg::Ptr(&r)}) != 0) return nullptr;
  }
  if (Invoke(*c, fwl::kDispOpenLink, {fwl::DispatchArg::Bool(true)}) != 0) return nullptr;
  return c;
}

// The PC's upload: command 71 in 5120-byte blocks, as the file transfer request sends it.
bool Upload(fwl::ILinkControl& c, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> p(80 + 5120, 0), reply(20480);
  p[4] = 1;
  p[9] = 71;
  p[15] = 2;
  std::memcpy(&p[16], "SYSTEM/", 7);
  std::memcpy(&p[48], "BENCH.BIN", 9);
  qv::PutBE32(&p[72], 5120);
  qv::PutBE32(&p[76], uint32_t(data.size()));
  int32_t replyLength = 12;
  for (size_t sent = 0; sent < data.size();) {
    const size_t block = std::min<size_t>(5120, data.size() - sent);
    qv::PutBE32(&p[0], uint32_t(76 + block));
    qv::PutBE32(&p[68], uint32_t(sent));
    qv::PutBE32(&p[72], uint32_t(block));
    std::memcpy(&p[80], data.data() + sent, block);
    if (Invoke(c, fwl::kDispExchange,
               {fwl::DispatchArg::Int(int32_t(80 + block)), fwl::DispatchArg::Ptr(p.data()),
                fwl::DispatchArg::Ptr(&replyLength), fwl::DispatchArg::Ptr(reply.data())}) != 0)
      return false;
    sent += block;
  }
  return true;
}

std::vector<uint8_t> Payload(size_t n) {
  std::vector<uint8_t> d(n);
  uint32_t x = 12345;
  for (auto& b : d) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
  return d;
}

void LinkUnthrottled(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0));
  const bool session = state.range(1) != 0;
  const fs::path dir = fs::temp_directory_path() / "qv-link-bench";
  Server server;
  if (!StartServer(dir, {}, &server)) return state.SkipWithError("vcam serve did not start");
  std::unique_ptr<fwl::ILinkControl> control;
  if (!session && !(control = OpenControl(server.pty, 115200))) return state.SkipWithError("no link");
  const auto data = Payload(bytes);
  for (auto _ : state) {
    if (session && !(control = OpenControl(server.pty, 115200))) return state.SkipWithError("no link");
    if (!Upload(*control, data)) return state.SkipWithError("upload failed");
    if (session) {
      Invoke(*control, fwl::kDispOpenLink, {fwl::DispatchArg::Bool(false)});
      control.reset();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}
BENCHMARK(LinkUnthrottled)
    ->Args({108745, 0})->Args({2 << 20, 0})->Args({2 << 20, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// sz on a socket pair, rz on a raw pseudo-terminal, a relay between them.
void ZmodemBaseline(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "qv-zmodem-bench";
  fs::remove_all(dir);
  fs::create_directories(dir / "in");
  {
    const auto data = Payload(2 << 20);
    std::ofstream(dir / "BENCH.BIN", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }
  for (auto _ : state) {
    const double seconds = qvbench::ZmodemSeconds(dir / "BENCH.BIN", dir / "in");
    if (seconds < 0) return state.SkipWithError("sz/rz failed (is lrzsz installed?)");
    state.SetIterationTime(seconds);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (2 << 20));
}
BENCHMARK(ZmodemBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void LinkThrottled(benchmark::State& state) {
  size_t bytes = size_t(5) << 19;  // 2.5 MiB
  if (const char* n = std::getenv("QV_LINK_BENCH_BYTES"); n && std::atol(n) > 0) bytes = size_t(std::atol(n));
  const fs::path dir = fs::temp_directory_path() / "qv-link-bench-throttled";
  Server server;
  if (!StartServer(dir, {"--throttle"}, &server)) return state.SkipWithError("vcam serve did not start");
  auto control = OpenControl(server.pty, 115200);
  if (!control) return state.SkipWithError("no link");
  const auto data = Payload(bytes);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!Upload(*control, data)) return state.SkipWithError("upload failed");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["efficiency_pct"] = 100.0 * double(bytes) / (seconds * 11520.0);
  state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(LinkThrottled)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void LinkTraceShare(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "qv-link-bench-trace";
  const fs::path trace = fs::temp_directory_path() / "qv-link-bench.trace";
  const auto data = Payload(2 << 20);
  uint64_t wire = 0;
  for (auto _ : state) {
    {
      Server server;
      if (!StartServer(dir, {"--trace", trace.string()}, &server))
        return state.SkipWithError("vcam serve did not start");
      auto control = OpenControl(server.pty, 115200);
      if (!control || !Upload(*control, data)) return state.SkipWithError("upload failed");
    }
    // Every frame both ways, the greeting and goodbye included: "... bytes N: ..." per line.
    std::ifstream in(trace);
    std::string line;
    wire = 0;
    while (std::getline(in, line)) {
      const size_t at = line.find(" bytes ");
      if (at != std::string::npos) wire += std::strtoull(line.c_str() + at + 7, nullptr, 10);
    }
  }
  state.counters["payload_share_pct"] = 100.0 * double(data.size()) / double(wire);
  state.counters["wire_bytes"] = double(wire);
}
BENCHMARK(LinkTraceShare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
