// The environment's drawing: ports of 32-bit Cb-Y-Cr pixels, rectangles, lines, text drawn
// with FreeType, and colour icons. Coverage rules are those documented in veltra.h.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/byteorder.h"
#include "update/platform/glyphs_ja.h"
#include "update/platform/graphics_internal.h"
#include "update/platform/environment.h"

namespace veltra {
namespace {

// These are the error codes returned by GMNewGWorld: a bad argument, or a port larger than
// kMaxPortSide.
constexpr OSErr kParamErr = -50;
constexpr OSErr kMemFullErr = -108;
// This is the largest width or height a port may have, so the pixel vector stays bounded.
constexpr int kMaxPortSide = 4096;
// Port text sizes are clamped into this pixel range before a face is set to them.
constexpr int kMinTextSize = 6;
constexpr int kMaxTextSize = 96;

using Port = vsim::Graphics::Port;
using OwnedIcon = vsim::Graphics::OwnedIcon;
using Glyph = vsim::Graphics::Glyph;
using Face = vsim::Graphics::Face;

// The current camera's drawing state, and its current port (null before GMSetPort).
vsim::Graphics& G() { return vsim::detail::Env().graphics; }
// The result is null before any GMSetPort, and after GMSetPort is given a world that FindPort does
// not know. Every drawing call then does nothing.
Port* CurrentPort() { return G().port; }

// ---- Pixels --------------------------------------------------------------------------------

uint8_t Clamp8(uint16_t v) { return v > 255 ? 255 : uint8_t(v); }

// Ink holds one colour as the three channel bytes written into each pixel, in the same order as
// GXColor's channels.
struct Ink {
  uint8_t c[3];
};

// GXColor channels are 16-bit and are clamped, not scaled. For example, 300 becomes 255 and 128
// stays 128.
Ink InkOf(const GXColor& colour) {
  return Ink{{Clamp8(colour.c[0]), Clamp8(colour.c[1]), Clamp8(colour.c[2])}};
}

// Clips the half-open box [left, right) x [top, bottom) to the port; false when nothing is left.
bool ClipToPort(const Port& port, int& top, int& left, int& bottom, int& right) {
  // The port covers bounds.top to top+height and bounds.left to left+width. For example, with
  // bounds top 20, left 10 and size 100x50, the box (0,0)-(30,200) clips to rows 20 to 30 and
  // columns 10 to 110.
  top = std::max(top, int(port.bounds.top));
  left = std::max(left, int(port.bounds.left));
  bottom = std::min(bottom, int(port.bounds.top) + port.height);
  right = std::min(right, int(port.bounds.left) + port.width);
  return left < right && top < bottom;
}

// The caller must clip first, because the offset is not checked. With bounds left 10, top 20 and
// width 100, pixel (12,21) is at row 1, column 2, which is byte (1*100+2)*kPixelBytes.
uint8_t* PixelAt(Port& port, int x, int y) {
  size_t row = size_t(y - port.bounds.top);
  size_t column = size_t(x - port.bounds.left);
  return port.pixels.data() + (row * size_t(port.width) + column) * kPixelBytes;
}

// The colour is clamped once per call, not once per pixel. A box that clips to nothing returns
// before any pixel is touched.
void Fill(Port& port, int top, int left, int bottom, int right, const GXColor& colour) {
  if (!ClipToPort(port, top, left, bottom, right)) return;
  const Ink ink = InkOf(colour);
  for (int y = top; y < bottom; ++y) {
    uint8_t* p = PixelAt(port, left, y);
    for (int x = left; x < right; ++x, p += kPixelBytes) {
      p[0] = ink.c[0];
      p[1] = ink.c[1];
      p[2] = ink.c[2];
    }
  }
}

// The right and bottom edges of a GMRect are exclusive, so the rect (0,0)-(10,10) fills 100
// pixels.
void FillRect(Port& port, const GMRect& r, const GXColor& colour) {
  Fill(port, r.top, r.left, r.bottom, r.right, colour);
}

// Mixes ink into a pixel by weight 0 (pixel kept) to 255 (ink only).
void Blend(uint8_t* p, const Ink& ink, unsigned weight) {
  // Weight 0 returns early, so fully transparent coverage leaves the pixel's bytes exactly
  // unchanged.
  if (weight == 0) return;
  for (int i = 0; i < 3; ++i) {
    // Adding 127 rounds to nearest. For example, ink 255 over pixel 0 at weight 128 gives
    // (32640+127)/255 = 128.
    p[i] = uint8_t((ink.c[i] * weight + p[i] * (255 - weight) + 127) / 255);
  }
}

// A world is matched by its address inside an owned Port. Any other pointer, including null,
// yields null.
Port* FindPort(GWorldPtr world) {
  for (auto& port : G().ports) {
    if (&port->world == world) return port.get();
  }
  return nullptr;
}

// ---- Fonts ---------------------------------------------------------------------------------

// The font files of the two faces: 0 Latin, 1 Japanese.
constexpr const char* kFacePaths[2] = {QV_FONT_LATIN, QV_FONT_JAPANESE};

// libraryTried is set before the attempt, so a failed FT_Init_FreeType is not retried. From then
// on a null library means fonts cannot be drawn.
void InitLibrary() {
  vsim::Graphics& g = G();
  if (g.libraryTried) return;
  g.libraryTried = true;
  if (FT_Init_FreeType(&g.library) != 0) g.library = nullptr;
}

// Every font number other than kFontJapanese uses the Latin face.
int FaceIndex(int16_t font) { return font == kFontJapanese ? 1 : 0; }

// The face, loaded on first use and set to the size; null when its file cannot be read.
Face* FaceAt(int index, int size) {
  vsim::Graphics& g = G();
  Face& f = g.faces[index];
  // A face whose file fails to open is tried only once. After that, every call returns null.
  if (!f.tried) {
    f.tried = true;
    InitLibrary();
    if (g.library == nullptr || FT_New_Face(g.library, kFacePaths[index], 0, &f.face) != 0) {
      f.face = nullptr;
    }
  }
  if (f.face == nullptr) return nullptr;
  // One FT_Face serves all sizes. Its pixel size is changed only when a different size is asked
  // for, so callers must read metrics right after calling FaceAt with their size. If the resize
  // fails, the call returns null and pixelSize keeps the old size.
  if (f.pixelSize != size) {
    if (FT_Set_Pixel_Sizes(f.face, 0, FT_UInt(size)) != 0) return nullptr;
    f.pixelSize = size;
  }
  return &f;
}

int TextSize(const Port& port) {
  // For example, a port size of 0 draws at 6 pixels and 200 draws at 96.
  return std::clamp(int(port.size), kMinTextSize, kMaxTextSize);
}

// The character a byte of text stands for in a font; 0 draws nothing.
char32_t CharacterOf(int faceIndex, uint8_t byte) {
  // Japanese bytes go through the glyph table. Latin bytes are taken as code points directly, so
  // byte 0xE9 draws U+00E9.
  if (faceIndex == 1) return kJapaneseGlyphs[byte];
  return char32_t(byte);
}

const Glyph* GlyphOf(int faceIndex, int size, char32_t character) {
  if (character == 0) return nullptr;
  // The key packs the face from bit 40 up, the size in bits 32 to 39, and the character in bits 0
  // to 31. Sizes are at most 96, so they fit in 8 bits. For example, face 1, size 12 and U+3042
  // give 0x10C00003042.
  const uint64_t key = uint64_t(faceIndex) << 40 | uint64_t(size) << 32 | uint64_t(character);
  auto& glyphs = G().glyphs;
  auto found = glyphs.find(key);
  if (found != glyphs.end()) return &found->second;

  Face* face = FaceAt(faceIndex, size);
  // A missing face is not cached, so it is asked for again on each lookup.
  if (face == nullptr) return nullptr;
  Glyph glyph;
  FT_Face ft = face->face;
  // A glyph that fails to load or render is still cached as a default Glyph, so the same character
  // is not loaded again.
  if (FT_Load_Char(ft, FT_ULong(character), FT_LOAD_DEFAULT) == 0 &&
      FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
    const FT_GlyphSlot slot = ft->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    // FreeType advances are 26.6 fixed point, and adding 32 rounds to the nearest pixel. For
    // example, 620 becomes (620+32)>>6 = 10.
    glyph.advance = int((slot->advance.x + 32) >> 6);
    // Only 8-bit gray bitmaps get coverage; any other mode leaves the glyph without pixels. Rows
    // are copied one at a time because the pitch may include padding beyond the width.
    if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && bitmap.buffer != nullptr) {
      glyph.width = int(bitmap.width);
      glyph.rows = int(bitmap.rows);
      glyph.coverage.resize(size_t(glyph.width) * size_t(glyph.rows));
      for (int row = 0; row < glyph.rows; ++row) {
        const uint8_t* src = bitmap.buffer + ptrdiff_t(row) * bitmap.pitch;
        std::memcpy(glyph.coverage.data() + size_t(row) * size_t(glyph.width), src,
                    size_t(glyph.width));
      }
    }
  }
  // The returned pointer stays valid after later inserts, because unordered_map nodes do not move
  // on rehash.
  return &glyphs.emplace(key, std::move(glyph)).first->second;
}

// Bytes with no glyph (byte 0, or a face that cannot be loaded) add nothing to the width.
int TextAdvance(const Port& port, const uint8_t* text, int length) {
  const int face = FaceIndex(port.font);
  const int size = TextSize(port);
  int width = 0;
  for (int i = 0; i < length; ++i) {
    if (const Glyph* g = GlyphOf(face, size, CharacterOf(face, text[i]))) width += g->advance;
  }
  return width;
}

void DrawGlyph(Port& port, const Glyph& g, int penX, int baseline, const Ink& ink) {
  // bitmap_top is measured upward from the baseline, so the bitmap's top row lies g.top pixels
  // above it.
  const int x0 = penX + g.left;
  const int y0 = baseline - g.top;
  int top = y0, left = x0, bottom = y0 + g.rows, right = x0 + g.width;
  if (!ClipToPort(port, top, left, bottom, right)) return;
  for (int y = top; y < bottom; ++y) {
    // After clipping, the source skips the rows and columns cut from the top and left. For
    // example, a glyph starting at x0 = -3 and clipped to left = 0 starts reading at column 3.
    const uint8_t* cov = g.coverage.data() + size_t(y - y0) * size_t(g.width) + size_t(left - x0);
    uint8_t* p = PixelAt(port, left, y);
    for (int x = left; x < right; ++x, ++cov, p += kPixelBytes) Blend(p, ink, *cov);
  }
}

// The text of a call, or null when its arguments do not describe one.
const uint8_t* TextSpan(const char* text, int16_t first, int16_t length) {
  // A negative first or a non-positive length makes the drawing and measuring calls do nothing.
  if (text == nullptr || first < 0 || length <= 0) return nullptr;
  return reinterpret_cast<const uint8_t*>(text) + first;
}

}  // namespace

