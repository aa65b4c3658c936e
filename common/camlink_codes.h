// The camera link's vocabulary, named once for both ends of the wire (docs/wire.md): the method
// numbers a frame carries, the property record's types and the sizes of the records the methods
// carry, and the link result codes. The PC's link controls tie their dispatch ids to these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/camlink_methods.h"

namespace qv::camlink {

// ---- Methods -----------------------------------------------------------------------------------
// The dispatch ids of the control methods, carried in each frame's head; the list is
// QV_CAMLINK_METHODS in camlink_methods.h.
enum Method : uint8_t {
#define QV_METHOD_ENUM(name, number, parameters, arguments) kMethod##name = number,
  QV_CAMLINK_METHODS(QV_METHOD_ENUM)
#undef QV_METHOD_ENUM
};

// Every method, in the list's order.
inline constexpr Method kAllMethods[] = {
#define QV_METHOD_ITEM(name, number, parameters, arguments) kMethod##name,
    QV_CAMLINK_METHODS(QV_METHOD_ITEM)
#undef QV_METHOD_ITEM
};
inline constexpr size_t kMethodCount = sizeof kAllMethods / sizeof kAllMethods[0];

// True when a dispatch table (entries with a `method` member) holds every method exactly once,
// in the list's order: each end checks its table with it at compile time.
template <class Entry, size_t N>
constexpr bool ListsEveryMethod(const Entry (&table)[N]) {
  if (N != kMethodCount) return false;
  for (size_t i = 0; i < N; ++i)
    if (table[i].method != kAllMethods[i]) return false;
  return true;
}

// ---- Records -----------------------------------------------------------------------------------
// A property record: key (four-character code), type, value. A number fills the value's first
// four bytes; a text fills the value and ends with a zero byte.
enum PropertyType : uint32_t {
  kPropertyNumber = 1,
  kPropertyText = 8,
};
constexpr size_t kPropertyValueBytes = 64;
constexpr size_t kPropertyRecordBytes = 8 + kPropertyValueBytes;

// An ObjectSpec: word1 (16 bits), word2 (16 bits), the location text.
constexpr size_t kLocationBytes = 64;
constexpr size_t kSpecBytes = 4 + kLocationBytes;

// The object lists (ListStoredObjects, ListNewObjects, ListExtraObjects) travel in pages: a
// reply holds at most kListPageObjects objects, so that no reply outgrows the time the caller
// allows for it however many objects the card holds. A page is the count, the objects, and the
// number of objects that follow it; the caller asks again while objects follow.
constexpr size_t kListPageObjects = 240;
constexpr size_t kListPageBytes = 4 + kListPageObjects * kSpecBytes + 4;
// The most objects a caller gathers from one list (about 17 MiB of records).
constexpr size_t kMaxListObjects = 262144;

// Records of 32-bit words.
constexpr size_t kIdentityWords = 64;
constexpr size_t kStatusWords = 64;
constexpr size_t kObjectInfoWords = 32;
// Words of the ReadObjectInfo record that both ends use.
enum ObjectInfoWord : size_t {
  kInfoWordKind = 1,    // 1 a file, 2 a folder
  kInfoWordSize = 2,    // the file's size in bytes
  kInfoWordDate = 3,    // 0x00MMDDYY, BCD digit pairs
  kInfoWordTime = 4,    // 0x00HHMMSS, BCD digit pairs
  kInfoWordSound = 16,  // 1 when a sound clip lies beside the picture
};
// The status record's word that counts the objects waiting for ListNewObjects.
constexpr size_t kStatusWordNewObjects = 15;
// The clock methods' six values: year, month, day, hour, minute, second.
constexpr size_t kClockFields = 6;

// ---- Link result codes -------------------------------------------------------------------------
// Negative codes that the controls return; chosen so that the camera layer's translation of link
// results gives the public meaning written beside them (table in docs/wire.md).
enum : int32_t {
  kLinkOk = 0,
  kLinkNoCard = -100002,         // camera not ready: no card inserted       -> public -1002
  kLinkNoSuchPort = -100007,     // the port or endpoint cannot be opened    -> -1006
  kLinkPortBusy = -100008,       // the port is in use by another program    -> -1006
  kLinkOutOfMemory = -100009,    // no memory for a record or array          -> -1011
  kLinkNotOpen = -100012,        // method needs an open link                -> -1006
  kLinkBadArgument = -100014,    // missing pointer, bad value, refused path -> -1000
  kLinkTimeout = -100016,        // no reply within the time-out and retries -> -1006
  kLinkPeerGone = -100018,       // the camera closed the line or hung up    -> -1006
  kLinkNoCamera = -100019,       // a search found no camera that answers    -> -1006
  kLinkNoSuchObject = -100021,   // no such file or folder on the card       -> -1000
  kLinkOtherProtocol = -100023,  // bytes arrive but never one of our frames -> -1028
  kLinkBadFrames = -100038,      // frames kept failing their CRC            -> -1006
  kLinkCardError = -100040,      // the card could not be read or written    -> -1006
  kLinkListShort = -100042,      // a list ended short of what it announced  -> -1028
  kLinkListTooLong = -100043,    // a list went on past the most taken       -> -1028
  kLinkRefused = -101005,        // unknown method, command or property      -> -1028
};
const char* LinkResultName(int32_t code);

// Names for traces: "OpenLink", "Exchange", ...; "unknown method" for other numbers.
const char* MethodName(uint8_t method);

}  // namespace qv::camlink
