// Parallel cameras: the verdicts on each camera's card after a round, on the camera frozen
// mid-upload and on the automatic device search. The judges are pure: from what each program
// reported and what each card holds, to the faults.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "campaigns/linkkit/upload_result.h"

namespace parallel {

// What a card holds against its camera's package: every file byte-exact, files that are not
// the package's, and files that hold another camera's bytes.
struct CardCheck {
  int exact = 0, others = 0, foreign = 0;
};

// A camera's four files: the package's paths and bytes, and what its card holds of each (nothing:
// absent).
struct Files {
  std::array<std::string, 4> paths, contents;
  std::array<std::optional<std::string>, 4> card;
};

// A round without faults: the upload succeeded, the four files byte-exact and nothing else on the
// card.
inline bool CleanRoundOk(const linkkit::UploadResult& r, const CardCheck& k) {
  return r.Succeeded() && k.exact == 4 && k.others == 0 && k.foreign == 0;
}

// For a camera whose upload met a fault: each of its files absent, a start of its package file,
// or whole when the program reported it written. Empty when so; else what breaks it.
inline std::string StartsOnly(const Files& f, const linkkit::UploadResult& r) {
  for (size_t i = 0; i < 4; ++i) {
    if (!f.card[i]) {
      if (r.write[i] == 0) return f.paths[i] + " reported written, absent";
      continue;
    }
    const std::string &bytes = *f.card[i], &want = f.contents[i];
    if (r.write[i] == 0 && bytes != want) return f.paths[i] + " reported written, not whole";
    if (bytes.size() > want.size() || want.compare(0, bytes.size(), bytes) != 0)
      return f.paths[i] + " is not a start of its file";
  }
  return {};
}

// The round with faults, one camera: one without a fault must finish byte-exact; one with a fault
// holds only starts of its files (whole where reported written) and claims no success without the
// four files; none holds a file not its own; the server killed has ended and every other still
// runs. "ok", or the failure.
enum class Role { kNone, kNoisy, kKilled, kFrozen };
inline std::string FaultRoundVerdict(Role role, const linkkit::UploadResult& r, const CardCheck& k,
                                     const std::string& startsOnly, bool serverAsExpected,
                                     int serverEnded) {
  std::string verdict = "ok";
  if (role == Role::kNone) {
    if (!r.Succeeded() || k.exact != 4) verdict = "FAIL: not byte-exact";
  } else if (!startsOnly.empty()) {
    verdict = "FAIL: " + startsOnly;
  } else if (r.Succeeded() && k.exact != 4) {
    verdict = "FAIL: success without the four files";
  }
  if (k.others || k.foreign) verdict = "FAIL: files not its own";
  if (!serverAsExpected) verdict = "FAIL: server ended " + std::to_string(serverEnded);
  return verdict;
}

// The frozen camera's program must have reported an error within the budget. Empty when it did.
inline std::string FrozenVerdict(bool freezeMade, const linkkit::UploadResult& r,
                                 double frozenToErrorMs, double budgetMs) {
  if (!freezeMade) return {};
  if (r.Succeeded()) return "success from a frozen camera";
  if (frozenToErrorMs > budgetMs) return "the error came late";
  return {};
}

// The automatic device search with every camera present: the upload succeeded over a serial line,
// and the package's images are on one card only, byte-exact, the card of the camera found.
inline bool SearchOk(bool reported, const linkkit::UploadResult& r, int holding, int holdingExact,
                     int linkKind) {
  return reported && r.Succeeded() && holding == 1 && holdingExact == 4 && linkKind == 1;
}

}  // namespace parallel
