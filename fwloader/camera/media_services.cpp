// The camera object's media services: listings, the picture description and thumbnail, file
// and sound downloads, folders, capture and the clock.
#include <climits>
#include <cstdio>
#include <cstring>

#include "common/camlink_codes.h"
#include "fwloader/camera/camera_models.h"
#include "fwloader/camera/camera_settings.h"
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

// Internal codes of these services.
constexpr int32_t kErrClockRange = 29;   // WriteClock: a clock field out of range
constexpr int32_t kErrCaptureMode = 53;  // a capture mode the operation cannot use
constexpr int32_t kErrNoObjects = 66;    // the camera lists no stored objects

// These are the two leading words MakeSpec stores. kSpecWordAll is used only by CallFileMethod;
// the folder specs use kSpecWordOne and kSpecWordListed.
constexpr uint16_t kSpecWordOne = 1;
constexpr uint16_t kSpecWordListed = 2;
constexpr uint16_t kSpecWordAll = 0xFFFF;

// Indexes into the word arrays that ReadObjectInfo and ReadStatusRecord fill, taken from the
// link's definitions.
constexpr size_t kObjectInfoWords = qv::camlink::kObjectInfoWords;
constexpr size_t kObjectInfoSize = qv::camlink::kInfoWordSize;
constexpr size_t kObjectInfoSound = qv::camlink::kInfoWordSound;
constexpr size_t kStatusWordNewPicture = qv::camlink::kStatusWordNewObjects;

// TakePicture reads the status up to 31 times, waiting 10 s before the first read and 1 s before
// each later one. That is at most 10 + 30 = 40 s of waiting before it gives up.
constexpr int kCaptureReads = 31;
constexpr uint32_t kFirstCaptureWaitMs = 10000;
constexpr uint32_t kLaterCaptureWaitMs = 1000;

// Where the next record of a listing goes; null when the room is used up.
struct RecordSink {
  ObjectRecord* out;
  // int64_t, so that INT64_MAX, which the unbounded List* calls pass, means no limit.
  int64_t room;
  int32_t written = 0;
  ObjectRecord* Next() {
    // A null out leaves no room: a source with any entry then fails with kErrBadReply, and one
    // with no entries returns 0.
    if (out == nullptr || written >= room) return nullptr;
    ObjectRecord* record = &out[written++];
    // Cleared so that fields a source does not set read as 0, such as the size and kind of folder
    // entries.
    std::memset(record, 0, sizeof *record);
    return record;
  }
};

// An ObjectSpec whose location is text; false when the text does not fit the field.
bool MakeSpec(ObjectSpec& spec, uint16_t word1, uint16_t word2, const char* location) {
  spec = {};
  spec.word1 = word1;
  spec.word2 = word2;
  const size_t length = location ? std::strlen(location) : 0;
  // spec was zeroed above, so keeping the length below the field size leaves a terminating 0 byte.
  if (length >= sizeof spec.location) return false;
  if (length) std::memcpy(spec.location, location, length);
  return true;
}

// The object location "2:DCIM/X.JPG" of the camera path "/DCIM/X.JPG".
bool LocationOfPath(ObjectSpec& spec, uint16_t word1, uint16_t word2, const char* path) {
  char location[kCameraPathBytes + 2];
  // The path's first character, the '/', is dropped: "/DCIM/X.JPG" becomes "2:DCIM/X.JPG", and an
  // empty path gives "2:".
  std::snprintf(location, sizeof location, "2:%s", path[0] != '\0' ? path + 1 : path);
  return MakeSpec(spec, word1, word2, location);
}

bool EqualsTag(uint32_t tag, const char (&text)[5]) { return tag == FourCC(text); }

}  // namespace

// ---- counts and listings -------------------------------------------------------------------

bool CProtocolCamera::CountAllObjects(int32_t* files, int32_t* extra, int32_t* folderEntries) {
  int32_t counts[3] = {};
  if (!CountSources(&counts[0], &counts[1], &counts[2])) return false;
  // The caller sizes ListObjects' array by these counts: ListObjects keeps to them.
  std::memcpy(m_callerCounts, counts, sizeof counts);
  // The flag stays set, so every later ListObjects uses these counts until the next successful
  // count replaces them. A failed count keeps the earlier counts.
  m_callerCounted = true;
  if (files) *files = counts[0];
  if (extra) *extra = counts[1];
  if (folderEntries) *folderEntries = counts[2];
  return true;
}

bool CProtocolCamera::CountSources(int32_t* files, int32_t* extra, int32_t* folderEntries) {
  // pendingError is cleared first, so a failure below is the only error left; the counts reach the
  // caller only on success.
  pendingError = 0;
  if (link == nullptr) {
    FailWithLinkResult(kResultNoControlObject);
    return false;
  }
  int32_t a = 0, b = 0, c = 0;
  const int32_t result = CountObjects(*link, &a, &b, &c);
  if (result != kResultOk) {
    FailWithLinkResult(result);
    return false;
  }
  if (files) *files = a;
  if (extra) *extra = b;
  if (folderEntries) *folderEntries = c;
  return true;
}

