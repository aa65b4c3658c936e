/*
 * Checks the resource file reader and builder against a sample of two sounds, a text and an icon
 * built by BuildCrs. The sample is parsed back and compared entry by entry, written and loaded
 * from disk, and damaged byte by byte to check each refusal and its message. Further tests cover
 * builder refusals, handing a sound over in host order, finding a sound by its sample bytes, and
 * the colour transform of icon pixels.
 */
#include "common/crs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/byteorder.h"
#include "test_util.h"

namespace {

using qv::CrsFile;
using qv::CrsResource;

constexpr uint32_t kText = 0x54455854;  // 'TEXT'

// Byte i is first + 7·i, wrapping modulo 256. Samples(5, 1) gives 1, 8, 15, 22, 29.
std::vector<uint8_t> Samples(size_t n, uint8_t first) {
  std::vector<uint8_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = uint8_t(first + i * 7);
  return s;
}

// Entry indices used below depend on this order: entry 2 is the text 7 and entry 3 is the icon.
// RoundTrip checks that parsing keeps this order.
std::vector<CrsResource> SampleResources() {
  // One opaque red pixel, then a blue pixel of value 200 with alpha 128.
  const uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 200, 128};  // 2 x 1 pixels
  return {
      {qv::kCrsTypeSound, -1001, qv::MakeSoundResource(Samples(5, 1), 11025)},
      {qv::kCrsTypeSound, -1002, qv::MakeSoundResource(Samples(9, 50), 8000)},
      {kText, 7, {'a', 'b', 'c'}},
      {qv::kCrsTypeIcon, -8888, qv::MakeIconResource(rgba, 2, 1)},
  };
}

std::vector<uint8_t> SampleFile() {
  std::vector<uint8_t> bytes;
  std::string error;
  // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function returning a
  // value.
  EXPECT_TRUE(qv::BuildCrs(SampleResources(), bytes, &error)) << error;
  return bytes;
}

TEST(CrsFile, RoundTripKeepsEveryResource) {
  CrsFile file;
  std::string error;
  ASSERT_TRUE(file.Parse(SampleFile(), &error)) << error;
  const auto resources = SampleResources();
  ASSERT_EQ(file.Entries().size(), resources.size());
  for (size_t i = 0; i < resources.size(); ++i) {
    const qv::CrsEntry& e = file.Entries()[i];
    EXPECT_EQ(e.type, resources[i].type);
    EXPECT_EQ(e.id, resources[i].id);
    EXPECT_EQ(e.offset % 4, 0u) << "resources start on 4-byte boundaries";
    const auto data = file.Data(e);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()), resources[i].data);
  }
  // Find matches type and id together, so the icon type with a sound's id finds nothing.
  EXPECT_EQ(file.Find(kText, 7), &file.Entries()[2]);
  EXPECT_EQ(file.Find(kText, 8), nullptr);
  EXPECT_EQ(file.Find(qv::kCrsTypeIcon, -1001), nullptr);
}

TEST(CrsFile, WriteThenLoad) {
  qvtest::ScratchDir dir;
  std::string error;
  ASSERT_TRUE(qv::WriteCrsFile(dir / "UPDATE.CRS", SampleResources(), &error)) << error;
  CrsFile file;
  ASSERT_TRUE(file.Load(dir / "UPDATE.CRS", &error)) << error;
  // The loaded bytes equal a fresh build, so writing adds nothing to BuildCrs's output and
  // building is repeatable.
  EXPECT_EQ(file.Bytes(), SampleFile());
}

// Offsets in the sample file: header 8 bytes, then 16-byte entries (type 0, id 4, reserved 6,
// offset 8, length 12).
size_t EntryAt(size_t i) { return qv::kCrsHeaderBytes + i * qv::kCrsEntryBytes; }

struct Malformed {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
  // Only a substring of the error, checked with find.
  const char* error;
};

