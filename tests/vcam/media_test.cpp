// The virtual camera's media: pictures and sound clips on the card, and what the link server
// answers about them (properties, thumbnails, sound data), capture, the clock and the settings.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/byteorder.h"
#include "common/camlink.h"
#include "common/fourcc.h"
#include "helpers.h"
#include "vcam/media.h"
#include "vcam/records.h"
#include "vcam/serve.h"

namespace {
namespace cl = qv::camlink;
namespace fs = std::filesystem;
using qv::FourCC;
using qvtest::ScratchDir;

// Reads the whole file through the shared test helper and copies its characters into a byte
// vector, so that JPEG and WAV contents can be compared and indexed as unsigned bytes.
std::vector<uint8_t> Bytes(const fs::path& file) {
  const std::string s = vcamtest::ReadFile(file);
  return {s.begin(), s.end()};
}

// ---- Calling the service in process --------------------------------------------------------------
struct Reply {
  int32_t rc = 0;  // the error code of a failed call, else 0
  // The reply payload as the service wrote it; on a failed call its first four bytes are the
  // big-endian error code that Call copies into rc.
  std::vector<uint8_t> bytes;
  // Reads the i-th big-endian 32-bit word of the reply; for example, Word(3) covers bytes 12 to
  // 15.
  uint32_t Word(size_t i) const { return qv::GetBE32(&bytes.at(i * 4)); }
};

// Builds a request payload by appending fields in call order; each method returns *this so fields
// chain in wire order.
struct Payload {
  std::vector<uint8_t> bytes;
  Payload& U32(uint32_t v) {
    cl::Writer(&bytes).U32(v);
    return *this;
  }
  Payload& U8(uint8_t v) {
    cl::Writer(&bytes).U8(v);
    return *this;
  }
  // An object reference: two 16-bit words (1 and 2 unless given), then the location text in a
  // field of cl::kLocationBytes.
  Payload& Object(const std::string& location, uint16_t w1 = 1, uint16_t w2 = 2) {
    cl::Writer w(&bytes);
    w.U16(w1);
    w.U16(w2);
    w.Text(location.c_str(), cl::kLocationBytes);
    return *this;
  }
  // A property record: key, type and number, then zeros. The number already fills 4 bytes of the
  // value field, so only kPropertyValueBytes - 4 more are added.
  Payload& Record(uint32_t key, uint32_t type, int32_t number) {
    cl::Writer w(&bytes);
    w.U32(key);
    w.U32(type);
    w.I32(number);
    w.Fill(0, cl::kPropertyValueBytes - 4);
    return *this;
  }
  // Appends bytes as they are, with no length or framing, for packets that are already encoded.
  Payload& Raw(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
};

// Hands the frame straight to Answer, so no link, framing or sequence numbers are involved. When
// the error flag is set, the first reply word becomes rc, and bytes keep that code.
Reply Call(vcam::CameraService& s, uint8_t method, const Payload& p = {}) {
  cl::Frame f;
  f.method = method;
  f.payload = p.bytes;
  uint8_t flags = 0;
  Reply r;
  s.Answer(f, &flags, &r.bytes);
  if (flags & cl::kFlagError) r.rc = int32_t(qv::GetBE32(r.bytes.data()));
  return r;
}

// A command packet through Exchange: the reply bytes after the stated length.
Reply Command(vcam::CameraService& s, uint16_t command, const std::vector<uint8_t>& args) {
  // A 12-byte header, then args: byte 4 is 1 and bytes 8 to 9 hold the command. Bytes 0 to 3 are
  // filled last with the packet size minus those 4 bytes. For example, ReadFile's 68 argument
  // bytes make an 80-byte packet whose length word is 76.
  std::vector<uint8_t> packet(12, 0);
  packet[4] = 1;
  qv::PutBE16(&packet[8], command);
  packet.insert(packet.end(), args.begin(), args.end());
  qv::PutBE32(packet.data(), uint32_t(packet.size() - 4));
  // Exchange takes a 32-bit word ahead of the packet. 20480 is sent as it stands.
  Reply r = Call(s, cl::kMethodExchange, Payload().U32(20480).Raw(packet));
  // Drops the reply's own 4-byte length word, so callers' Word offsets count from the bytes after
  // it. An error reply is left whole, so its code stays readable.
  if (r.rc == 0) r.bytes.erase(r.bytes.begin(), r.bytes.begin() + 4);
  return r;
}

// A 52-byte zeroed record with byte 3 set to 2. The path field is bytes 4 to 35 and takes at most
// 31 bytes; the name field is bytes 36 to 51 and takes at most 15. The last byte of each field
// therefore stays zero, even for text that was cut short.
std::vector<uint8_t> NameRecord(const std::string& path, const std::string& name) {
  std::vector<uint8_t> r(52, 0);
  r[3] = 2;
  std::memcpy(&r[4], path.data(), std::min<size_t>(path.size(), 31));
  std::memcpy(&r[36], name.data(), std::min<size_t>(name.size(), 15));
  return r;
}

// Command 66 for a file, kind 0 (file) or 2 (sound).
Reply ReadFile(vcam::CameraService& s, const std::string& path, const std::string& name, uint32_t kind,
               uint32_t offset = 0, uint32_t wanted = 5120) {
  // After the name record come four big-endian words, which gives 68 argument bytes: kind, offset,
  // wanted and a trailing zero.
  std::vector<uint8_t> args = NameRecord(path, name);
  for (uint32_t v : {kind, offset, wanted, 0u}) {
    args.resize(args.size() + 4);
    qv::PutBE32(&args[args.size() - 4], v);
  }
  return Command(s, 66, args);
}

// A camera made by `vcam create`, and its link server as `vcam serve` makes it.
struct Camera {
  // Runs `vcam create` in dir; a picture count of 0 leaves out --pictures. A failure is reported,
  // but the object is still built, so later checks go on to show the effects.
  explicit Camera(const std::string& model, int pictures = 0) {
    std::vector<std::string> args = {"create", dir.string(), "--model", model};
    if (pictures) args.insert(args.end(), {"--pictures", std::to_string(pictures)});
    const auto made = vcamtest::Vcam(args);
    EXPECT_EQ(made.code, 0) << made.err;
  }
  // Each call loads the profile and properties afresh from dir, so a new service shows only what
  // an earlier one saved to disk. It serves dir/card, and its capture delay is in seconds, default
  // 0.
  std::unique_ptr<vcam::CameraService> Serve(double captureDelay = 0) {
    vcam::Profile profile;
    vcam::Properties props;
    std::string error;
    EXPECT_TRUE(vcam::Load(dir, &profile, &error)) << error;
    EXPECT_TRUE(props.Load(dir, profile, &error)) << error;
    auto s = std::make_unique<vcam::CameraService>(profile, props, dir / "card");
    s->SetCaptureDelay(captureDelay);
    return s;
  }
  // Must stay declared before dir: members are initialised in declaration order, and dir is built
  // from scratch.
  ScratchDir scratch;
  fs::path dir = scratch / "cam";
};

// ---- The card --------------------------------------------------------------------------------------
TEST(MediaCard, PicturesDecodeAtTheirSizeAndCarryTheirProperties) {
  // Each model is run separately, and SCOPED_TRACE names the model in any failure.
  for (const char* model : {"qv410", "qv460"}) {
    SCOPED_TRACE(model);
    Camera cam(model, 12);
    // A second camera made with the same arguments must produce a byte-identical card, so the
    // generated card is deterministic.
    Camera again(model, 12);
    EXPECT_EQ(vcamtest::Snapshot(cam.dir / "card"), vcamtest::Snapshot(again.dir / "card"));

    const std::vector<vcam::PictureSize> sizes = vcam::PictureSizes(model);
    int portraits = 0, sounds = 0, pictures = 0;
    std::set<std::string> folders;
    // WAV files are counted before the JPG filter skips every other extension.
    for (const auto& e : fs::recursive_directory_iterator(cam.dir / "card")) {
      if (e.path().extension() == ".WAV") ++sounds;
      if (e.path().extension() != ".JPG") continue;
      SCOPED_TRACE(e.path().string());
      ++pictures;
      folders.insert(e.path().parent_path().filename().string());
      const std::vector<uint8_t> jpeg = Bytes(e.path());
      vcam::JpegHead head;
      ASSERT_TRUE(vcam::ReadJpegHead(jpeg, &head));
      ASSERT_TRUE(head.hasProperties);
      std::map<uint32_t, vcam::PictureProperty> props;
      for (const auto& p : head.properties) props[p.tag] = p;
      // model[3] tells the two models apart: '1' for qv410 and '6' for qv460.
      EXPECT_EQ(props[FourCC("ptid")].text, std::string("ORVIK LUMAVISTA ") + (model[3] == '1' ? "QV410" : "QV460"));
      EXPECT_EQ(props[FourCC("imcn")].number, int32_t(FourCC("JPEG")));
      EXPECT_EQ(props[FourCC("wbcr")].type, 3u);
      // Exactly 17 properties. ServeMedia's property listing expects these 17 plus 3.
      EXPECT_EQ(props.size(), 17u);
      // libjpeg decodes it whole at the size its properties give, one of the model's.
      std::vector<uint8_t> rgb;
      int w = 0, h = 0;
      std::string error;
      // Both size limits are 1 << 20, far above any model size, so a decode fails only on a bad
      // stream.
      ASSERT_TRUE(vcam::DecodeJpeg(jpeg, 1 << 20, 1 << 20, &rgb, &w, &h, &error)) << error;
      EXPECT_EQ(w, props[FourCC("imwd")].number);
      EXPECT_EQ(h, props[FourCC("imht")].number);
      // Portrait pictures are stored with their dimensions swapped against the model's landscape
      // sizes. For example, a 768x1152 decode matches a listed 1152x768 size.
      const bool portrait = h > w;
      portraits += portrait;
      EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [&](vcam::PictureSize s) {
        return portrait ? s.width == h && s.height == w : s.width == w && s.height == h;
      }));
    }
    // Twelve pictures in all; at least one is upright, and at least two have a sound clip.
    EXPECT_EQ(pictures, 12);
    EXPECT_GE(portraits, 1);
    EXPECT_GE(sounds, 2);
    EXPECT_EQ(folders, (std::set<std::string>{std::string("100") + (model[3] == '1' ? "QV410" : "QV460"),
                                              "BR101", "TL102"}));
  }
}

