// The pull campaign: `camctl pull` and `pull --delete` of a card of a few dozen pictures with
// clips, cut at a call of the run (the server killed, frozen, the line silent for good or for a
// few tries, camctl itself killed) and over a noisy line (vcam serve --noise), on the socket and
// the serial line, paced (--throttle) and not. After every run: every file on disk byte-exact
// with the camera's, no partial or temporary file, nothing gone from the camera that is not on
// disk byte-exact; and the next run fetches exactly the rest.
//
// camctl talks to `vcam serve` through a relay in this process (the socket published in a runtime
// folder of its own, or a pseudo-terminal of its own named by QVCAM_COM3); the relay counts the
// program's bytes and makes the cut at the first byte of a call, or once the camera has answered
// it, the answer lost.
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>

#include <CLI/CLI.hpp>

#include "campaigns/linkkit/linkkit.h"
#include "campaigns/pull/judge.h"
#include "common/byteorder.h"
#include "common/camlink.h"
#include "common/camlink_publish.h"

namespace {
using namespace linkkit;
using namespace pullcamp;
namespace cl = qv::camlink;

// The noise campaign's main noise.
const std::string kNoise =
    "flip=0.00001,truncate=0.02,drop=0.02,late=0.01:300,lose-in=0.000005,add-in=0.000005,"
    "truncate-in=0.01,drop-in=0.01";

std::string CamctlProgram() { return (BinaryDir() / "tools/camctl/camctl").string(); }

enum class Line { kSocket, kSerial, kPaced };
const char* Name(Line l) {
  return l == Line::kSocket ? "socket" : l == Line::kSerial ? "serial" : "serial paced";
}

enum class Kind { kServer, kFrozen, kSilent, kClient, kBrief, kOutage };
const char* Name(Kind k) {
  switch (k) {
    case Kind::kServer: return "server killed";
    case Kind::kFrozen: return "server frozen";
    case Kind::kSilent: return "line silent";
    case Kind::kClient: return "camctl killed";
    case Kind::kBrief: return "silent 2 tries";
    case Kind::kOutage: return "silent every try";
  }
  return "";
}

// A call of the program, where its first try lies in the bytes it sends, and what it is.
struct Call {
  std::string phase;  // "open", "list", "describe", "read", "delete", "close"
  uint64_t start = 0, size = 0;
};

// What a run does: pull into an empty folder, pull --delete into an empty one, or pull --delete
// into a folder that holds the card already (each file read back before it is removed).
enum class Job { kPull, kDelete, kHeld };
const char* Name(Job j) {
  return j == Job::kPull ? "pull" : j == Job::kDelete ? "pull --delete" : "pull --delete, held";
}

struct Cut {
  Kind kind;
  bool unanswered;  // after the camera took the call, its answer lost
  Call call;
  uint64_t at() const { return unanswered ? call.start + call.size : call.start; }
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
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(fd, 8) == 0)
    return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Raw, at the rate camctl opens its line with, so that a paced server paces as it would for it.
void MakeRaw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return;
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B57600);
  ::tcsetattr(fd, TCSANOW, &t);
}

// The relay's own pseudo-terminal for camctl; the relay keeps its far end open as well, so that
// camctl closing its line (as first contact does) does not hang it up.
struct Pty {
  int master = -1, keep = -1;
  std::string path;
  bool Open() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    const char* name = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
                           ? ::ptsname(master)
                           : nullptr;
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
  ~Pty() { Close(); }
};

// Writes every byte; what a line that does not take them (a frozen server's full terminal) does
// not take within a moment is lost, as on a wire. False when the line is gone.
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

// What the relay saw of one run.
struct Carried {
  bool cutMade = false;
  std::string sent;  // the program's bytes, when recording
};

// One camctl run carried between the program and the server, with the cut made at its byte.
class Relay {
 public:
  Relay(bool serial, harness::ServedCamera& server, int listener, harness::Child& program, Pty& pty,
        const Cut* cut, int tries, bool record)
      : serial_(serial),
        server_(server),
        listener_(listener),
        program_(program),
        pty_(pty),
        cut_(cut),
        tries_(tries),
        record_(record) {}

