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

#include "campaigns/linkcuts/judge.h"
#include "campaigns/linkkit/linkkit.h"
#include "common/byteorder.h"
#include "common/camlink.h"
#include "common/camlink_publish.h"

namespace {
using namespace linkkit;
using namespace linkcuts;
namespace cl = qv::camlink;
using linkcuts::Fixed;
using linkcuts::Run;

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

// One upload through the relay: the program's line carried to the server byte by byte, the
// program's calls counted as they go out, and the cut made at its byte.
class Relay {
 public:
  Relay(Line line, harness::ServedCamera& server, int listener, harness::Child& program, Pty& pty,
        const Cut* cut, bool record)
      : line_(line),
        server_(server),
        listener_(listener),
        program_(program),
        pty_(pty),
        cut_(cut),
        record_(record) {}

  Run Carry();

 private:
  bool serial() const { return line_ == Line::kSerial; }
  void FromProgram();
  void FromServer();
  void Accept();
  void CountCalls(const uint8_t* data, size_t size);
  void MakeCut();
  void CloseLine();
  void Ended() {
    run_.ended = program_.exit().code;
    run_.endNs = NowNs();
  }

  const Line line_;
  harness::ServedCamera& server_;
  const int listener_;
  harness::Child& program_;
  Pty& pty_;
  const Cut* cut_;
  const bool record_;
  Run run_;
  // The program's current call as the relay knows it: its payload, the sequence numbers its tries
  // went under, and whether a reply to one of them has come back.
  std::vector<uint8_t> callPayload_;
  std::vector<uint8_t> callSeqs_;
  bool callAnswered_ = false;
  cl::FrameParser replies_;
  // A temporary cut: the line silent from the call with this index on, restored at the next call.
  bool paused_ = false;
  size_t pausedCall_ = 0;
  const int maxTries_ = cl::TimingFromEnvironment().retries + 1;
  int down_ = -1, up_ = -1;
  uint64_t sent_ = 0;
  bool awaitingReply_ = false, silent_ = false;
  size_t replyHalf_ =
      0;  // a silent line after the camera took the request: the answer's bytes still to pass
  cl::FrameParser reply_, requests_;
  qv::Deadline hang_ = qv::Deadline(std::chrono::seconds(120));
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(1 << 16);
};

Run Relay::Carry() {
  if (serial()) {
    down_ = pty_.master;
    up_ = ::open(server_.Listening("serial").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (up_ >= 0) MakeRaw(up_);
  }
  while (program_.running() || program_.outputFd() >= 0) {
    std::vector<pollfd> fds = {{serial() ? -1 : listener_, POLLIN, 0},
                               {down_, POLLIN, 0},
                               {up_, POLLIN, 0},
                               {program_.outputFd(), POLLIN, 0}};
    ::poll(fds.data(), fds.size(), 10);
    if (down_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) FromProgram();
    if (up_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) FromServer();
    if (fds[3].fd >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) program_.Read(0);
    // A new connection is taken after the old one's end has been read: opening a camera closes
    // the first contact's connection and opens the model's at once, and both show in one poll.
    if (!serial() && (fds[0].revents & POLLIN)) Accept();
    if (program_.running() && program_.Done()) Ended();
    if (program_.running() && hang_.Expired()) {
      run_.hang = true;
      program_.Kill();
      Ended();
    }
  }
  CloseLine();
  run_.reported = UploadResult::FromLine(program_.output(), &run_.result);
  return run_;
}

void Relay::FromProgram() {
  const ssize_t n = ::read(down_, buf_.data(), buf_.size());
  if (n <= 0) {
    if (!(n < 0 && (errno == EAGAIN || errno == EIO) && serial())) CloseLine();
    return;
  }
  size_t pass = size_t(n);
  bool cutNow = false;
  if (cut_ && !run_.cutMade && !awaitingReply_) {
    const uint64_t at = cut_->at();
    if (sent_ + pass > at || (cut_->where == Where::kUnanswered && sent_ + pass >= at)) {
      pass = size_t(at - sent_);
      cutNow = true;
    }
  }
  if (record_) run_.sent.append(reinterpret_cast<const char*>(buf_.data()), pass);
  if (pass > 0 && up_ >= 0 && !silent_ && !SendAll(up_, buf_.data(), pass)) CloseLine();
  sent_ += pass;
  // A temporary cut goes silent before its call is counted, so that the call's first try is the
  // first call of the silence.
  if (cutNow && cut_->kind == Kind::kPause) {
    MakeCut();
    cutNow = false;
  }
  CountCalls(buf_.data(), size_t(n));
  if (cutNow && cut_->where == Where::kUnanswered)
    awaitingReply_ = true;
  else if (cutNow)
    MakeCut();
}

// The program's calls and their tries, as they go out.
void Relay::CountCalls(const uint8_t* data, size_t size) {
  requests_.Feed(data, size);
  cl::Frame frame;
  while (requests_.Next(&frame)) {
    // A retransmission repeats the call's method and payload before any reply to it came back:
    // under the call's sequence number, or under another one while the call has tries left (a
    // call that has had all its tries has given up, and the same request again is a new call).
    if (!run_.calls.empty() && !callAnswered_ && run_.calls.back().req.method == frame.method &&
        frame.payload == callPayload_ &&
        (frame.seq == run_.calls.back().seq || run_.calls.back().tries < maxTries_)) {
      ++run_.calls.back().tries;
      if (frame.seq != run_.calls.back().seq) ++run_.calls.back().newSeqTries;
      callSeqs_.push_back(frame.seq);
      continue;
    }
    callPayload_ = frame.payload;
    callSeqs_ = {frame.seq};
    callAnswered_ = false;
    if (paused_ && run_.calls.size() > pausedCall_) {
      // The silenced call has run out of tries and the program goes on: the line is restored
      // with this call, whose bytes the silence held back.
      paused_ = silent_ = false;
      std::vector<uint8_t> bytes;
      cl::EncodeFrame(frame.seq, frame.method, frame.flags, frame.payload.data(),
                      frame.payload.size(), &bytes);
      if (up_ >= 0 && !SendAll(up_, bytes.data(), bytes.size())) CloseLine();
    }
    Call call;
    call.seq = frame.seq;
    call.req.method = frame.method;
    call.req.size = cl::kFrameOverhead + frame.payload.size();
    call.req.largestReply = LargestReply(frame);
    call.firstNs = NowNs();
    call.tries = 1;
    run_.calls.push_back(call);
  }
}

void Relay::FromServer() {
  const ssize_t n = ::read(up_, buf_.data(), buf_.size());
  if (n <= 0) {
    if (n < 0 && errno == EAGAIN) return;
    if (!serial())
      CloseLine();
    else
      ::close(std::exchange(up_, -1));  // the server's line is gone; the program's stays
  } else if (awaitingReply_) {
    // The camera has taken the request and answers; the answer is lost with the cut, or on a
    // line gone silent half of it passes.
    reply_.Feed(buf_.data(), size_t(n));
    cl::Frame frame;
    if (reply_.Next(&frame)) {
      awaitingReply_ = false;
      if (cut_->kind == Kind::kSilent) replyHalf_ = (cl::kFrameOverhead + frame.payload.size()) / 2;
      MakeCut();
      if (replyHalf_ && down_ >= 0) SendAll(down_, buf_.data(), std::min(replyHalf_, size_t(n)));
    }
  } else if (!silent_ && down_ >= 0) {
    // The replies that reach the program end the call's tries.
    replies_.Feed(buf_.data(), size_t(n));
    cl::Frame frame;
    while (replies_.Next(&frame))
      if (std::find(callSeqs_.begin(), callSeqs_.end(), frame.seq) != callSeqs_.end())
        callAnswered_ = true;
    if (!SendAll(down_, buf_.data(), size_t(n))) CloseLine();
  }
}

void Relay::Accept() {
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  // One connection at a time, and none after the cut: the program must not get round it.
  if (fd >= 0 && (down_ >= 0 || run_.cutMade)) {
    ::close(fd);
  } else if (fd >= 0) {
    down_ = fd;
    if ((up_ = ConnectTo(server_.Listening("usb"))) < 0) CloseLine();
  }
}

void Relay::MakeCut() {
  run_.cutNs = NowNs();
  run_.cutMade = true;
  switch (cut_->kind) {
    case Kind::kServer: server_.Stop(SIGKILL); break;
    case Kind::kClient: ::kill(program_.pid(), SIGKILL); break;
    case Kind::kFrozen: server_.Freeze(); break;
    case Kind::kSilent: silent_ = true; break;
    case Kind::kPause:
      silent_ = paused_ = true;
      pausedCall_ = run_.calls.size();
      break;
    case Kind::kLine: break;
  }
  // On a socket a dead server's connection ends; a serial line stays open and goes quiet.
  if (cut_->kind == Kind::kLine || cut_->kind == Kind::kClient ||
      (cut_->kind == Kind::kServer && !serial()))
    CloseLine();
  else if (cut_->kind == Kind::kServer && up_ >= 0)
    ::close(std::exchange(up_, -1));
  // Every call may wait its budget; the hang deadline counts from the cut.
  hang_ = qv::Deadline(std::chrono::seconds(120));
}

void Relay::CloseLine() {
  if (serial()) {
    pty_.Close();
    down_ = -1;
  } else if (down_ >= 0) {
    ::close(std::exchange(down_, -1));
  }
  if (up_ >= 0) ::close(std::exchange(up_, -1));
}

// The rows of the table of cuts: by kind and place.
struct Row {
  int cuts = 0, errors = 0, hangs = 0, crashes = 0, falseSuccess = 0, damaged = 0, slowNext = 0,
      notMade = 0, slowCalls = 0, notAtOnce = 0;
  double maxErrorMs = 0, maxNextMs = 0, maxCallMs = 0, maxCallBudgetMs = 0;
  int Failures() const {
    return hangs + crashes + falseSuccess + damaged + slowNext + notMade + slowCalls + notAtOnce;
  }
};
struct Tally {
  std::map<std::pair<int, std::string>, Row> rows;
  std::map<std::string, std::vector<size_t>> states;  // card state -> the cuts that left it
  int failures = 0;
  // The verdicts, in the order printed, with the cuts that could have failed each.
  std::vector<std::pair<std::string, int>> reached = {
      {"no hang, no crash, the server alive unless killed (cuts)", 0},
      {"every call from the cut within its budget (calls timed)", 0},
      {"no call tried more often than the link does (calls retransmitted)", 0},
      {"a retransmission under its call's sequence number (calls retransmitted)", 0},
      {"no file reported written that is not whole on the card (files reported written)", 0},
      {"no card file but a start of its package file (cuts)", 0},
      {"no success over a card not whole (cuts reported)", 0},
      {"a file failed by a call silenced whole reported failed at once (temporary cuts)", 0},
      {"the next program answered as after a fresh start (cuts)", 0}};
};

class Campaign {
 public:
  Campaign(const Options& o, Line line) : options_(o), line_(line), scratch_("qv-linkcuts", o.keep) {}

  int Main();

 private:
  // The plan: the camera, the relay and the server; a clean upload recorded, where each request
  // lies, and the cuts.
  bool Setup(std::string* error);
  bool Prepare(std::string* error);
  std::vector<Cut> PlanCuts();
  // The execution: one cut's run, and what it left.
  bool RunCut(const Cut& cut, Left* left, std::string* error);
  bool CutAll(const std::vector<Cut>& cuts, Tally* tally, std::string* error);
  void Count(Row& row, const Cut& cut, const Left& left, const std::vector<Finding>& found) const;
  void PrintRows(const std::vector<Cut>& cuts, const Tally& tally) const;
  // The two rounds after the cuts: the camera frozen on a paced line, and the installer on the
  // card states the cuts left.
  bool FrozenOnPacedLine(int* failures, std::string* error);
  bool InstallerOnCards(const std::vector<Cut>& cuts, const Tally& tally, int* failures,
                        std::string* error);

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
  std::vector<Request> blockReqs_,
      phaseReqs_;  // the blocks cut, and the first request of each other phase
  Limits limits_;
  int timeoutMs_ = 0;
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

// The program uploads in a child process of its own, through the relay.
Run Campaign::Upload(const Cut* cut, bool record) {
  Pty pty;
  if (line_ == Line::kSerial && !pty.Open()) return Run();
  const bool serial = line_ == Line::kSerial;
  const std::string runtime = clientRun_.string(), port = pty.path;
  const Package& package = package_;
  harness::Child program;
  if (!program.Fork([&] {
        ::setenv("QVCAM_RUNTIME_DIR", runtime.c_str(), 1);
        if (!serial) return UploadPackage(package, fwl::kLinkUsb, 0).Line();
        ::setenv("QVCAM_PORT2", port.c_str(), 1);
        return UploadPackage(package, fwl::kLinkPort, 2).Line();
      }))
    return Run();
  return Relay(line_, server_, listener_, program, pty, cut, record).Carry();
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

// A whole upload, recorded: where each request lies, and what a clean run takes; then the bounds
// the cuts are judged by.
bool Campaign::Prepare(std::string* error) {
  RestoreCard();
  const Run clean = Upload(nullptr, true);
  bool damaged = false, whole = false;
  const std::string cleanState = CardState(&damaged, &whole);
  if (!clean.reported || !clean.result.Succeeded() || !whole)
    return *error = "the upload without a cut did not succeed: " + clean.result.Line() + cleanState,
           false;
  if (!FindRequests(clean.sent, error)) return false;
  double normalMs = 0;
  if (NextProgram(&normalMs) != 0) return *error = "open and status fail without a cut", false;
  if (line_ == Line::kSocket) {
    int verify = 0;
    bool flashChanged = false;
    std::string detail;
    ShowInstaller(&verify, &flashChanged, &detail);
    if (verify != 0 || !flashChanged)
      return *error = "the installer does not take the whole package (verify " +
                      std::to_string(verify) + ", " + detail + ")",
             false;
  }
  // The next program must be answered as a fresh start is: a request lost or swallowed by what
  // the cut left (or by a thawed camera's backlog) costs a whole reply time-out or more.
  limits_.maxTries = cl::TimingFromEnvironment().retries + 1;
  limits_.budgetMs = [this](const Request& r) { return BudgetMs(r); };
  limits_.requests = requests_;
  limits_.nextBoundMs = normalMs + timeoutMs_;
  size_t blocks = 0;
  for (const Request& r : requests_) blocks += r.file >= 0;
  const auto firstBlock = std::find_if(requests_.begin(), requests_.end(),
                                       [](const Request& r) { return r.file >= 0; });
  std::cout << "package: " << package_.contents[0].size() << " + " << package_.contents[1].size()
            << " + " << package_.contents[2].size() << " + " << package_.contents[3].size()
            << " bytes, " << requests_.size() << " requests, " << blocks
            << " of them blocks; clean upload " << Fixed(clean.result.seconds * 1000)
            << " ms; open + status " << Fixed(normalMs) << " ms (bound after a cut "
            << Fixed(limits_.nextBoundMs, 0) << " ms); reply time-out " << timeoutMs_
            << " ms, budget of a block's call " << BudgetMs(*firstBlock) << " ms\n";
  return true;
}

// The places: the blocks (all, or the first, one in the middle and the last), and the first
// request of every other phase; each cut five ways, before, in the middle of and after the request.
std::vector<Cut> Campaign::PlanCuts() {
  for (const Request& r : requests_) {
    if (r.file >= 0)
      blockReqs_.push_back(r);
    else if (phaseReqs_.empty() || phaseReqs_.back().phase != r.phase)
      phaseReqs_.push_back(r);
  }
  const bool few = options_.quick || line_ == Line::kSerial;
  if (few) blockReqs_ = {blockReqs_.front(), blockReqs_[blockReqs_.size() / 2], blockReqs_.back()};
  if (options_.quick && line_ == Line::kSerial) blockReqs_ = {blockReqs_[1]};
  std::vector<Cut> cuts;
  if (options_.pacedOnly) return cuts;
  const std::vector<Where> wheres = options_.quick ? std::vector<Where>{Where::kMid, Where::kUnanswered}
                                                   : std::vector<Where>{Where::kBefore, Where::kMid, Where::kUnanswered};
  for (Kind k : {Kind::kServer, Kind::kLine, Kind::kClient, Kind::kFrozen, Kind::kSilent}) {
    for (Where w : wheres) {
      for (const Request& r : blockReqs_) cuts.push_back({k, w, r});
      for (const Request& r : phaseReqs_) {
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
  // Temporary cuts: the line silent both ways for every try of one call, then restored, so that
  // the program goes on: the first, middle and last block of each file, and the signal (the
  // short form on the serial line: the last block of each file and the signal).
  for (int file = 0; file < 4; ++file) {
    std::vector<Request> blocks;
    for (const Request& r : requests_)
      if (r.file == file) blocks.push_back(r);
    if (blocks.empty()) continue;
    std::vector<size_t> at = {blocks.size() - 1};
    if (!(options_.quick && line_ == Line::kSerial)) at = {0, blocks.size() / 2, blocks.size() - 1};
    at.erase(std::unique(at.begin(), at.end()), at.end());
    for (size_t i : at) cuts.push_back({Kind::kPause, Where::kBefore, blocks[i]});
  }
  // The signal's own call (the first requests after the last block still finish the last file).
  for (const Request& r : requests_)
    if (r.phase == "signal" && r.method == cl::kMethodSendClosingValue) {
      cuts.push_back({Kind::kPause, Where::kBefore, r});
      break;
    }
  return cuts;
}

// One cut's run, on a card as the desktop program found it, and what it left: the card, the
// server (started again on the same folder when it ended) and the next program.
bool Campaign::RunCut(const Cut& cut, Left* left, std::string* error) {
  RestoreCard();
  if (!server_.Alive() && !StartServer(error)) return false;
  left->run = Upload(&cut, false);
  if (server_.frozen()) server_.Thaw();
  left->card = CardState(&left->damaged, &left->whole);
  for (int i = 0; i < 4; ++i)
    left->fileWhole[size_t(i)] =
        ReadFile(cam_ / "card" / package_.paths[i].substr(1)) == package_.contents[i];
  left->serverAlive = server_.Alive();
  left->serverEnded = server_.endedWith();
  if (!left->serverAlive && !StartServer(error)) return false;
  left->next = NextProgram(&left->nextMs);
  return true;
}

bool Campaign::CutAll(const std::vector<Cut>& cuts, Tally* tally, std::string* error) {
  for (size_t i = 0; i < cuts.size(); ++i) {
    const Cut& cut = cuts[i];
    Left left;
    if (!RunCut(cut, &left, error)) return false;
    const std::vector<Finding> found = Judge(cut, line_, left, limits_);
    Count(tally->rows[{int(cut.kind), cut.req.file >= 0 ? std::string("blocks") : cut.req.phase}],
          cut, left, found);
    tally->states[left.card].push_back(i);
    // What this cut could have failed.
    const Run& run = left.run;
    int timed = 0, retried = 0, written = 0;
    if (cut.kind != Kind::kClient)
      for (const TimedCall& t : CallsFromTheCut(run, cut.Hidden(line_)))
        ++timed, retried += t.call->tries > 1;
    for (int16_t w : run.result.write) written += run.reported && w == 0;
    const int counts[] = {1,
                          timed,
                          retried,
                          retried,
                          written,
                          1,
                          run.reported ? 1 : 0,
                          cut.kind == Kind::kPause ? 1 : 0,
                          1};
    for (size_t k = 0; k < tally->reached.size(); ++k) tally->reached[k].second += counts[k];
    if (found.empty()) continue;
    ++tally->failures;
    std::cout << "FAIL " << Name(line_) << ", " << Name(cut.kind) << ", " << Name(cut.where) << " "
              << cut.Place() << ":";
    for (const Finding& f : found) std::cout << " " << f.text << ";";
    std::cout << "\n";
  }
  return true;
}

void Campaign::Count(Row& row, const Cut& cut, const Left& left,
                     const std::vector<Finding>& found) const {
  ++row.cuts;
  for (const Finding& f : found) {
    switch (f.fault) {
      case Fault::kNotReached: ++row.notMade; break;
      case Fault::kHang: ++row.hangs; break;
      case Fault::kCrash:
      case Fault::kServerEnded: ++row.crashes; break;
      case Fault::kSlowCall: ++row.slowCalls; break;
      case Fault::kDamaged: ++row.damaged; break;
      case Fault::kFalseSuccess: ++row.falseSuccess; break;
      case Fault::kSlowNext: ++row.slowNext; break;
      case Fault::kNotAtOnce: ++row.notAtOnce; break;
      case Fault::kNewSeqRetry:
      case Fault::kLateEnd:
      case Fault::kTooManyTries:
      case Fault::kSuccessOverCut: break;
    }
  }
  row.maxNextMs = std::max(row.maxNextMs, left.nextMs);
  const Run& run = left.run;
  if (cut.kind == Kind::kClient || !run.reported || run.ended != 0) return;
  if (run.result.failedStep >= 0) {
    ++row.errors;
    row.maxErrorMs = std::max(row.maxErrorMs, double(run.result.failedAtNs - run.cutNs) / 1e6);
  }
  for (const TimedCall& t : CallsFromTheCut(run, cut.Hidden(line_))) {
    if (t.ms <= row.maxCallMs) continue;
    row.maxCallMs = t.ms;
    row.maxCallBudgetMs = double(BudgetMs(t.call->req));
  }
}

void Campaign::PrintRows(const std::vector<Cut>& cuts, const Tally& tally) const {
  std::cout << "\nCuts on the " << Name(line_) << " line (" << cuts.size() << "), by kind and place ("
            << (options_.quick ? "mid-frame and unanswered" : "before, mid-frame and unanswered") << "):\n\n";
  Table table({"cut", "at", "cuts", "errors reported", "max ms cut to error", "slowest call ms (its budget)", "hangs",
               "crashes", "false successes", "damaged cards", "next open + status, max ms", "failures"});
  for (const auto& [key, row] : tally.rows) {
    const bool killed = key.first == int(Kind::kClient);
    table.Add({Name(Kind(key.first)), key.second, std::to_string(row.cuts),
               killed ? "(killed)" : std::to_string(row.errors),
               killed || row.errors == 0 ? "-" : Fixed(row.maxErrorMs),
               killed ? "-" : Fixed(row.maxCallMs) + " (" + Fixed(row.maxCallBudgetMs, 0) + ")",
               std::to_string(row.hangs), std::to_string(row.crashes),
               std::to_string(row.falseSuccess), std::to_string(row.damaged), Fixed(row.maxNextMs),
               std::to_string(row.Failures())});
  }
  table.Print(std::cout);
}

// A camera frozen on a paced serial line, as a real line is paced: the program's calls end
// within their budgets, and after the thaw the next program is answered within one reply
// time-out of a fresh start on the same paced line, whatever the camera still had to answer.
bool Campaign::FrozenOnPacedLine(int* failures, std::string* error) {
  if (!server_.Start(cam_, serverRun_, {"--serial", "--throttle"}, error)) return false;
  double freshMs = 0;
  NextProgram(&freshMs);
  std::vector<Request> paced = {blockReqs_[blockReqs_.size() / 2]};
  if (!options_.quick)
    for (const Request& r : phaseReqs_)
      if (r.phase == "status" || r.phase == "delete") paced.push_back(r);
  Table thaw({"frozen at (paced line)", "error after ms", "slowest call ms (its budget)",
              "tries at most", "next open + status after the thaw, ms",
              "fresh start ms + reply time-out", "verdict"});
  for (const Request& r : paced) {
    RestoreCard();
    const Cut cut{Kind::kFrozen, Where::kMid, r};
    const Run run = Upload(&cut, false);
    server_.Thaw();
    double nextMs = 0;
    const int16_t next = NextProgram(&nextMs);
    const ThawVerdict v = JudgeThaw(run, limits_, next, nextMs, freshMs, timeoutMs_);
    if (!v.ok) ++*failures;
    thaw.Add({cut.Place(), Fixed(double(run.result.failedAtNs - run.cutNs) / 1e6),
              Fixed(v.slowestMs) + " (" + Fixed(v.slowestBudgetMs, 0) + ")",
              std::to_string(v.tries), Fixed(nextMs),
              Fixed(freshMs) + " + " + std::to_string(timeoutMs_), v.ok ? "ok" : "FAIL"});
  }
  std::cout << "\nThe camera frozen on a paced line (vcam serve --throttle), thawed once the "
               "program reported:\n\n";
  thaw.Print(std::cout);
  return StartServer(error);
}

// The installer on every card state the cuts left (or a few of them), in the order the upload
// reaches them; the socket's cuts leave the states the serial line's do.
bool Campaign::InstallerOnCards(const std::vector<Cut>& cuts, const Tally& tally, int* failures,
                                std::string* error) {
  std::vector<std::string> shown;
  for (const auto& [state, labels] : tally.states) shown.push_back(state);
  auto reached = [&](const std::string& state) {
    uint64_t at = UINT64_MAX;
    for (size_t i : tally.states.at(state)) at = std::min(at, cuts[i].at());
    return at;
  };
  std::sort(shown.begin(), shown.end(),
            [&](const std::string& a, const std::string& b) { return reached(a) < reached(b); });
  if (options_.installerRuns && shown.size() > options_.installerRuns) {
    std::vector<std::string> sample;
    for (size_t i = 0; i < options_.installerRuns; ++i)
      sample.push_back(
          shown[i * (shown.size() - 1) / std::max<size_t>(1, options_.installerRuns - 1)]);
    shown = sample;
  }
  std::cout << "\nThe installer on " << shown.size() << " of " << tally.states.size()
            << " card states:\n\n";
  Table installer({"card after the cut", "cuts", "fwpkg verify", "vcam run", "flash", "verdict"});
  for (const std::string& state : shown) {
    const size_t count = tally.states.at(state).size();
    // Rebuild the state: the same cut again leaves the same card.
    RestoreCard();
    if (!server_.Alive() && !StartServer(error)) return false;
    Upload(&cuts[tally.states.at(state).front()], false);
    if (server_.frozen()) server_.Thaw();
    if (!server_.Alive() && !StartServer(error)) return false;
    bool damaged = false, whole = false;
    if (CardState(&damaged, &whole) != state) {
      installer.Add({state, std::to_string(count), "-", "-", "-", "state not rebuilt"});
      continue;
    }
    int verify = 0;
    bool flashChanged = false;
    std::string detail;
    ShowInstaller(&verify, &flashChanged, &detail);
    const std::string fault = JudgeInstaller(whole, verify, flashChanged);
    if (!fault.empty()) ++*failures;
    installer.Add({state, std::to_string(count), "exit " + std::to_string(verify), detail,
                   flashChanged ? "changed" : "unchanged",
                   !fault.empty() ? fault
                   : whole        ? "whole set installed"
                                  : "refused"});
  }
  installer.Print(std::cout);
  return true;
}

// Plan, execute and judge every cut, report them, then the paced line's freezes (serial) or the
// installer on the cards the cuts left (socket).
int Campaign::Main() {
  std::string error;
  if (!Setup(&error)) return harness::SetupFailed("linkcuts: " + error);
  fwl::RegisterStandardControls();
  timeoutMs_ = cl::TimingFromEnvironment().replyTimeoutMs;
  std::cout << "== " << Name(line_) << " line\n\n";
  if (!Prepare(&error)) return harness::SetupFailed("linkcuts: " + error);
  const std::vector<Cut> cuts = PlanCuts();
  Tally tally;
  if (!CutAll(cuts, &tally, &error)) return harness::SetupFailed("linkcuts: " + error);
  PrintRows(cuts, tally);
  int failures = tally.failures;
  if (line_ == Line::kSerial && !FrozenOnPacedLine(&failures, &error))
    return harness::SetupFailed("linkcuts: " + error);
  if (line_ == Line::kSocket && !InstallerOnCards(cuts, tally, &failures, &error))
    return harness::SetupFailed("linkcuts: " + error);
  std::cout << "\nVerdicts this run could have failed, on the " << Name(line_) << " line:\n";
  for (const auto& [verdict, reached] : tally.reached)
    std::cout << "  " << verdict << ": " << (reached > 0 ? std::to_string(reached) : "NOT REACHED")
              << "\n";
  std::cout << "\n"
            << Name(line_) << " line: " << cuts.size() << " cuts, " << tally.states.size()
            << " card states, " << failures << " failures\n\n";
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
