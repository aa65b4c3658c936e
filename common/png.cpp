#include "common/png.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "common/safe_file.h"

namespace qv {

namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}

void NoFlush(png_structp) {}

// Encodes rows of `channels` bytes a pixel (3: RGB, 4: RGBA) into bytes; false when libpng
// gives up. Nothing this function changes after setjmp is read after the jump.
bool EncodePng(const uint8_t* pixels, int width, int height, int channels, std::vector<uint8_t>* bytes) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, bytes, &AppendBytes, &NoFlush);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
               channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(pixels + size_t(y) * size_t(width) * size_t(channels)));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The whole picture is encoded first and the file replaced only then, so that a full disk or a
// target that cannot hold a file never leaves a short picture, nor costs the old one.
bool WritePng(const std::filesystem::path& file, const uint8_t* pixels, int width, int height, int channels,
              std::string* error) {
  std::vector<uint8_t> bytes;
  if (!EncodePng(pixels, width, height, channels, &bytes)) {
    if (error) *error = "cannot encode " + file.string();
    return false;
  }
  return ReplaceFile(file, bytes.data(), bytes.size(), error);
}

}  // namespace

bool WritePngRGB(const std::filesystem::path& file, const uint8_t* rgb, int width, int height,
                 std::string* error) {
  return WritePng(file, rgb, width, height, 3, error);
}

bool WritePngRGBA(const std::filesystem::path& file, const uint8_t* rgba, int width, int height,
                  std::string* error) {
  return WritePng(file, rgba, width, height, 4, error);
}

namespace {

// State shared with libpng's error handler. Everything that must survive a jump back to
// setjmp lives here or in the caller's objects, never in locals changed after setjmp.
struct PngReadContext {
  char message[160];
  std::vector<png_bytep> rows;
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  auto* ctx = static_cast<PngReadContext*>(png_get_error_ptr(png));
  std::snprintf(ctx->message, sizeof ctx->message, "%s", message ? message : "invalid data");
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// Decodes after the signature; no object with a destructor is created between setjmp and the
// points where libpng may jump back.
bool DecodePng(std::FILE* f, PngReadContext& ctx, std::vector<uint8_t>& rgba, int& width,
               int& height) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &ctx, OnPngError, OnPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::snprintf(ctx.message, sizeof ctx.message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_init_io(png, f);
  png_set_sig_bytes(png, 8);
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int colorType = png_get_color_type(png, info);
  // Palette to RGB, grey below 8 bits to 8 bits, transparency chunk to alpha.
  png_set_expand(png);
  if (png_get_bit_depth(png, info) == 16) png_set_scale_16(png);
  if (!(colorType & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(w) * 4) {
    std::snprintf(ctx.message, sizeof ctx.message, "unexpected pixel layout");
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  rgba.assign(size_t(w) * h * 4, 0);
  ctx.rows.resize(h);
  for (png_uint_32 y = 0; y < h; ++y) ctx.rows[y] = rgba.data() + size_t(y) * w * 4;
  png_read_image(png, ctx.rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  width = int(w);
  height = int(h);
  return true;
}

}  // namespace

bool ReadPngRGBA(const std::filesystem::path& file, std::vector<uint8_t>& rgba, int& width,
                 int& height, std::string* error) {
  rgba.clear();
  width = 0;
  height = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(file.c_str(), "rb"), std::fclose);
  if (!f) {
    if (error) *error = file.string() + ": cannot open the file";
    return false;
  }
  png_byte signature[8];
  if (std::fread(signature, 1, sizeof signature, f.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    if (error) *error = file.string() + ": not a PNG file";
    return false;
  }
  PngReadContext ctx{};
  if (!DecodePng(f.get(), ctx, rgba, width, height)) {
    rgba.clear();
    width = 0;
    height = 0;
    if (error) *error = file.string() + ": " + (ctx.message[0] ? ctx.message : "invalid PNG data");
    return false;
  }
  return true;
}

}  // namespace qv
