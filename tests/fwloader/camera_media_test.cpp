// The camera object's media services: the conversions alone, then each operation against the
// fake control (listings, the picture description, thumbnails, sounds, folders, capture, clock).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "camera_fixture.h"
#include "fwloader/camera/media_conversions.h"
#include "fwloader/camera/millisecond_source.h"
#include "fwloader/protocol/folder_list.h"

namespace fwltest {
namespace {

using namespace fwl::cam;
using ClockRecord = fwl::cam::ClockRecord;  // not the link control's clock record

// ---- conversions -----------------------------------------------------------------------------

TEST(MediaConversionTest, BcdDatesAndTimes) {
  // The date word holds month, day and two-digit year in BCD (0x00123105 is 12, 31, 05); the time
  // word holds hour, minute and second. The month becomes 0-based (12 gives 11). The year maps by
  // pivot: 97 and 98 stay in the 1900s, while 96 and 05 move into the 2000s (196, 105). The
  // weekday is left at 0.
  struct Case {
    uint32_t date, time;
    ClockRecord clock;  // second, minute, hour, day, month 0..11, year since 1900
  };
  const Case cases[] = {
      {0x00123105, 0x00235958, {58, 59, 23, 31, 11, 105, 0}},  // 05 is 2005
      {0x00010198, 0x00000000, {0, 0, 0, 1, 0, 98, 0}},        // 98 is 1998
      {0x00063096, 0x00120000, {0, 0, 12, 30, 5, 196, 0}},     // 96 is 2096
      {0x00010197, 0x00000001, {1, 0, 0, 1, 0, 97, 0}},
  };
  for (const Case& c : cases) {
    const ClockRecord got = ClockFromBcd(c.date, c.time);
    // memcmp compares the whole record, so the weekday must also be the 0 that ClockFromBcd
    // leaves.
    EXPECT_EQ(std::memcmp(&got, &c.clock, sizeof got), 0) << std::hex << c.date << " " << c.time;
  }
}

// NormalizeDate sets the weekday (0 is Sunday, 6 is Saturday) and carries an overflowing day into
// the next month and year.
TEST(MediaConversionTest, NormalizeDateFillsTheWeekdayAndCarries) {
  ClockRecord clock = {0, 0, 0, 31, 11, 105, 0};  // 31 December 2005, a Saturday
  ASSERT_TRUE(NormalizeDate(clock));
  EXPECT_EQ(clock.weekday, 6);
  clock = {0, 0, 0, 32, 11, 105, 0};  // one day on: 1 January 2006, a Sunday
  ASSERT_TRUE(NormalizeDate(clock));
  EXPECT_EQ(clock.day, 1);
  EXPECT_EQ(clock.month, 0);
  EXPECT_EQ(clock.year, 106);
  EXPECT_EQ(clock.weekday, 0);
}

// The camera's clock has no time zone: an hour that the host's summer time skips is a time like
// any other (02:30 on 31 March 2024 in central Europe).
TEST(MediaConversionTest, NormalizeDateIgnoresTheHostsTimeZone) {
  // The test sets TZ to a zone whose summer time starts at 02:00 on the last Sunday of March. The
  // old value is restored before any assertion, so a failing check cannot leave the zone changed.
  const char* saved = std::getenv("TZ");
  const std::string before = saved ? saved : "";
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
  // Month 2 is March and year 124 is 2024; 02:30 that day falls in the skipped hour.
  ClockRecord clock = {0, 30, 2, 31, 2, 124, 0};
  const bool normalized = NormalizeDate(clock);
  ClockRecord carried = {0, 90, 1, 31, 2, 124, 0};  // 01:90 carries to 02:30
  const bool carriedOk = NormalizeDate(carried);
  if (saved) ::setenv("TZ", before.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  ASSERT_TRUE(normalized && carriedOk);
  // Both the direct record and the carried one must end at 02:30 on the 31st, a Sunday, untouched
  // by the host's time zone.
  for (const ClockRecord& c : {clock, carried}) {
    EXPECT_EQ(c.hour, 2);
    EXPECT_EQ(c.minute, 30);
    EXPECT_EQ(c.day, 31);
    EXPECT_EQ(c.weekday, 0);  // a Sunday
  }
}

TEST(MediaConversionTest, ZoomStepByTheModelThatTookThePicture) {
  struct Case {
    int32_t model, value, current, step;
  };
  // Traced from the table: for model 111, both 117 and 120 give 11 and both 176 and 180 give 13,
  // yet 135 gives 10. For model 111 a value of 0 gives 10 whatever the current step. Model 110
  // maps 100, 130, 170 and on up to 300 to steps 0 to 6, and other values such as 120 and 135 to
  // 0. Models 0 and 112 return the current step unchanged.
  const Case cases[] = {
      {111, 100, 0, 10}, {111, 117, 0, 11}, {111, 120, 0, 11}, {111, 141, 0, 12},
      {111, 176, 0, 13}, {111, 180, 0, 13}, {111, 200, 0, 14}, {111, 135, 0, 10},
      {111, 0, 7, 10},   {110, 100, 9, 0},  {110, 130, 9, 1},  {110, 170, 9, 2},
      {110, 200, 9, 3},  {110, 230, 9, 4},  {110, 260, 9, 5},  {110, 300, 9, 6},
      {110, 135, 9, 0},  {110, 120, 9, 0},  {0, 120, 9, 9},    {112, 100, 4, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZposStep(c.model, c.value, c.current), c.step) << c.model << " " << c.value;
}

TEST(MediaConversionTest, WhiteBalanceFromFixedPoint) {
  // The result is value / 65536 x 4000, rounded: 16384 gives 1000 and 98304 gives 6000. 8 gives
  // 0.49, which rounds to 0. Nine times 65536 would give 36000, which is held to 32767.
  const std::pair<uint32_t, int16_t> cases[] = {
      {16384, 1000}, {65536, 4000}, {0, 0}, {98304, 6000}, {17, 1},  // 17/65536*4000 = 1.04
      {8, 0},                                                         // 0.49 rounds down
      {65536u * 9, 32767},                                            // held to 16 bits
  };
  for (const auto& [value, stored] : cases) EXPECT_EQ(WhiteBalanceFromFixed(value), stored) << value;
}

TEST(MediaConversionTest, ThumbnailGeometryOfEveryPictureSize) {
  struct Case {
    int32_t width, height;
    ThumbnailGeometry geometry;
  };
  // Resolutions 0 to 4 follow the picture sizes. 3:2 pictures get 96 x 64 thumbnails and 4:3
  // pictures get 96 x 72; portrait sizes swap the two.
  const Case cases[] = {
      {1536, 1024, {96, 64, 0}}, {1152, 768, {96, 64, 1}}, {768, 512, {96, 64, 2}},
      {1152, 864, {96, 72, 3}},  {640, 480, {96, 72, 4}},  {1024, 1536, {64, 96, 0}},
      {768, 1152, {64, 96, 1}},  {512, 768, {64, 96, 2}},  {864, 1152, {72, 96, 3}},
      {480, 640, {72, 96, 4}},
  };
  for (const Case& c : cases) {
    ThumbnailGeometry got = {};
    ASSERT_TRUE(ThumbnailGeometryFor(c.width, c.height, &got)) << c.width << "x" << c.height;
    EXPECT_EQ(got.width, c.geometry.width);
    EXPECT_EQ(got.height, c.geometry.height);
    EXPECT_EQ(got.resolution, c.geometry.resolution);
  }
  // The refusals pass a null output, so a refused size must not write through the pointer.
  EXPECT_FALSE(ThumbnailGeometryFor(1280, 960, nullptr));
  EXPECT_FALSE(ThumbnailGeometryFor(864, 1152 + 1, nullptr));
}

// Stored thumbnail bytes of RGB pixels, made with the JFIF equations in floating point; a pair's
// colour difference is that of the average of its two pixels.
std::vector<uint8_t> StoreYCbCr(const std::vector<std::array<int, 3>>& rgb) {
  // Rounds to the nearest integer and holds the result to 0..255.
  auto clamp = [](double v) { return uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v)))); };
  std::vector<uint8_t> out;
  // Works on pixel pairs; an odd last pixel has no partner and is left out.
  for (size_t i = 0; i + 1 < rgb.size(); i += 2) {
    double y[2], r = 0, g = 0, b = 0;
    for (int k = 0; k < 2; ++k) {
      const auto& p = rgb[i + k];
      y[k] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      r += p[0] / 2.0, g += p[1] / 2.0, b += p[2] / 2.0;
    }
    // Each pair is stored as four bytes in the order Cb, Y0, Cr, Y1, which is two bytes per pixel.
    out.push_back(clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b));
    out.push_back(clamp(y[0]));
    out.push_back(clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b));
    out.push_back(clamp(y[1]));
  }
  return out;
}

