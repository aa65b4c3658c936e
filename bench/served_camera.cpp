/*
 * Runs the benchmarks' outside programs and times them. StartServer makes a fresh camera with
 * `vcam create` and serves it on a pseudo-terminal through the harness, and Camctl runs camctl
 * against that pseudo-terminal via RunProgram. ZmodemBatchSeconds times sz sending files to rz: rz
 * sits on the slave of a raw pseudo-terminal, sz on one end of a socket pair, and a thread running
 * Relay copies bytes between the master and the socket's other end, paced to a line rate if one is
 * given. Spawn forks and execs each of these children with the standard streams it is given.
 */
#include "served_camera.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace qvbench {
namespace fs = std::filesystem;

// Two levels above the running executable, resolved through /proc/self/exe: e.g. BUILD/bench/prog
// gives BUILD.
fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

namespace {

// Starts args with in, out and err as its standard streams (negative: inherited) in the folder
// cwd (null: ours), every other descriptor of ours closed.
pid_t Spawn(const std::vector<std::string>& args, int in, int out, int err, const char* cwd,
            const std::vector<std::pair<std::string, std::string>>& env = {}) {
  // In the parent the child's pid, or -1 when fork failed, is returned at once; everything below
  // runs only in the child.
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (in >= 0) ::dup2(in, 0);
  if (out >= 0) ::dup2(out, 1);
  if (err >= 0) ::dup2(err, 2);
  ::closefrom(3);
  // Exit status 127, as for a failed exec, also marks a folder that cannot be entered.
  if (cwd && ::chdir(cwd) != 0) ::_exit(127);
  // The third argument 1 overwrites inherited variables; execvp then searches $PATH for args[0].
  for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Keeps a line's schedule at 10 bits a byte, as the served camera's pacer does: bytes that
// follow within 2 ms of the line falling free keep the schedule, a line idle longer starts afresh.
class LinePace {
 public:
  explicit LinePace(uint32_t bytesPerSecond) : rate_(bytesPerSecond) {}
  // Sleeps until the line would have finished sending these bytes: at 11520 bytes a second, 64
  // bytes add 64 * 1000000 / 11520 = 5555 µs to free_.
  void Pace(size_t bytes) {
    using namespace std::chrono;
    // A rate of zero means unpaced: no sleep at all.
    if (!rate_) return;
    const auto now = steady_clock::now();
    // free_ starts at the clock's epoch, so the first call starts the schedule from now.
    if (free_ + milliseconds(2) < now) free_ = now;
    free_ += microseconds(int64_t(bytes) * 1'000'000 / rate_);
    std::this_thread::sleep_until(free_);
  }

 private:
  uint32_t rate_;
  std::chrono::steady_clock::time_point free_{};
};

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Carries bytes both ways between a and b until stop is set and neither has any left.
void Relay(int a, int b, uint32_t bytesPerSecond, const std::atomic<bool>* stop) {
  LinePace line(bytesPerSecond);
  // Paced relays read 64 bytes at a time so that each sleep covers a small slice; unpaced ones
  // read 64 KiB.
  const size_t chunk = bytesPerSecond ? 64 : 65536;
  std::vector<uint8_t> buf(chunk);
  bool open[2] = {true, true};
  const int fds[2] = {a, b};
  for (;;) {
    // A closed side is given descriptor -1, which poll ignores.
    pollfd p[2] = {{open[0] ? a : -1, POLLIN, 0}, {open[1] ? b : -1, POLLIN, 0}};
    // The 20 ms timeout lets the loop see stop even while no bytes flow.
    const int n = ::poll(p, 2, 20);
    if (n < 0 && errno != EINTR) return;
    if (n <= 0) {
      // It returns only after an idle poll, so bytes still arriving after stop is set are still
      // carried.
      if (stop->load() || (!open[0] && !open[1])) return;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // Reading on POLLHUP or POLLERR as well turns a hangup into a read of 0 or an error, which
      // closes this side.
      const ssize_t r = ::read(fds[i], buf.data(), chunk);
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        open[i] = false;  // the end of sz's socket, or the pseudo-terminal rz has closed
        continue;
      }
      line.Pace(size_t(r));
      // A failed write closes the other side, so it is no longer polled.
      if (!WriteAll(fds[1 - i], buf.data(), size_t(r))) open[1 - i] = false;
    }
  }
}

}  // namespace

