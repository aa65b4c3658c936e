// vcam serve: the link server's methods, its frame cache, and the loop over a pseudo-terminal
// and a local socket.
#include "vcam/serve.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "common/byteorder.h"
#include "common/camlink_publish.h"
#include "vcam/vcam.h"

namespace vcam {
namespace fs = std::filesystem;
namespace cl = qv::camlink;

namespace {

constexpr size_t kObjectInfoWords = 32;

bool TakeSpec(cl::Reader& r, CardObject* o) {
  char location[64];
  if (!r.U16(&o->word1) || !r.U16(&o->word2) || !r.Text(location, sizeof location)) return false;
  o->location = location;
  return true;
}

void PutSpec(cl::Writer& w, const CardObject& o) {
  w.U16(o.word1);
  w.U16(o.word2);
  w.Text(o.location.c_str(), 64);
}

void PutWords(cl::Writer& w, const uint32_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i) w.U32(words[i]);
}

}  // namespace

// ---- Methods -----------------------------------------------------------------------------------
CameraService::CameraService(const Profile& profile, Properties properties, const fs::path& card)
    : profile_(profile), properties_(std::move(properties)), card_(card, profile.cardInserted) {}

void CameraService::Answer(const cl::Frame& request, uint8_t* flags, std::vector<uint8_t>* payload) {
  payload->clear();
  bool shortReply = false;
  const int32_t rc = Dispatch(request, payload, &shortReply);
  *flags = cl::kFlagReply;
  if (rc != cl::kLinkOk) {
    payload->clear();
    cl::Writer(payload).I32(rc);
    *flags |= cl::kFlagError;
  } else if (shortReply) {
    payload->clear();
    *flags |= cl::kFlagShortReply;
  }
}

