// vcam serve: the link server's methods, its frame cache, and the loop over a pseudo-terminal
// and a local socket.
#include "vcam/serve.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "common/byteorder.h"
#include "common/camlink_publish.h"
#include "vcam/media.h"
#include "vcam/vcam.h"

namespace vcam {
namespace fs = std::filesystem;
namespace cl = qv::camlink;

namespace {

// An ObjectSpec from the PC. Its location must end inside its field: a location filled to the
// last byte is refused rather than cut, which could name another object.
bool TakeSpec(cl::Reader& r, CardObject* o) {
  char location[cl::kLocationBytes];
  if (!r.U16(&o->word1) || !r.U16(&o->word2) || !r.Bytes(location, sizeof location)) return false;
  const size_t n = strnlen(location, sizeof location);
  if (n == sizeof location) return false;
  o->location.assign(location, n);
  return true;
}

void PutSpec(cl::Writer& w, const CardObject& o) {
  w.U16(o.word1);
  w.U16(o.word2);
  w.Text(o.location.c_str(), cl::kLocationBytes);
}

void PutWords(cl::Writer& w, const uint32_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i) w.U32(words[i]);
}

// One page of an object list: the count, at most kListPageObjects objects from `first`, and the
// number of objects that follow the page.
void PutObjectPage(cl::Writer& w, const std::vector<CardObject>& objects, size_t first,
                   size_t followingElsewhere = 0) {
  const size_t from = std::min(first, objects.size());
  const size_t count = std::min(objects.size() - from, cl::kListPageObjects);
  w.U32(uint32_t(count));
  for (size_t i = from; i < from + count; ++i) PutSpec(w, objects[i]);
  w.U32(uint32_t(objects.size() - from - count + followingElsewhere));
}

// The index of the first object a list request wants; a request without one wants the first page.
bool TakeFirst(cl::Reader& r, size_t* first) {
  *first = 0;
  if (r.Left() == 0) return true;
  uint32_t v = 0;
  if (!r.U32(&v)) return false;
  *first = v;
  return true;
}

// A property record from the PC: key, type, and a 64-byte value holding a number or a text.
bool TakeProperty(cl::Reader& r, uint32_t* key, PropertyValue* v) {
  if (!r.U32(key) || !r.U32(&v->type) || r.Left() < cl::kPropertyValueBytes) return false;
  if (v->type == cl::kPropertyText) {
    char text[cl::kPropertyValueBytes];
    r.Text(text, sizeof text);
    v->text = text;
  } else {
    r.I32(&v->number);
  }
  return true;
}

}  // namespace

// ---- Methods -----------------------------------------------------------------------------------
const CameraService::MethodHandler CameraService::kMethods[] = {
    {cl::kMethodOpenLink, &CameraService::OpenLink},
    {cl::kMethodQueryClockFlag, &CameraService::QueryClockFlag},
    {cl::kMethodReadIdentity, &CameraService::ReadIdentity},
    {cl::kMethodReadStatusRecord, &CameraService::ReadStatusRecord},
    {cl::kMethodGetProperty, &CameraService::GetProperty},
    {cl::kMethodSetProperty, &CameraService::SetProperty},
    {cl::kMethodCommitProperty, &CameraService::CommitProperty},
    {cl::kMethodResetProperty, &CameraService::ResetProperty},
    {cl::kMethodStartCapture, &CameraService::StartCapture},
    {cl::kMethodCaptureControl, &CameraService::CaptureControl},
    {cl::kMethodListStoredObjects, &CameraService::ListStoredObjects},
    {cl::kMethodReadObjectInfo, &CameraService::ReadObjectInfo},
    {cl::kMethodDeleteObject, &CameraService::DeleteObject},
    {cl::kMethodReadThumbnailData, &CameraService::ReadThumbnailData},
    {cl::kMethodListNewObjects, &CameraService::ListNewObjects},
    {cl::kMethodPrepareFolder, &CameraService::PrepareFolder},
    {cl::kMethodPlaceInFolder, &CameraService::PlaceInFolder},
    {cl::kMethodGetClock, &CameraService::GetClock},
    {cl::kMethodSetClock, &CameraService::SetClock},
    {cl::kMethodSendClosingValue, &CameraService::TakeValue},
    {cl::kMethodListExtraObjects, &CameraService::ListExtraObjects},
    {cl::kMethodApplyToObject, &CameraService::ApplyToObject},
    {cl::kMethodExchange, &CameraService::Exchange},
};

CameraService::CameraService(const Profile& profile, Properties properties, const fs::path& card)
    : profile_(profile), properties_(std::move(properties)), card_(card, profile.cardInserted),
      dir_(card.parent_path()) {}

void CameraService::Answer(const cl::Frame& request, uint8_t* flags, std::vector<uint8_t>* payload) {
  payload->clear();
  FinishCapture();
  Call call(request, payload);
  int32_t rc = cl::kLinkRefused;  // a method we do not know
  for (const MethodHandler& m : kMethods) {
    if (m.method == request.method) {
      rc = (this->*m.handler)(call);
      break;
    }
  }
  *flags = cl::kFlagReply;
  if (rc != cl::kLinkOk) {
    payload->clear();
    cl::Writer(payload).I32(rc);
    *flags |= cl::kFlagError;
  } else if (call.shortReply) {
    payload->clear();
    *flags |= cl::kFlagShortReply;
  }
}

