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
#include "campaigns/parallel/judge.h"
#include "common/camlink.h"
#include "fwloader/controls/lines.h"

namespace {
using namespace linkkit;
using namespace parallel;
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
  std::vector<harness::Child> children(cameras.size());
  std::vector<harness::Child*> all;
  const auto start = Clock::now();
  for (size_t i = 0; i < cameras.size(); ++i) {
    const Camera* c = cameras[i];
    const bool forked = children[i].Fork([c, connection] {
      fwl::cam::CameraConnection found{};
      const UploadResult r = connection ? UploadPackage(c->package, *connection, &found)
                                        : UploadPackage(c->package, fwl::kLinkSerial, c->com);
      return r.Line() + std::to_string(found.linkKind) + " " + std::to_string(found.port) + "\n";
    });
    if (!forked) return -1;
    all.push_back(&children[i]);
  }
  harness::WaitAll(all, qv::Deadline(std::chrono::minutes(10)), tick);
  bool reported = true;
  for (size_t i = 0; i < cameras.size(); ++i) {
    const std::string& text = children[i].output();
    cameras[i]->last = UploadResult();
    if (!UploadResult::FromLine(text, &cameras[i]->last) || children[i].exit().code != 0)
      reported = false;
    if (used) {
      std::istringstream tail(text.substr(text.find('\n') + 1));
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

// What a card holds against its camera's package.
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

// The camera's package files and what its card holds of each.
Files FilesOf(const Camera& c) {
  Files f;
  for (size_t i = 0; i < 4; ++i) {
    f.paths[i] = c.package.paths[i];
    f.contents[i] = c.package.contents[i];
    const fs::path file = c.dir / "card" / c.package.paths[i].substr(1);
    std::error_code ec;
    if (fs::exists(file, ec)) f.card[i] = ReadFile(file);
  }
  return f;
}

// The noise of the noisy camera in the round with faults: the noise campaign's main noise.
const char* kNoise =
    "seed=5,flip=0.00001,truncate=0.02,drop=0.02,late=0.01:300,lose-in=0.000005,add-in=0.000005,"
    "truncate-in=0.01,drop-in=0.01";

class Campaign {
 public:
  explicit Campaign(const Options& o)
      : o_(o), scratch_("qv-parallel", o.keep), run_(scratch_.path() / "run") {}
  int Main();

 private:
  // The plan: the cameras, each created with its own package and served on its COM number.
  bool Setup(std::string* error);
  bool Serve(Camera& c, std::vector<std::string> extra, bool throttle, std::string* error) {
    std::vector<std::string> serve = {"--serial", "--com", std::to_string(c.com)};
    serve.insert(serve.end(), extra.begin(), extra.end());
    if (throttle) serve.push_back("--throttle");
    return c.server.Start(c.dir, run_, serve, error);
  }
  std::vector<Camera*> Restored() {
    std::vector<Camera*> all;
    for (Camera& c : cameras_) {
      RestoreCard(c);
      all.push_back(&c);
    }
    return all;
  }
  // The rounds: one upload alone and all at once, each judged camera by camera.
  bool Round(int round, std::string* error);
  void PrintLastRound() const;
  // Faults on three of the cameras while the others upload; then the automatic device search.
  bool FaultRound(std::string* error);
  void PrintFaultRound(const Camera& noisy, const Camera& killed, const Camera& frozen,
                       bool killMade, bool freezeMade, bool killedEnded);
  void JudgeFrozen(const Camera& frozen, bool freezeMade, int64_t frozenAt, double frozenSeconds);
  void SearchRound();
  void PrintTimes() const;

  const Options o_;
  Scratch scratch_;
  const fs::path run_;
  std::vector<Camera> cameras_;
  std::vector<CardCheck> checks_;
  std::vector<double> alone_, together_;
  int failures_ = 0;
  // What the run reached of each verdict: clean uploads judged, and the fault round's kill,
  // freeze and search.
  int cleanJudged_ = 0;
  bool killReached_ = false, freezeReached_ = false, searchReached_ = false;
};

bool Campaign::Setup(std::string* error) {
  ::setenv("QVCAM_RUNTIME_DIR", run_.c_str(), 1);
  for (int n = 1; n <= 9; ++n) ::unsetenv(("QVCAM_COM" + std::to_string(n)).c_str());
  fwl::RegisterStandardControls();
  cameras_ = std::vector<Camera>(size_t(o_.cameras));
  checks_.resize(cameras_.size());
  for (int i = 0; i < o_.cameras; ++i) {
    Camera& c = cameras_[size_t(i)];
    c.com = i + 1;
    c.dir = scratch_.path() / ("cam" + std::to_string(c.com));
    if (std::string e = CreateCamera(c.dir); !e.empty()) return *error = e, false;
    c.installer[0] = ReadFile(c.dir / "card/SYSTEM/UPDATE.CAM");
    c.installer[1] = ReadFile(c.dir / "card/SYSTEM/UPDATE.CRS");
    c.package = MakePackage(c.dir / "card/SYSTEM", o_.firmwareBytes, 3000, uint32_t(100 * c.com));
    if (!Serve(c, {}, o_.throttle, error)) return false;
  }
  size_t bytes = 0;
  for (const std::string& f : cameras_[0].package.contents) bytes += f.size();
  const Package& p = cameras_[0].package;
  std::cout << o_.cameras << " cameras on COM1 to COM" << o_.cameras
            << (o_.throttle ? ", lines paced at 57600 bit/s" : "") << "; package of " << bytes
            << " bytes (" << p.Blocks(0) + p.Blocks(1) + p.Blocks(2) + p.Blocks(3) << " blocks)\n";
  return true;
}

// One upload alone, to each camera in turn, then all at once.
bool Campaign::Round(int round, std::string* error) {
  Camera& one = cameras_[size_t(round) % cameras_.size()];
  RestoreCard(one);
  const double s = UploadAtOnce({&one});
  if (s < 0 || !one.last.Succeeded() || CheckCard(one, cameras_).exact != 4)
    return *error =
               "the upload alone to COM" + std::to_string(one.com) + " failed: " + one.last.Line(),
           false;
  alone_.push_back(s);
  const double t = UploadAtOnce(Restored());
  together_.push_back(t < 0 ? 0 : t);
  if (t < 0) ++failures_;
  for (size_t i = 0; i < cameras_.size(); ++i) {
    const CardCheck k = CheckCard(cameras_[i], cameras_);
    checks_[i] = k;
    ++cleanJudged_;
    if (!CleanRoundOk(cameras_[i].last, k)) {
      ++failures_;
      std::cout << "FAIL round " << round + 1 << " COM" << cameras_[i].com << ": result "
                << cameras_[i].last.Line() << " exact " << k.exact << ", other files " << k.others
                << ", foreign " << k.foreign << "\n";
    }
    if (!cameras_[i].server.Alive()) {
      ++failures_;
      std::cout << "FAIL the server of COM" << cameras_[i].com << " ended "
                << cameras_[i].server.endedWith() << "\n";
    }
  }
  return true;
}

void Campaign::PrintLastRound() const {
  std::cout << "\nThe last round, camera by camera:\n\n";
  Table per({"camera", "upload s", "result", "files byte-exact", "other files", "another camera's bytes"});
  for (size_t i = 0; i < cameras_.size(); ++i) {
    const Camera& c = cameras_[i];
    per.Add({"COM" + std::to_string(c.com), Fixed(c.last.seconds, 2),
             c.last.Succeeded() ? "success" : "FAILED", std::to_string(checks_[i].exact) + " of 4",
             std::to_string(checks_[i].others), std::to_string(checks_[i].foreign)});
  }
  per.Print(std::cout);
}

// The round with faults: on three of the cameras a noisy line, a server killed when the first
// file appears on its card (then started again), a server frozen then (thawed when its program
// has reported); the others must finish byte-exact.
bool Campaign::FaultRound(std::string* error) {
  const size_t n = cameras_.size();
  Camera &noisy = cameras_[n - 3], &killed = cameras_[n - 2], &frozen = cameras_[n - 1];
  if (!Serve(noisy, {"--noise", kNoise}, o_.throttle, error)) return false;
  // The killed and the frozen camera's lines are paced as real lines are, so that the first
  // file's appearance on the card comes well before the upload's end and the fault lands in it.
  for (Camera* c : {&killed, &frozen})
    if (!Serve(*c, {}, true, error)) return false;
  const std::vector<Camera*> all = Restored();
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
  killReached_ = killMade;
  freezeReached_ = freezeMade;
  frozen.server.Thaw();
  const bool killedEnded = !killed.server.Alive();
  if (t < 0) {
    ++failures_;
    std::cout << "FAIL round with faults: a program did not report\n";
  }
  JudgeFrozen(frozen, freezeMade, frozenAt, frozenSeconds);
  PrintFaultRound(noisy, killed, frozen, killMade, freezeMade, killedEnded);
  // Back to the lines of the clean rounds.
  for (Camera* c : {&noisy, &killed, &frozen})
    if (!Serve(*c, {}, o_.throttle, error)) return false;
  return true;
}

// The frozen camera's program must have given up within one call's budget by the documented
// time-outs: a block's write frame (5217 bytes) and its reply (the 12 bytes a write offers) at the
// line's 57600 bit/s; then one write stall, since the retransmissions fill the line of a camera
// that no longer reads and the last write waits for room; and a second for a busy machine.
void Campaign::JudgeFrozen(const Camera& frozen, bool freezeMade, int64_t frozenAt,
                           double frozenSeconds) {
  const int64_t budgetMs = CallBudgetMs(5217, 12, 57600) + fwl::controls::kWriteStallMs + 1000;
  const double frozenToErrorMs = double(frozen.last.failedAtNs - frozenAt) / 1e6;
  const std::string fault =
      FrozenVerdict(freezeMade, frozen.last, frozenToErrorMs, double(budgetMs));
  if (!fault.empty()) {
    ++failures_;
    std::cout << "FAIL COM" << frozen.com << ": " << fault << "\n";
  }
  std::cout << "\nThe round with faults (the frozen camera stayed frozen "
            << Fixed(frozenSeconds, 2) << " s; its program reported the error "
            << Fixed(frozenToErrorMs, 0) << " ms after the freeze, budget " << budgetMs
            << " ms):\n\n";
}

void Campaign::PrintFaultRound(const Camera& noisy, const Camera& killed, const Camera& frozen,
                               bool killMade, bool freezeMade, bool killedEnded) {
  Table faults({"camera", "fault", "upload s", "result", "files byte-exact", "card", "other files",
                "another camera's bytes", "verdict"});
  for (Camera& c : cameras_) {
    const CardCheck k = CheckCard(c, cameras_);
    const Role role = &c == &noisy    ? Role::kNoisy
                      : &c == &killed ? Role::kKilled
                      : &c == &frozen ? Role::kFrozen
                                      : Role::kNone;
    const char* fault = role == Role::kNoisy    ? "noisy line"
                        : role == Role::kKilled ? (killMade ? "server killed" : "kill not reached")
                        : role == Role::kFrozen
                            ? (freezeMade ? "server frozen" : "freeze not reached")
                            : "-";
    const std::string starts = StartsOnly(FilesOf(c), c.last);
    const bool serverAsExpected = role == Role::kKilled ? killedEnded : c.server.Alive();
    const std::string verdict =
        FaultRoundVerdict(role, c.last, k, starts, serverAsExpected, c.server.endedWith());
    if (verdict != "ok") ++failures_;
    faults.Add(
        {"COM" + std::to_string(c.com), fault, Fixed(c.last.seconds, 2),
         c.last.Succeeded() ? "success" : "error (step " + std::to_string(c.last.failedStep) + ")",
         std::to_string(k.exact) + " of 4", starts.empty() ? "starts only" : starts,
         std::to_string(k.others), std::to_string(k.foreign), verdict});
  }
  faults.Print(std::cout);
}

// The automatic device search with every camera present: one camera found, and only that card
// written. The package's images are its own, so that where they went shows.
void Campaign::SearchRound() {
  for (Camera& c : cameras_) RestoreCard(c);
  Camera probe;
  probe.dir = cameras_[0].dir;
  probe.package = MakePackage(cameras_[0].dir / "card/SYSTEM", o_.firmwareBytes, 3000, 999999);
  const fwl::cam::CameraConnection automatic = fwl::ConnectionForPortChoice(11);
  fwl::cam::CameraConnection used{};
  const double s2 = UploadAtOnce({&probe}, {}, &automatic, &used);
  int holding = 0, holdingExact = -1;
  for (Camera& c : cameras_) {
    int here = 0;
    for (int f = 0; f < 2; ++f) {
      std::error_code ec;
      if (fs::exists(c.dir / "card" / probe.package.paths[f].substr(1), ec)) ++here;
    }
    if (!here) continue;
    ++holding;
    probe.dir = c.dir;
    holdingExact = CheckCard(probe, {}).exact;
    if (c.com != used.port) holdingExact = -2;
  }
  const bool searchOk = SearchOk(s2 >= 0, probe.last, holding, holdingExact, used.linkKind);
  std::cout << "\nThe automatic device search with " << cameras_.size()
            << " cameras present: " << (searchOk ? "" : "FAIL: ") << "found link kind "
            << used.linkKind << " port " << used.port << ", upload "
            << (probe.last.Succeeded() ? "succeeded" : "failed") << ", the package's images on "
            << holding << " card(s)"
            << (holdingExact == 4 ? ", byte-exact on the camera found" : "") << "\n";
  if (!searchOk) ++failures_;
  searchReached_ = true;
}

void Campaign::PrintTimes() const {
  const double a = Median(alone_), t = Median(together_);
  std::cout << "\nTimes (median of " << o_.rounds << " rounds):\n\n";
  Table sum({"one upload alone, s", std::to_string(o_.cameras) + " at once, s", "ratio",
             "ratio per upload", "failures"});
  sum.Add({Fixed(a, 2), Fixed(t, 2), Fixed(t / a, 2), Fixed(t / a / o_.cameras, 2),
           std::to_string(failures_)});
  sum.Print(std::cout);
}

int Campaign::Main() {
  std::string error;
  if (!Setup(&error)) return harness::SetupFailed("parallel: " + error);
  for (int round = 0; round < o_.rounds; ++round)
    if (!Round(round, &error)) return harness::SetupFailed("parallel: " + error);
  PrintLastRound();
  // With four cameras or more: three of them take the faults, the others stay clean.
  if (cameras_.size() >= 4) {
    if (!FaultRound(&error)) return harness::SetupFailed("parallel: " + error);
    SearchRound();
  }
  PrintTimes();
  // What this run could have failed: a verdict nothing reached is shown as such.
  auto reached = [](int n) { return n > 0 ? std::to_string(n) : std::string("NOT REACHED"); };
  std::cout << "\nVerdicts this run could have failed:\n"
            << "  every card byte-exact after a round at once, nothing foreign, every server alive "
               "(uploads): "
            << reached(cleanJudged_) << "\n"
            << "  a camera whose server was killed holds only starts of its files (kills): "
            << reached(killReached_) << "\n"
            << "  a frozen camera's program reports its error within the budget (freezes): "
            << reached(freezeReached_) << "\n"
            << "  the automatic search finds one camera and writes only its card (searches): "
            << reached(searchReached_) << "\n";
  return failures_ == 0 ? 0 : 1;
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
  return Campaign(o).Main();
}
