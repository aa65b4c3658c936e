/*
 * Builds, inspects and verifies the four-file update packages from the command line. Main parses
 * one of three subcommands into an options struct and hands it to Build, Inspect or Verify, each
 * of which returns an exit code and writes to the given streams. Build wraps two raw images with
 * the same identity fields and writes them beside the two start files. Inspect reports on image
 * files or package folders, checked as one set. Verify copies a package onto a scratch card,
 * powers a simulated camera on with it, and turns the installer's result code into an exit code.
 */
#include "tools/fwpkg/fwpkg.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/cli11_pages.h"
#include "common/default_crs.h"
#include "common/image.h"
#include "common/inspect.h"
#include "common/text_case.h"
#include "common/updatecam.h"
#include "update/app/app.h"
#include "update/package/identity.h"
#include "update/platform/resources.h"
#include "update/platform/sim.h"
#include "vcam/profile.h"

namespace fs = std::filesystem;

namespace fwpkg {

namespace {

// The largest raw image, in bytes, that ReadRaw accepts for either image; the help texts of build
// state the same bound.
constexpr uint64_t kMaxRawImage = 0xFFFFF;

// Only ASCII letters change, one byte at a time, so multi-byte UTF-8 text passes through
// unchanged.
std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads at most limit bytes: a larger regular file is refused by its size before any byte is read,
// and any other input (a pipe, a device) is refused as soon as it gives one byte more.
bool ReadRaw(const std::string& path, uint64_t limit, std::vector<uint8_t>* bytes, std::string* error) {
  // Errors from the filesystem queries are swallowed into ec; a path that cannot be queried falls
  // through to the open below, which reports it.
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    *error = path + ": is a folder, not a file";
    return false;
  }
  auto tooLarge = [&](const std::string& size) {
    char b[96];
    std::snprintf(b, sizeof b, ": %s bytes, an image must be at most %llu bytes", size.c_str(),
                  static_cast<unsigned long long>(limit));
    *error = path + b;
    return false;
  };
  // Only a regular file has a size worth trusting; pipes and devices skip this check and are
  // bounded by the loop instead.
  if (fs::is_regular_file(path, ec)) {
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > limit) return tooLarge(std::to_string(size));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open";
    return false;
  }
  bytes->clear();
  char buffer[65536];
  // The last read sets failbit but still leaves its partial count in gcount, so it is kept. For a
  // 70000-byte file the first pass adds 65536, the second adds 4464, and the third sees gcount 0
  // and stops.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes->insert(bytes->end(), buffer, buffer + in.gcount());
    // A non-regular input is cut off here, so at most limit plus one buffer is ever held.
    if (bytes->size() > limit) return tooLarge("more than " + std::to_string(limit));
  }
  // An empty image is refused, so every image later has at least one byte; the address check in
  // Build depends on this.
  if (bytes->empty()) {
    *error = path + ": is empty";
    return false;
  }
  return true;
}

bool WriteFile(const fs::path& path, const void* data, size_t size, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), std::streamsize(size));
  // The stream is tested after close so that a failure while flushing is reported too, not only a
  // failed open or write.
  out.close();
  if (!out) {
    *error = path.string() + ": cannot write";
    return false;
  }
  return true;
}

// A number option given as decimal or 0x hexadecimal.
CLI::Validator kNumber32 = CLI::Validator(
    [](std::string& s) -> std::string {
      // Base 0 lets stoull accept decimal, 0x hexadecimal and leading-zero octal. Text with
      // trailing characters, a value above 32 bits, or a leading minus (which stoull would wrap)
      // is rejected.
      try {
        size_t used = 0;
        unsigned long long v = std::stoull(s, &used, 0);
        if (used != s.size() || v > 0xFFFFFFFFull || s[0] == '-') throw std::invalid_argument(s);
        return {};
      } catch (...) {
        return "'" + s + "' is not a 32-bit number";
      }
    },
    "NUMBER", "32-bit number");

// Throws on text that is not a number, so every string given to it must already have passed
// kNumber32 or be one of the defaults below.
uint32_t ToNumber(const std::string& s) { return uint32_t(std::stoull(s, nullptr, 0)); }

