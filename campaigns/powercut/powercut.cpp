// powercut: an update package installed on a virtual camera with the power cut at every flash
// operation of the install, then the camera powered on again with its card as the cut left it.
// For each cut it records what the flash holds (each image old and whole, new and whole, or
// damaged) and whether the installer, run again, completes the update. Exits non-zero when a
// run hangs or the installer reports success over a flash that is not whole.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "common/image.h"
#include "update/platform/sim.h"
#include "vcam/flash_view.h"
#include "vcam/profile.h"
#include "vcam/vcam.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFirmwareBytes = 393216;  // the default package of the whole road
constexpr uint32_t kResourceBytes = 131072;
constexpr uint64_t kWordsPerStep = 2048;     // a cut every 4 KiB of programming
constexpr double kRealSecondsPerRun = 120;   // a run still going after this is a hang
const char* const kKeys = "wait 2\nleft\nwait 2\nleft\nwait 2\nleft\nwait 2\nmiddle\nwait 3\nright\n";

// What an image area holds.
enum class Held { kOld, kNew, kDamaged };
const char* HeldName(Held h) {
  switch (h) {
    case Held::kOld: return "old";
    case Held::kNew: return "new";
    case Held::kDamaged: return "damaged";
  }
  return "?";
}

struct Cut {
  std::string kind;  // "erase", "program", "time"
  uint64_t point;    // the erase or program number, or the virtual time in ms
};

struct Outcome {
  Cut cut;
  int cutCode = 0;
  std::string cutReport;
  Held firmware = Held::kDamaged, resources = Held::kDamaged;
  std::string why;          // a damaged image's verdict
  bool cutClaimedSuccess = false;
  int rerunCode = 0;
  bool rerunClaimedSuccess = false;
  bool completed = false;   // both new images whole after the second run
  bool bootTouched = false; // the boot block not whole after the cut or the second run
  std::string rerun;        // "completed", "not completed", "false success", "hang"
};

// Stops the current camera when a run lasts longer than it may in real time.
class Watchdog {
 public:
  explicit Watchdog(double seconds)
      : thread_([this, seconds] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return over_; })) {
            fired_ = true;
            vsim::Stop();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool over_ = false;
  bool fired_ = false;
  std::thread thread_;
};

struct RunOutput {
  int code = 0;
  std::string report;  // the run's first line
  bool hung = false;
};

RunOutput RunCamera(const fs::path& cam, const fs::path& keys, const Cut* cut) {
  vcam::RunOptions o;
  o.dir = cam;
  o.keys = keys;
  o.idleLimitSeconds = 30;
  o.chipTime = true;
  if (cut && cut->kind == "erase") o.cutAfterErase = uint32_t(cut->point);
  if (cut && cut->kind == "program") o.cutAfterProgram = cut->point;
  if (cut && cut->kind == "time") o.cutAtSeconds = double(cut->point) / 1000.0;
  std::istringstream in;
  std::ostringstream out, err;
  RunOutput r;
  {
    Watchdog watchdog(kRealSecondsPerRun);
    r.code = vcam::Run(o, in, out, err);
    r.hung = watchdog.fired();
  }
  const std::string text = out.str();
  r.report = text.substr(0, text.find('\n'));
  if (!err.str().empty()) r.report += " / " + err.str().substr(0, err.str().find('\n'));
  // Still on with its keys spent: the installer never reached its end.
  if (r.code == vcam::kExitStillOn) r.hung = true;
  return r;
}

// What each image area of the camera's flash holds, judged against the package.
// The boot block, which no install may touch, must stay whole whatever the cut.
void Judge(const fs::path& cam, const fs::path& pkg, Held* firmware, Held* resources, std::string* why,
           bool* bootTouched = nullptr) {
  vcam::Profile profile;
  std::string error;
  std::vector<uint8_t> flash;
  if (!vcam::Load(cam, &profile, &error) || !vcam::ReadFlash(cam, profile.model, profile.firmware, &flash, &error)) {
    *firmware = *resources = Held::kDamaged;
    *why = error;
    if (bootTouched) *bootTouched = true;
    return;
  }
  why->clear();
  const vcam::ImageHealth boot = vcam::CheckBootBlock(flash, profile.model);
  if (boot.verdict != vcam::ImageHealth::kWhole) {
    *why = "boot block: " + (boot.why.empty() ? std::string(vcam::VerdictName(boot.verdict)) : boot.why);
    if (bootTouched) *bootTouched = true;
  }
  for (const vcam::ImageHealth& h : vcam::CheckImagesWhole(flash, {pkg})) {
    Held held = h.verdict != vcam::ImageHealth::kWhole ? Held::kDamaged : h.factory ? Held::kOld : Held::kNew;
    if (held == Held::kDamaged) *why += (why->empty() ? "" : "; ") + h.area + ": " + h.why;
    (h.area == "firmware" ? *firmware : *resources) = held;
  }
}

