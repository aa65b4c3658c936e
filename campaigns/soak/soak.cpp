// Soak: one `vcam serve` answers 10,000 requests (status reads, property gets, listings, file
// reads and writes of one to four blocks) and 500 connect-disconnect cycles on its socket and its
// serial line, while the resident size and open descriptors of both sides are read: the server's
// and this process's, which runs the PC's link code (and its heap in use): before, after the
// warm-up (the first tenth) and at the end. The campaign fails when a request fails or outlives
// its deadline, the server ends, either side's resident size (or the PC's heap) grows after the
// warm-up by more than the bound per request, or either holds more descriptors than after it.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <CLI/CLI.hpp>

#include "campaigns/linkkit/linkkit.h"
#include "common/camlink.h"
#include "common/fourcc.h"
#include "fwloader/protocol/packet.h"
#include "fwloader/protocol/transfer.h"

namespace {
using namespace linkkit;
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
    since_ = NowNs();
  }
  void End() { since_ = 0; }

 private:
  void Watch() {
    while (!done_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const int64_t since = since_;
      if (since == 0 || NowNs() - since <= int64_t(deadlineMs_) * 1000000) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      std::cout << "FAIL " << what_ << " still running after " << deadlineMs_
                << " ms: a hang (deadline per request)" << std::endl;
      std::_Exit(1);
    }
  }
  const int deadlineMs_;
  std::atomic<bool> done_{false};
  std::atomic<int64_t> since_{0};
  std::mutex mutex_;
  std::string what_;
  std::thread thread_;
};

