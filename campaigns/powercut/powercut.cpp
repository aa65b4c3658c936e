// powercut: update packages installed on virtual cameras with the power cut at every flash
// operation of the install, at every change the installer makes to the card and at random
// moments, once or again during the runs that follow; then the camera is powered on with its
// card as the cuts left it until a run ends uncut. Every run is a child process of its own with
// a deadline, so a hang anywhere (in the flash loop too) is stopped and counted.
//
// Verdicts, each a failure of the campaign:
//   - hang: a run killed at its deadline, or a camera left on with its keys spent;
//   - crash: a run that ended by a signal it was not sent;
//   - outside touched: after any run, a byte of the 2 MiB outside the sectors the package's
//     images occupy (the boot sectors among them) differs from the camera's flash before;
//   - false success: the installer removed its package from the card (as it does only after a
//     whole install) while the flash does not equal a whole install's;
//   - not completed: after the last, uncut run the whole flash does not equal the uncut
//     install's, the region is not the package's, or the card differs from what the uncut
//     install left, and no entry of the explained outcomes (kExplained) says why.
// The uncut install is itself checked against the scenario's operation counts (erases, programs,
// card changes) and against the flash computed from the package: the camera's flash before, with
// the images' sectors erased and each image's bytes at its address.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "campaigns/harness/child.h"
#include "campaigns/harness/report.h"
#include "campaigns/powercut/judge.h"
#include "common/image.h"
#include "update/platform/sim.h"
#include "vcam/flash_view.h"
#include "vcam/profile.h"
#include "vcam/vcam.h"

namespace fs = std::filesystem;

namespace {
using namespace powercut;

constexpr uint32_t kFirmwareBytes = 393216;  // the default package of the whole road
constexpr uint32_t kResourceBytes = 131072;
constexpr uint64_t kLastImageWords = kResourceBytes / 2;  // the resources are programmed last
constexpr uint32_t kFlashBytes = 0x200000;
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
  std::string kind;  // "erase", "program", "time", "card"
  uint64_t point;    // the erase, program or card change number, or the virtual time in ms
};

// One way of installing: the camera, the package and the chip.
struct Scenario {
  std::string name;
  std::string model;              // "qv410" or "qv460"
  std::string designation;        // internal use (the package changes the region) when set
  uint32_t packageRegion = 1;
  std::vector<std::string> eraseFails, programFails;  // the chip's faults, in every run
  uint64_t wordsPerStep = 2048;   // a program cut every this many words
  int randomCuts = 50;
  int multiShare = 1;             // this scenario cuts again in --multi / multiShare trials
  // The short form's cut points, from the uncut install's counts.
  std::function<std::vector<Cut>(const vsim::FlashActivity&)> shortCuts;
  // What the uncut install must take; any other count fails the campaign.
  OperationCounts expected;
};

std::string CutText(const Cut& c) {
  return c.kind + " " + std::to_string(c.point) + (c.kind == "time" ? " ms" : "");
}

// One trial: the runs cut in turn, then runs uncut until one ends.
struct Trial {
  std::vector<Cut> cuts;
};

struct RunOutput {
  int code = 0;
  std::string report;   // the run's first line (and its error's)
  bool hung = false;    // killed at the deadline, or still on with its keys spent
  int signal = 0;       // a crash: the signal that ended it
  vsim::FlashActivity activity;
  double seconds = 0;   // real time
};

struct Outcome {
  Trial trial;            // as asked
  size_t cutsReached = 0; // the cuts the runs reached: a run that ended first ends the trial
  std::vector<RunOutput> runs;
  Held firmware = Held::kDamaged, resources = Held::kDamaged;  // after the first cut
  std::string why;        // the first cut's damage, or what a failure saw
  std::string verdict;    // "completed", an explained outcome's name, or a failure's
  bool failed = false;
  // The verdicts' chances (Reached): runs that left the flash not whole, of them runs cut while
  // the last image was programmed, and whether the end was judged after a cut.
  int runsNotWhole = 0, lastImageCuts = 0;
  bool endJudgedAfterCut = false;
};