// ---- Start ---------------------------------------------------------------------------------

void GMInitGraf(int16_t) {}

// Faces are not opened here; each one loads on first use in FaceAt.
void GMInitFonts() { InitLibrary(); }

// ---- Ports ---------------------------------------------------------------------------------

OSErr GMNewGWorld(GWorldPtr* port, int16_t depth, const GMRect* bounds, int32_t, int32_t,
                  int32_t) {
  if (port == nullptr) return kParamErr;
  *port = nullptr;
  // Only 32-bit depth is supported. The three trailing arguments are ignored.
  if (bounds == nullptr || depth != 32) return kParamErr;
  // The subtraction is done in int so that wide int16 bounds cannot overflow. For example, left
  // -30000 and right 30000 give 60000, which then fails the size check.
  const int width = int(bounds->right) - bounds->left;
  const int height = int(bounds->bottom) - bounds->top;
  if (width <= 0 || height <= 0) return kParamErr;
  if (width > kMaxPortSide || height > kMaxPortSide) return kMemFullErr;

  // The Port is heap-allocated through unique_ptr, so its address, and the world and pixMap
  // pointers into it, stay fixed while G().ports grows.
  auto created = std::make_unique<Port>();
  Port& p = *created;
  p.bounds = *bounds;
  p.width = width;
  p.height = height;
  // A new port starts with all pixel bytes zero.
  p.pixels.assign(size_t(width) * size_t(height) * kPixelBytes, 0);
  p.pixMap.baseAddr = p.pixels.data();
  p.pixMap.rowBytes = int16_t(width * int(kPixelBytes));
  p.pixMap.pixelSize = 32;
  p.pixMap.bounds = *bounds;
  p.pixMapHandle = &p.pixMap;
  p.world.portTag = FourCC("gwld");
  p.world.pixMap = &p.pixMapHandle;
  G().ports.push_back(std::move(created));
  *port = &p.world;
  return 0;
}

