// Line noise: the four update files written through the camera object, as fwloader writes them,
// to a virtual camera whose server damages its own line on purpose (vcam serve --noise), on its
// socket or its serial line; requests are damaged as replies are. Every run must end byte-exact
// or fail cleanly, and after every run each file on the card must be absent, a start of its
// package file, or whole when it was reported written: anything else, a crash or a hang fails
// the campaign.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "campaigns/linkkit/linkkit.h"
#include "fwloader/controls/controls.h"
#include "fwloader/session/camera_session.h"
#include "vcam/vcam.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using linkkit::Package;

// What the uploading process reports back: each step's public code, in the order RunUpdate
// takes them after the first contact; a step not reached stays at kNotReached.
constexpr int16_t kNotReached = 32767;
struct Report {
  int16_t open = kNotReached, status = kNotReached, prepare = kNotReached;
  int16_t write[4] = {kNotReached, kNotReached, kNotReached, kNotReached};
  int16_t signal = kNotReached, close = kNotReached;
};

// The upload as RunUpdate does it, through the same session; runs in a child process of its own.
Report Upload(const Package& p) {
  Report r;
  fwl::RegisterStandardControls();
  fwl::CCameraSession session;
  // The port-numbered link on port 2, which $QVCAM_PORT2 points at the server's socket.
  if ((r.open = session.Open(fwl::MakeConnection(fwl::kLinkPort, 2, 1152)).result) != 0) return r;
  r.status = session.ReadStatus().result;
  if (r.status == 0) {
    fwl::UploadItem files[4];
    for (int i = 0; i < 4; ++i) files[i] = {p.paths[i].c_str(), p.contents[i].data(), int32_t(p.contents[i].size())};
    const fwl::UploadReport upload = session.UploadFiles(files, nullptr);
    r.prepare = upload.prepare;
    std::copy(upload.write, upload.write + 4, r.write);
    r.signal = upload.signal;
  }
  r.close = session.Close();
  return r;
}

enum class Outcome { kSucceeded, kFailedCleanly, kCorrupted, kCrashed, kHung };

struct Run {
  Outcome outcome = Outcome::kFailedCleanly;
  std::string detail;
  double seconds = 0;
  std::map<std::string, uint64_t> noise;  // the server's counts
};

// Waits for a child until the deadline; false (and the child killed and reaped) when it is not
// done by then.
bool WaitFor(pid_t pid, int* status, Clock::time_point deadline) {
  while (::waitpid(pid, status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, status, 0);
      return false;
    }
    ::usleep(2000);
  }
  return true;
}

struct Settings {
  fs::path scratch, camera;
  int timeoutMs = 250;
  std::string traceDir;
};

// The line the upload goes over: vcam serve's socket, or its serial line (a pseudo-terminal).
enum class Line { kSocket, kSerial };
const char* Name(Line l) { return l == Line::kSocket ? "socket" : "serial"; }

// What the card holds of the package after a run, file by file: each file absent, a start of its
// package file, or (when reported written) equal to it. Empty when it does; else the first file
// that breaks it.
std::string CheckCard(const Settings& s, const Package& package, const Report& r, bool* allWhole) {
  *allWhole = true;
  for (int i = 0; i < 4; ++i) {
    const fs::path file = s.camera / "card" / package.paths[i].substr(1);
    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    const std::string bytes = exists ? linkkit::ReadFile(file) : std::string();
    const std::string& want = package.contents[i];
    const bool whole = exists && bytes == want;
    if (!whole) *allWhole = false;
    if (r.write[i] == 0 && !whole)
      return package.paths[i] + (exists ? " reported written but the card holds " + std::to_string(bytes.size()) +
                                              " other bytes"
                                        : " reported written but absent from the card");
    if (exists && !(bytes.size() <= want.size() && want.compare(0, bytes.size(), bytes) == 0))
      return package.paths[i] + " on the card (" + std::to_string(bytes.size()) +
             " bytes) is not a start of its package file";
  }
  return {};
}

