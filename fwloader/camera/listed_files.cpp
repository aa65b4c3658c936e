// Files reached by the location a listing gives them: the card is listed once (or not at all when
// the caller names the file), and each file is then described, fetched or thumbnailed with the
// requests for that file alone.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fwloader/camera/media_conversions.h"
#include "fwloader/camera/protocol_camera.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/listing.h"
#include "fwloader/protocol/result_codes.h"
#include "fwloader/protocol/transfer.h"

namespace fwl::cam {

namespace {

constexpr uint16_t kSpecWordFile = 1;
constexpr uint16_t kSpecWordListed = 2;
constexpr size_t kInfoWords = 32;
constexpr size_t kInfoKind = 1, kInfoSize = 2, kInfoDate = 3, kInfoTime = 4, kInfoSound = 16;

// The object a listing names for the camera path "/DCIM/X.JPG": {1, 2, "2:DCIM/X.JPG"}; false
// when the location does not fit its field.
bool ListedSpec(const char* path, ObjectSpec* spec) {
  *spec = {};
  spec->word1 = kSpecWordFile;
  spec->word2 = kSpecWordListed;
  const int written = std::snprintf(spec->location, sizeof spec->location, "2:%s",
                                    path[0] == '/' ? path + 1 : path);
  return written > 2 && size_t(written) < sizeof spec->location;
}

}  // namespace

bool CProtocolCamera::ListCardFiles(std::vector<ListedFile>* out) {
  pendingError = 0;
  if (link == nullptr) {
    FailWithLinkResult(kResultNoControlObject);
    return false;
  }
  out->clear();
  const int32_t result = VisitFileEntries(*link, "/", [&](const WireFileEntry& wire) {
    // Entries without a name are the folders themselves.
    if (wire.name[0] == '\0') return true;
    ListedFile file = {};
    // The root folder's path is "/"; every other path is the folder without a leading '/'.
    const char* folder = wire.path[0] == '/' ? wire.path + 1 : wire.path;
    const int written = std::snprintf(file.path, sizeof file.path, "/%.*s%.*s", int(sizeof wire.path),
                                      folder, int(sizeof wire.name), wire.name);
    if (written < 0 || size_t(written) >= sizeof file.path) return true;  // no camera path holds it
    file.size = wire.size > uint32_t(INT32_MAX) ? -1 : int32_t(wire.size);
    out->push_back(file);
    return true;
  });
  if (result != kResultOk) {
    FailWithLinkResult(result);
    return false;
  }
  return true;
}

bool CProtocolCamera::ReadListedObject(ListedObject* out) {
  pendingError = 0;
  if (link == nullptr) {
    FailWithLinkResult(kResultNoControlObject);
    return false;
  }
  ObjectSpec spec;
  if (!ListedSpec(filePath, &spec)) {
    pendingError = kErrNoSuchObject;
    return false;
  }
  uint32_t info[kInfoWords] = {};
  const int32_t result = link->ReadObjectInfo(&spec, info);
  if (result != kResultOk) {
    FailWithLinkResult(result);
    return false;
  }
  *out = {};
  out->kind = int32_t(info[kInfoKind]);
  out->size = info[kInfoSize] > uint32_t(INT32_MAX) ? -1 : int32_t(info[kInfoSize]);
  out->clock = ClockFromBcd(info[kInfoDate], info[kInfoTime]);
  out->dated = info[kInfoDate] != 0 && NormalizeDate(out->clock);
  if (!out->dated) out->clock = {};
  out->hasClip = info[kInfoSound] != 0;
  return true;
}

void CProtocolCamera::ReadListedPictureInfo(const ListedObject& object) {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  ObjectSpec spec;
  if (!ListedSpec(filePath, &spec)) {
    pendingError = kErrNoSuchObject;
    return;
  }
  DescribePicture(spec, object.size, object.hasClip ? 1 : 0);
}

void CProtocolCamera::ReadListedThumbnail(uint8_t* rgbOut) {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  ObjectSpec spec;
  if (!ListedSpec(filePath, &spec)) {
    pendingError = kErrNoSuchObject;
    return;
  }
  ThumbnailOf(spec, rgbOut);
}

void CProtocolCamera::ReadListedFile(void* buffer, int32_t capacity) {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  const int32_t room = buffer != nullptr && capacity > 0 ? capacity : 0;
  FailWithLinkResult(
      DownloadFile(*link, kKindFile, filePath, buffer, &room, progressCallback, progressContext));
}

}  // namespace fwl::cam
