// The parallel cameras' verdicts on made-up rounds: a clean camera's card, a faulted camera's
// card, the frozen camera's error and the automatic device search.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "campaigns/parallel/judge.h"

namespace {
using namespace parallel;
using linkkit::UploadResult;

// Every step zero: the result a byte-exact upload reports.
const UploadResult kSucceeded{0, 0, {0, 0, 0, 0}, 0};

// An upload that wrote the firmware, then failed on the resources: the card holds the firmware
// whole and the first bytes of the resources.
UploadResult FailedOnFileTwo() {
  // The firmware write returned 0 and the resources write -1004; CardAfterFileTwo is the card that
  // matches this result.
  UploadResult r{0, 0, {0, -1004, 1, 1}, 1};
  r.failedStep = 3;
  return r;
}
Files CardAfterFileTwo() {
  Files f;
  f.paths = {"/SYSTEM/QV410105.BIN", "/SYSTEM/RS410105.BIN", "/SYSTEM/UPDATE.CAM",
             "/SYSTEM/UPDATE.CRS"};
  f.contents = {"firmware", "resources", "installer", "its resources"};
  // "res" is a 3-byte start of "resources" and the last two files are absent, which StartsOnly is
  // expected to accept for this result.
  f.card = {std::string("firmware"), std::string("res"), std::nullopt, std::nullopt};
  return f;
}

TEST(ParallelJudge, CleanRoundWantsTheFourFilesAndNothingElse) {
  // Only a success with the card check {4, 0, 0} passes; a failed upload, three files, or a
  // nonzero second or third count each fail.
  EXPECT_TRUE(CleanRoundOk(kSucceeded, {4, 0, 0}));
  EXPECT_FALSE(CleanRoundOk(FailedOnFileTwo(), {4, 0, 0}));
  EXPECT_FALSE(CleanRoundOk(kSucceeded, {3, 0, 0}));
  EXPECT_FALSE(CleanRoundOk(kSucceeded, {4, 1, 0}));
  EXPECT_FALSE(CleanRoundOk(kSucceeded, {4, 0, 1}));
}

TEST(ParallelJudge, FaultedCameraHoldsOnlyStartsOfItsFiles) {
  struct Case {
    const char* name;
    std::function<void(Files&, UploadResult&)> make;
    std::string want;
  };
  const Case cases[] = {
      {"starts only", [](Files&, UploadResult&) {}, ""},
      {"reported written, absent", [](Files& f, UploadResult&) { f.card[0].reset(); },
       "/SYSTEM/QV410105.BIN reported written, absent"},
      {"reported written, not whole", [](Files& f, UploadResult&) { f.card[0] = "firm"; },
       "/SYSTEM/QV410105.BIN reported written, not whole"},
      {"not a start", [](Files& f, UploadResult&) { f.card[1] = "rex"; },
       "/SYSTEM/RS410105.BIN is not a start of its file"},
      {"longer than its file", [](Files& f, UploadResult&) { f.card[1] = "resources and more"; },
       "/SYSTEM/RS410105.BIN is not a start of its file"},
  };
  for (const Case& c : cases) {
    Files f = CardAfterFileTwo();
    UploadResult r = FailedOnFileTwo();
    c.make(f, r);
    // An empty string means the card holds only starts of its files; otherwise the text names the
    // path at fault, a file reported written but shorter being "not whole" and a longer or
    // different one "not a start".
    EXPECT_EQ(StartsOnly(f, r), c.want) << c.name;
  }
}

TEST(ParallelJudge, RoundWithFaultsCameraByCamera) {
  struct Case {
    const char* name;
    Role role;
    UploadResult result;
    CardCheck card;
    std::string starts;
    bool serverAsExpected;
    std::string want;
  };
  const Case cases[] = {
      {"clean camera, byte-exact", Role::kNone, kSucceeded, {4, 0, 0}, "", true, "ok"},
      {"clean camera, failed",
       Role::kNone,
       FailedOnFileTwo(),
       {1, 0, 0},
       "",
       true,
       "FAIL: not byte-exact"},
      {"clean camera, a file short",
       Role::kNone,
       kSucceeded,
       {3, 0, 0},
       "",
       true,
       "FAIL: not byte-exact"},
      {"killed camera, starts", Role::kKilled, FailedOnFileTwo(), {1, 0, 0}, "", true, "ok"},
      {"noisy camera, byte-exact", Role::kNoisy, kSucceeded, {4, 0, 0}, "", true, "ok"},
      {"frozen camera, a file broken",
       Role::kFrozen,
       FailedOnFileTwo(),
       {1, 0, 0},
       "X is not a start of its file",
       true,
       "FAIL: X is not a start of its file"},
      {"noisy camera, success without the files",
       Role::kNoisy,
       kSucceeded,
       {3, 0, 0},
       "",
       true,
       "FAIL: success without the four files"},
      {"a file of another camera",
       Role::kNone,
       kSucceeded,
       {4, 0, 1},
       "",
       true,
       "FAIL: files not its own"},
      {"a file not its own",
       Role::kKilled,
       FailedOnFileTwo(),
       {1, 1, 0},
       "",
       true,
       "FAIL: files not its own"},
      {"server not as expected",
       Role::kNone,
       kSucceeded,
       {4, 0, 0},
       "",
       false,
       "FAIL: server ended 139"},
  };
  // 139 is passed as the server's status and comes back only in the server failure text; a
  // non-empty starts text is returned after "FAIL: " as it stands.
  for (const Case& c : cases)
    EXPECT_EQ(FaultRoundVerdict(c.role, c.result, c.card, c.starts, c.serverAsExpected, 139),
              c.want)
        << c.name;
}

TEST(ParallelJudge, FrozenCameraAndTheSearch) {
  // 900 ms of a 1000 ms budget passes and 1001 is late; a success is flagged only when the first
  // argument is true, and with it false even a success gives an empty verdict.
  EXPECT_EQ(FrozenVerdict(true, FailedOnFileTwo(), 900, 1000), "");
  EXPECT_EQ(FrozenVerdict(true, FailedOnFileTwo(), 1001, 1000), "the error came late");
  EXPECT_EQ(FrozenVerdict(true, kSucceeded, 0, 1000), "success from a frozen camera");
  EXPECT_EQ(FrozenVerdict(false, kSucceeded, 0, 1000), "");

  // Only this call passes; each call below changes one argument from it, and the trailing comments
  // say what some of those changes stand for.
  EXPECT_TRUE(SearchOk(true, kSucceeded, 1, 4, 1));
  EXPECT_FALSE(SearchOk(false, kSucceeded, 1, 4, 1));
  EXPECT_FALSE(SearchOk(true, FailedOnFileTwo(), 1, 4, 1));
  EXPECT_FALSE(SearchOk(true, kSucceeded, 2, 4, 1));   // written to two cameras
  EXPECT_FALSE(SearchOk(true, kSucceeded, 1, -2, 1));  // on a camera other than the one found
  EXPECT_FALSE(SearchOk(true, kSucceeded, 1, 3, 1));
  EXPECT_FALSE(SearchOk(true, kSucceeded, 1, 4, 2));  // found over USB
}

}  // namespace
