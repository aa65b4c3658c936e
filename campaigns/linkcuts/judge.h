// Link cuts: what a cut is, what its run left, and the verdicts on them. The judges are pure:
// from a cut, what the program and the relay saw and what the card and the server held after it,
// to the faults it shows, so that a verdict can be read, changed and tested without a camera.
#pragma once

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "campaigns/linkkit/upload_result.h"

namespace linkcuts {

enum class Line { kSocket, kSerial };
enum class Kind { kServer, kLine, kClient, kFrozen, kSilent, kPause };
enum class Where { kBefore, kMid, kUnanswered };
inline const char* Name(Line l) { return l == Line::kSocket ? "socket" : "serial"; }
inline const char* Name(Kind k) {
  switch (k) {
    case Kind::kServer: return "server killed";
    case Kind::kLine: return "line closed";
    case Kind::kClient: return "client killed";
    case Kind::kFrozen: return "server frozen";
    case Kind::kSilent: return "line silent";
    case Kind::kPause: return "silent one call";
  }
  return "";
}
inline const char* Name(Where w) {
  return w == Where::kBefore ? "before" : w == Where::kMid ? "mid-frame" : "unanswered";
}

// One request in the program's byte stream: its phase of the upload ("open", "status",
// "folder", "delete", "file N", "signal", "close"), where it lies, and the largest reply it may
// get (an Exchange's reply capacity; otherwise a thumbnail's 16,384 bytes, the largest record).
struct Request {
  std::string phase;
  int file = -1, index = 0;  // a write: the file (0..3) and the block
  uint64_t start = 0, size = 0;
  uint8_t method = 0;
  size_t largestReply = 0;
};

struct Cut {
  Kind kind;
  Where where;
  Request req;
  uint64_t at() const {
    return where == Where::kBefore ? req.start
           : where == Where::kMid  ? req.start + req.size / 2
                                   : req.start + req.size;
  }
  std::string Place() const {
    return req.file >= 0
               ? "block " + std::to_string(req.index) + " of file " + std::to_string(req.file + 1)
               : req.phase;
  }
  // The relay closed the program's line at the cut, so the calls after it do not show.
  bool Hidden(Line line) const {
    return kind == Kind::kLine || (kind == Kind::kServer && line == Line::kSocket);
  }
};

// One call of the program as the relay saw it: when its first try went out, and its tries. A
// try is known by its method and payload: a request that repeats the call's before any reply to
// it came back is a retransmission, whatever its sequence number.
struct Call {
  Request req;
  uint8_t seq = 0;
  int64_t firstNs = 0;
  int tries = 0;
  int newSeqTries = 0;  // retransmissions sent under another sequence number than the first try's
};

// What one upload through the relay came to.
struct Run {
  bool reported = false;  // the program wrote its result
  linkkit::UploadResult result;
  int ended = -1;  // the program's exit status, or 128 + signal
  bool hang = false;
  bool cutMade = false;
  int64_t cutNs = 0, endNs = 0;
  std::string sent;         // the program's bytes, when recording
  std::vector<Call> calls;  // the calls after the cut, with their tries
};

// What a cut's run left behind: the program's run, the card, the server and the next program.
struct Left {
  Run run;
  std::string card;                 // the card's state (CardState)
  bool damaged = false;             // a file holds anything but a start of its package file
  bool whole = false;               // all four files whole
  std::array<bool, 4> fileWhole{};  // each file whole
  bool serverAlive = true;
  int serverEnded = -1;
  int16_t next = 0;  // the next program's open and status read
  double nextMs = 0;
};

// What the verdicts measure against: the link's tries, each call's budget by the documented
// time-outs, the requests of a whole upload (for the calls a closed line hides) and the bound on
// the next program.
struct Limits {
  int maxTries = 4;
  std::function<int64_t(const Request&)> budgetMs;
  std::vector<Request> requests;
  double nextBoundMs = 0;
};

enum class Fault {
  kNotReached,      // the run ended before the cut's byte
  kHang,            // the program outlived the hang deadline
  kCrash,           // the program ended otherwise than as it should
  kLateEnd,         // behind a closed line, the program outlived the budgets of the calls left
  kSlowCall,        // a call outlived its budget
  kTooManyTries,    // a call tried more often than the link does
  kDamaged,         // the card holds a file that is not a start of its package file
  kFalseSuccess,    // a file reported written is not whole on the card
  kSuccessOverCut,  // the whole upload reported succeeded, the card not whole
  kServerEnded,     // the server ended though it was not the one killed
  kSlowNext,        // the next program failed, or was answered later than a fresh start allows
  kNewSeqRetry,     // a retransmission under a new sequence number: the camera runs it again
  kNotAtOnce,       // after a call silenced whole, a failure reported at another step or later
};
struct Finding {
  Fault fault;
  std::string text;
};

inline std::string Fixed(double v, int digits = 1) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// The calls the relay saw that were under way at the cut or after it, with the time each took
// (up to the next call's first try, or the program's end).
struct TimedCall {
  const Call* call;
  double ms;
};
inline std::vector<TimedCall> CallsFromTheCut(const Run& run, bool hidden) {
  std::vector<TimedCall> timed;
  for (size_t i = 0; i < run.calls.size(); ++i) {
    const Call& c = run.calls[i];
    const int64_t endNs = i + 1 < run.calls.size() ? run.calls[i + 1].firstNs : run.endNs;
    // Behind a closed line the last call the relay saw is the one the line's end cut.
    if (endNs < run.cutNs || (hidden && i + 1 == run.calls.size())) continue;
    timed.push_back({&c, double(endNs - c.firstNs) / 1e6});
  }
  return timed;
}

// The program's own verdicts: it ended as it should, and every call going on at the cut or after
// it ended within its budget, with no more tries than the link makes. A line the relay closed
// hides the calls after the cut: then the program must end within the budgets of every call the
// upload makes from the cut on.
inline void JudgeProgram(const Cut& cut, Line line, const Run& run, const Limits& limits,
                         std::vector<Finding>* found) {
  if (cut.kind == Kind::kClient) {
    if (run.ended != 128 + SIGKILL)
      found->push_back({Fault::kCrash, "program ended " + std::to_string(run.ended)});
    return;
  }
  if (!run.reported || run.ended != 0) {
    found->push_back({Fault::kCrash, "program crashed (" + std::to_string(run.ended) + ")"});
    return;
  }
  const bool hidden = cut.Hidden(line);
  if (hidden) {
    int64_t rest = 0;
    for (const Request& q : limits.requests)
      if (q.start >= cut.req.start) rest += limits.budgetMs(q);
    const double ms = double(run.endNs - run.cutNs) / 1e6;
    if (ms > double(rest))
      found->push_back({Fault::kLateEnd, "the program ended " + Fixed(ms) +
                                             " ms after the cut, budget of the calls left " +
                                             std::to_string(rest) + " ms"});
  }
  for (const TimedCall& t : CallsFromTheCut(run, hidden)) {
    const int64_t budget = limits.budgetMs(t.call->req);
    const std::string call = "call (method " + std::to_string(t.call->req.method) + ")";
    if (t.ms > double(budget))
      found->push_back({Fault::kSlowCall, call + " took " + Fixed(t.ms) + " ms, budget " +
                                              std::to_string(budget) + " ms"});
    if (t.call->tries > limits.maxTries)
      found->push_back(
          {Fault::kTooManyTries, call + " tried " + std::to_string(t.call->tries) + " times"});
  }
  for (const Call& c : run.calls)
    if (c.newSeqTries > 0)
      found->push_back({Fault::kNewSeqRetry, "call (method " + std::to_string(c.req.method) +
                                                 ") retransmitted under a new sequence number " +
                                                 std::to_string(c.newSeqTries) + " times"});
}

// The step a temporary cut silenced (UploadResult::failedStep's numbering): the block's file, or
// the signal; -1 for any other place.
inline int StepOf(const Request& r) {
  if (r.file >= 0) return 2 + r.file;
  return r.phase == "signal" ? 7 : -1;
}

// A line silent for every try of one call, then restored: that call cannot have succeeded, so the
// program reports its step failed, first of all, and when that call gave up (within its budget
// from the cut), not at a later call.
inline void JudgeAtOnce(const Cut& cut, const Run& run, const Limits& limits,
                        std::vector<Finding>* found) {
  if (cut.kind != Kind::kPause || !run.reported) return;
  const int step = StepOf(cut.req);
  const double ms = double(run.result.failedAtNs - run.cutNs) / 1e6;
  const int64_t budget = limits.budgetMs(cut.req);
  if (run.result.failedStep < 0)
    found->push_back({Fault::kNotAtOnce,
                      "no failure reported, the silenced call was step " + std::to_string(step)});
  else if (run.result.failedStep != step)
    found->push_back({Fault::kNotAtOnce, "step " + std::to_string(run.result.failedStep) +
                                             " reported failed, the silenced call was step " +
                                             std::to_string(step)});
  else if (ms > double(budget))
    found->push_back({Fault::kNotAtOnce, "reported failed " + Fixed(ms) +
                                             " ms after the cut, the silenced call's budget " +
                                             std::to_string(budget) + " ms"});
}

// What the card holds against what the program was told: nothing but starts of the package's
// files, every file reported written whole, and no success over a card that is not whole.
inline void JudgeCard(const Left& left, std::vector<Finding>* found) {
  if (left.damaged) found->push_back({Fault::kDamaged, "card damaged: " + left.card});
  if (!left.run.reported) return;
  for (int i = 0; i < 4; ++i)
    if (left.run.result.write[i] == 0 && !left.fileWhole[size_t(i)])
      found->push_back(
          {Fault::kFalseSuccess, "file " + std::to_string(i + 1) + " reported written, not whole"});
  if (left.run.result.Succeeded() && !left.whole)
    found->push_back({Fault::kSuccessOverCut, "success over a cut"});
}

// Every fault one cut shows, in the order they are printed.
inline std::vector<Finding> Judge(const Cut& cut, Line line, const Left& left,
                                  const Limits& limits) {
  std::vector<Finding> found;
  if (!left.run.cutMade) found.push_back({Fault::kNotReached, "cut not reached"});
  if (left.run.hang) found.push_back({Fault::kHang, "hang"});
  JudgeProgram(cut, line, left.run, limits, &found);
  JudgeCard(left, &found);
  JudgeAtOnce(cut, left.run, limits, &found);
  // The server: still running unless it was the one killed.
  if (cut.kind != Kind::kServer && !left.serverAlive)
    found.push_back({Fault::kServerEnded, "server ended " + std::to_string(left.serverEnded)});
  if (left.next != 0 || left.nextMs > limits.nextBoundMs)
    found.push_back({Fault::kSlowNext, "next program: " + std::to_string(left.next) + " after " +
                                           Fixed(left.nextMs) + " ms"});
  return found;
}

// The camera frozen on a paced line, thawed once the program reported: the cut made, no hang, an
// error reported, every call from the cut within its budget and its tries, and the next program
// answered within one reply time-out of a fresh start.
struct ThawVerdict {
  double slowestMs = 0, slowestBudgetMs = 0;
  int tries = 0;
  bool ok = false;
};
inline ThawVerdict JudgeThaw(const Run& run, const Limits& limits, int16_t next, double nextMs,
                             double freshMs, int timeoutMs) {
  ThawVerdict v;
  bool late = false;
  for (const TimedCall& t : CallsFromTheCut(run, false)) {
    v.tries = std::max(v.tries, t.call->tries);
    const double budget = double(limits.budgetMs(t.call->req));
    if (t.ms > v.slowestMs) v.slowestMs = t.ms, v.slowestBudgetMs = budget;
    late = late || t.ms > budget;
  }
  v.ok = run.cutMade && !run.hang && run.reported && !run.result.Succeeded() && !late &&
         v.tries <= limits.maxTries && next == 0 && nextMs <= freshMs + timeoutMs;
  return v;
}

// The installer shown a card a cut left: a whole set verified and installed, any other refused
// with the flash unchanged. Empty when so; else the failure.
inline std::string JudgeInstaller(bool whole, int verify, bool flashChanged) {
  if (whole) return verify == 0 && flashChanged ? std::string() : "FAIL: whole set not installed";
  return verify != 0 && !flashChanged ? std::string() : "FAIL: cut set not refused";
}

}  // namespace linkcuts
