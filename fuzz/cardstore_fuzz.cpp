// libFuzzer target: the virtual camera's card store answering command packets from the wire
// (list files, read, write, file properties, list folders, remove folder, line setup), over a
// scratch camera (fuzz/scratch_camera.h) made afresh for every input.
//
// Input: the reply capacity (16 bits), then packets: one byte of options (bit 0: the harness
// writes the head's length and version fields, so that mutations reach the arguments), a 16-bit
// length and the packet.
//
// Checks beyond "no crash": the result is 0 or a negative link code; a reply fits the capacity
// and its head states its own length; an empty reply comes only with success; nothing outside
// the card is read, written or created, through "..", symbolic links or anything else.
#include <vector>

#include "common/byteorder.h"
#include "fuzz/scratch_camera.h"
#include "vcam/cardstore.h"

namespace {
constexpr const char* kTarget = "cardstore_fuzz";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qvfuzz::ScratchCamera camera(kTarget);
  camera.Reset();
  vcam::CardStore store(camera.Card(), true);
  qvfuzz::Input in(data, size);
  const size_t capacity = in.U16();
  std::vector<uint8_t> reply;
  while (!in.Empty()) {
    const uint8_t options = in.U8();
    const std::string_view piece = in.Piece();
    std::vector<uint8_t> packet(piece.begin(), piece.end());
    if ((options & 1) && packet.size() >= 12) {
      qv::PutBE32(packet.data(), uint32_t(packet.size() - 4));
      packet[4] = 1;
    }
    bool empty = true;
    const int32_t rc = store.Answer(packet.data(), packet.size(), capacity, &reply, &empty);
    QV_FUZZ_CHECK(kTarget, rc <= 0, "a positive result");
    if (rc != 0) continue;
    QV_FUZZ_CHECK(kTarget, !empty || reply.empty(), "an empty answer with a reply");
    QV_FUZZ_CHECK(kTarget, reply.size() <= capacity, "a reply larger than its capacity");
    if (reply.size() >= 12) {
      // A sound clip's read states 24 + its data bytes, as a file's read does, though its data
      // starts 4 bytes later (docs/wire.md): its head says 4 bytes less than it carries.
      const bool soundRead = packet.size() >= 68 && qv::GetBE16(packet.data() + 8) == 66 &&
                             qv::GetBE32(packet.data() + 64) == 2;
      QV_FUZZ_CHECK(kTarget, qv::GetBE32(reply.data()) == reply.size() - (soundRead ? 8 : 4),
                    "a reply head's length");
    }
    camera.CheckNoSecret(reply);
  }
  camera.CheckConfined();
  return 0;
}
