// Pictures, thumbnails and sound clips of the virtual camera's card.
#include "vcam/media.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>

#include "common/byteorder.h"
#include "common/card_path.h"
#include "common/fourcc.h"

namespace vcam {
namespace fs = std::filesystem;
using qv::FourCC;
using qv::GetLE32;
using qv::PutLE16;
using qv::PutLE32;

namespace {

// ---- Picture properties -------------------------------------------------------------------------
struct TagInfo {
  const char* name;
  uint32_t type;
  bool fourcc;  // an enumeration whose values are four-character codes, written as text
};
// These are the tags that FormatPropertyText writes and ParsePropertyText accepts. A property
// whose tag is not listed is dropped on writing and ignored on reading. Entries of type 8 carry
// text and all others a number; the fourcc flag writes that number as four characters rather than
// in decimal.
constexpr TagInfo kPictureTags[] = {
    {"ptid", 8, false}, {"imwd", 1, false}, {"imht", 1, false}, {"imcn", 9, true},
    {"smod", 9, false}, {"spre", 9, false}, {"imfg", 1, false}, {"cmpn", 9, false},
    {"eval", 1, false}, {"shut", 1, false}, {"fnum", 1, false}, {"fmtd", 1, false},
    {"zpos", 1, false}, {"wmod", 9, false}, {"wbcr", 3, false}, {"wbcg", 3, false},
    {"wbcb", 3, false},
};
constexpr char kSegmentSignature[] = "QVPROPS";  // with its zero byte: 8 bytes
constexpr size_t kSignatureBytes = sizeof kSegmentSignature;
// A JPEG segment's length field counts its own two bytes and holds at most 65535, leaving 65533
// bytes of payload. The signature takes its share of that, so EncodeJpeg refuses longer property
// text and the properties always fit in one segment.
constexpr size_t kMaxSegmentText = 65533 - kSignatureBytes;

// True only when every byte is printable ASCII, 0x20 to 0x7E. An empty string passes, while a
// newline or any byte of 0x80 and above fails.
bool Printable(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F; });
}

