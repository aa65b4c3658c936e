/*
 * Checks the PNG reader and writer from the outside. ReadPngRGBA must turn every colour type and
 * depth into 8-bit RGBA rows, and must turn damaged or missing files into an error that starts
 * with the file's path. WritePngRGB must either replace a file whole or leave it as it was.
 * WriteRawPng builds inputs directly with libpng, so the reader also meets forms that WritePngRGB
 * never writes. Each test works in its own ScratchDir, which is removed with its contents when the
 * test ends.
 */
#include "common/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "test_util.h"

namespace {

TEST(Png, ReadsWhatWritePngRGBWrote) {
  qvtest::ScratchDir dir;
  // Three by two pixels of three bytes each, including the extremes 0 and 255.
  const uint8_t rgb[] = {1, 2, 3, 250, 251, 252, 0, 0, 0, 255, 0, 128, 9, 8, 7, 100, 50, 25};
  std::string error;
  ASSERT_TRUE(qv::WritePngRGB(dir / "a.png", rgb, 3, 2, &error)) << error;
  std::vector<uint8_t> rgba;
  int w = 0;
  int h = 0;
  ASSERT_TRUE(qv::ReadPngRGBA(dir / "a.png", rgba, w, h, &error)) << error;
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  // 3 x 2 pixels at 4 bytes each is 24 bytes.
  ASSERT_EQ(rgba.size(), 24u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rgba[i * 4 + 0], rgb[i * 3 + 0]);
    EXPECT_EQ(rgba[i * 4 + 1], rgb[i * 3 + 1]);
    EXPECT_EQ(rgba[i * 4 + 2], rgb[i * 3 + 2]);
    EXPECT_EQ(rgba[i * 4 + 3], 255) << "opaque without an alpha channel";
  }
}

