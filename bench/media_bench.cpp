// Media transfers, measured, never asserted, each against a baseline of its own kind:
//   PictureDownload            a full-size QV460 picture (1536 x 1024) through the camera object
//                              of an open camera, over the serial control and a pseudo-terminal
//                              to `vcam serve`, unthrottled; its like is an open link,
//                              LinkUnthrottled/108745/0 (link_bench.cpp): the same number of bytes
//                              in 5120-byte blocks without a lookup or the camera object,
//   PictureGetCommand          the same picture with `camctl get` as a whole command (its process,
//                              the camera's opening, the lookup and the download) against lrzsz's
//                              sz to rz moving the same file, as whole commands too, in the same
//                              iteration; vs_sz is sz's seconds / camctl's (above 1: camctl faster),
//   PictureDownloadThrottled   the same picture at 115200 baud 8N1 against `vcam serve --throttle`;
//                              efficiency_pct is its rate against the wire's 11520 bytes a second,
//   Thumbnails                 every thumbnail of a card of 100 pictures (ReadPictureInfo and
//                              ReadThumbnail); vs_local_decode is its rate against libjpeg
//                              decoding the same 100 files from the disk at an eighth of their size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "benchkit.h"
#include "fwloader/controls/controls.h"
#include "fwloader/session/camera_session.h"

#include <jpeglib.h>  // after <cstdio>, which it needs

namespace {
namespace fs = std::filesystem;

using qvbench::Server;

// A QV460 with the given number of pictures, served on a pseudo-terminal.
bool StartServer(const fs::path& dir, int pictures, const std::vector<std::string>& extra, Server* s) {
  return qvbench::StartServer(dir, {"--model", "qv460", "--pictures", std::to_string(pictures)},
                              extra, s);
}

// The served QV460 on COM1, opened at the rate given (speed code).
struct OpenCamera {
  fwl::CCameraSession session;
  bool ok = false;
  OpenCamera(const std::string& pty, int32_t speedCode) {
    ::setenv("QVCAM_COM1", pty.c_str(), 1);
    fwl::RegisterStandardControls();
    ok = session.Open(fwl::MakeConnection(fwl::kLinkSerial, 1, speedCode)).Ok() && session.ReadStatus().Ok();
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

// The camera object's own lookup of the picture for its size (ReadPictureInfo), then its
// download (ReadFile). The byte count or -1.
int64_t DownloadPicture(fwl::CCameraSession& session, const std::string& path) {
  fwl::PictureDescription picture;
  if (!session.LookUpPicture(path, &picture).Ok()) return -1;
  std::vector<uint8_t> bytes(size_t(picture.entry.size));
  return session.FetchByLookUp(path, bytes).Ok() ? picture.entry.size : -1;
}

// Decodes a JPEG file at an eighth of its size into RGB rows; false when it cannot.
bool DecodeEighth(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  info.scale_num = 1;
  info.scale_denom = 8;
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  std::vector<unsigned char> row(size_t(info.output_width) * 3);
  while (info.output_scanline < info.output_height) {
    unsigned char* rows[] = {row.data()};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Serves one picture with the server options given and downloads it once an iteration, as
// `camctl get` does. False (with the benchmark skipped) when anything failed; the card's picture
// and the bytes and seconds of the last download otherwise.
bool DownloadEachIteration(benchmark::State& state, const char* name,
                           const std::vector<std::string>& serverOptions, fs::path* picture,
                           int64_t* bytes, double* seconds) {
  const fs::path dir = fs::temp_directory_path() / name;
  Server server;
  if (!StartServer(dir, 1, serverOptions, &server)) {
    state.SkipWithError("vcam serve did not start");
    return false;
  }
  const std::string path = Pictures(dir / "cam" / "card").at(0);
  *picture = dir / "cam" / "card" / path.substr(1);
  OpenCamera open(server.pty, 1152);
  if (!open.ok) {
    state.SkipWithError("the camera did not open");
    return false;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    *bytes = DownloadPicture(open.session, path);
    *seconds = Seconds(start);
    if (*bytes < 0) {
      state.SkipWithError("the download failed");
      return false;
    }
  }
  state.counters["picture_bytes"] = double(*bytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * *bytes);
  return true;
}

void PictureDownload(benchmark::State& state) {
  fs::path picture;
  int64_t bytes = 0;
  double seconds = 0;
  if (!DownloadEachIteration(state, "qv-media-bench", {}, &picture, &bytes, &seconds)) return;
}
BENCHMARK(PictureDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void PictureGetCommand(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / "qv-media-bench-get";
  Server server;
  if (!StartServer(dir, 1, {}, &server)) return state.SkipWithError("vcam serve did not start");
  const std::string path = Pictures(dir / "cam" / "card").at(0);
  const fs::path picture = dir / "cam" / "card" / path.substr(1);
  const fs::path into = dir / "zmodem";
  fs::create_directories(into);
  double camctl = 0, sz = 0;
  for (auto _ : state) {
    const qvbench::Run get = qvbench::Camctl(server, {"get", path, (dir / "picture.jpg").string()});
    if (get.status != 0 || fs::file_size(dir / "picture.jpg") != fs::file_size(picture))
      return state.SkipWithError("camctl get failed");
    state.SetIterationTime(get.seconds);
    const double zmodem = qvbench::ZmodemSeconds(picture, into);
    if (zmodem < 0) return state.SkipWithError("sz/rz failed (is lrzsz installed?)");
    camctl += get.seconds;
    sz += zmodem;
  }
  state.counters["picture_bytes"] = double(fs::file_size(picture));
  state.counters["sz_ms"] = 1000 * sz / double(state.iterations());
  state.counters["vs_sz"] = sz / camctl;
}
BENCHMARK(PictureGetCommand)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void PictureDownloadThrottled(benchmark::State& state) {
  fs::path picture;
  int64_t bytes = 0;
  double seconds = 0;
  if (!DownloadEachIteration(state, "qv-media-bench-throttled", {"--throttle"}, &picture, &bytes,
                             &seconds))
    return;
  state.counters["efficiency_pct"] = 100.0 * double(bytes) / (seconds * 11520.0);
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
      fwl::PictureDescription picture;
      if (!open.session.LookUpPicture(p, &picture).Ok() ||
          !open.session.ReadThumbnailByLookUp(p, rgb.data()).Ok())
        return state.SkipWithError("a thumbnail failed");
    }
    seconds = Seconds(start);
  }
  // Baseline: the same thumbnails made from the pictures on the PC's own disk, each JPEG decoded
  // by libjpeg at an eighth of its size (its cheapest decode); the camera computes them the same
  // way, so the ratio is what the link and the camera's round trips cost.
  const fs::path card = dir / "cam" / "card";
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& p : pictures)
    if (!DecodeEighth(card / p.substr(1))) return state.SkipWithError("a local decode failed");
  const double local = Seconds(start);
  state.counters["pictures"] = double(pictures.size());
  state.counters["thumbnails_per_s"] = double(pictures.size()) / seconds;
  state.counters["local_decodes_per_s"] = double(pictures.size()) / local;
  state.counters["vs_local_decode"] = local / seconds;
  state.SetItemsProcessed(int64_t(state.iterations() * pictures.size()));
}
BENCHMARK(Thumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
