/*
 * Builds and reads the camera's listing and property requests. VisitFileEntries pages through a
 * folder's file listing with SendListFiles, skipping entries an earlier page already brought, and
 * uses repeats, short pages and the announced total to decide where the listing ends.
 * ListFileEntries and LookUpFileSize rely on it. SendGetProperties fetches a file's tagged items,
 * and ApplyItems copies its date, time and updated flag into an entry. Arrays handed to callers
 * come from AllocateZeroed.
 */
#include "fwloader/protocol/listing.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/byteorder.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/result_codes.h"

namespace fwl {

namespace {

// Offsets within one property item: the tag is at 0, the type at 4 (read in GetFilePropertyItems),
// and the value words start at 8.
constexpr size_t kItemTag = 0;
constexpr size_t kItemValue = 8;

// Item i lies at reply::kEntries plus i item sizes. Callers pass only indexes below the count that
// CheckListReply gave.
const uint8_t* ItemAt(const CPacket& packet, uint32_t index) {
  return packet.Reply() + reply::kEntries + size_t(index) * reply::kPropertyItemBytes;
}

// Sends the property query for record; 0 with the checked item count, the exchange's code, or
// -100023 for a reply that does not hold its items.
int32_t SendGetProperties(CameraLink& link, CPacket& packet, const FileNameRecord& record,
                          bool& exchangeFailed, uint32_t& count) {
  BeginPacket(packet.Request(), packet.Length(), kCmdGetFileProperties);
  AppendFileName(packet.Request(), packet.Length(), record);
  AppendInt32(packet.Request(), packet.Length(), 0);
  int32_t result = packet.Exchange(link, int32_t(kPacketBufferBytes));
  // A failed exchange is told apart from a bad reply so that callers can treat them differently:
  // ListFileEntries puts in a default date, and GetObjectTimestamp returns ok with a zero entry.
  exchangeFailed = result != kResultOk;
  if (exchangeFailed) return result;
  return packet.CheckListReply(reply::kPropertyItemBytes, count);
}

// 'date', 'time' and 'uptd' into entry. With resetFlag an 'uptd' other than 1 clears the flag.
void ApplyItems(const CPacket& packet, uint32_t count, ObjectEntry& entry, bool resetFlag) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* item = ItemAt(packet, i);
    const uint32_t tag = qv::GetBE32(item + kItemTag);
    const uint32_t value = qv::GetBE32(item + kItemValue);
    if (tag == kTagDate) entry.date = value;
    else if (tag == kTagTime) entry.time = value;
    else if (tag == kTagUpdated) {
      // Flags are assigned whole, not ORed. A value of 1 makes them exactly kEntryFlagUpdated.
      // Without resetFlag, any other value keeps the earlier flags.
      if (value == 1) entry.flags = kEntryFlagUpdated;
      else if (resetFlag) entry.flags = 0;
    }
  }
}

// snprintf cuts a path or name that is too long for its field and always terminates it.
FileNameRecord MakeRecord(const char* path, const char* name) {
  FileNameRecord record{};
  record.drive = kCardDrive;
  std::snprintf(record.path, sizeof record.path, "%s", path);
  std::snprintf(record.name, sizeof record.name, "%s", name);
  return record;
}

}  // namespace

SpecLocationText::SpecLocationText(const ObjectSpec* spec) {
  // Zeroed first, so the text stays empty when spec is null.
  std::memset(text, 0, sizeof text);
  if (spec) CopyWireText(text, sizeof text, reinterpret_cast<const uint8_t*>(spec->location),
                         sizeof spec->location);
}

int32_t SendListFiles(CameraLink& link, CPacket& packet, const char* path, uint32_t& count,
                      uint32_t first) {
  // Zeroed before sending, so count reads 0 when the exchange fails. first is the 1-based index of
  // the page's first entry.
  count = 0;
  BeginPacket(packet.Request(), packet.Length(), kCmdListFiles);
  AppendInt32(packet.Request(), packet.Length(), int32_t(first));
  AppendFileName(packet.Request(), packet.Length(), MakeRecord(path, ""));
  int32_t result = packet.Exchange(link, int32_t(kPacketBufferBytes));
  if (result != kResultOk) return result;
  return packet.CheckListReply(reply::kFileEntryBytes, count);
}

