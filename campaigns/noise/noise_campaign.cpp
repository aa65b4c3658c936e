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

#include "campaigns/harness/report.h"
#include "campaigns/linkkit/linkkit.h"
#include "campaigns/noise/judge.h"
#include "fwloader/controls/controls.h"
#include "fwloader/session/camera_session.h"
#include "vcam/vcam.h"

namespace {
namespace fs = std::filesystem;
using namespace noise;
using linkkit::Package;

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

struct Run {
  Outcome outcome = Outcome::kFailedCleanly;
  std::string detail;
  double seconds = 0;
  std::map<std::string, uint64_t> noise;  // the server's counts
  TraceWrites writes;                     // the writes in the server's trace
};

struct Settings {
  fs::path scratch, camera;
  int timeoutMs = 250;
  std::string traceDir;
};

// The counts the server prints when it stops, on its line "noise NAME=COUNT ...".
std::map<std::string, uint64_t> NoiseCounts(const std::string& text) {
  std::map<std::string, uint64_t> counts;
  const size_t at = text.find("noise ");
  if (at == std::string::npos) return counts;
  std::istringstream fields(text.substr(at + 6, text.find('\n', at) - at - 6));
  std::string field;
  while (fields >> field) {
    const size_t eq = field.find('=');
    if (eq != std::string::npos)
      counts[field.substr(0, eq)] = std::strtoull(field.c_str() + eq + 1, nullptr, 10);
  }
  return counts;
}

Files FilesOf(const Package& package) {
  Files files;
  for (size_t i = 0; i < 4; ++i)
    files.paths[i] = package.paths[i], files.contents[i] = package.contents[i];
  return files;
}

// The package's four files as the card holds them.
Card CardOf(const Settings& s, const Package& package) {
  Card card;
  for (size_t i = 0; i < 4; ++i) {
    const fs::path file = s.camera / "card" / package.paths[i].substr(1);
    std::error_code ec;
    if (fs::exists(file, ec)) card[i] = linkkit::ReadFile(file);
  }
  return card;
}

// The upload, in a process of its own so that a crash or a hang is seen as one: what it left,
// but for the card. The slowest honest run retransmits every call up to its budget, each try
// waiting its time-out and a late reply: far below the deadline.
Left UploadInChild(const Settings& s, const Package& package, const std::string& endpoint,
                   double* seconds) {
  const std::string timeout = std::to_string(s.timeoutMs);
  const harness::Forked upload = harness::RunInChild(
      [&] {
        ::setenv("QVCAM_PORT2", endpoint.c_str(), 1);
        ::setenv("QVCAM_LINK_TIMEOUT_MS", timeout.c_str(), 1);
        const Report r = Upload(package);
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
      },
      qv::Deadline(std::chrono::seconds(120)));
  *seconds = upload.exit.seconds;
  Left left;
  left.ended = !upload.exit.timedOut;
  left.uploadStatus = upload.exit.status;
  left.reported = left.ended && upload.report.size() == sizeof(Report);
  if (left.reported) std::memcpy(&left.report, upload.report.data(), sizeof(Report));
  return left;
}

// One run: a server with the noise on the line, the upload through it, the server stopped (it
// tells what it damaged), and the verdict on what the run left.
Run OneRun(const Settings& s, const Package& package, const std::string& noise, Line line, uint64_t seed) {
  Run run;
  std::error_code ec;
  fs::remove_all(s.camera / "card/SYSTEM", ec);
  const fs::path runtime = s.scratch / "run";
  fs::remove_all(runtime, ec);
  fs::create_directories(runtime);
  const std::string spec = "seed=" + std::to_string(seed) + "," + noise;
  std::vector<std::string> options = {line == Line::kSocket ? "--usb" : "--serial", "--noise", spec};
  // The trace is always taken: the writes are judged on it.
  const fs::path trace = s.traceDir.empty()
                             ? s.scratch / "trace.txt"
                             : fs::path(s.traceDir) / ("run-" + std::to_string(seed) + ".txt");
  options.insert(options.end(), {"--trace", trace.string()});
  harness::ServedCamera server;
  std::string error;
  if (!server.Start({s.camera, options, {{"QVCAM_RUNTIME_DIR", runtime.string()}}}, &error)) {
    run.outcome = Outcome::kCrashed;
    run.detail = error;
    return run;
  }
  Left left = UploadInChild(s, package, server.Listening(line == Line::kSocket ? "usb" : "serial"),
                            &run.seconds);
  left.serverStopped = server.Stop(SIGTERM, 20000);
  left.serverStatus = server.waitStatus();
  run.noise = NoiseCounts(server.Output());
  run.writes = JudgeTrace(linkkit::ReadFile(trace));
  left.card = CardOf(s, package);
  const Verdict v = Judge(FilesOf(package), left);
  run.outcome = v.outcome;
  run.detail = v.detail;
  return run;
}

Row Campaign(const Settings& s, const Package& package, const std::string& noise, Line line, int runs,
             uint64_t firstSeed, bool verbose) {
  Row row;
  row.noise = noise;
  row.line = line;
  for (int k = 0; k < runs; ++k) {
    const uint64_t seed = firstSeed + uint64_t(k);
    Run run = OneRun(s, package, noise, line, seed);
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
    row.writeRepliesDamaged += run.writes.damaged;
    row.writeRetries += run.writes.retried;
    row.writeRetriesFromCache += run.writes.fromCache;
    row.writesTwice += run.writes.twice;
    if (!run.writes.fault.empty() && row.twiceFault.empty())
      row.twiceFault = "seed " + std::to_string(seed) + ": " + run.writes.fault;
    const bool twice = run.writes.twice > 0 || run.writes.fromCache < run.writes.retried;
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
    const bool bad =
        twice || (run.outcome != Outcome::kSucceeded && run.outcome != Outcome::kFailedCleanly);
    if (twice) {
      word = "WRITE RUN TWICE";
      run.detail += std::string(run.detail.empty() ? "" : "; ") + std::to_string(run.writes.twice) +
                    " writes applied twice, " + std::to_string(run.writes.fromCache) + " of " +
                    std::to_string(run.writes.retried) + " retries answered from the cache";
    }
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

const char* const kMainNoise =
    "flip=0.00001,truncate=0.02,drop=0.02,late=0.01:300,lose-in=0.000005,add-in=0.000005,"
    "truncate-in=0.01,drop-in=0.01";

void PrintTable(const std::vector<Row>& rows) {
  linkkit::Table table({"line",
                        "noise",
                        "runs",
                        "byte-exact",
                        "of which through damage",
                        "failed cleanly",
                        "corrupted",
                        "crashed",
                        "hung",
                        "bits flipped",
                        "requests cut, dropped, bytes lost or added",
                        "replies dropped",
                        "cut short",
                        "late",
                        "repeats answered from the cache",
                        "write replies damaged",
                        "writes retried",
                        "of them from the cache",
                        "writes applied twice",
                        "s per run"});
  for (const Row& r : rows)
    table.Add({Name(r.line),
               r.noise,
               std::to_string(r.runs),
               std::to_string(r.succeeded),
               std::to_string(r.throughDamage),
               std::to_string(r.failed),
               std::to_string(r.corrupted),
               std::to_string(r.crashed),
               std::to_string(r.hung),
               std::to_string(r.flipped),
               std::to_string(r.requestsDamaged),
               std::to_string(r.dropped),
               std::to_string(r.truncated),
               std::to_string(r.late),
               std::to_string(r.repeats),
               std::to_string(r.writeRepliesDamaged),
               std::to_string(r.writeRetries),
               std::to_string(r.writeRetriesFromCache),
               std::to_string(r.writesTwice),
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
  // What this run could have failed: a verdict no run reached is shown as such.
  int runs = 0, exact = 0, failed = 0, retries = 0, mainRows = 0;
  for (const Row& r : rows)
    runs += r.runs, exact += r.succeeded, failed += r.failed, retries += r.writeRetries,
        mainRows += r.noise == std::string(kMainNoise);
  const std::pair<const char*, int> verdicts[] = {
      {"no hang, no crash of the upload or the server (runs)", runs},
      {"every file on the card absent, a start of its file, or whole when reported written (runs)",
       runs},
      {"no success reported over a card not whole (runs reporting success)", exact},
      {"a failure names the step it stopped at (runs failing)", failed},
      {"a retried write answered from the cache, never applied twice (writes retried after a "
       "damaged reply)",
       retries},
      {"most of the main noise's runs byte-exact (lines)", mainRows}};
  std::printf("\nVerdicts this run could have failed:\n");
  for (const auto& [verdict, reached] : verdicts)
    std::printf("  %s: %s\n", verdict,
                reached > 0 ? std::to_string(reached).c_str() : "NOT REACHED");
}

}  // namespace

namespace {

struct Options {
  long runs = 200, serialRuns = 40, rateRuns = 20, seed = 1, timeoutMs = 250, minExact = 50;
  bool verbose = false, shortForm = false;
  std::string traceDir;
};

const std::string kMain = kMainNoise;
// Requests whole, replies damaged: what the link does when only the camera's side is noisy.
const std::string kRepliesOnly = "flip-out=0.00001,truncate=0.02,drop=0.02,late=0.01:300";

// The options; false with the exit status when the program ends here (help, a usage error).
bool ParseOptions(int argc, char** argv, Options* o, int* exit) {
  CLI::App app{
      "The four-file upload through the camera object against a virtual camera that damages its "
      "own line (vcam serve --noise), on its socket and on its serial line. The main noise is " +
          kMain +
          ": one bit flipped in 100000 bytes each way, 2 in 100 replies cut short and as many "
          "dropped, 1 in 100 held back 300 ms; on the way in one byte in 200000 lost and as many "
          "added, 1 in 100 requests cut short and as many dropped. After every run the card is "
          "checked: each file absent, a start of its package file, or whole when reported written. "
          "Exit status 0 when no run corrupted a file, crashed or hung and at least --min-exact "
          "percent of the main noise's runs on each line ended byte-exact; 1 otherwise; 64 on a "
          "usage error.",
      "campaign_noise"};
  app.add_flag(
      "--short", o->shortForm,
      "6 runs of the main noise on the socket, 2 on the serial line, 4 with whole requests, no "
      "table of rates (CI)");
  app.add_option("--runs", o->runs, "Runs of the main noise on the socket (default 200)")
      ->check(CLI::Range(0L, 100000L));
  app.add_option("--serial-runs", o->serialRuns,
                 "Runs of the main noise on the serial line (default 40)")
      ->check(CLI::Range(0L, 100000L));
  app.add_option("--rate-runs", o->rateRuns,
                 "Runs of each rate in the table of rates (default 20; 0 leaves it out)")
      ->check(CLI::Range(0L, 100000L));
  app.add_option("--seed", o->seed, "First seed; run k uses seed N + k (default 1)")
      ->check(CLI::Range(0L, 1L << 40));
  app.add_option("--timeout-ms", o->timeoutMs,
                 "The PC's reply time-out, QVCAM_LINK_TIMEOUT_MS (default 250)")
      ->check(CLI::Range(200L, 600000L));
  app.add_option(
         "--min-exact", o->minExact,
         "Percent of the main noise's runs, on each line, that must end byte-exact (default 50): "
         "the retransmissions must get most uploads through")
      ->check(CLI::Range(0L, 100L));
  app.add_option("--trace-dir", o->traceDir,
                 "Keep the server's trace of every run there (run-SEED.txt)");
  app.add_flag("--verbose", o->verbose, "One line per run");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *exit = app.exit(e) == 0 ? 0 : 64;
    return false;
  }
  if (o->shortForm) {
    o->runs = 6;
    o->serialRuns = 2;
    o->rateRuns = 0;
  }
  return true;
}

// The plan: the noises and lines, with their runs, in the order they run.
std::vector<std::pair<std::string, std::pair<Line, long>>> Plan(const Options& o) {
  std::vector<std::pair<std::string, std::pair<Line, long>>> plan = {
      {kMain, {Line::kSocket, o.runs}}, {kMain, {Line::kSerial, o.serialRuns}}};
  if (o.shortForm) plan.push_back({kRepliesOnly, {Line::kSocket, 4}});
  if (o.rateRuns > 0) {
    // The same damage to whole frames, with more and more bits flipped, to where uploads stop
    // getting through.
    for (const char* rate : {"0", "0.00003", "0.0001", "0.001"})
      plan.push_back({std::string("flip=") + rate + kMain.substr(kMain.find(',')),
                      {Line::kSocket, o.rateRuns}});
    plan.push_back({kRepliesOnly, {Line::kSocket, o.rateRuns}});
  }
  return plan;
}

int RunCampaign(const Options& o) {
  if (!o.traceDir.empty()) fs::create_directories(o.traceDir);
  const linkkit::Scratch scratch("noise-campaign");
  if (scratch.path().empty())
    return harness::SetupFailed(std::string("mkdtemp: ") + std::strerror(errno), 1);
  Settings s;
  s.scratch = scratch.path();
  s.camera = s.scratch / "cam";
  s.timeoutMs = int(o.timeoutMs);
  s.traceDir = o.traceDir;
  std::ostringstream out, err;
  vcam::CreateOptions create;
  create.dir = s.camera;
  create.model = "qv410";
  create.firmware = "1.0.5";
  create.installer = true;
  if (vcam::Create(create, out, err) != 0) return harness::SetupFailed(err.str(), 1);
  // Version 1.06: images of 48 KiB and 16 KiB, and the installer files vcam create --installer
  // puts on a card.
  const Package package = linkkit::MakePackage(s.camera / "card/SYSTEM", 48 * 1024, 16 * 1024, 1, 0x01000600);
  ::signal(SIGPIPE, SIG_IGN);

  std::cout << "The four files (" << package.contents[0].size() << ", "
            << package.contents[1].size() << ", " << package.contents[2].size() << ", "
            << package.contents[3].size()
            << " bytes) through the camera object over the port-numbered link to vcam serve's "
               "socket or serial line; reply time-out "
            << o.timeoutMs << " ms, 3 retransmissions.\n"
            << std::endl;
  std::vector<Row> rows;
  uint64_t next = uint64_t(o.seed);
  for (const auto& [noise, where] : Plan(o)) {
    if (where.second <= 0) continue;
    rows.push_back(Campaign(s, package, noise, where.first, int(where.second), next, o.verbose));
    next += uint64_t(where.second);
  }
  PrintTable(rows);
  std::vector<std::string> lines;
  const bool failed = JudgeRows(rows, kMain, o.minExact, &lines);
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int exit = 0;
  if (!ParseOptions(argc, argv, &o, &exit)) return exit;
  return RunCampaign(o);
}
