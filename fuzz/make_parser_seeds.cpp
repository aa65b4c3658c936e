// Writes the seed corpora of the parsers' fuzz targets, one folder each under DIR:
//   frame/ replies/ service/ cardstore/ profile/ keyscript/ crs/ updatecam/, and hostile/ (the
//   card's hostile files, fuzz/hostile_media.h)
// The link seeds are recorded, not written by hand: the desktop program's session
// (fuzz/pc_session.h) runs against the virtual camera's link server over a scratch camera, and
// its requests, command packets, replies and frames become the seeds.
//   make_parser_seeds DIR
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "common/crs.h"
#include "common/fourcc.h"
#include "common/updatecam.h"
#include "fuzz/hostile_media.h"
#include "fuzz/pc_session.h"
#include "fuzz/scratch_camera.h"
#include "vcam/profile.h"
#include "vcam/serve.h"

namespace {

namespace fs = std::filesystem;
namespace cl = qv::camlink;
using Bytes = std::vector<uint8_t>;

// The output folder; main sets it before any seed is written, and every Put writes under it.
fs::path gOut;

// Writes one seed as gOut/folder/name, creating the folder first; a file already there with that
// name is truncated and replaced.
void Put(const std::string& folder, const std::string& name, const Bytes& bytes) {
  fs::create_directories(gOut / folder);
  std::ofstream(gOut / folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
// Text seeds are written byte for byte, with no terminating zero added.
void Put(const std::string& folder, const std::string& name, const std::string& text) {
  Put(folder, name, Bytes(text.begin(), text.end()));
}

// Only the low 16 bits of v are written, high byte first: 300 gives 0x01 0x2C, and 70000 would
// give 0x11 0x70.
void AddU16(Bytes& out, size_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
// The framing that the replies, service and cardstore seeds share: a two-byte big-endian size,
// then the bytes. A three-byte piece becomes 00 03 b0 b1 b2.
void AddPiece(Bytes& out, const Bytes& piece) {
  AddU16(out, piece.size());
  out.insert(out.end(), piece.begin(), piece.end());
}

// One session's traffic.
struct Recording {
  // Per exchange: ReplyKey(method, request), then the masked flags handed back to the session,
  // then the reply as a piece.
  Bytes replies;                   // replies_fuzz records
  // Per exchange: the method byte, then the request payload as a piece.
  Bytes requests;                  // service_fuzz requests
  // What follows the first 4 bytes of each Exchange request longer than 4 bytes; other requests
  // add nothing here.
  std::vector<Bytes> packets;      // Exchange command packets
  // Both directions are encoded with the same sequence number, so the n-th request frame and the
  // n-th reply frame belong to one exchange.
  Bytes requestFrames, replyFrames;
};

// Hands every request to the link server and keeps what passed.
class Recorder : public qvfuzz::Answerer {
 public:
  // Neither pointer is owned. Record keeps the service and the recording on its stack for as long
  // as the recorder is installed.
  Recorder(vcam::CameraService* service, Recording* out) : service_(service), out_(out) {}
  // The request is wrapped in a frame with the next sequence number and answered by the link
  // server. Only the error and short-reply bits go back to the session, while the reply frame
  // keeps every flag. Every request is answered, so the result is always true.
  bool Answer(uint8_t method, const std::vector<uint8_t>& request, uint8_t* flags,
              std::vector<uint8_t>* reply) override {
    cl::Frame frame;
    frame.seq = seq_;
    frame.method = method;
    frame.payload = request;
    uint8_t replyFlags = 0;
    service_->Answer(frame, &replyFlags, reply);
    *flags = replyFlags & (cl::kFlagError | cl::kFlagShortReply);

    out_->replies.push_back(qvfuzz::ReplyKey(method, request));
    out_->replies.push_back(*flags);
    AddPiece(out_->replies, *reply);
    out_->requests.push_back(method);
    AddPiece(out_->requests, request);
    if (method == cl::kMethodExchange && request.size() > 4)
      out_->packets.emplace_back(request.begin() + 4, request.end());
    // The request frame always carries flags 0.
    cl::EncodeFrame(seq_, method, 0, request.data(), request.size(), &out_->requestFrames);
    cl::EncodeFrame(seq_, method, replyFlags, reply->data(), reply->size(), &out_->replyFrames);
    // seq_ is 8 bits and starts at 1, so after the 255th exchange it wraps to 0.
    ++seq_;
    return true;
  }

 private:
  vcam::CameraService* service_;
  Recording* out_;
  uint8_t seq_ = 1;
};

// Resets the scratch camera and loads its properties; a load error ends the program through Fail.
// The global answerer points at this stack-held recorder only while run() executes and is cleared
// before the service goes out of scope.
template <class Run>
Recording Record(qvfuzz::ScratchCamera& camera, Run run) {
  const auto& dir = camera.Reset();
  vcam::Properties properties;
  std::string error;
  if (!properties.Load(dir, camera.profile(), &error)) qvfuzz::Fail("make_parser_seeds", error);
  vcam::CameraService service(camera.profile(), std::move(properties), camera.Card());
  service.SetCaptureDelay(0);
  Recording recording;
  Recorder recorder(&service, &recording);
  qvfuzz::gAnswerer = &recorder;
  run();
  qvfuzz::gAnswerer = nullptr;
  return recording;
}

// A command packet's card path and name changed (the layout of the read, write and property
// requests: path at 16, name at 48).
Bytes WithName(Bytes packet, const char* path, const char* name) {
  // A packet under 64 bytes has no room for both fields and is returned unchanged.
  if (packet.size() < 64) return packet;
  // Bytes 16 to 63 are cleared first so nothing of the old path or name survives. The path is
  // capped at 31 bytes and the name at 15, so each field keeps a zero after it.
  std::fill(packet.begin() + 16, packet.begin() + 64, 0);
  std::memcpy(packet.data() + 16, path, std::min<size_t>(std::strlen(path), 31));
  std::memcpy(packet.data() + 48, name, std::min<size_t>(std::strlen(name), 15));
  return packet;
}

// Records three sessions on one scratch camera, which Record resets before each. Each session
// becomes replies, service, frame and cardstore seeds. Then come single-command cardstore seeds, a
// capture request sequence and two damaged frame streams.
void LinkSeeds() {
  qvfuzz::RegisterSessionControl();
  qvfuzz::ScratchCamera camera("qvseeds");
  std::map<std::string, Recording> sessions;
  sessions["camera"] = Record(camera, [] { qvfuzz::RunCameraReads("/DCIM/100CASIO/CIMG0001.JPG"); });
  sessions["link"] = Record(camera, [] { qvfuzz::RunLinkReads(0, 6000); });
  sessions["link-small"] = Record(camera, [] { qvfuzz::RunLinkReads(5, 100); });

  for (const auto& [name, s] : sessions) {
    Bytes replies;
    // The leading byte and 16-bit number follow how each session ran: 0x80 and 6000 for camera, 0
    // and 6000 for link, 5 and 100 for link-small (the arguments given to RunLinkReads).
    replies.push_back(name == "camera" ? 0x80 : name == "link" ? 0 : 5);
    AddU16(replies, name == "link-small" ? 100 : 6000);
    replies.insert(replies.end(), s.replies.begin(), s.replies.end());
    Put("replies", name, replies);
    Put("service", name, s.requests);
    Put("frame", name + "-requests", s.requestFrames);
    Put("frame", name + "-replies", s.replyFrames);

    Bytes all;
    // Session cardstore seed: the 16-bit value 8192, then each recorded packet as a 0 byte and the
    // packet as a piece.
    AddU16(all, 8192);
    for (const Bytes& packet : s.packets) {
      all.push_back(0);
      AddPiece(all, packet);
    }
    Put("cardstore", name, all);
  }

  // Each command alone, and pointed at what lies beside the card.
  std::map<uint16_t, Bytes> byCommand;
  // Keyed by the big-endian word at byte 8. emplace keeps the first packet seen for each key, and
  // the map visits camera, link, link-small in that order, so the camera session's packet wins a
  // tie.
  for (const auto& [name, s] : sessions)
    for (const Bytes& packet : s.packets)
      if (packet.size() >= 12) byCommand.emplace(qv::GetBE16(packet.data() + 8), packet);
  for (const auto& [command, packet] : byCommand) {
    // Only the path and name fields change, so a packet under 64 bytes gives five identical seeds.
    const std::vector<std::pair<std::string, Bytes>> variants = {
        {"", packet},
        {"-link", WithName(packet, "LINK/", "SECRET.TXT")},
        {"-symlink", WithName(packet, "SYSTEM/", "SECRET.TXT")},
        {"-climb", WithName(packet, "../outside/", "SECRET.TXT")},
        {"-dot", WithName(packet, "SYSTEM/../../", "X")},
    };
    for (const auto& [suffix, p] : variants) {
      Bytes seed;
      // Same 8192 header as the session seeds, but a 1 byte before the single packet instead of a
      // 0.
      AddU16(seed, 8192);
      seed.push_back(1);
      AddPiece(seed, p);
      Put("cardstore", "command-" + std::to_string(command) + suffix, seed);
    }
  }

  // A capture, then what the PC asks after it.
  Bytes capture;
  // Appends one request in the service seed layout: the method byte, then the payload as a piece.
  auto request = [&](uint8_t method, const Bytes& payload) {
    capture.push_back(method);
    AddPiece(capture, payload);
  };
  // An 8-byte payload: a four-character code, then the big-endian value 2.
  Bytes stil(8, 0);
  qv::PutBE32(stil.data(), qv::FourCC("stil"));
  qv::PutBE32(stil.data() + 4, 2);
  request(cl::kMethodStartCapture, stil);
  request(cl::kMethodReadStatusRecord, {});
  request(cl::kMethodListNewObjects, {});
  request(cl::kMethodListStoredObjects, {});
  Put("service", "capture", capture);

  // Frames around damage: garbage first, a broken CRC, a cut frame.
  const Bytes& frames = sessions["link"].requestFrames;
  Bytes noisy = {0x00, 0x51, 0x51, 0x4C, 0xFF};
  // At most 200 frame bytes follow the 5 leading bytes. When the result is longer than 20 bytes,
  // bit 4 of byte 20 (the 16th frame byte) is flipped.
  noisy.insert(noisy.end(), frames.begin(), frames.begin() + std::min<size_t>(frames.size(), 200));
  if (noisy.size() > 20) noisy[20] ^= 0x10;
  Put("frame", "noisy", noisy);
  // The first 40 frame bytes, or fewer if the recording is shorter.
  Put("frame", "cut", Bytes(frames.begin(), frames.begin() + std::min<size_t>(frames.size(), 40)));
}

// The card's hostile files, and requests aimed at them on the scratch card: the bombs' and the
// FIFO's thumbnails, the late clip, a camera name of 40 bytes 0xFF set and read back.
void HostileSeeds() {
  Put("hostile", "progressive-bomb.jpg", qvfuzz::ProgressiveBomb());
  Put("hostile", "scan-bomb.jpg", qvfuzz::ScanBomb());
  Put("hostile", "late-data.wav", qvfuzz::LateDataWav());

  // A 68-byte location: big-endian words 1 and 2, then the text from byte 4. The text is capped at
  // 63 bytes, so at least one zero byte follows it.
  auto spec = [](const std::string& location) {
    Bytes b(68, 0);
    qv::PutBE16(b.data(), 1);
    qv::PutBE16(b.data() + 2, 2);
    std::memcpy(b.data() + 4, location.data(), std::min<size_t>(location.size(), 63));
    return b;
  };
  Bytes thumbnails;
  // Each file gets a thumbnail read and an object-info read. The thumbnail payload is 76 bytes: a
  // code, the 68-byte location and 4 zero bytes.
  for (const char* name : {"CIMG0002.JPG", "CIMG0003.JPG", "CIMG0005.JPG", "CIMG0004.JPG"}) {
    Bytes payload(4, 0);
    qv::PutBE32(payload.data(), qv::FourCC("rthm"));
    const Bytes s = spec(std::string("2:DCIM/100QV410/") + name);
    payload.insert(payload.end(), s.begin(), s.end());
    payload.insert(payload.end(), 4, 0);
    thumbnails.push_back(cl::kMethodReadThumbnailData);
    AddPiece(thumbnails, payload);
    thumbnails.push_back(cl::kMethodReadObjectInfo);
    AddPiece(thumbnails, s);
  }
  Put("service", "hostile-pictures", thumbnails);

  Bytes name;
  // 72 bytes: code, type, then 64 bytes of text. The first 40 text bytes are 0xFF and the other 24
  // are zero, so a zero ends the text.
  Bytes record(8 + 64, 0);
  qv::PutBE32(record.data(), qv::FourCC("cmne"));
  qv::PutBE32(record.data() + 4, cl::kPropertyText);
  std::fill(record.begin() + 8, record.begin() + 8 + 40, 0xFF);
  name.push_back(cl::kMethodSetProperty);
  AddPiece(name, record);
  Bytes key(4, 0);
  qv::PutBE32(key.data(), qv::FourCC("cmne"));
  // A get of the same property follows, so the value just set is read back.
  name.push_back(cl::kMethodGetProperty);
  AddPiece(name, key);
  Put("service", "name-ff", name);

  // Command packets: a clip read (kind 2) of the late clip, the FIFO read and written.
  auto packet = [](uint16_t command, const char* file, std::vector<uint32_t> words, const Bytes& data) {
    // 64 bytes to start: byte 4 is 1, the command at 8, byte 15 is 2, the path at 16 and the name
    // at 48, as WithName expects. The words and data are appended next. Last, the first 4 bytes
    // get the count of bytes that follow them.
    Bytes p(12 + 52, 0);
    p[4] = 1;
    qv::PutBE16(p.data() + 8, command);
    p[12 + 3] = 2;
    std::memcpy(p.data() + 16, "DCIM/100QV410/", 14);
    std::memcpy(p.data() + 48, file, std::strlen(file));
    for (uint32_t w : words) {
      p.resize(p.size() + 4);
      qv::PutBE32(p.data() + p.size() - 4, w);
    }
    p.insert(p.end(), data.begin(), data.end());
    qv::PutBE32(p.data(), uint32_t(p.size() - 4));
    return p;
  };
  const std::vector<std::pair<std::string, Bytes>> packets = {
      {"sound-late-data", packet(66, "CIMG0004.JPG", {2, 0, 2048, 0}, {})},
      {"fifo-read", packet(66, "CIMG0005.JPG", {0, 0, 2048, 0}, {})},
      {"fifo-sound", packet(66, "CIMG0005.JPG", {2, 0, 2048, 0}, {})},
      {"fifo-write", packet(71, "CIMG0005.JPG", {0, 0, 2, 2}, {'h', 'i'})},
      {"fifo-properties", packet(72, "CIMG0005.JPG", {}, {})},
  };
  for (const auto& [seedName, p] : packets) {
    Bytes seed;
    AddU16(seed, 8192);
    seed.push_back(1);
    AddPiece(seed, p);
    Put("cardstore", seedName, seed);
  }
}

// Profiles are saved with vcam::Save into a scratch folder and read back as text. The keyscript,
// updatecam and crs seeds are built in memory.
void TextSeeds() {
  // Profiles: the default one as saved, with properties and a camera name, with the server's
  // keys, and a few that are refused.
  qvfuzz::ScratchDir dir("qvseeds-profile");
  vcam::Profile profile;
  std::string error;
  // Each call saves over the same profile file and reads it straight back, so each seed holds its
  // own save.
  auto saved = [&](const vcam::Profile& p, const vcam::ProfileProperties* props) {
    if (props) vcam::Save(dir.path(), p, *props, &error);
    else vcam::Save(dir.path(), p, &error);
    std::ifstream in(dir.path() / vcam::kProfileFile, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  Put("profile", "default", saved(profile, nullptr));
  vcam::Profile other = profile;
  other.model = "qv460";
  other.firmware = 0x0102030A;
  other.clockOffset = -3600;
  other.clockSettable = false;
  other.externalPower = true;
  vcam::ProfileProperties props;
  props["mcap"] = {false, 2, {}};
  props["flty"] = {true, 0, "FPX "};
  props["cmne"] = {true, 0, "HOLIDAY"};
  props["zzzz"] = {false, -5, {}};
  // The camera_name line is appended after everything Save wrote.
  Put("profile", "qv460-properties", saved(other, &props) + "camera_name = \"MY CAMERA\"\n");
  Put("profile", "bad-battery", "model = \"qv410\"\nbattery = 300\n");
  Put("profile", "bad-toml", "model = \"qv410\n[properties\n");

  // 4294967.295 seconds is 4294967295 ms, the largest 32-bit unsigned value; long-wait goes past
  // it.
  Put("keyscript", "all", "# a run\nwait 0.5\nright\nleft state 1\nkey 7 state 2 # hold\nsystem 12\n\nwait 4294967.295\r\n");
  Put("keyscript", "bad", "middle\nlefty\n");
  Put("keyscript", "long-wait", "wait 4294968\n");

  const std::string cam = qv::MakeUpdateCam("vcam 0.1");
  Put("updatecam", "made", cam);
  Put("updatecam", "notes", "VELTRA-APP update 1.0\r\nbuilt-by: vcam 0.1\r\n  \nkey:  value: more \n");
  Put("updatecam", "other-version", "VELTRA-APP update 2.0\n");
  // The made file with its last byte dropped.
  Put("updatecam", "no-line-end", cam.substr(0, cam.size() - 1));

  // Resource files: a sound and an icon, and the same broken.
  const uint8_t samples[16] = {128, 140, 150, 140, 128, 116, 106, 116, 128, 140, 150, 140, 128, 116, 106, 116};
  // A 2 by 2 image at four bytes a pixel; the last pixel's fourth byte is 0, where the other
  // pixels have 255.
  const uint8_t rgba[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 0};
  std::vector<qv::CrsResource> resources = {
      {qv::kCrsTypeSound, -1001, qv::MakeSoundResource(samples, 8000)},
      {qv::kCrsTypeSound, -1002, qv::MakeSoundResource({samples, 4}, 22050)},
      {qv::kCrsTypeIcon, -8888, qv::MakeIconResource(rgba, 2, 2)},
      {qv::FourCC("TEXT"), 1, {'h', 'i'}},
  };
  Bytes crs;
  // A build failure ends the program, since the cut and offset-wraps seeds are taken from this
  // file.
  if (!qv::BuildCrs(resources, crs, &error)) qvfuzz::Fail("make_parser_seeds", error);
  Put("crs", "good", crs);
  Bytes cut(crs.begin(), crs.begin() + 40);
  Put("crs", "cut", cut);
  Bytes wrap = crs;
  // Only this big-endian word at byte 16 differs from the good file.
  qv::PutBE32(wrap.data() + 8 + 8, 0xFFFFFFF0u);  // the first entry's offset
  Put("crs", "offset-wraps", wrap);
  Bytes empty;
  // Built from no resources, with the return value ignored; the seed is whatever BuildCrs leaves
  // in empty.
  qv::BuildCrs({}, empty, &error);
  Put("crs", "empty", empty);
}

}  // namespace

// Takes exactly one argument, the output folder; any other count prints the usage and returns 2.
// Seeds with the same names as files already there replace them.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_parser_seeds DIR\n");
    return 2;
  }
  gOut = argv[1];
  LinkSeeds();
  HostileSeeds();
  TextSeeds();
  return 0;
}
