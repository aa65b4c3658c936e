// Whole cards and single pictures fetched with the camctl program, as a user runs it, against
// `vcam serve` with a QV460 card (`vcam create --pictures 100`, more pictures added as links into
// folders of 1,000 from 103QV460 on); measured, never asserted. Every figure has its baseline
// from the same run:
//   PullThrottled             `camctl pull` of the card at 57600 bit/s (`vcam serve --throttle`);
//                             efficiency_pct = picture and clip bytes / (seconds x 5,760 B/s).
//                             Beside it, at the same time, lrzsz's sz to rz moving the same files
//                             in one batch over a line paced the same way (sz_*, vs_sz = sz's
//                             seconds / pull's seconds, above 1 when pull is faster),
//   PullUnthrottled           the same on the unpaced pseudo-terminal, then sz to rz unpaced,
//   PictureCommandsThrottled  `get`, `thumb`, `info`, `list`, `list --long` at 57600 on cards of
//                             100 and 1,000 pictures (args: pictures, command), each against its
//                             floor: `get` against sz to rz of the same file on the paced line;
//                             `thumb` against the wire time of the session's opening and closing,
//                             one object lookup (ReadObjectInfo) and the thumbnail's own exchange;
//                             `info` and `list --long` against the wire time of every distinct
//                             request the command made, each once with its reply (for
//                             `list --long`: one listing and one property read a file); `list`
//                             against the wire time of the listing's own exchanges (command 64).
//                             On 10,000 pictures `list` again, and `clock` against `clock` on an
//                             empty card served beside it (floor_s: the empty card's time),
//   ListScaling               `camctl list` and `camctl pull --dry-run` (the pull's one listing)
//                             unpaced at 100, 1,000 and 10,000 pictures as whole commands:
//                             microseconds an object, and the wire bytes an object (from a
//                             second, traced server); `camctl clock` beside them is the opening
//                             (without the status read, which lists the card),
//   PullPeakMemory            the peak resident size of `camctl pull` of 100 and 1,000 pictures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "benchkit.h"

namespace {
namespace fs = std::filesystem;

constexpr double kWireBytesPerSecond = 5760;  // 57600 bit/s at 10 bits a byte

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A served QV460 with `pictures` pictures: the 100 of `vcam create`, the rest links to its first
// picture, 1,000 a folder from 103QV460 on. Paced with --throttle when paced; traced into
// dir/trace when traced.
bool StartCard(const fs::path& dir, int pictures, bool paced, bool traced, qvbench::Server* s) {
  std::vector<std::string> extra;
  if (paced) extra.push_back("--throttle");
  if (traced) extra.insert(extra.end(), {"--trace", (dir.string() + ".trace")});
  if (!qvbench::StartServer(dir, {"--model", "qv460", "--pictures", std::to_string(std::min(pictures, 100))},
                            extra, s))
    return false;
  const fs::path dcim = dir / "cam" / "card" / "DCIM";
  const fs::path first = dcim / "100QV460" / "CIMG0001.JPG";
  std::error_code ec;
  for (int i = 0; i < pictures - 100 && !ec; ++i) {
    char path[40];
    std::snprintf(path, sizeof path, "%dQV460/CIMG%04d.JPG", 103 + i / 1000, i % 1000 + 1);
    fs::create_directories((dcim / path).parent_path(), ec);
    if (!ec) fs::create_hard_link(first, dcim / path, ec);
  }
  return !ec;
}

// The card's pictures and clips (what a pull fetches), by their path under the card.
std::vector<fs::path> CardFiles(const fs::path& card) {
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(card))
    if (e.is_regular_file() && (e.path().extension() == ".JPG" || e.path().extension() == ".WAV"))
      files.push_back(e.path().lexically_relative(card));
  std::sort(files.begin(), files.end());
  return files;
}

uint64_t Bytes(const fs::path& card, const std::vector<fs::path>& files) {
  uint64_t n = 0;
  for (const fs::path& f : files) n += fs::file_size(card / f);
  return n;
}

