// The JPEG glue: the head of a file read without decoding, and libjpeg's encoder and decoder held
// to the bounds media.h names.
#include "vcam/media.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <jpeglib.h>

#include "common/byteorder.h"

namespace vcam {
namespace fs = std::filesystem;

namespace {

// The properties segment (APP9): this signature, then the property text.
constexpr char kSegmentSignature[] = "QVPROPS";  // with its zero byte: 8 bytes
constexpr size_t kSignatureBytes = sizeof kSegmentSignature;
constexpr size_t kMaxSegmentText = 65533 - kSignatureBytes;

// ---- libjpeg's errors ---------------------------------------------------------------------------
// libjpeg ends the program on an error unless told otherwise: its errors jump back to the call.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}  // warnings are not printed

void InitError(JpegError* e) {
  jpeg_std_error(&e->mgr);
  e->mgr.error_exit = OnJpegError;
  e->mgr.output_message = OnJpegMessage;
  e->message[0] = 0;
}

// Ends a decode with our own reason, as libjpeg's errors end it.
[[noreturn]] void StopDecode(j_common_ptr c, const char* why) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  std::snprintf(e->message, sizeof e->message, "%s", why);
  std::longjmp(e->jump, 1);
}

// The processor time the calling thread has used.
std::chrono::nanoseconds ThreadCpuTime() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Called by libjpeg between its steps (at least once a scan, and once per row of blocks within
// one): a decode past its scan limit or its time is given up there. The time is the decoding
// thread's own processor time: what a hostile picture costs the camera, whatever else the
// machine is doing (on a loaded machine the wall clock would refuse an honest picture).
struct JpegWatch {
  jpeg_progress_mgr mgr;
  std::chrono::nanoseconds cpuLimit = std::chrono::nanoseconds::max();
};

void OnJpegProgress(j_common_ptr c) {
  const auto* d = reinterpret_cast<j_decompress_ptr>(c);
  const auto* watch = reinterpret_cast<const JpegWatch*>(c->progress);
  if (d->input_scan_number > kJpegMaxScans) StopDecode(c, "more scans than a picture needs");
  if (ThreadCpuTime() >= watch->cpuLimit) StopDecode(c, "decoding takes too long");
}

}  // namespace

bool ReadJpegHead(std::span<const uint8_t> b, JpegHead* head) {
  *head = JpegHead{};
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  size_t at = 2;
  bool sized = false;
  while (at + 1 < b.size()) {
    if (b[at] != 0xFF) return false;
    while (at < b.size() && b[at] == 0xFF) ++at;  // fill bytes
    if (at >= b.size()) break;
    const uint8_t m = b[at++];
    if (m == 0xD9 || m == 0xDA) break;                   // end of image, start of scan
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // markers without a length
    if (at + 2 > b.size()) break;
    const size_t length = qv::GetBE16(&b[at]);
    if (length < 2 || at + length > b.size()) break;
    const uint8_t* data = &b[at + 2];
    const size_t n = length - 2;
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC && n >= 5) {
      head->height = qv::GetBE16(data + 1);
      head->width = qv::GetBE16(data + 3);
      sized = head->width > 0 && head->height > 0;
    } else if (m == 0xE9 && n >= kSignatureBytes && std::memcmp(data, kSegmentSignature, kSignatureBytes) == 0) {
      head->hasProperties = true;
      ParsePropertyText(std::string(reinterpret_cast<const char*>(data) + kSignatureBytes, n - kSignatureBytes),
                        &head->properties);
    }
    at += length;
  }
  return sized;
}

bool ReadJpegHeadOfFile(const fs::path& file, JpegHead* head) {
  // The head of our pictures is a few hundred bytes; 64 KiB holds the largest segment. Only a
  // regular file is read, and opening never waits (a FIFO would wait for a writer).
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  std::vector<uint8_t> bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    bytes.resize(64 * 1024 + 2048);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t r = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += size_t(r);
    }
    bytes.resize(got);
  }
  ::close(fd);
  return ReadJpegHead(bytes, head);
}

bool EncodeJpeg(const uint8_t* rgb, int width, int height, const std::string& propertyText,
                const JpegOptions& options, std::vector<uint8_t>* out, std::string* error) {
  if (width <= 0 || height <= 0 || width > kJpegMaxSide || height > kJpegMaxSide ||
      propertyText.size() > kMaxSegmentText) {
    *error = "picture size or property text out of range";
    return false;
  }
  jpeg_compress_struct c{};
  JpegError err;
  InitError(&err);
  c.err = &err.mgr;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    std::free(buffer);
    *error = std::string("JPEG encoding failed: ") + err.message;
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, options.quality, TRUE);
  if (options.fullChroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  if (!propertyText.empty()) {
    std::vector<uint8_t> segment(kSegmentSignature, kSegmentSignature + kSignatureBytes);
    segment.insert(segment.end(), propertyText.begin(), propertyText.end());
    jpeg_write_marker(&c, JPEG_APP0 + 9, segment.data(), unsigned(segment.size()));
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(c.next_scanline) * size_t(width) * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  out->assign(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return true;
}

bool DecodeJpeg(std::span<const uint8_t> bytes, int minWidth, int minHeight, std::vector<uint8_t>* rgb,
                int* width, int* height, std::string* error, std::chrono::milliseconds budget) {
  if (bytes.size() < 4) {
    *error = "not a JPEG";
    return false;
  }
  jpeg_decompress_struct d{};
  JpegError err;
  InitError(&err);
  d.err = &err.mgr;
  JpegWatch watch{};
  watch.mgr.progress_monitor = OnJpegProgress;
  watch.cpuLimit = ThreadCpuTime() + std::chrono::duration_cast<std::chrono::nanoseconds>(budget);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    *error = std::string("not a JPEG that decodes within bounds: ") + err.message;
    return false;
  }
  jpeg_create_decompress(&d);
  // Beyond this libjpeg fails instead of growing (it has no backing store to spill to).
  d.mem->max_memory_to_use = kJpegMaxMemory;
  d.progress = &watch.mgr;
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  if (d.image_width > JDIMENSION(kJpegMaxSide) || d.image_height > JDIMENSION(kJpegMaxSide) ||
      uint64_t(d.image_width) * d.image_height > kJpegMaxPixels) {
    jpeg_destroy_decompress(&d);
    *error = "picture too large";
    return false;
  }
  d.out_color_space = JCS_RGB;
  d.scale_num = 1;
  d.scale_denom = 1;
  for (unsigned denom : {8u, 4u, 2u}) {
    if ((d.image_width + denom - 1) / denom >= JDIMENSION(minWidth) &&
        (d.image_height + denom - 1) / denom >= JDIMENSION(minHeight)) {
      d.scale_denom = denom;
      break;
    }
  }
  jpeg_start_decompress(&d);
  const size_t w = d.output_width, h = d.output_height;
  rgb->assign(w * h * 3, 0);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = rgb->data() + size_t(d.output_scanline) * w * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  *width = int(w);
  *height = int(h);
  return true;
}

}  // namespace vcam
