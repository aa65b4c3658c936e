// Soak, link level: this campaign reaches the link itself on purpose, a bare CameraLink and the
// protocol's transfers, not the camera session, since what it measures is the link code's own
// memory and descriptors over many thousands of requests and connections.
//
// One `vcam serve` answers 10,000 requests (status reads, property gets, listings, file
// reads and writes of one to four blocks) and 500 connect-disconnect cycles on its socket and its
// serial line, while the resident size and open descriptors of both sides are read: the server's
// and this process's, which runs the PC's link code (and its heap in use): before, after the
// warm-up (the first tenth) and at the end. The campaign fails when a request fails or outlives
// its deadline, the server ends, either side's resident size (or the PC's heap) grows after the
// warm-up by more than the bound per request, or either holds more descriptors than after it.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <CLI/CLI.hpp>

#include "campaigns/linkkit/linkkit.h"
#include "campaigns/soak/judge.h"
#include "common/camlink.h"
#include "common/fourcc.h"
#include "fwloader/protocol/packet.h"
#include "fwloader/protocol/transfer.h"

namespace {
using namespace linkkit;
using soak::Reading;
namespace cl = qv::camlink;

struct Options {
  bool keep = false;
  int requests = 10000;
  int cycles = 500;
  // Growth allowed after the warm-up: bytes a request, plus a fixed slack for the allocator's
  // and the pages' rounding. 2 bytes a request over 9,000 requests and 16 KiB: 33.6 KiB, so a
  // leak of 8 bytes a request (70 KiB) fails.
  double boundBytesPerRequest = 2;
  long slackKiB = 16;
  int deadlineMs = 0;  // a request or cycle still running after this is a hang (0: the link's budget)
};

// Bytes of heap in use in this process (0 where the allocator does not tell).
long HeapBytes() {
  const struct mallinfo2 m = ::mallinfo2();
  return long(m.uordblks + m.hblkhd);
}

// The size of each of the ten files: 100 bytes to four blocks of 5120, fixed by its name.
size_t FileBytes(const std::string& name) {
  static const size_t kSizes[10] = {100, 1000, 5119, 5120, 5121, 9000, 10240, 12345, 15361, 20480};
  return kSizes[(name[name.size() - 5] - '0') % 10];
}

int OpenDescriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

const char* kCycles[6] = {"socket closed",
                          "serial closed",
                          "socket left open",
                          "serial left open",
                          "serial killed in a request",
                          "socket killed in a request"};

const char* kOps[] = {"status read", "property get", "listing", "file read (1 to 4 blocks)",
                      "file write (1 to 4 blocks)"};

// Ends the campaign when one request runs past the deadline: a hang never returns to be counted.
class Watchdog {
 public:
  explicit Watchdog(int deadlineMs) : deadlineMs_(deadlineMs), thread_([this] { Watch(); }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }
  void Begin(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    what_ = what;
    deadline_ = qv::Deadline::InMilliseconds(deadlineMs_);
    running_ = true;
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }

 private:
  void Watch() {
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::lock_guard<std::mutex> lock(mutex_);
      if (!running_ || !deadline_.Expired()) continue;
      std::cout << "FAIL " << what_ << " still running after " << deadlineMs_
                << " ms: a hang (deadline per request)" << std::endl;
      std::_Exit(1);
    }
  }
  const int deadlineMs_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  bool running_ = false;
  qv::Deadline deadline_ = qv::Deadline::Never();
  std::string what_;
  std::thread thread_;
};

class Soak {
 public:
  explicit Soak(const Options& o) : o_(o), scratch_("qv-soak", o.keep), random_(7) {}
  int Main();

 private:
  // The plan: the camera served on its socket and serial line, this process's link to it open,
  // and every file written once.
  bool Setup(std::string* error);
  // The execution: requests in turn on the one link, connect-disconnect cycles among them.
  void Request(Watchdog& watchdog);
  void Cycle(Watchdog& watchdog);
  int32_t KilledInARequest(bool serial);
  void Read(const char* when) {
    readings_.push_back({when, ResidentKiB(server_.pid()), OpenDescriptors(server_.pid()),
                         ResidentKiB(::getpid()), OpenDescriptors(::getpid()), HeapBytes(),
                         requests_, cycles_});
  }
  void Fail(const std::string& what) {
    if (++failures_ <= 10) std::cout << "FAIL " << what << "\n";
  }
  // The report, and the verdicts on the readings.
  void Report(double seconds);

