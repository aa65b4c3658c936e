// The flash map and the rule that keeps an install away from the boot sectors.
#include <gtest/gtest.h>

#include "common/flash_map.h"

namespace {

// Walks the sector table in order and checks that each sector starts where the one before it
// ended, so the table has no gaps and no overlaps and ends exactly at kFlashBase + kFlashBytes.
// SectorAddress and SectorOf must agree with the table at the first byte of each sector, and
// SectorOf also at its last byte.
TEST(FlashMapTest, SectorsTileTheChipAndAddressesFindTheirSector) {
  // Held in 64 bits so the end of the last sector can be summed without wrapping, even if it lies
  // at the very top of the 32-bit address space.
  uint64_t next = qv::kFlashBase;
  for (uint32_t s = 0; s < qv::kSectorCount; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(qv::kFlashSectors[s].address, next);
    EXPECT_EQ(qv::SectorAddress(s), qv::kFlashSectors[s].address);
    EXPECT_EQ(qv::SectorOf(qv::kFlashSectors[s].address), int(s));
    next += qv::kFlashSectors[s].bytes;
    // next - 1 is the last byte of sector s, so a sector boundary that is off by one shows up in
    // the sector on either side of it.
    EXPECT_EQ(qv::SectorOf(uint32_t(next - 1)), int(s));
  }
  EXPECT_EQ(next, uint64_t(qv::kFlashBase) + qv::kFlashBytes);
  // Out-of-range lookups give the not-found values: address 0 for a sector number one past the
  // last, and -1 for an address one byte below the flash.
  EXPECT_EQ(qv::SectorAddress(qv::kLastSector + 1), 0u);
  EXPECT_EQ(qv::SectorOf(qv::kFlashBase - 1), -1);
}

// PlaceImage receives the image's first and last byte, the base that sector numbers are counted
// from, and the loaded length, which is the 64-byte header plus the image. Each case gives the
// erase range it expects and the four flags.
TEST(FlashMapTest, PlacementOfAnImage) {
  constexpr uint32_t kBase = qv::kFlashBase, kHeader = 64;
  struct Case {
    const char* what;
    uint32_t start, bytes, base;
    uint32_t first, count;
    bool wholeChip, imageInBoot, eraseInBoot, outside;
  } cases[] = {
      {"firmware at the base", kBase, 70000, kBase, 0, 2, false, false, false, false},
      {"a whole sector: the header pushes the erase into the next", kBase, 0x10000, kBase, 0, 2,
       false, false, false, false},
      {"ends just below the boot sectors", 0xFFFE0000, 0x10000 - kHeader, kBase, 30, 1, false,
       false, false, false},
      {"the header pushes the erase into sector 31", 0xFFFE0000, 0x10000 - kHeader + 2, kBase, 30,
       2, false, false, true, false},
      {"in the boot sectors", qv::kBootSectorsAddress, 1000, kBase, 31, 1, false, true, true,
       false},
      {"base 0: sectors past the map, a chip erase", kBase, 1000, 0, 0xFFE0, 1, true, false, true,
       false},
      {"base below the flash: the erase misses the image", kBase, 1000, kBase - 0x10000, 1, 1,
       false, false, false, true},
      {"base above the start", kBase + 0x20000, 1000, kBase + 0x30000, 0xFFFF, 1, true, false, true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const qv::ImagePlacement p =
        qv::PlaceImage(c.start, c.start + c.bytes - 1, c.base, kHeader + c.bytes);
    EXPECT_EQ(p.sectors.first, c.first);
    EXPECT_EQ(p.sectors.count, c.count);
    EXPECT_EQ(p.wholeChip, c.wholeChip);
    EXPECT_EQ(p.imageInBootSectors, c.imageInBoot);
    EXPECT_EQ(p.eraseInBootSectors, c.eraseInBoot);
    EXPECT_EQ(p.outsideErase, c.outside);
    // Safe() must hold exactly when none of the four flags is set, in every case.
    EXPECT_EQ(p.Safe(), !c.wholeChip && !c.imageInBoot && !c.eraseInBoot && !c.outside);
  }
  // Nothing loaded: no sector erased, so every image byte lies outside the erase.
  const qv::ImagePlacement none = qv::PlaceImage(kBase, kBase + 999, kBase, 0);
  EXPECT_EQ(none.sectors.count, 0u);
  EXPECT_TRUE(none.outsideErase);
}

}  // namespace
