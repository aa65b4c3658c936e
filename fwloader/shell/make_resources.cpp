// Makes the desktop program's bitmaps: the background picture (bitmap 109, 640 x 480, 256
// colours) and the progress window's digit strip (bitmap 135, 96 x 16, 16 colours), both drawn
// here so that they can be rebuilt from source, and a C++ file that carries them into the
// program.
//
//   fwl_mkres OUTDIR
//
// Writes OUTDIR/bitmap109.bmp (8 bits a pixel), OUTDIR/bitmap135.bmp (4 bits a pixel) and
// OUTDIR/shell_resources.cpp. The output is the same on every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Written to the file in blue, green, red order, followed by a zero byte.
struct Rgb {
  uint8_t r, g, b;
};

// An indexed picture: one palette index a pixel, rows top to bottom.
struct Indexed {
  int width;
  int height;
  int bits;  // 4 or 8
  std::vector<Rgb> palette;
  std::vector<uint8_t> pixels;

  // Pixels are row-major at y * width + x. Out-of-range points are dropped, so shapes and text
  // that overrun the edge are clipped.
  void Set(int x, int y, uint8_t index) {
    if (x >= 0 && y >= 0 && x < width && y < height) pixels[size_t(y) * width + x] = index;
  }
  // Half-open on both axes: Fill(0, 0, 2, 3) sets six pixels, and x1 and y1 are excluded.
  void Fill(int x0, int y0, int x1, int y1, uint8_t index) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) Set(x, y, index);
  }
};