TEST(MediaCard, PicturesCommandAddsAfterTheHighestNumber) {
  // Three pictures take CIMG0001 to CIMG0003, so adding two creates CIMG0004 and CIMG0005, and the
  // last of them also gets a WAV.
  Camera cam("qv410", 3);
  const auto added = vcamtest::Vcam({"pictures", cam.dir.string(), "--add", "2", "--sound"});
  ASSERT_EQ(added.code, 0) << added.err;
  EXPECT_TRUE(fs::exists(cam.dir / "card/DCIM/100QV410/CIMG0005.JPG"));
  EXPECT_TRUE(fs::exists(cam.dir / "card/DCIM/100QV410/CIMG0005.WAV"));
  // A count of zero is a usage error, not an empty success.
  EXPECT_EQ(vcamtest::Vcam({"pictures", cam.dir.string(), "--add", "0"}).code, vcam::kExitUsage);
  // A directory with no camera fails, and the message names the missing profile.toml.
  const auto none = vcamtest::Vcam({"pictures", (cam.scratch / "nothing").string(), "--add", "1"});
  EXPECT_EQ(none.code, vcam::kExitFailed);
  EXPECT_NE(none.err.find("profile.toml"), std::string::npos) << none.err;
}

// ---- Sound clips -------------------------------------------------------------------------------------
TEST(MediaSound, AdpcmRoundTripsAChirp) {
  // Each 256-byte IMA ADPCM block of mono sound decodes to 505 samples: one sample in the 4-byte
  // header plus two per byte of the remaining 252. The tone is therefore padded up to whole
  // blocks.
  const std::vector<int16_t> tone = vcam::MakeChirp(1.5);
  const std::vector<uint8_t> blocks = vcam::EncodeImaAdpcm(tone);
  ASSERT_EQ(blocks.size() % 256, 0u);
  const std::vector<int16_t> back = vcam::DecodeImaAdpcm(blocks);
  ASSERT_EQ(back.size(), blocks.size() / 256 * 505);
  ASSERT_GE(back.size(), tone.size());
  // Squared errors and squared signal are summed over the tone's own samples only; the padding is
  // checked separately below.
  double error = 0, signal = 0;
  for (size_t i = 0; i < tone.size(); ++i) {
    error += std::pow(double(back[i]) - tone[i], 2);
    signal += std::pow(double(tone[i]), 2);
  }
  // 4 bits a sample keep the chirp at least 20 dB above the coding noise.
  EXPECT_GT(10 * std::log10(signal / error), 20.0);
  // Samples past the tone's end come from padding and must stay close to silence.
  for (size_t i = tone.size(); i < back.size(); ++i) EXPECT_LT(std::abs(back[i]), 400);  // padding
}

