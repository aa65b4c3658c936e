// Command packets: the request head, the argument encodings, the records replies carry and the
// host records made from them. Requests are built in a zero-filled buffer of kPacketBufferBytes
// with a running length; every append rewrites the head's length field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/fourcc.h"
#include "fwloader/link/link_memory.h"

namespace fwl {

class CameraLink;

constexpr size_t kPacketBufferBytes = 20480;
constexpr uint8_t kPacketVersion = 1;
constexpr int32_t kCardDrive = 2;

// Command codes.
constexpr uint16_t kCmdListFiles = 64;
constexpr uint16_t kCmdReadFile = 66;
constexpr uint16_t kCmdWriteFile = 71;
constexpr uint16_t kCmdGetFileProperties = 72;
constexpr uint16_t kCmdListFolders = 81;
constexpr uint16_t kCmdRemoveFolder = 82;
constexpr uint16_t kCmdSerialSetup = 145;

using qv::FourCC;
constexpr uint32_t kTagDate = FourCC("date");
constexpr uint32_t kTagTime = FourCC("time");
constexpr uint32_t kTagUpdated = FourCC("uptd");
constexpr uint32_t kKindFile = FourCC("file");
constexpr uint32_t kKindAudio = FourCC("audo");

// Request head.
namespace head {
constexpr size_t kLength = 0, kVersion = 4, kCommand = 8, kResult = 10, kBytes = 12;
}

// A file or folder on the card: drive 2, the folder path relative to the root ("SYSTEM/", the
// root itself "/"), the file name (empty for a folder). Sent as 52 bytes, drive big-endian.
constexpr size_t kPathBytes = 32;
constexpr size_t kNameBytes = 16;
struct FileNameRecord {
  int32_t drive;
  char path[kPathBytes];
  char name[kNameBytes];
};
static_assert(sizeof(FileNameRecord) == 52);
static_assert(offsetof(FileNameRecord, path) == 4);
static_assert(offsetof(FileNameRecord, name) == 36);

// A property item, all ten words in host order; a text value is read back by writing the words
// big-endian (PropertyItemText).
constexpr size_t kPropertyValueWords = 8;
struct PropertyItem {
  uint32_t tag;
  uint32_t type;
  uint32_t value[kPropertyValueWords];
};
static_assert(sizeof(PropertyItem) == 40);
static_assert(offsetof(PropertyItem, value) == 8);

// What the PC builds from listings, in host order.
constexpr uint32_t kEntryFlagUpdated = 8;
struct ObjectEntry {
  int32_t drive;
  char path[kPathBytes];
  char name[kNameBytes];
  uint32_t size;
  uint32_t flags;  // kEntryFlagUpdated when the 'uptd' property is 1
  uint32_t date;   // BCD 0x00MMDDYY
  uint32_t time;   // BCD 0x00HHMMSS
};
static_assert(sizeof(ObjectEntry) == 68);
static_assert(offsetof(ObjectEntry, path) == 4);
static_assert(offsetof(ObjectEntry, name) == 36);
static_assert(offsetof(ObjectEntry, size) == 52);
static_assert(offsetof(ObjectEntry, time) == 64);

// A folder of the camera's folder listing: its 32-bit value in host order and its name.
constexpr size_t kFolderNameBytes = 32;
struct FolderNameRecord {
  uint32_t value;
  char name[kFolderNameBytes];
};
static_assert(sizeof(FolderNameRecord) == 36);

// Reply layouts: fields start after the 12-byte reply head.
namespace reply {
constexpr size_t kCount = 12;
constexpr size_t kEntries = 16;
constexpr size_t kFileEntryBytes = 60;
constexpr size_t kFileEntryDrive = 0, kFileEntryPath = 4, kFileEntryName = 36, kFileEntrySize = 52;
constexpr size_t kPropertyItemBytes = 40;
constexpr size_t kFolderEntryBytes = 36;
constexpr size_t kFolderEntryName = 4;
constexpr size_t kReadTotalLength = 20;
constexpr size_t kReadFileData = 24;
constexpr size_t kReadAudioData = 28;
}  // namespace reply
static_assert(reply::kFileEntryName + kNameBytes + 8 == reply::kFileEntryBytes);
static_assert(sizeof(PropertyItem) == reply::kPropertyItemBytes);
static_assert(sizeof(FolderNameRecord) == reply::kFolderEntryBytes);

// The packet builder. Each append writes at the running length, advances it and rewrites the
// head's length field; an argument that would not fit in kPacketBufferBytes is not written.
void BeginPacket(uint8_t* buffer, uint32_t& length, uint16_t command);
void AppendInt32(uint8_t* buffer, uint32_t& length, int32_t value);
void AppendInt32Triple(uint8_t* buffer, uint32_t& length, int32_t first, int32_t second,
                       int32_t third);
void AppendFileName(uint8_t* buffer, uint32_t& length, const FileNameRecord& record);
void AppendName32(uint8_t* buffer, uint32_t& length, const char* text);

// How much of a location's path is dropped in front of the folder path.
enum class LocationForm {
  kCardPath,    // "/SYSTEM/UPDATE.CAM": the leading '/'
  kObject,      // "2:SYSTEM/UPDATE.CAM": the drive prefix
  kAfterDrive,  // "SYSTEM/UPDATE.CAM": nothing
};
// Splits the location at its last '/' into record (drive 2, path, name). A location without '/'
// gives an empty path and its whole text as the name, but for the object form the text after the
// drive prefix ("2:ROOT.JPG" names ROOT.JPG at the card's root). -100021 when the path or the name does not fit its field.
int32_t SplitLocation(const char* location, LocationForm form, FileNameRecord& record);

// The location of an object after its two-character drive prefix ("" when it is shorter).
const char* LocationAfterDrive(const char* location);

// A property item's value as text, at most capacity - 1 characters.
void PropertyItemText(const PropertyItem& item, char* text, size_t capacity);

// Copies a field of the wire that may lack its terminator into a host text field.
void CopyWireText(char* destination, size_t capacity, const uint8_t* field, size_t fieldBytes);

// One request: zero-filled request and reply buffers, released with the object.
class CPacket {
 public:
  CPacket();
  CPacket(const CPacket&) = delete;
  CPacket& operator=(const CPacket&) = delete;

