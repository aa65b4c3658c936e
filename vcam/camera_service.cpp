// The camera's service: its methods, chosen by method number, and the frame cache that answers
// a repeated request without running it again.
#include "vcam/camera_service.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <span>
#include <utility>

#include "common/byteorder.h"
#include "vcam/media.h"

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

// The most objects of one reply that pages nothing: as many as a frame holds.
constexpr size_t kWholeListObjects = (cl::kMaxPayload - 8) / cl::kSpecBytes;

// One page of an object list: the count, at most `limit` objects from `first`, and the number of
// objects that follow the page.
void PutObjectPage(cl::Writer& w, const std::vector<CardObject>& objects, size_t first,
                   size_t followingElsewhere = 0, size_t limit = cl::kListPageObjects) {
  const size_t from = std::min(first, objects.size());
  const size_t count = std::min(objects.size() - from, limit);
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

// The reply's flags for a handler's result: an error carries its code alone, a short reply
// nothing.
void SetReplyFlags(int32_t rc, bool shortReply, uint8_t* flags, std::vector<uint8_t>* payload) {
  *flags = cl::kFlagReply;
  if (rc != cl::kLinkOk) {
    payload->clear();
    cl::Writer(payload).I32(rc);
    *flags |= cl::kFlagError;
  } else if (shortReply) {
    payload->clear();
    *flags |= cl::kFlagShortReply;
  }
}

// The largest picture a thumbnail is made of.
constexpr size_t kLargestPicture = 32u << 20;

// The thumbnail's reply: its length and its bytes, made from the picture itself; anything but
// a JPEG that decodes has none.
int32_t PutThumbnail(std::span<const uint8_t> jpeg, cl::Writer& out) {
  std::vector<uint8_t> thumbnail;
  int width = 0, height = 0;
  std::string error;
  if (!MakeThumbnail(jpeg, &thumbnail, &width, &height, &error)) return cl::kLinkBadArgument;
  out.U32(uint32_t(thumbnail.size()));
  out.Bytes(thumbnail.data(), thumbnail.size());
  return cl::kLinkOk;
}

}  // namespace

// ---- Methods -----------------------------------------------------------------------------------
constexpr CameraService::MethodHandler CameraService::kMethods[] = {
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
    : profile_(profile),
      properties_(std::move(properties)),
      card_(card, profile.cardInserted),
      dir_(card.parent_path()) {
  card_.SetUnpaged(profile.unpaged, profile.listingHead);
}

void CameraService::Answer(const cl::Frame& request, uint8_t* flags, std::vector<uint8_t>* payload) {
  // The table holds every method of the link's list once, in its order.
  static_assert(cl::ListsEveryMethod(kMethods));
  payload->clear();
  later_ = {};
  FinishCapture();
  Call call(request, payload);
  int32_t rc = cl::kLinkRefused;  // a method we do not know
  for (const MethodHandler& m : kMethods) {
    if (m.method == request.method) {
      rc = (this->*m.handler)(call);
      break;
    }
  }
  SetReplyFlags(rc, call.shortReply, flags, payload);
}

bool CameraService::TakeLater(Later* work) {
  if (!later_) return false;
  *work = std::exchange(later_, {});
  return true;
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
// Unpaged, every request is answered with the whole list read afresh.
int32_t CameraService::ListStoredObjects(Call& c) {
  size_t first = 0;
  if (!TakeFirst(c.in, &first)) return cl::kLinkBadArgument;
  if (profile_.unpaged) {
    std::vector<CardObject> objects;
    if (int32_t rc = card_.ListObjects(&objects); rc != 0) return rc;
    PutObjectPage(c.out, objects, 0, 0, kWholeListObjects);
    return cl::kLinkOk;
  }
  const std::vector<CardObject>* objects = nullptr;
  if (int32_t rc = card_.ListObjectsFrom(first, &objects); rc != 0) return rc;
  PutObjectPage(c.out, *objects, first);
  return cl::kLinkOk;
}

// Hands over a page of the new objects; the rest wait for the next call.
int32_t CameraService::ListNewObjects(Call& c) {
  size_t first = 0;
  if (!TakeFirst(c.in, &first)) return cl::kLinkBadArgument;
  const size_t limit = profile_.unpaged ? kWholeListObjects : cl::kListPageObjects;
  const std::vector<CardObject> taken = card_.TakeNewObjects(limit);
  PutObjectPage(c.out, taken, 0, card_.NewObjectCount(), limit);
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
  if (!workLater_) {
    std::vector<uint8_t> jpeg;
    if (int32_t rc = card_.ReadWhole(spec.location, kLargestPicture, &jpeg); rc != 0) return rc;
    return PutThumbnail(jpeg, c.out);
  }
  // A large picture takes a good part of a second to read (tens of megabytes of new memory) and
  // to decode: both are left for later, so that other connections are answered meanwhile. The
  // card store's ReadWhole reads only what it was made with, never what requests change.
  later_ = [card = &card_, location = spec.location](uint8_t* flags,
                                                     std::vector<uint8_t>* payload) {
    payload->clear();
    std::vector<uint8_t> jpeg;
    int32_t rc = card->ReadWhole(location, kLargestPicture, &jpeg);
    cl::Writer out(payload);
    if (rc == cl::kLinkOk) rc = PutThumbnail(jpeg, out);
    SetReplyFlags(rc, false, flags, payload);
  };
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
  waiting_ = false;
  work_ = {};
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
  if (waiting_) return false;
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
  if (!script_ || !script_(frame, &flags, &payload)) service_->Answer(frame, &flags, &payload);
  std::vector<uint8_t> reply;
  if (service_->TakeLater(&work_)) {
    waiting_ = true;
    waitingFor_ = std::move(frame);
    waitingFor_.payload.clear();
    return false;
  }
  Reply(frame, flags, payload, &reply);
  out->insert(out->end(), reply.begin(), reply.end());
  return true;
}

void Responder::Finish(uint8_t flags, std::vector<uint8_t> payload, std::vector<uint8_t>* out) {
  if (!waiting_) return;
  waiting_ = false;
  work_ = {};
  std::vector<uint8_t> reply;
  Reply(waitingFor_, flags, payload, &reply);
  out->insert(out->end(), reply.begin(), reply.end());
}

void Responder::Reply(const cl::Frame& frame, uint8_t flags, std::vector<uint8_t>& payload,
                      std::vector<uint8_t>* replyOut) {
  std::vector<uint8_t>& reply = *replyOut;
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
}

}  // namespace vcam
