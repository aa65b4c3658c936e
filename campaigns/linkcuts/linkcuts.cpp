// Link cuts: the update's four-file upload through the camera object, cut before a request, in
// the middle of it, and after the camera took it but before its answer came back: at every
// 5120-byte block and at the first request of the opening, the status read, the folder, the
// deletes, the signal and the closing. Each cut is made five ways: the server killed (and
// started again on the same camera folder), the line closed under the program, the program
// killed, the server frozen (SIGSTOP, thawed once the program has reported), and the line gone
// silent (nothing passes either way any more; after the camera took a request, half of its
// answer passes first). For every cut: every call after it ends within the budget the link's
// documented time-outs give it, no hang, no crash, no file reported written that is not whole
// on the card, and the next program (after a thaw) opens the camera and reads its status within
// one reply time-out of a fresh start. Then the installer is shown every card the cuts left
// behind and must refuse every incomplete set.
//
// The program talks to `vcam serve` through a relay in this process, over the server's socket or
// its serial line (the relay then makes a pseudo-terminal of its own for the program and opens
// the server's); the relay counts the program's bytes and makes the cut at an exact byte.
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>

#include <CLI/CLI.hpp>

#include "campaigns/linkkit/linkkit.h"
#include "common/byteorder.h"
#include "common/camlink.h"
#include "common/camlink_publish.h"

namespace {
using namespace linkkit;
namespace cl = qv::camlink;

enum class Line { kSocket, kSerial };
enum class Kind { kServer, kLine, kClient, kFrozen, kSilent };
enum class Where { kBefore, kMid, kUnanswered };
const char* Name(Line l) { return l == Line::kSocket ? "socket" : "serial"; }
const char* Name(Kind k) {
  switch (k) {
    case Kind::kServer: return "server killed";
    case Kind::kLine: return "line closed";
    case Kind::kClient: return "client killed";
    case Kind::kFrozen: return "server frozen";
    case Kind::kSilent: return "line silent";
  }
  return "";
}
const char* Name(Where w) {
  return w == Where::kBefore ? "before" : w == Where::kMid ? "mid-frame" : "unanswered";
}

// One request in the program's byte stream: its phase of the upload ("open", "status",
// "folder", "delete", "file N", "signal", "close"), where it lies, and the largest reply it may
// get (an Exchange's reply capacity; otherwise a thumbnail's 16,384 bytes, the largest record).
struct Request {
  std::string phase;
  int file = -1, index = 0;  // a write: the file (0..3) and the block
  uint64_t start = 0, size = 0;
  uint8_t method = 0;
  size_t largestReply = 0;
};

struct Cut {
  Kind kind;
  Where where;
  Request req;
  uint64_t at() const {
    return where == Where::kBefore ? req.start
         : where == Where::kMid    ? req.start + req.size / 2
                                   : req.start + req.size;
  }
  std::string Place() const {
    return req.file >= 0 ? "block " + std::to_string(req.index) + " of file " + std::to_string(req.file + 1)
                         : req.phase;
  }
};

struct Options {
  bool quick = false;
  bool pacedOnly = false;  // only the camera frozen on the paced serial line
  bool keep = false;
  bool socket = true, serial = true;
  size_t firmwareBytes = 60000;
  size_t installerRuns = 0;  // distinct card states shown to the installer; 0 all
  int timeoutMs = 250;
};

int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

int Listen(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

void MakeRaw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  ::tcsetattr(fd, TCSANOW, &t);
}

// The relay's own pseudo-terminal for the program on the serial line: the program opens the
// far end; the relay keeps a descriptor of it as well, so that the program closing its line
// (as first contact does) does not hang the line up.
struct Pty {
  int master = -1, keep = -1;
  std::string path;
  bool Open() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0 ? ::ptsname(master) : nullptr;
    if (!name) return false;
    path = name;
    keep = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (keep < 0) return false;
    MakeRaw(keep);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return true;
  }
  void Close() {
    if (master >= 0) ::close(std::exchange(master, -1));
    if (keep >= 0) ::close(std::exchange(keep, -1));
  }
};

// Writes every byte; on a line that does not take them (a frozen server's full pseudo-terminal)
// what does not fit within a moment is lost, as on a wire. False when the line is gone.
bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 20) <= 0) return true;
      continue;
    }
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// The largest reply a request may get, as the link allows for it: an Exchange's is the reply
// capacity it offers (its first word); any other method's at most a thumbnail's 16,384 bytes.
size_t LargestReply(const cl::Frame& frame) {
  if (frame.method == cl::kMethodExchange && frame.payload.size() >= 4) return qv::GetBE32(frame.payload.data());
  return 16384;
}

// One call of the program as the relay saw it: when its first try went out, and its tries.
struct Call {
  Request req;
  uint8_t seq = 0;
  int64_t firstNs = 0;
  int tries = 0;
};

