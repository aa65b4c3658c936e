/*
 * Launches and supervises child processes for the harness. Command resolves the program on $PATH
 * and builds argv and an environment in which the given variables replace inherited ones.
 * Child::Spawn execs such a command, and Child::Fork runs a function in a forked copy whose
 * returned string comes back through a pipe. Wait polls Done and calls Read in between, so output
 * is gathered while the child runs; Reaped records the exit and drains what is left. RunProgram,
 * RunInChild and WaitAll wrap these for a single run, or for many children under one deadline.
 */
#include "campaigns/harness/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace harness {
namespace {

using Clock = qv::Deadline::Clock;

// The program a name stands for: itself when it holds a slash, else the first executable file
// of that name on $PATH (the name itself when there is none, so that the exec fails as it would).
std::string FindProgram(const std::string& name) {
  // An empty name is returned unchanged.
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  // An unset or empty PATH falls back to a fixed list.
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t from = 0;
  // The <= lets the entry after the last colon be tried, and an empty entry means the current
  // folder: "/bin::" tries /bin, then . twice.
  while (from <= dirs.size()) {
    const size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::string dir = to > from ? dirs.substr(from, to - from) : ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    // Only a regular file this process may execute is taken.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    from = to + 1;
  }
  return name;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

int Ended(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A signalled child gives 128 plus the signal number, so SIGKILL (9) gives 137; anything else
  // gives -1.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

Command::Command(std::vector<std::string> args, const Env& env) : args_(std::move(args)) {
  program_ = args_.empty() ? std::string() : FindProgram(args_[0]);
  // argv_ points into args_, so args_ must not change after this.
  for (std::string& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  // An inherited entry is dropped when it starts with a given name followed by '=': a given PATH
  // replaces PATH=... but keeps PATHX=....
  for (char** e = environ; e && *e; ++e) {
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const auto& v) {
      return std::strncmp(*e, v.first.c_str(), v.first.size()) == 0 && (*e)[v.first.size()] == '=';
    });
    if (!replaced) env_.push_back(*e);
  }
  for (const auto& [name, value] : env) env_.push_back(name + "=" + value);
  // envp_ is built only once env_ is complete, since a later push_back could move the strings it
  // points to.
  for (std::string& e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // A process this object still runs is killed and reaped before the other's is taken over.
    if (running()) Kill();
    CloseOutput();
    // other is left with -1 for process and pipe, so its destructor touches neither.
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::exchange(other.out_, -1);
    start_ = other.start_;
    output_ = std::move(other.output_);
    exit_ = other.exit_;
  }
  return *this;
}

Child::~Child() {
  if (running()) Kill();
  CloseOutput();
}

// Resets the start time, output and exit record for each new process.
void Child::Started() {
  start_ = Clock::now();
  output_.clear();
  exit_ = Exit();
}

bool Child::Spawn(const Command& command, Streams streams, bool capture) {
  if (running()) Kill();
  CloseOutput();
  Started();
  int pipefd[2] = {-1, -1};
  // Capture sends whichever of stdout and stderr was not given into one pipe; out_ keeps the read
  // end.
  if (capture) {
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
    if (streams.out < 0) streams.out = pipefd[1];
    if (streams.err < 0) streams.err = pipefd[1];
  }
  const char* cwd = streams.cwd.empty() ? nullptr : streams.cwd.c_str();
  const char* program = command.program().c_str();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Ignored signals stay ignored across execve, so the program run here ignores SIGHUP too.
    if (streams.ignoreHangup) ::signal(SIGHUP, SIG_IGN);
    if (streams.in >= 0) ::dup2(streams.in, 0);
    if (streams.out >= 0) ::dup2(streams.out, 1);
    if (streams.err >= 0) ::dup2(streams.err, 2);
    if (streams.closeOthers) ::closefrom(3);
    if (cwd && ::chdir(cwd) != 0) ::_exit(127);
    ::execve(program, command.argv(), command.envp());
    ::_exit(127);
  }
  // The parent closes its write end, so the read end reports end of file once the child and its
  // own children close theirs.
  if (capture) {
    ::close(pipefd[1]);
    out_ = pipefd[0];
  }
  if (pid_ < 0) {
    CloseOutput();
    return false;
  }
  return true;
}

bool Child::Fork(const std::function<std::string()>& fn) {
  if (running()) Kill();
  CloseOutput();
  Started();
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return false;
  // What this process has buffered would otherwise be written twice, by both.
  std::fflush(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(pipefd[0]);
    // fn runs only in the child; its report goes back through the pipe, and _exit skips
    // destructors and atexit handlers.
    const std::string report = fn();
    WriteAll(pipefd[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipefd[1]);
  out_ = pipefd[0];
  if (pid_ < 0) {
    CloseOutput();
    return false;
  }
  return true;
}

void Child::CloseOutput() {
  if (out_ >= 0) ::close(std::exchange(out_, -1));
}

// Waits up to ms and reads one chunk of at most 4096 bytes; false only once the pipe is closed at
// end of file or on an error, true on a timeout or interruption.
bool Child::Read(int ms) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  const int ready = ::poll(&p, 1, ms);
  if (ready < 0 && errno != EINTR) {
    CloseOutput();
    return false;
  }
  if (ready <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(out_, buf, sizeof buf);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    CloseOutput();
    return false;
  }
  output_.append(buf, size_t(n));
  return true;
}

void Child::Reaped(int status, const ::rusage* usage) {
  exit_.status = status;
  exit_.code = Ended(status);
  exit_.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  // Without usage, maxRssKb keeps its earlier value.
  if (usage) exit_.maxRssKb = usage->ru_maxrss;
  pid_ = -1;
  // What it wrote last, up to the end of its output or what a child of its own still holds open.
  while (out_ >= 0) {
    pollfd p{out_, POLLIN, 0};
    // Only what is ready now is read, so a child of the child that still holds the pipe open
    // cannot block this.
    if (::poll(&p, 1, 0) <= 0 || !Read(0)) break;
  }
  CloseOutput();
}

bool Child::Done() {
  if (!running()) return true;
  int status = 0;
  ::rusage usage{};
  // Does not block; an error other than EINTR is recorded as status -1 with no usage.
  const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
  if (r == 0 || (r < 0 && errno == EINTR)) return false;
  Reaped(r == pid_ ? status : -1, r == pid_ ? &usage : nullptr);
  return true;
}

const Exit& Child::Wait(qv::Deadline deadline, const std::function<void()>& tick) {
  while (!Done()) {
    if (deadline.Expired()) {
      Kill();
      exit_.timedOut = true;
      break;
    }
    // Steps of 5 ms when a tick is given and 10 without, never past the deadline.
    const int step = std::min(deadline.RemainingMs(), tick ? 5 : 10);
    // Its output is gathered while it runs, so that a full pipe never holds it up.
    if (out_ < 0 || !Read(step)) ::usleep(useconds_t(step) * 1000);
    if (tick) tick();
  }
  return exit_;
}

// Blocks until the child stops and returns true; if it exits instead, it is reaped here and false
// is returned.
bool Child::WaitStopped() {
  if (!running()) return false;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {
  }
  if (r != pid_) return false;
  if (WIFSTOPPED(status)) return true;
  Reaped(status, nullptr);  // it ended first
  return false;
}

void Child::Kill() {
  if (!running()) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::rusage usage{};
  while (::wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  Reaped(status, &usage);
}

Ran RunProgram(const std::vector<std::string>& args, const Env& env, qv::Deadline deadline) {
  const Command command(args, env);
  Child child;
  Ran r;
  // Its stdout and stderr are captured together; if the spawn fails, r is returned as constructed.
  if (!child.Spawn(command, {}, true)) return r;
  const Exit& e = child.Wait(deadline);
  r.code = e.code;
  r.out = child.output();
  r.timedOut = e.timedOut;
  return r;
}

Forked RunInChild(const std::function<std::string()>& fn, qv::Deadline deadline) {
  Child child;
  Forked f;
  if (!child.Fork(fn)) return f;
  f.exit = child.Wait(deadline);
  f.report = child.output();
  return f;
}

void WaitAll(const std::vector<Child*>& children, qv::Deadline deadline,
             const std::function<void()>& tick) {
  for (;;) {
    std::vector<pollfd> fds;
    for (const Child* c : children) fds.push_back({c->outputFd(), POLLIN, 0});
    const bool open =
        std::any_of(fds.begin(), fds.end(), [](const pollfd& p) { return p.fd >= 0; });
    // All the children's pipes are polled together, in steps of at most 5 ms, until every pipe is
    // closed or the deadline passes.
    if (!open || deadline.Expired()) break;
    ::poll(fds.data(), fds.size(), std::min(deadline.RemainingMs(), 5));
    for (size_t i = 0; i < children.size(); ++i)
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) children[i]->Read(0);
    if (tick) tick();
  }
  // One whose output has ended is ending; one still writing at the deadline is killed.
  for (Child* c : children)
    c->Wait(c->outputFd() < 0 ? qv::Deadline(std::chrono::seconds(5)) : deadline);
}

}  // namespace harness
