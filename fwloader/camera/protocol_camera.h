// CProtocolCamera: the camera object over a CameraLink and the command protocol. It identifies
// the model, reads the camera's status, identity and name, and deletes and writes the card's
// files; the generic object is used only to learn which model is attached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fwloader/camera/camera.h"
#include "fwloader/camera/millisecond_source.h"
#include "fwloader/link/link_control.h"

namespace fwl::cam {

struct SettingsModel;

class CProtocolCamera : public CCamera {
 public:
  CProtocolCamera();

  using CCamera::PrepareSystemFolder;

  ~CProtocolCamera() override;
  // Creates the CameraLink and the FolderList that are missing; kErrOutOfMemory when one
  // cannot be made. pendingError is not cleared first.
  void Initialize() override;
  void GetPictureInfo(PictureRecord* out) override;
  void MapError() override;
  void WriteFile(const void* data, int32_t length) override;
  void Connect() override;
  void Disconnect() override;
  int32_t IsReady() override;
  void ReadStatus(int32_t* cardPresent) override;
  void ReadCameraInfo() override;
  void GetPictureSettings(PictureSettings* out) override;
  void GetCaptureSettings(CaptureSettings* out) override;
  void GetStorageBlock(CameraStorageBlock* out) override;
  void GetInfoBlock(CameraInfoBlock* out) override;
  void ReadCameraName() override;
  void ResetSettings() override;
  void DeleteFile() override;
  void SendValue(int32_t value) override;
  void PrepareSystemFolder() override;
  void ClearError() override;
  void ValidateName(char** in) override;

  // Slots 59 to 62.
  virtual void ApplyPictureProperty(PropertyItem item);
  virtual void ValidatePictureSettings(const PictureSettings* in);
  virtual void ValidateCaptureSettings(const CaptureSettings* in);
  virtual void StretchThumbnail(const uint8_t*, uint8_t*) {}

  // The update's write of one file with every input an argument: WriteCameraFile's checks, then
  // the upload of length bytes at data to path (upper-cased, as WriteFile does) with the
  // progress hook given. The bytes, the path and the hook reach the upload without passing
  // through the object's fields (filePath, progressCallback, progressContext are left alone).
  // 0 or a public code, as WriteCameraFile.
  int16_t WriteCardFile(CameraConnection* conn, const char* path, const void* data, int32_t length,
                        ProgressCallback progress, void* context);

  // The objects created since the last call, pushed at the front of the folder list.
  void RecordNewObjects();
  // The capture mode (0 still, 1 burst, 2 time-lapse) and, for mode 2, the packed time-lapse
  // settings; false (with pendingError set) when a property cannot be read or the camera
  // reports another mode.
  bool ReadCaptureMode(int32_t* mode, int32_t* timeLapse);
  // The value of the size property of the capture mode ("ssiz", "bsiz" or "tsiz"); false with
  // pendingError set when the mode or the property cannot be read.
  bool ReadPictureSizeCode(int32_t* code);

  // ---- media services (media_services.cpp) -----------------------------------------------
  // Listings write one ObjectRecord per object into the caller's array: ListObjects needs
  // files + extra + folderEntries records (CountAllObjects), each source as many as its count.
  void ListObjects(ObjectRecord* out) override;
  void ListLinkObjects(ObjectRecord* out) override;
  void ListRootFiles(ObjectRecord* out) override;
  // ListFolders writes at most the folder count of the last status read (GetCameraStatus's
  // storage.folderCount); more folders than that fail with kErrBadReply after that many.
  void ListFolders(ObjectRecord* out) override;
  void ListFolderFiles(ObjectRecord* out) override;
  // The current file (filePath) as the picture of pictureEntry and pictureInfo.
  void ReadPictureInfo() override;
  // rgbOut holds pictureEntry.thumbnailWidth x thumbnailHeight x 3 bytes (ReadPictureInfo
  // sets the geometry).
  void ReadThumbnail(uint8_t* rgbOut) override;
  void ReadFile(void* buffer, int32_t capacity) override;
  // buffer holds capacity bytes: the 60-byte WAV header and the clip (soundSize of the
  // picture's record).
  void ReadSound(void* buffer, int32_t capacity) override;
  void CreateFolder() override;
  void RenameFolder() override;
  void MoveFileToFolder() override;
  void TakePicture() override;
  void EndCapture() override;
  void CallFileMethod() override;
  void ReadClock() override;
  void WriteClock() override;

  // The counts of ListObjects' three sources; false with pendingError set on failure. The
  // caller's array for ListObjects holds their sum, and ListObjects keeps to the counts of the
  // last call.
  bool CountAllObjects(int32_t* files, int32_t* extra, int32_t* folderEntries);
  // The clock of TakePicture's waits; null means SystemMilliseconds().
  void SetMillisecondSource(MillisecondSource* source) { m_pMilliseconds = source; }
  // The stored object whose location names filePath; false with pendingError 66 (no objects)
  // or 67 (none matches) or a mapped link result.
  bool FindFileEntry(ObjectSpec* out);

