// The installer's drawing toolkit, on top of the environment's graphics calls.
#include "update/ui/gx.h"

#include <cstring>

#include "update/app/app.h"

namespace veltra {

// Converts colours between RGB and the Cb Y Cr that the environment's colour calls take, keeps a
// palette of named colours, and draws text, lines, frames, gradients, checkered areas and logos
// through the environment's graphics calls. gxMakePalette fills the global colours with converted
// values and must run before any drawing uses them. Each drawing helper sets the port's fore
// colour itself, so after a call the fore colour is the last one that helper used. LogoBoxes works
// out where the logos go from GetScreenRects and gLogoIcon, and DrawLogos paints them there.
GXColor gWhite, gBlack, gRed, gGreen, gBlue, gMagenta, gYellow, gCyan, gOrange, gMidBlue, gDkBlue,
    gGray10, gGray8, gGray4, gGray2, gGray1, gGray0;

namespace {

// GMDrawText and GMTextWidth take an int16_t length, so text longer than 32767 bytes is drawn and
// measured only up to its first 32767 bytes.
int16_t TextLength(const char* text) {
  const size_t length = std::strlen(text);
  return int16_t(length > 32767 ? 32767 : length);
}

// Same test as the environment's coverage rule: a rectangle with right <= left or bottom <= top
// covers no pixel.
bool IsEmpty(const GMRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// A value narrowed to single precision, held to 0..255 and truncated.
uint16_t ToComponent(double value) {
  // Example: -3.2 becomes 0, 300 becomes 255, and 127.9 is truncated to 127.
  float v = float(value);
  if (v < 0.0f) v = 0.0f;
  if (v > 255.0f) v = 255.0f;
  return uint16_t(v);
}

}  // namespace

// Every entry goes through gxMakeYCC, so each is stored as Cb, Y, Cr. Black (0, 0, 0) becomes
// (128, 0, 128); red (255, 0, 0) becomes Cb 84.98 → 84, Y 76.2 → 76, Cr 255.5 → 255.
void gxMakePalette() {
  gxMakeYCC(255, 255, 255, &gWhite);
  gxMakeYCC(0, 0, 0, &gBlack);
  gxMakeYCC(255, 0, 0, &gRed);
  gxMakeYCC(0, 255, 0, &gGreen);
  gxMakeYCC(0, 0, 200, &gBlue);
  gxMakeYCC(255, 0, 255, &gMagenta);
  gxMakeYCC(255, 255, 0, &gYellow);
  gxMakeYCC(0, 255, 255, &gCyan);
  gxMakeYCC(255, 176, 55, &gOrange);
  gxMakeYCC(0, 0, 60, &gMidBlue);
  gxMakeYCC(0, 0, 20, &gDkBlue);
  gxMakeYCC(128, 128, 128, &gGray10);
  gxMakeYCC(80, 80, 80, &gGray8);
  gxMakeYCC(40, 40, 40, &gGray4);
  gxMakeYCC(20, 20, 20, &gGray2);
  gxMakeYCC(10, 10, 10, &gGray1);
  gxMakeYCC(5, 5, 5, &gGray0);
}

// ---- Colour --------------------------------------------------------------------------------

void gxSetRGB(uint16_t r, uint16_t g, uint16_t b, GXColor* out) {
  if (out == nullptr) return;
  out->c[0] = r;
  out->c[1] = g;
  out->c[2] = b;
}

void gxSetYCC(uint16_t cb, uint16_t y, uint16_t cr, GXColor* out) {
  if (out == nullptr) return;
  out->c[0] = cb;
  out->c[1] = y;
  out->c[2] = cr;
}

// Does nothing when either pointer is null. The out-of-place components are later read in Cb, Y,
// Cr order by GMRGBForeColor and GMRGBBackColor.
void gxRGB2YCC(const GXColor* rgb, GXColor* ycc) {
  if (rgb == nullptr || ycc == nullptr) return;
  const double r = rgb->c[0], g = rgb->c[1], b = rgb->c[2];
  const double y = 0.299 * r + 0.587 * g + 0.114 * b;
  const double cb = -0.1687 * r - 0.3313 * g + 0.5 * b + 128;
  const double cr = 0.5 * r - 0.4187 * g - 0.0813 * b + 128;
  // Truncated toward zero, then kept to 16 bits as the component's type holds them.
  ycc->c[0] = uint16_t(int32_t(cb));
  ycc->c[1] = uint16_t(int32_t(y));
  ycc->c[2] = uint16_t(int32_t(cr));
}

// Inverse transform: the results are clamped to 0..255 by ToComponent, so (128, 0, 128) gives back
// (0, 0, 0).
void gxYCC2RGB(const GXColor* ycc, GXColor* rgb) {
  if (ycc == nullptr || rgb == nullptr) return;
  const double cb = ycc->c[0], y = ycc->c[1], cr = ycc->c[2];
  const double r = y + 1.402 * (cr - 128);
  const double g = y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128);
  const double b = y + 1.772 * (cb - 128);
  rgb->c[0] = ToComponent(r);
  rgb->c[1] = ToComponent(g);
  rgb->c[2] = ToComponent(b);
}

void gxMakeYCC(uint16_t r, uint16_t g, uint16_t b, GXColor* out) {
  GXColor rgb;
  gxSetRGB(r, g, b, &rgb);
  gxRGB2YCC(&rgb, out);
}

void gxMakeRGB(uint16_t cb, uint16_t y, uint16_t cr, GXColor* out) {
  GXColor ycc;
  gxSetYCC(cb, y, cr, &ycc);
  gxYCC2RGB(&ycc, out);
}

// Takes RGB, while GMRGBForeColor takes Cb Y Cr; the conversion happens here.
void gxRGBForeColor(uint16_t r, uint16_t g, uint16_t b) {
  GXColor ycc;
  gxMakeYCC(r, g, b, &ycc);
  GMRGBForeColor(&ycc);
}

void gxRGBBackColor(uint16_t r, uint16_t g, uint16_t b) {
  GXColor ycc;
  gxMakeYCC(r, g, b, &ycc);
  GMRGBBackColor(&ycc);
}

// ---- Text and lines ------------------------------------------------------------------------

void gxDrawString(int16_t x, int16_t y, const char* text) {
  // Moves the pen to x, y (the baseline) before drawing. GMDrawText leaves the pen advanced past
  // the text.
  if (text == nullptr) return;
  GMMoveTo(x, y);
  GMDrawText(text, 0, TextLength(text));
}

int16_t gxStringWidth(const char* text) {
  if (text == nullptr) return 0;
  return GMTextWidth(text, 0, TextLength(text));
}

// The drawn line includes both end points.
void gxDrawLine(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  GMMoveTo(x1, y1);
  GMLineTo(x2, y2);
}

void gxDrawShadowString(int16_t x, int16_t y, const char* text, const GXColor* fore,
                        const GXColor* shadow, int16_t d) {
  // The shadow is drawn first so that the text lands on top of it; the fore colour is left at fore
  // afterwards.
  GMRGBForeColor(shadow);
  gxDrawString(int16_t(x + d), int16_t(y + d), text);
  GMRGBForeColor(fore);
  gxDrawString(x, y, text);
}

void gxDrawOutlineString(int16_t x, int16_t y, int16_t d, const GXColor* outline,
                         const GXColor* fore, const char* text) {
  // Four copies offset diagonally by d form the outline, then the text in fore covers the middle.
  GMRGBForeColor(outline);
  gxDrawString(int16_t(x - d), int16_t(y - d), text);
  gxDrawString(int16_t(x + d), int16_t(y - d), text);
  gxDrawString(int16_t(x - d), int16_t(y + d), text);
  gxDrawString(int16_t(x + d), int16_t(y + d), text);
  GMRGBForeColor(fore);
  gxDrawString(x, y, text);
}

void gxDrawStringCentered(const GMRect* rect, int16_t dy, const char* text) {
  if (rect == nullptr || text == nullptr) return;
  const int width = gxStringWidth(text);
  // Example: a rect from 0 to 100 wide and text 45 wide gives x = 0 + (50 >> 1) = 25. Without dy,
  // a rect 40 high gives a baseline at top + (22 >> 1) + 16 = top + 27; with dy, the baseline is
  // top + dy.
  const int x = rect->left + ((rect->right - rect->left - 5 - width) >> 1);
  const int y = dy != 0 ? rect->top + dy : rect->top + ((rect->bottom - rect->top - 18) >> 1) + 16;
  gxDrawString(int16_t(x), int16_t(y), text);
}

void gxDrawShadowStringCentered(const GMRect* rect, int16_t dy, const char* text,
                                const GXColor* fore, const GXColor* shadow, int16_t d) {
  if (rect == nullptr) return;
  GMRect moved = *rect;
  // The shadow's rect is moved by d both across and down, and is centred on its own before the
  // main text is centred on rect.
  GMOffsetRect(&moved, d, d);
  GMRGBForeColor(shadow);
  gxDrawStringCentered(&moved, dy, text);
  GMRGBForeColor(fore);
  gxDrawStringCentered(rect, dy, text);
}

// ---- Areas and logos -----------------------------------------------------------------------

void gxPaintRect(const GMRect* rect, const GXColor* colour) {
  if (rect == nullptr || colour == nullptr) return;
  GMRGBForeColor(colour);
  GMPaintRect(rect);
}

void gxDrawGradientRect(const GMRect* rect, uint16_t r, uint16_t g, uint16_t b,
                        uint8_t verticalLines, uint8_t rising) {
  if (rect == nullptr || IsEmpty(*rect)) return;
  // n is the count of one-pixel lines across, or down, the rect. Line i gets colour i·(r, g, b)/n,
  // so with n = 4 and r = 200 the reds are 0, 50, 100, 150. rising picks whether the darkest line
  // lies at the left or top edge.
  const int n = verticalLines ? rect->right - rect->left : rect->bottom - rect->top;
  const float sr = float(r) / float(n);
  const float sg = float(g) / float(n);
  const float sb = float(b) / float(n);
  for (int i = 0; i < n; ++i) {
    gxRGBForeColor(uint16_t(float(i) * sr), uint16_t(float(i) * sg), uint16_t(float(i) * sb));
    const int p = rising ? i : n - 1 - i;
    if (verticalLines) {
      const int16_t x = int16_t(rect->left + p);
      gxDrawLine(x, rect->top, x, rect->bottom);
    } else {
      const int16_t y = int16_t(rect->top + p);
      gxDrawLine(rect->left, y, rect->right, y);
    }
  }
}

void gxDrawDepthFrame(const GMRect* rect, int16_t thickness, uint8_t raised,
                      const GXColor* light, const GXColor* dark) {
  if (rect == nullptr || light == nullptr || dark == nullptr) return;
  // A thickness of 0 or less still draws one ring. Right and bottom step in by 1 because a rect
  // excludes its right column and bottom row. Each next ring moves one pixel inward.
  const int rings = thickness <= 0 ? 1 : thickness;
  const GXColor* topLeft = raised ? light : dark;
  const GXColor* bottomRight = raised ? dark : light;
  const int left = rect->left, top = rect->top;
  const int right = rect->right - 1, bottom = rect->bottom - 1;
  for (int i = 0; i < rings; ++i) {
    const int16_t l = int16_t(left + i), t = int16_t(top + i);
    const int16_t r = int16_t(right - i), b = int16_t(bottom - i);
    GMRGBForeColor(topLeft);
    gxDrawLine(l, t, r, t);
    gxDrawLine(l, t, l, b);
    GMRGBForeColor(bottomRight);
    gxDrawLine(l, b, r, b);
    gxDrawLine(r, t, r, b);
  }
}

void gxDrawCheckeredtRect(const GMRect* rect, int16_t cell, const GXColor* a, const GXColor* b,
                          const GXColor* light, const GXColor* dark) {
  if (rect == nullptr || a == nullptr || b == nullptr || cell <= 0 || IsEmpty(*rect)) return;
  const int width = rect->right - rect->left;
  const int height = rect->bottom - rect->top;
  // This gives one more cell than fits whole; width 100 and cell 30 give 4 columns (120 px).
  // gridLeft = left + (-20 >> 1) = left - 10, so the grid overhangs equally on both sides.
  const int columns = (width + cell) / cell;
  const int rows = (height + cell) / cell;
  const int gridLeft = rect->left + ((width - columns * cell) >> 1);
  const int gridTop = rect->top + ((height - rows * cell) >> 1);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const int left = gridLeft + column * cell;
      const int top = gridTop + row * cell;
      const GMRect box{int16_t(top), int16_t(left), int16_t(top + cell), int16_t(left + cell)};
      // The colours alternate like a chessboard. Even cells get their light colour at the
      // bottom-right and odd cells at the top-left, each with a 5-ring frame.
      const bool even = (column + row) % 2 == 0;
      gxPaintRect(&box, even ? a : b);
      if (light != nullptr && dark != nullptr) {
        if (even) {
          gxDrawDepthFrame(&box, 5, 1, dark, light);
        } else {
          gxDrawDepthFrame(&box, 5, 1, light, dark);
        }
      }
    }
  }
}

