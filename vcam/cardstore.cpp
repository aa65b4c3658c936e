// Command packets over the card folder.
#include "vcam/cardstore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/byteorder.h"
#include "common/camlink.h"
#include "common/card_path.h"
#include "common/fourcc.h"
#include "common/text_case.h"
#include "vcam/media.h"

namespace vcam {
namespace fs = std::filesystem;
namespace cl = qv::camlink;

namespace {

constexpr size_t kHead = 12;
constexpr size_t kNameRecord = 52;
constexpr size_t kPathField = 32, kNameField = 16;
constexpr size_t kFileEntry = 60, kPropertyItem = 40, kFolderEntry = 36;
constexpr uint32_t kKindAudio = 2;

constexpr uint32_t kCardDrive = 2;

struct NameRecord {
  std::string path, name;
};

// A text field from the wire: its text ends with a zero byte inside the field. A field filled
// to its last byte is refused rather than read as a longer name, which would make a file the
// listings leave out.
bool TakeField(const uint8_t* field, size_t size, std::string* out) {
  const size_t n = strnlen(reinterpret_cast<const char*>(field), size);
  if (n == size) return false;
  out->assign(reinterpret_cast<const char*>(field), n);
  return true;
}

// Control characters have no place in a card name.
bool HasControl(const std::string& text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; });
}

// A file name record naming something on the card: drive 2 (the card is the camera's only
// drive), both texts ended inside their fields and free of control characters.
bool ParseName(const uint8_t* p, size_t left, NameRecord* out) {
  return left >= kNameRecord && qv::GetBE32(p) == kCardDrive &&
         TakeField(p + 4, kPathField, &out->path) && TakeField(p + 36, kNameField, &out->name) &&
         !HasControl(out->path) && !HasControl(out->name);
}

void BeginReply(std::vector<uint8_t>* reply, uint16_t command, size_t size) {
  reply->assign(size, 0);
  uint8_t* r = reply->data();
  qv::PutBE32(r, uint32_t(size - 4));
  r[4] = 1;
  qv::PutBE16(r + 8, command);
}

void PutText(uint8_t* field, const std::string& text, size_t size) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

uint8_t Bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

void DateTimeOf(const fs::path& file, uint32_t* date, uint32_t* time) {
  struct stat st;
  std::tm tm{};
  time_t t = ::lstat(file.c_str(), &st) == 0 ? st.st_mtime : 0;
  localtime_r(&t, &tm);
  *date = uint32_t(Bcd(tm.tm_mon + 1)) << 16 | uint32_t(Bcd(tm.tm_mday)) << 8 | Bcd(tm.tm_year % 100);
  *time = uint32_t(Bcd(tm.tm_hour)) << 16 | uint32_t(Bcd(tm.tm_min)) << 8 | Bcd(tm.tm_sec);
}

using FileEntry = ListedFile;

// A list's later pages go on with the list its first page read for as long as they keep coming.
constexpr auto kSnapshotLife = std::chrono::seconds(30);

// Files and folders below a host folder, never following links; names that do not fit the
// packet fields are left out.
void Walk(const fs::path& card, const fs::path& top, std::vector<FileEntry>* files,
          std::vector<std::string>* folders) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_status st = it->symlink_status(ec);
    // The iterator's paths begin with the card folder's own: the card path is what follows it,
    // found without resolving any link on the way.
    const std::string rel = it->path().lexically_relative(card).generic_string();
    if (fs::is_directory(st)) {
      if (folders && rel.size() + 1 < kPathField) folders->push_back(rel + "/");
    } else if (fs::is_regular_file(st) && files) {
      FileEntry e;
      const size_t slash = rel.rfind('/');
      e.folder = slash == std::string::npos ? "/" : rel.substr(0, slash + 1);
      e.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
      e.size = it->file_size(ec);
      if (e.folder.size() < kPathField && e.name.size() < kNameField) files->push_back(std::move(e));
    }
  }
  if (files)
    std::sort(files->begin(), files->end(), [](const FileEntry& a, const FileEntry& b) {
      return a.folder != b.folder ? a.folder < b.folder : a.name < b.name;
    });
  if (folders) std::sort(folders->begin(), folders->end());
}

// A sound clip's name: ending in .WAV, whatever the case.
bool IsClipName(const fs::path& path) {
  return qv::UpperAscii(path.extension().string()) == ".WAV";
}

