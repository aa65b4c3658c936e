// vcam run: power the camera on and start the installer found on its card.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>
#include <iostream>
#include <regex>
#include <system_error>
#include <vector>

#include "common/safe_file.h"
#include "common/updatecam.h"
#include "update/app/app.h"
#include "update/platform/resources.h"
#include "update/platform/sim.h"
#include "vcam/keyscript.h"
#include "vcam/profile.h"
#include "vcam/vcam.h"
#include "vcam/viewer/viewer.h"


namespace vcam {
namespace fs = std::filesystem;

namespace {

// Writes each frame that differs from the one before as OUTDIR/screen-NNN.png.
class ScreenWriter {
 public:
  explicit ScreenWriter(std::optional<fs::path> dir) : dir_(std::move(dir)) {}

  void OnFrame(const uint8_t* pixels) {
    if (!last_.empty() && std::memcmp(last_.data(), pixels, last_.size()) == 0) return;
    last_.assign(pixels, pixels + veltra::kScreenBytes);
    ++distinct_;
    if (!dir_ || !error_.empty()) return;
    char name[32];
    std::snprintf(name, sizeof name, "screen-%03d.png", distinct_);
    fs::path file = *dir_ / name;
    if (vsim::WriteDisplayPNG(pixels, file))
      written_.push_back(file);
    else
      error_ = file.string() + ": cannot be written";
  }

  int distinct() const { return distinct_; }
  const std::vector<fs::path>& written() const { return written_; }
  const std::string& error() const { return error_; }

 private:
  std::optional<fs::path> dir_;
  std::vector<uint8_t> last_;
  int distinct_ = 0;
  std::vector<fs::path> written_;
  std::string error_;
};

// SIGINT and SIGTERM while a run lasts: the camera stops at its next event call and the run ends
// as one stopped while on, with its flash, screens and report, also when a shell started vcam
// with these signals ignored. The handler only writes to a pipe; a thread stops the camera.
class SignalStop {
 public:
  SignalStop() {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) return;
    write_ = pipe_[1];
    struct sigaction sa {};
    sa.sa_handler = [](int) {
      const int saved = errno;
      const char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(write_, &byte, 1);
      errno = saved;
    };
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &oldInt_);
    ::sigaction(SIGTERM, &sa, &oldTerm_);
    watcher_ = std::thread([this] {
      char byte = 0;
      while (true) {
        const ssize_t n = ::read(pipe_[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1 || byte == 0) return;  // the run is over
        stopped_ = true;
        vsim::Stop();
      }
    });
  }
  ~SignalStop() {
    if (write_ < 0) return;
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    const char byte = 0;
    [[maybe_unused]] ssize_t n = ::write(pipe_[1], &byte, 1);
    watcher_.join();
    write_ = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  // Set once a signal asked the run to stop; a window polls it to close itself.
  const std::atomic<bool>& stopped() const { return stopped_; }

 private:
  static inline int write_ = -1;  // the handler's end of the pipe
  int pipe_[2] = {-1, -1};
  struct sigaction oldInt_ {}, oldTerm_ {};
  std::thread watcher_;
  std::atomic<bool> stopped_{false};
};

// Makes the screens folder and clears the screens of an earlier run from it.
bool PrepareScreens(const fs::path& dir, std::string* error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    *error = dir.string() + ": cannot be made a folder for screens";
    return false;
  }
  static const std::regex kScreenName("screen-[0-9]{3,}\\.png");
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file(ec) &&
        std::regex_match(entry.path().filename().string(), kScreenName))
      fs::remove(entry.path(), ec);
  }
  return true;
}

