/*
 * Writes files into one output folder without replacing anything already there. Open fixes the
 * root descriptor, and Folder walks relative paths one part at a time from it with openat and
 * O_NOFOLLOW, caching each descriptor in folders_ until destruction. Callers pass those
 * descriptors to Look, Read and Create. Create writes a uniquely named temporary beside the target
 * and gives it the final name only if that name is still free. RemoveStaleTemporaries deletes
 * temporaries of that same name pattern whose process no longer exists.
 */
#include "tools/import/out_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace qvimport {
namespace {

// Repeats write until every byte is out, since one call may take only part; an interrupted call is
// retried, and an error or a zero-byte write gives false.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  const uint8_t* at = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    left -= size_t(n);
  }
  return true;
}

// Gives the temporary file its final name only when nothing holds that name: the rename that
// refuses to replace, or where the file system has none, a second link and the temporary's
// removal. 0, or the errno of the failure (EEXIST when the name is taken).
int LinkUnderName(int folder, const std::string& temp, const std::string& name) {
  // RENAME_NOREPLACE fails with EEXIST instead of overwriting, so the check and the rename are one
  // step.
  if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only EINVAL or ENOSYS, the flag or call unsupported, fall through to linkat, which also
  // refuses an existing name with EEXIST; any other failure is returned as is.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(folder, temp.c_str(), folder, name.c_str(), 0) != 0) return errno;
  ::unlinkat(folder, temp.c_str(), 0);
  return 0;
}

// The process id in a temporary's name ".NAME.PID-N-M.tmp"; 0 when the name is none.
pid_t TemporaryOwner(const std::string& name) {
  if (name.size() < 6 || name[0] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0) return 0;
  // For ".a.jpg.123-4-5.tmp" the last '-' precedes "5", the one before it precedes "4", and the
  // last '.' before that precedes "123", the pid; dots inside the name do not matter.
  const size_t last = name.rfind('-');
  if (last == std::string::npos || last == 0) return 0;
  const size_t dash = name.rfind('-', last - 1);
  if (dash == std::string::npos) return 0;
  const size_t dot = name.rfind('.', dash);
  if (dot == std::string::npos || dot + 1 >= dash) return 0;
  const std::string pid = name.substr(dot + 1, dash - dot - 1);
  if (pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) return 0;
  return pid_t(std::stol(pid));
}

}  // namespace

OutFolder::~OutFolder() {
  for (const auto& [relative, fd] : folders_) ::close(fd);
  if (root_ >= 0) ::close(root_);
}

bool OutFolder::Open(const std::string& dir, bool make, std::string* error) {
  dir_ = dir.empty() ? "." : dir;
  error->clear();
  // DIR itself is the one path taken as the user gave it, links included.
  root_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Only a missing folder is made; other open failures go to the error below, and without make the
  // result is false with *error left empty by the clear above.
  if (root_ < 0 && errno == ENOENT) {
    if (!make) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) {
      *error = dir_ + ": the folder cannot be made: " + ec.message();
      return false;
    }
    root_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (root_ < 0) {
    *error = dir_ + ": the folder cannot be opened: " + std::strerror(errno);
    return false;
  }
  return true;
}

int OutFolder::Folder(const std::string& relative, bool make, std::string* error) {
  error->clear();
  if (root_ < 0) return -1;
  if (relative.empty()) return root_;
  if (const auto open = folders_.find(relative); open != folders_.end()) return open->second;
  const size_t slash = relative.rfind('/');
  const std::string parentPath =
      slash == std::string::npos ? std::string() : relative.substr(0, slash);
  const std::string name = relative.substr(slash == std::string::npos ? 0 : slash + 1);
  // The parent is resolved first: "DCIM/100QV410" asks for "DCIM", which asks for "" and gets
  // root_, so each part is opened from the one above it and cached on the way.
  const int parent = Folder(parentPath, make, error);
  if (parent < 0) return -1;
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (!make) return -1;
    // EEXIST is tolerated because the folder may appear between the failed open and mkdirat; the
    // second openat checks what is there.
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
      *error = Shown(relative) + ": the folder cannot be made: " + std::strerror(errno);
      return -1;
    }
    fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    const int why = errno;
    struct stat st;
    // With O_NOFOLLOW a link in the last part fails the open, so the entry is examined unfollowed
    // to tell a link from a non-folder.
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      *error = Shown(relative) + ": a symbolic link; nothing is written through it";
    else if (why == ENOTDIR || why == ELOOP)
      *error = Shown(relative) + ": not a folder; nothing is written there";
    else
      *error = Shown(relative) + ": the folder cannot be opened: " + std::strerror(why);
    return -1;
  }
  folders_.emplace(relative, fd);
  return fd;
}

