// The benchmarks' kit, what the link, media and pull benchmarks share: a virtual camera served by
// `vcam serve` on a pseudo-terminal (through the campaigns' harness), the programs run as a user
// runs them (started as the harness starts every child), and the peer-tool baseline, lrzsz's sz
// to rz over a line paced by the served camera's own pacer.
#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string>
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

// Sends file with sz into the folder into (which must exist) with rz, unpaced (ZmodemBatchSeconds);
// the seconds it took, or a negative number when it failed.
double ZmodemSeconds(const std::filesystem::path& file, const std::filesystem::path& into);

// Sends the files (distinct names) in one sz batch into the folder into (which must exist) with
// rz: rz on a raw pseudo-terminal, sz on a socket pair, and a relay between them that carries
// the bytes at bytesPerSecond over one schedule for both directions, 64 bytes at a time, with the
// pacer of `vcam serve --throttle` (0: unpaced): bytes that were waiting while the line carried
// the ones before keep its schedule however late the relay wakes, bytes that come to an idle line
// start when they come. sz's last bytes wait in the socket until
// the relay has handed them to rz, so the session's end is never lost with sz's exit. The
// seconds from the start of both programs until both have ended, or a negative number when
// either failed or a file did not arrive with its size.
double ZmodemBatchSeconds(const std::vector<std::filesystem::path>& files,
                          const std::filesystem::path& into, uint32_t bytesPerSecond = 0);

// A program run to its end with its output to files (empty: /dev/null) and extra environment;
// one still running after an hour is killed (status 128 + SIGKILL).
struct Run {
  int status = -1;     // its exit status, or 128 + the signal that ended it
  double seconds = 0;  // from fork to reaped
  long maxRssKb = 0;   // its peak resident size
};
Run RunProgram(const std::vector<std::string>& args,
               const std::vector<std::pair<std::string, std::string>>& env,
               const std::filesystem::path& out = {}, const std::filesystem::path& err = {});

// The camctl program of this build, and `camctl --port COM1 ARGS` on the server's line.
std::string CamctlProgram();
Run Camctl(const Server& s, const std::vector<std::string>& args,
           const std::filesystem::path& out = {}, const std::filesystem::path& err = {});

}  // namespace qvbench
