/*
 * Sends trace lines to one process-wide sink under a mutex and chooses that sink lazily. The first
 * Tracing or TraceLine call with no sink chosen reads QVCAM_LINK_TRACE, and SetTraceSink or
 * ClearTraceSink change the choice. TraceLine stamps each line and calls the sink while still
 * holding the lock, so lines from several threads never interleave; a sink that traced would
 * deadlock.
 */
#include "common/link_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qv::camlink {
namespace {

struct TraceState {
  std::mutex lock;
  bool chosen = false;  // the sink is set (by the program, or from the environment)
  TraceSink sink;
  std::FILE* file = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  bool started = false;
};

TraceState& State() {
  static TraceState state;
  return state;
}

// The sink $QVCAM_LINK_TRACE asks for; the caller holds the lock.
void ChooseFromEnvironment(TraceState& s) {
  // Set first, so an unset variable or an unwritable file is not retried on every line.
  s.chosen = true;
  const char* where = std::getenv("QVCAM_LINK_TRACE");
  if (!where || !*where) return;
  if (std::string(where) == "-") {
    s.sink = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    return;
  }
  s.file = std::fopen(where, "ae");
  if (!s.file) {
    std::fprintf(stderr, "QVCAM_LINK_TRACE: %s cannot be written; no link trace\n", where);
    return;
  }
  std::FILE* file = s.file;
  s.sink = [file](const std::string& line) {
    std::fprintf(file, "%s\n", line.c_str());
    std::fflush(file);
  };
}

}  // namespace

void SetTraceSink(TraceSink sink) {
  TraceState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.chosen = true;
  s.sink = std::move(sink);
}

void ClearTraceSink() {
  TraceState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  s.chosen = false;
  s.sink = {};
  if (s.file) std::fclose(s.file);
  s.file = nullptr;
}

bool Tracing() {
  TraceState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.chosen) ChooseFromEnvironment(s);
  return bool(s.sink);
}

void TraceLine(const std::string& line) {
  TraceState& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.chosen) ChooseFromEnvironment(s);
  if (!s.sink) return;
  const auto now = std::chrono::steady_clock::now();
  // The clock starts at the first line actually written, so that line shows 0 ms.
  if (!s.started) {
    s.start = now;
    s.started = true;
  }
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - s.start).count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%6lld ms  ", ms);
  s.sink(stamp + line);
}

}  // namespace qv::camlink