// The card path of a link location ("2:SYSTEM/UPDATE.CAM", or the path alone); false when the
// location names another drive: a ':' may only end the card's own drive prefix.
bool StripDrive(const std::string& location, std::string* rest) {
  *rest = location.rfind("2:", 0) == 0 ? location.substr(2) : location;
  return rest->find(':') == std::string::npos;
}

}  // namespace

CardStore::CardStore(fs::path cardDir, bool inserted) : card_(std::move(cardDir)), inserted_(inserted) {}

fs::path CardStore::Resolve(const std::string& folder, const std::string& name) const {
  if (HasControl(folder) || HasControl(name)) return {};
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return qv::CardHostPath(card_, path);
}

fs::path CardStore::ResolveLocation(const std::string& location) const {
  std::string rest;
  if (!StripDrive(location, &rest)) return {};
  const size_t slash = rest.rfind('/');
  if (slash == std::string::npos) return Resolve("", rest);
  return Resolve(rest.substr(0, slash + 1), rest.substr(slash + 1));
}

int32_t CardStore::Answer(const uint8_t* req, size_t n, size_t capacity, std::vector<uint8_t>* reply,
                          bool* empty) {
  reply->clear();
  *empty = false;
  if (n < kHead || qv::GetBE32(req) != n - 4 || req[4] != 1) return cl::kLinkRefused;
  const uint16_t command = qv::GetBE16(req + 8);
  const uint8_t* args = req + kHead;
  const size_t left = n - kHead;
  if (command == 145) {  // serial setup: nothing to change on a virtual line
    *empty = true;
    return cl::kLinkOk;
  }
  if (!inserted_ && (command == 64 || command == 66 || command == 71 || command == 72 ||
                     command == 81 || command == 82))
    return cl::kLinkNoCard;
  int32_t rc;
  switch (command) {
    case 64: rc = ListFiles(args, left, capacity, reply); break;
    case 66: rc = ReadFile(args, left, capacity, reply); break;
    case 71: rc = WriteFile(args, left, n); *empty = rc == 0; break;
    case 72: rc = FileProperties(args, left, capacity, reply); break;
    case 81: rc = ListFolders(capacity, reply); break;
    case 82: rc = RemoveFolder(args, left); *empty = rc == 0; break;
    default: return cl::kLinkRefused;
  }
  if (rc == cl::kLinkOk && reply->size() > capacity) {
    // The reply's fixed part alone (its head, count or data offset) does not fit what the caller
    // offered: refused, never answered past the caller's room.
    reply->clear();
    return cl::kLinkBadArgument;
  }
  if (*empty && capacity < kHead) {
    // A caller that offers less than the head gets what fits of it.
    *empty = false;
    BeginReply(reply, command, kHead);
    reply->resize(capacity);
  }
  return rc;
}

bool CardStore::Snapshot::Fresh(const std::string& k) const {
  return key == k && std::chrono::steady_clock::now() - used < kSnapshotLife;
}