TEST(MediaConversionTest, ThumbnailPixelsAreBgrRowsFromTheBottom) {
  // Two rows of four pixels, each pair one colour.
  const std::vector<std::array<int, 3>> rgb = {
      {255, 0, 0},   {255, 0, 0},   {0, 255, 0}, {0, 255, 0},    // top: red, green
      {0, 0, 255},   {0, 0, 255},   {255, 255, 255}, {255, 255, 255},
  };
  const std::vector<std::array<int, 3>> bottom = {{0, 0, 0}, {0, 0, 0}, {128, 128, 128}, {128, 128, 128}};
  std::vector<std::array<int, 3>> all = rgb;
  all.insert(all.end(), bottom.begin(), bottom.end());  // third row: black, grey
  const std::vector<uint8_t> stored = StoreYCbCr(all);
  const int width = 4, height = 3;
  // 0xEE marks bytes the conversion never wrote.
  std::vector<uint8_t> bgr(width * height * 3, 0xEE);
  ASSERT_TRUE(ConvertThumbnail(stored.data(), stored.size(), width, height, bgr.data()));

  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      // A pair starts at (row x width + x rounded down to even) x 2 bytes. Pixel 3 of row 1 with
      // width 4 starts at (4 + 2) x 2 = 12.
      const uint8_t* in = &stored[(row * width + x / 2 * 2) * 2];
      // Luma sits at offset 1 for the even pixel of a pair and at offset 3 for the odd one; both
      // pixels share Cb at 0 and Cr at 2.
      const double yv = in[1 + (x % 2) * 2], cb = in[0] - 128.0, cr = in[2] - 128.0;
      // The inverse JFIF equations give the exact colour, which the output must match within 1.
      const double ref[3] = {yv + 1.772 * cb, yv - 0.344136 * cb - 0.714136 * cr, yv + 1.402 * cr};
      const uint8_t* out = &bgr[((height - 1 - row) * width + x) * 3];  // bottom-up
      const auto& known = all[row * width + x];
      for (int c = 0; c < 3; ++c) {
        const double expected = std::fmin(255.0, std::fmax(0.0, ref[c]));
        EXPECT_NEAR(out[c], expected, 1.0) << "row " << row << " x " << x << " channel " << c;
        // The output is BGR, so channel c is compared with known[2 - c]; the wider margin of 3
        // allows for the averaged colour difference and rounding on both ways.
        EXPECT_NEAR(out[c], known[2 - c], 3.0) << "row " << row << " x " << x << " channel " << c;
      }
    }
  }
  // A block shorter than the thumbnail, or an odd width, is refused with nothing written.
  std::vector<uint8_t> untouched(bgr.size(), 0xEE);
  EXPECT_FALSE(ConvertThumbnail(stored.data(), stored.size() - 1, width, height, untouched.data()));
  // A width of 3 leaves the last pixel without a partner, and the call is refused.
  EXPECT_FALSE(ConvertThumbnail(stored.data(), stored.size(), 3, height, untouched.data()));
  EXPECT_EQ(untouched, std::vector<uint8_t>(bgr.size(), 0xEE));
}

TEST(MediaConversionTest, StretchMakesSixPixelsOfFiveAndTheColumnCountRunsOn) {
  // A 54 x 80 portrait thumbnail to 64 x 96; each source pixel holds its column and row.
  const int sw = 54, sh = 80, dw = 64, dh = 96;
  // Each source pixel's red byte holds its column and its green byte its row, so every output
  // pixel shows which source pixel it came from.
  std::vector<uint8_t> src(sw * sh * 3);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) src[(y * sw + x) * 3] = uint8_t(x), src[(y * sw + x) * 3 + 1] = uint8_t(y);
  std::vector<uint8_t> dst(dw * dh * 3);
  StretchPixels(src.data(), sw, sh, dst.data(), dw, dh);
  auto column = [&](int x, int y) { return dst[(y * dw + x) * 3]; };
  auto row = [&](int x, int y) { return dst[(y * dw + x) * 3 + 1]; };

  // Row 0 counts columns 1..64: the sixth output repeats the fifth source pixel.
  const int row0[] = {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 9};
  // Row 1 counts on from 65: its second output (count 66) is already a repeat.
  const int row1[] = {0, 0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9};
  // The column count does not restart on each row. Row 0 ends at count 64, so row 1 resumes at 65
  // and repeats its source pixel one output earlier than row 0 did.
  for (int x = 0; x < 12; ++x) {
    EXPECT_EQ(column(x, 0), row0[x]) << x;
    EXPECT_EQ(column(x, 1), row1[x]) << x;
  }
  // Rows are stretched 80 to 96 the same way, six outputs for every five: output rows 4 and 5 both
  // come from source row 4.
  const int rows[] = {0, 1, 2, 3, 4, 4, 5, 6, 7, 8, 9, 9};
  for (int y = 0; y < 12; ++y) EXPECT_EQ(row(0, y), rows[y]) << y;
  // The last output row comes from the last source row, 79, and no output column in any row reads
  // past source column 53.
  EXPECT_EQ(row(0, dh - 1), sh - 1);
  for (int y = 0; y < dh; ++y) EXPECT_LE(column(dw - 1, y), sw - 1);
}

TEST(MediaConversionTest, WavHeaderFields) {
  // BuildWavHeader(5000) gives a RIFF size of 5052, which is 5000 + 60 - 8, so the header is 60
  // bytes. Format 17 sits at 20, mono at 22, 11025 Hz at 24 and 5588 bytes per second at 28. The
  // block of 256 bytes sits at 32, 4 bits at 34, a 2-byte extension at 36 holding 505 samples per
  // block at 38, and the fact chunk's sample count at 48.
  uint8_t h[kWavHeaderBytes];
  BuildWavHeader(5000, h);
  auto le32 = [&](int at) { return uint32_t(h[at]) | h[at + 1] << 8 | h[at + 2] << 16 | uint32_t(h[at + 3]) << 24; };
  auto le16 = [&](int at) { return uint32_t(h[at]) | h[at + 1] << 8; };
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), 4), "RIFF");
  EXPECT_EQ(le32(4), 5052u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 8, 8), "WAVEfmt ");
  const std::pair<int, uint32_t> fields16[] = {{20, 17}, {22, 1}, {32, 256}, {34, 4}, {36, 2}, {38, 505}};
  for (auto [at, value] : fields16) EXPECT_EQ(le16(at), value) << at;
  const std::pair<int, uint32_t> fields32[] = {{16, 20}, {24, 11025}, {28, 5588},
                                               {44, 4},  {48, 9860},  {56, 5000}};
  for (auto [at, value] : fields32) EXPECT_EQ(le32(at), value) << at;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 40, 4), "fact");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h) + 52, 4), "data");
  // The sample count is the clip's: 505 a whole block, none counted for the block heads.
  const std::pair<uint32_t, uint32_t> samples[] = {{5632, 11110}, {256, 505}, {0, 0},    {3, 0},
                                                   {4, 1},        {5, 3},     {260, 506}};
  // A full 256-byte block gives 505 samples, so 5632 = 22 blocks gives 11110. A partial block of n
  // bytes gives (n - 4) x 2 + 1 samples when n is at least 4, and none below 4: 5 gives 3, and 260
  // gives 505 + 1. For 5000 bytes: 19 blocks give 9595, and the last 136 bytes add 265, totalling
  // 9860.
  for (auto [length, count] : samples) {
    BuildWavHeader(length, h);
    EXPECT_EQ(le32(48), count) << length;
  }
}

