// Soak: one `vcam serve` answers 10,000 requests (status reads, property gets, listings, small
// reads and writes) and 500 connect-disconnect cycles on its socket and its serial line, while
// its resident size and open descriptors are read: before, after the warm-up (the first tenth)
// and at the end. The campaign fails when a request fails, the server ends, its resident size
// grows beyond the bound after the warm-up, or it holds more descriptors than after it.
#include <cstdlib>

#include <CLI/CLI.hpp>

#include "campaigns/linkkit/linkkit.h"
#include "common/fourcc.h"
#include "fwloader/protocol/packet.h"
#include "fwloader/protocol/transfer.h"

namespace {
using namespace linkkit;

struct Options {
  bool keep = false;
  int requests = 10000;
  int cycles = 500;
  long boundKiB = 512;
};

int OpenDescriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

const char* kOps[] = {"status read", "property get", "listing", "small read", "small write"};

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
    int requests, cycles;
  };
  std::vector<Reading> readings;
  auto read = [&](const char* when, int requests, int cycles) {
    readings.push_back({when, ResidentKiB(server.pid()), OpenDescriptors(server.pid()), requests, cycles});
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

  fwl::CameraLink link;
  link.SetLinkType(fwl::kLinkUsb);
  if (link.Open(true) != 0) {
    std::cerr << "soak: the link does not open\n";
    return 2;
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
          const std::string data = RandomBytes(100 + random() % 900, uint32_t(requests));
          const int32_t length = int32_t(data.size());
          rc = fwl::UploadFile(link, fwl::kKindFile, name.c_str(), data.data(), &length, nullptr, nullptr);
          if (rc == 0) written[name] = data;
          break;
        }
      }
      ++requests;
      if (rc != 0) {
        ++opFailures[op];
        fail(std::string(kOps[op]) + " " + std::to_string(requests) + ": " + std::to_string(rc));
      }
    }
    if (cycles < o.cycles && (requests % requestsPerCycle == 0 || requests >= o.requests)) {
      // Socket and serial in turn; every fourth program ends without closing its link.
      const bool serial = cycles % 2 == 1;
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

  std::cout << "\nThe server's resident size and descriptors:\n\n";
  Table mem({"when", "requests", "cycles", "VmRSS KiB", "open descriptors"});
  for (const Reading& r : readings)
    mem.Add({r.when, std::to_string(r.requests), std::to_string(r.cycles), std::to_string(r.rss), std::to_string(r.fds)});
  mem.Print(std::cout);
  const long growth = readings.back().rss - readings[1].rss;
  std::cout << "\ngrowth after warm-up: " << growth << " KiB (bound " << o.boundKiB << " KiB)\n";
  if (growth > o.boundKiB) fail("resident size grew by " + std::to_string(growth) + " KiB after the warm-up");
  if (readings.back().fds > readings[1].fds)
    fail("descriptors grew from " + std::to_string(readings[1].fds) + " to " + std::to_string(readings.back().fds));
  if (readings.back().rss < 0) fail("the server's resident size could not be read");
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
      "(VmRSS) and open descriptors are read before, after the warm-up (the first tenth) and at "
      "the end. Exits 1 when a request fails, the server ends, its resident size grows by more "
      "than the bound after the warm-up, or it holds more descriptors at the end.",
      "campaign_soak"};
  bool quick = false;
  app.add_flag("--short", quick, "1000 requests and 50 cycles: for CI");
  app.add_option("--requests", o.requests, "Requests (default 10000)")->check(CLI::Range(10, 100000000));
  app.add_option("--cycles", o.cycles, "Connect-disconnect cycles (default 500)")->check(CLI::NonNegativeNumber);
  app.add_option("--bound-kib", o.boundKiB,
                 "Growth of the resident size allowed after the warm-up (default 512)");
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