  Carried Carry(bool* hang) {
    if (serial_) {
      down_ = pty_.master;
      up_ = ::open(server_.Listening("serial").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (up_ >= 0) MakeRaw(up_);
    }
    const qv::Deadline deadline(std::chrono::seconds(120));
    while (program_.running() || program_.outputFd() >= 0) {
      pollfd fds[] = {{serial_ ? -1 : listener_, POLLIN, 0},
                      {down_, POLLIN, 0},
                      {up_, POLLIN, 0},
                      {program_.outputFd(), POLLIN, 0}};
      ::poll(fds, 4, 10);
      if (down_ >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) FromProgram();
      if (up_ >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) FromServer();
      if (fds[3].fd >= 0 && (fds[3].revents & (POLLIN | POLLHUP | POLLERR))) program_.Read(0);
      if (!serial_ && (fds[0].revents & POLLIN)) Accept();
      if (program_.running()) program_.Done();
      if (program_.running() && deadline.Expired()) {
        *hang = true;
        program_.Kill();
      }
    }
    CloseLine();
    return carried_;
  }

 private:
  void FromProgram() {
    const ssize_t n = ::read(down_, buf_.data(), buf_.size());
    if (n <= 0) {
      if (!(n < 0 && (errno == EAGAIN || errno == EIO) && serial_)) CloseLine();
      return;
    }
    if (silent_) return Silenced(buf_.data(), size_t(n));
    size_t pass = size_t(n);
    bool cutNow = false;
    if (cut_ && !carried_.cutMade && !awaiting_ && sent_ + pass >= cut_->at() &&
        (sent_ + pass > cut_->at() || cut_->unanswered)) {
      pass = size_t(cut_->at() - sent_);
      cutNow = true;
    }
    if (record_) carried_.sent.append(reinterpret_cast<const char*>(buf_.data()), pass);
    if (pass > 0 && up_ >= 0 && !SendAll(up_, buf_.data(), pass)) CloseLine();
    sent_ += pass;
    if (cutNow && cut_->unanswered) {
      awaiting_ = true;
    } else if (cutNow) {
      MakeCut();
      if (silent_) Silenced(buf_.data() + pass, size_t(n) - pass);
    }
  }

  // A line silent for a number of tries: the program's frames are counted as they are lost, and
  // the line comes back with the first frame past them, which passes.
  void Silenced(const uint8_t* data, size_t size) {
    lost_.Feed(data, size);
    cl::Frame frame;
    while (silent_ && lost_.Next(&frame)) {
      const bool same = frame.method == first_.method && frame.payload == first_.payload;
      if (triesLost_ == 0) first_ = frame;
      if (triesLost_ == 0 || (same && triesLost_ < tries_)) {
        ++triesLost_;
        continue;
      }
      if (tries_ == 0) continue;  // silent for good
      silent_ = false;
      std::vector<uint8_t> bytes;
      cl::EncodeFrame(frame.seq, frame.method, frame.flags, frame.payload.data(),
                      frame.payload.size(), &bytes);
      if (up_ >= 0) SendAll(up_, bytes.data(), bytes.size());
    }
  }

  void FromServer() {
    const ssize_t n = ::read(up_, buf_.data(), buf_.size());
    if (n <= 0) {
      if (n < 0 && errno == EAGAIN) return;
      if (!serial_)
        CloseLine();
      else
        ::close(std::exchange(up_, -1));
      return;
    }
    if (awaiting_) {
      // The camera answers the call cut after it: the answer is lost with the cut.
      reply_.Feed(buf_.data(), size_t(n));
      cl::Frame frame;
      if (reply_.Next(&frame)) {
        awaiting_ = false;
        MakeCut();
      }
      return;
    }
    if (silent_) return;
    if (down_ >= 0 && !SendAll(down_, buf_.data(), size_t(n))) CloseLine();
  }

  void Accept() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (down_ >= 0) {
      ::close(fd);  // one connection at a time
      return;
    }
    down_ = fd;
    if ((up_ = ConnectTo(server_.Listening("usb"))) < 0) CloseLine();
  }