// Runs the command through the shell and collects its standard output line by line. If popen
// fails, the result is empty.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST(MediaSound, SoxReadsTheClip) {
  // sox is optional, so without it the test is skipped rather than failed.
  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
  ScratchDir dir;
  const std::vector<uint8_t> blocks = vcam::EncodeImaAdpcm(vcam::MakeChirp(2));
  vcamtest::WriteFile(dir / "C.WAV", [&] {
    const auto wav = vcam::MakeClipWav(blocks);
    return std::string(wav.begin(), wav.end());
  }());
  const std::string file = (dir / "C.WAV").string();
  // sox --i prints a single field per option: the sample rate, then the channel count, the
  // encoding and the sample count. The count must equal 505 for each 256-byte block.
  EXPECT_EQ(Shell("sox --i -r '" + file + "'"), "11025\n");
  EXPECT_EQ(Shell("sox --i -c '" + file + "'"), "1\n");
  EXPECT_EQ(Shell("sox --i -e '" + file + "'"), "IMA ADPCM\n");
  EXPECT_EQ(Shell("sox --i -s '" + file + "'"), std::to_string(blocks.size() / 256 * 505) + "\n");
}

// ---- What the server answers about pictures ---------------------------------------------------------
TEST(ServeMedia, PicturePropertiesAndSoundData) {
  Camera cam("qv460", 12);
  auto s = cam.Serve();
  // Command 72 takes a name record plus 4 zero bytes.
  Reply props = Command(*s, 72, [] {
    auto r = NameRecord("DCIM/100QV460/", "CIMG0002.JPG");
    r.resize(r.size() + 4);
    return r;
  }());
  ASSERT_EQ(props.rc, 0);
  // Word 3 holds the entry count, and entries start at byte 16, 40 bytes each. Each has its key at
  // +0, its type at +4 and its value from +8.
  const uint32_t count = props.Word(3);
  // The 17 properties stored in the picture, plus 3 more.
  ASSERT_EQ(count, 3u + 17u);
  std::map<uint32_t, std::pair<uint32_t, const uint8_t*>> items;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = &props.bytes[16 + i * 40];
    items[qv::GetBE32(e)] = {qv::GetBE32(e + 4), e + 8};
  }
  // ptid comes back as type 8, text; imcn as type 9.
  EXPECT_EQ(items[FourCC("ptid")].first, 8u);
  EXPECT_STREQ(reinterpret_cast<const char*>(items[FourCC("ptid")].second), "ORVIK LUMAVISTA QV460");
  EXPECT_EQ(qv::GetBE32(items[FourCC("imwd")].second), 1152u);
  EXPECT_EQ(qv::GetBE32(items[FourCC("imht")].second), 768u);
  EXPECT_EQ(items[FourCC("imcn")].first, 9u);
  EXPECT_EQ(qv::GetBE32(items[FourCC("imcn")].second), FourCC("JPEG"));
  // The listing's date agrees with the picture's: 2024-05-10 09:47.
  EXPECT_EQ(qv::GetBE32(items[FourCC("date")].second), 0x00051024u);
  EXPECT_EQ(qv::GetBE32(items[FourCC("time")].second), 0x00094700u);

  // Sound: the picture's name with kind 2 reads the data chunk of its WAV.
  const std::vector<uint8_t> wav = Bytes(cam.dir / "card/DCIM/100QV460/CIMG0002.WAV");
  // In this clip the data chunk starts at byte 60, so the sound data is everything after it.
  const std::vector<uint8_t> data(wav.begin() + 60, wav.end());
  // Kind 2 reads sound. Word 5 of the reply carries the full length of the data chunk, whatever
  // the size of the request.
  Reply length = ReadFile(*s, "DCIM/100QV460/", "CIMG0002.JPG", 2, 0, 512);
  ASSERT_EQ(length.rc, 0);
  EXPECT_EQ(length.Word(5), data.size());
  Reply block = ReadFile(*s, "DCIM/100QV460/", "CIMG0002.JPG", 2, 256, 5120);
  ASSERT_EQ(block.rc, 0);
  // The block reply starts with a length word that excludes itself, over a 24-byte header plus the
  // data. With 10000 bytes of data, reading from 256 gives min(5120, 9744) = 5120, so the word
  // reads 5140. The data starts at byte 28.
  EXPECT_EQ(qv::GetBE32(block.bytes.data()), 24 + std::min<uint32_t>(5120, uint32_t(data.size() - 256)) - 4);
  EXPECT_TRUE(std::equal(block.bytes.begin() + 28, block.bytes.end(), data.begin() + 256));
  // At this point CIMG0001 has no clip beside it, so kind 2 finds nothing.
  EXPECT_EQ(ReadFile(*s, "DCIM/100QV460/", "CIMG0001.JPG", 2).rc, cl::kLinkNoSuchObject);
  // A clip whose data chunk claims more than the file holds is refused, not read past its end.
  std::vector<uint8_t> broken(wav.begin(), wav.begin() + 64);
  broken[59] = 0x7F;
  // Written as CIMG0001.WAV, so reading the sound of CIMG0001.JPG now reaches this clip.
  vcamtest::WriteFile(cam.dir / "card/DCIM/100QV460/CIMG0001.WAV", std::string(broken.begin(), broken.end()));
  EXPECT_EQ(ReadFile(*s, "DCIM/100QV460/", "CIMG0001.JPG", 2).rc, cl::kLinkBadArgument);

  // Moved to another folder, the picture keeps its properties and its sound.
  ASSERT_EQ(Call(*s, cl::kMethodPlaceInFolder,
                 Payload().Object("2:DCIM/101QV460/").U32(1).Object("2:DCIM/100QV460/CIMG0002.JPG")).rc, 0);
  // The moved picture must now be found by ReadObjectInfo under its new folder.
  EXPECT_EQ(Call(*s, cl::kMethodReadObjectInfo, Payload().Object("2:DCIM/101QV460/CIMG0002.JPG")).Word(16), 1u);
  EXPECT_EQ(ReadFile(*s, "DCIM/101QV460/", "CIMG0002.JPG", 2, 0, 512).Word(5), data.size());
}