TEST(MediaConversionTest, FolderNamesAndKinds) {
  const std::pair<const char*, bool> names[] = {
      {"DCIM", true}, {"", true}, {"ABCDEFG8", true}, {"PICTURES1", false}, {"dcim", false},
      {"A_B", false}, {"A B", false}};
  // Names of up to eight upper-case letters or digits pass, and the empty name passes too. Nine
  // characters, lower case, an underscore or a space are refused.
  for (auto [name, valid] : names) EXPECT_EQ(FolderNameIsValid(name), valid) << name;
  EXPECT_EQ(ObjectKindFromName("/DCIM/BR101/CIMG0001.JPG"), 1);
  EXPECT_EQ(ObjectKindFromName("/DCIM/TL102/CIMG0001.JPG"), 2);
  EXPECT_EQ(ObjectKindFromName("/DCIM/100QV410/CIMG0001.JPG"), 0);
  EXPECT_EQ(FolderKindFromPath("/DCIM/BR101/CIMG0001.JPG"), 1);
  EXPECT_EQ(FolderKindFromPath("/DCIM/TL102/CIMG0001.JPG"), 2);
  // The kind comes from the name of the folder that directly holds the file: a BR prefix gives 1,
  // TL gives 2, and anything else gives 0.
  EXPECT_EQ(FolderKindFromPath("/BR/DCIM/CIMG0001.JPG"), 0);  // only the folder that holds it
}

// ---- the fake control's media methods ------------------------------------------------------

class VirtualClock : public MillisecondSource {
 public:
  // Pause advances the time at once, so waits cost no real time and their lengths can be read off
  // exactly.
  uint32_t Now() override { return now; }
  void Pause(uint32_t ms) override { now += ms; }
  // 4096 ms before the 32-bit counter wraps, so the 10-second waits in TakePicture cross zero and
  // must be measured with unsigned subtraction.
  uint32_t now = 0xFFFFF000u;  // close to the counter's wrap-around
};

// The media fake's programmed answers. The control is made inside a registered factory, so it
// reaches them through gMedia, the way the base fake uses gAnswers and gFake.
struct MediaAnswers {
  std::map<std::string, std::array<uint32_t, 32>> objectInfo;  // location -> words
  std::vector<uint8_t> thumbnail;
  std::vector<PropertyItem> items;  // command 72 answers these when set
  fwl::ClockRecord clock = {};
  bool clockFlag = true;
  std::vector<fwl::ClockRecord> clocksSet;
  std::vector<std::string> applied;  // ApplyToObject locations
  int pictureAtRead = 0;             // the status read (from 1) that sees the new picture
  VirtualClock* time = nullptr;
  std::vector<uint32_t> readTimes;   // virtual time of each status read
};
MediaAnswers* gMedia = nullptr;

class MediaFakeControl : public CameraFakeControl {
 public:
  using CameraFakeControl::CameraFakeControl;

  int32_t Invoke(int32_t id, const DispatchArg* args, size_t count) override {
    // A method with a programmed failure goes to the base class, which records the call and
    // returns the code, so media methods can fail like the others.
    if (gAnswers->failFromCall.count(id) || gFake->failures.count(id))
      return CameraFakeControl::Invoke(id, args, count);
    switch (id) {
      case kDispReadObjectInfo: {
        const std::string location = static_cast<const ObjectSpec*>(args[0].pointer)->location;
        Note(id, location);
        auto it = gMedia->objectInfo.find(location);
        // An object not in objectInfo is answered with the error -100040.
        if (it == gMedia->objectInfo.end()) return -100040;
        std::memcpy(args[1].pointer, it->second.data(), sizeof it->second);
        return 0;
      }
      case kDispReadThumbnailData: {
        Note(id, static_cast<const ObjectSpec*>(args[1].pointer)->location);
        // One byte more than the thumbnail so the requested size is never zero, even for an empty
        // thumbnail.
        auto* block = static_cast<uint8_t*>(std::malloc(gMedia->thumbnail.size() + 1));
        std::memcpy(block, gMedia->thumbnail.data(), gMedia->thumbnail.size());
        *static_cast<int32_t*>(args[2].pointer) = int32_t(gMedia->thumbnail.size());
        *static_cast<uint8_t**>(args[3].pointer) = block;
        return 0;
      }
      case kDispStartCapture:
        // Records the capture value and the integer behind the second argument, so tests can check
        // what TakePicture started.
        Note(id, "", {args[0].value, *static_cast<int32_t*>(args[1].pointer)});
        return 0;
      case kDispReadStatusRecord: {
        Note(id, "");
        // The virtual time of each read, which lets tests check the timing of TakePicture's
        // polling.
        gMedia->readTimes.push_back(gMedia->time ? gMedia->time->now : 0);
        auto words = gAnswers->status;
        // Word 15 reads 1 from the pictureAtRead-th status read onward; when pictureAtRead is 0 it
        // stays 0 on every read.
        words[15] = gMedia->pictureAtRead && int(gMedia->readTimes.size()) >= gMedia->pictureAtRead;
        std::memcpy(args[0].pointer, words.data(), sizeof words);
        return 0;
      }
      case kDispGetClock:
        Note(id, "");
        *static_cast<fwl::ClockRecord*>(args[0].pointer) = gMedia->clock;
        return 0;
      case kDispSetClock:
        Note(id, "");
        gMedia->clocksSet.push_back(*static_cast<const fwl::ClockRecord*>(args[0].pointer));
        return 0;
      case kDispQueryClockFlag:
        Note(id, "");
        *static_cast<bool*>(args[0].pointer) = gMedia->clockFlag;
        return 0;
      case kDispApplyToObject:
        Note(id, static_cast<const ObjectSpec*>(args[0].pointer)->location, {args[1].value});
        return 0;
      default:
        return CameraFakeControl::Invoke(id, args, count);
    }
  }

 private:
  static void Note(int32_t id, const std::string& location, std::vector<int32_t> ints = {}) {
    FakeCall call;
    call.id = id;
    call.ints = std::move(ints);
    if (!location.empty()) call.locations.push_back(location);
    gFake->calls.push_back(call);
  }
};

// Property items as the camera sends them: numbers in the first value word, texts spelled from
// the most significant byte of each word.
PropertyItem Number(const char* tag, uint32_t value, uint32_t type = 1) {
  // The number goes in value word 0; the type defaults to 1, and tests pass 9 or 3 where the
  // property uses those types.
  PropertyItem item = {};
  item.tag = Key(tag);
  item.type = type;
  item.value[0] = value;
  return item;
}
PropertyItem TextItem(const char* tag, const std::string& text) {
  // Type 8 marks a text. Up to 32 bytes are zero-padded and packed big-endian into the eight value
  // words, so "AB" makes word 0 read 0x41420000; anything longer is cut at 32.
  PropertyItem item = {};
  item.tag = Key(tag);
  item.type = 8;
  uint8_t bytes[32] = {};
  std::memcpy(bytes, text.data(), std::min<size_t>(text.size(), 32));
  for (int i = 0; i < 8; ++i) item.value[i] = qv::GetBE32(bytes + 4 * i);
  return item;
}

class CameraMediaTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    gMedia = &m_media;
    m_answers.SetText("camf", "QV410");
    // These factories replace the ones CameraTest::SetUp registered, so the camera opened below
    // talks to MediaFakeControl.
    for (const char* id : {kSerialControlClass, kPortControlClass, kUsbControlClass}) {
      std::string classId = id;
      RegisterControlClass(classId, [classId] {
        gFake->created.push_back(classId);
        return std::make_unique<MediaFakeControl>(classId);
      });
    }
    // When items are set, the hook answers the file-property command itself. Its reply echoes the
    // first 12 request bytes and then the item count, followed by each item's tag, type and value
    // words, all big-endian.
    m_camera.hook = [this](uint16_t command, const uint8_t* request) -> std::optional<FakeReply> {
      if (command != kCmdGetFileProperties || m_media.items.empty()) return std::nullopt;
      FakeReply reply;
      reply.bytes.assign(request, request + 12);
      auto put = [&](uint32_t v) {
        reply.bytes.resize(reply.bytes.size() + 4);
        qv::PutBE32(reply.bytes.data() + reply.bytes.size() - 4, v);
      };
      put(uint32_t(m_media.items.size()));
      for (const PropertyItem& item : m_media.items) {
        put(item.tag);
        put(item.type);
        for (uint32_t word : item.value) put(word);
      }
      return reply;
    };
    m_conn = Connection();
    m_qv = Open<CCameraQV410>(m_conn);
    // Pauses go to the virtual clock, and the status reads log the same clock's time.
    m_qv->SetMillisecondSource(&m_time);
    m_media.time = &m_time;
  }
  // The camera is released first, so its controls are gone before gMedia is cleared and before the
  // base TearDown checks that no control is left alive.
  void TearDown() override {
    m_qv.reset();
    gMedia = nullptr;
    CameraTest::TearDown();
  }

  // A picture on the card: its file, its stored object, and its object information.
  void AddPicture(const std::string& folder, const std::string& name, size_t bytes, bool sound = false) {
    // Every picture gets the date and time words for 31 December 2005, 23:59:58.
    m_camera.files.push_back({folder, name, std::vector<uint8_t>(bytes, 0x5A), 0x00123105, 0x00235958, 0, 0});
    // Stored locations are "2:" plus the path without its leading slash. Object-information words
    // 0 and 1 are set to 1, word 2 holds the size, and word 16 the sound flag.
    const std::string location = "2:" + folder + name;
    m_camera.storedObjects.push_back(location);
    std::array<uint32_t, 32> words{};
    words[0] = 1, words[1] = 1, words[2] = uint32_t(bytes), words[16] = sound ? 1 : 0;
    m_media.objectInfo[location] = words;
  }
  // A description of a picture of width x height taken by a QV410.
  static std::vector<PropertyItem> Description(uint32_t width = 1152, uint32_t height = 864) {
    // A model string that picture-model checks read as 111, a 1152 x 864 size, and compression
    // JPEG with type 9.
    return {TextItem("ptid", "ORVIK LUMAVISTA QV410"), Number("date", 0x00123105), Number("time", 0x00235958),
            Number("imwd", width), Number("imht", height), Number("imcn", Key("JPEG"), 9)};
  }

  CameraConnection m_conn;
  std::unique_ptr<CCameraQV410> m_qv;
  MediaAnswers m_media;
  VirtualClock m_time;
};

// ---- listings ------------------------------------------------------------------------------

TEST_F(CameraMediaTest, ListObjectsFillsRootFilesExtraObjectsAndFolders) {
  AddPicture("DCIM/100QV410/", "CIMG0001.JPG", 1000);
  AddPicture("DCIM/BR101/", "CIMG0002.JPG", 2000);
  // The second file is marked updated; its record below has attributes 9 where the first has 1.
  m_camera.files[1].updated = 1;
  m_camera.extraObjects = {"2:DCIM/TL102/CIMG0003.JPG"};
  int32_t files = 0, extra = 0, folderEntries = 0;
  ASSERT_TRUE(m_qv->CountAllObjects(&files, &extra, &folderEntries));
  ASSERT_EQ(files, 2);
  ASSERT_EQ(extra, 1);
  // The caller sizes the array from the counts, as ListObjects expects.
  std::vector<ObjectRecord> out(size_t(files + extra + folderEntries));
  m_qv->ListObjects(out.data());
  ASSERT_EQ(m_qv->pendingError, 0);

  EXPECT_STREQ(out[0].name, "/DCIM/100QV410/CIMG0001.JPG");
  EXPECT_EQ(out[0].size, 1000);
  EXPECT_EQ(out[0].kind, 0);
  EXPECT_EQ(out[0].attributes, 1);
  EXPECT_EQ(out[0].clock.year, 105);
  EXPECT_EQ(out[0].clock.month, 11);
  EXPECT_EQ(out[0].clock.day, 31);
  EXPECT_EQ(out[0].clock.hour, 23);
  EXPECT_EQ(out[0].clock.weekday, 6);
  EXPECT_STREQ(out[1].name, "/DCIM/BR101/CIMG0002.JPG");
  EXPECT_EQ(out[1].kind, 1);
  EXPECT_EQ(out[1].attributes, 9);
  EXPECT_STREQ(out[2].name, "/DCIM/TL102/CIMG0003.JPG");
  EXPECT_EQ(out[2].kind, 2);
  // The extra object has no file behind it, so it gets size 0 and the fixed date 1 January 1997,
  // weekday 3.
  EXPECT_EQ(out[2].size, 0);
  EXPECT_EQ(out[2].attributes, 1);
  const ClockRecord undated = {0, 0, 0, 1, 0, 97, 3};
  EXPECT_EQ(std::memcmp(&out[2].clock, &undated, sizeof undated), 0);
  std::vector<std::string> folderNames;
  // The records after the files and extra objects are folder entries with attributes 2. The
  // expected list below holds the root and every folder along each path, in the order shown.
  for (size_t i = 3; i < out.size(); ++i) {
    EXPECT_EQ(out[i].attributes, 2);
    folderNames.push_back(out[i].name);
  }
  EXPECT_EQ(folderNames, (std::vector<std::string>{"/", "/DCIM/", "/DCIM/100QV410/", "/DCIM/BR101/",
                                                   "/DCIM/TL102/", "/QV41001/"}));
}

TEST_F(CameraMediaTest, AListingThatFailsPartWayKeepsTheEarlierRecords) {
  AddPicture("DCIM/100QV410/", "CIMG0001.JPG", 1000);
  m_camera.extraObjects = {"2:DCIM/TL102/CIMG0003.JPG"};
  // CountObjects lists the extra objects twice; the third listing is ListLinkObjects', the
  // fourth ListFolderFiles'.
  struct Case {
    int failingCall;
    size_t kept;
  };
  // When the third listing (ListLinkObjects') fails, only the file record is written. When the
  // fourth (ListFolderFiles') fails, the extra object's record is also in place. Either way the
  // code -100016 becomes pendingError 80.
  for (const Case c : {Case{3, 1}, Case{4, 2}}) {
    m_answers.callCounts.clear();
    m_answers.failFromCall[kDispListExtraObjects] = {c.failingCall, -100016};
    std::vector<ObjectRecord> out(16);
    // "untouched" shows which records a failed listing left unwritten.
    for (auto& record : out) std::strcpy(record.name, "untouched");
    m_qv->ListObjects(out.data());
    EXPECT_EQ(m_qv->pendingError, 80) << c.failingCall;
    EXPECT_STREQ(out[0].name, "/DCIM/100QV410/CIMG0001.JPG");
    EXPECT_STREQ(out[1].name, c.kept == 2 ? "/DCIM/TL102/CIMG0003.JPG" : "untouched");
  }
}

TEST_F(CameraMediaTest, ASourceListingMoreThanItsCountNeverWritesPastItsPart) {
  // Between the caller's count and the listing a second file appears: one record of room for
  // two. Each count lists the root twice, so ListObjects' own count lists it third and fourth
  // and its listing is the fifth; the file appears before either.
  for (int appearsAt : {5, 3}) {
    SCOPED_TRACE(appearsAt);
    m_camera.files.clear();
    m_camera.storedObjects.clear();
    AddPicture("DCIM/100QV410/", "CIMG0001.JPG", 1000);
    int n = 0;
    m_camera.hook = [&](uint16_t command, const uint8_t*) -> std::optional<FakeReply> {
      if (command == kCmdListFiles && ++n == appearsAt && m_camera.files.size() == 1)
        m_camera.files.push_back({"DCIM/100QV410/", "CIMG0002.JPG", {1}, 0x00010198, 0, 0, 0});
      return std::nullopt;
    };
    int32_t files = 0, extra = 0, folderEntries = 0;
    ASSERT_TRUE(m_qv->CountAllObjects(&files, &extra, &folderEntries));
    ASSERT_EQ(files, 1);
    ASSERT_EQ(extra, 0);
    std::vector<ObjectRecord> out(size_t(files + extra + folderEntries));
    // out[1] follows the single file record; the listing must stop at the count the caller had and
    // report 91, not overwrite it.
    std::strcpy(out[1].name, "guard");
    m_qv->ListObjects(out.data());
    EXPECT_EQ(m_qv->pendingError, 91);
    EXPECT_STREQ(out[0].name, "/DCIM/100QV410/CIMG0001.JPG");
    EXPECT_STREQ(out[1].name, "guard");
  }
}

