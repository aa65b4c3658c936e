// The pull campaign: what one `camctl pull` run left (the folder it wrote, the camera's card, what
// it printed, how it ended) and the verdicts on it. The judge is pure: from the camera's files as
// the card first held them and the states before and after a run, to the faults the run shows, so
// that a verdict can be read, changed and tested without a camera.
#pragma once

#include <csignal>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace pullcamp {

// Files by their path below the folder pulled into, which is the camera's path without its first
// "/" ("DCIM/100QV410/CIMG0001.JPG"), with their bytes.
using Files = std::map<std::string, std::string>;

// What the folder and the card held at one moment.
struct State {
  Files disk;                            // the folder's files under their own names
  std::vector<std::string> temporaries;  // the folder's temporary files (".NAME.PID-N-M.tmp")
  std::set<std::string> card;            // the camera files of the run's choice still on the card
};

// How one run went, as the campaign saw it.
struct RunSeen {
  int ended = -1;       // its exit status, or 128 + the signal that ended it
  bool hang = false;    // still running at the deadline, and killed then
  bool killed = false;  // the campaign killed it on purpose (a cut of the program itself)
  bool remove = false;  // the run was asked to --delete
  bool mustEnd =
      false;  // the line stayed whole or came back within the link's tries: it must finish
  bool serverKilled = false, serverAlive = true;
  std::vector<std::string> fetched;  // the files it said it saved ("DCIM/..."), in order
};

enum class Fault {
  kHang,           // the run did not end within its deadline
  kCrash,          // the run or the server ended otherwise than as it may
  kNotExact,       // a file on disk is not byte-exact with the camera's
  kLeftOver,       // a temporary or partial file is left after a run that was not killed
  kDeletedUnsafe,  // a file is gone from the camera that the folder does not hold byte-exact
  kNotTheRest,     // the run fetched a file the folder held, or ended well without the rest
  kFalseSuccess,   // the run ended 0 with a file of the camera missing, or (--delete) still on it
  kNotFinished,    // a run that must finish did not
};
struct Finding {
  Fault fault;
  std::string text;
};

inline const char* Name(Fault f) {
  switch (f) {
    case Fault::kHang: return "hang";
    case Fault::kCrash: return "crash";
    case Fault::kNotExact: return "not byte-exact";
    case Fault::kLeftOver: return "partial or temporary file left";
    case Fault::kDeletedUnsafe: return "deleted, not on disk byte-exact";
    case Fault::kNotTheRest: return "not exactly the rest";
    case Fault::kFalseSuccess: return "false success";
    case Fault::kNotFinished: return "not finished";
  }
  return "";
}

// Every fault one run shows. camera: the files of the run's choice as the card held them before
// the first run; before and after: the folder and the card around this run.
inline std::vector<Finding> Judge(const Files& camera, const State& before, const State& after,
                                  const RunSeen& run) {
  std::vector<Finding> found;
  if (run.hang) found.push_back({Fault::kHang, "killed at its deadline"});
  // A run may end 0, 1 (a file refused) or 3 (the camera gone); killed, it ends by our signal.
  const bool endedAsItMay =
      run.killed ? run.ended == 128 + SIGKILL : run.ended == 0 || run.ended == 1 || run.ended == 3;
  if (!run.hang && !endedAsItMay)
    found.push_back({Fault::kCrash, "camctl ended " + std::to_string(run.ended)});
  if (!run.serverKilled && !run.serverAlive)
    found.push_back({Fault::kCrash, "the server ended though it was not killed"});

  // Every file on disk is the camera's, byte for byte; a start of it is a partial file.
  for (const auto& [path, bytes] : after.disk) {
    const auto it = camera.find(path);
    if (it == camera.end()) {
      found.push_back({Fault::kNotExact, path + " is no file of the camera's"});
    } else if (bytes != it->second) {
      const bool start =
          bytes.size() < it->second.size() && it->second.compare(0, bytes.size(), bytes) == 0;
      found.push_back({start ? Fault::kLeftOver : Fault::kNotExact,
                       path + " holds " + std::to_string(bytes.size()) + " bytes, " +
                           (start ? "a start of" : "not") + " the camera's " +
                           std::to_string(it->second.size())});
    }
  }
  if (!run.killed && !after.temporaries.empty())
    found.push_back({Fault::kLeftOver, after.temporaries.front() + " left (" +
                                           std::to_string(after.temporaries.size()) +
                                           " temporaries)"});

  // Nothing leaves the camera that the folder does not hold byte-exact.
  for (const auto& [path, bytes] : camera) {
    if (after.card.count(path)) continue;
    const auto it = after.disk.find(path);
    if (it == after.disk.end() || it->second != bytes)
      found.push_back({Fault::kDeletedUnsafe,
                       path + " removed from the camera, " +
                           (it == after.disk.end() ? "absent" : "not byte-exact") + " on disk"});
  }

  // What the run fetched: never a file the folder held, and when it ended well, all the rest.
  std::set<std::string> fetched(run.fetched.begin(), run.fetched.end());
  std::set<std::string> rest;
  for (const auto& [path, bytes] : camera)
    if (!before.disk.count(path) && before.card.count(path)) rest.insert(path);
  for (const std::string& path : run.fetched) {
    if (before.disk.count(path))
      found.push_back({Fault::kNotTheRest, path + " fetched again though the folder held it"});
    else if (!rest.count(path))
      found.push_back({Fault::kNotTheRest, path + " fetched, not a file the camera had to give"});
  }
  if (run.ended == 0) {
    for (const std::string& path : rest)
      if (!fetched.count(path))
        found.push_back({Fault::kNotTheRest, path + " missing, not fetched by a run that ended 0"});
    for (const auto& [path, bytes] : camera) {
      if (!after.disk.count(path))
        found.push_back({Fault::kFalseSuccess, path + " not on disk after a run that ended 0"});
      else if (run.remove && after.card.count(path))
        found.push_back(
            {Fault::kFalseSuccess, path + " still on the camera after --delete ended 0"});
    }
  }
  if (run.mustEnd && !run.hang && run.ended != 0)
    found.push_back(
        {Fault::kNotFinished, "ended " + std::to_string(run.ended) + " on a line that worked"});
  return found;
}

}  // namespace pullcamp