void CProtocolCamera::ListObjects(ObjectRecord* out) {
  pendingError = 0;
  int32_t files = 0, extra = 0, folderEntries = 0;
  // The sources are counted again even when the caller's counts will be used, which also checks
  // the link before anything is written.
  if (!CountSources(&files, &extra, &folderEntries)) return;
  if (out == nullptr) {
    pendingError = kErrLinkBadArgument;
    return;
  }
  // The parts are as large as the caller counted: a card that gained objects since then must
  // not widen them past the caller's array (the sources that now list more fail below).
  if (m_callerCounted) {
    files = m_callerCounts[0];
    extra = m_callerCounts[1];
    folderEntries = m_callerCounts[2];
  }
  // Each source writes inside its own part of the array; a part the source leaves short is
  // cleared, so that the caller never reads an old record as an object.
  struct Part {
    // A member pointer to one of the three *Into sources, each of which returns the records
    // written or -1.
    int32_t (CProtocolCamera::*list)(ObjectRecord*, int64_t);
    int32_t room;
  };
  // The order fixes the layout: root files, then link objects, then folder entries. Example:
  // counts 3, 1 and 2 put the files in out[0..2], the link object in out[3] and the folder entries
  // in out[4..5].
  const Part parts[] = {{&CProtocolCamera::ListRootFilesInto, files},
                        {&CProtocolCamera::ListLinkObjectsInto, extra},
                        {&CProtocolCamera::ListFolderFilesInto, folderEntries}};
  ObjectRecord* at = out;
  for (const Part& part : parts) {
    // A negative count gives an empty part rather than a negative offset.
    const int32_t room = part.room > 0 ? part.room : 0;
    const int32_t written = (this->*part.list)(at, room);
    // A failing source stops the listing, and the parts after it keep whatever the array held.
    if (pendingError != 0) return;
    // Example: a root part with room for 3 that receives 2 records has out[2] cleared.
    if (written < room) std::memset(at + written, 0, sizeof(ObjectRecord) * size_t(room - written));
    at += room;
  }
}

// These are unbounded: the array must hold every entry the source lists.
void CProtocolCamera::ListRootFiles(ObjectRecord* out) { ListRootFilesInto(out, INT64_MAX); }
void CProtocolCamera::ListLinkObjects(ObjectRecord* out) { ListLinkObjectsInto(out, INT64_MAX); }
void CProtocolCamera::ListFolderFiles(ObjectRecord* out) { ListFolderFilesInto(out, INT64_MAX); }

int32_t CProtocolCamera::ListRootFilesInto(ObjectRecord* out, int64_t room) {
  pendingError = 0;
  // The comma expression records the link's error and then returns -1.
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject), -1;
  int32_t count = 0;
  Owned<ObjectEntry> entries;
  const int32_t result = ListFileEntries(*link, &count, &entries.p);
  if (result != kResultOk) return FailWithLinkResult(result), -1;
  RecordSink sink{out, room};
  // A null entry array counts as an empty listing, whatever count says.
  for (int32_t i = 0; entries.p != nullptr && i < count; ++i) {
    const ObjectEntry& entry = entries.p[i];
    ObjectRecord* record = sink.Next();
    // More entries than room is treated as a bad reply; the listing is not cut short.
    if (record == nullptr) return pendingError = kErrBadReply, -1;
    // path and name are fixed-width fields that need not end in NUL, so each is bounded by its
    // size; the record's name is "/" + path + name.
    std::snprintf(record->name, sizeof record->name, "/%.*s%.*s", int(sizeof entry.path),
                  entry.path, int(sizeof entry.name), entry.name);
    record->size = int32_t(entry.size);
    record->kind = ObjectKindFromName(record->name);
    record->clock = ClockFromBcd(entry.date, entry.time);
    // One date that cannot be normalised fails the whole listing.
    if (!NormalizeDate(record->clock)) return pendingError = kErrBadReply, -1;
    // Every root entry is a file, and the updated flag adds kAttrUpdated.
    record->attributes = (entry.flags & kEntryFlagUpdated) ? kAttrUpdated | kAttrFile : kAttrFile;
  }
  return sink.written;
}

int32_t CProtocolCamera::ListLinkObjectsInto(ObjectRecord* out, int64_t room) {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject), -1;
  int32_t count = 0;
  Owned<ObjectSpec> objects;
  const int32_t result = link->ListExtraObjects(&count, &objects.p);
  if (result != kResultOk) return FailWithLinkResult(result), -1;
  RecordSink sink{out, room};
  for (int32_t i = 0; objects.p != nullptr && i < count; ++i) {
    ObjectRecord* record = sink.Next();
    if (record == nullptr) return pendingError = kErrBadReply, -1;
    const SpecLocationText location(&objects.p[i]);
    std::snprintf(record->name, sizeof record->name, "/%s", LocationAfterDrive(location.text));
    record->kind = ObjectKindFromName(record->name);
    // These objects carry no date: 1 January 1997, a Wednesday.
    record->clock = {0, 0, 0, 1, 0, 97, 3};
    // size stays 0, as Next cleared it.
    record->attributes = kAttrFile;
  }
  return sink.written;
}

