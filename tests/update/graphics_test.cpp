// The simulated camera's drawing: ports, coverage of rectangles and lines, text, icons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "update/platform/glyphs_ja.h"
#include "update/platform/graphics_internal.h"
#include "update/platform/sim.h"

using namespace veltra;

namespace {

// Pixels are stored as Cb, Y, Cr and a fourth byte that drawing leaves at 0, so c[1] is luma.
// Every component of ink and paper is non-zero, which makes any painted or erased pixel show up in
// Set() against a zeroed port.
constexpr GXColor kInk{{10, 200, 30}};
constexpr GXColor kPaper{{90, 60, 140}};

// Bounding box of the pixels that differ from zero; empty when none do.
struct Box {
  // Half-open like GMRect: bottom and right are one past the last set row and column. A single
  // pixel at x 3, y 5 gives {5,3,6,4}, and all zeros means nothing was set.
  int top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const Box&) const = default;
};

// Lets gtest print a Box in a failed EXPECT_EQ instead of its raw bytes.
std::ostream& operator<<(std::ostream& os, const Box& b) {
  return os << "{" << b.top << "," << b.left << "," << b.bottom << "," << b.right << "}";
}

// Each test powers the camera on afresh and then creates a full-screen 32-bit port. The port is
// made current with ink as fore colour and paper as back colour. PowerOn must come first, because
// powering on frees existing ports, as the last test shows.
class GraphicsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vsim::PowerOn(vsim::CameraConfig{});
    GMRect screen;
    GMSetRect(&screen, 0, 0, kScreenWidth, kScreenHeight);
    ASSERT_EQ(GMNewGWorld(&port_, 32, &screen, 0, 0, 0), 0);
    GMSetPort(port_);
    GMRGBForeColor(&kInk);
    GMRGBBackColor(&kPaper);
  }

  // Rows are kScreenWidth pixels of kPixelBytes each, with the offset computed in size_t.
  const uint8_t* At(int x, int y) const {
    return GMPortPixels(port_) + (size_t(y) * kScreenWidth + size_t(x)) * kPixelBytes;
  }
  // A pixel painted pure black {0,0,0} with a zero fourth byte does not count here, so colour
  // checks on black use Is() instead.
  bool Set(int x, int y) const {
    const uint8_t* p = At(x, y);
    return p[0] || p[1] || p[2] || p[3];
  }
  // Also requires the fourth byte to stay 0, so a stray write there fails the match.
  bool Is(int x, int y, const GXColor& c) const {
    const uint8_t* p = At(x, y);
    return p[0] == c.c[0] && p[1] == c.c[1] && p[2] == c.c[2] && p[3] == 0;
  }
  // Starts from an inverted box so the first set pixel sets all four edges. If bottom is still 0
  // nothing was set and the empty Box is returned.
  Box Painted() const {
    Box b{kScreenHeight, kScreenWidth, 0, 0};
    for (int y = 0; y < kScreenHeight; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) {
        if (!Set(x, y)) continue;
        b = Box{std::min(b.top, y), std::min(b.left, x), std::max(b.bottom, y + 1),
                std::max(b.right, x + 1)};
      }
    }
    return b.bottom == 0 ? Box{} : b;
  }
  int Count() const {
    int n = 0;
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) n += Set(x, y);
    return n;
  }
  std::vector<uint8_t> Snapshot() const {
    return std::vector<uint8_t>(GMPortPixels(port_), GMPortPixels(port_) + kScreenBytes);
  }
  // Zeroes the pixels directly, without the paper colour, so Set() sees only what the test then
  // draws.
  void Clear() { std::memset(GMPortPixels(port_), 0, kScreenBytes); }

  GWorldPtr port_ = nullptr;
};

TEST_F(GraphicsTest, NewPortIsZeroFilledAndRejectsBadArguments) {
  const GMPixMap* map = *port_->pixMap;
  EXPECT_EQ(map->rowBytes, kScreenWidth * 4);
  EXPECT_EQ(map->pixelSize, 32);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(GMGetPort(), port_);

  // GMRect is {top, left, bottom, right}; empty has height 10 but zero width.
  GMRect good{0, 0, 10, 10}, empty{0, 0, 10, 0};
  GWorldPtr other = port_;
  EXPECT_LT(GMNewGWorld(nullptr, 32, &good, 0, 0, 0), 0);
  EXPECT_LT(GMNewGWorld(&other, 32, nullptr, 0, 0, 0), 0);
  // A failed call sets the output to null even though it held the fixture's port.
  EXPECT_EQ(other, nullptr);
  EXPECT_LT(GMNewGWorld(&other, 16, &good, 0, 0, 0), 0);
  EXPECT_LT(GMNewGWorld(&other, 32, &empty, 0, 0, 0), 0);
}

