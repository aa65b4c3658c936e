// The card's file system. Camera paths on drive B ("/B/...") map onto the camera's card folder.
// A path that is not on an inserted card, that names "." or "..", or that passes through a
// symbolic link is treated as absent: nothing outside the card folder is ever reached.
// Directory entries are listed in name order, so that runs are repeatable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/card_path.h"
#include "update/platform/environment.h"

namespace vsim {
namespace {

// Descriptors start at 3, the lowest free number is reused, and at most 32 may be open at once.
constexpr int kFirstDescriptor = 3;
constexpr int kMaxOpen = 32;

using OpenFile = Files::OpenFile;
// Reads smaller than this are served from a buffer of this size; larger ones bypass it.
constexpr size_t kReadAhead = 64 * 1024;

Files& Card() { return detail::Env().files; }

// std::map keeps an element's address while other entries are added or removed, so the pointer
// stays usable until its own descriptor is closed.
OpenFile* Open(int fd) {
  auto& descriptors = Card().descriptors;
  auto it = descriptors.find(fd);
  return it == descriptors.end() ? nullptr : &it->second;
}

// Removing the entry also destroys the item it owns; false means the item was not in the list.
template <typename T>
bool Forget(std::vector<std::unique_ptr<T>>& list, T* item) {
  auto it = std::find_if(list.begin(), list.end(), [&](auto& p) { return p.get() == item; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

}  // namespace

Files::~Files() {
  for (auto& [fd, file] : descriptors) ::close(file.host);
  for (auto& f : streams) std::fclose(f->host);
}

// Every rejected path gives an empty path, and callers treat that as absent. Only the part after
// the drive goes on, so "/B/DCIM" passes "/DCIM" and "/B" passes an empty string.
std::filesystem::path CardPath(const char* cameraPath) {
  const CameraConfig& c = Camera().config;
  if (!cameraPath || !c.cardInserted || c.cardDir.empty()) return {};
  // A camera path is at most 255 bytes and names drive B: "/B" itself or "/B/...".
  const std::string_view path(cameraPath);
  if (path.size() > qv::kMaxCardPath) return {};
  if (path != "/B" && !path.starts_with("/B/")) return {};
  return qv::CardHostPath(c.cardDir, path.substr(2));
}

}  // namespace vsim

namespace veltra {

int FSDiskDriveAvailable(int drive) {
  const vsim::CameraConfig& c = vsim::Camera().config;
  std::error_code ec;
  // Only drive number 2 is answered, and the card folder must exist as a directory.
  return drive == 2 && c.cardInserted && std::filesystem::is_directory(c.cardDir, ec) ? 1 : 0;
}

int FSOpen(const char* path, int, int) {
  std::filesystem::path host = vsim::CardPath(path);
  if (host.empty()) {
    errno = ENOENT;
    return -1;
  }
  auto& descriptors = vsim::Card().descriptors;
  if (descriptors.size() >= size_t(vsim::kMaxOpen)) {
    errno = EMFILE;
    return -1;
  }
  // The flags and mode are not looked at, so the file is always opened read-only. O_NOFOLLOW
  // refuses a symbolic link as the last component.
  int h = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (h < 0) return -1;
  struct stat st;
  // Anything other than a regular file is closed and reported as EISDIR.
  if (::fstat(h, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(h);
    errno = EISDIR;
    return -1;
  }
  // The lowest free number from 3 is taken. For example, with 4 open and 3 closed, the next open
  // gets 3.
  int fd = vsim::kFirstDescriptor;
  while (descriptors.count(fd)) ++fd;
  descriptors[fd].host = h;
  return fd;
}

int FSClose(int fd) {
  vsim::OpenFile* f = vsim::Open(fd);
  if (!f) {
    errno = EBADF;
    return -1;
  }
  const int h = f->host;
  // The entry is erased before the host close, so the descriptor is gone even when that close
  // fails.
  vsim::Card().descriptors.erase(fd);
  return ::close(h);
}

// A read interrupted by a signal is retried, so EINTR never reaches the caller.
static ssize_t HostRead(int h, void* into, size_t bytes) {
  ssize_t n;
  do {
    n = ::read(h, into, bytes);
  } while (n < 0 && errno == EINTR);
  return n;
}

int32_t read(int fd, void* buffer, uint32_t bytes) {
  vsim::OpenFile* f = vsim::Open(fd);
  if (!f || !buffer) {
    errno = EBADF;
    return -1;
  }
  // The count is capped so that the result always fits the int32_t return.
  bytes = std::min<uint32_t>(bytes, 0x7FFFFFFF);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < bytes) {
    if (f->at == f->filled) {
      // The buffer is used up: large reads go straight through, small ones refill it.
      f->start += off_t(f->filled);
      f->at = f->filled = 0;
      if (bytes - done >= vsim::kReadAhead) {
        // One host read moves the data straight into the caller's buffer and may be short. The
        // loop then stops, leaving the buffer empty and start after the bytes read.
        ssize_t n = HostRead(f->host, out + done, bytes - done);
        // An error after some bytes have been copied still returns that count.
        if (n < 0) return done ? int32_t(done) : -1;
        f->start += n;
        done += size_t(n);
        break;
      }
      f->buffer.resize(vsim::kReadAhead);
      ssize_t n = HostRead(f->host, f->buffer.data(), f->buffer.size());
      if (n < 0) return done ? int32_t(done) : -1;
      // A host read of 0 is the end of the file.
      if (n == 0) break;
      f->filled = size_t(n);
    }
    const size_t take = std::min(bytes - done, f->filled - f->at);
    std::memcpy(out + done, f->buffer.data() + f->at, take);
    f->at += take;
    done += take;
  }
  // A short read leaves a non-zero error number, so that a caller that compares counts and
  // passes errno on never reports 0 for an incomplete read.
  if (done < bytes) errno = EIO;
  return int32_t(done);
}

int32_t lseek(int fd, int32_t offset, int whence) {
  vsim::OpenFile* f = vsim::Open(fd);
  if (!f) {
    errno = EBADF;
    return -1;
  }
  off_t at;
  // The position comes from the buffer, not the host, whose position is ahead by the read-ahead.
  // For example, with start 0 and at 1024, a kSeekCur of +10 targets 1034.
  const off_t position = f->start + off_t(f->at);
  if (whence == kSeekSet || whence == kSeekCur) {
    const off_t target = (whence == kSeekSet ? 0 : position) + offset;
    if (target < 0) {
      errno = EINVAL;
      return -1;
    }
    at = ::lseek(f->host, target, SEEK_SET);
  } else if (whence == kSeekEnd) {
    // The offset goes to the host unchanged, so a seek before the start is reported by the host.
    at = ::lseek(f->host, offset, SEEK_END);
  } else {
    errno = EINVAL;
    return -1;
  }
  if (at < 0) return -1;
  // Every seek drops the buffer, even one that ends in EOVERFLOW, after the host position has
  // already moved.
  f->start = at;
  f->at = f->filled = 0;
  if (at > 0x7FFFFFFF) {
    errno = EOVERFLOW;
    return -1;
  }
  return int32_t(at);
}

DIR* opendir(const char* path) {
  std::filesystem::path host = vsim::CardPath(path);
  std::error_code ec;
  if (host.empty() || !std::filesystem::is_directory(host, ec)) {
    errno = ENOENT;
    return nullptr;
  }
  // The names are taken once, when the directory is opened, so later changes to the card do not
  // show. A name too long for d_name is left out.
  auto dir = std::make_unique<DIR>();
  for (auto it = std::filesystem::directory_iterator(host, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() < sizeof dir->entry.d_name) dir->names.push_back(std::move(name));
  }
  // An error part way through the listing returns nothing, not a partial list.
  if (ec) {
    errno = EIO;
    return nullptr;
  }
  // Sorting makes entries come out in name order, whatever order the host lists them in.
  std::sort(dir->names.begin(), dir->names.end());
  auto& dirs = vsim::Card().dirs;
  dirs.push_back(std::move(dir));
  return dirs.back().get();
}

dirent* readdir(DIR* dir) {
  auto& dirs = vsim::Card().dirs;
  auto owned = std::find_if(dirs.begin(), dirs.end(), [&](auto& p) { return p.get() == dir; });
  if (owned == dirs.end()) {
    errno = EBADF;
    return nullptr;
  }
  if (dir->next >= dir->names.size()) return nullptr;
  const std::string& name = dir->names[dir->next++];
  // The same entry is filled on each call, so the previous name is overwritten.
  std::snprintf(dir->entry.d_name, sizeof dir->entry.d_name, "%s", name.c_str());
  return &dir->entry;
}

int closedir(DIR* dir) {
  if (!vsim::Forget(vsim::Card().dirs, dir)) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

FILE* fopen(const char* path, const char* mode) {
  static const char* const kModes[] = {"r", "rb", "w", "wb", "a", "ab", "r+", "rb+", "r+b",
                                       "w+", "wb+", "w+b", "a+", "ab+", "a+b"};
  // The mode must match one of these strings exactly; any other, or a null mode, gives EINVAL.
  bool known = mode && std::any_of(std::begin(kModes), std::end(kModes),
                                   [&](const char* m) { return std::strcmp(m, mode) == 0; });
  std::filesystem::path host = vsim::CardPath(path);
  if (!known || host.empty()) {
    errno = known ? ENOENT : EINVAL;
    return nullptr;
  }
  // Any mode other than plain reading counts as writing. The power cut is checked before
  // std::fopen, so a cut at this point leaves the file neither created nor truncated.
  const bool writing = mode[0] != 'r' || std::strchr(mode, '+') != nullptr;
  if (writing) {
    vsim::Environment& env = vsim::detail::Env();
    if (vsim::detail::CardChangeCut(env, std::string("open ") + path)) vsim::detail::CutPower(env);
  }
  std::FILE* f = std::fopen(host.c_str(), mode);
  if (!f) return nullptr;
  auto& streams = vsim::Card().streams;
  // The camera path is kept so that a later write can be described by the name the installer used.
  streams.push_back(std::make_unique<FILE>(FILE{f, writing, path}));
  return streams.back().get();
}

int fprintf(FILE* file, const char* format, ...) {
  auto& streams = vsim::Card().streams;
  auto owned = std::find_if(streams.begin(), streams.end(), [&](auto& p) { return p.get() == file; });
  if (owned == streams.end() || !format) {
    errno = EBADF;
    return -1;
  }
  va_list args;
  va_start(args, format);
  // Only a writing stream is formatted ahead of time, to learn the text's length for a cut. A copy
  // of the arguments is used because vfprintf needs the originals afterwards.
  if (file->writing) {
    char text[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    vsim::Environment& env = vsim::detail::Env();
    if (vsim::detail::CardChangeCut(env, "write " + file->cameraPath)) {
      va_end(args);
      // The power goes half way through the write: its first half reaches the card.
      const size_t half = size_t(std::clamp(length, 0, int(sizeof text) - 1)) / 2;
      std::fwrite(text, 1, half, file->host);
      std::fflush(file->host);
      vsim::detail::CutPower(env);
    }
  }
  // The result is the host's character count, or negative on failure.
  int n = std::vfprintf(file->host, format, args);
  va_end(args);
  return n;
}

int fclose(FILE* file) {
  auto& streams = vsim::Card().streams;
  auto owned = std::find_if(streams.begin(), streams.end(), [&](auto& p) { return p.get() == file; });
  if (owned == streams.end()) {
    errno = EBADF;
    return -1;
  }
  // The stream is dropped even when the host close fails; only the result reports that failure.
  int r = std::fclose(file->host);
  streams.erase(owned);
  return r == 0 ? 0 : -1;
}

int remove(const char* path) {
  std::filesystem::path host = vsim::CardPath(path);
  if (host.empty()) {
    errno = ENOENT;
    return -1;
  }
  vsim::Environment& env = vsim::detail::Env();
  // The cut is checked before std::remove, so the file is still there when the power goes at it.
  // On a POSIX host, std::remove also deletes an empty directory.
  if (vsim::detail::CardChangeCut(env, std::string("remove ") + path)) vsim::detail::CutPower(env);
  return std::remove(host.c_str()) == 0 ? 0 : -1;
}

}  // namespace veltra