int32_t CProtocolCamera::ListFolderFilesInto(ObjectRecord* out, int64_t room) {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject), -1;
  int32_t count = 0;
  Owned<ObjectEntry> entries;
  const int32_t result = ListFolderEntries(*link, &count, &entries.p, true);
  if (result != kResultOk) return FailWithLinkResult(result), -1;
  RecordSink sink{out, room};
  for (int32_t i = 0; entries.p != nullptr && i < count; ++i) {
    const ObjectEntry& entry = entries.p[i];
    ObjectRecord* record = sink.Next();
    if (record == nullptr) return pendingError = kErrBadReply, -1;
    // strnlen is used because path may fill its field with no NUL.
    const int pathLength = int(strnlen(entry.path, sizeof entry.path));
    // A '/' is added only when the path lacks one.
    std::snprintf(record->name, sizeof record->name, "%s%.*s", entry.path[0] == '/' ? "" : "/",
                  pathLength, entry.path);
    // If normalising fails, the clock keeps ClockFromBcd's fields with weekday 0.
    record->clock = ClockFromBcd(entry.date, entry.time);
    NormalizeDate(record->clock);  // a folder's date is informative only
    // Folder entries get no kAttrFile, and their size and kind stay 0.
    record->attributes = kAttrFolderEntry;
  }
  return sink.written;
}

void CProtocolCamera::ListFolders(ObjectRecord* out) {
  pendingError = 0;
  // One error code covers both a missing link and a missing folder list.
  if (link == nullptr || folders == nullptr) return FailWithLinkResult(kResultNoControlObject);
  const int32_t n = folders->FolderCount();
  Owned<ObjectEntry> exported;
  // At least one entry is allocated, so a count of 0 never asks for 0 bytes; n <= 0 is refused
  // just below.
  exported.p = static_cast<ObjectEntry*>(AllocateZeroed(sizeof(ObjectEntry) * size_t(n > 0 ? n : 1)));
  if (exported.p == nullptr) {
    pendingError = kErrOutOfMemory;
    return;
  }
  // A failed export and an empty list both give kErrNotSupported, and out is left untouched.
  if (n <= 0 || !folders->ExportEntries(exported.p)) {
    pendingError = kErrNotSupported;
    return;
  }
  if (out == nullptr) {
    pendingError = kErrLinkBadArgument;
    return;
  }
  // The list is cleared only after its entries were copied, and the loop works from that copy.
  folders->ClearFolders();
  // The caller's array holds the count it was given: folders added since then (a picture
  // taken) must not run past it.
  const int32_t room = m_folderCounted ? m_callerFolderCount : n;

  for (int32_t i = 0; i < n; ++i) {
    // The records before the one past room are already written when this error is set.
    if (i >= room) {
      pendingError = kErrBadReply;
      return;
    }
    const ObjectEntry& entry = exported.p[i];
    // The location is built as LocationOfPath builds it: drive 2, the path without its '/', then
    // the name, each fixed field bounded by its width.
    const char* path = entry.path[0] == '/' ? entry.path + 1 : entry.path;
    char location[kObjectLocationBytes + kPathBytes + kNameBytes];
    std::snprintf(location, sizeof location, "2:%.*s%.*s", int(kPathBytes), path, int(kNameBytes),
                  entry.name);
    ObjectSpec spec;
    if (!MakeSpec(spec, kSpecWordOne, kSpecWordListed, location))
      return FailWithLinkResult(kResultBadArgument);

    // Each record takes two link calls: the timestamp gives the date and the updated flag, and the
    // object info then gives the size.
    ObjectRecord& record = out[i];
    {
      Owned<ObjectEntry> stamp;
      const int32_t result = GetObjectTimestamp(*link, &spec, &stamp.p);
      if (result != kResultOk) return FailWithLinkResult(result);
      std::snprintf(record.name, sizeof record.name, "%s%.*s%.*s", entry.path[0] == '/' ? "" : "/",
                    int(kPathBytes), entry.path, int(kNameBytes), entry.name);
      record.size = 0;
      record.kind = ObjectKindFromName(record.name);
      record.clock = ClockFromBcd(stamp.p->date, stamp.p->time);
      if (!NormalizeDate(record.clock)) {
        pendingError = kErrBadReply;
        return;
      }
      // This is a plain assignment, so anything out[i] held before is replaced; kAttrFile is added
      // once the size has been read.
      record.attributes = (stamp.p->flags & kEntryFlagUpdated) ? kAttrUpdated : 0;
    }
    uint32_t info[kObjectInfoWords] = {};
    const int32_t result = link->ReadObjectInfo(&spec, info);
    if (result != kResultOk) return FailWithLinkResult(result);
    record.size = int32_t(info[kObjectInfoSize]);
    record.attributes |= kAttrFile;
  }
}

// ---- finding the current file --------------------------------------------------------------

