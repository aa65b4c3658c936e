// CCamera: the camera object's data, its virtual interface in slot order with the base
// behaviour of every slot, and the eight entry points the update workflow calls.
//
// Every class of the tree has the same data; the owned CameraLink and FolderList are created by
// CProtocolCamera's Initialize. The entry points report 0 or a public code (camera_errors.h).
#pragma once

#include <cstdint>

#include "fwloader/camera/camera_errors.h"
#include "fwloader/camera/camera_records.h"
#include "fwloader/protocol/packet.h"
#include "fwloader/protocol/transfer.h"

namespace fwl {
class CameraLink;
class FolderList;
}  // namespace fwl

namespace fwl::cam {

// The model codes.
constexpr int32_t kModelUnknown = 0;
constexpr int32_t kModelQV460 = 110;
constexpr int32_t kModelQV410 = 111;

class CCamera {
 public:
  CCamera();
  CCamera(const CCamera&) = delete;
  CCamera& operator=(const CCamera&) = delete;

  // ---- the virtual interface, in slot order ----------------------------------------------
  virtual void ReadCaptureSettings() {}                       // 0
  virtual void WriteCaptureSettings() {}                      // 1
  virtual void CreateFolder() {}                              // 2
  virtual void RenameFolder() {}                              // 3
  virtual void Reserved4(int32_t) {}                          // 4
  virtual void MoveFileToFolder() {}                          // 5
  virtual ~CCamera();                                         // 6
  virtual void Initialize() {}                                // 7
  virtual void GetPictureInfo(PictureRecord*) {}              // 8
  virtual void MapError() {}                                  // 9
  // Copies path into filePath; a path of more than 255 characters is cut to 255.
  virtual void SetFileName(const char* path);                 // 10
  virtual void ReadFile(void*, int32_t) {}                    // 11
  virtual void WriteFile(const void*, int32_t) {}             // 12
  virtual void ReadSound(void*, int32_t) {}                   // 13
  virtual void Connect() {}                                   // 14
  virtual void Disconnect() {}                                // 15
  virtual int32_t IsReady() { return 1; }                     // 16
  virtual void ReadStatus(int32_t*) {}                        // 17
  virtual void ReadCameraInfo() {}                            // 18
  virtual void WriteCameraInfo() {}                           // 19
  virtual void ReadPictureSettings() {}                       // 20
  virtual void WritePictureSettings() {}                      // 21
  virtual void GetPictureSettings(PictureSettings*) {}        // 22
  virtual void GetCaptureSettings(CaptureSettings*) {}        // 23
  virtual void SetPictureSettings(const PictureSettings*) {}  // 24
  virtual void SetCaptureSettings(const CaptureSettings*) {}  // 25
  virtual void GetStatusBlock(CameraStatusBlock* out);        // 26
  virtual void GetStorageBlock(CameraStorageBlock*) {}        // 27
  // Copies the name at namePtr (at most 31 characters and the terminator) into *out.
  virtual void GetCameraName(char** out);                     // 28
  virtual void GetInfoBlock(CameraInfoBlock*) {}              // 29
  // ValidateName, then, when it raised nothing, the name into namePtr's field, cut to 31
  // characters.
  virtual void SetCameraName(char** in);                      // 30
  virtual void SetInfoBlock(const CameraInfoBlock*) {}        // 31
  virtual void ReadClock() {}                                 // 32
  virtual void WriteClock() {}                                // 33
  virtual void ReadCameraName() {}                            // 34
  virtual void WriteCameraName() {}                           // 35
  virtual void Reserved36() {}                                // 36
  virtual void Reserved37() {}                                // 37
  virtual void ResetSettings() {}                             // 38
  virtual void Reserved39() {}                                // 39
  virtual void TakePicture() {}                               // 40
  virtual void EndCapture() {}                                // 41
  virtual void DeleteFile() {}                                // 42
  virtual void CallFileMethod() {}                            // 43
  virtual void SendValue(int32_t) {}                          // 44
  virtual void PrepareSystemFolder() {}                       // 45
  // Copies pictureEntry, leaving the caller's callerBuffer field as it was.
  virtual void GetPictureEntry(PictureEntry* out);            // 46
  virtual void Reserved47() {}                                // 47
  virtual void Reserved48() {}                                // 48
  virtual void ListObjects(ObjectRecord*) {}                  // 49
  virtual void ListLinkObjects(ObjectRecord*) {}              // 50
  virtual void ListRootFiles(ObjectRecord*) {}                // 51
  virtual void ListFolders(ObjectRecord*) {}                  // 52
  virtual void ListFolderFiles(ObjectRecord*) {}              // 53
  virtual void Reserved54() {}                                // 54
  virtual void ClearError() {}                                // 55
  virtual void ReadThumbnail(uint8_t*) {}                     // 56
  virtual void ReadPictureInfo() {}                           // 57
  virtual void ValidateName(char**) {}                        // 58

