// vcam serve: the loop that puts the camera's service on a pseudo-terminal and a local socket,
// with the line's pacing, the trace file, the noise done on purpose and the signals that stop it.
#include "vcam/serve.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "common/byteorder.h"
#include "common/camlink_publish.h"
#include "vcam/line_pacer.h"
#include "vcam/vcam.h"

namespace vcam {
namespace fs = std::filesystem;
namespace cl = qv::camlink;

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
    if (!reply && f.method == cl::kMethodExchange && f.payload.size() >= 14) {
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
  // A line of its own for what the line's noise did to a frame, marked "!".
  void Note(const std::string& text) {
    if (on()) out_ << "! " << text << "\n";
  }
  void Flush() {
    if (on()) out_.flush();
  }

 private:
  std::ofstream out_;
};

// A frame that has not come whole after this long without bytes is given up, and the search
// for a frame starts again after its first byte: a program killed mid-frame, or a damaged head
// claiming a long payload, would otherwise swallow the next program's requests as its payload.
// Shorter than the PC's reply time-out, so that its first try is answered; the sender writes a
// frame's bytes at once, so a frame still on its way is not given up.
constexpr auto kFrameGiveUp = std::chrono::milliseconds(150);
// Socket connections served at once; one more takes the place of the one quiet the longest,
// which is closed. Each holds at most a frame's bytes and the last reply.
constexpr size_t kMaxConnections = 16;

// A reader that takes nothing for this long is gone and what waits for it is dropped (it
// retransmits if it is still there).
constexpr auto kWriteGiveUp = std::chrono::seconds(2);
// A paced line's bytes go out in chunks of this many, each once the line has carried the one
// before.
constexpr size_t kPacedChunk = 64;

struct Client {
  uint64_t id = 0;  // names the connection to the worker, which outlives nothing of it
  int fd = -1;
  bool pty = false;
  std::unique_ptr<Responder> responder;
  LinePacer line;
  std::chrono::steady_clock::time_point lastBytes{};

  // A paced line's traffic, sent and taken as its time comes while the loop serves the others.
  // The replies going out, the first one under way; the chunk of it on the line now, written
  // once it is due (and `written` of it so far, for a reader slow to take it).
  struct Outgoing {
    std::vector<uint8_t> bytes;
    size_t sent = 0;
  };
  std::deque<Outgoing> outgoing;
  size_t chunk = 0, written = 0;
  std::chrono::steady_clock::time_point chunkDue{};
  std::optional<std::chrono::steady_clock::time_point> stuckSince;  // the reader took nothing
  // Bytes read before the line could have carried them, taken when it has (`heldDue`).
  std::vector<uint8_t> held;
  std::chrono::steady_clock::time_point heldDue{};

