// The power cuts' verdicts on made-up runs and final states: each failure from a run that has it,
// and a trial's verdict from where it left the camera.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "campaigns/powercut/judge.h"

namespace {
using namespace powercut;

// A run cut in the middle of the install: reported, nothing outside the images touched, the flash
// not yet whole and the package still on the card.
RunFacts CutRun() {
  RunFacts r;
  r.code = 3;
  r.report = "power cut after erase 4";
  return r;
}

TEST(PowerCutJudge, EachRunFailureShowsOnARunThatHasIt) {
  struct Case {
    const char* name;
    std::function<void(RunFacts&)> make;
    bool internalUse;
    std::optional<std::string> want;  // the verdict
    std::string why;
  };
  const Case cases[] = {
      {"cut", [](RunFacts&) {}, false, std::nullopt, ""},
      {"whole install, package removed",
       [](RunFacts& r) { r.whole = true, r.packageOnCard = false; }, false, std::nullopt, ""},
      {"hang", [](RunFacts& r) { r.hung = true, r.report = "killed at the deadline of 60 s"; },
       false, "hang", "run 2: killed at the deadline of 60 s"},
      {"ended by a signal",
       [](RunFacts& r) { r.signal = 11, r.report = "ended by signal Segmentation fault"; }, false,
       "crash", "run 2: ended by signal Segmentation fault"},
      {"no report", [](RunFacts& r) { r.code = -1, r.report = "no report from the run"; }, false,
       "crash", "run 2: no report from the run"},
      {"camera unreadable", [](RunFacts& r) { r.readError = "flash.bin: short"; }, false,
       "outside touched", "run 2: flash.bin: short"},
      {"outside touched", [](RunFacts& r) { r.outside = 0x1F0000; }, false, "outside touched",
       "run 2: the flash outside the images differs at 0xFFFF0000"},
      {"package gone over a flash not whole", [](RunFacts& r) { r.packageOnCard = false; }, false,
       "false success",
       "run 2: the package left the card over a flash that is not a whole install's"},
      {"internal use: the package is not the sign", [](RunFacts& r) { r.packageOnCard = false; },
       true, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    RunFacts r = CutRun();
    c.make(r);
    const std::optional<Failure> f = JudgeRun(r, "run 2", c.internalUse);
    EXPECT_EQ(f ? std::optional<std::string>(f->verdict) : std::nullopt, c.want) << c.name;
    if (f) {
      EXPECT_EQ(f->why, c.why) << c.name;
    }
  }
}

TEST(PowerCutJudge, TrialVerdictFromWhereItLeftTheCamera) {
  // The update whole, the last cut among the removals after UPDATE.CAM went, and the next run
  // refused to start: explained. Anything less is not completed.
  FinalFacts explained;
  explained.flashWhole = explained.regionRight = true;
  explained.why = "card differs: SYSTEM/UPDATE.CRS";
  explained.lastCutOnCard = true;
  explained.packageOnCard = false;
  explained.lastRunFailed = true;
  explained.lastReport = "no UPDATE.CAM";
  struct Case {
    const char* name;
    std::function<void(FinalFacts&)> make;
    std::string verdict;
  };
  const Case cases[] = {
      {"as the uncut install", [](FinalFacts& f) { f.cardAsUncut = true; }, "completed"},
      {"package left after a cut among the removals", [](FinalFacts&) {}, kExplained[0].name},
      {"flash not whole", [](FinalFacts& f) { f.flashWhole = false; }, "not completed"},
      {"region not changed", [](FinalFacts& f) { f.regionRight = false; }, "not completed"},
      {"last cut elsewhere", [](FinalFacts& f) { f.lastCutOnCard = false; }, "not completed"},
      {"package still there", [](FinalFacts& f) { f.packageOnCard = true; }, "not completed"},
      {"last run did not refuse", [](FinalFacts& f) { f.lastRunFailed = false; }, "not completed"},
      {"as uncut but the flash", [](FinalFacts& f) { f.cardAsUncut = true, f.flashWhole = false; },
       "not completed"},
  };
  for (const Case& c : cases) {
    FinalFacts f = explained;
    c.make(f);
    bool failed = false;
    const Failure v = JudgeFinal(f, &failed);
    EXPECT_EQ(v.verdict, c.verdict) << c.name;
    EXPECT_EQ(failed, c.verdict == "not completed") << c.name;
    if (failed) {
      EXPECT_EQ(v.why, "card differs: SYSTEM/UPDATE.CRS (last run: no UPDATE.CAM)") << c.name;
    }
  }
}

// An uncut install is held to its scenario's counts both ways: the faulty chip's install that
// retries a program without erasing again takes 12 erases where 15 are expected.
TEST(PowerCutJudge, UncutInstallHeldToItsOperationCounts) {
  const OperationCounts faulty{15, 262273, 11};
  struct Case {
    OperationCounts took;
    std::string why;
  } cases[] = {
      {{15, 262273, 11}, ""},
      {{12, 262273, 11}, "12 sector erases where 15 were expected"},
      {{16, 262273, 11}, "16 sector erases where 15 were expected"},
      {{15, 262144, 9},
       "262144 word programs where 262273 were expected, 9 card changes where 11 were expected"},
  };
  for (const Case& c : cases) EXPECT_EQ(JudgeCounts(faulty, c.took), c.why);
}

// A verdict whose chance never came is named, so a short form that misses it is visible.
TEST(PowerCutJudge, VerdictsNoRunReachedAreNamed) {
  Reached r{4, 40, 20, 2, 10};
  EXPECT_EQ(ReachedReport(r).find("NOT REACHED"), std::string::npos);
  r.lastImageCuts = 0;
  const std::string report = ReachedReport(r);
  EXPECT_NE(
      report.find("false success while the last image was programmed: 0 cut runs NOT REACHED"),
      std::string::npos)
      << report;
  EXPECT_EQ(report.find("NOT REACHED"), report.rfind("NOT REACHED"));
}

}  // namespace