Run OneRun(const Settings& s, const Package& package, const std::string& noise, Line line, uint64_t seed) {
  Run run;
  std::error_code ec;
  fs::remove_all(s.camera / "card/SYSTEM", ec);
  const fs::path runtime = s.scratch / "run";
  fs::remove_all(runtime, ec);
  fs::create_directories(runtime);
  const std::string spec = "seed=" + std::to_string(seed) + "," + noise;

  // The server.
  std::vector<std::string> options = {line == Line::kSocket ? "--usb" : "--serial", "--noise", spec};
  if (!s.traceDir.empty())
    options.insert(options.end(), {"--trace", (fs::path(s.traceDir) / ("run-" + std::to_string(seed) + ".txt")).string()});
  harness::ServedCamera server;
  std::string error;
  if (!server.Start({s.camera, options, {{"QVCAM_RUNTIME_DIR", runtime.string()}}}, &error)) {
    run.outcome = Outcome::kCrashed;
    run.detail = error;
    return run;
  }
  const std::string endpoint = server.Listening(line == Line::kSocket ? "usb" : "serial");

  // The upload, in a process of its own so that a crash or a hang is seen as one.
  int result[2];
  [[maybe_unused]] int piped = ::pipe(result);
  const auto start = Clock::now();
  const pid_t uploader = ::fork();
  if (uploader == 0) {
    ::close(result[0]);
    ::setenv("QVCAM_PORT2", endpoint.c_str(), 1);
    ::setenv("QVCAM_LINK_TIMEOUT_MS", std::to_string(s.timeoutMs).c_str(), 1);
    const Report r = Upload(package);
    [[maybe_unused]] ssize_t n = ::write(result[1], &r, sizeof r);
    ::_exit(0);
  }
  ::close(result[1]);
  int status = 0;
  // The slowest honest run retransmits every call up to its budget, each try waiting its time-out
  // and a late reply: far below this.
  const bool ended = WaitFor(uploader, &status, start + std::chrono::seconds(120));
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  Report r;
  const bool reported = ended && ::read(result[0], &r, sizeof r) == ssize_t(sizeof r);
  ::close(result[0]);

  // The server stops and tells what it damaged.
  const bool serverEnded = server.Stop(SIGTERM, 20000);
  const int serverStatus = server.waitStatus();
  const std::string& text = server.Output();
  if (const size_t at = text.find("noise "); at != std::string::npos) {
    std::istringstream fields(text.substr(at + 6, text.find('\n', at) - at - 6));
    std::string field;
    while (fields >> field) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) run.noise[field.substr(0, eq)] = std::strtoull(field.c_str() + eq + 1, nullptr, 10);
    }
  }

  if (!ended) {
    run.outcome = Outcome::kHung;
    run.detail = "the upload did not end within 120 s";
    return run;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !reported) {
    run.outcome = Outcome::kCrashed;
    run.detail = "the upload ended without a report (status " + std::to_string(status) + ")";
    return run;
  }
  if (!serverEnded || !WIFEXITED(serverStatus) || WEXITSTATUS(serverStatus) != 0) {
    run.outcome = serverEnded ? Outcome::kCrashed : Outcome::kHung;
    run.detail = "vcam serve did not stop cleanly (status " + std::to_string(serverStatus) + ")";
    return run;
  }
  // Every file on the card: absent, a start of its package file, or whole when reported written.
  bool allWhole = false;
  if (std::string fault = CheckCard(s, package, r, &allWhole); !fault.empty()) {
    run.outcome = Outcome::kCorrupted;
    run.detail = fault;
    return run;
  }
  const bool all = r.open == 0 && r.status == 0 && r.prepare == 0 && r.write[3] == 0 &&
                   r.signal == 0 && r.close == 0;
  if (all && !allWhole) {
    run.outcome = Outcome::kCorrupted;
    run.detail = "every step reported success but the card does not hold the four files whole";
    return run;
  }
  run.outcome = all ? Outcome::kSucceeded : Outcome::kFailedCleanly;
  if (!all) {
    // The first step that failed, with its code.
    const std::pair<const char*, int16_t> steps[] = {
        {"open", r.open},       {"status", r.status},     {"folder", r.prepare},
        {"file 1", r.write[0]}, {"file 2", r.write[1]},   {"file 3", r.write[2]},
        {"file 4", r.write[3]}, {"signal", r.signal},     {"close", r.close}};
    for (const auto& [step, code] : steps) {
      if (code == 0 || code == kNotReached) continue;
      run.detail = std::string(step) + " failed with " + std::to_string(code);
      break;
    }
    if (run.detail.empty()) {
      // Nothing failed yet something was not reached: a false claim of its own kind.
      run.outcome = Outcome::kCorrupted;
      run.detail = "the upload stopped without an error";
    }
  }
  return run;
}

struct Row {
  std::string noise;
  Line line = Line::kSocket;
  int runs = 0, succeeded = 0, failed = 0, corrupted = 0, crashed = 0, hung = 0;
  int throughDamage = 0;  // byte-exact runs in which at least one frame was damaged
  uint64_t repeats = 0, flipped = 0, dropped = 0, truncated = 0, late = 0;
  uint64_t requestsDamaged = 0;  // reads of requests dropped or cut, bytes lost or added
  double seconds = 0;
  std::map<std::string, int> failures;  // the step a clean failure stopped at
};