  // Requests and replies take turns on a paced line: nothing more is read from it while a reply
  // goes out or while what was read is still on its way.
  bool LineBusy() const { return !outgoing.empty() || !held.empty(); }
};

// Bytes waiting to be read from the connection.
bool InputWaiting(const Client& c) {
  pollfd p{c.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Writes all of bytes, waiting a bounded time for a slow reader; a reader that takes nothing for
// that long is gone and its reply is dropped.
bool WriteAll(Client& c, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size() && !gStop) {
    ssize_t w = c.pty ? ::write(c.fd, bytes.data() + done, bytes.size() - done)
                      : ::send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w > 0) {
      done += size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{c.fd, POLLOUT, 0};
      if (::poll(&p, 1, int(std::chrono::milliseconds(kWriteGiveUp).count())) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Does the work requests leave for later (reading and decoding a thumbnail's picture) on a
// thread of its own, one job at a time in the order given, so that the loop answers every other connection meanwhile. A job
// done is handed back with the connection it belongs to; the loop learns of it through fd().
class Worker {
 public:
  struct Done {
    uint64_t client = 0;
    uint8_t flags = 0;
    std::vector<uint8_t> payload;
  };

  ~Worker() { Stop(); }
  bool Start() {
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      wake_[0] = wake_[1] = -1;
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  // Finishes the job under way (a decode is bounded by its time budget) and drops the others.
  void Stop() {
    if (thread_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
      }
      ready_.notify_one();
      thread_.join();
    }
    for (int& fd : wake_)
      if (fd >= 0) ::close(std::exchange(fd, -1));
  }
  int fd() const { return wake_[0]; }
  void Post(uint64_t client, CameraService::Later work) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back({client, std::move(work)});
    }
    ready_.notify_one();
  }
  // The jobs done since the last call, in the order they were done.
  std::vector<Done> TakeDone() {
    char drain[64];
    while (::read(wake_[0], drain, sizeof drain) > 0) {
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(done_, {});
  }

 private:
  struct Job {
    uint64_t client;
    CameraService::Later work;
  };
  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Done d;
      d.client = job.client;
      job.work(&d.flags, &d.payload);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(std::move(d));
      }
      const char c = 'd';
      [[maybe_unused]] ssize_t n = ::write(wake_[1], &c, 1);
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::vector<Done> done_;
  bool stopping_ = false;
  int wake_[2] = {-1, -1};
};

// One run of the server: the lines it serves, their connections, and what it must undo.
struct Server {
  Server(CameraService* service, bool throttle) : service(service), throttle(throttle) {}
  CameraService* service;
  bool throttle;
  uint32_t lineRate = 0;  // the only rate the serial line is answered at; 0: any
  TraceFile trace;
  std::unique_ptr<LineNoise> noise;  // damage done on purpose, when asked for
  uint64_t repeats = 0;              // requests answered from a connection's cache
  int master = -1, slave = -1, listener = -1;  // the pseudo-terminal's two ends, the socket
  std::string ptyPath, socketPath;
  std::vector<Client> clients;
  uint64_t nextClient = 1;
  Worker worker;
  fs::path published;
  int wake[2] = {-1, -1};  // written by the signal handler to end the wait
  bool catching = false;
  struct sigaction oldInt {}, oldTerm {}, oldPipe {};

  void AddClient(int fd, bool pty) {
    Client c;
    c.id = nextClient++;
    c.fd = fd;
    c.pty = pty;
    c.responder = std::make_unique<Responder>(
        service, [this](bool reply, const cl::Frame& f, const std::vector<uint8_t>& bytes) {
          trace.Write(reply, f, bytes);
        });
    clients.push_back(std::move(c));
  }
};

// The pseudo-terminal: the server keeps the line's other end open itself, so that a PC closing
// it does not hang the line up; raw, so that nothing is echoed or translated.
bool OpenSerialLine(Server& s, std::ostream& err) {
  s.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* name = s.master >= 0 && ::grantpt(s.master) == 0 && ::unlockpt(s.master) == 0
                         ? ::ptsname(s.master) : nullptr;
  if (name) s.ptyPath = name;
  s.slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios t{};
  if (s.slave < 0 || ::tcgetattr(s.slave, &t) != 0) {
    err << "vcam serve: cannot create a pseudo-terminal: " << std::strerror(errno) << "\n";
    return false;
  }
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, s.lineRate == 9600     ? B9600
                   : s.lineRate == 19200  ? B19200
                   : s.lineRate == 38400  ? B38400
                   : s.lineRate == 57600  ? B57600
                                          : B115200);
  ::tcsetattr(s.slave, TCSANOW, &t);
  ::fcntl(s.master, F_SETFL, ::fcntl(s.master, F_GETFL) | O_NONBLOCK);
  s.AddClient(s.master, true);
  return true;
}

// The local socket in the runtime folder, named after the process.
bool OpenUsbLine(Server& s, std::ostream& err) {
  std::error_code ec;
  const fs::path dir = cl::RuntimeDir();
  fs::create_directories(dir, ec);
  s.socketPath = (dir / (std::to_string(::getpid()) + ".sock")).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s.socketPath.size() >= sizeof addr.sun_path) {
    err << "vcam serve: socket path too long: " << s.socketPath << "\n";
    s.socketPath.clear();
    return false;
  }
  std::memcpy(addr.sun_path, s.socketPath.c_str(), s.socketPath.size() + 1);
  ::unlink(s.socketPath.c_str());
  s.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listener, 8) != 0) {
    err << "vcam serve: cannot listen on " << s.socketPath << ": " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

// The lines the options ask for: --serial, --usb, or both when neither is named.
bool OpenLines(const ServeOptions& o, Server& s, std::ostream& err) {
  const bool wantSerial = o.serial || !o.usb;
  const bool wantUsb = o.usb || !o.serial;
  return (!wantSerial || OpenSerialLine(s, err)) && (!wantUsb || OpenUsbLine(s, err));
}

// SIGINT and SIGTERM end the loop through the wake pipe; a reader gone away is no signal.
bool CatchSignals(Server& s, std::ostream& err) {
  if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    err << "vcam serve: " << std::strerror(errno) << "\n";
    s.wake[0] = s.wake[1] = -1;
    return false;
  }
  gStop = false;
  gWakeWrite = s.wake[1];
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &s.oldInt);
  ::sigaction(SIGTERM, &sa, &s.oldTerm);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &s.oldPipe);
  s.catching = true;
  return true;
}

