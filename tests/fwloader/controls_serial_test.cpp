// The serial control against `vcam serve` over a real pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "common/camlink.h"
#include "common/link_trace.h"
#include "controls_fixture.h"
#include "fwloader/controls/lines.h"
#include "vcam/serve.h"

namespace {
namespace cl = qv::camlink;
using controlstest::Call;
using controlstest::Download;
using controlstest::ReadFile;
using controlstest::SetNumber;
using controlstest::Upload;
using fwl::DispatchArg;
namespace fs = std::filesystem;

class SerialControl : public controlstest::ServedCamera {
 protected:
  // The serial control on COM3, mapped to the camera's pseudo-terminal, open.
  std::unique_ptr<fwl::ILinkControl> OpenOnCom3() {
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
    auto control = fwl::controls::MakeSerialControl();
    EXPECT_EQ(SetNumber(*control, "cmpt", 3), 0);
    EXPECT_EQ(SetNumber(*control, "baud", 115200), 0);
    EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
    return control;
  }
};

std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

TEST_F(SerialControl, FilesWrittenAndReadBackByteExact) {
  Start({"--serial"});
  auto control = OpenOnCom3();
  for (size_t size : {size_t(0), size_t(1), size_t(5120), size_t(5121), size_t(3) << 20}) {
    SCOPED_TRACE(size);
    const std::string data = RandomBytes(size, unsigned(size));
    ASSERT_EQ(Upload(*control, "SYSTEM/", "F.BIN", data), 0);
    EXPECT_EQ(ReadFile(card_ / "SYSTEM/F.BIN"), data);
    std::string back;
    ASSERT_EQ(Download(*control, "SYSTEM/", "F.BIN", &back), 0);
    EXPECT_TRUE(back == data);
  }
  EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(false)}), 0);
}

TEST_F(SerialControl, PropertiesAndRecordsAfterOpening) {
  Start({"--serial"});
  auto control = OpenOnCom3();
  auto number = [&](const char* tag) {
    fwl::PropertyRecord* r = nullptr;
    const uint32_t key = qv::GetBE32(reinterpret_cast<const uint8_t*>(tag));
    EXPECT_EQ(Call(*control, fwl::kDispGetProperty, {DispatchArg::Int(int32_t(key)), DispatchArg::Ptr(&r)}), 0);
    std::string text = r && r->type == fwl::kPropertyText ? r->value.text : "";
    const int32_t n = r && r->type != fwl::kPropertyText ? r->value.number : -1;
    std::free(r);
    return std::make_pair(n, text);
  };
  EXPECT_EQ(number("baud").first, 115200);
  EXPECT_EQ(number("cmpc").first, 3);
  EXPECT_EQ(number("camf").second, "QV410");

  uint32_t identity[fwl::kIdentityWords] = {}, status[fwl::kStatusWords] = {};
  ASSERT_EQ(Call(*control, fwl::kDispReadIdentity, {DispatchArg::Ptr(identity)}), 0);
  ASSERT_EQ(Call(*control, fwl::kDispReadStatusRecord, {DispatchArg::Ptr(status)}), 0);
  EXPECT_EQ(identity[52], 0x01000500u);  // 1.0.5 as the camera layer decodes it
  EXPECT_TRUE(status[16] & 0x80000000u);
  EXPECT_GE(status[1], 1u);

  // An unknown property is the camera's refusal, not a line failure.
  fwl::PropertyRecord* r = nullptr;
  EXPECT_EQ(Call(*control, fwl::kDispGetProperty, {DispatchArg::Int(0x7a7a7a7a), DispatchArg::Ptr(&r)}),
            cl::kLinkRefused);
  EXPECT_EQ(r, nullptr);
}

