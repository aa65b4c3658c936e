// A virtual camera whose card holds an update package, as the desktop program writes it, for the
// tests that run the whole install through vcam.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "helpers.h"
#include "common/image.h"

namespace vcamtest {

// Start, Yes, Agree, Update, then Shutdown on the result panel.
constexpr const char kUpdateKeys[] = "left\nleft\nleft\nmiddle\nwait 2\nright\n";

// DIR/cam with the two images on its card; the images are also kept in DIR/pkg and the update's
// keys in DIR/keys.txt.
inline std::filesystem::path MakeCameraWithPackage(const qvtest::ScratchDir& dir,
                                                   const std::string& designation = "") {
  const auto cam = dir / "cam";
  EXPECT_EQ(Vcam({"create", cam.string(), "--model", "qv410", "--installer"}).code, 0);
  fwpkg::ImageSpec fw, rs;
  fw.image.assign(70000, 0x5A);
  rs.fileType = fwpkg::kTypeRsrc;
  rs.startAddress = fwpkg::kDefaultResourceStart;
  rs.image.assign(3000, 0xA5);
  fw.designation = rs.designation = designation;
  for (const auto& [name, spec] : {std::pair{"QV410105.BIN", &fw}, std::pair{"RS410105.BIN", &rs}}) {
    const std::vector<uint8_t> bytes = fwpkg::BuildImageFile(*spec);
    const std::string text(bytes.begin(), bytes.end());
    WriteFile(cam / "card/SYSTEM" / name, text);
    WriteFile(dir / "pkg" / name, text);
  }
  WriteFile(dir / "keys.txt", kUpdateKeys);
  return cam;
}

}  // namespace vcamtest