// ---- build -------------------------------------------------------------------------------------

struct BuildOptions {
  std::string model, version, firmware, resources, outdir;
  // Kept as strings so that the help can show the defaults as written; ToNumber converts them only
  // once the options have been checked.
  std::string start = "0xFFE00000", resourcesStart = "0xFFF00000", base = "0xFFE00000";
  std::string fwrv, ccsv = "0", region = "1", serialMin = "0", serialMax = "0xFFFFFFFF";
  std::string designation, vendor = "Valdrin Orvik Company", product;
  bool force = false;
};

// All usage checks run before any file is read, and all reads come before any write. Usage errors
// return kExitUsage; unreadable inputs and unwritable outputs return kExitBadInput.
int Build(const BuildOptions& o, std::ostream& out, std::ostream& err) {
  const std::string model = Lower(o.model);
  if (model != "qv410" && model != "qv460") {
    err << "fwpkg build: --model must be qv410 or qv460\n";
    return kExitUsage;
  }
  if (o.version.size() != 3 || !std::all_of(o.version.begin(), o.version.end(),
                                             [](unsigned char c) { return std::isalnum(c); })) {
    err << "fwpkg build: --version must be three letters or digits (as in qv410105.bin)\n";
    return kExitUsage;
  }
  // The 31-character limit is checked here, before the text is copied into both images' headers.
  for (const auto& [name, text] : {std::pair{"--vendor", &o.vendor}, std::pair{"--product", &o.product},
                                   std::pair{"--designation", &o.designation}}) {
    if (text->size() > 31) {
      err << "fwpkg build: " << name << " holds at most 31 characters\n";
      return kExitUsage;
    }
  }
  uint32_t fwrv = 0;
  if (!o.fwrv.empty()) {
    if (!vcam::ParseVersion(o.fwrv, &fwrv)) {
      err << "fwpkg build: --fwrv " << vcam::kVersionRule << "\n";
      return kExitUsage;
    }
  } else {
    // One hexadecimal digit a character: "10a" is 1.0.10.
    std::string text = std::string(1, o.version[0]) + "." + o.version[1] + "." + o.version[2];
    if (!vcam::ParseHexVersion(text, &fwrv)) {
      err << "fwpkg build: the version '" << o.version << "' is not three hexadecimal digits: give --fwrv\n";
      return kExitUsage;
    }
  }

  std::string error;
  ImageSpec fw, rs;
  if (!ReadRaw(o.firmware, kMaxRawImage, &fw.image, &error) ||
      !ReadRaw(o.resources, kMaxRawImage, &rs.image, &error)) {
    err << "fwpkg build: " << error << "\n";
    return kExitBadInput;
  }
  fw.fileType = kTypeCode;
  rs.fileType = kTypeRsrc;
  fw.startAddress = ToNumber(o.start);
  rs.startAddress = ToNumber(o.resourcesStart);
  // Both images get the same base, version, region, serial range and identity texts; only the type
  // and start address differ between them.
  for (ImageSpec* s : {&fw, &rs}) {
    // The sum is done in 64 bits so that it cannot wrap. For example, a start of 0xFFFFF000 with
    // 0x2000 bytes ends at 0x100000FFF, which is refused.
    if (uint64_t(s->startAddress) + s->image.size() - 1 > 0xFFFFFFFFull) {
      err << "fwpkg build: an image starting at " << std::hex << s->startAddress << std::dec
          << " runs past the top of the address space\n";
      return kExitUsage;
    }
    s->baseAddress = ToNumber(o.base);
    s->fwrv = fwrv;
    s->ccsv = ToNumber(o.ccsv);
    s->rgnc = ToNumber(o.region);
    s->snMin = ToNumber(o.serialMin);
    s->snMax = ToNumber(o.serialMax);
    s->vdid = o.vendor;
    // Without --product, the text is taken from the model, so a qv410 and a qv460 build differ
    // here.
    s->ptid = o.product.empty() ? vcam::ProductOfModel(model) : o.product;
    s->designation = o.designation;
  }

  // Example: --model QV460 --version 10A gives qv46010a.bin and rs46010a.bin, with the model
  // lowered first and the version lowered here.
  const std::string digits = model.substr(2);  // "410" or "460"
  const std::string vvv = Lower(o.version);
  const fs::path dir = o.outdir;
  const std::vector<fs::path> files = {dir / ("qv" + digits + vvv + ".bin"), dir / ("rs" + digits + vvv + ".bin"),
                                       dir / "update.cam", dir / "update.crs"};
  std::error_code ec;
  // The error from creating the folder is not checked; the is_directory test below decides, and it
  // also catches an existing file with the folder's name.
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) {
    err << "fwpkg build: cannot create the folder " << dir.string() << "\n";
    return kExitBadInput;
  }
  // All four names are tested before anything is written, so a refusal here leaves every existing
  // file as it was.
  if (!o.force) {
    for (const fs::path& f : files) {
      if (fs::exists(f, ec)) {
        err << "fwpkg build: " << f.string() << " already exists (use --force to replace it)\n";
        return kExitBadInput;
      }
    }
  }
  // Both images are built before the first write. The writes then run in order, and the first one
  // that fails stops the chain with its own message.
  const std::vector<uint8_t> fwFile = BuildImageFile(fw), rsFile = BuildImageFile(rs);
  if (!WriteFile(files[0], fwFile.data(), fwFile.size(), &error) ||
      !WriteFile(files[1], rsFile.data(), rsFile.size(), &error) ||
      !qv::WriteUpdateCam(files[2], "fwpkg 0.1", &error) ||
      !WriteFile(files[3], kDefaultUpdateCrs, kDefaultUpdateCrsSize, &error)) {
    err << "fwpkg build: " << error << "\n";
    return kExitBadInput;
  }
  for (const fs::path& f : files) out << f.string() << "  " << fs::file_size(f, ec) << " bytes\n";
  // The files just written are read back and cross-checked like an inspect run. Their errors and
  // warnings are printed to out only, and the exit code stays kExitOk.
  std::vector<ImageReport> reports(2);
  InspectFile(files[0].string(), &reports[0], &error);
  InspectFile(files[1].string(), &reports[1], &error);
  CrossCheck(reports);
  for (const ImageReport& r : reports) {
    for (const std::string& e : r.errors) out << "refused by the installer: " << r.file << ": " << e << "\n";
    for (const std::string& w : r.warnings) out << "warning: " << r.file << ": " << w << "\n";
  }
  return kExitOk;
}