bool PackageOnCard(const fs::path& cam) { return fs::exists(cam / "card/SYSTEM/UPDATE.CAM"); }

std::vector<uint8_t> Repeated(const std::string& text, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(text[i % text.size()]);
  return out;
}

// The package (in pkg) and a camera with the old firmware and the package on its card (in base).
bool MakeCameraAndPackage(const fs::path& work, std::string* error) {
  vcam::CreateOptions create;
  create.dir = work / "base";
  create.model = "qv410";
  create.installer = true;
  std::ostringstream out, err;
  if (vcam::Create(create, out, err) != vcam::kExitOk) {
    *error = err.str();
    return false;
  }
  fwpkg::ImageSpec fw, rs;
  fw.image = Repeated("QV410 firmware 1.0.5 ", kFirmwareBytes);
  rs.fileType = fwpkg::kTypeRsrc;
  rs.startAddress = fwpkg::kDefaultResourceStart;
  rs.image = Repeated("QV410 resources 1.0.5 ", kResourceBytes);
  fs::create_directories(work / "pkg");
  for (const auto& [name, spec] : {std::pair{"QV410105.BIN", &fw}, std::pair{"RS410105.BIN", &rs}}) {
    const std::vector<uint8_t> bytes = fwpkg::BuildImageFile(*spec);
    for (const fs::path& dir : {work / "pkg", work / "base/card/SYSTEM"}) {
      std::ofstream file(dir / name, std::ios::binary);
      file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      if (!file) {
        *error = (dir / name).string() + ": cannot be written";
        return false;
      }
    }
  }
  std::ofstream(work / "keys.txt") << kKeys;
  return true;
}