// Where the power went, and what the operation under way was left as.
std::string DescribeCut(const vsim::RunResult& result) {
  const vsim::FlashActivity& a = vsim::FlashActivityRecord();
  char text[240];
  const double seconds = double(result.virtualMs) / 1000.0;
  int n = std::snprintf(text, sizeof text, "power cut after %.3f virtual seconds (erases begun: %u, word programs: %llu)",
                        seconds, unsigned(a.erases), static_cast<unsigned long long>(a.programs));
  if (!a.cardChange.empty()) {
    // A removal or an opening did not happen; a write left the first half of its bytes.
    const std::string& c = a.cardChange;
    const bool write = c.rfind("write ", 0) == 0;
    std::snprintf(text + n, sizeof text - size_t(n), ": card change %u (%.*s) was cut %s",
                  unsigned(a.cardChanges), 120, c.c_str(),
                  write ? "half way, the first half of its bytes on the card" : "off before it happened");
  } else if (a.interrupted == vsim::FlashState::Erasing) {
    if (a.sector < 0) {
      std::snprintf(text + n, sizeof text - size_t(n), ": the chip erase was cut short");
    } else {
      std::snprintf(text + n, sizeof text - size_t(n),
                    ": the erase of sector %d (0x%08X) was cut short, leaving it neither old nor erased",
                    a.sector, unsigned(vsim::kFlashGeometry[size_t(a.sector)].address));
    }
  } else if (a.interrupted == vsim::FlashState::Programming) {
    std::snprintf(text + n, sizeof text - size_t(n),
                  ": the program of the word at 0x%08X was cut short", unsigned(a.address));
  } else {
    std::snprintf(text + n, sizeof text - size_t(n), ": no flash operation under way");
    if (a.programs > 0) {
      n = int(std::strlen(text));
      std::snprintf(text + n, sizeof text - size_t(n), " (the last word programmed at 0x%08X)",
                    unsigned(a.address));
    }
  }
  return text;
}

// framesShown: distinct frames the display showed during the run.
std::string Describe(const vsim::RunResult& result, int framesShown) {
  char text[128];
  const double seconds = double(result.virtualMs) / 1000.0;
  switch (result.end) {
    case vsim::RunEnd::kPoweredDown:
      std::snprintf(text, sizeof text, "camera powered down after %.1f virtual seconds%s",
                    seconds, framesShown == 0 ? ", display off: nothing shown" : "");
      break;
    case vsim::RunEnd::kTimeLimit:
      std::snprintf(text, sizeof text, "camera still on at the idle limit (%.1f virtual seconds)",
                    seconds);
      break;
    case vsim::RunEnd::kStopped:
      std::snprintf(text, sizeof text, "camera stopped while on (%.1f virtual seconds)", seconds);
      break;
    case vsim::RunEnd::kPowerCut:
      return DescribeCut(result);
  }
  return text;
}

// "A:B" with each number decimal or 0x hexadecimal.
bool ParsePair(const std::string& text, uint64_t* a, uint64_t* b) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  auto number = [](const std::string& t, uint64_t* v) {
    if (t.empty() || t[0] == '-' || t[0] == '+') return false;
    try {
      size_t used = 0;
      *v = std::stoull(t, &used, 0);
      return used == t.size() && *v <= 0xFFFFFFFFull;
    } catch (...) {
      return false;
    }
  };
  return number(text.substr(0, colon), a) && number(text.substr(colon + 1), b);
}

// The chip faults the options ask for; false with one line when one is ill-formed.
bool FaultsFromOptions(const RunOptions& o, vsim::FlashFaults* faults, std::string* error) {
  uint64_t a, b;
  for (const std::string& f : o.eraseFails) {
    if (!ParsePair(f, &a, &b)) {
      *error = "--erase-fails '" + f + "': expected SECTOR:ATTEMPTS";
      return false;
    }
    faults->eraseFails[uint32_t(a)] = int(std::min<uint64_t>(b, 1000000));
  }
  for (const std::string& f : o.programFails) {
    if (!ParsePair(f, &a, &b)) {
      *error = "--program-fails '" + f + "': expected ADDRESS:ATTEMPTS";
      return false;
    }
    faults->programFails[uint32_t(a)] = int(std::min<uint64_t>(b, 1000000));
  }
  for (const std::string& f : o.stuckBits) {
    if (!ParsePair(f, &a, &b) || b > 0xFFFF) {
      *error = "--stuck-bits '" + f + "': expected ADDRESS:MASK with a 16-bit mask";
      return false;
    }
    faults->stuckAtZero.emplace_back(uint32_t(a), uint16_t(b));
  }
  faults->slow = o.slowFlash;
  return true;
}

// What a run starts from, every part checked before the camera is powered on.
struct RunInputs {
  Profile profile;
  std::vector<KeyCommand> keys;
  fs::path card;  // absolute
  vsim::FlashFaults faults;
};

