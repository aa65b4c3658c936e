// A camera whose card holds an update package, built by the package tool's writer.
#pragma once

#include <string>
#include <vector>

#include "camera_fixture.h"
#include "common/image.h"

class PackageTest : public CameraTest {
 protected:
  static std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // Each byte keeps the low 8 bits of i*31 + seed + (i >> 8), so the sequence shifts every 256
    // bytes. For example, i = 256 with seed 1 gives 7938, stored as 2.
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 31 + seed + (i >> 8));
    return v;
  }
  fwpkg::ImageSpec Firmware() const {
    fwpkg::ImageSpec s;
    // Only the image is set; file type and start address keep their ImageSpec defaults.
    s.image = Pattern(3000, 1);
    return s;
  }
  fwpkg::ImageSpec Resources() const {
    fwpkg::ImageSpec s;
    s.fileType = fwpkg::kTypeRsrc;
    s.startAddress = fwpkg::kDefaultResourceStart;
    s.image = Pattern(2000, 7);
    return s;
  }
  void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) const {
    WriteCardFile("SYSTEM/" + name, std::string(bytes.begin(), bytes.end()));
  }
  // The four files of a package as the desktop program writes them.
  void WritePackage(const std::vector<uint8_t>& firmware, const std::vector<uint8_t>& resources) const {
    WriteBytes("QV410105.BIN", firmware);
    WriteBytes("RS410105.BIN", resources);
    WriteCardFile("SYSTEM/UPDATE.CAM", "installer");
    WriteCardFile("SYSTEM/UPDATE.CRS", "resources");
  }
  void WritePackage() const {
    // Builds both image files from the default firmware and resource specs.
    WritePackage(fwpkg::BuildImageFile(Firmware()), fwpkg::BuildImageFile(Resources()));
  }
  bool OnCard(const std::string& name) const { return std::filesystem::exists(Card("SYSTEM/" + name)); }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::string log = ReadCardFile("SYSTEM/UPDATE.LOG");
    for (size_t at = 0; at < log.size();) {
      size_t end = log.find("\r\n", at);
      if (end == std::string::npos) {
        // A final line without CR LF is kept, with a marker, so tests can catch an unterminated
        // log.
        lines.push_back(log.substr(at) + "<no CR LF>");
        break;
      }
      lines.push_back(log.substr(at, end - at));
      // Skips the two separator bytes. Empty lines between consecutive CR LF pairs still yield
      // empty entries.
      at = end + 2;
    }
    return lines;
  }
};
