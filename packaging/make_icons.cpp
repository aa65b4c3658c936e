// Draws fwloader's desktop icon, a camera with a green download badge, from one list of shapes:
// as PNG at every size a desktop asks for, and as SVG for the scalable one. The output is the
// same on every run.
//
//   qv_mkicons OUTDIR NAME
//
// Writes OUTDIR/SIZExSIZE/NAME.png for 16, 22, 24, 32, 48, 64, 128 and 256, and
// OUTDIR/scalable/NAME.svg.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/png.h"

namespace {

namespace fs = std::filesystem;

// Render divides this by the output size: at 16 pixels each pixel covers 16 units, and at 256 it
// covers 1.
constexpr double kUnits = 256;  // the shapes' coordinate space
constexpr int kSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

struct Colour {
  uint8_t r, g, b;
  // Opacity from 0 to 1, used both for compositing and for the SVG fill-opacity.
  double alpha;
};

struct Point {
  double x, y;
};

enum class Kind { kRoundRect, kCircle, kPolygon };

struct Shape {
  Kind kind = Kind::kCircle;
  Colour colour{0, 0, 0, 1};
  // A circle stores its centre in x0 and y0 and leaves x1 and y1 unused. A round rectangle's
  // radius must not exceed half its width or height, because Inside passes these bounds to
  // std::clamp, which needs its low bound not above its high bound.
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0, radius = 0;  // round rectangle; circle: x0, y0, radius
  std::vector<Point> points;                           // polygon
};

Shape RoundRect(double x0, double y0, double x1, double y1, double radius, Colour c) {
  Shape s;
  s.kind = Kind::kRoundRect;
  s.colour = c;
  s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1, s.radius = radius;
  return s;
}
Shape Circle(double cx, double cy, double radius, Colour c) {
  Shape s;
  s.kind = Kind::kCircle;
  s.colour = c;
  s.x0 = cx, s.y0 = cy, s.radius = radius;
  return s;
}
Shape Polygon(std::vector<Point> points, Colour c) {
  Shape s;
  s.kind = Kind::kPolygon;
  s.colour = c;
  s.points = std::move(points);
  return s;
}

// The icon, back to front.
std::vector<Shape> IconShapes() {
  const Colour body{58, 66, 80, 1}, bodyLight{86, 96, 114, 1}, silver{214, 219, 226, 1},
      glassRim{29, 36, 48, 1}, glass{47, 93, 138, 1}, shine{255, 255, 255, 0.75},
      red{200, 60, 48, 1}, flash{250, 244, 214, 1}, white{255, 255, 255, 1},
      green{39, 160, 90, 1};
  // Later shapes cover earlier ones. The light body sits 8 units higher than the dark body drawn
  // over it, leaving a lighter strip from y 68 to 76. The white badge circle is 7 units wider than
  // the green one, so it shows as a rim.
  return {
      RoundRect(88, 40, 168, 88, 12, body),         // viewfinder hump
      RoundRect(180, 52, 214, 76, 6, red),          // shutter button
      RoundRect(16, 68, 240, 212, 26, bodyLight),   // body, its top edge catching the light
      RoundRect(16, 76, 240, 212, 26, body),
      RoundRect(34, 84, 64, 102, 5, flash),         // flash window
      Circle(128, 146, 58, silver),                 // lens ring
      Circle(128, 146, 44, glassRim),
      Circle(128, 146, 30, glass),
      Circle(114, 132, 10, shine),
      Circle(198, 198, 52, white),                  // the update badge
      Circle(198, 198, 45, green),
      Polygon({{188, 168}, {208, 168}, {208, 196}, {224, 196}, {198, 226}, {172, 196},
               {188, 196}},
              white),                               // arrow into the camera
  };
}

bool Inside(const Shape& s, double x, double y) {
  switch (s.kind) {
    case Kind::kCircle:
      return (x - s.x0) * (x - s.x0) + (y - s.y0) * (y - s.y0) <= s.radius * s.radius;
    case Kind::kRoundRect: {
      if (x < s.x0 || x > s.x1 || y < s.y0 || y > s.y1) return false;
      // Clamps the point into the rectangle shrunk by the radius. Points along the straight edges
      // get distance 0, and points in a corner are measured to that corner's circle centre.
      // Example: the body (16..240, 68..212, radius 26) and the point (18, 70) give centre (42,
      // 94), distance about 33.9, so the point is outside.
      const double cx = std::clamp(x, s.x0 + s.radius, s.x1 - s.radius);
      const double cy = std::clamp(y, s.y0 + s.radius, s.y1 - s.radius);
      return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= s.radius * s.radius;
    }
    case Kind::kPolygon: {
      bool in = false;
      // Even-odd crossing test. j starts at the last vertex, so the closing edge from last to
      // first is counted too.
      for (size_t i = 0, j = s.points.size() - 1; i < s.points.size(); j = i++) {
        const Point& a = s.points[i];
        const Point& b = s.points[j];
        // The first test only passes when the edge's end points lie on opposite sides of y, so b.y
        // - a.y is never zero in the division.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
      }
      return in;
    }
  }
  return false;
}

// RGBA rows, 8 x 8 samples a pixel, straight (not premultiplied) alpha.
std::vector<uint8_t> Render(const std::vector<Shape>& shapes, int size) {
  constexpr int kGrid = 8;
  std::vector<uint8_t> rgba(size_t(size) * size * 4);
  const double scale = kUnits / size;
  for (int py = 0; py < size; ++py)
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
      for (int sy = 0; sy < kGrid; ++sy)
        for (int sx = 0; sx < kGrid; ++sx) {
          // Each sample sits at the centre of its sub-cell, then is scaled into shape units.
          const double x = (px + (sx + 0.5) / kGrid) * scale;
          const double y = (py + (sy + 0.5) / kGrid) * scale;
          double cr = 0, cg = 0, cb = 0, ca = 0;
          for (const Shape& s : shapes) {
            if (!Inside(s, x, y)) continue;
            const double k = s.colour.alpha;
            // Source-over compositing on premultiplied values. Example: the 0.75 white shine over
            // opaque glass red 47 gives 255*0.75 + 47*0.25 = 203 with alpha 1.
            cr = s.colour.r * k + cr * (1 - k);
            cg = s.colour.g * k + cg * (1 - k);
            cb = s.colour.b * k + cb * (1 - k);
            ca = k + ca * (1 - k);
          }
          r += cr, g += cg, b += cb, a += ca;
        }
      uint8_t* p = &rgba[(size_t(py) * size + px) * 4];
      const double n = kGrid * kGrid;
      // Uncovered pixels keep RGB 0 from the zero-filled vector. Covered ones divide by total
      // coverage to return to straight colour.
      if (a > 0) {
        p[0] = uint8_t(std::lround(r / a));
        p[1] = uint8_t(std::lround(g / a));
        p[2] = uint8_t(std::lround(b / a));
      }
      // Example: 32 of 64 samples fully covered gives 255*32/64 = 127.5, which lround takes to
      // 128.
      p[3] = uint8_t(std::lround(255 * a / n));
    }
  return rgba;
}