int32_t CameraService::OpenLink(Call& c) {
  uint8_t open = 0;
  uint32_t rate = 0, port = 0, version = 0;
  if (!c.in.U8(&open) || !c.in.U32(&rate) || !c.in.U32(&port) || !c.in.U32(&version))
    return cl::kLinkBadArgument;
  if (open) {
    // A rate no line runs at is not taken: a pacing of a few bits a second would stall the
    // server for everyone.
    if (rate >= 300 && rate <= 4000000) rate_ = rate;
    properties_.SetLine(rate_, port);
  }
  c.out.U32(cl::kProtocolVersion);
  return cl::kLinkOk;
}

int32_t CameraService::QueryClockFlag(Call& c) {
  c.out.U8(profile_.clockSettable ? 1 : 0);
  return cl::kLinkOk;
}

int32_t CameraService::ReadIdentity(Call& c) {
  const RecordWords words = IdentityRecord(profile_);
  PutWords(c.out, words.data(), words.size());
  return cl::kLinkOk;
}

int32_t CameraService::ReadStatusRecord(Call& c) {
  const RecordWords words = StatusRecord(profile_, card_.Counts(), uint32_t(card_.NewObjectCount()));
  PutWords(c.out, words.data(), words.size());
  return cl::kLinkOk;
}

int32_t CameraService::GetProperty(Call& c) {
  uint32_t key = 0;
  PropertyValue v;
  if (!c.in.U32(&key)) return cl::kLinkBadArgument;
  if (!properties_.Get(key, &v)) return cl::kLinkRefused;
  c.out.U32(key);
  c.out.U32(v.type);
  if (v.type == cl::kPropertyText) {
    c.out.Text(v.text.c_str(), cl::kPropertyValueBytes);
  } else {
    c.out.I32(v.number);
    c.out.Fill(0, cl::kPropertyValueBytes - 4);
  }
  return cl::kLinkOk;
}

int32_t CameraService::SetProperty(Call& c) {
  uint32_t key = 0;
  PropertyValue v;
  if (!TakeProperty(c.in, &key, &v)) return cl::kLinkBadArgument;
  return properties_.Set(key, v);
}

// Any known key is accepted; the value was kept when it was set.
int32_t CameraService::CommitProperty(Call& c) {
  uint32_t key = 0;
  PropertyValue v;
  if (!TakeProperty(c.in, &key, &v)) return cl::kLinkBadArgument;
  return properties_.Commit(key);
}

int32_t CameraService::ResetProperty(Call& c) {
  uint32_t key = 0;
  uint8_t flag = 0;
  if (!c.in.U32(&key) || !c.in.U8(&flag)) return cl::kLinkBadArgument;
  return properties_.Reset(key);
}

// A still picture ('stil', capture mode 0) or a time-lapse series ('timr', capture mode 2): the
// value goes back at once, the first picture appears after the capture delay. A capture started
// while another is under way replaces it.
int32_t CameraService::StartCapture(Call& c) {
  uint32_t tag = 0;
  int32_t value = 0;
  if (!c.in.U32(&tag) || !c.in.I32(&value)) return cl::kLinkBadArgument;
  PropertyValue mode;
  const bool hasMode = properties_.Get(qv::FourCC("mcap"), &mode);
  Capture capture;
  if (tag == qv::FourCC("stil")) {
    if (hasMode && mode.number != 0) return cl::kLinkBadArgument;
  } else if (tag == qv::FourCC("timr")) {
    if (!hasMode || mode.number != 2) return cl::kLinkBadArgument;
    // The series' settings are taken as it starts. A count or interval the camera's own checks
    // would not let through is refused: an interval of 0 would make the whole series at once.
    PropertyValue count, interval;
    if (!properties_.Get(qv::FourCC("tcnt"), &count) || !properties_.Get(qv::FourCC("tldy"), &interval) ||
        count.number < 2 || count.number > 1000 || interval.number < 20 || interval.number > 86400)
      return cl::kLinkBadArgument;
    capture.series = true;
    capture.left = count.number;
    capture.interval = std::chrono::seconds(interval.number);
    capture.size = SizeOf(qv::FourCC("tsiz"));
  } else {
    return cl::kLinkBadArgument;
  }
  if (!card_.inserted()) return cl::kLinkNoCard;
  capture.due = now_() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(std::max(0.0, captureDelay_)));
  capture_ = capture;
  if (captureDelay_ <= 0) FinishCapture();
  c.out.I32(value);
  return cl::kLinkOk;
}

// The size a size setting ('ssiz', 'tsiz') names: 1, 2, 3 are the model's sizes from the largest
// (the QV410's two are 1 and 3); any other value, the largest.
PictureSize CameraService::SizeOf(uint32_t property) const {
  const std::vector<PictureSize> sizes = PictureSizes(profile_.model);
  PropertyValue v;
  size_t which = 0;
  if (properties_.Get(property, &v)) {
    if (profile_.model == "qv460") which = v.number >= 1 && v.number <= 3 ? size_t(v.number - 1) : 0;
    else which = v.number == 3 ? 1 : 0;
  }
  return sizes[which];
}

