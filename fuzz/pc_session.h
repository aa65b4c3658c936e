// The desktop program's side of a session with a camera, for the replies' fuzz target and the
// seed writer: a link control of our own kind (RemoteControl) whose byte line hands every request
// to an Answerer and delivers its reply as a well-formed frame. The session then reads what the
// PC reads from a camera: over the link itself (the link-level entry) the listings, folder
// names, file properties, file reads and lengths, and through the camera session the status,
// identity, information, picture description, thumbnail and object listings.
//
// Every check of what the PC made of the replies aborts through QV_FUZZ_CHECK.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/camlink.h"
#include "fuzz/fuzz_check.h"
#include "fwloader/controls/remote_control.h"
#include "fwloader/session/camera_session.h"
#include "fwloader/session/link_level.h"

namespace qvfuzz {

namespace cl = qv::camlink;

// Answers one request: the method, its payload (for Exchange: capacity word, then the command
// packet), the reply's extra flags and payload. False: the camera is gone.
class Answerer {
 public:
  virtual ~Answerer() = default;
  virtual bool Answer(uint8_t method, const std::vector<uint8_t>& request, uint8_t* flags,
                      std::vector<uint8_t>* reply) = 0;
};

inline Answerer* gAnswerer = nullptr;

// The key a reply is filed under: the method, or for Exchange the command's low byte (64, 66,
// 71, 72, 81, 145 lie above every method number).
inline uint8_t ReplyKey(uint8_t method, const std::vector<uint8_t>& request) {
  if (method == cl::kMethodExchange && request.size() >= 4 + 10) return request[4 + 9];
  return method;
}

// How a reply is delivered, in the bits of its flags byte above the frame's own error (2) and
// short-reply (4) flags: as a real line and a camera can get it wrong.
enum Delivery : uint8_t {
  kDamaged = 0x08,   // one bit of the frame flipped: it fails its check
  kWrongSeq = 0x10,  // the sequence number of an earlier call
  kTwice = 0x20,     // the frame sent twice
  kStale = 0x40,     // the previous reply frame sent again ahead of it
  kSilent = 0x80,    // nothing sent: the reply is lost, the PC waits its time-out and sends again
};

// The line: a request written is answered at once. A request with no reply record left finds the
// camera gone, so that no call waits for ever; one whose reply was lost, damaged or mismatched
// waits its (short) time-out and is sent again, and the retransmission takes the next record.
class SessionLine : public cl::ByteLink {
 public:
  int32_t Write(const uint8_t* data, size_t size) override {
    parser_.Feed(data, size);
    cl::Frame frame;
    while (parser_.Next(&frame)) {
      uint8_t flags = 0;
      std::vector<uint8_t> reply;
      alive_ = true;
      // A retransmission keeps its call's sequence number: what earlier tries got still counts.
      if (!seen_ || frame.seq != lastSeq_ || frame.method != lastMethod_) {
        EndCall();
        lastAnswered_ = false;
        gone_ = false;
        tries_ = 0;
      }
      ++tries_;
      seen_ = true;
      lastSeq_ = frame.seq;
      lastMethod_ = frame.method;
      if (frame.method == cl::kMethodOpenLink) {
        cl::Writer(&reply).U32(cl::kProtocolVersion);  // the greeting is not what is fuzzed
      } else if (!gAnswerer || !gAnswerer->Answer(frame.method, frame.payload, &flags, &reply)) {
        alive_ = false;
        gone_ = true;
        continue;
      }
      if (flags & kSilent) continue;
      if (reply.size() > cl::kMaxPayload) reply.resize(cl::kMaxPayload);
      const uint8_t seq = (flags & kWrongSeq) ? uint8_t(frame.seq - 1 - (reply.empty() ? 0 : reply[0] % 8)) : frame.seq;
      std::vector<uint8_t> bytes;
      cl::EncodeFrame(seq, frame.method, uint8_t(cl::kFlagReply | (flags & (cl::kFlagError | cl::kFlagShortReply))),
                      reply.data(), reply.size(), &bytes);
      if (flags & kDamaged) bytes[bytes.size() / 2] ^= uint8_t(1u << (bytes.size() % 8));
      if ((flags & kStale) && !previous_.empty()) pending_.insert(pending_.end(), previous_.begin(), previous_.end());
      pending_.insert(pending_.end(), bytes.begin(), bytes.end());
      if (flags & kTwice) pending_.insert(pending_.end(), bytes.begin(), bytes.end());
      if (seq == frame.seq && !(flags & kDamaged)) lastAnswered_ = true;
      previous_ = std::move(bytes);
    }
    return 0;
  }
  int32_t Read(uint8_t* into, size_t size, int) override {
    if (pending_.empty()) return alive_ ? 0 : cl::kLinkPeerGone;
    const size_t n = std::min(size, pending_.size());
    std::memcpy(into, pending_.data(), n);
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(n));
    return int32_t(n);
  }
  // Calls since BeginOperation that the PC ended early without a whole reply of their own among
  // what was delivered: no frame of their sequence number, none undamaged, the camera still
  // there, and fewer tries than the link makes. The PC took something else for the reply.
  void BeginOperation() {
    EndCall();
    wronglyTaken_ = 0;
    seen_ = false;
  }
  int WronglyTaken() {
    EndCall();
    seen_ = false;
    return wronglyTaken_;
  }