  // ---- files reached by their listed names (listed_files.cpp) ------------------------------
  // These reach filePath's object by the location a listing gives it ({1, 2, "2:" + filePath
  // without its '/'}) and list nothing first: a caller that listed the card once, or was given
  // the name, pays for the object alone.
  // Every file of the card from one listing of its root, page after page, in the card's order.
  bool ListCardFiles(std::vector<ListedFile>* out);
  // Set by ListCardFiles and ListAllObjects: the camera sent a full listing reply and then the
  // same entries again, so the card may hold files the listing did not show.
  bool listingMayHoldMore = false;
  // The records of ListObjects, in its order, from one listing of the root and one property
  // read an entry (ListObjects lists the root five times and reads each file's properties
  // twice). False with pendingError set.
  bool ListAllObjects(std::vector<ObjectRecord>* out);
  // filePath's object through ReadObjectInfo alone; false with pendingError set (67 when the
  // camera holds no such object).
  bool ReadListedObject(ListedObject* out);
  // ReadPictureInfo for filePath, whose size and clip flag ReadListedObject read.
  void ReadListedPictureInfo(const ListedObject& object);
  // ReadThumbnail for filePath (the geometry of the last picture description).
  void ReadListedThumbnail(uint8_t* rgbOut);
  // ReadFile for filePath: the download alone.
  void ReadListedFile(void* buffer, int32_t capacity);

 protected:
  // The listing sources writing at most room records; the number written, or -1 with
  // pendingError set. A source that lists more than room fails with kErrBadReply after
  // writing the first room records.
  int32_t ListRootFilesInto(ObjectRecord* out, int64_t room);
  int32_t ListLinkObjectsInto(ObjectRecord* out, int64_t room);
  int32_t ListFolderFilesInto(ObjectRecord* out, int64_t room);
  // ReadPictureInfo from step 3 on, for the found entry of the given size; clipFlag is word 16
  // of the entry's ReadObjectInfo reply, or -1 to read it.
  void DescribePicture(const ObjectSpec& entry, int32_t size, int32_t clipFlag);
  // ReadThumbnail from step 2 on, for the found entry.
  void ThumbnailOf(const ObjectSpec& entry, uint8_t* rgbOut);

  MillisecondSource* m_pMilliseconds = nullptr;
  // The counts CountAllObjects last handed to the caller.
  bool m_callerCounted = false;
  int32_t m_callerCounts[3] = {};
  // The folder count the last status read handed to the caller (storage.folderCount), which
  // sizes ListFolders' array.
  bool m_folderCounted = false;
  int32_t m_callerFolderCount = 0;

 private:
  // WriteFile's steps from the name check on, for an upper-cased path: the upload of the data
  // with the progress hook, then the new objects recorded.
  void UploadCardFile(const char* path, const void* data, int32_t length, ProgressCallback progress,
                      void* context);
  // The three sources counted, without handing the counts to the caller.
  bool CountSources(int32_t* files, int32_t* extra, int32_t* folderEntries);

 protected:
  // A number or a text property. False with pendingError set when the get fails (through
  // linkResult) or the control hands back no record (kErrNotSupported).
  bool GetNumberProperty(uint32_t key, int32_t* value);
  bool GetTextProperty(uint32_t key, char* text, size_t textBytes, size_t* length);
  // The property record the control hands back (released by the caller), with the same
  // failures as the two above.
  bool FetchProperty(uint32_t key, fwl::PropertyRecord** record);
  // Fails the operation with a link result.
  void FailWithLinkResult(int32_t result);
  // Closes the link after a failed connection; the failure stays in pendingError.
  void CloseAfterFailure();


 public:
  // ---- settings (camera_settings.cpp) ------------------------------------------------------
  // Name, then information, as wantFirst and wantSecond ask.
  void WriteCameraInfo() override;
  // The settings both models share; the models add focus and zoom.
  void ReadPictureSettings() override;
  void WritePictureSettings() override;
  // Check with slot 60 or 61, then copy in; a generic object refuses with kErrNotSupported.
  void SetPictureSettings(const PictureSettings* in) override;
  void SetCaptureSettings(const CaptureSettings* in) override;
  void SetInfoBlock(const CameraInfoBlock* in) override;
  void WriteCameraName() override;

 protected:
  // SetProperty of one number, then CommitProperty of the same record when commit is true.
  // False with pendingError set when a call fails.
  bool SendProperty(uint32_t key, uint32_t type, int32_t value, bool commit);
  // The model classes' settings operations over their model's tables.
  void ReadModelPictureSettings(const SettingsModel& model);
  void WriteModelPictureSettings(const SettingsModel& model);
  void ReadModelCaptureSettings(const SettingsModel& model);
  void WriteModelCaptureSettings(const SettingsModel& model);
  void ResetModelSettings(const SettingsModel& model);
  void ValidateModelPictureSettings(const SettingsModel& model, const PictureSettings* in);
  void ValidateModelCaptureSettings(const SettingsModel& model, const CaptureSettings* in);
};

// The firmware version word from identity word 52.
uint32_t FirmwareVersionFromIdentity(uint32_t word);

}  // namespace fwl::cam