// ---- inspect -----------------------------------------------------------------------------------

struct InspectOptions {
  std::vector<std::string> files;
  bool json = false;
};

int Inspect(const InspectOptions& o, std::ostream& out, std::ostream& err) {
  std::vector<ImageReport> reports;
  int status = kExitOk;
  // A package folder stands for its image files (*.bin, any case), checked as one set.
  std::vector<std::string> files;
  for (const std::string& given : o.files) {
    std::error_code ec;
    if (!fs::is_directory(given, ec)) {
      files.push_back(given);
      continue;
    }
    std::vector<std::string> images;
    for (const fs::directory_entry& e : fs::directory_iterator(given, ec)) {
      const std::string name = qv::UpperAscii(e.path().filename().string());
      // The name is upper-cased before the test, so .bin in any letter case matches; a file named
      // only ".bin" is left out by the length test.
      if (e.is_regular_file(ec) && name.size() > 4 && name.compare(name.size() - 4, 4, ".BIN") == 0)
        images.push_back(e.path().string());
    }
    // A folder with no images marks the run as bad input, but the other arguments are still
    // inspected.
    if (images.empty()) {
      err << "fwpkg inspect: " << given << ": is a folder without image files (*.bin)\n";
      status = kExitBadInput;
    }
    std::sort(images.begin(), images.end());
    files.insert(files.end(), images.begin(), images.end());
  }
  for (const std::string& file : files) {
    ImageReport r;
    std::string error;
    if (!InspectFile(file, &r, &error)) {
      err << "fwpkg inspect: " << error << "\n";
      status = kExitBadInput;
      continue;
    }
    reports.push_back(std::move(r));
  }
  CrossCheck(reports);
  for (const ImageReport& r : reports) {
    // A refusal is recorded only while the status is still kExitOk, so bad input, once seen,
    // outranks refused.
    if (!r.errors.empty() && status == kExitOk) status = kExitRefused;
    if (!o.json) out << ReportText(r);
  }
  // JSON is written once for all reports together, after the cross-check, rather than once per
  // file.
  if (o.json) out << ReportJson(reports);
  return status;
}