OutFolder::Entry OutFolder::Look(int folder, const std::string& name) const {
  Entry entry;
  struct stat st;
  // A negative folder or a name that cannot be stat'd yields kAbsent with zero size and time.
  if (folder < 0 || ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return entry;
  entry.kind = S_ISREG(st.st_mode) ? Entry::kFile : Entry::kOther;
  entry.size = int64_t(st.st_size);
  entry.modified = st.st_mtim.tv_sec;
  return entry;
}

bool OutFolder::Create(int folder, const std::string& name, const std::vector<uint8_t>& bytes,
                       const timespec* date, std::string* error) {
  static std::atomic<unsigned> counter{0};
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string temp;
  int fd = -1;
  // O_EXCL makes an attempt fail with EEXIST rather than reuse a file; the counter advances each
  // time, so up to 100 names are tried, and any other error ends the loop.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = "." + name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string((unsigned long long)now % 1000000007ull) + ".tmp";
    fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *error = std::string("cannot be written: ") + std::strerror(errno);
    return false;
  }
  // UTIME_OMIT in the first slot leaves the access time; the second sets the modification time to
  // date, and futimens is skipped when date is null.
  const timespec times[2] = {{0, UTIME_OMIT}, date ? *date : timespec{0, UTIME_OMIT}};
  // fsync runs before naming, so the contents reach the disk before the name can appear.
  const bool written =
      WriteAll(fd, bytes) && (!date || ::futimens(fd, times) == 0) && ::fsync(fd) == 0;
  const int writeErrno = errno;
  if (::close(fd) != 0 || !written) {
    const int why = written ? errno : writeErrno;
    ::unlinkat(folder, temp.c_str(), 0);
    *error = std::string("cannot be written: ") + std::strerror(why);
    return false;
  }
  // When naming fails the temporary still exists and is removed, so nothing is left behind.
  if (const int why = LinkUnderName(folder, temp, name)) {
    ::unlinkat(folder, temp.c_str(), 0);
    *error = why == EEXIST ? "another file took this name meanwhile; it is left as it is"
                           : std::string("cannot be given its name: ") + std::strerror(why);
    return false;
  }
  ::fsync(folder);
  return true;
}

bool OutFolder::Read(int folder, const std::string& name, std::vector<uint8_t>* bytes) const {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bytes->clear();
  uint8_t block[65536];
  while (ok) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes->insert(bytes->end(), block, block + n);
  }
  ::close(fd);
  return ok;
}

int OutFolder::RemoveStaleTemporaries(int folder) {
  // fdopendir takes over its descriptor and closedir closes it, so a duplicate is listed and the
  // cached one stays open; the duplicate shares the offset of earlier listings, hence the rewind.
  const int listed = ::dup(folder);
  if (listed < 0) return 0;
  DIR* entries = ::fdopendir(listed);
  if (entries == nullptr) {
    ::close(listed);
    return 0;
  }
  ::rewinddir(entries);
  int removed = 0;
  while (const dirent* e = ::readdir(entries)) {
    const std::string name = e->d_name;
    const pid_t owner = TemporaryOwner(name);
    // Only an owner that kill(pid, 0) reports as ESRCH, no such process, counts as gone; a live
    // process, this process or EPERM keeps the file.
    if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(entries);
  return removed;
}

std::string OutFolder::Shown(const std::string& relative, const std::string& name) const {
  std::string shown = dir_;
  // Each non-empty part is joined with a single '/': dir_ "out/", relative "DCIM" and name "a.jpg"
  // give "out/DCIM/a.jpg".
  for (const std::string* part : {&relative, &name}) {
    if (part->empty()) continue;
    if (shown.back() != '/') shown += '/';
    shown += *part;
  }
  return shown;
}

}  // namespace qvimport