bool CameraService::TakePicture(const std::string& folder, PictureSize size, const std::tm& taken) {
  NewPicture picture;
  picture.folder = folder;
  picture.number = HighestPictureNumber(card_.folder()) + 1;
  if (picture.number > 9999) return false;  // the card's numbers are used up: no picture
  picture.facts = FactsOfCapture(profile_.model, profile_.product, taken, size);
  std::string error;
  const std::string path = WritePicture(card_.folder(), picture, &error);
  if (!path.empty()) card_.AddNewObject("2:" + path);
  return true;
}

void CameraService::FinishCapture() {
  if (!capture_) return;
  const auto now = now_();
  if (now < capture_->due) return;
  // The camera's clock now; a picture that fell due earlier is dated back by as much.
  const time_t wallNow = time(nullptr) + time_t(profile_.clockOffset);
  while (capture_ && now >= capture_->due) {
    Capture& c = *capture_;
    const time_t when =
        wallNow - time_t(std::chrono::duration_cast<std::chrono::seconds>(now - c.due).count());
    std::tm taken{};
    localtime_r(&when, &taken);
    if (!c.series) {
      capture_.reset();
      TakePicture(OrdinaryFolder(profile_.model), SizeOf(qv::FourCC("ssiz")), taken);
      return;
    }
    if (c.folder.empty()) c.folder = NewTimeLapseFolder(card_.folder());
    if (c.folder.empty() || !TakePicture(c.folder, c.size, taken) || --c.left == 0) {
      capture_.reset();
      return;
    }
    c.due += c.interval;
  }
}

// Ends a capture: 'stil' a still picture waiting for its delay, 'timr' a time-lapse series (its
// pictures not yet due are not taken). A capture of the other kind goes on.
int32_t CameraService::CaptureControl(Call& c) {
  uint32_t tag = 0;
  int32_t value = 0;
  if (!c.in.U32(&tag) || !c.in.I32(&value)) return cl::kLinkBadArgument;
  if (tag != qv::FourCC("stil") && tag != qv::FourCC("timr")) return cl::kLinkBadArgument;
  if (capture_ && capture_->series == (tag == qv::FourCC("timr"))) capture_.reset();
  return cl::kLinkOk;
}

int32_t CameraService::TakeValue(Call& c) {
  int32_t value = 0;
  return c.in.I32(&value) ? cl::kLinkOk : cl::kLinkBadArgument;
}

// The card's objects by pages. A listing that goes on from an earlier page reads the card as that
// page saw it, so that a card that changes in between neither repeats nor skips an object.
int32_t CameraService::ListStoredObjects(Call& c) {
  size_t first = 0;
  if (!TakeFirst(c.in, &first)) return cl::kLinkBadArgument;
  const std::vector<CardObject>* objects = nullptr;
  if (int32_t rc = card_.ListObjectsFrom(first, &objects); rc != 0) return rc;
  PutObjectPage(c.out, *objects, first);
  return cl::kLinkOk;
}

// Hands over a page of the new objects; the rest wait for the next call.
int32_t CameraService::ListNewObjects(Call& c) {
  size_t first = 0;
  if (!TakeFirst(c.in, &first)) return cl::kLinkBadArgument;
  const std::vector<CardObject> taken = card_.TakeNewObjects(cl::kListPageObjects);
  PutObjectPage(c.out, taken, 0, card_.NewObjectCount());
  return cl::kLinkOk;
}

int32_t CameraService::ListExtraObjects(Call& c) {
  size_t first = 0;
  if (!TakeFirst(c.in, &first)) return cl::kLinkBadArgument;
  PutObjectPage(c.out, {}, 0);
  return cl::kLinkOk;
}

int32_t CameraService::ReadObjectInfo(Call& c) {
  CardObject spec;
  RecordWords words{};
  if (!TakeSpec(c.in, &spec)) return cl::kLinkBadArgument;
  if (int32_t rc = card_.ObjectInfo(spec.location, &words); rc != 0) return rc;
  PutWords(c.out, words.data(), cl::kObjectInfoWords);
  return cl::kLinkOk;
}

int32_t CameraService::DeleteObject(Call& c) {
  CardObject spec;
  if (!TakeSpec(c.in, &spec)) return cl::kLinkBadArgument;
  return card_.DeleteObject(spec.location);
}

int32_t CameraService::ReadThumbnailData(Call& c) {
  uint32_t tag = 0;
  int32_t flags = 0;
  CardObject spec;
  if (!c.in.U32(&tag) || !TakeSpec(c.in, &spec) || !c.in.I32(&flags)) return cl::kLinkBadArgument;
  // The thumbnail is made from the picture itself; anything but a JPEG has none.
  constexpr size_t kLargestPicture = 32u << 20;
  std::vector<uint8_t> jpeg, thumbnail;
  if (int32_t rc = card_.ReadWhole(spec.location, kLargestPicture, &jpeg); rc != 0) return rc;
  int width = 0, height = 0;
  std::string error;
  if (!MakeThumbnail(jpeg, &thumbnail, &width, &height, &error)) return cl::kLinkBadArgument;
  c.out.U32(uint32_t(thumbnail.size()));
  c.out.Bytes(thumbnail.data(), thumbnail.size());
  return cl::kLinkOk;
}