  void MakeCut() {
    carried_.cutMade = true;
    switch (cut_->kind) {
      case Kind::kServer: server_.Stop(SIGKILL); break;
      case Kind::kFrozen: server_.Freeze(); break;
      case Kind::kClient: ::kill(program_.pid(), SIGKILL); break;
      case Kind::kSilent:
      case Kind::kBrief:
      case Kind::kOutage: silent_ = true; break;
    }
    // On a socket a dead server's connection ends; a serial line stays open and goes quiet.
    if (cut_->kind == Kind::kClient || (cut_->kind == Kind::kServer && !serial_))
      CloseLine();
    else if (cut_->kind == Kind::kServer && up_ >= 0)
      ::close(std::exchange(up_, -1));
  }

  void CloseLine() {
    if (serial_) {
      pty_.Close();
      down_ = -1;
    } else if (down_ >= 0) {
      ::close(std::exchange(down_, -1));
    }
    if (up_ >= 0) ::close(std::exchange(up_, -1));
  }

  const bool serial_;
  harness::ServedCamera& server_;
  const int listener_;
  harness::Child& program_;
  Pty& pty_;
  const Cut* cut_;
  const int tries_;  // a silent line: the tries lost before it comes back (0: for good)
  const bool record_;
  Carried carried_;
  int down_ = -1, up_ = -1;
  uint64_t sent_ = 0;
  bool awaiting_ = false, silent_ = false;
  int triesLost_ = 0;
  cl::Frame first_;
  cl::FrameParser reply_, lost_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(1 << 16);
};

struct Options {
  bool quick = false, keep = false;
  int noiseRuns = 20, serialNoiseRuns = 5;
  int timeoutMs = 250;
  std::string lines = "all";
};

// The tally of one table row: runs and what they came to.
struct Row {
  int trials = 0, runs = 0, cutRuns = 0, exact = 0, files = 0, deletedSafe = 0, leftOver = 0,
      failures = 0;
  double seconds = 0;
  std::map<Fault, int> faults;
};

class Campaign {
 public:
  explicit Campaign(const Options& o) : options_(o), scratch_("qv-pullcamp", o.keep) {}
  int Main();

 private:
  bool Setup(std::string* error);
  bool StartServer(Line line, const std::vector<std::string>& extra, std::string* error);
  void RestoreCard() const {
    std::error_code ec;
    fs::remove_all(cam_ / "card/DCIM", ec);
    RunProgram({"cp", "-a", (pristine_ / "DCIM").string(), (cam_ / "card").string()});
  }
  std::vector<std::string> Command(Job job, Line line) const;
  // One camctl run through the relay (cut when cut is given), and what it printed it saved.
  RunSeen RunThrough(Line line, Job job, const Cut* cut, Carried* carried);
  // One camctl run straight to the server (the noise rounds).
  RunSeen RunStraight(Line line, Job job);
  State StateNow(Line line) const;
  // The paced line pulls the burst folder alone, and so do the short form's noisy runs.
  bool Burst(Line line) const {
    return line == Line::kPaced || (options_.quick && (noisy_ || line == Line::kSerial));
  }
  const Files& CameraOf(Line line) const { return Burst(line) ? burst_ : card_; }
  std::vector<Call> FindCalls(const std::string& sent, std::string* error) const;
  std::vector<Cut> PlanCuts(Line line, Job job, const std::vector<Call>& calls) const;
  bool CutTrials(Line line, Job job, std::string* error);
  bool NoiseTrials(Line line, int trials, std::string* error);
  // Judges one run and counts it; prints its faults.
  void Count(Row& row, const std::string& label, const Files& camera, const State& before,
             const State& after, const RunSeen& run, bool cut);
  void PrepareFolder(Job job, Line line) const {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    if (job == Job::kHeld)
      RunProgram({"cp", "-a", (line == Line::kPaced ? fullBurst_ : full_).string(), dir_.string()});
  }