// The same files under distinct names for one sz batch: DCIM/BR101/CIMG0001.JPG is
// staging/BR101_CIMG0001.JPG (a link, so the bytes are the card's).
std::vector<fs::path> Staged(const fs::path& card, const std::vector<fs::path>& files,
                             const fs::path& staging) {
  fs::remove_all(staging);
  fs::create_directories(staging);
  std::vector<fs::path> staged;
  for (const fs::path& f : files) {
    const fs::path to = staging / (f.parent_path().filename().string() + "_" + f.filename().string());
    fs::create_hard_link(card / f, to);
    staged.push_back(to);
  }
  return staged;
}

// Every file the pull should have fetched is in out, byte for byte, in the camera's folders.
bool PulledWhole(const fs::path& card, const std::vector<fs::path>& files, const fs::path& out) {
  for (const fs::path& f : files)
    if (ReadAll(out / f) != ReadAll(card / f)) return false;
  return true;
}

// One exchange of a `vcam serve --trace` file: the request's method and payload (its sequence
// number and checks left out, so a request sent again reads the same) and both frames' bytes.
struct Exchange {
  std::string method;  // "OpenLink", "Exchange 72 file properties", ...
  std::string key;
  uint64_t bytes = 0;
};

// The exchanges traced from byte offset `from` on.
std::vector<Exchange> ReadTrace(const fs::path& trace, uint64_t from) {
  std::ifstream in(trace);
  in.seekg(std::streamoff(from));
  std::vector<Exchange> all;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 2 || (line[0] != '>' && line[0] != '<')) continue;
    const size_t at = line.find(" bytes ");
    const size_t colon = line.find(':', at);
    if (at == std::string::npos || colon == std::string::npos) continue;
    const uint64_t bytes = std::strtoull(line.c_str() + at + 7, nullptr, 10);
    if (line[0] == '>') {
      Exchange e;
      const size_t name = line.find(' ', line.find("seq ") + 4);
      e.method = line.substr(name + 1, at - name - 1);
      // Hex bytes "xx " each: the head is 9 bytes, the check 4.
      const std::string hex = line.substr(colon + 2);
      e.key = e.method + (hex.size() > 13 * 3 ? hex.substr(9 * 3, hex.size() - 13 * 3) : "");
      e.bytes = bytes;
      all.push_back(e);
    } else if (!all.empty()) {
      all.back().bytes += bytes;
    }
  }
  return all;
}

uint64_t WireBytes(const std::vector<Exchange>& exchanges) {
  uint64_t n = 0;
  for (const Exchange& e : exchanges) n += e.bytes;
  return n;
}

// Every distinct request once, with its reply.
uint64_t DistinctBytes(const std::vector<Exchange>& exchanges) {
  std::set<std::string> seen;
  uint64_t n = 0;
  for (const Exchange& e : exchanges)
    if (seen.insert(e.key).second) n += e.bytes;
  return n;
}

bool IsOpening(const std::string& method) {
  return method == "OpenLink" || method == "GetProperty" || method.rfind("Exchange 145 ", 0) == 0 ||
         method == "ReadStatusRecord" || method == "ReadIdentity";
}

// The session's opening (every exchange before the first that is not part of it) and its
// closing (the OpenLink exchanges after the last other one).
uint64_t OpeningBytes(const std::vector<Exchange>& exchanges) {
  uint64_t n = 0;
  size_t i = 0;
  for (; i < exchanges.size() && IsOpening(exchanges[i].method); ++i) n += exchanges[i].bytes;
  for (size_t j = exchanges.size(); j > i && exchanges[j - 1].method == "OpenLink"; --j)
    n += exchanges[j - 1].bytes;
  return n;
}

// One lookup of an object by its location: ReadObjectInfo's 81-byte request and 141-byte reply.
constexpr uint64_t kLookupBytes = 81 + 141;

uint64_t FileOffset(const fs::path& f) {
  std::error_code ec;
  const uint64_t n = fs::file_size(f, ec);
  return ec ? 0 : n;
}