int32_t CameraService::PrepareFolder(Call& c) {
  CardObject spec;
  if (!TakeSpec(c.in, &spec)) return cl::kLinkBadArgument;
  return card_.MakeFolder(spec.location);
}

int32_t CameraService::PlaceInFolder(Call& c) {
  CardObject folder, spec;
  uint32_t count = 0;
  if (!TakeSpec(c.in, &folder) || !c.in.U32(&count) || count > c.in.Left() / cl::kSpecBytes)
    return cl::kLinkBadArgument;
  // A folder named alone, as the PC names the folders it creates, renames and fills, is one of
  // the camera's picture folders: DCIM/NAME/, where it keeps every folder of pictures.
  if (folder.location.find(':') == std::string::npos &&
      folder.location.find('/') == std::string::npos && !folder.location.empty())
    folder.location = "2:DCIM/" + folder.location + "/";
  if (count == 0) return card_.MakeFolder(folder.location);
  for (uint32_t k = 0; k < count; ++k) {
    if (!TakeSpec(c.in, &spec)) return cl::kLinkBadArgument;
    if (int32_t rc = card_.MoveInto(folder.location, spec.location); rc != 0) return rc;
  }
  return cl::kLinkOk;
}

int32_t CameraService::GetClock(Call& c) {
  const time_t now = time(nullptr) + time_t(profile_.clockOffset);
  std::tm tm{};
  localtime_r(&now, &tm);
  for (int v : {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec})
    c.out.I32(v);
  return cl::kLinkOk;
}

int32_t CameraService::SetClock(Call& c) {
  int32_t f[cl::kClockFields];
  for (int32_t& v : f)
    if (!c.in.I32(&v)) return cl::kLinkBadArgument;
  if (f[0] < 1970 || f[0] > 2099 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] < 0 ||
      f[3] > 23 || f[4] < 0 || f[4] > 59 || f[5] < 0 || f[5] > 59)
    return cl::kLinkBadArgument;
  std::tm tm{};
  tm.tm_year = f[0] - 1900;
  tm.tm_mon = f[1] - 1;
  tm.tm_mday = f[2];
  tm.tm_hour = f[3];
  tm.tm_min = f[4];
  tm.tm_sec = f[5];
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  if (t == time_t(-1)) return cl::kLinkBadArgument;
  if (!profile_.clockSettable) return cl::kLinkRefused;
  const int64_t offset = int64_t(t) - int64_t(time(nullptr));
  // The offset is kept in the camera's profile, so that the clock holds across restarts.
  std::error_code ec;
  if (fs::exists(dir_ / kProfileFile, ec)) {
    Profile current;
    std::string error;
    if (!Load(dir_, &current, &error)) return cl::kLinkCardError;
    current.clockOffset = offset;
    if (!Save(dir_, current, &error)) return cl::kLinkCardError;
  }
  profile_.clockOffset = offset;
  return cl::kLinkOk;
}

int32_t CameraService::ApplyToObject(Call& c) {
  CardObject spec;
  int32_t value = 0;
  if (!TakeSpec(c.in, &spec) || !c.in.I32(&value)) return cl::kLinkBadArgument;
  return card_.Exists(spec.location);
}

int32_t CameraService::Exchange(Call& c) {
  uint32_t offered = 0;
  if (!c.in.U32(&offered) || c.in.Left() < 12) return cl::kLinkBadArgument;
  std::vector<uint8_t> reply;
  bool empty = false;
  // The reply must fit one frame, whatever capacity the PC names.
  const size_t capacity = std::min<size_t>(offered, cl::kMaxPayload - 4);
  const int32_t rc = card_.Answer(c.in.Here(), c.in.Left(), capacity, &reply, &empty);
  if (rc != cl::kLinkOk) return rc;
  if (empty) {
    c.shortReply = true;
    return cl::kLinkOk;
  }
  const uint32_t length =
      reply.size() >= 4 ? std::min<uint32_t>(qv::GetBE32(reply.data()) + 4, uint32_t(reply.size()))
                        : uint32_t(reply.size());
  c.reply->reserve(4 + reply.size());
  c.out.U32(length);
  c.out.Bytes(reply.data(), reply.size());
  return cl::kLinkOk;
}

// ---- Frames and the cache ----------------------------------------------------------------------
void Responder::Reset() {
  parser_.Clear();
  cached_ = false;
  cachedReply_.clear();
}

void Responder::Receive(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  Feed(data, size);
  while (AnswerNext(out)) {
  }
}

void Responder::Feed(const uint8_t* data, size_t size) { parser_.Feed(data, size); }

void Responder::GiveUpPending() { parser_.SkipPending(); }

