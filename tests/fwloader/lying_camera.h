// A camera that says what a test tells it to: a real camera service over a camera folder (made
// with `vcam create`) on a pseudo-terminal in this process, and a script that sees every request
// first and may answer it itself with any reply, however wrong. What the script leaves is
// answered by the service. The PC's programs reach it as COM3 (QVCAM_COM3 names the line).
//
//   LyingCamera camera(dir);                       // a qv410 with three pictures
//   camera.SetScript([](const lying::Request& r) -> std::optional<lying::Reply> {
//     if (r.command == lying::kListFiles) return lying::Listing({{"DCIM/", "..", 1}});
//     return std::nullopt;
//   });
//   camera.ServeAsCom3();
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/byteorder.h"
#include "common/camlink.h"
#include "vcam/camera_service.h"
#include "vcam/profile.h"
#include "vcam/records.h"
#include "vcam/vcam.h"

namespace lying {

namespace cl = qv::camlink;

// Command numbers of the packets that travel through Exchange.
constexpr uint16_t kListFiles = 64;
constexpr uint16_t kReadFile = 66;
constexpr uint16_t kFileProperties = 72;
constexpr uint16_t kListFolders = 81;

// One request as the script sees it.
struct Request {
  const cl::Frame* frame = nullptr;
  uint8_t method = 0;
  // An object list's value (the first object wanted), when the request holds one.
  uint32_t value = 0;
  // Exchange: the command packet's command, the reply capacity the PC offered, the list request's
  // value (command 64: the first entry wanted) and the file name record.
  uint16_t command = 0;
  uint32_t capacity = 0;
  int32_t drive = 0;
  std::string path, name;
};

struct Reply {
  uint8_t flags = cl::kFlagReply;
  std::vector<uint8_t> payload;
};
using Script = std::function<std::optional<Reply>(const Request&)>;

// A file of a listing as the camera tells it. The texts are copied as they are, up to the whole
// field (no terminating zero when they fill it).
struct File {
  std::string path;  // "DCIM/100QV410/", "/" for the root
  std::string name;
  uint32_t size = 0;
  int32_t drive = 2;
};

inline void PutField(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t size) {
  std::memcpy(out.data() + at, text.data(), std::min(text.size(), size));
}

// An Exchange reply carrying a command's reply packet.
inline Reply ExchangeReply(const std::vector<uint8_t>& packet) {
  Reply r;
  cl::Writer w(&r.payload);
  w.U32(uint32_t(packet.size()));
  w.Bytes(packet.data(), packet.size());
  return r;
}

// A link error for any method.
inline Reply Error(int32_t code) {
  Reply r;
  r.flags = cl::kFlagReply | cl::kFlagError;
  cl::Writer(&r.payload).I32(code);
  return r;
}

// A command reply packet's 12-byte head, the command and the three reserved bytes 5-7.
inline std::vector<uint8_t> PacketHead(uint16_t command, size_t size, uint32_t reserved) {
  std::vector<uint8_t> p(size, 0);
  qv::PutBE32(p.data(), uint32_t(size - 4));
  p[4] = 1;
  qv::PutBE24(p.data() + 5, reserved & 0xFFFFFF);
  qv::PutBE16(p.data() + 8, command);
  return p;
}

// A listing reply (command 64): the files, the head's reserved bytes 5-7 (`head`), and the count
// the reply claims (the number of files unless given).
inline Reply Listing(const std::vector<File>& files, uint32_t head = 0,
                     std::optional<uint32_t> count = std::nullopt) {
  constexpr size_t kEntry = 60;
  std::vector<uint8_t> p = PacketHead(kListFiles, 16 + files.size() * kEntry, head);
  qv::PutBE32(p.data() + 12, count ? *count : uint32_t(files.size()));
  for (size_t i = 0; i < files.size(); ++i) {
    const size_t at = 16 + i * kEntry;
    qv::PutBE32(p.data() + at, uint32_t(files[i].drive));
    PutField(p, at + 4, files[i].path, 32);
    PutField(p, at + 36, files[i].name, 16);
    qv::PutBE32(p.data() + at + 52, files[i].size);
  }
  return ExchangeReply(p);
}

// A property reply (command 72) of (tag, value) number items.
inline Reply Properties(const std::vector<std::pair<uint32_t, uint32_t>>& items) {
  constexpr size_t kItem = 40;
  std::vector<uint8_t> p = PacketHead(kFileProperties, 16 + items.size() * kItem, 0);
  qv::PutBE32(p.data() + 12, uint32_t(items.size()));
  for (size_t i = 0; i < items.size(); ++i) {
    qv::PutBE32(p.data() + 16 + i * kItem, items[i].first);
    qv::PutBE32(p.data() + 16 + i * kItem + 4, 1);
    qv::PutBE32(p.data() + 16 + i * kItem + 8, items[i].second);
  }
  return ExchangeReply(p);
}

// An object list reply (ListStoredObjects, ListNewObjects): the objects' locations ("2:DCIM/"),
// each with words 1 and 2 (a folder: 0xFFFF twice when it ends in '/'), and the number of
// objects said to follow.
inline Reply ObjectList(const std::vector<std::string>& locations, uint32_t following = 0) {
  Reply r;
  cl::Writer w(&r.payload);
  w.U32(uint32_t(locations.size()));
  for (const std::string& l : locations) {
    const bool folder = !l.empty() && l.back() == '/';
    w.U16(folder ? 0xFFFF : 1);
    w.U16(folder ? 0xFFFF : 2);
    std::vector<uint8_t> field(cl::kLocationBytes, 0);
    PutField(field, 0, l, field.size());
    w.Bytes(field.data(), field.size());
  }
  w.U32(following);
  return r;
}

// Scripts for the usual lies of a listing. `files` is what the camera claims to hold.
// The same reply to every listing request, whatever page it asks for.
inline Script IgnoresPageNumber(std::vector<File> files, uint32_t head) {
  return [files = std::move(files), head](const Request& r) -> std::optional<Reply> {
    if (r.command != kListFiles) return std::nullopt;
    return Listing(files, head);
  };
}

// Pages of at most `page` entries from the requested one; the head says `head` (the number of
// files when not given). A total larger than the files leaves the later pages empty.
inline Script Paged(std::vector<File> files, size_t page,
                    std::optional<uint32_t> head = std::nullopt) {
  return [files = std::move(files), page, head](const Request& r) -> std::optional<Reply> {
    if (r.command != kListFiles) return std::nullopt;
    const size_t from = std::min<size_t>(r.value == 0 ? 0 : r.value - 1, files.size());
    const size_t n = std::min(page, files.size() - from);
    return Listing({files.begin() + long(from), files.begin() + long(from + n)},
                   head ? *head : uint32_t(files.size()));
  };
}

// The replies to one command (or, with command 0, to one method) in turn: the first request gets
// the first reply, and so on; the last is repeated. A listing whose sizes change between calls,
// or a camera that answers the same request differently each time.
inline Script InTurn(uint16_t command, uint8_t method, std::vector<Reply> replies) {
  auto next = std::make_shared<size_t>(0);
  return [command, method, replies = std::move(replies),
          next](const Request& r) -> std::optional<Reply> {
    const bool mine = command != 0 ? r.command == command : r.method == method;
    if (!mine || replies.empty()) return std::nullopt;
    const Reply& reply = replies[std::min(*next, replies.size() - 1)];
    ++*next;
    return reply;
  };
}

// The files of a card folder as the camera lists them (sorted by folder, then name), for scripts
// that tell the truth about the card but one lie.
inline std::vector<File> CardFiles(const std::filesystem::path& card) {
  std::vector<File> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(card, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string rel = it->path().lexically_relative(card).generic_string();
    const size_t slash = rel.rfind('/');
    File f;
    f.path = slash == std::string::npos ? "/" : rel.substr(0, slash + 1);
    f.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    f.size = uint32_t(it->file_size(ec));
    files.push_back(f);
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
    return a.path != b.path ? a.path < b.path : a.name < b.name;
  });
  return files;
}