int Run(const Options& o) {
  Scratch scratch("qv-soak", o.keep);
  const fs::path run = scratch.path() / "run", cam = scratch.path() / "cam";
  ::setenv("QVCAM_RUNTIME_DIR", run.c_str(), 1);
  const Ran created =
      RunProgram({VcamProgram(), "create", cam.string(), "--model", "qv410", "--installer", "--pictures", "5"});
  if (created.code != 0) {
    std::cerr << "soak: vcam create: " << created.out;
    return 2;
  }
  Server server;
  std::string error;
  if (!server.Start(cam, run, {}, &error)) {
    std::cerr << "soak: " << error << "\n";
    return 2;
  }
  const int com = std::atoi(server.Listening("com").c_str());
  fwl::RegisterStandardControls();

  struct Reading {
    const char* when;
    long rss;
    int fds;
    long pcRss;
    int pcFds;
    long pcHeap;
    int requests, cycles;
  };
  std::vector<Reading> readings;
  auto read = [&](const char* when, int requests, int cycles) {
    readings.push_back({when, ResidentKiB(server.pid()), OpenDescriptors(server.pid()), ResidentKiB(::getpid()),
                        OpenDescriptors(::getpid()), HeapBytes(), requests, cycles});
  };
  read("before", 0, 0);

  // The small files the reads and writes go round: ten names, a few hundred bytes each.
  std::mt19937 random(7);
  std::map<std::string, std::string> written;
  int failures = 0, requests = 0, cycles = 0;
  int opFailures[5] = {}, opCounts[5] = {};
  int cycleFailures = 0;
  auto fail = [&](const std::string& what) {
    if (++failures <= 10) std::cout << "FAIL " << what << "\n";
  };

  const cl::LinkTiming timing = cl::TimingFromEnvironment();
  // The longest an honest request takes: every try waits its time-out (a listing's or a
  // block's bytes take no time on the socket); then room for a busy machine.
  const int deadlineMs = o.deadlineMs > 0 ? o.deadlineMs : (timing.retries + 1) * timing.replyTimeoutMs + 2000;
  Watchdog watchdog(deadlineMs);
  fwl::CameraLink link;
  link.SetLinkType(fwl::kLinkUsb);
  if (link.Open(true) != 0) {
    std::cerr << "soak: the link does not open\n";
    return 2;
  }
  // Every file written once before the count starts: from then on the files this process keeps
  // to check the reads against hold the same sizes, so its own data does not grow.
  for (int k = 0; k < 10; ++k) {
    const std::string name = "/SOAK/S" + std::to_string(k) + ".BIN";
    const std::string data = RandomBytes(FileBytes(name), uint32_t(k));
    const int32_t length = int32_t(data.size());
    if (fwl::UploadFile(link, fwl::kKindFile, name.c_str(), data.data(), &length, nullptr, nullptr) != 0) {
      std::cerr << "soak: the first write of " << name << " failed\n";
      return 2;
    }
    written[name] = data;
  }
  const auto start = Clock::now();
  const int warmRequests = o.requests / 10, warmCycles = o.cycles / 10;
  const int requestsPerCycle = std::max(1, o.requests / std::max(1, o.cycles));
  while (requests < o.requests || cycles < o.cycles) {
    if (requests < o.requests) {
      const int op = requests % 5;
      ++opCounts[op];
      int32_t rc = 0;
      const std::string name = "/SOAK/S" + std::to_string(random() % 10) + ".BIN";
      watchdog.Begin(std::string(kOps[op]) + " " + std::to_string(requests + 1));
      switch (op) {
        case 0: {
          uint32_t words[64] = {};
          rc = link.ReadStatusRecord(words);
          break;
        }
        case 1: {
          fwl::PropertyRecord* record = nullptr;
          rc = link.GetProperty(int32_t(qv::FourCC("flty")), &record);
          std::free(record);
          break;
        }
        case 2: {
          int32_t count = 0;
          fwl::ObjectSpec* objects = nullptr;
          rc = link.ListStoredObjects(nullptr, &count, &objects);
          if (rc == 0 && count < 5) rc = -1;
          std::free(objects);
          break;
        }
        case 3: {
          if (!written.count(name)) {
            // Nothing there yet: a read of the status instead keeps the count of requests.
            uint32_t words[64] = {};
            rc = link.ReadStatusRecord(words);
            break;
          }
          std::string back(written[name].size(), '\0');
          const int32_t capacity = int32_t(back.size());
          rc = fwl::DownloadFile(link, fwl::kKindFile, name.c_str(), back.data(), &capacity, nullptr, nullptr);
          if (rc == 0 && back != written[name]) rc = -1;
          break;
        }
        case 4: {
          const std::string data = RandomBytes(FileBytes(name), uint32_t(requests));
          const int32_t length = int32_t(data.size());
          rc = fwl::UploadFile(link, fwl::kKindFile, name.c_str(), data.data(), &length, nullptr, nullptr);
          if (rc == 0) written[name] = data;
          break;
        }
      }
      watchdog.End();
      ++requests;
      if (rc != 0) {
        ++opFailures[op];
        fail(std::string(kOps[op]) + " " + std::to_string(requests) + ": " + std::to_string(rc));
      }
    }
    if (cycles < o.cycles && (requests % requestsPerCycle == 0 || requests >= o.requests)) {
      // Socket and serial in turn; every fourth program ends without closing its link.
      const bool serial = cycles % 2 == 1;
      watchdog.Begin(std::string(serial ? "serial" : "socket") + " cycle " + std::to_string(cycles + 1));
      {
        fwl::CameraLink other;
        other.SetLinkType(serial ? fwl::kLinkSerial : fwl::kLinkUsb);
        if (serial) other.SetPort(com);
        int32_t rc = other.Open(true);
        uint32_t words[64] = {};
        if (rc == 0) rc = other.ReadStatusRecord(words);
        if (rc == 0 && cycles % 4 != 3) rc = other.Open(false);
        if (rc != 0) {
          ++cycleFailures;
          fail(std::string(serial ? "serial" : "socket") + " cycle " + std::to_string(cycles + 1) + ": " +
               std::to_string(rc));
        }
      }
      watchdog.End();
      ++cycles;
    }
    if (readings.size() == 1 && requests >= warmRequests && cycles >= warmCycles) read("after warm-up", requests, cycles);
    if (!server.Alive()) {
      fail("the server ended " + std::to_string(server.endedWith()));
      break;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  link.Open(false);
  if (readings.size() == 1) read("after warm-up", requests, cycles);
  // The server has had time to see the last link go.
  ::usleep(200000);
  read("end", requests, cycles);

  std::cout << requests << " requests and " << cycles << " connect-disconnect cycles in " << Fixed(seconds, 1)
            << " s (" << Fixed(requests / seconds, 0) << " requests/s, cycles included)\n\nRequests:\n\n";
  Table ops({"request", "count", "failed"});
  for (int i = 0; i < 5; ++i) ops.Add({kOps[i], std::to_string(opCounts[i]), std::to_string(opFailures[i])});
  ops.Add({"connect-disconnect (socket, serial)", std::to_string(cycles), std::to_string(cycleFailures)});
  ops.Print(std::cout);

  std::cout << "\nResident size and descriptors of the server and of this process (the PC's link code), and "
               "the PC's heap in use:\n\n";
  Table mem({"when", "requests", "cycles", "server VmRSS KiB", "server descriptors", "PC VmRSS KiB",
             "PC descriptors", "PC heap bytes"});
  for (const Reading& r : readings)
    mem.Add({r.when, std::to_string(r.requests), std::to_string(r.cycles), std::to_string(r.rss), std::to_string(r.fds),
             std::to_string(r.pcRss), std::to_string(r.pcFds), std::to_string(r.pcHeap)});
  mem.Print(std::cout);
  const Reading &warm = readings[1], &end = readings.back();
  const int counted = (end.requests - warm.requests) + (end.cycles - warm.cycles);
  const double boundBytes = o.boundBytesPerRequest * counted + o.slackKiB * 1024.0;
  auto judge = [&](const char* what, double grownBytes) {
    std::cout << what << " grew by " << Fixed(grownBytes / 1024, 1) << " KiB after the warm-up: "
              << Fixed(grownBytes / std::max(1, counted), 2) << " bytes a request (bound "
              << Fixed(boundBytes / 1024, 1) << " KiB: " << Fixed(o.boundBytesPerRequest, 1) << " bytes a request over "
              << counted << " requests and cycles, + " << o.slackKiB << " KiB)\n";
    if (grownBytes > boundBytes) fail(std::string(what) + " grew beyond the bound");
  };
  std::cout << "\n";
  judge("the server's resident size", double(end.rss - warm.rss) * 1024);
  judge("the PC's resident size", double(end.pcRss - warm.pcRss) * 1024);
  judge("the PC's heap in use", double(end.pcHeap - warm.pcHeap));
  if (end.fds > warm.fds)
    fail("the server's descriptors grew from " + std::to_string(warm.fds) + " to " + std::to_string(end.fds));
  if (end.pcFds > warm.pcFds)
    fail("the PC's descriptors grew from " + std::to_string(warm.pcFds) + " to " + std::to_string(end.pcFds));
  if (end.rss < 0 || end.pcRss < 0) fail("a resident size could not be read");
  std::cout << failures << " failures\n";
  return failures == 0 ? 0 : 1;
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
  app.add_flag("--short", quick, "1000 requests and 50 cycles: for CI");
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
    if (app.count("--cycles") == 0) o.cycles = 50;
  }
  ::signal(SIGPIPE, SIG_IGN);
  return Run(o);
}