int32_t CameraService::Dispatch(const cl::Frame& req, std::vector<uint8_t>* out, bool* shortReply) {
  cl::Reader r(req.payload.data(), req.payload.size());
  cl::Writer w(out);
  uint32_t u = 0, u2 = 0;
  int32_t i = 0;
  uint8_t b = 0;
  CardObject spec;
  switch (req.method) {
    case 11: {  // OpenLink
      uint32_t rate = 0, port = 0, version = 0;
      if (!r.U8(&b) || !r.U32(&rate) || !r.U32(&port) || !r.U32(&version)) return cl::kLinkBadArgument;
      if (b) {
        // A rate no line runs at is not taken: a pacing of a few bits a second would stall
        // the server for everyone.
        if (rate >= 300 && rate <= 4000000) rate_ = rate;
        properties_.SetLine(rate_, port);
      }
      w.U32(cl::kProtocolVersion);
      return cl::kLinkOk;
    }
    case 12:
      w.U8(1);
      return cl::kLinkOk;
    case 13: {
      const RecordWords words = IdentityRecord(profile_);
      PutWords(w, words.data(), words.size());
      return cl::kLinkOk;
    }
    case 14: {
      const RecordWords words =
          StatusRecord(profile_, card_.Counts(), uint32_t(card_.NewObjectCount()));
      PutWords(w, words.data(), words.size());
      return cl::kLinkOk;
    }
    case 18: {
      PropertyValue v;
      if (!r.U32(&u)) return cl::kLinkBadArgument;
      if (!properties_.Get(u, &v)) return cl::kLinkRefused;
      w.U32(u);
      w.U32(v.type);
      if (v.type == 8) {
        w.Text(v.text.c_str(), 64);
      } else {
        w.I32(v.number);
        out->resize(out->size() + 60, 0);
      }
      return cl::kLinkOk;
    }
    case 19:
    case 21: {
      PropertyValue v;
      char text[64];
      if (!r.U32(&u) || !r.U32(&v.type) || r.Left() < 64) return cl::kLinkBadArgument;
      if (v.type == 8) {
        r.Text(text, sizeof text);
        v.text = text;
      } else {
        r.I32(&v.number);
      }
      if (req.method == 21) {
        PropertyValue known;
        return properties_.Get(u, &known) ? cl::kLinkOk : cl::kLinkRefused;
      }
      return properties_.Set(u, v);
    }
    case 22:
      if (!r.U32(&u) || !r.U8(&b)) return cl::kLinkBadArgument;
      return properties_.Reset(u);
    case 23:  // StartCapture: a still picture is taken by the media services
      if (!r.U32(&u) || !r.I32(&i)) return cl::kLinkBadArgument;
      w.I32(i);
      return cl::kLinkOk;
    case 24:
    case 40:
      return r.I32(&i) ? cl::kLinkOk : cl::kLinkBadArgument;
    case 25:
    case 30:
    case 43: {
      std::vector<CardObject> objects;
      if (req.method == 25) {
        if (int32_t rc = card_.ListObjects(&objects); rc != 0) return rc;
      } else if (req.method == 30) {
        objects = card_.TakeNewObjects();
      }
      w.U32(uint32_t(objects.size()));
      for (const CardObject& o : objects) PutSpec(w, o);
      return cl::kLinkOk;
    }
    case 26: {
      RecordWords words{};
      if (!TakeSpec(r, &spec)) return cl::kLinkBadArgument;
      if (int32_t rc = card_.ObjectInfo(spec.location, &words); rc != 0) return rc;
      PutWords(w, words.data(), kObjectInfoWords);
      return cl::kLinkOk;
    }
    case 27:
      if (!TakeSpec(r, &spec)) return cl::kLinkBadArgument;
      return card_.DeleteObject(spec.location);
    case 28: {
      if (!r.U32(&u) || !TakeSpec(r, &spec) || !r.I32(&i)) return cl::kLinkBadArgument;
      if (int32_t rc = card_.Exists(spec.location); rc != 0) return rc;
      // A plain grey thumbnail, stored size (80 x 60 or 80 x 54), pairs of Cb Y Cr Y.
      const size_t rows = profile_.model == "qv460" ? 54 : 60;
      w.U32(uint32_t(80 * rows * 2));
      out->resize(out->size() + 80 * rows * 2, 128);
      return cl::kLinkOk;
    }
    case 33:
      if (!TakeSpec(r, &spec)) return cl::kLinkBadArgument;
      return card_.MakeFolder(spec.location);
    case 34: {
      CardObject folder;
      if (!TakeSpec(r, &folder) || !r.U32(&u) || u > r.Left() / 68) return cl::kLinkBadArgument;
      if (u == 0) return card_.MakeFolder(folder.location);
      for (uint32_t k = 0; k < u; ++k) {
        if (!TakeSpec(r, &spec)) return cl::kLinkBadArgument;
        if (int32_t rc = card_.MoveInto(folder.location, spec.location); rc != 0) return rc;
      }
      return cl::kLinkOk;
    }
    case 37: {
      const time_t now = time(nullptr) + clockOffset_;
      std::tm tm{};
      localtime_r(&now, &tm);
      for (int v : {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec})
        w.I32(v);
      return cl::kLinkOk;
    }
    case 38: {
      int32_t f[6];
      for (int32_t& v : f)
        if (!r.I32(&v)) return cl::kLinkBadArgument;
      if (f[0] < 1970 || f[0] > 2099 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 ||
          f[3] < 0 || f[3] > 23 || f[4] < 0 || f[4] > 59 || f[5] < 0 || f[5] > 59)
        return cl::kLinkBadArgument;
      std::tm tm{};
      tm.tm_year = f[0] - 1900;
      tm.tm_mon = f[1] - 1;
      tm.tm_mday = f[2];
      tm.tm_hour = f[3];
      tm.tm_min = f[4];
      tm.tm_sec = f[5];
      tm.tm_isdst = -1;
      const time_t t = mktime(&tm);
      if (t == time_t(-1)) return cl::kLinkBadArgument;
      clockOffset_ = int64_t(t) - int64_t(time(nullptr));
      return cl::kLinkOk;
    }
    case 44:
      if (!TakeSpec(r, &spec) || !r.I32(&i)) return cl::kLinkBadArgument;
      return card_.Exists(spec.location);
    case 46: {
      if (!r.U32(&u) || r.Left() < 12) return cl::kLinkBadArgument;
      std::vector<uint8_t> reply;
      bool empty = false;
      // The reply must fit one frame, whatever capacity the PC names.
      const size_t capacity = std::min<size_t>(u, cl::kMaxPayload - 4);
      const int32_t rc = card_.Answer(r.Here(), r.Left(), capacity, &reply, &empty);
      if (rc != cl::kLinkOk) return rc;
      if (empty) {
        *shortReply = true;
        return cl::kLinkOk;
      }
      u2 = reply.size() >= 4 ? std::min<uint32_t>(qv::GetBE32(reply.data()) + 4, uint32_t(reply.size()))
                             : uint32_t(reply.size());
      out->reserve(4 + reply.size());
      w.U32(u2);
      w.Bytes(reply.data(), reply.size());
      return cl::kLinkOk;
    }
    default:
      return cl::kLinkRefused;
  }
}

