// The command line of the virtual camera: each command's options bound to its option record.
#include <iostream>

#include <CLI/CLI.hpp>

#include "common/cli11_pages.h"
#include "vcam/profile.h"
#include "vcam/serve.h"
#include "vcam/vcam.h"

namespace vcam {

namespace {

// A number of seconds from low to high. CLI::Range alone would let "nan" through: it compares
// false with both bounds.
CLI::Validator SecondsFrom(const char* lowText, double low, const char* highText, double high) {
  // The message is built once and captured by copy into the validator, so every failing text gets
  // the same wording from the bounds' texts.
  const std::string message =
      std::string("must be a number of seconds from ") + lowText + " to " + highText;
  return CLI::Validator(
      [=](std::string& text) {
        double seconds = 0;
        // A text that does not read as a number fails lexical_cast and is refused; a NaN fails
        // both comparisons and is refused too; CLI11 takes an empty returned string as valid. With
        // low 0.001, the text "0" gives 0 and is refused.
        return CLI::detail::lexical_cast(text, seconds) && seconds >= low && seconds <= high
                   ? std::string()
                   : message;
      },
      "SECONDS");
}

CLI::App* AddCreate(CLI::App& app, CreateOptions& create) {
  // Only whether ParseVersion accepts the text matters here; the parsed word is thrown away, and
  // ProfileFromOptions parses the same text again into the profile.
  const auto versionCheck = CLI::Validator(
      [](std::string& text) {
        uint32_t word = 0;
        return ParseVersion(text, &word) ? std::string() : std::string(kVersionRule);
      },
      "X.Y.Z");

  auto* cCreate = app.add_subcommand("create", "Make a new virtual camera in DIR");
  cCreate->add_option("DIR", create.dir, "Folder of the new camera")->required();
  cCreate->add_option("--model", create.model, "Camera model")
      ->required()
      ->check(CLI::IsMember({"qv410", "qv460"}));
  cCreate->add_option("--serial", create.serial, "Serial number (default 1000)");
  cCreate->add_option("--firmware", create.firmware, "Firmware version (default 1.0.2)")
      ->check(versionCheck);
  cCreate->add_option("--region", create.region, "Region code (default 1; 8: Japanese)");
  cCreate->add_option("--ccsv", create.ccsv, "Second version number (default 0)");
  cCreate->add_option("--battery", create.battery, "Battery level 0..255 (default 160)")
      ->check(CLI::Range(0, 255));
  cCreate->add_option("--vendor", create.vendor, "Vendor text (default the maker's)");
  cCreate->add_option("--product", create.product, "Product text (default by model)");
  cCreate->add_flag("--external-power", create.externalPower, "Camera runs on external power");
  cCreate->add_flag("--no-card", create.noCard, "No memory card inserted");
  cCreate->add_flag("--installer", create.installer,
                    "Put the installer (SYSTEM/UPDATE.CAM, SYSTEM/UPDATE.CRS) on the card");

  cCreate->add_option("--pictures", create.pictures,
                      "Put N pictures on the card (some with sound clips; default 0)")
      ->check(CLI::Range(0, kMaxPicturesAtOnce));
  return cCreate;
}

CLI::App* AddPictures(CLI::App& app, PicturesOptions& pictures) {
  auto* cPictures = app.add_subcommand("pictures", "Add pictures to a virtual camera's card");
  cPictures->add_option("DIR", pictures.dir, "Folder of the camera")->required();
  cPictures->add_option("--add", pictures.add, "Number of pictures to add")
      ->required()
      ->check(CLI::Range(1, kMaxPicturesAtOnce));
  cPictures->add_flag("--sound", pictures.sound, "Give each new picture a sound clip");
  return cPictures;
}

CLI::App* AddStatus(CLI::App& app, StatusOptions& status) {
  auto* cStatus = app.add_subcommand("status", "Show a virtual camera's identity, state and card");
  cStatus->add_option("DIR", status.dir, "Folder of the camera")->required();
  cStatus->add_flag("--json", status.json, "Print JSON");
  cStatus->add_option("--against", status.against,
                      "Package folder: tell whether its images are in the flash");
  return cStatus;
}

// The run's power cuts, each at a moment of the install.
void AddPowerCuts(CLI::App& cRun, RunOptions& run) {
  cRun.add_option("--cut-after-erase", run.cutAfterErase,
                  "Cut the power once the Nth erase command is taken, before the erase ends")
      ->check(CLI::Range(uint32_t(1), uint32_t(0xFFFFFFFF)));
  cRun.add_option("--cut-after-program", run.cutAfterProgram,
                  "Cut the power the moment the Nth word program ends")
      ->check(CLI::Range(uint64_t(1), uint64_t(1) << 40));
  cRun.add_option("--cut-at", run.cutAtSeconds, "Cut the power at this virtual time (seconds)")
      ->check(SecondsFrom("0.001", 0.001, "1e7", 1e7));
}

CLI::App* AddRun(CLI::App& app, RunOptions& run) {
  auto* cRun = app.add_subcommand("run", "Power the camera on and start the installer on its card");
  cRun->add_option("DIR", run.dir, "Folder of the camera")->required();
  cRun->add_option("--keys", run.keys, "Key script, or - for standard input");
  cRun->add_option("--screens", run.screens, "Folder for screen-NNN.png files");
  cRun->add_flag("--window", run.window, "Show the display in a window");
  cRun->add_option("--idle-limit", run.idleLimitSeconds,
                   "Virtual seconds the camera may idle after its input ends "
                   "(default 600)")
      ->check(SecondsFrom("0.001", 0.001, "1e7", 1e7));
  // Counted from 1 like the other cuts; a write, an open for writing and a removal each count as
  // one change.
  cRun->add_option("--cut-at-card-change", run.cutAtCardChange,
                   "Cut the power as the installer's Nth change of the card (a file opened for "
                   "writing, a write, a removal) starts")
      ->check(CLI::Range(uint32_t(1), uint32_t(0xFFFFFFFF)));
  cRun->add_option("--erase-fails", run.eraseFails,
                   "SECTOR:N: the erase of that flash sector fails N times (repeatable)");
  cRun->add_option("--program-fails", run.programFails,
                   "ADDRESS:N: programming the flash word at that address fails N times (repeatable)");
  cRun->add_option("--stuck-bits", run.stuckBits,
                   "ADDRESS:MASK: those bits of the flash word always read 0 (repeatable)");
  cRun->add_flag("--slow-flash", run.slowFlash, "Every flash operation takes its maximum time");
  cRun->add_flag("--chip-time", run.chipTime,
                 "Let the virtual clock run for as long as the real chip would take");
  cRun->add_flag("--lenient-chip", run.lenientChip,
                 "After a failed flash operation any command, not only a reset, is taken");
  cRun->add_option("--battery-at-update", run.batteryAtUpdate,
                   "Battery level read when Update is pressed (0 to 255)")
      ->check(CLI::Range(0, 255));
  AddPowerCuts(*cRun, run);
  return cRun;
}

// noise holds the --noise text, parsed again into the options once the command line is read.
CLI::App* AddServe(CLI::App& app, ServeOptions& serve, std::string& noise) {
  auto* cServe = app.add_subcommand("serve", "Answer the link controls until SIGINT or SIGTERM");
  cServe->add_option("DIR", serve.dir, "Folder of the camera")->required();
  cServe->add_flag("--serial", serve.serial, "Serve a pseudo-terminal (default: both lines)");
  cServe->add_flag("--usb", serve.usb, "Serve a local socket (default: both lines)");
  cServe->add_option("--trace", serve.trace, "Write every request and reply to FILE");
  cServe->add_flag("--throttle", serve.throttle,
                   "Pace the serial line's bytes to the link's rate (8N1)");
  cServe->add_option("--com", serve.com,
                     "COM number the serial line answers to (default: the lowest free from 3)")
      ->check(CLI::Range(1, 9));
  cServe->add_flag("--unpaged", serve.unpaged,
                   "Page nothing: a listing is one reply of at most 341 entries whatever the page "
                   "asked for, an object list one reply of the whole list");
  // The reserved head holds 3 bytes, so the range is 0 to 0xFFFFFF; CardStore::SetUnpaged masks
  // the value to the same 24 bits.
  cServe
      ->add_option("--listing-head", serve.listingHead,
                   "With --unpaged: the number in the listing replies' reserved head bytes 5-7 "
                   "(default 0)")
      ->check(CLI::Range(uint32_t(0), uint32_t(0xFFFFFF)));
  cServe
      ->add_option("--line-rate", serve.lineRate,
                   "Answer the serial line only at this rate (9600, 19200, 38400, 57600 or "
                   "115200); bytes the PC sends at another are ignored (default: any rate)")
      ->check(CLI::IsMember({9600u, 19200u, 38400u, 57600u, 115200u}));
  cServe
      ->add_option("--capture-delay", serve.captureDelay,
                   "Seconds from a capture request to the new picture (default 2)")
      ->check(SecondsFrom("0", 0, "3600", 3600));
  cServe->add_option("--noise", noise,
                     "Damage the line on purpose: seed=N,flip=RATE,truncate=RATE,drop=RATE,"
                     "late=RATE:MS, and on the way in lose-in=RATE,add-in=RATE,truncate-in=RATE,"
                     "drop-in=RATE (docs/wire.md)")
      ->check(CLI::Validator(
          [](std::string& text) {
            NoiseSpec spec;
            std::string error;
            return ParseNoise(text, &spec, &error) ? std::string() : error;
          },
          "SPEC"));
  return cServe;
}

}  // namespace

int Main(int argc, const char* const* argv, std::istream& in, std::ostream& out,
         std::ostream& err) {
  CLI::App app{"vcam: a virtual QV410/QV460 camera kept in a folder"};
  app.name("vcam");
  // Exactly one subcommand: none, or two, is a parse error.
  app.require_subcommand(1);
  CreateOptions create;
  PicturesOptions pictures;
  StatusOptions status;
  RunOptions run;
  ServeOptions serve;
  std::string noise;
  CLI::App* cCreate = AddCreate(app, create);
  CLI::App* cPictures = AddPictures(app, pictures);
  CLI::App* cStatus = AddStatus(app, status);
  // The run subcommand's pointer is not kept, since run is what remains once the other four have
  // been tested.
  AddRun(app, run);
  CLI::App* cServe = AddServe(app, serve, noise);
  qv::cli::AddStandardOptions(app, "vcam", out);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // ReportParseError writes the report; a code of 0 ends with kExitOk and any other code with
    // kExitUsage.
    const int code = qv::cli::ReportParseError(app, e, "vcam", out, err);
    return code == 0 ? kExitOk : kExitUsage;
  }

  if (cCreate->parsed()) return Create(create, out, err);
  if (cPictures->parsed()) return Pictures(pictures, out, err);
  if (cStatus->parsed()) return Status(status, out, err);
  if (cServe->parsed()) {
    // serve.noise is set only when --noise was given, so an absent option leaves the optional
    // empty.
    if (!noise.empty()) {
      std::string error;
      serve.noise.emplace();
      // The error is not looked at: the validator already accepted this same text, so it parses
      // again.
      ParseNoise(noise, &*serve.noise, &error);
    }
    return Serve(serve, out, err);
  }
  // require_subcommand(1) leaves run as the only subcommand that can have been parsed here.
  return Run(run, in, out, err);
}

int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  // The same entry point with standard input as the key script's source for "--keys -".
  return Main(argc, argv, std::cin, out, err);
}

}  // namespace vcam
