// Child processes, started one way for the campaigns, the benchmarks and the tests: a program
// spawned with its standard streams, a program run to its end with its output gathered, and a
// function run in a child process of its own, each waited for until a deadline.
//
// Everything a child needs (its arguments, its environment, the path of its program) is made
// before the fork. Between the fork and the exec, or the function, the child only redirects its
// streams, changes folder and closes descriptors: it allocates nothing, sets no variable and
// takes no lock, so a parent with threads of its own (a relay, a watchdog) cannot leave it
// waiting on a lock that one of them held at the fork.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/deadline.h"

namespace harness {

// How a child ended, from its wait status: its exit status, or 128 + the signal that ended it.
int Ended(int status);

// Variables set for a child, over (or beside) this process's environment.
using Env = std::vector<std::pair<std::string, std::string>>;

// A program's command line and environment, ready for exec: the program found on $PATH when its
// name has no slash, and this process's environment with env set over it.
class Command {
 public:
  explicit Command(std::vector<std::string> args, const Env& env = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const std::string& program() const { return program_; }
  char* const* argv() const { return const_cast<char* const*>(argv_.data()); }
  char* const* envp() const { return const_cast<char* const*>(envp_.data()); }

 private:
  std::string program_;
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// The child's standard streams and folder. A negative descriptor: the child keeps ours.
struct Streams {
  int in = -1, out = -1, err = -1;
  std::string cwd;           // empty: ours
  bool closeOthers = false;  // every descriptor above 2 closed, not only those marked close-on-exec
  bool ignoreHangup =
      false;  // SIGHUP ignored (a process frozen and thawed under an orphaned group)
};

// How a child ended.
struct Exit {
  int code = -1;          // Ended(status); -1 while it runs or when it never started
  int status = -1;        // the raw wait status
  bool timedOut = false;  // still running at the deadline, and killed then
  double seconds = 0;     // from its start to its end
  long maxRssKb = 0;      // its peak resident size
};

// One child process: started once, its output (when captured) gathered, waited for until a
// deadline and reaped. A child still running when this goes is killed and reaped.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts the program with the streams given. With capture, its output comes back to output():
  // its standard output, and its error output as well unless streams.err is given. False when no
  // process started.
  bool Spawn(const Command& command, Streams streams = {}, bool capture = false);
  // Runs fn in a child process; the text it returns is its report, read back into output(), and
  // the child then ends with status 0. The harness does nothing in the child before calling fn;
  // what fn does there (setting variables, opening links) is its own business. False when no
  // process started.
  bool Fork(const std::function<std::string()>& fn);

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // The read end of its output, for a caller's own poll; -1 once the output has ended.
  int outputFd() const { return out_; }
  const std::string& output() const { return output_; }
  const Exit& exit() const { return exit_; }

  // Reads what it wrote, waiting up to ms for the first bytes; false once its output has ended
  // (or when none is captured).
  bool Read(int ms);
  // True once it has ended, reaped without waiting; how it ended is then in exit().
  bool Done();
  // Reads its output and waits for its end until the deadline; one still running then is
  // killed (SIGKILL) and marked timed out. tick, when given, is called every few milliseconds.
  const Exit& Wait(qv::Deadline deadline, const std::function<void()>& tick = {});
  // Waits for a child sent SIGSTOP to be stopped for certain; false when it ended first (then
  // reaped) or is not running.
  bool WaitStopped();
  // SIGKILL, and reaped.
  void Kill();

 private:
  void Started();
  void Reaped(int status, const ::rusage* usage);
  void CloseOutput();

  pid_t pid_ = -1;
  int out_ = -1;
  qv::Deadline::Clock::time_point start_{};
  std::string output_;
  Exit exit_;
};

// Runs the program to its end with both its streams gathered, killed at the deadline.
struct Ran {
  int code = -1;  // its exit status, or 128 + the signal that ended it (SIGKILL at the deadline)
  std::string out;
  bool timedOut = false;
};
Ran RunProgram(const std::vector<std::string>& args, const Env& env, qv::Deadline deadline);

// Runs fn in a child process until the deadline: its report (what fn returned) and how it ended.
struct Forked {
  Exit exit;
  std::string report;
  bool Reported() const { return exit.code == 0 && !exit.timedOut; }
};
Forked RunInChild(const std::function<std::string()>& fn, qv::Deadline deadline);

// Waits for every child until each one's output has ended or the deadline has passed, reading
// their output and calling tick every few milliseconds; then waits for each (one still running
// at the deadline is killed).
void WaitAll(const std::vector<Child*>& children, qv::Deadline deadline,
             const std::function<void()>& tick = {});

}  // namespace harness
