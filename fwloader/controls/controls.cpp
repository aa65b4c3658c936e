// The serial, port-numbered and USB controls: how each finds its camera (docs/wire.md,
// "Finding a camera").
#include "fwloader/controls/controls.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "common/camlink_publish.h"
#include "common/link_trace.h"
#include "fwloader/controls/lines.h"
#include "fwloader/controls/remote_control.h"

namespace fwl {
namespace controls {
namespace cl = qv::camlink;

namespace {

// A line that counts the bytes it brought in.
class CountingLine : public cl::ByteLink {
 public:
  explicit CountingLine(std::unique_ptr<cl::ByteLink> line) : line_(std::move(line)) {}
  int32_t Write(const uint8_t* data, size_t size) override { return line_->Write(data, size); }
  int32_t Read(uint8_t* into, size_t size, int timeoutMs) override {
    const int32_t n = line_->Read(into, size, timeoutMs);
    if (n > 0) received_ += size_t(n);
    return n;
  }
  void DiscardInput() override { line_->DiscardInput(); }
  size_t received() const { return received_; }

 private:
  std::unique_ptr<cl::ByteLink> line_;
  size_t received_ = 0;
};

std::mutex g_foundLock;
std::string g_foundLine;  // the line the last search found a camera on

std::string LastFoundLine() {
  std::lock_guard<std::mutex> lock(g_foundLock);
  return g_foundLine;
}

void RememberFoundLine(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_foundLock);
  g_foundLine = path;
}

// The standard rates a serial camera may be set to, in the order they are tried after the
// opening rate brought no answer at all (docs/wire.md, "The line's rate").
constexpr uint32_t kStandardRates[] = {57600, 115200, 38400, 19200, 9600};

// What a greeting came to, for the trace.
std::string Outcome(int32_t rc, size_t received) {
  switch (rc) {
    case cl::kLinkOk: return "answered";
    case cl::kLinkNoSuchPort: return "cannot be opened";
    case cl::kLinkPortBusy: return "in use by another program, passed over";
    case cl::kLinkPeerGone: return "hung up";
    default:
      return received ? std::to_string(received) + " bytes back, none of them an answer"
                      : "no answer";
  }
}

// Serial: COM1 to COM9 through the COM mapping; without a port, the line the last search found,
// then the search's lines (SearchCandidates), the first that answers. When nothing answers at
// all at the opening rate, the other standard rates are tried on the lines that stayed silent.
class SerialControl : public RemoteControl {
 protected:
  bool TakesPort() const override { return true; }
  bool TakesRate() const override { return true; }

  int32_t Connect() override {
    const uint32_t rate = rate_ ? rate_ : kDefaultRate;
    // A device named by its path (set for this opening through the session) is the one line
    // tried, as a COM number's device is; neither searches.
    const std::string& device = cl::OpeningDevice();
    if (port_ != 0 || !device.empty()) {
      const std::string path = device.empty() ? ComPortPath(int32_t(port_)) : device;
      const uint32_t com = device.empty() ? port_ : uint32_t(ComNumberOf(path));
      cl::LinkTiming timing = cl::TimingFromEnvironment();
      timing.bitRate = rate;
      size_t received = 0;
      const int32_t rc = Greet(path, rate, timing, com, &received);
      // Bytes came back that were no answer: the other rates are not tried.
      const bool opened = rc != cl::kLinkNoSuchPort && rc != cl::kLinkPortBusy;
      if (rc != cl::kLinkOk && opened && received != 0) NoteNoAnswer(path, rate, received);
      if (rc != cl::kLinkTimeout || received != 0) return rc;
      for (uint32_t other : OtherRates(rate))
        if (Greet(path, other, ProbeTiming(other), com, &received) == cl::kLinkOk)
          return cl::kLinkOk;
      NoteNoAnswer(path, rate, 0);
      return rc;
    }
    // The line that answered the last search of this program is greeted first: the camera
    // opened again after its first contact is not searched for again, and no other line hears
    // a second greeting.
    std::vector<std::string> lines;
    if (std::string last = LastFoundLine(); !last.empty()) lines.push_back(last);
    for (std::string& path : SearchCandidates())
      if (std::find(lines.begin(), lines.end(), path) == lines.end()) lines.push_back(path);
    std::vector<std::string> silent;
    for (const std::string& path : lines) {
      size_t received = 0;
      const int32_t rc = Probe(path, rate, &received);
      if (rc == cl::kLinkOk) return rc;
      if (rc == cl::kLinkTimeout && received == 0) silent.push_back(path);
    }
    for (uint32_t other : OtherRates(rate))
      for (const std::string& path : silent)
        if (size_t received = 0; Probe(path, other, &received) == cl::kLinkOk) return cl::kLinkOk;
    if (cl::Tracing())
      cl::TraceLine("serial search: no camera on " + std::to_string(lines.size()) + " lines");
    return cl::kLinkNoCamera;
  }