// The PC names the folders it creates and fills by name alone: they are picture folders in DCIM/.
// Moving a folder's objects in listing order moves a picture, then its clip, which has already
// gone with it.
TEST(ServeMedia, FoldersNamedAloneArePictureFolders) {
  Camera cam("qv410", 12);
  auto s = cam.Serve();
  // A count of 0 moves nothing and only creates the folder. The bare name TRIP lands under DCIM/.
  ASSERT_EQ(Call(*s, cl::kMethodPlaceInFolder, Payload().Object("TRIP").U32(0)).rc, 0);
  EXPECT_TRUE(fs::is_directory(cam.dir / "card/DCIM/TRIP"));
  // The WAV follows its own JPG in the list. By then the clip has already moved with the picture,
  // and the call must still succeed.
  ASSERT_EQ(Call(*s, cl::kMethodPlaceInFolder,
                 Payload().Object("TRIP").U32(3).Object("2:DCIM/100QV410/CIMG0002.JPG")
                     .Object("2:DCIM/100QV410/CIMG0002.WAV").Object("2:DCIM/100QV410/CIMG0003.JPG")).rc, 0);
  for (const char* moved : {"CIMG0002.JPG", "CIMG0002.WAV", "CIMG0003.JPG"}) {
    EXPECT_TRUE(fs::exists(cam.dir / "card/DCIM/TRIP" / moved)) << moved;
    EXPECT_FALSE(fs::exists(cam.dir / "card/DCIM/100QV410" / moved)) << moved;
  }
  // A clip that is nowhere is still not found.
  EXPECT_EQ(Call(*s, cl::kMethodPlaceInFolder,
                 Payload().Object("TRIP").U32(1).Object("2:DCIM/100QV410/CIMG0009.WAV")).rc,
            cl::kLinkNoSuchObject);
}

// The thumbnail of a picture of known colours: flat, and split into a left and a right half.
TEST(ServeMedia, ThumbnailsInTheStoredGeometry) {
  // Picture size and expected thumbnail size. The long side becomes 80 and the short side follows
  // the aspect ratio: 1024/1536 x 80 = 53.3, which is stored as 54, while 4:3 gives exactly 60.
  // Portraits swap both.
  struct Case {
    int width, height, thumbWidth, thumbHeight;
  } cases[] = {{1536, 1024, 80, 54}, {1152, 864, 80, 60}, {1024, 1536, 54, 80}, {480, 640, 60, 80}};
  // In the split cases, columns from width/2 onwards take the right colour.
  const uint8_t left[3] = {200, 40, 90}, right[3] = {20, 160, 230};
  // The conversion written out independently: full-range YCbCr, a pair's colour the average of
  // its two pixels.
  auto y = [](const uint8_t* p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]; };
  Camera cam("qv460");
  auto s = cam.Serve();
  for (const Case& c : cases) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (split ? " split" : " flat"));
      std::vector<uint8_t> rgb(size_t(c.width) * size_t(c.height) * 3);
      for (int py = 0; py < c.height; ++py)
        for (int px = 0; px < c.width; ++px)
          std::memcpy(&rgb[(size_t(py) * size_t(c.width) + size_t(px)) * 3], split && px >= c.width / 2 ? right : left, 3);
      std::vector<uint8_t> jpeg;
      std::string error;
      ASSERT_TRUE(vcam::EncodeJpeg(rgb.data(), c.width, c.height, "", {100, true}, &jpeg, &error)) << error;
      // Each case overwrites the same T.JPG, so the service reads only the current picture.
      vcamtest::WriteFile(cam.dir / "card/DCIM/100QV460/T.JPG", std::string(jpeg.begin(), jpeg.end()));

      Reply t = Call(*s, cl::kMethodReadThumbnailData,
                     Payload().U32(FourCC("rthm")).Object("2:DCIM/100QV460/T.JPG").U32(0));
      ASSERT_EQ(t.rc, 0);
      // Word 0 is the byte count at 2 bytes a pixel; for example, 80x54 gives 8640.
      ASSERT_EQ(t.Word(0), uint32_t(c.thumbWidth * c.thumbHeight * 2));
      int worst = 0;
      // Pixels follow from byte 4 in pairs of 4 bytes: Cb, Y of the first pixel, Cr, Y of the
      // second. Expected chroma uses the pair's average colour.
      for (int row = 0; row < c.thumbHeight; ++row) {
        for (int x = 0; x < c.thumbWidth; x += 2) {
          // The colour boundary falls at thumbWidth/2. With 80 and 54 columns (both even), no pair
          // straddles it, but each side of a pair is still chosen on its own.
          const uint8_t* p0 = split && x >= c.thumbWidth / 2 ? right : left;
          const uint8_t* p1 = split && x + 1 >= c.thumbWidth / 2 ? right : left;
          const double r = (p0[0] + p1[0]) / 2.0, g = (p0[1] + p1[1]) / 2.0, b = (p0[2] + p1[2]) / 2.0;
          const double want[4] = {128 - 0.168736 * r - 0.331264 * g + 0.5 * b, y(p0),
                                  128 + 0.5 * r - 0.418688 * g - 0.081312 * b, y(p1)};
          const uint8_t* got = &t.bytes[4 + (size_t(row) * size_t(c.thumbWidth) + size_t(x)) * 2];
          // The worst rounded difference over every byte. A limit of 3 allows for JPEG coding and
          // scaling.
          for (int k = 0; k < 4; ++k) worst = std::max(worst, int(std::lround(std::abs(got[k] - want[k]))));
        }
      }
      EXPECT_LE(worst, 3);
    }
  }
  // A file that is not a picture has no thumbnail.
  vcamtest::WriteFile(cam.dir / "card/DCIM/100QV460/NOTE.TXT", "not a picture");
  // A readable file that is not a picture is a bad argument, not a missing object.
  EXPECT_EQ(Call(*s, cl::kMethodReadThumbnailData,
                 Payload().U32(FourCC("rthm")).Object("2:DCIM/100QV460/NOTE.TXT").U32(0)).rc,
            cl::kLinkBadArgument);
}