bool Responder::AnswerNext(std::vector<uint8_t>* out) {
  cl::Frame frame;
  for (;;) {
    if (!parser_.Next(&frame)) return false;
    if (!(frame.flags & cl::kFlagReply)) break;  // our own kind of traffic echoed back: ignore
  }
  if (frame.method != cl::kMethodOpenLink && cached_ && frame.seq == cachedSeq_ &&
      frame.method == cachedMethod_ && frame.crc == cachedCrc_) {
    ++answeredFromCache;
    if (trace_) trace_(false, frame, {});
    out->insert(out->end(), cachedReply_.begin(), cachedReply_.end());
    return true;
  }
  if (trace_) trace_(false, frame, {});
  uint8_t flags = 0;
  std::vector<uint8_t> payload;
  service_->Answer(frame, &flags, &payload);
  std::vector<uint8_t> reply;
  if (!cl::EncodeFrame(frame.seq, frame.method, flags, payload.data(), payload.size(), &reply)) {
    payload.clear();
    cl::Writer(&payload).I32(cl::kLinkOutOfMemory);
    cl::EncodeFrame(frame.seq, frame.method, cl::kFlagReply | cl::kFlagError, payload.data(),
                    payload.size(), &reply);
  }
  if (trace_) {
    cl::Frame sent;
    sent.seq = frame.seq;
    sent.method = frame.method;
    sent.flags = flags;
    trace_(true, sent, reply);
  }
  cached_ = frame.method != cl::kMethodOpenLink;
  cachedSeq_ = frame.seq;
  cachedMethod_ = frame.method;
  cachedCrc_ = frame.crc;
  cachedReply_ = reply;
  out->insert(out->end(), reply.begin(), reply.end());
  return true;
}

// ---- The loop ----------------------------------------------------------------------------------
namespace {

int gWakeWrite = -1;
std::atomic<bool> gStop{false};

void OnSignal(int) {
  gStop = true;
  if (gWakeWrite >= 0) {
    const char c = 's';
    [[maybe_unused]] ssize_t n = ::write(gWakeWrite, &c, 1);
  }
}

class TraceFile {
 public:
  bool Open(const fs::path& file) {
    out_.open(file, std::ios::trunc);
    return bool(out_);
  }
  bool on() const { return out_.is_open(); }
  // One line per frame: direction, sequence number, method (and command), size, bytes in hex.
  void Write(bool reply, const cl::Frame& f, const std::vector<uint8_t>& bytes) {
    if (!on()) return;
    std::vector<uint8_t> frame = bytes;
    if (!reply) cl::EncodeFrame(f.seq, f.method, f.flags, f.payload.data(), f.payload.size(), &frame);
    out_ << (reply ? "< " : "> ") << "seq " << int(f.seq) << " " << cl::MethodName(f.method);
    if (!reply && f.method == cl::kMethodExchange && f.payload.size() >= 14) {
      const uint16_t command = qv::GetBE16(f.payload.data() + 4 + 8);
      out_ << " " << command << " " << cl::CommandName(command);
    }
    if (reply) {
      if (f.flags & cl::kFlagError) out_ << " error";
      if (f.flags & cl::kFlagShortReply) out_ << " empty reply";
    }
    out_ << " bytes " << frame.size() << ":";
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(frame.size() * 3);
    for (uint8_t b : frame) {
      hex += ' ';
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    out_ << hex << "\n";
  }
  // A line of its own for what the line's noise did to a frame, marked "!".
  void Note(const std::string& text) {
    if (on()) out_ << "! " << text << "\n";
  }
  void Flush() {
    if (on()) out_.flush();
  }

 private:
  std::ofstream out_;
};

// Paces a line at a rate of 10 bits a byte (8N1). Requests and replies take turns, so one
// schedule serves both directions: a reply's bytes follow the request's on the line's clock.
class Pacer {
 public:
  // `continuing`: the bytes follow the previous ones of the same reply, which keep their
  // schedule even when the server woke late (a busy machine), so that a reply takes as long as on
  // the wire and no longer; the PC's wait for it is budgeted from the wire's time.
  void Pace(size_t bytes, uint32_t rate, bool continuing = false) {
    using namespace std::chrono;
    // A line that has been busy up to now keeps its schedule, so that the sleeps' overshoot is
    // not added to every chunk; a line idle for longer than that starts afresh.
    const auto now = steady_clock::now();
    if (!continuing && free_ + milliseconds(2) < now) free_ = now;
    free_ += microseconds(int64_t(bytes) * 10'000'000 / rate);
    while (!gStop && steady_clock::now() < free_)
      std::this_thread::sleep_until(std::min(free_, steady_clock::now() + milliseconds(50)));
  }

