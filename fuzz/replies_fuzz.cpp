// libFuzzer target: what the desktop program reads from a camera. The input holds the camera's
// replies; the program's own link control carries them (fuzz/pc_session.h), so everything from
// the control's unpacking of a reply payload to the listings, property items, file reads and
// the camera object's records is exercised.
//
// Input: one byte choosing the order of the reads, two bytes of download capacity, then reply
// records: key (the method number, or an Exchange command's low byte: 64 listing, 66 read,
// 72 properties, 81 folder names, 145 line setup), a flags byte (the frame's own: 2 error, 4
// short reply; how it is delivered: 8 one bit flipped, 16 an earlier sequence number, 32 sent
// twice, 64 the previous reply frame sent again ahead of it, 128 not sent at all), a 16-bit
// length and the payload (up to 65535 bytes, beyond the largest real reply). Each request, and
// each retransmission of one, takes the next record filed under its key; a request with none
// left finds the camera gone.
//
// Checks beyond "no crash": a call that succeeds was answered by a whole reply of its own
// sequence number (never by a damaged, stale or repeated frame of another), counts are never negative, arrays come with their counts, every
// text the program keeps ends within its field, lengths read are not negative, a download
// never writes past the buffer it was given, and a listing that grows between counting and
// listing never writes past the records counted.
#include <deque>
#include <map>
#include <string_view>

#include "fuzz/pc_session.h"

namespace {

class InputAnswers : public qvfuzz::Answerer {
 public:
  explicit InputAnswers(qvfuzz::Input& in) {
    while (!in.Empty()) {
      const uint8_t key = in.U8();
      const uint8_t flags = in.U8() & uint8_t(~qvfuzz::cl::kFlagReply);
      const std::string_view piece = in.Piece();
      queues_[key].push_back({flags, std::vector<uint8_t>(piece.begin(), piece.end())});
    }
  }
  bool Answer(uint8_t method, const std::vector<uint8_t>& request, uint8_t* flags,
              std::vector<uint8_t>* reply) override {
    auto it = queues_.find(qvfuzz::ReplyKey(method, request));
    if (it == queues_.end() || it->second.empty()) return false;
    *flags = it->second.front().flags;
    *reply = std::move(it->second.front().payload);
    it->second.pop_front();
    return true;
  }

 private:
  struct Reply {
    uint8_t flags;
    std::vector<uint8_t> payload;
  };
  std::map<uint8_t, std::deque<Reply>> queues_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qvfuzz::RegisterSessionControl();
  qvfuzz::Input in(data, size);
  const uint8_t plan = in.U8();
  const uint16_t capacity = in.U16();
  InputAnswers answers(in);
  qvfuzz::gAnswerer = &answers;
  if (plan & 0x80) {
    qvfuzz::RunCameraReads("/DCIM/100CASIO/CIMG0001.JPG");
  } else {
    qvfuzz::RunLinkReads(plan & 0x0F, capacity);
  }
  qvfuzz::gAnswerer = nullptr;
  return 0;
}