// A listing by pages: the value in front of the record is the number of the first entry wanted,
// counting from 1 (1 lists from the start); the reply holds the entries from there that fit, and
// its head's three reserved bytes the number of entries of the whole listing. Unpaged, the value
// is not looked at: every reply is the listing's first 341 entries (as many as 20480 bytes hold)
// or what fits, with the chosen head.
int32_t CardStore::ListFiles(const uint8_t* a, size_t n, size_t capacity, std::vector<uint8_t>* reply) {
  NameRecord rec;
  if (n < 4 || !ParseName(a + 4, n - 4, &rec)) return cl::kLinkBadArgument;
  const size_t first = unpaged_ ? 1 : std::max<uint32_t>(qv::GetBE32(a), 1);
  const bool root = rec.path.empty() || rec.path == "/";
  const fs::path top = root ? card_ : Resolve(rec.path, "");
  if (top.empty()) return cl::kLinkBadArgument;
  const std::string key = "64 " + (root ? std::string("/") : top.lexically_relative(card_).generic_string() + "/");
  if (first == 1 || !snapshot_.Fresh(key)) {
    std::error_code ec;
    std::vector<FileEntry> files;
    if (fs::is_directory(fs::symlink_status(top, ec))) Walk(card_, top, &files, nullptr);
    if (!root) {
      // A folder lists its own files only: a name looked up in this listing must not find a file
      // of the same name in a subfolder.
      const std::string folder = top.lexically_relative(card_).generic_string() + "/";
      files.erase(std::remove_if(files.begin(), files.end(),
                                 [&](const FileEntry& e) { return e.folder != folder; }),
                  files.end());
    }
    snapshot_ = {key, {}, std::move(files), {}};
  }
  snapshot_.used = std::chrono::steady_clock::now();
  const std::vector<FileEntry>& files = snapshot_.files;
  constexpr size_t kOneReply = (20480 - 16) / kFileEntry;
  const size_t fit =
      capacity < 16 ? 0 : std::min((capacity - 16) / kFileEntry, unpaged_ ? kOneReply : SIZE_MAX);
  const size_t from = std::min(first - 1, files.size());
  const size_t count = std::min(files.size() - from, fit);
  BeginReply(reply, 64, 16 + count * kFileEntry);
  qv::PutBE24(reply->data() + 5,
              unpaged_ ? head_ : uint32_t(std::min<size_t>(files.size(), 0xFFFFFF)));
  qv::PutBE32(reply->data() + 12, uint32_t(count));
  for (size_t i = 0; i < count; ++i) {
    const FileEntry& f = files[from + i];
    uint8_t* e = reply->data() + 16 + i * kFileEntry;
    qv::PutBE32(e, 2);
    PutText(e + 4, f.folder, kPathField);
    PutText(e + 36, f.name, kNameField);
    qv::PutBE32(e + 52, uint32_t(std::min<uint64_t>(f.size, 0xFFFFFFFFu)));
  }
  return cl::kLinkOk;
}

