// The link's reply time-out: the one formula every caller and every campaign's budget uses, and
// the wait a call really makes for each try.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/camlink.h"
#include "common/camlink_codes.h"

namespace cl = qv::camlink;

namespace {

TEST(LinkTimeout, ReplyTimeoutIsTheTimeOutPlusTheBytesOnTheLine) {
  struct Case {
    int replyTimeoutMs;
    uint32_t bitRate;
    size_t request, reply;
    int64_t ms;
  } cases[] = {
      {1000, 0, 100, 20484, 1000},  // a socket: no line time
      {1000, 57600, 100, 20484, 1000 + (100 + 20484 + cl::kFrameOverhead) * 10000 / 57600},
      {1000, 9600, 5200, 16, 1000 + (5200 + 16 + cl::kFrameOverhead) * 10000 / 9600},
      {5, 115200, 0, 0, 5 + cl::kFrameOverhead * 10000 / 115200},
  };
  for (const Case& c : cases) {
    cl::LinkTiming t;
    t.replyTimeoutMs = c.replyTimeoutMs;
    t.bitRate = c.bitRate;
    EXPECT_EQ(cl::ReplyTimeoutMs(t, c.request, c.reply), c.ms) << c.bitRate << " " << c.reply;
  }
  // The documented figure: a listing at 57600 bit/s is waited for 4.6 s.
  cl::LinkTiming t;
  t.bitRate = 57600;
  EXPECT_NEAR(double(cl::ReplyTimeoutMs(t, 100, 20484)), 4600.0, 50.0);
}

// A line that never answers, keeping what each read was allowed to wait.
class SilentLine : public cl::ByteLink {
 public:
  int32_t Write(const uint8_t*, size_t size) override {
    ++writes;
    frameBytes = size;
    return 0;
  }
  int32_t Read(uint8_t*, size_t, int timeoutMs) override {
    longestRead = std::max(longestRead, timeoutMs);
    return 0;  // no time passes on this line: the call's own deadline ends the wait
  }
  int writes = 0;
  size_t frameBytes = 0;
  int longestRead = 0;
};

TEST(LinkTimeout, ACallWaitsTheReplyTimeoutAfterEachTry) {
  SilentLine line;
  cl::LinkTiming t;
  t.replyTimeoutMs = 20;
  t.retries = 1;
  t.bitRate = 115200;
  cl::LinkClient client(&line, t, 0);
  std::vector<uint8_t> reply;
  EXPECT_EQ(client.Call(cl::kMethodExchange, std::vector<uint8_t>(40, 0), 200, &reply),
            cl::kLinkTimeout);
  EXPECT_EQ(line.writes, 2);
  const int64_t wait = cl::ReplyTimeoutMs(t, line.frameBytes, 200);
  EXPECT_GT(wait, 20);
  EXPECT_LE(line.longestRead, wait);
  EXPECT_GE(line.longestRead, wait - 10);
}

}  // namespace