// Each case is drawn on a cleared port and compared with the bounding box of what changed. The
// third case is cut at the screen's bottom row 216 and right column 288.
TEST_F(GraphicsTest, RectanglesCoverLeftTopButNotRightBottomAndAreClipped) {
  struct Case {
    GMRect r;
    Box expected;
  } cases[] = {
      {{10, 20, 15, 30}, {10, 20, 15, 30}},
      {{-5, -5, 3, 4}, {0, 0, 3, 4}},
      {{210, 280, 300, 400}, {210, 280, 216, 288}},
      {{10, 10, 10, 20}, {}},   // no height
      {{10, 20, 15, 19}, {}},   // right before left
      {{300, 0, 310, 10}, {}},  // wholly outside
  };
  for (const Case& c : cases) {
    Clear();
    GMPaintRect(&c.r);
    EXPECT_EQ(Painted(), c.expected) << c.r.top << "," << c.r.left;
    if (c.expected.bottom > 0) {
      // The inclusive top-left corner carries the ink colour itself.
      EXPECT_TRUE(Is(c.expected.left, c.expected.top, kInk));
    }
  }
  Clear();
  const GMRect r{1, 1, 3, 3};
  // Erasing fills with the back colour; {1,1,3,3} covers rows 1–2 and columns 1–2, four pixels.
  GMEraseRect(&r);
  EXPECT_TRUE(Is(1, 1, kPaper));
  EXPECT_EQ(Count(), 4);
}

TEST_F(GraphicsTest, ColoursAreClampedToBytesWhenStored) {
  // Clamped, not wrapped: 300 and 256 become 255, where a byte cast would give 44 and 0.
  const GXColor big{{300, 256, 255}};
  GMRGBForeColor(&big);
  const GMRect r{0, 0, 1, 1};
  GMPaintRect(&r);
  EXPECT_TRUE(Is(0, 0, GXColor{{255, 255, 255}}));
}

TEST_F(GraphicsTest, FrameIsAPenSizedOutlineInsideTheRectangle) {
  // Width 2 sets the thickness of the left and right sides, height 3 that of the top and bottom.
  // In the 30×20 rectangle the ring is rows 10–12 and 27–29 and columns 10–11 and 38–39.
  GMPenSize(2, 3);
  const GMRect r{10, 10, 30, 40};
  GMFrameRect(&r);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 50; ++x) {
      const bool inside = x >= 10 && x < 40 && y >= 10 && y < 30;
      const bool ring = y < 13 || y >= 27 || x < 12 || x >= 38;
      ASSERT_EQ(Set(x, y), inside && ring) << x << "," << y;
    }
  }
  // A pen larger than half the rectangle fills it.
  Clear();
  // Sides of 8 on a 10×10 rectangle overlap, so all 100 pixels are set.
  GMPenSize(8, 8);
  const GMRect small{0, 0, 10, 10};
  GMFrameRect(&small);
  EXPECT_EQ(Count(), 100);
}

TEST_F(GraphicsTest, LinesCoverBothEndsAtAnySlope) {
  struct Case {
    int x0, y0, x1, y1;
  } cases[] = {
      {5, 5, 5, 5}, {5, 5, 20, 5}, {20, 30, 5, 30}, {7, 3, 7, 40},
      {0, 0, 40, 13}, {40, 13, 0, 0}, {3, 50, 12, 2}, {100, 100, 90, 140},
  };
  for (const Case& c : cases) {
    Clear();
    GMMoveTo(int16_t(c.x0), int16_t(c.y0));
    GMLineTo(int16_t(c.x1), int16_t(c.y1));
    const int dx = std::abs(c.x1 - c.x0), dy = std::abs(c.y1 - c.y0);
    SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1);
    EXPECT_TRUE(Is(c.x0, c.y0, kInk));
    EXPECT_TRUE(Is(c.x1, c.y1, kInk));
    // For example 0,0 → 40,13 sets 41 pixels, and 100,100 → 90,140 sets 41 along y.
    EXPECT_EQ(Count(), std::max(dx, dy) + 1);  // one pixel per step along the longer axis
    EXPECT_EQ(Painted(), (Box{std::min(c.y0, c.y1), std::min(c.x0, c.x1),
                              std::max(c.y0, c.y1) + 1, std::max(c.x0, c.x1) + 1}));
  }
}

