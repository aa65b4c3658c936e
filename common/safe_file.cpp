/*
 * Replaces files whole. ReplaceFile writes the bytes to a fresh temporary beside the target,
 * flushes it, renames it over the target and then syncs the folder, so readers see the old file or
 * the new one, never part of it. Links, devices, pipes and folders are refused.
 * RemoveStaleTemporaries deletes temporaries whose owning process is gone, reading its id back
 * from the name CreateTemporary gave.
 */
#include "common/safe_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace qv {
namespace {

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    // A short write continues from where it stopped, and a write of zero bytes counts as failure
    // so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= std::size_t(n);
  }
  return true;
}

// A new file beside file, opened for writing; -1 when none could be made.
int CreateTemporary(const std::filesystem::path& file, std::filesystem::path* temp) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = "." + file.filename().string() + "." + std::to_string(::getpid()) +
                             "-" + std::to_string(counter++) + "-" +
                             std::to_string((unsigned long long)now % 1000000007ull) + ".tmp";
    *temp = file.parent_path() / name;
    // O_EXCL never opens an existing file and O_NOFOLLOW never follows a link at that name; on
    // EEXIST the next counter value is tried, up to 100 times.
    const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

void SyncFolder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool IsSymbolicLink(const std::filesystem::path& file) {
  struct stat st;
  return ::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool ReplaceFile(const std::filesystem::path& file, const void* data, std::size_t size,
                 std::string* error, const timespec* modified) {
  auto fail = [&](const std::string& why) {
    if (error) *error = file.string() + ": " + why;
    return false;
  };
  if (IsSymbolicLink(file)) return fail("is a symbolic link; not written");
  // A device, a pipe or a folder is not replaced by a file: renaming over it would take its
  // name from the system, and writing into it would not keep the bytes (or would wait forever
  // for a reader).
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return fail("is not a regular file; not written");
  std::filesystem::path temp;
  const int fd = CreateTemporary(file, &temp);
  if (fd < 0) return fail(std::string("cannot be written: ") + std::strerror(errno));
  // UTIME_OMIT leaves the access time alone, and the modification time too when none is given.
  const timespec times[2] = {{0, UTIME_OMIT}, modified ? *modified : timespec{0, UTIME_OMIT}};
  const bool written = WriteAll(fd, data, size) && (!modified || ::futimens(fd, times) == 0) &&
                       ::fsync(fd) == 0;
  // This is saved before close, which may change errno, so the message reports the write's error,
  // or close's when only close failed.
  const int writeErrno = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(temp.c_str());
    return fail(std::string("cannot be written: ") + std::strerror(written ? errno : writeErrno));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int renameErrno = errno;
    ::unlink(temp.c_str());
    return fail(std::string("cannot be replaced: ") + std::strerror(renameErrno));
  }
  // Makes the rename durable; a folder that cannot be opened is skipped without failing.
  SyncFolder(file.parent_path());
  return true;
}

int RemoveStaleTemporaries(const std::filesystem::path& folder) {
  int removed = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // ".NAME.PID-N-M.tmp", as CreateTemporary names them.
    const std::string name = it->path().filename().string();
    if (name.size() < 6 || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0) continue;
    // For .a.png.42-0-7.tmp, the last dash precedes 7, the one before it precedes 0, and the dot
    // before that precedes 42, the owner's id.
    const size_t dash = name.rfind('-', name.rfind('-') - 1);
    const size_t dot = name.rfind('.', dash);
    if (dash == std::string::npos || dot == std::string::npos || dot + 1 >= dash) continue;
    const std::string pid = name.substr(dot + 1, dash - dot - 1);
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) continue;
    const pid_t owner = pid_t(std::stol(pid));
    // Only an owner that kill reports as missing (ESRCH) marks a leftover; a live owner, or one
    // this process may not signal, keeps its file.
    if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    if (!it->is_regular_file(ec) || IsSymbolicLink(it->path())) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace qv