int32_t CardStore::ReadFile(const uint8_t* a, size_t n, size_t capacity, std::vector<uint8_t>* reply) {
  NameRecord rec;
  if (!ParseName(a, n, &rec) || n < kNameRecord + 16) return cl::kLinkBadArgument;
  const uint32_t kind = qv::GetBE32(a + 52), offset = qv::GetBE32(a + 56),
                 wanted = qv::GetBE32(a + 60);
  // A sound clip is asked for by its picture's name; the clip is the WAV beside it.
  std::string name = rec.name;
  if (kind == kKindAudio && name.size() > 4) {
    if (qv::UpperAscii(name.substr(name.size() - 4)) == ".JPG")
      name.replace(name.size() - 4, 4, ".WAV");
  }
  const fs::path file = Resolve(rec.path, name);
  if (file.empty() || rec.name.empty()) return cl::kLinkBadArgument;
  // Opening never waits (a FIFO would wait for a writer and hold up every client); only a
  // regular file is read.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? cl::kLinkNoSuchObject : cl::kLinkCardError;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return cl::kLinkNoSuchObject;
  }
  uint64_t size = uint64_t(st.st_size), start = 0;
  if (kind == kKindAudio) {
    // Only the clip's data chunk travels: the PC writes its own header in front. The chunks are
    // walked to it, however much comes before it.
    const ReadAt readAt = [fd](uint64_t at, uint8_t* into, size_t n) -> size_t {
      size_t got = 0;
      while (got < n) {
        const ssize_t r = ::pread(fd, into + got, n - got, off_t(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
      }
      return got;
    };
    // A clip kept without a header (not a RIFF file) is served as it is.
    uint8_t magic[4] = {};
    uint64_t at = 0, length = size;
    const bool riff = readAt(0, magic, 4) == 4 && std::memcmp(magic, "RIFF", 4) == 0;
    if (riff && !FindWavData(readAt, size, &at, &length)) {
      ::close(fd);
      return cl::kLinkBadArgument;
    }
    start = at;
    size = length;
  }
  const size_t dataAt = kind == kKindAudio ? 28 : 24;
  size_t count = capacity > dataAt ? std::min<size_t>(wanted, capacity - dataAt) : 0;
  count = offset >= size ? 0 : size_t(std::min<uint64_t>(count, size - offset));
  BeginReply(reply, 66, dataAt + count);
  qv::PutBE32(reply->data() + 20, uint32_t(std::min<uint64_t>(size, 0xFFFFFFFFu)));
  size_t got = 0;
  while (got < count) {
    ssize_t r = ::pread(fd, reply->data() + dataAt + got, count - got, off_t(start + offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  if (got != count) return cl::kLinkCardError;
  // The PC takes the reply length less 24 bytes of data, wherever the data starts.
  if (kind == kKindAudio) qv::PutBE32(reply->data(), uint32_t(24 + count - 4));
  return cl::kLinkOk;
}

int32_t CardStore::WriteFile(const uint8_t* a, size_t n, size_t total) {
  NameRecord rec;
  if (!ParseName(a, n, &rec) || n < kNameRecord + 16) return cl::kLinkBadArgument;
  const uint32_t offset = qv::GetBE32(a + 56), block = qv::GetBE32(a + 60),
                 length = qv::GetBE32(a + 64);
  if (total != 80 + size_t(block) || uint64_t(offset) + block > length) return cl::kLinkBadArgument;
  const fs::path file = Resolve(rec.path, rec.name);
  if (file.empty() || rec.name.empty()) return cl::kLinkBadArgument;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // The folders just made are plain folders; a link planted meanwhile is still refused below.
  if (ec || Resolve(rec.path, rec.name) != file) return cl::kLinkCardError;
  const fs::file_status before = fs::symlink_status(file, ec);
  const bool existed = fs::exists(before);
  // Only a regular file is written; opening never waits (a FIFO would wait for a reader).
  if (existed && !fs::is_regular_file(before)) return cl::kLinkBadArgument;
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (offset == 0 ? O_TRUNC : 0);
  const int fd = ::open(file.c_str(), flags, 0644);
  if (fd < 0) return errno == ELOOP || errno == ENXIO ? cl::kLinkBadArgument : cl::kLinkCardError;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) < offset) {
    // Blocks arrive in order; one past the end of the file would leave a hole.
    ::close(fd);
    return cl::kLinkBadArgument;
  }
  const uint8_t* data = a + 68;
  size_t put = 0;
  while (put < block) {
    ssize_t w = ::pwrite(fd, data + put, block - put, off_t(offset + put));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    put += size_t(w);
  }
  ::close(fd);
  if (put != block) return cl::kLinkCardError;
  const std::string cardPath = (rec.path == "/" ? std::string() : rec.path) + rec.name;
  if (!existed) newObjects_.push_back({1, 2, "2:" + cardPath});
  updated_.insert(cardPath);
  return cl::kLinkOk;
}

int32_t CardStore::FileProperties(const uint8_t* a, size_t n, size_t capacity,
                                  std::vector<uint8_t>* reply) {
  NameRecord rec;
  if (!ParseName(a, n, &rec)) return cl::kLinkBadArgument;
  const fs::path file = Resolve(rec.path, rec.name);
  if (file.empty() || rec.name.empty()) return cl::kLinkBadArgument;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return cl::kLinkNoSuchObject;
  uint32_t date = 0, time = 0;
  DateTimeOf(file, &date, &time);
  const std::string cardPath = (rec.path == "/" ? std::string() : rec.path) + rec.name;
  std::vector<PictureProperty> items = {
      {qv::FourCC("date"), 1, int32_t(date), {}},
      {qv::FourCC("time"), 1, int32_t(time), {}},
      {qv::FourCC("uptd"), 1, updated_.count(cardPath) ? 1 : 0, {}}};
  // A picture also tells what the camera recorded when it took it (its APP9 segment).
  JpegHead head;
  if (ReadJpegHeadOfFile(file, &head))
    items.insert(items.end(), head.properties.begin(), head.properties.end());
  const size_t fit = capacity < 16 ? 0 : (capacity - 16) / kPropertyItem;
  const size_t count = std::min(items.size(), fit);
  BeginReply(reply, 72, 16 + count * kPropertyItem);
  qv::PutBE32(reply->data() + 12, uint32_t(count));
  for (size_t i = 0; i < count; ++i) {
    uint8_t* e = reply->data() + 16 + i * kPropertyItem;
    qv::PutBE32(e, items[i].tag);
    qv::PutBE32(e + 4, items[i].type);
    if (items[i].type == cl::kPropertyText) PutText(e + 8, items[i].text, kPropertyItem - 8);
    else qv::PutBE32(e + 8, uint32_t(items[i].number));
  }
  return cl::kLinkOk;
}

int32_t CardStore::ListFolders(size_t capacity, std::vector<uint8_t>* reply) {
  std::vector<std::string> folders;
  Walk(card_, card_, nullptr, &folders);
  const size_t fit = capacity < 16 ? 0 : (capacity - 16) / kFolderEntry;
  const size_t count = std::min(folders.size(), fit);
  BeginReply(reply, 81, 16 + count * kFolderEntry);
  qv::PutBE32(reply->data() + 12, uint32_t(count));
  for (size_t i = 0; i < count; ++i)
    PutText(reply->data() + 16 + i * kFolderEntry + 4, folders[i], kPathField);
  return cl::kLinkOk;
}

int32_t CardStore::RemoveFolder(const uint8_t* a, size_t n) {
  std::string name;
  if (n < 4 + kPathField || qv::GetBE32(a) != kCardDrive || !TakeField(a + 4, kPathField, &name))
    return cl::kLinkBadArgument;
  const std::string folder = name.empty() || name.back() == '/' ? name : name + "/";
  // Only a folder is removed: a name that resolves to a file is refused, not deleted.
  const fs::path resolved = ResolveLocation(folder);
  std::error_code ec;
  if (!resolved.empty() && fs::exists(resolved, ec) && !fs::is_directory(resolved, ec)) return cl::kLinkBadArgument;
  return DeleteObject(folder);
}

int32_t CardStore::ListObjects(std::vector<CardObject>* out) const {
  if (!inserted_) return cl::kLinkNoCard;
  std::vector<FileEntry> files;
  std::vector<std::string> folders;
  Walk(card_, card_, &files, &folders);
  for (const std::string& f : folders) out->push_back({0xFFFF, 0xFFFF, "2:" + f});
  for (const FileEntry& f : files)
    out->push_back({1, 2, "2:" + (f.folder == "/" ? std::string() : f.folder) + f.name});
  for (auto it = out->begin(); it != out->end();)
    it = it->location.size() < 64 ? it + 1 : out->erase(it);
  return cl::kLinkOk;
}

int32_t CardStore::ListObjectsFrom(size_t first, const std::vector<CardObject>** out) {
  *out = nullptr;
  if (!inserted_) return cl::kLinkNoCard;
  if (first == 0 || !snapshot_.Fresh("25")) {
    std::vector<CardObject> objects;
    if (int32_t rc = ListObjects(&objects); rc != cl::kLinkOk) return rc;
    snapshot_ = {"25", std::move(objects), {}, {}};
  }
  snapshot_.used = std::chrono::steady_clock::now();
  *out = &snapshot_.objects;
  return cl::kLinkOk;
}

int32_t CardStore::DeleteObject(const std::string& location) {
  if (!inserted_) return cl::kLinkNoCard;
  const fs::path host = ResolveLocation(location);
  if (host.empty()) return cl::kLinkBadArgument;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(host, ec);
  if (!fs::exists(st)) return cl::kLinkNoSuchObject;
  if (fs::equivalent(host, card_, ec)) return cl::kLinkBadArgument;
  if (fs::is_directory(st) && !fs::is_empty(host, ec)) return cl::kLinkBadArgument;
  if (!fs::remove(host, ec)) return cl::kLinkCardError;
  return cl::kLinkOk;
}

int32_t CardStore::MakeFolder(const std::string& location) {
  if (!inserted_) return cl::kLinkNoCard;
  std::string rest;
  if (!StripDrive(location, &rest)) return cl::kLinkBadArgument;
  if (!rest.empty() && rest.back() != '/') rest += '/';
  const fs::path host = Resolve(rest, "");
  if (host.empty()) return cl::kLinkBadArgument;
  std::error_code ec;
  fs::create_directories(host, ec);
  if (ec || Resolve(rest, "") != host) return cl::kLinkCardError;
  return fs::is_directory(fs::symlink_status(host, ec)) ? cl::kLinkOk : cl::kLinkCardError;
}

int32_t CardStore::MoveInto(const std::string& folder, const std::string& location) {
  if (!inserted_) return cl::kLinkNoCard;
  std::string rest;
  if (!StripDrive(folder, &rest)) return cl::kLinkBadArgument;
  if (!rest.empty() && rest.back() != '/') rest += '/';
  const fs::path from = ResolveLocation(location);
  if (from.empty() || from.filename().empty()) return cl::kLinkBadArgument;
  const fs::path to = Resolve(rest, from.filename().string());
  if (to.empty()) return cl::kLinkBadArgument;
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(from, ec))) {
    // A sound clip that already went with its picture (a folder's objects are moved in order,
    // the picture first) is where it was asked to go.
    fs::path picture = to;
    picture.replace_extension(".JPG");
    if (IsClipName(to) && fs::is_regular_file(fs::symlink_status(to, ec)) &&
        fs::is_regular_file(fs::symlink_status(picture, ec)))
      return cl::kLinkOk;
    return cl::kLinkNoSuchObject;
  }
  if (fs::exists(fs::symlink_status(to, ec))) return cl::kLinkBadArgument;
  fs::create_directories(to.parent_path(), ec);
  fs::rename(from, to, ec);
  if (ec) return cl::kLinkCardError;
  // A picture's sound clip goes with it, so that the picture keeps its sound.
  if (qv::UpperAscii(from.extension().string()) == ".JPG") {
    fs::path clip = from, clipTo = to;
    clip.replace_extension(".WAV");
    clipTo.replace_extension(".WAV");
    if (fs::is_regular_file(fs::symlink_status(clip, ec)) && !fs::exists(fs::symlink_status(clipTo, ec)))
      fs::rename(clip, clipTo, ec);
  }
  return cl::kLinkOk;
}

