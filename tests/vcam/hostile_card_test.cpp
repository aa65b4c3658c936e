// A card made to hurt the virtual camera: pictures past the decoder's bounds, a FIFO, a clip
// whose data chunk lies late, a picture folder linked out of the card. The hostile files are
// the ones the fuzz targets read (fuzz/corpus/hostile/).
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/byteorder.h"
#include "common/camlink.h"
#include "common/fourcc.h"
#include "helpers.h"
#include "vcam/cardstore.h"
#include "vcam/media.h"
#include "vcam/serve.h"

namespace {
namespace cl = qv::camlink;
namespace fs = std::filesystem;
using qvtest::ScratchDir;
using vcamtest::ReadFile;
using vcamtest::Vcam;
using vcamtest::WriteFile;

std::string Hostile(const char* name) {
  return ReadFile(fs::path(QV_SOURCE_DIR) / "fuzz/corpus/hostile" / name);
}

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A command packet: head (length, version 1, command), then the arguments.
std::vector<uint8_t> Packet(uint16_t command, const std::string& path, const std::string& name,
                            std::vector<uint32_t> words, const std::string& data = {}) {
  std::vector<uint8_t> p(12 + 52, 0);
  p[4] = 1;
  qv::PutBE16(&p[8], command);
  p[12 + 3] = 2;  // the card's drive
  std::memcpy(&p[12 + 4], path.data(), path.size());
  std::memcpy(&p[12 + 36], name.data(), name.size());
  for (uint32_t w : words) {
    p.resize(p.size() + 4);
    qv::PutBE32(&p[p.size() - 4], w);
  }
  p.insert(p.end(), data.begin(), data.end());
  qv::PutBE32(p.data(), uint32_t(p.size() - 4));
  return p;
}

struct Answer {
  int32_t rc;
  std::vector<uint8_t> reply;
};

Answer Ask(vcam::CardStore& store, const std::vector<uint8_t>& packet) {
  Answer a{};
  bool empty = false;
  a.rc = store.Answer(packet.data(), packet.size(), 20480, &a.reply, &empty);
  return a;
}

// One method of the served camera: its status (0 or the error) and its reply payload.
int32_t Call(vcam::CameraService& service, uint8_t method, const std::vector<uint8_t>& payload,
             std::vector<uint8_t>* reply = nullptr) {
  cl::Frame request;
  request.method = method;
  request.payload = payload;
  uint8_t flags = 0;
  std::vector<uint8_t> out;
  service.Answer(request, &flags, &out);
  if (reply) *reply = out;
  return (flags & cl::kFlagError) ? int32_t(qv::GetBE32(out.data())) : 0;
}

std::vector<uint8_t> ThumbnailRequest(const std::string& location) {
  std::vector<uint8_t> p(4 + 68 + 4, 0);
  qv::PutBE32(p.data(), qv::FourCC("rthm"));
  qv::PutBE16(&p[4], 1);
  qv::PutBE16(&p[6], 2);
  std::memcpy(&p[8], location.data(), location.size());
  return p;
}

// A served camera made by vcam create, with its card and profile.
struct Camera {
  explicit Camera(const fs::path& dir, int pictures = 1) : dir(dir) {
    EXPECT_EQ(Vcam({"create", dir.string(), "--model", "qv410", "--pictures", std::to_string(pictures)}).code, 0);
    std::string error;
    EXPECT_TRUE(vcam::Load(dir, &profile, &error)) << error;
  }
  std::unique_ptr<vcam::CameraService> Serve() {
    vcam::Properties properties;
    std::string error;
    EXPECT_TRUE(properties.Load(dir, profile, &error)) << error;
    auto service = std::make_unique<vcam::CameraService>(profile, std::move(properties), dir / "card");
    service->SetCaptureDelay(0);
    return service;
  }
  fs::path dir;
  vcam::Profile profile;
};

TEST(HostileCard, PicturesPastTheDecodersBoundsAreRefused) {
  for (const char* name : {"progressive-bomb.jpg", "scan-bomb.jpg"}) {
    SCOPED_TRACE(name);
    const std::string jpeg = Hostile(name);
    ASSERT_GT(jpeg.size(), 100u);
    std::vector<uint8_t> thumbnail;
    int w = 0, h = 0;
    std::string error;
    EXPECT_FALSE(vcam::MakeThumbnail(Bytes(jpeg), &thumbnail, &w, &h, &error));
    EXPECT_NE(error, "");
  }
  // The camera's own pictures stay well inside them; a decode past its time is given up.
  ScratchDir dir;
  Camera camera(dir / "cam");
  const std::string own = ReadFile(dir / "cam/card/DCIM/100QV410/CIMG0001.JPG");
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
  std::string error;
  EXPECT_TRUE(vcam::DecodeJpeg(Bytes(own), 80, 60, &rgb, &w, &h, &error)) << error;
  EXPECT_FALSE(vcam::DecodeJpeg(Bytes(own), 80, 60, &rgb, &w, &h, &error, std::chrono::milliseconds(-1)));
  EXPECT_NE(error.find("too long"), std::string::npos) << error;

  // Served: the thumbnail of a bomb is refused as a picture that cannot be read.
  WriteFile(dir / "cam/card/DCIM/100QV410/CIMG0002.JPG", Hostile("progressive-bomb.jpg"));
  auto service = camera.Serve();
  EXPECT_EQ(Call(*service, cl::kMethodReadThumbnailData, ThumbnailRequest("2:DCIM/100QV410/CIMG0002.JPG")),
            cl::kLinkBadArgument);
  EXPECT_EQ(Call(*service, cl::kMethodReadThumbnailData, ThumbnailRequest("2:DCIM/100QV410/CIMG0001.JPG")), 0);
}

// Runs what touches the FIFOs; when it has not returned within a generous wait it is held up on
// one, and both are then opened from this side so that the call returns and the test fails.
template <class F>
auto WithoutWaitingOn(const std::vector<fs::path>& fifos, F call) {
  auto result = std::async(std::launch::async, call);
  if (result.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
    ADD_FAILURE() << "held up by a FIFO";
    std::vector<int> fds;
    for (const fs::path& fifo : fifos) {
      fds.push_back(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
      (void)!::write(fds.back(), "x", 1);
    }
    result.wait();
    for (int fd : fds) ::close(fd);
  }
  return result.get();
}

TEST(HostileCard, AFifoOnTheCardNeverHoldsTheServerUp) {
  ScratchDir dir;
  Camera camera(dir / "cam");
  const fs::path folder = dir / "cam/card/DCIM/100QV410";
  const fs::path fifo = folder / "CIMG0005.JPG";
  const std::vector<fs::path> fifos = {fifo, folder / "CIMG0005.WAV"};
  for (const fs::path& f : fifos) ASSERT_EQ(::mkfifo(f.c_str(), 0644), 0);
  auto service = camera.Serve();
  vcam::CardStore& store = service->card();
  const std::string path = "DCIM/100QV410/", name = "CIMG0005.JPG";

  EXPECT_EQ(WithoutWaitingOn(fifos, [&] { return Ask(store, Packet(66, path, name, {0, 0, 100, 0})).rc; }),
            cl::kLinkNoSuchObject);
  EXPECT_EQ(WithoutWaitingOn(fifos, [&] { return Ask(store, Packet(66, path, name, {2, 0, 100, 0})).rc; }),
            cl::kLinkNoSuchObject);
  EXPECT_EQ(WithoutWaitingOn(fifos, [&] { return Ask(store, Packet(71, path, name, {0, 0, 2, 2}, "hi")).rc; }),
            cl::kLinkBadArgument);
  const Answer properties = WithoutWaitingOn(fifos, [&] { return Ask(store, Packet(72, path, name, {})); });
  EXPECT_EQ(properties.rc, cl::kLinkNoSuchObject);
  EXPECT_EQ(WithoutWaitingOn(fifos, [&] {
              return Call(*service, cl::kMethodReadThumbnailData, ThumbnailRequest("2:" + path + name));
            }),
            cl::kLinkBadArgument);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));  // left as it was
}

