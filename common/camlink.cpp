// Frames, CRCs, marshalling and the caller's retransmitting call engine.
#include "common/camlink.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#include "common/byteorder.h"
#include "common/deadline.h"
#include "common/link_trace.h"

namespace qv::camlink {

// Unknown codes, including any a peer sends that this table lacks, read as "error"; Call uses this
// text to end a failed call's trace line.
const char* LinkResultName(int32_t code) {
  switch (code) {
    case kLinkOk: return "ok";
    case kLinkNoCard: return "no memory card";
    case kLinkNoSuchPort: return "no such port";
    case kLinkPortBusy: return "port in use";
    case kLinkOutOfMemory: return "out of memory";
    case kLinkNotOpen: return "link not open";
    case kLinkBadArgument: return "bad argument";
    case kLinkTimeout: return "no reply";
    case kLinkPeerGone: return "camera gone";
    case kLinkNoCamera: return "no camera found";
    case kLinkNoSuchObject: return "no such file or folder";
    case kLinkOtherProtocol: return "peer speaks another protocol";
    case kLinkBadFrames: return "damaged frames";
    case kLinkCardError: return "card error";
    case kLinkListShort: return "list ended short";
    case kLinkListTooLong: return "list too long";
    case kLinkRefused: return "refused";
    default: return "error";
  }
}

// ---- CRCs --------------------------------------------------------------------------------------
// The frame's CRC-32 is zlib's (the same polynomial, reflection and final inversion), which
// continues a running value the same way.
uint32_t Crc32Update(uint32_t crc, const uint8_t* p, size_t n) { return uint32_t(crc32_z(crc, p, n)); }

// CRC-8 with polynomial 0x07, starting at 0, most significant bit first, with no reflection and no
// final inversion. For the single byte 0x01 it shifts seven times to 0x80, and the eighth shift
// gives 0x07.
uint8_t Crc8(const uint8_t* p, size_t n) {
  uint8_t c = 0;
  while (n--) {
    c ^= *p++;
    for (int k = 0; k < 8; ++k) c = c & 0x80 ? uint8_t(c << 1 ^ 0x07) : uint8_t(c << 1);
  }
  return c;
}

// ---- Frames ------------------------------------------------------------------------------------
bool EncodeFrame(uint8_t seq, uint8_t method, uint8_t flags, const uint8_t* payload, size_t size,
                 std::vector<uint8_t>* out) {
  // The same frame with no part ahead of the payload.
  return EncodeFrame(seq, method, flags, nullptr, 0, payload, size, out);
}

// Appends one frame to out without clearing it, so several frames can share one buffer: the head,
// then ahead and body as one payload, then a big-endian CRC-32 over the head and the payload.
bool EncodeFrame(uint8_t seq, uint8_t method, uint8_t flags, const uint8_t* ahead,
                 size_t aheadSize, const uint8_t* body, size_t bodySize, std::vector<uint8_t>* out) {
  // aheadSize is checked first so that kMaxPayload - aheadSize cannot wrap around and let an
  // oversized body through.
  if (aheadSize > kMaxPayload || bodySize > kMaxPayload - aheadSize) return false;
  const size_t size = aheadSize + bodySize;
  const size_t at = out->size();
  out->resize(at + kFrameOverhead + size);
  uint8_t* f = out->data() + at;
  f[kOffSync] = kSync0;
  f[kOffSync + 1] = kSync1;
  f[kOffSeq] = seq;
  f[kOffMethod] = method;
  f[kOffFlags] = flags;
  f[kOffLength] = uint8_t(size >> 16);
  f[kOffLength + 1] = uint8_t(size >> 8);
  f[kOffLength + 2] = uint8_t(size);
  // The head check covers only the bytes before it, so a receiver can trust the length before the
  // body arrives.
  f[kOffHeadCheck] = Crc8(f, kOffHeadCheck);
  if (aheadSize) std::memcpy(f + kHeadBytes, ahead, aheadSize);
  if (bodySize) std::memcpy(f + kHeadBytes + aheadSize, body, bodySize);
  PutBE32(f + kHeadBytes + size, Crc32(f, kHeadBytes + size));
  return true;
}

// The consumed prefix is erased only once it is at least half the buffer, so each byte is moved a
// bounded number of times. For example, 100 bytes with start_ at 60 keep 40 bytes, and start_
// returns to 0.
void FrameParser::Feed(const uint8_t* data, size_t size) {
  if (start_ > 0 && start_ >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

void FrameParser::Clear() {
  buffer_.clear();
  start_ = 0;
}

// Gives the length of a frame whose head at start_ is whole and valid but whose body has not all
// arrived. It gives 0 when there is no such head, when the frame is already complete, or when the
// length is over longest_. It does not search for the sync word; Exchange uses it only to extend a
// wait.
size_t FrameParser::PendingLength() const {
  const uint8_t* b = buffer_.data() + start_;
  if (Buffered() < kHeadBytes || b[0] != kSync0 || b[1] != kSync1 ||
      Crc8(b, kOffHeadCheck) != b[kOffHeadCheck])
    return 0;
  const size_t length =
      size_t(b[kOffLength]) << 16 | size_t(b[kOffLength + 1]) << 8 | b[kOffLength + 2];
  return length > longest_ || Buffered() >= kFrameOverhead + length ? 0 : length;
}

// Drops one byte, so a head whose body never came is not waited on again in the next attempt; Next
// then resynchronises past it. The byte counts in skippedBytes, which Exchange's damage test
// reads.
void FrameParser::SkipPending() {
  if (Buffered() == 0) return;
  ++skippedBytes;
  Drop(1);
}

// When everything buffered has been consumed, the buffer is emptied, so Feed has nothing to
// compact.
void FrameParser::Drop(size_t n) {
  start_ += n;
  if (start_ == buffer_.size()) Clear();
}

bool FrameParser::Next(Frame* frame) {
  for (;;) {
    const uint8_t* b = buffer_.data() + start_;
    const size_t have = buffer_.size() - start_;
    // Find the sync word; a lone first sync byte at the end may still become one.
    size_t skip = 0;
    // A kSync0 as the very last byte is kept, because the next Feed may bring its kSync1.
    while (skip < have && !(b[skip] == kSync0 && (skip + 1 == have || b[skip + 1] == kSync1)))
      ++skip;
    if (skip) {
      skippedBytes += skip;
      Drop(skip);
      continue;
    }
    if (have < kHeadBytes) return false;
    const size_t length = size_t(b[kOffLength]) << 16 | size_t(b[kOffLength + 1]) << 8 |
                          b[kOffLength + 2];
    // Only one byte is dropped, not the whole false head, because a real sync word may begin
    // inside it.
    if (Crc8(b, kOffHeadCheck) != b[kOffHeadCheck] || length > longest_) {
      ++badHeads;
      ++skippedBytes;
      Drop(1);
      continue;
    }
    if (have < kFrameOverhead + length) return false;
    const uint32_t crc = GetBE32(b + kHeadBytes + length);
    // A bad CRC also drops a single byte, for the same reason, and keeps searching.
    if (Crc32(b, kHeadBytes + length) != crc) {
      ++badFrames;
      ++skippedBytes;
      Drop(1);
      continue;
    }
    frame->seq = b[kOffSeq];
    frame->method = b[kOffMethod];
    frame->flags = b[kOffFlags];
    frame->payload.assign(b + kHeadBytes, b + kHeadBytes + length);
    frame->crc = crc;
    ++goodFrames;
    Drop(kFrameOverhead + length);
    return true;
  }
}

// ---- Marshalling -------------------------------------------------------------------------------
void Writer::U16(uint16_t v) {
  uint8_t b[2];
  PutBE16(b, v);
  Bytes(b, 2);
}
void Writer::U32(uint32_t v) {
  uint8_t b[4];
  PutBE32(b, v);
  Bytes(b, 4);
}
void Writer::Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  out_->insert(out_->end(), p, p + size);
}
// Writes a fixed field of size bytes holding at most size - 1 bytes of text, padded with NULs.
// "AB" with size 5 gives A B 0 0 0; "ABCDEF" with size 4 gives A B C 0. A null text gives all
// zeros, and size 0 writes nothing.
void Writer::Text(const char* text, size_t size) {
  if (size == 0) return;
  size_t n = text ? strnlen(text, size - 1) : 0;
  Bytes(text, n);
  out_->insert(out_->end(), size - n, 0);
}

// Each reader fails without moving p_ when too few bytes are left, so the caller can stop at the
// first false.
bool Reader::U8(uint8_t* v) {
  if (Left() < 1) return false;
  *v = *p_++;
  return true;
}
bool Reader::U16(uint16_t* v) {
  if (Left() < 2) return false;
  *v = GetBE16(p_);
  p_ += 2;
  return true;
}
bool Reader::U32(uint32_t* v) {
  if (Left() < 4) return false;
  *v = GetBE32(p_);
  p_ += 4;
  return true;
}
// The bits are taken as they are: 0xFFFFFFFF reads as -1.
bool Reader::I32(int32_t* v) {
  uint32_t u;
  if (!U32(&u)) return false;
  *v = int32_t(u);
  return true;
}
bool Reader::Bytes(void* into, size_t size) {
  if (Left() < size) return false;
  if (size) std::memcpy(into, p_, size);
  p_ += size;
  return true;
}
// The last byte is forced to NUL, so a field of size bytes always yields a string of at most size
// - 1 characters.
bool Reader::Text(char* into, size_t size) {
  if (!Bytes(into, size)) return false;
  if (size) into[size - 1] = '\0';
  return true;
}

const char* MethodName(uint8_t method) {
  switch (method) {
#define QV_METHOD_NAME(name, number, parameters, arguments) \
  case kMethod##name: return #name;
    QV_CAMLINK_METHODS(QV_METHOD_NAME)
#undef QV_METHOD_NAME
    default: return "unknown method";
  }
}

const char* CommandName(uint16_t command) {
  switch (command) {
    case 64: return "list files";
    case 66: return "read file";
    case 71: return "write file";
    case 72: return "file properties";
    case 81: return "list folders";
    case 82: return "remove folder";
    case 145: return "serial setup";
    default: return "unknown command";
  }
}

// ---- Calls -------------------------------------------------------------------------------------
namespace {

// An unset or empty variable, trailing characters ("12ms"), or a value outside low to high all
// give the fallback. An overflow from strtol lands above high, so it gives the fallback as well.
int EnvNumber(const char* name, int fallback, int low, int high) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (*end || v < low || v > high) return fallback;
  return int(v);
}

}  // namespace

LinkTiming TimingFromEnvironment() {
  LinkTiming t;
  t.replyTimeoutMs = EnvNumber("QVCAM_LINK_TIMEOUT_MS", t.replyTimeoutMs, 1, 600000);
  t.retries = EnvNumber("QVCAM_LINK_RETRIES", t.retries, 0, 100);
  return t;
}

// Counts ten bits a byte. 960 bytes at 9600 bit/s take 960 * 10000 / 9600 = 1000 ms. A bitRate of
// 0 adds no time.
int64_t LineTimeMs(size_t bytes, uint32_t bitRate) {
  return bitRate ? int64_t(bytes * 10000 / bitRate) : 0;
}

// The wait is the base time-out plus the line time of the request, the expected reply and the
// reply frame's own overhead.
int64_t ReplyTimeoutMs(const LinkTiming& timing, size_t requestFrameBytes, size_t expectedReply) {
  return timing.replyTimeoutMs +
         LineTimeMs(requestFrameBytes + expectedReply + kFrameOverhead, timing.bitRate);
}

// seq_ is pre-incremented in Exchange, so the first call goes out as firstSeq + 1.
LinkClient::LinkClient(ByteLink* link, LinkTiming timing, uint8_t firstSeq)
    : link_(link), timing_(timing), seq_(firstSeq) {}

int32_t LinkClient::Call(uint8_t method, const std::vector<uint8_t>& payload,
                         size_t expectedReply, std::vector<uint8_t>* reply, uint8_t* replyFlags) {
  return Call(method, nullptr, 0, payload.data(), payload.size(), expectedReply, reply, replyFlags);
}

namespace {
// Each thread keeps its own device name, so threads opening links at the same time do not see each
// other's.
thread_local std::string t_openingDevice;
}  // namespace

void SetOpeningDevice(const std::string& path) { t_openingDevice = path; }
const std::string& OpeningDevice() { return t_openingDevice; }

int32_t LinkClient::Call(uint8_t method, const uint8_t* ahead, size_t aheadSize,
                         const uint8_t* body, size_t bodySize, size_t expectedReply,
                         std::vector<uint8_t>* reply, uint8_t* replyFlags) {
  // Without tracing the call goes straight to Exchange. With tracing, the counters are sampled
  // around it to report what this one call cost.
  if (!Tracing())
    return Exchange(method, ahead, aheadSize, body, bodySize, expectedReply, reply, replyFlags);
  const uint64_t sentBefore = bytesSent, receivedBefore = bytesReceived;
  const uint64_t retriesBefore = retransmissions;
  const Deadline started = Deadline::Never();
  const int32_t rc =
      Exchange(method, ahead, aheadSize, body, bodySize, expectedReply, reply, replyFlags);
  // The method, and for an exchange the command its packet carries (bytes 8 and 9 of the head).
  std::string line = MethodName(method);
  // The bodySize test makes sure bytes 8 and 9 exist before they are read.
  if (method == kMethodExchange && bodySize >= 10)
    line += " " + std::to_string((unsigned(body[8]) << 8) | body[9]);
  line += ": " + std::to_string(bytesSent - sentBefore) + " B out, " +
          std::to_string(bytesReceived - receivedBefore) + " B back, " +
          std::to_string(
              std::chrono::duration_cast<std::chrono::milliseconds>(started.Elapsed()).count()) +
          " ms, " + std::to_string(retransmissions - retriesBefore) + " retries";
  if (rc != kLinkOk) line += std::string(", ") + LinkResultName(rc);
  TraceLine(line);
  return rc;
}

int32_t LinkClient::Exchange(uint8_t method, const uint8_t* ahead, size_t aheadSize,
                             const uint8_t* body, size_t bodySize, size_t expectedReply,
                             std::vector<uint8_t>* reply, uint8_t* replyFlags) {
  std::vector<uint8_t> request;
  // The sequence number wraps after 255. Every attempt resends the same frame with the same seq,
  // so a late reply to an earlier attempt still matches.
  const uint8_t seq = ++seq_;
  if (!EncodeFrame(seq, method, 0, ahead, aheadSize, body, bodySize, &request))
    return kLinkBadArgument;
  // Time for the bytes themselves at the line rate, both ways.
  const int64_t waitMs = ReplyTimeoutMs(timing_, request.size(), expectedReply);

  // A head that claims more than the call can receive is not waited for, and the real reply
  // behind it is found at once. A call receives its expected reply (or a failure's 4-byte
  // status); an object list, which a camera that does not page sends whole, up to the frame bound.
  const bool wholeList = method == kMethodListStoredObjects || method == kMethodListNewObjects ||
                         method == kMethodListExtraObjects;
  // Limiting longest_ makes Next reject a head that claims more than this call can receive, so it
  // does not stall waiting for that body.
  parser_.SetLongest(wholeList ? kMaxPayload : std::max<size_t>(expectedReply, 4));
  // A baseline, so that only damage seen during this call counts.
  const uint64_t badBefore = parser_.badFrames + parser_.badHeads + parser_.skippedBytes;
  bool anyBytes = false;
  uint8_t buf[16384];
  for (int attempt = 0; attempt <= timing_.retries; ++attempt) {
    if (attempt) ++retransmissions;
    int32_t rc = link_->Write(request.data(), request.size());
    // A failed write ends the call at once, without further attempts.
    if (rc < 0) return rc;
    bytesSent += request.size();
    Deadline deadline = Deadline::InMilliseconds(waitMs);
    for (;;) {
      Frame frame;
      while (parser_.Next(&frame)) {
        // Replies to earlier calls, and frames that are not replies, are discarded here.
        if (!(frame.flags & kFlagReply) || frame.seq != seq || frame.method != method) continue;
        everAnswered_ = true;
        if (frame.flags & kFlagError) {
          Reader r(frame.payload.data(), frame.payload.size());
          int32_t status = kLinkOtherProtocol;
          // An error reply must carry a negative status; anything else is treated as the peer
          // speaking another protocol.
          if (!r.I32(&status) || status >= 0) status = kLinkOtherProtocol;
          return status;
        }
        if (replyFlags) *replyFlags = frame.flags;
        *reply = std::move(frame.payload);
        return kLinkOk;
      }
      if (deadline.Expired()) {
        // Dropping one pending byte keeps the next attempt from waiting again on a head that was
        // never completed.
        parser_.SkipPending();
        break;
      }
      int32_t n = link_->Read(buf, sizeof buf, deadline.RemainingMs());
      if (n < 0) return n;
      if (n > 0) {
        anyBytes = true;
        bytesReceived += uint64_t(n);
        parser_.Feed(buf, size_t(n));
        // A reply longer than the one the wait was sized for (a camera that sends a whole list at
        // once) is waited for while its bytes keep coming: each read of it moves the deadline to
        // a reply time-out, plus what the next read buffer takes on the line, after now.
        if (parser_.PendingLength() > expectedReply) {
          const Deadline more = Deadline::InMilliseconds(timing_.replyTimeoutMs +
                                                         LineTimeMs(sizeof buf, timing_.bitRate));
          // The deadline only ever moves later, never earlier.
          if (more.End() > deadline.End()) deadline = more;
        }
      }
    }
  }
  // After the last attempt, bytes that arrived but were rejected mean damaged frames if this
  // client has ever had a matching reply, and another protocol if it never has. Receiving no bytes
  // at all is a time-out.
  const bool damaged =
      parser_.badFrames + parser_.badHeads + parser_.skippedBytes != badBefore;
  if (anyBytes && damaged) return everAnswered_ ? kLinkBadFrames : kLinkOtherProtocol;
  return kLinkTimeout;
}

}  // namespace qv::camlink