TEST_F(CameraMediaTest, ListFoldersDescribesTheNewObjects) {
  AddPicture("DCIM/100QV410/", "CIMG0013.JPG", 4321);
  m_answers.newObjects = {"2:DCIM/100QV410/CIMG0013.JPG"};
  // The fake hands out the new object once, and RecordNewObjects keeps it as the one folder entry.
  m_qv->RecordNewObjects();
  ASSERT_EQ(m_qv->folders->FolderCount(), 1);
  ObjectRecord out[1] = {};
  m_qv->ListFolders(out);
  ASSERT_EQ(m_qv->pendingError, 0);
  EXPECT_STREQ(out[0].name, "/DCIM/100QV410/CIMG0013.JPG");
  EXPECT_EQ(out[0].size, 4321);
  EXPECT_EQ(out[0].attributes, 1);
  EXPECT_EQ(out[0].clock.year, 105);
  // Listing consumes the entries, so a second ListFolders finds none and reports 90.
  EXPECT_EQ(m_qv->folders->FolderCount(), 0);
  m_qv->ListFolders(out);  // nothing left to list
  EXPECT_EQ(m_qv->pendingError, 90);
}

// The caller sizes ListFolders' array by the status read's folder count; a picture taken since
// then adds a folder entry that must not land past the array.
TEST_F(CameraMediaTest, ListFoldersKeepsToTheCountTheStatusReadGave) {
  AddPicture("DCIM/100QV410/", "CIMG0013.JPG", 4321);
  AddPicture("DCIM/100QV410/", "CIMG0014.JPG", 1234);
  m_answers.newObjects = {"2:DCIM/100QV410/CIMG0013.JPG"};
  CameraStatusBlock status = {};
  CameraStorageBlock storage = {};
  // The status read counts one folder entry, and that count is what the caller sizes its array by.
  ASSERT_EQ(m_qv->GetCameraStatus(&m_conn, &status, &storage), 0);
  ASSERT_EQ(storage.folderCount, 1);
  ASSERT_TRUE(m_qv->folders->PushFront("/DCIM/100QV410/CIMG0014.JPG"));  // as TakePicture does
  std::vector<ObjectRecord> out(2);
  std::strcpy(out[1].name, "guard");
  m_qv->ListFolders(out.data());
  // The entry added after the status read makes two; ListFolders reports 91 and writes only the
  // one slot the count allowed, leaving the guard in place.
  EXPECT_EQ(m_qv->pendingError, 91);
  EXPECT_STREQ(out[0].name, "/DCIM/100QV410/CIMG0013.JPG");
  EXPECT_STREQ(out[1].name, "guard");
}

TEST_F(CameraMediaTest, TheCurrentFileIsFoundByItsWholeLocation) {
  struct Case {
    std::vector<std::string> stored;
    const char* path;
    int32_t error;
    const char* found;
  };
  // The first case must pick the exact location over near misses: one ends with it ("2:B/A/X.JPG")
  // and one starts with it ("2:A/X.JPGX"). A name one character short, or a different name, gives
  // 67. No stored objects at all gives 66.
  const Case cases[] = {
      {{"2:B/A/X.JPG", "2:A/X.JPGX", "2:A/X.JPG"}, "/A/X.JPG", 0, "2:A/X.JPG"},
      {{"2:DCIM/100QV410/CIMG0001.JPG"}, "/DCIM/100QV410/CIMG0001.JP", 67, nullptr},
      {{"2:DCIM/100QV410/CIMG0001.JPG"}, "/DCIM/100QV410/CIMG0002.JPG", 67, nullptr},
      {{}, "/DCIM/100QV410/CIMG0001.JPG", 66, nullptr},
  };
  for (const Case& c : cases) {
    m_camera.storedObjects = c.stored;
    // The path has a leading slash; the stored locations carry the "2:" prefix without one.
    m_qv->SetFileName(c.path);
    ObjectSpec spec = {};
    EXPECT_EQ(m_qv->FindFileEntry(&spec), c.error == 0) << c.path;
    EXPECT_EQ(m_qv->pendingError, c.error) << c.path;
    if (c.found) {
      EXPECT_STREQ(spec.location, c.found);
    }
  }
}

// ---- the picture description ---------------------------------------------------------------

TEST_F(CameraMediaTest, PictureDescriptionFromEveryProperty) {
  AddPicture("DCIM/BR101/", "CIMG0001.JPG", 123456, true);
  m_media.items = Description();
  // Traced expectations: smod 3 gives code 2, cmpn 2 gives 3, and imfg 4 gives flag 1. zpos 141
  // under model 111 gives step 12. The tags udt3, usr4 and ust2 land at 0-based indexes 2, 3 and
  // 1. The unknown tag xxxx is ignored.
  const PropertyItem more[] = {
      Number("smod", 3), Number("spre", 0), Number("imfg", 4), Number("cmpn", 2, 9),
      Number("eval", uint32_t(-150)), Number("shut", 250000), Number("fnum", 280), Number("fmtd", 2),
      Number("zpos", 141), Number("wmod", 11, 9), Number("wbcr", 16384, 3), Number("wbcg", 65536, 3),
      Number("wbcb", 98304, 3), TextItem("ucpt", "HOLIDAY"), Number("udt3", 33), Number("usr4", 44),
      TextItem("ust2", "BEACH"), Number("utag", 7), Number("xxxx", 1)};
  m_media.items.insert(m_media.items.end(), std::begin(more), std::end(more));
  // The fake answers the length query of the picture's name with the file's own length.
  m_qv->SetFileName("/DCIM/BR101/CIMG0001.JPG");
  m_qv->ReadPictureInfo();
  ASSERT_EQ(m_qv->pendingError, 0);

  PictureEntry entry = {};
  PictureRecord info = {};
  m_qv->GetPictureEntry(&entry);
  m_qv->GetPictureInfo(&info);
  EXPECT_STREQ(entry.name, "/DCIM/BR101/CIMG0001.JPG");
  EXPECT_EQ(entry.size, 123456);
  EXPECT_EQ(entry.width, 1152);
  EXPECT_EQ(entry.height, 864);
  // The size of the decoded picture as 24-bit pixels: width x height x 3.
  EXPECT_EQ(entry.rgbSize, 1152 * 864 * 3);
  EXPECT_EQ(entry.thumbnailWidth, 96);
  EXPECT_EQ(entry.thumbnailHeight, 72);
  const ClockRecord taken = {58, 59, 23, 31, 11, 105, 6};
  EXPECT_EQ(std::memcmp(&entry.clock, &taken, sizeof taken), 0);
  EXPECT_EQ(m_qv->pictureModel, 111);
  EXPECT_EQ(info.imageFormat, 0);
  EXPECT_EQ(info.resolution, 3);
  EXPECT_EQ(info.cmpnCode, 3);
  EXPECT_EQ(info.imfgFlag, 1);
  EXPECT_EQ(info.smodCode, 2);
  EXPECT_EQ(info.evalValue, -1.0);
  EXPECT_EQ(info.shutter, 250000);
  EXPECT_EQ(info.fNumber, 280);
  EXPECT_EQ(info.fmtdCode, 2);
  EXPECT_EQ(info.zposStep, 12);
  EXPECT_EQ(info.folderKind, 1);
  EXPECT_EQ(info.wmodCode, 5);
  EXPECT_EQ(info.wbcr, 1000);
  EXPECT_EQ(info.wbcg, 4000);
  EXPECT_EQ(info.wbcb, 6000);
  // The clip's stored length plus the 60-byte WAV header that ReadSound puts in front of it.
  EXPECT_EQ(info.soundSize, 123456 + 60);
  EXPECT_STREQ(info.ucptText, "HOLIDAY");
  EXPECT_EQ(info.udt[2], 33);
  EXPECT_EQ(info.usr[3], 44);
  EXPECT_STREQ(info.ust[1], "BEACH");
  EXPECT_EQ(info.utag, 7);
}

