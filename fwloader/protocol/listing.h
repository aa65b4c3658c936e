// What the card holds: the files below a folder, the property items of one file, and the
// camera's folder names. Arrays are allocated here and released by the caller with
// fwl::ReleaseMemory.
#pragma once

#include <cstdint>
#include <functional>

#include "fwloader/link/link_control.h"
#include "fwloader/protocol/packet.h"

namespace fwl {

class CameraLink;

// The date given to a file whose properties cannot be read: 1 January 1997.
constexpr uint32_t kDefaultFileDate = 0x00010197;

// Every file of the root listing, with date, time and flags. The array is handed over as soon
// as it is allocated, so the caller releases it whatever the result.
int32_t ListFileEntries(CameraLink& link, int32_t* count, ObjectEntry** entries);
// The property items of the file that the object names ("2:SYSTEM/UPDATE.CAM"), in host order.
int32_t GetFilePropertyItems(CameraLink& link, const ObjectSpec* spec, int32_t* count,
                             PropertyItem** items);
// The size of the file that the object names, into record[2]; nothing is stored when the folder
// holds no file of that name.
int32_t LookUpFileSize(CameraLink& link, const ObjectSpec* spec, uint32_t* record);
// The camera's folder names.
int32_t ListFolderNames(CameraLink& link, int32_t* count, FolderNameRecord** folders);
// Date, time and flags of the file that the object names, in a new zero-filled entry handed over at
// once. A failed property query leaves the entry zero and still returns 0.
int32_t GetObjectTimestamp(CameraLink& link, const ObjectSpec* spec, ObjectEntry** entry);

// The location of an object as text, whether or not its field is terminated.
struct SpecLocationText {
  explicit SpecLocationText(const ObjectSpec* spec);
  char text[kObjectLocationBytes + 1];
};

// Sends the file listing of folder path ("/" for the root) from its entry `first`, counting from
// 1, and checks its reply. 1 asks for the listing from its start.
int32_t SendListFiles(CameraLink& link, CPacket& packet, const char* path, uint32_t& count,
                      uint32_t first = 1);
// The number of entries of the whole listing, which a camera that pages its listings writes into
// the three reserved bytes of a listing reply's head. Another camera may leave anything there:
// the number is a hint, never a reason to ask for more.
uint32_t ListingTotal(const CPacket& packet);

// A file entry of a listing reply.
struct WireFileEntry {
  int32_t drive;
  char path[kPathBytes];
  char name[kNameBytes];
  uint32_t size;
};
WireFileEntry ReadFileEntry(const CPacket& packet, uint32_t index);

// The most entries taken from one folder listing.
constexpr uint32_t kMaxListingEntries = 65536;
// The entries of a full listing reply: as many as the reply buffer holds.
constexpr uint32_t kListingPageEntries =
    uint32_t((kPacketBufferBytes - reply::kEntries) / reply::kFileEntryBytes);

// How a whole listing ended.
struct ListingEnd {
  uint32_t listed = 0;     // entries visited
  uint32_t announced = 0;  // the first reply head's total (a hint; 0 when none)
  // The camera sent a full reply and then the same entries again: it lists no further than one
  // reply, and the folder may hold files it did not show.
  bool mayHoldMore = false;
};

// Every entry of a folder's listing in order; visit returns false to stop early. Another page is
// asked for only after a full one (kListingPageEntries), from the entry after it; a page that
// brings an entry an earlier page brought ends the listing there (a camera that ignores the page
// number sends its first page again, and its head holds no count). A camera that pages and ends
// after a full page short of the total its head announced gives kResultListShort; a listing that
// would go past kMaxListingEntries, kResultListTooLong. *end (when given) tells how it ended.
int32_t VisitFileEntries(CameraLink& link, const char* path,
                         const std::function<bool(const WireFileEntry&)>& visit,
                         ListingEnd* end = nullptr);

}  // namespace fwl
