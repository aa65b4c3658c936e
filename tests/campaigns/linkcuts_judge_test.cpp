// The link cuts' verdicts on made-up runs: a clean cut shows no fault, and each kind of fault
// shows on a run that has it, alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "campaigns/linkcuts/judge.h"

namespace {
using namespace linkcuts;

constexpr int64_t kMs = 1000000;  // nanoseconds

Request Block(uint64_t start) {
  Request r;
  r.phase = "file 1";
  r.file = 0;
  r.start = start;
  r.size = 5217;
  r.method = 4;
  r.largestReply = 12;
  return r;
}

// Every call may take 1000 ms and 4 tries; the next program must be answered within 300 ms.
Limits TestLimits() {
  Limits l;
  l.maxTries = 4;
  l.budgetMs = [](const Request&) { return int64_t(1000); };
  l.requests = {Block(0), Block(5217), Block(10434)};
  l.nextBoundMs = 300;
  return l;
}

// The camera frozen in the middle of the second block: the program reported the error 1.1 s
// after the cut, its one call after the cut tried four times within its budget (900 ms of 1000),
// the card holds the first block of the firmware, the server still runs and the next program was
// answered.
Left CleanLeft() {
  Left left;
  Run& run = left.run;
  run.cutMade = true;
  run.reported = true;
  run.ended = 0;
  run.cutNs = 1000 * kMs;
  run.endNs = 1800 * kMs;
  run.result.open = run.result.status = 0;
  run.result.write[0] = -1004;
  run.result.failedStep = 2;
  run.result.failedAtNs = 2100 * kMs;
  run.calls = {{Block(0), 1, 400 * kMs, 1}, {Block(5217), 2, 900 * kMs, 4}};
  left.card = "firmware 5120 B, resources -, UPDATE.CAM -, UPDATE.CRS -";
  left.nextMs = 20;
  return left;
}

std::vector<Fault> Faults(const std::vector<Finding>& found) {
  std::vector<Fault> faults;
  for (const Finding& f : found) faults.push_back(f.fault);
  return faults;
}

TEST(LinkCutsJudge, EachFaultShowsOnARunThatHasIt) {
  struct Case {
    const char* name;
    Kind kind;
    std::function<void(Left&)> make;
    std::vector<Fault> want;
  };
  const Case cases[] = {
      {"clean", Kind::kFrozen, [](Left&) {}, {}},
      {"the run ended before the cut",
       Kind::kFrozen,
       [](Left& l) { l.run.cutMade = false; },
       {Fault::kNotReached}},
      {"hang", Kind::kFrozen, [](Left& l) { l.run.hang = true; }, {Fault::kHang}},
      {"program crashed", Kind::kFrozen, [](Left& l) { l.run.ended = 134; }, {Fault::kCrash}},
      {"program without a report",
       Kind::kFrozen,
       [](Left& l) { l.run.reported = false; },
       {Fault::kCrash}},
      {"killed program that lived on",
       Kind::kClient,
       [](Left& l) { l.run.ended = 0; },
       {Fault::kCrash}},
      {"killed program", Kind::kClient, [](Left& l) { l.run.ended = 137; }, {}},
      {"call over its budget",
       Kind::kFrozen,
       [](Left& l) { l.run.endNs = 1900 * kMs + 1; },
       {Fault::kSlowCall}},
      {"call tried once too often",
       Kind::kFrozen,
       [](Left& l) { l.run.calls[1].tries = 5; },
       {Fault::kTooManyTries}},
      // Behind a closed line the calls after the cut do not show: the program must end within the
      // budgets of the two blocks left.
      {"closed line, ended in time",
       Kind::kLine,
       [](Left& l) { l.run.endNs = l.run.cutNs + 2000 * kMs; },
       {}},
      {"closed line, ended late",
       Kind::kLine,
       [](Left& l) { l.run.endNs = l.run.cutNs + 2001 * kMs; },
       {Fault::kLateEnd}},
      {"damaged card", Kind::kFrozen, [](Left& l) { l.damaged = true; }, {Fault::kDamaged}},
      {"file reported written, not whole",
       Kind::kFrozen,
       [](Left& l) {
         l.run.result.write[0] = 0;
         l.run.result.write[1] = -1004;
       },
       {Fault::kFalseSuccess}},
      {"success over a cut",
       Kind::kFrozen,
       [](Left& l) {
         l.run.result = linkkit::UploadResult{0, 0, {0, 0, 0, 0}, 0};
         l.fileWhole = {true, true, true, true};
       },
       {Fault::kSuccessOverCut}},
      {"server ended",
       Kind::kFrozen,
       [](Left& l) { l.serverAlive = false; },
       {Fault::kServerEnded}},
      {"the server killed is not a server ended",
       Kind::kServer,
       [](Left& l) { l.serverAlive = false; },
       {}},
      {"retransmitted under a new sequence number",
       Kind::kFrozen,
       [](Left& l) { l.run.calls[1].newSeqTries = 3; },
       {Fault::kNewSeqRetry}},
      // The line silent for every try of the second block, then restored: its file reported
      // failed when that call gave up (1000 ms), and first.
      {"silent one call, failed at once",
       Kind::kPause,
       [](Left& l) { l.run.result.failedAtNs = l.run.cutNs + 1000 * kMs; },
       {}},
      {"silent one call, failed later than its budget",
       Kind::kPause,
       [](Left& l) { l.run.result.failedAtNs = l.run.cutNs + 1001 * kMs; },
       {Fault::kNotAtOnce}},
      {"silent one call, a later file reported failed",
       Kind::kPause,
       [](Left& l) {
         l.run.result.write[0] = 0;
         l.run.result.write[1] = -1004;
         l.run.result.failedStep = 3;
         l.run.result.failedAtNs = l.run.cutNs + 900 * kMs;
         l.fileWhole[0] = true;
       },
       {Fault::kNotAtOnce}},
      {"silent one call, its file reported written",
       Kind::kPause,
       [](Left& l) {
         l.run.result = linkkit::UploadResult{0, 0, {0, 0, 0, 0}, 0};
         l.fileWhole = {false, true, true, true};
       },
       {Fault::kFalseSuccess, Fault::kSuccessOverCut, Fault::kNotAtOnce}},
      {"next program slow", Kind::kFrozen, [](Left& l) { l.nextMs = 301; }, {Fault::kSlowNext}},
      {"next program refused", Kind::kFrozen, [](Left& l) { l.next = -1004; }, {Fault::kSlowNext}},
  };
  for (const Case& c : cases) {
    Left left = CleanLeft();
    c.make(left);
    const Cut cut{c.kind, Where::kMid, Block(5217)};
    const std::vector<Finding> found = Judge(cut, Line::kSocket, left, TestLimits());
    EXPECT_EQ(Faults(found), c.want) << c.name << (found.empty() ? "" : ": " + found.front().text);
  }
}

TEST(LinkCutsJudge, FrozenOnAPacedLine) {
  struct Case {
    const char* name;
    std::function<void(linkcuts::Run&, double&)>
        make;  // the run, and the next program's milliseconds
    bool ok;
  };
  const Case cases[] = {
      {"error, calls in budget, next answered", [](linkcuts::Run&, double&) {}, true},
      {"success from a frozen camera",
       [](linkcuts::Run& r, double&) {
         r.result = linkkit::UploadResult{0, 0, {0, 0, 0, 0}, 0};
       },
       false},
      {"a call over its budget", [](linkcuts::Run& r, double&) { r.endNs = 1900 * kMs + 1; },
       false},
      {"a call tried too often", [](linkcuts::Run& r, double&) { r.calls[1].tries = 5; }, false},
      {"next program later than a fresh start and a time-out",
       [](linkcuts::Run&, double& next) { next = 40 + 250 + 1; }, false},
      {"the freeze not reached", [](linkcuts::Run& r, double&) { r.cutMade = false; }, false},
  };
  for (const Case& c : cases) {
    linkcuts::Run run = CleanLeft().run;
    double nextMs = 30;
    c.make(run, nextMs);
    const ThawVerdict v = JudgeThaw(run, TestLimits(), 0, nextMs, 40, 250);
    EXPECT_EQ(v.ok, c.ok) << c.name;
  }
}

TEST(LinkCutsJudge, InstallerTakesOnlyAWholeSet) {
  EXPECT_EQ(JudgeInstaller(true, 0, true), "");
  EXPECT_EQ(JudgeInstaller(true, 0, false), "FAIL: whole set not installed");
  EXPECT_EQ(JudgeInstaller(false, 2, false), "");
  EXPECT_EQ(JudgeInstaller(false, 0, false), "FAIL: cut set not refused");
  EXPECT_EQ(JudgeInstaller(false, 2, true), "FAIL: cut set not refused");
}

}  // namespace