// Announces the camera in the runtime folder for the controls' search, then tells the caller
// where it listens.
bool Publish(Server& s, int com, std::ostream& out, std::ostream& err) {
  cl::Published entry;
  entry.pid = ::getpid();
  entry.serial = s.ptyPath;
  if (!s.ptyPath.empty()) entry.com = com != 0 ? com : cl::FreeComNumber();
  entry.socket = s.socketPath;
  std::string error;
  if (!cl::Publish(entry, &s.published, &error)) {
    err << "vcam serve: " << error << "\n";
    return false;
  }
  if (!s.ptyPath.empty()) out << "serial " << s.ptyPath << "\n";
  if (entry.com != 0) out << "com " << entry.com << "\n";
  if (!s.socketPath.empty()) out << "usb " << s.socketPath << "\n";
  out << "ready\n" << std::flush;
  return true;
}

// Puts the line's noise on one reply frame about to be sent: cuts it, flips its bits, holds it
// back (the server answers nothing else meanwhile); false when it is dropped.
bool DamageReply(Server& s, std::vector<uint8_t>& frame) {
  const uint8_t seq = frame.size() > cl::kOffSeq ? frame[cl::kOffSeq] : 0;
  const LineNoise::Fate f = s.noise->DamageReply(&frame);
  if (f.Damaged()) {
    std::string note = "noise: reply seq " + std::to_string(seq);
    if (f.dropped) note += " dropped";
    if (f.truncatedFrom)
      note += " cut to " + std::to_string(frame.size()) + " of " + std::to_string(f.truncatedFrom) + " bytes";
    if (f.flipped) note += " " + std::to_string(f.flipped) + " bits flipped";
    if (f.lateMs) note += " late " + std::to_string(f.lateMs) + " ms";
    s.trace.Note(note);
  }
  if (f.dropped) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.lateMs);
  while (!gStop && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  return true;
}

uint32_t LineRate(const Server& s) {
  if (s.lineRate) return s.lineRate;
  return s.service->rate() ? s.service->rate() : 115200;
}

std::string SeqOf(const std::vector<uint8_t>& frame) {
  return std::to_string(frame.size() > cl::kOffSeq ? frame[cl::kOffSeq] : 0);
}

// Puts the next chunk of a paced line's replies on the line's clock. The rest of a reply is
// given up as soon as the PC sends again: it waits for one reply at a time, so it has stopped
// waiting for this one, and the line is not held for hundreds of milliseconds a kilobyte for
// nobody.
void NextChunk(Server& s, Client& c) {
  c.chunk = c.written = 0;
  c.stuckSince.reset();
  while (!c.outgoing.empty()) {
    const Client::Outgoing& r = c.outgoing.front();
    const bool rest = r.sent < r.bytes.size();
    if (rest && !InputWaiting(c)) {
      c.chunk = std::min(kPacedChunk, r.bytes.size() - r.sent);
      c.chunkDue = c.line.Schedule(c.chunk, LineRate(s), r.sent > 0);
      return;
    }
    if (rest) {
      s.trace.Note("reply seq " + SeqOf(r.bytes) + " given up after " + std::to_string(r.sent) +
                   " of " + std::to_string(r.bytes.size()) + " bytes: the PC sent again");
      s.trace.Flush();
    }
    c.outgoing.pop_front();
  }
}

