#include "fwloader/protocol/transfer.h"

#include <cstdint>

#include <cstring>

#include "common/byteorder.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/packet.h"
#include "fwloader/protocol/result_codes.h"

// Where a transfer's packet goes from here, call by call. Two of the steps are forwarders that a
// macro writes once for every method of the link's list (common/camlink_methods.h); they are
// named here so that the road can be followed without reading the macros:
//   CPacket::Exchange or ExchangeAgain (packet.cpp) calls
//   CameraLink::Exchange, written by FWL_LINK_METHOD in camera_link.cpp: it calls
//     CameraLink::Forward, which clears lastResult and calls, on the control wrapper,
//   CCamComp::Exchange, written by FWL_CAMCOMP_METHOD in cam_comp.cpp: it calls
//     CCamComp::Dispatch<kDispExchange>, which packs the four arguments as DispatchArgs, and
//     CCamComp::InvokeHelper, which calls the control's
//   ILinkControl::Invoke: for our controls RemoteControl::Invoke (remote_control.cpp), whose
//     table hands the Exchange id to its handler Methods::Exchange, which calls
//   LinkClient::Call (common/camlink.cpp): the frame written by the line's Write, and the reply
//     read back into the packet's reply buffer.

namespace fwl {

namespace {

// Request fields after the file name record.
constexpr size_t kFieldKind = 64;
constexpr size_t kFieldOffset = 68;
constexpr size_t kFieldCount = 72;
constexpr size_t kFieldTotal = 76;
constexpr size_t kFieldData = 80;

int32_t Percent(uint32_t done, uint32_t total) {
  if (total == 0) return 100;
  return int32_t(done * 100u / total);
}

void Report(ProgressCallback callback, int32_t phase, int32_t percent, void* context) {
  if (callback) callback(phase, percent, context);
}

// Builds the read request for the card file at location; the data offset of the reply follows
// from the kind.
int32_t BuildReadRequest(CPacket& packet, uint32_t kind, const char* location, int32_t wanted,
                         size_t& dataOffset) {
  FileNameRecord record;
  const int32_t result = SplitLocation(location, LocationForm::kCardPath, record);
  if (result != kResultOk) return result;
  int32_t sentKind;
  if (kind == kKindFile) {
    sentKind = 0;
    dataOffset = reply::kReadFileData;
  } else if (kind == kKindAudio) {
    sentKind = 2;
    dataOffset = reply::kReadAudioData;
  } else {
    return kResultBadKind;
  }
  BeginPacket(packet.Request(), packet.Length(), kCmdReadFile);
  AppendFileName(packet.Request(), packet.Length(), record);
  AppendInt32(packet.Request(), packet.Length(), sentKind);
  AppendInt32Triple(packet.Request(), packet.Length(), 0, wanted, 0);
  return kResultOk;
}

}  // namespace

int32_t UploadFile(CameraLink& link, uint32_t /*kind*/, const char* location, const void* data,
                   const int32_t* length, ProgressCallback callback, void* context) {
  link.lastResult = kResultOk;
  CPacket packet;
  if (!packet.IsAllocated()) return kResultOutOfMemory;
  FileNameRecord record;
  int32_t result = SplitLocation(location, LocationForm::kCardPath, record);
  if (result != kResultOk) return result;
  if (length != nullptr && (*length < 0 || (*length > 0 && data == nullptr)))
    return kResultBadArgument;
  const uint32_t total = length ? uint32_t(*length) : 0;

  uint8_t* request = packet.Request();
  BeginPacket(request, packet.Length(), kCmdWriteFile);
  AppendFileName(request, packet.Length(), record);
  AppendInt32(request, packet.Length(), 0);
  AppendInt32Triple(request, packet.Length(), 0, kTransferBlockBytes, int32_t(total));

  Report(callback, kProgressStart, 0, context);
  if (total == 0) {
    Report(callback, kProgressDone, 100, context);
    return kResultOk;
  }

  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t sent = 0;
  uint32_t block = kTransferBlockBytes;
  bool first = true;
  while (sent < total) {
    if (block > total - sent) block = total - sent;
    qv::PutBE32(request + kFieldOffset, sent);
    qv::PutBE32(request + kFieldCount, block);
    std::memcpy(request + kFieldData, bytes + sent, block);
    packet.Length() = uint32_t(kFieldData) + block;
    qv::PutBE32(request + head::kLength, packet.Length() - 4);
    // The reply length starts at a bare head and is passed on as each exchange leaves it.
    result = first ? packet.Exchange(link, kWriteReplyCapacity) : packet.ExchangeAgain(link);
    first = false;
    if (result != kResultOk) {
      Report(callback, kProgressFailed, Percent(sent, total), context);
      return result;
    }
    sent += block;
    const int32_t percent = Percent(sent, total);
    if (callback && callback(kProgressRunning, percent, context) == 0) {
      callback(kProgressFailed, percent, context);
      return kResultCancelled;
    }
  }
  Report(callback, kProgressDone, 100, context);
  return kResultOk;
}

int32_t DownloadFile(CameraLink& link, uint32_t kind, const char* location, void* destination,
                     const int32_t* capacity, ProgressCallback callback, void* context,
                     int32_t* length) {
  link.lastResult = kResultOk;
  if (length) *length = 0;
  CPacket packet;
  if (!packet.IsAllocated()) return kResultOutOfMemory;
  size_t dataOffset = 0;
  int32_t result = BuildReadRequest(packet, kind, location, kTransferBlockBytes, dataOffset);
  if (result != kResultOk) return result;
  const int32_t room = capacity ? *capacity : 0;
  if (destination == nullptr && room > 0) return kResultBadArgument;
  uint8_t* target = static_cast<uint8_t*>(destination);

  Report(callback, kProgressStart, 0, context);
  int32_t received = 0;
  int32_t total = 1;
  bool totalKnown = false;
  int emptyReplies = 0;
  while (received < total) {
    qv::PutBE32(packet.Request() + kFieldOffset, uint32_t(received));
    result = packet.Exchange(link, kReadReplyCapacity);
    if (result == kResultOk) {
      const int32_t n = packet.ReplyLength();
      if (n <= 0) {
        // A reply without bytes: ask for the same block again, a bounded number of times.
        if (++emptyReplies <= kEmptyReplyRepeats) continue;
        result = kResultNoReplyData;
      } else if (n < int32_t(reply::kReadFileData) || n > kReadReplyCapacity) {
        result = kResultBadReply;
      } else {
        // The total the first reply announces is the file's; a later reply that announces
        // another one belongs to a file that changed meanwhile, and taking it would end the
        // transfer with part of the file (a shorter total) or mix two files' bytes.
        const int32_t announced = int32_t(qv::GetBE32(packet.Reply() + reply::kReadTotalLength));
        if (announced < 0 || (totalKnown && announced != total)) {
          result = kResultBadReply;
        } else {
          total = announced;
          totalKnown = true;
          if (room < total) result = kResultDestinationTooSmall;
        }
      }
    }
    if (result != kResultOk) {
      Report(callback, kProgressFailed, Percent(uint32_t(received), uint32_t(total)), context);
      return result;
    }
    // A reply carries its length less 24 bytes of data from the data offset (a sound clip's
    // data starts 4 bytes later, and the camera sends those 4 bytes beyond the length it states;
    // they lie well inside the reply buffer). No more than the file still lacks is taken.
    int32_t take = packet.ReplyLength() - int32_t(reply::kReadFileData);
    if (take > total - received) take = total - received;
    if (take > 0) {
      std::memcpy(target + received, packet.Reply() + dataOffset, size_t(take));
      received += take;
      emptyReplies = 0;
    } else if (received < total && ++emptyReplies > kEmptyReplyRepeats) {
      // A camera that keeps answering without adding data is a communication failure, not a
      // reason to ask for ever.
      Report(callback, kProgressFailed, Percent(uint32_t(received), uint32_t(total)), context);
      return kResultNoReplyData;
    }
    const int32_t percent = Percent(uint32_t(received), uint32_t(total));
    if (callback && callback(kProgressRunning, percent, context) == 0) {
      callback(kProgressFailed, percent, context);
      return kResultCancelled;
    }
  }
  Report(callback, kProgressDone, 100, context);
  if (length) *length = received;
  return kResultOk;
}

int32_t QueryFileLength(CameraLink& link, uint32_t kind, const char* location, int32_t* length) {
  link.lastResult = kResultOk;
  CPacket packet;
  if (!packet.IsAllocated()) return kResultOutOfMemory;
  size_t dataOffset = 0;
  int32_t result = BuildReadRequest(packet, kind, location, kLengthQueryBytes, dataOffset);
  if (result != kResultOk) return result;
  result = packet.Exchange(link, int32_t(kPacketBufferBytes));
  if (result != kResultOk) return result;
  if (packet.ReplyLength() < int32_t(reply::kReadTotalLength + 4) ||
      packet.ReplyLength() > int32_t(kPacketBufferBytes))
    return kResultBadReply;
  // A total past the largest length is no file's, as in DownloadFile: a bad reply, never a
  // negative length handed over as a success.
  const uint32_t total = qv::GetBE32(packet.Reply() + reply::kReadTotalLength);
  if (total > uint32_t(INT32_MAX)) return kResultBadReply;
  if (length) *length = int32_t(total);
  return kResultOk;
}

}  // namespace fwl