int32_t CardStore::ObjectInfo(const std::string& location, RecordWords* w) const {
  if (!inserted_) return cl::kLinkNoCard;
  const fs::path host = ResolveLocation(location);
  if (host.empty()) return cl::kLinkBadArgument;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(host, ec);
  if (!fs::is_regular_file(st) && !fs::is_directory(st)) return cl::kLinkNoSuchObject;
  w->fill(0);
  (*w)[0] = 1;
  (*w)[cl::kInfoWordKind] = fs::is_directory(st) ? 2 : 1;
  if (fs::is_regular_file(st))
    (*w)[cl::kInfoWordSize] = uint32_t(std::min<uintmax_t>(fs::file_size(host, ec), 0xFFFFFFFFu));
  DateTimeOf(host, &(*w)[cl::kInfoWordDate], &(*w)[cl::kInfoWordTime]);
  fs::path sound = host;
  sound.replace_extension(".WAV");
  (*w)[cl::kInfoWordSound] =
      sound != host && fs::is_regular_file(fs::symlink_status(sound, ec)) ? 1 : 0;
  return cl::kLinkOk;
}

int32_t CardStore::Exists(const std::string& location) const {
  if (!inserted_) return cl::kLinkNoCard;
  const fs::path host = ResolveLocation(location);
  if (host.empty()) return cl::kLinkBadArgument;
  std::error_code ec;
  return fs::exists(fs::symlink_status(host, ec)) ? cl::kLinkOk : cl::kLinkNoSuchObject;
}