TEST_F(GraphicsTest, LinesUseThePenBlockAndAreClipped) {
  // The 2×3 block is stamped at x 5..9, covering columns 5–10 and rows 5–7: 6×3 = 18 pixels.
  GMPenSize(2, 3);
  GMMoveTo(5, 5);
  GMLineTo(9, 5);
  EXPECT_EQ(Painted(), (Box{5, 5, 8, 11}));
  EXPECT_EQ(Count(), 6 * 3);

  Clear();
  GMPenSize(1, 1);
  // Clipping drops the off-port points but keeps the on-port ones where the unclipped line puts
  // them: 0,0 to 10,10, 11 pixels.
  GMMoveTo(-10, -10);
  GMLineTo(10, 10);
  EXPECT_EQ(Painted(), (Box{0, 0, 11, 11}));
  EXPECT_EQ(Count(), 11);

  // The pen ends at the line's end, so the next line starts there.
  GMLineTo(10, 20);
  EXPECT_EQ(Painted(), (Box{0, 0, 21, 11}));
}

TEST_F(GraphicsTest, TextSitsOnTheBaseline) {
  GMTextFont(kFontLatin, 24);
  // Mode 1 draws glyphs without erasing behind them; mode 0 is covered below.
  GMTextMode(1);
  const int16_t width = GMTextWidth("EH", 0, 2);
  EXPECT_GT(width, 20);
  GMMoveTo(50, 100);
  GMDrawText("EH", 0, 2);
  const Box caps = Painted();
  // The baseline row may be inked, hence bottom up to 101 with the baseline at y 100.
  EXPECT_LT(caps.top, 100 - 12);  // capitals rise well above the baseline
  EXPECT_LE(caps.bottom, 101);    // and do not descend below it
  EXPECT_GE(caps.left, 50);
  EXPECT_LE(caps.right, 50 + width);

  Clear();
  GMMoveTo(50, 100);
  GMDrawText("g", 0, 1);
  EXPECT_GT(Painted().bottom, 103);  // a descender goes below
}

TEST_F(GraphicsTest, PenAdvancesByTheMeasuredWidthAtEverySize) {
  for (int16_t size : {6, 12, 18, 24, 48, 96}) {
    SCOPED_TRACE(size);
    Clear();
    GMTextFont(kFontLatin, size);
    const int16_t width = GMTextWidth("Ag", 0, 2);
    EXPECT_GT(width, size / 2);
    GMMoveTo(3, 120);
    GMDrawText("Ag", 0, 2);
    EXPECT_GT(Count(), 0);
    Clear();
    // This line starts from the pen position the text left behind, which should be 3 + width. Its
    // rightmost pixel then lands in column 3 + width, giving right = 3 + width + 1.
    GMLineTo(0, 120);  // from wherever the pen stopped back to the left edge
    EXPECT_EQ(Painted().right, 3 + width + 1);
  }
  // Drawing a text in two calls gives the same picture as in one.
  GMTextFont(kFontLatin, 18);
  Clear();
  GMMoveTo(5, 50);
  // The second half must start exactly where the first left the pen, and the widths must add up,
  // for the pixels to match byte for byte.
  GMDrawText("Decline", 0, 7);
  const auto whole = Snapshot();
  Clear();
  GMMoveTo(5, 50);
  GMDrawText("Decline", 0, 3);
  GMDrawText("Decline", 3, 4);
  EXPECT_EQ(Snapshot(), whole);
  EXPECT_EQ(GMTextWidth("Decline", 0, 7),
            GMTextWidth("Decline", 0, 3) + GMTextWidth("Decline", 3, 4));
}