// Accepts only a whole decimal number in the int32 range. Empty text, more than 12 characters,
// trailing characters or a value such as 2147483648 return false and leave *out unchanged. errno
// is cleared first because strtoll reports overflow only through it.
bool ParseInt32(const std::string& text, int32_t* out) {
  if (text.empty() || text.size() > 12) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

// ---- libjpeg's errors ---------------------------------------------------------------------------
// libjpeg ends the program on an error unless told otherwise: its errors jump back to the call.
struct JpegError {
  // This must stay the first member: libjpeg hands back a pointer to mgr, and OnJpegError and
  // StopDecode cast it to the whole JpegError to reach jump and message.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The message is formatted into the struct, and control jumps back to the setjmp in EncodeJpeg or
// DecodeJpeg, which destroys the libjpeg object and reports the text.
[[noreturn]] void OnJpegError(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  std::longjmp(e->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}  // warnings are not printed

// This must run before the libjpeg object is created and its err pointer is set. The message
// starts empty, so a failure that formats nothing still leaves a valid string.
void InitError(JpegError* e) {
  jpeg_std_error(&e->mgr);
  e->mgr.error_exit = OnJpegError;
  e->mgr.output_message = OnJpegMessage;
  e->message[0] = 0;
}

// Ends a decode with our own reason, as libjpeg's errors end it.
[[noreturn]] void StopDecode(j_common_ptr c, const char* why) {
  // This leaves the same way as a libjpeg error, so the caller's setjmp branch cleans up and the
  // reason follows DecodeJpeg's prefix.
  auto* e = reinterpret_cast<JpegError*>(c->err);
  std::snprintf(e->message, sizeof e->message, "%s", why);
  std::longjmp(e->jump, 1);
}

// Called by libjpeg between its steps (at least once a scan, and once per row of blocks within
// one): a decode past its scan limit or its time is given up there.
struct JpegWatch {
  // As in JpegError, the libjpeg struct comes first so that OnJpegProgress can cast c->progress
  // back to the whole JpegWatch.
  jpeg_progress_mgr mgr;
  std::chrono::steady_clock::time_point deadline;
};

// The check runs only when libjpeg calls in, so a single step can run past the deadline before the
// decode is stopped.
void OnJpegProgress(j_common_ptr c) {
  const auto* d = reinterpret_cast<j_decompress_ptr>(c);
  const auto* watch = reinterpret_cast<const JpegWatch*>(c->progress);
  if (d->input_scan_number > kJpegMaxScans) StopDecode(c, "more scans than a picture needs");
  if (std::chrono::steady_clock::now() > watch->deadline) StopDecode(c, "decoding takes too long");
}

// ---- Drawing ------------------------------------------------------------------------------------
// 5 x 7 glyphs, one row a byte, bit 4 the leftmost column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {' ', {0, 0, 0, 0, 0, 0, 0}},
};

// Draws into packed RGB pixels, three bytes each, row after row, w x h in all. It holds a
// reference, so the vector must outlive it and keep its size.
struct Canvas {
  std::vector<uint8_t>& px;
  int w, h;
  void Fill(int x0, int y0, int x1, int y1, const uint8_t (&c)[3]) {
    // Clipping lets callers draw partly or wholly outside the canvas; an empty or inverted
    // rectangle draws nothing.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) std::memcpy(&px[(size_t(y) * size_t(w) + size_t(x)) * 3], c, 3);
  }
  // Text of scale s (each font pixel s x s), top left at x, y; glyphs 6 columns apart.
  void Text(const std::string& text, int x, int y, int s, const uint8_t (&c)[3]) {
    for (char ch : text) {
      // A character without a glyph draws nothing but still takes its 6 * s columns, so the
      // spacing stays even.
      for (const Glyph& g : kFont) {
        if (g.c != ch) continue;
        for (int r = 0; r < 7; ++r)
          for (int col = 0; col < 5; ++col)
            if (g.rows[r] & (0x10 >> col)) Fill(x + col * s, y + r * s, x + (col + 1) * s, y + (r + 1) * s, c);
      }
      x += 6 * s;
    }
  }
};

// "2024-05-10 09:30:00"
std::string FormatTaken(const std::tm& t) {
  // 80 bytes hold six int fields of any value with their separators, so snprintf never truncates,
  // even for a year out of the usual range.
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// Each glyph takes 6 * s columns, but the empty sixth column of the last one is not counted. For
// example, "0001" at s = 2 is 4 * 12 - 2 = 46 pixels wide.
int WidthOf(const std::string& text, int s) { return int(text.size()) * 6 * s - s; }

// ---- WAV ----------------------------------------------------------------------------------------
constexpr int kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// The sign bit 8 plays no part here, so the second half repeats the first. Magnitudes of 4 and up
// raise the step index and smaller ones lower it by one.
constexpr int kIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// One nibble's effect on the predictor and step index, as decoder and encoder both apply it.
void ApplyNibble(int nibble, int* predictor, int* index) {
  // The difference is rebuilt from the three magnitude bits plus an eighth of the step. For step
  // 16 and nibble 5 it is 2 + 16 + 4 = 22, added to the predictor, or subtracted when bit 8 is
  // set. Both results are clamped, so later table lookups stay in range.
  const int step = kStepTable[*index];
  int diff = step >> 3;
  if (nibble & 4) diff += step;
  if (nibble & 2) diff += step >> 1;
  if (nibble & 1) diff += step >> 2;
  *predictor = std::clamp(*predictor + ((nibble & 8) ? -diff : diff), -32768, 32767);
  *index = std::clamp(*index + kIndexTable[nibble], 0, 88);
}

// The nibble is picked greedily. For sample 30, predictor 0 and step 16, it sets 4 (leaving 14),
// then 2 (leaving 6), then 1 (since 6 >= 4), giving nibble 7. Only the nibble is returned; the
// caller must pass it to ApplyNibble to move the predictor as the decoder will.
int ChooseNibble(int sample, int predictor, int index) {
  const int step = kStepTable[index];
  int diff = sample - predictor;
  int nibble = 0;
  if (diff < 0) {
    nibble = 8;
    diff = -diff;
  }
  if (diff >= step) {
    nibble |= 4;
    diff -= step;
  }
  if (diff >= step >> 1) {
    nibble |= 2;
    diff -= step >> 1;
  }
  if (diff >= step >> 2) nibble |= 1;
  return nibble;
}

// Puts a new file on the card, never over one that is there: the bytes go to a temporary file
// beside it, which is flushed and then linked under its name (which fails when the name is
// taken, by a file or by a link), so the file appears whole or not at all.
bool WriteNewFile(const fs::path& file, const std::vector<uint8_t>& bytes, std::string* error) {
  // The temporary name sits in the same folder, so link() stays within one file system. It starts
  // with a dot, and mkostemp replaces its six X's.
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = file.string() + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + put, bytes.size() - put);
    // An interrupted write is retried and a short write continues where it stopped. An error or a
    // zero return ends the loop with put short of the size.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    put += size_t(w);
  }
  const bool written = put == bytes.size() && ::fsync(fd) == 0;
  // errno is saved before close can change it, so the message reports the write or fsync failure.
  const int why = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    *error = file.string() + ": cannot be written: " + std::strerror(why);
    return false;
  }
  // link() never replaces an existing name, which keeps a file already on the card untouched. The
  // temporary name is removed whether or not the link succeeded.
  const bool linked = ::link(temp.c_str(), file.c_str()) == 0;
  const int linkWhy = errno;
  ::unlink(temp.c_str());
  if (!linked) {
    *error = file.string() + (linkWhy == EEXIST ? ": already on the card; not overwritten"
                                                : ": cannot be written: " + std::string(std::strerror(linkWhy)));
    return false;
  }
  return true;
}

