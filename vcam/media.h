// The pictures and sound clips on the virtual camera's card: JPEG pictures with their properties
// kept inside the file (an APP9 segment, docs/vcam.md), thumbnails computed from them in the
// camera's stored geometry, and IMA ADPCM sound clips in WAV files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vcam {

// ---- Picture properties (media_properties.cpp) --------------------------------------------------
// One property of a picture as command 72 hands it to the PC: a number (types 1, 3, 9) or a
// text (type 8).
struct PictureProperty {
  uint32_t tag = 0;
  uint32_t type = 1;
  int32_t number = 0;
  std::string text;
};

// What the camera records about a picture when it takes it.
struct PictureFacts {
  std::string product;   // the taking camera's product text ('ptid')
  std::tm taken{};       // local date and time ('date', 'time')
  int width = 0, height = 0;
  int32_t smod = 1, spre = 0, imfg = 0, cmpn = 2, eval = 0, shut = 8000000, fnum = 280, fmtd = 1;
  int32_t zpos = 100, wmod = 1;
  int32_t wbcr = 16384, wbcg = 16384, wbcb = 16384;  // 16.16 fixed point
};

// The properties of a picture, in the order command 72 answers them (after 'date', 'time' and
// 'uptd', which come from the file itself).
std::vector<PictureProperty> PropertiesOf(const PictureFacts& facts);

// The APP9 segment's text: "key=value" lines (docs/vcam.md). Parsing ignores unknown keys and
// refuses a value that does not fit its property's type.
std::string FormatPropertyText(const std::vector<PictureProperty>& properties);
bool ParsePropertyText(const std::string& text, std::vector<PictureProperty>* out);

// ---- JPEG (media_jpeg.cpp) ----------------------------------------------------------------------
// What the head of a JPEG file tells without decoding it: its size and the properties segment.
struct JpegHead {
  int width = 0, height = 0;
  bool hasProperties = false;
  std::vector<PictureProperty> properties;
};
// False when the bytes are not a JPEG whose head can be read (the head is searched up to the
// first scan, within the bytes given).
bool ReadJpegHead(std::span<const uint8_t> bytes, JpegHead* head);
bool ReadJpegHeadOfFile(const std::filesystem::path& file, JpegHead* head);

struct JpegOptions {
  int quality = 85;
  bool fullChroma = false;  // 4:4:4 instead of 4:2:0
};
// Encodes RGB pixels as a JPEG; a non-empty propertyText goes into the APP9 segment.
bool EncodeJpeg(const uint8_t* rgb, int width, int height, const std::string& propertyText,
                const JpegOptions& options, std::vector<uint8_t>* out, std::string* error);
// Decodes a JPEG as RGB pixels, scaled down by libjpeg's DCT scaling by the largest of 1/1,
// 1/2, 1/4, 1/8 that keeps at least minWidth x minHeight pixels. A picture costs at most what
// these bounds allow, and one past any of them is refused before or while it is decoded:
// kJpegMaxSide pixels a side, kJpegMaxPixels in all, kJpegMaxMemory of libjpeg's own working
// memory (a progressive picture keeps all its coefficients), kJpegMaxScans scans, and the time
// budget (kJpegTimeBudget unless the caller gives another), counted in the decoding thread's
// processor time.
constexpr int kJpegMaxSide = 16384;
constexpr uint64_t kJpegMaxPixels = uint64_t(1) << 26;  // 64 Mpx, 8192 x 8192
constexpr long kJpegMaxMemory = 96L << 20;
constexpr int kJpegMaxScans = 64;
constexpr std::chrono::milliseconds kJpegTimeBudget{500};
bool DecodeJpeg(std::span<const uint8_t> bytes, int minWidth, int minHeight,
                std::vector<uint8_t>* rgb, int* width, int* height, std::string* error,
                std::chrono::milliseconds budget = kJpegTimeBudget);

// ---- Test pattern (media_pattern.cpp) -----------------------------------------------------------
// A test pattern of width x height RGB pixels: colour bars over a grey ramp, a frame, and the
// picture's number and date drawn large.
std::vector<uint8_t> DrawTestPattern(int width, int height, int number, const std::tm& taken);

// The date and time as the pattern and the properties segment write them: "2024-05-10 09:30:00".
std::string FormatTaken(const std::tm& taken);