// An unknown world makes the current port null rather than leaving the previous one current.
void GMSetPort(GWorldPtr port) { G().port = FindPort(port); }

GWorldPtr GMGetPort() { return CurrentPort() ? &CurrentPort()->world : nullptr; }

// ---- Rectangles ----------------------------------------------------------------------------

void GMSetRect(GMRect* r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
  // The arguments come in left, top, right, bottom order, but GMRect is built as top, left,
  // bottom, right.
  if (r == nullptr) return;
  *r = GMRect{top, left, bottom, right};
}

void GMOffsetRect(GMRect* r, int16_t dh, int16_t dv) {
  if (r == nullptr) return;
  // The sums are truncated back to int16, so offsets beyond the int16 range wrap around.
  r->left = int16_t(r->left + dh);
  r->right = int16_t(r->right + dh);
  r->top = int16_t(r->top + dv);
  r->bottom = int16_t(r->bottom + dv);
}

void GMInsetRect(GMRect* r, int16_t dh, int16_t dv) {
  if (r == nullptr) return;
  // A positive inset shrinks the rect and a negative one grows it. If the result is inverted, the
  // fills later treat it as empty.
  r->left = int16_t(r->left + dh);
  r->right = int16_t(r->right - dh);
  r->top = int16_t(r->top + dv);
  r->bottom = int16_t(r->bottom - dv);
}