  // ---- entry points ------------------------------------------------------------------------
  int16_t OpenCamera(const CameraVersionRecord* version, CameraConnection* conn);
  int16_t CloseCamera(CameraConnection* conn);
  int16_t GetCameraStatus(CameraConnection* conn, CameraStatusBlock* statusOut,
                          CameraStorageBlock* storageOut);
  // nameOut designates the caller's buffer of at least 32 bytes; a null buffer counts as no
  // name output.
  int16_t GetCameraInfo(CameraConnection* conn, char** nameOut, CameraInfoBlock* infoOut);
  int16_t DeleteCameraFile(CameraConnection* conn, const char* path);
  int16_t SignalCamera(CameraConnection* conn, int32_t value);
  int16_t PrepareSystemFolder(CameraConnection* conn);
  int16_t WriteCameraFile(CameraConnection* conn, const char* path, const CameraFileBlock* block,
                          const CameraProgressHook* progress);

  // pendingError from linkResult.
  void MapLinkResult();

  // ---- data, in declaration order ------------------------------------------------------------
  int32_t lastErrorDetail = 0;
  int32_t modelCode = kModelUnknown;
  int32_t linkSpeed = 0;
  int32_t port = 0;
  int32_t linkKind = 0;
  int32_t reserved = 0;
  int32_t wantFirst = 0;
  int32_t wantSecond = 0;
  void* progressContext = nullptr;
  char filePath[kCameraPathBytes] = {};
  char folderName[kCameraPathBytes] = {};
  char newFolderName[kCameraPathBytes] = {};
  CameraStatusBlock status = {};
  char* namePtr = nullptr;
  PictureEntry pictureEntry = {};
  ClockRecord clock = {};
  ProgressCallback progressCallback = nullptr;
  char name[kCameraNameBytes] = {};
  int16_t publicResult = 0;
  int32_t pendingError = 0;
  int32_t linkResult = 0;
  CameraStorageBlock storage = {};
  CameraInfoBlock info = {};
  PictureRecord pictureInfo = {};
  PictureSettings pictureSettings = {};
  CaptureSettings captureSettings = {};
  CameraLink* link = nullptr;
  int32_t captureModeCache = 0;
  FolderList* folders = nullptr;
  int32_t pictureSpre = 0;
  int32_t pictureSmod = 0;
  int32_t pictureImfgFlag = 0;
  int32_t pictureModel = 0;

 protected:
  // pendingError = code, MapError, publicResult.
  int16_t Report(int32_t code);
  // WriteCameraFile's steps before it writes (1 to 7), for a write whose data and progress hook
  // are there or not: true when the write may go on, else false with *result the code to return.
  bool WriteMayGo(CameraConnection* conn, const char* path, bool hasData, bool hasProgress,
                  int16_t* result);
  // MapError when an operation left a code; 0 otherwise.
  int16_t Outcome();
};

// The 8.3 name rules of the camera's card: the name after the last '/' has a base of 1 to 8
// and an optional extension of 1 to 3 characters out of 0-9 and A-Z.
bool FileNameIsValid(const char* path);
// Upper-cases the letters a-z of text in place.
void MakeUpper(char* text);
// The position of the last c in text, or -1.
int32_t FindLastChar(const char* text, char c);
// Copies text into a field of fieldBytes bytes, cut to fieldBytes - 1 characters and always
// terminated; a null text gives an empty field.
void CopyText(char* field, size_t fieldBytes, const char* text);

}  // namespace fwl::cam
