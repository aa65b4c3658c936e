// Serial ports seen from the owner's side: a port that is there but may not be opened is named
// with the group that may open it, and the port list tells each line's COM number.
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/camlink_publish.h"
#include "fwloader/controls/lines.h"

namespace {

namespace fs = std::filesystem;
namespace ctl = fwl::controls;

// A pseudo-terminal whose device file this test may change.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

// The group that owns serial ports on Debian when the machine has it, else our own.
gid_t SerialGroup(std::string* name) {
  if (const group* g = ::getgrnam("dialout")) {
    *name = g->gr_name;
    return g->gr_gid;
  }
  const group* g = ::getgrgid(::getgid());
  *name = g ? g->gr_name : std::to_string(::getgid());
  return ::getgid();
}

// Opening a line that the user may not open leaves the device and its group, and the sentence
// names both; a line that is simply missing leaves nothing. Run in a child process, which gives
// up root first so that the permission bits hold.
TEST(SerialPortRefusal, APortThatMayNotBeOpenedIsNamedWithItsGroup) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  std::string groupName;
  const gid_t gid = SerialGroup(&groupName);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(pty.path.c_str(), 0, gid), 0);
  }
  ASSERT_EQ(::chmod(pty.path.c_str(), ::geteuid() == 0 ? 0660 : 0060), 0);
  const bool groupKnown = ::geteuid() == 0;

  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
          std::_Exit(10);
        int32_t rc = 0;
        ctl::ClearPortRefusal();
        if (ctl::OpenSerialLine("/dev/no-such-serial-port", 9600, &rc)) std::_Exit(11);
        if (!ctl::LastPortRefusal().device.empty()) std::_Exit(12);  // missing is not refused
        if (ctl::OpenSerialLine(pty.path, 9600, &rc)) std::_Exit(13);
        const ctl::PortRefusal refusal = ctl::LastPortRefusal();
        if (refusal.device != pty.path) std::_Exit(14);
        if (groupKnown && refusal.group != groupName) std::_Exit(15);
        const std::string sentence = ctl::PermissionSentence(refusal);
        if (sentence.find(pty.path) == std::string::npos) std::_Exit(16);
        if (groupKnown && sentence.find("'" + groupName + "'") == std::string::npos) std::_Exit(17);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A line we hold is refused to a second program of ours, by someone other than root too, with
// the "in use" sentence. The line is free again once the holder closes it or is killed, though
// the other end still holds it open (as a virtual camera holds its own): a program killed while
// holding a virtual camera's line must not lock everyone else out of it.
TEST(SerialPortRefusal, AHeldLineIsRefusedUntilItsHolderClosesOrDies) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  ASSERT_EQ(::chmod(pty.path.c_str(), 0666), 0);
  // What a second program sees, run as nobody: 0 the line opened, 1 refused as in use, 2
  // something else.
  auto secondProgram = [&](bool plain) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      std::_Exit(9);
    if (plain) std::_Exit(::open(pty.path.c_str(), O_RDWR | O_NOCTTY) >= 0 ? 0 : 2);
    int32_t rc = 0;
    ctl::ClearPortRefusal();
    if (ctl::OpenSerialLine(pty.path, 115200, &rc)) std::_Exit(0);
    const ctl::PortRefusal refusal = ctl::LastPortRefusal();
    const bool said =
        refusal.inUse && refusal.device == pty.path &&
        ctl::PermissionSentence(refusal).find(" is in use by another program") != std::string::npos;
    std::_Exit(rc == qv::camlink::kLinkPortBusy && said ? 1 : 2);
  };
  int32_t rc = 0;
  auto held = ctl::OpenSerialLine(pty.path, 115200, &rc);
  ASSERT_TRUE(held) << rc;
  EXPECT_EXIT(secondProgram(false), ::testing::ExitedWithCode(1), "");
  held.reset();
  EXPECT_EXIT(secondProgram(false), ::testing::ExitedWithCode(0), "");

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int32_t code = 0;
    auto line = ctl::OpenSerialLine(pty.path, 115200, &code);
    const char c = line ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) std::_Exit(1);
    for (;;) ::pause();
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(c, 'y');
  EXPECT_EXIT(secondProgram(false), ::testing::ExitedWithCode(1), "");
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  for (bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "a program taking no lock, after the holder was killed"
                       : "ours, after the holder was killed");
    EXPECT_EXIT(secondProgram(plain), ::testing::ExitedWithCode(0), "");
  }
}

// A device whose group may not read and write it names no group: only root may open it.
TEST(SerialPortRefusal, NoGroupWhenTheGroupMayNotOpenIt) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  struct {
    mode_t mode;
    bool group;
  } cases[] = {{0660, true}, {0600, false}, {0640, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(pty.path.c_str(), c.mode), 0);
    const ctl::PortRefusal refusal = ctl::DescribeRefusal(pty.path);
    EXPECT_EQ(!refusal.group.empty(), c.group) << std::oct << c.mode;
    const std::string sentence = ctl::PermissionSentence(refusal);
    EXPECT_NE(sentence.find(pty.path), std::string::npos) << sentence;
    if (!c.group) {
      EXPECT_NE(sentence.find("only root"), std::string::npos) << sentence;
    }
  }
}

// The port list holds a running virtual camera's line with the COM number it answers as.
TEST(SerialPortList, AVirtualCameraLineWithItsComNumber) {
  const fs::path run = fs::temp_directory_path() / ("qv-ports-" + std::to_string(::getpid()));
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all);
  ::setenv("QVCAM_RUNTIME_DIR", run.c_str(), 1);
  Pty pty;
  qv::camlink::Published entry;
  entry.pid = ::getpid();
  entry.serial = pty.path;
  entry.com = 7;
  fs::path file;
  std::string error;
  ASSERT_TRUE(qv::camlink::Publish(entry, &file, &error)) << error;

  bool found = false;
  for (const ctl::SerialPortInfo& port : ctl::DescribeSerialPorts()) {
    if (port.device != pty.path) continue;
    found = true;
    EXPECT_EQ(port.com, 7);
    EXPECT_TRUE(port.virtualCamera);
    EXPECT_TRUE(port.mayOpen);
  }
  EXPECT_TRUE(found);
  ::unsetenv("QVCAM_RUNTIME_DIR");
  fs::remove_all(run);
}

}  // namespace
