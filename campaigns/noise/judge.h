// Line noise: what an upload over a noisy line reports, what a run left, and the verdicts on
// them. The judges are pure: from what the upload reported, how it and the server ended and what
// the card holds, to the run's outcome; from the rows of runs, to the campaign's failures.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace noise {

// What the uploading process reports back: each step's public code, in the order RunUpdate
// takes them after the first contact; a step not reached stays at kNotReached.
constexpr int16_t kNotReached = 32767;
struct Report {
  int16_t open = kNotReached, status = kNotReached, prepare = kNotReached;
  int16_t write[4] = {kNotReached, kNotReached, kNotReached, kNotReached};
  int16_t signal = kNotReached, close = kNotReached;
};

enum class Outcome { kSucceeded, kFailedCleanly, kCorrupted, kCrashed, kHung };

// The four files as the package holds them and as the card holds them after a run (nothing: the
// file is absent).
struct Files {
  std::array<std::string, 4> paths, contents;
};
using Card = std::array<std::optional<std::string>, 4>;

// What one run left: how the upload and the server ended, what the upload reported, the card.
struct Left {
  bool ended = true;      // the upload ended before its deadline
  int uploadStatus = 0;   // its raw wait status
  bool reported = false;  // it wrote its report whole
  Report report;
  bool serverStopped = true;  // the server ended when asked to
  int serverStatus = 0;       // its raw wait status
  Card card;
};

struct Verdict {
  Outcome outcome = Outcome::kFailedCleanly;
  std::string detail;
};

// What the card holds of the package after a run, file by file: each file absent, a start of its
// package file, or (when reported written) equal to it. Empty when it does; else the first file
// that breaks it. *allWhole: the four files whole.
inline std::string CheckCard(const Files& files, const Card& card, const Report& r,
                             bool* allWhole) {
  *allWhole = true;
  for (size_t i = 0; i < 4; ++i) {
    const bool exists = card[i].has_value();
    const std::string bytes = exists ? *card[i] : std::string();
    const std::string& want = files.contents[i];
    const bool whole = exists && bytes == want;
    if (!whole) *allWhole = false;
    if (r.write[i] == 0 && !whole)
      return files.paths[i] + (exists ? " reported written but the card holds " +
                                            std::to_string(bytes.size()) + " other bytes"
                                      : " reported written but absent from the card");
    if (exists && !(bytes.size() <= want.size() && want.compare(0, bytes.size(), bytes) == 0))
      return files.paths[i] + " on the card (" + std::to_string(bytes.size()) +
             " bytes) is not a start of its package file";
  }
  return {};
}

// A clean failure names the first step that failed, with its code; a report that claims no
// failure yet stopped is a false claim of its own kind.
inline Verdict CleanFailure(const Report& r) {
  const std::pair<const char*, int16_t> steps[] = {
      {"open", r.open},       {"status", r.status},   {"folder", r.prepare},
      {"file 1", r.write[0]}, {"file 2", r.write[1]}, {"file 3", r.write[2]},
      {"file 4", r.write[3]}, {"signal", r.signal},   {"close", r.close}};
  for (const auto& [step, code] : steps) {
    if (code == 0 || code == kNotReached) continue;
    return {Outcome::kFailedCleanly, std::string(step) + " failed with " + std::to_string(code)};
  }
  return {Outcome::kCorrupted, "the upload stopped without an error"};
}

// Every run must end byte-exact or fail cleanly: no hang, no crash (of the upload or the server),
// and every file on the card absent, a start of its package file, or whole when reported written.
inline Verdict Judge(const Files& files, const Left& left) {
  if (!left.ended) return {Outcome::kHung, "the upload did not end within 120 s"};
  if (!WIFEXITED(left.uploadStatus) || WEXITSTATUS(left.uploadStatus) != 0 || !left.reported)
    return {Outcome::kCrashed,
            "the upload ended without a report (status " + std::to_string(left.uploadStatus) + ")"};
  if (!left.serverStopped || !WIFEXITED(left.serverStatus) || WEXITSTATUS(left.serverStatus) != 0)
    return {left.serverStopped ? Outcome::kCrashed : Outcome::kHung,
            "vcam serve did not stop cleanly (status " + std::to_string(left.serverStatus) + ")"};
  bool allWhole = false;
  if (std::string fault = CheckCard(files, left.card, left.report, &allWhole); !fault.empty())
    return {Outcome::kCorrupted, fault};
  const Report& r = left.report;
  const bool all = r.open == 0 && r.status == 0 && r.prepare == 0 && r.write[3] == 0 &&
                   r.signal == 0 && r.close == 0;
  if (all && !allWhole)
    return {Outcome::kCorrupted,
            "every step reported success but the card does not hold the four files whole"};
  return all ? Verdict{Outcome::kSucceeded, {}} : CleanFailure(r);
}

// The writes in the server's trace of one run (vcam serve --trace: "> seq N Exchange 71 write
// file bytes N: hex" for a request, "< seq N ..." for the reply the server made to it, "! noise:
// reply seq N ..." for what the line did to a reply). A request followed by a reply of its own
// was run; one the server answered from its cache has none. A write is known by its payload (the
// file, the offset and the bytes), whatever sequence number it came under.
struct TraceWrites {
  int run = 0;        // write requests the server ran
  int damaged = 0;    // writes whose reply the line dropped, cut, flipped or held back
  int retried = 0;    // of those, sent again by the PC
  int fromCache = 0;  // retries the server answered from its cache
  int twice = 0;      // writes run more than once
  std::string fault;  // the first write run twice, with its sequence numbers
};