// ---- Whole card -------------------------------------------------------------------------------

void PullThrottled(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "qv-pull-bench-throttled";
  qvbench::Server server;
  if (!StartCard(dir, 100, true, false, &server)) return state.SkipWithError("vcam serve did not start");
  const fs::path card = dir / "cam" / "card";
  const std::vector<fs::path> files = CardFiles(card);
  const uint64_t bytes = Bytes(card, files);
  const std::vector<fs::path> staged = Staged(card, files, dir / "staging");
  const fs::path out = dir / "out", in = dir / "in";
  double pullSeconds = 0, szSeconds = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    fs::remove_all(in);
    fs::create_directories(in);
    // Side by side: each waits on its own paced line, not on the processor.
    qvbench::Run pull;
    std::thread sz([&] { szSeconds = qvbench::ZmodemBatchSeconds(staged, in, 5760); });
    pull = qvbench::Camctl(server, {"pull", out.string()});
    sz.join();
    pullSeconds = pull.seconds;
    state.SetIterationTime(pullSeconds);
    if (pull.status != 0 || !PulledWhole(card, files, out)) return state.SkipWithError("the pull failed");
    if (szSeconds < 0) return state.SkipWithError("sz/rz failed (is lrzsz installed?)");
  }
  state.counters["files"] = double(files.size());
  state.counters["bytes"] = double(bytes);
  state.counters["efficiency_pct"] = 100.0 * double(bytes) / (pullSeconds * kWireBytesPerSecond);
  state.counters["sz_s"] = szSeconds;
  state.counters["sz_efficiency_pct"] = 100.0 * double(bytes) / (szSeconds * kWireBytesPerSecond);
  state.counters["vs_sz"] = szSeconds / pullSeconds;
}
BENCHMARK(PullThrottled)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void PullUnthrottled(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "qv-pull-bench";
  qvbench::Server server;
  if (!StartCard(dir, 100, false, false, &server)) return state.SkipWithError("vcam serve did not start");
  const fs::path card = dir / "cam" / "card";
  const std::vector<fs::path> files = CardFiles(card);
  const uint64_t bytes = Bytes(card, files);
  const std::vector<fs::path> staged = Staged(card, files, dir / "staging");
  const fs::path out = dir / "out", in = dir / "in";
  double szTotal = 0, pullTotal = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    const qvbench::Run pull = qvbench::Camctl(server, {"pull", out.string()});
    if (pull.status != 0 || !PulledWhole(card, files, out)) return state.SkipWithError("the pull failed");
    state.SetIterationTime(pull.seconds);
    pullTotal += pull.seconds;
    fs::remove_all(in);
    fs::create_directories(in);
    const double sz = qvbench::ZmodemBatchSeconds(staged, in, 0);
    if (sz < 0) return state.SkipWithError("sz/rz failed (is lrzsz installed?)");
    szTotal += sz;
  }
  const double n = double(state.iterations());
  state.counters["files"] = double(files.size());
  state.counters["sz_s"] = szTotal / n;
  state.counters["vs_sz"] = szTotal / pullTotal;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(PullUnthrottled)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// ---- Single commands ----------------------------------------------------------------------------

enum Command { kGet, kThumb, kInfo, kList, kListLong, kClock };
const char* const kCommandNames[] = {"get", "thumb", "info", "list", "list --long", "clock"};

// The listing's own exchanges: command 64, the root's listing page by page.
uint64_t ListingBytes(const std::vector<Exchange>& exchanges) {
  uint64_t n = 0;
  for (const Exchange& e : exchanges)
    if (e.method.rfind("Exchange 64 ", 0) == 0) n += e.bytes;
  return n;
}

