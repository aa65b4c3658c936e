// Whole files between PC memory and the camera's card, in blocks of 5120 bytes, with progress
// reported to the caller's callback.
#pragma once

#include <cstdint>

namespace fwl {

class CameraLink;

constexpr int32_t kProgressStart = 0;
constexpr int32_t kProgressRunning = 1;  // returning 0 stops the transfer
constexpr int32_t kProgressDone = 2;
constexpr int32_t kProgressFailed = 3;

// (phase, percent, context) -> 0 to stop during kProgressRunning; ignored otherwise.
using ProgressCallback = int32_t (*)(int32_t phase, int32_t percent, void* context);

constexpr int32_t kTransferBlockBytes = 5120;
constexpr int32_t kLengthQueryBytes = 512;
constexpr int32_t kReadReplyCapacity = 24 + kTransferBlockBytes;
constexpr int32_t kWriteReplyCapacity = 12;
// A read answered with no bytes is asked again at most this many times in a row.
constexpr int kEmptyReplyRepeats = 5;

// Writes length bytes of data as the card file at location ("/SYSTEM/UPDATE.CAM"). The kind is
// not used: files are always written as ordinary files.
int32_t UploadFile(CameraLink& link, uint32_t kind, const char* location, const void* data,
                   const int32_t* length, ProgressCallback callback, void* context);
// Reads the card file at location into destination, which holds *capacity bytes. The file may
// be shorter than the room; *length, when given, receives how many bytes it held.
int32_t DownloadFile(CameraLink& link, uint32_t kind, const char* location, void* destination,
                     const int32_t* capacity, ProgressCallback callback, void* context,
                     int32_t* length = nullptr);
// The length of the card file at location.
int32_t QueryFileLength(CameraLink& link, uint32_t kind, const char* location, int32_t* length);

}  // namespace fwl
