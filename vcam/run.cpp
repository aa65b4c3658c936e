// vcam run: power the camera on and start the installer found on its card.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <regex>
#include <system_error>
#include <vector>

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
  }
  return text;
}

}  // namespace

int Run(const RunOptions& o, std::istream& in, std::ostream& out, std::ostream& err) {
  // Everything is checked before the camera is powered on; a refused run changes nothing.
  Profile profile;
  std::string error;
  if (!Load(o.dir, &profile, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  std::vector<KeyCommand> keys;
  if (o.keys && !LoadKeyScript(*o.keys, in, &keys, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  std::error_code ec;
  const fs::path card = fs::absolute(o.dir / kCardFolder, ec);
  if (!profile.cardInserted) {
    err << (o.dir / kProfileFile).string()
        << ": no memory card in the camera (card_inserted = false); nothing to start\n";
    return kExitFailed;
  }
  if (!fs::is_directory(card, ec)) {
    err << (o.dir / kCardFolder).string() << ": missing (the camera's memory card)\n";
    return kExitFailed;
  }
  const fs::path updateCam = o.dir / kCardFolder / "SYSTEM" / "UPDATE.CAM";
  if (!fs::exists(updateCam, ec)) {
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
  if (o.screens && !PrepareScreens(*o.screens, &error)) {
    err << error << "\n";
    return kExitFailed;
  }

  vsim::PowerOn(ToConfig(profile, card));
  vsim::SetRealTime(o.window);
  vsim::SetIdleLimitMs(uint64_t(o.idleLimitSeconds.value_or(kDefaultIdleLimitSeconds) * 1000));
  PushKeyScript(keys);

  ScreenWriter screens(o.screens);
  auto program = [] {
    veltra::InstallerResetGlobals();
    veltra::entry();
  };
  vsim::RunResult result;
  if (o.window) {
    WindowOptions window;
    window.title = "vcam - " + o.dir.filename().string();
    result = RunInWindow(
        program, [&](const uint8_t* pixels) { screens.OnFrame(pixels); },
        [&](const vsim::RunResult& r) { return Describe(r, screens.distinct()); }, window);
  } else {
    vsim::SetFrameListener([&](const uint8_t* pixels) { screens.OnFrame(pixels); });
    result = vsim::Run(program);
    vsim::SetFrameListener(nullptr);
  }
  vsim::SetRealTime(false);

  out << Describe(result, screens.distinct()) << "\n";
  if (o.screens) {
    out << "screens written: " << screens.written().size() << "\n";
    for (const fs::path& file : screens.written()) out << "  " << file.string() << "\n";
  } else {
    out << "distinct frames shown: " << screens.distinct() << " (not saved; see --screens)\n";
  }

  int code = result.end == vsim::RunEnd::kPoweredDown ? kExitOk : kExitStillOn;
  // Only what the camera flushed to its EEPROM outlives the run.
  const vsim::CameraState& camera = vsim::Camera();
  if (camera.eepromFlushed && camera.pendingRegionSet && camera.pendingRegion != profile.region) {
    profile.region = camera.pendingRegion;
    if (Save(o.dir, profile, &error)) {
      out << "region " << profile.region << " kept in EEPROM, saved to "
          << (o.dir / kProfileFile).string() << "\n";
    } else {
      err << error << "\n";
      code = kExitFailed;
    }
  }
  if (!screens.error().empty()) {
    err << screens.error() << "\n";
    code = kExitFailed;
  }
  return code;
}

}  // namespace vcam
