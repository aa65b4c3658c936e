// The installer's drawing toolkit: colours, centred text, gradients, frames, checkerboard, logos.
#include "update/ui/gx.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "update/app/app.h"
#include "update/platform/graphics_internal.h"
#include "update/platform/sim.h"

using namespace veltra;

namespace {

// Colours compared as plain triples.
using Colour = std::array<int, 3>;
Colour Of(const GXColor& c) { return {c.c[0], c.c[1], c.c[2]}; }

Colour YCC(uint16_t r, uint16_t g, uint16_t b) {
  GXColor c;
  gxMakeYCC(r, g, b, &c);
  return Of(c);
}

class GxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vsim::PowerOn(vsim::CameraConfig{});
    InstallerResetGlobals();
    const GMRect screen{0, 0, kScreenHeight, kScreenWidth};
    ASSERT_EQ(GMNewGWorld(&port_, 32, &screen, 0, 0, 0), 0);
    ASSERT_EQ(GMNewGWorld(&other_, 32, &screen, 0, 0, 0), 0);
    GMSetPort(port_);
    GMPenSize(1, 1);
    gxMakePalette();
  }
  void TearDown() override { InstallerResetGlobals(); }

  // The pixel's colour, or a zero colour where nothing was drawn.
  Colour At(int x, int y) const {
    const uint8_t* p = GMPortPixels(port_) + (size_t(y) * kScreenWidth + size_t(x)) * 4;
    return {p[0], p[1], p[2]};
  }
  bool Untouched(int x, int y) const { return At(x, y) == Colour{0, 0, 0}; }
  std::vector<uint8_t> Pixels(GWorldPtr port) const {
    return std::vector<uint8_t>(GMPortPixels(port), GMPortPixels(port) + kScreenBytes);
  }

  GWorldPtr port_ = nullptr;
  GWorldPtr other_ = nullptr;
};

TEST(GxColour, ConvertsBetweenRGBAndYCbCr) {
  struct Case {
    uint16_t r, g, b;
    Colour ycc;
  } cases[] = {
      {0, 0, 0, {128, 0, 128}},
      {255, 255, 255, {128, 255, 128}},
      {255, 0, 0, {84, 76, 255}},
      {0, 0, 200, {228, 22, 111}},
  };
  for (const Case& c : cases) {
    GXColor ycc;
    gxMakeYCC(c.r, c.g, c.b, &ycc);
    EXPECT_EQ(Of(ycc), c.ycc) << c.r << "," << c.g << "," << c.b;
    GXColor rgb;
    gxMakeRGB(ycc.c[0], ycc.c[1], ycc.c[2], &rgb);
    EXPECT_NEAR(rgb.c[0], c.r, 1);
    EXPECT_NEAR(rgb.c[1], c.g, 1);
    EXPECT_NEAR(rgb.c[2], c.b, 1);
  }
  // The way back is held to 0..255.
  GXColor rgb;
  gxMakeRGB(255, 255, 255, &rgb);
  EXPECT_EQ(Of(rgb), (Colour{255, 120, 255}));
  gxMakeRGB(0, 0, 0, &rgb);
  EXPECT_EQ(Of(rgb), (Colour{0, 135, 0}));
}

TEST_F(GxTest, CentredTextBaseline) {
  GMTextFont(kFontLatin, 18);
  const char* text = "Agree";
  const int16_t width = gxStringWidth(text);
  struct Case {
    GMRect box;
    int16_t dy;
    int baseline;
  } cases[] = {
      {{40, 0, 70, 288}, 0, 62},     // 30 high: 22 below the top
      {{40, 10, 80, 110}, 0, 67},    // 40 high
      {{40, 0, 70, 288}, 16, 56},    // an explicit offset from the top
      {{100, 50, 110, 150}, 0, 112}, // shorter than the font: the shift stays arithmetic
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baseline);
    std::memset(GMPortPixels(port_), 0, kScreenBytes);
    std::memset(GMPortPixels(other_), 0, kScreenBytes);
    GMSetPort(other_);
    GMTextFont(kFontLatin, 18);
    gxDrawString(int16_t(c.box.left + ((c.box.right - c.box.left - 5 - width) >> 1)),
                 int16_t(c.baseline), text);
    GMSetPort(port_);
    gxDrawStringCentered(&c.box, c.dy, text);
    EXPECT_EQ(Pixels(port_), Pixels(other_));
  }
}

