// The command line of the virtual camera, and its create and status commands.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>
#include <toml++/toml.h>

#include "common/default_crs.h"
#include "common/updatecam.h"
#include "vcam/flash_view.h"
#include "vcam/profile.h"
#include "vcam/serve.h"
#include "vcam/vcam.h"

namespace vcam {
namespace fs = std::filesystem;

namespace {

bool WriteBytes(const fs::path& file, const void* data, std::size_t size, std::string* error) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(static_cast<const char*>(data), std::streamsize(size)) || !out.flush()) {
    *error = file.string() + ": cannot be written";
    return false;
  }
  return true;
}

bool CheckIdentityText(const char* option, const std::string& text, std::string* error) {
  if (text.size() > kMaxIdentityText || text.find('\0') != std::string::npos) {
    *error = std::string(option) + ": must be a text of at most 31 bytes";
    return false;
  }
  return true;
}

struct CardEntry {
  std::string path;  // relative to the card, '/' separated; folders end with '/'
  bool folder = false;
  std::uintmax_t size = 0;
};

std::vector<CardEntry> ListCard(const fs::path& card) {
  std::vector<CardEntry> entries;
  std::error_code ec;
  if (!fs::is_directory(card, ec)) return entries;
  for (auto it = fs::recursive_directory_iterator(
           card, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    CardEntry entry;
    entry.path = fs::relative(it->path(), card, ec).generic_string();
    auto status = it->symlink_status(ec);
    if (fs::is_directory(status)) {
      entry.folder = true;
      entry.path += '/';
    } else {
      entry.size = fs::is_regular_file(status) ? it->file_size(ec) : 0;
    }
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(),
            [](const CardEntry& a, const CardEntry& b) { return a.path < b.path; });
  return entries;
}

}  // namespace

int Create(const CreateOptions& o, std::ostream& out, std::ostream& err) {
  Profile profile;
  std::string error;
  if (!IsKnownModel(o.model)) {
    err << "vcam create: --model must be qv410 or qv460\n";
    return kExitUsage;
  }
  profile.model = o.model;
  profile.product = o.product.value_or(ProductOfModel(o.model));
  if (o.vendor) profile.vendor = *o.vendor;
  if (!CheckIdentityText("--vendor", profile.vendor, &error) ||
      !CheckIdentityText("--product", profile.product, &error)) {
    err << "vcam create: " << error << "\n";
    return kExitUsage;
  }
  if (o.firmware && !ParseVersion(*o.firmware, &profile.firmware)) {
    err << "vcam create: --firmware must be X.Y.Z or X.Y.Z.S with hexadecimal fields 0 to ff\n";
    return kExitUsage;
  }
  if (o.battery && (*o.battery < 0 || *o.battery > 255)) {
    err << "vcam create: --battery must be from 0 to 255\n";
    return kExitUsage;
  }
  profile.serial = o.serial.value_or(profile.serial);
  profile.ccsv = o.ccsv.value_or(profile.ccsv);
  profile.region = o.region.value_or(profile.region);
  profile.battery = o.battery.value_or(profile.battery);
  profile.externalPower = o.externalPower;
  profile.cardInserted = !o.noCard;

  const fs::path& dir = o.dir;
  std::error_code ec;
  const bool existed = fs::exists(dir, ec);
  if (existed) {
    if (fs::exists(dir / kProfileFile, ec)) {
      err << dir.string() << ": already holds a virtual camera (" << kProfileFile
          << "); not overwritten\n";
      return kExitFailed;
    }
    if (!fs::is_directory(dir, ec)) {
      err << dir.string() << ": exists and is not a folder\n";
      return kExitFailed;
    }
    if (!fs::is_empty(dir, ec) || ec) {
      err << dir.string() << ": not empty; a new camera needs a new or empty folder\n";
      return kExitFailed;
    }
  }

  // Undo a half-made camera: only what this command created goes.
  auto undo = [&] {
    std::error_code ignored;
    if (existed) {
      fs::remove_all(dir / kCardFolder, ignored);
      fs::remove(dir / kProfileFile, ignored);
      fs::remove(dir / kFlashFile, ignored);
    } else {
      fs::remove_all(dir, ignored);
    }
  };
  const fs::path card = dir / kCardFolder;
  fs::create_directories(card, ec);
  if (ec) {
    err << card.string() << ": cannot be created: " << ec.message() << "\n";
    undo();
    return kExitFailed;
  }
  if (o.installer) {
    const fs::path system = card / "SYSTEM";
    fs::create_directories(system, ec);
    if (ec) {
      err << system.string() << ": cannot be created: " << ec.message() << "\n";
      undo();
      return kExitFailed;
    }
    if (!qv::WriteUpdateCam(system / "UPDATE.CAM", std::string("vcam ") + kVcamVersion, &error) ||
        !WriteBytes(system / "UPDATE.CRS", kDefaultUpdateCrs, kDefaultUpdateCrsSize, &error)) {
      err << error << "\n";
      undo();
      return kExitFailed;
    }
  }
  // The flash as the camera left the factory: its own current firmware, so that an update
  // visibly changes it.
  if (!vsim::WriteFlashFile(dir / kFlashFile, vsim::MakeFlashImage(profile.model, profile.firmware), &error)) {
    err << error << "\n";
    undo();
    return kExitFailed;
  }
  if (!Save(dir, profile, &error)) {
    err << error << "\n";
    undo();
    return kExitFailed;
  }
  out << "created a " << (profile.model == "qv410" ? "QV410" : "QV460") << " in " << dir.string()
      << ": serial " << profile.serial << ", firmware " << FormatVersion(profile.firmware)
      << ", region " << profile.region << ", battery " << profile.battery
      << (profile.cardInserted ? ", card inserted" : ", no card")
      << (o.installer ? ", installer on the card" : "") << "\n";
  return kExitOk;
}