// What one upload through the relay came to.
struct Run {
  bool reported = false;  // the program wrote its result
  UploadResult result;
  int ended = -1;  // the program's exit status, or 128 + signal
  bool hang = false;
  bool cutMade = false;
  int64_t cutNs = 0, endNs = 0;
  std::string sent;          // the program's bytes, when recording
  std::vector<Call> calls;   // the calls after the cut, with their tries
};

class Campaign {
 public:
  Campaign(const Options& o, Line line) : options_(o), line_(line), scratch_("qv-linkcuts", o.keep) {}

  int Main();

 private:
  bool Setup(std::string* error);
  bool StartServer(std::string* error) {
    return server_.Start(cam_, serverRun_, {line_ == Line::kSocket ? "--usb" : "--serial"}, error);
  }
  Run Upload(const Cut* cut, bool record);
  bool FindRequests(const std::string& sent, std::string* error);
  void RestoreCard();
  // The card's four files, each absent ("-"), whole, or the length of the start it holds;
  // *damaged when a file holds anything else, *whole when all four are whole.
  std::string CardState(bool* damaged, bool* whole) const;
  // The installer's verdicts on the card as it stands: fwpkg verify's exit status, and whether
  // `vcam run` changed the flash.
  void ShowInstaller(int* verify, bool* flashChanged, std::string* detail);
  // The line's rate for the link's allowance: none on the socket, the port's fixed rate on the
  // serial line.
  uint32_t BitRate() const { return line_ == Line::kSocket ? 0 : 115200; }
  // The longest a call may take by the documented time-outs, with a quarter more and 100 ms for a
  // busy machine: a link that waited twice as long as it says would exceed it.
  int64_t BudgetMs(const Request& r) const {
    const int64_t documented = CallBudgetMs(r.size, r.largestReply, BitRate());
    return documented + documented / 4 + 100;
  }
  // The next program, straight to the server: open and status read, and the milliseconds taken.
  int16_t NextProgram(double* ms) const {
    ::setenv("QVCAM_PORT3", server_.Listening(line_ == Line::kSocket ? "usb" : "serial").c_str(), 1);
    return OpenAndStatus(fwl::kLinkPort, 3, ms);
  }

  Options options_;
  Line line_;
  Scratch scratch_;
  fs::path cam_, serverRun_, clientRun_, proxy_, pkg_, keys_;
  std::string installer_[2];  // UPDATE.CAM and UPDATE.CRS as the card first held them
  Server server_;
  Package package_;
  int listener_ = -1;
  std::vector<Request> requests_;
};

bool Campaign::Setup(std::string* error) {
  if (scratch_.path().empty()) return *error = "no scratch folder", false;
  const fs::path root = scratch_.path();
  cam_ = root / "cam";
  serverRun_ = root / "run-server";
  clientRun_ = root / "run-client";
  proxy_ = root / "relay.sock";
  pkg_ = root / "pkg";
  keys_ = root / "keys.txt";
  if (std::string e = CreateCamera(cam_); !e.empty()) return *error = e, false;
  installer_[0] = ReadFile(cam_ / "card/SYSTEM/UPDATE.CAM");
  installer_[1] = ReadFile(cam_ / "card/SYSTEM/UPDATE.CRS");
  package_ = MakePackage(cam_ / "card/SYSTEM", options_.firmwareBytes, 3000, 1);
  for (int i = 0; i < 4; ++i) WriteFile(pkg_ / fs::path(package_.paths[i]).filename(), package_.contents[i]);
  // Start, Yes, Agree, Update, then Shutdown on the result panel.
  WriteFile(keys_, "left\nleft\nleft\nmiddle\nwait 2\nright\n");
  fs::create_directories(clientRun_);
  // The program finds the relay as the one camera of its runtime folder; this process reaches
  // the server itself through the server's runtime folder.
  ::setenv("QVCAM_RUNTIME_DIR", clientRun_.c_str(), 1);
  cl::Published entry;
  entry.pid = ::getpid();
  entry.socket = proxy_.string();
  fs::path published;
  const bool announced = cl::Publish(entry, &published, error);
  ::setenv("QVCAM_RUNTIME_DIR", serverRun_.c_str(), 1);
  if (!announced) return false;
  if ((listener_ = Listen(proxy_.string())) < 0) return *error = "cannot listen on " + proxy_.string(), false;
  return StartServer(error);
}

void Campaign::RestoreCard() {
  std::error_code ec;
  fs::remove_all(cam_ / "card/SYSTEM", ec);
  WriteFile(cam_ / "card/SYSTEM/UPDATE.CAM", installer_[0]);
  WriteFile(cam_ / "card/SYSTEM/UPDATE.CRS", installer_[1]);
}