int32_t CardStore::ReadWhole(const std::string& location, size_t limit, std::vector<uint8_t>* bytes) const {
  if (!inserted_) return cl::kLinkNoCard;
  const fs::path host = ResolveLocation(location);
  if (host.empty() || host.filename().empty()) return cl::kLinkBadArgument;
  const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? cl::kLinkNoSuchObject : cl::kLinkBadArgument;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > limit) {
    ::close(fd);
    return cl::kLinkBadArgument;
  }
  bytes->assign(size_t(st.st_size), 0);
  size_t got = 0;
  while (got < bytes->size()) {
    const ssize_t r = ::pread(fd, bytes->data() + got, bytes->size() - got, off_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  bytes->resize(got);
  return cl::kLinkOk;
}

std::vector<CardObject> CardStore::TakeNewObjects(size_t limit) {
  const size_t n = std::min(limit, newObjects_.size());
  std::vector<CardObject> out(newObjects_.begin(), newObjects_.begin() + std::ptrdiff_t(n));
  newObjects_.erase(newObjects_.begin(), newObjects_.begin() + std::ptrdiff_t(n));
  return out;
}

CardCounts CardStore::Counts() const {
  CardCounts c;
  std::vector<FileEntry> files;
  if (inserted_) Walk(card_, card_, &files, nullptr);
  c.files = uint32_t(files.size());
  for (const FileEntry& f : files) c.usedBytes += f.size;
  return c;
}

}  // namespace vcam