// Sets a file's times to a local date and time, so that the card's listings show it.
void SetFileTime(const fs::path& file, std::tm taken) {
  // A tm_isdst of -1 lets mktime decide whether daylight saving applies on that local date. If
  // mktime fails, the file keeps its times and no error is reported.
  taken.tm_isdst = -1;
  const time_t t = mktime(&taken);
  if (t == time_t(-1)) return;
  // Access and modification times both get the picture's time. With AT_SYMLINK_NOFOLLOW, a link at
  // that name is changed itself rather than its target.
  timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

// ---- Picture properties -------------------------------------------------------------------------
std::vector<PictureProperty> PropertiesOf(const PictureFacts& f) {
  // The properties follow the order of kPictureTags. The product name is cut to 31 characters, the
  // most that ParsePropertyText accepts for text. The compression tag is always the code JPEG.
  std::vector<PictureProperty> out;
  auto num = [&](const char* tag, uint32_t type, int32_t v) { out.push_back({qv::FourCCOf(tag), type, v, {}}); };
  out.push_back({qv::FourCCOf("ptid"), 8, 0, f.product.substr(0, 31)});
  num("imwd", 1, f.width);
  num("imht", 1, f.height);
  num("imcn", 9, int32_t(FourCC("JPEG")));
  num("smod", 9, f.smod);
  num("spre", 9, f.spre);
  num("imfg", 1, f.imfg);
  num("cmpn", 9, f.cmpn);
  num("eval", 1, f.eval);
  num("shut", 1, f.shut);
  num("fnum", 1, f.fnum);
  num("fmtd", 1, f.fmtd);
  num("zpos", 1, f.zpos);
  num("wmod", 9, f.wmod);
  num("wbcr", 3, f.wbcr);
  num("wbcg", 3, f.wbcg);
  num("wbcb", 3, f.wbcb);
  return out;
}

std::string FormatPropertyText(const std::vector<PictureProperty>& properties) {
  std::string text;
  // Writes one "tag=value" line per known property, each ending in a newline; for example, imwd
  // 1152 gives "imwd=1152\n".
  for (const PictureProperty& p : properties) {
    const std::string tag = qv::FourCCChars(p.tag);
    const TagInfo* info = nullptr;
    for (const TagInfo& t : kPictureTags)
      if (tag == t.name) info = &t;
    if (!info) continue;
    text += tag + "=";
    if (info->type == 8) text += p.text;
    else if (info->fourcc) text += qv::FourCCChars(uint32_t(p.number));
    else text += std::to_string(p.number);
    text += "\n";
  }
  return text;
}

// Replaces *out with every well-formed known property. It returns false if any line is malformed
// or has a bad value, but the good lines are kept all the same. Unknown four-character keys are
// skipped without failing, while a line whose first '=' is not at position 4 fails.
bool ParsePropertyText(const std::string& text, std::vector<PictureProperty>* out) {
  out->clear();
  bool allGood = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t eq = line.find('=');
    // Blank lines are skipped without counting as errors.
    if (line.empty()) continue;
    if (eq != 4) {
      allGood = false;
      continue;
    }
    const std::string key = line.substr(0, 4), value = line.substr(5);
    const TagInfo* info = nullptr;
    for (const TagInfo& t : kPictureTags)
      if (key == t.name) info = &t;
    if (!info) continue;  // another tool's note
    PictureProperty p{qv::FourCCOf(info->name), info->type, 0, {}};
    bool good = Printable(value);
    // Text may have up to 31 printable characters, a code exactly four, and a number must pass
    // ParseInt32. For example, "imwd=12a" fails and is not stored.
    if (info->type == 8) {
      good = good && value.size() <= 31;
      p.text = value;
    } else if (info->fourcc) {
      good = good && value.size() == 4;
      if (good) p.number = int32_t(qv::FourCCOf(value.c_str()));
    } else {
      good = good && ParseInt32(value, &p.number);
    }
    if (good) {
      // A later line of the same key replaces the earlier one.
      auto same = std::find_if(out->begin(), out->end(), [&](const PictureProperty& q) { return q.tag == p.tag; });
      if (same != out->end()) *same = p;
      else out->push_back(p);
    }
    allGood = allGood && good;
  }
  return allGood;
}

// Walks the marker segments after the start-of-image marker until the start of scan or the end of
// image. It returns true only if a frame segment gave a nonzero width and height. A truncated
// segment ends the walk rather than failing, so earlier findings still count.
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
    // TEM and the restart markers have no length field, so nothing follows them to skip.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // markers without a length
    if (at + 2 > b.size()) break;
    const size_t length = qv::GetBE16(&b[at]);
    if (length < 2 || at + length > b.size()) break;
    const uint8_t* data = &b[at + 2];
    const size_t n = length - 2;
    // This takes start-of-frame markers C0 to CF, leaving out C4, C8 and CC, which share that
    // range but are not frames. Frame data begins with a precision byte, followed by height and
    // width as big-endian 16-bit values.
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
  // A FIFO, device or folder leaves bytes empty, which ReadJpegHead rejects as under four bytes.
  // O_NOFOLLOW already makes a symbolic link fail to open.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // The extra 2 KiB covers the segments before the largest one. pread uses explicit offsets, is
    // retried on EINTR, and stops at end of file or on an error, keeping whatever was read.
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

