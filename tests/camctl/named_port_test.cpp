// camctl on a port named by its device path: a served camera's pseudo-terminal linked as
// LINKS/ttyUSB0 is listed by `camctl ports` and reached by `--port LINKS/ttyUSB0`, with the link's
// exchanges under -v; each way a named port gives no camera has its own sentence and exit code.
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camctl/camctl_run.h"
#include "fwloader/controls/lines.h"
#include "fwloader/controls_fixture.h"
#include "tools/camctl/camctl.h"

namespace {

namespace fs = std::filesystem;
using camctltest::Outcome;
using camctltest::RunCamctl;

// A pseudo-terminal that no camera serves.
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

class NamedPort : public controlstest::ServedCamera {
 protected:
  void SetUp() override {
    ServedCamera::SetUp();
    Start({"--serial"});
    fs::create_directories(links_);
    fs::create_symlink(Listening("serial"), links_ / "ttyUSB0");
    ::setenv("QVCAM_SERIAL_LINKS", links_.c_str(), 1);
    // A search would find the served line too: a search here greets only a line that is not
    // there, so that only the named device reaches the camera.
    ::setenv("QVCAM_SEARCH_PORTS", (dir_ / "no-line").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QVCAM_SERIAL_LINKS");
    ::unsetenv("QVCAM_SEARCH_PORTS");
    ::unsetenv("QVCAM_COM5");
    ServedCamera::TearDown();
  }

  const fs::path links_ = dir_ / "links";
};

TEST_F(NamedPort, ADeviceBehindALinkIsListedAndOpenedByItsPath) {
  Pty adapter;  // an adapter no program publishes, reached only through its link
  ASSERT_FALSE(adapter.path.empty());
  fs::create_symlink(adapter.path, links_ / "ttyACM0");
  const Outcome ports = RunCamctl({"ports"});
  ASSERT_EQ(ports.code, camctl::kExitOk) << ports.err;
  const size_t acm = ports.out.find((links_ / "ttyACM0").string() + " ");
  ASSERT_NE(acm, std::string::npos) << ports.out;
  EXPECT_NE(ports.out.substr(acm, ports.out.find('\n', acm) - acm).find("link to " + adapter.path),
            std::string::npos)
      << ports.out;
  EXPECT_NE(ports.out.find("also " + (links_ / "ttyUSB0").string()), std::string::npos)
      << ports.out;

  const std::string device = (links_ / "ttyUSB0").string();
  const Outcome list = RunCamctl({"--port", device, "list", "-v"});
  ASSERT_EQ(list.code, camctl::kExitOk) << list.err;
  EXPECT_NE(list.out.find(" files\n"), std::string::npos) << list.out;
  // -v, after the command: one line an exchange, with its bytes, time and retries.
  for (const char* exchange : {"OpenLink: ", "GetProperty: ", "Exchange 64: "})
    EXPECT_NE(list.err.find(exchange), std::string::npos) << exchange << "\n" << list.err;
  EXPECT_NE(list.err.find(" B back, "), std::string::npos) << list.err;
  EXPECT_NE(list.err.find(" retries"), std::string::npos) << list.err;
  EXPECT_EQ(RunCamctl({"--port", device, "clock"}).err, "") << "the trace is off again";

  const Outcome set = RunCamctl({"--port", device, "name", "set", "BENCH"});
  EXPECT_EQ(set.code, camctl::kExitOk) << set.err;
  EXPECT_NE(set.out.find("BENCH"), std::string::npos) << set.out;
  const Outcome quiet = RunCamctl({"--port", device, "-q", "name", "set", "BENCH2"});
  EXPECT_EQ(quiet.code, camctl::kExitOk) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "") << "-q: a change that went well says nothing";
  EXPECT_EQ(RunCamctl({"--port", device, "name"}).out, "BENCH2\n");
}

// Absent, not a serial port, in use and silent: a sentence and an exit code each, for a device
// path and for a COM number alike.
TEST_F(NamedPort, EachWayANamedPortFailsHasItsSentenceAndExitCode) {
  const fs::path file = dir_ / "file";
  std::ofstream(file) << "not a port";
  fs::create_symlink(links_ / "gone", links_ / "ttyUSB8");
  Pty silent;
  ASSERT_FALSE(silent.path.empty());
  ::setenv("QVCAM_COM5", "/dev/ttyUSB-none", 1);
  int32_t rc = 0;
  auto held = fwl::controls::OpenSerialLine(Listening("serial"), 115200, &rc);
  ASSERT_TRUE(held) << rc;
  struct Case {
    std::string port;
    int code;
    std::string says;
  } cases[] = {
      {(links_ / "ttyUSB7").string(), camctl::kExitNoSuchPort,
       "There is no serial port " + (links_ / "ttyUSB7").string() + ": nothing of that name"},
      {(links_ / "ttyUSB8").string(), camctl::kExitNoSuchPort,
       "it is a link to " + (links_ / "gone").string() + ", which is not there"},
      {"COM5", camctl::kExitNoSuchPort, "There is no serial port /dev/ttyUSB-none"},
      {file.string(), camctl::kExitNotSerial, "is not a serial port: it is a plain file"},
      {links_.string(), camctl::kExitNotSerial, "is not a serial port: it is a folder"},
      {"/dev/null", camctl::kExitNotSerial,
       "/dev/null is not a serial port: it is a device, but not a terminal"},
      {(links_ / "ttyUSB0").string(), camctl::kExitPortInUse, "is in use by another program"},
      {silent.path, camctl::kExitNoCamera,
       "Nothing answered on " + silent.path +
           " at 57600 bit/s, nor at 115200, 38400, 19200, 9600: check that the camera is "
           "switched on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const Outcome o = RunCamctl({"--port", c.port, "--json", "clock"});
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE(o.err.find("camctl: "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("\"ok\": false"), std::string::npos) << o.out;
  }
  // A device node with no driver behind it, where this test may make one.
  const fs::path node = dir_ / "nodriver";
  if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(240, 77)) == 0) {
    const Outcome o = RunCamctl({"--port", node.string(), "clock"});
    EXPECT_EQ(o.code, camctl::kExitNotSerial) << o.err;
    EXPECT_NE(o.err.find("a device node with no driver behind it"), std::string::npos) << o.err;
  }
}

// A port this user may not open, tried as a user outside its group (a child that gives up root
// when it has it): with a group that may, the command that joins it; when only root may, the
// udev rule line that gives the port to a group.
TEST(NamedPortPermission, TheSentenceSaysWhatToDo) {
  Pty pty;
  ASSERT_FALSE(pty.path.empty());
  const group* dialout = ::getgrnam("dialout");
  struct Case {
    mode_t mode;
    bool group;
  } cases[] = {{0660, true}, {0600, false}};
  for (const Case& c : cases) {
    if (c.group && (::geteuid() != 0 || dialout == nullptr)) continue;
    SCOPED_TRACE(c.group ? "a group may" : "only root may");
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(pty.path.c_str(), 0, c.group ? dialout->gr_gid : 0), 0);
    }
    // Not root: the owner's own bits deny it too.
    ASSERT_EQ(::chmod(pty.path.c_str(), ::geteuid() == 0 ? c.mode : 0), 0);
    EXPECT_EXIT(
        {
          if (::geteuid() == 0 &&
              (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(10);
          const Outcome o = RunCamctl({"--port", pty.path, "clock"});
          if (o.code != camctl::kExitNoPermission) std::_Exit(11);
          if (o.err.find("You may not open the serial port " + pty.path) == std::string::npos)
            std::_Exit(12);
          const std::string wanted =
              c.group ? "only members of the group 'dialout' may (sudo adduser "
                      : "only root may, as its permissions stand; give it to the group ";
          if (o.err.find(wanted) == std::string::npos) std::_Exit(13);
          const std::string rule =
              "SUBSYSTEM==\"tty\", KERNEL==\"" + fs::path(pty.path).filename().string() + "\"";
          if (!c.group && o.err.find(rule) == std::string::npos) std::_Exit(14);
          if (!c.group && o.err.find("sudo udevadm trigger") == std::string::npos) std::_Exit(15);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
