// The display controller: the shown and drawn pixel buffers, the backlight, and the frames the
// host sees each time a picture is copied to the shown buffer.
#include <algorithm>
#include <cstring>

#include "common/png.h"
#include "update/platform/environment.h"

namespace vsim {
namespace {

// The value is truncated, not rounded: 254.9 gives 254. Anything at or below 0 gives 0.
uint8_t Clamp8(float v) { return v <= 0.0f ? 0 : v >= 255.0f ? 255 : uint8_t(v); }

}  // namespace

// The listener lives in the display record, and GMCopyBuffer calls it with each frame shown.
void SetFrameListener(std::function<void(const uint8_t* pixels)> listener) {
  detail::Env().display.listener = std::move(listener);
}

std::vector<uint8_t> DisplayToRGB(const uint8_t* pixels) {
  // The inverse of the camera's full-range transform.
  const size_t count = size_t(veltra::kScreenWidth) * veltra::kScreenHeight;
  std::vector<uint8_t> rgb(count * 3);
  for (size_t i = 0; i < count; ++i) {
    // Each pixel takes four bytes in the order Cb, Y, Cr; the fourth byte is ignored. For example,
    // Y 128 with Cb and Cr at 128 gives grey 128,128,128.
    double cb = pixels[i * 4 + 0] - 128.0, y = pixels[i * 4 + 1], cr = pixels[i * 4 + 2] - 128.0;
    rgb[i * 3 + 0] = Clamp8(float(y + 1.402 * cr));
    rgb[i * 3 + 1] = Clamp8(float(y - 0.34414 * cb - 0.71414 * cr));
    rgb[i * 3 + 2] = Clamp8(float(y + 1.772 * cb));
  }
  return rgb;
}

bool WriteDisplayPNG(const uint8_t* pixels, const std::filesystem::path& file, int scale) {
  // The scale is held to 1 through 8. Each screen pixel becomes a scale-by-scale block. For
  // example, at scale 2, output pixel (5,3) copies screen pixel (2,1).
  scale = std::clamp(scale, 1, 8);
  std::vector<uint8_t> rgb = DisplayToRGB(pixels);
  if (scale == 1) {
    return qv::WritePngRGB(file, rgb.data(), veltra::kScreenWidth, veltra::kScreenHeight, nullptr);
  }
  const int w = veltra::kScreenWidth * scale, h = veltra::kScreenHeight * scale;
  std::vector<uint8_t> big(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::memcpy(&big[(size_t(y) * w + x) * 3],
                  &rgb[(size_t(y / scale) * veltra::kScreenWidth + x / scale) * 3], 3);
    }
  }
  return qv::WritePngRGB(file, big.data(), w, h, nullptr);
}

}  // namespace vsim

namespace veltra {

// Only the pointers are kept; the caller owns both buffers.
void LMSetupBuffers(void* shownPixels, void* drawnPixels) {
  vsim::Display& d = vsim::detail::Env().display;
  d.shown = shownPixels;
  d.drawn = drawnPixels;
}

int LMLCDOn() { return vsim::Camera().lcdControllerOn ? 1 : 0; }

void LMEnableLCDController(int, int) { vsim::Camera().lcdControllerOn = true; }

void LMDisableLCDController() { vsim::Camera().lcdControllerOn = false; }

void GMCopyBuffer(const void* from, void* to, uint32_t bytes) {
  if (!from || !to || bytes == 0) return;
  // memmove allows the two buffers to overlap.
  std::memmove(to, from, bytes);
  vsim::Display& d = vsim::detail::Env().display;
  // The host sees a frame only when a copy lands at the start of the shown buffer, covers a whole
  // screen, and the controller is on. Copies into the drawn buffer and partial copies produce no
  // frame.
  if (to == d.shown && bytes >= kScreenBytes && vsim::Camera().lcdControllerOn && d.listener) {
    d.listener(static_cast<const uint8_t*>(to));
  }
}

}  // namespace veltra
