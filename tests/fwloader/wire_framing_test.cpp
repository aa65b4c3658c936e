// The wire framing: CRC, frames found in damaged streams, and the caller's retransmission against
// the server's reply cache.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <filesystem>
#include <functional>
#include <string>

#include "common/camlink.h"
#include "common/test_util.h"
#include "fwloader/controls/controls.h"
#include "vcam/serve.h"

namespace {
namespace cl = qv::camlink;
namespace fs = std::filesystem;

std::vector<uint8_t> Frame(uint8_t seq, uint8_t method, std::vector<uint8_t> payload,
                           uint8_t flags = 0) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(cl::EncodeFrame(seq, method, flags, payload.data(), payload.size(), &out));
  return out;
}

std::vector<cl::Frame> ParseAll(const std::vector<uint8_t>& bytes, size_t step,
                                cl::FrameParser* parser) {
  std::vector<cl::Frame> frames;
  for (size_t at = 0; at < bytes.size(); at += step) {
    parser->Feed(bytes.data() + at, std::min(step, bytes.size() - at));
    cl::Frame f;
    while (parser->Next(&f)) frames.push_back(f);
  }
  return frames;
}

TEST(WireCrc, KnownValues) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(cl::Crc32(digits, 9), 0xCBF43926u);
  EXPECT_EQ(cl::Crc32Update(cl::Crc32(digits, 4), digits + 4, 5), 0xCBF43926u);
  EXPECT_EQ(cl::Crc8(digits, 9), 0xF4);
}

TEST(WireFrames, LayoutOfAnEmptyFrame) {
  const auto f = Frame(7, 46, {});
  ASSERT_EQ(f.size(), cl::kFrameOverhead);
  EXPECT_EQ(f[0], 0x51);
  EXPECT_EQ(f[1], 0x4C);
  EXPECT_EQ(f[2], 7);
  EXPECT_EQ(f[3], 46);
  EXPECT_EQ(f[4], 0);
  EXPECT_EQ(f[5] | f[6] | f[7], 0);
}

TEST(WireFrames, FoundThroughGarbageAndDamage) {
  const auto a = Frame(1, 13, {1, 2, 3});
  const auto b = Frame(2, 46, std::vector<uint8_t>(5000, 0xAB));
  auto badCrc = Frame(3, 14, {9, 9, 9});
  badCrc[cl::kHeadBytes] ^= 0x40;
  auto badHead = Frame(4, 14, {});
  badHead[cl::kOffLength + 2] = 0x20;  // head check no longer matches
  std::vector<uint8_t> stream = {0x00, 0x51, 0x51, 0x4C, 0xFF};  // noise, a false sync
  for (const std::vector<uint8_t>& part : {a, badCrc, badHead, b})
    stream.insert(stream.end(), part.begin(), part.end());
  stream.insert(stream.end(), {0x51});  // a dangling start
  for (size_t step : {size_t(1), size_t(7), stream.size()}) {
    cl::FrameParser parser;
    const auto frames = ParseAll(stream, step, &parser);
    ASSERT_EQ(frames.size(), 2u) << "step " << step;
    EXPECT_EQ(frames[0].seq, 1);
    EXPECT_EQ(frames[0].payload, std::vector<uint8_t>({1, 2, 3}));
    EXPECT_EQ(frames[1].seq, 2);
    EXPECT_EQ(frames[1].payload.size(), 5000u);
    EXPECT_EQ(parser.badFrames, 1u);
    EXPECT_GE(parser.badHeads, 1u);
    EXPECT_EQ(parser.Buffered(), 1u);
  }
}

TEST(WireFrames, AFrameThatNeverComesWholeIsGivenUp) {
  // A head whose payload never follows (as when damage makes a head claim a long payload):
  // the frame behind it is found once the pending one is given up.
  const auto big = Frame(5, 46, std::vector<uint8_t>(100000, 0x11));
  const auto small = Frame(6, 13, {7});
  cl::FrameParser parser;
  parser.Feed(big.data(), cl::kHeadBytes + 10);
  parser.Feed(small.data(), small.size());
  cl::Frame frame;
  EXPECT_FALSE(parser.Next(&frame));  // still waiting for the long payload
  parser.SkipPending();
  ASSERT_TRUE(parser.Next(&frame));
  EXPECT_EQ(frame.seq, 6);
  EXPECT_EQ(frame.payload, std::vector<uint8_t>({7}));
}