  const Options o_;
  Scratch scratch_;
  Server server_;
  fwl::CameraLink link_;
  int com_ = 0;
  std::mt19937 random_;
  std::map<std::string, std::string> written_;  // the files' bytes, to check the reads against
  std::vector<Reading> readings_;
  int failures_ = 0, requests_ = 0, cycles_ = 0, cycleFailures_ = 0;
  int opFailures_[5] = {}, opCounts_[5] = {};
  int cycleCounts_[6] = {};
};

bool Soak::Setup(std::string* error) {
  const fs::path run = scratch_.path() / "run", cam = scratch_.path() / "cam";
  ::setenv("QVCAM_RUNTIME_DIR", run.c_str(), 1);
  const Ran created = RunProgram({VcamProgram(), "create", cam.string(), "--model", "qv410",
                                  "--installer", "--pictures", "5"});
  if (created.code != 0) return *error = "vcam create: " + created.out, false;
  if (!server_.Start(cam, run, {}, error)) return false;
  com_ = std::atoi(server_.Listening("com").c_str());
  fwl::RegisterStandardControls();
  Read("before");
  link_.SetLinkType(fwl::kLinkUsb);
  if (link_.Open(true) != 0) return *error = "the link does not open", false;
  // Every file written once before the count starts: from then on the files this process keeps
  // to check the reads against hold the same sizes, so its own data does not grow.
  for (int k = 0; k < 10; ++k) {
    const std::string name = "/SOAK/S" + std::to_string(k) + ".BIN";
    const std::string data = RandomBytes(FileBytes(name), uint32_t(k));
    const int32_t length = int32_t(data.size());
    if (fwl::UploadFile(link_, fwl::kKindFile, name.c_str(), data.data(), &length, nullptr,
                        nullptr) != 0)
      return *error = "the first write of " + name + " failed", false;
    written_[name] = data;
  }
  return true;
}

// The next request in turn: a status read, a property get, a listing, a file read (checked
// against what was written) or a file write.
void Soak::Request(Watchdog& watchdog) {
  const int op = requests_ % 5;
  ++opCounts_[op];
  int32_t rc = 0;
  const std::string name = "/SOAK/S" + std::to_string(random_() % 10) + ".BIN";
  watchdog.Begin(std::string(kOps[op]) + " " + std::to_string(requests_ + 1));
  uint32_t words[64] = {};
  if (op == 0 || (op == 3 && !written_.count(name))) {
    // Nothing there yet to read: a read of the status instead keeps the count of requests.
    rc = link_.ReadStatusRecord(words);
  } else if (op == 1) {
    fwl::PropertyRecord* record = nullptr;
    rc = link_.GetProperty(int32_t(qv::FourCC("flty")), &record);
    std::free(record);
  } else if (op == 2) {
    int32_t count = 0;
    fwl::ObjectSpec* objects = nullptr;
    rc = link_.ListStoredObjects(nullptr, &count, &objects);
    if (rc == 0 && count < 5) rc = -1;
    std::free(objects);
  } else if (op == 3) {
    std::string back(written_[name].size(), '\0');
    const int32_t capacity = int32_t(back.size());
    rc = fwl::DownloadFile(link_, fwl::kKindFile, name.c_str(), back.data(), &capacity, nullptr,
                           nullptr);
    if (rc == 0 && back != written_[name]) rc = -1;
  } else {
    const std::string data = RandomBytes(FileBytes(name), uint32_t(requests_));
    const int32_t length = int32_t(data.size());
    rc = fwl::UploadFile(link_, fwl::kKindFile, name.c_str(), data.data(), &length, nullptr,
                         nullptr);
    if (rc == 0) written_[name] = data;
  }
  watchdog.End();
  ++requests_;
  if (rc != 0) {
    ++opFailures_[op];
    Fail(std::string(kOps[op]) + " " + std::to_string(requests_) + ": " + std::to_string(rc));
  }
}

