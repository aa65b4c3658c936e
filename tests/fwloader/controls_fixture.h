// A virtual camera served by `vcam serve` in a child process (the served-camera harness), and
// command packets to drive it through a control, for the controls' tests. Every wait has a
// time-out; the child is stopped in teardown.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "campaigns/harness/served_camera.h"
#include "common/byteorder.h"
#include "common/fourcc.h"
#include "common/test_util.h"
#include "fwloader/controls/controls.h"
#include "vcam/vcam.h"

namespace controlstest {
namespace fs = std::filesystem;

class ServedCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    ::setenv("QVCAM_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("QVCAM_LINK_TIMEOUT_MS", "300", 1);
    ::setenv("QVCAM_LINK_RETRIES", "2", 1);
    std::ostringstream out, err;
    vcam::CreateOptions create;
    create.dir = dir_ / "cam";
    create.model = "qv410";
    create.firmware = "1.0.5";
    ASSERT_EQ(vcam::Create(create, out, err), 0) << err.str();
    card_ = dir_ / "cam" / "card";
  }

  void TearDown() override {
    Stop();
    for (const char* var : {"QVCAM_RUNTIME_DIR", "QVCAM_LINK_TIMEOUT_MS", "QVCAM_LINK_RETRIES",
                            "QVCAM_COM3", "QVCAM_PORT2"})
      ::unsetenv(var);
  }

  // Starts `vcam serve` with the given options and waits for its "ready" line.
  void Start(std::vector<std::string> options) {
    std::string error;
    ASSERT_TRUE(server_.Start({dir_ / "cam", std::move(options)}, &error)) << error;
  }

  // Stops the server (SIGTERM, or kill for a crash) and reaps it within a bounded time.
  void Stop(int signal = SIGTERM) { server_.Stop(signal); }

  std::string Listening(const std::string& kind) { return server_.Listening(kind); }

  qvtest::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  fs::path card_;
  harness::ServedCamera server_;
};

inline std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- Calls ------------------------------------------------------------------------------------
inline int32_t Call(fwl::ILinkControl& c, int32_t id, std::vector<fwl::DispatchArg> args) {
  return c.Invoke(id, args.data(), args.size());
}

inline int32_t SetNumber(fwl::ILinkControl& c, const char* tag, int32_t value) {
  fwl::PropertyRecord r{};
  r.key = qv::FourCCOf(tag);
  r.type = fwl::kPropertyNumber;
  r.value.number = value;
  return Call(c, fwl::kDispSetProperty, {fwl::DispatchArg::Ptr(&r)});
}

// A command packet head and a FileNameRecord, as the PC builds them.
inline std::vector<uint8_t> Packet(uint16_t command, const std::string& path,
                                   const std::string& name, size_t extra) {
  std::vector<uint8_t> p(12 + 52 + extra, 0);
  qv::PutBE32(p.data(), uint32_t(p.size() - 4));
  p[4] = 1;
  qv::PutBE16(&p[8], command);
  qv::PutBE32(&p[12], 2);
  std::memcpy(&p[16], path.c_str(), std::min<size_t>(path.size(), 31));
  std::memcpy(&p[48], name.c_str(), std::min<size_t>(name.size(), 15));
  return p;
}

// Writes data in 5120-byte blocks with command 71; a 0-byte file is one empty block. after is
// called after every block.
template <typename After>
int32_t Upload(fwl::ILinkControl& c, const std::string& path, const std::string& name,
               const std::string& data, After after) {
  std::vector<uint8_t> reply(20480);
  size_t sent = 0;
  do {
    const size_t block = std::min<size_t>(5120, data.size() - sent);
    auto p = Packet(71, path, name, 16 + block);
    qv::PutBE32(&p[68], uint32_t(sent));
    qv::PutBE32(&p[72], uint32_t(block));
    qv::PutBE32(&p[76], uint32_t(data.size()));
    std::memcpy(&p[80], data.data() + sent, block);
    int32_t replyLength = 12;
    int32_t rc = Call(c, fwl::kDispExchange,
                      {fwl::DispatchArg::Int(int32_t(p.size())), fwl::DispatchArg::Ptr(p.data()),
                       fwl::DispatchArg::Ptr(&replyLength), fwl::DispatchArg::Ptr(reply.data())});
    if (rc != 0) return rc;
    sent += block;
    after(sent);
  } while (sent < data.size());
  return 0;
}
inline int32_t Upload(fwl::ILinkControl& c, const std::string& path, const std::string& name,
                      const std::string& data) {
  return Upload(c, path, name, data, [](size_t) {});
}

// Reads a file with command 66, 5120 bytes a request.
inline int32_t Download(fwl::ILinkControl& c, const std::string& path, const std::string& name,
                        std::string* data) {
  data->clear();
  std::vector<uint8_t> reply(5144);
  uint32_t total = 1;
  while (data->size() < total) {
    auto p = Packet(66, path, name, 16);
    qv::PutBE32(&p[68], uint32_t(data->size()));
    qv::PutBE32(&p[72], 5120);
    int32_t replyLength = 5144;
    int32_t rc = Call(c, fwl::kDispExchange,
                      {fwl::DispatchArg::Int(int32_t(p.size())), fwl::DispatchArg::Ptr(p.data()),
                       fwl::DispatchArg::Ptr(&replyLength), fwl::DispatchArg::Ptr(reply.data())});
    if (rc != 0) return rc;
    total = qv::GetBE32(&reply[20]);
    if (replyLength < 24) return -1;
    data->append(reinterpret_cast<const char*>(&reply[24]), size_t(replyLength - 24));
    if (replyLength == 24) break;
  }
  return 0;
}

}  // namespace controlstest