// ---- Pictures -----------------------------------------------------------------------------------
std::vector<uint8_t> DrawTestPattern(int w, int h, int number, const std::tm& taken) {
  // The top three fifths hold seven colour bars and the rest the tinted ramp. A white border t
  // wide is lined by a black one t/2 wide, with a centred black box holding the number and date.
  // The result is w * h * 3 RGB bytes.
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 3, 0);
  Canvas c{px, w, h};
  static const uint8_t kBars[7][3] = {{192, 192, 192}, {192, 192, 0}, {0, 192, 192}, {0, 192, 0},
                                      {192, 0, 192},   {192, 0, 0},   {0, 0, 192}};
  const int barsBottom = h * 3 / 5;
  for (int i = 0; i < 7; ++i) c.Fill(w * i / 7, 0, w * (i + 1) / 7, barsBottom, kBars[i]);
  // A ramp tinted by the picture's number, so that neighbouring pictures look apart.
  const uint8_t* tint = kBars[number % 7];
  for (int x = 0; x < w; ++x) {
    // max(1, w - 1) keeps a one-pixel-wide picture from dividing by zero. Otherwise level runs
    // from 0 at the left edge to 255 at the right.
    const int level = x * 255 / std::max(1, w - 1);
    uint8_t col[3];
    // Each channel is three quarters of the level plus a quarter scaled by the tint. At level 255,
    // a tint of 192 gives 255 and a tint of 0 gives 191.
    for (int k = 0; k < 3; ++k) col[k] = uint8_t((level * 3 + level * tint[k] / 192) / 4);
    c.Fill(x, barsBottom, x + 1, h, col);
  }
  static const uint8_t kWhite[3] = {255, 255, 255}, kBlack[3] = {0, 0, 0}, kYellow[3] = {255, 230, 60};
  // The border scales with the shorter side but is never under 4 pixels, e.g. 864 / 60 = 14 for
  // 1152 x 864.
  const int t = std::max(4, std::min(w, h) / 60);
  c.Fill(0, 0, w, t, kWhite), c.Fill(0, h - t, w, h, kWhite);
  c.Fill(0, 0, t, h, kWhite), c.Fill(w - t, 0, w, h, kWhite);
  c.Fill(t, t, w - t, t + t / 2, kBlack), c.Fill(t, h - t - t / 2, w - t, h - t, kBlack);
  c.Fill(t, t, t + t / 2, h - t, kBlack), c.Fill(w - t - t / 2, t, w - t, h - t, kBlack);

  char numberText[16];
  std::snprintf(numberText, sizeof numberText, "%04d", std::clamp(number, 0, 9999));
  const std::string dateText = FormatTaken(taken);
  // big fits four glyphs into four fifths of the width and is capped at h/35. small fits the
  // 19-character date into nine tenths of the width. For 1152 x 864, big = min(24, 38) = 24 and
  // small = min(12, 9) = 9.
  const int big = std::max(1, std::min(h / 35, w * 4 / 5 / (6 * 4)));
  const int small = std::max(1, std::min(big / 2, w * 9 / 10 / (6 * 19)));
  // Continuing that example, the number is 552 wide and the date 1017, so the box is 1017 + 36 =
  // 1053 wide and 168 + 63 + 63 = 294 high.
  const int boxW = std::max(WidthOf(numberText, big), WidthOf(dateText, small)) + 4 * small;
  const int boxH = 7 * big + 7 * small + 7 * small;
  const int bx = (w - boxW) / 2, by = (h - boxH) / 2;
  c.Fill(bx, by, bx + boxW, by + boxH, kBlack);
  c.Text(numberText, (w - WidthOf(numberText, big)) / 2, by + 2 * small, big, kWhite);
  c.Text(dateText, (w - WidthOf(dateText, small)) / 2, by + 7 * big + 4 * small, small, kYellow);
  return px;
}