// A run of the installer as a child process runs it, with the cut asked for; its report: the exit
// status, the chip's counts and the first line of its output (and of its errors).
std::string RunInstaller(const fs::path& cam, const fs::path& keys, const Scenario& s,
                         const Cut* cut) {
  vcam::RunOptions o;
  o.dir = cam;
  o.keys = keys;
  o.idleLimitSeconds = 30;
  o.chipTime = true;
  o.eraseFails = s.eraseFails;
  o.programFails = s.programFails;
  if (cut && cut->kind == "erase") o.cutAfterErase = uint32_t(cut->point);
  if (cut && cut->kind == "program") o.cutAfterProgram = cut->point;
  if (cut && cut->kind == "time") o.cutAtSeconds = double(cut->point) / 1000.0;
  if (cut && cut->kind == "card") o.cutAtCardChange = uint32_t(cut->point);
  std::istringstream in;
  std::ostringstream out, err;
  const int code = vcam::Run(o, in, out, err);
  const vsim::FlashActivity& a = vsim::FlashActivityRecord();
  std::string report = out.str().substr(0, out.str().find('\n'));
  if (!err.str().empty()) report += " / " + err.str().substr(0, err.str().find('\n'));
  std::ostringstream message;
  message << code << " " << a.erases << " " << a.programs << " " << a.firstMs << " " << a.lastMs
          << " " << a.cardChanges << " " << report;
  return message.str();
}

// A run of the installer in a child process, stopped at the deadline whatever it is doing.
RunOutput RunCamera(const fs::path& cam, const fs::path& keys, const Scenario& s, const Cut* cut,
                    double deadlineSeconds) {
  RunOutput r;
  const harness::Forked run =
      harness::RunInChild([&] { return RunInstaller(cam, keys, s, cut); },
                          qv::Deadline(std::chrono::duration_cast<qv::Deadline::Clock::duration>(
                              std::chrono::duration<double>(deadlineSeconds))));
  r.seconds = run.exit.seconds;
  if (run.exit.code < 0 && !run.exit.timedOut) {
    r.code = -1;
    r.report = "fork failed";
    return r;
  }
  if (run.exit.timedOut) {
    r.hung = true;
    r.report = "killed at the deadline of " + std::to_string(int(deadlineSeconds)) + " s";
    return r;
  }
  if (WIFSIGNALED(run.exit.status)) {
    r.signal = WTERMSIG(run.exit.status);
    r.report = std::string("ended by signal ") + strsignal(r.signal);
    return r;
  }
  std::istringstream in(run.report);
  if (!(in >> r.code >> r.activity.erases >> r.activity.programs >> r.activity.firstMs >>
        r.activity.lastMs >> r.activity.cardChanges)) {
    r.code = -1;
    r.report = "no report from the run";
    return r;
  }
  std::getline(in >> std::ws, r.report);
  // Still on with its keys spent: the installer never reached its end.
  if (r.code == vcam::kExitStillOn) r.hung = true;
  return r;
}

std::vector<uint8_t> Repeated(const std::string& text, size_t bytes) {
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[i] = uint8_t(text[i % text.size()]);
  return out;
}

// What the scenario's camera starts with and what a whole install must leave.
struct World {
  Scenario s;
  fs::path dir;                          // the scenario's folder: base, pkg, ref, cut, keys.txt
  std::vector<uint8_t> before;           // the flash before any install
  std::vector<uint8_t> expected;         // the flash after a whole install
  std::vector<bool> imageArea;           // bytes inside the sectors the images occupy
  std::map<std::string, std::vector<uint8_t>> cardAfter;  // the card after the uncut install
  uint32_t regionAfter = 1;
  bool internalUse = false;
  vsim::FlashActivity activity;          // the uncut install's
};