bool CProtocolCamera::FindFileEntry(ObjectSpec* out) {
  pendingError = 0;
  if (link == nullptr) {
    FailWithLinkResult(kResultNoControlObject);
    return false;
  }
  int32_t count = 0;
  Owned<ObjectSpec> objects;
  // Every stored object is listed and compared with filePath in turn.
  const int32_t result = link->ListStoredObjects(nullptr, &count, &objects.p);
  if (result != kResultOk) {
    FailWithLinkResult(result);
    return false;
  }
  if (count <= 0 || objects.p == nullptr) {
    pendingError = kErrNoObjects;
    return false;
  }
  // The object's location after its drive is the path without its leading '/'; the whole
  // location must match, so that "/A/X.JPG" never finds "2:B/A/X.JPG" or "2:A/X.JPGX".
  const char* wanted = filePath[0] == '/' ? filePath + 1 : filePath;
  // The first object with an equal location wins; out may be null when only existence matters.
  for (int32_t i = 0; i < count; ++i) {
    const SpecLocationText location(&objects.p[i]);
    if (std::strcmp(LocationAfterDrive(location.text), wanted) != 0) continue;
    if (out) *out = objects.p[i];
    return true;
  }
  // kErrNoObjects means the camera stores nothing, while kErrNoSuchObject means this path is not
  // among the stored objects.
  pendingError = kErrNoSuchObject;
  return false;
}

// ---- the picture description ---------------------------------------------------------------

namespace {

// What a picture's properties fill: the two records, the values ReadPictureInfo finishes from
// once every property is in, and the error of a property that cannot be interpreted.
struct PictureFields {
  // These are references into the camera's members, so each fill writes straight into its state;
  // only model is a copy.
  PictureEntry& entry;
  PictureRecord& info;
  int32_t& smod;
  int32_t& spre;
  int32_t& imfgFlag;
  int32_t& pendingError;
  int32_t model;  // the model that took the picture (its "ptid")
};

// The code a settings table gives the camera's value; a value the table does not list leaves
// the field and answers false.
bool StorePictureCode(const CodeTable& table, uint32_t value, int32_t& field) {
  int32_t code = 0;
  // Only the imcn row turns a false result into an error; cmpn and wmod ignore it and keep the
  // earlier code.
  if (!table.CodeOf(int32_t(value), &code)) return false;
  field = code;
  return true;
}

// A property's value as a signed number.
int32_t Number(const PropertyItem& item) { return int32_t(item.value[0]); }

// One property of the description and what it fills. A row with a family stands for the tags
// of its first three characters followed by '1' to the family's count (udt1..udt8); index is
// the tag's place in it from 0.
struct PictureProperty {
  uint32_t tag;
  int family;
  void (*fill)(PictureFields& f, const PropertyItem& item, int index);
};

// The properties the camera shares with its settings ("imcn", "cmpn", "wmod", the white-balance
// coefficients) go through the settings' own tables and conversion. "zpos" does not: a picture
// records the lens where it stood, and the picture's table (ZposStep) maps other positions than
// the settings' zoom table does.
constexpr PictureProperty kPictureProperties[] = {
    {FourCC("date"), 0, [](auto& f, auto& i, int) {
       // Only the date half is kept here and only the time half in the time row, so "date" and
       // "time" may arrive in either order.
       const ClockRecord date = ClockFromBcd(i.value[0], 0);
       f.entry.clock.day = date.day;
       f.entry.clock.month = date.month;
       f.entry.clock.year = date.year;
     }},
    {FourCC("time"), 0, [](auto& f, auto& i, int) {
       const ClockRecord time = ClockFromBcd(0, i.value[0]);
       f.entry.clock.second = time.second;
       f.entry.clock.minute = time.minute;
       f.entry.clock.hour = time.hour;
     }},
    {FourCC("imwd"), 0, [](auto& f, auto& i, int) { f.entry.width = Number(i); }},
    {FourCC("imht"), 0, [](auto& f, auto& i, int) { f.entry.height = Number(i); }},
    {FourCC("smod"), 0, [](auto& f, auto& i, int) { f.smod = Number(i); }},
    {FourCC("spre"), 0, [](auto& f, auto& i, int) { f.spre = Number(i); }},
    {FourCC("imfg"), 0, [](auto& f, auto& i, int) {
       // The value's 4 bit goes into the record. Its 8 bit is held in pictureImfgFlag, and
       // DescribePicture then sets fmtdCode to 3 over any "fmtd" value.
       f.info.imfgFlag = (i.value[0] & 4) ? 1 : 0;
       f.imfgFlag = (i.value[0] & 8) ? 1 : 0;
     }},
    {FourCC("imcn"), 0, [](auto& f, auto& i, int) {
       if (!StorePictureCode(kFileTypeTable, i.value[0], f.info.imageFormat))
         f.pendingError = kErrBadPictureData;
     }},
    {FourCC("cmpn"), 0, [](auto& f, auto& i, int) {
       StorePictureCode(kCompressionTable, i.value[0], f.info.cmpnCode);
     }},
    {FourCC("eval"), 0, [](auto& f, auto& i, int) {
       // Hundredths become whole units, truncated toward zero: 150 gives 1.0 and -250 gives -2.0.
       f.info.evalValue = double(int16_t(int32_t(double(Number(i)) * 0.01)));
     }},
    {FourCC("shut"), 0, [](auto& f, auto& i, int) { f.info.shutter = Number(i); }},
    {FourCC("fnum"), 0, [](auto& f, auto& i, int) { f.info.fNumber = int16_t(Number(i)); }},
    {FourCC("fmtd"), 0, [](auto& f, auto& i, int) {
       // Any value other than 2 is stored as 1.
       f.info.fmtdCode = Number(i) == 2 ? 2 : 1;
     }},
    {FourCC("zpos"), 0, [](auto& f, auto& i, int) {
       // This needs f.model, which DescribePicture sets from "ptid" before any property is
       // applied.
       f.info.zposStep = ZposStep(f.model, Number(i), f.info.zposStep);
     }},
    {FourCC("wmod"), 0, [](auto& f, auto& i, int) {
       StorePictureCode(kWhiteBalanceTable, i.value[0], f.info.wmodCode);
     }},
    {FourCC("wbcr"), 0,
     [](auto& f, auto& i, int) { f.info.wbcr = WhiteBalanceFromFixed(i.value[0]); }},
    {FourCC("wbcg"), 0,
     [](auto& f, auto& i, int) { f.info.wbcg = WhiteBalanceFromFixed(i.value[0]); }},
    {FourCC("wbcb"), 0,
     [](auto& f, auto& i, int) { f.info.wbcb = WhiteBalanceFromFixed(i.value[0]); }},
    {FourCC("ucpt"), 0, [](auto& f, auto& i, int) {
       PropertyItemText(i, f.info.ucptText, sizeof f.info.ucptText);
     }},
    {FourCC("utag"), 0, [](auto& f, auto& i, int) { f.info.utag = Number(i); }},
    {FourCC("udt1"), 8, [](auto& f, auto& i, int k) { f.info.udt[k] = Number(i); }},
    {FourCC("usr1"), 4, [](auto& f, auto& i, int k) { f.info.usr[k] = Number(i); }},
    {FourCC("ust1"), 4, [](auto& f, auto& i, int k) {
       PropertyItemText(i, f.info.ust[k], kRecordTextBytes);
     }},
};

// The row of a tag and the tag's index in the row's family; null for a tag no row names.
const PictureProperty* PicturePropertyOf(uint32_t tag, int* index) {
  for (const PictureProperty& row : kPictureProperties) {
    *index = 0;
    if (row.family == 0) {
      if (tag == row.tag) return &row;
      continue;
    }
    // The low byte is taken as the tag's fourth character, so "udt3" gives 2. "udt0" gives -1 and
    // "udt9" gives 8; neither matches a row, so the property is ignored.
    const int last = int(tag & 0xFF) - '1';
    if ((tag & 0xFFFFFF00u) != (row.tag & 0xFFFFFF00u) || last < 0 || last >= row.family) continue;
    *index = last;
    return &row;
  }
  return nullptr;
}

}  // namespace

