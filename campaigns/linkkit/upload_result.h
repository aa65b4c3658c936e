// What one upload through the camera object reported, as a line that passes between processes:
// kept apart from the upload itself so that the campaigns' judges read it without the link.
#pragma once

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

namespace linkkit {

// What one upload through the camera object reported: each step's public result (1 where the step
// was not reached) and when the first failure came.
struct UploadResult {
  int16_t open = 1, status = 1, write[4] = {1, 1, 1, 1}, close = 1;
  int failedStep = -1;  // 0 open, 1 status, 2..5 the files, 6 close, 7 the signal
  int64_t failedAtNs = 0;
  double seconds = 0;
  // The closing signal after the four files (1: not reached); left out of Succeeded(), which
  // judges the files, the opening and the closing.
  int16_t signal = 1;
  bool Succeeded() const {
    return open == 0 && status == 0 &&
           std::all_of(write, write + 4, [](int16_t r) { return r == 0; }) && close == 0;
  }
  // One line for a pipe between processes, and back.
  std::string Line() const {
    std::ostringstream s;
    s << open << " " << status << " " << write[0] << " " << write[1] << " " << write[2] << " "
      << write[3] << " " << close << " " << failedStep << " " << failedAtNs << " " << seconds << " "
      << signal << "\n";
    return s.str();
  }
  static bool FromLine(const std::string& line, UploadResult* r) {
    std::istringstream s(line);
    return bool(s >> r->open >> r->status >> r->write[0] >> r->write[1] >> r->write[2] >>
                r->write[3] >> r->close >> r->failedStep >> r->failedAtNs >> r->seconds >>
                r->signal);
  }
};

}  // namespace linkkit
