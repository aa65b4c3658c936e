// The card's files listed once and reached one by one by the location the listing gives them:
// a whole card costs one listing and, for each file fetched, its description and its bytes.
#include <cctype>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "common/camera_name.h"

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

SessionResult NotPlain() { return {cam::kCamBadArgument, kErrNotPlainPath}; }

}  // namespace

std::vector<CardPicture> PicturesOf(const std::vector<cam::ListedFile>& files) {
  // The clips by their picture's stem ("/DCIM/100QV410/CIMG0001" in upper case), so that a card
  // of any size is paired in one pass.
  std::unordered_map<std::string, const cam::ListedFile*> clips;
  for (const cam::ListedFile& file : files) {
    const std::string path = file.path;
    if (IsClip(path)) clips.emplace(Upper(path.substr(0, path.size() - 4)), &file);
  }
  std::vector<CardPicture> pictures;
  for (const cam::ListedFile& file : files) {
    const std::string path = file.path;
    // A picture lies in a folder of /DCIM/: "/DCIM/" + folder + "/" + name, and is no clip.
    if (IsClip(path) || Upper(path).rfind("/DCIM/", 0) != 0) continue;
    const size_t slash = path.find('/', 6);
    if (slash == std::string::npos || slash == 6 || path.find('/', slash + 1) != std::string::npos ||
        slash + 1 == path.size())
      continue;
    CardPicture picture{path, file.size, {}, 0};
    const size_t dot = path.rfind('.');
    const std::string stem = Upper(dot == std::string::npos || dot < slash ? path : path.substr(0, dot));
    if (const auto clip = clips.find(stem); clip != clips.end()) {
      picture.clipPath = clip->second->path;
      picture.clipSize = clip->second->size;
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

SessionResult CCameraSession::ListFiles(std::vector<cam::ListedFile>* files,
                                        std::vector<std::string>* refused) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  const SessionResult listed = Run([&](cam::CCamera&) { camera->ListCardFiles(files); });
  if (!listed.Ok()) return listed;
  // Only paths of plain names leave the session, each file once.
  std::unordered_set<std::string> seen;
  std::erase_if(*files, [&](const cam::ListedFile& file) {
    const std::string path(file.path, strnlen(file.path, sizeof file.path));
    if (!qv::IsPlainCameraPath(path)) {
      if (refused) refused->push_back(path);
      return true;
    }
    return !seen.insert(qv::CameraPathKey(path)).second;
  });
  return listed;
}

SessionResult CCameraSession::ListPictures(std::vector<CardPicture>* pictures,
                                           std::vector<std::string>* refused) {
  std::vector<cam::ListedFile> files;
  const SessionResult listed = ListFiles(&files, refused);
  if (listed.Ok()) *pictures = PicturesOf(files);
  return listed;
}

SessionResult CCameraSession::Describe(const std::string& path, cam::ListedObject* object) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  camera->SetFileName(path.c_str());
  return Run([&](cam::CCamera&) { camera->ReadListedObject(object); });
}

SessionResult CCameraSession::Fetch(const std::string& path, std::vector<uint8_t>& bytes,
                                    ProgressCallback progress, void* context) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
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
  // One file: an empty path or a folder's would have the object empty folders or the card.
  if (path.empty() || path.back() == '/') return {cam::kCamBadArgument, cam::kErrNoSuchObject};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  m_pCamera->SetFileName(path.c_str());
  return Run([&](cam::CCamera& camera) { camera.DeleteFile(); });
}

SessionResult CCameraSession::ListObjects(std::vector<cam::ObjectRecord>* records) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  return Run([&](cam::CCamera&) { camera->ListAllObjects(records); });
}

bool CCameraSession::ListingMayHoldMore() const {
  const cam::CProtocolCamera* camera = ProtocolCamera();
  return camera != nullptr && camera->listingMayHoldMore;
}

SessionResult CCameraSession::DescribePicture(const std::string& path, const cam::ListedObject& object) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  camera->SetFileName(path.c_str());
  return Run([&](cam::CCamera&) { camera->ReadListedPictureInfo(object); });
}

SessionResult CCameraSession::ReadThumbnail(const std::string& path, uint8_t* rgb) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  camera->SetFileName(path.c_str());
  return Run([&](cam::CCamera&) { camera->ReadListedThumbnail(rgb); });
}

}  // namespace fwl
