// The served-camera harness against a real `vcam serve`: every way it ends a server leaves it
// reaped with how it ended, and a frozen server is really stopped and still ends on a stop.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "campaigns/harness/served_camera.h"
#include "common/test_util.h"

namespace {
namespace fs = std::filesystem;

// The process's state letter from /proc (R, S, T for stopped, ...), or '?' when it is gone.
char State(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string create = harness::VcamProgram() + " create " + (dir_ / "cam").string() +
                               " --model qv410 >/dev/null";
    ASSERT_EQ(std::system(create.c_str()), 0);
    settings_ = {dir_ / "cam", {"--usb"}, {{"QVCAM_RUNTIME_DIR", (dir_ / "run").string()}}};
    fs::create_directories(dir_ / "run");
  }

  qvtest::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  harness::ServeSettings settings_;
};

TEST_F(Harness, StartsRestartsAndEndsAsAsked) {
  harness::ServedCamera server;
  std::string error;
  ASSERT_TRUE(server.Start(settings_, &error)) << error;
  const pid_t first = server.pid();
  EXPECT_TRUE(server.Alive());
  // The environment it was given is the server's: its socket is in that runtime folder.
  EXPECT_EQ(fs::path(server.Listening("usb")).parent_path(), dir_ / "run");

  ASSERT_TRUE(server.Restart(&error)) << error;
  EXPECT_NE(server.pid(), first);
  EXPECT_EQ(server.endedWith(), -1);
  EXPECT_TRUE(fs::exists(server.Listening("usb")));

  // A stop gathers what it printed to its end.
  EXPECT_TRUE(server.Stop());
  EXPECT_EQ(server.endedWith(), 0);
  EXPECT_NE(server.Output().find("stopped\n"), std::string::npos) << server.Output();
  EXPECT_FALSE(server.Alive());

  ASSERT_TRUE(server.Start(settings_, &error)) << error;
  server.Kill();
  EXPECT_EQ(server.endedWith(), 128 + SIGKILL);
  EXPECT_EQ(server.pid(), -1);
}

TEST_F(Harness, FrozenServerIsStoppedAndStillStops) {
  harness::ServedCamera server;
  std::string error;
  ASSERT_TRUE(server.Start(settings_, &error)) << error;
  const pid_t pid = server.pid();
  ASSERT_TRUE(server.Freeze());
  EXPECT_EQ(State(pid), 'T');
  EXPECT_TRUE(server.Alive());
  ASSERT_TRUE(server.Thaw());
  EXPECT_NE(State(pid), 'T');

  // A terminate sent to a frozen server waits for it to run again: the stop thaws it, so it
  // ends of itself, cleanly, not by the kill after the wait.
  ASSERT_TRUE(server.Freeze());
  EXPECT_TRUE(server.Stop(SIGTERM, 3000));
  EXPECT_EQ(server.endedWith(), 0);
}

TEST_F(Harness, ServerThatCannotStartIsReported) {
  harness::ServedCamera server;
  std::string error;
  settings_.camera = dir_ / "no-camera";
  settings_.errorLog = dir_ / "serve.err";
  EXPECT_FALSE(server.Start(settings_, &error));
  EXPECT_EQ(error.rfind("vcam serve did not start: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("vcam serve did not start: ").size()) << "its error log is in the message";
  EXPECT_EQ(server.pid(), -1);
  EXPECT_FALSE(server.Alive());
}

}  // namespace
