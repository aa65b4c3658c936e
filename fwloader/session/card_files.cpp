// The card's files listed once and reached one by one by the location the listing gives them:
// a whole card costs one listing and, for each file fetched, its description and its bytes.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "common/camera_name.h"
#include "common/text_case.h"

#include "fwloader/camera/camera_errors.h"
#include "fwloader/camera/protocol_camera.h"
#include "fwloader/session/camera_session.h"

namespace fwl {
namespace {

// A clip is a path ending in ".WAV" in any case whose last name has at least one character before
// that ending: "/DCIM/100QV410/CIMG0001.WAV" qualifies, "/DCIM/.WAV" gives 10 - 5 = 5 and does
// not. With no slash, the unsigned difference wraps to size + 1, so the whole path counts as the
// name.
bool IsClip(const std::string& path) {
  const size_t slash = path.rfind('/');
  return path.size() >= 5 && path.size() - slash > 5 &&
         qv::UpperAscii(path.substr(path.size() - 4)) == ".WAV";
}

// The result each path-taking method gives when IsPlainCameraPath refuses its path; ErrorSentence
// turns this detail into the sentence about empty parts, "." or "..".
SessionResult NotPlain() { return {cam::kCamBadArgument, kErrNotPlainPath}; }

}  // namespace

// Two passes over the listing, which keep its order: the first indexes clips by upper-cased path
// without ".WAV", and the second keeps each picture lying directly in a folder of /DCIM/. It pairs
// that picture with the clip whose key equals its own upper-cased path without extension, so
// "/DCIM/100QV410/cimg0001.jpg" takes "/DCIM/100QV410/CIMG0001.WAV".
std::vector<CardPicture> PicturesOf(const std::vector<cam::ListedFile>& files) {
  // The clips by their picture's stem ("/DCIM/100QV410/CIMG0001" in upper case), so that a card
  // of any size is paired in one pass.
  std::unordered_map<std::string, const cam::ListedFile*> clips;
  for (const cam::ListedFile& file : files) {
    const std::string path = file.path;
    // emplace leaves an existing entry in place, so when two clips share a stem (differing only in
    // case) the first one listed is paired.
    if (IsClip(path)) clips.emplace(qv::UpperAscii(path.substr(0, path.size() - 4)), &file);
  }
  std::vector<CardPicture> pictures;
  for (const cam::ListedFile& file : files) {
    const std::string path = file.path;
    // A picture lies in a folder of /DCIM/: "/DCIM/" + folder + "/" + name, and is no clip.
    if (IsClip(path) || qv::UpperAscii(path).rfind("/DCIM/", 0) != 0) continue;
    // The search starts past "/DCIM/" to find the slash ending the folder name. A path is skipped
    // when it has no such slash (a file directly in /DCIM/), an empty folder name ("/DCIM//X"), a
    // deeper folder, or nothing after the slash. "/DCIM/100QV410/CIMG0001.JPG" has its slash at 14
    // and is kept.
    const size_t slash = path.find('/', 6);
    if (slash == std::string::npos || slash == 6 || path.find('/', slash + 1) != std::string::npos ||
        slash + 1 == path.size())
      continue;
    // The clip fields stay empty and 0 unless a clip with the same stem is found below.
    CardPicture picture{path, file.size, {}, 0};
    // A dot found before the folder's slash belongs to the folder name, so the file name has no
    // extension and the whole path is the stem: "/DCIM/A.B/PIC" is looked up as "/DCIM/A.B/PIC".
    const size_t dot = path.rfind('.');
    const std::string stem =
        qv::UpperAscii(dot == std::string::npos || dot < slash ? path : path.substr(0, dot));
    if (const auto clip = clips.find(stem); clip != clips.end()) {
      picture.clipPath = clip->second->path;
      picture.clipSize = clip->second->size;
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

// Lists the card through the protocol camera, then filters the list in place. A path that
// IsPlainCameraPath refuses is erased and, when refused is given, recorded there. Of paths sharing
// a CameraPathKey only the first is kept. A failed listing returns before any filtering, so *files
// is left as the listing call left it and refused gains nothing.
SessionResult CCameraSession::ListFiles(std::vector<cam::ListedFile>* files,
                                        std::vector<std::string>* refused) {
  const SessionResult listed =
      RunProtocol([&](cam::CProtocolCamera& camera) { camera.ListCardFiles(files); });
  if (!listed.Ok()) return listed;
  // Only paths of plain names leave the session, each file once.
  std::unordered_set<std::string> seen;
  std::erase_if(*files, [&](const cam::ListedFile& file) {
    // The path is a fixed-size array; strnlen stops at its end, so a name that fills the array
    // without a terminator is still read within bounds.
    const std::string path(file.path, strnlen(file.path, sizeof file.path));
    if (!qv::IsPlainCameraPath(path)) {
      if (refused) refused->push_back(path);
      return true;
    }
    // insert reports false for a key already present, so each later path with the same key is
    // erased.
    return !seen.insert(qv::CameraPathKey(path)).second;
  });
  return listed;
}

SessionResult CCameraSession::ListPictures(std::vector<CardPicture>* pictures,
                                           std::vector<std::string>* refused) {
  std::vector<cam::ListedFile> files;
  const SessionResult listed = ListFiles(&files, refused);
  // *pictures is replaced only after a successful listing; on failure it keeps what it held.
  if (listed.Ok()) *pictures = PicturesOf(files);
  return listed;
}

// The open check comes before the path check, so an unopened session reports kCamNotOpen even for
// a path that is not plain. No progress callback is passed; ReadListedObject is given object
// directly.
SessionResult CCameraSession::Describe(const std::string& path, cam::ListedObject* object) {
  if (!ProtocolCamera()) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  return RunWithProgress(path, nullptr, nullptr,
                         [&](cam::CProtocolCamera& camera) { camera.ReadListedObject(object); });
}

// bytes must already have its final size, for example the size a listing or description gave; the
// method passes data() and the size as int32_t and never resizes it.
SessionResult CCameraSession::Fetch(const std::string& path, std::vector<uint8_t>& bytes,
                                    ProgressCallback progress, void* context) {
  if (!ProtocolCamera()) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  return RunWithProgress(path, progress, context, [&](cam::CProtocolCamera& camera) {
    camera.ReadListedFile(bytes.data(), int32_t(bytes.size()));
  });
}

// Unlike the protocol reads, this goes through m_pCamera and Run. The name must be set on the
// camera object before DeleteFile runs, because DeleteFile takes no path of its own.
SessionResult CCameraSession::Remove(const std::string& path) {
  if (!m_pCamera) return {cam::kCamNotOpen, 0};
  // One file: an empty path or a folder's would have the object empty folders or the card.
  if (path.empty() || path.back() == '/') return {cam::kCamBadArgument, cam::kErrNoSuchObject};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  m_pCamera->SetFileName(path.c_str());
  return Run([&](cam::CCamera& camera) { camera.DeleteFile(); });
}

// Nothing is counted first, unlike ListObjectsByCount; records is handed to ListAllObjects as it
// is.
SessionResult CCameraSession::ListObjects(std::vector<cam::ObjectRecord>* records) {
  return RunProtocol([&](cam::CProtocolCamera& camera) { camera.ListAllObjects(records); });
}

bool CCameraSession::ListingMayHoldMore() const {
  const cam::CProtocolCamera* camera = ProtocolCamera();
  // False whenever there is no protocol camera, whatever the last listing held.
  return camera != nullptr && camera->listingMayHoldMore;
}

namespace {

// The object's description of the picture it described last.
void CopyDescription(cam::CProtocolCamera& camera, PictureDescription* description) {
  // A null description is allowed and skips the copy.
  if (description == nullptr) return;
  *description = {};
  camera.GetPictureEntry(&description->entry);
  camera.GetPictureInfo(&description->record);
  description->takenBy = camera.pictureModel;
}

}  // namespace

// Reads the information of the listed picture named by object, then copies it out only on success;
// on failure *description is left untouched.
SessionResult CCameraSession::DescribePicture(const std::string& path,
                                              const cam::ListedObject& object,
                                              PictureDescription* description) {
  if (!ProtocolCamera()) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  const SessionResult described =
      RunWithProgress(path, nullptr, nullptr,
                      [&](cam::CProtocolCamera& camera) { camera.ReadListedPictureInfo(object); });
  // ProtocolCamera() was checked non-null at the start, so dereferencing it here is within that
  // check.
  if (described.Ok()) CopyDescription(*ProtocolCamera(), description);
  return described;
}

SessionResult CCameraSession::ReadThumbnail(const std::string& path, uint8_t* rgb) {
  if (!ProtocolCamera()) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  return RunWithProgress(path, nullptr, nullptr,
                         [&](cam::CProtocolCamera& camera) { camera.ReadListedThumbnail(rgb); });
}

// Takes the picture's path, not the clip's, and reads the sound into wav, which the caller sizes
// beforehand.
SessionResult CCameraSession::FetchClip(const std::string& picturePath, std::vector<uint8_t>& wav,
                                        ProgressCallback progress, void* context) {
  if (!ProtocolCamera()) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(picturePath)) return NotPlain();
  return RunWithProgress(picturePath, progress, context, [&](cam::CProtocolCamera& camera) {
    camera.ReadSound(wav.data(), int32_t(wav.size()));
  });
}

// ---- the camera object's own lookups -------------------------------------------------------

SessionResult CCameraSession::LookUpPicture(const std::string& path,
                                            PictureDescription* description) {
  // Unlike DescribePicture, this needs no listed object: the camera object looks the picture up by
  // its path alone.
  if (!ProtocolCamera()) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  const SessionResult described = RunWithProgress(
      path, nullptr, nullptr, [](cam::CProtocolCamera& camera) { camera.ReadPictureInfo(); });
  if (described.Ok()) CopyDescription(*ProtocolCamera(), description);
  return described;
}

SessionResult CCameraSession::ReadThumbnailByLookUp(const std::string& path, uint8_t* rgb) {
  if (!ProtocolCamera()) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  return RunWithProgress(path, nullptr, nullptr,
                         [&](cam::CProtocolCamera& camera) { camera.ReadThumbnail(rgb); });
}

SessionResult CCameraSession::FetchByLookUp(const std::string& path, std::vector<uint8_t>& bytes) {
  if (!ProtocolCamera()) return {cam::kCamNotOpen, 0};
  if (!qv::IsPlainCameraPath(path)) return NotPlain();
  return RunWithProgress(path, nullptr, nullptr, [&](cam::CProtocolCamera& camera) {
    camera.ReadFile(bytes.data(), int32_t(bytes.size()));
  });
}

// Counts the three kinds of object, then lists into exactly that many records. A negative count or
// a total above maxRecords sets kErrBadReply on the camera and leaves records untouched. For
// example, 10 files, 2 extra and 3 folder entries give 15 records.
SessionResult CCameraSession::ListObjectsByCount(std::vector<cam::ObjectRecord>* records,
                                                 size_t maxRecords) {
  return RunProtocol([&](cam::CProtocolCamera& camera) {
    int32_t files = 0, extra = 0, folderEntries = 0;
    // When counting fails nothing is assigned, and the camera keeps whatever error the count left.
    if (!camera.CountAllObjects(&files, &extra, &folderEntries)) return;
    // Summing in 64 bits keeps three int32_t counts from overflowing before the range check.
    const int64_t total = int64_t(files) + extra + folderEntries;
    if (files < 0 || extra < 0 || folderEntries < 0 || total > int64_t(maxRecords)) {
      camera.pendingError = cam::kErrBadReply;
      return;
    }
    // Exactly as many records as counted (one when none was), so that a listing that now holds
    // more is given no room it was not counted for.
    records->assign(size_t(std::max<int64_t>(total, 1)), cam::ObjectRecord{});
    camera.ListObjects(records->data());
    // With a total of 0, this drops the single placeholder record allocated above; otherwise the
    // size is unchanged.
    records->resize(size_t(total));
  });
}

}  // namespace fwl