// A reply for the paced line: it goes out behind those still going out.
void SendPaced(Server& s, Client& c, std::vector<uint8_t>&& reply) {
  c.outgoing.push_back({std::move(reply), 0});
  if (c.outgoing.size() == 1) NextChunk(s, c);
}

// Writes a paced line's chunks that are due. A reader that takes nothing for kWriteGiveUp is
// gone and the replies waiting for it are dropped.
void SendDue(Server& s, Client& c) {
  while (c.chunk && !gStop && std::chrono::steady_clock::now() >= c.chunkDue) {
    Client::Outgoing& r = c.outgoing.front();
    while (c.written < c.chunk) {
      const ssize_t w = ::write(c.fd, r.bytes.data() + r.sent + c.written, c.chunk - c.written);
      if (w > 0) {
        c.written += size_t(w);
        c.stuckSince.reset();
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      const auto now = std::chrono::steady_clock::now();
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (!c.stuckSince) c.stuckSince = now;
        if (now - *c.stuckSince < kWriteGiveUp) return;  // the loop waits for room
      }
      c.outgoing.clear();
      c.chunk = c.written = 0;
      c.stuckSince.reset();
      return;
    }
    r.sent += c.chunk;
    NextChunk(s, c);
  }
}

// Sends the replies to the requests complete so far, each before the next request is run, so
// that a burst of requests never piles up replies; false when a write failed. On a paced line a
// request followed by another whole one (a thawed camera's backlog of retransmissions and of
// requests the PC has since given up) is run, its reply kept for a repeat, but not sent: the PC
// waits for one reply at a time, so it has given that one up, and only the last is paced out.
// A request whose work was left for later is handed to the worker, and nothing after it is
// answered until its reply is in; `finished` holds that reply, sent first.
bool AnswerPending(Server& s, Client& c, std::vector<uint8_t>& replies, bool finished = false) {
  const bool pace = c.pty && s.throttle;
  bool written = true;
  std::vector<uint8_t> next;
  if (!finished) replies.clear();
  for (bool have = finished || c.responder->AnswerNext(&replies); have;
       replies.clear(), have = c.responder->AnswerNext(&replies)) {
    next.clear();
    while (pace && c.responder->AnswerNext(&next)) {
      s.trace.Note("reply seq " + SeqOf(replies) + " given up after 0 of " +
                   std::to_string(replies.size()) + " bytes: the PC sent again");
      replies.swap(next);
      next.clear();
    }
    if (s.noise && !DamageReply(s, replies)) continue;
    if (!written) continue;
    if (pace)
      SendPaced(s, c, std::move(replies));
    else
      written = WriteAll(c, replies);
  }
  if (CameraService::Later work = c.responder->TakeWork()) s.worker.Post(c.id, std::move(work));
  s.trace.Flush();
  return written;
}

// Sends the replies the worker has made, each to its connection if it is still there, and
// answers what waited behind them; false for a connection whose write failed.
void SendFinished(Server& s, std::vector<uint8_t>& replies, std::vector<uint64_t>* failed) {
  for (Worker::Done& d : s.worker.TakeDone()) {
    auto c = std::find_if(s.clients.begin(), s.clients.end(),
                          [&](const Client& k) { return k.id == d.client; });
    if (c == s.clients.end()) continue;
    replies.clear();
    const uint64_t cachedBefore = c->responder->answeredFromCache;
    c->responder->Finish(d.flags, std::move(d.payload), &replies);
    if (!AnswerPending(s, *c, replies, true) && !c->pty) failed->push_back(c->id);
    s.repeats += c->responder->answeredFromCache - cachedBefore;
  }
}

// The rate the PC's end of the pseudo-terminal is set to, in bits per second (both ends share
// one setting); 0 when it cannot be read.
uint32_t PcRate(const Server& s) {
  termios t{};
  if (s.slave < 0 || ::tcgetattr(s.slave, &t) != 0) return 0;
  switch (::cfgetospeed(&t)) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
  }
}