void PictureCommandsThrottled(benchmark::State& state) {
  const int pictures = int(state.range(0));
  const auto command = Command(state.range(1));
  state.SetLabel(kCommandNames[command]);
  const fs::path dir = fs::temp_directory_path() / "qv-pull-bench-commands";
  const fs::path trace = dir.string() + ".trace";
  qvbench::Server server;
  if (!StartCard(dir, pictures, true, true, &server)) return state.SkipWithError("vcam serve did not start");
  const fs::path card = dir / "cam" / "card";
  // The card's largest picture of its first folder (108,747 bytes on `vcam create`'s QV460).
  std::string picture;
  uintmax_t largest = 0;
  std::error_code none;
  for (const auto& e : fs::directory_iterator(card / "DCIM" / "100QV460", none))
    if (e.path().extension() == ".JPG" && e.file_size() > largest) {
      largest = e.file_size();
      picture = "/DCIM/100QV460/" + e.path().filename().string();
    }
  std::vector<std::string> args;
  switch (command) {
    case kGet: args = {"get", picture, (dir / "picture.jpg").string()}; break;
    case kThumb: args = {"thumb", picture, (dir / "thumb.png").string()}; break;
    case kInfo: args = {"info", picture}; break;
    case kList: args = {"list"}; break;
    case kListLong: args = {"list", "--long"}; break;
    case kClock: args = {"clock"}; break;
  }
  // clock's floor: the same command on an empty card, served beside the full one.
  const fs::path emptyDir = fs::temp_directory_path() / "qv-pull-bench-commands-empty";
  qvbench::Server empty;
  if (command == kClock && !StartCard(emptyDir, 0, true, false, &empty))
    return state.SkipWithError("vcam serve did not start (empty card)");
  const fs::path staging = dir / "staging", in = dir / "in";
  std::vector<fs::path> one;
  if (command == kGet) one = Staged(card, {fs::path(picture.substr(1))}, staging);
  double seconds = 0, floorSeconds = 0, szSeconds = 0;
  uint64_t wire = 0;
  for (auto _ : state) {
    const uint64_t from = FileOffset(trace);
    const qvbench::Run run = qvbench::Camctl(server, args);
    if (run.status != 0) return state.SkipWithError("the command failed");
    seconds = run.seconds;
    state.SetIterationTime(seconds);
    const std::vector<Exchange> exchanges = ReadTrace(trace, from);
    wire = WireBytes(exchanges);
    switch (command) {
      case kGet:
        if (ReadAll(dir / "picture.jpg") != ReadAll(card / picture.substr(1)))
          return state.SkipWithError("the picture is not byte-exact");
        fs::remove_all(in);
        fs::create_directories(in);
        szSeconds = qvbench::ZmodemBatchSeconds(one, in, 5760);
        if (szSeconds < 0) return state.SkipWithError("sz/rz failed (is lrzsz installed?)");
        floorSeconds = szSeconds;
        break;
      case kThumb: {
        uint64_t own = 0;
        for (const Exchange& e : exchanges)
          if (e.method == "ReadThumbnailData") own += e.bytes;
        floorSeconds = double(OpeningBytes(exchanges) + kLookupBytes + own) / kWireBytesPerSecond;
        break;
      }
      case kInfo:
      case kListLong: floorSeconds = double(DistinctBytes(exchanges)) / kWireBytesPerSecond; break;
      case kList: floorSeconds = double(ListingBytes(exchanges)) / kWireBytesPerSecond; break;
      case kClock: {
        const qvbench::Run onEmpty = qvbench::Camctl(empty, args);
        if (onEmpty.status != 0) return state.SkipWithError("clock failed on the empty card");
        floorSeconds = onEmpty.seconds;
        break;
      }
    }
  }
  state.counters["pictures"] = pictures;
  state.counters["wire_bytes"] = double(wire);
  state.counters["floor_s"] = floorSeconds;
  state.counters["vs_floor"] = seconds / floorSeconds;
  state.counters["wire_efficiency_pct"] = 100.0 * double(wire) / (seconds * kWireBytesPerSecond);
}
BENCHMARK(PictureCommandsThrottled)
    ->ArgsProduct({{100, 1000}, {kGet, kThumb, kInfo, kList, kListLong}})
    ->Args({10000, kList})
    ->Args({10000, kClock})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