  // False when a buffer could not be allocated (the request then fails with -100009).
  bool IsAllocated() const { return m_pRequest && m_pReply; }

  uint8_t* Request() { return m_pRequest.get(); }
  const uint8_t* Reply() const { return m_pReply.get(); }
  uint32_t& Length() { return m_nLength; }
  int32_t ReplyLength() const { return m_nReplyLength; }

  // Hands the request to the link's Exchange with the reply capacity given.
  int32_t Exchange(CameraLink& link, int32_t capacity);
  // Hands it over with the reply length variable as it stands (file writing).
  int32_t ExchangeAgain(CameraLink& link);

  // Checks a listing reply: its count and count entries of entryBytes lie within the bytes
  // received. 0 with the count, or -100023.
  int32_t CheckListReply(size_t entryBytes, uint32_t& count) const;

 private:
  std::unique_ptr<uint8_t, MemoryReleaser> m_pRequest;
  std::unique_ptr<uint8_t, MemoryReleaser> m_pReply;
  uint32_t m_nLength = 0;
  int32_t m_nCapacity = 0;
  int32_t m_nReplyLength = 0;
};

// The serial setup that follows the opening of a serial link: command 145 with the two values,
// over the link's Exchange. The outcome is also left in the link's lastResult (cleared first;
// a packet that cannot be allocated returns -100009 and leaves it 0).
int32_t SendSerialSetup(CameraLink& link, int32_t a, int32_t b);

}  // namespace fwl
