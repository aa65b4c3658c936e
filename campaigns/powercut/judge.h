// Power cuts: the verdicts on a trial's runs and on where the trial left the camera. The judges
// are pure: from what a run did and what the flash and the card held after it, to the failure it
// shows; from the camera's final state against the uncut install, to the trial's verdict.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace powercut {

constexpr uint32_t kFlashBase = 0xFFE00000;

// A flash offset as its bus address.
inline std::string Hex(long offset) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lX",
                static_cast<unsigned long>(kFlashBase + uint32_t(offset)));
  return text;
}

// What one run of a trial did and left.
struct RunFacts {
  bool hung = false;      // killed at its deadline, or still on with its keys spent
  int signal = 0;         // ended by a signal it was not sent
  int code = 0;           // its exit status; negative: no report from it
  std::string report;     // its first line, or what went wrong
  std::string readError;  // the camera could not be read after it (empty: it could)
  long outside =
      -1;  // the first byte outside the images' sectors that differs from before; -1 none
  bool whole = false;         // the flash equals a whole install's
  bool packageOnCard = true;  // UPDATE.CAM still on the card
};

struct Failure {
  std::string verdict;  // "hang", "crash", "outside touched", "false success", "not completed"
  std::string why;
};

// The verdicts on every run, cut or not: no hang, no crash, nothing outside the images touched,
// and the package removed from the card (as the installer does only after a whole install) only
// over a whole install's flash. An internal-use package keeps its files on the card.
inline std::optional<Failure> JudgeRun(const RunFacts& r, const std::string& which,
                                       bool internalUse) {
  if (r.hung) return Failure{"hang", which + ": " + r.report};
  if (r.signal || r.code < 0) return Failure{"crash", which + ": " + r.report};
  if (!r.readError.empty()) return Failure{"outside touched", which + ": " + r.readError};
  if (r.outside >= 0)
    return Failure{"outside touched",
                   which + ": the flash outside the images differs at " + Hex(r.outside)};
  if (!internalUse && !r.packageOnCard && !r.whole)
    return Failure{
        "false success",
        which + ": the package left the card over a flash that is not a whole install's"};
  return std::nullopt;
}

// The operations of an uncut install: sector erases, word programs, changes of the card.
struct OperationCounts {
  uint64_t erases = 0, programs = 0, cardChanges = 0;
};

// An uncut install that did more or less than its scenario says it must: what differs, or empty.
// A retry that skips its erase, a sector left out or a removal forgotten shows here even when
// the flash and the card still come out right.
inline std::string JudgeCounts(const OperationCounts& expected, const OperationCounts& took) {
  std::string why;
  auto one = [&](const char* what, uint64_t want, uint64_t got) {
    if (want == got) return;
    why += (why.empty() ? "" : ", ") + std::to_string(got) + " " + what + " where " +
           std::to_string(want) + " were expected";
  };
  one("sector erases", expected.erases, took.erases);
  one("word programs", expected.programs, took.programs);
  one("card changes", expected.cardChanges, took.cardChanges);
  return why;
}

// How often a campaign's runs gave each verdict a chance to fail: a verdict no run reached
// cannot have caught anything, and is named so.
struct Reached {
  int uncutInstalls = 0;   // operation counts and the uncut install's flash, region and card
  int runs = 0;            // hang, crash, outside touched: every run judged
  int runsNotWhole = 0;    // false success: runs that left the flash not a whole install's
  int lastImageCuts = 0;   // of those, cut while the last image was programmed (erases all done)
  int trialsAfterCut = 0;  // not completed: trials judged at the end after a cut reached
};

// One line per verdict; a verdict no run reached ends its line with "NOT REACHED".
inline std::string ReachedReport(const Reached& r) {
  auto line = [](const std::string& verdict, int n, const std::string& what) {
    return "  " + verdict + ": " + std::to_string(n) + " " + what + (n ? "" : " NOT REACHED") +
           "\n";
  };
  return "Verdicts this run could have failed:\n" +
         line("operation counts", r.uncutInstalls, "uncut installs") +
         line("hang, crash, outside touched", r.runs, "runs") +
         line("false success", r.runsNotWhole, "runs that left the flash not whole") +
         line("false success while the last image was programmed", r.lastImageCuts, "cut runs") +
         line("not completed", r.trialsAfterCut, "trials judged after a cut");
}

// Where a trial left the camera after its last, uncut run, against the uncut install.
struct FinalFacts {
  bool flashWhole = false;  // the whole 2 MiB equals the uncut install's
  bool regionRight = false;
  bool cardAsUncut = false;
  std::string why;             // what differs
  bool lastCutOnCard = false;  // the last cut reached fell at a change of the card
  bool packageOnCard = true;
  bool lastRunFailed = false;  // the last run ended with the installer's failure (nothing to run)
  std::string lastReport;
};

// Outcomes that are not a whole install as the uncut one left it and are not failures, each
// with the reason. A final state that differs from the uncut install's and matches none of
// these fails the campaign.
struct Explained {
  const char* name;
  const char* why;
};
inline constexpr Explained kExplained[] = {
    {"completed, package left on the card",
     "the last cut fell among the installer's removals after UPDATE.CAM went: the update is whole "
     "in flash, but without UPDATE.CAM the camera no longer starts the installer, so the rest of "
     "the package (or its log) stays on the card for the user to remove"},
};

// "completed", an explained outcome's name, or the failure "not completed".
inline Failure JudgeFinal(const FinalFacts& f, bool* failed) {
  *failed = false;
  if (f.flashWhole && f.regionRight && f.cardAsUncut) return {"completed", {}};
  // Explained: the update is whole, and the last cut fell among the removals after UPDATE.CAM.
  if (f.flashWhole && f.regionRight && f.lastCutOnCard && !f.packageOnCard && f.lastRunFailed)
    return {kExplained[0].name, {}};
  *failed = true;
  return {"not completed", f.why + " (last run: " + f.lastReport + ")"};
}

}  // namespace powercut