// The text box is measured from the baseline: at least 15 rows above and 3 below, and width
// columns wide. In mode 1 those pixels stay zero, so Is() with paper is false.
TEST_F(GraphicsTest, TextModeZeroErasesTheTextBoxFirst) {
  GMTextFont(kFontLatin, 18);
  const int16_t width = GMTextWidth("ab", 0, 2);
  for (int16_t mode : {0, 1}) {
    Clear();
    GMTextMode(mode);
    GMMoveTo(20, 50);
    GMDrawText("ab", 0, 2);
    // The pixel just inside the box's top-left corner lies above every glyph.
    EXPECT_EQ(Is(20, 50 - 15, kPaper), mode == 0) << mode;
    EXPECT_EQ(Is(20 + width - 1, 50 + 3, kPaper), mode == 0) << mode;
    // The column just past the width is outside the box in both modes, so it stays zero.
    EXPECT_FALSE(Set(20 + width, 50 - 5)) << mode;
  }
}

TEST_F(GraphicsTest, GlyphsBlendTheForeColourByCoverage) {
  const GXColor white{{128, 255, 128}};
  // Y is 255, so over a zeroed background a pixel's Y equals its coverage. Cb must then be 128 ×
  // coverage, rounded half up. For example, Y 3 gives 384 / 255 = 1 remainder 129, so Cb 2.
  GMRGBForeColor(&white);
  GMTextFont(kFontLatin, 24);
  GMMoveTo(10, 40);
  GMDrawText("O", 0, 1);
  int full = 0, partial = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 50; ++x) {
      const uint8_t* p = At(x, y);
      if (p[1] == 255) ++full;
      if (p[1] > 0 && p[1] < 255) {
        ++partial;
        EXPECT_EQ(p[0], p[1] * 128 / 255 + (p[1] * 128 % 255 > 127)) << "Cb blends like Y";
      }
    }
  }
  EXPECT_GT(full, 10);
  EXPECT_GT(partial, 10);
}

TEST_F(GraphicsTest, OtherFontNumbersDrawWithTheLatinFace) {
  GMTextFont(kFontLatin, 18);
  GMMoveTo(10, 40);
  GMDrawText("Quit", 0, 4);
  const auto latin = Snapshot();
  Clear();
  // 7 is neither kFontLatin nor kFontJapanese and must give the identical picture.
  GMTextFont(7, 18);
  GMMoveTo(10, 40);
  GMDrawText("Quit", 0, 4);
  EXPECT_EQ(Snapshot(), latin);
}

TEST_F(GraphicsTest, JapaneseFontDrawsEveryTableEntry) {
  GMTextFont(kFontJapanese, 18);
  for (int i = 1; i < 256; ++i) {
    const char text[2] = {char(i), 0};
    const int16_t width = GMTextWidth(text, 0, 1);
    Clear();
    GMMoveTo(10, 40);
    GMDrawText(text, 0, 1);
    EXPECT_GT(width, 0) << i;
    // The ideographic space entry is blank, so only its width is checked.
    if (kJapaneseGlyphs[i] != U'\u3000') {
      EXPECT_GT(Count(), 0) << "index " << i;
    }
  }
}

TEST(JapaneseGlyphs, TableIsUniqueAndHoldsTheMessagesCharacters) {
  // Index 0 holds 0 and JapaneseGlyphIndex returns 0 for absent characters, so 0 always means not
  // in the table.
  EXPECT_EQ(kJapaneseGlyphs[0], 0u);
  for (int i = 1; i < 256; ++i) {
    ASSERT_NE(kJapaneseGlyphs[i], 0u) << i;
    // Each entry mapping back to its own index proves no character appears twice.
    EXPECT_EQ(JapaneseGlyphIndex(kJapaneseGlyphs[i]), i) << "duplicate of entry " << i;
  }
  const std::u32string needed =
      U"\u3000、。「」！？ー・あいうえおかがんアイウエオカガンヴ"
      U"電源更新中止完了警告電池不足同意開始終使用変互換破損見次前後間時切入押行実";
  for (char32_t c : needed) EXPECT_NE(JapaneseGlyphIndex(c), 0) << uint32_t(c);
  EXPECT_EQ(JapaneseGlyphIndex(U'A'), 0);
  EXPECT_EQ(JapaneseGlyphIndex(0), 0);
}

// Icon resource data: big-endian width and height, then Cb, Y, Cr, alpha for each pixel.
std::vector<uint8_t> IconData(int width, int height, const std::vector<uint8_t>& pixels) {
  // Width and height are 16-bit, high byte first: 289 becomes 0x01, 0x21.
  std::vector<uint8_t> data{uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8),
                            uint8_t(height)};
  data.insert(data.end(), pixels.begin(), pixels.end());
  return data;
}

