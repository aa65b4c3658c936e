// The card's files listed once and reached one by one by the location the listing gives them:
// a whole card costs one listing and, for each file fetched, its description and its bytes.
#include <cctype>

#include "fwloader/camera/camera_errors.h"
#include "fwloader/camera/protocol_camera.h"
#include "fwloader/session/camera_session.h"

namespace fwl {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool IsClip(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.size() >= 5 && path.size() - slash > 5 && Upper(path.substr(path.size() - 4)) == ".WAV";
}

}  // namespace

std::vector<CardPicture> PicturesOf(const std::vector<cam::ListedFile>& files) {
  // The clips by their picture's stem ("/DCIM/100QV410/CIMG0001."), in upper case.
  std::vector<CardPicture> pictures;
  std::vector<const cam::ListedFile*> clips;
  for (const cam::ListedFile& file : files) {
    const std::string path = file.path;
    if (IsClip(path)) {
      clips.push_back(&file);
      continue;
    }
    // A picture lies in a folder of /DCIM/: "/DCIM/" + folder + "/" + name.
    if (Upper(path).rfind("/DCIM/", 0) != 0) continue;
    const size_t slash = path.find('/', 6);
    if (slash == std::string::npos || slash == 6 || path.find('/', slash + 1) != std::string::npos ||
        slash + 1 == path.size())
      continue;
    pictures.push_back({path, file.size, {}, 0});
  }
  for (CardPicture& picture : pictures) {
    const size_t dot = picture.path.rfind('.');
    const std::string stem = Upper(picture.path.substr(0, dot == std::string::npos || dot < picture.path.rfind('/')
                                                              ? picture.path.size() : dot));
    for (const cam::ListedFile* clip : clips) {
      const std::string path = clip->path;
      if (Upper(path.substr(0, path.size() - 4)) != stem) continue;
      picture.clipPath = path;
      picture.clipSize = clip->size;
      break;
    }
  }
  return pictures;
}

SessionResult CCameraSession::ListFiles(std::vector<cam::ListedFile>* files) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  return Run([&](cam::CCamera&) { camera->ListCardFiles(files); });
}

SessionResult CCameraSession::ListPictures(std::vector<CardPicture>* pictures) {
  std::vector<cam::ListedFile> files;
  const SessionResult listed = ListFiles(&files);
  if (listed.Ok()) *pictures = PicturesOf(files);
  return listed;
}

SessionResult CCameraSession::Describe(const std::string& path, cam::ListedObject* object) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  camera->SetFileName(path.c_str());
  return Run([&](cam::CCamera&) { camera->ReadListedObject(object); });
}

SessionResult CCameraSession::Fetch(const std::string& path, std::vector<uint8_t>& bytes,
                                    ProgressCallback progress, void* context) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  camera->SetFileName(path.c_str());
  camera->progressCallback = progress;
  camera->progressContext = context;
  const SessionResult fetched =
      Run([&](cam::CCamera&) { camera->ReadListedFile(bytes.data(), int32_t(bytes.size())); });
  camera->progressCallback = nullptr;
  camera->progressContext = nullptr;
  return fetched;
}

SessionResult CCameraSession::Remove(const std::string& path) {
  if (!m_pCamera) return {cam::kCamNotOpen, 0};
  m_pCamera->SetFileName(path.c_str());
  return Run([&](cam::CCamera& camera) { camera.DeleteFile(); });
}

}  // namespace fwl
