/*
 * Shared helpers for the commands: names made printable, paths given one leading slash, the
 * clip-name test, the refusal of an empty folder name, rm's dry run and question, and the test for
 * results that end a run. Helpers that can fail report through the Session they are given. That
 * prints the message (and the JSON line with --json) and returns the exit code, so callers only
 * pass the code on.
 */
#include "tools/camctl/command.h"

#include <set>

#include "common/camera_name.h"
#include "common/text_case.h"

namespace camctl {

std::string Shown(const std::string& name) { return qv::EscapeControls(name); }

bool CameraPath(const std::string& given, std::string* path) {
  // A run of leading slashes is dropped and a single one put back: "//NAME" becomes "/NAME", while
  // "" and "///" both become "/".
  const size_t first = given.find_first_not_of('/');
  *path = "/" + (first == std::string::npos ? std::string() : given.substr(first));
  // *path is written even when false is returned; false means the path reached kCameraPathBytes.
  return path->size() < cam::kCameraPathBytes;
}

bool IsClipName(const std::string& path) {
  // At least one character must come before ".WAV": "/A.WAV" passes, while "/.WAV" and "X.WA"
  // fail.
  if (path.size() < 5) return false;
  // The suffix is compared after upper-casing, so "clip.wav" counts as a clip name.
  return qv::UpperAscii(path.substr(path.size() - 4)) == ".WAV" && path[path.size() - 5] != '/';
}

int RefuseEmptyFolder(Session& s, const std::string& name) {
  if (!name.empty()) return kExitOk;
  return s.FailWith(
      "The folder name is empty: a folder name has 1 to 8 characters, letters A to Z and digits "
      "only.",
      kExitFailed);
}

int ConfirmRemoval(Session& s, const std::vector<std::string>& targets, bool* done) {
  const Args& a = s.args();
  *done = false;
  std::vector<std::string> unique;
  std::set<std::string> seen;
  // Targets are deduplicated by CameraPathKey rather than by the raw text. The first spelling met
  // is the one kept and printed.
  for (const std::string& path : targets)
    if (seen.insert(qv::CameraPathKey(path)).second) unique.push_back(path);
  if (a.dryRun) {
    *done = true;
    if (a.json) {
      qv::JsonWriter j;
      j.BeginObject().Field("ok", true).Field("command", "rm").Field("dryRun", true);
      j.Key("wouldRemove").Value(unique).EndObject();
      s.out() << j.Text() << "\n";
    } else {
      for (const std::string& path : unique) s.out() << "would remove " << Shown(path) << "\n";
      s.out() << unique.size() << (unique.size() == 1 ? " file" : " files")
              << " would be removed (--dry-run: nothing was).\n";
    }
    return kExitOk;
  }
  std::istream* answers = s.environment().answers;
  // The question is asked only for --all or --recursive, without --yes, when there is a terminal
  // to answer and something would be removed. In every other case the removal goes ahead.
  if (!(a.all || a.recursive) || a.yes || answers == nullptr || unique.empty()) return kExitOk;
  s.err() << "Remove " << unique.size() << (unique.size() == 1 ? " file" : " files")
          << " from the camera (" << Shown(unique.front()) << (unique.size() > 1 ? ", ..." : "")
          << ")? [y/N] " << std::flush;
  std::string answer;
  // A failed read (end of input) leaves answer empty, which counts as no, as does any text other
  // than the four accepted spellings.
  std::getline(*answers, answer);
  if (answer == "y" || answer == "Y" || answer == "yes" || answer == "YES") return kExitOk;
  return s.FailWith("Nothing was removed.", kExitFailed);
}

bool EndsTheRun(const fwl::SessionResult& r) {
  return r.result == cam::kCamCommunication || r.result == cam::kCamNotReady ||
         r.result == cam::kCamNotOpen || r.result == cam::kCamNoCard ||
         r.result == cam::kCamCardRefused;
}

}  // namespace camctl