TEST(HostileCard, ASoundClipsDataChunkIsFoundWhereverItLies) {
  ScratchDir dir;
  Camera camera(dir / "cam");
  const std::string wav = Hostile("late-data.wav");
  ASSERT_GT(wav.size(), 5000u + 1024u);
  WriteFile(dir / "cam/card/DCIM/100QV410/CIMG0001.WAV", wav);
  vcam::CardStore store(dir / "cam/card", true);

  // Sound (kind 2): the data chunk's length at 20, its bytes (silence, never the LIST chunk's
  // spaces) from 28.
  const Answer sound = Ask(store, Packet(66, "DCIM/100QV410/", "CIMG0001.JPG", {2, 0, 4096, 0}));
  ASSERT_EQ(sound.rc, 0);
  EXPECT_EQ(qv::GetBE32(&sound.reply[20]), 1024u);
  ASSERT_EQ(sound.reply.size(), 28u + 1024u);
  EXPECT_TRUE(std::all_of(sound.reply.begin() + 28, sound.reply.end(), [](uint8_t b) { return b == 0; }));
  vcam::RecordWords words{};
  ASSERT_EQ(store.ObjectInfo("2:DCIM/100QV410/CIMG0001.JPG", &words), 0);
  EXPECT_EQ(words[16], 1u);

  // A walk has an end: a clip whose data comes after more chunks than a clip has is refused.
  std::string many = wav.substr(0, 12);
  for (int i = 0; i < vcam::kWavMaxChunks + 1; ++i) many += std::string("JUNK\0\0\0\0", 8);
  many += wav.substr(12);
  WriteFile(dir / "cam/card/DCIM/100QV410/CIMG0001.WAV", many);
  EXPECT_EQ(Ask(store, Packet(66, "DCIM/100QV410/", "CIMG0001.JPG", {2, 0, 4096, 0})).rc, cl::kLinkBadArgument);
}