void Fresh(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

Outcome TryCut(const fs::path& work, const Cut& cut) {
  const fs::path cam = work / "cut", pkg = work / "pkg", keys = work / "keys.txt";
  Fresh(work / "base", cam);
  Outcome o;
  o.cut = cut;
  const RunOutput first = RunCamera(cam, keys, &cut);
  o.cutCode = first.code;
  o.cutReport = first.report;
  Judge(cam, pkg, &o.firmware, &o.resources, &o.why, &o.bootTouched);
  o.cutClaimedSuccess = !PackageOnCard(cam);
  if (first.hung) {
    o.rerun = "hang";
    return o;
  }
  // Powered on again with the card as the cut left it.
  const RunOutput second = RunCamera(cam, keys, nullptr);
  o.rerunCode = second.code;
  Held fw, rs;
  std::string why;
  Judge(cam, pkg, &fw, &rs, &why, &o.bootTouched);
  o.completed = fw == Held::kNew && rs == Held::kNew;
  o.rerunClaimedSuccess = !PackageOnCard(cam);
  const bool falseSuccess =
      (o.cutClaimedSuccess && (o.firmware != Held::kNew || o.resources != Held::kNew)) ||
      (o.rerunClaimedSuccess && !o.completed);
  o.rerun = second.hung ? "hang" : falseSuccess ? "false success" : o.completed ? "completed" : "not completed";
  return o;
}

std::string FlashState(const Outcome& o) {
  return std::string("firmware ") + HeldName(o.firmware) + ", resources " + HeldName(o.resources);
}

void PrintTable(const std::vector<Outcome>& outcomes, std::ostream& out) {
  const std::vector<std::string> kinds = {"erase", "program", "time"};
  std::vector<std::string> columns;  // the flash states seen, in a fixed order
  for (Held fw : {Held::kOld, Held::kDamaged, Held::kNew})
    for (Held rs : {Held::kOld, Held::kDamaged, Held::kNew}) {
      Outcome probe;
      probe.firmware = fw;
      probe.resources = rs;
      const std::string state = FlashState(probe);
      if (std::any_of(outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return FlashState(o) == state; }))
        columns.push_back(state);
    }
  std::map<std::pair<std::string, std::string>, int> count;
  std::map<std::pair<std::string, std::string>, int> rerun;
  for (const Outcome& o : outcomes) {
    ++count[{o.cut.kind, FlashState(o)}];
    ++rerun[{o.cut.kind, o.rerun}];
  }
  out << "| Cut point | Cuts |";
  for (const std::string& c : columns) out << " " << c << " |";
  out << " Run again: completed | not completed | false success | hang |\n|---|---|";
  for (size_t i = 0; i < columns.size() + 4; ++i) out << "---|";
  out << "\n";
  for (const std::string& kind : kinds) {
    int cuts = 0;
    for (const Outcome& o : outcomes) cuts += o.cut.kind == kind;
    if (cuts == 0) continue;
    out << "| " << (kind == "erase" ? "during a sector erase" : kind == "program" ? "after a 4 KiB step of programming" : "at a random moment (chip time)")
        << " | " << cuts << " |";
    for (const std::string& c : columns) out << " " << count[{kind, c}] << " |";
    for (const char* r : {"completed", "not completed", "false success", "hang"}) out << " " << rerun[{kind, r}] << " |";
    out << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "powercut: installs the default package on a virtual QV410 with the power cut during every "
      "sector erase, after every 4 KiB of programming and at random moments, then runs the "
      "installer again from the card; prints what the flash held and whether the update "
      "completed"};
  bool shortForm = false;
  int randomCuts = 50;
  uint32_t seed = 1;
  std::string list = "powercut-cuts.tsv";
  std::string workDir;
  app.add_flag("--short", shortForm, "A handful of cut points (for CI)");
  app.add_option("--random", randomCuts, "Cuts at random moments (default 50; 3 with --short)")
      ->check(CLI::Range(0, 100000));
  app.add_option("--seed", seed, "Seed of the random moments (default 1)");
  app.add_option("--list", list, "File for the full per-cut list (default powercut-cuts.tsv)");
  app.add_option("--work", workDir, "Folder for the cameras (default: a new temporary folder, removed)");
  CLI11_PARSE(app, argc, argv);
  if (shortForm && app.count("--random") == 0) randomCuts = 3;

  const bool ownWork = workDir.empty();
  fs::path work = workDir;
  if (ownWork) {
    std::string templ = (fs::temp_directory_path() / "powercut-XXXXXX").string();
    if (!mkdtemp(templ.data())) {
      std::cerr << "powercut: cannot make a temporary folder\n";
      return 1;
    }
    work = templ;
  } else {
    fs::create_directories(work);
    fs::remove_all(work / "base");
    fs::remove_all(work / "pkg");
  }
  std::string error;
  if (!MakeCameraAndPackage(work, &error)) {
    std::cerr << "powercut: " << error << "\n";
    return 1;
  }

  // The whole install once, uncut: how many operations it takes and when.
  const auto started = std::chrono::steady_clock::now();
  Fresh(work / "base", work / "ref");
  const RunOutput ref = RunCamera(work / "ref", work / "keys.txt", nullptr);
  const vsim::FlashActivity activity = vsim::FlashActivityRecord();
  Held fw, rs;
  std::string why;
  bool bootTouched = false;
  Judge(work / "ref", work / "pkg", &fw, &rs, &why, &bootTouched);
  if (ref.code != vcam::kExitOk || fw != Held::kNew || rs != Held::kNew || bootTouched || PackageOnCard(work / "ref")) {
    std::cerr << "powercut: the uncut install did not complete: " << ref.report << " " << why << "\n";
    return 1;
  }
  std::cout << "uncut install: " << activity.erases << " sector erases, " << activity.programs
            << " word programs, from " << activity.firstMs / 1000.0 << " to " << activity.lastMs / 1000.0
            << " virtual seconds (chip time)\n";

  std::vector<Cut> cuts;
  if (shortForm) {
    for (uint64_t e : {uint64_t(1), uint64_t(activity.erases)}) cuts.push_back({"erase", e});
    for (uint64_t p : {kWordsPerStep, activity.programs / 2, activity.programs}) cuts.push_back({"program", p});
  } else {
    for (uint64_t e = 1; e <= activity.erases; ++e) cuts.push_back({"erase", e});
    for (uint64_t p = kWordsPerStep; p < activity.programs; p += kWordsPerStep) cuts.push_back({"program", p});
    cuts.push_back({"program", activity.programs});
  }
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<uint64_t> moment(activity.firstMs + 1, activity.lastMs + 1);
  for (int i = 0; i < randomCuts; ++i) cuts.push_back({"time", moment(random)});

  std::vector<Outcome> outcomes;
  for (const Cut& cut : cuts) outcomes.push_back(TryCut(work, cut));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::ofstream file(list);
  file << "kind\tpoint\tcut_exit\tcut_report\tfirmware\tresources\tdamage\trun_again_exit\trun_again\n";
  for (const Outcome& o : outcomes) {
    file << o.cut.kind << "\t" << o.cut.point << "\t" << o.cutCode << "\t" << o.cutReport << "\t"
         << HeldName(o.firmware) << "\t" << HeldName(o.resources) << "\t" << o.why << "\t" << o.rerunCode
         << "\t" << o.rerun << "\n";
  }
  file.close();

  PrintTable(outcomes, std::cout);
  int failures = 0, notCut = 0;
  for (const Outcome& o : outcomes) {
    failures += o.rerun == "false success" || o.rerun == "hang" || o.bootTouched;
    notCut += o.cutCode != vcam::kExitPowerCut;
  }
  std::cout << outcomes.size() << " cuts in " << seconds << " s; per-cut list in " << list << "\n";
  if (notCut) std::cout << notCut << " cut points were not reached (the run ended first)\n";
  if (!file) std::cerr << "powercut: " << list << ": cannot be written\n";
  if (ownWork) fs::remove_all(work);
  if (failures) {
    std::cout << "FAILED: " << failures << " cuts ended in a hang, a false success or a boot block not whole\n";
    return 1;
  }
  return file ? 0 : 1;
}