 private:
  static std::vector<uint32_t> OtherRates(uint32_t opening) {
    std::vector<uint32_t> rates;
    for (uint32_t r : kStandardRates)
      if (r != opening) rates.push_back(r);
    return rates;
  }

  // Opens path at rate and greets it; on success the link runs on it. *received counts the
  // bytes that came back. A probe greets a second time only when bytes came back (a camera that
  // was busy or still starting); a silent line hears one greeting.
  int32_t Greet(const std::string& path, uint32_t rate, const cl::LinkTiming& timing,
                uint32_t com, size_t* received) {
    *received = 0;
    int32_t rc = cl::kLinkOk;
    auto opened = OpenSerialLine(path, rate, &rc);
    if (opened) {
      auto line = std::make_unique<CountingLine>(std::move(opened));
      CountingLine* counted = line.get();
      rc = Hello(counted, timing, rate, com);
      // A probe's single greeting is tried again when bytes came back; the ordinary timing
      // retransmits by itself.
      if (rc != cl::kLinkOk && counted->received() > 0 && timing.retries == 0)
        rc = Hello(counted, timing, rate, com);
      *received = counted->received();
      if (rc == cl::kLinkOk) {
        line_ = std::move(line);
        portInUse_ = int32_t(com);
        rateInUse_ = int32_t(rate);
      }
    }
    if (cl::Tracing())
      cl::TraceLine("serial: " + path + " at " + std::to_string(rate) +
                    " bit/s: " + Outcome(rc, *received));
    return rc;
  }

  // One line of the search, greeted with the probe's short wait.
  int32_t Probe(const std::string& path, uint32_t rate, size_t* received) {
    const int32_t com = ComNumberOf(path);
    const int32_t rc = Greet(path, rate, ProbeTiming(rate), uint32_t(com), received);
    if (rc == cl::kLinkOk) RememberFoundLine(path);
    return rc;
  }
};

// The first published virtual camera socket that answers.
int32_t ConnectFirstSocket(RemoteControl* control, std::unique_ptr<cl::ByteLink>* out,
                           int32_t (*hello)(RemoteControl*, cl::ByteLink*)) {
  for (const cl::Published& p : cl::ListPublished()) {
    if (p.socket.empty()) continue;
    int32_t rc = cl::kLinkOk;
    auto line = OpenSocketLine(p.socket, &rc);
    if (!line || hello(control, line.get()) != cl::kLinkOk) continue;
    *out = std::move(line);
    return cl::kLinkOk;
  }
  return cl::kLinkNoCamera;
}

// USB: the sockets that running virtual cameras publish.
class UsbControl : public RemoteControl {
 public:
  static int32_t Probe(RemoteControl* self, cl::ByteLink* line) {
    auto* usb = static_cast<UsbControl*>(self);
    return usb->Hello(line, ProbeTiming(0), 0, 0);
  }

 protected:
  bool TakesPort() const override { return false; }
  bool TakesRate() const override { return false; }
  int32_t Connect() override { return ConnectFirstSocket(this, &line_, &UsbControl::Probe); }
};

// Port-numbered: port n is the endpoint $QVCAM_PORT<n> (a serial device or a local socket), else
// the serial device of COM n; without a port, the first published camera socket that answers.
// Its rate is fixed.
class PortControl : public RemoteControl {
 public:
  static int32_t Probe(RemoteControl* self, cl::ByteLink* line) {
    auto* port = static_cast<PortControl*>(self);
    return port->Hello(line, ProbeTiming(0), 0, 0);
  }

 protected:
  bool TakesPort() const override { return true; }
  bool TakesRate() const override { return false; }

  int32_t Connect() override {
    if (port_ == 0) return ConnectFirstSocket(this, &line_, &PortControl::Probe);
    std::string path;
    const std::string var = "QVCAM_PORT" + std::to_string(port_);
    if (const char* p = std::getenv(var.c_str()); p && *p) path = p;
    else path = ComPortPath(int32_t(port_));
    int32_t rc = cl::kLinkOk;
    const bool socket = IsSocketPath(path);
    auto line = socket ? OpenSocketLine(path, &rc) : OpenSerialLine(path, kDefaultRate, &rc);
    if (!line) return rc;
    cl::LinkTiming timing = cl::TimingFromEnvironment();
    timing.bitRate = socket ? 0 : kDefaultRate;
    if ((rc = Hello(line.get(), timing, socket ? 0 : kDefaultRate, port_)) != cl::kLinkOk)
      return rc;
    line_ = std::move(line);
    portInUse_ = int32_t(port_);
    rateInUse_ = socket ? 0 : int32_t(kDefaultRate);
    return cl::kLinkOk;
  }
};

}  // namespace

void ForgetFoundLine() { RememberFoundLine({}); }

std::unique_ptr<ILinkControl> MakeSerialControl() { return std::make_unique<SerialControl>(); }
std::unique_ptr<ILinkControl> MakePortControl() { return std::make_unique<PortControl>(); }
std::unique_ptr<ILinkControl> MakeUsbControl() { return std::make_unique<UsbControl>(); }

}  // namespace controls
}  // namespace fwl
