/*
 * Plain conversion helpers for the camera's media services; each works on values or caller buffers
 * and keeps no state of its own. The date helpers turn packed BCD date and time words into a
 * ClockRecord and let timegm normalise it. The picture helpers map zoom values, white-balance
 * gains and picture sizes through fixed tables. The thumbnail helpers turn stored Cb Y Cr Y groups
 * into bottom-up BGR rows, which StretchPixels then enlarges to the displayed size; ThumbnailOf
 * runs the two in that order. The last helpers build a 60-byte IMA ADPCM WAV header and check or
 * classify folder names.
 */
#include "fwloader/camera/media_conversions.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "common/byteorder.h"
#include "fwloader/camera/camera_settings.h"

namespace fwl::cam {

// ---- dates ---------------------------------------------------------------------------------

int32_t BcdByte(uint32_t byte) { return int32_t((byte >> 4) & 0xF) * 10 + int32_t(byte & 0xF); }

// Each byte holds two BCD digits. Example: date 0x031505 and time 0x123045 give year 5 + 100 =
// 105, day 15, month 3 - 1 = 2, hour 12, minute 30 and second 45.
ClockRecord ClockFromBcd(uint32_t date, uint32_t time) {
  ClockRecord clock = {};
  int32_t year = BcdByte(date & 0xFF);
  // Two-digit years 97..99 stay 97..99, and 00..96 become 100..196; both are years since 1900, as
  // tm_year counts them.
  if (year < 97) year += 100;
  clock.year = int16_t(year);
  clock.day = int16_t(BcdByte((date >> 8) & 0xFF));
  // The camera counts months from 1, the record from 0.
  clock.month = int16_t(BcdByte((date >> 16) & 0xFF) - 1);
  clock.second = int16_t(BcdByte(time & 0xFF));
  clock.minute = int16_t(BcdByte((time >> 8) & 0xFF));
  clock.hour = int16_t(BcdByte((time >> 16) & 0xFF));
  // The words carry no weekday; NormalizeDate fills it in.
  clock.weekday = 0;
  return clock;
}

// timegm normalises the tm in place and sets tm_wday, which ClockFromTm copies into weekday.
// Example: day 32 of month 0 comes back as day 1 of month 1.
bool NormalizeDate(ClockRecord& clock) {
  std::tm time = TmFromClock(clock);
  // Calendar arithmetic only: the camera's clock has no time zone, so the host's rules (a
  // summer-time gap, a zone's history) must not move an hour.
  time.tm_isdst = 0;
  errno = 0;
  // -1 is also a valid result, one second before the epoch, so it counts as failure only when
  // errno was set. errno is cleared first so that an older value cannot cause this test to fail.
  if (timegm(&time) == std::time_t(-1) && errno != 0) return false;
  clock = ClockFromTm(time);
  return true;
}

std::tm TmFromClock(const ClockRecord& clock) {
  // Value-initialised, so tm_isdst, tm_wday and tm_yday start at 0.
  std::tm time = {};
  time.tm_sec = clock.second;
  time.tm_min = clock.minute;
  time.tm_hour = clock.hour;
  time.tm_mday = clock.day;
  time.tm_mon = clock.month;
  // Both records count years from 1900 and months from 0, so the fields copy across unchanged.
  time.tm_year = clock.year;
  return time;
}

ClockRecord ClockFromTm(const std::tm& time) {
  ClockRecord clock = {};
  clock.second = int16_t(time.tm_sec);
  clock.minute = int16_t(time.tm_min);
  clock.hour = int16_t(time.tm_hour);
  clock.day = int16_t(time.tm_mday);
  clock.month = int16_t(time.tm_mon);
  clock.year = int16_t(time.tm_year);
  clock.weekday = int16_t(time.tm_wday);
  return clock;
}

// ---- picture description -------------------------------------------------------------------

namespace {

struct ZposRow {
  int32_t value, step;
};
constexpr ZposRow kZposQV410[] = {{100, 10}, {117, 11}, {120, 11}, {140, 12}, {141, 12},
                                  {175, 13}, {176, 13}, {180, 13}, {200, 14}};
constexpr ZposRow kZposQV460[] = {{100, 0}, {117, 1}, {130, 1}, {140, 1}, {160, 2}, {170, 2},
                                  {200, 3}, {220, 4}, {230, 4}, {240, 4}, {260, 5}, {300, 6}};

// Linear search in which the first row with an equal value wins; a value missing from the table
// yields otherwise.
template <size_t N>
int32_t LookUpZpos(const ZposRow (&table)[N], int32_t value, int32_t otherwise) {
  for (const ZposRow& row : table)
    if (row.value == value) return row.step;
  return otherwise;
}

struct GeometryRow {
  int32_t width, height;
  ThumbnailGeometry geometry;
};
// Each landscape size has a portrait twin with width and height swapped and the same resolution
// code; a size must match exactly.
constexpr GeometryRow kGeometry[] = {
    {1536, 1024, {96, 64, 0}}, {1152, 768, {96, 64, 1}}, {768, 512, {96, 64, 2}},
    {1152, 864, {96, 72, 3}},  {640, 480, {96, 72, 4}},  {1024, 1536, {64, 96, 0}},
    {768, 1152, {64, 96, 1}},  {512, 768, {64, 96, 2}},  {864, 1152, {72, 96, 3}},
    {480, 640, {72, 96, 4}},
};

}  // namespace

// Example: model 111 with value 140 gives 12, and with value 150 it gives the fallback 10. Model
// 110 uses its own table, and any other model returns current unchanged.
int32_t ZposStep(int32_t pictureModel, int32_t value, int32_t current) {
  if (pictureModel == 111) return LookUpZpos(kZposQV410, value, 10);
  if (pictureModel == 110) return LookUpZpos(kZposQV460, value, 0);
  return current;
}

// The settings' conversion, exact in integers. A picture's record holds a gain past 16 bits at
// the nearer end, where the settings leave their field as it was.
int16_t WhiteBalanceFromFixed(uint32_t value) {
  // The clamp to the int16_t range comes before narrowing, so a large gain stops at 32767 or
  // -32768 rather than wrapping.
  return int16_t(std::clamp<int32_t>(CoefficientFromFixed(int32_t(value)), INT16_MIN, INT16_MAX));
}

// out may be null when only the size is being tested; otherwise the first matching row is copied
// into it.
bool ThumbnailGeometryFor(int32_t width, int32_t height, ThumbnailGeometry* out) {
  for (const GeometryRow& row : kGeometry) {
    if (row.width != width || row.height != height) continue;
    if (out) *out = row.geometry;
    return true;
  }
  return false;
}

// These are the three displayed sizes kGeometry produces; returning 0 makes ThumbnailOf refuse any
// other size.
int32_t StoredThumbnailDimension(int32_t displayed) {
  switch (displayed) {
    case 96: return 80;
    case 72: return 60;
    case 64: return 54;
    default: return 0;
  }
}

// ---- thumbnail pixels ----------------------------------------------------------------------

namespace {

// A 16.16 value with its rounding half already added, as one byte.
uint8_t Channel(int32_t value) {
  if (value < 0) return 0;
  // 0xFFFFFF >> 16 is 255, the largest value that fits in a byte; anything above it would wrap, so
  // it is held at 255.
  if (value > 0xFFFFFF) return 255;
  return uint8_t(value >> 16);
}

void PutPixel(uint8_t* out, int32_t y, int32_t cb, int32_t cr) {
  // Luma is shifted to 16.16 and the rounding half is added; each chroma term is the offset from
  // 128 times a 16.16 coefficient. Example: y = cb = cr = 128 leaves only the base, so every
  // channel comes out as 128.
  const int32_t base = (y << 16) + 32768;
  out[0] = Channel(base + 116195 * (cb - 128));
  out[1] = Channel(base - 46793 * (cr - 128) - 22544 * (cb - 128));
  out[2] = Channel(base + 91947 * (cr - 128));
}

}  // namespace

bool ConvertThumbnail(const uint8_t* stored, size_t storedBytes, int32_t width, int32_t height,
                      uint8_t* bgr) {
  // Width must be even because each 4-byte group yields two pixels that share one Cb and one Cr.
  if (stored == nullptr || bgr == nullptr || width <= 0 || height <= 0 || width % 2 != 0)
    return false;
  // Example: 80 x 54 needs 8640 stored bytes, and bgr must then hold 80 x 54 x 3 = 12960 bytes.
  if (storedBytes < size_t(width) * size_t(height) * 2) return false;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* in = stored + size_t(row) * size_t(width) * 2;
    // Stored row 0 lands in the last output row, which gives bottom-up rows.
    uint8_t* out = bgr + size_t(height - 1 - row) * size_t(width) * 3;
    for (int32_t x = 0; x < width; x += 2, in += 4, out += 6) {
      PutPixel(out, in[1], in[0], in[2]);
      PutPixel(out + 3, in[3], in[0], in[2]);
    }
  }
  return true;
}