void gxDrawVeltraLogo(const GMRect* rect) {
  if (rect == nullptr) return;
  // Works on a 3 × 3 grid of thirds (integer division, so 45 gives 15). Only three cells on a
  // diagonal are painted, and the rest of the rect stays as it was.
  const int w = (rect->right - rect->left) / 3;
  const int h = (rect->bottom - rect->top) / 3;
  struct Cell {
    int column, row;
    const GXColor* colour;
  };
  const Cell cells[] = {{2, 0, &gYellow}, {0, 1, &gBlue}, {1, 2, &gRed}};
  for (const Cell& c : cells) {
    const int left = rect->left + c.column * w;
    const int top = rect->top + c.row * h;
    const GMRect box{int16_t(top), int16_t(left), int16_t(top + h), int16_t(left + w)};
    gxPaintRect(&box, c.colour);
  }
}

// Each box requested but not wanted comes back empty. The mark box is 45 × 45, inset 10 px from
// the content's top-left. The icon keeps its size and sits 10 px in from the content's top-right;
// with content.right 288 and an icon 32 wide, its left is 246.
void LogoBoxes(uint8_t mark, uint8_t icon, GMRect* markBox, GMRect* iconBox) {
  GMRect content;
  GetScreenRects(&content, nullptr, nullptr);
  if (markBox != nullptr) {
    *markBox = GMRect{};
    if (mark) {
      const int left = content.left + 10, top = content.top + 10;
      *markBox = GMRect{int16_t(top), int16_t(left), int16_t(top + 45), int16_t(left + 45)};
    }
  }
  if (iconBox != nullptr) {
    *iconBox = GMRect{};
    if (icon && gLogoIcon != nullptr) {
      GMRect bounds = gLogoIcon->bounds;
      const int width = bounds.right - bounds.left;
      GMOffsetRect(&bounds, int16_t(content.right - width - 10 - bounds.left),
                   int16_t(content.top + 10 - bounds.top));
      *iconBox = bounds;
    }
  }
}

// The panel argument is not used. Both logos are placed where LogoBoxes puts them.
void DrawLogos(Panel*, uint8_t mark, uint8_t icon) {
  GMRect markBox, iconBox;
  LogoBoxes(mark, icon, &markBox, &iconBox);
  if (mark) gxDrawVeltraLogo(&markBox);
  if (icon && gLogoIcon != nullptr) GMPlotCIcon(&iconBox, gLogoIcon);
}

}  // namespace veltra
