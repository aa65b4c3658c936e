// `vcam serve` busy with one client's thumbnails still answers another program's opening within
// the search's probe time-out.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>

#include "common/camlink.h"
#include "controls_fixture.h"
#include "vcam/media.h"

namespace {
namespace cl = qv::camlink;
using controlstest::Call;
using fwl::DispatchArg;

using BusyCamera = controlstest::ServedCamera;

// A picture written as JPEG of the given size and quality, random pixels.
void WritePicture(const std::filesystem::path& file, int width, int height, int quality) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  std::mt19937 random(26);
  for (uint8_t& b : rgb) b = uint8_t(random());
  vcam::JpegOptions options;
  options.quality = quality;
  options.fullChroma = true;
  std::vector<uint8_t> jpeg;
  std::string error;
  ASSERT_TRUE(vcam::EncodeJpeg(rgb.data(), width, height, "", options, &jpeg, &error)) << error;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
}

// A picture that takes long to decode, even scaled down: noise at a high quality, about 16 MB.
void WriteSlowPicture(const std::filesystem::path& file) { WritePicture(file, 3000, 2250, 95); }

int ConnectTo(const std::string& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// The next reply frame on fd, waiting at most a few seconds.
bool ReadReply(int fd, cl::FrameParser& parser, cl::Frame* frame) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  uint8_t bytes[65536];
  while (!parser.Next(frame)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) != 1) return false;
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n <= 0) return false;
    parser.Feed(bytes, size_t(n));
  }
  return true;
}

// The request of the thumbnail of the card's first picture.
std::vector<uint8_t> ThumbnailRequest(uint8_t seq) {
  std::vector<uint8_t> request;
  cl::Writer w(&request);
  w.U32(qv::FourCCOf("rthm"));
  w.U16(1);
  w.U16(0xFFFF);
  w.Text("2:DCIM/100QV410/CIMG0001.JPG", cl::kLocationBytes);
  w.I32(0);
  std::vector<uint8_t> frame;
  EXPECT_TRUE(cl::EncodeFrame(seq, cl::kMethodReadThumbnailData, 0, request.data(), request.size(),
                              &frame));
  return frame;
}

// Three programs each ask the thumbnail of a picture that takes a good part of the probe's
// time-out to decode (a camera that decodes as it answers would keep the next program waiting
// for all three); a fourth program's search still finds the camera within the probe's time-out,
// and every thumbnail is delivered afterwards, the one asked twice (a retransmission) answered
// twice with the same bytes.
TEST_F(BusyCamera, AnOpeningIsAnsweredWhileThumbnailsDecode) {
  WriteSlowPicture(card_ / "DCIM/100QV410/CIMG0001.JPG");
  Start({"--usb"});
  const std::vector<uint8_t> frame = ThumbnailRequest(7);
  std::vector<int> askers;
  for (int i = 0; i < 3; ++i) {
    askers.push_back(ConnectTo(Listening("usb")));
    std::vector<uint8_t> bytes = frame;
    if (i == 0) bytes.insert(bytes.end(), frame.begin(), frame.end());
    ASSERT_EQ(::write(askers.back(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  const auto start = std::chrono::steady_clock::now();
  auto control = fwl::controls::MakeUsbControl();
  ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(300));
  EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(false)}), 0);

  for (size_t i = 0; i < askers.size(); ++i) {
    cl::FrameParser parser;
    std::vector<std::vector<uint8_t>> payloads;
    for (int k = 0; k < (i == 0 ? 2 : 1); ++k) {
      cl::Frame reply;
      ASSERT_TRUE(ReadReply(askers[i], parser, &reply)) << i;
      EXPECT_EQ(reply.seq, 7);
      EXPECT_EQ(reply.method, cl::kMethodReadThumbnailData);
      EXPECT_EQ(reply.flags, cl::kFlagReply) << "an error reply";
      payloads.push_back(reply.payload);
    }
    EXPECT_EQ(payloads.front().size(), 4u + 80 * 60 * 2) << i;
    if (payloads.size() == 2) {
      EXPECT_EQ(payloads[0], payloads[1]);
    }
    ::close(askers[i]);
  }
}

// On a paced line (--throttle, the link opened at 57600) a program downloads a thumbnail, whose
// reply takes the line well over a second; a program opening the link over USB meanwhile is
// answered within the search probe's time-out, and the thumbnail still comes whole at the line's
// rate.
TEST_F(BusyCamera, AnOpeningIsAnsweredWhileAPacedLineSends) {
  WritePicture(card_ / "DCIM/100QV410/CIMG0001.JPG", 320, 240, 90);
  Start({"--throttle"});
  const int line = ::open(Listening("serial").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(line, 0);
  cl::FrameParser parser;
  cl::Frame reply;
  std::vector<uint8_t> open;
  cl::Writer w(&open);
  w.U8(1);
  w.U32(57600);
  w.U32(1);
  w.U32(cl::kProtocolVersion);
  std::vector<uint8_t> frame;
  ASSERT_TRUE(cl::EncodeFrame(1, cl::kMethodOpenLink, 0, open.data(), open.size(), &frame));
  ASSERT_EQ(::write(line, frame.data(), frame.size()), ssize_t(frame.size()));
  ASSERT_TRUE(ReadReply(line, parser, &reply));
  ASSERT_EQ(reply.method, cl::kMethodOpenLink);

  frame = ThumbnailRequest(2);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_EQ(::write(line, frame.data(), frame.size()), ssize_t(frame.size()));
  // The reply is under way once its first bytes are on the line.
  pollfd p{line, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);

  const auto start = std::chrono::steady_clock::now();
  auto control = fwl::controls::MakeUsbControl();
  ASSERT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(true)}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(Call(*control, fwl::kDispOpenLink, {DispatchArg::Bool(false)}), 0);

  ASSERT_TRUE(ReadReply(line, parser, &reply));
  EXPECT_EQ(reply.seq, 2);
  EXPECT_EQ(reply.flags, cl::kFlagReply) << "an error reply";
  EXPECT_EQ(reply.payload.size(), 4u + 80 * 60 * 2);
  // 10 bits a byte at 57600: the reply's frame alone takes more than 1.6 s.
  const auto wire = std::chrono::milliseconds(int64_t(reply.payload.size()) * 10'000 / 57600);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, wire);
  ::close(line);
}

}  // namespace