// What a request holds, read as the camera would.
inline Request Parse(const cl::Frame& frame) {
  Request r;
  r.frame = &frame;
  r.method = frame.method;
  const std::vector<uint8_t>& p = frame.payload;
  if (frame.method != cl::kMethodExchange) {
    if (p.size() >= 4 &&
        (frame.method == cl::kMethodListStoredObjects ||
         frame.method == cl::kMethodListNewObjects || frame.method == cl::kMethodListExtraObjects))
      r.value = qv::GetBE32(p.data());
    return r;
  }
  // Exchange: the capacity, then the command packet (12-byte head, then its arguments).
  if (p.size() < 16) return r;
  r.capacity = qv::GetBE32(p.data());
  const uint8_t* packet = p.data() + 4;
  const size_t n = p.size() - 4;
  r.command = qv::GetBE16(packet + 8);
  const uint8_t* args = packet + 12;
  size_t left = n - 12;
  if (r.command == kListFiles) {
    if (left < 4) return r;
    r.value = qv::GetBE32(args);
    args += 4;
    left -= 4;
  }
  if (left >= 52) {
    r.drive = int32_t(qv::GetBE32(args));
    r.path.assign(reinterpret_cast<const char*>(args + 4),
                  strnlen(reinterpret_cast<const char*>(args + 4), 32));
    r.name.assign(reinterpret_cast<const char*>(args + 36),
                  strnlen(reinterpret_cast<const char*>(args + 36), 16));
  }
  return r;
}