// A 24-bit value read at byte 5 of the reply head. Only the first page's value is used.
uint32_t ListingTotal(const CPacket& packet) {
  return qv::GetBE24(packet.Reply() + 5);
}

int32_t VisitFileEntries(CameraLink& link, const char* path,
                         const std::function<bool(const WireFileEntry&)>& visit, ListingEnd* end) {
  ListingEnd local;
  ListingEnd& e = end ? *end : local;
  // Reset, so a caller's ListingEnd never keeps values from an earlier listing.
  e = {};
  // The entries of the pages before this one, by drive, folder and name.
  std::set<std::string> earlier, onPage;
  // The NUL separator keeps splits apart: path "A/" with name "B" gives "A/\0B", while path "A/B"
  // with an empty name gives "A/B\0".
  const auto keyOf = [](const WireFileEntry& w) {
    return std::to_string(w.drive) + ':' + w.path + '\0' + w.name;
  };
  // Each later page starts one past the entries counted so far. After two full pages, first is 2 *
  // kListingPageEntries + 1.
  for (uint32_t first = 1;; first = e.listed + 1) {
    CPacket packet;
    if (!packet.IsAllocated()) return kResultOutOfMemory;
    uint32_t count = 0;
    int32_t result = SendListFiles(link, packet, path, count, first);
    if (result != kResultOk) return result;
    if (first == 1) e.announced = ListingTotal(packet);
    bool repeated = false;
    uint32_t fresh = 0;  // entries this page brought that no earlier page did
    onPage.clear();
    for (uint32_t i = 0; i < count; ++i) {
      const WireFileEntry wire = ReadFileEntry(packet, i);
      std::string key = keyOf(wire);
      // Entries are checked only against earlier pages, not against others on the same page. One
      // earlier entry stops this page.
      if (earlier.count(key)) {
        repeated = true;
        break;
      }
      // Checked before counting, so at most kMaxListingEntries entries are visited, and one more
      // fails the whole listing.
      if (e.listed == kMaxListingEntries) return kResultListTooLong;
      ++e.listed;
      ++fresh;
      onPage.insert(std::move(key));
      // A visitor that returns false ends the listing early with success, and e.listed includes
      // that entry.
      if (!visit(wire)) return kResultOk;
    }
    // After a full page: an empty page ends the listing, and so does an entry already brought,
    // where the camera stopped telling more. A page that repeats from its first entry comes from
    // a camera that ignores the page number: its head holds no count, and the listing is what it
    // showed. A camera that pages fails when it stops short of the total it announced.
    if (first > 1 && (count == 0 || repeated)) {
      // The first entry was already seen, so the camera sent page one again. A shortfall against
      // the total is then no error.
      const bool ignoresPages = repeated && fresh == 0;
      // A paging camera that stopped early: announced 250 but listed 200 gives kResultListShort.
      if (!ignoresPages && e.announced > e.listed) return kResultListShort;
      // Set only when a repeat ended the listing and the count differs from the announced total.
      e.mayHoldMore = repeated && e.announced != e.listed;
      return kResultOk;
    }
    // A reply that is not full is the listing's last, whatever its head says.
    if (count < kListingPageEntries) return kResultOk;
    // Keys move to earlier only after a full page, so the next page is checked against every
    // previous page.
    earlier.insert(onPage.begin(), onPage.end());
  }
}

WireFileEntry ReadFileEntry(const CPacket& packet, uint32_t index) {
  const uint8_t* entry = packet.Reply() + reply::kEntries + size_t(index) * reply::kFileEntryBytes;
  WireFileEntry out{};
  // Numbers are read with qv::GetBE32, and strings are copied into terminated fields with
  // CopyWireText.
  out.drive = int32_t(qv::GetBE32(entry + reply::kFileEntryDrive));
  CopyWireText(out.path, sizeof out.path, entry + reply::kFileEntryPath, kPathBytes);
  CopyWireText(out.name, sizeof out.name, entry + reply::kFileEntryName, kNameBytes);
  out.size = qv::GetBE32(entry + reply::kFileEntrySize);
  return out;
}

