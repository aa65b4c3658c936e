/*
 * Reads a camera folder's flash and judges what its areas hold. ReadFlash gives the whole flash as
 * a vector whose index 0 is veltra::kFlashBase; the other functions take that vector. The boot
 * block, firmware and resource areas are judged by Judge against known images: the factory image
 * rebuilt from the header text at the area's start, and the images of package folders that start
 * at that area. Judge gives whole on an exact match, damaged with the marks a cut erase or program
 * leaves, and otherwise tells what was compared. CheckPackageInFlash reports for each package
 * image whether its bytes are in place.
 */
#include "vcam/flash_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <optional>

#include "common/image.h"
#include "common/inspect.h"
#include "common/text_case.h"
#include "update/platform/sim.h"
#include "vcam/profile.h"

namespace vcam {

namespace fs = std::filesystem;

// A folder without a flash file reads as the factory flash of its model and firmware; an error
// from exists counts as absent.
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
  // An address below the flash base wraps to a large unsigned offset and is reported as outside.
  const size_t at = address - veltra::kFlashBase;
  if (at >= flash.size()) return "outside the flash";
  std::string text;
  // Up to 48 printable ASCII bytes are taken, stopping at the first byte outside 0x20..0x7E.
  for (size_t i = at; i < flash.size() && i < at + 48; ++i) {
    const unsigned char c = flash[i];
    if (c < 0x20 || c >= 0x7F) break;
    text += char(c);
  }
  // Four or more printable bytes read as a text; otherwise the next 64 KiB, cut at the flash's
  // end, are tested for the erased value 0xFF.
  if (text.size() >= 4) return "\"" + text + "\"";
  const size_t end = std::min(flash.size(), at + 0x10000);
  if (std::all_of(flash.begin() + long(at), flash.begin() + long(end), [](uint8_t b) { return b == 0xFF; })) {
    return "erased";
  }
  return "data";
}