 private:
  std::chrono::steady_clock::time_point free_{};
};

// A frame that has not come whole after this long without bytes is given up, and the search
// for a frame starts again after its first byte: a program killed mid-frame, or a damaged head
// claiming a long payload, would otherwise swallow the next program's requests as its payload.
// Shorter than the PC's reply time-out, so that its first try is answered; the sender writes a
// frame's bytes at once, so a frame still on its way is not given up.
constexpr auto kFrameGiveUp = std::chrono::milliseconds(150);
// Socket connections served at once; one more takes the place of the one quiet the longest,
// which is closed. Each holds at most a frame's bytes and the last reply.
constexpr size_t kMaxConnections = 16;

struct Client {
  int fd = -1;
  bool pty = false;
  std::unique_ptr<Responder> responder;
  Pacer line;
  std::chrono::steady_clock::time_point lastBytes{};
};

// Bytes waiting to be read from the connection.
bool InputWaiting(const Client& c) {
  pollfd p{c.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Writes all of bytes, waiting a bounded time for a slow reader; a reader that takes nothing for
// that long is gone and its reply is dropped (it retransmits if it is still there). On a paced
// line the rest of a reply is given up (*sent tells how much went) as soon as the PC sends
// again: it waits for one reply at a time, so it has stopped waiting for this one, and the line
// is not held for hundreds of milliseconds a kilobyte for nobody.
bool WriteAll(Client& c, const std::vector<uint8_t>& bytes, bool throttle, uint32_t rate,
              size_t* sent = nullptr) {
  size_t at = 0;
  const size_t chunk = throttle ? 64 : bytes.size();
  if (sent) *sent = bytes.size();
  while (at < bytes.size() && !gStop) {
    const size_t n = std::min(chunk, bytes.size() - at);
    if (throttle && InputWaiting(c)) {
      if (sent) *sent = at;
      return true;
    }
    if (throttle) c.line.Pace(n, rate, at > 0);
    size_t done = 0;
    while (done < n) {
      ssize_t w = c.pty ? ::write(c.fd, bytes.data() + at + done, n - done)
                        : ::send(c.fd, bytes.data() + at + done, n - done, MSG_NOSIGNAL);
      if (w > 0) {
        done += size_t(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{c.fd, POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0) return false;
        continue;
      }
      return false;
    }
    at += n;
  }
  return true;
}

// One run of the server: the lines it serves, their connections, and what it must undo.
struct Server {
  Server(CameraService* service, bool throttle) : service(service), throttle(throttle) {}
  CameraService* service;
  bool throttle;
  TraceFile trace;
  std::unique_ptr<LineNoise> noise;  // damage done on purpose, when asked for
  uint64_t repeats = 0;              // requests answered from a connection's cache
  int master = -1, slave = -1, listener = -1;  // the pseudo-terminal's two ends, the socket
  std::string ptyPath, socketPath;
  std::vector<Client> clients;
  fs::path published;
  int wake[2] = {-1, -1};  // written by the signal handler to end the wait
  bool catching = false;
  struct sigaction oldInt {}, oldTerm {}, oldPipe {};

  void AddClient(int fd, bool pty) {
    Client c;
    c.fd = fd;
    c.pty = pty;
    c.responder = std::make_unique<Responder>(
        service, [this](bool reply, const cl::Frame& f, const std::vector<uint8_t>& bytes) {
          trace.Write(reply, f, bytes);
        });
    clients.push_back(std::move(c));
  }
};

// The pseudo-terminal: the server keeps the line's other end open itself, so that a PC closing
// it does not hang the line up; raw, so that nothing is echoed or translated.
bool OpenSerialLine(Server& s, std::ostream& err) {
  s.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  const char* name = s.master >= 0 && ::grantpt(s.master) == 0 && ::unlockpt(s.master) == 0
                         ? ::ptsname(s.master) : nullptr;
  if (name) s.ptyPath = name;
  s.slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  termios t{};
  if (s.slave < 0 || ::tcgetattr(s.slave, &t) != 0) {
    err << "vcam serve: cannot create a pseudo-terminal: " << std::strerror(errno) << "\n";
    return false;
  }
  ::cfmakeraw(&t);
  ::cfsetspeed(&t, B115200);
  ::tcsetattr(s.slave, TCSANOW, &t);
  ::fcntl(s.master, F_SETFL, ::fcntl(s.master, F_GETFL) | O_NONBLOCK);
  s.AddClient(s.master, true);
  return true;
}

// The local socket in the runtime folder, named after the process.
bool OpenUsbLine(Server& s, std::ostream& err) {
  std::error_code ec;
  const fs::path dir = cl::RuntimeDir();
  fs::create_directories(dir, ec);
  s.socketPath = (dir / (std::to_string(::getpid()) + ".sock")).string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (s.socketPath.size() >= sizeof addr.sun_path) {
    err << "vcam serve: socket path too long: " << s.socketPath << "\n";
    s.socketPath.clear();
    return false;
  }
  std::memcpy(addr.sun_path, s.socketPath.c_str(), s.socketPath.size() + 1);
  ::unlink(s.socketPath.c_str());
  s.listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s.listener < 0 || ::bind(s.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.listener, 8) != 0) {
    err << "vcam serve: cannot listen on " << s.socketPath << ": " << std::strerror(errno) << "\n";
    return false;
  }
  return true;
}

// The lines the options ask for: --serial, --usb, or both when neither is named.
bool OpenLines(const ServeOptions& o, Server& s, std::ostream& err) {
  const bool wantSerial = o.serial || !o.usb;
  const bool wantUsb = o.usb || !o.serial;
  return (!wantSerial || OpenSerialLine(s, err)) && (!wantUsb || OpenUsbLine(s, err));
}

// SIGINT and SIGTERM end the loop through the wake pipe; a reader gone away is no signal.
bool CatchSignals(Server& s, std::ostream& err) {
  if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    err << "vcam serve: " << std::strerror(errno) << "\n";
    s.wake[0] = s.wake[1] = -1;
    return false;
  }
  gStop = false;
  gWakeWrite = s.wake[1];
  struct sigaction sa{};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &s.oldInt);
  ::sigaction(SIGTERM, &sa, &s.oldTerm);
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &s.oldPipe);
  s.catching = true;
  return true;
}

// Announces the camera in the runtime folder for the controls' search, then tells the caller
// where it listens.
bool Publish(Server& s, int com, std::ostream& out, std::ostream& err) {
  cl::Published entry;
  entry.pid = ::getpid();
  entry.serial = s.ptyPath;
  if (!s.ptyPath.empty()) entry.com = com != 0 ? com : cl::FreeComNumber();
  entry.socket = s.socketPath;
  std::string error;
  if (!cl::Publish(entry, &s.published, &error)) {
    err << "vcam serve: " << error << "\n";
    return false;
  }
  if (!s.ptyPath.empty()) out << "serial " << s.ptyPath << "\n";
  if (entry.com != 0) out << "com " << entry.com << "\n";
  if (!s.socketPath.empty()) out << "usb " << s.socketPath << "\n";
  out << "ready\n" << std::flush;
  return true;
}

// Puts the line's noise on one reply frame about to be sent: cuts it, flips its bits, holds it
// back (the server answers nothing else meanwhile); false when it is dropped.
bool DamageReply(Server& s, std::vector<uint8_t>& frame) {
  const uint8_t seq = frame.size() > cl::kOffSeq ? frame[cl::kOffSeq] : 0;
  const LineNoise::Fate f = s.noise->DamageReply(&frame);
  if (f.Damaged()) {
    std::string note = "noise: reply seq " + std::to_string(seq);
    if (f.dropped) note += " dropped";
    if (f.truncatedFrom)
      note += " cut to " + std::to_string(frame.size()) + " of " + std::to_string(f.truncatedFrom) + " bytes";
    if (f.flipped) note += " " + std::to_string(f.flipped) + " bits flipped";
    if (f.lateMs) note += " late " + std::to_string(f.lateMs) + " ms";
    s.trace.Note(note);
  }
  if (f.dropped) return false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(f.lateMs);
  while (!gStop && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  return true;
}

// Sends the replies to the requests complete so far, each before the next request is run, so
// that a burst of requests never piles up replies; false when a write failed.
bool AnswerPending(Server& s, Client& c, std::vector<uint8_t>& replies) {
  const bool pace = c.pty && s.throttle;
  const uint32_t rate = s.service->rate() ? s.service->rate() : 115200;
  bool written = true;
  for (replies.clear(); c.responder->AnswerNext(&replies); replies.clear()) {
    if (s.noise && !DamageReply(s, replies)) continue;
    if (!written) continue;
    size_t sent = 0;
    written = WriteAll(c, replies, pace, rate, &sent);
    if (sent < replies.size())
      s.trace.Note("reply seq " + std::to_string(replies.size() > cl::kOffSeq ? replies[cl::kOffSeq] : 0) +
                   " given up after " + std::to_string(sent) + " of " + std::to_string(replies.size()) +
                   " bytes: the PC sent again");
  }
  s.trace.Flush();
  return written;
}

// Answers what one connection sent; false when the connection is gone. The pseudo-terminal is
// never gone: the next PC program starts afresh on it.
bool ServeClient(Server& s, Client& c, std::vector<uint8_t>& buf, std::vector<uint8_t>& replies) {
  const bool pace = c.pty && s.throttle;
  ssize_t n = ::read(c.fd, buf.data(), pace ? 256 : buf.size());
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) return c.pty;
  const uint32_t rate = s.service->rate() ? s.service->rate() : 115200;
  if (pace) c.line.Pace(size_t(n), rate);
  if (s.noise) {
    if (const size_t flipped = s.noise->DamageReceived(buf.data(), size_t(n)))
      s.trace.Note("noise: " + std::to_string(flipped) + " bits flipped in " + std::to_string(n) +
                   " bytes received");
  }
  const uint64_t cachedBefore = c.responder->answeredFromCache;
  c.responder->Feed(buf.data(), size_t(n));
  c.lastBytes = std::chrono::steady_clock::now();
  const bool written = AnswerPending(s, c, replies);
  s.repeats += c.responder->answeredFromCache - cachedBefore;
  return written || c.pty;
}

// Gives up a frame that has waited kFrameGiveUp without bytes: drops its first byte, answers
// whatever whole frames the search then finds, and so on until nothing waits.
bool GiveUpStalled(Server& s, Client& c, std::vector<uint8_t>& replies) {
  bool written = true;
  while (c.responder->Pending()) {
    c.responder->GiveUpPending();
    written = AnswerPending(s, c, replies) && written;
  }
  return written || c.pty;
}

// How long poll may wait: until the first waiting frame is due to be given up, else for ever.
int PollTimeout(const Server& s) {
  using namespace std::chrono;
  const auto now = steady_clock::now();
  int timeout = -1;
  for (const Client& c : s.clients) {
    if (!c.responder->Pending()) continue;
    const auto left = duration_cast<milliseconds>(c.lastBytes + kFrameGiveUp - now).count() + 1;
    const int ms = left < 0 ? 0 : int(left);
    if (timeout < 0 || ms < timeout) timeout = ms;
  }
  return timeout;
}

// Waits for connections and requests until a signal stops the server.
void Loop(Server& s) {
  std::vector<uint8_t> buf(65536), replies;
  while (!gStop) {
    std::vector<pollfd> fds;
    fds.push_back({s.wake[0], POLLIN, 0});
    if (s.listener >= 0) fds.push_back({s.listener, POLLIN, 0});
    const size_t firstClient = fds.size();
    for (const Client& c : s.clients) fds.push_back({c.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), PollTimeout(s)) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (gStop) break;
    const size_t served = s.clients.size();
    const auto now = std::chrono::steady_clock::now();
    std::optional<size_t> evicted;
    if (s.listener >= 0 && (fds[1].revents & POLLIN)) {
      int fd = ::accept4(s.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      const size_t sockets = size_t(std::count_if(s.clients.begin(), s.clients.end(),
                                                  [](const Client& c) { return !c.pty; }));
      if (fd >= 0 && sockets >= kMaxConnections) {
        // Full: the socket connection that has been quiet the longest makes room, so that
        // connections left open and idle never lock a new program out.
        for (size_t k = 0; k < served; ++k) {
          const Client& c = s.clients[k];
          if (!c.pty && (!evicted || c.lastBytes < s.clients[*evicted].lastBytes)) evicted = k;
        }
      }
      if (fd >= 0) {
        s.AddClient(fd, false);
        s.clients.back().lastBytes = now;
      }
    }
    std::vector<size_t> gone;
    for (size_t k = 0; k < served; ++k) {
      Client& c = s.clients[k];
      bool alive = true;
      if (evicted == k) alive = false;
      else if (fds[k + firstClient].revents) alive = ServeClient(s, c, buf, replies);
      else if (c.responder->Pending() && now - c.lastBytes >= kFrameGiveUp)
        alive = GiveUpStalled(s, c, replies);
      if (!alive) gone.push_back(k);
    }
    for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
      ::close(s.clients[*it].fd);
      s.clients.erase(s.clients.begin() + std::ptrdiff_t(*it));
    }
  }
}

// Undoes whatever of the run was set up: the signal handlers, the wake pipe, the announcement,
// the connections, the lines and the socket's name.
void Teardown(Server& s) {
  if (s.catching) {
    ::sigaction(SIGINT, &s.oldInt, nullptr);
    ::sigaction(SIGTERM, &s.oldTerm, nullptr);
    ::sigaction(SIGPIPE, &s.oldPipe, nullptr);
    gWakeWrite = -1;
  }
  for (int& fd : s.wake)
    if (fd >= 0) ::close(std::exchange(fd, -1));
  s.trace.Flush();
  std::error_code ec;
  if (!s.published.empty()) fs::remove(s.published, ec);
  for (Client& c : s.clients)
    if (!c.pty) ::close(c.fd);
  s.clients.clear();
  for (int* fd : {&s.master, &s.slave, &s.listener})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  if (!s.socketPath.empty()) ::unlink(s.socketPath.c_str());
}

}  // namespace