int32_t ListFileEntries(CameraLink& link, int32_t* count, ObjectEntry** entries) {
  link.lastResult = kResultOk;
  if (count) *count = 0;
  if (entries) *entries = nullptr;
  if (count == nullptr || entries == nullptr) return kResultBadArgument;
  {
    // The whole listing, page by page, then one array for every entry kept.
    std::vector<WireFileEntry> listed;
    int32_t result = VisitFileEntries(link, "/", [&](const WireFileEntry& wire) {
      // Entries with an empty path or name are dropped, so *count can be lower than the listing's
      // length.
      if (wire.path[0] != '\0' && wire.name[0] != '\0') listed.push_back(wire);
      return true;
    });
    if (result != kResultOk) return result;
    *entries = static_cast<ObjectEntry*>(AllocateZeroed(listed.size() * sizeof(ObjectEntry)));
    // An empty listing still gets a non-null array, because AllocateZeroed rounds zero bytes up to
    // one.
    if (*entries == nullptr) return kResultOutOfMemory;
    for (size_t i = 0; i < listed.size(); ++i) {
      const WireFileEntry& wire = listed[i];
      ObjectEntry& entry = (*entries)[i];
      entry.drive = wire.drive;
      std::memcpy(entry.path, wire.path, sizeof entry.path);
      std::memcpy(entry.name, wire.name, sizeof entry.name);
      entry.size = wire.size;
    }
    *count = int32_t(listed.size());
  }

  // Second pass: one property request per kept entry, each with its own packet.
  for (int32_t i = 0; i < *count; ++i) {
    ObjectEntry& entry = (*entries)[i];
    CPacket packet;
    if (!packet.IsAllocated()) return kResultOutOfMemory;
    bool exchangeFailed = false;
    uint32_t items = 0;
    int32_t result =
        SendGetProperties(link, packet, MakeRecord(entry.path, entry.name), exchangeFailed, items);
    // A failed exchange does not stop the loop. That entry gets kDefaultFileDate and a zero time,
    // and the next entry is asked.
    if (exchangeFailed) {
      entry.date = kDefaultFileDate;
      entry.time = 0;
      continue;
    }
    // This return and the out-of-memory return above leave *entries and *count set, so the caller
    // still owns and must release the array.
    if (result != kResultOk) return result;
    // Flags start zeroed by AllocateZeroed, so only an 'uptd' of 1 sets them here.
    ApplyItems(packet, items, entry, false);
  }
  return kResultOk;
}

int32_t GetFilePropertyItems(CameraLink& link, const ObjectSpec* spec, int32_t* count,
                             PropertyItem** items) {
  link.lastResult = kResultOk;
  if (count) *count = 0;
  if (items) *items = nullptr;
  if (spec == nullptr || count == nullptr || items == nullptr) return kResultBadArgument;
  CPacket packet;
  if (!packet.IsAllocated()) return kResultOutOfMemory;
  FileNameRecord record;
  // The spec's location is split in the object form, and any error from the split is returned
  // unchanged.
  int32_t result = SplitLocation(SpecLocationText(spec).text, LocationForm::kObject, record);
  if (result != kResultOk) return result;
  bool exchangeFailed = false;
  uint32_t listed = 0;
  result = SendGetProperties(link, packet, record, exchangeFailed, listed);
  // Unlike ListFileEntries, a failed exchange is returned here as its own code.
  if (result != kResultOk) return result;
  // A reply with no items still yields a one-byte array, returned with *count 0.
  PropertyItem* out = static_cast<PropertyItem*>(AllocateZeroed(listed * sizeof(PropertyItem)));
  if (out == nullptr) return kResultOutOfMemory;
  for (uint32_t i = 0; i < listed; ++i) {
    const uint8_t* item = ItemAt(packet, i);
    out[i].tag = qv::GetBE32(item);
    out[i].type = qv::GetBE32(item + 4);
    for (size_t w = 0; w < kPropertyValueWords; ++w)
      out[i].value[w] = qv::GetBE32(item + kItemValue + 4 * w);
  }
  *count = int32_t(listed);
  *items = out;
  return kResultOk;
}