// Sizes outside 1..kJpegMaxSide and text too long for one segment are refused before libjpeg is
// touched. rgb must hold width * height * 3 bytes, row after row.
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
  // Errors raised by later libjpeg calls return here with a nonzero value. The object is destroyed
  // and the buffer from jpeg_mem_dest freed, which is a no-op while it is still null.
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
  // jpeg_set_defaults samples the first component 2 x 2; setting it to 1 x 1 like the others keeps
  // chroma at full resolution.
  if (options.fullChroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  // libjpeg accepts a marker only after jpeg_start_compress and before the first scanline, so the
  // segment is written here.
  jpeg_start_compress(&c, TRUE);
  if (!propertyText.empty()) {
    std::vector<uint8_t> segment(kSegmentSignature, kSegmentSignature + kSignatureBytes);
    segment.insert(segment.end(), propertyText.begin(), propertyText.end());
    // JPEG_APP0 + 9 is the APP9 marker, 0xE9, that ReadJpegHead looks for.
    jpeg_write_marker(&c, JPEG_APP0 + 9, segment.data(), unsigned(segment.size()));
  }
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + size_t(c.next_scanline) * size_t(width) * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // The bytes are copied out so that the buffer libjpeg allocated can be freed below.
  out->assign(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return true;
}

// Decodes to RGB at the smallest scale of 1/8, 1/4 or 1/2 that still gives at least minWidth x
// minHeight, falling back to full size. Side, pixel count, memory, scan count and time are all
// limited. *width and *height are set only on success.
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
  watch.deadline = std::chrono::steady_clock::now() + budget;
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
  // The size limits are checked from the header alone, before any pixel memory is taken.
  if (d.image_width > JDIMENSION(kJpegMaxSide) || d.image_height > JDIMENSION(kJpegMaxSide) ||
      uint64_t(d.image_width) * d.image_height > kJpegMaxPixels) {
    jpeg_destroy_decompress(&d);
    *error = "picture too large";
    return false;
  }
  d.out_color_space = JCS_RGB;
  d.scale_num = 1;
  d.scale_denom = 1;
  // Output sizes round up here as libjpeg rounds them. For example, 1152 x 864 with a minimum of
  // 80 x 60 is 144 x 108 at 1/8, which is enough, so 1/8 is used.
  for (unsigned denom : {8u, 4u, 2u}) {
    if ((d.image_width + denom - 1) / denom >= JDIMENSION(minWidth) &&
        (d.image_height + denom - 1) / denom >= JDIMENSION(minHeight)) {
      d.scale_denom = denom;
      break;
    }
  }
  jpeg_start_decompress(&d);
  // The buffer is sized from libjpeg's output dimensions, which reflect the chosen scale.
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

// The long side is always 80 pixels and the short side 54 for 3:2 or 60 for 4:3, swapped for
// portrait. For 1536 x 1024, 0 * 3 < 512 * 2 gives 80 x 54; for 1152 x 864, 288 * 3 is not below
// 0, giving 80 x 60. A square picture counts as 4:3.
void ThumbnailGeometry(int width, int height, int* tw, int* th) {
  const bool portrait = height > width;
  const int longSide = portrait ? height : width, shortSide = portrait ? width : height;
  // 3:2 or 4:3, whichever the picture is nearer to (the cameras take only these two).
  const bool threeTwo = std::abs(longSide * 2 - shortSide * 3) * 3 < std::abs(longSide * 3 - shortSide * 4) * 2;
  const int small = threeTwo ? 54 : 60;
  *tw = portrait ? small : 80;
  *th = portrait ? 80 : small;
}

// Each output pixel is the rounded mean of the source block [x0, x1) x [y0, y1) mapped onto it.
// Taking at least one source row and column lets the same code enlarge. Going from 144 to 80
// columns, the blocks are one or two pixels wide.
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
      // Adding n/2 before dividing rounds to the nearest value instead of down.
      for (int k = 0; k < 3; ++k) out[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(k)] = uint8_t((sum[k] + n / 2) / n);
    }
  }
  return out;
}

