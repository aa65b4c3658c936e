#include "tools/camctl/command.h"

#include "common/text_case.h"

namespace camctl {

std::string Shown(const std::string& name) { return qv::EscapeControls(name); }

bool CameraPath(const std::string& given, std::string* path) {
  const size_t first = given.find_first_not_of('/');
  *path = "/" + (first == std::string::npos ? std::string() : given.substr(first));
  return path->size() < cam::kCameraPathBytes;
}

bool IsClipName(const std::string& path) {
  if (path.size() < 5) return false;
  return qv::UpperAscii(path.substr(path.size() - 4)) == ".WAV" && path[path.size() - 5] != '/';
}

int RefuseEmptyFolder(Session& s, const std::string& name) {
  if (!name.empty()) return kExitOk;
  return s.FailWith(
      "The folder name is empty: a folder name has 1 to 8 characters, letters A to Z and digits "
      "only.",
      kExitFailed);
}

bool EndsTheRun(const fwl::SessionResult& r) {
  return r.result == cam::kCamCommunication || r.result == cam::kCamNotReady ||
         r.result == cam::kCamNotOpen || r.result == cam::kCamNoCard ||
         r.result == cam::kCamCardRefused;
}

}  // namespace camctl