void CProtocolCamera::ApplyPictureProperty(PropertyItem item) {
  int index = 0;
  const PictureProperty* row = PicturePropertyOf(item.tag, &index);
  if (row == nullptr) return;  // a property the description does not keep
  // The fields are rebuilt for each property, but they alias the camera's members, so values build
  // up across calls.
  PictureFields fields{pictureEntry,    pictureInfo,  pictureSmod, pictureSpre,
                       pictureImfgFlag, pendingError, pictureModel};
  row->fill(fields, item, index);
}

void CProtocolCamera::ReadPictureInfo() {
  pendingError = 0;
  ObjectSpec entry;
  // FindFileEntry clears pendingError and finds the spec of filePath.
  if (!FindFileEntry(&entry)) return;

  // The lookup stores nothing when its folder's listing does not hold the file: its size is then
  // unknown, and a size of 0 would pass off an empty download as the picture.
  constexpr uint32_t kSizeUnknown = 0xFFFFFFFFu;
  uint32_t sizeRecord[3] = {0, 0, kSizeUnknown};
  int32_t result = LookUpFileSize(*link, &entry, sizeRecord);
  if (result != kResultOk) return FailWithLinkResult(result);
  if (sizeRecord[2] == kSizeUnknown) {
    pendingError = kErrNoSuchObject;
    return;
  }
  // -1 asks DescribePicture to read the object info for the sound word itself.
  DescribePicture(entry, int32_t(sizeRecord[2]), -1);
}