void StretchPixels(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                   int32_t dstWidth, int32_t dstHeight) {
  if (src == nullptr || dst == nullptr || srcWidth <= 0 || srcHeight <= 0) return;
  uint32_t column = 1;
  int32_t sourceRow = -1;
  for (int32_t y = 0; y < dstHeight; ++y) {
    // Output rows 0..4 take source rows 0..4, row 5 repeats source row 4, and row 6 takes row 5.
    // The sourceRow < 0 test makes the first row always advance to source row 0.
    if ((y + 1) % 6 != 0 || sourceRow < 0) ++sourceRow;
    // The clamp keeps reads inside the source when the repeats are too few for the sizes, as with
    // 64 output rows from 54 source rows.
    const int32_t rowIndex = sourceRow < srcHeight ? sourceRow : srcHeight - 1;
    const uint8_t* rowStart = src + size_t(rowIndex) * size_t(srcWidth) * 3;
    int32_t sourceColumn = -1;
    for (int32_t x = 0; x < dstWidth; ++x, ++column) {
      // column is not reset between rows. With dstWidth 96 or 72, both multiples of six, every row
      // repeats the same columns; with 64 the repeated columns shift from row to row. The
      // sourceColumn < 0 test makes x = 0 always take source column 0.
      if (column % 6 != 0 || sourceColumn < 0) ++sourceColumn;
      const int32_t columnIndex = sourceColumn < srcWidth ? sourceColumn : srcWidth - 1;
      std::memcpy(dst + (size_t(y) * size_t(dstWidth) + size_t(x)) * 3,
                  rowStart + size_t(columnIndex) * 3, 3);
    }
  }
}