// ---- Frames and the cache ----------------------------------------------------------------------
void Responder::Reset() {
  parser_.Clear();
  cached_ = false;
  cachedReply_.clear();
}

void Responder::Receive(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  parser_.Feed(data, size);
  cl::Frame frame;
  while (parser_.Next(&frame)) {
    if (frame.flags & cl::kFlagReply) continue;  // our own kind of traffic echoed back: ignore
    if (frame.method != 11 && cached_ && frame.seq == cachedSeq_ &&
        frame.method == cachedMethod_ && frame.crc == cachedCrc_) {
      ++answeredFromCache;
      if (trace_) trace_(false, frame, {});
      out->insert(out->end(), cachedReply_.begin(), cachedReply_.end());
      continue;
    }
    if (trace_) trace_(false, frame, {});
    uint8_t flags = 0;
    std::vector<uint8_t> payload;
    service_->Answer(frame, &flags, &payload);
    std::vector<uint8_t> reply;
    if (!cl::EncodeFrame(frame.seq, frame.method, flags, payload.data(), payload.size(), &reply)) {
      payload.clear();
      cl::Writer(&payload).I32(cl::kLinkOutOfMemory);
      cl::EncodeFrame(frame.seq, frame.method, cl::kFlagReply | cl::kFlagError, payload.data(),
                      payload.size(), &reply);
    }
    if (trace_) {
      cl::Frame sent;
      sent.seq = frame.seq;
      sent.method = frame.method;
      sent.flags = flags;
      trace_(true, sent, reply);
    }
    cached_ = frame.method != 11;
    cachedSeq_ = frame.seq;
    cachedMethod_ = frame.method;
    cachedCrc_ = frame.crc;
    cachedReply_ = reply;
    out->insert(out->end(), reply.begin(), reply.end());
  }
}

