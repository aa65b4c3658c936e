// Parallel cameras: eight virtual cameras served at once, each on its own COM number, and the
// update's four-file upload to all eight at the same time, each from its own process through its
// own camera object. Every card must then hold its own four files byte for byte and nothing
// else; the time of the eight against one upload alone is stated as a ratio.
//
// The eight packages have the same files and sizes; the images' bytes differ by camera, so that
// a file that reached the wrong card shows.
#include <CLI/CLI.hpp>

#include "campaigns/linkkit/linkkit.h"

namespace {
using namespace linkkit;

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

// Uploads to the given cameras at once, each from a child process; the seconds from the first
// start to the last end, or a negative number when a program did not report.
double UploadAtOnce(std::vector<Camera*> cameras) {
  struct Child {
    pid_t pid;
    int pipe;
    Camera* camera;
  };
  std::vector<Child> children;
  const auto start = Clock::now();
  for (Camera* c : cameras) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string line = UploadPackage(c->package, fwl::kLinkSerial, c->com).Line();
      [[maybe_unused]] ssize_t n = ::write(fds[1], line.data(), line.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    children.push_back({pid, fds[0], c});
  }
  bool reported = true;
  const auto deadline = start + std::chrono::minutes(10);
  for (Child& child : children) {
    std::string text;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{child.pipe, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, int(left)) <= 0) break;
      char buf[512];
      const ssize_t n = ::read(child.pipe, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, size_t(n));
    }
    ::close(child.pipe);
    ::kill(child.pid, SIGKILL);  // gone already, unless it hung
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    child.camera->last = UploadResult();
    if (!UploadResult::FromLine(text, &child.camera->last) || Ended(status) != 0) reported = false;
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
      "byte, and states the time of all uploads against one alone. Exits 1 on any failure.",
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
