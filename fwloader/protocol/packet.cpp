/*
 * Builds command requests in a packet's request buffer, splits card locations into file name
 * records, copies wire text into host fields and checks listing replies. BeginPacket must come
 * first: it zeroes the head, sets version and command, and starts the running length at 12. Each
 * append then writes at that length only if the whole argument fits, and rewrites the head's
 * length field. CPacket owns both buffers; its exchanges pass the link the reply length variable,
 * which CheckListReply reads afterwards.
 */
#include "fwloader/protocol/packet.h"

#include <cstring>

#include "common/byteorder.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/result_codes.h"

namespace fwl {

namespace {

// The length is tested first so the subtraction cannot wrap: at length 20470, 12 more bytes fail
// because 12 > 10.
bool Fits(uint32_t length, size_t bytes) { return length <= kPacketBufferBytes && bytes <= kPacketBufferBytes - length; }

// The length field counts the bytes after itself: a bare 12-byte head stores 8.
void SetHeadLength(uint8_t* buffer, uint32_t length) { qv::PutBE32(buffer + head::kLength, length - 4); }

// Writes text and its terminator into a zero-filled field of fieldBytes, never past it.
void PutText(uint8_t* field, size_t fieldBytes, const char* text) {
  // At most fieldBytes - 1 characters are copied, so a terminator always remains: a 20-character
  // name in a 16-byte field keeps 15. Null text leaves the field all zero.
  size_t n = text ? strnlen(text, fieldBytes - 1) : 0;
  std::memcpy(field, text, n);
  std::memset(field + n, 0, fieldBytes - n);
}

// Copies text[0, n) into a host field of capacity bytes; false when it does not fit.
bool CopyPart(char* field, size_t capacity, const char* text, size_t n) {
  // One byte is kept for the terminator: a 16-character name does not fit kNameBytes of 16.
  if (n >= capacity) return false;
  std::memcpy(field, text, n);
  field[n] = '\0';
  return true;
}

}  // namespace

void BeginPacket(uint8_t* buffer, uint32_t& length, uint16_t command) {
  std::memset(buffer, 0, head::kBytes);
  buffer[head::kVersion] = kPacketVersion;
  qv::PutBE16(buffer + head::kCommand, command);
  qv::PutBE16(buffer + head::kResult, 0);
  length = head::kBytes;
  SetHeadLength(buffer, length);
}

void AppendInt32(uint8_t* buffer, uint32_t& length, int32_t value) {
  if (!Fits(length, 4)) return;
  qv::PutBE32(buffer + length, uint32_t(value));
  length += 4;
  SetHeadLength(buffer, length);
}

void AppendInt32Triple(uint8_t* buffer, uint32_t& length, int32_t first, int32_t second,
                       int32_t third) {
  // All 12 bytes are checked at once, so either all three values are written or none is.
  if (!Fits(length, 12)) return;
  AppendInt32(buffer, length, first);
  AppendInt32(buffer, length, second);
  AppendInt32(buffer, length, third);
}

void AppendFileName(uint8_t* buffer, uint32_t& length, const FileNameRecord& record) {
  if (!Fits(length, sizeof(FileNameRecord))) return;
  uint8_t* field = buffer + length;
  qv::PutBE32(field, uint32_t(record.drive));
  PutText(field + offsetof(FileNameRecord, path), kPathBytes, record.path);
  PutText(field + offsetof(FileNameRecord, name), kNameBytes, record.name);
  length += sizeof(FileNameRecord);
  SetHeadLength(buffer, length);
}

void AppendName32(uint8_t* buffer, uint32_t& length, const char* text) {
  if (!Fits(length, 32)) return;
  PutText(buffer + length, 32, text);
  length += 32;
  SetHeadLength(buffer, length);
}

int32_t SplitLocation(const char* location, LocationForm form, FileNameRecord& record) {
  std::memset(&record, 0, sizeof record);
  record.drive = kCardDrive;
  if (location == nullptr) return kResultOk;
  const char* slash = std::strrchr(location, '/');
  if (slash == nullptr) {
    // A file at the card's root ("2:ROOT.JPG"): its name follows the drive prefix, which is no
    // part of the name.
    const char* name = form == LocationForm::kObject ? LocationAfterDrive(location) : location;
    return CopyPart(record.name, kNameBytes, name, std::strlen(name)) ? kResultOk : kResultBadArgument;
  }
  // The drop is one byte for kCardPath ('/'), two for kObject ("2:"), none for kAfterDrive. For
  // "/SYSTEM/UPDATE.CAM" the last slash is at 7, pathLength 8, path "SYSTEM/" (keep 7), name
  // "UPDATE.CAM". For "/ROOT.JPG" pathLength is 1, the drop is clamped to it and the path is
  // empty.
  size_t drop = form == LocationForm::kCardPath ? 1 : form == LocationForm::kObject ? 2 : 0;
  size_t pathLength = size_t(slash - location) + 1;
  const char* path = location + (drop < pathLength ? drop : pathLength);
  size_t keep = pathLength - size_t(path - location);
  if (!CopyPart(record.path, kPathBytes, path, keep) ||
      !CopyPart(record.name, kNameBytes, slash + 1, std::strlen(slash + 1))) {
    // A failed split leaves no half-filled record, only the drive.
    std::memset(&record, 0, sizeof record);
    record.drive = kCardDrive;
    return kResultBadArgument;
  }
  return kResultOk;
}

const char* LocationAfterDrive(const char* location) {
  if (location == nullptr) return "";
  // Stops at the terminator, so a one-character location gives "".
  size_t n = strnlen(location, 2);
  return location + n;
}

void PropertyItemText(const PropertyItem& item, char* text, size_t capacity) {
  if (capacity == 0) return;
  uint8_t bytes[sizeof item.value];
  // Writing the words big-endian restores the bytes in the order the camera sent the text.
  for (size_t i = 0; i < kPropertyValueWords; ++i) qv::PutBE32(bytes + 4 * i, item.value[i]);
  CopyWireText(text, capacity, bytes, sizeof bytes);
}

void CopyWireText(char* destination, size_t capacity, const uint8_t* field, size_t fieldBytes) {
  if (capacity == 0) return;
  // The copy never passes the field nor leaves the destination without its terminator.
  size_t limit = fieldBytes < capacity - 1 ? fieldBytes : capacity - 1;
  size_t n = strnlen(reinterpret_cast<const char*>(field), limit);
  std::memcpy(destination, field, n);
  destination[n] = '\0';
}

// The reply buffer is allocated only after the request buffer; IsAllocated is false when either is
// null.
CPacket::CPacket()
    : m_pRequest(static_cast<uint8_t*>(AllocateZeroed(kPacketBufferBytes))),
      m_pReply(m_pRequest ? static_cast<uint8_t*>(AllocateZeroed(kPacketBufferBytes)) : nullptr) {}

int32_t CPacket::Exchange(CameraLink& link, int32_t capacity) {
  m_nCapacity = capacity;
  // The link receives this variable's address and leaves in it the number of bytes received.
  m_nReplyLength = capacity;
  return link.Exchange(int32_t(m_nLength), m_pRequest.get(), &m_nReplyLength, m_pReply.get());
}

int32_t CPacket::ExchangeAgain(CameraLink& link) {
  // Whatever the last exchange left, the reply buffer bounds what the control may write.
  if (m_nReplyLength < 0) m_nReplyLength = 0;
  if (m_nReplyLength > int32_t(kPacketBufferBytes)) m_nReplyLength = int32_t(kPacketBufferBytes);
  // The capacity is recorded so CheckListReply rejects a reply longer than the room allowed.
  m_nCapacity = m_nReplyLength;
  return link.Exchange(int32_t(m_nLength), m_pRequest.get(), &m_nReplyLength, m_pReply.get());
}

int32_t SendSerialSetup(CameraLink& link, int32_t a, int32_t b) {
  link.lastResult = kResultOk;
  CPacket packet;
  if (!packet.IsAllocated()) return kResultOutOfMemory;
  BeginPacket(packet.Request(), packet.Length(), kCmdSerialSetup);
  AppendInt32(packet.Request(), packet.Length(), a);
  AppendInt32(packet.Request(), packet.Length(), b);
  link.lastResult = packet.Exchange(link, int32_t(kPacketBufferBytes));
  return link.lastResult;
}

int32_t CPacket::CheckListReply(size_t entryBytes, uint32_t& count) const {
  count = 0;
  const int32_t received = m_nReplyLength;
  if (received < int32_t(reply::kEntries) || received > m_nCapacity ||
      size_t(received) > kPacketBufferBytes)
    return kResultBadReply;
  uint32_t announced = qv::GetBE32(m_pReply.get() + reply::kCount);
  // Dividing avoids overflow: 136 bytes received with 60-byte entries hold (136 - 16) / 60 = 2
  // entries, so an announced count of 3 is rejected.
  if (announced > (size_t(received) - reply::kEntries) / entryBytes) return kResultBadReply;
  count = announced;
  return kResultOk;
}

}  // namespace fwl
