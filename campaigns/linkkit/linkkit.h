// What the link campaigns share: a scratch folder, programs run to their end, `vcam serve` in a
// child process (the served-camera harness), the update package as the desktop program writes it,
// the four-file upload through the camera object, resident sizes and tables of outcomes.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "campaigns/harness/report.h"
#include "campaigns/harness/served_camera.h"
#include "campaigns/linkkit/upload_result.h"
#include "common/camlink.h"
#include "common/image.h"
#include "fwloader/controls/controls.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/session/camera_session.h"

namespace linkkit {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using harness::Env;

inline fs::path BinaryDir() { return QV_BINARY_DIR; }
inline std::string VcamProgram() { return harness::VcamProgram(); }
inline std::string FwpkgProgram() { return (BinaryDir() / "tools/fwpkg/fwpkg").string(); }

// Nanoseconds of the steady clock, which every process of the machine reads alike.
inline int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
inline double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
inline bool WriteFile(const fs::path& file, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out.flush());
}

// A fresh folder under $TMPDIR, removed when this goes unless kept.
class Scratch {
 public:
  explicit Scratch(const std::string& name, bool keep = false) : keep_(keep) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!keep_ && !path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool keep_;
};

// Runs a program to its end with its output (both streams) gathered; one that outlives timeoutMs
// is killed and reported as ended by SIGKILL.
using harness::Ran;
inline Ran RunProgram(const std::vector<std::string>& args, const Env& env = {}, int timeoutMs = 120000) {
  return harness::RunProgram(args, env, qv::Deadline::InMilliseconds(timeoutMs));
}

// The resident size of a process in KiB (VmRSS), or -1.
inline long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// `vcam serve CAMDIR OPTIONS` in a child process with its own runtime folder, its error output
// kept there in serve.err; stopped when this goes.
class Server : public harness::ServedCamera {
 public:
  bool Start(const fs::path& camDir, const fs::path& runtime, const std::vector<std::string>& options,
             std::string* error) {
    std::error_code ec;
    fs::create_directories(runtime, ec);
    return ServedCamera::Start({camDir, options, {{"QVCAM_RUNTIME_DIR", runtime.string()}}, runtime / "serve.err"},
                               error);
  }
};

// ---- The package ---------------------------------------------------------------------------------
inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(random());
  return s;
}

// The four files the desktop program writes to a QV410's card for a firmware version (1.0.5
// unless made otherwise), in its order: the firmware and resource images (built here), then the
// installer and its resource file.
struct Package {
  std::string paths[4] = {"/SYSTEM/QV410105.BIN", "/SYSTEM/RS410105.BIN", "/SYSTEM/UPDATE.CAM",
                          "/SYSTEM/UPDATE.CRS"};
  std::string contents[4];
  size_t Blocks(int file) const { return std::max<size_t>(1, (contents[file].size() + 5119) / 5120); }
};

// The images hold firmwareBytes and resourceBytes of seeded bytes (seed and seed + 1) and the
// version word fwrv, which also names them (0x01000600: QV410106.BIN, RS410106.BIN); the
// installer's two files are those `vcam create --installer` put in cardSystem.
inline Package MakePackage(const fs::path& cardSystem, size_t firmwareBytes, size_t resourceBytes,
                           uint32_t seed, uint32_t fwrv = fwpkg::ImageSpec().fwrv) {
  Package p;
  char digits[8];
  std::snprintf(digits, sizeof digits, "%x%x%x", (fwrv >> 24) & 0xF, (fwrv >> 16) & 0xF, (fwrv >> 8) & 0xF);
  p.paths[0] = std::string("/SYSTEM/QV410") + digits + ".BIN";
  p.paths[1] = std::string("/SYSTEM/RS410") + digits + ".BIN";
  fwpkg::ImageSpec fw, rs;
  const std::string a = RandomBytes(firmwareBytes, seed), b = RandomBytes(resourceBytes, seed + 1);
  fw.image.assign(a.begin(), a.end());
  fw.fwrv = fwrv;
  rs.fileType = fwpkg::kTypeRsrc;
  rs.startAddress = fwpkg::kDefaultResourceStart;
  rs.image.assign(b.begin(), b.end());
  rs.fwrv = fwrv;
  const std::vector<uint8_t> fwFile = fwpkg::BuildImageFile(fw), rsFile = fwpkg::BuildImageFile(rs);
  p.contents[0].assign(fwFile.begin(), fwFile.end());
  p.contents[1].assign(rsFile.begin(), rsFile.end());
  p.contents[2] = ReadFile(cardSystem / "UPDATE.CAM");
  p.contents[3] = ReadFile(cardSystem / "UPDATE.CRS");
  return p;
}

// Makes DIR a QV410 at firmware 1.0.2 with the installer on its card; empty, or what went wrong.
inline std::string CreateCamera(const fs::path& dir) {
  const Ran r = RunProgram({VcamProgram(), "create", dir.string(), "--model", "qv410", "--installer"});
  return r.code == 0 ? std::string() : "vcam create: " + r.out;
}