void CProtocolCamera::DescribePicture(const ObjectSpec& entry, int32_t size, int32_t clipFlag) {
  // Size and name are set before any link call, so they hold even when the description fails
  // later.
  pictureEntry.size = size;
  CopyText(pictureEntry.name, sizeof pictureEntry.name, filePath);

  int32_t result = kResultOk;
  int32_t count = 0;
  {
    Owned<PropertyItem> items;
    result = GetFilePropertyItems(*link, &entry, &count, &items.p);
    if (result != kResultOk) return FailWithLinkResult(result);
    // Reset before the properties are applied, so the imfg bit of an earlier picture does not
    // carry over.
    pictureImfgFlag = 0;
    // The "ptid" pass runs first so that "zpos" in the second pass sees this picture's model; only
    // the first "ptid" counts.
    for (int32_t i = 0; items.p != nullptr && i < count; ++i) {
      if (!EqualsTag(items.p[i].tag, "ptid")) continue;
      char product[kPropertyValueWords * 4 + 1];
      PropertyItemText(items.p[i], product, sizeof product);
      if (std::strstr(product, "QV410")) pictureModel = kModelQV410;
      else if (std::strstr(product, "QV460")) pictureModel = kModelQV460;
      else pictureModel = kModelUnknown;
      break;
    }
    for (int32_t i = 0; items.p != nullptr && i < count; ++i) ApplyPictureProperty(items.p[i]);
  }
  // Among the properties only "imcn" sets an error; the records keep whatever was applied before
  // it.
  if (pendingError != 0) return;

  // Example: smod 3 gives 2, and smod 0 or 7 gives 1; spre 1 then gives 3 whatever smod was.
  switch (pictureSmod) {
    case 1: pictureInfo.smodCode = 0; break;
    case 2: pictureInfo.smodCode = 1; break;
    case 3: pictureInfo.smodCode = 2; break;
    default: pictureInfo.smodCode = 1; break;
  }
  if (pictureSpre == 1) pictureInfo.smodCode = 3;
  if (pictureImfgFlag) pictureInfo.fmtdCode = 3;

  // 64-bit, so 1536 x 1024 x 3 = 4718592 and larger products cannot overflow; a product outside
  // the int32_t range stores 0.
  const int64_t rgbSize = int64_t(pictureEntry.width) * pictureEntry.height * 3;
  pictureEntry.rgbSize = rgbSize >= 0 && rgbSize <= INT32_MAX ? int32_t(rgbSize) : 0;
  // Normalising also fills weekday, which neither the "date" nor the "time" property sets.
  if (!NormalizeDate(pictureEntry.clock)) {
    pendingError = kErrBadReply;
    return;
  }
  pictureInfo.folderKind = FolderKindFromPath(filePath);

  // The words stay zero when the control cannot describe the object: no sound clip then.
  uint32_t info[kObjectInfoWords] = {};
  // A clipFlag of 0 or more stands in for the sound word, and no info is read; the result of the
  // read is not checked.
  if (clipFlag < 0) link->ReadObjectInfo(&entry, info);
  else info[kObjectInfoSound] = uint32_t(clipFlag);
  pictureInfo.soundSize = 0;
  if (info[kObjectInfoSound] != 0) {
    int32_t length = 0;
    result = QueryFileLength(*link, kKindAudio, filePath, &length);
    if (result != kResultOk) return FailWithLinkResult(result);
    // A length of 0, or one so large that adding the 60-byte header would pass INT32_MAX, leaves
    // soundSize at 0.
    if (length > 0 && length <= INT32_MAX - int32_t(kWavHeaderBytes))
      pictureInfo.soundSize = length + int32_t(kWavHeaderBytes);
  }

  ThumbnailGeometry geometry;
  // Example: 640 x 480 gives 96 x 72 and resolution 4. An unlisted size fails after every other
  // field has been filled.
  if (!ThumbnailGeometryFor(pictureEntry.width, pictureEntry.height, &geometry)) {
    pendingError = kErrBadPictureData;
    return;
  }
  pictureEntry.thumbnailWidth = geometry.width;
  pictureEntry.thumbnailHeight = geometry.height;
  pictureInfo.resolution = geometry.resolution;
}

// ---- thumbnails ----------------------------------------------------------------------------

void CProtocolCamera::ReadThumbnail(uint8_t* rgbOut) {
  pendingError = 0;
  ObjectSpec entry;
  // ThumbnailOf reads the thumbnail size from pictureEntry, so this picture must have been
  // described first.
  if (!FindFileEntry(&entry)) return;
  ThumbnailOf(entry, rgbOut);
}

void CProtocolCamera::ThumbnailOf(const ObjectSpec& entry, uint8_t* rgbOut) {
  int32_t length = 0;
  Owned<uint8_t> stored;
  const int32_t result = link->ReadThumbnailData(int32_t(FourCC("rthm")), &entry, &length, &stored.p, 0);
  if (result != kResultOk) return FailWithLinkResult(result);

  // Only the geometries of the picture sizes can be converted; the stored block must hold the
  // whole stored thumbnail.
  const int32_t width = pictureEntry.thumbnailWidth, height = pictureEntry.thumbnailHeight;
  const int32_t storedWidth = StoredThumbnailDimension(width);
  const int32_t storedHeight = StoredThumbnailDimension(height);
  // Example: a 96 x 64 thumbnail is stored as 80 x 54, and ConvertThumbnail then needs 80 x 54 x 2
  // = 8640 bytes.
  if (storedWidth == 0 || storedHeight == 0 || stored.p == nullptr || length < 0) {
    pendingError = kErrBadPictureData;
    return;
  }
  Owned<uint8_t> pixels;
  // Sized for the displayed thumbnail, which is larger than what the conversion writes: 96 x 64 x
  // 3 = 18432 bytes against 12960.
  pixels.p = static_cast<uint8_t*>(AllocateZeroed(size_t(width) * size_t(height) * 3));
  if (pixels.p == nullptr) {
    pendingError = kErrOutOfMemory;
    return;
  }
  if (!ConvertThumbnail(stored.p, size_t(length), storedWidth, storedHeight, pixels.p)) {
    pendingError = kErrBadPictureData;
    return;
  }
  // Without rgbOut the thumbnail is still fetched and checked, only not stretched.
  if (rgbOut) StretchThumbnail(pixels.p, rgbOut);
}