// ---- verify ------------------------------------------------------------------------------------

struct VerifyOptions {
  std::string camera, pkgdir, model = "qv410", vendor, product, firmware, serial, ccsv, region;
};

// The camera the package is checked against: a virtual camera's profile, or one made from the
// model, with the options' identity over it. kExitOk or the code to end with.
int VerifyCamera(const VerifyOptions& o, vcam::Profile* profile, std::ostream& err) {
  // A profile that cannot be loaded ends with kExitNoCamera, while a bad --model is a usage error.
  if (!o.camera.empty()) {
    std::string error;
    if (!vcam::Load(o.camera, profile, &error)) {
      err << "fwpkg verify: " << error << "\n";
      return kExitNoCamera;
    }
  } else {
    profile->model = Lower(o.model);
    profile->product = vcam::ProductOfModel(profile->model);
    // ProductOfModel gives empty text for an unknown model, and this doubles as the check that
    // --model is valid.
    if (profile->product.empty()) {
      err << "fwpkg verify: --model must be qv410 or qv460\n";
      return kExitUsage;
    }
  }
  // Each identity option given replaces the matching field of the profile, whether the profile was
  // loaded or made from the model.
  if (!o.vendor.empty()) profile->vendor = o.vendor;
  if (!o.product.empty()) profile->product = o.product;
  if (!o.serial.empty()) profile->serial = ToNumber(o.serial);
  if (!o.ccsv.empty()) profile->ccsv = ToNumber(o.ccsv);
  if (!o.region.empty()) profile->region = ToNumber(o.region);
  if (!o.firmware.empty() && !vcam::ParseVersion(o.firmware, &profile->firmware)) {
    err << "fwpkg verify: --firmware " << vcam::kVersionRule << "\n";
    return kExitUsage;
  }
  return kExitOk;
}