 private:
  cl::FrameParser parser_;
  std::vector<uint8_t> pending_, previous_;
  void EndCall() {
    if (seen_ && !lastAnswered_ && !gone_ && tries_ < cl::TimingFromEnvironment().retries + 1) ++wronglyTaken_;
    seen_ = false;
  }
  bool alive_ = true, seen_ = false, lastAnswered_ = false, gone_ = false;
  int tries_ = 0, wronglyTaken_ = 0;
  uint8_t lastSeq_ = 0, lastMethod_ = 0;
};

inline SessionLine* gLine = nullptr;

// No call may end before its tries are spent unless a whole reply of its own sequence number was
// delivered or the camera went: a damaged, stale, repeated or mismatched frame taken for a reply
// is a fault, whatever the operation then reports.
inline void BeginOperation() {
  if (gLine) gLine->BeginOperation();
}
inline void CheckAnswered(const char* what, int32_t) {
  QV_FUZZ_CHECK("replies_fuzz", !gLine || gLine->WronglyTaken() == 0,
                std::string(what) + ": a call ended on a frame that was not its reply");
}

class SessionControl : public fwl::controls::RemoteControl {
 protected:
  bool TakesPort() const override { return true; }
  bool TakesRate() const override { return true; }
  int32_t Connect() override {
    auto line = std::make_unique<SessionLine>();
    gLine = line.get();
    cl::LinkTiming timing;
    timing.retries = 0;
    const int32_t rc = Hello(line.get(), timing, 115200, 1);
    if (rc != cl::kLinkOk) return rc;
    line_ = std::move(line);
    portInUse_ = 1;
    rateInUse_ = 115200;
    return cl::kLinkOk;
  }
};

inline void RegisterSessionControl() {
  static bool done = false;
  if (done) return;
  done = true;
  // A lost or mismatched reply costs 3 ms, not a second: the retransmissions run, the fuzzing
  // hardly waits, and a reply waiting on the line is still read before its try's time is up
  // (the link counts what is left of a try in whole milliseconds).
  ::setenv("QVCAM_LINK_TIMEOUT_MS", "3", 1);
  fwl::RegisterControlClass(fwl::kSerialControlClass, [] { return std::make_unique<SessionControl>(); });
}

constexpr const char* kSessionTarget = "replies_fuzz";

inline bool Ended(const char* text, size_t bytes) { return strnlen(text, bytes) < bytes; }

inline void CheckEntries(const char* what, int32_t rc, int32_t count, const fwl::ObjectEntry* entries) {
  QV_FUZZ_CHECK(kSessionTarget, count >= 0, std::string(what) + ": negative count");
  if (rc != 0) return;
  QV_FUZZ_CHECK(kSessionTarget, count == 0 || entries != nullptr, std::string(what) + ": no array");
  for (int32_t i = 0; i < count; ++i) {
    QV_FUZZ_CHECK(kSessionTarget, Ended(entries[i].path, sizeof entries[i].path) &&
                                      Ended(entries[i].name, sizeof entries[i].name),
                  std::string(what) + ": a text without its end");
  }
}

inline fwl::ObjectSpec Spec(const char* location) {
  fwl::ObjectSpec spec{};
  spec.word1 = 1;
  spec.word2 = 2;
  std::snprintf(spec.location, sizeof spec.location, "%s", location);
  return spec;
}