TEST(HostileCard, PicturesAreNeverWrittenThroughALinkedFolder) {
  ScratchDir dir;
  Camera camera(dir / "cam", 0);
  // The ordinary picture folder is a link to a folder outside the card, which holds a picture.
  WriteFile(dir / "outside/CIMG0001.JPG", "someone else's picture");
  fs::create_directories(dir / "cam/card/DCIM");
  fs::create_symlink(dir / "outside", dir / "cam/card/DCIM/100QV410");

  const auto added = Vcam({"pictures", (dir / "cam").string(), "--add", "1"});
  EXPECT_EQ(added.code, 1);
  EXPECT_NE(added.err.find("symbolic link"), std::string::npos) << added.err;

  auto service = camera.Serve();
  std::vector<uint8_t> stil(8, 0);
  qv::PutBE32(stil.data(), qv::FourCC("stil"));
  EXPECT_EQ(Call(*service, cl::kMethodStartCapture, stil), 0);
  Call(*service, cl::kMethodReadStatusRecord, {});  // a capture falls due as a request comes in

  EXPECT_EQ(ReadFile(dir / "outside/CIMG0001.JPG"), "someone else's picture");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
}

// A number the camera gave is never written over a file it did not number: a clip left on the
// card without its picture keeps its place.
TEST(HostileCard, APictureIsNeverWrittenOverAFileOnTheCard) {
  ScratchDir dir;
  Camera camera(dir / "cam", 0);
  WriteFile(dir / "cam/card/DCIM/100QV410/CIMG0001.WAV", "an orphan clip");
  const auto added = Vcam({"pictures", (dir / "cam").string(), "--add", "1", "--sound"});
  EXPECT_EQ(added.code, 1);
  EXPECT_NE(added.err.find("not overwritten"), std::string::npos) << added.err;
  EXPECT_EQ(ReadFile(dir / "cam/card/DCIM/100QV410/CIMG0001.WAV"), "an orphan clip");
  EXPECT_FALSE(fs::exists(dir / "cam/card/DCIM/100QV410/CIMG0001.JPG"));
}

}  // namespace