// ---- The loop ----------------------------------------------------------------------------------
namespace {

int gWakeWrite = -1;
std::atomic<bool> gStop{false};

void OnSignal(int) {
  gStop = true;
  if (gWakeWrite >= 0) {
    const char c = 's';
    [[maybe_unused]] ssize_t n = ::write(gWakeWrite, &c, 1);
  }
}

class TraceFile {
 public:
  bool Open(const fs::path& file) {
    out_.open(file, std::ios::trunc);
    return bool(out_);
  }
  bool on() const { return out_.is_open(); }
  // One line per frame: direction, sequence number, method (and command), size, bytes in hex.
  void Write(bool reply, const cl::Frame& f, const std::vector<uint8_t>& bytes) {
    if (!on()) return;
    std::vector<uint8_t> frame = bytes;
    if (!reply) cl::EncodeFrame(f.seq, f.method, f.flags, f.payload.data(), f.payload.size(), &frame);
    out_ << (reply ? "< " : "> ") << "seq " << int(f.seq) << " " << cl::MethodName(f.method);
    if (!reply && f.method == 46 && f.payload.size() >= 14) {
      const uint16_t command = qv::GetBE16(f.payload.data() + 4 + 8);
      out_ << " " << command << " " << cl::CommandName(command);
    }
    if (reply) {
      if (f.flags & cl::kFlagError) out_ << " error";
      if (f.flags & cl::kFlagShortReply) out_ << " empty reply";
    }
    out_ << " bytes " << frame.size() << ":";
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(frame.size() * 3);
    for (uint8_t b : frame) {
      hex += ' ';
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    out_ << hex << "\n";
  }
  void Flush() {
    if (on()) out_.flush();
  }

 private:
  std::ofstream out_;
};

// Paces a line at a rate of 10 bits a byte (8N1). Requests and replies take turns, so one
// schedule serves both directions: a reply's bytes follow the request's on the line's clock.
class Pacer {
 public:
  void Pace(size_t bytes, uint32_t rate) {
    using namespace std::chrono;
    // A line that has been busy up to now keeps its schedule, so that the sleeps' overshoot is
    // not added to every chunk; a line idle for longer than that starts afresh.
    const auto now = steady_clock::now();
    if (free_ + milliseconds(2) < now) free_ = now;
    free_ += microseconds(int64_t(bytes) * 10'000'000 / rate);
    while (!gStop && steady_clock::now() < free_)
      std::this_thread::sleep_until(std::min(free_, steady_clock::now() + milliseconds(50)));
  }

 private:
  std::chrono::steady_clock::time_point free_{};
};

struct Client {
  int fd = -1;
  bool pty = false;
  std::unique_ptr<Responder> responder;
  Pacer line;
};

// Writes all of bytes, waiting a bounded time for a slow reader; a reader that takes nothing for
// that long is gone and its reply is dropped (it retransmits if it is still there).
bool WriteAll(Client& c, const std::vector<uint8_t>& bytes, bool throttle, uint32_t rate) {
  size_t at = 0;
  const size_t chunk = throttle ? 64 : bytes.size();
  while (at < bytes.size() && !gStop) {
    const size_t n = std::min(chunk, bytes.size() - at);
    if (throttle) c.line.Pace(n, rate);
    size_t done = 0;
    while (done < n) {
      ssize_t w = c.pty ? ::write(c.fd, bytes.data() + at + done, n - done)
                        : ::send(c.fd, bytes.data() + at + done, n - done, MSG_NOSIGNAL);
      if (w > 0) {
        done += size_t(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{c.fd, POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0) return false;
        continue;
      }
      return false;
    }
    at += n;
  }
  return true;
}

}  // namespace

int Serve(const ServeOptions& o, std::ostream& out, std::ostream& err) {
  Profile profile;
  std::string error;
  if (!Load(o.dir, &profile, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  Properties properties;
  if (!properties.Load(o.dir, profile, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  const bool wantSerial = o.serial || !o.usb;
  const bool wantUsb = o.usb || !o.serial;
  CameraService service(profile, std::move(properties), o.dir / kCardFolder);

  TraceFile trace;
  if (o.trace && !trace.Open(*o.trace)) {
    err << o.trace->string() << ": cannot be written\n";
    return kExitFailed;
  }
  auto traceFn = [&trace](bool reply, const cl::Frame& f, const std::vector<uint8_t>& bytes) {
    trace.Write(reply, f, bytes);
  };

  std::vector<Client> clients;
  int master = -1, slave = -1, listener = -1;
  std::string ptyPath, socketPath;
  auto closeAll = [&] {
    for (Client& c : clients)
      if (!c.pty) ::close(c.fd);
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    if (listener >= 0) ::close(listener);
    if (!socketPath.empty()) ::unlink(socketPath.c_str());
  };

  if (wantSerial) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
                           ? ::ptsname(master) : nullptr;
    if (name) ptyPath = name;
    // The server keeps the line's other end open itself, so that a PC closing it does not hang
    // the line up; raw, so that nothing is echoed or translated.
    slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    termios t{};
    if (slave < 0 || ::tcgetattr(slave, &t) != 0) {
      err << "vcam serve: cannot create a pseudo-terminal: " << std::strerror(errno) << "\n";
      closeAll();
      return kExitFailed;
    }
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B115200);
    ::tcsetattr(slave, TCSANOW, &t);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    Client c;
    c.fd = master;
    c.pty = true;
    c.responder = std::make_unique<Responder>(&service, traceFn);
    clients.push_back(std::move(c));
  }
  if (wantUsb) {
    std::error_code ec;
    const fs::path dir = cl::RuntimeDir();
    fs::create_directories(dir, ec);
    socketPath = (dir / (std::to_string(::getpid()) + ".sock")).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) {
      err << "vcam serve: socket path too long: " << socketPath << "\n";
      socketPath.clear();
      closeAll();
      return kExitFailed;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ::unlink(socketPath.c_str());
    listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 8) != 0) {
      err << "vcam serve: cannot listen on " << socketPath << ": " << std::strerror(errno) << "\n";
      closeAll();
      return kExitFailed;
    }
  }

  cl::Published entry;
  entry.pid = ::getpid();
  entry.serial = ptyPath;
  entry.socket = socketPath;
  fs::path published;
  if (!cl::Publish(entry, &published, &error)) {
    err << "vcam serve: " << error << "\n";
    closeAll();
    return kExitFailed;
  }

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    err << "vcam serve: " << std::strerror(errno) << "\n";
    std::error_code ec;
    fs::remove(published, ec);
    closeAll();
    return kExitFailed;
  }
  gStop = false;
  gWakeWrite = wake[1];
  struct sigaction sa{}, oldInt{}, oldTerm{}, oldPipe{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &oldInt);
  ::sigaction(SIGTERM, &sa, &oldTerm);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &oldPipe);

