// The USB and port-numbered controls against `vcam serve` on its local socket.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "common/camlink.h"
#include "common/camlink_publish.h"
#include "controls_fixture.h"

namespace {
namespace cl = qv::camlink;
using controlstest::Call;
using controlstest::ReadFile;
using controlstest::SetNumber;
using controlstest::Upload;
using fwl::DispatchArg;

using SocketControls = controlstest::ServedCamera;

TEST_F(SocketControls, UsbFindsThePublishedCamera) {
  Start({"--usb"});
  auto control = fwl::controls::MakeUsbControl();
  EXPECT_EQ(SetNumber(*control, "cmpt", 1), cl::kLinkBadArgument);
  EXPECT_EQ(SetNumber(*control, "baud", 9600), cl::kLinkBadArgument);
  ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
  ASSERT_EQ(Upload(*control, "SYSTEM/", "U.BIN", "over usb"), 0);
  EXPECT_EQ(ReadFile(card_ / "SYSTEM/U.BIN"), "over usb");

  // Objects: the new file is listed once, then the list is empty.
  int32_t count = -1;
  fwl::ObjectSpec* array = nullptr;
  ASSERT_EQ(Call(*control, fwl::kDispListNewObjects, {DispatchArg::Ptr(&count), DispatchArg::Ptr(&array)}), 0);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(array[0].location, "2:SYSTEM/U.BIN");
  std::free(array);
  ASSERT_EQ(Call(*control, fwl::kDispListNewObjects, {DispatchArg::Ptr(&count), DispatchArg::Ptr(&array)}), 0);
  EXPECT_EQ(count, 0);

  fwl::ObjectSpec spec{1, 0xFFFF, "2:SYSTEM/U.BIN"};
  EXPECT_EQ(Call(*control, fwl::kDispDeleteObject, {DispatchArg::Ptr(&spec)}), 0);
  EXPECT_FALSE(std::filesystem::exists(card_ / "SYSTEM/U.BIN"));
  EXPECT_EQ(Call(*control, fwl::kDispDeleteObject, {DispatchArg::Ptr(&spec)}), cl::kLinkNoSuchObject);
  fwl::ObjectSpec escape{1, 0xFFFF, "2:../profile.toml"};
  EXPECT_EQ(Call(*control, fwl::kDispDeleteObject, {DispatchArg::Ptr(&escape)}), cl::kLinkBadArgument);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "cam/profile.toml"));
  EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(false)}), 0);
}

// A card of 20,000 pictures (a store listing of 1.4 MB, past the 1 MiB a frame carries) is
// listed whole, page by page, and so are more new objects than one page holds.
TEST_F(SocketControls, ObjectListsOfAnyLengthArriveWhole) {
  const std::filesystem::path first = card_ / "DCIM/100QV410/CIMG0001.JPG";
  std::filesystem::create_directories(first.parent_path());
  std::ofstream(first) << "j";
  for (int i = 1; i < 20000; ++i) {
    char path[40];
    std::snprintf(path, sizeof path, "DCIM/%dQV410/CIMG%04d.JPG", 100 + i / 1000, i % 1000 + 1);
    std::filesystem::create_directories((card_ / path).parent_path());
    std::filesystem::create_hard_link(first, card_ / path);
  }
  // Reading a card of 20,000 files takes the server a while on a busy machine: the fixture's
  // short wait is for the lines' tests, not for this one.
  ::setenv("QVCAM_LINK_TIMEOUT_MS", "3000", 1);
  Start({"--usb"});
  auto control = fwl::controls::MakeUsbControl();
  ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
  int32_t count = 0;
  fwl::ObjectSpec* objects = nullptr;
  ASSERT_EQ(Call(*control, fwl::kDispListStoredObjects,
                 {DispatchArg::Ptr(nullptr), DispatchArg::Ptr(&count), DispatchArg::Ptr(&objects)}), 0);
  size_t pictures = 0;
  for (int32_t i = 0; i < count; ++i) pictures += std::strstr(objects[i].location, "/CIMG") != nullptr;
  EXPECT_EQ(pictures, 20000u);
  EXPECT_STREQ(objects[count - 1].location, "2:DCIM/119QV410/CIMG1000.JPG");
  std::free(objects);

  for (int i = 0; i < 250; ++i)
    ASSERT_EQ(Upload(*control, "NEW/", "F" + std::to_string(i) + ".BIN", "new"), 0);
  ASSERT_EQ(Call(*control, fwl::kDispListNewObjects, {DispatchArg::Ptr(&count), DispatchArg::Ptr(&objects)}), 0);
  EXPECT_EQ(count, 250);
  EXPECT_STREQ(objects[249].location, "2:NEW/F249.BIN");
  std::free(objects);
  ASSERT_EQ(Call(*control, fwl::kDispListNewObjects, {DispatchArg::Ptr(&count), DispatchArg::Ptr(&objects)}), 0);
  EXPECT_EQ(count, 0);
}

