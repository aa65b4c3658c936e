// The line noise campaign's verdicts on made-up runs: each outcome from what a run left, and
// the campaign's failure from its rows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "campaigns/noise/judge.h"

namespace {
using namespace noise;

// Four card paths paired by index with the contents each should end up holding; Judge compares
// what the card holds at each index with the content at the same index, and the short contents
// keep the byte counts in the expected details small, such as 8 for firmware.
const Files kFiles = {
    {"/SYSTEM/QV410106.BIN", "/SYSTEM/RS410106.BIN", "/SYSTEM/UPDATE.CAM", "/SYSTEM/UPDATE.CRS"},
    {"firmware", "resources", "installer", "its resources"}};

// A run that wrote the first file and failed on the second with -1004: the card holds the
// first whole and a start of the second.
Left FailedOnFileTwo() {
  Left left;
  Report& r = left.report;
  // Every step before the second write reports zero, so -1004 on write[1] is what the
  // clean-failure case names as file 2 failing with -1004.
  r.open = r.status = r.prepare = 0;
  r.write[0] = 0;
  r.write[1] = -1004;
  r.close = 0;
  left.reported = true;
  // "reso" is a 4-byte start of "resources" and the last two files are absent; this is the card a
  // clean failure is expected to leave, and each case below spoils one part of it.
  left.card = {std::string("firmware"), std::string("reso"), std::nullopt, std::nullopt};
  return left;
}

Left Succeeded() {
  Left left;
  // Every step reports zero, and the loop below puts each expected content on the card byte for
  // byte.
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
    // Only a prefix: the check at the end of the loop accepts any detail that begins with it, so
    // the empty detail of the byte-exact case matches anything.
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
         // The third write marked as not reached while the card holds "inst", 4 of the 9 bytes of
         // "installer": no step reported an error yet a file is short, which the case expects to
         // be called corrupted.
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
    // rfind with a start of 0 can only match at position 0, so it returns 0 exactly when v.detail
    // begins with c.detail.
    EXPECT_EQ(v.detail.rfind(c.detail, 0), 0u) << c.name << ": " << v.detail;
  }
}