// Little-endian, as the bitmap headers need: 40 is written as 28 00.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A device-independent bitmap file: file header, 40-byte information header, palette, rows
// bottom to top, each padded to 4 bytes.
std::vector<uint8_t> EncodeBmp(const Indexed& pic) {
  // Row bytes rounded up to a multiple of 4. A 96-pixel row at 4 bits is (384 + 31) / 32 * 4 = 48
  // bytes; a 640-pixel row at 8 bits is 640.
  const uint32_t colours = uint32_t(1) << pic.bits;
  const uint32_t stride = ((uint32_t(pic.width) * pic.bits + 31) / 32) * 4;
  // Pixel data follows the headers and the palette: 14 + 40 + 16 * 4 = 118 for 4 bits, or 14 + 40
  // + 256 * 4 = 1078 for 8 bits.
  const uint32_t offset = 14 + 40 + colours * 4;
  const uint32_t imageBytes = stride * uint32_t(pic.height);
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  // Whole file size; for the digit strip, 118 + 48 * 16 = 886.
  Put32(out, offset + imageBytes);
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, 40);
  Put32(out, uint32_t(pic.width));
  // A positive height means rows are stored bottom first, which is why the loop below starts at
  // the last row.
  Put32(out, uint32_t(pic.height));
  Put16(out, 1);
  Put16(out, uint32_t(pic.bits));
  Put32(out, 0);  // no compression
  Put32(out, imageBytes);
  Put32(out, 3780);  // 96 dots per inch
  Put32(out, 3780);
  // The full palette counts as used; the next field, 0, marks every colour as important.
  Put32(out, colours);
  Put32(out, 0);
  for (uint32_t i = 0; i < colours; ++i) {
    // A palette shorter than 2^bits is padded with black.
    const Rgb c = i < pic.palette.size() ? pic.palette[i] : Rgb{0, 0, 0};
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
  for (int y = pic.height - 1; y >= 0; --y) {
    // The row starts at zero, so padding bytes are zero and the |= below packs nibbles into clean
    // bytes.
    std::vector<uint8_t> row(stride, 0);
    for (int x = 0; x < pic.width; ++x) {
      const uint8_t index = pic.pixels[size_t(y) * pic.width + x];
      if (pic.bits == 8) {
        row[size_t(x)] = index;
      } else {
        // An even x takes the high nibble: index 11 at x 0 gives 0xB0, and at x 1 it fills the low
        // nibble of that byte.
        row[size_t(x) / 2] |= uint8_t((x % 2 == 0) ? (index << 4) : (index & 0x0F));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// ---- the background picture --------------------------------------------------------------------

// Palette: 0..191 the sky gradient, then the colours of the drawing.
constexpr uint8_t kBlack = 200;
constexpr uint8_t kWhite = 201;
constexpr uint8_t kBodyDark = 202;
constexpr uint8_t kBodyMid = 203;
constexpr uint8_t kBodyLight = 204;
constexpr uint8_t kLensDark = 205;
constexpr uint8_t kLensGlint = 206;
constexpr uint8_t kAccent = 207;
constexpr uint8_t kShadow = 208;
constexpr uint8_t kTitle = 209;
// Must stay at most 200 so the gradient entries never overwrite the drawing colours. Entries
// 192..199 and 210..255 stay black.
constexpr int kGradientSteps = 192;

// Capital letters, digits and '/' of 5 x 7 cells, for the product name.
struct Glyph5x7 {
  char ch;
  const char* rows[7];
};
constexpr Glyph5x7 kLetters[] = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'I', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'/', {"....#", "....#", "...#.", "..#..", ".#...", "#....", "#...."}},
};

// Linear search; a character not in the table, such as a space or a lower-case letter, gives null.
const Glyph5x7* FindLetter(char ch) {
  for (const Glyph5x7& g : kLetters)
    if (g.ch == ch) return &g;
  return nullptr;
}

// Each character takes 6 columns including a one-column gap, and the last gap is dropped. "ORVIK"
// at scale 10 gives (30 - 1) * 10 = 290; empty text gives 0.
int TextWidth(const char* text, int scale) {
  int n = 0;
  for (const char* p = text; *p; ++p) ++n;
  return n == 0 ? 0 : (n * 6 - 1) * scale;
}

void DrawText(Indexed& pic, const char* text, int x, int y, int scale, uint8_t colour) {
  // x advances even for a character without a glyph, so a space leaves a gap one cell wide.
  for (const char* p = text; *p; ++p, x += 6 * scale) {
    const Glyph5x7* g = FindLetter(*p);
    if (!g) continue;  // a space
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (g->rows[row][col] == '#')
          pic.Fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale,
                   colour);
  }
}

void DrawCentredText(Indexed& pic, const char* text, int y, int scale, uint8_t colour,
                     uint8_t shadow) {
  // "ORVIK" at scale 10 starts at (640 - 290) / 2 = 175. Text wider than the picture starts at a
  // negative x and is clipped by Set.
  const int x = (pic.width - TextWidth(text, scale)) / 2;
  // The shadow is drawn first, offset down and right by scale / 2 + 1 (6 pixels at scale 10, 2 at
  // scale 3), and the text is drawn over it.
  DrawText(pic, text, x + scale / 2 + 1, y + scale / 2 + 1, scale, shadow);
  DrawText(pic, text, x, y, scale, colour);
}

void FillRoundRect(Indexed& pic, int x0, int y0, int x1, int y1, int radius, uint8_t colour) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      // dx is the distance from the corner circle's centre column, and 0 along the straight
      // middle. With radius 4, the column x0 has dx 4 and so does x1 - 1, so both sides match.
      const int dx = x < x0 + radius ? x0 + radius - x : (x >= x1 - radius ? x - (x1 - radius - 1) : 0);
      const int dy = y < y0 + radius ? y0 + radius - y : (y >= y1 - radius ? y - (y1 - radius - 1) : 0);
      // Only corner pixels can fail. At radius 4, (x0, y0) has 16 + 16 > 16 and is skipped, while
      // (x0 + 2, y0 + 1) has 4 + 9 <= 16 and is set.
      if (dx * dx + dy * dy <= radius * radius) pic.Set(x, y, colour);
    }
}

void FillCircle(Indexed& pic, int cx, int cy, int radius, uint8_t colour) {
  // The loops scan a square of 2r + 1 pixels inclusive, and the test keeps the disc.
  for (int y = cy - radius; y <= cy + radius; ++y)
    for (int x = cx - radius; x <= cx + radius; ++x)
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) pic.Set(x, y, colour);
}