// Writes a 2 x 1 picture in any colour type and depth with libpng.
void WriteRawPng(const std::filesystem::path& file, int colorType, int depth,
                 const std::vector<uint8_t>& row, const std::vector<png_color>& palette = {},
                 const std::vector<uint8_t>& trans = {}) {
  // An ASSERT in this void helper only returns from the helper; the failure is still recorded
  // against the calling test.
  std::FILE* f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // Width 2 and height 1: the single row holds two pixels at the given depth. At depth 1 the byte
  // 0x80 gives pixel 0 the value 1 and pixel 1 the value 0.
  png_set_IHDR(png, info, 2, 1, depth, colorType, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  // A tRNS chunk with one entry makes palette index 0 fully transparent; index 1 has no entry and
  // stays opaque.
  if (!trans.empty()) png_set_tRNS(png, info, trans.data(), int(trans.size()), nullptr);
  png_write_info(png, info);
  // libpng's row pointer is non-const, so the const row is cast; the row is only read from it.
  png_write_row(png, const_cast<png_bytep>(row.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

TEST(Png, EveryColourTypeBecomesEightBitRGBA) {
  struct Case {
    const char* name;
    int colorType;
    int depth;
    std::vector<uint8_t> row;
    std::vector<uint8_t> expected;
  };
  // Expected results: 16-bit samples keep their high byte (0x1234 gives 0x12, 0xFFFF gives 255). A
  // 1-bit grey of 1 becomes 255. The palette row {1, 0} gives index 1 as (4, 5, 6) opaque and
  // index 0 as (1, 2, 3) with alpha 0.
  const Case cases[] = {
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, {10, 200}, {10, 10, 10, 255, 200, 200, 200, 255}},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, {0x12, 0x34, 0xFF, 0xFF},
       {0x12, 0x12, 0x12, 255, 255, 255, 255, 255}},
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1, {0x80}, {255, 255, 255, 255, 0, 0, 0, 255}},
      {"grey alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, {50, 0, 60, 128},
       {50, 50, 50, 0, 60, 60, 60, 128}},
      {"palette with transparency", PNG_COLOR_TYPE_PALETTE, 8, {1, 0},
       {4, 5, 6, 255, 1, 2, 3, 0}},
      {"RGBA 16", PNG_COLOR_TYPE_RGBA, 16,
       {0xFF, 0xFF, 0, 0, 0x80, 0x80, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
       {255, 0, 128, 255, 0, 0, 0, 0}},
  };
  qvtest::ScratchDir dir;
  for (const Case& c : cases) {
    // Only the palette type gets a PLTE chunk and a transparency entry; every other type is
    // written with neither.
    const bool palette = c.colorType == PNG_COLOR_TYPE_PALETTE;
    WriteRawPng(dir / "p.png", c.colorType, c.depth, c.row,
                palette ? std::vector<png_color>{{1, 2, 3}, {4, 5, 6}} : std::vector<png_color>{},
                palette ? std::vector<uint8_t>{0} : std::vector<uint8_t>{});
    std::vector<uint8_t> rgba;
    int w = 0;
    int h = 0;
    std::string error;
    ASSERT_TRUE(qv::ReadPngRGBA(dir / "p.png", rgba, w, h, &error)) << c.name << ": " << error;
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    EXPECT_EQ(rgba, c.expected) << c.name;
  }
}

TEST(Png, BadFilesGiveAnErrorNamingTheFile) {
  qvtest::ScratchDir dir;
  // An all-zero 16 x 16 picture compresses small; the test expects the whole file to come in a
  // single 4096-byte fread.
  const uint8_t rgb[3 * 16 * 16] = {};
  ASSERT_TRUE(qv::WritePngRGB(dir / "good.png", rgb, 16, 16, nullptr));
  std::vector<uint8_t> bytes;
  {
    std::FILE* f = std::fopen((dir / "good.png").c_str(), "rb");
    uint8_t buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    bytes.assign(buf, buf + n);
  }
  // Cut in the middle, so the signature and header are intact but the image data ends early.
  std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + long(bytes.size() / 2));
  std::vector<uint8_t> corrupt = bytes;
  corrupt[bytes.size() / 2] ^= 0xFF;  // inside the image data: its check fails
  std::vector<uint8_t> huge = bytes;
  // Byte 16 is the first byte of the IHDR width (8-byte signature, 4-byte length, 4-byte type).
  // Setting it to 0x7F makes the width over two billion.
  huge[16] = 0x7F;  // width far beyond what is read
  WriteBytes(dir / "truncated.png", truncated);
  WriteBytes(dir / "corrupt.png", corrupt);
  WriteBytes(dir / "huge.png", huge);
  // Plain text has no PNG signature. none.png is never written, so opening it fails.
  WriteBytes(dir / "text.png", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
  for (const char* name : {"truncated.png", "corrupt.png", "huge.png", "text.png", "none.png"}) {
    std::vector<uint8_t> rgba;
    int w = -1;
    int h = -1;
    std::string error;
    EXPECT_FALSE(qv::ReadPngRGBA(dir / name, rgba, w, h, &error)) << name;
    // rfind(prefix, 0) == 0 tests that the error begins with the path followed by ": ".
    EXPECT_EQ(error.rfind((dir / name).string() + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), (dir / name).string().size() + 2) << "says what is wrong";
    EXPECT_TRUE(rgba.empty());
    // w starts at -1, so this checks that a failed read still resets the width to 0.
    EXPECT_EQ(w, 0);
  }
}

// Reads the whole file as bytes so the old and new contents can be compared exactly.
std::vector<uint8_t> ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture is written whole or not at all: a write that cannot finish (here the file size
// limit stands in for a full disk) fails and keeps the old file, and a target that is no
// regular file is refused without being opened.
TEST(Png, AWriteThatCannotFinishFailsAndKeepsTheOldFile) {
  qvtest::ScratchDir dir;
  uint8_t black[3 * 16 * 16] = {}, white[3 * 16 * 16];
  std::memset(white, 0xFF, sizeof white);
  ASSERT_TRUE(qv::WritePngRGB(dir / "old.png", black, 16, 16, nullptr));
  const std::vector<uint8_t> old = ReadAll(dir / "old.png");
  // The old picture must be larger than the 40-byte limit below, or the failing write would go
  // unnoticed.
  ASSERT_GT(old.size(), 40u);

  rlimit saved = {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of ending the
  // process.
  const auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 40;  // bytes: less than any picture
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  // The limit and the signal are restored straight after the call and before any assertion, so a
  // failure here cannot leave them set for the rest of the run.
  const bool written = qv::WritePngRGB(dir / "old.png", white, 16, 16, &error);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(written);
  EXPECT_EQ(error.rfind((dir / "old.png").string() + ": ", 0), 0u) << error;
  EXPECT_EQ(ReadAll(dir / "old.png"), old);
  // Only old.png may remain; any other entry would be a leftover partial write.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "a temporary file was left";

  // Opening a FIFO for writing blocks until a reader appears, so the call returning at all shows
  // that the target's type is checked before it is opened.
  ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
  EXPECT_FALSE(qv::WritePngRGB(dir / "pipe.png", white, 16, 16, &error));  // returns, no reader needed
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // It is still a FIFO afterwards, so it was not replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "pipe.png"));
  // A device node of its own (only root may make one) stands for /dev/null.
  if (::mknod((dir / "null.png").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    EXPECT_FALSE(qv::WritePngRGB(dir / "null.png", white, 16, 16, &error));
    // The node is still a character device, so the refused write did not rename a file over it.
    EXPECT_TRUE(std::filesystem::is_character_file(dir / "null.png"));
  }
}

}  // namespace
