// libFuzzer target: UPDATE.CAM. The input is the file's bytes.
//
// Checks beyond "no crash": a file that parses names application "update" version "1.0", and
// written again from what was read (first line, then "key: value" notes) reads back the same;
// the writer's file for the input taken as the builder's name is always accepted by the reader.
#include <string>

#include "common/updatecam.h"
#include "fuzz/fuzz_check.h"

namespace {
constexpr const char* kTarget = "updatecam_fuzz";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qv::UpdateCamInfo info;
  std::string error;
  if (qv::ParseUpdateCam(bytes, &info, &error)) {
    QV_FUZZ_CHECK(kTarget, info.app == qv::kUpdateCamApp && info.version == qv::kUpdateCamVersion,
                  "accepted another application");
    std::string text = std::string(qv::kUpdateCamMagic) + " update 1.0\n";
    for (const auto& [key, value] : info.notes) text += key + ": " + value + "\n";
    qv::UpdateCamInfo again;
    if (text.size() <= qv::kUpdateCamMaxBytes) {
      QV_FUZZ_CHECK(kTarget, qv::ParseUpdateCam(text, &again, &error), "rewritten file refused: " + error);
      QV_FUZZ_CHECK(kTarget, again.notes == info.notes, "rewritten file reads other notes");
    }
  } else {
    QV_FUZZ_CHECK(kTarget, !error.empty(), "a refusal without a reason");
  }

  const std::string made = qv::MakeUpdateCam(bytes);
  qv::UpdateCamInfo madeInfo;
  QV_FUZZ_CHECK(kTarget, qv::ParseUpdateCam(made, &madeInfo, &error),
                "the writer's own file is refused: " + error);
  return 0;
}
