#include "campaigns/harness/served_camera.h"

#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace harness {
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::string VcamProgram() { return QV_VCAM; }

bool ServedCamera::Start(ServeSettings settings, std::string* error) {
  Stop();
  settings_ = std::move(settings);
  listening_.clear();
  frozen_ = false;

  std::vector<std::string> args = {VcamProgram(), "serve", settings_.camera.string()};
  args.insert(args.end(), settings_.options.begin(), settings_.options.end());
  const Command command(std::move(args), settings_.env);
  const int err = settings_.errorLog.empty()
                      ? -1
                      : ::open(settings_.errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A camera frozen (SIGSTOP) in a process group that the shell around the campaign leaves
  // orphaned is sent SIGHUP by the kernel with its SIGCONT; a served camera of a test ends only
  // when its harness says so. Its output comes back here; its errors go to the log, or to ours.
  Streams streams;
  streams.ignoreHangup = true;
  streams.err = err >= 0 ? err : 2;
  const bool started = child_.Spawn(command, streams, true);
  if (err >= 0) ::close(err);
  if (!started) {
    *error = "vcam serve did not start: no process";
    return false;
  }

  const qv::Deadline ready = qv::Deadline::InMilliseconds(settings_.readyMs);
  while (child_.output().find("ready\n") == std::string::npos) {
    if (ready.Expired() || !child_.Read(ready.RemainingMs())) {
      *error = "vcam serve did not start: " + child_.output() +
               (settings_.errorLog.empty() ? std::string() : ReadFile(settings_.errorLog));
      Stop(SIGKILL);
      return false;
    }
  }
  std::istringstream lines(child_.output());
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

bool ServedCamera::Stop(int signal, int waitMs) {
  if (!child_.running()) return true;
  ::kill(child_.pid(), signal);
  if (frozen_ && signal != SIGKILL) ::kill(child_.pid(), SIGCONT);
  frozen_ = false;
  return !child_.Wait(qv::Deadline::InMilliseconds(waitMs)).timedOut;
}

bool ServedCamera::Freeze() {
  if (!child_.running() || ::kill(child_.pid(), SIGSTOP) != 0) return false;
  // Stopped for certain once the system says so, not merely signalled.
  frozen_ = child_.WaitStopped();
  return frozen_;
}

bool ServedCamera::Thaw() {
  if (!child_.running() || ::kill(child_.pid(), SIGCONT) != 0) return false;
  frozen_ = false;
  return true;
}

bool ServedCamera::Alive() {
  if (!child_.running()) return false;
  if (!child_.Done()) return true;
  frozen_ = false;
  return false;
}

std::string ServedCamera::Listening(const std::string& kind) const {
  const auto it = listening_.find(kind);
  return it == listening_.end() ? std::string() : it->second;
}

}  // namespace harness
