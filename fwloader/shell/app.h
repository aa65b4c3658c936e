// CMirnApp: the program. It reads the window layer's options, makes the application, the main
// frame and its updater, and runs until the update has ended.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "fwloader/shell/run_script.h"

namespace fwl {

// Exit statuses of fwloader.
constexpr int kExitRunEnded = 0;     // the update ran to its end, whatever its outcome
constexpr int kExitUsage = 2;        // a bad option, or a file of an option that cannot be used
constexpr int kExitScriptError = 3;  // an answer was missing or did not fit a dialog

struct CommandLine {
  RunOptions options;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name; false with a message for a bad one.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine* line, std::string* error);

void PrintUsage(std::ostream& out);

class CMirnApp {
 public:
  // The whole program: the exit status.
  static int Run(int argc, char** argv);
};

}  // namespace fwl