// ---- Growth with the card -----------------------------------------------------------------------

void ListScaling(benchmark::State& state) {
  const int pictures = int(state.range(0));
  // The bytes from a traced server; the times from one without a trace, whose writing would
  // slow the server down.
  const fs::path traced = fs::temp_directory_path() / "qv-pull-bench-scaling-traced";
  const fs::path trace = traced.string() + ".trace";
  uint64_t listWire = 0, pullWire = 0;
  {
    qvbench::Server server;
    if (!StartCard(traced, pictures, false, true, &server)) return state.SkipWithError("vcam serve did not start");
    uint64_t from = FileOffset(trace);
    const qvbench::Run l = qvbench::Camctl(server, {"list", "--long"});
    listWire = WireBytes(ReadTrace(trace, from));
    from = FileOffset(trace);
    const qvbench::Run p = qvbench::Camctl(server, {"pull", "--dry-run", (traced / "empty").string()});
    pullWire = WireBytes(ReadTrace(trace, from));
    if (l.status != 0 || p.status != 0) return state.SkipWithError("a command failed");
  }
  const fs::path dir = fs::temp_directory_path() / "qv-pull-bench-scaling";
  qvbench::Server server;
  if (!StartCard(dir, pictures, false, false, &server)) return state.SkipWithError("vcam serve did not start");
  const fs::path listing = dir / "list.txt";
  double list = 0, pull = 0, clock = 0, objects = 0;
  for (auto _ : state) {
    const qvbench::Run c = qvbench::Camctl(server, {"clock"});
    const qvbench::Run l = qvbench::Camctl(server, {"list", "--long"}, listing);
    const qvbench::Run p = qvbench::Camctl(server, {"pull", "--dry-run", (dir / "empty").string()});
    if (c.status != 0 || l.status != 0 || p.status != 0) return state.SkipWithError("a command failed");
    clock = c.seconds;
    list = l.seconds;
    pull = p.seconds;
    state.SetIterationTime(list);
    // "N objects" ends the listing.
    std::istringstream text(ReadAll(listing));
    std::string line, last;
    while (std::getline(text, line))
      if (!line.empty()) last = line;
    objects = std::atof(last.c_str());
    if (objects < pictures) return state.SkipWithError("the listing is short");
  }
  // Whole commands, their start and the camera's opening included; `camctl clock` shows what
  // the opening alone costs.
  state.counters["objects"] = objects;
  state.counters["clock_s"] = clock;
  state.counters["pull_listing_s"] = pull;
  state.counters["list_us_per_object"] = 1e6 * list / objects;
  state.counters["pull_listing_us_per_object"] = 1e6 * pull / objects;
  state.counters["list_wire_bytes_per_object"] = double(listWire) / objects;
  state.counters["pull_listing_wire_bytes_per_object"] = double(pullWire) / objects;
}
BENCHMARK(ListScaling)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void PullPeakMemory(benchmark::State& state) {
  const int pictures = int(state.range(0));
  const fs::path dir = fs::temp_directory_path() / "qv-pull-bench-memory";
  qvbench::Server server;
  if (!StartCard(dir, pictures, false, false, &server)) return state.SkipWithError("vcam serve did not start");
  const fs::path out = dir / "out";
  long peak = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    const qvbench::Run pull = qvbench::Camctl(server, {"pull", out.string()});
    if (pull.status != 0) return state.SkipWithError("the pull failed");
    state.SetIterationTime(pull.seconds);
    peak = pull.maxRssKb;
  }
  const fs::path card = dir / "cam" / "card";
  if (!PulledWhole(card, CardFiles(card), out)) return state.SkipWithError("the pull is not whole");
  state.counters["pictures"] = pictures;
  state.counters["peak_rss_mb"] = double(peak) / 1024.0;
}
BENCHMARK(PullPeakMemory)->Arg(100)->Arg(1000)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