TEST_F(CameraMediaTest, PictureDescriptionVariants) {
  AddPicture("DCIM/100QV410/", "CIMG0001.JPG", 1000);
  struct Case {
    const char* what;
    std::vector<PropertyItem> items;
    uint32_t soundWord;
    int32_t error;
    std::function<void(const PictureEntry&, const PictureRecord&)> check;
  };
  const Case cases[] = {
      {"FlashPix", {Number("imcn", Key("FPX "), 9)}, 0, 0,
       [](auto&, auto& i) { EXPECT_EQ(i.imageFormat, 1); }},
      {"JFIF", {Number("imcn", Key("JFIF"), 9)}, 0, 0, [](auto&, auto& i) { EXPECT_EQ(i.imageFormat, 0); }},
      {"another format", {Number("imcn", Key("TIFF"), 9)}, 0, 71, nullptr},
      {"1280 x 960", {Number("imwd", 1280), Number("imht", 960)}, 0, 71, nullptr},
      {"portrait", {Number("imwd", 864), Number("imht", 1152)}, 0, 0,
       [](auto& e, auto& i) {
         EXPECT_EQ(e.thumbnailWidth, 72);
         EXPECT_EQ(e.thumbnailHeight, 96);
         EXPECT_EQ(i.resolution, 3);
       }},
      {"zpos of a QV460 picture", {TextItem("ptid", "ORVIK LUMAVISTA QV460"), Number("zpos", 135)}, 0, 0,
       [](auto&, auto& i) { EXPECT_EQ(i.zposStep, 0); }},
      {"zpos of a QV410 picture", {Number("zpos", 135)}, 0, 0, [](auto&, auto& i) { EXPECT_EQ(i.zposStep, 10); }},
      {"spre makes smod 3", {Number("smod", 1), Number("spre", 1)}, 0, 0,
       [](auto&, auto& i) { EXPECT_EQ(i.smodCode, 3); }},
      {"imfg bit 3 makes fmtd 3", {Number("fmtd", 2), Number("imfg", 8)}, 0, 0,
       [](auto&, auto& i) {
         EXPECT_EQ(i.fmtdCode, 3);
         EXPECT_EQ(i.imfgFlag, 0);
       }},
      {"no sound flag", {}, 0, 0, [](auto&, auto& i) { EXPECT_EQ(i.soundSize, 0); }},
      {"sound flag 1", {}, 1, 0, [](auto&, auto& i) { EXPECT_EQ(i.soundSize, 1060); }},
      {"any non-zero flag is a clip", {}, 2, 0, [](auto&, auto& i) { EXPECT_EQ(i.soundSize, 1060); }},
  };
  m_qv->SetFileName("/DCIM/100QV410/CIMG0001.JPG");
  for (const Case& c : cases) {
    // Items appended after the description replace earlier values of the same tag, as the 1280 x
    // 960 case shows by failing. ptid is the exception: only the first one counts, hence the erase
    // below.
    m_media.items = Description();
    // Only the first "ptid" counts: a case's own one takes the place of the QV410's.
    if (!c.items.empty() && c.items[0].tag == Key("ptid")) m_media.items.erase(m_media.items.begin());
    m_media.items.insert(m_media.items.end(), c.items.begin(), c.items.end());
    // Word 16 of the object information is the sound flag: 0 means no clip, and any other value
    // gives 1000 + 60.
    m_media.objectInfo["2:DCIM/100QV410/CIMG0001.JPG"][16] = c.soundWord;
    m_camera.calls.clear();
    m_qv->ReadPictureInfo();
    EXPECT_EQ(m_qv->pendingError, c.error) << c.what;
    PictureEntry entry = {};
    PictureRecord info = {};
    m_qv->GetPictureEntry(&entry);
    m_qv->GetPictureInfo(&info);
    if (c.check) c.check(entry, info);
    // Only a flagged clip costs a length query.
    EXPECT_EQ(m_camera.Exchanges(kCmdReadFile).size(), c.error == 0 && c.soundWord != 0 ? 1u : 0u) << c.what;
  }
}

// A picture the camera stores but whose folder listing does not give its size cannot be
// described: a size of 0 would make every download of it an empty file. In a folder longer than
// one listing reply, the size comes from the page that holds it.
TEST_F(CameraMediaTest, APictureWhoseSizeTheListingDoesNotGiveIsRefused) {
  // With paged listings, a folder of 400 files spans several replies, so CIMG0400's size of 1400
  // must come from a later page.
  m_camera.pagesListings = true;
  for (int i = 1; i <= 400; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CIMG%04d.JPG", i);
    AddPicture("DCIM/100QV410/", name, size_t(1000 + i));
  }
  m_media.items = Description();
  m_qv->SetFileName("/DCIM/100QV410/CIMG0400.JPG");
  m_qv->ReadPictureInfo();
  ASSERT_EQ(m_qv->pendingError, 0);
  PictureEntry entry = {};
  m_qv->GetPictureEntry(&entry);
  EXPECT_EQ(entry.size, 1400);

  // Stored, but gone from its folder's listing.
  m_camera.files.pop_back();
  m_qv->ReadPictureInfo();
  EXPECT_EQ(m_qv->pendingError, kErrNoSuchObject);
  // MapError turns kErrNoSuchObject into the public result -1000.
  m_qv->MapError();
  EXPECT_EQ(m_qv->publicResult, -1000);
}

// ---- thumbnails ----------------------------------------------------------------------------

TEST_F(CameraMediaTest, ThumbnailOfAPictureIsConvertedAndStretched) {
  AddPicture("DCIM/100QV410/", "CIMG0001.JPG", 1000);
  m_media.items = Description();  // 1152 x 864: stored 80 x 60, shown 96 x 72
  m_qv->SetFileName("/DCIM/100QV410/CIMG0001.JPG");
  m_qv->ReadPictureInfo();
  ASSERT_EQ(m_qv->pendingError, 0);
  // Stored rows from the top: the first row red, all others blue.
  std::vector<std::array<int, 3>> rgb(80 * 60, {0, 0, 255});
  for (int x = 0; x < 80; ++x) rgb[x] = {255, 0, 0};
  m_media.thumbnail = StoreYCbCr(rgb);
  // One byte past the 96 x 72 BGR output must keep its 0xEE.
  std::vector<uint8_t> out(96 * 72 * 3 + 1, 0xEE);
  m_qv->ReadThumbnail(out.data());
  ASSERT_EQ(m_qv->pendingError, 0);
  EXPECT_EQ(out.back(), 0xEE);  // nothing past the thumbnail
  auto pixel = [&](int x, int y) { return &out[(y * 96 + x) * 3]; };
  for (int x : {0, 47, 95}) {
    // Rows come out bottom-up, so the stored top row is output row 71. Red is byte 2 and blue is
    // byte 0.
    EXPECT_NEAR(pixel(x, 71)[2], 255, 3) << x;  // the top row, red, is the last row out
    EXPECT_NEAR(pixel(x, 71)[0], 0, 3) << x;
    EXPECT_NEAR(pixel(x, 0)[0], 255, 3) << x;   // blue in the blue-green-red order
    EXPECT_NEAR(pixel(x, 0)[2], 0, 3) << x;
  }
  // Sixty rows make seventy-two: the last output row repeats the one before it.
  EXPECT_NEAR(pixel(0, 70)[2], 255, 3);
  // Output row 69 is already blue, so only the repeated last row doubles the red.
  EXPECT_NEAR(pixel(0, 69)[0], 255, 3);

  // A block shorter than the stored thumbnail is refused and the caller's buffer left alone.
  m_media.thumbnail.resize(80 * 60 * 2 - 2);
  std::vector<uint8_t> untouched(96 * 72 * 3, 0xEE);
  m_qv->ReadThumbnail(untouched.data());
  EXPECT_EQ(m_qv->pendingError, 71);
  EXPECT_EQ(untouched, std::vector<uint8_t>(96 * 72 * 3, 0xEE));
}