// The server decodes a thumbnail off the line: the request's work is handed over once, holds its
// connection (the retransmission and the next request wait, and no waiting byte is given up) and
// its reply, the same as one made at once, is cached: the retransmission is answered from the
// cache, never run again. A decode that fails is an error reply all the same.
TEST(ServeMedia, AThumbnailLeftForLaterIsAnsweredInOrderAndOnce) {
  Camera cam("qv410", 2);
  // A text file as well, so the deferred path is also run with a decode that fails.
  vcamtest::WriteFile(cam.dir / "card/DCIM/100QV410/NOTE.TXT", "not a picture");
  auto s = cam.Serve();
  // Encodes a request with the given sequence and method and flags 0, as the link would carry it.
  auto frame = [](uint8_t seq, uint8_t method, const Payload& p) {
    std::vector<uint8_t> bytes;
    cl::EncodeFrame(seq, method, 0, p.bytes.data(), p.bytes.size(), &bytes);
    return bytes;
  };
  // Parses every complete frame in the output stream, in order.
  auto replies = [](const std::vector<uint8_t>& bytes) {
    cl::FrameParser parser;
    parser.Feed(bytes.data(), bytes.size());
    std::vector<cl::Frame> frames;
    for (cl::Frame f; parser.Next(&f);) frames.push_back(f);
    return frames;
  };
  for (const char* file : {"CIMG0001.JPG", "NOTE.TXT"}) {
    SCOPED_TRACE(file);
    const Payload thumb =
        Payload().U32(FourCC("rthm")).Object(std::string("2:DCIM/100QV410/") + file).U32(0);
    // The reference reply is made directly, then deferral is switched on for the Responder.
    s->SetWorkLater(false);
    const Reply direct = Call(*s, cl::kMethodReadThumbnailData, thumb);
    s->SetWorkLater(true);

    vcam::Responder responder(s.get());
    // The stream is fed in one go: the seq 5 request, the same frame again as a retransmission,
    // then a seq 6 clock-flag query.
    std::vector<uint8_t> in = frame(5, cl::kMethodReadThumbnailData, thumb);
    const std::vector<uint8_t> again = in;
    in.insert(in.end(), again.begin(), again.end());
    const std::vector<uint8_t> next = frame(6, cl::kMethodQueryClockFlag, {});
    in.insert(in.end(), next.begin(), next.end());
    responder.Feed(in.data(), in.size());

    std::vector<uint8_t> out;
    // The first request is deferred, so nothing is answered. The responder waits on it, and
    // Pending stays false.
    EXPECT_FALSE(responder.AnswerNext(&out));
    EXPECT_TRUE(responder.Waiting());
    EXPECT_FALSE(responder.Pending());
    // The deferred job is handed out exactly once. Until it finishes, neither the retransmission
    // nor seq 6 is answered ahead of it, and out stays empty.
    vcam::CameraService::Later work = responder.TakeWork();
    ASSERT_TRUE(work);
    EXPECT_FALSE(responder.TakeWork());
    EXPECT_FALSE(responder.AnswerNext(&out));
    EXPECT_TRUE(out.empty());

    uint8_t flags = 0;
    std::vector<uint8_t> payload;
    // The job runs outside the responder. Finish writes its reply to out and keeps it for the
    // retransmission.
    work(&flags, &payload);
    responder.Finish(flags, payload, &out);
    // The retransmission comes from the cache with no new job, then seq 6 is answered, and then
    // nothing is left.
    EXPECT_TRUE(responder.AnswerNext(&out));
    EXPECT_FALSE(responder.TakeWork()) << "the retransmission was run again";
    EXPECT_TRUE(responder.AnswerNext(&out));
    EXPECT_FALSE(responder.AnswerNext(&out));
    EXPECT_EQ(responder.answeredFromCache, 1u);

    const std::vector<cl::Frame> got = replies(out);
    ASSERT_EQ(got.size(), 3u);
    // Both seq 5 replies match the direct one byte for byte, including the error flag for
    // NOTE.TXT.
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(got[k].seq, 5);
      EXPECT_EQ(bool(got[k].flags & cl::kFlagError), direct.rc != 0);
      EXPECT_EQ(got[k].payload, direct.bytes);
    }
    EXPECT_EQ(got[2].seq, 6);
    EXPECT_EQ(got[2].method, cl::kMethodQueryClockFlag);
  }
}

TEST(ServeMedia, LocationsOutsideTheCardAreRefused) {
  Camera cam("qv410", 2);
  // The copies lie in scratch, two levels above the card at scratch/cam/card, so "../../" from the
  // card reaches them.
  vcamtest::WriteFile(cam.scratch / "SECRET.JPG", vcamtest::ReadFile(cam.dir / "card/DCIM/100QV410/CIMG0001.JPG"));
  vcamtest::WriteFile(cam.scratch / "SECRET.WAV", vcamtest::ReadFile(cam.dir / "card/DCIM/100QV410/CIMG0002.WAV"));
  auto s = cam.Serve();
  EXPECT_EQ(Call(*s, cl::kMethodReadThumbnailData,
                 Payload().U32(FourCC("rthm")).Object("2:../../SECRET.JPG").U32(0)).rc,
            cl::kLinkBadArgument);
  auto props = NameRecord("../../", "SECRET.JPG");
  props.resize(props.size() + 4);
  EXPECT_EQ(Command(*s, 72, props).rc, cl::kLinkBadArgument);
  EXPECT_EQ(ReadFile(*s, "../../", "SECRET.JPG", 2).rc, cl::kLinkBadArgument);
  // card/DCIM/../../ is cam/, where no SECRET.JPG exists. The answer is still a bad argument, not
  // a missing object, because the path leaves the card.
  EXPECT_EQ(ReadFile(*s, "DCIM/../../", "SECRET.JPG", 2).rc, cl::kLinkBadArgument);
}

// ---- Capture -------------------------------------------------------------------------------------------
TEST(ServeCapture, AStillPictureAppearsAfterTheDelay) {
  Camera cam("qv410", 12);
  auto s = cam.Serve(0);
  // Reply word 0 echoes the value sent.
  Reply started = Call(*s, cl::kMethodStartCapture, Payload().U32(FourCC("stil")).U32(2));
  ASSERT_EQ(started.rc, 0);
  EXPECT_EQ(started.Word(0), 2u);
  // Word 15 of the status record counts pictures that are waiting to be listed. Listing them
  // resets it to 0.
  EXPECT_EQ(Call(*s, cl::kMethodReadStatusRecord).Word(15), 1u);
  Reply listed = Call(*s, cl::kMethodListNewObjects);
  ASSERT_EQ(listed.Word(0), 1u);
  // Twelve pictures exist already, so the capture becomes CIMG0013. The location starts at byte 8,
  // after the count and the entry's own word.
  EXPECT_STREQ(reinterpret_cast<const char*>(&listed.bytes[8]), "2:DCIM/100QV410/CIMG0013.JPG");
  EXPECT_EQ(Call(*s, cl::kMethodReadStatusRecord).Word(15), 0u);
  vcam::JpegHead head;
  ASSERT_TRUE(vcam::ReadJpegHeadOfFile(cam.dir / "card/DCIM/100QV410/CIMG0013.JPG", &head));
  // The capture is a full-size picture carrying properties.
  EXPECT_EQ(head.width, 1152);
  EXPECT_TRUE(head.hasProperties);

  // Ended before its delay ran out, a capture makes nothing.
  s->SetCaptureDelay(3600);
  ASSERT_EQ(Call(*s, cl::kMethodStartCapture, Payload().U32(FourCC("stil")).U32(2)).rc, 0);
  EXPECT_EQ(Call(*s, cl::kMethodCaptureControl, Payload().U32(FourCC("stil")).U32(0)).rc, 0);
  // With the delay cleared, a further call would let an outstanding capture complete. Nothing is
  // pending and no CIMG0014 exists, so ending it dropped it.
  s->SetCaptureDelay(0);
  Call(*s, cl::kMethodReadIdentity);
  EXPECT_EQ(Call(*s, cl::kMethodReadStatusRecord).Word(15), 0u);
  EXPECT_FALSE(fs::exists(cam.dir / "card/DCIM/100QV410/CIMG0014.JPG"));

  // Only a still capture in still mode.
  EXPECT_EQ(Call(*s, cl::kMethodStartCapture, Payload().U32(FourCC("timr")).U32(2)).rc, cl::kLinkBadArgument);
  ASSERT_EQ(Call(*s, cl::kMethodSetProperty, Payload().Record(FourCC("mcap"), 9, 1)).rc, 0);
  EXPECT_EQ(Call(*s, cl::kMethodStartCapture, Payload().U32(FourCC("stil")).U32(2)).rc, cl::kLinkBadArgument);
}