inline TraceWrites JudgeTrace(const std::string& trace) {
  struct Request {
    int seq = -1;
    bool write = false, run = false, damaged = false;
    std::string payload;  // the frame's bytes in hex but its head (9 bytes) and its CRC (4)
  };
  std::vector<Request> requests;
  size_t at = 0;
  while (at < trace.size()) {
    size_t end = trace.find('\n', at);
    if (end == std::string::npos) end = trace.size();
    const std::string line = trace.substr(at, end - at);
    at = end + 1;
    int seq = -1;
    if (line.rfind("> seq ", 0) == 0 && std::sscanf(line.c_str() + 6, "%d", &seq) == 1) {
      Request r;
      r.seq = seq;
      r.write = line.find(" Exchange 71 ") != std::string::npos;
      const size_t colon = line.find(": ");
      if (colon != std::string::npos && line.size() > colon + 1 + 13 * 3)
        r.payload = line.substr(colon + 1 + 9 * 3, line.size() - (colon + 1) - 13 * 3);
      requests.push_back(std::move(r));
    } else if (line.rfind("< seq ", 0) == 0 && std::sscanf(line.c_str() + 6, "%d", &seq) == 1) {
      if (!requests.empty() && requests.back().seq == seq) requests.back().run = true;
    } else if (line.rfind("! noise: reply seq ", 0) == 0 &&
               std::sscanf(line.c_str() + 19, "%d", &seq) == 1) {
      if (!requests.empty() && requests.back().seq == seq) requests.back().damaged = true;
    }
  }
  TraceWrites t;
  std::map<std::string, int>
      firstRun;  // a write's payload -> the sequence number it first ran under
  for (size_t i = 0; i < requests.size(); ++i) {
    const Request& r = requests[i];
    if (!r.write) continue;
    if (r.run) {
      ++t.run;
      const auto [it, first] = firstRun.emplace(r.payload, r.seq);
      if (!first && ++t.twice == 1)
        t.fault = "a write run under seq " + std::to_string(it->second) +
                  " was run again under seq " + std::to_string(r.seq);
    }
    if (!r.damaged) continue;
    ++t.damaged;
    if (i + 1 < requests.size() && requests[i + 1].write && requests[i + 1].payload == r.payload) {
      ++t.retried;
      if (!requests[i + 1].run) ++t.fromCache;
    }
  }
  return t;
}

// The line the upload goes over: vcam serve's socket, or its serial line (a pseudo-terminal).
enum class Line { kSocket, kSerial };
inline const char* Name(Line l) { return l == Line::kSocket ? "socket" : "serial"; }

// The runs of one noise on one line.
struct Row {
  std::string noise;
  Line line = Line::kSocket;
  int runs = 0, succeeded = 0, failed = 0, corrupted = 0, crashed = 0, hung = 0;
  int throughDamage = 0;  // byte-exact runs in which at least one frame was damaged
  uint64_t repeats = 0, flipped = 0, dropped = 0, truncated = 0, late = 0;
  uint64_t requestsDamaged = 0;  // reads of requests dropped or cut, bytes lost or added
  // From the server's traces: writes whose reply was damaged, those the PC sent again, of them
  // those answered from the cache, and writes run twice (with the first such run's seed and why).
  int writeRepliesDamaged = 0, writeRetries = 0, writeRetriesFromCache = 0, writesTwice = 0;
  std::string twiceFault;
  double seconds = 0;
  std::map<std::string, int> failures;  // the step a clean failure stopped at
};

// The campaign fails on any run corrupted, crashed or hung, and on a line where fewer than
// minExact percent of the main noise's runs ended byte-exact: the retransmissions must carry most
// uploads through. The lines that say why, each "FAIL ...", for the second.
inline bool JudgeRows(const std::vector<Row>& rows, const std::string& mainNoise, long minExact,
                      std::vector<std::string>* lines) {
  bool failed = false;
  for (const Row& r : rows)
    if (r.corrupted || r.crashed || r.hung) failed = true;
  for (const Row& r : rows) {
    // A retransmission is answered from the cache, never run again: a write applied twice, or a
    // retry of a write whose reply was lost that the cache did not answer, fails.
    if (r.writesTwice > 0 || r.writeRetriesFromCache < r.writeRetries) {
      lines->push_back("FAIL " + std::string(Name(r.line)) + ", " + r.noise + ": " +
                       std::to_string(r.writesTwice) + " writes applied twice, " +
                       std::to_string(r.writeRetriesFromCache) + " of " +
                       std::to_string(r.writeRetries) +
                       " retried writes answered from the cache (" + r.twiceFault + ")");
      failed = true;
    }
    if (r.noise != mainNoise || r.runs == 0 || r.succeeded * 100 >= minExact * r.runs) continue;
    char line[160];
    std::snprintf(line, sizeof line, "FAIL %s: %d of %d runs byte-exact, under %ld %%",
                  Name(r.line), r.succeeded, r.runs, minExact);
    lines->push_back(line);
    failed = true;
  }
  return failed;
}

}  // namespace noise
