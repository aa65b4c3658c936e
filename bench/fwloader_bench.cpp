// The desktop program's windows during an upload, measured, never asserted:
//   FwloaderUploadEventGap  one whole update through fwloader's own windows (offscreen, answered
//     by a script) to `vcam serve --throttle` on COM1, the line the program opens at 57600 baud.
//     A 5 ms timer on the user-interface thread runs only when that thread handles events, so
//     the longest time between two of its ticks that overlaps the upload (from the first file's
//     start to the fourth file's end in the transcript) is the longest stretch in which the
//     window could not have answered the desktop (max_gap_ms); also the upload's wall time and
//     the processor time of the whole run (cpu_s). The firmware image is
//     QV_FWLOADER_BENCH_BYTES bytes (64 KiB unless set), the resource image a quarter of it.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>

#include "benchkit.h"
#include "fwloader/shell/main_frame.h"
#include "fwloader/shell/run_script.h"
#include "fwloader/shell/scripted_run.h"
#include "fwloader/shell/window_events.h"
#include "fwloader/workflow/updater.h"

namespace {
namespace fs = std::filesystem;

double ProcessorSeconds() {
  rusage usage = {};
  ::getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void WriteRaw(const fs::path& file, size_t bytes, const std::string& text) {
  std::string data;
  while (data.size() < bytes) data += text;
  data.resize(bytes);
  std::ofstream(file, std::ios::binary) << data;
}

QApplication& Application() {
  static int argc = 1;
  static char name[] = "fwloader";
  static char* argv[] = {name, nullptr};
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication application(argc, argv);
  return application;
}

void FwloaderUploadEventGap(benchmark::State& state) {
  size_t bytes = 64 << 10;
  if (const char* n = std::getenv("QV_FWLOADER_BENCH_BYTES"); n && std::atol(n) > 0) bytes = size_t(std::atol(n));
  const fs::path dir = fs::temp_directory_path() / "qv-fwloader-bench";
  qvbench::Server server;
  if (!qvbench::StartServer(dir, {"--model", "qv410"}, {"--throttle"}, &server))
    return state.SkipWithError("vcam serve did not start");
  ::setenv("QVCAM_COM1", server.pty.c_str(), 1);
  WriteRaw(dir / "firmware.raw", bytes, "QV410 firmware 1.0.5 ");
  WriteRaw(dir / "resources.raw", bytes / 4, "QV410 resources 1.0.5 ");
  const std::string fwpkg = (qvbench::BuildDir() / "tools" / "fwpkg" / "fwpkg").string();
  if (qvbench::RunProgram({fwpkg, "build", "--model", "qv410", "--version", "105", "--firmware",
                           (dir / "firmware.raw").string(), "--resources",
                           (dir / "resources.raw").string(), (dir / "package").string()},
                          {})
          .status != 0)
    return state.SkipWithError("fwpkg build failed");
  std::ofstream(dir / "answers.txt") << "port: COM1\nfile: " << (dir / "package" / "qv410105.bin").string()
                                     << "\nbutton: OK\n";

  QApplication& application = Application();
  fwl::RegisterResponsiveControls();
  double maxGapMs = 0, uploadSeconds = 0, processorSeconds = 0;
  for (auto _ : state) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point runStart = Clock::now();
    fwl::CRunScript script;
    fwl::RunOptions options;
    options.answersFile = (dir / "answers.txt").string();
    options.transcriptFile = (dir / "transcript.txt").string();
    std::string error;
    if (!script.Open(options, &error)) return state.SkipWithError(error.c_str());
    std::vector<double> ticks;  // seconds since the script started
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { ticks.push_back(std::chrono::duration<double>(Clock::now() - runStart).count()); });
    probe.start(5);
    const double processorStart = ProcessorSeconds();
    {
      fwl::CScriptedRun run(&script);
      fwl::CMainFrame frame(&run);
      frame.show();
      application.exec();
    }
    processorSeconds = ProcessorSeconds() - processorStart;
    if (script.Failed() || !script.Finish()) return state.SkipWithError("the update did not go as scripted");
    // The upload: from the first file's start to the fourth file's line, as the transcript says.
    double first = -1, last = -1;
    std::ifstream transcript(dir / "transcript.txt");
    for (std::string line; std::getline(transcript, line);) {
      const double at = std::atof(line.c_str());
      if (first < 0 && line.find(" progress file 1 phase 0 ") != std::string::npos) first = at;
      if (line.find(" file 4 bytes ") != std::string::npos) last = at;
    }
    if (first < 0 || last < first) return state.SkipWithError("the transcript shows no whole upload");
    uploadSeconds = last - first;
    // Every stretch between two ticks that overlaps the upload.
    for (size_t i = 1; i < ticks.size(); ++i)
      if (ticks[i] >= first && ticks[i - 1] <= last)
        maxGapMs = std::max(maxGapMs, 1000 * (ticks[i] - ticks[i - 1]));
  }
  if (!fs::exists(dir / "cam" / "card" / "SYSTEM" / "UPDATE.CRS")) return state.SkipWithError("the card lacks UPDATE.CRS");
  state.counters["max_gap_ms"] = maxGapMs;
  state.counters["upload_s"] = uploadSeconds;
  state.counters["cpu_s"] = processorSeconds;
}
BENCHMARK(FwloaderUploadEventGap)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