Run Campaign::Upload(const Cut* cut, bool record) {
  Run run;
  Pty pty;
  if (line_ == Line::kSerial && !pty.Open()) return run;
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    ::setenv("QVCAM_RUNTIME_DIR", clientRun_.c_str(), 1);
    std::string line;
    if (line_ == Line::kSocket) {
      line = UploadPackage(package_, fwl::kLinkUsb, 0).Line();
    } else {
      ::setenv("QVCAM_PORT2", pty.path.c_str(), 1);
      line = UploadPackage(package_, fwl::kLinkPort, 2).Line();
    }
    [[maybe_unused]] ssize_t n = ::write(result[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(result[1]);
  int down = -1, up = -1, pipe = result[0];
  if (line_ == Line::kSerial) {
    down = pty.master;
    up = ::open(server_.Listening("serial").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (up >= 0) MakeRaw(up);
  }
  auto closeLine = [&] {
    if (line_ == Line::kSerial) {
      pty.Close();
      down = -1;
    } else if (down >= 0) {
      ::close(std::exchange(down, -1));
    }
    if (up >= 0) ::close(std::exchange(up, -1));
  };
  uint64_t sent = 0;
  bool awaitingReply = false, childDone = false, silent = false;
  size_t replyHalf = 0;  // a silent line after the camera took the request: the answer's bytes still to pass
  cl::FrameParser reply, requests;
  std::string text;
  auto deadline = Clock::now() + std::chrono::seconds(120);
  auto makeCut = [&] {
    run.cutNs = NowNs();
    run.cutMade = true;
    switch (cut->kind) {
      case Kind::kServer: server_.Stop(SIGKILL); break;
      case Kind::kClient: ::kill(child, SIGKILL); break;
      case Kind::kFrozen: server_.Freeze(); break;
      case Kind::kSilent: silent = true; break;
      case Kind::kLine: break;
    }
    // On a socket a dead server's connection ends; a serial line stays open and goes quiet.
    if (cut->kind == Kind::kLine || cut->kind == Kind::kClient || (cut->kind == Kind::kServer && line_ == Line::kSocket))
      closeLine();
    else if (cut->kind == Kind::kServer && up >= 0)
      ::close(std::exchange(up, -1));
    // Every call may wait its budget; the hang deadline counts from the cut.
    deadline = Clock::now() + std::chrono::seconds(120);
  };
  std::vector<uint8_t> buf(1 << 16);
  while (!childDone || pipe >= 0) {
    std::vector<pollfd> fds = {{line_ == Line::kSocket ? listener_ : -1, POLLIN, 0},
                               {down, POLLIN, 0}, {up, POLLIN, 0}, {pipe, POLLIN, 0}};
    ::poll(fds.data(), fds.size(), 10);
    if (down >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(down, buf.data(), buf.size());
      if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EIO) && line_ == Line::kSerial)) {
        closeLine();
      } else if (n > 0) {
        size_t pass = size_t(n);
        bool cutNow = false;
        if (cut && !run.cutMade && !awaitingReply) {
          const uint64_t at = cut->at();
          if (sent + pass > at || (cut->where == Where::kUnanswered && sent + pass >= at)) {
            pass = size_t(at - sent);
            cutNow = true;
          }
        }
        if (record) run.sent.append(reinterpret_cast<const char*>(buf.data()), pass);
        if (pass > 0 && up >= 0 && !silent && !SendAll(up, buf.data(), pass)) closeLine();
        sent += pass;
        // The program's calls and their tries, as they go out.
        requests.Feed(buf.data(), size_t(n));
        cl::Frame frame;
        while (requests.Next(&frame)) {
          if (!run.calls.empty() && run.calls.back().req.method == frame.method && run.calls.back().seq == frame.seq) {
            ++run.calls.back().tries;
            continue;
          }
          Call call;
          call.seq = frame.seq;
          call.req.method = frame.method;
          call.req.size = cl::kFrameOverhead + frame.payload.size();
          call.req.largestReply = LargestReply(frame);
          call.firstNs = NowNs();
          call.tries = 1;
          run.calls.push_back(call);
        }
        if (cutNow && cut->where == Where::kUnanswered) awaitingReply = true;
        else if (cutNow) makeCut();
      }
    }
    if (up >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(up, buf.data(), buf.size());
      if (n <= 0 && !(n < 0 && errno == EAGAIN)) {
        if (line_ == Line::kSocket) closeLine();
        else ::close(std::exchange(up, -1));  // the server's line is gone; the program's stays
      } else if (n > 0 && awaitingReply) {
        // The camera has taken the request and answers; the answer is lost with the cut, or on
        // a line gone silent half of it passes.
        reply.Feed(buf.data(), size_t(n));
        cl::Frame frame;
        if (reply.Next(&frame)) {
          awaitingReply = false;
          if (cut->kind == Kind::kSilent) replyHalf = (cl::kFrameOverhead + frame.payload.size()) / 2;
          makeCut();
          if (replyHalf && down >= 0) SendAll(down, buf.data(), std::min(replyHalf, size_t(n)));
        }
      } else if (n > 0 && !silent && down >= 0 && !SendAll(down, buf.data(), size_t(n))) {
        closeLine();
      }
    }
    if (pipe >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) {
      char b[512];
      const ssize_t n = ::read(pipe, b, sizeof b);
      if (n > 0) text.append(b, size_t(n));
      else ::close(std::exchange(pipe, -1));
    }
    // A new connection is taken after the old one's end has been read: opening a camera closes
    // the first contact's connection and opens the model's at once, and both show in one poll.
    if (line_ == Line::kSocket && (fds[0].revents & POLLIN)) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // One connection at a time, and none after the cut: the program must not get round it.
      if (fd >= 0 && (down >= 0 || run.cutMade)) {
        ::close(fd);
      } else if (fd >= 0) {
        down = fd;
        if ((up = ConnectTo(server_.Listening("usb"))) < 0) closeLine();
      }
    }
    if (!childDone) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        childDone = true;
        run.ended = Ended(status);
        run.endNs = NowNs();
      }
    }
    if (Clock::now() > deadline && !childDone) {
      run.hang = true;
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      childDone = true;
      run.ended = Ended(status);
      run.endNs = NowNs();
    }
  }
  closeLine();
  run.reported = UploadResult::FromLine(text, &run.result);
  return run;
}

