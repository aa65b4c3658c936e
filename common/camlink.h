// The camera link's framed wire protocol, shared by the PC's link controls and the virtual
// camera's link server (layouts in docs/wire.md): frames with a sync word, sequence number,
// method id, flags, length, payload and CRC-32; a receiver that resynchronises after garbage;
// and the caller's stop-and-wait engine with time-outs and bounded retransmission.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/camlink_codes.h"

namespace qv::camlink {

// ---- CRCs --------------------------------------------------------------------------------------
// CRC-32 (IEEE 802.3, reflected, initial and final value 0xFFFFFFFF); Crc32Update continues a
// running value that starts at 0.
uint32_t Crc32Update(uint32_t crc, const uint8_t* data, size_t size);
inline uint32_t Crc32(const uint8_t* data, size_t size) { return Crc32Update(0, data, size); }
// CRC-8 (polynomial 0x07, initial 0) guarding the frame head.
uint8_t Crc8(const uint8_t* data, size_t size);

// ---- Frames ------------------------------------------------------------------------------------
constexpr uint8_t kSync0 = 0x51;  // 'Q'
constexpr uint8_t kSync1 = 0x4C;  // 'L'
constexpr size_t kHeadBytes = 9;
constexpr size_t kTrailBytes = 4;
constexpr size_t kFrameOverhead = kHeadBytes + kTrailBytes;
constexpr size_t kMaxPayload = 1u << 20;

// Head fields, by byte offset.
constexpr size_t kOffSync = 0, kOffSeq = 2, kOffMethod = 3, kOffFlags = 4, kOffLength = 5,
                 kOffHeadCheck = 8;

enum : uint8_t {
  kFlagReply = 0x01,       // a reply (else a request)
  kFlagError = 0x02,       // reply: the payload is a negative 32-bit status
  kFlagShortReply = 0x04,  // Exchange reply: the 12-byte empty reply head of the command
};

// Protocol version carried by the OpenLink request and its reply.
constexpr uint32_t kProtocolVersion = 1;

struct Frame {
  uint8_t seq = 0;
  uint8_t method = 0;
  uint8_t flags = 0;
  std::vector<uint8_t> payload;
  uint32_t crc = 0;  // the frame's CRC-32 as received
};

// Appends one frame to out; false (out unchanged) when the payload is larger than kMaxPayload.
bool EncodeFrame(uint8_t seq, uint8_t method, uint8_t flags, const uint8_t* payload, size_t size,
                 std::vector<uint8_t>* out);
// The same for a payload given in two parts, the few bytes ahead and the body, which go into the
// frame one after the other without being gathered first.
bool EncodeFrame(uint8_t seq, uint8_t method, uint8_t flags, const uint8_t* ahead,
                 size_t aheadSize, const uint8_t* body, size_t bodySize, std::vector<uint8_t>* out);

// Finds frames in a byte stream. Bytes that cannot start a frame are skipped; a head that fails
// its check or a frame that fails its CRC loses its first byte and the search starts again one
// byte later, so a frame that follows garbage is still found.
class FrameParser {
 public:
  void Feed(const uint8_t* data, size_t size);
  // Takes the next complete frame; false when none is complete yet.
  bool Next(Frame* frame);
  void Clear();
  // Gives up on a frame that has not come whole: its first byte is dropped and the search for
  // a frame starts again after it. Called when a reply is overdue, so that a head damaged into
  // claiming a long payload cannot hold up the frames behind it.
  void SkipPending();
  size_t Buffered() const { return buffer_.size() - start_; }
  // The longest payload a frame may carry here (at most kMaxPayload): a head that claims more
  // cannot be one the receiver waits for, so it is skipped like noise at once.
  void SetLongest(size_t payload) { longest_ = payload < kMaxPayload ? payload : kMaxPayload; }
  // The payload length that a head passing its check at the front announces for a frame that has
  // not come whole; 0 when there is none.
  size_t PendingLength() const;

  uint64_t skippedBytes = 0;  // bytes dropped while looking for a frame
  uint64_t badHeads = 0;      // heads that failed their check or length bound
  uint64_t badFrames = 0;     // frames that failed their CRC
  uint64_t goodFrames = 0;