TEST(NoiseJudge, CampaignFailsOnABadRunOrTooFewExactOnTheMainNoise) {
  // Every run that was not byte-exact counts as failed, for example 2 runs with 1 succeeded gives
  // failed 1; the other counters stay at their defaults unless a case sets them.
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
  // Rows expected to fail the campaign without writing a line: one corrupted run on the main
  // noise, one hung run on the other.
  std::vector<Row> corrupted = {row("main", Line::kSocket, 6, 6)};
  corrupted[0].corrupted = 1;
  std::vector<Row> hung = {row("other", Line::kSocket, 4, 4)};
  hung[0].hung = 1;
  // One retried write answered from the cache yet also applied twice; its fault text is expected
  // back in parentheses at the end of the failure line.
  std::vector<Row> twice = {row("other", Line::kSocket, 4, 4)};
  twice[0].writeRetries = twice[0].writeRetriesFromCache = twice[0].writesTwice = 1;
  twice[0].twiceFault = "seed 3: x";
  // Two retried writes with only one answered from the cache: the expected line reports 1 of 2 and
  // empty parentheses, since no fault text is set.
  std::vector<Row> notCached = {row("other", Line::kSocket, 4, 4)};
  notCached[0].writeRetries = 2;
  notCached[0].writeRetriesFromCache = 1;
  std::vector<Row> cached = {row("main", Line::kSocket, 4, 4)};
  cached[0].writeRetries = cached[0].writeRetriesFromCache = 3;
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
      {"retries answered from the cache", cached, false, {}},
      {"a write applied twice",
       twice,
       true,
       {"FAIL socket, other: 1 writes applied twice, 1 of 1 retried writes answered from the cache "
        "(seed 3: x)"}},
      {"a retry not answered from the cache",
       notCached,
       true,
       {"FAIL socket, other: 0 writes applied twice, 1 of 2 retried writes answered from the cache "
        "()"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // "main" names the noise held to a share of byte-exact runs and 50 is that share in percent:
    // on main 1 of 2 passes and 0 of 2 fails, while the other noise passes with 0 of 4.
    EXPECT_EQ(JudgeRows(c.rows, "main", 50, &lines), c.failed) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// A trace line of one frame: its head (9 bytes), the payload given, a CRC (4 bytes).
std::string Frame(char dir, int seq, const std::string& what, const std::string& payloadHex) {
  // Two bytes after offset 0 and the seven fixed ones make the nine-byte head; the four bytes at
  // the end stand for the CRC.
  return std::string(1, dir) + " seq " + std::to_string(seq) + " " + what + " bytes 0: 51 4c " +
         "00 2e 00 00 00 10 0b" + payloadHex + " de ad be ef\n";
}
// The two payloads differ only in their last byte, so the cases can tell a repeat of one block
// from the next block.
const std::string kWriteA = " 00 00 00 0c 47 0a";  // a block of one file
const std::string kWriteB = " 00 00 00 0c 47 0b";  // the next block
std::string Write(int seq, const std::string& payload) {
  return Frame('>', seq, "Exchange 71 write file", payload);
}
std::string Reply(int seq) { return Frame('<', seq, "Exchange empty reply", ""); }

TEST(NoiseJudge, WritesInTheServersTrace) {
  struct Case {
    const char* name;
    std::string trace;
    int run, damaged, retried, fromCache, twice;
  };
  // A noise line saying the reply to sequence 4 was dropped; the cases expect the write before it
  // to count as damaged and a following write of the same payload as its retry.
  const std::string lost = "! noise: reply seq 4 dropped\n";
  const Case cases[] = {
      {"each write once", Write(4, kWriteA) + Reply(4) + Write(5, kWriteB) + Reply(5), 2, 0, 0, 0,
       0},
      {"a lost reply, the retry answered from the cache",
       Write(4, kWriteA) + Reply(4) + lost + Write(4, kWriteA) + Write(5, kWriteB) + Reply(5), 2, 1,
       1, 1, 0},
      {"a lost reply, the retry under a new sequence number run again",
       Write(4, kWriteA) + Reply(4) + lost + Write(9, kWriteA) + Reply(9), 2, 1, 1, 0, 1},
      {"a lost reply, the retry under its own sequence number run again",
       Write(4, kWriteA) + Reply(4) + lost + Write(4, kWriteA) + Reply(4), 2, 1, 1, 0, 1},
      {"a late reply, the call given up, the next write is another",
       Write(4, kWriteA) + Reply(4) + "! noise: reply seq 4 late 300 ms\n" + Write(5, kWriteB) +
           Reply(5),
       2, 1, 0, 0, 0},
      {"a damaged reply to another method is not a write's",
       Frame('>', 4, "ReadStatusRecord", " 00") + Frame('<', 4, "ReadStatusRecord", " 01") + lost +
           Frame('>', 4, "ReadStatusRecord", " 00"),
       0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const TraceWrites t = JudgeTrace(c.trace);
    // In these cases a retry is expected to count toward fromCache when no reply follows it in the
    // trace, and toward twice when it gets a reply of its own, under its old or a new sequence
    // number.
    EXPECT_EQ(t.run, c.run) << c.name;
    EXPECT_EQ(t.damaged, c.damaged) << c.name;
    EXPECT_EQ(t.retried, c.retried) << c.name;
    EXPECT_EQ(t.fromCache, c.fromCache) << c.name;
    EXPECT_EQ(t.twice, c.twice) << c.name;
    // A fault text is expected exactly when some write ran twice.
    EXPECT_EQ(t.fault.empty(), c.twice == 0) << c.name << ": " << t.fault;
  }
}

}  // namespace