int Status(const StatusOptions& o, std::ostream& out, std::ostream& err) {
  Profile p;
  std::string error;
  if (!Load(o.dir, &p, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  const std::vector<CardEntry> files = ListCard(o.dir / kCardFolder);
  std::error_code ec;
  const bool hasFlash = fs::is_regular_file(o.dir / kFlashFile, ec);
  std::vector<uint8_t> flash;
  if (!ReadFlash(o.dir, p.model, p.firmware, &flash, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  const std::string firmwareArea = DescribeFlashAt(flash, 0xFFE00000);
  const std::string resourceArea = DescribeFlashAt(flash, 0xFFF00000);
  std::vector<ImageInFlash> images;
  if (o.against) {
    if (!fs::is_directory(*o.against, ec)) {
      err << o.against->string() << ": not a folder\n";
      return kExitFailed;
    }
    images = CheckPackageInFlash(flash, *o.against);
  }

  if (o.json) {
    toml::array card;
    for (const CardEntry& e : files) {
      toml::table entry{{"path", e.path}};
      if (!e.folder) entry.insert("size", int64_t(e.size));
      card.push_back(std::move(entry));
    }
    toml::table t{
        {"model", p.model},
        {"vendor", p.vendor},
        {"product", p.product},
        {"serial", int64_t(p.serial)},
        {"firmware", FormatVersion(p.firmware)},
        {"firmware_word", int64_t(p.firmware)},
        {"ccsv", int64_t(p.ccsv)},
        {"region", int64_t(p.region)},
        {"battery", p.battery},
        {"battery_verdict", BatteryVerdict(p.battery)},
        {"external_power", p.externalPower},
        {"card_inserted", p.cardInserted},
        {"lcd_on", p.lcdOn},
        {"card", std::move(card)},
    };
    toml::table flashInfo{{"file", hasFlash ? std::string(kFlashFile) : std::string()},
                          {"at_0xFFE00000", firmwareArea},
                          {"at_0xFFF00000", resourceArea}};
    if (o.against) {
      toml::array checked;
      for (const ImageInFlash& i : images) {
        toml::table entry{{"file", i.file}, {"in_place", i.inPlace}};
        if (i.error.empty()) {
          entry.insert("start_address", int64_t(i.startAddress));
          entry.insert("size", int64_t(i.size));
          if (!i.inPlace) entry.insert("first_difference", i.firstDifference);
        } else {
          entry.insert("error", i.error);
        }
        checked.push_back(std::move(entry));
      }
      flashInfo.insert("against", std::move(checked));
    }
    t.insert("flash", std::move(flashInfo));
    out << toml::json_formatter{t} << "\n";
    return kExitOk;
  }

  char word[16];
  std::snprintf(word, sizeof word, "0x%08x", p.firmware);
  out << "camera    " << o.dir.string() << "\n"
      << "model     " << p.model << "\n"
      << "vendor    " << p.vendor << "\n"
      << "product   " << p.product << "\n"
      << "serial    " << p.serial << "\n"
      << "firmware  " << FormatVersion(p.firmware) << " (" << word << ")\n"
      << "ccsv      " << p.ccsv << "\n"
      << "region    " << p.region << "\n"
      << "battery   " << p.battery << " (" << BatteryVerdict(p.battery) << ")\n"
      << "power     " << (p.externalPower ? "external" : "battery") << "\n"
      << "display   " << (p.lcdOn ? "on" : "off") << "\n"
      << "card      " << (p.cardInserted ? "inserted" : "not inserted") << "\n";
  out << "flash     " << (hasFlash ? "flash.bin" : "factory contents (no flash.bin yet)") << "\n"
      << "  at 0xFFE00000: " << firmwareArea << "\n"
      << "  at 0xFFF00000: " << resourceArea << "\n";
  if (o.against) {
    out << "package " << o.against->string() << ":\n";
    if (images.empty()) out << "  no image files\n";
    for (const ImageInFlash& i : images) {
      char line[160];
      if (!i.error.empty()) {
        std::snprintf(line, sizeof line, "  %s: not an image the installer accepts (%s)", i.file.c_str(),
                      i.error.c_str());
      } else if (i.inPlace) {
        std::snprintf(line, sizeof line, "  %s: in place, %u bytes at 0x%08X", i.file.c_str(), unsigned(i.size),
                      unsigned(i.startAddress));
      } else {
        std::snprintf(line, sizeof line, "  %s: not in place (%u bytes at 0x%08X; first difference at 0x%08llX)",
                      i.file.c_str(), unsigned(i.size), unsigned(i.startAddress),
                      static_cast<unsigned long long>(i.firstDifference));
      }
      out << line << "\n";
    }
  }
  out << "card files:" << (files.empty() ? " none\n" : "\n");
  for (const CardEntry& e : files) {
    out << "  " << e.path;
    if (!e.folder) out << "  " << e.size;
    out << "\n";
  }
  return kExitOk;
}

int Main(int argc, const char* const* argv, std::istream& in, std::ostream& out,
         std::ostream& err) {
  CLI::App app{"vcam: a virtual QV410/QV460 camera kept in a folder"};
  app.name("vcam");
  app.require_subcommand(1);

  const auto versionCheck = CLI::Validator(
      [](std::string& text) {
        uint32_t word = 0;
        return ParseVersion(text, &word)
                   ? std::string()
                   : "must be X.Y.Z or X.Y.Z.S with hexadecimal fields 0 to ff";
      },
      "X.Y.Z");

  CreateOptions create;
  uint32_t serial = 0, ccsv = 0, region = 0;
  int battery = 0;
  std::string vendor, product, firmware;
  auto* cCreate = app.add_subcommand("create", "Make a new virtual camera in DIR");
  cCreate->add_option("DIR", create.dir, "Folder of the new camera")->required();
  cCreate->add_option("--model", create.model, "Camera model")
      ->required()
      ->check(CLI::IsMember({"qv410", "qv460"}));
  auto* oSerial = cCreate->add_option("--serial", serial, "Serial number (default 1000)");
  auto* oFirmware = cCreate->add_option("--firmware", firmware, "Firmware version (default 1.0.2)")
                        ->check(versionCheck);
  auto* oRegion = cCreate->add_option("--region", region, "Region code (default 1; 8: Japanese)");
  auto* oCcsv = cCreate->add_option("--ccsv", ccsv, "Second version number (default 0)");
  auto* oBattery = cCreate->add_option("--battery", battery, "Battery level 0..255 (default 160)")
                       ->check(CLI::Range(0, 255));
  auto* oVendor = cCreate->add_option("--vendor", vendor, "Vendor text (default the maker's)");
  auto* oProduct = cCreate->add_option("--product", product, "Product text (default by model)");
  cCreate->add_flag("--external-power", create.externalPower, "Camera runs on external power");
  cCreate->add_flag("--no-card", create.noCard, "No memory card inserted");
  cCreate->add_flag("--installer", create.installer,
                    "Put the installer (SYSTEM/UPDATE.CAM, SYSTEM/UPDATE.CRS) on the card");

  StatusOptions status;
  auto* cStatus = app.add_subcommand("status", "Show a virtual camera's identity, state and card");
  cStatus->add_option("DIR", status.dir, "Folder of the camera")->required();
  cStatus->add_flag("--json", status.json, "Print JSON");
  std::string against;
  auto* oAgainst = cStatus->add_option("--against", against,
                                       "Package folder: tell whether its images are in the flash");

  RunOptions run;
  std::string keys, screens;
  double idleLimit = 0;
  auto* cRun = app.add_subcommand("run", "Power the camera on and start the installer on its card");
  cRun->add_option("DIR", run.dir, "Folder of the camera")->required();
  auto* oKeys = cRun->add_option("--keys", keys, "Key script, or - for standard input");
  auto* oScreens = cRun->add_option("--screens", screens, "Folder for screen-NNN.png files");
  cRun->add_flag("--window", run.window, "Show the display in a window");
  auto* oIdle = cRun->add_option("--idle-limit", idleLimit,
                                 "Virtual seconds the camera may idle after its input ends "
                                 "(default 600)")
                    ->check(CLI::Range(0.001, 1e7));
  cRun->add_option("--erase-fails", run.eraseFails,
                   "SECTOR:N: the erase of that flash sector fails N times (repeatable)");
  cRun->add_option("--program-fails", run.programFails,
                   "ADDRESS:N: programming the flash word at that address fails N times (repeatable)");
  cRun->add_option("--stuck-bits", run.stuckBits,
                   "ADDRESS:MASK: those bits of the flash word always read 0 (repeatable)");
  cRun->add_flag("--slow-flash", run.slowFlash, "Every flash operation takes its maximum time");
  cRun->add_flag("--chip-time", run.chipTime,
                 "Let the virtual clock run for as long as the real chip would take");
  int batteryAtUpdate = 0;
  auto* oBatteryAtUpdate = cRun->add_option("--battery-at-update", batteryAtUpdate,
                                            "Battery level read when Update is pressed (0 to 255)")
                               ->check(CLI::Range(0, 255));

  ServeOptions serve;
  std::string trace;
  auto* cServe = app.add_subcommand("serve", "Answer the link controls until SIGINT or SIGTERM");
  cServe->add_option("DIR", serve.dir, "Folder of the camera")->required();
  cServe->add_flag("--serial", serve.serial, "Serve a pseudo-terminal (default: both lines)");
  cServe->add_flag("--usb", serve.usb, "Serve a local socket (default: both lines)");
  auto* oTrace = cServe->add_option("--trace", trace, "Write every request and reply to FILE");
  cServe->add_flag("--throttle", serve.throttle,
                   "Pace the serial line's bytes to the link's rate (8N1)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e, out, err);
    return code == 0 ? kExitOk : kExitUsage;
  }

  if (cCreate->parsed()) {
    if (oSerial->count()) create.serial = serial;
    if (oFirmware->count()) create.firmware = firmware;
    if (oRegion->count()) create.region = region;
    if (oCcsv->count()) create.ccsv = ccsv;
    if (oBattery->count()) create.battery = battery;
    if (oVendor->count()) create.vendor = vendor;
    if (oProduct->count()) create.product = product;
    return Create(create, out, err);
  }
  if (cStatus->parsed()) {
    if (oAgainst->count()) status.against = against;
    return Status(status, out, err);
  }
  if (cServe->parsed()) {
    if (oTrace->count()) serve.trace = trace;
    return Serve(serve, out, err);
  }
  if (oBatteryAtUpdate->count()) run.batteryAtUpdate = batteryAtUpdate;
  if (oKeys->count()) run.keys = keys;
  if (oScreens->count()) run.screens = screens;
  if (oIdle->count()) run.idleLimitSeconds = idleLimit;
  return Run(run, in, out, err);
}

int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  return Main(argc, argv, std::cin, out, err);
}

}  // namespace vcam