void GMEraseRect(const GMRect* r) {
  // Erasing uses the back colour, while painting uses the fore colour.
  if (Port* port = CurrentPort(); port && r) FillRect(*port, *r, port->back);
}

void GMPaintRect(const GMRect* r) {
  if (Port* port = CurrentPort(); port && r) FillRect(*port, *r, port->fore);
}

void GMFrameRect(const GMRect* r) {
  Port* port = CurrentPort();
  if (!port || !r || port->penWidth <= 0 || port->penHeight <= 0) return;
  if (r->right <= r->left || r->bottom <= r->top) return;
  Port& p = *port;
  const int top = r->top, left = r->left, bottom = r->bottom, right = r->right;
  // The inner edges are clamped so that the strips never cross. For a 10x10 rect with pen 3, the
  // frame is rows 0 to 3 and 7 to 10 plus columns 0 to 3 and 7 to 10 between them. With pen 6
  // vertically, the top strip covers rows 0 to 6, the bottom strip rows 6 to 10, and the sides are
  // empty.
  const int innerTop = std::min(top + p.penHeight, bottom);
  const int innerBottom = std::max(bottom - p.penHeight, innerTop);
  const int innerLeft = std::min(left + p.penWidth, right);
  const int innerRight = std::max(right - p.penWidth, innerLeft);
  Fill(p, top, left, innerTop, right, p.fore);
  Fill(p, innerBottom, left, bottom, right, p.fore);
  Fill(p, innerTop, left, innerBottom, innerLeft, p.fore);
  Fill(p, innerTop, innerRight, innerBottom, right, p.fore);
}

