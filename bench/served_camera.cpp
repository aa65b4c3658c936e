#include "served_camera.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace qvbench {
namespace fs = std::filesystem;

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

namespace {

pid_t Spawn(const std::vector<std::string>& args, int in, int out, int closeInChild,
            const char* cwd) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (in >= 0) ::dup2(in, 0);
  if (out >= 0) ::dup2(out, 1);
  if (closeInChild >= 0) ::close(closeInChild);
  if (cwd && ::chdir(cwd) != 0) ::_exit(127);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

bool StartServer(const fs::path& dir, const std::vector<std::string>& createArgs,
                 const std::vector<std::string>& extra, Server* s) {
  fs::remove_all(dir);
  fs::create_directories(dir / "run");
  ::setenv("QVCAM_RUNTIME_DIR", (dir / "run").c_str(), 1);
  std::string create = harness::VcamProgram() + " create " + (dir / "cam").string();
  for (const std::string& a : createArgs) create += " " + a;
  if (std::system((create + " >/dev/null").c_str()) != 0) return false;
  std::vector<std::string> options = {"--serial"};
  options.insert(options.end(), extra.begin(), extra.end());
  std::string error;
  if (!s->Start({dir / "cam", options}, &error)) return false;
  s->pty = s->Listening("serial");
  return !s->pty.empty();
}

double ZmodemSeconds(const fs::path& file, const fs::path& into) {
  fs::remove(into / file.filename());
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ::grantpt(master);
  ::unlockpt(master);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  termios t{};
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  const int null = ::open("/dev/null", O_WRONLY);
  const int savedErr = ::dup(2);
  ::dup2(null, 2);  // the children's error output
  const auto start = std::chrono::steady_clock::now();
  const pid_t rz = Spawn({"rz", "-y", "-q"}, slave, slave, master, into.c_str());
  const pid_t sz = Spawn({"sz", "-q", file.filename().string()}, master, master, slave,
                         file.parent_path().c_str());
  int a = 0, b = 0;
  ::waitpid(sz, &a, 0);
  ::waitpid(rz, &b, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::dup2(savedErr, 2);
  for (int fd : {savedErr, null, master, slave}) ::close(fd);
  std::error_code ec;
  const bool whole = WIFEXITED(a) && WEXITSTATUS(a) == 0 &&
                     fs::file_size(into / file.filename(), ec) == fs::file_size(file, ec) && !ec;
  return whole ? seconds : -1;
}

}  // namespace qvbench