// The profile, the key script, the card with its installer and resources, the fault options.
// Returns kExitOk, or the exit code after one line on err.
int CheckInputs(const RunOptions& o, std::istream& in, RunInputs* r, std::ostream& err) {
  std::string error;
  if (!Load(o.dir, &r->profile, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  if (o.keys && !LoadKeyScript(*o.keys, in, &r->keys, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  std::error_code ec;
  // The camera's own files are written in place or replaced: never through a link.
  for (const char* own : {kFlashFile, kProfileFile}) {
    if (qv::IsSymbolicLink(o.dir / own)) {
      err << (o.dir / own).string() << ": is a symbolic link; the camera's own files must be files of their own\n";
      return kExitFailed;
    }
  }
  r->card = fs::absolute(o.dir / kCardFolder, ec);
  if (!r->profile.cardInserted) {
    err << (o.dir / kProfileFile).string()
        << ": no memory card in the camera (card_inserted = false); nothing to start\n";
    return kExitFailed;
  }
  if (!fs::is_directory(r->card, ec)) {
    err << (o.dir / kCardFolder).string() << ": missing (the camera's memory card)\n";
    return kExitFailed;
  }
  const fs::path updateCam = o.dir / kCardFolder / "SYSTEM" / "UPDATE.CAM";
  if (!fs::exists(fs::symlink_status(updateCam, ec))) {
    err << updateCam.string() << ": missing; no installer on the card to start\n";
    return kExitFailed;
  }
  qv::UpdateCamInfo app;
  if (!qv::CheckUpdateCam(updateCam, &app, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  const fs::path resources = o.dir / kCardFolder / "SYSTEM" / "UPDATE.CRS";
  if (fs::exists(resources, ec) && !vsim::CheckResourceFile(resources, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  if (!FaultsFromOptions(o, &r->faults, &error)) {
    err << "vcam run: " << error << "\n";
    return kExitUsage;
  }
  return kExitOk;
}

// Powers the camera on with the inputs, its flash and the chip's faults and timing, and makes
// the screens folder. A refusal here still leaves the camera's folder as it was.
int StartCamera(const RunOptions& o, const RunInputs& r, std::ostream& err) {
  std::string error;
  std::error_code ec;
  vsim::CameraConfig config = ToConfig(r.profile, r.card);
  if (fs::exists(o.dir / kFlashFile, ec)) config.flashFile = o.dir / kFlashFile;
  if (o.batteryAtUpdate) config.batteryAtUpdate = *o.batteryAtUpdate;
  vsim::PowerOn(config);
  if (!vsim::FlashLoadError().empty()) {
    err << vsim::FlashLoadError() << "\n";
    return kExitFailed;
  }
  if (!vsim::SetFlashFaults(r.faults, &error)) {
    err << "vcam run: " << error << "\n";
    return kExitUsage;
  }
  vsim::FlashOptions flashOptions;
  flashOptions.advanceClock = o.chipTime;
  flashOptions.lenientReset = o.lenientChip;
  vsim::SetFlashOptions(flashOptions);
  vsim::PowerCut cut;
  cut.duringErase = o.cutAfterErase.value_or(0);
  cut.afterProgram = o.cutAfterProgram.value_or(0);
  if (o.cutAtSeconds) cut.atMs = std::max<uint64_t>(1, uint64_t(*o.cutAtSeconds * 1000 + 0.5));
  cut.atCardChange = o.cutAtCardChange.value_or(0);
  vsim::SetPowerCut(cut);
  if (o.screens && !PrepareScreens(*o.screens, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  // The flash is non-volatile: what the installer erases and programs is in flash.bin at once.
  if (!vsim::KeepFlashIn(o.dir / kFlashFile, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

// Starts the installer on the powered camera, in a window or not, until the camera powers
// down, the idle limit passes or the window is closed.
vsim::RunResult RunInstaller(const RunOptions& o, const std::vector<KeyCommand>& keys,
                             ScreenWriter& screens) {
  SignalStop signals;
  vsim::SetRealTime(o.window);
  vsim::SetIdleLimitMs(uint64_t(o.idleLimitSeconds.value_or(kDefaultIdleLimitSeconds) * 1000));
  PushKeyScript(keys);
  auto program = [] {
    veltra::InstallerResetGlobals();
    veltra::entry();
  };
  vsim::RunResult result;
  if (o.window) {
    WindowOptions window;
    window.title = "vcam - " + o.dir.filename().string();
    window.closeWhen = &signals.stopped();
    result = RunInWindow(
        program, [&](const uint8_t* pixels) { screens.OnFrame(pixels); },
        [&](const vsim::RunResult& r) { return Describe(r, screens.distinct()); }, window);
  } else {
    vsim::SetFrameListener([&](const uint8_t* pixels) { screens.OnFrame(pixels); });
    result = vsim::Run(program);
    vsim::SetFrameListener(nullptr);
  }
  vsim::SetRealTime(false);
  return result;
}

void ReportScreens(const RunOptions& o, const ScreenWriter& screens, std::ostream& out) {
  if (o.screens) {
    out << "screens written: " << screens.written().size() << "\n";
    for (const fs::path& file : screens.written()) out << "  " << file.string() << "\n";
  } else {
    out << "distinct frames shown: " << screens.distinct() << " (not saved; see --screens)\n";
  }
}

// What the flash went through, when the installer erased or programmed it.
void ReportFlash(std::ostream& out) {
  const vsim::FlashCounters& chip = vsim::FlashStats();
  uint32_t erased = 0;  // sector erases; a chip erase counts once for every sector
  for (uint32_t n : chip.sectorErases) erased += n;
  erased -= chip.chipErases * uint32_t(chip.sectorErases.size());
  erased += chip.chipErases;
  if (erased == 0 && chip.wordsProgrammed == 0) return;
  char line[160];
  std::snprintf(line, sizeof line,
                "flash: %u sector erases%s, %llu words programmed, %u failed operations; "
                "the real chip would take about %.1f s",
                unsigned(erased), chip.chipErases ? " (a chip erase among them)" : "",
                static_cast<unsigned long long>(chip.wordsProgrammed),
                unsigned(chip.eraseFailures + chip.programFailures), double(chip.estimatedUs) / 1e6);
  out << line << "\n";
}

// Only what the camera flushed to its EEPROM outlives the run: a region set is saved to the
// profile. False after one line on err when the profile cannot be written.
bool KeepRegion(const RunOptions& o, Profile profile, std::ostream& out, std::ostream& err) {
  const vsim::CameraState& camera = vsim::Camera();
  if (!camera.eepromFlushed || !camera.pendingRegionSet || camera.pendingRegion == profile.region)
    return true;
  profile.region = camera.pendingRegion;
  std::string error;
  if (!Save(o.dir, profile, &error)) {
    err << error << "\n";
    return false;
  }
  out << "region " << profile.region << " kept in EEPROM, saved to "
      << (o.dir / kProfileFile).string() << "\n";
  return true;
}

// A camera that powered down: whether the installer refused, failed, or ended otherwise (an
// install done, or left by the user before it began). Says so on out when it did not end well.
int InstallEnd(std::ostream& out) {
  const vsim::FlashActivity& a = vsim::FlashActivityRecord();
  const bool flashWritten = a.erases > 0 || a.programs > 0;
  if (veltra::gCurPanel == veltra::kPanelError && flashWritten) {
    out << "install failed: the installer ended on its error screen after writing to the flash\n";
    return kExitInstallFailed;
  }
  if (veltra::gCurPanel == veltra::kPanelError || veltra::gCurPanel == veltra::kPanelBattery) {
    out << "installer refused to install: it ended on its "
        << (veltra::gCurPanel == veltra::kPanelError ? "error" : "battery") << " screen\n";
    return kExitRefused;
  }
  return kExitOk;
}

}  // namespace

int Run(const RunOptions& o, std::istream& in, std::ostream& out, std::ostream& err) {
  // Everything is checked before the camera is powered on; a refused run changes nothing.
  RunInputs inputs;
  if (int code = CheckInputs(o, in, &inputs, err); code != kExitOk) return code;
  if (int code = StartCamera(o, inputs, err); code != kExitOk) return code;

  ScreenWriter screens(o.screens);
  const vsim::RunResult result = RunInstaller(o, inputs.keys, screens);
  out << Describe(result, screens.distinct()) << "\n";
  ReportScreens(o, screens, out);
  ReportFlash(out);

  const bool cutAsked = o.cutAfterErase || o.cutAfterProgram || o.cutAtSeconds || o.cutAtCardChange;
  if (cutAsked && result.end != vsim::RunEnd::kPowerCut) {
    const vsim::FlashActivity& a = vsim::FlashActivityRecord();
    out << "power cut not reached: the run began " << a.erases << " erases and " << a.programs
        << " word programs and asked " << a.cardChanges << " card changes\n";
  }
  int code = result.end == vsim::RunEnd::kPoweredDown ? InstallEnd(out)
             : result.end == vsim::RunEnd::kPowerCut  ? kExitPowerCut
                                                      : kExitStillOn;
  // flash.bin already holds what was written to the flash; it goes to the disk now.
  std::string error;
  if (!vsim::ReleaseFlashFile(&error)) {
    err << (o.dir / kFlashFile).string() << ": " << error << "\n";
    code = kExitFailed;
  }
  if (!KeepRegion(o, inputs.profile, out, err)) code = kExitFailed;
  if (!screens.error().empty()) {
    err << screens.error() << "\n";
    code = kExitFailed;
  }
  return code;
}

}  // namespace vcam