// A program's visit, each way a program ends on each line in turn: socket and serial closing
// their link, socket and serial ending with it left open, then serial and socket killed in the
// middle of a request (the kill lands within a millisecond of the start of a write of four blocks,
// in a child process of its own).
void Soak::Cycle(Watchdog& watchdog) {
  static const bool kSerial[6] = {false, true, false, true, true, false};
  const int way = cycles_ % 6;
  const bool serial = kSerial[way], leftOpen = way == 2 || way == 3, killed = way >= 4;
  ++cycleCounts_[way];
  const std::string what = std::string(kCycles[way]) + " cycle " + std::to_string(cycles_ + 1);
  watchdog.Begin(what);
  int32_t rc = 0;
  if (killed) {
    rc = KilledInARequest(serial);
  } else {
    fwl::CameraLink other;
    other.SetLinkType(serial ? fwl::kLinkSerial : fwl::kLinkUsb);
    if (serial) other.SetPort(com_);
    rc = other.Open(true);
    uint32_t words[64] = {};
    if (rc == 0) rc = other.ReadStatusRecord(words);
    if (rc == 0 && !leftOpen) rc = other.Open(false);
  }
  if (rc != 0) {
    ++cycleFailures_;
    Fail(what + ": " + std::to_string(rc));
  }
  watchdog.End();
  ++cycles_;
}

// A program that opens the link, reads the status and starts writing a file of four blocks, and
// is killed a moment (0 to 1 ms) into the write. 0 when it got that far and was killed there.
int32_t Soak::KilledInARequest(bool serial) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const std::string data = RandomBytes(20480, uint32_t(cycles_));
  const int com = com_;
  harness::Child program;
  const bool forked = program.Fork([&] {
    ::close(ready[0]);
    fwl::CameraLink link;
    link.SetLinkType(serial ? fwl::kLinkSerial : fwl::kLinkUsb);
    if (serial) link.SetPort(com);
    uint32_t words[64] = {};
    if (link.Open(true) != 0 || link.ReadStatusRecord(words) != 0) return std::string("no link");
    const char go = 1;
    if (::write(ready[1], &go, 1) != 1) return std::string("no pipe");
    const int32_t length = int32_t(data.size());
    fwl::UploadFile(link, fwl::kKindFile, "/SOAK/KILLED.BIN", data.data(), &length, nullptr,
                    nullptr);
    // Written whole before the kill: wait for it rather than end on our own.
    for (;;) ::pause();
  });
  ::close(ready[1]);
  char go = 0;
  pollfd p{ready[0], POLLIN, 0};
  const bool started = forked && ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &go, 1) == 1;
  ::close(ready[0]);
  if (started) ::usleep(useconds_t(random_() % 1000));
  program.Kill();
  return started ? 0 : -1;
}

void Soak::Report(double seconds) {
  std::cout << requests_ << " requests and " << cycles_ << " connect-disconnect cycles in "
            << Fixed(seconds, 1) << " s (" << Fixed(requests_ / seconds, 0)
            << " requests/s, cycles included)\n\nRequests:\n\n";
  Table ops({"request", "count", "failed"});
  for (int i = 0; i < 5; ++i)
    ops.Add({kOps[i], std::to_string(opCounts_[i]), std::to_string(opFailures_[i])});
  ops.Add({"connect-disconnect (socket, serial)", std::to_string(cycles_),
           std::to_string(cycleFailures_)});
  for (int i = 0; i < 6; ++i)
    ops.Add({std::string("  ") + kCycles[i], std::to_string(cycleCounts_[i]), ""});
  ops.Print(std::cout);

  std::cout << "\nResident size and descriptors of the server and of this process (the PC's link code), and "
               "the PC's heap in use:\n\n";
  Table mem({"when", "requests", "cycles", "server VmRSS KiB", "server descriptors", "PC VmRSS KiB",
             "PC descriptors", "PC heap bytes"});
  for (const Reading& r : readings_)
    mem.Add({r.when, std::to_string(r.requests), std::to_string(r.cycles), std::to_string(r.rss), std::to_string(r.fds),
             std::to_string(r.pcRss), std::to_string(r.pcFds), std::to_string(r.pcHeap)});
  mem.Print(std::cout);
  const soak::Verdict v = soak::JudgeReadings(readings_[0], readings_[1], readings_.back(),
                                              {o_.boundBytesPerRequest, o_.slackKiB});
  std::cout << "\n";
  for (const soak::Growth& g : v.growth) {
    std::cout << g.what << " grew by " << Fixed(g.grownBytes / 1024, 1)
              << " KiB after the warm-up: " << Fixed(g.grownBytes / std::max(1, v.counted), 2)
              << " bytes a request (bound " << Fixed(v.boundBytes / 1024, 1)
              << " KiB: " << Fixed(o_.boundBytesPerRequest, 1) << " bytes a request over "
              << v.counted << " requests and cycles, + " << o_.slackKiB << " KiB)\n";
    if (g.over) Fail(std::string(g.what) + " grew beyond the bound");
  }
  for (const std::string& f : v.faults) Fail(f);
  // What this run could have failed: a verdict nothing reached is shown as such.
  std::cout << "\nVerdicts this run could have failed:\n";
  auto reached = [](int n) { return n > 0 ? std::to_string(n) : std::string("NOT REACHED"); };
  std::cout << "  every request answered, reads as written (requests): " << reached(requests_)
            << "\n"
            << "  every connection served, however it ended (cycles): " << reached(cycles_) << "\n";
  for (int i = 0; i < 6; ++i)
    std::cout << "    " << kCycles[i] << ": " << reached(cycleCounts_[i]) << "\n";
  std::cout << "  no descriptor kept of a connection gone (connections): " << reached(cycles_ + 1)
            << "\n"
            << "  memory within its bound after the warm-up (requests and cycles): "
            << reached(v.counted) << "\n";
  std::cout << failures_ << " failures\n";
}

