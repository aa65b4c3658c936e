// The line noise campaign's verdicts on made-up runs: each outcome from what a run left, and
// the campaign's failure from its rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "campaigns/noise/judge.h"

namespace {
using namespace noise;

const Files kFiles = {
    {"/SYSTEM/QV410106.BIN", "/SYSTEM/RS410106.BIN", "/SYSTEM/UPDATE.CAM", "/SYSTEM/UPDATE.CRS"},
    {"firmware", "resources", "installer", "its resources"}};

// A run that wrote the first file and failed on the second with -1004: the card holds the
// first whole and a start of the second.
Left FailedOnFileTwo() {
  Left left;
  Report& r = left.report;
  r.open = r.status = r.prepare = 0;
  r.write[0] = 0;
  r.write[1] = -1004;
  r.close = 0;
  left.reported = true;
  left.card = {std::string("firmware"), std::string("reso"), std::nullopt, std::nullopt};
  return left;
}

Left Succeeded() {
  Left left;
  left.report = Report{0, 0, 0, {0, 0, 0, 0}, 0, 0};
  left.reported = true;
  for (size_t i = 0; i < 4; ++i) left.card[i] = kFiles.contents[i];
  return left;
}

TEST(NoiseJudge, EachOutcomeFromWhatARunLeft) {
  struct Case {
    const char* name;
    Left (*base)();
    std::function<void(Left&)> make;
    Outcome want;
    std::string detail;  // its start
  };
  const Case cases[] = {
      {"byte-exact", Succeeded, [](Left&) {}, Outcome::kSucceeded, ""},
      {"failed cleanly", FailedOnFileTwo, [](Left&) {}, Outcome::kFailedCleanly,
       "file 2 failed with -1004"},
      {"hung", FailedOnFileTwo, [](Left& l) { l.ended = false; }, Outcome::kHung,
       "the upload did not end"},
      {"upload crashed", FailedOnFileTwo, [](Left& l) { l.uploadStatus = SIGSEGV; },
       Outcome::kCrashed, "the upload ended without a report"},
      {"upload without a report", FailedOnFileTwo, [](Left& l) { l.reported = false; },
       Outcome::kCrashed, "the upload ended without a report"},
      {"server crashed", FailedOnFileTwo, [](Left& l) { l.serverStatus = SIGABRT; },
       Outcome::kCrashed, "vcam serve did not stop cleanly"},
      {"server did not stop", FailedOnFileTwo, [](Left& l) { l.serverStopped = false; },
       Outcome::kHung, "vcam serve did not stop cleanly"},
      {"file reported written, absent", FailedOnFileTwo, [](Left& l) { l.card[0].reset(); },
       Outcome::kCorrupted, "/SYSTEM/QV410106.BIN reported written but absent"},
      {"file reported written, other bytes", FailedOnFileTwo,
       [](Left& l) { l.card[0] = "firmwarX"; }, Outcome::kCorrupted,
       "/SYSTEM/QV410106.BIN reported written but the card holds 8 other bytes"},
      {"a file that is not a start of its own", FailedOnFileTwo,
       [](Left& l) { l.card[1] = "resX"; }, Outcome::kCorrupted,
       "/SYSTEM/RS410106.BIN on the card (4 bytes) is not a start"},
      {"a file longer than its own", FailedOnFileTwo, [](Left& l) { l.card[1] = "resources!"; },
       Outcome::kCorrupted, "/SYSTEM/RS410106.BIN on the card (10 bytes) is not a start"},
      {"every step succeeded, a file short", Succeeded,
       [](Left& l) {
         l.report.write[2] = kNotReached;
         l.card[2] = "inst";
       },
       Outcome::kCorrupted, "every step reported success but the card"},
      {"stopped without an error", FailedOnFileTwo,
       [](Left& l) { l.report.write[1] = kNotReached; }, Outcome::kCorrupted,
       "the upload stopped without an error"},
  };
  for (const Case& c : cases) {
    Left left = c.base();
    c.make(left);
    const Verdict v = Judge(kFiles, left);
    EXPECT_EQ(v.outcome, c.want) << c.name << ": " << v.detail;
    EXPECT_EQ(v.detail.rfind(c.detail, 0), 0u) << c.name << ": " << v.detail;
  }
}

TEST(NoiseJudge, CampaignFailsOnABadRunOrTooFewExactOnTheMainNoise) {
  auto row = [](const std::string& noise, Line line, int runs, int succeeded) {
    Row r;
    r.noise = noise;
    r.line = line;
    r.runs = runs;
    r.succeeded = succeeded;
    r.failed = runs - succeeded;
    return r;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    bool failed;
    std::vector<std::string> lines;
  };
  std::vector<Row> corrupted = {row("main", Line::kSocket, 6, 6)};
  corrupted[0].corrupted = 1;
  std::vector<Row> hung = {row("other", Line::kSocket, 4, 4)};
  hung[0].hung = 1;
  const Case cases[] = {
      {"all exact",
       {row("main", Line::kSocket, 6, 6), row("main", Line::kSerial, 2, 1)},
       false,
       {}},
      {"half exact is enough", {row("main", Line::kSerial, 2, 1)}, false, {}},
      {"too few exact",
       {row("main", Line::kSerial, 2, 0)},
       true,
       {"FAIL serial: 0 of 2 runs byte-exact, under 50 %"}},
      {"another noise may fail to get through", {row("other", Line::kSocket, 4, 0)}, false, {}},
      {"a corrupted run", corrupted, true, {}},
      {"a hung run", hung, true, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    EXPECT_EQ(JudgeRows(c.rows, "main", 50, &lines), c.failed) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

}  // namespace