// The sectors an image occupies, as the installer counts them (header included), erased; the
// image's bytes at its address.
void PlaceImage(World& w, const fwpkg::ImageSpec& spec, size_t fileBytes) {
  constexpr uint32_t kHeader = 64;
  const uint32_t trailerOffset = kHeader + uint32_t(spec.image.size());
  (void)fileBytes;
  const uint32_t first = (spec.startAddress - spec.baseAddress) >> 16;
  const uint32_t offset = (spec.startAddress - spec.baseAddress) & 0xFFFF;
  const uint32_t count = (offset + trailerOffset + 0xFFFF) / 0x10000;
  for (uint32_t sector = first; sector < first + count; ++sector) {
    const uint32_t from = vsim::kFlashGeometry[sector].address - kFlashBase;
    const uint32_t bytes = vsim::kFlashGeometry[sector].bytes;
    std::fill_n(w.expected.begin() + from, bytes, uint8_t(0xFF));
    std::fill_n(w.imageArea.begin() + from, bytes, true);
  }
  std::copy(spec.image.begin(), spec.image.end(), w.expected.begin() + (spec.startAddress - kFlashBase));
}

std::map<std::string, std::vector<uint8_t>> CardFiles(const fs::path& card) {
  std::map<std::string, std::vector<uint8_t>> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(card, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    files[fs::relative(it->path(), card).string()] =
        std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

bool ReadCamera(const fs::path& cam, std::vector<uint8_t>* flash, vcam::Profile* profile, std::string* error) {
  return vcam::Load(cam, profile, error) && vcam::ReadFlash(cam, profile->model, profile->firmware, flash, error);
}

// The camera with the old firmware and the package on its card (base), the package (pkg).
bool MakeWorld(World& w, std::string* error) {
  fs::remove_all(w.dir);
  fs::create_directories(w.dir / "pkg");
  vcam::CreateOptions create;
  create.dir = w.dir / "base";
  create.model = w.s.model;
  create.installer = true;
  std::ostringstream out, err;
  if (vcam::Create(create, out, err) != vcam::kExitOk) {
    *error = err.str();
    return false;
  }
  vcam::Profile profile;
  if (!ReadCamera(w.dir / "base", &w.before, &profile, error)) return false;
  const std::string model = w.s.model == "qv410" ? "410" : "460";
  fwpkg::ImageSpec fw, rs;
  fw.ptid = rs.ptid = "ORVIK LUMAVISTA QV" + model;
  fw.image = Repeated("QV" + model + " firmware 1.0.5 ", kFirmwareBytes);
  rs.fileType = fwpkg::kTypeRsrc;
  rs.startAddress = fwpkg::kDefaultResourceStart;
  rs.image = Repeated("QV" + model + " resources 1.0.5 ", kResourceBytes);
  fw.designation = rs.designation = w.s.designation;
  fw.rgnc = rs.rgnc = w.s.packageRegion;
  w.internalUse = !w.s.designation.empty();
  w.regionAfter = w.internalUse ? w.s.packageRegion : profile.region;
  w.expected = w.before;
  w.imageArea.assign(kFlashBytes, false);
  for (const auto& [name, spec] : {std::pair{"QV" + model + "105.BIN", &fw}, std::pair{"RS" + model + "105.BIN", &rs}}) {
    const std::vector<uint8_t> bytes = fwpkg::BuildImageFile(*spec);
    PlaceImage(w, *spec, bytes.size());
    for (const fs::path& dir : {w.dir / "pkg", w.dir / "base/card/SYSTEM"}) {
      std::ofstream file(dir / name, std::ios::binary);
      file.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      if (!file) {
        *error = (dir / name).string() + ": cannot be written";
        return false;
      }
    }
  }
  std::ofstream(w.dir / "keys.txt") << kKeys;
  return true;
}

void Fresh(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

// The first byte where two flashes differ within (inside) or outside the images' sectors; -1
// when none.
long FirstDifference(const World& w, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool inside,
                     bool outside) {
  for (size_t i = 0; i < kFlashBytes; ++i) {
    if ((w.imageArea[i] ? inside : outside) && a[i] != b[i]) return long(i);
  }
  return -1;
}

// What each image area holds, judged against the package as vcam status judges it.
void JudgeImages(const World& w, const std::vector<uint8_t>& flash, Held* firmware, Held* resources, std::string* why) {
  why->clear();
  for (const vcam::ImageHealth& h : vcam::CheckImagesWhole(flash, {w.dir / "pkg"})) {
    Held held = h.verdict != vcam::ImageHealth::kWhole ? Held::kDamaged : h.factory ? Held::kOld : Held::kNew;
    if (held == Held::kDamaged) *why += (why->empty() ? "" : "; ") + h.area + ": " + h.why;
    (h.area == "firmware" ? *firmware : *resources) = held;
  }
}

// What the camera holds after a trial's last run, against the uncut install.
FinalFacts Final(const World& w, const fs::path& cam) {
  FinalFacts f;
  std::vector<uint8_t> flash;
  vcam::Profile profile;
  std::string error;
  if (!ReadCamera(cam, &flash, &profile, &error)) {
    f.why = error;
    return f;
  }
  const long d = FirstDifference(w, flash, w.expected, true, true);
  f.flashWhole = d < 0;
  if (!f.flashWhole) f.why = "flash differs from the uncut install's at " + Hex(d);
  f.regionRight = profile.region == w.regionAfter;
  if (!f.regionRight) f.why += (f.why.empty() ? "" : "; ") + std::string("region ") + std::to_string(profile.region);
  const auto card = CardFiles(cam / "card");
  f.cardAsUncut = card == w.cardAfter;
  if (!f.cardAsUncut) {
    std::string names;
    for (const auto& [name, bytes] : card)
      if (!w.cardAfter.count(name) || w.cardAfter.at(name) != bytes) names += " " + name;
    for (const auto& [name, bytes] : w.cardAfter)
      if (!card.count(name)) names += " -" + name;
    f.why += (f.why.empty() ? "" : "; ") + std::string("card differs:") + names;
  }
  return f;
}

bool PackageOnCard(const fs::path& cam) { return fs::exists(cam / "card/SYSTEM/UPDATE.CAM"); }

// What one run of a trial did and left on the camera.
RunFacts Facts(const World& w, const fs::path& cam, const RunOutput& run,
               std::vector<uint8_t>* flash) {
  RunFacts f;
  f.hung = run.hung;
  f.signal = run.signal;
  f.code = run.code;
  f.report = run.report;
  if (f.hung || f.signal || f.code < 0) return f;
  vcam::Profile profile;
  if (!ReadCamera(cam, flash, &profile, &f.readError)) return f;
  f.outside = FirstDifference(w, *flash, w.before, false, true);
  f.whole = FirstDifference(w, *flash, w.expected, true, true) < 0;
  f.packageOnCard = PackageOnCard(cam);
  return f;
}

// One trial: the cut runs, then one uncut run: a run the power was not cut in ends the trial,
// whether it installed, failed, or was refused at start (a card without UPDATE.CAM starts
// nothing). Each run judged as it ends; then where the trial left the camera.
Outcome TryTrial(const World& w, const Trial& trial, double deadline) {
  const fs::path cam = w.dir / "cut", keys = w.dir / "keys.txt";
  Fresh(w.dir / "base", cam);
  Outcome o;
  o.trial = trial;
  auto fail = [&](const Failure& f) {
    o.verdict = f.verdict;
    o.why = f.why;
    o.failed = true;
    return o;
  };
  for (size_t i = 0; i < trial.cuts.size() + 1; ++i) {
    const Cut* cut = i < trial.cuts.size() ? &trial.cuts[i] : nullptr;
    const RunOutput run = RunCamera(cam, keys, w.s, cut, deadline);
    o.runs.push_back(run);
    std::vector<uint8_t> flash;
    const RunFacts facts = Facts(w, cam, run, &flash);
    if (const std::optional<Failure> f =
            JudgeRun(facts, "run " + std::to_string(i + 1), w.internalUse))
      return fail(*f);
    if (i == 0) JudgeImages(w, flash, &o.firmware, &o.resources, &o.why);
    if (!w.internalUse && !facts.whole) {
      ++o.runsNotWhole;
      if (run.code == vcam::kExitPowerCut && run.activity.erases == w.activity.erases &&
          run.activity.programs + kLastImageWords > w.activity.programs)
        ++o.lastImageCuts;
    }
    if (cut && run.code == vcam::kExitPowerCut) {
      ++o.cutsReached;
      continue;
    }
    break;  // uncut, or the cut point was not reached: the run ended first and ends the trial
  }
  o.endJudgedAfterCut = o.cutsReached > 0;
  FinalFacts f = Final(w, cam);
  f.lastCutOnCard = o.cutsReached > 0 && o.trial.cuts[o.cutsReached - 1].kind == "card";
  f.packageOnCard = PackageOnCard(cam);
  f.lastRunFailed = o.runs.back().code == vcam::kExitFailed;
  f.lastReport = o.runs.back().report;
  bool failed = false;
  const Failure verdict = JudgeFinal(f, &failed);
  if (failed) return fail(verdict);
  o.verdict = verdict.verdict;
  return o;
}

std::string FlashState(const Outcome& o) {
  return std::string("firmware ") + HeldName(o.firmware) + ", resources " + HeldName(o.resources);
}

const char* KindText(const std::string& kind) {
  return kind == "erase"   ? "during a sector erase"
         : kind == "program" ? "after a step of programming"
         : kind == "card"  ? "at a change of the card"
                           : "at a random moment (chip time)";
}

std::string RowName(const Outcome& o) {
  const size_t n = o.trial.cuts.size();
  if (n <= 1) return n == 0 ? "not reached" : KindText(o.trial.cuts[0].kind);
  return n == 2 ? "double cut (second in run 2)" : n == 3 ? "triple cut (runs 1 to 3)" : std::to_string(n) + " cuts";
}

void PrintTable(const std::string& scenario, const std::vector<Outcome>& outcomes, std::ostream& out) {
  std::vector<std::string> columns;  // the flash states after the first cut, in a fixed order
  for (Held fw : {Held::kOld, Held::kDamaged, Held::kNew})
    for (Held rs : {Held::kOld, Held::kDamaged, Held::kNew}) {
      Outcome probe;
      probe.firmware = fw;
      probe.resources = rs;
      const std::string state = FlashState(probe);
      if (std::any_of(outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return FlashState(o) == state; }))
        columns.push_back(state);
    }
  const std::vector<std::string> verdicts = {"completed", kExplained[0].name, "not completed", "false success",
                                             "outside touched", "hang", "crash"};
  std::vector<std::string> rows;
  std::map<std::string, int> trials;
  std::map<std::pair<std::string, std::string>, int> count;
  for (const Outcome& o : outcomes) {
    const std::string row = RowName(o);
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
    ++trials[row];
    ++count[{row, FlashState(o)}];
    ++count[{row, o.verdict}];
  }
  out << "\n" << scenario << ":\n\n| Cut point | Trials |";
  for (const std::string& c : columns) out << " after the first cut: " << c << " |";
  for (const std::string& v : verdicts) out << " " << v << " |";
  out << "\n|---|---|";
  for (size_t i = 0; i < columns.size() + verdicts.size(); ++i) out << "---|";
  out << "\n";
  for (const std::string& row : rows) {
    out << "| " << row << " | " << trials[row] << " |";
    for (const std::string& c : columns) out << " " << count[{row, c}] << " |";
    for (const std::string& v : verdicts) out << " " << count[{row, v}] << " |";
    out << "\n";
  }
}

std::vector<Scenario> Scenarios(bool shortForm, int randomCuts) {
  std::vector<Scenario> list;
  // The last field is what each uncut install takes (erases, programs, card changes): every
  // sector of both images erased once, every word programmed once, and the package and its log
  // removed; the internal-use package stays on the card.
  Scenario qv410{
      "QV410, ordinary package", "qv410", "", 1, {}, {}, 2048, randomCuts, 1, {}, {10, 262144, 5}};
  Scenario qv460{"QV460, ordinary package",
                 "qv460",
                 "",
                 1,
                 {},
                 {},
                 8192,
                 std::max(1, randomCuts / 5),
                 1,
                 {},
                 {10, 262144, 5}};
  Scenario region{"QV410, internal-use package that moves the camera to region 2",
                  "qv410",
                  "factory line",
                  2,
                  {},
                  {},
                  8192,
                  std::max(1, randomCuts / 5),
                  1,
                  {},
                  {10, 262144, 0}};
  // A chip whose erase of sector 1 fails once and whose program at 0xFFF00100 fails once: the
  // installer retries, and logs each failure to UPDATE.LOG, which it removes at the end. It
  // erases firmware sectors 0 and 1 again after the failed erase, and the resources' three
  // sectors again after the failed program (whose attempt had taken 129 words); its log is
  // opened and written three times before the removals.
  Scenario faulty{"QV410, ordinary package, a chip with one failed erase and one failed program",
                  "qv410",
                  "",
                  1,
                  {"1:1"},
                  {"0xFFF00100:1"},
                  32768,
                  std::max(1, randomCuts / 10),
                  1,
                  {},
                  {15, 262273, 11}};
  // Short form: the first and the last erase, half way, half way through the last image, the
  // word before the last and the last word, the first removal, on the QV410; one cut for each
  // other scenario (the QV460's last erase, the last word before the region change, the first
  // write of the log). The cuts within the last image fall where a package removed too early
  // shows as a false success.
  qv410.shortCuts = [](const vsim::FlashActivity& a) {
    return std::vector<Cut>{{"erase", 1},
                            {"erase", a.erases},
                            {"program", a.programs / 2},
                            {"program", a.programs - kLastImageWords / 2},
                            {"program", a.programs - 1},
                            {"program", a.programs},
                            {"card", 1}};
  };
  qv460.shortCuts = [](const vsim::FlashActivity& a) { return std::vector<Cut>{{"erase", a.erases}}; };
  region.shortCuts = [](const vsim::FlashActivity& a) { return std::vector<Cut>{{"program", a.programs}}; };
  faulty.shortCuts = [](const vsim::FlashActivity&) { return std::vector<Cut>{{"card", 2}}; };
  qv460.multiShare = region.multiShare = faulty.multiShare = 3;
  if (shortForm) qv460.randomCuts = region.randomCuts = faulty.randomCuts = 0;
  list = {qv410, qv460, region, faulty};
  return list;
}

// The trials of a scenario, from the uncut install's operation counts.
std::vector<Trial> Trials(const World& w, bool shortForm, std::mt19937_64& random, int multiCuts) {
  const vsim::FlashActivity& a = w.activity;
  std::vector<Cut> single;
  std::uniform_int_distribution<uint64_t> moment(a.firstMs + 1, a.lastMs + 1);
  if (shortForm) {
    single = w.s.shortCuts(a);
    if (w.s.multiShare > 1) multiCuts = 0;  // only the QV410's ordinary install cuts again
  } else {
    for (uint64_t e = 1; e <= a.erases; ++e) single.push_back({"erase", e});
    for (uint64_t p = w.s.wordsPerStep; p < a.programs; p += w.s.wordsPerStep) single.push_back({"program", p});
    single.push_back({"program", a.programs});
    for (uint64_t c = 1; c <= a.cardChanges; ++c) single.push_back({"card", c});
  }
  for (int i = 0; i < w.s.randomCuts; ++i) single.push_back({"time", moment(random)});
  std::vector<Trial> trials;
  for (const Cut& c : single) trials.push_back({{c}});
  // Cuts during the runs that follow a cut: each run after the first is a whole install again
  // (the installer does not resume), so any single cut point is also one of a later run.
  std::uniform_int_distribution<size_t> pick(0, single.size() - 1);
  for (int i = 0; i < multiCuts / w.s.multiShare; ++i) {
    const size_t runs = i % 3 == 2 ? 3 : 2;  // two double cuts for every triple cut
    Trial t;
    for (size_t r = 0; r < runs; ++r) t.cuts.push_back(single[pick(random)]);
    trials.push_back(t);
  }
  return trials;
}

struct Options {
  bool shortForm = false;
  int randomCuts = 50;
  int multiCuts = 60;
  uint32_t seed = 1;
  double deadline = 60;
  std::string list = "powercut-cuts.tsv";
  std::string workDir;
  std::vector<std::string> only;
};

// The options; false with the exit status when the program ends here (help, a usage error).
bool ParseOptions(int argc, char** argv, Options* o, int* exit) {
  CLI::App app{
      "powercut: installs update packages on virtual cameras (a QV410, a QV460, a package that "
      "changes the region, a chip with failing operations) with the power cut during every "
      "sector erase, after steps of programming, at every change of the card and at random "
      "moments, also again in the runs after a cut; runs the installer until a run ends "
      "uncut and checks the whole flash, the region and the card against an uncut install"};
  app.add_flag(
      "--short", o->shortForm,
      "For CI: on the QV410 seven cut points (two within the last image), one random moment "
      "and three trials cut again; one cut point for each other scenario");
  app.add_option(
         "--random", o->randomCuts,
         "Cuts at random moments of the QV410's ordinary install (default 50, a fifth of it for "
         "the other scenarios; 1 with --short)")
      ->check(CLI::Range(0, 100000));
  app.add_option(
         "--multi", o->multiCuts,
         "Trials with a cut in the second (and every third trial the third) run as well, on "
         "the QV410's ordinary install (default 60, a third of it for the other scenarios; 3 "
         "with --short, none for the others)")
      ->check(CLI::Range(0, 100000));
  app.add_option("--seed", o->seed,
                 "Seed of the random moments and the multi-cut trials (default 1)");
  app.add_option("--deadline", o->deadline,
                 "Real seconds a run may take before it counts as a hang (default 60)")
      ->check(CLI::Range(1.0, 3600.0));
  app.add_option("--scenario", o->only,
                 "Only the scenarios whose name contains this text (repeatable)");
  app.add_option("--list", o->list, "File for the full per-trial list (default powercut-cuts.tsv)");
  app.add_option("--work", o->workDir,
                 "Folder for the cameras (default: a new temporary folder, removed)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    *exit = app.exit(e);
    return false;
  }
  if (o->shortForm && app.count("--random") == 0) o->randomCuts = 1;
  if (o->shortForm && app.count("--multi") == 0) o->multiCuts = 3;
  return true;
}

// The whole install once, uncut: how many operations it takes and when, and what it leaves. It
// must itself complete: false (and why printed) when it does not.
bool Reference(World& w, double deadline, std::string* error) {
  Fresh(w.dir / "base", w.dir / "ref");
  const RunOutput ref = RunCamera(w.dir / "ref", w.dir / "keys.txt", w.s, nullptr, deadline);
  w.activity = ref.activity;
  std::vector<uint8_t> flash;
  vcam::Profile profile;
  if (!ReadCamera(w.dir / "ref", &flash, &profile, error)) return false;
  const long d = FirstDifference(w, flash, w.expected, true, true);
  w.cardAfter = CardFiles(w.dir / "ref/card");
  const bool packageGone =
      !w.cardAfter.count("SYSTEM/UPDATE.CAM") && !w.cardAfter.count("SYSTEM/UPDATE.LOG");
  if (ref.code != vcam::kExitOk || d >= 0 || profile.region != w.regionAfter ||
      packageGone == w.internalUse) {
    std::cout << w.s.name << ": FAILED: the uncut install did not complete: exit " << ref.code
              << ", " << ref.report;
    if (d >= 0) std::cout << "; the flash differs from the package's install at " << Hex(d);
    std::cout << "; region " << profile.region << "; package " << (packageGone ? "removed" : "left")
              << "\n";
    return false;
  }
  std::cout << w.s.name << ": uncut install " << ref.activity.erases << " sector erases, "
            << ref.activity.programs << " word programs, " << ref.activity.cardChanges
            << " card changes, from " << ref.activity.firstMs / 1000.0 << " to "
            << ref.activity.lastMs / 1000.0 << " virtual seconds (chip time)\n";
  const std::string counts = JudgeCounts(
      w.s.expected, {ref.activity.erases, ref.activity.programs, ref.activity.cardChanges});
  if (!counts.empty()) {
    std::cout << w.s.name << ": FAILED (operation counts): the uncut install took " << counts
              << "\n";
    return false;
  }
  return true;
}

// The campaign's counts over every scenario.
struct Totals {
  int failures = 0, trialsRun = 0, runsRun = 0, notReached = 0;
  double longestRun = 0;
  Reached reached;
};

// Every trial of a scenario, each judged and written to the list; then its table.
void RunTrials(const World& w, const Options& o, std::mt19937_64& random, std::ofstream& file,
               Totals* t) {
  std::vector<Outcome> outcomes;
  for (const Trial& trial : Trials(w, o.shortForm, random, o.multiCuts)) {
    Outcome out = TryTrial(w, trial, o.deadline);
    ++t->trialsRun;
    t->runsRun += int(out.runs.size());
    t->reached.runs += int(out.runs.size());
    t->reached.runsNotWhole += out.runsNotWhole;
    t->reached.lastImageCuts += out.lastImageCuts;
    if (out.endJudgedAfterCut) ++t->reached.trialsAfterCut;
    for (const RunOutput& r : out.runs) t->longestRun = std::max(t->longestRun, r.seconds);
    if (out.cutsReached < trial.cuts.size()) ++t->notReached;
    if (out.failed) {
      ++t->failures;
      std::cout << "FAILED (" << out.verdict << "): cuts";
      for (const Cut& c : trial.cuts) std::cout << " [" << CutText(c) << "]";
      std::cout << ": " << out.why << "\n";
    }
    std::string cuts, exits;
    for (const Cut& c : trial.cuts) cuts += (cuts.empty() ? "" : ", ") + CutText(c);
    for (const RunOutput& r : out.runs)
      exits += (exits.empty() ? "" : ",") + std::to_string(r.code);
    file << w.s.name << "\t" << cuts << "\t" << exits << "\t"
         << (out.runs.empty() ? "" : out.runs[0].report) << "\t" << HeldName(out.firmware) << "\t"
         << HeldName(out.resources) << "\t" << out.why << "\t"
         << (out.runs.empty() ? 0 : out.runs.back().code) << "\t" << out.verdict << "\n";
    outcomes.push_back(std::move(out));
  }
  PrintTable(w.s.name, outcomes, std::cout);
  std::cout << "\n";
}

// Plan each scenario's world and its uncut install, execute and judge its trials, report.
int RunCampaign(const Options& o, const fs::path& work, bool ownWork) {
  const auto started = std::chrono::steady_clock::now();
  std::mt19937_64 random(o.seed);
  std::ofstream file(o.list);
  file << "scenario\tcuts\tcut_exits\tfirst_cut_report\tfirmware\tresources\tdamage_or_failure\tlast_exit\tverdict\n";
  Totals t;
  int scenarioNumber = 0;
  for (const Scenario& s : Scenarios(o.shortForm, o.randomCuts)) {
    ++scenarioNumber;
    if (!o.only.empty() && std::none_of(o.only.begin(), o.only.end(), [&](const std::string& x) {
          return s.name.find(x) != std::string::npos;
        }))
      continue;
    World w;
    w.s = s;
    w.dir = work / ("scenario" + std::to_string(scenarioNumber));
    std::string error;
    if (!MakeWorld(w, &error)) return harness::SetupFailed("powercut: " + error, 1);
    ++t.runsRun;
    ++t.reached.runs;
    ++t.reached.uncutInstalls;
    if (!Reference(w, o.deadline, &error)) {
      if (!error.empty()) return harness::SetupFailed("powercut: " + error, 1);
      if (ownWork) fs::remove_all(work);
      return 1;
    }
    RunTrials(w, o, random, file, &t);
  }
  file.close();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << t.trialsRun << " trials, " << t.runsRun << " runs in " << seconds
            << " s (longest run " << t.longestRun << " s); per-trial list in " << o.list << "\n";
  if (t.notReached)
    std::cout << t.notReached << " trials had a cut point the run did not reach (it ended first)\n";
  std::cout << ReachedReport(t.reached);
  if (!file) std::cerr << "powercut: " << o.list << ": cannot be written\n";
  if (ownWork) fs::remove_all(work);
  if (t.failures) {
    std::cout
        << "FAILED: " << t.failures
        << " trials ended in a hang, a crash, a write outside the images, a false success or an "
           "update not completed\n";
    return 1;
  }
  return file ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int exit = 0;
  if (!ParseOptions(argc, argv, &o, &exit)) return exit;
  const bool ownWork = o.workDir.empty();
  fs::path work = o.workDir;
  if (ownWork) {
    std::string templ = (fs::temp_directory_path() / "powercut-XXXXXX").string();
    if (!mkdtemp(templ.data()))
      return harness::SetupFailed("powercut: cannot make a temporary folder", 1);
    work = templ;
  }
  return RunCampaign(o, work, ownWork);
}