// The generic camera reports success for ReadThumbnail, yet the caller's buffer keeps its 0xEE
// fill.
TEST_F(CameraMediaTest, TheGenericCameraConvertsButDoesNotStretch) {
  CProtocolCamera generic;
  generic.Initialize();
  CameraConnection conn = Connection();
  CameraVersionRecord version = {kInterfaceVersion, nullptr};
  ASSERT_EQ(generic.OpenCamera(&version, &conn), 0);
  AddPicture("DCIM/100QV410/", "CIMG0001.JPG", 1000);
  m_media.items = Description();
  generic.SetFileName("/DCIM/100QV410/CIMG0001.JPG");
  generic.ReadPictureInfo();
  ASSERT_EQ(generic.pendingError, 0);
  m_media.thumbnail.assign(80 * 60 * 2, 128);
  std::vector<uint8_t> out(96 * 72 * 3, 0xEE);
  generic.ReadThumbnail(out.data());
  EXPECT_EQ(generic.pendingError, 0);
  EXPECT_EQ(out, std::vector<uint8_t>(96 * 72 * 3, 0xEE));
}

// ---- downloads -----------------------------------------------------------------------------

TEST_F(CameraMediaTest, SoundClipsComeWithTheirWavHeader) {
  AddPicture("DCIM/100QV410/", "CIMG0001.JPG", 5000, true);
  // The pattern i x 7 makes any shifted or missing byte show in the comparison.
  for (size_t i = 0; i < 5000; ++i) m_camera.files[0].data[i] = uint8_t(i * 7);
  m_qv->SetFileName("/DCIM/100QV410/CIMG0001.JPG");
  auto le32 = [](const uint8_t* at) { return uint32_t(at[0]) | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24; };
  // The exact room, then more room than the clip: the header tells the clip's own length.
  for (int32_t capacity : {5060, 6000}) {
    std::vector<uint8_t> wav(size_t(capacity), 0xEE);
    m_qv->ReadSound(wav.data(), capacity);
    ASSERT_EQ(m_qv->pendingError, 0) << capacity;
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(&wav[4]), 5052u);
    EXPECT_EQ(le32(&wav[48]), 9860u);  // 19 blocks of 505 samples and 265 in the last 136 bytes
    EXPECT_EQ(le32(&wav[56]), 5000u);
    EXPECT_TRUE(std::equal(wav.begin() + 60, wav.begin() + 5060, m_camera.files[0].data.begin()));
    const auto audio = m_camera.Exchanges(kCmdReadFile);
    ASSERT_FALSE(audio.empty());
    // Byte 64 of the read request holds the object kind; the clip is read as kind 2.
    EXPECT_EQ(qv::GetBE32(audio.back().request.data() + 64), 2u);  // kind 2, a sound clip
    m_camera.calls.clear();
  }
  // Too little room for the header, or for the clip behind it: refused, nothing written.
  for (int32_t capacity : {0, 59, 5059}) {
    std::vector<uint8_t> wav(size_t(capacity) + 1, 0xEE);
    m_qv->ReadSound(wav.data(), capacity);
    EXPECT_EQ(m_qv->pendingError, 87) << capacity;
    EXPECT_EQ(wav, std::vector<uint8_t>(wav.size(), 0xEE)) << capacity;
  }
}

TEST_F(CameraMediaTest, ReadFileDownloadsTheCurrentFile) {
  AddPicture("DCIM/100QV410/", "CIMG0001.JPG", 6000);
  m_qv->SetFileName("/DCIM/100QV410/CIMG0001.JPG");
  std::vector<uint8_t> buffer(6000);
  m_qv->ReadFile(buffer.data(), 6000);
  ASSERT_EQ(m_qv->pendingError, 0);
  EXPECT_EQ(buffer, m_camera.files[0].data);
  m_qv->ReadFile(buffer.data(), 5999);
  // 5999 is one byte short of the 6000-byte file; an unknown name then gives 67.
  EXPECT_EQ(m_qv->pendingError, 87);  // the destination is too small
  m_qv->SetFileName("/DCIM/100QV410/CIMG0009.JPG");
  m_qv->ReadFile(buffer.data(), 6000);
  EXPECT_EQ(m_qv->pendingError, 67);
}

TEST_F(CameraMediaTest, AListedFileThatShrankSinceItsListingIsRefusedNotPadded) {
  AddPicture("DCIM/100QV410/", "CIMG0001.JPG", 6000);
  m_qv->SetFileName("/DCIM/100QV410/CIMG0001.JPG");
  std::vector<uint8_t> buffer(6000);
  // ReadListedFile reads the size the listing gave, 6000 bytes.
  m_qv->ReadListedFile(buffer.data(), 6000);
  ASSERT_EQ(m_qv->pendingError, 0);
  EXPECT_EQ(buffer, m_camera.files[0].data);
  // The listing said 6000 bytes; the card now holds 4000: the rest would be saved as zeros.
  m_camera.files[0].data.resize(4000);
  m_qv->ReadListedFile(buffer.data(), 6000);
  EXPECT_NE(m_qv->pendingError, 0);
}

// ---- folders -------------------------------------------------------------------------------

TEST_F(CameraMediaTest, FolderOperations) {
  AddPicture("DCIM/100QV410/", "CIMG0001.JPG", 10);
  struct Case {
    const char* what;
    const char* folder;
    const char* newFolder;
    std::function<void()> run;
    int32_t error;
    std::vector<std::string> placed;  // locations of the one PlaceInFolder call
  };
  // Folder names are upper-cased ("dcim" becomes "DCIM"). Nine characters, a dot or an underscore
  // are refused with 70, and PlaceInFolder is never called. A move places the current file's
  // location after the folder name.
  const Case cases[] = {
      {"create", "dcim", "", [&] { m_qv->CreateFolder(); }, 0, {"DCIM"}},
      {"create: nine characters", "PICTURES1", "", [&] { m_qv->CreateFolder(); }, 70, {}},
      {"create: a dot", "A.B", "", [&] { m_qv->CreateFolder(); }, 70, {}},
      {"move", "new", "", [&] { m_qv->MoveFileToFolder(); }, 0, {"NEW", "2:DCIM/100QV410/CIMG0001.JPG"}},
      {"move: bad name", "NEW_ONE", "", [&] { m_qv->MoveFileToFolder(); }, 70, {}},
      {"rename: bad new name", "DCIM", "PICTURES1", [&] { m_qv->RenameFolder(); }, 70, {}},
  };
  m_qv->SetFileName("/DCIM/100QV410/CIMG0001.JPG");
  for (const Case& c : cases) {
    std::strcpy(m_qv->folderName, c.folder);
    std::strcpy(m_qv->newFolderName, c.newFolder);
    m_camera.calls.clear();
    c.run();
    EXPECT_EQ(m_qv->pendingError, c.error) << c.what;
    const auto placed = m_camera.CallsOf(kDispPlaceInFolder);
    if (c.placed.empty()) {
      EXPECT_TRUE(placed.empty()) << c.what;
    } else {
      ASSERT_EQ(placed.size(), 1u) << c.what;
      EXPECT_EQ(placed[0].locations, c.placed) << c.what;
      // The single integer counts the locations after the folder name: 0 for a create, 1 for a
      // move.
      EXPECT_EQ(placed[0].ints, std::vector<int32_t>{int32_t(c.placed.size() - 1)}) << c.what;
    }
  }
}

TEST_F(CameraMediaTest, RenameMovesTheFoldersObjects) {
  // Only objects inside OLD are moved. The folder's own entry and B.JPG in OTHER are not among the
  // second call's locations, and the old folder is removed once.
  m_camera.storedObjects = {"2:DCIM/OLD/", "2:DCIM/OLD/A.JPG", "2:DCIM/OTHER/B.JPG"};
  std::strcpy(m_qv->folderName, "old");
  std::strcpy(m_qv->newFolderName, "new");
  m_qv->RenameFolder();
  EXPECT_EQ(m_qv->pendingError, 0);
  const auto placed = m_camera.CallsOf(kDispPlaceInFolder);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1].locations, (std::vector<std::string>{"NEW", "2:DCIM/OLD/A.JPG"}));
  EXPECT_EQ(m_camera.Exchanges(kCmdRemoveFolder).size(), 1u);
}

