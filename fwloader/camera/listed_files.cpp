// Files reached by the location a listing gives them: the card is listed once (or not at all when
// the caller names the file), and each file is then described, fetched or thumbnailed with the
// requests for that file alone.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/camlink_codes.h"
#include "fwloader/camera/media_conversions.h"
#include "fwloader/camera/protocol_camera.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/link/link_memory.h"
#include "fwloader/protocol/folder_list.h"
#include "fwloader/protocol/listing.h"
#include "fwloader/protocol/result_codes.h"
#include "fwloader/protocol/transfer.h"

namespace fwl::cam {

namespace {

constexpr uint16_t kSpecWordFile = 1;
constexpr uint16_t kSpecWordListed = 2;
namespace cl = qv::camlink;
constexpr size_t kInfoWords = cl::kObjectInfoWords;
constexpr size_t kInfoKind = cl::kInfoWordKind, kInfoSize = cl::kInfoWordSize,
                 kInfoDate = cl::kInfoWordDate, kInfoTime = cl::kInfoWordTime,
                 kInfoSound = cl::kInfoWordSound;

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

// How a step of the full listing ended: a link request's result, or the camera object's own
// error code when the step failed on its own (a bad reply, no room for a folder).
struct StepEnd {
  int32_t linkResult = kResultOk;
  int32_t error = 0;
  bool ok() const { return linkResult == kResultOk && error == 0; }
};
StepEnd LinkFailed(int32_t result) { return {result, 0}; }
StepEnd Failed(int32_t error) { return {kResultOk, error}; }

// A root entry's date, time and flag from one property read; a read that got no answer leaves
// the entry undated, as both listings of the camera object do.
struct Stamp {
  uint32_t date = 0, time = 0, flags = 0;
  bool answered = false;
};

StepEnd ReadStamps(CameraLink& link, const std::vector<WireFileEntry>& root,
                   std::vector<Stamp>* stamps) {
  stamps->assign(root.size(), Stamp{});
  for (size_t i = 0; i < root.size(); ++i) {
    const WireFileEntry& wire = root[i];
    if (wire.path[0] == '\0') continue;
    ObjectSpec spec = {};
    spec.word1 = kSpecWordFile;
    spec.word2 = kSpecWordListed;
    std::snprintf(spec.location, sizeof spec.location, "2:%.*s%.*s", int(sizeof wire.path), wire.path,
                  int(sizeof wire.name), wire.name);
    Owned<ObjectEntry> stamp;
    const int32_t result = GetObjectTimestamp(link, &spec, &stamp.p);
    if (result != kResultOk) return LinkFailed(result);
    (*stamps)[i] = {stamp.p->date, stamp.p->time, stamp.p->flags, link.lastResult == kResultOk};
  }
  return {};
}

// The root's files, as ListRootFiles writes them.
StepEnd AddRootFiles(const std::vector<WireFileEntry>& root, const std::vector<Stamp>& stamps,
                     std::vector<ObjectRecord>* out) {
  for (size_t i = 0; i < root.size(); ++i) {
    const WireFileEntry& wire = root[i];
    if (wire.path[0] == '\0' || wire.name[0] == '\0') continue;
    ObjectRecord record = {};
    std::snprintf(record.name, sizeof record.name, "/%.*s%.*s", int(sizeof wire.path), wire.path,
                  int(sizeof wire.name), wire.name);
    record.size = int32_t(wire.size);
    record.kind = ObjectKindFromName(record.name);
    const Stamp& stamp = stamps[i];
    record.clock = stamp.answered ? ClockFromBcd(stamp.date, stamp.time) : ClockFromBcd(kDefaultFileDate, 0);
    if (!NormalizeDate(record.clock)) return Failed(kErrBadReply);
    record.attributes = (stamp.answered && (stamp.flags & kEntryFlagUpdated)) ? kAttrUpdated | kAttrFile : kAttrFile;
    out->push_back(record);
  }
  return {};
}

// The link control's own objects, as ListLinkObjects writes them.
void AddLinkObjects(const ObjectSpec* extra, int32_t extraCount, std::vector<ObjectRecord>* out) {
  for (int32_t i = 0; extra != nullptr && i < extraCount; ++i) {
    ObjectRecord record = {};
    const SpecLocationText location(&extra[i]);
    std::snprintf(record.name, sizeof record.name, "/%s", LocationAfterDrive(location.text));
    record.kind = ObjectKindFromName(record.name);
    record.clock = {0, 0, 0, 1, 0, 97, 3};
    record.attributes = kAttrFile;
    out->push_back(record);
  }
}

// The folders, gathered as ListFolderEntries gathers them: the root, the model's picture folder,
// the root entries' folders with the dates read for them, the card's folders and the link
// control's objects.
StepEnd GatherFolders(CameraLink& link, const std::vector<WireFileEntry>& root,
                      const std::vector<Stamp>& stamps, const ObjectSpec* extra, int32_t extraCount,
                      FolderList* folders) {
  if (!folders->IsCreated() || !folders->AddFolder("/")) return Failed(kErrOutOfMemory);
  Owned<PropertyRecord> model;
  int32_t result = link.GetProperty(int32_t(kPropertyModel), &model.p);
  if (result != kResultOk) return LinkFailed(result);
  if (model.p != nullptr) {
    char text[kPropertyTextBytes + 1];
    CopyWireText(text, sizeof text, reinterpret_cast<const uint8_t*>(model.p->value.text),
                 sizeof model.p->value.text);
    char folder[FolderList::kFolderNameBytes];
    std::snprintf(folder, sizeof folder, "/%.*s01/", int(sizeof folder) - 5, text);
    if (!folders->AddFolder(folder)) return Failed(kErrOutOfMemory);
  }
  for (size_t i = 0; i < root.size(); ++i) {
    if (root[i].path[0] == '\0') continue;
    const uint32_t date = stamps[i].answered ? stamps[i].date : 0;
    const uint32_t time = stamps[i].answered ? stamps[i].time : 0;
    if (!folders->AddFolderDated(root[i].path, DecodeBcdDateTime(date, time)))
      return Failed(kErrOutOfMemory);
  }
  int32_t count = 0;
  Owned<FolderNameRecord> names;
  result = ListFolderNames(link, &count, &names.p);
  if (result != kResultOk) return LinkFailed(result);
  for (int32_t i = 0; names.p != nullptr && i < count; ++i)
    if (!folders->AddFolder(names.p[i].name)) return Failed(kErrOutOfMemory);
  for (int32_t i = 0; extra != nullptr && i < extraCount; ++i)
    if (!folders->AddFolder(LocationAfterDrive(SpecLocationText(&extra[i]).text)))
      return Failed(kErrOutOfMemory);
  return {};
}

// The gathered folders as folder entries.
void AddFolderEntries(FolderList& folders, std::vector<ObjectRecord>* out) {
  std::vector<ObjectEntry> entries(size_t(folders.FolderCount()));
  if (!entries.empty()) folders.ExportEntries(entries.data());
  for (const ObjectEntry& entry : entries) {
    ObjectRecord record = {};
    const int pathLength = int(strnlen(entry.path, sizeof entry.path));
    std::snprintf(record.name, sizeof record.name, "%s%.*s", entry.path[0] == '/' ? "" : "/", pathLength,
                  entry.path);
    record.clock = ClockFromBcd(entry.date, entry.time);
    NormalizeDate(record.clock);  // a folder's date is informative only
    record.attributes = kAttrFolderEntry;
    out->push_back(record);
  }
}

}  // namespace

bool CProtocolCamera::ListAllObjects(std::vector<ObjectRecord>* out) {
  pendingError = 0;
  out->clear();
  if (link == nullptr) {
    FailWithLinkResult(kResultNoControlObject);
    return false;
  }
  const auto fail = [&](const StepEnd& end) {
    if (end.linkResult != kResultOk) {
      FailWithLinkResult(end.linkResult);
    } else {
      pendingError = end.error;
    }
    return false;
  };
  std::vector<WireFileEntry> root;
  ListingEnd end;
  listingMayHoldMore = false;
  const int32_t listed = VisitFileEntries(
      *link, "/",
      [&](const WireFileEntry& wire) {
        root.push_back(wire);
        return true;
      },
      &end);
  if (listed != kResultOk) return fail(LinkFailed(listed));
  listingMayHoldMore = end.mayHoldMore;

  std::vector<Stamp> stamps;
  if (const StepEnd step = ReadStamps(*link, root, &stamps); !step.ok()) return fail(step);
  if (const StepEnd step = AddRootFiles(root, stamps, out); !step.ok()) return fail(step);
  int32_t extraCount = 0;
  Owned<ObjectSpec> extra;
  if (const int32_t result = link->ListExtraObjects(&extraCount, &extra.p); result != kResultOk)
    return fail(LinkFailed(result));
  AddLinkObjects(extra.p, extraCount, out);
  FolderList folders;
  if (const StepEnd step = GatherFolders(*link, root, stamps, extra.p, extraCount, &folders);
      !step.ok())
    return fail(step);
  AddFolderEntries(folders, out);
  return true;
}

bool CProtocolCamera::ListCardFiles(std::vector<ListedFile>* out) {
  pendingError = 0;
  if (link == nullptr) {
    FailWithLinkResult(kResultNoControlObject);
    return false;
  }
  out->clear();
  ListingEnd end;
  listingMayHoldMore = false;
  const int32_t result = VisitFileEntries(
      *link, "/",
      [&](const WireFileEntry& wire) {
        // Entries without a name are the folders themselves.
        if (wire.name[0] == '\0') return true;
        ListedFile file = {};
        // The root folder's path is "/"; every other path is the folder without a leading '/'.
        const char* folder = wire.path[0] == '/' ? wire.path + 1 : wire.path;
        const int written =
            std::snprintf(file.path, sizeof file.path, "/%.*s%.*s", int(sizeof wire.path), folder,
                          int(sizeof wire.name), wire.name);
        if (written < 0 || size_t(written) >= sizeof file.path)
          return true;  // no camera path holds it
        file.size = wire.size > uint32_t(INT32_MAX) ? -1 : int32_t(wire.size);
        out->push_back(file);
        return true;
      },
      &end);
  if (result != kResultOk) {
    FailWithLinkResult(result);
    return false;
  }
  listingMayHoldMore = end.mayHoldMore;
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
  // The room is the size the listing gave. A file that holds less by the time it is read has
  // changed on the card since: its bytes would be saved with the rest of the room as zeros.
  int32_t length = 0;
  int32_t result = DownloadFile(*link, kKindFile, filePath, buffer, &room, progressCallback,
                                progressContext, &length);
  if (result == kResultOk && length != room) result = kResultBadReply;
  FailWithLinkResult(result);
}

}  // namespace fwl::cam