// The reads over a plain link (and one write). start rotates their order, so that each can meet the replies
// first.
inline void RunLinkReads(unsigned start, uint16_t downloadCapacity) {
  fwl::CameraLink link;
  link.SetLinkType(fwl::kLinkSerial);
  if (link.Open(true) != 0) return;
  constexpr unsigned kReads = 10;
  for (unsigned k = 0; k < kReads; ++k) {
    BeginOperation();
    switch ((start + k) % kReads) {
      case 0: {
        int32_t count = 0;
        fwl::ObjectEntry* entries = nullptr;
        const int32_t rc = fwl::ListFileEntries(link, &count, &entries);
        CheckEntries("file entries", rc, count, entries);
        CheckAnswered("file entries", rc);
        fwl::ReleaseMemory(entries);
        break;
      }
      case 1: {
        int32_t count = 0;
        fwl::ObjectEntry* entries = nullptr;
        const int32_t rc = fwl::ListFolderEntries(link, &count, &entries, true);
        CheckEntries("folder entries", rc, count, entries);
        fwl::ReleaseMemory(entries);
        break;
      }
      case 2: {
        const fwl::ObjectSpec spec = Spec("2:SYSTEM/UPDATE.CAM");
        int32_t count = 0;
        fwl::PropertyItem* items = nullptr;
        const int32_t rc = fwl::GetFilePropertyItems(link, &spec, &count, &items);
        CheckAnswered("property items", rc);
        QV_FUZZ_CHECK(kSessionTarget, count >= 0 && (rc != 0 || count == 0 || items), "property items");
        for (int32_t i = 0; rc == 0 && i < count; ++i) {
          char text[40];
          fwl::PropertyItemText(items[i], text, sizeof text);
          QV_FUZZ_CHECK(kSessionTarget, Ended(text, sizeof text), "property text");
        }
        fwl::ReleaseMemory(items);
        break;
      }
      case 3: {
        const fwl::ObjectSpec spec = Spec("2:DCIM/100CASIO/CIMG0001.JPG");
        uint32_t record[3] = {};
        fwl::LookUpFileSize(link, &spec, record);
        fwl::ObjectEntry* entry = nullptr;
        fwl::GetObjectTimestamp(link, &spec, &entry);
        fwl::ReleaseMemory(entry);
        break;
      }
      case 4: {
        int32_t length = -7;
        const int32_t rc = fwl::QueryFileLength(link, fwl::kKindFile, "/SYSTEM/UPDATE.CAM", &length);
        CheckAnswered("file length", rc);
        QV_FUZZ_CHECK(kSessionTarget, rc != 0 || length >= 0, "a negative file length");
        break;
      }
      case 5: {
        // The buffer is exactly as large as the capacity given, so that a read past it is caught.
        const int32_t capacity = downloadCapacity;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(capacity) + (capacity == 0)]);
        fwl::DownloadFile(link, fwl::kKindFile, "/SYSTEM/UPDATE.CAM", buffer.get(), &capacity,
                          nullptr, nullptr);
        break;
      }
      case 6: {
        int32_t files = -1, extra = -1, folders = -1;
        fwl::CountObjects(link, &files, &extra, &folders);
        break;
      }
      case 7: {
        int32_t count = 0;
        fwl::FolderNameRecord* folders = nullptr;
        const int32_t rc = fwl::ListFolderNames(link, &count, &folders);
        CheckAnswered("folder names", rc);
        QV_FUZZ_CHECK(kSessionTarget, count >= 0 && (rc != 0 || count == 0 || folders), "folder names");
        for (int32_t i = 0; rc == 0 && i < count; ++i)
          QV_FUZZ_CHECK(kSessionTarget, Ended(folders[i].name, sizeof folders[i].name), "folder name");
        fwl::ReleaseMemory(folders);
        break;
      }
      case 8: {
        int32_t length = 0;
        fwl::QueryFileLength(link, fwl::kKindAudio, "/DCIM/100CASIO/CIMG0001.JPG", &length);
        break;
      }
      case 9: {
        // A write reads only the short replies to its blocks.
        static const uint8_t kBytes[6000] = {1, 2, 3};
        const int32_t length = sizeof kBytes;
        CheckAnswered("write", fwl::UploadFile(link, fwl::kKindFile, "/SYSTEM/FUZZ.BIN", kBytes, &length, nullptr, nullptr));
        break;
      }
    }
    CheckAnswered("a read", 0);
  }
  link.Open(false);
}

// The camera object's reads through the session: open, status, information, the picture's
// description (the object's own lookup) and thumbnail, the object listing into exactly the
// records counted, close.
inline void RunCameraReads(const char* picture) {
  fwl::CCameraSession session;
  if (!session.Open(fwl::MakeConnection(fwl::kLinkSerial, 0, 0)).Ok()) return;
  QV_FUZZ_CHECK(kSessionTarget, session.ModelCode() == 110 || session.ModelCode() == 111,
                "model after opening");

  fwl::CameraStatus status;
  session.ReadCameraStatus(&status);

  char nameBuffer[fwl::cam::kCameraNameBytes];
  std::memset(nameBuffer, 'x', sizeof nameBuffer);
  fwl::cam::CameraInfoBlock info{};
  if (session.ReadCameraInfo(nameBuffer, &info).Ok())
    QV_FUZZ_CHECK(kSessionTarget, Ended(nameBuffer, sizeof nameBuffer), "camera name without its end");

  fwl::PictureDescription description;
  if (session.LookUpPicture(picture, &description).Ok()) {
    const fwl::cam::PictureEntry& e = description.entry;
    QV_FUZZ_CHECK(kSessionTarget, Ended(e.name, sizeof e.name), "picture name");
    QV_FUZZ_CHECK(kSessionTarget, e.rgbSize >= 0, "negative picture size");
    const int64_t thumb = int64_t(e.thumbnailWidth) * e.thumbnailHeight * 3;
    if (e.thumbnailWidth > 0 && e.thumbnailHeight > 0 && thumb <= (1 << 20)) {
      std::unique_ptr<uint8_t[]> rgb(new uint8_t[size_t(thumb)]);
      session.ReadThumbnailByLookUp(picture, rgb.get());
    }
  }

  // Exactly as many records as counted: a listing that now holds more must not write past.
  std::vector<fwl::cam::ObjectRecord> records;
  session.ListObjectsByCount(&records, 4096);
  session.Close();
}

}  // namespace qvfuzz
