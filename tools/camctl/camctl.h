// camctl: the camera object's media and settings services on the command line. It opens a
// camera the way fwloader does (a generic object learns the model, then the model's object is
// opened on the same connection record) and runs one command on it.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>

namespace fwl::cam {
class MillisecondSource;
}

namespace camctl {

// Exit codes.
enum : int {
  kExitOk = 0,
  kExitFailed = 1,      // the camera refused the command or it failed; a file could not be written
  kExitUsage = 2,       // the command line cannot be used
  kExitNoCamera = 3,    // no camera was found, or the link to it failed
  kExitPortInUse = 4,   // the serial port is held by another program
  kExitNoSuchPort = 5,  // the port named is not there
  kExitNotSerial = 6,   // the path named is no serial port
  kExitNoPermission = 7,  // this user may not open the port
  kExitRefused = 8,       // update: the package was refused (its name, its set, the model, the version)
};

// What the program takes from its surroundings; the tests give their own.
struct Environment {
  // The clock of the camera object's waits (shoot); null for the system's.
  fwl::cam::MillisecondSource* clock = nullptr;
  // Draw the download progress bar on the error stream.
  bool progress = false;
  // Where rm's question is answered, when the standard input and error are a terminal; null
  // when they are not, and rm then asks nothing.
  std::istream* answers = nullptr;
};

// The program: the progress bar is drawn when the standard error is a terminal.
int Main(int argc, char** argv, std::ostream& out, std::ostream& err);
int Run(int argc, char** argv, std::ostream& out, std::ostream& err, const Environment& env);

}  // namespace camctl
