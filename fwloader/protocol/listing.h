// What the card holds: the files below a folder, the property items of one file, and the
// camera's folder names. Arrays are allocated here and released by the caller with
// fwl::ReleaseMemory.
#pragma once

#include <cstdint>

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

// Sends the file listing of folder path ("/" for the root) and checks its reply.
int32_t SendListFiles(CameraLink& link, CPacket& packet, const char* path, uint32_t& count);

// A file entry of a listing reply.
struct WireFileEntry {
  int32_t drive;
  char path[kPathBytes];
  char name[kNameBytes];
  uint32_t size;
};
WireFileEntry ReadFileEntry(const CPacket& packet, uint32_t index);

}  // namespace fwl