// Writes the shapes in the same order as Render uses, and SVG paints in document order, so the
// layers stack the same way.
std::string Svg(const std::vector<Shape>& shapes) {
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
      "viewBox=\"0 0 256 256\">\n";
  char buf[256];
  for (const Shape& s : shapes) {
    char fill[64];
    std::snprintf(fill, sizeof fill, "fill=\"#%02x%02x%02x\"", s.colour.r, s.colour.g, s.colour.b);
    std::string attrs = fill;
    // Only the shine has alpha below 1, so only it gets fill-opacity, written as "0.75".
    if (s.colour.alpha < 1) {
      std::snprintf(buf, sizeof buf, " fill-opacity=\"%.2f\"", s.colour.alpha);
      attrs += buf;
    }
    switch (s.kind) {
      case Kind::kRoundRect:
        std::snprintf(buf, sizeof buf, "  <rect x=\"%g\" y=\"%g\" width=\"%g\" height=\"%g\" rx=\"%g\" ",
                      s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0, s.radius);
        svg += buf + attrs + "/>\n";
        break;
      case Kind::kCircle:
        std::snprintf(buf, sizeof buf, "  <circle cx=\"%g\" cy=\"%g\" r=\"%g\" ", s.x0, s.y0, s.radius);
        svg += buf + attrs + "/>\n";
        break;
      case Kind::kPolygon: {
        svg += "  <polygon points=\"";
        for (size_t i = 0; i < s.points.size(); ++i) {
          std::snprintf(buf, sizeof buf, "%s%g,%g", i ? " " : "", s.points[i].x, s.points[i].y);
          svg += buf;
        }
        svg += "\" " + attrs + "/>\n";
        break;
      }
    }
  }
  return svg + "</svg>\n";
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2, which keeps it apart from the write failures that exit
  // with 1.
  if (argc != 3) {
    std::cerr << "usage: qv_mkicons OUTDIR NAME\n";
    return 2;
  }
  const fs::path outdir = argv[1];
  const std::string name = argv[2];
  const std::vector<Shape> shapes = IconShapes();
  std::error_code ec;
  for (int size : kSizes) {
    const fs::path dir = outdir / (std::to_string(size) + "x" + std::to_string(size));
    // Errors are collected in ec and ignored here; a folder that could not be made shows up as a
    // failed write just below.
    fs::create_directories(dir, ec);
    std::string error;
    if (!qv::WritePngRGBA(dir / (name + ".png"), Render(shapes, size).data(), size, size, &error)) {
      std::cerr << "qv_mkicons: " << error << "\n";
      // Stops at the first size that fails, leaving any smaller sizes already written.
      return 1;
    }
  }
  fs::create_directories(outdir / "scalable", ec);
  std::ofstream svg(outdir / "scalable" / (name + ".svg"), std::ios::binary);
  svg << Svg(shapes);
  // Also fails when the file never opened, because the stream's failure state carries through the
  // write to flush.
  if (!svg.flush()) {
    std::cerr << "qv_mkicons: " << (outdir / "scalable" / (name + ".svg")).string() << ": cannot write\n";
    return 1;
  }
  return 0;
}