  Options options_;
  Scratch scratch_;
  fs::path cam_, pristine_, serverRun_, clientRun_, proxy_, dir_, full_, fullBurst_;
  Files card_, burst_;
  Server server_;
  int listener_ = -1;
  std::map<std::string, Row> rows_;
  std::vector<std::string> order_;
  int failures_ = 0;
  bool noisy_ = false;
};

// The camera files of the card below card/, as "DCIM/..." paths, with their bytes.
Files CardFiles(const fs::path& card, const std::string& under) {
  Files files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(card / under, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file())
      files[fs::relative(it->path(), card).generic_string()] = ReadFile(it->path());
  return files;
}

bool Campaign::Setup(std::string* error) {
  if (scratch_.path().empty()) return *error = "no scratch folder", false;
  const fs::path root = scratch_.path();
  cam_ = root / "cam";
  pristine_ = root / "pristine";
  serverRun_ = root / "run-server";
  clientRun_ = root / "run-client";
  proxy_ = root / "relay.sock";
  dir_ = root / "out";
  full_ = root / "full";
  fullBurst_ = root / "full-burst";
  // Thirty pictures, eleven with clips, in three folders.
  Ran r =
      RunProgram({VcamProgram(), "create", cam_.string(), "--model", "qv410", "--pictures", "24"});
  if (r.code == 0)
    r = RunProgram({VcamProgram(), "pictures", cam_.string(), "--add", "6", "--sound"});
  if (r.code != 0) return *error = "vcam: " + r.out, false;
  fs::create_directories(pristine_);
  RunProgram({"cp", "-a", (cam_ / "card/DCIM").string(), pristine_.string()});
  card_ = CardFiles(cam_ / "card", "DCIM");
  burst_ = CardFiles(cam_ / "card", "DCIM/BR101");
  fs::create_directories(clientRun_);
  // camctl finds the relay as the one camera of its runtime folder.
  ::setenv("QVCAM_RUNTIME_DIR", clientRun_.c_str(), 1);
  cl::Published entry;
  entry.pid = ::getpid();
  entry.socket = proxy_.string();
  fs::path published;
  const bool announced = cl::Publish(entry, &published, error);
  ::setenv("QVCAM_RUNTIME_DIR", serverRun_.c_str(), 1);
  if (!announced) return false;
  if ((listener_ = Listen(proxy_.string())) < 0)
    return *error = "cannot listen on " + proxy_.string(), false;
  return true;
}

bool Campaign::StartServer(Line line, const std::vector<std::string>& extra, std::string* error) {
  std::vector<std::string> options = {line == Line::kSocket ? "--usb" : "--serial"};
  if (line == Line::kPaced) options.push_back("--throttle");
  options.insert(options.end(), extra.begin(), extra.end());
  return server_.Start(cam_, serverRun_, options, error);
}

std::vector<std::string> Campaign::Command(Job job, Line line) const {
  std::vector<std::string> args = {CamctlProgram(), "--port",
                                   line == Line::kSocket ? "usb" : "COM3", "pull", dir_.string()};
  if (job != Job::kPull) args.push_back("--delete");
  // The burst folder: three pictures, about 18 s at 57600 bit/s.
  if (Burst(line)) args.insert(args.end(), {"--folder", "BR101"});
  return args;
}

// What the run printed it saved: "/DCIM/... -> DIR/DCIM/...  N bytes".
std::vector<std::string> Fetched(const std::string& out) {
  std::vector<std::string> fetched;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line))
    if (line.size() > 1 && line[0] == '/' && line.find(" -> ") != std::string::npos)
      fetched.push_back(line.substr(1, line.find(" -> ") - 1));
  return fetched;
}

