/*
 * Starts and times the programs the benchmarks need. StartServer builds a camera with `vcam
 * create` and serves it on a pseudo-terminal; RunProgram and Camctl run one program to its end
 * under an hour's deadline; ZmodemBatchSeconds times an sz-to-rz batch through a relay thread. The
 * relay copies bytes between a pseudo-terminal master and one end of a socket pair, paced by a
 * LinePacer when a rate is given. StartServer sets QVCAM_RUNTIME_DIR in this process's own
 * environment, so every program started after it inherits that folder.
 */
#include "benchkit.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "vcam/line_pacer.h"

namespace qvbench {
namespace fs = std::filesystem;

// /proc/self/exe resolves to the running binary, and the two parent_path calls drop its name and
// its folder, e.g. BUILD/bench/prog gives BUILD.
fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

namespace {

// The longest a benchmarked program or a baseline transfer may take before it is given up.
constexpr auto kProgramDeadline = std::chrono::hours(1);

// write may take only part of the buffer, so this loops. It retries on EINTR and returns false on
// an error or a zero-byte write, which Relay treats as that side being closed.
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

// Carries bytes both ways between a and b until stop is set and neither has any left, paced at
// bytesPerSecond (0: not paced) on one line's clock: bytes already waiting when the line fell free
// keep its schedule, bytes that come to an idle line start when they come.
void Relay(int a, int b, uint32_t bytesPerSecond, const std::atomic<bool>* stop) {
  vcam::LinePacer line;
  // The pacer is given ten bits for each byte, e.g. 5760 bytes a second gives 57600 bit/s.
  const uint32_t bitRate = bytesPerSecond * 10;
  // When paced, small chunks keep each sleep short; unpaced, large reads keep the copy cheap.
  const size_t chunk = bytesPerSecond ? 64 : 65536;
  std::vector<uint8_t> buf(chunk);
  bool open[2] = {true, true};
  const int fds[2] = {a, b};
  for (;;) {
    // poll ignores an entry whose descriptor is -1, so a side that has closed is not polled again.
    pollfd p[2] = {{open[0] ? a : -1, POLLIN, 0}, {open[1] ? b : -1, POLLIN, 0}};
    // The zero-timeout poll shows whether bytes were already queued. Only when none were does the
    // 20 ms poll follow, and its bytes count as arriving on an idle line.
    int n = ::poll(p, 2, 0);
    bool waiting = n > 0;
    if (n == 0) n = ::poll(p, 2, 20);
    if (n < 0 && errno != EINTR) return;
    // After a timeout or EINTR the relay returns only once stop is set or both sides have closed.
    // Even after stop it keeps copying until one quiet 20 ms poll.
    if (n <= 0) {
      if (stop->load() || (!open[0] && !open[1])) return;
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t r = ::read(fds[i], buf.data(), chunk);
      // A read of zero bytes is end-of-file. Either that or an error closes this side for good.
      if (r <= 0) {
        if (r < 0 && errno == EINTR) continue;
        open[i] = false;  // the end of sz's socket, or the pseudo-terminal rz has closed
        continue;
      }
      if (bitRate) std::this_thread::sleep_until(line.Schedule(size_t(r), bitRate, waiting));
      waiting = true;  // what the other side sent meanwhile waited for these bytes
      // A failed write marks the receiving side closed.
      if (!WriteAll(fds[1 - i], buf.data(), size_t(r))) open[1 - i] = false;
    }
  }
}

}  // namespace

bool StartServer(const fs::path& dir, const std::vector<std::string>& createArgs,
                 const std::vector<std::string>& extra, Server* s) {
  // Wipes what an earlier run left in dir, so the camera and its runtime folder start empty.
  fs::remove_all(dir);
  fs::create_directories(dir / "run");
  ::setenv("QVCAM_RUNTIME_DIR", (dir / "run").c_str(), 1);
  std::vector<std::string> create = {harness::VcamProgram(), "create", (dir / "cam").string()};
  create.insert(create.end(), createArgs.begin(), createArgs.end());
  if (harness::RunProgram(create, {}, qv::Deadline(std::chrono::minutes(1))).code != 0)
    return false;
  std::vector<std::string> options = {"--serial"};
  options.insert(options.end(), extra.begin(), extra.end());
  std::string error;
  if (!s->Start({dir / "cam", options}, &error)) return false;
  // An empty name means no serial listener came up, and the call returns false.
  s->pty = s->Listening("serial");
  return !s->pty.empty();
}

double ZmodemSeconds(const fs::path& file, const fs::path& into) {
  return ZmodemBatchSeconds({file}, into, 0);
}

double ZmodemBatchSeconds(const std::vector<fs::path>& files, const fs::path& into,
                          uint32_t bytesPerSecond) {
  std::error_code ec;
  // Earlier copies are removed so that the size check below sees only this run's files. A missing
  // file is not an error here.
  for (const fs::path& f : files) fs::remove(into / f.filename(), ec);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // Every setup failure returns -1, the negative result that callers take as failed.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  // Raw mode keeps the terminal from echoing or translating the binary bytes rz reads.
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::string> szArgs = {"sz", "-q"};
  for (const fs::path& f : files) szArgs.push_back(fs::absolute(f).string());  // sent by its name
  const harness::Command rzCommand({"rz", "-y", "-q"}), szCommand(std::move(szArgs));
  harness::Streams rzStreams{slave, slave, null, into.string(), true},
      szStreams{pair[1], pair[1], null, {}, true};
  std::atomic<bool> stop{false};
  const auto start = std::chrono::steady_clock::now();
  const qv::Deadline deadline(kProgramDeadline);
  std::thread relay(Relay, master, pair[0], bytesPerSecond, &stop);
  harness::Child rz, sz;
  rz.Spawn(rzCommand, rzStreams);
  sz.Spawn(szCommand, szStreams);
  ::close(slave);
  ::close(pair[1]);
  const int a = sz.Wait(deadline).code, b = rz.Wait(deadline).code;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // stop is set only after both programs have ended; the relay then drains what is left before
  // join returns.
  stop = true;
  relay.join();
  for (int fd : {null, master, pair[0]}) ::close(fd);
  bool whole = a == 0 && b == 0;
  for (const fs::path& f : files)
    whole = whole && fs::file_size(into / f.filename(), ec) == fs::file_size(f, ec) && !ec;
  return whole ? seconds : -1;
}

Run RunProgram(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env, const fs::path& out,
               const fs::path& err) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int o =
      out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int e =
      err.empty() ? null : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Run run;
  const harness::Command command(args, env);
  harness::Child child;
  // When Spawn fails, Run keeps its default status of -1 and zero seconds.
  if (child.Spawn(command, {null, o, e, {}, true})) {
    const harness::Exit& exit = child.Wait(qv::Deadline(kProgramDeadline));
    run.seconds = exit.seconds;
    run.status = exit.code;
    run.maxRssKb = exit.maxRssKb;
  }
  // Only descriptors opened for a named file are closed here; the shared /dev/null descriptor is
  // closed once, last.
  for (int fd : {o, e})
    if (fd != null && fd >= 0) ::close(fd);
  ::close(null);
  return run;
}

std::string CamctlProgram() { return (BuildDir() / "tools" / "camctl" / "camctl").string(); }

Run Camctl(const Server& s, const std::vector<std::string>& args, const fs::path& out,
           const fs::path& err) {
  // camctl opens COM1; the QVCAM_COM1 variable maps that port to the server's pseudo-terminal.
  std::vector<std::string> argv = {CamctlProgram(), "--port", "COM1"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, {{"QVCAM_COM1", s.pty}}, out, err);
}

}  // namespace qvbench