int32_t LookUpFileSize(CameraLink& link, const ObjectSpec* spec, uint32_t* record) {
  link.lastResult = kResultOk;
  if (spec == nullptr || record == nullptr) return kResultBadArgument;
  FileNameRecord file;
  int32_t result = SplitLocation(SpecLocationText(spec).text, LocationForm::kObject, file);
  if (result != kResultOk) return result;
  // Lists only the file's own folder and stops at the first name match. record[2] gets the size,
  // and the other slots are left untouched. A missing file still returns ok, with record
  // unchanged.
  return VisitFileEntries(link, file.path, [&](const WireFileEntry& wire) {
    if (std::strcmp(wire.name, file.name) != 0) return true;
    record[2] = wire.size;
    return false;
  });
}

int32_t ListFolderNames(CameraLink& link, int32_t* count, FolderNameRecord** folders) {
  link.lastResult = kResultOk;
  if (count) *count = 0;
  if (folders) *folders = nullptr;
  if (count == nullptr || folders == nullptr) return kResultBadArgument;
  CPacket packet;
  if (!packet.IsAllocated()) return kResultOutOfMemory;
  BeginPacket(packet.Request(), packet.Length(), kCmdListFolders);
  int32_t result = packet.Exchange(link, int32_t(kPacketBufferBytes));
  if (result != kResultOk) return result;
  uint32_t listed = 0;
  result = packet.CheckListReply(reply::kFolderEntryBytes, listed);
  if (result != kResultOk) return result;
  auto* out = static_cast<FolderNameRecord*>(AllocateZeroed(listed * sizeof(FolderNameRecord)));
  if (out == nullptr) return kResultOutOfMemory;
  for (uint32_t i = 0; i < listed; ++i) {
    const uint8_t* entry = packet.Reply() + reply::kEntries + size_t(i) * reply::kFolderEntryBytes;
    // value is the entry's first big-endian word; the name starts at kFolderEntryName.
    out[i].value = qv::GetBE32(entry);
    CopyWireText(out[i].name, sizeof out[i].name, entry + reply::kFolderEntryName, kFolderNameBytes);
  }
  *count = int32_t(listed);
  *folders = out;
  return kResultOk;
}

int32_t GetObjectTimestamp(CameraLink& link, const ObjectSpec* spec, ObjectEntry** entry) {
  link.lastResult = kResultOk;
  if (entry == nullptr) return kResultBadArgument;
  *entry = static_cast<ObjectEntry*>(AllocateZeroed(sizeof(ObjectEntry)));
  // Allocated before anything else is checked, so on every later return, errors included, the
  // caller holds a zeroed entry to release.
  if (*entry == nullptr) return kResultOutOfMemory;
  if (spec == nullptr) return kResultBadArgument;
  SpecLocationText location(spec);
  const char* afterDrive = LocationAfterDrive(location.text);
  // A location with no '/' after the drive prefix is refused with kResultNoSlash before any
  // request is sent.
  if (std::strchr(afterDrive, '/') == nullptr) return kResultNoSlash;
  FileNameRecord record;
  // The after-drive form is used because LocationAfterDrive has already cut the drive prefix off.
  int32_t result = SplitLocation(afterDrive, LocationForm::kAfterDrive, record);
  if (result != kResultOk) return result;
  CPacket packet;
  if (!packet.IsAllocated()) return kResultOutOfMemory;
  bool exchangeFailed = false;
  uint32_t items = 0;
  result = SendGetProperties(link, packet, record, exchangeFailed, items);
  if (exchangeFailed) return kResultOk;  // the entry stays zero; the code stays in lastResult
  if (result != kResultOk) return result;
  // With resetFlag, an 'uptd' of any value other than 1 sets flags to 0 explicitly.
  ApplyItems(packet, items, **entry, true);
  return kResultOk;
}

}  // namespace fwl
