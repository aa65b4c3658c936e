// The test pattern every picture of the card shows: colour bars, a tinted ramp, a frame, and the
// picture's number and date.
#include "vcam/media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vcam {
namespace fs = std::filesystem;

namespace {

// ---- Drawing ------------------------------------------------------------------------------------
// 5 x 7 glyphs, one row a byte, bit 4 the leftmost column.
struct Glyph {
  // The character this glyph draws; Text compares it with each character of its string.
  char c;
  uint8_t rows[7];
};
// Text searches this table once per character, so a character without an entry draws nothing but
// still takes up its 6-column cell.
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// Paints an RGB buffer of w by h pixels, 3 bytes each, stored row after row. px is a reference, so
// the vector must outlive the Canvas.
struct Canvas {
  std::vector<uint8_t>& px;
  int w, h;
  void Fill(int x0, int y0, int x1, int y1, const uint8_t (&c)[3]) {
    // Clipping lets callers pass rectangles that lie partly or wholly outside the picture. An
    // empty or inverted rectangle fills nothing.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) std::memcpy(&px[(size_t(y) * size_t(w) + size_t(x)) * 3], c, 3);
  }
  // Text of scale s (each font pixel s x s), top left at x, y; glyphs 6 columns apart.
  void Text(const std::string& text, int x, int y, int s, const uint8_t (&c)[3]) {
    for (char ch : text) {
      for (const Glyph& g : kFont) {
        if (g.c != ch) continue;
        // Each set bit paints an s by s square, so one glyph covers 5s by 7s pixels.
        for (int r = 0; r < 7; ++r)
          for (int col = 0; col < 5; ++col)
            if (g.rows[r] & (0x10 >> col)) Fill(x + col * s, y + r * s, x + (col + 1) * s, y + (r + 1) * s, c);
      }
      x += 6 * s;
    }
  }
};

// The width of the text in pixels is each 6s-wide cell minus the blank column after the last
// glyph. For example, "0001" at s = 2 gives 4 * 12 - 2 = 46.
int WidthOf(const std::string& text, int s) { return int(text.size()) * 6 * s - s; }

}  // namespace

// "2024-05-10 09:30:00"
std::string FormatTaken(const std::tm& t) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

std::vector<uint8_t> DrawTestPattern(int w, int h, int number, const std::tm& taken) {
  // The buffer starts black, and each later Fill paints over whatever earlier calls drew.
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3, 0);
  Canvas c{px, w, h};
  static const uint8_t kBars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                      {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  // The top three fifths hold seven bars. Computing the edges as w*i/7 makes neighbouring bars
  // meet exactly, with the rounding spread across them; for w = 640 the edges fall at 0, 91, 182
  // and so on.
  const int barsBottom = h * 3 / 5;
  for (int i = 0; i < 7; ++i) c.Fill(w * i / 7, 0, w * (i + 1) / 7, barsBottom, kBars[i]);
  // A ramp tinted by the picture's number, so that neighbouring pictures look apart.
  const uint8_t* tint = kBars[number % 7];
  for (int x = 0; x < w; ++x) {
    // The ramp runs from 0 in the left column to 255 in the right. The max(1, ...) keeps a
    // 1-pixel-wide picture from dividing by zero.
    const int level = x * 255 / std::max(1, w - 1);
    uint8_t col[3];
    // Three quarters of the grey level plus a quarter of the tint, where 192 counts as full
    // strength. At level 255, a tint component of 192 gives (765 + 255) / 4 = 255, and a component
    // of 0 gives 765 / 4 = 191.
    for (int k = 0; k < 3; ++k) col[k] = uint8_t((level * 3 + level * tint[k] / 192) / 4);
    c.Fill(x, barsBottom, x + 1, h, col);
  }
  static const uint8_t kWhite[3] = {255, 255, 255}, kBlack[3] = {0, 0, 0}, kYellow[3] = {255, 230, 60};
  // Frame thickness is a sixtieth of the shorter side, but never below 4 pixels; 640x480 gives 8.
  const int t = std::max(4, std::min(w, h) / 60);
  c.Fill(0, 0, w, t, kWhite), c.Fill(0, h - t, w, h, kWhite);
  c.Fill(0, 0, t, h, kWhite), c.Fill(w - t, 0, w, h, kWhite);
  // Inside the white border, a black band of t/2 (4 pixels when t is 8) runs along all four sides.
  c.Fill(t, t, w - t, t + t / 2, kBlack), c.Fill(t, h - t - t / 2, w - t, h - t, kBlack);
  c.Fill(t, t, t + t / 2, h - t, kBlack), c.Fill(w - t - t / 2, t, w - t, h - t, kBlack);

  char numberText[16];
  // Clamping keeps the number within four digits.
  std::snprintf(numberText, sizeof numberText, "%04d", std::clamp(number, 0, 9999));
  const std::string dateText = FormatTaken(taken);
  // The number's scale is capped at h/35 and sized so that four glyphs fit into four fifths of the
  // width. For 640x480 this gives min(13, 512/24 = 21) = 13.
  const int big = std::max(1, std::min(h / 35, w * 4 / 5 / (6 * 4)));
  // The date's scale is half the number's, further capped so its 19 characters fit into nine
  // tenths of the width. For 640x480 this gives min(6, 576/114 = 5) = 5.
  const int small = std::max(1, std::min(big / 2, w * 9 / 10 / (6 * 19)));
  const int boxW = std::max(WidthOf(numberText, big), WidthOf(dateText, small)) + 4 * small;
  // The box holds the number (7*big) and the date (7*small) plus 7*small of spacing: 2*small above
  // the number, 2*small between the lines and 3*small below the date.
  const int boxH = 7 * big + 7 * small + 7 * small;
  const int bx = (w - boxW) / 2, by = (h - boxH) / 2;
  c.Fill(bx, by, bx + boxW, by + boxH, kBlack);
  // Both lines are centred on the picture's width, as the box is, so they sit centred inside the
  // box.
  c.Text(numberText, (w - WidthOf(numberText, big)) / 2, by + 2 * small, big, kWhite);
  c.Text(dateText, (w - WidthOf(dateText, small)) / 2, by + 7 * big + 4 * small, small, kYellow);
  return px;
}

}  // namespace vcam