RunSeen Campaign::RunThrough(Line line, Job job, const Cut* cut, Carried* carried) {
  RunSeen seen;
  seen.remove = job != Job::kPull;
  Pty pty;
  const bool serial = line != Line::kSocket;
  if (serial && !pty.Open()) return seen;
  harness::Child program;
  harness::Streams streams;
  streams.in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const bool started = program.Spawn(
      harness::Command(Command(job, line),
                       {{"QVCAM_RUNTIME_DIR", clientRun_.string()}, {"QVCAM_COM3", pty.path}}),
      streams, true);
  ::close(streams.in);
  if (!started) return seen;
  const int tries = cut && cut->kind == Kind::kBrief    ? 2
                    : cut && cut->kind == Kind::kOutage ? cl::TimingFromEnvironment().retries + 1
                                                        : 0;
  *carried =
      Relay(serial, server_, listener_, program, pty, cut, tries, cut == nullptr).Carry(&seen.hang);
  program.Wait(qv::Deadline(std::chrono::seconds(5)));
  seen.ended = program.exit().code;
  seen.killed = cut && cut->kind == Kind::kClient && carried->cutMade;
  seen.serverKilled = cut && cut->kind == Kind::kServer && carried->cutMade;
  seen.mustEnd = !cut || cut->kind == Kind::kBrief || !carried->cutMade;
  seen.fetched = Fetched(program.output());
  if (server_.frozen()) server_.Thaw();
  seen.serverAlive = server_.Alive();
  return seen;
}

RunSeen Campaign::RunStraight(Line line, Job job) {
  RunSeen seen;
  seen.remove = job != Job::kPull;
  const harness::Env env = {
      {"QVCAM_RUNTIME_DIR", serverRun_.string()},
      {"QVCAM_COM3", line == Line::kSocket ? "" : server_.Listening("serial")}};
  const Ran r =
      harness::RunProgram(Command(job, line), env, qv::Deadline(std::chrono::seconds(300)));
  seen.hang = r.timedOut;
  seen.ended = r.code;
  seen.fetched = Fetched(r.out);
  seen.serverAlive = server_.Alive();
  return seen;
}

State Campaign::StateNow(Line line) const {
  State s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0)
      s.temporaries.push_back(fs::relative(it->path(), dir_).generic_string());
    else
      s.disk[fs::relative(it->path(), dir_).generic_string()] = ReadFile(it->path());
  }
  for (const auto& [path, bytes] : CameraOf(line))
    if (fs::exists(cam_ / "card" / path, ec)) s.card.insert(path);
  return s;
}