TEST_F(GxTest, GradientRunsFromBlackToTheColour) {
  const GMRect r{10, 20, 20, 60};  // 10 rows, 40 columns
  const Colour black = YCC(0, 0, 0);
  struct Case {
    uint8_t vertical, rising;
    int darkX, darkY, brightX, brightY;  // a pixel on the first and on the last line drawn
    Colour bright;
  } cases[] = {
      {0, 1, 30, 10, 30, 19, YCC(180, 90, 45)},  // step 20, 10, 5 per row
      {0, 0, 30, 19, 30, 10, YCC(180, 90, 45)},
      {1, 1, 20, 15, 59, 15, YCC(195, 97, 48)},  // step 5, 2.5, 1.25 per column
      {1, 0, 59, 15, 20, 15, YCC(195, 97, 48)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.vertical) << int(c.rising));
    std::memset(GMPortPixels(port_), 0, kScreenBytes);
    gxDrawGradientRect(&r, 200, 100, 50, c.vertical, c.rising);
    EXPECT_EQ(At(c.darkX, c.darkY), black);
    EXPECT_EQ(At(c.brightX, c.brightY), c.bright);
  }
  // Horizontal lines run from left to right, both ends included; nothing below the last row.
  std::memset(GMPortPixels(port_), 0, kScreenBytes);
  gxDrawGradientRect(&r, 200, 100, 50, 0, 1);
  EXPECT_FALSE(Untouched(60, 19));
  EXPECT_TRUE(Untouched(30, 20));
  EXPECT_TRUE(Untouched(19, 15));

  std::memset(GMPortPixels(port_), 0, kScreenBytes);
  for (const GMRect& empty : {GMRect{10, 20, 10, 60}, GMRect{10, 20, 20, 20}}) {
    gxDrawGradientRect(&empty, 200, 100, 50, 0, 1);
    gxDrawGradientRect(&empty, 200, 100, 50, 1, 1);
  }
  EXPECT_EQ(Pixels(port_), std::vector<uint8_t>(kScreenBytes, 0));
}

TEST_F(GxTest, DepthFrameRingsTakeRightAndBottomOneIn) {
  const GMRect r{10, 10, 20, 30};
  for (uint8_t raised : {1, 0}) {
    SCOPED_TRACE(int(raised));
    std::memset(GMPortPixels(port_), 0, kScreenBytes);
    gxDrawDepthFrame(&r, 2, raised, &gWhite, &gGray4);
    const Colour topLeft = Of(raised ? gWhite : gGray4);
    const Colour bottomRight = Of(raised ? gGray4 : gWhite);
    for (int ring : {0, 1}) {
      EXPECT_EQ(At(20, 10 + ring), topLeft);      // top edge
      EXPECT_EQ(At(10 + ring, 15), topLeft);      // left edge
      EXPECT_EQ(At(20, 19 - ring), bottomRight);  // bottom edge
      EXPECT_EQ(At(29 - ring, 15), bottomRight);  // right edge
    }
    EXPECT_EQ(At(10, 19), bottomRight);  // the bottom edge is drawn over the left one
    EXPECT_EQ(At(29, 10), bottomRight);  // the right edge over the top one
    EXPECT_TRUE(Untouched(20, 12));
    EXPECT_TRUE(Untouched(30, 15));
    EXPECT_TRUE(Untouched(20, 20));
  }
  std::memset(GMPortPixels(port_), 0, kScreenBytes);
  gxDrawDepthFrame(&r, 0, 1, &gWhite, &gGray4);  // counts as one ring
  EXPECT_EQ(At(20, 10), Of(gWhite));
  EXPECT_TRUE(Untouched(20, 11));
}

