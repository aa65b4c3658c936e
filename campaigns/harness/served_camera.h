// A virtual camera served by `vcam serve` in a child process: started with its options and
// waited for until it is ready, stopped, restarted, killed, frozen and thawed. The campaigns, the
// benchmarks and the tests all serve their cameras through it. Every wait has a time-out; the
// server is stopped when this goes.
#pragma once

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "campaigns/harness/child.h"

namespace harness {

// The vcam program this build made.
std::string VcamProgram();

struct ServeSettings {
  ServeSettings() = default;
  ServeSettings(std::filesystem::path camera, std::vector<std::string> options, Env env = {},
                std::filesystem::path errorLog = {})
      : camera(std::move(camera)), options(std::move(options)), env(std::move(env)),
        errorLog(std::move(errorLog)) {}

  std::filesystem::path camera;      // the camera's folder
  std::vector<std::string> options;  // vcam serve's options
  Env env;                           // set for the server only
  std::filesystem::path errorLog;    // its error output is appended there; empty: it shares ours
  int readyMs = 10000;               // how long it may take to print "ready"
};

class ServedCamera {
 public:
  ServedCamera() = default;
  ServedCamera(const ServedCamera&) = delete;
  ServedCamera& operator=(const ServedCamera&) = delete;
  ~ServedCamera() { Stop(); }

  // Starts `vcam serve CAMERA OPTIONS` (stopping one this still runs) and waits for its "ready"
  // line; false, with what it printed and its error log, when it did not get there in time.
  bool Start(ServeSettings settings, std::string* error);
  // Stops the server and starts it again as it was last started.
  bool Restart(std::string* error);
  // Sends the signal (a frozen server is thawed to take it), gathers what the server prints until
  // it ends and reaps it; one still running after waitMs is killed. True when it ended within
  // waitMs (or had ended before).
  bool Stop(int signal = SIGTERM, int waitMs = 5000);
  void Kill() { Stop(SIGKILL); }
  // SIGSTOP: the server stays, its lines stay open, and nothing answers until it is thawed.
  bool Freeze();
  bool Thaw();
  // Still running; when it has ended, how it ended is kept in endedWith().
  bool Alive();

  pid_t pid() const { return child_.pid(); }
  bool frozen() const { return frozen_; }
  // How the last server ended (Ended()), and its raw wait status; -1 while none has ended.
  int endedWith() const { return child_.exit().code; }
  int waitStatus() const { return child_.exit().status; }
  // Where it listens, as it printed it: "serial" (the pseudo-terminal), "com", "usb" (the socket).
  std::string Listening(const std::string& kind) const;
  const std::map<std::string, std::string>& listening() const { return listening_; }
  // What it printed on its output: up to its "ready" line, and after a stop up to its end.
  const std::string& Output() const { return child_.output(); }

 private:
  ServeSettings settings_;
  Child child_;
  bool frozen_ = false;
  std::map<std::string, std::string> listening_;
};

}  // namespace harness