TEST_F(SerialControl, PathsLeavingTheCardAreRefused) {
  Start({"--serial"});
  auto control = OpenOnCom3();
  const auto outside = dir_ / "cam" / "profile.toml";
  const std::string before = ReadFile(outside);
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
           {"../", "profile.toml"}, {"SYSTEM/../../", "profile.toml"}, {"/../", "EVIL.BIN"},
           {"..", "EVIL.BIN"}, {"SYSTEM/", ".."}}) {
    SCOPED_TRACE(path + name);
    EXPECT_EQ(Upload(*control, path, name, "overwritten"), cl::kLinkBadArgument);
  }
  EXPECT_EQ(ReadFile(outside), before);
  EXPECT_FALSE(fs::exists(dir_ / "cam" / "EVIL.BIN"));
  EXPECT_FALSE(fs::exists(dir_ / "EVIL.BIN"));
  // The link is still fine afterwards.
  EXPECT_EQ(Upload(*control, "SYSTEM/", "OK.BIN", "fine"), 0);
}

TEST_F(SerialControl, ServerKilledMidUploadGivesACommunicationError) {
  Start({"--serial"});
  auto control = OpenOnCom3();
  const std::string data(3 << 20, 'z');
  const auto start = std::chrono::steady_clock::now();
  const int32_t rc = Upload(*control, "SYSTEM/", "BIG.BIN", data, [&](size_t sent) {
    if (sent == 5120 * 10) Stop(SIGKILL);
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(rc == cl::kLinkPeerGone || rc == cl::kLinkTimeout) << rc;
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  // The blocks written so far are on the card.
  EXPECT_EQ(fs::file_size(card_ / "SYSTEM/BIG.BIN"), 5120u * 10);
}

TEST_F(SerialControl, ClientGoneMidTransferLeavesTheServerServing) {
  Start({"--serial"});
  {
    auto control = OpenOnCom3();
    ASSERT_EQ(Upload(*control, "SYSTEM/", "HALF.BIN", std::string(5120, 'h')), 0);
    // Dropped without closing, as a crashed program would.
  }
  auto control = OpenOnCom3();
  ASSERT_EQ(Upload(*control, "SYSTEM/", "NEXT.BIN", "next"), 0);
  EXPECT_EQ(ReadFile(card_ / "SYSTEM/NEXT.BIN"), "next");
  EXPECT_EQ(fs::file_size(card_ / "SYSTEM/HALF.BIN"), 5120u);
}

// A frame that never comes whole is given up once the line falls silent, and the next
// program is answered at once: a program killed in the middle of a write block, and a damaged
// head claiming the longest payload (which would otherwise take 1 MiB of later bytes).
TEST_F(SerialControl, AFrameThatNeverComesWholeIsGivenUp) {
  Start({"--serial"});
  struct Case {
    const char* what;
    size_t payload, sent;  // the payload the head claims, the frame's bytes that arrive
  };
  for (const Case& c : {Case{"killed mid-frame", 5200, 1000}, Case{"long head", cl::kMaxPayload, 9}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> frame;
    const std::vector<uint8_t> payload(c.payload, 0x33);
    ASSERT_TRUE(cl::EncodeFrame(7, cl::kMethodExchange, 0, payload.data(), payload.size(), &frame));
    frame.resize(c.sent);
    {
      const int fd = ::open(Listening("serial").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
      ::close(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    auto control = OpenOnCom3();
    ASSERT_EQ(Upload(*control, "SYSTEM/", "AFTER.BIN", c.what), 0);
    EXPECT_EQ(ReadFile(card_ / "SYSTEM/AFTER.BIN"), c.what);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(false)}), 0);
  }
}

// A card whose store listing takes seconds on a line paced at 57600 bit/s: the listing comes in
// pages, each waited for as long as a page takes on the line, so every object arrives without a
// time-out (a single reply of 17 KiB took 3 s against a wait of 1 s).
TEST_F(SerialControl, ALongObjectListOnAPacedLineArrivesWhole) {
  fs::create_directories(card_ / "DCIM/100QV410");
  for (int i = 1; i <= 250; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CIMG%04d.JPG", i);
    std::ofstream(card_ / "DCIM/100QV410" / name) << "j";
  }
  Start({"--serial", "--throttle"});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  auto control = fwl::controls::MakeSerialControl();
  ASSERT_EQ(SetNumber(*control, "cmpt", 3), 0);
  ASSERT_EQ(SetNumber(*control, "baud", 57600), 0);
  ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
  int32_t count = 0;
  fwl::ObjectSpec* objects = nullptr;
  ASSERT_EQ(Call(*control, fwl::kDispListStoredObjects,
                 {DispatchArg::Ptr(nullptr), DispatchArg::Ptr(&count), DispatchArg::Ptr(&objects)}), 0);
  std::unique_ptr<fwl::ObjectSpec, decltype(&std::free)> owner(objects, &std::free);
  std::set<std::string> listed;
  for (int32_t i = 0; i < count; ++i) listed.insert(objects[i].location);
  size_t onCard = 0;
  for (auto it = fs::recursive_directory_iterator(card_); it != fs::recursive_directory_iterator(); ++it) ++onCard;
  EXPECT_EQ(size_t(count), onCard);
  EXPECT_EQ(listed.size(), onCard);
  EXPECT_TRUE(listed.count("2:DCIM/100QV410/CIMG0001.JPG"));
  EXPECT_TRUE(listed.count("2:DCIM/100QV410/CIMG0250.JPG"));
}

// On a paced line the server stops sending a reply as soon as the PC sends again: the PC waits
// for one reply at a time, so it has given that one up, and the next program must not wait for
// seconds of bytes that nobody reads.
TEST_F(SerialControl, AReplyThePcGaveUpDoesNotHoldThePacedLine) {
  fs::create_directories(card_ / "DCIM/100QV410");
  for (int i = 1; i <= 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CIMG%04d.JPG", i);
    std::ofstream(card_ / "DCIM/100QV410" / name) << "j";
  }
  Start({"--serial", "--throttle"});
  const int fd = ::open(Listening("serial").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto send = [&](uint8_t seq, uint8_t method, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame;
    cl::EncodeFrame(seq, method, 0, payload.data(), payload.size(), &frame);
    ASSERT_EQ(::write(fd, frame.data(), frame.size()), ssize_t(frame.size()));
  };
  std::string received;
  // Reads until `want` has arrived or the time is up; true when it came.
  auto await = [&](const std::vector<uint8_t>& want, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    const std::string pattern(want.begin(), want.end());
    while (received.find(pattern) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) received.append(buf, size_t(n));
    }
    return true;
  };
  auto replyFrame = [](uint8_t seq, uint8_t method, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> frame;
    cl::EncodeFrame(seq, method, cl::kFlagReply, payload.data(), payload.size(), &frame);
    return frame;
  };
  // Opened at 9600 bit/s, a page of the object list takes 17 s on the line.
  std::vector<uint8_t> open, version;
  cl::Writer w(&open);
  w.U8(1);
  w.U32(9600);
  w.U32(0);
  w.U32(cl::kProtocolVersion);
  cl::Writer(&version).U32(cl::kProtocolVersion);
  send(1, cl::kMethodOpenLink, open);
  ASSERT_TRUE(await(replyFrame(1, cl::kMethodOpenLink, version), std::chrono::seconds(2)));
  send(2, cl::kMethodListStoredObjects, {0, 0, 0, 0});
  ASSERT_TRUE(await({cl::kSync0, cl::kSync1, 2, cl::kMethodListStoredObjects}, std::chrono::seconds(2)));
  const auto start = std::chrono::steady_clock::now();
  send(3, cl::kMethodOpenLink, open);
  EXPECT_TRUE(await(replyFrame(3, cl::kMethodOpenLink, version), std::chrono::seconds(3)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

  // A camera stopped while the PC kept sending: what waited on the line came over it while the
  // camera was not reading (900 bytes at 9600 bit/s take 0.94 s, the camera stays stopped
  // 1.3 s), and is not paced a second time in front of the next request. Its last bytes are a
  // request the PC gave up (a page of the list) and the opening it sent after it: that page is
  // not paced out in front of the opening's reply.
  ASSERT_TRUE(server_.Freeze());
  const std::vector<uint8_t> backlog(857, 0x00);
  ASSERT_EQ(::write(fd, backlog.data(), backlog.size()), ssize_t(backlog.size()));
  send(4, cl::kMethodListStoredObjects, {0, 0, 0, 0});
  send(5, cl::kMethodOpenLink, open);
  ::usleep(1300000);
  ASSERT_TRUE(server_.Thaw());
  const auto thawed = std::chrono::steady_clock::now();
  EXPECT_TRUE(await(replyFrame(5, cl::kMethodOpenLink, version), std::chrono::seconds(3)));
  EXPECT_LT(std::chrono::steady_clock::now() - thawed, std::chrono::milliseconds(600));
  send(6, cl::kMethodOpenLink, open);
  EXPECT_TRUE(await(replyFrame(6, cl::kMethodOpenLink, version), std::chrono::seconds(3)));
  EXPECT_EQ(received.find(std::string{char(cl::kSync0), char(cl::kSync1), 4, char(cl::kMethodListStoredObjects)}),
            std::string::npos);
  ::close(fd);
}

TEST_F(SerialControl, SearchFindsThePublishedLineAndTheSettingsAreChecked) {
  Start({"--serial"});
  auto control = fwl::controls::MakeSerialControl();
  EXPECT_EQ(SetNumber(*control, "cmpt", 12), cl::kLinkBadArgument);
  EXPECT_EQ(SetNumber(*control, "baud", 1234), cl::kLinkBadArgument);
  ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
  fwl::PropertyRecord* r = nullptr;
  ASSERT_EQ(Call(*control, fwl::kDispGetProperty,
                 {DispatchArg::Int(int32_t(fwl::kPropertyBitRate)), DispatchArg::Ptr(&r)}), 0);
  EXPECT_EQ(r->value.number, 115200);
  std::free(r);
  EXPECT_EQ(Upload(*control, "SYSTEM/", "S.BIN", "searched"), 0);
}

// Without $QVCAM_COM<n>, COM n is the line of the running virtual camera that announces it: the
// lowest free number from 3, or the one --com asks for, which a second camera cannot take.
TEST_F(SerialControl, AVirtualCameraAnswersAsTheComNumberItAnnounces) {
  for (auto [options, com] : {std::pair{std::vector<std::string>{"--serial"}, 3},
                              std::pair{std::vector<std::string>{"--serial", "--com", "7"}, 7}}) {
    SCOPED_TRACE(com);
    Start(options);
    EXPECT_EQ(Listening("com"), std::to_string(com));
    auto control = fwl::controls::MakeSerialControl();
    ASSERT_EQ(SetNumber(*control, "cmpt", com), 0);
    ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
    fwl::PropertyRecord* r = nullptr;
    ASSERT_EQ(Call(*control, fwl::kDispGetProperty,
                   {DispatchArg::Int(int32_t(fwl::kPropertyPortInUse)), DispatchArg::Ptr(&r)}), 0);
    EXPECT_EQ(r->value.number, com);
    std::free(r);
    EXPECT_EQ(Upload(*control, "SYSTEM/", "C.BIN", "by number"), 0);
    EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(false)}), 0);
    if (com == 7) {
      vcam::ServeOptions again;
      again.dir = dir_ / "cam";
      again.serial = true;
      again.com = 7;
      std::ostringstream out, err;
      EXPECT_EQ(vcam::Serve(again, out, err), vcam::kExitFailed);
      EXPECT_NE(err.str().find("COM7 is already the line"), std::string::npos) << err.str();
    }
    Stop();
  }
}

// A second program on the line the first holds, by another name for the same device, is
// refused at once as "in use"; the first one's upload is not disturbed and arrives byte-exact,
// and once it closes the line the second may open it.
TEST_F(SerialControl, ASecondOpenerIsRefusedAndTheFirstFinishesByteExact) {
  Start({"--serial"});
  auto first = OpenOnCom3();
  const fs::path link = dir_ / "by-id-camera";
  fs::create_symlink(Listening("serial"), link);
  ::setenv("QVCAM_COM4", link.c_str(), 1);
  auto second = fwl::controls::MakeSerialControl();
  ASSERT_EQ(SetNumber(*second, "cmpt", 4), 0);
  const std::string data = RandomBytes(200000, 27);
  fwl::controls::ClearPortRefusal();
  std::chrono::steady_clock::duration refusedIn{};
  ASSERT_EQ(Upload(*first, "SYSTEM/", "HELD.BIN", data,
                   [&](size_t sent) {
                     if (sent != 5120 * 4) return;
                     const auto start = std::chrono::steady_clock::now();
                     EXPECT_EQ(Call(*second, fwl::kDispOpenLink, {DispatchArg::Bool(true)}),
                               cl::kLinkPortBusy);
                     refusedIn = std::chrono::steady_clock::now() - start;
                   }),
            0);
  EXPECT_LT(refusedIn, std::chrono::milliseconds(100));
  const fwl::controls::PortRefusal refusal = fwl::controls::LastPortRefusal();
  EXPECT_TRUE(refusal.inUse);
  EXPECT_EQ(refusal.device, link.string());
  EXPECT_NE(fwl::controls::PermissionSentence(refusal).find(link.string() +
                                                            " is in use by another program"),
            std::string::npos);
  EXPECT_EQ(ReadFile(card_ / "SYSTEM/HELD.BIN"), data);
  ASSERT_EQ(Call(*first, fwl::kDispOpenLink, {DispatchArg::Bool(false)}), 0);
  EXPECT_EQ(Call(*second, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
  ::unsetenv("QVCAM_COM4");
}

// The line gone under an upload, as when an adapter is pulled out: the camera's end closed (the
// server killed) or the line hung up by the kernel (what a vanished USB adapter gets), while the
// control waits for a block's reply. The call ends as "camera gone" at once, without waiting out
// its time-out or spinning on the dead line.
TEST_F(SerialControl, ALineGoneDuringAnUploadFailsAtOnce) {
  ::setenv("QVCAM_LINK_TIMEOUT_MS", "2000", 1);
  for (const char* how : {"camera killed", "line hung up"}) {
    SCOPED_TRACE(how);
    Start({"--serial"});
    const bool hangUp = std::string(how) == "line hung up";
    // Another descriptor of the line, to hang it up with, taken before the control locks it.
    const int other = ::open(Listening("serial").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    auto control = OpenOnCom3();
    ASSERT_EQ(Upload(*control, "SYSTEM/", "CUT.BIN", std::string(5120 * 8, 'c')), 0);
    // The camera stops answering; the next block's reply is waited for when the line goes.
    ASSERT_TRUE(server_.Freeze());
    std::atomic<int64_t> goneAt{0};
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    bool skipped = false;
    std::thread unplug([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      goneAt = std::chrono::steady_clock::now().time_since_epoch().count();
      if (!hangUp)
        ::kill(server_.pid(), SIGKILL);
      else if (::ioctl(other, TIOCVHANGUP) != 0)
        skipped = true;  // needs CAP_SYS_ADMIN
    });
    const int32_t rc = Upload(*control, "SYSTEM/", "TAIL.BIN", "tail");
    const auto failedAt = std::chrono::steady_clock::now().time_since_epoch().count();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    unplug.join();
    ::close(other);
    Stop(SIGKILL);
    if (skipped) {
      std::printf("[ skipped  ] %s: hanging up a line needs CAP_SYS_ADMIN\n", how);
      continue;
    }
    auto usOf = [](const timeval& t) { return int64_t(t.tv_sec) * 1000000 + t.tv_usec; };
    // The process's CPU over the whole wait (the 200 ms before the line went included).
    const int64_t cpuUs =
        usOf(after.ru_utime) + usOf(after.ru_stime) - usOf(before.ru_utime) - usOf(before.ru_stime);
    const int64_t tookUs = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::duration(failedAt - goneAt))
                               .count();
    std::printf("[ measured ] %s: failed %lld us after, %lld us of CPU\n", how, (long long)tookUs,
                (long long)cpuUs);
    EXPECT_EQ(rc, cl::kLinkPeerGone);
    EXPECT_LT(tookUs, 50000);
    EXPECT_LT(cpuUs, 10000);
  }
}

// A camera of our own on a pseudo-terminal puts, in front of every reply, a head with a good
// check byte that claims about 1 MiB: no call waits for such a reply, so the head is passed over
// and the real reply behind it is taken at once instead of after the call's time-out.
TEST(SerialLine, AHeadClaimingMoreThanTheCallTakesIsPassedOver) {
  int master = -1, slave = -1;
  char name[128] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::setenv("QVCAM_COM3", name, 1);
  ::setenv("QVCAM_LINK_TIMEOUT_MS", "1000", 1);
  std::atomic<bool> done{false};
  std::thread camera([&] {
    cl::FrameParser requests;
    cl::Frame request;
    uint8_t buf[4096];
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      requests.Feed(buf, size_t(n));
      while (requests.Next(&request)) {
        std::vector<uint8_t> payload;
        if (request.method == cl::kMethodOpenLink) cl::Writer(&payload).U32(cl::kProtocolVersion);
        if (request.method == cl::kMethodReadIdentity)
          payload.assign(fwl::kIdentityWords * 4, 0x5A);
        uint8_t head[cl::kHeadBytes] = {cl::kSync0,     cl::kSync1, request.seq, request.method,
                                        cl::kFlagReply, 0x0F,       0xFF,        0xF0};
        head[cl::kOffHeadCheck] = cl::Crc8(head, cl::kOffHeadCheck);
        std::vector<uint8_t> out(head, head + sizeof head);
        cl::EncodeFrame(request.seq, request.method, cl::kFlagReply, payload.data(), payload.size(),
                        &out);
        ASSERT_EQ(::write(master, out.data(), out.size()), ssize_t(out.size()));
      }
    }
  });
  const auto start = std::chrono::steady_clock::now();
  {
    auto control = fwl::controls::MakeSerialControl();
    EXPECT_EQ(SetNumber(*control, "cmpt", 3), 0);
    EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
    uint32_t words[fwl::kIdentityWords] = {};
    EXPECT_EQ(Call(*control, fwl::kDispReadIdentity, {DispatchArg::Ptr(words)}), 0);
    EXPECT_EQ(words[fwl::kIdentityWords - 1], 0x5A5A5A5Au);
    EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(false)}), 0);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  done = true;
  camera.join();
  ::close(slave);
  ::close(master);
  ::unsetenv("QVCAM_COM3");
  ::unsetenv("QVCAM_LINK_TIMEOUT_MS");
}

// The search over the lines $QVCAM_SEARCH_PORTS names, ahead of the camera: the console's line,
// a silent line and one that answers every greeting with a stray byte. Opened twice, as the
// updater does (first contact, then the model's object), the camera is found once: the second
// opening greets the line that answered and nothing else. The console hears nothing, the silent
// line one greeting, the noisy one a second try only because bytes came back.
TEST_F(SerialControl, ASearchGreetsEachSilentLineOnceAndTheConsoleNever) {
  // Every COM number named elsewhere: the camera's line answers as none.
  for (int n = 3; n <= 9; ++n)
    ::setenv(("QVCAM_COM" + std::to_string(n)).c_str(), (dir_ / "elsewhere").c_str(), 1);
  Start({"--serial"});
  ASSERT_EQ(Listening("com"), "");
  struct Line {
    const char* role;
    int master = -1, slave = -1;
    std::string path, received;
    size_t expected;
  };
  Line lines[] = {
      {"console", -1, -1, {}, {}, 0}, {"silent", -1, -1, {}, {}, 1}, {"noisy", -1, -1, {}, {}, 2}};
  std::string list;
  for (Line& line : lines) {
    char name[64] = {};
    ASSERT_EQ(::openpty(&line.master, &line.slave, name, nullptr, nullptr), 0);
    line.path = name;
    list += line.path + ":";
  }
  list += Listening("serial");
  const fs::path console = dir_ / "console";
  std::ofstream(console) << "tty0 " << lines[0].path.substr(5) << "\n";
  ::setenv("QVCAM_SEARCH_PORTS", list.c_str(), 1);
  ::setenv("QVCAM_CONSOLE_FILE", console.c_str(), 1);
  ::setenv("QVCAM_PROBE_TIMEOUT_MS", "100", 1);
  fwl::controls::ForgetFoundLine();  // what an earlier test's search found

  // Reads every line's bytes while the search runs; the noisy line answers each with one byte.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      pollfd p[3];
      for (int i = 0; i < 3; ++i) p[i] = {lines[i].master, POLLIN, 0};
      if (::poll(p, 3, 20) <= 0) continue;
      for (int i = 0; i < 3; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        char buf[256];
        const ssize_t n = ::read(lines[i].master, buf, sizeof buf);
        if (n <= 0) continue;
        lines[i].received.append(buf, size_t(n));
        if (std::string(lines[i].role) == "noisy") (void)!::write(lines[i].master, "x", 1);
      }
    }
  });
  struct Joined {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Joined() {
      done = true;
      if (thread.joinable()) thread.join();
    }
  } joined{done, reader};
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    auto control = fwl::controls::MakeSerialControl();
    ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
    fwl::PropertyRecord* r = nullptr;
    ASSERT_EQ(Call(*control, fwl::kDispGetProperty,
                   {DispatchArg::Int(int32_t(fwl::kPropertyPortInUse)), DispatchArg::Ptr(&r)}),
              0);
    EXPECT_EQ(r->value.number, 0);  // a line without a COM number
    std::free(r);
    EXPECT_EQ(Upload(*control, "SYSTEM/", "S.BIN", "searched"), 0);
    EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(false)}), 0);
  }
  ::usleep(100000);
  done = true;
  reader.join();
  for (Line& line : lines) {
    SCOPED_TRACE(line.role);
    size_t greetings = 0;
    const std::string& in = line.received;
    for (size_t at = in.find(char(cl::kSync0)); at != std::string::npos && at + 4 < in.size();
         at = in.find(char(cl::kSync0), at + 1))
      if (in[at + 1] == char(cl::kSync1) && in[at + 3] == char(cl::kMethodOpenLink) &&
          (in[at + 4] & cl::kFlagReply) == 0)
        ++greetings;
    EXPECT_EQ(greetings, line.expected);
    ::close(line.master);
    ::close(line.slave);
  }
  for (const char* var : {"QVCAM_SEARCH_PORTS", "QVCAM_CONSOLE_FILE", "QVCAM_PROBE_TIMEOUT_MS"})
    ::unsetenv(var);
  for (int n = 3; n <= 9; ++n) ::unsetenv(("QVCAM_COM" + std::to_string(n)).c_str());
}

