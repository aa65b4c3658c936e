// The serial, port-numbered and USB controls: how each finds its camera (docs/wire.md,
// "Finding a camera").
#include "fwloader/controls/controls.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>

#include "common/camlink_publish.h"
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

// Serial: COM1 to COM9 through the COM mapping; without a port, the line the last search found,
// then the search's lines (SearchCandidates), the first that answers.
class SerialControl : public RemoteControl {
 protected:
  bool TakesPort() const override { return true; }
  bool TakesRate() const override { return true; }

  int32_t Connect() override {
    const uint32_t rate = rate_ ? rate_ : kDefaultRate;
    if (port_ != 0) {
      int32_t rc = cl::kLinkOk;
      auto line = OpenSerialLine(ComPortPath(int32_t(port_)), rate, &rc);
      if (!line) return rc;
      cl::LinkTiming timing = cl::TimingFromEnvironment();
      timing.bitRate = rate;
      if ((rc = Hello(line.get(), timing, rate, port_)) != cl::kLinkOk) return rc;
      line_ = std::move(line);
      portInUse_ = int32_t(port_);
      rateInUse_ = int32_t(rate);
      return cl::kLinkOk;
    }
    // The line that answered the last search of this program is greeted first: the camera
    // opened again after its first contact is not searched for again, and no other line hears
    // a second greeting.
    const std::string last = LastFoundLine();
    if (!last.empty() && Probe(last, rate)) return cl::kLinkOk;
    for (const std::string& path : SearchCandidates())
      if (path != last && Probe(path, rate)) return cl::kLinkOk;
    return cl::kLinkNoCamera;
  }

 private:
  // Opens path and greets it with the probe's short wait; a line held by another program is
  // passed over. A second greeting goes out only when bytes came back (a camera that was busy
  // or still starting); a silent line hears one.
  bool Probe(const std::string& path, uint32_t rate) {
    int32_t rc = cl::kLinkOk;
    auto opened = OpenSerialLine(path, rate, &rc);
    if (!opened) return false;
    auto line = std::make_unique<CountingLine>(std::move(opened));
    CountingLine* counted = line.get();
    const int32_t com = ComNumberOf(path);
    rc = Hello(counted, ProbeTiming(rate), rate, uint32_t(com));
    if (rc != cl::kLinkOk && counted->received() > 0)
      rc = Hello(counted, ProbeTiming(rate), rate, uint32_t(com));
    if (rc != cl::kLinkOk) return false;
    line_ = std::move(line);
    portInUse_ = com;
    rateInUse_ = int32_t(rate);
    RememberFoundLine(path);
    return true;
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
