// Thumbnails in the camera's stored geometry, computed from the picture itself.
#include "vcam/media.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vcam {
namespace fs = std::filesystem;

// The long side is always 80 and the short side is 54 for 3:2 or 60 for 4:3, with the sides
// swapped for portrait. A square picture counts as landscape.
void ThumbnailGeometry(int width, int height, int* tw, int* th) {
  const bool portrait = height > width;
  const int longSide = portrait ? height : width, shortSide = portrait ? width : height;
  // 3:2 or 4:3, whichever the picture is nearer to (the cameras take only these two).
  const bool threeTwo = std::abs(longSide * 2 - shortSide * 3) * 3 < std::abs(longSide * 3 - shortSide * 4) * 2;
  const int small = threeTwo ? 54 : 60;
  *tw = portrait ? small : 80;
  *th = portrait ? 80 : small;
}

// Each output pixel is the rounded mean of the source rectangle that maps onto it. The max(..+1)
// forces at least one source row and column when enlarging, so n is never zero. Scaling 100
// columns to 80, output column 3 averages source columns 3 and 4.
std::vector<uint8_t> AreaAverage(const uint8_t* rgb, int width, int height, int w, int h) {
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y) {
    const int y0 = int(int64_t(y) * height / h), y1 = std::max(y0 + 1, int(int64_t(y + 1) * height / h));
    for (int x = 0; x < w; ++x) {
      const int x0 = int(int64_t(x) * width / w), x1 = std::max(x0 + 1, int(int64_t(x + 1) * width / w));
      uint64_t sum[3] = {0, 0, 0};
      for (int sy = y0; sy < y1; ++sy)
        for (int sx = x0; sx < x1; ++sx)
          for (int k = 0; k < 3; ++k) sum[k] += rgb[(size_t(sy) * size_t(width) + size_t(sx)) * 3 + size_t(k)];
      const uint64_t n = uint64_t(y1 - y0) * uint64_t(x1 - x0);
      for (int k = 0; k < 3; ++k) out[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)] = uint8_t((sum[k] + n / 2) / n);
    }
  }
  return out;
}

// Packs each pair of pixels into four bytes, Cb Y0 Cr Y1. Chroma comes from the mean of the pair
// and luma from each pixel, using the full-range BT.601 coefficients that JPEG uses. The widths
// ThumbnailGeometry produces are all even.
std::vector<uint8_t> ToCbYCrY(const uint8_t* rgb, int width, int height) {
  // Rounds to the nearest value, then clamps to a byte.
  auto byte = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  auto luma = [](double r, double g, double b) { return 0.299 * r + 0.587 * g + 0.114 * b; };
  std::vector<uint8_t> out;
  out.reserve(size_t(width) * size_t(height) * 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x + 1 < width; x += 2) {
      const uint8_t* p = rgb + (size_t(y) * size_t(width) + size_t(x)) * 3;
      const double r = (p[0] + p[3]) / 2.0, g = (p[1] + p[4]) / 2.0, b = (p[2] + p[5]) / 2.0;
      out.push_back(byte(128 - 0.168736 * r - 0.331264 * g + 0.5 * b));
      out.push_back(byte(luma(p[0], p[1], p[2])));
      out.push_back(byte(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
      out.push_back(byte(luma(p[3], p[4], p[5])));
    }
  }
  return out;
}

// Only the JPEG header is read to choose the geometry. DecodeJpeg gets the target size and reports
// the size it actually produced in w and h, which AreaAverage then scales to exactly tw by th. On
// a decode failure, DecodeJpeg's error is returned, but tw and th have already been set.
bool MakeThumbnail(std::span<const uint8_t> jpeg, std::vector<uint8_t>* out, int* tw, int* th,
                   std::string* error, std::chrono::milliseconds budget) {
  JpegHead head;
  if (!ReadJpegHead(jpeg, &head)) {
    *error = "not a JPEG";
    return false;
  }
  ThumbnailGeometry(head.width, head.height, tw, th);
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  if (!DecodeJpeg(jpeg, *tw, *th, &rgb, &w, &h, error, budget)) return false;
  const std::vector<uint8_t> small = AreaAverage(rgb.data(), w, h, *tw, *th);
  *out = ToCbYCrY(small.data(), *tw, *th);
  return true;
}

}  // namespace vcam
