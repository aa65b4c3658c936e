// Writes the seed corpus of the image-file fuzz targets: good firmware images made by the
// package writer, and broken ones of every kind the checks tell apart; with --install, the
// install target's seeds (placements of a package's two images, install_fuzz.cpp).
//   make_seeds DIR
//   make_seeds --install DIR
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "common/image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Byte i is (i * 13 + 5) mod 256: byte 0 is 5 and byte 20 is 265 mod 256 = 9. Placement uses the
// same pattern.
fwpkg::ImageSpec Firmware(size_t imageSize = 256) {
  fwpkg::ImageSpec s;
  s.image.resize(imageSize);
  for (size_t i = 0; i < imageSize; ++i) s.image[i] = uint8_t(i * 13 + 5);
  return s;
}

// Changes the spec of a good 256-byte firmware before the writer builds it, so lengths and
// checksums match whatever the change set.
Bytes Build(const std::function<void(fwpkg::ImageSpec&)>& change) {
  fwpkg::ImageSpec s = Firmware();
  change(s);
  return fwpkg::BuildImageFile(s);
}

// A good file changed, then (optionally) given matching checksums again.
Bytes Edit(const std::function<void(Bytes&)>& change, bool resealImage, bool resealFile) {
  // change works on the written bytes. Reseal then redoes the image checksum, the file checksum,
  // both or neither, so a seed can break one check while passing the others.
  Bytes f = fwpkg::BuildImageFile(Firmware());
  change(f);
  fwpkg::Reseal(f, resealImage, resealFile);
  return f;
}

// A record inserted just before 'DONE', checksums made to match.
Bytes WithRecord(const Bytes& record) {
  // The record goes before the last 8 bytes, and only the file checksum is redone.
  return Edit([&](Bytes& f) { f.insert(f.end() - 8, record.begin(), record.end()); }, false, true);
}

// A four-character tag, then dataBytes bytes of fill: Record("DBUG", 32, 'A') is 36 bytes.
Bytes Record(const char (&tag)[5], size_t dataBytes, uint8_t fill) {
  Bytes r(4 + dataBytes, fill);
  qv::PutBE32(r.data(), qv::FourCC(tag));
  return r;
}

}  // namespace

// An install target's input: both images' start and base addresses, the firmware image's
// length, the flags, then the images' bytes.
Bytes Placement(uint32_t fwStart, uint32_t fwBase, uint32_t rsStart, uint32_t rsBase, uint32_t fwBytes,
                uint32_t rsBytes, uint8_t flags) {
  // 21 bytes in the install target's input layout, then fwBytes + rsBytes pattern bytes. The
  // target takes the firmware length modulo the image byte count plus one, so any fwBytes up to
  // that total keeps its value.
  Bytes b(21);
  qv::PutBE32(&b[0], fwStart);
  qv::PutBE32(&b[4], fwBase);
  qv::PutBE32(&b[8], rsStart);
  qv::PutBE32(&b[12], rsBase);
  qv::PutBE32(&b[16], fwBytes);
  b[20] = flags;
  for (uint32_t i = 0; i < fwBytes + rsBytes; ++i) b.push_back(uint8_t(i * 13 + 5));
  return b;
}

int WriteInstallSeeds(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // kRsrc is 0x100000 above kBase, so with base kBase the resource image starts in sector 0x100000
  // >> 16 = 16.
  constexpr uint32_t kBase = 0xFFE00000, kRsrc = 0xFFF00000;
  // In firmware-over-a-sector-end, offset 0xFF80 plus the 64-byte header and 400 image bytes
  // reaches 0x10150, two sectors. In sector-past-the-chip, base 0xFF000000 puts the first sector
  // at 0xE00000 >> 16 = 224, well past the last one. In firmware-two-sectors, 0x10000 bytes plus
  // the header spill 64 bytes into a second sector.
  const std::vector<std::pair<const char*, Bytes>> seeds = {
      {"default-places", Placement(kBase, kBase, kRsrc, kBase, 600, 300, 0)},
      {"odd-lengths", Placement(kBase, kBase, kRsrc, kBase, 601, 301, 0)},
      {"firmware-over-a-sector-end", Placement(kBase + 0xFF80, kBase, kRsrc, kBase, 400, 200, 0)},
      {"resources-in-sector-30", Placement(kBase, kBase, kBase + 30 * 0x10000, kBase, 500, 500, 0)},
      {"resources-below-the-boot-sectors", Placement(kBase, kBase, 0xFFFEFF00, kBase, 300, 200, 0)},
      {"resources-in-the-boot-sectors", Placement(kBase, kBase, 0xFFFF8000, kBase, 300, 200, 0)},
      {"other-base", Placement(kBase + 0x20000, kBase + 0x10000, kRsrc, kBase, 300, 200, 0)},
      {"sector-past-the-chip", Placement(kBase, 0xFF000000, kRsrc, kBase, 300, 200, 0)},
      {"images-in-one-sector", Placement(kBase, kBase, kBase + 0x400, kBase, 300, 200, 0)},
      {"internal-use-region-2", Placement(kBase, kBase, kRsrc, kBase, 300, 200, 3)},
      {"internal-use-same-region", Placement(kBase, kBase, kRsrc, kBase, 300, 200, 1)},
      {"types-swapped", Placement(kBase, kBase, kRsrc, kBase, 300, 200, 4)},
      {"firmware-two-sectors", Placement(kBase, kBase, kRsrc, kBase, 0x10000, 100, 0)},
  };
  for (const auto& [name, bytes] : seeds) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
  return 0;
}

