// How a campaign says that it could not set itself up (no scratch folder, a camera not created,
// a server that did not start, a clean run that did not succeed): one line on its error output,
// and the status it ends with, which is neither a pass nor a verdict's failure.
#pragma once

#include <iostream>
#include <string>

namespace harness {

// Prints message (a line of its own) and returns status, for `return SetupFailed(...)`.
[[nodiscard]] inline int SetupFailed(const std::string& message, int status = 2) {
  std::cerr << message;
  if (message.empty() || message.back() != '\n') std::cerr << "\n";
  return status;
}

}  // namespace harness