// The package's files under the names the desktop program writes (upper case) into the scratch
// card's SYSTEM folder; *originals maps each name to the package's file. False when one cannot
// be read.
bool CopyToCard(const std::string& pkgdir, const fs::path& system,
                std::map<std::string, fs::path>* originals, std::ostream& err) {
  std::error_code ec;
  std::set<std::string> taken;
  for (const fs::directory_entry& e : fs::directory_iterator(pkgdir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    const std::string name = qv::UpperAscii(e.path().filename().string());
    // Only the two start files and images are copied; other files in the package stay off the
    // card.
    const bool wanted = name == "UPDATE.CAM" || name == "UPDATE.CRS" ||
                        (name.size() > 4 && name.compare(name.size() - 4, 4, ".BIN") == 0);
    // Upper-casing can make two package files share one card name. Only the first met by the
    // directory iteration is copied, and its original is the one recorded.
    if (!wanted || !taken.insert(name).second) continue;
    fs::copy_file(e.path(), system / name, ec);
    if (ec) {
      err << "fwpkg verify: cannot read " << e.path().string() << "\n";
      return false;
    }
    (*originals)[name] = e.path();
  }
  return true;
}

// The camera starts its installer only from a well-formed UPDATE.CAM and UPDATE.CRS (vcam run
// checks both before it powers on); the installer itself only looks for them. A package whose
// copy to the card was cut in either file is as corrupt as one with a damaged image. What is
// wrong, with its line end, or nothing.
std::string DamagedStartFiles(std::map<std::string, fs::path>& originals) {
  // UPDATE.CAM is checked first, and UPDATE.CRS only if that passed, so at most one fault is
  // returned. A file absent from the package is not checked here and is left for the installer to
  // report as missing.
  std::string damaged;
  if (originals.count("UPDATE.CAM")) {
    qv::UpdateCamInfo app;
    if (!qv::CheckUpdateCam(originals["UPDATE.CAM"], &app, &damaged)) damaged += "\n";
  }
  if (damaged.empty() && originals.count("UPDATE.CRS") &&
      !vsim::CheckResourceFile(originals["UPDATE.CRS"], &damaged))
    damaged += "\n";
  return damaged;
}

// Powers the camera on with the scratch card and runs the installer's start-up checks; prints
// the camera and the installer's log lines, and gives the installer's result code.
int16_t RunInstallerChecks(const vcam::Profile& profile, const fs::path& scratch,
                           const fs::path& system, std::ostream& out) {
  // The card lives under the scratch folder, so SYSTEM (the copy target) is the folder the
  // simulated camera sees.
  vsim::CameraConfig config = vcam::ToConfig(profile, scratch / "card");
  config.externalPower = true;  // the battery is not what is being checked
  config.cardInserted = true;
  vsim::PowerOn(config);
  // The installer's globals are reset before it runs, so gErrCode read below comes from this run
  // alone.
  veltra::InstallerResetGlobals();
  vsim::SetIdleLimitMs(0);
  vsim::Run([] { veltra::entry(); });
  const int16_t code = veltra::gErrCode;

  out << "camera: " << profile.vendor << " / " << profile.product << ", serial " << profile.serial
      << ", firmware " << vcam::FormatVersion(profile.firmware) << ", ccsv " << profile.ccsv << ", region "
      << profile.region << "\n";
  // A run that wrote no log gives no log lines. Carriage returns are stripped, so CRLF logs print
  // the same as LF ones.
  std::ifstream log(system / "UPDATE.LOG", std::ios::binary);
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out << "log: " << line << "\n";
  }
  vsim::PowerOn(vsim::CameraConfig{});  // let go of the scratch card before removing it
  return code;
}

int VerifyVerdict(int16_t code, std::ostream& out) {
  // Code 0 means accepted, and the two file codes have exit codes of their own; every other code
  // counts as incompatible.
  switch (code) {
    case 0:
      out << "accepted: the installer would show its introduction\n";
      return kExitOk;
    case veltra::kErrFileMissing:
      out << "refused: some update files are missing (-4)\n";
      return kExitVerifyMissing;
    case veltra::kErrFileCorrupt:
      out << "refused: update files are corrupt (-2)\n";
      return kExitVerifyCorrupt;
    default:
      out << "refused: camera incompatible with the update (" << code << ")\n";
      return kExitVerifyIncompatible;
  }
}

int Verify(const VerifyOptions& o, std::ostream& out, std::ostream& err) {
  vcam::Profile profile;
  if (const int code = VerifyCamera(o, &profile, err); code != kExitOk) return code;
  std::error_code ec;
  if (!fs::is_directory(o.pkgdir, ec)) {
    err << "fwpkg verify: " << o.pkgdir << ": not a folder\n";
    return kExitUsage;
  }
  // A scratch card; the package folder itself is only read.
  std::random_device rd;
  const fs::path scratch =
      fs::temp_directory_path() / ("fwpkg-verify-" + std::to_string(rd()) + std::to_string(rd()));
  const fs::path system = scratch / "card" / "SYSTEM";
  fs::create_directories(system, ec);
  std::map<std::string, fs::path> originals;  // upper-case name -> the package's file
  if (!CopyToCard(o.pkgdir, system, &originals, err)) {
    // The scratch folder is removed on every path after it is made, before the verdict is printed.
    fs::remove_all(scratch, ec);
    return kExitUsage;
  }
  if (const std::string damaged = DamagedStartFiles(originals); !damaged.empty()) {
    fs::remove_all(scratch, ec);
    // DamagedStartFiles ends its text with a newline, so the check line and the refusal print as
    // two lines.
    out << "check: " << damaged << "refused: update files are corrupt (-2)\n";
    return kExitVerifyCorrupt;
  }
  const int16_t code = RunInstallerChecks(profile, scratch, system, out);
  fs::remove_all(scratch, ec);
  return VerifyVerdict(code, out);
}

}  // namespace

