// What the link and media benchmarks share: a virtual camera served by `vcam serve` on a
// pseudo-terminal, and the peer-tool baseline, lrzsz's sz to rz over an identical pseudo-terminal
// pair.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

#include "campaigns/harness/served_camera.h"

namespace qvbench {

// The build folder (the benchmark lives in its bench/ folder).
std::filesystem::path BuildDir();

// A running `vcam serve` (the served-camera harness) and its pseudo-terminal; stopped when this
// goes.
struct Server : harness::ServedCamera {
  std::string pty;
};

// Makes DIR/cam (`vcam create` with createArgs, e.g. {"--model", "qv410"}) with its own runtime
// folder and serves it on a pseudo-terminal with the extra options; false when it did not start.
bool StartServer(const std::filesystem::path& dir, const std::vector<std::string>& createArgs,
                 const std::vector<std::string>& extra, Server* s);

// Sends file with sz into the folder into (which must exist) with rz over a fresh raw
// pseudo-terminal pair; the seconds it took, or a negative number when it failed.
double ZmodemSeconds(const std::filesystem::path& file, const std::filesystem::path& into);

}  // namespace qvbench