// ---- Pen and colours -----------------------------------------------------------------------

void GMRGBForeColor(const GXColor* cbYCr) {
  // Colours are stored unclamped; InkOf clamps them when drawing.
  if (Port* port = CurrentPort(); port && cbYCr) port->fore = *cbYCr;
}

void GMRGBBackColor(const GXColor* cbYCr) {
  if (Port* port = CurrentPort(); port && cbYCr) port->back = *cbYCr;
}

void GMPenSize(int16_t width, int16_t height) {
  Port* port = CurrentPort();
  if (!port) return;
  // A zero or negative pen size is stored as given, and frames and lines then draw nothing.
  port->penWidth = width;
  port->penHeight = height;
}

void GMMoveTo(int16_t x, int16_t y) {
  Port* port = CurrentPort();
  if (!port) return;
  port->penX = x;
  port->penY = y;
}

void GMLineTo(int16_t x, int16_t y) {
  Port* port = CurrentPort();
  if (!port) return;
  Port& p = *port;
  int cx = p.penX, cy = p.penY;
  // The pen moves to the end point even when nothing is drawn.
  p.penX = x;
  p.penY = y;
  if (p.penWidth <= 0 || p.penHeight <= 0) return;
  // This is Bresenham's line algorithm. From (0,0) to (4,2) it visits (0,0), (1,1), (2,1), (3,2)
  // and (4,2).
  const int dx = std::abs(int(x) - cx), sx = cx < x ? 1 : -1;
  const int dy = -std::abs(int(y) - cy), sy = cy < y ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    // Each point fills a pen-sized box whose top-left corner is at the point, so the stroke
    // extends penWidth to the right and penHeight downward.
    Fill(p, cy, cx, cy + p.penHeight, cx + p.penWidth, p.fore);
    if (cx == x && cy == y) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      cx += sx;
    }
    if (e2 <= dx) {
      err += dx;
      cy += sy;
    }
  }
}

// ---- Text ----------------------------------------------------------------------------------

void GMTextFont(int16_t font, int16_t size) {
  Port* port = CurrentPort();
  if (!port) return;
  port->font = font;
  // The size is kept raw and clamped by TextSize at each use.
  port->size = size;
}

void GMTextMode(int16_t mode) {
  // Mode 0 erases a background box behind the text before drawing; any other mode only blends the
  // glyphs.
  if (Port* port = CurrentPort()) port->textMode = mode;
}

void GMDrawText(const char* text, int16_t first, int16_t length) {
  const uint8_t* span = TextSpan(text, first, length);
  Port* port = CurrentPort();
  if (!port || !span) return;
  Port& p = *port;
  const int face = FaceIndex(p.font);
  const int size = TextSize(p);
  // With no usable face, nothing is drawn and the pen stays where it was.
  if (FaceAt(face, size) == nullptr) return;
  // The width is measured first so that the background box and the final pen move are known before
  // drawing.
  const int width = TextAdvance(p, span, length);

  if (p.textMode == 0 && width > 0) {
    const FT_Size_Metrics& metrics = G().faces[face].face->size->metrics;
    // The metrics are in 26.6 fixed point and are rounded up. For example, an ascender of 710
    // gives (710+63)>>6 = 12. The descender is negative, so it is negated.
    const int ascent = int((metrics.ascender + 63) >> 6);
    const int descent = int((-metrics.descender + 63) >> 6);
    Fill(p, p.penY - ascent, p.penX, p.penY + descent, p.penX + width, p.back);
  }
  const Ink ink = InkOf(p.fore);
  int x = p.penX;
  for (int i = 0; i < length; ++i) {
    const Glyph* g = GlyphOf(face, size, CharacterOf(face, span[i]));
    if (g == nullptr) continue;
    DrawGlyph(p, *g, x, p.penY, ink);
    x += g->advance;
  }
  // The pen moves by the measured width and wraps if that passes the int16 range.
  p.penX = int16_t(p.penX + width);
}

