// The soak's verdicts on made-up readings: growth within the bound passes, a leak of memory or of
// descriptors on either side fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "campaigns/soak/judge.h"

namespace {
using namespace soak;

// Before the first connection, after the warm-up (a link open on each side) and at the end of 900
// requests and 45 cycles (every link closed): 945 counted, a bound of 2 x 945 + 16 KiB = 18,274
// bytes.
const Reading kBefore{"before", 3900, 9, 8900, 11, 400000, 0, 0};
const Reading kWarm{"after warm-up", 4000, 10, 9000, 12, 500000, 100, 5};
const Reading kEnd{"end", 4012, 9, 9012, 11, 510000, 1000, 50};

TEST(SoakJudge, GrowthBeyondItsBoundOrMoreDescriptorsFail) {
  struct Case {
    const char* name;
    std::function<void(Reading&)> make;
    std::vector<bool> over;  // server's size, PC's size, PC's heap
    std::vector<std::string> faults;
  };
  const Case cases[] = {
      {"within the bounds", [](Reading&) {}, {false, false, false}, {}},
      {"server leaks memory", [](Reading& r) { r.rss = 4000 + 18; }, {true, false, false}, {}},
      {"PC leaks memory", [](Reading& r) { r.pcRss = 9000 + 18; }, {false, true, false}, {}},
      {"PC's heap grows", [](Reading& r) { r.pcHeap = 500000 + 18275; }, {false, false, true}, {}},
      {"PC's heap at the bound",
       [](Reading& r) { r.pcHeap = 500000 + 18274; },
       {false, false, false},
       {}},
      {"server leaks a descriptor, as many as while a link was open",
       [](Reading& r) { r.fds = 10; },
       {false, false, false},
       {"the server's descriptors grew from 9 before the first connection to 10"}},
      {"PC leaks a descriptor",
       [](Reading& r) { r.pcFds = 12; },
       {false, false, false},
       {"the PC's descriptors grew from 11 before the first connection to 12"}},
      {"a size unread",
       [](Reading& r) { r.rss = -1; },
       {false, false, false},
       {"a resident size could not be read"}},
  };
  for (const Case& c : cases) {
    Reading end = kEnd;
    c.make(end);
    const Verdict v = JudgeReadings(kBefore, kWarm, end, {2, 16});
    EXPECT_EQ(v.counted, 945) << c.name;
    EXPECT_EQ(v.boundBytes, 18274) << c.name;
    std::vector<bool> over;
    for (const Growth& g : v.growth) over.push_back(g.over);
    EXPECT_EQ(over, c.over) << c.name;
    EXPECT_EQ(v.faults, c.faults) << c.name;
  }
}

}  // namespace
