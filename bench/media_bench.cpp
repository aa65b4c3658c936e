// Media transfers through the camera object, measured, never asserted:
//   PictureDownload            a full-size QV460 picture (1536 x 1024) through the serial control
//                              over a pseudo-terminal to `vcam serve`, unthrottled; the counter
//                              vs_plain_download_pct is its rate against a plain download of a file
//                              of the same size with the same request in the same run,
//   PictureDownloadThrottled   the same picture at 115200 baud 8N1 against `vcam serve --throttle`;
//                              efficiency_pct is its rate against the wire's 11520 bytes a second,
//   Thumbnails                 every thumbnail of a card of 100 pictures (ReadPictureInfo and
//                              ReadThumbnail); vs_info_pct is the rate against ReadPictureInfo
//                              alone over the same card in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "fwloader/camera/camera_models.h"
#include "fwloader/controls/controls.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/transfer.h"

namespace {
namespace fs = std::filesystem;
namespace cam = fwl::cam;

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

struct Server {
  pid_t pid = -1;
  int out = -1;
  std::string pty;
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status;
      ::waitpid(pid, &status, 0);
      ::close(out);
    }
  }
};

// A QV460 with the given number of pictures, served on a pseudo-terminal.
bool StartServer(const fs::path& dir, int pictures, std::vector<std::string> extra, Server* s) {
  const std::string vcam = (BuildDir() / "vcam" / "vcam").string();
  fs::remove_all(dir);
  fs::create_directories(dir / "run");
  ::setenv("QVCAM_RUNTIME_DIR", (dir / "run").c_str(), 1);
  if (std::system((vcam + " create " + (dir / "cam").string() + " --model qv460 --pictures " +
                   std::to_string(pictures) + " >/dev/null")
                      .c_str()) != 0)
    return false;
  int p[2];
  if (::pipe(p) != 0) return false;
  std::vector<std::string> args = {vcam, "serve", (dir / "cam").string(), "--serial"};
  args.insert(args.end(), extra.begin(), extra.end());
  s->pid = ::fork();
  if (s->pid == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(p[1]);
  s->out = p[0];
  std::string text;
  while (text.find("ready\n") == std::string::npos) {
    pollfd pf{s->out, POLLIN, 0};
    if (::poll(&pf, 1, 10000) <= 0) return false;
    char buf[256];
    ssize_t n = ::read(s->out, buf, sizeof buf);
    if (n <= 0) return false;
    text.append(buf, size_t(n));
  }
  std::istringstream lines(text);
  std::string key;
  lines >> key >> s->pty;
  return key == "serial";
}

// The camera object of the served QV460 on COM1, opened at the rate given (speed code).
struct OpenCamera {
  cam::CCameraQV460 camera;
  cam::CameraConnection conn = {};
  bool ok = false;
  OpenCamera(const std::string& pty, int32_t speedCode) {
    ::setenv("QVCAM_COM1", pty.c_str(), 1);
    fwl::RegisterStandardControls();
    camera.Initialize();
    cam::CameraVersionRecord version = {cam::kInterfaceVersion, nullptr};
    conn = {1, speedCode, 0, 1, 0, 0, 0};
    cam::CameraStatusBlock status = {};
    ok = camera.OpenCamera(&version, &conn) == 0 && camera.GetCameraStatus(&conn, &status, nullptr) == 0;
  }
  ~OpenCamera() {
    if (conn.isOpen) camera.CloseCamera(&conn);
  }
};

// The card's pictures as camera paths, the largest first.
std::vector<std::string> Pictures(const fs::path& card) {
  std::vector<std::pair<uintmax_t, std::string>> all;
  for (const auto& e : fs::recursive_directory_iterator(card))
    if (e.path().extension() == ".JPG")
      all.push_back({fs::file_size(e.path()), "/" + e.path().lexically_relative(card).generic_string()});
  std::sort(all.rbegin(), all.rend());
  std::vector<std::string> paths;
  for (auto& [size, path] : all) paths.push_back(path);
  return paths;
}

// ReadPictureInfo for the size, then ReadFile: what `camctl get` does. The byte count or -1.
int64_t DownloadPicture(cam::CProtocolCamera& camera, const std::string& path) {
  camera.SetFileName(path.c_str());
  camera.ReadPictureInfo();
  if (camera.pendingError) return -1;
  cam::PictureEntry entry = {};
  camera.GetPictureEntry(&entry);
  std::vector<uint8_t> bytes(size_t(entry.size));
  camera.ReadFile(bytes.data(), entry.size);
  return camera.pendingError ? -1 : entry.size;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void PictureDownload(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "qv-media-bench";
  Server server;
  if (!StartServer(dir, 1, {}, &server)) return state.SkipWithError("vcam serve did not start");
  const std::string path = Pictures(dir / "cam" / "card").at(0);
  OpenCamera open(server.pty, 1152);
  if (!open.ok) return state.SkipWithError("the camera did not open");
  int64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bytes = DownloadPicture(open.camera, path);
    seconds = Seconds(start);
    if (bytes < 0) return state.SkipWithError("the download failed");
  }
  // Baseline: the same number of bytes as a plain file, with the same request.
  std::ofstream(dir / "cam" / "card" / "PLAIN.BIN", std::ios::binary) << std::string(size_t(bytes), 'x');
  std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
  const int32_t capacity = int32_t(bytes);
  const auto start = std::chrono::steady_clock::now();
  if (fwl::DownloadFile(*open.camera.link, fwl::kKindFile, "/PLAIN.BIN", buffer.data(), &capacity, nullptr, nullptr) != 0)
    return state.SkipWithError("the plain download failed");
  const double plain = Seconds(start);
  state.counters["picture_bytes"] = double(bytes);
  state.counters["vs_plain_download_pct"] = 100.0 * plain / seconds;
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(PictureDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void PictureDownloadThrottled(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "qv-media-bench-throttled";
  Server server;
  if (!StartServer(dir, 1, {"--throttle"}, &server)) return state.SkipWithError("vcam serve did not start");
  const std::string path = Pictures(dir / "cam" / "card").at(0);
  OpenCamera open(server.pty, 1152);
  if (!open.ok) return state.SkipWithError("the camera did not open");
  int64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bytes = DownloadPicture(open.camera, path);
    seconds = Seconds(start);
    if (bytes < 0) return state.SkipWithError("the download failed");
  }
  state.counters["picture_bytes"] = double(bytes);
  state.counters["efficiency_pct"] = 100.0 * double(bytes) / (seconds * 11520.0);
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(PictureDownloadThrottled)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void Thumbnails(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "qv-media-bench-thumbs";
  Server server;
  if (!StartServer(dir, 100, {}, &server)) return state.SkipWithError("vcam serve did not start");
  const std::vector<std::string> pictures = Pictures(dir / "cam" / "card");
  OpenCamera open(server.pty, 1152);
  if (!open.ok) return state.SkipWithError("the camera did not open");
  std::vector<uint8_t> rgb(96 * 96 * 3);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& p : pictures) {
      open.camera.SetFileName(p.c_str());
      open.camera.ReadPictureInfo();
      if (open.camera.pendingError == 0) open.camera.ReadThumbnail(rgb.data());
      if (open.camera.pendingError) return state.SkipWithError("a thumbnail failed");
    }
    seconds = Seconds(start);
  }
  // Baseline: the picture descriptions alone, which every thumbnail needs first.
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& p : pictures) {
    open.camera.SetFileName(p.c_str());
    open.camera.ReadPictureInfo();
  }
  const double info = Seconds(start);
  state.counters["pictures"] = double(pictures.size());
  state.counters["thumbnails_per_s"] = double(pictures.size()) / seconds;
  state.counters["vs_info_pct"] = 100.0 * info / seconds;
  state.SetItemsProcessed(int64_t(state.iterations() * pictures.size()));
}
BENCHMARK(Thumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