TEST(WireFrames, OversizedPayloadIsRefused) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> big(cl::kMaxPayload + 1);
  EXPECT_FALSE(cl::EncodeFrame(0, 46, 0, big.data(), big.size(), &out));
  EXPECT_TRUE(out.empty());
}

// A payload given in two parts makes the frame its concatenation would, and the limit holds for
// the two together.
TEST(WireFrames, TwoPartPayloadIsOneFrame) {
  const std::vector<uint8_t> ahead = {0, 0, 0x50, 0x0c}, body = {1, 2, 3, 4, 5};
  std::vector<uint8_t> whole = ahead;
  whole.insert(whole.end(), body.begin(), body.end());
  std::vector<uint8_t> out = {0xEE};  // appended after what is there
  ASSERT_TRUE(cl::EncodeFrame(9, 46, 0, ahead.data(), ahead.size(), body.data(), body.size(), &out));
  std::vector<uint8_t> expected = {0xEE};
  const auto frame = Frame(9, 46, whole);
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(out, expected);

  std::vector<uint8_t> big(cl::kMaxPayload - 3);
  out.clear();
  EXPECT_FALSE(cl::EncodeFrame(0, 46, 0, ahead.data(), ahead.size(), big.data(), big.size(), &out));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(cl::EncodeFrame(0, 46, 0, ahead.data(), ahead.size(), big.data(), big.size() - 1, &out));
}

// A line to an in-process camera, with faults: replies that vanish, get damaged, or never come.
class FakeLine : public cl::ByteLink {
 public:
  explicit FakeLine(vcam::Responder* responder) : responder_(responder) {}
  std::function<void(int index, std::vector<uint8_t>* reply)> mangle;  // per reply burst
  bool gone = false;
  int writes = 0;

  int32_t Write(const uint8_t* data, size_t size) override {
    if (gone) return cl::kLinkPeerGone;
    ++writes;
    std::vector<uint8_t> reply;
    if (responder_) responder_->Receive(data, size, &reply);
    if (mangle) mangle(replies_++, &reply);
    inbox_.insert(inbox_.end(), reply.begin(), reply.end());
    return 0;
  }
  int32_t Read(uint8_t* into, size_t size, int) override {
    if (gone) return cl::kLinkPeerGone;
    const size_t n = std::min(size, inbox_.size());
    std::copy(inbox_.begin(), inbox_.begin() + std::ptrdiff_t(n), into);
    inbox_.erase(inbox_.begin(), inbox_.begin() + std::ptrdiff_t(n));
    return int32_t(n);
  }

 private:
  vcam::Responder* responder_;
  std::deque<uint8_t> inbox_;
  int replies_ = 0;
};

class WireCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "card");
    vcam::Profile profile;
    service_ = std::make_unique<vcam::CameraService>(profile, vcam::Properties(), dir_ / "card");
    responder_ = std::make_unique<vcam::Responder>(service_.get());
  }

  // A write-file command packet of one block at offset 0.
  static std::vector<uint8_t> WritePacket(const std::string& name, const std::string& data) {
    std::vector<uint8_t> p(80 + data.size(), 0);
    p[3] = uint8_t(76 + data.size());  // small blocks only
    p[2] = uint8_t((76 + data.size()) >> 8);
    p[4] = 1;
    p[9] = 71;
    p[15] = 2;
    std::memcpy(&p[16], "SYSTEM/", 7);
    std::memcpy(&p[48], name.c_str(), name.size());
    p[74] = uint8_t(data.size() >> 8);
    p[75] = uint8_t(data.size());
    p[78] = uint8_t(data.size() >> 8);
    p[79] = uint8_t(data.size());
    std::memcpy(&p[80], data.data(), data.size());
    return p;
  }
  static std::vector<uint8_t> ExchangePayload(const std::vector<uint8_t>& packet) {
    std::vector<uint8_t> payload = {0, 0, 0, 12};
    payload.insert(payload.end(), packet.begin(), packet.end());
    return payload;
  }
  static cl::LinkTiming Fast(int retries) {
    cl::LinkTiming t;
    t.replyTimeoutMs = 5;
    t.retries = retries;
    return t;
  }

  qvtest::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  std::unique_ptr<vcam::CameraService> service_;
  std::unique_ptr<vcam::Responder> responder_;
};