TEST_F(CameraMediaTest, CallFileMethodNamesTheCurrentFile) {
  m_qv->SetFileName("/DCIM/100QV410/CIMG0001.JPG");
  m_qv->CallFileMethod();
  EXPECT_EQ(m_qv->pendingError, 0);
  const auto calls = m_camera.CallsOf(kDispApplyToObject);
  ASSERT_EQ(calls.size(), 1u);
  // The current file is named by its stored location, "2:" plus the path without its leading
  // slash.
  EXPECT_EQ(calls[0].locations[0], "2:DCIM/100QV410/CIMG0001.JPG");
}

// ---- capture -------------------------------------------------------------------------------

TEST_F(CameraMediaTest, TakePictureWaitsForTheNewPicture) {
  m_answers.newObjects = {"2:DCIM/100QV410/CIMG0013.JPG"};
  // The third status read is the first to report the new picture.
  m_media.pictureAtRead = 3;
  const uint32_t start = m_time.now;
  m_qv->TakePicture();
  ASSERT_EQ(m_qv->pendingError, 0);
  EXPECT_STREQ(m_qv->filePath, "/DCIM/100QV410/CIMG0013.JPG");
  // The new object becomes the current file and the front folder entry.
  EXPECT_STREQ(m_qv->folders->FolderName(0), "/DCIM/100QV410/CIMG0013.JPG");
  const auto started = m_camera.CallsOf(kDispStartCapture);
  ASSERT_EQ(started.size(), 1u);
  // The capture is started with the tag "stil" and the value 2.
  EXPECT_EQ(started[0].ints, (std::vector<int32_t>{int32_t(Key("stil")), 2}));
  ASSERT_EQ(m_media.readTimes.size(), 3u);
  // The first status read comes 10 s after the start and each later one 1 s after the one before.
  // The differences are unsigned, so crossing the counter's wrap at zero still gives 10000, 11000
  // and 12000.
  EXPECT_EQ(m_media.readTimes[0] - start, 10000u);
  EXPECT_EQ(m_media.readTimes[1] - start, 11000u);
  EXPECT_EQ(m_media.readTimes[2] - start, 12000u);
}

TEST_F(CameraMediaTest, TakePictureGivesUpAfterThirtyOneReads) {
  const uint32_t start = m_time.now;
  m_qv->TakePicture();
  EXPECT_EQ(m_qv->pendingError, 89);
  // One read at 10 s and thirty more at one-second steps end at 40 s, with no wait after the last;
  // the camera then gives up with 89.
  EXPECT_EQ(m_media.readTimes.size(), 31u);
  EXPECT_EQ(m_time.now - start, 40000u);
  // A picture announced without a new object to list.
  m_media.readTimes.clear();
  // The picture is reported on the first read, but the fake has no new object to list, so the
  // error is 90.
  m_media.pictureAtRead = 1;
  m_qv->TakePicture();
  EXPECT_EQ(m_qv->pendingError, 90);
}

TEST_F(CameraMediaTest, CaptureByMode) {
  struct Case {
    int32_t mode;
    int32_t takeError;
    int32_t endError;
    const char* endTag;
  };
  // Mode 1 refuses both take and end with 53 and sends no capture control. Mode 2 refuses the take
  // with 53 but ends with "timr". Mode 0 ends with "stil"; its take is not run here.
  for (const Case c : {Case{1, 53, 53, nullptr}, Case{2, 53, 0, "timr"}, Case{0, 89, 0, "stil"}}) {
    m_answers.SetNumber("mcap", c.mode);
    m_camera.calls.clear();
    if (c.mode != 0) {  // a still picture is covered above
      m_qv->TakePicture();
      EXPECT_EQ(m_qv->pendingError, c.takeError) << c.mode;
      // A refused take neither starts a capture nor polls the status.
      EXPECT_TRUE(m_camera.CallsOf(kDispStartCapture).empty()) << c.mode;
      EXPECT_TRUE(m_camera.CallsOf(kDispReadStatusRecord).empty()) << c.mode;
    }
    m_qv->EndCapture();
    EXPECT_EQ(m_qv->pendingError, c.endError) << c.mode;
    const auto ended = m_camera.CallsOf(kDispCaptureControl);
    if (c.endTag == nullptr) {
      EXPECT_TRUE(ended.empty());
    } else {
      ASSERT_EQ(ended.size(), 1u);
      EXPECT_EQ(ended[0].ints, (std::vector<int32_t>{int32_t(Key(c.endTag)), 0}));
    }
  }
  m_answers.SetNumber("mcap", 5);  // a mode the camera does not have
  // An mcap value with no matching capture mode gives 91.
  m_qv->TakePicture();
  EXPECT_EQ(m_qv->pendingError, 91);
}

// ---- clock ---------------------------------------------------------------------------------

TEST_F(CameraMediaTest, ReadClockGivesTheRecordsForm) {
  // The control's clock record is in calendar form: year 2005, month 12, day 31, then 23:59:58.
  // ReadClock turns it into the 0-based month 11, year 105 and weekday 6.
  m_media.clock = {2005, 12, 31, 23, 59, 58};
  m_qv->ReadClock();
  ASSERT_EQ(m_qv->pendingError, 0);
  const ClockRecord expected = {58, 59, 23, 31, 11, 105, 6};
  EXPECT_EQ(std::memcmp(&m_qv->clock, &expected, sizeof expected), 0);
  // A year of 70000 cannot be held in the record, and ReadClock reports 91.
  m_media.clock = {70000, 1, 1, 0, 0, 0};
  m_qv->ReadClock();
  EXPECT_EQ(m_qv->pendingError, 91);
}

TEST_F(CameraMediaTest, WriteClockChecksThenSetsWhenTheCameraAllows) {
  struct Case {
    const char* what;
    ClockRecord clock;
    bool flag;
    int32_t flagFailure;
    int32_t error;
    bool sent;
  };
  // The years 96 and 136, month 12 (a thirteenth month when 0-based), day 0 and second 60 are
  // refused with 29 before the flag is asked. If the camera disallows setting, the call succeeds
  // without sending anything. If the flag cannot be read, the code -100016 becomes 80.
  const Case cases[] = {
      {"December", {0, 0, 12, 24, 11, 105, 0}, true, 0, 0, true},
      {"year 136", {0, 0, 12, 24, 0, 136, 0}, true, 0, 29, false},
      {"year 96", {0, 0, 12, 24, 0, 96, 0}, true, 0, 29, false},
      {"month 12", {0, 0, 12, 24, 12, 105, 0}, true, 0, 29, false},
      {"day 0", {0, 0, 12, 0, 0, 105, 0}, true, 0, 29, false},
      {"second 60", {60, 0, 12, 1, 0, 105, 0}, true, 0, 29, false},
      {"the clock may not be set", {0, 0, 12, 24, 11, 105, 0}, false, 0, 0, false},
      {"the flag cannot be read", {0, 0, 12, 24, 11, 105, 0}, true, -100016, 80, false},
  };
  for (const Case& c : cases) {
    m_media.clocksSet.clear();
    m_media.clockFlag = c.flag;
    // The failure is cleared for the cases without one, so it cannot carry over from an earlier
    // case.
    if (c.flagFailure) m_camera.failures[kDispQueryClockFlag] = c.flagFailure;
    else m_camera.failures.erase(kDispQueryClockFlag);
    m_qv->clock = c.clock;
    m_qv->WriteClock();
    EXPECT_EQ(m_qv->pendingError, c.error) << c.what;
    ASSERT_EQ(m_media.clocksSet.size(), c.sent ? 1u : 0u) << c.what;
    if (c.sent) {
      const fwl::ClockRecord& sent = m_media.clocksSet[0];
      // The record sent is in calendar form: month 11 and year 105 leave as month 12 of 2005.
      EXPECT_EQ(sent.year, 2005);
      EXPECT_EQ(sent.month, 12);
      EXPECT_EQ(sent.day, 24);
      EXPECT_EQ(sent.hour, 12);
    }
  }
}

}  // namespace
}  // namespace fwltest