TEST_F(GraphicsTest, IconDecodingRejectsBadData) {
  // 24 bytes of 7 are exactly 3×2 pixels of four bytes; the last case drops one of them.
  const std::vector<uint8_t> four(4 * 6, 7);
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"short header", {0, 2, 0}},
      {"zero width", IconData(0, 3, {})},
      {"zero height", IconData(3, 0, {})},
      {"too wide", IconData(289, 1, std::vector<uint8_t>(289 * 4))},
      {"too high", IconData(1, 217, std::vector<uint8_t>(217 * 4))},
      {"one byte short", IconData(3, 2, std::vector<uint8_t>(four.begin(), four.end() - 1))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vsim::detail::DecodeCIcon(c.data.data(), uint32_t(c.data.size())), nullptr)
        << c.what;
  }
  EXPECT_EQ(vsim::detail::DecodeCIcon(nullptr, 100), nullptr);

  const auto good = IconData(3, 2, four);
  const GMCIcon* icon = vsim::detail::DecodeCIcon(good.data(), uint32_t(good.size()));
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->bounds.top, 0);
  EXPECT_EQ(icon->bounds.left, 0);
  EXPECT_EQ(icon->bounds.bottom, 2);
  EXPECT_EQ(icon->bounds.right, 3);
  EXPECT_EQ(icon->pixels[0], 7);
  // 288×216 is the largest accepted size; 289 wide or 217 high is refused above.
  const auto full = IconData(288, 216, std::vector<uint8_t>(288 * 216 * 4));
  EXPECT_NE(vsim::detail::DecodeCIcon(full.data(), uint32_t(full.size())), nullptr);
}

TEST_F(GraphicsTest, IconsBlendByAlphaAndAreClippedToRectAndPort) {
  // 2 x 2: transparent, opaque, half, opaque.
  const auto data = IconData(2, 2, {200, 100, 50, 0, 200, 100, 50, 255,  //
                                    200, 100, 50, 128, 0, 0, 0, 255});
  const GMCIcon* icon = vsim::detail::DecodeCIcon(data.data(), uint32_t(data.size()));
  ASSERT_NE(icon, nullptr);
  // Fills the port with paper so transparent and blended icon pixels have a known background.
  const GMRect all{0, 0, kScreenHeight, kScreenWidth};
  GMEraseRect(&all);

  const GMRect at{10, 20, 30, 40};
  GMPlotCIcon(&at, icon);
  EXPECT_TRUE(Is(20, 10, kPaper));
  EXPECT_TRUE(Is(21, 10, GXColor{{200, 100, 50}}));
  // Alpha 128 mixes about half of each: Cb 90 + (200 − 90) × 128 / 255 ≈ 145, likewise Y 80 and Cr
  // 95.
  EXPECT_TRUE(Is(20, 11, GXColor{{145, 80, 95}}));  // halfway between paper and the icon
  EXPECT_TRUE(Is(21, 11, GXColor{{0, 0, 0}}));

  GMEraseRect(&all);
  // The destination rectangle clips the icon as well as the port does.
  const GMRect narrow{10, 20, 11, 40};  // one row high: the icon's second row is cut off
  GMPlotCIcon(&narrow, icon);
  EXPECT_TRUE(Is(21, 10, GXColor{{200, 100, 50}}));
  EXPECT_TRUE(Is(21, 11, kPaper));

  GMEraseRect(&all);
  const GMRect corner{215, 287, 300, 300};  // only the icon's top-left pixel is on the port
  GMPlotCIcon(&corner, icon);
  EXPECT_TRUE(Is(287, 215, kPaper));  // that pixel is transparent
}

TEST_F(GraphicsTest, ResetFreesPortsAndIcons) {
  // Powering on again frees the fixture's port and icons. port_ is cleared at the end so nothing
  // later touches the freed port.
  vsim::PowerOn(vsim::CameraConfig{});
  EXPECT_EQ(GMGetPort(), nullptr);
  // Drawing without a port is ignored.
  const GMRect r{0, 0, 10, 10};
  GMPaintRect(&r);
  GMDrawText("x", 0, 1);
  EXPECT_EQ(GMTextWidth("x", 0, 1), 0);
  port_ = nullptr;
}

}  // namespace