// The server serves 16 socket connections at once; when they are all taken, a new one takes the
// place of the connection quiet the longest, so that idle connections never lock a program out.
TEST_F(SocketControls, ANewConnectionTakesThePlaceOfTheQuietestWhenFull) {
  Start({"--usb"});
  auto connect = [&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", Listening("usb").c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  // Closed by the server: the read sees the end of the stream within a bounded wait.
  auto closedByServer = [](int fd) {
    pollfd p{fd, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 1000) == 1 && ::read(fd, &byte, 1) == 0;
  };
  // Each connection is answered once, one after the other: all 16 are taken (none waits in the
  // listening queue) and the first is the quietest.
  auto answered = [](int fd) {
    std::vector<uint8_t> frame;
    cl::EncodeFrame(1, cl::kMethodQueryClockFlag, 0, nullptr, 0, &frame);
    if (::write(fd, frame.data(), frame.size()) != ssize_t(frame.size())) return false;
    pollfd p{fd, POLLIN, 0};
    uint8_t reply[64];
    return ::poll(&p, 1, 2000) == 1 && ::read(fd, reply, sizeof reply) > 0;
  };
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(connect());
    EXPECT_TRUE(answered(held.back())) << i;
  }
  auto control = fwl::controls::MakeUsbControl();
  ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
  ASSERT_EQ(Upload(*control, "SYSTEM/", "LAST.BIN", "served"), 0);
  EXPECT_EQ(ReadFile(card_ / "SYSTEM/LAST.BIN"), "served");
  EXPECT_TRUE(closedByServer(held.front()));
  for (size_t k = 1; k < held.size(); ++k) {
    pollfd p{held[k], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << k;  // still open, nothing to read
  }
  for (int fd : held) ::close(fd);
}

TEST_F(SocketControls, UsbWithoutACamera) {
  auto control = fwl::controls::MakeUsbControl();
  EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), cl::kLinkNoCamera);
}

TEST_F(SocketControls, PortNumberedTakesAPortButNoRate) {
  Start({"--usb"});
  ::setenv("QVCAM_PORT2", Listening("usb").c_str(), 1);
  auto control = fwl::controls::MakePortControl();
  EXPECT_EQ(SetNumber(*control, "baud", 115200), cl::kLinkBadArgument);
  ASSERT_EQ(SetNumber(*control, "cmpt", 2), 0);
  ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
  fwl::PropertyRecord* r = nullptr;
  ASSERT_EQ(Call(*control, fwl::kDispGetProperty, {DispatchArg::Int(int32_t(fwl::kPropertyPortInUse)), DispatchArg::Ptr(&r)}), 0);
  EXPECT_EQ(r->value.number, 2);
  std::free(r);
  fwl::ObjectSpec folder{1, 0xFFFF, "2:SYSTEM/"};
  EXPECT_EQ(Call(*control, fwl::kDispPrepareFolder, {DispatchArg::Ptr(&folder)}), 0);
  EXPECT_TRUE(std::filesystem::is_directory(card_ / "SYSTEM"));
  // The server going away ends the next call with a communication error at once.
  Stop();
  bool flag = false;
  EXPECT_EQ(Call(*control, fwl::kDispQueryClockFlag, {DispatchArg::Ptr(&flag)}), cl::kLinkPeerGone);
}

TEST_F(SocketControls, ServerStopsCleanlyAndUnpublishes) {
  Start({"--usb", "--serial"});
  EXPECT_EQ(qv::camlink::ListPublished().size(), 1u);
  const std::string socket = Listening("usb");
  EXPECT_TRUE(std::filesystem::exists(socket));
  Stop(SIGINT);
  EXPECT_TRUE(qv::camlink::ListPublished().empty());
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "run"));
}

}  // namespace