bool StartServer(const fs::path& dir, const std::vector<std::string>& createArgs,
                 const std::vector<std::string>& extra, Server* s) {
  // Anything left in dir from an earlier run is removed first.
  fs::remove_all(dir);
  fs::create_directories(dir / "run");
  ::setenv("QVCAM_RUNTIME_DIR", (dir / "run").c_str(), 1);
  std::string create = harness::VcamProgram() + " create " + (dir / "cam").string();
  for (const std::string& a : createArgs) create += " " + a;
  // The create command line goes through the shell with its output discarded; any non-zero exit
  // fails the start.
  if (std::system((create + " >/dev/null").c_str()) != 0) return false;
  std::vector<std::string> options = {"--serial"};
  options.insert(options.end(), extra.begin(), extra.end());
  std::string error;
  // The camera is served with --serial followed by the caller's options; the error text is not
  // passed on.
  if (!s->Start({dir / "cam", options}, &error)) return false;
  // The pseudo-terminal the server reports for serial; empty means it did not come up.
  s->pty = s->Listening("serial");
  return !s->pty.empty();
}

double ZmodemSeconds(const fs::path& file, const fs::path& into) {
  return ZmodemBatchSeconds({file}, into, 0);
}

double ZmodemBatchSeconds(const std::vector<fs::path>& files, const fs::path& into,
                          uint32_t bytesPerSecond) {
  std::error_code ec;
  // Earlier copies are removed so that the size check below sees only what rz writes now.
  for (const fs::path& f : files) fs::remove(into / f.filename(), ec);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  // Raw mode on the slave, so no line discipline echoes or translates ZModem's bytes.
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::string> sz = {"sz", "-q"};
  for (const fs::path& f : files) sz.push_back(fs::absolute(f).string());  // sent by its name
  std::atomic<bool> stop{false};
  // Timing starts before the relay and both processes exist, so their start-up is counted.
  const auto start = std::chrono::steady_clock::now();
  std::thread relay(Relay, master, pair[0], bytesPerSecond, &stop);
  const pid_t rz = Spawn({"rz", "-y", "-q"}, slave, slave, null, into.c_str());
  // sz gets the other socket end as its input and output; the parent then closes its copies of
  // slave and pair[1] so that only the children hold them.
  const pid_t szPid = Spawn(sz, pair[1], pair[1], null, nullptr);
  ::close(slave);
  ::close(pair[1]);
  int a = 0, b = 0;
  ::waitpid(szPid, &a, 0);
  ::waitpid(rz, &b, 0);
  // Time ends when both have exited, before the relay is stopped and joined.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop = true;
  relay.join();
  for (int fd : {null, master, pair[0]}) ::close(fd);
  // A transfer counts only if both exited with 0 and each received file has its source's size.
  bool whole = WIFEXITED(a) && WEXITSTATUS(a) == 0 && WIFEXITED(b) && WEXITSTATUS(b) == 0;
  for (const fs::path& f : files)
    whole = whole && fs::file_size(into / f.filename(), ec) == fs::file_size(f, ec) && !ec;
  return whole ? seconds : -1;
}

// Runs args with input from /dev/null and output and errors into the given files (empty:
// /dev/null), waiting with wait4 to learn the peak resident size; if spawning or waiting fails,
// run is returned as constructed.
Run RunProgram(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env, const fs::path& out,
               const fs::path& err) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int o = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int e = err.empty() ? null : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Run run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = Spawn(args, null, o, e, nullptr, env);
  int status = 0;
  rusage usage{};
  if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = harness::Ended(status);
    run.maxRssKb = usage.ru_maxrss;
  }
  // Only descriptors opened here for files are closed; the shared /dev/null one is closed once
  // after.
  for (int fd : {o, e})
    if (fd != null && fd >= 0) ::close(fd);
  ::close(null);
  return run;
}

std::string CamctlProgram() { return (BuildDir() / "tools" / "camctl" / "camctl").string(); }

Run Camctl(const Server& s, const std::vector<std::string>& args, const fs::path& out,
           const fs::path& err) {
  // camctl is pointed at COM1, and QVCAM_COM1 in its environment is set to the server's
  // pseudo-terminal.
  std::vector<std::string> argv = {CamctlProgram(), "--port", "COM1"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {{"QVCAM_COM1", s.pty}}, out, err);
}

}  // namespace qvbench
