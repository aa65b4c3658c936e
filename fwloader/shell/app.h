// CMirnApp: the program. It reads the window layer's options, makes the application, the main
// frame and its updater, and runs until the update has ended.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "common/cli_pages.h"
#include "fwloader/shell/exit_status.h"
#include "fwloader/shell/run_script.h"
#include "fwloader/workflow/updater.h"

namespace fwl {


// The exit status that tells an update's outcome; a window closed before the update ended
// counts as quitting.
int ExitStatusOf(UpdateOutcome outcome);

struct CommandLine {
  RunOptions options;
  bool help = false;
  bool version = false;
  std::string generate;  // the build's hidden request for the manual or completion text
};

// The window layer's options, as --help, the manual page and the completion show them.
struct WindowOption {
  const char* names;  // "-h, --help"
  const char* value;  // "" for a flag
  const char* help;
};
inline constexpr WindowOption kWindowOptions[] = {
    {"--answers", "FILE", "answer each dialog in turn from FILE (see docs/fwloader.md)"},
    {"--transcript", "FILE", "write one line per event (status, dialog, progress, file) to FILE"},
    {"--snapshots", "DIR", "save every window as a PNG file in DIR"},
    {"-h, --help", "", "show this help and exit"},
    {"--version", "", "show the version and exit"},
};

// The command line as data, for the manual page and the completion.
qv::cli::CommandSpec CommandLineSpec();

// Parses the arguments after the program name; false with a message for a bad one.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error);

void PrintUsage(std::ostream& out);

class CMirnApp {
 public:
  // The whole program: the exit status.
  static int Run(int argc, char** argv);
};

}  // namespace fwl
