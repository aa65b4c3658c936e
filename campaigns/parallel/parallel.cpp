// Parallel cameras: eight virtual cameras served at once, each on its own COM number, and the
// update's four-file upload to all eight at the same time, each from its own process through its
// own camera object. Every card must then hold its own four files byte for byte and nothing
// else; the time of the eight against one upload alone is stated as a ratio. Then a round with
// faults on three of the eight (a noisy line, a server killed mid-upload, a server frozen
// mid-upload) while the other five must still finish byte-exact, and the automatic device
// search with all eight present, which must find one camera and write to that one only.
//
// The eight packages have the same files and sizes; the images' bytes differ by camera, so that
// a file that reached the wrong card shows.
#include <functional>

#include <CLI/CLI.hpp>

#include "campaigns/linkkit/linkkit.h"
#include "common/camlink.h"
#include "fwloader/controls/lines.h"

namespace {
using namespace linkkit;
namespace cl = qv::camlink;

struct Options {
  bool quick = false;
  bool keep = false;
  bool throttle = false;
  int cameras = 8;
  int rounds = 3;
  size_t firmwareBytes = 200000;
};

struct Camera {
  int com = 0;
  fs::path dir;
  Server server;
  Package package;
  std::string installer[2];
  UploadResult last;
};

void RestoreCard(Camera& c) {
  std::error_code ec;
  fs::remove_all(c.dir / "card/SYSTEM", ec);
  WriteFile(c.dir / "card/SYSTEM/UPDATE.CAM", c.installer[0]);
  WriteFile(c.dir / "card/SYSTEM/UPDATE.CRS", c.installer[1]);
}

// Uploads to the given cameras at once, each from a child process (on its COM number, or on
// the connection record given), calling tick every few milliseconds meanwhile; the seconds from
// the first start to the last end, or a negative number when a program did not report.
double UploadAtOnce(std::vector<Camera*> cameras, const std::function<void()>& tick = {},
                    const fwl::cam::CameraConnection* connection = nullptr,
                    fwl::cam::CameraConnection* used = nullptr) {
  struct Child {
    pid_t pid;
    int pipe;
    Camera* camera;
    std::string text;
  };
  std::vector<Child> children;
  const auto start = Clock::now();
  for (Camera* c : cameras) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      fwl::cam::CameraConnection found{};
      const UploadResult r = connection ? UploadPackage(c->package, *connection, &found)
                                        : UploadPackage(c->package, fwl::kLinkSerial, c->com);
      const std::string line = r.Line() + std::to_string(found.linkKind) + " " + std::to_string(found.port) + "\n";
      [[maybe_unused]] ssize_t n = ::write(fds[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    children.push_back({pid, fds[0], c, {}});
  }
  const auto deadline = start + std::chrono::minutes(10);
  for (;;) {
    std::vector<pollfd> fds;
    for (const Child& child : children) fds.push_back({child.pipe, POLLIN, 0});
    bool open = false;
    for (const pollfd& p : fds) open = open || p.fd >= 0;
    if (!open || Clock::now() > deadline) break;
    ::poll(fds.data(), fds.size(), 5);
    for (size_t i = 0; i < children.size(); ++i) {
      if (children[i].pipe < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[512];
      const ssize_t n = ::read(children[i].pipe, buf, sizeof buf);
      if (n > 0) children[i].text.append(buf, size_t(n));
      else ::close(std::exchange(children[i].pipe, -1));
    }
    if (tick) tick();
  }
  bool reported = true;
  for (Child& child : children) {
    if (child.pipe >= 0) ::close(child.pipe);
    ::kill(child.pid, SIGKILL);  // gone already, unless it hung
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    child.camera->last = UploadResult();
    if (!UploadResult::FromLine(child.text, &child.camera->last) || Ended(status) != 0) reported = false;
    if (used) {
      std::istringstream tail(child.text.substr(child.text.find('\n') + 1));
      tail >> used->linkKind >> used->port;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return reported ? seconds : -1;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// What a card holds against its camera's package: every file byte-exact, files that are not
// the package's, and files that hold another camera's bytes.
struct CardCheck {
  int exact = 0, others = 0, foreign = 0;
};
CardCheck CheckCard(const Camera& c, const std::vector<Camera>& all) {
  CardCheck k;
  for (int i = 0; i < 4; ++i)
    if (ReadFile(c.dir / "card" / c.package.paths[i].substr(1)) == c.package.contents[i]) ++k.exact;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(c.dir / "card", ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string card = "/" + fs::relative(entry.path(), c.dir / "card").string();
    if (std::find(std::begin(c.package.paths), std::end(c.package.paths), card) == std::end(c.package.paths))
      ++k.others;
    const std::string bytes = ReadFile(entry.path());
    for (const Camera& other : all)
      if (&other != &c && bytes != c.package.contents[2] && bytes != c.package.contents[3] &&
          std::find(std::begin(other.package.contents), std::end(other.package.contents), bytes) !=
              std::end(other.package.contents))
        ++k.foreign;
  }
  return k;
}

// For a camera whose upload met a fault: each of its files absent, a start of its package file,
// or whole when the program reported it written. Empty when so; else what breaks it.
std::string StartsOnly(const Camera& c) {
  for (int i = 0; i < 4; ++i) {
    const fs::path file = c.dir / "card" / c.package.paths[i].substr(1);
    std::error_code ec;
    if (!fs::exists(file, ec)) {
      if (c.last.write[i] == 0) return c.package.paths[i] + " reported written, absent";
      continue;
    }
    const std::string bytes = ReadFile(file), &want = c.package.contents[i];
    if (c.last.write[i] == 0 && bytes != want) return c.package.paths[i] + " reported written, not whole";
    if (bytes.size() > want.size() || want.compare(0, bytes.size(), bytes) != 0)
      return c.package.paths[i] + " is not a start of its file";
  }
  return {};
}

// The noise of the noisy camera in the round with faults: the noise campaign's main noise.
const char* kNoise =
    "seed=5,flip=0.00001,truncate=0.02,drop=0.02,late=0.01:300,lose-in=0.000005,add-in=0.000005,"
    "truncate-in=0.01,drop-in=0.01";

int Run(const Options& o) {
  Scratch scratch("qv-parallel", o.keep);
  const fs::path run = scratch.path() / "run";
  ::setenv("QVCAM_RUNTIME_DIR", run.c_str(), 1);
  for (int n = 1; n <= 9; ++n) ::unsetenv(("QVCAM_COM" + std::to_string(n)).c_str());
  fwl::RegisterStandardControls();
  std::vector<Camera> cameras(size_t(o.cameras));
  std::string error;
  for (int i = 0; i < o.cameras; ++i) {
    Camera& c = cameras[size_t(i)];
    c.com = i + 1;
    c.dir = scratch.path() / ("cam" + std::to_string(c.com));
    if (std::string e = CreateCamera(c.dir); !e.empty()) {
      std::cerr << "parallel: " << e << "\n";
      return 2;
    }
    c.installer[0] = ReadFile(c.dir / "card/SYSTEM/UPDATE.CAM");
    c.installer[1] = ReadFile(c.dir / "card/SYSTEM/UPDATE.CRS");
    c.package = MakePackage(c.dir / "card/SYSTEM", o.firmwareBytes, 3000, uint32_t(100 * c.com));
    std::vector<std::string> serve = {"--serial", "--com", std::to_string(c.com)};
    if (o.throttle) serve.push_back("--throttle");
    if (!c.server.Start(c.dir, run, serve, &error)) {
      std::cerr << "parallel: " << error << "\n";
      return 2;
    }
  }
  size_t bytes = 0;
  for (const std::string& f : cameras[0].package.contents) bytes += f.size();
  std::cout << o.cameras << " cameras on COM1 to COM" << o.cameras << (o.throttle ? ", lines paced at 57600 bit/s" : "")
            << "; package of " << bytes << " bytes (" << cameras[0].package.Blocks(0) + cameras[0].package.Blocks(1) +
                   cameras[0].package.Blocks(2) + cameras[0].package.Blocks(3)
            << " blocks)\n";

  int failures = 0;
  std::vector<double> alone, together;
  std::vector<CardCheck> checks(cameras.size());
  for (int round = 0; round < o.rounds; ++round) {
    // One upload alone, to each camera in turn, then all at once.
    Camera& one = cameras[size_t(round) % cameras.size()];
    RestoreCard(one);
    const double s = UploadAtOnce({&one});
    if (s < 0 || !one.last.Succeeded() || CheckCard(one, cameras).exact != 4) {
      std::cerr << "parallel: the upload alone to COM" << one.com << " failed: " << one.last.Line();
      return 2;
    }
    alone.push_back(s);
    std::vector<Camera*> all;
    for (Camera& c : cameras) {
      RestoreCard(c);
      all.push_back(&c);
    }
    const double t = UploadAtOnce(all);
    together.push_back(t < 0 ? 0 : t);
    if (t < 0) ++failures;
    for (size_t i = 0; i < cameras.size(); ++i) {
      const CardCheck k = CheckCard(cameras[i], cameras);
      checks[i] = k;
      const bool ok = cameras[i].last.Succeeded() && k.exact == 4 && k.others == 0 && k.foreign == 0;
      if (!ok) {
        ++failures;
        std::cout << "FAIL round " << round + 1 << " COM" << cameras[i].com << ": result " << cameras[i].last.Line()
                  << " exact " << k.exact << ", other files " << k.others << ", foreign " << k.foreign << "\n";
      }
      if (!cameras[i].server.Alive()) {
        ++failures;
        std::cout << "FAIL the server of COM" << cameras[i].com << " ended " << cameras[i].server.endedWith() << "\n";
      }
    }
  }

  std::cout << "\nThe last round, camera by camera:\n\n";
  Table per({"camera", "upload s", "result", "files byte-exact", "other files", "another camera's bytes"});
  for (size_t i = 0; i < cameras.size(); ++i) {
    const Camera& c = cameras[i];
    per.Add({"COM" + std::to_string(c.com), Fixed(c.last.seconds, 2), c.last.Succeeded() ? "success" : "FAILED",
             std::to_string(checks[i].exact) + " of 4", std::to_string(checks[i].others),
             std::to_string(checks[i].foreign)});
  }
  per.Print(std::cout);

  // The round with faults: on three of the eight (when there are four or more) a noisy line, a
  // server killed when the first file appears on its card (then started again), a server frozen
  // then (thawed when its program has reported); the others must finish byte-exact.
  if (cameras.size() >= 4) {
    const size_t n = cameras.size();
    Camera &noisy = cameras[n - 3], &killed = cameras[n - 2], &frozen = cameras[n - 1];
    std::vector<std::string> noisyServe = {"--serial", "--com", std::to_string(noisy.com), "--noise", kNoise};
    if (o.throttle) noisyServe.push_back("--throttle");
    if (!noisy.server.Start(noisy.dir, run, noisyServe, &error)) {
      std::cerr << "parallel: " << error << "\n";
      return 2;
    }
    // The killed and the frozen camera's lines are paced as real lines are, so that the first
    // file's appearance on the card comes well before the upload's end and the fault lands in it.
    for (Camera* c : {&killed, &frozen}) {
      if (!c->server.Start(c->dir, run, {"--serial", "--com", std::to_string(c->com), "--throttle"}, &error)) {
        std::cerr << "parallel: " << error << "\n";
        return 2;
      }
    }
    std::vector<Camera*> all;
    for (Camera& c : cameras) {
      RestoreCard(c);
      all.push_back(&c);
    }
    const fs::path killedFirst = killed.dir / "card" / killed.package.paths[0].substr(1);
    const fs::path frozenFirst = frozen.dir / "card" / frozen.package.paths[0].substr(1);
    bool killMade = false, freezeMade = false;
    int64_t frozenAt = 0;
    const double t = UploadAtOnce(all, [&] {
      std::error_code ec;
      if (!killMade && fs::exists(killedFirst, ec)) {
        killed.server.Kill();
        killMade = true;
      }
      if (!freezeMade && fs::exists(frozenFirst, ec)) {
        freezeMade = frozen.server.Freeze();
        frozenAt = NowNs();
      }
    });
    const double frozenSeconds = freezeMade ? double(NowNs() - frozenAt) / 1e9 : 0;
    frozen.server.Thaw();
    const bool killedEnded = !killed.server.Alive();
    if (t < 0) {
      ++failures;
      std::cout << "FAIL round with faults: a program did not report\n";
    }
    Table faults({"camera", "fault", "upload s", "result", "files byte-exact", "card", "other files",
                  "another camera's bytes", "verdict"});
    for (size_t i = 0; i < n; ++i) {
      Camera& c = cameras[i];
      const CardCheck k = CheckCard(c, cameras);
      const char* fault = &c == &noisy ? "noisy line" : &c == &killed ? (killMade ? "server killed" : "kill not reached")
                        : &c == &frozen ? (freezeMade ? "server frozen" : "freeze not reached") : "-";
      const std::string starts = StartsOnly(c);
      std::string verdict = "ok";
      if (&c != &noisy && &c != &killed && &c != &frozen) {
        if (!c.last.Succeeded() || k.exact != 4) verdict = "FAIL: not byte-exact";
      } else if (!starts.empty()) {
        verdict = "FAIL: " + starts;
      } else if (c.last.Succeeded() && k.exact != 4) {
        verdict = "FAIL: success without the four files";
      }
      if (k.others || k.foreign) verdict = "FAIL: files not its own";
      if (&c == &killed ? !killedEnded : !c.server.Alive())
        verdict = "FAIL: server ended " + std::to_string(c.server.endedWith());
      if (verdict != "ok") ++failures;
      faults.Add({"COM" + std::to_string(c.com), fault, Fixed(c.last.seconds, 2),
                  c.last.Succeeded() ? "success" : "error (step " + std::to_string(c.last.failedStep) + ")",
                  std::to_string(k.exact) + " of 4", starts.empty() ? "starts only" : starts,
                  std::to_string(k.others), std::to_string(k.foreign), verdict});
    }
    // The frozen camera's program must have given up within one call's budget by the documented
    // time-outs: a block's write frame (5217 bytes) and its reply (the 12 bytes a write offers)
    // at the line's 57600 bit/s; then one write stall, since the retransmissions fill the line of
    // a camera that no longer reads and the last write waits for room; and a second for a busy
    // machine.
    const int64_t budgetMs = CallBudgetMs(5217, 12, 57600) + fwl::controls::kWriteStallMs + 1000;
    const double frozenToErrorMs = double(frozen.last.failedAtNs - frozenAt) / 1e6;
    if (freezeMade && (frozen.last.Succeeded() || frozenToErrorMs > double(budgetMs))) {
      ++failures;
      std::cout << "FAIL COM" << frozen.com << ": " << (frozen.last.Succeeded() ? "success from a frozen camera" : "the error came late") << "\n";
    }
    std::cout << "\nThe round with faults (the frozen camera stayed frozen " << Fixed(frozenSeconds, 2)
              << " s; its program reported the error " << Fixed(frozenToErrorMs, 0) << " ms after the freeze, budget "
              << budgetMs << " ms):\n\n";
    faults.Print(std::cout);
    // Back to the lines of the clean rounds.
    for (Camera* c : {&noisy, &killed, &frozen}) {
      std::vector<std::string> serve = {"--serial", "--com", std::to_string(c->com)};
      if (o.throttle) serve.push_back("--throttle");
      if (!c->server.Start(c->dir, run, serve, &error)) {
        std::cerr << "parallel: " << error << "\n";
        return 2;
      }
    }

    // The automatic device search with all eight present: one camera found, and only that card
    // written. The package's images are its own, so that where they went shows.
    for (Camera& c : cameras) RestoreCard(c);
    Camera probe;
    probe.dir = cameras[0].dir;
    probe.package = MakePackage(cameras[0].dir / "card/SYSTEM", o.firmwareBytes, 3000, 999999);
    const fwl::cam::CameraConnection automatic = fwl::ConnectionForPortChoice(11);
    fwl::cam::CameraConnection used{};
    const double s2 = UploadAtOnce({&probe}, {}, &automatic, &used);
    int holding = 0, holdingExact = -1;
    for (Camera& c : cameras) {
      int here = 0;
      for (int f = 0; f < 2; ++f) {
        const fs::path file = c.dir / "card" / probe.package.paths[f].substr(1);
        std::error_code ec;
        if (fs::exists(file, ec)) ++here;
      }
      if (here) {
        ++holding;
        probe.dir = c.dir;
        holdingExact = CheckCard(probe, {}).exact;
        if (c.com != used.port) holdingExact = -2;
      }
    }
    const bool searchOk = s2 >= 0 && probe.last.Succeeded() && holding == 1 && holdingExact == 4 && used.linkKind == 1;
    std::cout << "\nThe automatic device search with " << n << " cameras present: " << (searchOk ? "" : "FAIL: ")
              << "found link kind " << used.linkKind << " port " << used.port << ", upload "
              << (probe.last.Succeeded() ? "succeeded" : "failed") << ", the package's images on " << holding
              << " card(s)" << (holdingExact == 4 ? ", byte-exact on the camera found" : "") << "\n";
    if (!searchOk) ++failures;
  }

  const double a = Median(alone), t = Median(together);
  std::cout << "\nTimes (median of " << o.rounds << " rounds):\n\n";
  Table sum({"one upload alone, s", std::to_string(o.cameras) + " at once, s", "ratio",
             "ratio per upload", "failures"});
  sum.Add({Fixed(a, 2), Fixed(t, 2), Fixed(t / a, 2), Fixed(t / a / o.cameras, 2), std::to_string(failures)});
  sum.Print(std::cout);
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "Serves eight virtual cameras at once (vcam serve --serial --com 1 to 8) and uploads the "
      "update's four files to all of them at the same time, each from its own process through "
      "its own camera object. Checks that every card holds exactly its own four files, byte for "
      "byte, and states the time of all uploads against one alone. Then a round with faults on "
      "three of them (a noisy line, a server killed and a server frozen mid-upload) where the "
      "others must still finish byte-exact and the three hold only starts of their files, and the "
      "automatic device search with all of them present, which must find one and write to it "
      "only. Exits 1 on any failure.",
      "campaign_parallel"};
  app.add_flag("--short", o.quick, "One round with a package of a 20000-byte firmware image: for CI");
  app.add_option("--cameras", o.cameras, "Cameras (1 to 9, default 8)")->check(CLI::Range(1, 9));
  app.add_option("--rounds", o.rounds, "Rounds, each one upload alone then all at once (default 3)")
      ->check(CLI::PositiveNumber);
  app.add_option("--firmware-bytes", o.firmwareBytes,
                 "Bytes of firmware image in the package (default 200000)");
  app.add_flag("--throttle", o.throttle, "Pace every line at the camera's rate (vcam serve --throttle)");
  app.add_flag("--keep", o.keep, "Keep the scratch folder");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 64;
  }
  if (o.quick) {
    o.rounds = 1;
    if (app.count("--firmware-bytes") == 0) o.firmwareBytes = 20000;
  }
  ::signal(SIGPIPE, SIG_IGN);
  return Run(o);
}
