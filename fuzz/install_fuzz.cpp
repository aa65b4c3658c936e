// libFuzzer target: the install step. The input chooses where the two images of a package go
// (start and base addresses, both image lengths, the designation and region), and gives the
// images' bytes; the harness builds both image files with the package writer, so that their
// lengths, end addresses and checksums are right and the package passes every check but the
// placement ones. The files go on the card of a simulated QV410 with its factory flash, the
// installer starts, and the key presses of a user who installs follow ("Next" three times,
// "Update", then "Off" once it is done).
//
// Checked on the flash after every run, against a plain model of the install:
//   - the boot sectors (0xFFFF0000 to the top) hold what they held;
//   - no byte outside the sectors the package's images occupy (as the install counts them:
//     the header's bytes included) changed;
//   - a refused package (the error screen before the install) leaves the flash untouched;
//   - a package the installer reports installed leaves exactly the flash before with those
//     sectors erased and each image's bytes at its start address, and the region the
//     package's when it is for internal use.
//
// Input: 4 bytes firmware start, 4 base, 4 resource start, 4 base, 4 firmware image length
// (taken modulo what the input holds), 1 flags (bit 0: internal use, bit 1: package region 2,
// bit 2: swap the file types), then the images' bytes, firmware first.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "common/flash_map.h"
#include "common/image.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_dir.h"
#include "update/app/app.h"
#include "update/package/identity.h"
#include "update/platform/sim.h"

namespace {

namespace fs = std::filesystem;

using qv::kFlashBase;
using qv::kFlashBytes;
constexpr uint32_t kHeaderBytes = 64;
// The plain model below re-derives the install's span and the boot sectors' place by itself, on
// purpose, rather than asking the installer's own rule (common/flash_map.h) what it is checking.
constexpr uint32_t kBootBlock = 0xFFFF0000;

#define CHECK(condition, what) QV_FUZZ_CHECK("install_fuzz", condition, what)

// The card folder, made once per process and removed at exit.
struct Card {
  qvfuzz::ScratchDir dir{"qvinstall"};
  fs::path root = dir.path(), system = root / "SYSTEM";
  Card() { fs::create_directories(system); }
};

Card& TheCard() {
  static Card card;
  return card;
}

void WriteOrDie(const fs::path& path, const std::vector<uint8_t>& bytes) {
  qvfuzz::WriteFileOrDie(path, bytes.data(), bytes.size());
}

// The sectors an image's install erases, as the installer counts them: from the sector of
// (start - base), over the header and the image; a number past the last sector stands for the
// whole chip.
struct Span {
  uint32_t first = 0, count = 0;
  bool chip = false;  // reaches past sector 34: the whole chip is erased
};
Span SpanOf(const fwpkg::ImageSpec& s) {
  Span span;
  const uint32_t offset = (s.startAddress - s.baseAddress) & 0xFFFF;
  span.first = (s.startAddress - s.baseAddress) >> 16;
  span.count = uint32_t((uint64_t(offset) + kHeaderBytes + s.image.size() + 0xFFFF) / 0x10000);
  for (uint64_t n = span.first; n < uint64_t(span.first) + span.count; ++n)
    if (n >= vsim::kFlashGeometry.size()) span.chip = true;
  return span;
}

// The span's bytes as [from, to) offsets in the chip, added to areas; with a flash, erased in it.
void Cover(const Span& span, std::vector<uint8_t>* flash, std::vector<std::pair<uint32_t, uint32_t>>* areas) {
  auto cover = [&](uint32_t from, uint32_t bytes) {
    areas->emplace_back(from, from + bytes);
    if (flash) std::memset(flash->data() + from, 0xFF, bytes);
  };
  if (span.chip) {
    cover(0, kFlashBytes);
    return;
  }
  for (uint64_t n = span.first; n < uint64_t(span.first) + span.count; ++n)
    cover(vsim::kFlashGeometry[n].address - kFlashBase, vsim::kFlashGeometry[n].bytes);
}

// The first offset in [from, to) where a and b differ; to when none.
uint32_t FirstDifference(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t to) {
  if (from >= to || std::memcmp(a + from, b + from, to - from) == 0) return to;
  while (a[from] == b[from]) ++from;
  return from;
}

void RunOne(const uint8_t* data, size_t size) {
  if (size < 21) return;
  fwpkg::ImageSpec fw, rs;
  fw.startAddress = qv::GetBE32(data);
  fw.baseAddress = qv::GetBE32(data + 4);
  rs.startAddress = qv::GetBE32(data + 8);
  rs.baseAddress = qv::GetBE32(data + 12);
  const uint32_t fwChoice = qv::GetBE32(data + 16);
  const uint8_t flags = data[20];
  const uint8_t* images = data + 21;
  const size_t imageBytes = size - 21;
  const size_t fwBytes = imageBytes ? fwChoice % (imageBytes + 1) : 0;
  fw.image.assign(images, images + fwBytes);
  rs.image.assign(images + fwBytes, images + imageBytes);
  rs.fileType = fwpkg::kTypeRsrc;
  if (flags & 4) std::swap(fw.fileType, rs.fileType);
  if (flags & 1) fw.designation = rs.designation = "fuzz line";
  if (flags & 2) fw.rgnc = rs.rgnc = 2;

  Card& card = TheCard();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(card.system, ec)) fs::remove(entry.path(), ec);
  const std::vector<uint8_t> fwFile = fwpkg::BuildImageFile(fw), rsFile = fwpkg::BuildImageFile(rs);
  WriteOrDie(card.system / "QV410105.BIN", fwFile);
  WriteOrDie(card.system / "RS410105.BIN", rsFile);
  WriteOrDie(card.system / "UPDATE.CAM", std::vector<uint8_t>{'i', 'n', 's', 't', 'a', 'l', 'l', 'e', 'r'});
  WriteOrDie(card.system / "UPDATE.CRS", std::vector<uint8_t>{'r', 'e', 's', 'o', 'u', 'r', 'c', 'e', 's'});