int main(int argc, char** argv) {
  // --install must come first and be followed by exactly one folder.
  if (argc == 3 && std::string(argv[1]) == "--install") return WriteInstallSeeds(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR | --install DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  // Build seeds pass through the writer and stay well formed, so only their fields differ. In Edit
  // seeds, the two flags choose which checksums match again, so the edit itself is what a check
  // meets.
  const std::vector<std::pair<const char*, Bytes>> seeds = {
      {"good", fwpkg::BuildImageFile(Firmware())},
      {"good-one-byte", fwpkg::BuildImageFile(Firmware(1))},
      {"good-1500", fwpkg::BuildImageFile(Firmware(1500))},
      {"good-designated", Build([](auto& s) { s.designation = "LAB"; })},
      // The default camera of the simulation: firmware 1.0.2, 'ccsv' 0, region 1, serial 1000.
      {"at-the-bounds", Build([](auto& s) {
         // Both serial bounds equal the camera's serial, the narrowest range that still holds it.
         s.fwrv = 0x01000200;
         s.snMin = s.snMax = 1000;
       })},
      {"designated-older-other-region", Build([](auto& s) {
         // Several mismatches at once under a designation, where each seed after this one changes
         // a single field.
         s.designation = "LAB";
         s.fwrv = 0x01000100;
         s.rgnc = 8;
         s.snMin = 2000;
       })},
      {"older-than-camera", Build([](auto& s) { s.fwrv = 0x01000100; })},
      {"other-region", Build([](auto& s) { s.rgnc = 8; })},
      {"serial-out-of-range", Build([](auto& s) { s.snMin = 2000; })},
      {"other-product", Build([](auto& s) { s.ptid = "ORVIK LUMAVISTA QV460"; })},
      {"empty", {}},
      {"truncated-header", Edit([](Bytes& f) { f.resize(40); }, false, false)},
      {"header-only", Edit([](Bytes& f) { f.resize(64); }, false, false)},
      {"wrong-type", Edit([](Bytes& f) { qv::PutBE32(&f[0], fwpkg::kTypeRsrc); }, true, true)},
      {"header-size-65", Edit([](Bytes& f) { qv::PutBE32(&f[4], 65); }, false, true)},
      {"image-checksum", Edit([](Bytes& f) { f[100] ^= 0x40; }, false, true)},
      {"file-checksum", Edit([](Bytes& f) { f.back() ^= 1; }, false, false)},
      {"end-before-start", Edit([](Bytes& f) { qv::PutBE32(&f[20], qv::GetBE32(&f[16]) - 2); }, true, true)},
      {"size-mismatch", Edit([](Bytes& f) { qv::PutBE32(&f[20], qv::GetBE32(&f[20]) + 4); }, true, true)},
      {"trailer-offset-huge", Edit([](Bytes& f) { qv::PutBE32(&f[8], 0x7FFFFFF0); }, true, true)},
      {"trailer-offset-top", Edit([](Bytes& f) { qv::PutBE32(&f[8], 0xFFFFFFF0); }, true, true)},
      {"trailer-offset-low", Edit([](Bytes& f) { qv::PutBE32(&f[8], 8); }, true, true)},
      {"header-size-huge", Edit([](Bytes& f) { qv::PutBE32(&f[4], 0x80000000); }, false, true)},
      {"unknown-tag", WithRecord(Record("XXXX", 4, 0))},
      {"repeated-tag", WithRecord(Record("fwrv", 4, 0xFF))},
      {"text-without-end", WithRecord(Record("DBUG", 32, 'A'))},
      {"no-done", Edit([](Bytes& f) { f.resize(f.size() - 8); }, false, false)},
      {"cut-in-done", Edit([](Bytes& f) { f.resize(f.size() - 2); }, false, false)},
      {"cut-in-tag", Edit([](Bytes& f) { f.resize(f.size() - 6); }, false, false)},
      {"bytes-after-done", Edit([](Bytes& f) { f.insert(f.end(), {1, 2, 3, 4, 5, 6, 7, 8}); }, false, true)},
      // Well formed and for this camera, but placed where the install would harm the flash.
      {"base-address-0", Build([](auto& s) { s.baseAddress = 0; })},
      {"base-above-start", Build([](auto& s) { s.baseAddress = s.startAddress + 0x10000; })},
      {"base-one-sector-low", Build([](auto& s) { s.baseAddress -= 0x10000; })},
      {"into-boot-sectors", Build([](auto& s) { s.startAddress = 0xFFFF0000; })},
      {"erase-reaches-boot", Build([](auto& s) { s.startAddress = 0xFFFEFF00; })},
      {"odd-start", Build([](auto& s) { s.startAddress += 1; })},
      {"below-the-flash", Build([](auto& s) { s.startAddress = 0xFFD00000; })},
      {"on-the-resources", Build([](auto& s) { s.startAddress = fwpkg::kDefaultResourceStart; })},
      {"in-the-resources-sector", Build([](auto& s) { s.startAddress = fwpkg::kDefaultResourceStart + 0x1000; })},
  };
  for (const auto& [name, bytes] : seeds) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
  return 0;
}
