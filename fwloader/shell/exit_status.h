// fwloader's exit statuses, apart from the program so that scripts' tests may name them.
#pragma once

namespace fwl {

// Exit statuses of fwloader: the update's outcome, as its last dialog told it (docs/fwloader.md).
constexpr int kExitRunEnded = 0;     // the four files were written (and --help, --version)
constexpr int kExitFailed = 1;       // talking to the camera or writing a file failed
constexpr int kExitUsage = 2;        // a bad option, or a file of an option that cannot be used
constexpr int kExitScriptError = 3;  // an answer was missing or did not fit a dialog
constexpr int kExitNotFound = 4;     // no camera was found
constexpr int kExitCancelled = 5;    // the user quit before anything was written
constexpr int kExitRefused = 6;      // the chosen files were refused

}  // namespace fwl