int Soak::Main() {
  std::string error;
  if (!Setup(&error)) return harness::SetupFailed("soak: " + error);
  const cl::LinkTiming timing = cl::TimingFromEnvironment();
  // The longest an honest request takes: every try waits its time-out (a listing's or a
  // block's bytes take no time on the socket); then room for a busy machine.
  const int deadlineMs =
      o_.deadlineMs > 0 ? o_.deadlineMs : (timing.retries + 1) * timing.replyTimeoutMs + 2000;
  Watchdog watchdog(deadlineMs);
  const auto start = Clock::now();
  const int warmRequests = o_.requests / 10, warmCycles = o_.cycles / 10;
  const int requestsPerCycle = std::max(1, o_.requests / std::max(1, o_.cycles));
  while (requests_ < o_.requests || cycles_ < o_.cycles) {
    if (requests_ < o_.requests) Request(watchdog);
    if (cycles_ < o_.cycles && (requests_ % requestsPerCycle == 0 || requests_ >= o_.requests))
      Cycle(watchdog);
    if (readings_.size() == 1 && requests_ >= warmRequests && cycles_ >= warmCycles)
      Read("after warm-up");
    if (!server_.Alive()) {
      Fail("the server ended " + std::to_string(server_.endedWith()));
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  link_.Open(false);
  if (readings_.size() == 1) Read("after warm-up");
  // The server has had time to see the last link go.
  ::usleep(200000);
  Read("end");
  Report(seconds);
  return failures_ == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{
      "One vcam serve (socket and serial) answers N requests on one socket link (status reads, "
      "property gets, listings, small reads and writes in turn) and connect-disconnect cycles, "
      "socket and serial in turn, every fourth ending without a close. The server's resident size "
      "(VmRSS) and open descriptors, and those of this process which runs the PC's link code (with "
      "its heap in use), are read before, after the warm-up (the first tenth) and at the end. Exits "
      "1 when a request fails or outlives its deadline, the server ends, a resident size or the "
      "heap grows after the warm-up by more than the bound per request, or a side holds more "
      "descriptors at the end.",
      "campaign_soak"};
  bool quick = false;
  app.add_flag("--short", quick, "1000 requests and 300 cycles: for CI");
  app.add_option("--requests", o.requests, "Requests (default 10000)")->check(CLI::Range(10, 100000000));
  app.add_option("--cycles", o.cycles, "Connect-disconnect cycles (default 500)")->check(CLI::NonNegativeNumber);
  app.add_option("--bound-bytes", o.boundBytesPerRequest,
                 "Growth allowed after the warm-up, in bytes a request or cycle (default 2)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--slack-kib", o.slackKiB, "Growth allowed after the warm-up whatever the count (default 16)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--deadline-ms", o.deadlineMs,
                 "A request still running after this is a hang (default: (retries + 1) x reply time-out + 2 s)")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--keep", o.keep, "Keep the scratch folder");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 64;
  }
  if (quick) {
    if (app.count("--requests") == 0) o.requests = 1000;
    if (app.count("--cycles") == 0) o.cycles = 300;
  }
  ::signal(SIGPIPE, SIG_IGN);
  return Soak(o).Main();
}
