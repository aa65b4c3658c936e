// Runs camctl in this process as its command line would, and keeps what it said.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/camctl/camctl.h"

namespace camctltest {

struct Outcome {
  int code;
  std::string out, err;
};

// ARGS are what follows the program's name.
inline Outcome RunCamctl(std::vector<std::string> args, const camctl::Environment& env = {}) {
  args.insert(args.begin(), "camctl");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::ostringstream out, err;
  const int code = camctl::Run(int(argv.size()), argv.data(), out, err, env);
  return {code, out.str(), err.str()};
}

}  // namespace camctltest