int Main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  CLI::App app{"fwpkg: builds, inspects and verifies QV410/QV460 update packages"};
  // Exactly one subcommand must be given, which is why a run that is neither build nor inspect can
  // only be verify.
  app.require_subcommand(1);

  BuildOptions b;
  CLI::App* build = app.add_subcommand("build", "Write the four files of an update set");
  build->add_option("--model", b.model, "qv410 or qv460")->required();
  build->add_option("--version", b.version, "Three version characters of the file names, e.g. 105")->required();
  build->add_option("--firmware", b.firmware, "Raw firmware image (at most 0xFFFFF bytes)")->required();
  build->add_option("--resources", b.resources, "Raw resource image (at most 0xFFFFF bytes)")->required();
  // kNumber32 on each number option ensures that ToNumber, which would throw on bad text, only
  // ever sees valid input.
  build->add_option("--start", b.start, "Flash address of the firmware image")->check(kNumber32)->capture_default_str();
  build->add_option("--resources-start", b.resourcesStart, "Flash address of the resource image")->check(kNumber32)->capture_default_str();
  build->add_option("--base", b.base, "Flash address of sector 0")->check(kNumber32)->capture_default_str();
  build->add_option("--fwrv", b.fwrv, "Firmware version X.Y.Z (default: the version characters)");
  build->add_option("--ccsv", b.ccsv, "Second version number")->check(kNumber32)->capture_default_str();
  build->add_option("--region", b.region, "Region code")->check(kNumber32)->capture_default_str();
  build->add_option("--serial-min", b.serialMin, "Lowest serial number served")->check(kNumber32)->capture_default_str();
  build->add_option("--serial-max", b.serialMax, "Highest serial number served")->check(kNumber32)->capture_default_str();
  build->add_option("--designation", b.designation, "Internal-use designation (makes an internal-use package)");
  build->add_option("--vendor", b.vendor, "Vendor text")->capture_default_str();
  build->add_option("--product", b.product, "Product text (default: the model's)");
  build->add_flag("--force", b.force, "Replace files that exist");
  build->add_option("OUTDIR", b.outdir, "Folder for the four files")->required();

  InspectOptions i;
  CLI::App* inspect = app.add_subcommand("inspect", "Show everything an image file says and what the installer would make of it");
  inspect->add_option("FILE", i.files, "Image files")->required();
  inspect->add_flag("--json", i.json, "Print JSON (format in docs/fwpkg.md)");

  VerifyOptions v;
  CLI::App* verify = app.add_subcommand("verify", "Run the installer's own start checks on a package");
  verify->add_option("--camera", v.camera, "Virtual camera folder whose identity is used");
  verify->add_option("--model", v.model, "Without --camera: a default camera of this model")->capture_default_str();
  verify->add_option("--vendor", v.vendor, "Vendor text of the camera");
  verify->add_option("--product", v.product, "Product text of the camera");
  verify->add_option("--firmware", v.firmware, "Camera firmware version X.Y.Z");
  verify->add_option("--serial", v.serial, "Camera serial number")->check(kNumber32);
  verify->add_option("--ccsv", v.ccsv, "Camera ccsv value")->check(kNumber32);
  verify->add_option("--region", v.region, "Camera region code")->check(kNumber32);
  verify->add_option("PKGDIR", v.pkgdir, "Folder holding the package")->required();
  qv::cli::AddStandardOptions(app, "fwpkg", out);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // A zero from ReportParseError becomes kExitOk and anything else becomes kExitUsage.
    const int code = qv::cli::ReportParseError(app, e, "fwpkg", out, err);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (*build) return Build(b, out, err);
  if (*inspect) return Inspect(i, out, err);
  // Reached only when verify was chosen, since the parse has already required one subcommand.
  return Verify(v, out, err);
}

}  // namespace fwpkg