// Hands bytes read from a connection to its responder, through the line's noise when asked for.
// On a line answered at one rate only, bytes sent at another are misframed noise to the camera:
// they are dropped here, and the trace says so.
void Take(Server& s, Client& c, const uint8_t* bytes, size_t n) {
  if (c.pty && s.lineRate) {
    if (const uint32_t rate = PcRate(s); rate != s.lineRate) {
      s.trace.Note("ignored " + std::to_string(n) + " bytes sent at " + std::to_string(rate) +
                   " bit/s: the camera listens at " + std::to_string(s.lineRate));
      return;
    }
  }
  const uint8_t* in = bytes;
  size_t size = n;
  std::vector<uint8_t> damaged;
  if (s.noise) {
    damaged.assign(bytes, bytes + n);
    const LineNoise::Received f = s.noise->DamageReceived(&damaged);
    if (f.Damaged() && !f.dropped && !f.truncatedFrom && !f.lost && !f.added) {
      s.trace.Note("noise: " + std::to_string(f.flipped) + " bits flipped in " + std::to_string(n) +
                   " bytes received");
    } else if (f.Damaged()) {
      std::string note = "noise: " + std::to_string(n) + " bytes received";
      if (f.dropped) note += " dropped";
      if (f.truncatedFrom) note += " cut to " + std::to_string(damaged.size() + f.lost - f.added);
      if (f.lost) note += " " + std::to_string(f.lost) + " lost";
      if (f.added) note += " " + std::to_string(f.added) + " added";
      if (f.flipped) note += " " + std::to_string(f.flipped) + " bits flipped";
      s.trace.Note(note);
    }
    in = damaged.data();
    size = damaged.size();
  }
  c.responder->Feed(in, size);
}

// Idle time left on a paced line after a read that tells of a backlog: the bytes had been
// waiting while the server was not reading (stopped, or busy for long), not sent just now.
constexpr auto kBacklogIdle = std::chrono::milliseconds(100);
// How long the line must stay quiet for a backlog to count as read whole: the terminal hands
// over what it holds in pieces, a little after each read.
constexpr int kBacklogQuietMs = 5;

// Answers what one connection sent; false when the connection is gone. The pseudo-terminal is
// never gone: the next PC program starts afresh on it. On a paced line a backlog (what waited
// while the server was stopped) is read whole before anything is answered, as far as the idle
// time covers it, so that only the reply to its last request is paced out and the requests of
// the next program do not wait behind replies nobody reads. Bytes read before the line could
// have carried them are held until it has (TakeHeld), and nothing more is read meanwhile.
bool ServeClient(Server& s, Client& c, std::vector<uint8_t>& buf, std::vector<uint8_t>& replies) {
  const bool pace = c.pty && s.throttle;
  ssize_t n = ::read(c.fd, buf.data(), pace ? 256 : buf.size());
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return c.pty;
  const uint32_t rate = LineRate(s);
  // True when the bytes just read are still on their way on the paced line: held until then.
  auto held = [&] {
    if (c.line.free() <= std::chrono::steady_clock::now()) return false;
    c.held.assign(buf.data(), buf.data() + n);
    c.heldDue = c.line.free();
    return true;
  };
  const uint64_t cachedBefore = c.responder->answeredFromCache;
  auto idle = pace ? c.line.Received(size_t(n), rate) : std::chrono::steady_clock::duration::zero();
  if (pace && held()) return true;
  Take(s, c, buf.data(), size_t(n));
  if (idle > kBacklogIdle) {
    while (idle > std::chrono::steady_clock::duration::zero() && !gStop) {
      pollfd p{c.fd, POLLIN, 0};
      if (::poll(&p, 1, kBacklogQuietMs) <= 0 || !(p.revents & POLLIN)) break;
      n = ::read(c.fd, buf.data(), 256);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      idle = c.line.Received(size_t(n), rate);
      if (held()) return true;
      Take(s, c, buf.data(), size_t(n));
    }
  }
  c.lastBytes = std::chrono::steady_clock::now();
  const bool written = AnswerPending(s, c, replies);
  s.repeats += c.responder->answeredFromCache - cachedBefore;
  return written || c.pty;
}