// Reads the first four characters as a big-endian word, as FourCC keys are sent; the text must
// have at least four bytes.
uint32_t Tag(const char* text) { return qv::GetBE32(reinterpret_cast<const uint8_t*>(text)); }

// The server's clock, moved on by the test.
struct VirtualClock {
  // Starts an hour past the clock's epoch. Advance converts fractional seconds, such as 1.9, into
  // clock ticks.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  void Advance(double seconds) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
  // The service reads time through this object, so each test declares the clock before the
  // service, which lets it outlive the service.
  void Drive(vcam::CameraService& s) {
    s.SetServerClock([this] { return now; });
  }
};

// ASSERT inside a helper returns only from the helper; the tag names the setting that failed.
void SetNumber(vcam::CameraService& s, const char* tag, uint32_t type, int32_t value) {
  ASSERT_EQ(Call(s, cl::kMethodSetProperty, Payload().Record(Tag(tag), type, value)).rc, 0) << tag;
}

// The locations ListNewObjects hands over.
std::vector<std::string> NewObjects(vcam::CameraService& s) {
  Reply r = Call(s, cl::kMethodListNewObjects);
  std::vector<std::string> out;
  for (uint32_t i = 0; i < r.Word(0); ++i)
    out.emplace_back(reinterpret_cast<const char*>(&r.bytes.at(4 + i * (4 + cl::kLocationBytes) + 4)));
  return out;
}

Reply StartCapture(vcam::CameraService& s, const char* tag, uint32_t value = 2) {
  return Call(s, cl::kMethodStartCapture, Payload().U32(Tag(tag)).U32(value));
}
Reply EndCapture(vcam::CameraService& s, const char* tag) {
  return Call(s, cl::kMethodCaptureControl, Payload().U32(Tag(tag)).U32(0));
}

TEST(ServeCapture, ATimeLapseSeriesTakesEachPictureWhenItFallsDue) {
  Camera cam("qv460");
  VirtualClock clock;
  auto s = cam.Serve(2);
  clock.Drive(*s);
  // Time lapse mode, three pictures, 20 seconds apart, with size 2 taken as 1152x768 below.
  SetNumber(*s, "mcap", 9, 2);
  SetNumber(*s, "tcnt", 1, 3);
  SetNumber(*s, "tldy", 1, 20);
  SetNumber(*s, "tsiz", 9, 2);
  // The start value comes back unchanged in word 0.
  Reply started = StartCapture(*s, "timr", 0x03020014);
  ASSERT_EQ(started.rc, 0);
  EXPECT_EQ(started.Word(0), 0x03020014u);

  // Seconds after the start, and the picture that has appeared by then.
  struct Step {
    double at;
    const char* picture;  // nullptr: none
  } steps[] = {{1.9, nullptr}, {2, "2:DCIM/TL101/CIMG0001.JPG"}, {21.9, nullptr},
               {22, "2:DCIM/TL101/CIMG0002.JPG"}, {42, "2:DCIM/TL101/CIMG0003.JPG"}, {1000, nullptr}};
  double elapsed = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at);
    // Advances by the difference from the previous step, so each step's time is absolute from the
    // start.
    clock.Advance(step.at - elapsed);
    elapsed = step.at;
    EXPECT_EQ(Call(*s, cl::kMethodReadStatusRecord).Word(15), step.picture ? 1u : 0u);
    EXPECT_EQ(NewObjects(*s), step.picture ? std::vector<std::string>{step.picture} : std::vector<std::string>{});
  }
  vcam::JpegHead head;
  ASSERT_TRUE(vcam::ReadJpegHeadOfFile(cam.dir / "card/DCIM/TL101/CIMG0003.JPG", &head));
  EXPECT_EQ(head.width, 1152);
  EXPECT_EQ(head.height, 768);

  // A second series has a folder of its own; ending a still leaves it running, ending the time
  // lapse stops it before its second picture.
  ASSERT_EQ(StartCapture(*s, "timr").rc, 0);
  EXPECT_EQ(EndCapture(*s, "stil").rc, 0);
  clock.Advance(2);
  EXPECT_EQ(NewObjects(*s), std::vector<std::string>{"2:DCIM/TL102/CIMG0004.JPG"});
  EXPECT_EQ(EndCapture(*s, "timr").rc, 0);
  // A long wait after ending the series shows that nothing remains scheduled.
  clock.Advance(1000);
  EXPECT_EQ(Call(*s, cl::kMethodReadStatusRecord).Word(15), 0u);
  EXPECT_FALSE(fs::exists(cam.dir / "card/DCIM/TL102/CIMG0005.JPG"));
}