TEST_F(GxTest, CheckerboardParity) {
  struct Case {
    GMRect r;
    int columns, rows, gridLeft, gridTop;
  } cases[] = {
      {{20, 20, 40, 45}, 3, 3, 17, 15},  // odd: colours alternate along the whole sequence
      {{20, 20, 40, 50}, 4, 3, 15, 15},  // even: each row starts with the other colour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    std::memset(GMPortPixels(port_), 0, kScreenBytes);
    gxDrawCheckeredtRect(&c.r, 10, &gRed, &gBlue, nullptr, nullptr);
    std::vector<bool> sequence;  // true for colour a, cell by cell, row by row
    for (int row = 0; row < c.rows; ++row) {
      for (int column = 0; column < c.columns; ++column) {
        const Colour colour = At(c.gridLeft + column * 10 + 5, c.gridTop + row * 10 + 5);
        ASSERT_TRUE(colour == Of(gRed) || colour == Of(gBlue));
        sequence.push_back(colour == Of(gRed));
      }
    }
    EXPECT_TRUE(sequence[0]);
    for (size_t i = 1; i < sequence.size(); ++i) {
      const bool rowStart = i % size_t(c.columns) == 0;
      const bool expectSame = rowStart && c.columns % 2 == 0;
      EXPECT_EQ(sequence[i] == sequence[i - 1], expectSame) << "cell " << i;
    }
    EXPECT_FALSE(Untouched(c.gridLeft, c.gridTop));
    EXPECT_TRUE(Untouched(c.gridLeft - 1, c.gridTop));
    EXPECT_TRUE(Untouched(c.gridLeft + c.columns * 10, c.gridTop));
    EXPECT_TRUE(Untouched(c.gridLeft, c.gridTop + c.rows * 10));
  }
  // With frame colours each cell is bevelled: colour-a cells are lit from the bottom right.
  std::memset(GMPortPixels(port_), 0, kScreenBytes);
  gxDrawCheckeredtRect(&cases[0].r, 10, &gRed, &gBlue, &gWhite, &gBlack);
  EXPECT_EQ(At(17, 15), Of(gBlack));
  EXPECT_EQ(At(26, 24), Of(gWhite));
  EXPECT_EQ(At(27, 15), Of(gWhite));
  EXPECT_EQ(At(36, 24), Of(gBlack));
  // A cell size of 0 draws nothing rather than dividing by it.
  std::memset(GMPortPixels(port_), 0, kScreenBytes);
  gxDrawCheckeredtRect(&cases[0].r, 0, &gRed, &gBlue, nullptr, nullptr);
  EXPECT_EQ(Pixels(port_), std::vector<uint8_t>(kScreenBytes, 0));
}

TEST_F(GxTest, LogoPaintsThreeOfNineCells) {
  const GMRect r{10, 20, 55, 67};  // 47 wide: cells 15 wide, one column left over
  gxDrawVeltraLogo(&r);
  const GXColor* expected[3][3] = {
      {nullptr, nullptr, &gYellow}, {&gBlue, nullptr, nullptr}, {nullptr, &gRed, nullptr}};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      for (auto [dx, dy] : {std::pair{0, 0}, {14, 14}}) {
        const int x = 20 + column * 15 + dx, y = 10 + row * 15 + dy;
        if (expected[row][column]) {
          EXPECT_EQ(At(x, y), Of(*expected[row][column])) << row << "," << column;
        } else {
          EXPECT_TRUE(Untouched(x, y)) << row << "," << column;
        }
      }
    }
  }
  EXPECT_TRUE(Untouched(65, 10));  // the leftover column stays as it was
}

TEST_F(GxTest, DrawLogosPlacesMarkAndIcon) {
  std::vector<uint8_t> data{0, 3, 0, 2};
  for (int i = 0; i < 6; ++i) data.insert(data.end(), {200, 100, 50, 255});
  GMCIcon* icon = vsim::detail::DecodeCIcon(data.data(), uint32_t(data.size()));
  ASSERT_NE(icon, nullptr);

  DrawLogos(nullptr, 1, 1);  // no icon loaded: only the mark
  EXPECT_EQ(At(10 + 30, 10), Of(gYellow));
  EXPECT_TRUE(Untouched(276, 10));

  std::memset(GMPortPixels(port_), 0, kScreenBytes);
  gLogoIcon = icon;
  DrawLogos(nullptr, 0, 1);
  EXPECT_TRUE(Untouched(40, 10));
  for (int y = 8; y < 14; ++y) {
    for (int x = 272; x < 280; ++x) {
      const bool in = x >= 275 && x < 278 && y >= 10 && y < 12;
      EXPECT_EQ(!Untouched(x, y), in) << x << "," << y;
    }
  }
}

}  // namespace
