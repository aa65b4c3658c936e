// The control methods over the wire: arguments marshalled big-endian, pointers replaced by the
// bytes they point at (in, out or both, per method), records and arrays handed back in memory
// from malloc that the caller frees.
#include "fwloader/controls/remote_control.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "common/byteorder.h"

namespace fwl::controls {
namespace cl = qv::camlink;

namespace {

// The dispatch ids and the wire's method numbers are made from one list (common/camlink_methods.h);
// the records travel as the wire lays them out.
static_assert(kPropertyNumber == cl::kPropertyNumber && kPropertyText == cl::kPropertyText);
static_assert(kPropertyTextBytes == cl::kPropertyValueBytes);
static_assert(sizeof(PropertyRecord) == cl::kPropertyRecordBytes);
static_assert(kObjectLocationBytes == cl::kLocationBytes && sizeof(ObjectSpec) == cl::kSpecBytes);
static_assert(kIdentityWords == cl::kIdentityWords && kStatusWords == cl::kStatusWords);
static_assert(sizeof(ClockRecord) == cl::kClockFields * 4);

bool GetInt(const DispatchArg* args, size_t count, size_t i, int32_t* v) {
  if (i >= count || args[i].kind == DispatchArg::kPointer) return false;
  *v = args[i].value;
  return true;
}

template <typename T>
bool GetPtr(const DispatchArg* args, size_t count, size_t i, T** p) {
  if (i >= count || args[i].kind != DispatchArg::kPointer || !args[i].pointer) return false;
  *p = static_cast<T*>(args[i].pointer);
  return true;
}

void PutSpec(cl::Writer& w, const ObjectSpec& spec) {
  w.U16(spec.word1);
  w.U16(spec.word2);
  w.Text(spec.location, kObjectLocationBytes);
}

bool TakeSpec(cl::Reader& r, ObjectSpec* spec) {
  return r.U16(&spec->word1) && r.U16(&spec->word2) && r.Text(spec->location, kObjectLocationBytes);
}

void PutProperty(cl::Writer& w, const PropertyRecord& p) {
  w.U32(p.key);
  w.U32(p.type);
  if (p.type == kPropertyText) {
    w.Text(p.value.text, kPropertyTextBytes);
  } else {
    w.I32(p.value.number);
    w.Fill(0, kPropertyTextBytes - 4);
  }
}

bool IsStandardRate(uint32_t rate) {
  switch (rate) {
    case 1200: case 2400: case 4800: case 9600: case 19200: case 38400: case 57600:
    case 115200: case 230400:
      return true;
    default:
      return false;
  }
}

}  // namespace

cl::LinkTiming RemoteControl::ProbeTiming(uint32_t rate) {
  cl::LinkTiming t = cl::TimingFromEnvironment();
  t.retries = 0;
  t.bitRate = rate;
  if (const char* ms = std::getenv("QVCAM_PROBE_TIMEOUT_MS"); ms && *ms) {
    int v = std::atoi(ms);
    if (v > 0) t.replyTimeoutMs = v;
  } else if (t.replyTimeoutMs > 300) {
    t.replyTimeoutMs = 300;
  }
  return t;
}

int32_t RemoteControl::Hello(cl::ByteLink* line, const cl::LinkTiming& timing, uint32_t rate,
                             uint32_t port) {
  line->DiscardInput();
  std::random_device seed;
  client_ = std::make_unique<cl::LinkClient>(line, timing, uint8_t(seed()));
  std::vector<uint8_t> request, reply;
  cl::Writer w(&request);
  w.U8(1);
  w.U32(rate);
  w.U32(port);
  w.U32(cl::kProtocolVersion);
  int32_t rc = client_->Call(cl::kMethodOpenLink, request, 4, &reply);
  if (rc == cl::kLinkOk) {
    cl::Reader r(reply.data(), reply.size());
    uint32_t version = 0;
    if (!r.U32(&version) || version != cl::kProtocolVersion) rc = cl::kLinkOtherProtocol;
  }
  if (rc != cl::kLinkOk) client_.reset();
  return rc;
}

int32_t RemoteControl::Call(cl::Method method, const std::vector<uint8_t>& request,
                            size_t expectedReply, std::vector<uint8_t>* reply, uint8_t* flags) {
  if (!client_) return cl::kLinkNotOpen;
  return client_->Call(method, request, expectedReply, reply, flags);
}

int32_t RemoteControl::OpenLink(bool open) {
  if (open) {
    if (client_) return cl::kLinkOk;
    int32_t rc = Connect();
    if (rc != cl::kLinkOk) {
      client_.reset();
      line_.reset();
      return rc;
    }
    // After the greeting, the ordinary time-outs and retries apply.
    cl::LinkTiming t = cl::TimingFromEnvironment();
    t.bitRate = client_->timing().bitRate;
    client_->SetTiming(t);
    return cl::kLinkOk;
  }
  if (!client_) return cl::kLinkOk;
  // Say goodbye once; the link is closed here whether or not the camera hears it.
  std::vector<uint8_t> request{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, reply;
  cl::LinkTiming t = client_->timing();
  t.retries = 0;
  if (t.replyTimeoutMs > 200) t.replyTimeoutMs = 200;
  client_->SetTiming(t);
  client_->Call(cl::kMethodOpenLink, request, 4, &reply);
  client_.reset();
  line_.reset();
  portInUse_ = 0;
  rateInUse_ = 0;
  return cl::kLinkOk;
}

int32_t RemoteControl::GetProperty(int32_t key, PropertyRecord** out) {
  *out = nullptr;
  PropertyRecord record{};
  record.key = uint32_t(key);
  record.type = kPropertyNumber;
  if (uint32_t(key) == kPropertyBitRate || uint32_t(key) == kPropertyPortInUse) {
    // The line's own settings: the rate and port in use once open, as set before.
    const bool open = client_ != nullptr;
    record.value.number = uint32_t(key) == kPropertyBitRate ? (open ? rateInUse_ : int32_t(rate_))
                                                    : (open ? portInUse_ : int32_t(port_));
  } else {
    std::vector<uint8_t> request, reply;
    cl::Writer(&request).U32(uint32_t(key));
    int32_t rc = Call(cl::kMethodGetProperty, request, cl::kPropertyRecordBytes, &reply);
    if (rc != cl::kLinkOk) return rc;
    cl::Reader r(reply.data(), reply.size());
    uint32_t k = 0, type = 0;
    if (!r.U32(&k) || !r.U32(&type) || k != uint32_t(key)) return cl::kLinkOtherProtocol;
    record.type = type;
    if (type == kPropertyText) {
      if (!r.Text(record.value.text, kPropertyTextBytes)) return cl::kLinkOtherProtocol;
    } else if (!r.I32(&record.value.number)) {
      return cl::kLinkOtherProtocol;
    }
  }
  auto* copy = static_cast<PropertyRecord*>(std::malloc(sizeof(PropertyRecord)));
  if (!copy) return cl::kLinkOutOfMemory;
  std::memcpy(copy, &record, sizeof record);
  *out = copy;
  return cl::kLinkOk;
}

int32_t RemoteControl::SetProperty(cl::Method method, const PropertyRecord* record) {
  if (record->key == kPropertyPort || record->key == kPropertyBitRate) {
    // Settings of the line, taken before OpenLink and used by the next opening.
    if (record->type != kPropertyNumber) return cl::kLinkBadArgument;
    const int32_t v = record->value.number;
    if (record->key == kPropertyPort) {
      if (!TakesPort() || v < 0 || v > 9) return cl::kLinkBadArgument;
      if (method == cl::kMethodSetProperty) port_ = uint32_t(v);
    } else {
      if (!TakesRate() || (v != 0 && !IsStandardRate(uint32_t(v)))) return cl::kLinkBadArgument;
      if (method == cl::kMethodSetProperty) rate_ = uint32_t(v);
    }
    return cl::kLinkOk;
  }
  if (record->type != kPropertyNumber && record->type != kPropertyText &&
      (record->type < 1 || record->type > 9))
    return cl::kLinkBadArgument;
  std::vector<uint8_t> request, reply;
  cl::Writer w(&request);
  PutProperty(w, *record);
  return Call(method, request, 0, &reply);
}

// Gathers an object list page by page (docs/wire.md). Another page is asked for only after a full
// one (kListPageObjects); the stored objects' pages are asked for by their first object, and the
// new objects are handed over a page at a time, so each request asks for what still waits. A
// camera that sends its whole list in one reply is asked once, or (when the list is exactly a page
// long) twice. An object that an earlier page brought ends the list there: a camera that ignores
// the index sends its first page again. The count of objects said to follow is a hint, never a
// reason to ask again; a list that ends while the last page still announced more fails with
// kLinkListShort, one longer than kMaxListObjects with kLinkListTooLong.
int32_t RemoteControl::ListObjects(cl::Method method, int32_t* count, ObjectSpec** array) {
  *count = 0;
  *array = nullptr;
  std::vector<ObjectSpec> specs;
  std::set<std::string> earlier;  // the locations of the pages before this one
  uint32_t announced = 0;         // the objects the previous page said would follow
  for (size_t page = 0;; ++page) {
    std::vector<uint8_t> request, reply;
    cl::Writer(&request).U32(method == cl::kMethodListNewObjects ? 0 : uint32_t(specs.size()));
    int32_t rc = Call(method, request, cl::kListPageBytes, &reply);
    if (rc != cl::kLinkOk) return rc;
    cl::Reader r(reply.data(), reply.size());
    uint32_t n = 0, following = 0;
    if (!r.U32(&n) || n > r.Left() / cl::kSpecBytes)
      return cl::kLinkOtherProtocol;
    const size_t pageStart = specs.size();
    bool repeated = false;
    for (uint32_t i = 0; i < n; ++i) {
      ObjectSpec spec{};
      if (!TakeSpec(r, &spec)) return cl::kLinkOtherProtocol;
      if (earlier.count(spec.location)) {
        repeated = true;
        break;
      }
      if (specs.size() == cl::kMaxListObjects) return cl::kLinkListTooLong;
      specs.push_back(spec);
    }
    if (!repeated) r.U32(&following);  // a camera that names no following count sends it all
    // After a full page, an empty page or one of objects already brought ends the list.
    if (page > 0 && (specs.size() == pageStart || repeated)) {
      if (announced > 0) return cl::kLinkListShort;
      break;
    }
    if (n != cl::kListPageObjects) {
      if (following > 0) return cl::kLinkListShort;
      break;
    }
    for (size_t i = pageStart; i < specs.size(); ++i) earlier.insert(specs[i].location);
    announced = following;
  }
  if (specs.empty()) return cl::kLinkOk;
  auto* out = static_cast<ObjectSpec*>(std::calloc(specs.size(), sizeof(ObjectSpec)));
  if (!out) return cl::kLinkOutOfMemory;
  std::memcpy(out, specs.data(), specs.size() * sizeof(ObjectSpec));
  *count = int32_t(specs.size());
  *array = out;
  return cl::kLinkOk;
}

// Each method's handler: takes its arguments from the dispatch call, sends them and hands back
// what the reply carries. Methods that travel alike share a handler that is told which method
// it runs.
struct RemoteControl::Methods {
  using Handler = int32_t (*)(RemoteControl& c, cl::Method method, const DispatchArg* a, size_t n);
  struct Entry {
    cl::Method method;
    Handler handler;
  };

  static int32_t OpenLink(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    int32_t v = 0;
    if (!GetInt(a, n, 0, &v)) return cl::kLinkBadArgument;
    return c.OpenLink(v != 0);
  }

  static int32_t QueryClockFlag(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    bool* flag;
    if (!GetPtr(a, n, 0, &flag)) return cl::kLinkBadArgument;
    std::vector<uint8_t> reply;
    if (int32_t rc = c.Call(cl::kMethodQueryClockFlag, {}, 1, &reply); rc != 0) return rc;
    if (reply.size() < 1) return cl::kLinkOtherProtocol;
    *flag = reply[0] != 0;
    return cl::kLinkOk;
  }

  // ReadIdentity, ReadStatusRecord: a record of 32-bit words.
  static int32_t ReadWords(RemoteControl& c, cl::Method method, const DispatchArg* a, size_t n) {
    uint32_t* words;
    if (!GetPtr(a, n, 0, &words)) return cl::kLinkBadArgument;
    std::vector<uint8_t> reply;
    if (int32_t rc = c.Call(method, {}, kIdentityWords * 4, &reply); rc != 0) return rc;
    if (reply.size() != kIdentityWords * 4) return cl::kLinkOtherProtocol;
    for (size_t i = 0; i < kIdentityWords; ++i) words[i] = qv::GetBE32(&reply[i * 4]);
    return cl::kLinkOk;
  }
  static constexpr Handler ReadIdentity = ReadWords;
  static constexpr Handler ReadStatusRecord = ReadWords;

  static int32_t GetProperty(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    int32_t key = 0;
    PropertyRecord** out;
    if (!GetInt(a, n, 0, &key) || !GetPtr(a, n, 1, &out)) return cl::kLinkBadArgument;
    return c.GetProperty(key, out);
  }

  // SetProperty, CommitProperty.
  static int32_t PutProperty(RemoteControl& c, cl::Method method, const DispatchArg* a, size_t n) {
    const PropertyRecord* record;
    if (!GetPtr(a, n, 0, &record)) return cl::kLinkBadArgument;
    return c.SetProperty(method, record);
  }
  static constexpr Handler SetProperty = PutProperty;
  static constexpr Handler CommitProperty = PutProperty;

  static int32_t ResetProperty(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    int32_t key = 0, value = 0;
    if (!GetInt(a, n, 0, &key) || !GetInt(a, n, 1, &value)) return cl::kLinkBadArgument;
    std::vector<uint8_t> request, reply;
    cl::Writer w(&request);
    w.U32(uint32_t(key));
    w.U8(value != 0);
    return c.Call(cl::kMethodResetProperty, request, 0, &reply);
  }

  static int32_t StartCapture(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    int32_t mode = 0;
    int32_t* value;
    if (!GetInt(a, n, 0, &mode) || !GetPtr(a, n, 1, &value)) return cl::kLinkBadArgument;
    std::vector<uint8_t> request, reply;
    cl::Writer w(&request);
    w.U32(uint32_t(mode));
    w.I32(*value);
    if (int32_t rc = c.Call(cl::kMethodStartCapture, request, 4, &reply); rc != 0) return rc;
    cl::Reader r(reply.data(), reply.size());
    return r.I32(value) ? cl::kLinkOk : cl::kLinkOtherProtocol;
  }

  // CaptureControl (two values), SendClosingValue (one).
  static int32_t SendValues(RemoteControl& c, cl::Method method, const DispatchArg* a, size_t n) {
    int32_t v = 0, v2 = 0;
    if (!GetInt(a, n, 0, &v)) return cl::kLinkBadArgument;
    std::vector<uint8_t> request, reply;
    cl::Writer w(&request);
    w.I32(v);
    if (method == cl::kMethodCaptureControl) {
      if (!GetInt(a, n, 1, &v2)) return cl::kLinkBadArgument;
      w.I32(v2);
    }
    return c.Call(method, request, 0, &reply);
  }
  static constexpr Handler CaptureControl = SendValues;
  static constexpr Handler SendClosingValue = SendValues;

  // ListStoredObjects (with a leading argument that is always null), ListNewObjects,
  // ListExtraObjects.
  static int32_t List(RemoteControl& c, cl::Method method, const DispatchArg* a, size_t n) {
    const size_t at = method == cl::kMethodListStoredObjects ? 1 : 0;
    int32_t* count;
    ObjectSpec** array;
    if (!GetPtr(a, n, at, &count) || !GetPtr(a, n, at + 1, &array)) return cl::kLinkBadArgument;
    return c.ListObjects(method, count, array);
  }
  static constexpr Handler ListStoredObjects = List;
  static constexpr Handler ListNewObjects = List;
  static constexpr Handler ListExtraObjects = List;

  static int32_t ReadObjectInfo(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    const ObjectSpec* spec;
    uint32_t* words;
    if (!GetPtr(a, n, 0, &spec) || !GetPtr(a, n, 1, &words)) return cl::kLinkBadArgument;
    std::vector<uint8_t> request, reply;
    cl::Writer w(&request);
    PutSpec(w, *spec);
    int32_t rc = c.Call(cl::kMethodReadObjectInfo, request, cl::kObjectInfoWords * 4, &reply);
    if (rc != 0) return rc;
    if (reply.size() != cl::kObjectInfoWords * 4) return cl::kLinkOtherProtocol;
    for (size_t i = 0; i < cl::kObjectInfoWords; ++i) words[i] = qv::GetBE32(&reply[i * 4]);
    return cl::kLinkOk;
  }

  // DeleteObject, PrepareFolder (the object), ApplyToObject (the object and a value).
  static int32_t OnObject(RemoteControl& c, cl::Method method, const DispatchArg* a, size_t n) {
    const ObjectSpec* spec;
    if (!GetPtr(a, n, 0, &spec)) return cl::kLinkBadArgument;
    std::vector<uint8_t> request, reply;
    cl::Writer w(&request);
    PutSpec(w, *spec);
    if (method == cl::kMethodApplyToObject) {
      int32_t v = 0;
      if (!GetInt(a, n, 1, &v)) return cl::kLinkBadArgument;
      w.I32(v);
    }
    return c.Call(method, request, 0, &reply);
  }
  static constexpr Handler DeleteObject = OnObject;
  static constexpr Handler PrepareFolder = OnObject;
  static constexpr Handler ApplyToObject = OnObject;

  static int32_t ReadThumbnailData(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    int32_t kind = 0, flags = 0;
    const ObjectSpec* spec;
    int32_t* length;
    uint8_t** data;
    if (!GetInt(a, n, 0, &kind) || !GetPtr(a, n, 1, &spec) || !GetPtr(a, n, 2, &length) ||
        !GetPtr(a, n, 3, &data) || !GetInt(a, n, 4, &flags))
      return cl::kLinkBadArgument;
    *length = 0;
    *data = nullptr;
    std::vector<uint8_t> request, reply;
    cl::Writer w(&request);
    w.U32(uint32_t(kind));
    PutSpec(w, *spec);
    w.I32(flags);
    if (int32_t rc = c.Call(cl::kMethodReadThumbnailData, request, 16384, &reply); rc != 0)
      return rc;
    cl::Reader r(reply.data(), reply.size());
    uint32_t size = 0;
    if (!r.U32(&size) || size != r.Left()) return cl::kLinkOtherProtocol;
    auto* bytes = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!bytes) return cl::kLinkOutOfMemory;
    if (size) std::memcpy(bytes, r.Here(), size);
    *length = int32_t(size);
    *data = bytes;
    return cl::kLinkOk;
  }

  static int32_t PlaceInFolder(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    const ObjectSpec* folder;
    const ObjectSpec* array = nullptr;
    int32_t count = 0;
    if (!GetPtr(a, n, 0, &folder) || !GetInt(a, n, 1, &count) || count < 0)
      return cl::kLinkBadArgument;
    if (count > 0 && !GetPtr(a, n, 2, &array)) return cl::kLinkBadArgument;
    std::vector<uint8_t> request, reply;
    cl::Writer w(&request);
    PutSpec(w, *folder);
    w.U32(uint32_t(count));
    for (int32_t i = 0; i < count; ++i) PutSpec(w, array[i]);
    return c.Call(cl::kMethodPlaceInFolder, request, 0, &reply);
  }

  static int32_t GetClock(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    ClockRecord* clock;
    if (!GetPtr(a, n, 0, &clock)) return cl::kLinkBadArgument;
    std::vector<uint8_t> reply;
    if (int32_t rc = c.Call(cl::kMethodGetClock, {}, 24, &reply); rc != 0) return rc;
    cl::Reader r(reply.data(), reply.size());
    ClockRecord got{};
    if (!r.I32(&got.year) || !r.I32(&got.month) || !r.I32(&got.day) || !r.I32(&got.hour) ||
        !r.I32(&got.minute) || !r.I32(&got.second))
      return cl::kLinkOtherProtocol;
    *clock = got;
    return cl::kLinkOk;
  }

  static int32_t SetClock(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    const ClockRecord* clock;
    if (!GetPtr(a, n, 0, &clock)) return cl::kLinkBadArgument;
    std::vector<uint8_t> request, reply;
    cl::Writer w(&request);
    for (int32_t f : {clock->year, clock->month, clock->day, clock->hour, clock->minute,
                      clock->second})
      w.I32(f);
    return c.Call(cl::kMethodSetClock, request, 0, &reply);
  }

  static int32_t Exchange(RemoteControl& c, cl::Method, const DispatchArg* a, size_t n) {
    int32_t requestLength = 0;
    const uint8_t* request;
    int32_t* replyLength;
    uint8_t* reply = nullptr;
    if (!GetInt(a, n, 0, &requestLength) || !GetPtr(a, n, 1, &request) ||
        !GetPtr(a, n, 2, &replyLength))
      return cl::kLinkBadArgument;
    if (n > 3 && a[3].kind == DispatchArg::kPointer) reply = static_cast<uint8_t*>(a[3].pointer);
    const int32_t capacity = *replyLength;
    if (requestLength < 12 || size_t(requestLength) > cl::kMaxPayload - 4 || capacity < 0 ||
        (capacity > 0 && !reply))
      return cl::kLinkBadArgument;
    if (!c.client_) return cl::kLinkNotOpen;
    // The reply capacity goes ahead of the request, which goes into the frame from the
    // caller's packet.
    uint8_t ahead[4];
    qv::PutBE32(ahead, uint32_t(capacity));
    std::vector<uint8_t> answer;
    uint8_t flags = 0;
    int32_t rc = c.client_->Call(cl::kMethodExchange, ahead, sizeof ahead, request,
                                 size_t(requestLength), size_t(capacity) + 4, &answer, &flags);
    if (rc != cl::kLinkOk) return rc;
    if (flags & cl::kFlagShortReply) {
      // The command's empty reply: a head of length 8, version 1, the command, result 0.
      if (capacity < 12) return cl::kLinkOtherProtocol;
      uint8_t head[12] = {0, 0, 0, 8, 1, 0, 0, 0, request[8], request[9], 0, 0};
      std::memcpy(reply, head, sizeof head);
      *replyLength = 12;
      return cl::kLinkOk;
    }
    cl::Reader r(answer.data(), answer.size());
    uint32_t length = 0;
    // The stated length must be covered by the bytes that came: a camera that states more would
    // pass off what the buffer held before as its reply.
    if (!r.U32(&length) || length > uint32_t(capacity) || r.Left() > size_t(capacity) ||
        length > r.Left())
      return cl::kLinkOtherProtocol;
    if (r.Left()) std::memcpy(reply, r.Here(), r.Left());
    *replyLength = int32_t(length);
    return cl::kLinkOk;
  }
};

int32_t RemoteControl::Invoke(int32_t id, const DispatchArg* a, size_t n) {
  // The handlers by method number, one for each method of the link's list.
  static constexpr Methods::Entry kMethods[] = {
#define FWL_REMOTE_METHOD(name, number, parameters, arguments) {cl::kMethod##name, Methods::name},
      QV_CAMLINK_METHODS(FWL_REMOTE_METHOD)
#undef FWL_REMOTE_METHOD
  };
  if (!a && n) return cl::kLinkBadArgument;
  for (const Methods::Entry& m : kMethods)
    if (id == m.method) return m.handler(*this, m.method, a, n);
  return cl::kLinkRefused;
}

}  // namespace fwl::controls