  vsim::CameraConfig config;
  config.cardDir = card.root;
  config.externalPower = true;
  vsim::PowerOn(config);
  const std::vector<uint8_t> before(vsim::FlashBytes(), vsim::FlashBytes() + kFlashBytes);
  veltra::InstallerResetGlobals();
  for (uint16_t key : {vsim::kKeySoftLeft, vsim::kKeySoftLeft, vsim::kKeySoftLeft, vsim::kKeySoftMiddle,
                       vsim::kKeySoftRight}) {
    vsim::PushWait(2000);
    vsim::PushKey(key, 0);
  }
  vsim::SetIdleLimitMs(5000);
  const vsim::RunResult result = vsim::Run([] { veltra::entry(); });
  const uint8_t* after = vsim::FlashBytes();
  const vsim::FlashActivity& activity = vsim::FlashActivityRecord();
  const bool flashUsed = activity.erases > 0 || activity.programs > 0;

  CHECK(result.end != vsim::RunEnd::kStopped && result.end != vsim::RunEnd::kPowerCut, "the run ended by itself");
  CHECK(std::memcmp(after + (kBootBlock - kFlashBase), before.data() + (kBootBlock - kFlashBase),
                    kFlashBytes - (kBootBlock - kFlashBase)) == 0,
        "the boot sectors hold what they held");
  // A package refused before the install never reaches the flash.
  if (veltra::gErrCode != 0) CHECK(!flashUsed, "a refused package left the flash alone");

  std::vector<uint8_t> expected = before;
  std::vector<std::pair<uint32_t, uint32_t>> areas;
  Cover(SpanOf(fw), &expected, &areas);
  Cover(SpanOf(rs), &expected, &areas);
  std::sort(areas.begin(), areas.end());
  uint32_t from = 0;  // the gaps between the areas, and after the last
  areas.emplace_back(kFlashBytes, kFlashBytes);
  for (const auto& [start, end] : areas) {
    const uint32_t d = FirstDifference(after, before.data(), from, std::max(from, start));
    if (d < std::max(from, start)) {
      char what[96];
      std::snprintf(what, sizeof what, "the byte at 0x%08X, outside the images' sectors, is unchanged",
                    unsigned(kFlashBase + d));
      CHECK(false, what);
    }
    from = std::max(from, end);
  }
  if (veltra::gCurPanel != veltra::kPanelDone) return;

  // Installed: the images at their addresses over erased sectors, nothing else changed. The
  // firmware goes first, so the resource image's erase comes after it.
  CHECK(flashUsed, "an install wrote to the flash");
  for (const auto& [s, file] : {std::pair{&fw, &fwFile}, std::pair{&rs, &rsFile}}) {
    const uint64_t at = uint64_t(s->startAddress) - kFlashBase;
    const uint64_t words = (s->image.size() + 1) / 2;
    CHECK(s->startAddress >= kFlashBase && at + 2 * words <= kFlashBytes, "an installed image lies in the chip");
    std::copy(s->image.begin(), s->image.end(), expected.begin() + long(at));
    // A program of an odd count writes a whole last word: its second byte lies past the loaded
    // header and image, in memory the install does not define, so it is not compared.
    (void)file;
    if (s->image.size() % 2) expected[size_t(at + s->image.size())] = after[size_t(at + s->image.size())];
  }
  const uint32_t d = FirstDifference(after, expected.data(), 0, kFlashBytes);
  if (d < kFlashBytes) {
    char what[96];
    std::snprintf(what, sizeof what, "the installed flash at 0x%08X holds 0x%02X, not 0x%02X", unsigned(kFlashBase + d),
                  after[d], expected[d]);
    CHECK(false, what);
  }
  const vsim::CameraState& camera = vsim::Camera();
  if ((flags & 1) && (flags & 2)) {
    CHECK(camera.pendingRegionSet && camera.pendingRegion == 2 && camera.eepromFlushed,
          "an internal-use package of another region moved the camera to it");
  } else {
    CHECK(!camera.pendingRegionSet, "the region is left alone");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunOne(data, size);
  return 0;
}