// Stretches from the stored size to the displayed size; dst must hold thumbnailWidth x
// thumbnailHeight x 3 bytes.
void CCameraQV410::StretchThumbnail(const uint8_t* src, uint8_t* dst) {
  const int32_t width = pictureEntry.thumbnailWidth, height = pictureEntry.thumbnailHeight;
  StretchPixels(src, StoredThumbnailDimension(width), StoredThumbnailDimension(height), dst, width,
                height);
}

// Does the same stretch as the QV410 version.
void CCameraQV460::StretchThumbnail(const uint8_t* src, uint8_t* dst) {
  const int32_t width = pictureEntry.thumbnailWidth, height = pictureEntry.thumbnailHeight;
  StretchPixels(src, StoredThumbnailDimension(width), StoredThumbnailDimension(height), dst, width,
                height);
}

// ---- downloads -----------------------------------------------------------------------------

void CProtocolCamera::ReadFile(void* buffer, int32_t capacity) {
  // FindFileEntry clears pendingError and checks the link; out is null because only the path's
  // existence matters.
  if (!FindFileEntry(nullptr)) return;
  // With no buffer or no capacity, DownloadFile gets a room of 0.
  const int32_t room = buffer != nullptr && capacity > 0 ? capacity : 0;
  // The download's result, success included, goes to FailWithLinkResult.
  FailWithLinkResult(
      DownloadFile(*link, kKindFile, filePath, buffer, &room, progressCallback, progressContext));
}

void CProtocolCamera::ReadSound(void* buffer, int32_t capacity) {
  pendingError = 0;
  if (!FindFileEntry(nullptr)) return;
  // The header alone must fit, and so must the clip behind it: the clip's own length, not
  // the room, goes into the header.
  if (buffer == nullptr || capacity < int32_t(kWavHeaderBytes))
    return FailWithLinkResult(kResultDestinationTooSmall);
  // Example: a capacity of 1000 leaves 940 bytes for the clip, so a 941-byte clip is refused
  // before any download.
  const int32_t room = capacity - int32_t(kWavHeaderBytes);
  int32_t length = 0;
  int32_t result = QueryFileLength(*link, kKindAudio, filePath, &length);
  if (result != kResultOk) return FailWithLinkResult(result);
  if (length < 0) {
    pendingError = kErrBadReply;
    return;
  }
  if (length > room) return FailWithLinkResult(kResultDestinationTooSmall);
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  // The clip is written 60 bytes in, and the header only after a successful download, so a failed
  // download leaves the first 60 bytes as they were.
  result = DownloadFile(*link, kKindAudio, filePath, bytes + kWavHeaderBytes, &room,
                        progressCallback, progressContext);
  if (result != kResultOk) return FailWithLinkResult(result);
  uint8_t header[kWavHeaderBytes];
  BuildWavHeader(uint32_t(length), header);
  std::memcpy(bytes, header, sizeof header);
}

// ---- folders -------------------------------------------------------------------------------

void CProtocolCamera::CreateFolder() {
  pendingError = 0;
  // The member is upper-cased in place before the check, so lowercase names pass and the stored
  // name changes.
  MakeUpper(folderName);
  if (!FolderNameIsValid(folderName)) {
    pendingError = kErrBadFolderName;
    return;
  }
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  ObjectSpec folder;
  MakeSpec(folder, kSpecWordOne, kSpecWordListed, folderName);
  // Called with 0 and no entry; MoveFileToFolder makes the same call with 1 and a file's spec.
  FailWithLinkResult(link->PlaceInFolder(&folder, 0, nullptr));
}

void CProtocolCamera::RenameFolder() {
  pendingError = 0;
  MakeUpper(newFolderName);
  MakeUpper(folderName);
  // Both names are checked before the link, so a bad name is reported even when there is no
  // control object.
  if (!FolderNameIsValid(folderName) || !FolderNameIsValid(newFolderName)) {
    pendingError = kErrBadFolderName;
    return;
  }
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  ObjectSpec from, to;
  MakeSpec(from, kSpecWordOne, kSpecWordListed, folderName);
  MakeSpec(to, kSpecWordOne, kSpecWordListed, newFolderName);
  FailWithLinkResult(RelocateFolder(*link, &from, &to));
}

void CProtocolCamera::MoveFileToFolder() {
  pendingError = 0;
  MakeUpper(folderName);
  if (!FolderNameIsValid(folderName)) {
    pendingError = kErrBadFolderName;
    return;
  }
  ObjectSpec entry;
  // FindFileEntry also fails when there is no link, before PlaceInFolder is reached.
  if (!FindFileEntry(&entry)) return;
  ObjectSpec folder;
  MakeSpec(folder, kSpecWordOne, kSpecWordListed, folderName);
  FailWithLinkResult(link->PlaceInFolder(&folder, 1, &entry));
}

// ---- capture -------------------------------------------------------------------------------