int Serve(const ServeOptions& o, std::ostream& out, std::ostream& err) {
  Profile profile;
  Properties properties;
  std::string error;
  if (!Load(o.dir, &profile, &error) || !properties.Load(o.dir, profile, &error)) {
    err << error << "\n";
    return kExitFailed;
  }
  if (o.com != 0 && (o.serial || !o.usb)) {
    for (const cl::Published& p : cl::ListPublished()) {
      if (p.com != o.com) continue;
      err << "vcam serve: COM" << o.com << " is already the line of the virtual camera of process "
          << p.pid << "\n";
      return kExitFailed;
    }
  }
  CameraService service(profile, std::move(properties), o.dir / kCardFolder);
  service.SetCaptureDelay(o.captureDelay);
  Server server(&service, o.throttle);
  if (o.noise && o.noise->Any()) server.noise = std::make_unique<LineNoise>(*o.noise);
  if (o.trace && !server.trace.Open(*o.trace)) {
    err << o.trace->string() << ": cannot be written\n";
    return kExitFailed;
  }
  const bool running = OpenLines(o, server, err) && CatchSignals(server, err) &&
                       Publish(server, o.com, out, err);
  if (running) Loop(server);
  Teardown(server);
  if (!running) return kExitFailed;
  if (server.noise) out << server.noise->Summary() << " repeats=" << server.repeats << "\n";
  out << "stopped\n" << std::flush;
  return kExitOk;
}

}  // namespace vcam
