// Link cuts: the update's four-file upload through the camera object, cut before every 5120-byte
// block, in the middle of it, and after the camera took it but before its answer came back;
// each cut made three ways: the server killed (and started again on the same camera folder), the
// line closed under the program, the program killed. For every cut: the time to the error, no
// hang, no crash, no file reported written that is not whole on the card, and the next program
// opens the camera and reads its status at once. Then the installer is shown every card the cuts
// left behind and must refuse every incomplete set.
//
// The program talks to `vcam serve` over its local socket through a relay in this process, which
// counts the program's bytes and makes the cut at an exact byte.
#include <sys/socket.h>
#include <sys/un.h>

#include <CLI/CLI.hpp>

#include "campaigns/linkkit/linkkit.h"
#include "common/byteorder.h"
#include "common/camlink.h"
#include "common/camlink_publish.h"

namespace {
using namespace linkkit;
namespace cl = qv::camlink;

enum class Kind { kServer, kLine, kClient };
enum class Where { kBefore, kMid, kUnanswered };
const char* Name(Kind k) {
  return k == Kind::kServer ? "server killed" : k == Kind::kLine ? "line closed" : "client killed";
}
const char* Name(Where w) {
  return w == Where::kBefore ? "before block" : w == Where::kMid ? "mid-block" : "block unanswered";
}

// One write request in the program's byte stream.
struct Block {
  int file = 0, index = 0;
  uint64_t start = 0, size = 0;
};

struct Cut {
  Kind kind;
  Where where;
  Block block;
  uint64_t at() const {
    return where == Where::kBefore ? block.start
         : where == Where::kMid    ? block.start + block.size / 2
                                   : block.start + block.size;
  }
};

struct Options {
  bool quick = false;
  bool keep = false;
  size_t firmwareBytes = 60000;
  size_t installerRuns = 0;  // distinct card states shown to the installer; 0 all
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

bool SendAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= size_t(n);
  }
  return true;
}

// What one upload through the relay came to.
struct Run {
  bool reported = false;  // the program wrote its result
  UploadResult result;
  int ended = -1;  // the program's exit status, or 128 + signal
  bool hang = false;
  bool cutMade = false;
  int64_t cutNs = 0;
  std::string sent;  // the program's bytes, when recording
};

class Campaign {
 public:
  explicit Campaign(const Options& o) : options_(o), scratch_("qv-linkcuts", o.keep) {}

  int Main();

 private:
  bool Setup(std::string* error);
  bool StartServer(std::string* error) {
    return server_.Start(cam_, serverRun_, {"--usb"}, error);
  }
  Run Upload(const Cut* cut, bool record);
  bool FindBlocks(const std::string& sent, std::string* error);
  void RestoreCard();
  // The card's four files, each absent ("-"), whole, or the length of the start it holds;
  // *damaged when a file holds anything else, *whole when all four are whole.
  std::string CardState(bool* damaged, bool* whole) const;
  // The installer's verdicts on the card as it stands: fwpkg verify's exit status, and whether
  // `vcam run` changed the flash.
  void ShowInstaller(int* verify, bool* flashChanged, std::string* detail);
  int64_t BudgetMs() const {
    const cl::LinkTiming t = cl::TimingFromEnvironment();
    return int64_t(t.retries + 1) * t.replyTimeoutMs + 2000;
  }