// ---- sound clips ---------------------------------------------------------------------------

void BuildWavHeader(uint32_t dataLength, uint8_t (&header)[kWavHeaderBytes]) {
  using qv::PutLE16;
  using qv::PutLE32;
  std::memcpy(header + 0, "RIFF", 4);
  // The RIFF size counts everything after its first 8 bytes: 60 - 8 + dataLength.
  PutLE32(header + 4, dataLength + 52);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  // The fmt body is 20 bytes: the 16 standard bytes, the 2-byte extra-size field and the 2 extra
  // bytes that hold samples per block.
  PutLE32(header + 16, 20);
  PutLE16(header + 20, 17);     // IMA ADPCM
  PutLE16(header + 22, 1);      // mono
  PutLE32(header + 24, 11025);  // samples per second
  PutLE32(header + 28, 5588);   // bytes per second
  PutLE16(header + 32, 256);    // block align
  PutLE16(header + 34, 4);      // bits per sample
  PutLE16(header + 36, 2);      // extra bytes
  PutLE16(header + 38, 505);    // samples per block
  std::memcpy(header + 40, "fact", 4);
  PutLE32(header + 44, 4);
  // The samples the blocks hold: 505 a whole block of 256 bytes (its 4-byte head holds the
  // first), and a short last block its head's sample and two a byte after it.
  const uint32_t tail = dataLength % 256;
  // Example: 600 data bytes are 2 whole blocks of 1010 samples plus an 88-byte tail of (88 - 4) x
  // 2 + 1 = 169 samples, 1179 in all. A tail under 4 bytes adds nothing.
  PutLE32(header + 48, dataLength / 256 * 505 + (tail >= 4 ? (tail - 4) * 2 + 1 : 0));
  std::memcpy(header + 52, "data", 4);
  PutLE32(header + 56, dataLength);
}

// ---- names ---------------------------------------------------------------------------------

bool FolderNameIsValid(const char* name) {
  if (name == nullptr) return false;
  static constexpr char kAllowed[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  size_t length = 0;
  // The length test runs before the character test, so a ninth character fails whatever it is.
  // Lowercase letters fail, which is why the callers upper-case the name first.
  for (const char* c = name; *c != '\0'; ++c, ++length) {
    if (length == 8) return false;
    if (std::strchr(kAllowed, *c) == nullptr) return false;
  }
  return true;
}

int32_t ObjectKindFromName(const char* name) {
  if (name == nullptr) return 0;
  // "/BR" is tested first, so a name that holds both markers gives 1.
  if (std::strstr(name, "/BR")) return 1;
  if (std::strstr(name, "/TL")) return 2;
  return 0;
}

int32_t FolderKindFromPath(const char* path) {
  if (path == nullptr) return 0;
  const char* last = std::strrchr(path, '/');
  if (last == nullptr) return 0;
  // The folder's name begins after the '/' before the last one (or at the path's start).
  const char* folder = last;
  while (folder > path && folder[-1] != '/') --folder;
  // Example: "/DCIM/TL002/X.JPG" gives the folder "TL002", and so 2. "/X.JPG" gives an empty
  // folder name, and so 0.
  if (last - folder >= 2 && std::strncmp(folder, "BR", 2) == 0) return 1;
  if (last - folder >= 2 && std::strncmp(folder, "TL", 2) == 0) return 2;
  return 0;
}

}  // namespace fwl::cam