// Takes what was read from a paced line once the line has carried it, and answers it.
void TakeHeld(Server& s, Client& c, std::vector<uint8_t>& replies) {
  const std::vector<uint8_t> bytes = std::exchange(c.held, {});
  const uint64_t cachedBefore = c.responder->answeredFromCache;
  Take(s, c, bytes.data(), bytes.size());
  c.lastBytes = std::chrono::steady_clock::now();
  AnswerPending(s, c, replies);
  s.repeats += c.responder->answeredFromCache - cachedBefore;
}

// Gives up a frame that has waited kFrameGiveUp without bytes: drops its first byte, answers
// whatever whole frames the search then finds, and so on until nothing waits.
bool GiveUpStalled(Server& s, Client& c, std::vector<uint8_t>& replies) {
  bool written = true;
  while (c.responder->Pending()) {
    c.responder->GiveUpPending();
    written = AnswerPending(s, c, replies) && written;
  }
  return written || c.pty;
}

bool Paced(const Server& s, const Client& c) { return c.pty && s.throttle; }

// A waiting frame is given up once it has waited kFrameGiveUp; not on a paced line busy with
// a reply or with bytes still on their way, whose next bytes are not read meanwhile.
bool MayStall(const Server& s, const Client& c) {
  return c.responder->Pending() && !(Paced(s, c) && c.LineBusy());
}

// Until when poll may wait: the first of a waiting frame due to be given up, a paced line's
// chunk due to go out or bytes due to be taken, and a stuck reader's time-out; else for ever.
std::optional<std::chrono::steady_clock::time_point> WaitUntil(const Server& s) {
  std::optional<std::chrono::steady_clock::time_point> until;
  auto take = [&](std::chrono::steady_clock::time_point t) {
    if (!until || t < *until) until = t;
  };
  for (const Client& c : s.clients) {
    if (MayStall(s, c)) take(c.lastBytes + kFrameGiveUp);
    if (c.stuckSince)
      take(*c.stuckSince + kWriteGiveUp);
    else if (c.chunk)
      take(c.chunkDue);
    if (!c.held.empty()) take(c.heldDue);
  }
  return until;
}