// ---- The upload
// ------------------------------------------------------------------------------------ The update's
// writing as the desktop program does it, through the same session: the opening (the generic object
// learns the model, then the model's object opens), the status read, then the session's upload (the
// system folder, the four old files deleted, the four files written in order, the closing signal),
// and the closing. linkKind is fwl::kLinkSerial with a COM number, or fwl::kLinkUsb. The controls
// must be registered (fwl::RegisterStandardControls).
inline UploadResult UploadPackage(const Package& package, const fwl::cam::CameraConnection& connection,
                                  fwl::cam::CameraConnection* used = nullptr);
inline UploadResult UploadPackage(const Package& package, int32_t linkKind, int32_t port) {
  return UploadPackage(package, fwl::MakeConnection(linkKind, port));
}
// The same on any connection record (the automatic device search among them); *used gets the
// record as the opening left it (the link kind and port it found).
inline UploadResult UploadPackage(const Package& package, const fwl::cam::CameraConnection& connection,
                                  fwl::cam::CameraConnection* used) {
  UploadResult r;
  const auto start = Clock::now();
  auto failed = [&](int step) {
    if (r.failedStep < 0) {
      r.failedStep = step;
      r.failedAtNs = NowNs();
    }
  };
  fwl::CCameraSession session;
  r.open = session.Open(connection).result;
  if (used) *used = session.Connection();
  if (r.open != 0) {
    failed(0);
  } else {
    if ((r.status = session.ReadStatus().result) != 0) failed(1);
    if (r.failedStep < 0) {
      fwl::UploadItem files[4];
      for (int i = 0; i < 4; ++i)
        files[i] = {package.paths[i].c_str(), package.contents[i].data(), int32_t(package.contents[i].size())};
      const fwl::UploadReport report = session.UploadFiles(
          files, nullptr, [&](int32_t fileNumber, const fwl::UploadItem&, int16_t result) {
            if ((r.write[fileNumber - 1] = result) != 0) failed(1 + fileNumber);
          });
      r.signal = report.signal == fwl::kStepNotReached ? int16_t(1) : report.signal;
      if (r.signal != 0 && r.signal != 1) failed(7);
    }
    if ((r.close = session.Close()) != 0) failed(6);
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return r;
}

// Open and status read through a fresh session, as the next program does first; the result (0
// when both worked) and the milliseconds they took.
inline int16_t OpenAndStatus(int32_t linkKind, int32_t port, double* ms) {
  const auto start = Clock::now();
  fwl::CCameraSession session;
  int16_t rc = session.Open(fwl::MakeConnection(linkKind, port)).result;
  if (rc == 0) {
    rc = session.ReadStatus().result;
    const int16_t closed = session.Close();
    if (rc == 0) rc = closed;
  }
  *ms = MsSince(start);
  return rc;
}

// ---- Time-outs ---------------------------------------------------------------------------------
// The longest one call may take by the link's documented time-outs (docs/wire.md): retries + 1
// tries, each waiting the link's own reply time-out (camlink::ReplyTimeoutMs: the time-out plus
// the time the request frame and the largest reply take at the line rate, 10 bits a byte; no
// allowance at rate 0, a socket), with the link's timing as this process's environment sets it.
inline int64_t CallBudgetMs(size_t requestFrameBytes, size_t largestReply, uint32_t bitRate,
                            qv::camlink::LinkTiming t = qv::camlink::TimingFromEnvironment()) {
  t.bitRate = bitRate;
  return int64_t(t.retries + 1) * qv::camlink::ReplyTimeoutMs(t, requestFrameBytes, largestReply);
}

// ---- Tables ------------------------------------------------------------------------------------
// A table printed as Markdown, so that a run's figures go into the docs as they are.
class Table {
 public:
  explicit Table(std::vector<std::string> head) : head_(std::move(head)) {}
  void Add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  void Print(std::ostream& out) const {
    std::vector<size_t> w(head_.size(), 3);
    for (size_t i = 0; i < head_.size(); ++i) w[i] = std::max(w[i], head_[i].size());
    for (const auto& row : rows_)
      for (size_t i = 0; i < row.size() && i < w.size(); ++i) w[i] = std::max(w[i], row[i].size());
    auto line = [&](const std::vector<std::string>& cells) {
      out << "|";
      for (size_t i = 0; i < w.size(); ++i) {
        const std::string c = i < cells.size() ? cells[i] : "";
        out << " " << c << std::string(w[i] - c.size(), ' ') << " |";
      }
      out << "\n";
    };
    line(head_);
    out << "|";
    for (size_t i = 0; i < w.size(); ++i) out << std::string(w[i] + 2, '-') << "|";
    out << "\n";
    for (const auto& row : rows_) line(row);
  }

 private:
  std::vector<std::string> head_;
  std::vector<std::vector<std::string>> rows_;
};

inline std::string Fixed(double v, int digits = 1) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

}  // namespace linkkit