  if (!ptyPath.empty()) out << "serial " << ptyPath << "\n";
  if (!socketPath.empty()) out << "usb " << socketPath << "\n";
  out << "ready\n" << std::flush;

  std::vector<uint8_t> buf(65536), replies;
  while (!gStop) {
    std::vector<pollfd> fds;
    fds.push_back({wake[0], POLLIN, 0});
    if (listener >= 0) fds.push_back({listener, POLLIN, 0});
    const size_t firstClient = fds.size();
    for (const Client& c : clients) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (gStop) break;
    if (listener >= 0 && (fds[1].revents & POLLIN)) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        Client c;
        c.fd = fd;
        c.responder = std::make_unique<Responder>(&service, traceFn);
        clients.push_back(std::move(c));
      }
    }
    std::vector<size_t> gone;
    for (size_t k = 0; k + firstClient < fds.size(); ++k) {
      Client& c = clients[k];
      const short ev = fds[k + firstClient].revents;
      if (!ev) continue;
      ssize_t n = ::read(c.fd, buf.data(), c.pty && o.throttle ? 256 : buf.size());
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        if (!c.pty) gone.push_back(k);
        continue;
      }
      const uint32_t rate = service.rate() ? service.rate() : 115200;
      const bool pace = c.pty && o.throttle;
      if (pace) c.line.Pace(size_t(n), rate);
      replies.clear();
      c.responder->Receive(buf.data(), size_t(n), &replies);
      if (!replies.empty() && !WriteAll(c, replies, pace, rate) && !c.pty) gone.push_back(k);
      trace.Flush();
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      ::close(clients[*it].fd);
      clients.erase(clients.begin() + std::ptrdiff_t(*it));
    }
  }

  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::sigaction(SIGPIPE, &oldPipe, nullptr);
  gWakeWrite = -1;
  ::close(wake[0]);
  ::close(wake[1]);
  trace.Flush();
  std::error_code ec;
  fs::remove(published, ec);
  closeAll();
  out << "stopped\n" << std::flush;
  return kExitOk;
}

}  // namespace vcam