// Every call of a clean run, found in the bytes camctl sent, with its phase.
std::vector<Call> Campaign::FindCalls(const std::string& sent, std::string* error) const {
  cl::FrameParser parser;
  parser.Feed(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
  cl::Frame frame;
  std::vector<Call> calls;
  uint64_t at = 0;
  bool listed = false;
  while (parser.Next(&frame)) {
    Call c;
    c.start = at;
    c.size = cl::kFrameOverhead + frame.payload.size();
    at += c.size;
    const int command = frame.method == cl::kMethodExchange && frame.payload.size() >= 14
                            ? qv::GetBE16(frame.payload.data() + 12)
                            : -1;
    if (command == 64) listed = true;
    c.phase = command == 64                               ? "list"
              : command == 66                             ? "read"
              : frame.method == cl::kMethodReadObjectInfo ? "describe"
              : frame.method == cl::kMethodDeleteObject   ? "delete"
              : !listed                                   ? "open"
                                                          : "close";
    calls.push_back(c);
  }
  if (at != sent.size() || parser.skippedBytes != 0 || calls.empty())
    *error = "the clean run's bytes are not whole frames";
  return calls;
}

// The places of the cuts: the listing, the first description, the first, middle and last read,
// the first and last removal; the short form fewer.
std::vector<Cut> Campaign::PlanCuts(Line line, Job job, const std::vector<Call>& calls) const {
  auto all = [&](const std::string& phase) {
    std::vector<Call> found;
    for (const Call& c : calls)
      if (c.phase == phase) found.push_back(c);
    return found;
  };
  const std::vector<Call> reads = all("read"), deletes = all("delete"), lists = all("list"),
                          describes = all("describe");
  // The paced line, at 18 s a run, and the short form cut at the middle read and the first removal.
  const bool few = options_.quick || line == Line::kPaced;
  std::vector<Call> places;
  if (job == Job::kPull || (line == Line::kPaced && job == Job::kDelete)) {
    if (!few && !lists.empty()) places.push_back(lists.front());
    if (!few && !describes.empty()) places.push_back(describes[describes.size() / 3]);
    if (!reads.empty()) {
      if (!few) places.push_back(reads.front());
      places.push_back(reads[reads.size() / 2]);
      if (!few) places.push_back(reads.back());
    }
  }
  if (job != Job::kPull && !deletes.empty()) {
    if (!(options_.quick && job == Job::kHeld)) places.push_back(deletes.front());
    if (!few) places.push_back(deletes.back());
    if (job == Job::kHeld && !reads.empty()) places.push_back(reads[reads.size() / 2]);
  }
  std::vector<Kind> kinds = {Kind::kServer, Kind::kFrozen, Kind::kSilent,
                             Kind::kClient, Kind::kBrief,  Kind::kOutage};
  if (line == Line::kPaced) kinds = {Kind::kServer, Kind::kFrozen, Kind::kBrief, Kind::kOutage};
  if (options_.quick && line == Line::kSerial)
    kinds = {Kind::kServer, Kind::kBrief};
  else if (options_.quick && job == Job::kPull)
    kinds = {Kind::kServer, Kind::kClient, Kind::kBrief, Kind::kOutage};
  else if (options_.quick && job == Job::kDelete)
    kinds = {Kind::kServer, Kind::kFrozen};
  else if (options_.quick)
    kinds = {Kind::kServer};
  std::vector<Cut> cuts;
  for (const Call& place : places)
    for (Kind k : kinds)
      for (bool unanswered : {false, true}) {
        // A silence for some tries begins with the first; the short form cuts unanswered only.
        if ((k == Kind::kBrief || k == Kind::kOutage) && unanswered) continue;
        if (options_.quick && !unanswered && k != Kind::kBrief && k != Kind::kOutage) continue;
        if (line == Line::kPaced && !unanswered && k != Kind::kBrief && k != Kind::kOutage)
          continue;
        cuts.push_back({k, unanswered, place});
      }
  return cuts;
}

void Campaign::Count(Row& row, const std::string& label, const Files& camera, const State& before,
                     const State& after, const RunSeen& run, bool cut) {
  const std::vector<Finding> found = Judge(camera, before, after, run);
  ++row.runs;
  row.cutRuns += cut;
  row.files += int(after.disk.size());
  bool exact = true, deleted = true;
  for (const Finding& f : found) {
    ++row.faults[f.fault];
    exact = exact && f.fault != Fault::kNotExact && f.fault != Fault::kLeftOver;
    deleted = deleted && f.fault != Fault::kDeletedUnsafe;
  }
  row.exact += exact;
  row.deletedSafe += deleted ? int(before.card.size() - after.card.size()) : 0;
  row.leftOver += int(after.temporaries.size());
  if (found.empty()) return;
  ++row.failures;
  ++failures_;
  std::cout << "FAIL " << label << ":";
  for (const Finding& f : found) std::cout << " " << Name(f.fault) << ": " << f.text << ";";
  std::cout << std::endl;
}

// The cuts of one job on one line: a clean run recorded, then each cut from a fresh card and
// folder, and the run after it, uncut.
bool Campaign::CutTrials(Line line, Job job, std::string* error) {
  const std::string key = std::string(Name(line)) + " | " + Name(job) + " | cut";
  Row& row = rows_[key];
  order_.push_back(key);
  const auto began = Clock::now();
  RestoreCard();
  PrepareFolder(job, line);
  if (!StartServer(line, {}, error)) return false;
  Carried clean;
  const State start = StateNow(line);
  const RunSeen cleanRun = RunThrough(line, job, nullptr, &clean);
  Count(row, std::string(Name(line)) + ", " + Name(job) + ", no cut", CameraOf(line), start,
        StateNow(line), cleanRun, false);
  if (cleanRun.ended != 0)
    return *error = std::string("the clean ") + Name(job) + " did not succeed", false;
  if (job == Job::kPull && line != Line::kPaced) {
    std::error_code ec;
    fs::remove_all(full_, ec);
    RunProgram({"cp", "-a", dir_.string(), full_.string()});
  }
  if (job == Job::kPull && line == Line::kPaced) {
    std::error_code ec;
    fs::remove_all(fullBurst_, ec);
    RunProgram({"cp", "-a", dir_.string(), fullBurst_.string()});
  }
  const std::vector<Call> calls = FindCalls(clean.sent, error);
  if (!error->empty()) return false;
  for (const Cut& cut : PlanCuts(line, job, calls)) {
    ++row.trials;
    RestoreCard();
    PrepareFolder(job, line);
    if (!server_.Alive() && !StartServer(line, {}, error)) return false;
    const std::string label = std::string(Name(line)) + ", " + Name(job) + ", " + Name(cut.kind) +
                              " " + (cut.unanswered ? "unanswered " : "before ") + cut.call.phase +
                              " at byte " + std::to_string(cut.at());
    State before = StateNow(line);
    Carried carried;
    RunSeen first = RunThrough(line, job, &cut, &carried);
    if (!carried.cutMade) std::cout << "note: " << label << ": cut not reached\n";
    State after = StateNow(line);
    Count(row, label, CameraOf(line), before, after, first, true);
    if (!server_.Alive() && !StartServer(line, {}, error)) return false;
    // The next run, on a line that works: it must finish and fetch exactly the rest.
    Carried next;
    RunSeen second = RunThrough(line, job, nullptr, &next);
    // A --folder run finds nothing to pull in a folder the cut run emptied, and says so (exit 1).
    if (Burst(line) && after.card.empty()) second.mustEnd = false;
    Count(row, label + ", next run", CameraOf(line), after, StateNow(line), second, false);
  }
  row.seconds = MsSince(began) / 1000;
  return true;
}

// Runs over a noisy line, each trial from an empty folder and a whole card, again until one ends
// well (at most five runs); every other trial with --delete.
bool Campaign::NoiseTrials(Line line, int trials, std::string* error) {
  const std::string key = std::string(Name(line)) + " | pull, pull --delete | noise";
  Row& row = rows_[key];
  order_.push_back(key);
  const auto began = Clock::now();
  for (int t = 0; t < trials; ++t) {
    ++row.trials;
    const Job job = t % 2 ? Job::kDelete : Job::kPull;
    RestoreCard();
    PrepareFolder(Job::kPull, line);
    const std::string spec = "seed=" + std::to_string(t + 1) + "," + kNoise;
    if (!StartServer(line, {"--noise", spec}, error)) return false;
    for (int k = 0; k < 5; ++k) {
      const State before = StateNow(line);
      const RunSeen run = RunStraight(line, job);
      Count(row,
            std::string(Name(line)) + ", " + Name(job) + ", noise " + spec + ", run " +
                std::to_string(k + 1),
            CameraOf(line), before, StateNow(line), run, false);
      if (run.ended == 0 || !run.serverAlive) break;
    }
    server_.Stop();
  }
  row.seconds = MsSince(began) / 1000;
  return true;
}

int Campaign::Main() {
  std::string error;
  if (!Setup(&error)) return harness::SetupFailed("pull campaign: " + error);
  std::cout << "card: " << card_.size() << " files, " <<
      [&] {
        size_t n = 0;
        for (const auto& [p, b] : card_) n += b.size();
        return n;
      }() << " bytes; the paced line pulls BR101, "
            << burst_.size() << " files; reply time-out " << options_.timeoutMs << " ms\n\n";
  std::vector<Line> lines;
  for (Line l : {Line::kSocket, Line::kSerial, Line::kPaced})
    if (options_.lines == "all" || options_.lines == Name(l) ||
        (options_.lines == "paced" && l == Line::kPaced))
      lines.push_back(l);
  for (Line line : lines) {
    noisy_ = false;
    for (Job job : {Job::kPull, Job::kDelete, Job::kHeld}) {
      if (options_.quick && line != Line::kSocket && job != Job::kPull) continue;
      if (options_.quick && line == Line::kPaced) continue;
      if (line == Line::kPaced && job == Job::kHeld) continue;
      if (!CutTrials(line, job, &error)) return harness::SetupFailed("pull campaign: " + error);
      server_.Stop();
    }
    if (line == Line::kPaced) continue;
    const int noise = line == Line::kSocket ? options_.noiseRuns : options_.serialNoiseRuns;
    noisy_ = true;
    if (noise > 0 && !NoiseTrials(line, noise, &error))
      return harness::SetupFailed("pull campaign: " + error);
  }
  Table table({"line", "job", "cuts or noise", "trials", "runs", "runs after a cut",
               "byte-exact after the run", "files on disk", "removed, on disk byte-exact",
               "temporaries seen", "faults", "failing runs", "s"});
  for (const std::string& key : order_) {
    const Row& r = rows_[key];
    std::vector<std::string> cells;
    std::istringstream parts(key);
    for (std::string part; std::getline(parts, part, '|');)
      cells.push_back(part.substr(part.find_first_not_of(' '),
                                  part.find_last_not_of(' ') - part.find_first_not_of(' ') + 1));
    std::string faults;
    for (const auto& [f, n] : r.faults)
      faults += (faults.empty() ? "" : ", ") + std::string(Name(f)) + " " + std::to_string(n);
    table.Add({cells[0], cells[1], cells[2], std::to_string(r.trials), std::to_string(r.runs),
               std::to_string(r.cutRuns), std::to_string(r.exact), std::to_string(r.files),
               std::to_string(r.deletedSafe), std::to_string(r.leftOver),
               faults.empty() ? "-" : faults, std::to_string(r.failures), Fixed(r.seconds)});
  }
  std::cout << "\n";
  table.Print(std::cout);
  std::cout << "\n" << failures_ << " failing runs\n";
  return failures_ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "camctl pull and pull --delete of a card of 30 pictures and 11 clips, cut at a call (the "
      "server "
      "killed, frozen, the line silent for good or for some tries, camctl killed) and over a noisy "
      "line "
      "(vcam serve --noise), on the socket, the serial line and the serial line paced at 57600 "
      "bit/s. "
      "After every run each file on disk must be byte-exact with the camera's, no partial or "
      "temporary "
      "file may be left by a run not killed, nothing may be gone from the camera that is not on "
      "disk "
      "byte-exact, and a run after a cut must fetch exactly the rest. Exits 1 on any failing run, "
      "2 when "
      "it cannot set itself up.",
      "campaign_pull"};
  app.add_flag("--short", o.quick,
               "CI: the middle read and the first removal on the socket, the middle read on the "
               "serial line, "
               "fewer kinds, no paced line; 2 noisy trials on the socket and 1 on the serial line, "
               "of the burst "
               "folder");
  app.add_option("--line", o.lines, "socket, serial, paced or all (default all)")
      ->check(CLI::IsMember({"socket", "serial", "paced", "all"}));
  app.add_option("--noise-runs", o.noiseRuns, "Noisy trials on the socket (default 20)")
      ->check(CLI::Range(0, 10000));
  app.add_option("--serial-noise-runs", o.serialNoiseRuns,
                 "Noisy trials on the serial line (default 5)")
      ->check(CLI::Range(0, 10000));
  app.add_option("--timeout-ms", o.timeoutMs,
                 "The PC's reply time-out, QVCAM_LINK_TIMEOUT_MS (default 250)")
      ->check(CLI::Range(50, 600000));
  app.add_flag("--keep", o.keep, "Keep the scratch folder");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 64;
  }
  if (o.lines == "paced") o.lines = "serial paced";
  if (o.quick) {
    if (app.count("--noise-runs") == 0) o.noiseRuns = 2;
    if (app.count("--serial-noise-runs") == 0) o.serialNoiseRuns = 1;
  }
  ::setenv("QVCAM_LINK_TIMEOUT_MS", std::to_string(o.timeoutMs).c_str(), 1);
  ::signal(SIGPIPE, SIG_IGN);
  Campaign campaign(o);
  return campaign.Main();
}