// Packs each pair of pixels into four bytes, Cb Y0 Cr Y1, using the full-range BT.601 weights of
// JFIF. Both chroma values come from the pair's average and each luma from its own pixel. An odd
// width drops its last pixel, so each row gives width / 2 * 4 bytes.
std::vector<uint8_t> ToCbYCrY(const uint8_t* rgb, int width, int height) {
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

// Reads the header for the size, picks the thumbnail shape, decodes at the smallest adequate
// scale, averages down to that shape and packs the result into tw * th * 2 bytes. *tw and *th are
// set even when decoding then fails.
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

// ---- Sound clips --------------------------------------------------------------------------------
std::vector<uint8_t> EncodeImaAdpcm(std::span<const int16_t> samples) {
  const size_t blocks = (samples.size() + kClipBlockSamples - 1) / kClipBlockSamples;
  std::vector<uint8_t> out(blocks * kClipBlockBytes, 0);
  int index = 0;
  for (size_t b = 0; b < blocks; ++b) {
    auto sample = [&](size_t i) -> int {
      const size_t at = b * kClipBlockSamples + i;
      return at < samples.size() ? samples[at] : 0;
    };
    uint8_t* block = &out[b * kClipBlockBytes];
    // The first sample is stored exactly in the header, so it costs no nibble and the loop starts
    // at 1.
    int predictor = sample(0);
    PutLE16(block, uint16_t(int16_t(predictor)));
    block[2] = uint8_t(index);
    block[3] = 0;
    for (size_t i = 1; i < kClipBlockSamples; ++i) {
      const int nibble = ChooseNibble(sample(i), predictor, index);
      // Tracking the state with the decoder's own update keeps the encoder's predictor equal to
      // the one rebuilt on playback, so errors do not add up.
      ApplyNibble(nibble, &predictor, &index);
      // Bytes start at zero, so each half is filled once. The earlier sample of each pair takes
      // the low half.
      uint8_t& byte = block[4 + (i - 1) / 2];
      byte |= uint8_t((i - 1) % 2 == 0 ? nibble : nibble << 4);
    }
  }
  return out;
}

// Each whole block yields its header sample plus two per data byte, 1 + 2 * (kClipBlockBytes - 4)
// samples, and trailing bytes short of a block are ignored. The header's step index is capped at
// 88 so that it stays inside the step table.
std::vector<int16_t> DecodeImaAdpcm(std::span<const uint8_t> data) {
  std::vector<int16_t> out;
  for (size_t b = 0; b + kClipBlockBytes <= data.size(); b += kClipBlockBytes) {
    const uint8_t* block = &data[b];
    int predictor = int16_t(qv::GetLE16(block));
    int index = std::min<int>(block[2], 88);
    out.push_back(int16_t(predictor));
    for (size_t i = 0; i < kClipBlockBytes - 4; ++i) {
      for (int nibble : {block[4 + i] & 0x0F, block[4 + i] >> 4}) {
        ApplyNibble(nibble, &predictor, &index);
        out.push_back(int16_t(predictor));
      }
    }
  }
  return out;
}

// Produces a sine sweeping linearly from 440 Hz to 1760 Hz over the clip, at amplitude 12000, with
// 50 ms fades at both ends. The phase is the integral of that frequency. With zero or negative
// seconds the clip is empty, so the loop that divides by seconds never runs.
std::vector<int16_t> MakeChirp(double seconds) {
  const size_t n = size_t(std::max(0.0, seconds) * kClipRate);
  std::vector<int16_t> out(n);
  const double f0 = 440, f1 = 1760, pi = 3.14159265358979323846;
  const double fade = 0.05 * kClipRate;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / kClipRate;
    const double phase = 2 * pi * (f0 * t + (f1 - f0) * t * t / (2 * seconds));
    const double envelope = std::min({1.0, double(i) / fade, double(n - i) / fade});
    out[i] = int16_t(std::lround(12000 * envelope * std::sin(phase)));
  }
  return out;
}

// The fmt chunk is 20 bytes with format tag 17 (IMA ADPCM), one channel, 4 bits a sample and two
// extra bytes giving the samples per block. A fact chunk with the sample count follows, then the
// data chunk. The RIFF size counts the 52 header bytes after its own field plus the blocks.
std::vector<uint8_t> MakeClipWav(std::span<const uint8_t> blocks) {
  std::vector<uint8_t> w(kClipHeaderBytes);
  const uint32_t length = uint32_t(blocks.size());
  std::memcpy(&w[0], "RIFF", 4);
  PutLE32(&w[4], length + 52);
  std::memcpy(&w[8], "WAVEfmt ", 8);
  PutLE32(&w[16], 20);
  PutLE16(&w[20], 17);
  PutLE16(&w[22], 1);
  PutLE32(&w[24], kClipRate);
  PutLE32(&w[28], 5588);
  PutLE16(&w[32], kClipBlockBytes);
  PutLE16(&w[34], 4);
  PutLE16(&w[36], 2);
  PutLE16(&w[38], kClipBlockSamples);
  std::memcpy(&w[40], "fact", 4);
  PutLE32(&w[44], 4);
  // Only whole blocks add to the sample count; a trailing partial block adds nothing.
  PutLE32(&w[48], uint32_t(blocks.size() / kClipBlockBytes * kClipBlockSamples));
  std::memcpy(&w[52], "data", 4);
  PutLE32(&w[56], length);
  w.insert(w.end(), blocks.begin(), blocks.end());
  return w;
}

