// Shared fixtures of the virtual camera's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "vcam/vcam.h"

namespace vcamtest {

inline void WriteFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every file and folder under dir with its bytes, to show that nothing changed.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    all[e.path().lexically_relative(dir).generic_string()] =
        e.is_regular_file() ? ReadFile(e.path()) : std::string("<folder>");
  return all;
}

struct Result {
  int code;
  std::string out;
  std::string err;
};

// Runs the vcam command line with the given arguments (and standard input).
inline Result Vcam(std::vector<std::string> args, const std::string& input = "") {
  args.insert(args.begin(), "vcam");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  std::istringstream in(input);
  std::ostringstream out, err;
  int code = vcam::Main(int(argv.size()), argv.data(), in, out, err);
  return {code, out.str(), err.str()};
}

}  // namespace vcamtest
