// Soak: the readings of resident size, heap and descriptors, and the verdicts on them. The judge
// is pure: from the readings before the first connection, after the warm-up and at the end, to
// what grew beyond its bound.
#pragma once

#include <string>
#include <vector>

namespace soak {

// One reading of both sides: the server's and this process's (the PC's link code).
struct Reading {
  const char* when;
  long rss;  // KiB, -1 when it could not be read
  int fds;
  long pcRss;  // KiB
  int pcFds;
  long pcHeap;  // bytes
  int requests, cycles;
};

// Growth allowed after the warm-up: bytes a request or cycle, plus a fixed slack for the
// allocator's and the pages' rounding.
struct Bounds {
  double bytesPerRequest = 2;
  long slackKiB = 16;
};

// One size's growth after the warm-up against its bound.
struct Growth {
  const char* what;
  double grownBytes;
  bool over;
};

struct Verdict {
  int counted = 0;  // requests and cycles after the warm-up
  double boundBytes = 0;
  std::vector<Growth> growth;       // the server's resident size, the PC's, the PC's heap
  std::vector<std::string> faults;  // descriptors that grew, sizes that could not be read
};

// The resident sizes and the heap may grow after the warm-up by the bound per request and cycle
// and the slack, no more. Every link is closed at the end, so neither side may hold more
// descriptors then than before the first connection (after the warm-up some are still open).
inline Verdict JudgeReadings(const Reading& before, const Reading& warm, const Reading& end,
                             const Bounds& b) {
  Verdict v;
  v.counted = (end.requests - warm.requests) + (end.cycles - warm.cycles);
  v.boundBytes = b.bytesPerRequest * v.counted + b.slackKiB * 1024.0;
  auto grew = [&](const char* what, double bytes) {
    v.growth.push_back({what, bytes, bytes > v.boundBytes});
  };
  grew("the server's resident size", double(end.rss - warm.rss) * 1024);
  grew("the PC's resident size", double(end.pcRss - warm.pcRss) * 1024);
  grew("the PC's heap in use", double(end.pcHeap - warm.pcHeap));
  if (end.fds > before.fds)
    v.faults.push_back("the server's descriptors grew from " + std::to_string(before.fds) +
                       " before the first connection to " + std::to_string(end.fds));
  if (end.pcFds > before.pcFds)
    v.faults.push_back("the PC's descriptors grew from " + std::to_string(before.pcFds) +
                       " before the first connection to " + std::to_string(end.pcFds));
  if (end.rss < 0 || end.pcRss < 0) v.faults.push_back("a resident size could not be read");
  return v;
}

}  // namespace soak
