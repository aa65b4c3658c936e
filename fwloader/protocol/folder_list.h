// The card's folders as the PC learns them from the root listing, the camera's folder names and
// the control's extra object listing; and the operations on folders.
#pragma once

#include <cstdint>

#include "fwloader/link/link_control.h"
#include "fwloader/protocol/packet.h"

namespace fwl {

class CameraLink;

struct FolderDateTime {
  uint16_t year, month, day, hour, minute, second, spare;
};
static_assert(sizeof(FolderDateTime) == 14);
// The date of a folder added without one: 1998-01-01 00:00:00.
constexpr FolderDateTime kDefaultFolderDateTime = {1998, 1, 1, 0, 0, 0, 0};

// Every folder named, with all its parents, in descending byte-wise order without repeats,
// in a chain that ends in an unnamed end node. Names such as "/SYSTEM/"; the root is "/".
class FolderList {
 public:
  static constexpr size_t kFolderNameBytes = 64;

  FolderList();
  FolderList(const FolderList&) = delete;
  FolderList& operator=(const FolderList&) = delete;
  ~FolderList();

  // False when the end node could not be allocated; nothing can be added then.
  bool IsCreated() const { return m_pHead != nullptr; }

  // Inserts the folder of path (a trailing file name is dropped) and its parents: 1, or 0 when
  // a node cannot be allocated.
  int AddFolder(const char* path);
  int AddFolderDated(const char* path, const FolderDateTime& dateTime);
  // Puts path (with a leading '/') at the head, unsorted and unchecked for repeats.
  int PushFront(const char* path);
  int32_t FolderCount() const { return m_nCount; }
  // Every folder as an entry, in ascending order; array holds FolderCount() entries. 0 when no
  // array is given.
  int ExportEntries(ObjectEntry* array) const;
  void ClearFolders();

  // The index-th folder in chain order, or null.
  const char* FolderName(int32_t index) const;
  bool FolderDate(int32_t index, FolderDateTime& dateTime) const;

 private:
  struct Node {
    char name[kFolderNameBytes];
    FolderDateTime dateTime;
    Node* next;
  };
  const Node* NodeAt(int32_t index) const;

  int32_t m_nCount = 0;
  Node* m_pHead = nullptr;
};

// BCD forms of the folder list's dates: 0x00MMDDYY and 0x00HHMMSS.
uint32_t EncodeBcdDate(const FolderDateTime& dateTime);
uint32_t EncodeBcdTime(const FolderDateTime& dateTime);
// A file's BCD date and time as a date-time; a two-digit year below 97 is 20xx.
FolderDateTime DecodeBcdDateTime(uint32_t date, uint32_t time);

// Every folder, ascending; the caller releases the array with fwl::ReleaseMemory.
int32_t ListFolderEntries(CameraLink& link, int32_t* count, ObjectEntry** entries, bool withDates);
// Deletes the objects of the folder that the object names ("2:DCIM/100CASIO/"), or of every folder
// when its location is empty; a folder found empty is removed.
int32_t DeleteFolderObjects(CameraLink& link, const ObjectSpec* spec);
// Command 82 for the folder that the object names.
int32_t RemoveFolder(CameraLink& link, const ObjectSpec* spec);
// Gives the objects of folder oldFolder (location: the folder name alone) the folder newFolder,
// then removes the old folder.
int32_t RelocateFolder(CameraLink& link, const ObjectSpec* oldFolder, const ObjectSpec* newFolder);
// Entries of the root listing, records of the extra listing, folders.
int32_t CountObjects(CameraLink& link, int32_t* files, int32_t* extra, int32_t* folders);

}  // namespace fwl