// A server not asked for a while makes every picture that fell due meanwhile, each dated by
// its own due time; the folder skips names already on the card, whatever their case.
TEST(ServeCapture, PicturesThatFellDueMeanwhileKeepTheirOwnDates) {
  Camera cam("qv410", 12);  // has DCIM/TL102/
  // Together with TL102 on the card, this lowercase folder makes both TL101 and TL102 taken, so
  // the series uses TL103.
  fs::create_directories(cam.dir / "card/DCIM/tl101");
  VirtualClock clock;
  auto s = cam.Serve(2);
  clock.Drive(*s);
  SetNumber(*s, "mcap", 9, 2);
  SetNumber(*s, "tcnt", 1, 3);
  SetNumber(*s, "tldy", 1, 20);
  SetNumber(*s, "tsiz", 9, 3);
  ASSERT_EQ(StartCapture(*s, "timr").rc, 0);
  // One jump of 300 s passes all three due times, 2, 22 and 42, so the next call makes all three
  // together.
  clock.Advance(300);
  EXPECT_EQ(Call(*s, cl::kMethodReadStatusRecord).Word(15), 3u);
  EXPECT_EQ(NewObjects(*s), (std::vector<std::string>{"2:DCIM/TL103/CIMG0013.JPG", "2:DCIM/TL103/CIMG0014.JPG",
                                                      "2:DCIM/TL103/CIMG0015.JPG"}));
  const fs::path folder = cam.dir / "card/DCIM/TL103";
  const auto first = fs::last_write_time(folder / "CIMG0013.JPG");
  // File times are 20 and 40 seconds after the first, matching due times rather than the moment of
  // the call.
  EXPECT_EQ(fs::last_write_time(folder / "CIMG0014.JPG") - first, std::chrono::seconds(20));
  EXPECT_EQ(fs::last_write_time(folder / "CIMG0015.JPG") - first, std::chrono::seconds(40));
  vcam::JpegHead head;
  ASSERT_TRUE(vcam::ReadJpegHeadOfFile(folder / "CIMG0015.JPG", &head));
  // Size 3 makes 640-wide pictures.
  EXPECT_EQ(head.width, 640);
}

TEST(ServeCapture, AStillReplacesASeriesAndRunsOnTheServerClock) {
  Camera cam("qv460");
  VirtualClock clock;
  auto s = cam.Serve(2);
  clock.Drive(*s);
  SetNumber(*s, "mcap", 9, 2);
  // The series starts in time lapse mode. Switching to still mode and starting a still then
  // replaces it.
  ASSERT_EQ(StartCapture(*s, "timr").rc, 0);
  SetNumber(*s, "mcap", 9, 0);
  ASSERT_EQ(StartCapture(*s, "stil").rc, 0);
  // The still falls due at 2 s on the virtual clock: nothing at 1.9, one picture at 2.0.
  clock.Advance(1.9);
  EXPECT_EQ(Call(*s, cl::kMethodReadStatusRecord).Word(15), 0u);
  clock.Advance(0.1);
  EXPECT_EQ(NewObjects(*s), std::vector<std::string>{"2:DCIM/100QV460/CIMG0001.JPG"});
  // A day later nothing more has come and no TL101 folder was ever made, so the replaced series
  // took no picture.
  clock.Advance(86400);
  EXPECT_EQ(Call(*s, cl::kMethodReadStatusRecord).Word(15), 0u);
  EXPECT_FALSE(fs::exists(cam.dir / "card/DCIM/TL101"));
}

