// The camera's flash as the installer sees it: where the chip lies, its sectors, the sectors the
// install of an image erases, and the rule that keeps every install away from the boot sectors.
// The installer's flash code and its verification, the chip model and the package inspection
// all take these from here, so they cannot drift apart.
#pragma once

#include <array>
#include <cstdint>

namespace qv {

// The chip: 2 MiB on a 16-bit bus, from sector 0 to the top of the address space.
constexpr uint32_t kFlashBase = 0xFFE00000;
constexpr uint32_t kFlashBytes = 0x200000;

// The flash map. Sector numbers count from the base in steps of 64 KiB; the top 64 KiB (from
// sector 31) are the boot sectors: 32, 8, 8 and 16 KiB, numbered 31 to 34.
constexpr uint32_t kSectorStep = 0x10000;
constexpr uint32_t kLastSector = 34;
constexpr uint32_t kSectorCount = kLastSector + 1;
constexpr uint32_t kFirstBootSector = 31;
// The boot sectors hold the code that starts the camera and never belong to an image.
constexpr uint32_t kBootSectorsAddress = 0xFFFF0000;
static_assert(kBootSectorsAddress == kFlashBase + kFirstBootSector * kSectorStep);

struct FlashSector {
  uint32_t address;  // bus address of the sector's first byte
  uint32_t bytes;
};

inline constexpr std::array<FlashSector, kSectorCount> kFlashSectors = [] {
  std::array<FlashSector, kSectorCount> s{};
  for (uint32_t i = 0; i < kFirstBootSector; ++i)
    s[i] = {kFlashBase + i * kSectorStep, kSectorStep};
  s[31] = {kBootSectorsAddress, 0x8000};
  s[32] = {0xFFFF8000, 0x2000};
  s[33] = {0xFFFFA000, 0x2000};
  s[34] = {0xFFFFC000, 0x4000};
  return s;
}();
static_assert(uint64_t(kFlashSectors[kLastSector].address) + kFlashSectors[kLastSector].bytes ==
              uint64_t(kFlashBase) + kFlashBytes);

// The address of a sector of the map; 0 for a number above the last sector (there the installer
// erases the whole chip instead).
constexpr uint32_t SectorAddress(uint32_t sector) {
  return sector <= kLastSector ? kFlashSectors[sector].address : 0;
}

// The sector that holds a flash address; -1 below the flash.
constexpr int SectorOf(uint32_t address) {
  if (address < kFlashBase) return -1;
  if (address < kBootSectorsAddress) return int((address - kFlashBase) / kSectorStep);
  int sector = int(kFirstBootSector);
  while (sector < int(kLastSector) && address >= kFlashSectors[sector + 1].address) ++sector;
  return sector;
}

// The sector range of an image: the first sector and the number of sectors its install erases,
// counted from the header's base address over the `loaded` bytes (header and image), all in
// unsigned 32-bit arithmetic as the installer does it.
struct ImageSectors {
  uint32_t first = 0;
  uint32_t count = 0;
};
constexpr ImageSectors SectorsOfImage(uint32_t startAddress, uint32_t baseAddress,
                                      uint32_t loaded) {
  const uint32_t from = startAddress - baseAddress;
  return {from >> 16, uint32_t((uint64_t(from & 0xFFFF) + loaded + 0xFFFF) / kSectorStep)};
}

// Whether the erase of a range meets a number past the map: the whole chip is erased then.
constexpr bool ErasesWholeChip(ImageSectors s) {
  return s.count > 0 && uint64_t(s.first) + s.count - 1 > kLastSector;
}

// The boot-sector rule. The installer refuses an image whose install would erase or program the
// boot sectors, or program bytes that its own erase did not clear (which happens when the
// header's base address is not the flash's, or when the header's bytes, counted into the range,
// push it over a sector's end).
struct ImagePlacement {
  ImageSectors sectors;
  bool wholeChip = false;                  // the range reaches past the last sector: a chip erase
  bool imageInBootSectors = false;         // the image's own bytes reach the boot sectors
  bool eraseInBootSectors = false;         // its erase reaches them (a chip erase included)
  uint64_t erasedFrom = 0, erasedEnd = 0;  // the bytes its erase clears, when it spares them
  bool outsideErase = false;               // image bytes that its erase does not clear
  constexpr bool Safe() const {
    return !wholeChip && !imageInBootSectors && !eraseInBootSectors && !outsideErase;
  }
};

// For an image of the bytes startAddress to endAddress (inclusive) that lies inside the flash,
// whose install loads `loaded` bytes.
constexpr ImagePlacement PlaceImage(uint32_t startAddress, uint32_t endAddress,
                                    uint32_t baseAddress, uint32_t loaded) {
  ImagePlacement p;
  p.sectors = SectorsOfImage(startAddress, baseAddress, loaded);
  p.wholeChip = ErasesWholeChip(p.sectors);
  p.imageInBootSectors = endAddress >= kBootSectorsAddress;
  // Below the boot sectors every sector is 64 KiB, in order from the base.
  p.eraseInBootSectors =
      p.sectors.first >= kFirstBootSector || p.sectors.count > kFirstBootSector - p.sectors.first;
  if (!p.eraseInBootSectors) {
    p.erasedFrom = SectorAddress(p.sectors.first);
    p.erasedEnd = p.erasedFrom + uint64_t(p.sectors.count) * kSectorStep;
    p.outsideErase = startAddress < p.erasedFrom || endAddress >= p.erasedEnd;
  }
  return p;
}

}  // namespace qv
