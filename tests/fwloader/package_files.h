// An update set on the PC for the workflow's tests: the four files in one folder, with
// contents of chosen sizes so that a card can be checked byte for byte.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fwltest {

struct PackageFiles {
  std::filesystem::path firmware;  // the file the user chooses
  std::string contents[4];         // firmware, resources, installer, installer resources
  std::string cameraPaths[4];
};

inline std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(random());
  return s;
}

// model "410" or "460", version "106"; names on disk as given (upper-case images, lower-case
// installer files).
inline PackageFiles WritePackageFiles(const std::filesystem::path& dir, const std::string& model,
                                      const std::string& version, size_t firmwareBytes = 12345,
                                      size_t resourceBytes = 5120) {
  std::filesystem::create_directories(dir);
  PackageFiles p;
  const std::string names[4] = {"QV" + model + version + ".BIN", "RS" + model + version + ".BIN", "update.cam",
                                "update.crs"};
  const size_t sizes[4] = {firmwareBytes, resourceBytes, 3000, 6000};
  for (int i = 0; i < 4; ++i) {
    p.contents[i] = RandomBytes(sizes[i], uint32_t(i + 1));
    std::ofstream(dir / names[i], std::ios::binary) << p.contents[i];
  }
  p.firmware = dir / names[0];
  p.cameraPaths[0] = "/SYSTEM/" + names[0];
  p.cameraPaths[1] = "/SYSTEM/" + names[1];
  p.cameraPaths[2] = "/SYSTEM/UPDATE.CAM";
  p.cameraPaths[3] = "/SYSTEM/UPDATE.CRS";
  return p;
}

}  // namespace fwltest