// ---- Thumbnails (media_thumbnail.cpp) -----------------------------------------------------------
// The stored thumbnail's geometry of a picture size: 80 x 54 (3:2), 80 x 60 (4:3), 54 x 80 and
// 60 x 80 (portraits). Sizes the cameras do not take get the geometry of the nearer aspect.
void ThumbnailGeometry(int width, int height, int* thumbWidth, int* thumbHeight);
// The stored thumbnail of a JPEG: pairs of pixels as Cb Y0 Cr Y1, rows from the top. False
// when the bytes are not a JPEG that decodes.
bool MakeThumbnail(std::span<const uint8_t> jpeg, std::vector<uint8_t>* out, int* thumbWidth,
                   int* thumbHeight, std::string* error,
                   std::chrono::milliseconds budget = kJpegTimeBudget);
// Area average of RGB pixels down to w x h, and its conversion to Cb Y0 Cr Y1 pairs (w even).
std::vector<uint8_t> AreaAverage(const uint8_t* rgb, int width, int height, int w, int h);
std::vector<uint8_t> ToCbYCrY(const uint8_t* rgb, int width, int height);

// ---- Sound clips (media_clip.cpp) ---------------------------------------------------------------
constexpr uint32_t kClipRate = 11025;
constexpr size_t kClipBlockBytes = 256;
constexpr size_t kClipBlockSamples = 505;
constexpr size_t kClipHeaderBytes = 60;

// IMA ADPCM, mono, blocks of 256 bytes holding 505 samples each (a 4-byte header with the first
// sample and the step index, then 504 samples two to a byte, low nibble first). The last block
// is filled up with silence.
std::vector<uint8_t> EncodeImaAdpcm(std::span<const int16_t> samples);
std::vector<int16_t> DecodeImaAdpcm(std::span<const uint8_t> blocks);
// A chirp of the given length, rising from 440 Hz to 1760 Hz, faded in and out.
std::vector<int16_t> MakeChirp(double seconds);
// The whole WAV file of ADPCM blocks: the 60-byte header (RIFF, fmt with format 17, fact, data)
// and the blocks.
std::vector<uint8_t> MakeClipWav(std::span<const uint8_t> blocks);
// Where the data chunk of a WAV file of fileSize bytes lies: the chunks are walked from the
// first to the data chunk, wherever it is, each chunk's head read through readAt (which fills
// `size` bytes at `offset` and returns how many it could). False when it is not a RIFF WAVE with
// a data chunk inside the file, or when more than kWavMaxChunks chunks come before the data.
constexpr int kWavMaxChunks = 256;
using ReadAt = std::function<size_t(uint64_t offset, uint8_t* into, size_t size)>;
bool FindWavData(const ReadAt& readAt, uint64_t fileSize, uint64_t* offset, uint64_t* length);
// The same over the file's first bytes (the chunk heads before the data must be among them).
bool FindWavData(std::span<const uint8_t> head, uint64_t fileSize, size_t* offset, size_t* length);

// ---- The card (media_card.cpp) ------------------------------------------------------------------
// Folders of the camera: the ordinary one ("DCIM/100QV410/"), a burst and a time-lapse folder.
std::string OrdinaryFolder(const std::string& model);
constexpr const char* kBurstFolder = "DCIM/BR101/";
constexpr const char* kTimeLapseFolder = "DCIM/TL102/";
// The folder of a new time-lapse series: "DCIM/TLnnn/" with nnn the lowest number from 101 that
// no folder in DCIM/ has yet (names compared without case); empty when every name of at most 8
// characters is taken.
std::string NewTimeLapseFolder(const std::filesystem::path& cardDir);
// Picture sizes the model takes, landscape; the first is its largest.
struct PictureSize {
  int width, height;
};
std::vector<PictureSize> PictureSizes(const std::string& model);

// The highest picture number on the card (0 when there is none): pictures are numbered across
// the card's folders.
int HighestPictureNumber(const std::filesystem::path& cardDir);

struct NewPicture {
  std::string folder;  // card folder, "DCIM/100QV410/"
  int number = 0;      // CIMGnnnn
  PictureFacts facts;
  double soundSeconds = 0;  // 0: no sound clip
};
// Writes the picture (and its clip) and sets the files' times to the picture's date. Returns the
// card path of the JPEG ("DCIM/100QV410/CIMG0001.JPG"), empty with error on failure.
std::string WritePicture(const std::filesystem::path& cardDir, const NewPicture& picture,
                         std::string* error);

// The pictures of a new card of count pictures, all taken by the model: the same count gives
// the same pictures (sizes, portraits, folders, dates, sounds).
std::vector<NewPicture> PlanCard(const std::string& model, const std::string& product, int count);

// Facts of a picture taken now by the camera, at the given size.
PictureFacts FactsOfCapture(const std::string& model, const std::string& product,
                            const std::tm& taken, PictureSize size);

}  // namespace vcam