Row Campaign(const Settings& s, const Package& package, const std::string& noise, Line line, int runs,
             uint64_t firstSeed, bool verbose) {
  Row row;
  row.noise = noise;
  row.line = line;
  for (int k = 0; k < runs; ++k) {
    const uint64_t seed = firstSeed + uint64_t(k);
    const Run run = OneRun(s, package, noise, line, seed);
    ++row.runs;
    row.seconds += run.seconds;
    auto count = [&](const char* key) {
      auto it = run.noise.find(key);
      return it == run.noise.end() ? uint64_t(0) : it->second;
    };
    const uint64_t requestDamage =
        count("lost-in") + count("added-in") + count("truncated-in") + count("dropped-in");
    // Frames the link had to catch: any damage but a late reply, which arrives whole.
    const uint64_t frameDamage = count("flipped-in") + count("flipped-out") + count("dropped") +
                                 count("truncated") + requestDamage;
    row.repeats += count("repeats");
    row.flipped += count("flipped-in") + count("flipped-out");
    row.dropped += count("dropped");
    row.truncated += count("truncated");
    row.late += count("late");
    row.requestsDamaged += requestDamage;
    const char* word = "";
    switch (run.outcome) {
      case Outcome::kSucceeded:
        ++row.succeeded;
        if (frameDamage > 0) ++row.throughDamage;
        word = "byte-exact";
        break;
      case Outcome::kFailedCleanly:
        ++row.failed;
        word = "failed cleanly";
        ++row.failures[run.detail.substr(0, run.detail.find(" failed"))];
        break;
      case Outcome::kCorrupted: ++row.corrupted; word = "CORRUPTED"; break;
      case Outcome::kCrashed: ++row.crashed; word = "CRASHED"; break;
      case Outcome::kHung: ++row.hung; word = "HUNG"; break;
    }
    const bool bad = run.outcome != Outcome::kSucceeded && run.outcome != Outcome::kFailedCleanly;
    if (verbose || bad) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.2f", run.seconds);
      std::cout << Name(line) << " seed " << seed << ": " << word
                << (run.detail.empty() ? "" : ", " + run.detail) << " (" << seconds << " s, " << frameDamage
                << " frames damaged)";
      if (bad)
        std::cout << "\n  again: vcam serve CAMERA " << (line == Line::kSocket ? "--usb" : "--serial")
                  << " --noise seed=" << seed << "," << noise;
      std::cout << std::endl;
    }
  }
  return row;
}