TEST(CrsFile, MalformedFilesAreRefusedWithTheirReason) {
  // Directory sizes: 8 header bytes plus 16 per entry. Cutting to EntryAt(3) + 5 leaves 8 + 48 + 5
  // = 61 bytes where four entries need 72.
  const Malformed cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "truncated header (0 bytes)"},
      {"short header", [](auto& b) { b.resize(5); }, "truncated header (5 bytes)"},
      {"bad magic", [](auto& b) { b[0] = 'X'; }, "not a resource file (bad magic)"},
      {"future version", [](auto& b) { qv::PutBE16(&b[4], 2); },
       "unsupported format version 2 (expected 1)"},
      {"huge count", [](auto& b) { qv::PutBE16(&b[6], 0xFFFF); },
       "directory holds 65535 entries, at most 1024 allowed"},
      {"truncated directory", [](auto& b) { b.resize(EntryAt(3) + 5); },
       "truncated directory (4 entries need 72 bytes, the file has 61)"},
      {"entry past end",
       [](auto& b) { qv::PutBE32(&b[EntryAt(2) + 12], uint32_t(b.size())); },
       "entry 2 ('TEXT' 7) runs past the end of the file"},
      {"offset+length wraps",
       [](auto& b) {
         // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so the entry must still be refused as
         // running past the end.
         qv::PutBE32(&b[EntryAt(2) + 8], 0xFFFFFFF0u);
         qv::PutBE32(&b[EntryAt(2) + 12], 0x20);
       },
       "entry 2 ('TEXT' 7) runs past the end of the file"},
      {"data inside directory", [](auto& b) { qv::PutBE32(&b[EntryAt(1) + 8], 8); },
       "entry 1 ('snd ' -1002) overlaps the header or directory"},
      {"duplicate", [](auto& b) { qv::PutBE16(&b[EntryAt(1) + 4], uint16_t(-1001)); },
       "entry 1 duplicates 'snd ' -1001 (entry 0)"},
      {"reserved field", [](auto& b) { b[EntryAt(0) + 7] = 1; },
       "entry 0 ('snd ' -1001) has a non-zero reserved field"},
      {"sound samples past its end",
       [](auto& b) { qv::PutBE32(&b[qv::GetBE32(&b[EntryAt(0) + 8]) + 4], 6); },
       "entry 0 ('snd ' -1001): samples run past the end of the sound"},
      {"sound offset into its header",
       [](auto& b) { qv::PutBE32(&b[qv::GetBE32(&b[EntryAt(1) + 8])], 4); },
       "entry 1 ('snd ' -1002): sample offset 4 points into the sound's header"},
      {"sound rate zero",
       [](auto& b) { qv::PutBE32(&b[qv::GetBE32(&b[EntryAt(1) + 8]) + 8], 0); },
       "entry 1 ('snd ' -1002): sample rate 0 Hz is out of range"},
      {"icon larger than its data",
       [](auto& b) { qv::PutBE16(&b[qv::GetBE32(&b[EntryAt(3) + 8])], 3); },
       "entry 3 ('cicn' -8888): icon of 3x1 needs 16 bytes, has 12"},
      {"icon of no pixels",
       [](auto& b) { qv::PutBE16(&b[qv::GetBE32(&b[EntryAt(3) + 8]) + 2], 0); },
       "entry 3 ('cicn' -8888): icon size 2x0 is out of range"},
  };
  // Each case damages its own fresh copy, and a refused parse must leave no entries behind.
  for (const Malformed& c : cases) {
    std::vector<uint8_t> bytes = SampleFile();
    c.damage(bytes);
    CrsFile file;
    std::string error;
    EXPECT_FALSE(file.Parse(bytes, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(file.Entries().empty()) << c.name;
  }
}

TEST(CrsFile, LoadErrorsNameTheFile) {
  qvtest::ScratchDir dir;
  CrsFile file;
  std::string error;
  EXPECT_FALSE(file.Load(dir / "none.crs", &error));
  EXPECT_EQ(error, (dir / "none.crs").string() + ": no such file");
  // Six bytes is shorter than the 8-byte header, and Load puts the path before Parse's reason.
  WriteBytes(dir / "bad.crs", {'Q', 'C', 'R', 'S', 0, 1});
  EXPECT_FALSE(file.Load(dir / "bad.crs", &error));
  EXPECT_EQ(error, (dir / "bad.crs").string() + ": truncated header (6 bytes)");
}

TEST(CrsBuild, RefusesWhatCannotFormAValidFile) {
  std::vector<uint8_t> out;
  std::string error;
  auto resources = SampleResources();
  resources.push_back({kText, 7, {}});
  EXPECT_FALSE(qv::BuildCrs(resources, out, &error));
  EXPECT_EQ(error, "duplicate resource 'TEXT' 7");

  // Three bytes cannot hold the sound's 12-byte header.
  EXPECT_FALSE(qv::BuildCrs({{qv::kCrsTypeSound, -1, {0, 0, 0}}}, out, &error));
  EXPECT_EQ(error, "'snd ' -1: sound shorter than its 12-byte header");

  std::vector<CrsResource> many(qv::kCrsMaxEntries + 1);
  // Ids are all distinct, so only the count, 1025, is wrong.
  for (size_t i = 0; i < many.size(); ++i) many[i] = {kText, int16_t(i), {}};
  EXPECT_FALSE(qv::BuildCrs(many, out, &error));
  EXPECT_EQ(error, "1025 resources, at most 1024 allowed");
}

TEST(CrsSound, HandedInHostOrderWithSamplesUntouched) {
  CrsFile file;
  ASSERT_TRUE(file.Parse(SampleFile(), nullptr));
  const qv::CrsEntry& e = file.Entries()[1];
  // Entry 1 is sound -1002. Its three header words come back in host order, while its sample bytes
  // come back unchanged.
  const std::vector<uint8_t> handed = qv::ResourceInHostOrder(e, file.Data(e));
  uint32_t words[3];
  std::memcpy(words, handed.data(), sizeof words);
  EXPECT_EQ(words[0], 12u);
  EXPECT_EQ(words[1], 9u);
  EXPECT_EQ(words[2], 8000u);
  EXPECT_EQ(std::vector<uint8_t>(handed.begin() + 12, handed.end()), Samples(9, 50));
  // Other resources are handed as stored.
  const qv::CrsEntry& icon = file.Entries()[3];
  // The icon, not a sound, so its bytes must come back exactly as stored.
  const auto stored = file.Data(icon);
  EXPECT_EQ(qv::ResourceInHostOrder(icon, stored),
            std::vector<uint8_t>(stored.begin(), stored.end()));
}

TEST(CrsSound, FoundByItsSampleBytes) {
  CrsFile file;
  ASSERT_TRUE(file.Parse(SampleFile(), nullptr));
  const auto a = Samples(5, 1);
  const auto b = Samples(9, 50);
  // The result is the sound's id, or 0 when the bytes match no sound's samples exactly.
  EXPECT_EQ(qv::FindSoundBySamples(file, a.data(), 5), -1001);
  EXPECT_EQ(qv::FindSoundBySamples(file, b.data(), 9), -1002);
  EXPECT_EQ(qv::FindSoundBySamples(file, b.data(), 5), 0) << "same length, other bytes";
  EXPECT_EQ(qv::FindSoundBySamples(file, a.data(), 4), 0) << "a prefix is not the sound";
  EXPECT_EQ(qv::FindSoundBySamples(file, nullptr, 5), 0);
}

TEST(CrsIcon, JfifTransformRoundedAndClamped) {
  struct Case {
    uint8_t r, g, b;
    uint8_t cb, y, cr;
  };
  // Uses JFIF's Y = 0.299R + 0.587G + 0.114B and Cb, Cr centred on 128. For red 255: Y = 76.2 →
  // 76, Cb = 84.97 → 85, Cr = 255.5 → 255.
  const Case cases[] = {
      {0, 0, 0, 128, 0, 128},      {255, 255, 255, 128, 255, 128},
      {255, 0, 0, 85, 76, 255},    // Cr 255.5 is clamped
      {0, 0, 200, 228, 23, 112},   // Y 22.8 and Cr 111.74 are rounded, not truncated
      {0, 0, 255, 255, 29, 107},   // Cb 255.5 is clamped
  };
  for (const Case& c : cases) {
    // Alpha 77 checks that alpha passes through untouched as the fourth byte.
    const uint8_t rgba[4] = {c.r, c.g, c.b, 77};
    const auto icon = qv::MakeIconResource(rgba, 1, 1);
    // Four bytes of width and height, then four bytes per pixel in the order Cb, Y, Cr, alpha.
    ASSERT_EQ(icon.size(), 8u);
    EXPECT_EQ(qv::GetBE16(&icon[0]), 1);
    EXPECT_EQ(qv::GetBE16(&icon[2]), 1);
    EXPECT_EQ(std::vector<uint8_t>(icon.begin() + 4, icon.end()),
              (std::vector<uint8_t>{c.cb, c.y, c.cr, 77}))
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

}  // namespace
