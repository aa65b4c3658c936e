#include "campaigns/harness/served_camera.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace harness {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : int(std::min<long long>(left.count(), 1 << 30));
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads what is there on fd (waiting up to ms for the first bytes) onto text; false at the end of
// the stream.
bool ReadSome(int fd, std::string* text, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) <= 0) return true;
  char buf[1024];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  text->append(buf, size_t(n));
  return true;
}

}  // namespace

std::string VcamProgram() { return QV_VCAM; }

int Ended(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool ServedCamera::Start(ServeSettings settings, std::string* error) {
  Stop();
  settings_ = std::move(settings);
  listening_.clear();
  output_.clear();
  endedWith_ = waitStatus_ = -1;

  // Everything the child needs is made before the fork: it only redirects and runs the program.
  std::vector<std::string> args = {VcamProgram(), "serve", settings_.camera.string()};
  args.insert(args.end(), settings_.options.begin(), settings_.options.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& [name, value] : settings_.env)
      replaced = replaced || std::strncmp(*e, (name + "=").c_str(), name.size() + 1) == 0;
    if (!replaced) env.push_back(*e);
  }
  for (const auto& [name, value] : settings_.env) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) {
    *error = "vcam serve did not start: no pipe";
    return false;
  }
  const int err = settings_.errorLog.empty()
                      ? -1
                      : ::open(settings_.errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = ::fork();
  if (pid_ == 0) {
    // A camera frozen (SIGSTOP) in a process group that the shell around the campaign leaves
    // orphaned is sent SIGHUP by the kernel with its SIGCONT; a served camera of a test ends
    // only when its harness says so.
    ::signal(SIGHUP, SIG_IGN);
    ::dup2(pipefd[1], 1);
    if (err >= 0) ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  if (err >= 0) ::close(err);
  out_ = pipefd[0];
  if (pid_ < 0) {
    ::close(out_);
    out_ = -1;
    *error = "vcam serve did not start: no process";
    return false;
  }

  const auto deadline = Clock::now() + std::chrono::milliseconds(settings_.readyMs);
  while (output_.find("ready\n") == std::string::npos) {
    const int left = MsLeft(deadline);
    if (left <= 0 || !ReadSome(out_, &output_, left)) {
      *error = "vcam serve did not start: " + output_ +
               (settings_.errorLog.empty() ? std::string() : ReadFile(settings_.errorLog));
      Stop(SIGKILL);
      return false;
    }
  }
  std::istringstream lines(output_);
  std::string key, value;
  while (lines >> key && key != "ready") {
    lines >> value;
    listening_[key] = value;
  }
  return true;
}

bool ServedCamera::Restart(std::string* error) {
  ServeSettings settings = settings_;
  return Start(std::move(settings), error);
}

void ServedCamera::Reaped(int status) {
  waitStatus_ = status;
  endedWith_ = Ended(status);
  pid_ = -1;
  frozen_ = false;
  if (out_ >= 0) {
    // What it printed last, up to the end of its output (or what a child of its own left open).
    while (ReadSome(out_, &output_, 0)) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 0) <= 0) break;
    }
    ::close(out_);
    out_ = -1;
  }
}

bool ServedCamera::Stop(int signal, int waitMs) {
  if (pid_ <= 0) return true;
  ::kill(pid_, signal);
  if (frozen_ && signal != SIGKILL) ::kill(pid_, SIGCONT);
  frozen_ = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  int status = 0;
  for (;;) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      Reaped(status);
      return true;
    }
    const int left = MsLeft(deadline);
    if (left <= 0) break;
    // Its output is gathered while it ends, so that a full pipe never holds it up.
    if (out_ < 0 || !ReadSome(out_, &output_, std::min(left, 10))) {
      if (out_ >= 0) {
        ::close(out_);
        out_ = -1;
      }
      ::usleep(useconds_t(std::min(left, 10)) * 1000);
    }
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  Reaped(status);
  return false;
}

bool ServedCamera::Freeze() {
  if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return false;
  // Stopped for certain once the system says so, not merely signalled.
  int status = 0;
  if (::waitpid(pid_, &status, WUNTRACED) != pid_) return false;
  if (!WIFSTOPPED(status)) {  // it ended first
    Reaped(status);
    return false;
  }
  frozen_ = true;
  return true;
}

bool ServedCamera::Thaw() {
  if (pid_ <= 0 || ::kill(pid_, SIGCONT) != 0) return false;
  frozen_ = false;
  return true;
}

bool ServedCamera::Alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
  Reaped(status);
  return false;
}

std::string ServedCamera::Listening(const std::string& kind) const {
  const auto it = listening_.find(kind);
  return it == listening_.end() ? std::string() : it->second;
}

}  // namespace harness