Indexed MakeBackground() {
  // All 256 palette entries start black and every pixel at index 0; the loops below fill both.
  Indexed pic{640, 480, 8, std::vector<Rgb>(256, Rgb{0, 0, 0}), std::vector<uint8_t>(640 * 480)};
  // A calm evening sky: deep blue at the top left to a pale blue-grey at the bottom right.
  for (int i = 0; i < kGradientSteps; ++i) {
    // t runs from 0 to 1, so entry 0 is (24, 52, 104) and entry 191 is (174, 202, 224).
    const double t = double(i) / (kGradientSteps - 1);
    pic.palette[size_t(i)] = Rgb{uint8_t(24 + t * 150), uint8_t(52 + t * 150), uint8_t(104 + t * 120)};
  }
  pic.palette[kBlack] = {0, 0, 0};
  pic.palette[kWhite] = {255, 255, 255};
  pic.palette[kBodyDark] = {46, 48, 56};
  pic.palette[kBodyMid] = {92, 96, 108};
  pic.palette[kBodyLight] = {170, 174, 186};
  pic.palette[kLensDark] = {18, 26, 52};
  pic.palette[kLensGlint] = {130, 170, 230};
  pic.palette[kAccent] = {236, 176, 52};
  pic.palette[kShadow] = {14, 30, 60};
  pic.palette[kTitle] = {248, 248, 240};

  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      // Diagonal position with a fixed ordered dither so the steps do not band.
      static constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
      // The weights make y count three times as much as x. The denominator 359.25 + 159.75 = 519
      // gives t = 0 at the top left and t = 1 at the bottom right.
      const double t = (y * 0.75 + x * 0.25) / (479 * 0.75 + 639 * 0.25);
      // The Bayer value shifts the level by between -0.47 and +0.47, so rounding moves a pixel at
      // most one step from its neighbours.
      const double level = t * (kGradientSteps - 1) + (kBayer[y % 4][x % 4] - 7.5) / 16.0;
      // Rounding near the ends can leave 0..191, so the index is clamped to that range.
      const int index = std::lround(level) < 0 ? 0 : std::min(int(std::lround(level)), kGradientSteps - 1);
      pic.pixels[size_t(y) * pic.width + x] = uint8_t(index);
    }

  // The camera: body with a shadow, viewfinder hump, shutter button, flash window and lens.
  FillRoundRect(pic, 214, 182, 434, 330, 18, kShadow);
  FillRoundRect(pic, 260, 150, 340, 180, 8, kBodyDark);
  FillRoundRect(pic, 354, 160, 390, 176, 4, kAccent);
  FillRoundRect(pic, 206, 172, 426, 320, 18, kBodyDark);
  FillRoundRect(pic, 212, 178, 420, 200, 10, kBodyMid);
  FillRoundRect(pic, 370, 186, 408, 208, 4, kBodyLight);
  FillRoundRect(pic, 374, 190, 404, 204, 3, kWhite);
  // Concentric circles from largest to smallest leave rings of each colour.
  FillCircle(pic, 316, 252, 58, kBodyMid);
  FillCircle(pic, 316, 252, 50, kBodyLight);
  FillCircle(pic, 316, 252, 44, kBlack);
  FillCircle(pic, 316, 252, 36, kLensDark);
  FillCircle(pic, 302, 238, 9, kLensGlint);
  FillCircle(pic, 330, 268, 4, kLensGlint);

  // Every character of these strings is in kLetters or is a space; any other character would leave
  // a blank cell.
  DrawCentredText(pic, "ORVIK", 48, 10, kTitle, kShadow);
  DrawCentredText(pic, "QV410 / QV460", 362, 5, kTitle, kShadow);
  DrawCentredText(pic, "CAMERA UPDATE SOFTWARE", 418, 3, kTitle, kShadow);
  return pic;
}

// ---- the digit strip ----------------------------------------------------------------------------

// Digits 0 to 9 in 6 x 8 cells with strokes two pixels wide; drawn at x 8d + 1, rows 1 to 8.
constexpr const char* kDigits[10][8] = {
    {".####.", "##..##", "##..##", "##..##", "##..##", "##..##", "##..##", ".####."},
    {"..##..", ".###..", "####..", "..##..", "..##..", "..##..", "..##..", "######"},
    {".####.", "##..##", "....##", "...##.", "..##..", ".##...", "##....", "######"},
    {".####.", "##..##", "....##", "..###.", "....##", "....##", "##..##", ".####."},
    {"...##.", "..###.", ".####.", "##.##.", "######", "...##.", "...##.", "...##."},
    {"######", "##....", "#####.", "....##", "....##", "....##", "##..##", ".####."},
    {"..###.", ".##...", "##....", "#####.", "##..##", "##..##", "##..##", ".####."},
    {"######", "....##", "...##.", "...##.", "..##..", "..##..", ".##...", ".##..."},
    {".####.", "##..##", "##..##", ".####.", "##..##", "##..##", "##..##", ".####."},
    {".####.", "##..##", "##..##", "##..##", ".#####", "....##", "...##.", ".###.."},
};
// The percent sign in a 10 x 8 cell, drawn at x 81, rows 1 to 8.
constexpr const char* kPercent[8] = {
    ".##.....##", "#..#...##.", "#..#..##..", ".##..##...",
    "...##..##.", "..##..#..#", ".##...#..#", "##.....##.",
};

