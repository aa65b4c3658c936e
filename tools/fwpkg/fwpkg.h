// The package tool: builds a complete update set, inspects image files, and verifies a package
// against a camera with exactly the installer's checks.
#pragma once

#include <ostream>

namespace fwpkg {

// Exit codes.
enum : int {
  kExitOk = 0,
  kExitBadInput = 1,  // build, inspect: an input could not be used
  kExitRefused = 2,   // inspect: a file the installer would refuse
  kExitUsage = 2,
  kExitNoCamera = 66,  // verify: the camera folder or its profile cannot be read
  // verify: the installer's verdict
  kExitVerifyMissing = 1,
  kExitVerifyCorrupt = 2,
  kExitVerifyIncompatible = 3,
};

int Main(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace fwpkg