// Checks the RIFF and WAVE tags, then walks at most kWavMaxChunks chunks from byte 12 until one is
// named data. A short read or a chunk larger than the rest of the file returns false. On success,
// *offset is where the samples start and *length their size.
bool FindWavData(const ReadAt& readAt, uint64_t fileSize, uint64_t* offset, uint64_t* length) {
  uint8_t head[12];
  if (fileSize < 12 || readAt(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return false;
  uint64_t at = 12;
  for (int chunk = 0; chunk < kWavMaxChunks && at + 8 <= fileSize; ++chunk) {
    uint8_t chunkHead[8];
    if (readAt(at, chunkHead, 8) != 8) return false;
    const uint64_t size = GetLE32(chunkHead + 4);
    // Comparing against the remaining bytes keeps a size near 2^32 from overflowing a sum.
    if (size > fileSize - at - 8) return false;
    if (std::memcmp(chunkHead, "data", 4) == 0) {
      *offset = at + 8;
      *length = size;
      return true;
    }
    // A chunk of odd size is followed by a pad byte.
    at += 8 + size + (size & 1);
  }
  return false;
}

// Finds the data chunk from the bytes of the file already in b, with fileSize the whole file's
// size. The samples may extend past b, but every chunk header on the way must lie inside it, since
// a read past b comes back short and ends the search.
bool FindWavData(std::span<const uint8_t> b, uint64_t fileSize, size_t* offset, size_t* length) {
  if (fileSize < b.size()) return false;
  const ReadAt fromHead = [&](uint64_t at, uint8_t* into, size_t size) -> size_t {
    if (at >= b.size()) return 0;
    const size_t n = size_t(std::min<uint64_t>(size, b.size() - at));
    std::memcpy(into, b.data() + at, n);
    return n;
  };
  uint64_t at = 0, n = 0;
  if (!FindWavData(fromHead, fileSize, &at, &n)) return false;
  *offset = size_t(at);
  *length = size_t(n);
  return true;
}

// ---- The card -----------------------------------------------------------------------------------
std::string OrdinaryFolder(const std::string& model) {
  // Any model name other than qv460 gets the QV410 folder.
  return model == "qv460" ? "DCIM/100QV460/" : "DCIM/100QV410/";
}

// Returns the first of TL101, TL102 and so on that is not already in DCIM, compared without case,
// as a card path with a trailing slash. If DCIM cannot be read, TL101 is returned; an empty string
// means every number up to 999999 is taken.
std::string NewTimeLapseFolder(const fs::path& cardDir) {
  std::set<std::string> taken;
  std::error_code ec;
  for (auto it = fs::directory_iterator(cardDir / "DCIM", ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string upper = it->path().filename().string();
    for (char& ch : upper) ch = char(std::toupper(uint8_t(ch)));
    taken.insert(upper);
  }
  for (int n = 101; n <= 999999; ++n) {
    const std::string name = "TL" + std::to_string(n);
    if (!taken.count(name)) return "DCIM/" + name + "/";
  }
  return {};
}

std::vector<PictureSize> PictureSizes(const std::string& model) {
  if (model == "qv460") return {{1536, 1024}, {1152, 768}, {768, 512}};
  return {{1152, 864}, {640, 480}};
}

// Searches the whole card for names of the form CIMGnnnn.JPG in any case and returns the largest
// nnnn, or 0 when there is none. Unreadable folders are skipped, and any other iteration error
// ends the search with what was found so far.
int HighestPictureNumber(const fs::path& cardDir) {
  int highest = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(cardDir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 12) continue;
    std::string upper = name;
    for (char& ch : upper) ch = char(std::toupper(uint8_t(ch)));
    if (upper.compare(0, 4, "CIMG") != 0 || upper.compare(8, 4, ".JPG") != 0) continue;
    if (!std::all_of(upper.begin() + 4, upper.begin() + 8, [](char ch) { return ch >= '0' && ch <= '9'; })) continue;
    highest = std::max(highest, std::atoi(upper.substr(4, 4).c_str()));
  }
  return highest;
}

// Makes the folder and checks that the names are free. It then writes the JPEG and, when
// soundSeconds is positive, a WAV clip, each stamped with the picture's time. Returns the card
// path of the picture, or an empty string with *error set.
std::string WritePicture(const fs::path& cardDir, const NewPicture& p, std::string* error) {
  char name[16];
  std::snprintf(name, sizeof name, "CIMG%04d", std::clamp(p.number, 0, 9999));
  // The one card-path rule: no symbolic link on the way (a folder linked out of the card would
  // take the picture with it), and the folders made are checked again once they are there.
  const fs::path folder = qv::CardHostPath(cardDir, p.folder);
  if (folder.empty()) {
    *error = (cardDir / p.folder).string() +
             ": a symbolic link on the way; pictures are written only into the card's own folders";
    return {};
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The path is resolved again after the folders are made. symlink_status confirms the result is a
  // real folder, not a link to one.
  if (ec || qv::CardHostPath(cardDir, p.folder) != folder ||
      !fs::is_directory(fs::symlink_status(folder, ec))) {
    *error = folder.string() + ": cannot be created as a folder of the card" +
             (ec ? ": " + ec.message() : std::string());
    return {};
  }
  // Both names must be free before anything is written, so that no picture lacks its clip.
  for (const char* ext : {".JPG", ".WAV"}) {
    const fs::path taken = folder / (std::string(name) + ext);
    // The WAV name matters only when a clip will be written. symlink_status makes even a dangling
    // link count as taken.
    if ((p.soundSeconds > 0 || std::strcmp(ext, ".JPG") == 0) && fs::exists(fs::symlink_status(taken, ec))) {
      *error = taken.string() + ": already on the card; not overwritten";
      return {};
    }
  }
  const std::vector<uint8_t> rgb = DrawTestPattern(p.facts.width, p.facts.height, p.number, p.facts.taken);
  std::vector<uint8_t> jpeg;
  // The property text starts with a taken= line, followed by the tagged properties.
  const std::string text = "taken=" + FormatTaken(p.facts.taken) + "\n" + FormatPropertyText(PropertiesOf(p.facts));
  if (!EncodeJpeg(rgb.data(), p.facts.width, p.facts.height, text, JpegOptions{}, &jpeg, error)) return {};
  const fs::path file = folder / (std::string(name) + ".JPG");
  if (!WriteNewFile(file, jpeg, error)) return {};
  SetFileTime(file, p.facts.taken);
  if (p.soundSeconds > 0) {
    const std::vector<int16_t> tone = MakeChirp(p.soundSeconds);
    const fs::path clip = folder / (std::string(name) + ".WAV");
    if (!WriteNewFile(clip, MakeClipWav(EncodeImaAdpcm(tone)), error)) return {};
    SetFileTime(clip, p.facts.taken);
  }
  return p.folder + name + ".JPG";
}

PictureFacts FactsOfCapture(const std::string& model, const std::string& product, const std::tm& taken,
                            PictureSize size) {
  // Fills only product, time and size; PlanCard sets the remaining facts afterwards.
  PictureFacts f;
  f.product = product;
  f.taken = taken;
  f.width = size.width;
  f.height = size.height;
  (void)model;
  return f;
}

// Plans count pictures numbered from 1, starting at 09:00 on a fixed day. With at least seven
// pictures, 5 to 7 form a burst at the smallest size; with at least nine, 8 and 9 are a time
// lapse. The rest go to the model's ordinary folder and cycle through its sizes.
std::vector<NewPicture> PlanCard(const std::string& model, const std::string& product, int count) {
  const std::vector<PictureSize> sizes = PictureSizes(model);
  // Raw zoom positions as each model's lens reports them, listed and in between.
  static const int32_t kZoom111[] = {100, 120, 140, 180, 200, 117, 176};
  static const int32_t kZoom110[] = {100, 140, 160, 200, 229, 260, 300};
  static const int32_t kWhiteModes[] = {1, 3, 6, 9, 11};
  static const int32_t kApertures[] = {280, 400, 560, 800};
  std::vector<NewPicture> plan;
  std::tm start{};
  start.tm_year = 2024 - 1900;
  start.tm_mon = 4;
  start.tm_mday = 10;
  start.tm_hour = 9;
  for (int i = 1; i <= count; ++i) {
    NewPicture p;
    p.number = i;
    const bool burst = count >= 7 && i >= 5 && i <= 7;
    const bool timeLapse = count >= 9 && (i == 8 || i == 9);
    p.folder = burst ? kBurstFolder : timeLapse ? kTimeLapseFolder : OrdinaryFolder(model);
    // Every picture 47 minutes after the one before; a burst's a second apart, a time lapse's a
    // minute apart.
    std::tm taken = start;
    // A burst comes 188 minutes after the start plus i - 5 seconds, so picture 6 is at 12:08:01.
    // Time-lapse picture 9 is at 14:30, 330 minutes in, and ordinary picture 10 is at 16:03, 423
    // minutes in.
    if (burst) taken.tm_min += 4 * 47, taken.tm_sec += i - 5;
    else if (timeLapse) taken.tm_min += 7 * 47 + (i - 8);
    else taken.tm_min += (i - 1) * 47;
    taken.tm_isdst = -1;
    std::tm normal = taken;
    // timegm carries overflowing fields upward, e.g. tm_min 423 becomes 7 hours and 3 minutes,
    // without applying daylight saving.
    timegm(&normal);  // normalise the fields without the host's time zone
    PictureSize size = burst ? sizes.back() : sizes[size_t(i - 1) % sizes.size()];
    // Ordinary pictures 3, 8, 13 and so on are portrait. With the qv410 sizes, picture 3 takes
    // 1152 x 864 and swaps it to 864 x 1152.
    if (!burst && !timeLapse && i % 5 == 3) std::swap(size.width, size.height);
    PictureFacts f = FactsOfCapture(model, product, normal, size);
    f.zpos = model == "qv460" ? kZoom110[size_t(i) % 7] : kZoom111[size_t(i) % 7];
    f.wmod = kWhiteModes[size_t(i) % 5];
    // The red and blue gains move from 16384 by 1638 per step of i % 3, in opposite directions.
    f.wbcr = 16384 + (i % 3) * 1638;
    f.wbcb = 16384 - (i % 3) * 1638;
    f.fnum = kApertures[size_t(i) % 4];
    f.shut = 1000000 * (1 + i % 8);
    f.eval = (i % 5 - 2) * 100;  // exposure -2..2, in hundredths as the camera records it
    f.smod = 1 + i % 3;
    f.spre = i % 6 == 0 ? 1 : 0;
    p.facts = f;
    // Only ordinary pictures with i % 4 == 2 get a clip, 1 to 3 seconds long. Picture 2 gets 1
    // second and picture 10 gets 3, since (10 / 4) % 3 = 2. Picture 6 gets 2 seconds only when
    // fewer than seven pictures leave it ordinary.
    p.soundSeconds = !burst && !timeLapse && i % 4 == 2 ? 1 + (i / 4) % 3 : 0;
    plan.push_back(p);
  }
  return plan;
}

}  // namespace vcam