void PrintTable(const std::vector<Row>& rows) {
  linkkit::Table table({"line", "noise", "runs", "byte-exact", "of which through damage", "failed cleanly",
                        "corrupted", "crashed", "hung", "bits flipped", "requests cut, dropped, bytes lost or added",
                        "replies dropped", "cut short", "late", "repeats answered from the cache", "s per run"});
  for (const Row& r : rows)
    table.Add({Name(r.line), r.noise, std::to_string(r.runs), std::to_string(r.succeeded),
               std::to_string(r.throughDamage), std::to_string(r.failed), std::to_string(r.corrupted),
               std::to_string(r.crashed), std::to_string(r.hung), std::to_string(r.flipped),
               std::to_string(r.requestsDamaged), std::to_string(r.dropped), std::to_string(r.truncated),
               std::to_string(r.late), std::to_string(r.repeats),
               linkkit::Fixed(r.runs ? r.seconds / r.runs : 0.0, 2)});
  table.Print(std::cout);
  std::printf("\nWhere the clean failures stopped:\n");
  for (const Row& r : rows) {
    std::printf("  %s, %s:", Name(r.line), r.noise.c_str());
    if (r.failures.empty()) std::printf(" none");
    for (const auto& [step, n] : r.failures) std::printf(" %s %d;", step.c_str(), n);
    std::printf("\n");
  }
  int through = 0, corrupted = 0;
  for (const Row& r : rows) through += r.throughDamage, corrupted += r.corrupted;
  std::printf("\n%d runs byte-exact after at least one damaged frame was caught; %d corrupted\n", through,
              corrupted);
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 200, serialRuns = 40, rateRuns = 20, seed = 1, timeoutMs = 250, minExact = 50;
  bool verbose = false, shortForm = false;
  std::string traceDir;
  const std::string main =
      "flip=0.00001,truncate=0.02,drop=0.02,late=0.01:300,lose-in=0.000005,add-in=0.000005,"
      "truncate-in=0.01,drop-in=0.01";
  CLI::App app{
      "The four-file upload through the camera object against a virtual camera that damages its "
      "own line (vcam serve --noise), on its socket and on its serial line. The main noise is " +
          main +
          ": one bit flipped in 100000 bytes each way, 2 in 100 replies cut short and as many "
          "dropped, 1 in 100 held back 300 ms; on the way in one byte in 200000 lost and as many "
          "added, 1 in 100 requests cut short and as many dropped. After every run the card is "
          "checked: each file absent, a start of its package file, or whole when reported written. "
          "Exit status 0 when no run corrupted a file, crashed or hung and at least --min-exact "
          "percent of the main noise's runs on each line ended byte-exact; 1 otherwise; 64 on a "
          "usage error.",
      "campaign_noise"};
  app.add_flag("--short", shortForm,
               "6 runs of the main noise on the socket, 2 on the serial line, 4 with whole requests, no "
               "table of rates (CI)");
  app.add_option("--runs", runs, "Runs of the main noise on the socket (default 200)")
      ->check(CLI::Range(0L, 100000L));
  app.add_option("--serial-runs", serialRuns, "Runs of the main noise on the serial line (default 40)")
      ->check(CLI::Range(0L, 100000L));
  app.add_option("--rate-runs", rateRuns,
                 "Runs of each rate in the table of rates (default 20; 0 leaves it out)")
      ->check(CLI::Range(0L, 100000L));
  app.add_option("--seed", seed, "First seed; run k uses seed N + k (default 1)")
      ->check(CLI::Range(0L, 1L << 40));
  app.add_option("--timeout-ms", timeoutMs, "The PC's reply time-out, QVCAM_LINK_TIMEOUT_MS (default 250)")
      ->check(CLI::Range(200L, 600000L));
  app.add_option("--min-exact", minExact,
                 "Percent of the main noise's runs, on each line, that must end byte-exact (default 50): "
                 "the retransmissions must get most uploads through")
      ->check(CLI::Range(0L, 100L));
  app.add_option("--trace-dir", traceDir, "Keep the server's trace of every run there (run-SEED.txt)");
  app.add_flag("--verbose", verbose, "One line per run");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 64;
  }
  if (shortForm) {
    runs = 6;
    serialRuns = 2;
    rateRuns = 0;
  }
  if (!traceDir.empty()) fs::create_directories(traceDir);

  const linkkit::Scratch scratch("noise-campaign");
  if (scratch.path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  Settings s;
  s.scratch = scratch.path();
  s.camera = s.scratch / "cam";
  s.timeoutMs = int(timeoutMs);
  s.traceDir = traceDir;
  std::ostringstream out, err;
  vcam::CreateOptions create;
  create.dir = s.camera;
  create.model = "qv410";
  create.firmware = "1.0.5";
  create.installer = true;
  if (vcam::Create(create, out, err) != 0) {
    std::cerr << err.str();
    return 1;
  }
  // Version 1.06: images of 48 KiB and 16 KiB, and the installer files vcam create --installer
  // puts on a card.
  const Package package = linkkit::MakePackage(s.camera / "card/SYSTEM", 48 * 1024, 16 * 1024, 1, 0x01000600);
  ::signal(SIGPIPE, SIG_IGN);

  std::cout << "The four files (" << package.contents[0].size() << ", " << package.contents[1].size()
            << ", " << package.contents[2].size() << ", " << package.contents[3].size()
            << " bytes) through the camera object over the port-numbered link to vcam serve's "
               "socket or serial line; reply time-out "
            << timeoutMs << " ms, 3 retransmissions.\n"
            << std::endl;
  std::vector<Row> rows;
  uint64_t next = uint64_t(seed);
  auto add = [&](const std::string& noise, Line line, long n) {
    if (n <= 0) return;
    rows.push_back(Campaign(s, package, noise, line, int(n), next, verbose));
    next += uint64_t(n);
  };
  add(main, Line::kSocket, runs);
  add(main, Line::kSerial, serialRuns);
  // Requests whole, replies damaged: what the link does when only the camera's side is noisy.
  const std::string repliesOnly = "flip-out=0.00001,truncate=0.02,drop=0.02,late=0.01:300";
  if (shortForm) add(repliesOnly, Line::kSocket, 4);
  if (rateRuns > 0) {
    // The same damage to whole frames, with more and more bits flipped, to where uploads stop
    // getting through.
    for (const char* rate : {"0", "0.00003", "0.0001", "0.001"})
      add(std::string("flip=") + rate + main.substr(main.find(',')), Line::kSocket, rateRuns);
    add(repliesOnly, Line::kSocket, rateRuns);
  }
  PrintTable(rows);
  int status = 0;
  for (const Row& r : rows)
    if (r.corrupted || r.crashed || r.hung) status = 1;
  // The main noise is chosen so that the retransmissions carry most uploads through: far fewer
  // means the link stopped recovering from what it catches.
  for (const Row& r : rows) {
    if (r.noise != main || r.runs == 0 || r.succeeded * 100 >= minExact * r.runs) continue;
    std::printf("FAIL %s: %d of %d runs byte-exact, under %ld %%\n", Name(r.line), r.succeeded, r.runs, minExact);
    status = 1;
  }
  return status;
}
