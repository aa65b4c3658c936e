// Pictures and sound clips made to hurt a camera that reads them: the card's hostile files kept
// in fuzz/corpus/hostile/ (written by make_parser_seeds), read by the link server's fuzz targets
// from their scratch card and by the virtual camera's tests.
//
//   progressive-bomb.jpg  a progressive JPEG of a few hundred bytes whose frame claims
//                         16384 x 16384 pixels: decoded, its coefficients alone take gigabytes
//   scan-bomb.jpg         a small progressive JPEG whose last scan is repeated thousands of times
//   late-data.wav         a good clip whose data chunk follows a 5,000-byte LIST chunk
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace qvfuzz {

// A progressive JPEG of width x height of flat grey (its scans are a few bytes each).
inline std::vector<uint8_t> FlatProgressiveJpeg(int width, int height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(width) * 3, 128);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

// Where the first marker m (0xFF m) begins, from `from`; out.size() when there is none.
inline size_t FindMarker(const std::vector<uint8_t>& j, uint8_t m, size_t from = 2) {
  for (size_t at = from; at + 1 < j.size(); ++at)
    if (j[at] == 0xFF && j[at + 1] == m) return at;
  return j.size();
}

inline std::vector<uint8_t> ProgressiveBomb() {
  std::vector<uint8_t> j = FlatProgressiveJpeg(16, 16);
  const size_t sof = FindMarker(j, 0xC2);  // progressive frame: length, precision, height, width
  if (sof + 9 > j.size()) return {};
  j[sof + 5] = 0x40, j[sof + 6] = 0x00;  // height 16384
  j[sof + 7] = 0x40, j[sof + 8] = 0x00;  // width 16384
  return j;
}

inline std::vector<uint8_t> ScanBomb(int repeats = 4250) {
  std::vector<uint8_t> j = FlatProgressiveJpeg(1024, 1024);
  size_t last = j.size();
  for (size_t at = FindMarker(j, 0xDA); at < j.size(); at = FindMarker(j, 0xDA, at + 2)) last = at;
  const size_t end = j.size() - 2;  // the EOI marker
  if (last >= end) return {};
  const std::vector<uint8_t> scan(j.begin() + std::ptrdiff_t(last), j.begin() + std::ptrdiff_t(end));
  std::vector<uint8_t> out(j.begin(), j.begin() + std::ptrdiff_t(end));
  for (int i = 0; i < repeats; ++i) out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

// RIFF WAVE, IMA ADPCM as the camera keeps its clips, with a LIST chunk of listBytes before the
// data chunk; the data is blocks of silence.
inline std::vector<uint8_t> LateDataWav(uint32_t listBytes = 5000, uint32_t blocks = 4) {
  auto le16 = [](std::vector<uint8_t>& w, uint32_t v) { w.push_back(uint8_t(v)), w.push_back(uint8_t(v >> 8)); };
  auto le32 = [&](std::vector<uint8_t>& w, uint32_t v) { le16(w, v), le16(w, v >> 16); };
  auto tag = [](std::vector<uint8_t>& w, const char* t) {
    for (int i = 0; i < 4; ++i) w.push_back(uint8_t(t[i]));
  };
  const uint32_t data = blocks * 256;
  std::vector<uint8_t> w;
  tag(w, "RIFF");
  le32(w, 4 + 28 + 12 + 8 + listBytes + 8 + data);
  tag(w, "WAVE");
  tag(w, "fmt ");
  le32(w, 20);
  le16(w, 17), le16(w, 1), le32(w, 11025), le32(w, 5588), le16(w, 256), le16(w, 4), le16(w, 2), le16(w, 505);
  tag(w, "fact");
  le32(w, 4);
  le32(w, blocks * 505);
  tag(w, "LIST");
  le32(w, listBytes);
  tag(w, "INFO");
  w.resize(w.size() + listBytes - 4, ' ');
  tag(w, "data");
  le32(w, data);
  for (uint32_t b = 0; b < blocks; ++b) {
    w.insert(w.end(), 4, 0);
    w.insert(w.end(), 252, 0x00);
  }
  return w;
}

}  // namespace qvfuzz
