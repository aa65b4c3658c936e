#include "fwloader/protocol/folder_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <memory>

#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/listing.h"
#include "fwloader/protocol/result_codes.h"

namespace fwl {

namespace {

constexpr uint16_t kSpecWordAll = 0xFFFF;

uint32_t ToBcd(uint32_t value) {
  value %= 100;
  return (value / 10) << 4 | (value % 10);
}

uint16_t FromBcd(uint32_t pair) { return uint16_t(((pair >> 4) & 0xF) * 10 + (pair & 0xF)); }

// The folder path of a location, with a '/' in front; "/" for the root.
void FolderOfPath(const char* path, char (&folder)[FolderList::kFolderNameBytes]) {
  std::snprintf(folder, sizeof folder, "%s%s", path[0] == '/' ? "" : "/", path);
  if (std::strcmp(folder, "/") == 0) return;
  char* slash = std::strrchr(folder, '/');
  slash[1] = '\0';
}

ObjectSpec MakeSpec(uint16_t word1, uint16_t word2, const char* path, const char* name) {
  ObjectSpec spec{};
  spec.word1 = word1;
  spec.word2 = word2;
  std::snprintf(spec.location, sizeof spec.location, "2:%s%s", path, name);
  return spec;
}

// Arrays from the controls and from the listings live on the C heap.
template <class T>
using HeapArray = std::unique_ptr<T, MemoryReleaser>;

}  // namespace

uint32_t EncodeBcdDate(const FolderDateTime& dt) {
  return ToBcd(dt.month) << 16 | ToBcd(dt.day) << 8 | ToBcd(dt.year);
}

uint32_t EncodeBcdTime(const FolderDateTime& dt) {
  return ToBcd(dt.hour) << 16 | ToBcd(dt.minute) << 8 | ToBcd(dt.second);
}

FolderDateTime DecodeBcdDateTime(uint32_t date, uint32_t time) {
  FolderDateTime dt{};
  const uint16_t year = FromBcd(date & 0xFF);
  dt.year = uint16_t(year < 97 ? 2000 + year : 1900 + year);
  dt.month = FromBcd(date >> 16 & 0xFF);
  dt.day = FromBcd(date >> 8 & 0xFF);
  dt.hour = FromBcd(time >> 16 & 0xFF);
  dt.minute = FromBcd(time >> 8 & 0xFF);
  dt.second = FromBcd(time & 0xFF);
  return dt;
}

FolderList::FolderList() { m_pHead = NewObject<Node>(Node{}); }

FolderList::~FolderList() {
  ClearFolders();
  delete m_pHead;
}

int FolderList::AddFolder(const char* path) { return AddFolderDated(path, kDefaultFolderDateTime); }

int FolderList::AddFolderDated(const char* path, const FolderDateTime& dateTime) {
  if (!IsCreated()) return 0;
  char t[kFolderNameBytes];
  FolderOfPath(path ? path : "", t);
  while (t[0] != '\0') {
    Node* previous = nullptr;
    Node* node = m_pHead;
    while (std::strcmp(node->name, t) > 0) {
      previous = node;
      node = node->next;
    }
    if (std::strcmp(node->name, t) != 0) {
      Node* added = NewObject<Node>(Node{});
      if (added == nullptr) return 0;
      std::memcpy(added->name, t, sizeof t);
      added->dateTime = dateTime;
      added->next = node;
      (previous ? previous->next : m_pHead) = added;
      ++m_nCount;
    }
    // On to the parent: drop the trailing '/' and cut after the last one left.
    t[std::strlen(t) - 1] = '\0';
    char* slash = std::strrchr(t, '/');
    if (slash) slash[1] = '\0';
    else t[0] = '\0';
  }
  return 1;
}

int FolderList::PushFront(const char* path) {
  if (!IsCreated()) return 0;
  Node* added = NewObject<Node>(Node{});
  if (added == nullptr) return 0;
  if (path == nullptr) path = "";
  std::snprintf(added->name, sizeof added->name, "%s%s", path[0] == '/' ? "" : "/", path);
  added->dateTime = kDefaultFolderDateTime;
  added->next = m_pHead;
  m_pHead = added;
  ++m_nCount;
  return 1;
}

int FolderList::ExportEntries(ObjectEntry* array) const {
  if (array == nullptr) return 0;
  int32_t index = m_nCount;
  for (const Node* node = m_pHead; node && node->next && index > 0; node = node->next) {
    ObjectEntry& entry = array[--index];
    std::memset(&entry, 0, sizeof entry);
    entry.drive = kCardDrive;
    const char* slash = std::strrchr(node->name, '/');
    const size_t pathLength = slash ? size_t(slash - node->name) + 1 : 0;
    const char* lead = node->name[0] == '/' ? "" : "/";
    std::snprintf(entry.path, sizeof entry.path, "%s%.*s", lead, int(pathLength), node->name);
    std::snprintf(entry.name, sizeof entry.name, "%s", node->name + pathLength);
    entry.date = EncodeBcdDate(node->dateTime);
    entry.time = EncodeBcdTime(node->dateTime);
  }
  return 1;
}

void FolderList::ClearFolders() {
  if (!IsCreated()) return;
  while (m_pHead->next != nullptr) {
    Node* next = m_pHead->next;
    delete m_pHead;
    m_pHead = next;
  }
  m_nCount = 0;
}

const FolderList::Node* FolderList::NodeAt(int32_t index) const {
  if (index < 0 || index >= m_nCount) return nullptr;
  const Node* node = m_pHead;
  while (index-- > 0) node = node->next;
  return node;
}

const char* FolderList::FolderName(int32_t index) const {
  const Node* node = NodeAt(index);
  return node ? node->name : nullptr;
}

bool FolderList::FolderDate(int32_t index, FolderDateTime& dateTime) const {
  const Node* node = NodeAt(index);
  if (node) dateTime = node->dateTime;
  return node != nullptr;
}

int32_t ListFolderEntries(CameraLink& link, int32_t* count, ObjectEntry** entries, bool withDates) {
  link.lastResult = kResultOk;
  if (count) *count = 0;
  if (entries) *entries = nullptr;
  if (count == nullptr || entries == nullptr) return kResultBadArgument;
  // The root listing, gathered page by page before anything else is asked.
  std::vector<WireFileEntry> root;
  int32_t result = VisitFileEntries(link, "/", [&](const WireFileEntry& wire) {
    root.push_back(wire);
    return true;
  });
  if (result != kResultOk) return result;

  std::unique_ptr<FolderList> list(NewObject<FolderList>());
  if (!list || !list->IsCreated() || !list->AddFolder("/")) return kResultOutOfMemory;

  PropertyRecord* model = nullptr;
  result = link.GetProperty(int32_t(kPropertyModel), &model);
  HeapArray<PropertyRecord> modelOwner(model);
  if (result != kResultOk) return result;
  if (model != nullptr) {
    char text[kPropertyTextBytes + 1];
    CopyWireText(text, sizeof text, reinterpret_cast<const uint8_t*>(model->value.text),
                 sizeof model->value.text);
    char folder[FolderList::kFolderNameBytes];
    std::snprintf(folder, sizeof folder, "/%.*s01/", int(sizeof folder) - 5, text);
    if (!list->AddFolder(folder)) return kResultOutOfMemory;
  }

  for (const WireFileEntry& wire : root) {
    if (wire.path[0] == '\0') continue;
    if (!withDates) {
      if (!list->AddFolder(wire.path)) return kResultOutOfMemory;
      continue;
    }
    ObjectSpec spec = MakeSpec(1, 2, wire.path, wire.name);
    ObjectEntry* stamp = nullptr;
    result = GetObjectTimestamp(link, &spec, &stamp);
    HeapArray<ObjectEntry> stampOwner(stamp);
    if (result != kResultOk) return result;
    if (!list->AddFolderDated(wire.path, DecodeBcdDateTime(stamp->date, stamp->time)))
      return kResultOutOfMemory;
  }

  int32_t folderCount = 0;
  FolderNameRecord* folders = nullptr;
  result = ListFolderNames(link, &folderCount, &folders);
  HeapArray<FolderNameRecord> foldersOwner(folders);
  if (result != kResultOk) return result;
  for (int32_t i = 0; i < folderCount; ++i)
    if (!list->AddFolder(folders[i].name)) return kResultOutOfMemory;

  int32_t extraCount = 0;
  ObjectSpec* extra = nullptr;
  result = link.ListExtraObjects(&extraCount, &extra);
  HeapArray<ObjectSpec> extraOwner(extra);
  if (result != kResultOk) return result;
  for (int32_t i = 0; extra && i < extraCount; ++i)
    if (!list->AddFolder(LocationAfterDrive(SpecLocationText(&extra[i]).text)))
      return kResultOutOfMemory;

  auto* out = static_cast<ObjectEntry*>(AllocateZeroed(size_t(list->FolderCount()) * sizeof(ObjectEntry)));
  if (out == nullptr) return kResultOutOfMemory;
  list->ExportEntries(out);
  *count = list->FolderCount();
  *entries = out;
  return kResultOk;
}

int32_t DeleteFolderObjects(CameraLink& link, const ObjectSpec* spec) {
  link.lastResult = kResultOk;
  if (spec == nullptr) return kResultBadArgument;
  SpecLocationText location(spec);
  // The folder's path as the root listing gives it ("DCIM/100CASIO/"). Only objects lying in
  // that very folder are deleted: comparing a single path component instead would take the
  // objects of other folders with it. The card's root ("2:", "2:/") is every folder, as an
  // empty location is: no file of the listing lies in a folder of that name, so it would
  // otherwise delete nothing and then ask the camera to remove the card itself.
  const char* afterDrive = LocationAfterDrive(location.text);
  const bool all = afterDrive[0] == '\0' || std::strcmp(afterDrive, "/") == 0;
  char folder[kObjectLocationBytes + 2];
  std::snprintf(folder, sizeof folder, "%s", afterDrive);
  const size_t folderLength = std::strlen(folder);
  if (folderLength > 0 && folder[folderLength - 1] != '/') std::strcat(folder, "/");

  int32_t deleted = 0;
  {
    // The whole listing first: deleting while paging would move the later pages' entries.
    std::vector<WireFileEntry> root;
    int32_t result = VisitFileEntries(link, "/", [&](const WireFileEntry& wire) {
      root.push_back(wire);
      return true;
    });
    if (result != kResultOk) return result;
    for (const WireFileEntry& wire : root) {
      if (!all && std::strcmp(wire.path, folder) != 0) continue;
      ObjectSpec object = MakeSpec(1, 2, wire.path, wire.name);
      result = link.DeleteObject(&object);
      if (result != kResultOk) return result;
      ++deleted;
    }
  }

  if (!all) return deleted > 0 ? kResultOk : RemoveFolder(link, spec);

  int32_t folderCount = 0;
  FolderNameRecord* folders = nullptr;
  int32_t result = ListFolderNames(link, &folderCount, &folders);
  HeapArray<FolderNameRecord> foldersOwner(folders);
  if (result != kResultOk) return result;
  // A folder is removed only once it is empty, so every folder must go before its parent,
  // whatever order the camera lists them in: in descending byte order a folder's name comes
  // before the name it begins with ("DCIM/100CASIO/" before "DCIM/").
  if (folders == nullptr || folderCount < 0) folderCount = 0;
  std::sort(folders, folders + folderCount, [](const FolderNameRecord& a, const FolderNameRecord& b) {
    return std::strcmp(a.name, b.name) > 0;
  });
  for (int32_t i = 0; i < folderCount; ++i) {
    ObjectSpec each = MakeSpec(kSpecWordAll, kSpecWordAll, folders[i].name, "");
    result = RemoveFolder(link, &each);
    if (result != kResultOk) return result;
  }
  return kResultOk;
}

int32_t RemoveFolder(CameraLink& link, const ObjectSpec* spec) {
  link.lastResult = kResultOk;
  if (spec == nullptr) return kResultBadArgument;
  SpecLocationText location(spec);
  const char* afterDrive = LocationAfterDrive(location.text);
  // A location cut short would name another folder.
  if (std::strlen(afterDrive) >= 32) return kResultBadArgument;
  CPacket packet;
  if (!packet.IsAllocated()) return kResultOutOfMemory;
  BeginPacket(packet.Request(), packet.Length(), kCmdRemoveFolder);
  AppendInt32(packet.Request(), packet.Length(), kCardDrive);
  AppendName32(packet.Request(), packet.Length(), afterDrive);
  return packet.Exchange(link, int32_t(kPacketBufferBytes));
}

int32_t RelocateFolder(CameraLink& link, const ObjectSpec* oldFolder, const ObjectSpec* newFolder) {
  link.lastResult = kResultOk;
  if (oldFolder == nullptr || newFolder == nullptr) return kResultBadArgument;
  int32_t storedCount = 0;
  ObjectSpec* stored = nullptr;
  int32_t result = link.ListStoredObjects(nullptr, &storedCount, &stored);
  HeapArray<ObjectSpec> storedOwner(stored);
  if (result != kResultOk) return result;
  if (stored == nullptr || storedCount < 0) storedCount = 0;
  HeapArray<ObjectSpec> collected(
      static_cast<ObjectSpec*>(AllocateZeroed(size_t(storedCount) * sizeof(ObjectSpec))));
  if (!collected) return kResultOutOfMemory;

  char t[kObjectLocationBytes + 3];
  std::snprintf(t, sizeof t, "/%s/", SpecLocationText(oldFolder).text);
  bool found = false;
  ObjectSpec oldRecord{};
  int32_t collectedCount = 0;
  for (int32_t i = 0; i < storedCount; ++i) {
    SpecLocationText location(&stored[i]);
    if (std::strstr(location.text, t) == nullptr) continue;
    const size_t n = std::strlen(location.text);
    const bool isFolder = n > 0 && location.text[n - 1] == '/';
    if (isFolder && !found) {
      oldRecord = stored[i];
      found = true;
    } else {
      collected.get()[collectedCount++] = stored[i];
    }
  }

  if (collectedCount > 0) {
    result = link.PlaceInFolder(newFolder, 0, nullptr);
    if (result != kResultOk) return result;
    result = link.PlaceInFolder(newFolder, collectedCount, collected.get());
    if (result != kResultOk) return result;
  }
  storedOwner.reset();
  collected.reset();
  // Without a folder record for the old folder there is nothing known to remove: the camera's
  // folder is left as it is rather than guessing its location.
  // The removal's status is left in lastResult, also when it is refused before anything is
  // sent (a location too long for its field); the relocation itself has succeeded.
  if (found) link.lastResult = RemoveFolder(link, &oldRecord);
  return kResultOk;
}

int32_t CountObjects(CameraLink& link, int32_t* files, int32_t* extra, int32_t* folders) {
  link.lastResult = kResultOk;
  if (files == nullptr || extra == nullptr || folders == nullptr) return kResultBadArgument;
  {
    // The entries of the whole root listing: a camera that pages it is asked for its later pages,
    // and the number in a reply's head, which another camera may fill with anything, counts for
    // nothing. A camera with one reply is asked once.
    ListingEnd end;
    int32_t result = VisitFileEntries(
        link, "/", [](const WireFileEntry&) { return true; }, &end);
    if (result != kResultOk) return result;
    *files = int32_t(end.listed);
  }
  ObjectSpec* objects = nullptr;
  int32_t result = link.ListExtraObjects(extra, &objects);
  ReleaseMemory(objects);
  if (result != kResultOk) return result;
  ObjectEntry* entries = nullptr;
  result = ListFolderEntries(link, folders, &entries, false);
  ReleaseMemory(entries);
  return result;
}

}  // namespace fwl