// A camera set to 19200 bit/s hears the greeting at 57600 as noise and says nothing (the server
// drops what the PC sends at another rate). The control then tries the other standard rates, on
// the COM port it was given and, in a search, on the lines that stayed silent, and runs the link
// at the rate that answered; its trace says which. The card holds what was written at that rate.
TEST_F(SerialControl, ACameraAtAnotherRateIsFoundAtItsRate) {
  Start({"--serial", "--line-rate", "19200", "--trace", (dir_ / "camera.trace").string()});
  int silentMaster = -1, silentSlave = -1;
  char silentName[64] = {};
  ASSERT_EQ(::openpty(&silentMaster, &silentSlave, silentName, nullptr, nullptr), 0);
  std::vector<std::string> trace;
  cl::SetTraceSink([&](const std::string& line) { trace.push_back(line); });
  struct Restore {
    int master, slave;
    ~Restore() {
      cl::SetTraceSink({});
      ::close(master);
      ::close(slave);
      for (const char* var : {"QVCAM_SEARCH_PORTS", "QVCAM_PROBE_TIMEOUT_MS"}) ::unsetenv(var);
    }
  } restore{silentMaster, silentSlave};
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  ::setenv("QVCAM_SEARCH_PORTS", (std::string(silentName) + ":" + Listening("serial")).c_str(), 1);
  ::setenv("QVCAM_PROBE_TIMEOUT_MS", "150", 1);
  for (const int port : {3, 0}) {
    SCOPED_TRACE(port ? "on COM3" : "by a search");
    fwl::controls::ForgetFoundLine();
    trace.clear();
    auto control = fwl::controls::MakeSerialControl();
    if (port) {
      ASSERT_EQ(SetNumber(*control, "cmpt", port), 0);
    }
    ASSERT_EQ(SetNumber(*control, "baud", 57600), 0);
    ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
    fwl::PropertyRecord* r = nullptr;
    ASSERT_EQ(Call(*control, fwl::kDispGetProperty,
                   {DispatchArg::Int(int32_t(fwl::kPropertyBitRate)), DispatchArg::Ptr(&r)}), 0);
    EXPECT_EQ(r->value.number, 19200);
    std::free(r);
    const std::string data = RandomBytes(12000, 19200u + unsigned(port));
    const std::string name = port ? "R3.BIN" : "R0.BIN";
    ASSERT_EQ(Upload(*control, "SYSTEM/", name, data), 0);
    EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(false)}), 0);
    EXPECT_EQ(ReadFile(card_ / "SYSTEM" / name), data);

    std::string all;
    for (const std::string& line : trace) all += line + "\n";
    const std::string camera = Listening("serial");
    EXPECT_NE(all.find(camera + " at 57600 bit/s: no answer"), std::string::npos) << all;
    EXPECT_NE(all.find(camera + " at 19200 bit/s: answered"), std::string::npos) << all;
    // 115200 and 38400 come first, 9600 is never needed.
    EXPECT_NE(all.find(camera + " at 38400 bit/s: no answer"), std::string::npos) << all;
    EXPECT_EQ(all.find(" at 9600 bit/s"), std::string::npos) << all;
    if (!port) {
      EXPECT_NE(all.find(std::string(silentName) + " at 38400 bit/s: no answer"),
                std::string::npos) << all;
    }
  }
  EXPECT_NE(ReadFile(dir_ / "camera.trace").find("bit/s: the camera listens at 19200"),
            std::string::npos);
}

TEST_F(SerialControl, NoCameraOnTheLine) {
  auto control = fwl::controls::MakeSerialControl();
  ::setenv("QVCAM_COM3", (dir_ / "no-such-device").c_str(), 1);
  ASSERT_EQ(SetNumber(*control, "cmpt", 3), 0);
  EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), cl::kLinkNoSuchPort);
  // Methods before opening fail without touching anything.
  uint32_t words[fwl::kIdentityWords];
  EXPECT_EQ(Call(*control, fwl::kDispReadIdentity, {DispatchArg::Ptr(words)}), cl::kLinkNotOpen);
}

}  // namespace