namespace {

// The image files of a package folder (*.BIN, any case), sorted.
std::vector<fs::path> ImageFiles(const fs::path& pkgdir) {
  std::vector<fs::path> files;
  std::error_code ec;
  // With ec, a package folder that cannot be read gives an empty list rather than an exception.
  for (const fs::directory_entry& e : fs::directory_iterator(pkgdir, ec)) {
    const std::string name = qv::UpperAscii(e.path().filename().string());
    // The name must be longer than ".BIN", so a file called ".bin" alone is left out.
    if (e.is_regular_file(ec) && name.size() > 4 && name.compare(name.size() - 4, 4, ".BIN") == 0) {
      files.push_back(e.path());
    }
  }
  // Sorted, so that images are judged and reported in the same order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// An image an area may hold.
struct KnownImage {
  std::string name;     // "factory image" or the file's name
  std::string version;
  bool factory = false;
  std::vector<uint8_t> bytes;
};

// The block size in which Judge looks for erased or zeroed stretches.
constexpr uint32_t kBlock = 4096;

// The factory image whose header text ("QV410 firmware 1.0.2", then zero bytes) begins the
// area, when it does.
std::optional<KnownImage> FactoryImageNamedAt(const std::vector<uint8_t>& flash, uint32_t at,
                                              const char* kind, uint32_t bytes) {
  std::string text;
  // At most 63 bytes of text; the byte after them must be zero, else the area has no such header.
  // For "QV410 firmware 1.0.2" with kind "firmware", the model is "QV410" and "1.0.2" goes to
  // ParseHexVersion.
  for (size_t i = at; i < at + 63 && flash[i] != 0; ++i) text += char(flash[i]);
  if (flash[at + text.size()] != 0) return std::nullopt;
  const std::string middle = std::string(" ") + kind + " ";
  const size_t space = text.find(middle);
  if (space == std::string::npos) return std::nullopt;
  const std::string model = text.substr(0, space);
  uint32_t word = 0;
  if ((model != "QV410" && model != "QV460") || !ParseHexVersion(text.substr(space + middle.size()), &word))
    return std::nullopt;
  // The whole factory flash of that model and version is rebuilt, and only this area's bytes, at
  // to at + bytes, are kept.
  const std::vector<uint8_t> whole = vsim::MakeFlashImage(model, word);
  KnownImage k;
  k.name = "factory image";
  k.version = FormatVersion(word);
  k.factory = true;
  k.bytes.assign(whole.begin() + at, whole.begin() + at + bytes);
  return k;
}

bool AllBytes(const uint8_t* p, size_t n, uint8_t value) {
  return std::all_of(p, p + n, [value](uint8_t b) { return b == value; });
}

std::string Hex(uint64_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
  return text;
}

ImageHealth Judge(const std::vector<uint8_t>& flash, const char* area, uint32_t address,
                  const std::vector<KnownImage>& known) {
  ImageHealth h;
  h.area = area;
  h.address = address;
  const size_t at = address - veltra::kFlashBase;
  for (const KnownImage& k : known) {
    // Each known image is compared over its own length from the area's start; the first exact
    // match makes the area whole.
    if (std::equal(k.bytes.begin(), k.bytes.end(), flash.begin() + long(at))) {
      h.verdict = ImageHealth::kWhole;
      h.factory = k.factory;
      h.image = k.factory ? "factory" : k.name;
      h.version = k.version;
      return h;
    }
  }
  // What a cut erase or program leaves: a block, where an image should have data, that is
  // erased or all 0 (the marks of docs/flash-chip.md's cut operations).
  size_t extent = kBlock;
  for (const KnownImage& k : known) extent = std::max(extent, k.bytes.size());
  extent = std::min(extent, flash.size() - at);
  std::string mark;
  // The first block that is all 0xFF or all 0x00 where no known image has that same fill gives the
  // mark. With no known image only the first block counts; in a known image holding data at offset
  // 0x2000, an erased block there gives "erased at" the area's address + 0x2000.
  for (size_t b = 0; b + kBlock <= extent && mark.empty(); b += kBlock) {
    const uint8_t* p = flash.data() + at + b;
    for (uint8_t fill : {uint8_t(0xFF), uint8_t(0x00)}) {
      if (!AllBytes(p, kBlock, fill)) continue;
      const bool expected = std::any_of(known.begin(), known.end(), [&](const KnownImage& k) {
        return b + kBlock <= k.bytes.size() && AllBytes(k.bytes.data() + b, kBlock, fill);
      });
      if (!expected && (b == 0 || !known.empty()))
        mark = (fill == 0xFF ? "erased at " : "all 0 at ") + Hex(address + b);
    }
  }
  // A program cut short: a known image is there up to a point, and erased (or 0) after it.
  for (const KnownImage& k : known) {
    if (!mark.empty()) break;
    // from is where the flash first leaves image k; to is at most one block further.
    const size_t from = size_t(std::mismatch(k.bytes.begin(), k.bytes.end(), flash.begin() + long(at)).first -
                               k.bytes.begin());
    const size_t to = std::min(k.bytes.size(), from + kBlock);
    // A mismatch at the first byte, or none at all, is not a program cut short.
    if (from == 0 || from == k.bytes.size()) continue;
    for (uint8_t fill : {uint8_t(0xFF), uint8_t(0x00)}) {
      if (AllBytes(flash.data() + at + from, to - from, fill) && !AllBytes(k.bytes.data() + from, to - from, fill))
        mark = (fill == 0xFF ? "erased from " : "all 0 from ") + Hex(address + from);
    }
  }
  // The known image that the area follows the longest.
  std::string closest;
  size_t longest = 0;
  // The first image is taken even when nothing matches; a later one replaces it only with a longer
  // matching stretch.
  for (const KnownImage& k : known) {
    const size_t same = size_t(std::mismatch(k.bytes.begin(), k.bytes.end(), flash.begin() + long(at)).first -
                               k.bytes.begin());
    if (closest.empty() || same > longest) {
      longest = same;
      closest = k.name + (k.version.empty() ? "" : " " + k.version) + " is there up to " + Hex(address + same);
    }
  }
  // Any factory entry makes a mismatch damaged even with no mark, and why then tells how far the
  // closest image goes.
  const bool factoryNamed = std::any_of(known.begin(), known.end(), [](const KnownImage& k) { return k.factory; });
  if (!mark.empty() || factoryNamed) {
    h.verdict = ImageHealth::kDamaged;
    h.why = mark.empty() ? closest : closest.empty() ? mark : mark + "; " + closest;
  } else if (known.empty()) {
    h.why = "no image known to check it against (a package on the card or --against PKGDIR)";
  } else {
    std::string names;
    // Each known image named with its version, the factory one as "factory image".
    for (const KnownImage& k : known) names += (names.empty() ? "" : ", ") + k.name + " " + k.version;
    h.why = "an image other than " + names;
  }
  return h;
}

}  // namespace

const char* VerdictName(ImageHealth::Verdict verdict) {
  switch (verdict) {
    case ImageHealth::kWhole: return "whole";
    case ImageHealth::kDamaged: return "damaged";
    case ImageHealth::kUnknown: return "unknown";
  }
  // For a value outside the three enumerators.
  return "?";
}

ImageHealth CheckBootBlock(const std::vector<uint8_t>& flash, std::string_view model) {
  const size_t at = vsim::kBootBlockAddress - veltra::kFlashBase;
  // An all-erased boot block is not judged: the verdict keeps its default.
  if (AllBytes(flash.data() + at, vsim::kBootBlockBytes, 0xFF)) {
    ImageHealth h;
    h.area = "boot block";
    h.address = vsim::kBootBlockAddress;
    h.why = "erased: a camera folder made before its flash held a boot block";
    return h;
  }
  // Version 0 is passed to MakeFlashImage; only the boot block's range of the rebuilt flash is
  // taken.
  const std::vector<uint8_t> factory = vsim::MakeFlashImage(model, 0);
  KnownImage k;
  k.name = "factory boot block";
  k.factory = true;
  k.bytes.assign(factory.begin() + long(at), factory.begin() + long(at + vsim::kBootBlockBytes));
  return Judge(flash, "boot block", vsim::kBootBlockAddress, {k});
}

std::vector<ImageHealth> CheckImagesWhole(const std::vector<uint8_t>& flash,
                                          const std::vector<fs::path>& packageDirs) {
  // The two areas start at the package format's default addresses; known fills from the factory
  // header first, then from packages.
  struct Area {
    const char* name;
    uint32_t address;
    const char* kind;
    uint32_t factoryBytes;
    std::vector<KnownImage> known;
  } areas[] = {{"firmware", fwpkg::kDefaultFirmwareStart, "firmware", vsim::kFactoryFirmwareBytes, {}},
               {"resources", fwpkg::kDefaultResourceStart, "resources", vsim::kFactoryResourceBytes, {}}};
  for (Area& a : areas) {
    if (auto k = FactoryImageNamedAt(flash, a.address - veltra::kFlashBase, a.kind, a.factoryBytes))
      a.known.push_back(std::move(*k));
  }
  for (const fs::path& dir : packageDirs) {
    for (const fs::path& file : ImageFiles(dir)) {
      fwpkg::ImageReport report;
      std::string error;
      // A file that cannot be inspected, or whose report holds errors, is skipped here, whereas
      // CheckPackageInFlash reports it.
      if (!fwpkg::InspectFile(file.string(), &report, &error) || !report.errors.empty()) continue;
      for (Area& a : areas) {
        // An image is only compared with the area that starts at its own start address.
        if (report.startAddress != a.address) continue;
        KnownImage k;
        k.name = file.filename().string();
        for (const fwpkg::TrailerRecord& t : report.trailer)
          if (t.tag == "fwrv") k.version = FormatVersion(t.number);
        std::ifstream in(file, std::ios::binary);
        // The image's bytes follow its header in the file.
        in.seekg(report.headerSize);
        k.bytes.resize(report.imageSize);
        in.read(reinterpret_cast<char*>(k.bytes.data()), std::streamsize(k.bytes.size()));
        const uint64_t at = uint64_t(a.address) - veltra::kFlashBase;
        const bool seen = std::any_of(a.known.begin(), a.known.end(),
                                      [&](const KnownImage& o) { return o.bytes == k.bytes; });
        // Kept only when fully read, not a byte-for-byte duplicate of a known image, and inside
        // the flash from the area's start.
        if (in && !seen && at + k.bytes.size() <= flash.size()) a.known.push_back(std::move(k));
      }
    }
  }
  std::vector<ImageHealth> result;
  for (const Area& a : areas) result.push_back(Judge(flash, a.name, a.address, a.known));
  return result;
}

// Each *.BIN file gets one entry: an error, or whether its bytes lie in the flash from its start
// address.
std::vector<ImageInFlash> CheckPackageInFlash(const std::vector<uint8_t>& flash, const fs::path& pkgdir) {
  const std::vector<fs::path> files = ImageFiles(pkgdir);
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
      // A short read, a start below the flash base or an end beyond the flash all give the same
      // range error.
      if (!in || r.startAddress < veltra::kFlashBase || at + r.size > flash.size()) {
        r.error = "its range lies outside the flash";
      } else {
        auto mismatch = std::mismatch(image.begin(), image.end(), flash.begin() + long(at));
        r.inPlace = mismatch.first == image.end();
        // The first difference is a flash address: an image starting at the area's address and
        // differing at its byte 0x10 reports that address + 0x10.
        if (!r.inPlace) r.firstDifference = int64_t(r.startAddress) + (mismatch.first - image.begin());
      }
    }
    result.push_back(std::move(r));
  }
  return result;
}

}  // namespace vcam