// A camera folder made as `vcam create DIR --model MODEL --pictures N` makes it; false with the
// command's complaint in *error.
inline bool CreateCamera(const std::filesystem::path& dir, int pictures = 3,
                         const std::string& model = "qv410", std::string* error = nullptr) {
  std::filesystem::remove_all(dir);
  vcam::CreateOptions o;
  o.dir = dir;
  o.model = model;
  o.pictures = pictures;
  std::ostringstream out, err;
  const bool made = vcam::Create(o, out, err) == vcam::kExitOk;
  if (error) *error = err.str();
  return made;
}

// The camera on its line. It serves from construction until destruction; SetScript may be
// called at any time.
class LyingCamera {
 public:
  // dir: a camera folder (CreateCamera); the card is dir/card.
  explicit LyingCamera(const std::filesystem::path& dir) {
    vcam::Profile profile;
    vcam::Properties properties;
    if (!vcam::Load(dir, &profile, &error_) || !properties.Load(dir, profile, &error_)) return;
    service_ = std::make_unique<vcam::CameraService>(profile, std::move(properties),
                                                     dir / vcam::kCardFolder);
    responder_ = std::make_unique<vcam::Responder>(service_.get());
    responder_->SetScript(
        [this](const cl::Frame& f, uint8_t* flags, std::vector<uint8_t>* payload) {
          const Request r = Parse(f);
          std::optional<Reply> reply;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            ++requests_[Key(r)];
            if (script_) reply = script_(r);
          }
          if (!reply) return false;
          *flags = reply->flags;
          *payload = std::move(reply->payload);
          return true;
        });
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name = master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0
                           ? ::ptsname(master_)
                           : nullptr;
    if (name == nullptr) {
      error_ = "no pseudo-terminal";
      return;
    }
    path_ = name;
    // The camera keeps the line's other end open, so that a program closing it does not hang
    // the line up; raw, so that nothing is echoed or translated.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) {
      error_ = "the pseudo-terminal cannot be opened";
      return;
    }
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(slave_, TCSANOW, &t);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] { Loop(); });
  }
  ~LyingCamera() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  LyingCamera(const LyingCamera&) = delete;
  LyingCamera& operator=(const LyingCamera&) = delete;

  // Empty when the camera serves; else why it does not.
  const std::string& error() const { return error_; }
  const std::string& path() const { return path_; }
  void SetScript(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  // The PC's programs find it as COM3.
  void ServeAsCom3() const { ::setenv("QVCAM_COM3", path_.c_str(), 1); }
  // Requests received (repeats answered from the cache not counted): of a method, or of an
  // Exchange command.
  size_t Requests(uint8_t method) const { return Count(int(method)); }
  size_t Commands(uint16_t command) const { return Count(0x10000 + int(command)); }
  void ClearCounts() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
  }

 private:
  static int Key(const Request& r) {
    return r.method == cl::kMethodExchange ? 0x10000 + int(r.command) : int(r.method);
  }
  size_t Count(int key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(key);
    return it == requests_.end() ? 0 : it->second;
  }

  void Loop() {
    std::vector<uint8_t> buf(1 << 16), replies;
    auto lastBytes = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        // A frame not whole after a while is given up, as the camera does: a program stopped
        // mid-frame must not swallow the next one's requests.
        if (responder_->Pending() &&
            std::chrono::steady_clock::now() - lastBytes > std::chrono::milliseconds(150)) {
          responder_->GiveUpPending();
          Answer(replies);
        }
        continue;
      }
      const ssize_t n = ::read(master_, buf.data(), buf.size());
      if (n <= 0) continue;
      lastBytes = std::chrono::steady_clock::now();
      responder_->Feed(buf.data(), size_t(n));
      Answer(replies);
    }
  }
  void Answer(std::vector<uint8_t>& replies) {
    for (replies.clear(); responder_->AnswerNext(&replies); replies.clear()) {
      size_t at = 0;
      while (at < replies.size() && !stop_) {
        const ssize_t w = ::write(master_, replies.data() + at, replies.size() - at);
        if (w > 0) {
          at += size_t(w);
        } else {
          pollfd p{master_, POLLOUT, 0};
          if (::poll(&p, 1, 2000) <= 0) break;  // nobody reads: the reply is dropped
        }
      }
    }
  }

  std::string error_, path_;
  std::unique_ptr<vcam::CameraService> service_;
  std::unique_ptr<vcam::Responder> responder_;
  int master_ = -1, slave_ = -1;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  Script script_;
  std::map<int, size_t> requests_;
};

}  // namespace lying
