// The records of the camera object: the ones it holds by value (settings, information, clock,
// current picture), the status and storage blocks it fills, and the records its callers hand to
// the entry points. All are plain records of host-order integers and fixed text fields.
//
// The camera layer lives in namespace fwl::cam. Its ClockRecord (seven 16-bit fields) is not the
// link control's fwl::ClockRecord (six 32-bit fields that the clock methods carry).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fwloader/protocol/transfer.h"

namespace fwl::cam {

constexpr size_t kCameraPathBytes = 256;   // filePath, folderName, newFolderName
constexpr size_t kCameraNameBytes = 32;    // the camera name: 31 characters and a terminator
constexpr size_t kMaxCameraNameLength = 63;  // the longest name the camera may report
constexpr size_t kRecordTextBytes = 32;    // text fields of PictureRecord

// The camera's picture-taking settings, named after the properties they mirror.
struct PictureSettings {
  int32_t flty;   // 0 JPEG, 1 FlashPix
  int32_t smod;
  int32_t xmod;
  int16_t xcmp;   // -200..200
  int16_t xcmpSpare;
  int32_t shut;
  int16_t aper;
  int16_t aperSpare;
  int32_t fmod;   // model 110 only
  int32_t fdst;   // model 110 only
  int32_t focus;  // model 111: 1 or 3; model 110: 1 or 2
  int32_t zpos;   // model 111: 10..14; model 110: 0..6
  int32_t wmod;
  int16_t wbcr;
  int16_t wbcg;
  int16_t wbcb;
  int16_t wbcbSpare;
  int32_t rmod;
};
static_assert(sizeof(PictureSettings) == 14 * 4);
static_assert(offsetof(PictureSettings, xcmp) == 3 * 4);
static_assert(offsetof(PictureSettings, aper) == 5 * 4);
static_assert(offsetof(PictureSettings, focus) == 8 * 4);
static_assert(offsetof(PictureSettings, wbcr) == 11 * 4);
static_assert(offsetof(PictureSettings, wbcg) == 11 * 4 + 2);
static_assert(offsetof(PictureSettings, wbcb) == 12 * 4);
static_assert(offsetof(PictureSettings, rmod) == 13 * 4);

// The capture-mode settings: mcap 0 still, 1 burst, 2 time-lapse, and the sizes, counts and
// intervals of each mode.
struct CaptureSettings {
  int32_t mcap, ssiz, scpn, stim, bsiz, bcpn, bint, tsiz, tcpn, tldy, tcnt;
};
static_assert(sizeof(CaptureSettings) == 11 * 4);
static_assert(offsetof(CaptureSettings, tcnt) == 10 * 4);

// The camera information, one word per property of the same name.
struct CameraInfoBlock {
  int32_t vmod, bttc, btpd, acpd, irev, ssvl, rgnc, ssdr, ssis, sslp, pbbr, pbtr, pbgr;
};
static_assert(sizeof(CameraInfoBlock) == 13 * 4);
static_assert(offsetof(CameraInfoBlock, rgnc) == 6 * 4);
static_assert(offsetof(CameraInfoBlock, pbgr) == 12 * 4);

// A date and time: second, minute, hour, day of month (1..31), month (0..11), year since 1900,
// weekday (0 = Sunday).
struct ClockRecord {
  int16_t second, minute, hour, day, month, year, weekday;
};
static_assert(sizeof(ClockRecord) == 14);
static_assert(offsetof(ClockRecord, weekday) == 12);

// The current picture.
struct PictureEntry {
  char name[kCameraPathBytes];
  int16_t thumbnailWidth;
  int16_t thumbnailHeight;
  void* callerBuffer;  // the caller's; never overwritten by a copy out
  int32_t width;
  int32_t height;
  int32_t size;
  int32_t rgbSize;
  ClockRecord clock;
  int16_t clockSpare;
};
constexpr size_t kPictureEntryBufferAt = (260 + alignof(void*) - 1) / alignof(void*) * alignof(void*);
static_assert(offsetof(PictureEntry, thumbnailWidth) == 256);
static_assert(offsetof(PictureEntry, thumbnailHeight) == 258);
static_assert(offsetof(PictureEntry, callerBuffer) == kPictureEntryBufferAt);
static_assert(offsetof(PictureEntry, width) == kPictureEntryBufferAt + sizeof(void*));
static_assert(offsetof(PictureEntry, clock) == kPictureEntryBufferAt + sizeof(void*) + 16);
static_assert(sizeof(PictureEntry) ==
              (kPictureEntryBufferAt + sizeof(void*) + 32 + alignof(void*) - 1) / alignof(void*) *
                  alignof(void*));

// The description of the current picture: seventy 32-bit words.
struct PictureRecord {
  int32_t imageFormat;  // 1 FlashPix, 0 JPEG
  int32_t resolution;
  int32_t cmpnCode;
  int32_t imfgFlag;
  int32_t smodCode;
  int32_t reserved;
  double evalValue;
  int32_t shutter;
  int16_t fNumber;
  int16_t fNumberSpare;
  int32_t fmtdCode;
  int32_t zposStep;
  int32_t folderKind;   // 1 burst folder, 2 time-lapse folder, else 0
  int32_t wmodCode;
  int16_t wbcr;
  int16_t wbcg;
  int16_t wbcb;
  int16_t wbcbSpare;
  int32_t soundSize;    // the sound clip's size plus its 60-byte WAV header, or 0
  char ucptText[kRecordTextBytes];
  int32_t udt[8];       // udt1..udt8
  int32_t usr[4];       // usr1..usr4
  char ust[4][kRecordTextBytes];  // ust1..ust4
  int32_t utag;
};
static_assert(sizeof(PictureRecord) == 70 * 4);
static_assert(offsetof(PictureRecord, evalValue) == 6 * 4);
static_assert(offsetof(PictureRecord, shutter) == 8 * 4);
static_assert(offsetof(PictureRecord, fNumber) == 9 * 4);
static_assert(offsetof(PictureRecord, wbcr) == 14 * 4);
static_assert(offsetof(PictureRecord, wbcb) == 15 * 4);
static_assert(offsetof(PictureRecord, soundSize) == 16 * 4);
static_assert(offsetof(PictureRecord, ucptText) == 17 * 4);
static_assert(offsetof(PictureRecord, udt) == 25 * 4);
static_assert(offsetof(PictureRecord, usr) == 33 * 4);
static_assert(offsetof(PictureRecord, ust) == 37 * 4);
static_assert(offsetof(PictureRecord, utag) == 69 * 4);

// One camera object as the listing operations describe it.
struct ObjectRecord {
  char name[kCameraPathBytes];  // camera path beginning with "/"
  int32_t size;
  int32_t kind;        // 1 burst folder, 2 time-lapse folder, else 0
  ClockRecord clock;
  int16_t attributes;  // bit 0 a file, bit 1 a folder entry, bit 3 the object's flag 8
};
// The bits of ObjectRecord::attributes.
constexpr int16_t kAttrFile = 1;
constexpr int16_t kAttrFolderEntry = 2;
constexpr int16_t kAttrUpdated = 8;
static_assert(sizeof(ObjectRecord) == 280);
static_assert(offsetof(ObjectRecord, clock) == 264);
static_assert(offsetof(ObjectRecord, attributes) == 278);

// What the status read found.
struct CameraStatusBlock {
  uint32_t firmwareVersion;  // four digits, one per byte, most significant first
  uint16_t statusValue2;     // status word 2: 1 on external power
  uint16_t statusValue1;     // status word 1: the battery level (255 on external power)
  uint16_t thumbnailWidth;
  uint16_t thumbnailHeight;
  uint32_t pictureWidth;
  uint32_t pictureHeight;
  uint16_t folderObjectCount;
  uint16_t listedObjectCount;
};
static_assert(sizeof(CameraStatusBlock) == 24);
static_assert(offsetof(CameraStatusBlock, thumbnailWidth) == 8);
static_assert(offsetof(CameraStatusBlock, pictureWidth) == 12);
static_assert(offsetof(CameraStatusBlock, folderObjectCount) == 20);

// The card's state as the status read found it: statusValue9, 11 and 13 are status words 9
// (the card's free space in KiB), 11 (its size in KiB) and 13 (the number of its files).
struct CameraStorageBlock {
  int32_t stateCode, stateFlag, statusValue9, statusValue11, statusValue13, folderCount;
};
static_assert(sizeof(CameraStorageBlock) == 24);

// What ReadObjectInfo tells of one object of the card.
struct ListedObject {
  int32_t kind = 0;  // 1 a file, 2 a folder
  int32_t size = 0;
  ClockRecord clock = {};
  bool dated = false;  // the clock holds a date the camera gave
  bool hasClip = false;
};

// One file of the card's listing: its camera path ("/DCIM/100QV410/CIMG0001.JPG") and size.
struct ListedFile {
  char path[kCameraPathBytes];
  int32_t size;
};

// The caller's connection record, handed to every entry point.
struct CameraConnection {
  int32_t port;       // 0..9 selects the port; other values keep the object's
  int32_t speedCode;  // bits per second / 100: 0, 96, 192, 384, 576, 1152
  int32_t modelCode;  // written by OpenCamera: 110 or 111
  int32_t linkKind;   // 0 automatic, 1 serial, 2 port-numbered, 3 USB
  int32_t isOpen;
  int32_t reserved;
  int32_t spare;
};
static_assert(sizeof(CameraConnection) == 7 * 4);
static_assert(offsetof(CameraConnection, isOpen) == 16);

// The version record of OpenCamera: the interface version (only its low 16 bits are read) and
// the caller's camera ID buffer, whose field's address the caller hands to GetCameraInfo.
constexpr int32_t kInterfaceVersion = 35;
struct CameraVersionRecord {
  int32_t version;
  char* idBuffer;
};

// The data of WriteCameraFile.
struct CameraFileBlock {
  const void* data;
  int32_t length;
};

// The progress report of WriteCameraFile: called for every block; returning 0 in
// kProgressRunning cancels the transfer.
struct CameraProgressHook {
  ProgressCallback callback;
  void* context;
};

}  // namespace fwl::cam