 private:
  void Drop(size_t n);
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  size_t longest_ = kMaxPayload;
};

// ---- Marshalling helpers -----------------------------------------------------------------------
class Writer {
 public:
  explicit Writer(std::vector<uint8_t>* out) : out_(out) {}
  void U8(uint8_t v) { out_->push_back(v); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void I32(int32_t v) { U32(uint32_t(v)); }
  void Bytes(const void* data, size_t size);
  // Appends count bytes of one value (the zeros after a number in a fixed field, for one).
  void Fill(uint8_t value, size_t count) { out_->insert(out_->end(), count, value); }
  // A fixed text field: the text cut to size - 1 bytes, then zero bytes up to size.
  void Text(const char* text, size_t size);

 private:
  std::vector<uint8_t>* out_;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool I32(int32_t* v);
  bool Bytes(void* into, size_t size);
  // A fixed text field of size bytes, copied into a buffer of the same size and always ended by a
  // zero byte.
  bool Text(char* into, size_t size);
  size_t Left() const { return size_t(end_ - p_); }
  const uint8_t* Here() const { return p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// A command code's name for traces ("write file").
const char* CommandName(uint16_t command);

// ---- The caller's side -------------------------------------------------------------------------
// A byte stream to the camera: a serial line or a socket.
class ByteLink {
 public:
  virtual ~ByteLink() = default;
  // Writes every byte; 0 or a link result code.
  virtual int32_t Write(const uint8_t* data, size_t size) = 0;
  // Waits up to timeoutMs for bytes; the number read (0 when the time ran out), or a link result
  // code when the peer is gone.
  virtual int32_t Read(uint8_t* into, size_t size, int timeoutMs) = 0;
  // Drops whatever waits to be read.
  virtual void DiscardInput() {}
};

struct LinkTiming {
  int replyTimeoutMs = 1000;  // wait for a reply beyond the bytes' transmission time
  int retries = 3;            // retransmissions after the first attempt
  uint32_t bitRate = 0;       // line rate for transmission time (0: no allowance)
};
// The defaults, changed by QVCAM_LINK_TIMEOUT_MS and QVCAM_LINK_RETRIES when they hold numbers.
LinkTiming TimingFromEnvironment();

// The time bytes take on a line of bitRate bits a second, 10 bits a byte, in whole milliseconds
// (rounded down); 0 at rate 0 (a socket).
int64_t LineTimeMs(size_t bytes, uint32_t bitRate);
// The link's reply time-out: how long one try of a call waits for its reply, that is
// timing.replyTimeoutMs plus the line time (timing.bitRate) of the request frame as sent
// (requestFrameBytes), the reply payload the call expects (expectedReply) and one frame's
// overhead. LinkClient::Call waits this long after each try; a call takes at most
// (timing.retries + 1) times it (but for a reply longer than expected, waited for while it comes).
int64_t ReplyTimeoutMs(const LinkTiming& timing, size_t requestFrameBytes, size_t expectedReply);

// The serial device that this thread's coming openings of a serial link use in place of a COM
// number or a search: a device the owner named by its path (/dev/ttyUSB0, a link under
// /dev/serial/by-id). The connection record carries only COM numbers; the camera session sets
// the device around the openings it makes and clears it after, and the serial control reads it
// when it opens. Empty: none.
void SetOpeningDevice(const std::string& path);
const std::string& OpeningDevice();

// Stop-and-wait calls: every request carries the next sequence number; the same frame is sent
// again when no reply comes in time, up to the retry limit; replies of other sequence numbers
// (late answers to earlier tries) are dropped.
class LinkClient {
 public:
  LinkClient(ByteLink* link, LinkTiming timing, uint8_t firstSeq);
  // Sends one request. expectedReply is the reply payload the call's wait is sized for; it is
  // also the longest the call takes (but for the object lists, which may come whole): a head
  // claiming more is dropped as noise. On 0, *reply holds the reply payload and *replyFlags its
  // flags; otherwise the camera's negative status or a transport failure code.
  int32_t Call(uint8_t method, const std::vector<uint8_t>& payload, size_t expectedReply,
               std::vector<uint8_t>* reply, uint8_t* replyFlags = nullptr);
  // The same with the payload in two parts (EncodeFrame): a large body the caller holds goes
  // into the frame straight from the caller's memory.
  int32_t Call(uint8_t method, const uint8_t* ahead, size_t aheadSize, const uint8_t* body,
               size_t bodySize, size_t expectedReply, std::vector<uint8_t>* reply,
               uint8_t* replyFlags = nullptr);
  void SetTiming(const LinkTiming& timing) { timing_ = timing; }
  const LinkTiming& timing() const { return timing_; }
  // Counters of the link's life, for tests and benchmarks.
  uint64_t retransmissions = 0;
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;

 private:
  // One call as Call makes it; Call adds the trace line.
  int32_t Exchange(uint8_t method, const uint8_t* ahead, size_t aheadSize, const uint8_t* body,
                   size_t bodySize, size_t expectedReply, std::vector<uint8_t>* reply,
                   uint8_t* replyFlags);

  ByteLink* link_;
  LinkTiming timing_;
  uint8_t seq_;
  FrameParser parser_;
  bool everAnswered_ = false;
};

}  // namespace qv::camlink
