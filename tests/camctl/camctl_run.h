// Runs camctl in this process as its command line would, and keeps what it said.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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

// Every file below a folder by its relative name, with its bytes.
inline std::map<std::string, std::string> Files(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().lexically_relative(root).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

}  // namespace camctltest
