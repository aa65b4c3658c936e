#include "vcam/flash_view.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "tools/fwpkg/inspect.h"
#include "update/platform/sim.h"

namespace vcam {

namespace fs = std::filesystem;

bool ReadFlash(const fs::path& dir, std::string_view model, uint32_t firmware, std::vector<uint8_t>* flash,
               std::string* error) {
  const fs::path file = dir / "flash.bin";
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    *flash = vsim::MakeFlashImage(model, firmware);
    return true;
  }
  // The chip model checks the file; a scratch camera reads it.
  vsim::PowerOn(vsim::CameraConfig{});
  if (!vsim::LoadFlash(file, error)) return false;
  flash->assign(vsim::FlashBytes(), vsim::FlashBytes() + veltra::kFlashBytes);
  vsim::PowerOn(vsim::CameraConfig{});
  return true;
}

std::string DescribeFlashAt(const std::vector<uint8_t>& flash, uint32_t address) {
  const size_t at = address - veltra::kFlashBase;
  if (at >= flash.size()) return "outside the flash";
  std::string text;
  for (size_t i = at; i < flash.size() && i < at + 48; ++i) {
    const unsigned char c = flash[i];
    if (c < 0x20 || c >= 0x7F) break;
    text += char(c);
  }
  if (text.size() >= 4) return "\"" + text + "\"";
  const size_t end = std::min(flash.size(), at + 0x10000);
  if (std::all_of(flash.begin() + long(at), flash.begin() + long(end), [](uint8_t b) { return b == 0xFF; })) {
    return "erased";
  }
  return "data";
}

std::vector<ImageInFlash> CheckPackageInFlash(const std::vector<uint8_t>& flash, const fs::path& pkgdir) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(pkgdir, ec)) {
    std::string name = e.path().filename().string();
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (e.is_regular_file(ec) && name.size() > 4 && name.compare(name.size() - 4, 4, ".BIN") == 0) {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<ImageInFlash> result;
  for (const fs::path& file : files) {
    ImageInFlash r;
    r.file = file.filename().string();
    fwpkg::ImageReport report;
    std::string error;
    if (!fwpkg::InspectFile(file.string(), &report, &error)) {
      r.error = error;
    } else if (!report.errors.empty()) {
      r.error = report.errors.front();
    } else {
      r.startAddress = report.startAddress;
      r.size = report.imageSize;
      std::vector<uint8_t> image;
      std::ifstream in(file, std::ios::binary);
      in.seekg(report.headerSize);
      image.resize(r.size);
      in.read(reinterpret_cast<char*>(image.data()), std::streamsize(r.size));
      const uint64_t at = uint64_t(r.startAddress) - veltra::kFlashBase;
      if (!in || r.startAddress < veltra::kFlashBase || at + r.size > flash.size()) {
        r.error = "its range lies outside the flash";
      } else {
        auto mismatch = std::mismatch(image.begin(), image.end(), flash.begin() + long(at));
        r.inPlace = mismatch.first == image.end();
        if (!r.inPlace) r.firstDifference = int64_t(r.startAddress) + (mismatch.first - image.begin());
      }
    }
    result.push_back(std::move(r));
  }
  return result;
}

}  // namespace vcam