TEST_F(WireCalls, LostReplyIsRetransmittedAndAnsweredFromTheCache) {
  FakeLine line(responder_.get());
  line.mangle = [](int index, std::vector<uint8_t>* reply) {
    if (index == 0) reply->clear();  // the first reply is lost on the way
  };
  cl::LinkClient client(&line, Fast(3), 200);
  std::vector<uint8_t> reply;
  uint8_t flags = 0;
  ASSERT_EQ(client.Call(46, ExchangePayload(WritePacket("A.BIN", "hello")), 16, &reply, &flags), 0);
  EXPECT_TRUE(flags & cl::kFlagShortReply);
  EXPECT_EQ(line.writes, 2);
  EXPECT_EQ(client.retransmissions, 1u);
  EXPECT_EQ(responder_->answeredFromCache, 1u);
  // Ran once: one new object, the file as sent.
  EXPECT_EQ(service_->card().NewObjectCount(), 1u);
  std::ifstream in(dir_ / "card/SYSTEM/A.BIN");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "hello");

  // The next request (same bytes, next sequence number) runs again.
  ASSERT_EQ(client.Call(46, ExchangePayload(WritePacket("B.BIN", "x")), 16, &reply), 0);
  EXPECT_EQ(service_->card().NewObjectCount(), 2u);
}

TEST_F(WireCalls, FailuresPastTheRetries) {
  struct Case {
    const char* name;
    vcam::Responder* responder;
    std::function<void(int, std::vector<uint8_t>*)> mangle;
    int retries;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"silence", nullptr, nullptr, 2, cl::kLinkTimeout},
      {"garbage", nullptr, [](int, std::vector<uint8_t>* r) { r->assign(40, 'x'); }, 1,
       cl::kLinkOtherProtocol},
      {"damaged after a good reply", responder_.get(),
       [](int i, std::vector<uint8_t>* r) { if (i > 0 && r->size() > 10) (*r)[10] ^= 1; }, 2,
       cl::kLinkBadFrames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLine line(c.responder);
    line.mangle = c.mangle;
    cl::LinkClient client(&line, Fast(c.retries), 0);
    std::vector<uint8_t> reply;
    if (c.expected == cl::kLinkBadFrames) {
      ASSERT_EQ(client.Call(12, {}, 1, &reply), 0);
      line.writes = 0;
    }
    EXPECT_EQ(client.Call(12, {}, 1, &reply), c.expected);
    EXPECT_EQ(line.writes, c.retries + 1);
  }
}

// The controls choose a handler for every method of the link's list (each finds its arguments
// missing before it touches the line) and refuse any other number, also one that matches a
// listed method in its low byte only.
TEST(WireDispatch, ControlsHandleEveryListedMethodAndRefuseOthers) {
  const auto control = fwl::controls::MakeUsbControl();
  for (const cl::Method method : cl::kAllMethods) {
    SCOPED_TRACE(cl::MethodName(method));
    EXPECT_EQ(control->Invoke(method, nullptr, 0), cl::kLinkBadArgument);
  }
  for (const int32_t other : {0, 15, 99, 256 + cl::kMethodExchange, -1})
    EXPECT_EQ(control->Invoke(other, nullptr, 0), cl::kLinkRefused) << other;
}

TEST_F(WireCalls, PeerGoneAndCameraErrors) {
  FakeLine line(responder_.get());
  cl::LinkClient client(&line, Fast(3), 0);
  std::vector<uint8_t> reply;
  // The camera's own refusal comes back as its code, without retries.
  EXPECT_EQ(client.Call(99, {}, 0, &reply), cl::kLinkRefused);
  EXPECT_EQ(line.writes, 1);
  line.gone = true;
  EXPECT_EQ(client.Call(12, {}, 1, &reply), cl::kLinkPeerGone);
}

}  // namespace