void CProtocolCamera::TakePicture() {
  pendingError = 0;
  int32_t mode = 0;
  // A picture is taken only in mode 0; any other mode is refused before the link is asked.
  if (!ReadCaptureMode(&mode, nullptr)) return;
  if (mode != 0) {
    pendingError = kErrCaptureMode;
    return;
  }
  int32_t value = 2;
  int32_t result = link->StartCapture(int32_t(FourCC("stil")), &value);
  if (result != kResultOk) return FailWithLinkResult(result);

  // The waits use m_pMilliseconds when it is set, and the system source otherwise.
  MillisecondSource& clockSource = m_pMilliseconds ? *m_pMilliseconds : SystemMilliseconds();
  for (int read = 0; read < kCaptureReads; ++read) {
    WaitOn(clockSource, read == 0 ? kFirstCaptureWaitMs : kLaterCaptureWaitMs);
    uint32_t words[kStatusWords] = {};
    result = link->ReadStatusRecord(words);
    if (result != kResultOk) return FailWithLinkResult(result);
    // A zero new-picture word means no picture yet, so the loop waits and reads again.
    if (words[kStatusWordNewPicture] == 0) continue;

    int32_t count = 0;
    Owned<ObjectSpec> objects;
    result = link->ListNewObjects(&count, &objects.p);
    if (result != kResultOk) return FailWithLinkResult(result);
    if (count <= 0 || objects.p == nullptr) {
      pendingError = kErrNotSupported;
      return;
    }
    // Only the first new object is taken; its location after the drive, behind a '/', becomes
    // filePath.
    const SpecLocationText location(&objects.p[0]);
    char path[kCameraPathBytes];
    std::snprintf(path, sizeof path, "/%s", LocationAfterDrive(location.text));
    CopyText(filePath, sizeof filePath, path);
    // filePath is already set when PushFront fails; only the error is added.
    if (folders != nullptr && !folders->PushFront(path)) pendingError = kErrOutOfMemory;
    return;
  }
  // Reached when 31 reads found no new picture.
  pendingError = kErrNoNewPicture;
}

void CProtocolCamera::EndCapture() {
  pendingError = 0;
  int32_t mode = 0;
  if (!ReadCaptureMode(&mode, nullptr)) return;
  // Mode 1 is refused; mode 2 ends the "timr" capture, and every other mode ends the "stil"
  // capture.
  if (mode == 1) {
    pendingError = kErrCaptureMode;
    return;
  }
  const uint32_t tag = mode == 2 ? FourCC("timr") : FourCC("stil");
  FailWithLinkResult(link->CaptureControl(int32_t(tag), 0));
}

void CProtocolCamera::CallFileMethod() {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  ObjectSpec spec;
  // filePath becomes a location with kSpecWordAll as its second word; a location too long for the
  // spec is a bad argument.
  if (!LocationOfPath(spec, kSpecWordOne, kSpecWordAll, filePath))
    return FailWithLinkResult(kResultBadArgument);
  FailWithLinkResult(link->ApplyToObject(&spec, 0));
}

// ---- clock ---------------------------------------------------------------------------------

void CProtocolCamera::ReadClock() {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  fwl::ClockRecord camera = {};
  const int32_t result = link->GetClock(&camera);
  if (result != kResultOk) return FailWithLinkResult(result);
  // The camera's month 1..12 and full year become 0..11 and years since 1900, so March 2005 gives
  // month 2 and year 105. Each value is range-checked before it is narrowed to int16_t.
  const int32_t fields[] = {camera.second, camera.minute, camera.hour, camera.day,
                            camera.month - 1, camera.year - 1900};
  for (int32_t field : fields) {
    if (field < INT16_MIN || field > INT16_MAX) {
      pendingError = kErrBadReply;
      return;
    }
  }
  ClockRecord read = {int16_t(fields[0]), int16_t(fields[1]), int16_t(fields[2]),
                      int16_t(fields[3]), int16_t(fields[4]), int16_t(fields[5]), 0};
  // Normalising fills weekday; on failure the member clock keeps its earlier value.
  if (!NormalizeDate(read)) {
    pendingError = kErrBadReply;
    return;
  }
  clock = read;
}

void CProtocolCamera::WriteClock() {
  pendingError = 0;
  // Years 97..135 are 1997..2035 counted from 1900.
  if (clock.second < 0 || clock.second > 59 || clock.minute < 0 || clock.minute > 59 ||
      clock.hour < 0 || clock.hour > 23 || clock.day < 1 || clock.day > 31 || clock.month < 0 ||
      clock.month > 11 || clock.year < 97 || clock.year > 135) {
    pendingError = kErrClockRange;
    return;
  }
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  // Converted back to the camera's form with a full year and month 1..12, in order from year down
  // to second.
  const fwl::ClockRecord camera = {clock.year + 1900, clock.month + 1, clock.day,
                                   clock.hour,        clock.minute,    clock.second};
  bool settable = false;
  const int32_t result = link->QueryClockFlag(&settable);
  // A camera that cannot tell whether its clock may be set has not had it set.
  if (result != kResultOk) return FailWithLinkResult(result);
  // A clock that may not be set returns here with pendingError still 0.
  if (!settable) return;
  FailWithLinkResult(link->SetClock(&camera));
}

}  // namespace fwl::cam
