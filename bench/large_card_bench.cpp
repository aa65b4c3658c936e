// A card with many pictures in one folder, measured, never asserted (args: pictures, line rate;
// rate 0 is the unpaced pseudo-terminal, 57600 `vcam serve --throttle` opened at 57600 bit/s as
// camctl and fwloader open it):
//   LargeCardList     CountAllObjects and ListObjects, the camera object's own listing (camctl's
//                     `list` reads the card's listing alone, `list --long` one property read a
//                     file beside it; PictureCommandsThrottled in pull_bench.cpp measures both);
//                     `listed` counts the pictures it found,
//   LargeCardGetLast  ReadPictureInfo and ReadFile of the folder's last picture, what
//                     `camctl get` does; `exact` is 1 when the bytes equal the card's file.
// The pictures are links to one real picture (the last a copy made a little longer), up to 1000
// in a folder from DCIM/100QV410/ on when there are more than 9999 (the camera's numbers).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "benchkit.h"
#include "fwloader/controls/controls.h"
#include "fwloader/session/camera_session.h"

namespace {
namespace fs = std::filesystem;
namespace cam = fwl::cam;

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A served QV410 with `pictures` pictures; the last one's camera path.
bool StartLargeCard(const fs::path& dir, int pictures, uint32_t rate, qvbench::Server* server,
                    std::string* last) {
  const std::vector<std::string> extra =
      rate ? std::vector<std::string>{"--throttle"} : std::vector<std::string>{};
  if (!qvbench::StartServer(dir, {"--model", "qv410", "--pictures", "1"}, extra, server)) return false;
  const fs::path dcim = dir / "cam" / "card" / "DCIM";
  const fs::path first = dcim / "100QV410" / "CIMG0001.JPG";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dcim / "100QV410", ec))
    if (e.path() != first) fs::remove(e.path(), ec);
  const std::string jpeg = ReadAll(first);
  const int perFolder = pictures <= 9999 ? pictures : 1000;
  for (int i = 2; i <= pictures; ++i) {
    char path[40];
    std::snprintf(path, sizeof path, "%dQV410/CIMG%04d.JPG", 100 + (i - 1) / perFolder,
                  (i - 1) % perFolder + 1);
    fs::create_directories((dcim / path).parent_path(), ec);
    if (i < pictures) fs::create_hard_link(first, dcim / path, ec);
    else std::ofstream(dcim / path, std::ios::binary) << jpeg << std::string(size_t(i % 1000 + 1), '\0');
    if (i == pictures) *last = std::string("/DCIM/") + path;
  }
  return !jpeg.empty() && !ec;
}

struct OpenCamera {
  fwl::CCameraSession session;
  bool ok = false;
  OpenCamera(const std::string& pty, uint32_t rate) {
    ::setenv("QVCAM_COM1", pty.c_str(), 1);
    fwl::RegisterStandardControls();
    ok = session.Open(fwl::MakeConnection(fwl::kLinkSerial, 1, rate ? int32_t(rate / 100) : 1152)).Ok() && session.ReadStatus().Ok();
  }
};

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void LargeCardList(benchmark::State& state) {
  const int pictures = int(state.range(0));
  const uint32_t rate = uint32_t(state.range(1));
  qvbench::Server server;
  std::string last;
  if (!StartLargeCard(fs::temp_directory_path() / "qv-large-card-bench", pictures, rate, &server, &last))
    return state.SkipWithError("vcam serve did not start");
  OpenCamera open(server.pty, rate);
  if (!open.ok) return state.SkipWithError("the camera did not open");
  double listed = 0;
  for (auto _ : state) {
    // The camera object's own listing: its sources counted, then listed (CountAllObjects,
    // ListObjects).
    std::vector<cam::ObjectRecord> records;
    if (!open.session.ListObjectsByCount(&records, size_t(4) * 1024 * 1024).Ok())
      return state.SkipWithError("the listing failed");
    listed = 0;
    for (const cam::ObjectRecord& r : records)
      if (std::strncmp(r.name, "/DCIM/", 6) == 0 && std::strstr(r.name, "/CIMG")) ++listed;
  }
  state.counters["listed"] = listed;
}
BENCHMARK(LargeCardList)
    ->Args({400, 0})->Args({1000, 0})->Args({20000, 0})->Args({400, 57600})->Args({1000, 57600})
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void LargeCardGetLast(benchmark::State& state) {
  const int pictures = int(state.range(0));
  const uint32_t rate = uint32_t(state.range(1));
  qvbench::Server server;
  std::string last;
  const fs::path dir = fs::temp_directory_path() / "qv-large-card-bench";
  if (!StartLargeCard(dir, pictures, rate, &server, &last)) return state.SkipWithError("vcam serve did not start");
  OpenCamera open(server.pty, rate);
  if (!open.ok) return state.SkipWithError("the camera did not open");
  const std::string onCard = ReadAll(dir / "cam" / "card" / last.substr(1));
  double exact = 0, info = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    fwl::PictureDescription picture;
    if (!open.session.LookUpPicture(last, &picture).Ok())
      return state.SkipWithError("ReadPictureInfo failed");
    info = Seconds(start);
    std::vector<uint8_t> bytes(size_t(picture.entry.size));
    if (!open.session.FetchByLookUp(last, bytes).Ok())
      return state.SkipWithError("ReadFile failed");
    exact = std::string(bytes.begin(), bytes.end()) == onCard ? 1 : 0;
  }
  state.counters["exact"] = exact;
  state.counters["info_s"] = info;
  state.counters["picture_bytes"] = double(onCard.size());
}
BENCHMARK(LargeCardGetLast)
    ->Args({400, 0})->Args({1000, 0})->Args({20000, 0})->Args({400, 57600})->Args({1000, 57600})
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