  Options options_;
  Scratch scratch_;
  fs::path cam_, serverRun_, clientRun_, proxy_, pkg_, keys_;
  std::string installer_[2];  // UPDATE.CAM and UPDATE.CRS as the card first held them
  Server server_;
  Package package_;
  int listener_ = -1;
  std::vector<Block> blocks_;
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
  int result[2];
  if (::pipe2(result, O_CLOEXEC) != 0) return run;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(result[0]);
    ::setenv("QVCAM_RUNTIME_DIR", clientRun_.c_str(), 1);
    const std::string line = UploadPackage(package_, fwl::kLinkUsb, 0).Line();
    [[maybe_unused]] ssize_t n = ::write(result[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(result[1]);
  int down = -1, up = -1, pipe = result[0];
  auto closeLine = [&] {
    if (down >= 0) ::close(std::exchange(down, -1));
    if (up >= 0) ::close(std::exchange(up, -1));
  };
  uint64_t sent = 0;
  bool awaitingReply = false, childDone = false;
  cl::FrameParser reply;
  std::string text;
  auto deadline = Clock::now() + std::chrono::seconds(120);
  auto makeCut = [&] {
    run.cutNs = NowNs();
    if (cut->kind == Kind::kServer) server_.Stop(SIGKILL);
    if (cut->kind == Kind::kClient) ::kill(child, SIGKILL);
    closeLine();
    run.cutMade = true;
    deadline = Clock::now() + std::chrono::milliseconds(BudgetMs());
  };
  std::vector<uint8_t> buf(1 << 16);
  while (!childDone || pipe >= 0) {
    std::vector<pollfd> fds = {{listener_, POLLIN, 0}, {down, POLLIN, 0}, {up, POLLIN, 0}, {pipe, POLLIN, 0}};
    ::poll(fds.data(), fds.size(), 10);
    if (down >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(down, buf.data(), buf.size());
      if (n <= 0) {
        closeLine();
      } else {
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
        if (pass > 0 && up >= 0 && !SendAll(up, buf.data(), pass)) closeLine();
        sent += pass;
        if (cutNow && cut->where == Where::kUnanswered) awaitingReply = true;
        else if (cutNow) makeCut();
      }
    }
    if (up >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(up, buf.data(), buf.size());
      if (n <= 0) {
        closeLine();
      } else if (awaitingReply) {
        // The camera has taken the block and answered; the answer is lost with the cut.
        reply.Feed(buf.data(), size_t(n));
        cl::Frame frame;
        if (reply.Next(&frame)) {
          awaitingReply = false;
          makeCut();
        }
      } else if (down >= 0 && !SendAll(down, buf.data(), size_t(n))) {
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
    if (fds[0].revents & POLLIN) {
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
      }
    }
    if (Clock::now() > deadline && !childDone) {
      run.hang = true;
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      childDone = true;
      run.ended = Ended(status);
    }
  }
  closeLine();
  run.reported = UploadResult::FromLine(text, &run.result);
  return run;
}

// The write requests of a whole upload, found in the bytes the program sent.
bool Campaign::FindBlocks(const std::string& sent, std::string* error) {
  cl::FrameParser parser;
  parser.Feed(reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
  cl::Frame frame;
  uint64_t at = 0;
  int file = 0, index = 0;
  while (parser.Next(&frame)) {
    const uint64_t size = cl::kFrameOverhead + frame.payload.size();
    if (frame.method == cl::kMethodExchange && frame.payload.size() >= 14 &&
        qv::GetBE16(frame.payload.data() + 4 + 8) == 71) {
      if (file >= 4) return *error = "more write requests than the package has blocks", false;
      blocks_.push_back({file, index, at, size});
      if (size_t(++index) == package_.Blocks(file)) ++file, index = 0;
    }
    at += size;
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

  // A whole upload, recorded: where each block's request lies, and what a clean run takes.
  RestoreCard();
  const Run clean = Upload(nullptr, true);
  bool damaged = false, whole = false;
  const std::string cleanState = CardState(&damaged, &whole);
  if (!clean.reported || !clean.result.Succeeded() || !whole) {
    std::cerr << "linkcuts: the upload without a cut did not succeed: " << clean.result.Line() << cleanState << "\n";
    return 2;
  }
  if (!FindBlocks(clean.sent, &error)) {
    std::cerr << "linkcuts: " << error << "\n";
    return 2;
  }
  double normalMs = 0;
  if (OpenAndStatus(fwl::kLinkUsb, 0, &normalMs) != 0) {
    std::cerr << "linkcuts: open and status fail without a cut\n";
    return 2;
  }
  int verify = 0;
  bool flashChanged = false;
  std::string detail;
  ShowInstaller(&verify, &flashChanged, &detail);
  if (verify != 0 || !flashChanged) {
    std::cerr << "linkcuts: the installer does not take the whole package (verify " << verify << ", " << detail
              << ")\n";
    return 2;
  }
  // The next program must get every answer at its first try: a request lost or swallowed by
  // what the cut left would cost it a whole reply time-out. The bound leaves room for a busy
  // machine below that.
  const double nextBoundMs = 0.8 * cl::TimingFromEnvironment().replyTimeoutMs;
  std::cout << "package: " << package_.contents[0].size() << " + " << package_.contents[1].size() << " + "
            << package_.contents[2].size() << " + " << package_.contents[3].size() << " bytes, "
            << blocks_.size() << " blocks; clean upload " << Fixed(clean.result.seconds * 1000) << " ms; open + status "
            << Fixed(normalMs) << " ms (bound after a cut " << Fixed(nextBoundMs, 0) << " ms); time-out budget " << BudgetMs()
            << " ms\n";

  // The cuts: every block, or the first, one in the middle and the last.
  std::vector<Block> chosen = blocks_;
  if (options_.quick) chosen = {blocks_.front(), blocks_[blocks_.size() / 2], blocks_.back()};
  std::vector<Cut> cuts;
  for (Kind k : {Kind::kServer, Kind::kLine, Kind::kClient})
    for (Where w : {Where::kBefore, Where::kMid, Where::kUnanswered})
      for (const Block& b : chosen) cuts.push_back({k, w, b});

  struct Row {
    int cuts = 0, errors = 0, hangs = 0, crashes = 0, falseSuccess = 0, damaged = 0, slowNext = 0, notMade = 0;
    double maxErrorMs = 0, maxNextMs = 0;
  };
  std::map<std::pair<int, int>, Row> rows;
  std::map<std::string, std::vector<size_t>> states;  // card state -> the cuts that left it
  int failures = 0;
  for (const Cut& cut : cuts) {
    RestoreCard();
    if (!server_.Alive() && !StartServer(&error)) {
      std::cerr << "linkcuts: " << error << "\n";
      return 2;
    }
    const Run run = Upload(&cut, false);
    const std::string label = std::string(Name(cut.kind)) + ", " + Name(cut.where) + " " +
                              std::to_string(cut.block.index) + " of file " + std::to_string(cut.block.file + 1);
    Row& row = rows[{int(cut.kind), int(cut.where)}];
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
        if (ms > double(BudgetMs())) faults.push_back("error after " + Fixed(ms) + " ms");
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
    const int16_t next = OpenAndStatus(fwl::kLinkUsb, 0, &nextMs);
    row.maxNextMs = std::max(row.maxNextMs, nextMs);
    if (next != 0 || nextMs > nextBoundMs) {
      ++row.slowNext;
      faults.push_back("next program: " + std::to_string(next) + " after " + Fixed(nextMs) + " ms");
    }
    states[state].push_back(size_t(&cut - cuts.data()));
    if (!faults.empty()) {
      ++failures;
      std::cout << "FAIL " << label << ":";
      for (const std::string& f : faults) std::cout << " " << f << ";";
      std::cout << "\n";
    }
  }

  std::cout << "\nCuts (" << cuts.size() << "), by kind and place:\n\n";
  Table table({"cut", "where", "cuts", "errors reported", "max ms cut to error", "hangs", "crashes",
               "false successes", "damaged cards", "next open + status, max ms", "failures"});
  for (const auto& [key, row] : rows) {
    const bool killed = key.first == int(Kind::kClient);
    const int rowFailures = row.hangs + row.crashes + row.falseSuccess + row.damaged + row.slowNext + row.notMade;
    table.Add({Name(Kind(key.first)), Name(Where(key.second)), std::to_string(row.cuts),
               killed ? "(killed)" : std::to_string(row.errors),
               killed || row.errors == 0 ? "-" : Fixed(row.maxErrorMs), std::to_string(row.hangs),
               std::to_string(row.crashes), std::to_string(row.falseSuccess), std::to_string(row.damaged),
               Fixed(row.maxNextMs), std::to_string(rowFailures)});
  }
  table.Print(std::cout);

  // The installer on every card state the cuts left (or a few of them).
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
  std::cout << "\n" << cuts.size() << " cuts, " << states.size() << " card states, " << failures << " failures\n";
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "Cuts the update's four-file upload (through the camera object, over the virtual camera's "
      "socket) before, in the middle of, and after every 5120-byte block, three ways: the server "
      "killed and started again, the line closed, the program killed. Checks every cut for hangs, "
      "crashes, files reported written that are not whole, and that the next program connects at "
      "once; then shows the installer every card state left and checks that it refuses each. "
      "Prints tables of the outcomes; exits 1 when any outcome is a failure.",
      "campaign_linkcuts"};
  app.add_flag("--short", o.quick, "Three blocks (first, middle, last) and three card states: for CI");
  app.add_option("--firmware-bytes", o.firmwareBytes,
                 "Bytes of firmware image in the package (default 60000)");
  app.add_option("--installer-runs", o.installerRuns,
                 "Card states shown to the installer (default all; 3 with --short)");
  app.add_flag("--keep", o.keep, "Keep the scratch folder");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 64;
  }
  if (o.quick && app.count("--installer-runs") == 0) o.installerRuns = 3;
  ::signal(SIGPIPE, SIG_IGN);
  Campaign campaign(o);
  return campaign.Main();
}
