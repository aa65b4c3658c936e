// The pull campaign's verdicts on made-up runs: a run cut half way that left whole files shows no
// fault, and each kind of fault shows on a run that has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "campaigns/pull/judge.h"

namespace {
using namespace pullcamp;

// A card of three files: a picture with its clip and another picture.
const Files kCamera = {{"DCIM/100QV410/CIMG0001.JPG", "picture one"},
                       {"DCIM/100QV410/CIMG0002.JPG", "picture two"},
                       {"DCIM/100QV410/CIMG0002.WAV", "its clip"}};

// Only the card is filled, with every path of kCamera; disk and temporaries keep their defaults,
// so the run starts with nothing fetched.
State Before() {
  State s;
  for (const auto& [path, bytes] : kCamera) s.card.insert(path);
  return s;
}

// The line went at the third file: the first two are on disk whole, camctl said the camera was
// gone (exit 3), the card is as it was.
struct Case {
  const char* name;
  // Edits the baselines that the loop builds fresh, so a case writes only what differs from the
  // cut run.
  std::function<void(State& before, State& after, RunSeen& run)> change;
  // May be listed in any order, because the loop sorts it before comparing with Faults.
  std::vector<Fault> expected;
};

// The cut run's record: it ended with 3 and fetched both pictures but not the clip.
RunSeen CutRun() {
  RunSeen run;
  run.ended = 3;
  run.fetched = {"DCIM/100QV410/CIMG0001.JPG", "DCIM/100QV410/CIMG0002.JPG"};
  return run;
}

// Built from Before, so the card still holds all three files. The two fetched pictures sit on disk
// with exactly kCamera's bytes, and the clip is absent.
State CutAfter() {
  State s = Before();
  s.disk = {{"DCIM/100QV410/CIMG0001.JPG", "picture one"},
            {"DCIM/100QV410/CIMG0002.JPG", "picture two"}};
  return s;
}

// Reduces findings to their distinct faults in sorted order, so several findings of one fault, in
// any order, compare equal to one expected entry. For example, {kNotExact, kCrash, kNotExact}
// becomes {kCrash, kNotExact}.
std::vector<Fault> Faults(const std::vector<Finding>& found) {
  std::vector<Fault> faults;
  for (const Finding& f : found) faults.push_back(f.fault);
  std::sort(faults.begin(), faults.end());
  faults.erase(std::unique(faults.begin(), faults.end()), faults.end());
  return faults;
}

TEST(PullJudge, EachFaultShowsOnARunThatHasIt) {
  const std::string clip = "DCIM/100QV410/CIMG0002.WAV", one = "DCIM/100QV410/CIMG0001.JPG";
  const std::vector<Case> cases = {
      {"cut half way, whole files", [](State&, State&, RunSeen&) {}, {}},
      {"killed, its temporary left",
       [](State&, State& a, RunSeen& r) {
         // A killed run that ended by SIGKILL may leave its temporary without fault. The
         // "temporary left by a run not killed" case below leaves the same file and expects
         // kLeftOver.
         r.killed = true, r.ended = 128 + SIGKILL,
         a.temporaries = {"DCIM/100QV410/.CIMG0002.WAV.7-0-1.tmp"};
       },
       {}},
      {"the next run fetches the rest",
       [&](State& b, State& a, RunSeen& r) {
         // The cut run's result becomes this run's starting point. This run fetches only the clip
         // and ends 0 with mustEnd set, so every file is whole on disk.
         b = CutAfter(), a.disk = CutAfter().disk, a.disk[clip] = "its clip";
         r.ended = 0, r.mustEnd = true, r.fetched = {clip};
       },
       {}},
      {"--delete removes what is on disk whole",
       [&](State&, State& a, RunSeen& r) {
         // All three files are whole on disk, so clearing the card is no fault. Erasing a file
         // that is absent on disk gives kDeletedUnsafe below.
         a.disk[clip] = "its clip", a.card.clear(), r.ended = 0, r.remove = true,
         r.fetched.push_back(clip);
       },
       {}},
      {"hang",
       [](State&, State&, RunSeen& r) { r.hang = true, r.ended = 128 + SIGKILL; },
       {Fault::kHang}},
      {"crash", [](State&, State&, RunSeen& r) { r.ended = 128 + SIGSEGV; }, {Fault::kCrash}},
      {"killed, ended otherwise",
       [](State&, State&, RunSeen& r) { r.killed = true; },
       {Fault::kCrash}},
      {"the server ended unasked",
       [](State&, State&, RunSeen& r) { r.serverAlive = false; },
       {Fault::kCrash}},
      {"a file kept whose read failed",
       [&](State&, State& a, RunSeen&) { a.disk[clip] = std::string(8, '\0'); },
       {Fault::kNotExact}},
      {"a file the camera has not",
       [](State&, State& a, RunSeen&) { a.disk["DCIM/X.JPG"] = "x"; },
       {Fault::kNotExact}},
      {"a partial file under its name",
       [&](State&, State& a, RunSeen&) { a.disk[clip] = "its"; },
       {Fault::kLeftOver}},
      {"a temporary left by a run not killed",
       [](State&, State& a, RunSeen&) {
         // Same temporary as the killed case, but run.killed stays false, which is what turns it
         // into kLeftOver.
         a.temporaries = {"DCIM/100QV410/.CIMG0002.WAV.7-0-1.tmp"};
       },
       {Fault::kLeftOver}},
      {"removed, absent on disk",
       [&](State&, State& a, RunSeen&) { a.card.erase(clip); },
       {Fault::kDeletedUnsafe}},
      {"removed, on disk otherwise",
       [&](State&, State& a, RunSeen&) { a.card.erase(one), a.disk[one] = "picture 1"; },
       {Fault::kNotExact, Fault::kDeletedUnsafe}},
      {"a held file fetched again",
       [&](State& b, State&, RunSeen&) { b.disk[one] = "picture one"; },
       {Fault::kNotTheRest}},
      {"ended 0 without the rest",
       [](State&, State&, RunSeen& r) { r.ended = 0; },
       {Fault::kNotTheRest, Fault::kFalseSuccess}},
      {"--delete ended 0, a file still on the camera",
       [&](State&, State& a, RunSeen& r) {
         // The run ended 0 while removing, yet the clip is still on the card, so success is false
         // even though the clip was fetched.
         a.disk[clip] = "its clip", a.card = {clip}, r.ended = 0, r.remove = true,
         r.fetched.push_back(clip);
       },
       {Fault::kFalseSuccess}},
      {"a run on a working line that did not finish",
       [](State&, State&, RunSeen& r) { r.mustEnd = true; },
       {Fault::kNotFinished}},
  };
  // Each case starts from freshly built before, after and run, so one case's change never reaches
  // the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State before = Before(), after = CutAfter();
    RunSeen run = CutRun();
    c.change(before, after, run);
    // Sorted copy, to match the order Faults returns.
    std::vector<Fault> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Faults(Judge(kCamera, before, after, run)), expected);
  }
}

}  // namespace