// Every request of a whole upload, found in the bytes the program sent, with its phase.
bool Campaign::FindRequests(const std::string& sent, std::string* error) {
  cl::FrameParser parser;
  parser.Feed(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
  cl::Frame frame;
  uint64_t at = 0;
  int file = 0, index = 0;
  bool statusSeen = false, writesDone = false;
  uint8_t lastSeq = 0;
  std::string phase = "open";
  while (parser.Next(&frame)) {
    const uint64_t size = cl::kFrameOverhead + frame.payload.size();
    const bool exchange = frame.method == cl::kMethodExchange && frame.payload.size() >= 14;
    Request r;
    r.start = at;
    r.size = size;
    r.method = frame.method;
    r.largestReply = LargestReply(frame);
    at += size;
    if (!requests_.empty() && frame.seq == lastSeq && frame.method == requests_.back().method) continue;
    lastSeq = frame.seq;
    if (exchange && qv::GetBE16(frame.payload.data() + 4 + 8) == 71) {
      if (file >= 4) return *error = "more write requests than the package has blocks", false;
      r.file = file;
      r.index = index;
      phase = "file " + std::to_string(file + 1);
      if (size_t(++index) == package_.Blocks(file)) ++file, index = 0;
      writesDone = file == 4;
    } else if (frame.method == cl::kMethodReadStatusRecord && !statusSeen) {
      phase = "status";
      statusSeen = true;
    } else if (frame.method == cl::kMethodPrepareFolder || frame.method == cl::kMethodPlaceInFolder) {
      phase = "folder";
    } else if (frame.method == cl::kMethodDeleteObject || (exchange && phase == "folder")) {
      phase = "delete";
    } else if (writesDone && frame.method == cl::kMethodOpenLink) {
      phase = "close";
    } else if (writesDone && phase.rfind("file", 0) == 0) {
      phase = "signal";
    }
    r.phase = phase;
    requests_.push_back(r);
  }
  if (at != sent.size() || parser.skippedBytes != 0 || file != 4)
    return *error = "the recorded upload is not the package's frames, one try each", false;
  return true;
}

std::string Campaign::CardState(bool* damaged, bool* whole) const {
  static const char* kShort[4] = {"firmware", "resources", "UPDATE.CAM", "UPDATE.CRS"};
  *damaged = false;
  *whole = true;
  std::string state;
  for (int i = 0; i < 4; ++i) {
    const fs::path file = cam_ / "card" / package_.paths[i].substr(1);
    std::error_code ec;
    std::string part;
    if (!fs::exists(file, ec)) {
      part = "-";
      *whole = false;
    } else {
      const std::string bytes = ReadFile(file);
      if (bytes == package_.contents[i]) {
        part = "whole";
      } else {
        *whole = false;
        const bool prefix = bytes.size() < package_.contents[i].size() &&
                            package_.contents[i].compare(0, bytes.size(), bytes) == 0;
        if (!prefix) *damaged = true;
        part = prefix ? std::to_string(bytes.size()) + " B" : "DAMAGED";
      }
    }
    state += std::string(i ? ", " : "") + kShort[i] + " " + part;
  }
  return state;
}

void Campaign::ShowInstaller(int* verify, bool* flashChanged, std::string* detail) {
  const fs::path copy = scratch_.path() / "installer";
  std::error_code ec;
  fs::remove_all(copy, ec);
  fs::copy(cam_, copy, fs::copy_options::recursive, ec);
  const Ran v = RunProgram({FwpkgProgram(), "verify", "--camera", copy.string(), (copy / "card/SYSTEM").string()});
  *verify = v.code;
  const Ran r = RunProgram({VcamProgram(), "run", copy.string(), "--keys", keys_.string()});
  *flashChanged = ReadFile(copy / "flash.bin") != ReadFile(cam_ / "flash.bin");
  *detail = "exit " + std::to_string(r.code);
}

int Campaign::Main() {
  std::string error;
  if (!Setup(&error)) {
    std::cerr << "linkcuts: " << error << "\n";
    return 2;
  }
  fwl::RegisterStandardControls();
  const int timeoutMs = cl::TimingFromEnvironment().replyTimeoutMs;
  std::cout << "== " << Name(line_) << " line\n\n";

  // A whole upload, recorded: where each request lies, and what a clean run takes.
  RestoreCard();
  const Run clean = Upload(nullptr, true);
  bool damaged = false, whole = false;
  const std::string cleanState = CardState(&damaged, &whole);
  if (!clean.reported || !clean.result.Succeeded() || !whole) {
    std::cerr << "linkcuts: the upload without a cut did not succeed: " << clean.result.Line() << cleanState << "\n";
    return 2;
  }
  if (!FindRequests(clean.sent, &error)) {
    std::cerr << "linkcuts: " << error << "\n";
    return 2;
  }
  double normalMs = 0;
  if (NextProgram(&normalMs) != 0) {
    std::cerr << "linkcuts: open and status fail without a cut\n";
    return 2;
  }
  int verify = 0;
  bool flashChanged = false;
  std::string detail;
  if (line_ == Line::kSocket) {
    ShowInstaller(&verify, &flashChanged, &detail);
    if (verify != 0 || !flashChanged) {
      std::cerr << "linkcuts: the installer does not take the whole package (verify " << verify << ", " << detail
                << ")\n";
      return 2;
    }
  }
  // The next program must be answered as a fresh start is: a request lost or swallowed by what
  // the cut left (or by a thawed camera's backlog) costs a whole reply time-out or more.
  const double nextBoundMs = normalMs + timeoutMs;
  size_t blocks = 0;
  for (const Request& r : requests_) blocks += r.file >= 0;
  std::cout << "package: " << package_.contents[0].size() << " + " << package_.contents[1].size() << " + "
            << package_.contents[2].size() << " + " << package_.contents[3].size() << " bytes, " << requests_.size()
            << " requests, " << blocks << " of them blocks; clean upload " << Fixed(clean.result.seconds * 1000)
            << " ms; open + status " << Fixed(normalMs) << " ms (bound after a cut " << Fixed(nextBoundMs, 0)
            << " ms); reply time-out " << timeoutMs << " ms, budget of a block's call "
            << BudgetMs(requests_[size_t(std::find_if(requests_.begin(), requests_.end(),
                                                      [](const Request& r) { return r.file >= 0; }) -
                                         requests_.begin())])
            << " ms\n";

  // The places: the blocks (all, or the first, one in the middle and the last), and the first
  // request of every other phase.
  std::vector<Request> blockReqs, phaseReqs;
  for (const Request& r : requests_) {
    if (r.file >= 0) blockReqs.push_back(r);
    else if (phaseReqs.empty() || phaseReqs.back().phase != r.phase) phaseReqs.push_back(r);
  }
  const bool few = options_.quick || line_ == Line::kSerial;
  if (few) blockReqs = {blockReqs.front(), blockReqs[blockReqs.size() / 2], blockReqs.back()};
  if (options_.quick && line_ == Line::kSerial) blockReqs = {blockReqs[1]};
  std::vector<Cut> cuts;
  const std::vector<Where> wheres = options_.quick ? std::vector<Where>{Where::kMid, Where::kUnanswered}
                                                   : std::vector<Where>{Where::kBefore, Where::kMid, Where::kUnanswered};
  for (Kind k : {Kind::kServer, Kind::kLine, Kind::kClient, Kind::kFrozen, Kind::kSilent}) {
    for (Where w : wheres) {
      for (const Request& r : blockReqs) cuts.push_back({k, w, r});
      for (const Request& r : phaseReqs) {
        // The short form: the opening, the status read, the deletes, the signal and the closing,
        // after the camera took the request, the line closed (on the socket), frozen or silent.
        const bool kept = r.phase == "open" || r.phase == "status" || r.phase == "delete" || r.phase == "signal" ||
                          r.phase == "close";
        if (options_.quick && (!kept || w != Where::kUnanswered ||
                               !(k == Kind::kFrozen || k == Kind::kSilent || (k == Kind::kLine && line_ == Line::kSocket))))
          continue;
        cuts.push_back({k, w, r});
      }
    }
  }

  if (options_.pacedOnly) cuts.clear();

  struct Row {
    int cuts = 0, errors = 0, hangs = 0, crashes = 0, falseSuccess = 0, damaged = 0, slowNext = 0, notMade = 0,
        slowCalls = 0;
    double maxErrorMs = 0, maxNextMs = 0, maxCallMs = 0, maxCallBudgetMs = 0;
  };
  std::map<std::pair<int, std::string>, Row> rows;
  std::map<std::string, std::vector<size_t>> states;  // card state -> the cuts that left it
  int failures = 0;
  const int maxTries = cl::TimingFromEnvironment().retries + 1;
  for (const Cut& cut : cuts) {
    RestoreCard();
    if (!server_.Alive() && !StartServer(&error)) {
      std::cerr << "linkcuts: " << error << "\n";
      return 2;
    }
    const Run run = Upload(&cut, false);
    if (server_.frozen()) server_.Thaw();
    const std::string label = std::string(Name(cut.kind)) + ", " + Name(cut.where) + " " + cut.Place();
    Row& row = rows[{int(cut.kind), cut.req.file >= 0 ? std::string("blocks") : cut.req.phase}];
    ++row.cuts;
    std::vector<std::string> faults;
    if (!run.cutMade) {
      ++row.notMade;
      faults.push_back("cut not reached");
    }
    if (run.hang) {
      ++row.hangs;
      faults.push_back("hang");
    }
    if (cut.kind == Kind::kClient) {
      if (run.ended != 128 + SIGKILL) {
        ++row.crashes;
        faults.push_back("program ended " + std::to_string(run.ended));
      }
    } else if (!run.reported || run.ended != 0) {
      ++row.crashes;
      faults.push_back("program crashed (" + std::to_string(run.ended) + ")");
    } else {
      const UploadResult& r = run.result;
      if (!r.Succeeded()) {
        ++row.errors;
        const double ms = double(r.failedAtNs - run.cutNs) / 1e6;
        row.maxErrorMs = std::max(row.maxErrorMs, ms);
      }
      // Every call going on at the cut or after it ends within its budget, with no more tries
      // than the link makes. A line the relay closed hides the calls after the cut: then the
      // program must end within the budgets of every call the upload makes from the cut on.
      const bool hidden = cut.kind == Kind::kLine || (cut.kind == Kind::kServer && line_ == Line::kSocket);
      if (hidden) {
        int64_t rest = 0;
        for (const Request& q : requests_)
          if (q.start >= cut.req.start) rest += BudgetMs(q);
        const double ms = double(run.endNs - run.cutNs) / 1e6;
        if (ms > double(rest))
          faults.push_back("the program ended " + Fixed(ms) + " ms after the cut, budget of the calls left " +
                           std::to_string(rest) + " ms");
      }
      for (size_t i = 0; i < run.calls.size(); ++i) {
        const Call& c = run.calls[i];
        const int64_t endNs = i + 1 < run.calls.size() ? run.calls[i + 1].firstNs : run.endNs;
        if (endNs < run.cutNs || (hidden && i + 1 == run.calls.size())) continue;
        const double ms = double(endNs - c.firstNs) / 1e6;
        const int64_t budget = BudgetMs(c.req);
        if (ms > row.maxCallMs) {
          row.maxCallMs = ms;
          row.maxCallBudgetMs = double(budget);
        }
        if (ms > double(budget)) {
          ++row.slowCalls;
          faults.push_back("call (method " + std::to_string(c.req.method) + ") took " + Fixed(ms) + " ms, budget " +
                           std::to_string(budget) + " ms");
        }
        if (c.tries > maxTries) faults.push_back("call (method " + std::to_string(c.req.method) + ") tried " +
                                                 std::to_string(c.tries) + " times");
      }
    }
    // What the card holds, against what the program was told.
    const std::string state = CardState(&damaged, &whole);
    if (damaged) {
      ++row.damaged;
      faults.push_back("card damaged: " + state);
    }
    if (run.reported) {
      for (int i = 0; i < 4; ++i) {
        const bool fileWhole = ReadFile(cam_ / "card" / package_.paths[i].substr(1)) == package_.contents[i];
        if (run.result.write[i] == 0 && !fileWhole) {
          ++row.falseSuccess;
          faults.push_back("file " + std::to_string(i + 1) + " reported written, not whole");
        }
      }
      if (run.result.Succeeded() && !whole) faults.push_back("success over a cut");
    }
    // The server: still running unless it was the one killed, then back on the same folder.
    if (cut.kind != Kind::kServer && !server_.Alive()) {
      ++row.crashes;
      faults.push_back("server ended " + std::to_string(server_.endedWith()));
    }
    if (!server_.Alive() && !StartServer(&error)) {
      std::cerr << "linkcuts: " << error << "\n";
      return 2;
    }
    double nextMs = 0;
    const int16_t next = NextProgram(&nextMs);
    row.maxNextMs = std::max(row.maxNextMs, nextMs);
    if (next != 0 || nextMs > nextBoundMs) {
      ++row.slowNext;
      faults.push_back("next program: " + std::to_string(next) + " after " + Fixed(nextMs) + " ms");
    }
    states[state].push_back(size_t(&cut - cuts.data()));
    if (!faults.empty()) {
      ++failures;
      std::cout << "FAIL " << Name(line_) << ", " << label << ":";
      for (const std::string& f : faults) std::cout << " " << f << ";";
      std::cout << "\n";
    }
  }

  std::cout << "\nCuts on the " << Name(line_) << " line (" << cuts.size() << "), by kind and place ("
            << (options_.quick ? "mid-frame and unanswered" : "before, mid-frame and unanswered") << "):\n\n";
  Table table({"cut", "at", "cuts", "errors reported", "max ms cut to error", "slowest call ms (its budget)", "hangs",
               "crashes", "false successes", "damaged cards", "next open + status, max ms", "failures"});
  for (const auto& [key, row] : rows) {
    const bool killed = key.first == int(Kind::kClient);
    const int rowFailures =
        row.hangs + row.crashes + row.falseSuccess + row.damaged + row.slowNext + row.notMade + row.slowCalls;
    table.Add({Name(Kind(key.first)), key.second, std::to_string(row.cuts), killed ? "(killed)" : std::to_string(row.errors),
               killed || row.errors == 0 ? "-" : Fixed(row.maxErrorMs),
               killed ? "-" : Fixed(row.maxCallMs) + " (" + Fixed(row.maxCallBudgetMs, 0) + ")",
               std::to_string(row.hangs), std::to_string(row.crashes), std::to_string(row.falseSuccess),
               std::to_string(row.damaged), Fixed(row.maxNextMs), std::to_string(rowFailures)});
  }
  table.Print(std::cout);

  // A camera frozen on a paced serial line, as a real line is paced: the program's calls end
  // within their budgets, and after the thaw the next program is answered within one reply
  // time-out of a fresh start on the same paced line, whatever the camera still had to answer.
  if (line_ == Line::kSerial) {
    if (!server_.Start(cam_, serverRun_, {"--serial", "--throttle"}, &error)) {
      std::cerr << "linkcuts: " << error << "\n";
      return 2;
    }
    double freshMs = 0;
    NextProgram(&freshMs);
    std::vector<Request> paced = {blockReqs[blockReqs.size() / 2]};
    if (!options_.quick)
      for (const Request& r : phaseReqs)
        if (r.phase == "status" || r.phase == "delete") paced.push_back(r);
    Table thaw({"frozen at (paced line)", "error after ms", "slowest call ms (its budget)", "tries at most",
                "next open + status after the thaw, ms", "fresh start ms + reply time-out", "verdict"});
    for (const Request& r : paced) {
      RestoreCard();
      const Cut cut{Kind::kFrozen, Where::kMid, r};
      const Run run = Upload(&cut, false);
      server_.Thaw();
      double slowest = 0, slowestBudget = 0;
      int tries = 0;
      bool late = false;
      for (size_t i = 0; i < run.calls.size(); ++i) {
        const Call& c = run.calls[i];
        const int64_t endNs = i + 1 < run.calls.size() ? run.calls[i + 1].firstNs : run.endNs;
        if (endNs < run.cutNs) continue;
        const double ms = double(endNs - c.firstNs) / 1e6;
        tries = std::max(tries, c.tries);
        if (ms > slowest) slowest = ms, slowestBudget = double(BudgetMs(c.req));
        late = late || ms > double(BudgetMs(c.req));
      }
      double nextMs = 0;
      const int16_t next = NextProgram(&nextMs);
      const bool ok = run.cutMade && !run.hang && run.reported && !run.result.Succeeded() && !late &&
                      tries <= maxTries && next == 0 && nextMs <= freshMs + timeoutMs;
      if (!ok) ++failures;
      thaw.Add({cut.Place(), Fixed(double(run.result.failedAtNs - run.cutNs) / 1e6), Fixed(slowest) + " (" + Fixed(slowestBudget, 0) + ")",
                std::to_string(tries), Fixed(nextMs), Fixed(freshMs) + " + " + std::to_string(timeoutMs),
                ok ? "ok" : "FAIL"});
    }
    std::cout << "\nThe camera frozen on a paced line (vcam serve --throttle), thawed once the program reported:\n\n";
    thaw.Print(std::cout);
    if (!StartServer(&error)) {
      std::cerr << "linkcuts: " << error << "\n";
      return 2;
    }
  }

  // The installer on every card state the cuts left (or a few of them); the socket's cuts leave
  // the states the serial line's do.
  if (line_ == Line::kSocket) {
    std::vector<std::string> shown;
    for (const auto& [state, labels] : states) shown.push_back(state);
    // In the order the upload reaches them.
    auto reached = [&](const std::string& state) {
      uint64_t at = UINT64_MAX;
      for (size_t i : states[state]) at = std::min(at, cuts[i].at());
      return at;
    };
    std::sort(shown.begin(), shown.end(),
              [&](const std::string& a, const std::string& b) { return reached(a) < reached(b); });
    if (options_.installerRuns && shown.size() > options_.installerRuns) {
      std::vector<std::string> sample;
      for (size_t i = 0; i < options_.installerRuns; ++i)
        sample.push_back(shown[i * (shown.size() - 1) / std::max<size_t>(1, options_.installerRuns - 1)]);
      shown = sample;
    }
    std::cout << "\nThe installer on " << shown.size() << " of " << states.size() << " card states:\n\n";
    Table installer({"card after the cut", "cuts", "fwpkg verify", "vcam run", "flash", "verdict"});
    for (const std::string& state : shown) {
      // Rebuild the state: the same cut again leaves the same card.
      RestoreCard();
      if (!server_.Alive() && !StartServer(&error)) return 2;
      Upload(&cuts[states[state].front()], false);
      if (server_.frozen()) server_.Thaw();
      if (!server_.Alive() && !StartServer(&error)) return 2;
      bool whole2 = false;
      if (CardState(&damaged, &whole2) != state) {
        installer.Add({state, std::to_string(states[state].size()), "-", "-", "-", "state not rebuilt"});
        continue;
      }
      ShowInstaller(&verify, &flashChanged, &detail);
      const bool refused = verify != 0 && !flashChanged;
      const bool ok = whole2 ? (verify == 0 && flashChanged) : refused;
      if (!ok) ++failures;
      installer.Add({state, std::to_string(states[state].size()), "exit " + std::to_string(verify), detail,
                     flashChanged ? "changed" : "unchanged",
                     whole2 ? (ok ? "whole set installed" : "FAIL: whole set not installed")
                            : (ok ? "refused" : "FAIL: cut set not refused")});
    }
    installer.Print(std::cout);
  }
  std::cout << "\n" << Name(line_) << " line: " << cuts.size() << " cuts, " << states.size() << " card states, "
            << failures << " failures\n\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string line = "both";
  CLI::App app{
      "Cuts the update's four-file upload (through the camera object, over the virtual camera's "
      "socket and its serial line) before, in the middle of, and after every 5120-byte block and "
      "the first request of the opening, the status read, the folder, the deletes, the signal and "
      "the closing, five ways: the server killed and started again, the line closed, the program "
      "killed, the server frozen (then thawed), the line gone silent. Checks every cut for calls "
      "outliving the budget of the documented time-outs, hangs, crashes, files reported written "
      "that are not whole, and that the next program is answered within one reply time-out of a "
      "fresh start; then shows the installer every card state left and checks that it refuses "
      "each. Prints tables of the outcomes; exits 1 when any outcome is a failure.",
      "campaign_linkcuts"};
  app.add_flag("--short", o.quick,
               "First, middle and last block (the serial line: the middle one), mid-frame and unanswered; "
               "the opening, status, deletes, signal and closing unanswered, frozen, silent or (socket) "
               "closed; three card states: for CI");
  app.add_flag("--paced-only", o.pacedOnly,
               "Only the camera frozen on the paced serial line (the middle block, and without --short "
               "the status read and the deletes), thawed, and the next program after it; implies --line serial");
  app.add_option("--line", line, "socket, serial or both (default both)")
      ->check(CLI::IsMember({"socket", "serial", "both"}));
  app.add_option("--firmware-bytes", o.firmwareBytes,
                 "Bytes of firmware image in the package (default 60000)");
  app.add_option("--installer-runs", o.installerRuns,
                 "Card states shown to the installer (default all; 3 with --short)");
  app.add_option("--timeout-ms", o.timeoutMs, "The PC's reply time-out, QVCAM_LINK_TIMEOUT_MS (default 250)")
      ->check(CLI::Range(50, 600000));
  app.add_flag("--keep", o.keep, "Keep the scratch folder");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 64;
  }
  if (o.quick && app.count("--installer-runs") == 0) o.installerRuns = 3;
  if (o.pacedOnly) line = "serial";
  ::setenv("QVCAM_LINK_TIMEOUT_MS", std::to_string(o.timeoutMs).c_str(), 1);
  ::signal(SIGPIPE, SIG_IGN);
  int status = 0;
  for (Line l : {Line::kSocket, Line::kSerial}) {
    if ((l == Line::kSocket && line == "serial") || (l == Line::kSerial && line == "socket")) continue;
    Campaign campaign(o, l);
    status = std::max(status, campaign.Main());
  }
  return status;
}