// Indices into the sixteen-colour palette below.
constexpr uint8_t kStripBlack = 0;
constexpr uint8_t kStripYellow = 11;

Indexed MakeDigitStrip() {
  // The sixteen standard colours; the strip uses black and yellow.
  const std::vector<Rgb> palette = {
      {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
      {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
      {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  // Every pixel starts black.
  Indexed pic{96, 16, 4, palette, std::vector<uint8_t>(96 * 16, kStripBlack)};
  for (int d = 0; d < 10; ++d)
    for (int row = 0; row < 8; ++row)
      for (int col = 0; col < 6; ++col)
        if (kDigits[d][row][col] == '#') pic.Set(8 * d + 1 + col, 1 + row, kStripYellow);
  for (int row = 0; row < 8; ++row)
    for (int col = 0; col < 10; ++col)
      if (kPercent[row][col] == '#') pic.Set(81 + col, 1 + row, kStripYellow);
  return pic;
}

// ---- output ---------------------------------------------------------------------------------------

bool WriteFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  // trunc replaces any earlier output, so reruns give the same files.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  // The state is checked after close, so a failure while flushing is reported as well.
  if (!out) {
    std::cerr << "fwl_mkres: cannot write " << file << "\n";
    return false;
  }
  return true;
}

// Emits a C array definition; the generated source needs the bytes at compile time.
void EmitArray(std::string& src, const char* name, const std::vector<uint8_t>& bytes) {
  src += "const unsigned char ";
  src += name;
  src += "[] = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Twenty bytes to a line, each line indented.
    if (i % 20 == 0) src += "\n   ";
    char hex[8];
    // " 0x%02x," is seven characters plus the terminator, which fits the eight-byte buffer.
    std::snprintf(hex, sizeof hex, " 0x%02x,", bytes[i]);
    src += hex;
  }
  src += "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Usage errors return 2, and file or directory errors return 1.
  if (argc != 2) {
    std::cerr << "usage: fwl_mkres OUTDIR\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  // The error-code form does not throw, and a directory that already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::cerr << "fwl_mkres: cannot create " << dir << ": " << ec.message() << "\n";
    return 1;
  }
  // Each picture is encoded once, so the .bmp file and the embedded array hold the same bytes.
  const std::vector<uint8_t> background = EncodeBmp(MakeBackground());
  const std::vector<uint8_t> digits = EncodeBmp(MakeDigitStrip());

  std::string src =
      "// Made by fwl_mkres: the program's bitmap resources as device-independent bitmap files.\n"
      "#include \"fwloader/shell/resources.h\"\n\nnamespace fwl {\nnamespace {\n\n";
  EmitArray(src, "kBitmap109", background);
  EmitArray(src, "kBitmap135", digits);
  src +=
      "\n}  // namespace\n\n"
      "const unsigned char* FindBitmapResource(uint32_t id, size_t* size) {\n"
      "  switch (id) {\n"
      "    case 109: *size = sizeof kBitmap109; return kBitmap109;\n"
      "    case 135: *size = sizeof kBitmap135; return kBitmap135;\n"
      "    default: *size = 0; return nullptr;\n"
      "  }\n"
      "}\n\n}  // namespace fwl\n";

  // The first failed write stops the rest, and files already written stay in place.
  if (!WriteFile(dir / "bitmap109.bmp", background) || !WriteFile(dir / "bitmap135.bmp", digits) ||
      !WriteFile(dir / "shell_resources.cpp", std::vector<uint8_t>(src.begin(), src.end())))
    return 1;
  return 0;
}