TEST(ServeCapture, CapturesTheSettingsDoNotAllowAreRefused) {
  Camera cam("qv460");
  struct Case {
    // Each case changes settings and then starts a capture the settings rule out.
    const char* tag;
    std::vector<std::pair<const char*, int32_t>> settings;  // 'mcap' first, then numbers
  } cases[] = {
      {"timr", {{"mcap", 1}}},          {"stil", {{"mcap", 2}}},
      {"timr", {{"mcap", 2}, {"tcnt", 1}}},  {"timr", {{"mcap", 2}, {"tcnt", 1001}}},
      {"timr", {{"mcap", 2}, {"tldy", 19}}}, {"timr", {{"mcap", 2}, {"tldy", 86401}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.settings.back().first + " " + std::to_string(c.settings.back().second));
    // Each case gets a fresh service, but the profile on disk is shared, hence the reset at the
    // end.
    auto s = cam.Serve(0);
    // mcap is sent as type 9 and the numbers as type 1.
    for (const auto& [tag, value] : c.settings) SetNumber(*s, tag, tag == std::string("mcap") ? 9 : 1, value);
    EXPECT_EQ(StartCapture(*s, c.tag).rc, cl::kLinkBadArgument);
    // A refused start leaves nothing pending.
    EXPECT_EQ(Call(*s, cl::kMethodReadStatusRecord).Word(15), 0u);
    // The settings are kept in the profile: back to the factory values for the next case.
    for (const char* tag : {"mcap", "tcnt", "tldy"})
      ASSERT_EQ(Call(*s, cl::kMethodResetProperty, Payload().U32(Tag(tag)).U8(0)).rc, 0);
  }
}

// ---- Clock ------------------------------------------------------------------------------------------------
TEST(ServeClock, TheOffsetIsKeptInTheProfile) {
  Camera cam("qv410");
  auto s = cam.Serve();
  // One byte, 1 while the clock can be set.
  EXPECT_EQ(Call(*s, cl::kMethodQueryClockFlag).bytes, std::vector<uint8_t>{1});
  Payload when;
  // Year, month, day, hour, minute and second as six big-endian words.
  for (uint32_t v : {2031u, 2u, 3u, 4u, 5u, 6u}) when.U32(v);
  ASSERT_EQ(Call(*s, cl::kMethodSetClock, when).rc, 0);
  // A fresh service reads the offset back from the profile.
  auto reloaded = cam.Serve();
  Reply clock = Call(*reloaded, cl::kMethodGetClock);
  EXPECT_EQ(clock.Word(0), 2031u);
  EXPECT_EQ(clock.Word(1), 2u);
  EXPECT_EQ(clock.Word(2), 3u);
  EXPECT_EQ(clock.Word(3), 4u);
  // The clock keeps running after it is set, so minutes and seconds are compared as a total within
  // 3 seconds.
  EXPECT_NEAR(double(clock.Word(4) * 60 + clock.Word(5)), 5 * 60 + 6, 3);

  vcam::Profile profile;
  std::string error;
  ASSERT_TRUE(vcam::Load(cam.dir, &profile, &error)) << error;
  EXPECT_GT(profile.clockOffset, 100000000);  // some years ahead
  // With clockSettable saved as false, the flag reads 0 and setting the clock is refused.
  profile.clockSettable = false;
  ASSERT_TRUE(vcam::Save(cam.dir, profile, &error)) << error;
  auto fixed = cam.Serve();
  EXPECT_EQ(Call(*fixed, cl::kMethodQueryClockFlag).bytes, std::vector<uint8_t>{0});
  EXPECT_EQ(Call(*fixed, cl::kMethodSetClock, when).rc, cl::kLinkRefused);
}

// ---- Settings -----------------------------------------------------------------------------------------------
TEST(ServeSettings, EveryTagOfTheModelWithItsFactoryValue) {
  // Tags every model serves; each model case adds its own and lists those it must not have.
  const std::vector<std::string> common = {
      "flty", "smod", "spre", "xmod", "xcmp", "shut", "aper", "zpos", "wmod", "wbcr", "wbcg",
      "wbcb", "rmod", "mcap", "ssiz", "scpn", "mtdy", "stim", "bsiz", "bcpn", "fbti", "qbti",
      "tsiz", "tcpn", "tldy", "tcnt", "cmne", "vmod", "bttc", "btpd", "acpd", "irev", "ssvl",
      "rgnc", "ssdr", "ssis", "sslp", "pbbr", "pbtr", "pbgr"};
  struct Case {
    const char* model;
    std::vector<std::string> own, absent;
  } cases[] = {{"qv410", {"mcro"}, {"fmod", "fdst", "fmtd", "dfmt", "tfmt"}},
               {"qv460", {"fmod", "fdst", "fmtd", "dfmt", "tfmt"}, {"mcro"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Camera cam(c.model);
    auto s = cam.Serve();
    std::vector<std::string> tags = common;
    tags.insert(tags.end(), c.own.begin(), c.own.end());
    for (const std::string& tag : tags) {
      SCOPED_TRACE(tag);
      const uint32_t key = qv::GetBE32(reinterpret_cast<const uint8_t*>(tag.data()));
      // Every served tag can be read and reset to its factory value.
      EXPECT_EQ(Call(*s, cl::kMethodGetProperty, Payload().U32(key)).rc, 0);
      EXPECT_EQ(Call(*s, cl::kMethodResetProperty, Payload().U32(key).U8(0)).rc, 0);
    }
    for (const std::string& tag : c.absent) {
      SCOPED_TRACE(tag);
      const uint32_t key = qv::GetBE32(reinterpret_cast<const uint8_t*>(tag.data()));
      // An absent tag is refused by every property method, not only by reads.
      EXPECT_EQ(Call(*s, cl::kMethodGetProperty, Payload().U32(key)).rc, cl::kLinkRefused);
      EXPECT_EQ(Call(*s, cl::kMethodSetProperty, Payload().Record(key, 1, 1)).rc, cl::kLinkRefused);
      EXPECT_EQ(Call(*s, cl::kMethodCommitProperty, Payload().Record(key, 1, 1)).rc, cl::kLinkRefused);
      EXPECT_EQ(Call(*s, cl::kMethodResetProperty, Payload().U32(key).U8(0)).rc, cl::kLinkRefused);
    }
    Reply flty = Call(*s, cl::kMethodGetProperty, Payload().U32(FourCC("flty")));
    // Words 1 and 2 of a property reply hold its type and value.
    EXPECT_EQ(flty.Word(1), 9u);
    EXPECT_EQ(flty.Word(2), FourCC("JPEG"));
  }
}

TEST(ServeSettings, SetKeptAcrossRestartsAndReset) {
  Camera cam("qv460");
  auto s = cam.Serve();
  ASSERT_EQ(Call(*s, cl::kMethodSetProperty, Payload().Record(FourCC("xcmp"), 1, -120)).rc, 0);
  // flty is set but never committed, yet it survives a restart below, so a set alone is saved.
  ASSERT_EQ(Call(*s, cl::kMethodSetProperty, Payload().Record(FourCC("flty"), 9, int32_t(FourCC("FPX ")))).rc, 0);
  ASSERT_EQ(Call(*s, cl::kMethodCommitProperty, Payload().Record(FourCC("xcmp"), 1, -120)).rc, 0);
  // Read as signed, since the value word carries -120 in two's complement.
  EXPECT_EQ(int32_t(Call(*s, cl::kMethodGetProperty, Payload().U32(FourCC("xcmp"))).Word(2)), -120);

  auto restarted = cam.Serve();
  EXPECT_EQ(int32_t(Call(*restarted, cl::kMethodGetProperty, Payload().U32(FourCC("xcmp"))).Word(2)), -120);
  EXPECT_EQ(Call(*restarted, cl::kMethodGetProperty, Payload().U32(FourCC("flty"))).Word(2), FourCC("FPX "));
  EXPECT_NE(vcamtest::ReadFile(cam.dir / "profile.toml").find("flty = 'FPX '"), std::string::npos);

  // A reset brings the value back to 0 and removes its line from the profile, and a fresh service
  // agrees.
  ASSERT_EQ(Call(*restarted, cl::kMethodResetProperty, Payload().U32(FourCC("xcmp")).U8(0)).rc, 0);
  EXPECT_EQ(Call(*restarted, cl::kMethodGetProperty, Payload().U32(FourCC("xcmp"))).Word(2), 0u);
  EXPECT_EQ(vcamtest::ReadFile(cam.dir / "profile.toml").find("xcmp"), std::string::npos);
  EXPECT_EQ(Call(*cam.Serve(), cl::kMethodGetProperty, Payload().U32(FourCC("xcmp"))).Word(2), 0u);

  // Values the camera does not have, and tags it does not know.
  struct Refused {
    const char* what;
    Payload record;
    int32_t rc;
  } refused[] = {
      {"white balance mode 2", Payload().Record(FourCC("wmod"), 9, 2), cl::kLinkBadArgument},
      {"still size 4", Payload().Record(FourCC("ssiz"), 9, 4), cl::kLinkBadArgument},
      {"file type GIF8", Payload().Record(FourCC("flty"), 9, int32_t(FourCC("GIF8"))), cl::kLinkBadArgument},
      {"integer sent as an enumeration", Payload().Record(FourCC("xcmp"), 9, 10), cl::kLinkBadArgument},
      {"fixed point sent as an integer", Payload().Record(FourCC("wbcr"), 1, 16384), cl::kLinkBadArgument},
      {"unknown tag", Payload().Record(FourCC("zzzz"), 1, 1), cl::kLinkRefused},
      {"read-only model text", Payload().Record(FourCC("camf"), 1, 1), cl::kLinkRefused},
  };
  const std::string before = vcamtest::ReadFile(cam.dir / "profile.toml");
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(Call(*restarted, cl::kMethodSetProperty, r.record).rc, r.rc);
  }
  // None of the refused sets may change the saved profile.
  EXPECT_EQ(vcamtest::ReadFile(cam.dir / "profile.toml"), before);
}

}  // namespace