// Waits for connections and requests until a signal stops the server. A paced line's replies go
// out, and what it sent is taken, as the line's time comes, while every other connection is
// served.
void Loop(Server& s) {
  using Clock = std::chrono::steady_clock;
  std::vector<uint8_t> buf(65536), replies;
  while (!gStop) {
    std::vector<pollfd> fds;
    fds.push_back({s.wake[0], POLLIN, 0});
    fds.push_back({s.worker.fd(), POLLIN, 0});
    const size_t listenerAt = fds.size();
    if (s.listener >= 0) fds.push_back({s.listener, POLLIN, 0});
    const size_t firstClient = fds.size();
    for (const Client& c : s.clients) {
      short events = Paced(s, c) && c.LineBusy() ? 0 : POLLIN;
      if (c.stuckSince) events |= POLLOUT;
      fds.push_back({events ? c.fd : -1, events, 0});
    }
    timespec wait{};
    const auto until = WaitUntil(s);
    if (until) {
      const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      wait.tv_sec = time_t(ns / 1'000'000'000);
      wait.tv_nsec = long(ns % 1'000'000'000);
    }
    if (::ppoll(fds.data(), fds.size(), until ? &wait : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (gStop) break;
    const size_t served = s.clients.size();
    const auto now = Clock::now();
    std::optional<size_t> evicted;
    std::vector<uint64_t> failed;
    if (fds[1].revents & POLLIN) SendFinished(s, replies, &failed);
    if (s.listener >= 0 && (fds[listenerAt].revents & POLLIN)) {
      int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      const size_t sockets = size_t(std::count_if(s.clients.begin(), s.clients.end(),
                                                  [](const Client& c) { return !c.pty; }));
      if (fd >= 0 && sockets >= kMaxConnections) {
        // Full: the socket connection that has been quiet the longest makes room, so that
        // connections left open and idle never lock a new program out.
        for (size_t k = 0; k < served; ++k) {
          const Client& c = s.clients[k];
          if (!c.pty && (!evicted || c.lastBytes < s.clients[*evicted].lastBytes)) evicted = k;
        }
      }
      if (fd >= 0) {
        s.AddClient(fd, false);
        s.clients.back().lastBytes = now;
      }
    }
    std::vector<size_t> gone;
    for (size_t k = 0; k < served; ++k) {
      Client& c = s.clients[k];
      const short revents = fds[k + firstClient].revents;
      bool alive = true;
      if (evicted == k || std::find(failed.begin(), failed.end(), c.id) != failed.end()) {
        alive = false;
      } else if (Paced(s, c)) {
        SendDue(s, c);
        if (!c.held.empty() && Clock::now() >= c.heldDue) TakeHeld(s, c, replies);
        if (!c.LineBusy() && (revents & ~POLLOUT))
          ServeClient(s, c, buf, replies);
        else if (MayStall(s, c) && Clock::now() - c.lastBytes >= kFrameGiveUp)
          GiveUpStalled(s, c, replies);
      } else if (revents) {
        alive = ServeClient(s, c, buf, replies);
      } else if (c.responder->Pending() && now - c.lastBytes >= kFrameGiveUp) {
        alive = GiveUpStalled(s, c, replies);
      }
      if (!alive) gone.push_back(k);
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      ::close(s.clients[*it].fd);
      s.clients.erase(s.clients.begin() + std::ptrdiff_t(*it));
    }
  }
}

// Undoes whatever of the run was set up: the signal handlers, the wake pipe, the announcement,
// the connections, the lines and the socket's name.
void Teardown(Server& s) {
  s.worker.Stop();
  if (s.catching) {
    ::sigaction(SIGINT, &s.oldInt, nullptr);
    ::sigaction(SIGTERM, &s.oldTerm, nullptr);
    ::sigaction(SIGPIPE, &s.oldPipe, nullptr);
    gWakeWrite = -1;
  }
  for (int& fd : s.wake)
    if (fd >= 0) ::close(std::exchange(fd, -1));
  s.trace.Flush();
  std::error_code ec;
  if (!s.published.empty()) fs::remove(s.published, ec);
  for (Client& c : s.clients)
    if (!c.pty) ::close(c.fd);
  s.clients.clear();
  for (int* fd : {&s.master, &s.slave, &s.listener})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  if (!s.socketPath.empty()) ::unlink(s.socketPath.c_str());
}

}  // namespace

int Serve(const ServeOptions& o, std::ostream& out, std::ostream& err) {
  Profile profile;
  Properties properties;
  std::string error;
  if (!Load(o.dir, &profile, &error) || !properties.Load(o.dir, profile, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  if (o.com != 0 && (o.serial || !o.usb)) {
    for (const cl::Published& p : cl::ListPublished()) {
      if (p.com != o.com) continue;
      err << "vcam serve: COM" << o.com << " is already the line of the virtual camera of process "
          << p.pid << "\n";
      return kExitFailed;
    }
  }
  profile.unpaged = profile.unpaged || o.unpaged;
  profile.listingHead = o.listingHead.value_or(profile.listingHead);
  CameraService service(profile, std::move(properties), o.dir / kCardFolder);
  service.SetCaptureDelay(o.captureDelay);
  Server server(&service, o.throttle);
  server.lineRate = o.lineRate;
  if (o.noise && o.noise->Any()) server.noise = std::make_unique<LineNoise>(*o.noise);
  if (o.trace && !server.trace.Open(*o.trace)) {
    err << o.trace->string() << ": cannot be written\n";
    return kExitFailed;
  }
  // Thumbnails are read and decoded on the worker, so that one client's large picture holds up
  // nobody.
  if (!server.worker.Start()) {
    err << "vcam serve: " << std::strerror(errno) << "\n";
    return kExitFailed;
  }
  service.SetWorkLater(true);
  const bool running = OpenLines(o, server, err) && CatchSignals(server, err) &&
                       Publish(server, o.com, out, err);
  if (running) Loop(server);
  Teardown(server);
  if (!running) return kExitFailed;
  if (server.noise) out << server.noise->Summary() << " repeats=" << server.repeats << "\n";
  out << "stopped\n" << std::flush;
  return kExitOk;
}

}  // namespace vcam
