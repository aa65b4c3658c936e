// libFuzzer target: the virtual camera's link server answering every method of the control
// interface (open, identity, status, properties, capture, object listings and operations,
// thumbnails, clock, Exchange with its command packets) over a scratch camera
// (fuzz/scratch_camera.h) made afresh for every input.
//
// Input: requests, each a method number, a 16-bit length and the payload.
//
// Checks beyond "no crash": every answer is a reply; an error reply carries exactly one negative
// status; a short reply comes only for Exchange and has no payload; a reply fits in a frame;
// nothing outside the card is read, written or created; the profile the server wrote still loads.
#include <vector>

#include "common/byteorder.h"
#include "common/camlink.h"
#include "fuzz/scratch_camera.h"
#include "vcam/serve.h"

namespace {
constexpr const char* kTarget = "service_fuzz";
namespace cl = qv::camlink;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qvfuzz::ScratchCamera camera(kTarget);
  const auto& dir = camera.Reset();
  vcam::Properties properties;
  std::string error;
  if (!properties.Load(dir, camera.profile(), &error)) qvfuzz::Fail(kTarget, error);
  vcam::CameraService service(camera.profile(), std::move(properties), camera.Card());
  // Captures fall due at once and time stands still, so that a run does not depend on the clock.
  service.SetCaptureDelay(0);
  const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
  service.SetServerClock([now] { return now; });

  qvfuzz::Input in(data, size);
  std::vector<uint8_t> reply;
  for (uint8_t seq = 0; !in.Empty(); ++seq) {
    cl::Frame request;
    request.seq = seq;
    request.method = in.U8();
    const std::string_view payload = in.Piece();
    request.payload.assign(payload.begin(), payload.end());
    uint8_t flags = 0;
    service.Answer(request, &flags, &reply);
    QV_FUZZ_CHECK(kTarget, flags & cl::kFlagReply, "an answer that is not a reply");
    if (flags & cl::kFlagError) {
      QV_FUZZ_CHECK(kTarget, reply.size() == 4 && int32_t(qv::GetBE32(reply.data())) < 0,
                    "an error reply without one negative status");
    }
    if (flags & cl::kFlagShortReply)
      QV_FUZZ_CHECK(kTarget, request.method == cl::kMethodExchange && reply.empty(),
                    "a short reply to another method, or with a payload");
    QV_FUZZ_CHECK(kTarget, reply.size() <= cl::kMaxPayload, "a reply too large for a frame");
    camera.CheckNoSecret(reply);
  }
  camera.CheckConfined();
  camera.CheckProfileLoads();
  return 0;
}
