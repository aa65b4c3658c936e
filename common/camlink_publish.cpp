// Announcements of running virtual cameras.
#include "common/camlink_publish.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::camlink {
namespace fs = std::filesystem;

// The first variable that is set and non-empty wins; it is read afresh on each call, so Publish
// and ListPublished agree only while the environment stays the same.
fs::path RuntimeDir() {
  if (const char* dir = std::getenv("QVCAM_RUNTIME_DIR"); dir && *dir) return dir;
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) return fs::path(xdg) / "qvcam";
  return fs::path("/tmp") / ("qvcam-" + std::to_string(::getuid()));
}

namespace {

// The runtime folder is trusted only when it is a real folder of ours that nobody else may
// write to; otherwise another user could announce a camera of their own to our searches.
bool TrustedFolder(const fs::path& dir) {
  // lstat does not follow links, so a symbolic link to a folder fails S_ISDIR and is refused.
  struct stat st;
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool Publish(const Published& entry, fs::path* file, std::string* error) {
  const fs::path dir = RuntimeDir();
  std::error_code ec;
  // The mode is set only when this call made the last folder; an existing folder keeps its mode
  // and is refused below if group or others may write to it.
  if (fs::create_directories(dir, ec) && !ec) ::chmod(dir.c_str(), 0700);
  if (ec) {
    *error = dir.string() + ": cannot be created: " + ec.message();
    return false;
  }
  if (!TrustedFolder(dir)) {
    *error = dir.string() + ": not a folder of this user's that only this user may write to";
    return false;
  }
  const fs::path target = dir / (std::to_string(entry.pid) + ".cam");
  // The leading dot and the .tmp extension keep a half-written file out of ListPublished, which
  // reads only .cam files. The rename then replaces the target in one step.
  const fs::path temp = dir / ("." + std::to_string(entry.pid) + ".cam.tmp");
  {
    std::ofstream out(temp, std::ios::trunc);
    out << "pid " << entry.pid << "\n";
    if (!entry.serial.empty()) out << "serial " << entry.serial << "\n";
    if (!entry.socket.empty()) out << "usb " << entry.socket << "\n";
    if (entry.com != 0) out << "com " << entry.com << "\n";
    // A temporary file that could not be opened also fails here, because the stream is already
    // failed.
    if (!out.flush()) {
      *error = temp.string() + ": cannot be written";
      fs::remove(temp, ec);
      return false;
    }
  }
  fs::rename(temp, target, ec);
  if (ec) {
    *error = target.string() + ": cannot be written: " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  *file = target;
  return true;
}

std::vector<Published> ListPublished() {
  std::vector<Published> all;
  std::error_code ec;
  if (!TrustedFolder(RuntimeDir())) return all;
  for (auto it = fs::directory_iterator(RuntimeDir(), ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().extension() != ".cam" || !it->is_regular_file(ec)) continue;
    std::ifstream in(it->path());
    Published p;
    p.file = it->path();
    std::string line;
    // At most 16 lines are read per file. Unknown keys are ignored, and a repeated key keeps its
    // last value.
    for (int lines = 0; lines < 16 && std::getline(in, line); ++lines) {
      std::istringstream words(line);
      std::string key, value;
      words >> key;
      // The value is the rest of the line after the key and its spaces, so "usb /run/a b" keeps
      // "/run/a b" whole.
      std::getline(words >> std::ws, value);
      if (key == "pid") p.pid = pid_t(std::atol(value.c_str()));
      else if (key == "serial") p.serial = value;
      else if (key == "usb") p.socket = value;
      else if (key == "com") p.com = std::atoi(value.c_str());
    }
    // Signal 0 only checks that the process exists. Only ESRCH drops the entry, so a process of
    // another user (EPERM) still counts. A missing or unreadable pid parses to 0 and is skipped.
    if (p.pid <= 0 || (::kill(p.pid, 0) != 0 && errno == ESRCH)) continue;
    all.push_back(std::move(p));
  }
  std::sort(all.begin(), all.end(),
            [](const Published& a, const Published& b) { return a.pid < b.pid; });
  return all;
}

int FreeComNumber() {
  const std::vector<Published> running = ListPublished();
  // With QVCAM_COM3 set and a server holding 4, the result is 5.
  for (int n = 3; n <= 9; ++n) {
    const std::string var = "QVCAM_COM" + std::to_string(n);
    if (const char* set = std::getenv(var.c_str()); set && *set) continue;
    if (std::none_of(running.begin(), running.end(), [n](const Published& p) { return p.com == n; }))
      return n;
  }
  return 0;
}

}  // namespace qv::camlink