int16_t GMTextWidth(const char* text, int16_t first, int16_t length) {
  const uint8_t* span = TextSpan(text, first, length);
  Port* port = CurrentPort();
  if (!port || !span) return 0;
  // The width is capped at 32767 so it fits in the int16 result.
  return int16_t(std::min(TextAdvance(*port, span, length), 32767));
}

// ---- Icons ---------------------------------------------------------------------------------

GMCIcon* GMGetCIcon(int16_t id) {
  const RMResourceSpec resource{FourCC("cicn"), id, 0};
  void* data = nullptr;
  uint32_t length = 0;
  // Each call decodes a new icon, so asking for the same id twice yields two separate icons.
  if (RMGetResource(&resource, &data, &length) != 0 || data == nullptr) return nullptr;
  return vsim::detail::DecodeCIcon(static_cast<const uint8_t*>(data), length);
}

void GMPlotCIcon(const GMRect* r, const GMCIcon* icon) {
  Port* port = CurrentPort();
  if (!port || !r || !icon || !icon->pixels) return;
  Port& p = *port;
  const int iconWidth = int(icon->bounds.right) - icon->bounds.left;
  const int iconHeight = int(icon->bounds.bottom) - icon->bounds.top;
  if (iconWidth <= 0 || iconHeight <= 0) return;
  int top = r->top, left = r->left;
  // Icons are never scaled; the drawn area is the smaller of r and the icon's size.
  int bottom = std::min(int(r->bottom), top + iconHeight);
  int right = std::min(int(r->right), left + iconWidth);
  if (!ClipToPort(p, top, left, bottom, right)) return;
  for (int y = top; y < bottom; ++y) {
    const uint8_t* src =
        icon->pixels + (size_t(y - r->top) * size_t(iconWidth) + size_t(left - r->left)) * 4;
    uint8_t* dst = PixelAt(p, left, y);
    for (int x = left; x < right; ++x, src += 4, dst += kPixelBytes) {
      // The icon's alpha acts as the blend weight, so alpha 0 leaves the port pixel untouched.
      Blend(dst, Ink{{src[0], src[1], src[2]}}, src[3]);
    }
  }
}

}  // namespace veltra

namespace vsim::detail {

veltra::GMCIcon* DecodeCIcon(const uint8_t* data, uint32_t length) {
  using namespace veltra;
  if (data == nullptr || length < 4) return nullptr;
  const uint32_t width = qv::GetBE16(data);
  const uint32_t height = qv::GetBE16(data + 2);
  if (width == 0 || height == 0) return nullptr;
  if (width > uint32_t(kScreenWidth) || height > uint32_t(kScreenHeight)) return nullptr;
  const uint32_t pixelBytes = width * height * 4;
  // length is at least 4 here, so the subtraction cannot wrap. For example, a 2x3 icon needs 4+24
  // = 28 bytes; any bytes beyond that are ignored.
  if (length - 4 < pixelBytes) return nullptr;

  auto owned = std::make_unique<OwnedIcon>();
  owned->pixels.assign(data + 4, data + 4 + pixelBytes);
  owned->icon.iconTag = FourCC("cicn");
  // The bounds run from (0,0) to (height,width) in GMRect's top, left, bottom, right order.
  owned->icon.bounds = GMRect{0, 0, int16_t(height), int16_t(width)};
  owned->icon.pixels = owned->pixels.data();
  auto& icons = G().icons;
  icons.push_back(std::move(owned));
  // The icon lives inside a heap-allocated OwnedIcon, so this pointer stays valid as G().icons
  // grows.
  return &icons.back()->icon;
}

}  // namespace vsim::detail

namespace vsim {

Graphics::~Graphics() {
  // Faces are released before the library, because FT_Done_FreeType discards the library's faces
  // too.
  for (Face& f : faces) {
    if (f.face != nullptr) FT_Done_Face(f.face);
  }
  if (library != nullptr) FT_Done_FreeType(library);
}

}  // namespace vsim
