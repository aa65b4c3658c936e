// The virtual camera's commands, callable without a process of their own (docs/vcam.md).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vcam {

constexpr const char* kVcamVersion = "0.1";

// Exit codes of every command.
constexpr int kExitOk = 0;         // done; for run: the camera powered down
constexpr int kExitFailed = 1;     // bad input or nothing to run; nothing was changed
constexpr int kExitStillOn = 2;    // run: the camera was still on when the run ended
constexpr int kExitPowerCut = 3;   // run: the power was cut where the options asked
constexpr int kExitRefused = 4;    // run: the installer refused to install (its error or
                                   // battery screen) and powered down; the flash is unchanged
constexpr int kExitInstallFailed = 5;  // run: the install began and failed (error screen after
                                       // it wrote to the flash)
constexpr int kExitUsage = 2;          // bad command line

// The command line: vcam create|pictures|status|run|serve ... (serve: vcam/serve.h) ; in stands for standard input ("--keys -").
int Main(int argc, const char* const* argv, std::istream& in, std::ostream& out,
         std::ostream& err);
int Main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

struct CreateOptions {
  std::filesystem::path dir;
  std::string model;  // "qv410" or "qv460"
  std::optional<std::string> vendor, product;
  std::optional<uint32_t> serial, ccsv, region;
  std::optional<std::string> firmware;  // "X.Y.Z[.S]"
  std::optional<int> battery;
  bool externalPower = false;
  bool noCard = false;
  bool installer = false;
  int pictures = 0;  // pictures put on the card (docs/vcam.md)
};
int Create(const CreateOptions& options, std::ostream& out, std::ostream& err);

// vcam pictures DIR --add N [--sound]: more pictures in the camera's ordinary folder.
struct PicturesOptions {
  std::filesystem::path dir;
  int add = 0;
  bool sound = false;
};
constexpr int kMaxPicturesAtOnce = 999;
int Pictures(const PicturesOptions& options, std::ostream& out, std::ostream& err);

struct StatusOptions {
  std::filesystem::path dir;
  bool json = false;
  std::optional<std::filesystem::path> against;  // a package whose images are looked for in flash
};
int Status(const StatusOptions& options, std::ostream& out, std::ostream& err);

struct RunOptions {
  std::filesystem::path dir;
  std::optional<std::filesystem::path> keys;     // "-": standard input
  std::optional<std::filesystem::path> screens;  // folder for screen-NNN.png
  bool window = false;
  std::optional<double> idleLimitSeconds;        // default kDefaultIdleLimitSeconds
  // Faults of the flash chip: "SECTOR:ATTEMPTS", "ADDRESS:ATTEMPTS", "ADDRESS:MASK".
  std::vector<std::string> eraseFails, programFails, stuckBits;
  bool slowFlash = false;
  bool chipTime = false;                 // the virtual clock runs for the chip's estimated time
  bool lenientChip = false;              // any cycle, not only a reset, ends a failed operation
  std::optional<int> batteryAtUpdate;    // the level read when "Update" is pressed
  // Power cuts (docs/vcam.md): during the Nth erase, after the Nth word programmed, at a
  // virtual time, at the Nth change of the card.
  std::optional<uint32_t> cutAfterErase;
  std::optional<uint64_t> cutAfterProgram;
  std::optional<double> cutAtSeconds;
  std::optional<uint32_t> cutAtCardChange;  // the Nth change of the card (vsim::PowerCut)
};
constexpr double kDefaultIdleLimitSeconds = 600;
int Run(const RunOptions& options, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace vcam
