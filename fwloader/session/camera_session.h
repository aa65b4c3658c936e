// CCameraSession: the one door to a camera without windows. It opens a camera exactly as the
// update does (a generic object learns the model, then the model's object is opened on the
// connection record that first contact wrote back), owns closing and deleting the object, and
// offers what a tool needs of the camera as typed calls: each takes its inputs, hands back its
// results and returns the public result with the internal detail (SessionResult). The update
// workflow, camctl, the benches, the campaigns that upload and the fuzzers' camera reads go
// through these calls; the camera object itself is not handed out.
//
// With this header come the records, result codes, model codes, link kinds and date
// conversions of the layers beneath, which the calls take and give. Work that tests the link
// itself, beneath any camera object, includes fwloader/session/link_level.h instead.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fwloader/camera/camera.h"
#include "fwloader/camera/media_conversions.h"
#include "fwloader/camera/millisecond_source.h"
#include "fwloader/link/camera_link.h"

namespace fwl {

namespace cam {
class CProtocolCamera;
}

// The detail of a camera path the session refuses before asking the camera: a part of it is no
// plain name (empty, "." or "..", or holding a control character). Beside the camera object's
// own internal codes, none of which it shares.
constexpr int32_t kErrNotPlainPath = 1001;

// The detail of a camera name the session refuses before asking the camera: the camera keeps at
// most kCameraNameBytes - 1 characters, and a longer name would be cut.
constexpr int32_t kErrNameLongerThanKept = 1002;
// The detail of a settings read that stopped on a value the camera answered but that is no
// setting of this model (the QV460's focus method beyond its table); the link itself gave no
// failing result.
constexpr int32_t kErrSettingNotOfModel = 1003;

// The rate the update asks for: 57600 bits per second.
constexpr int32_t kSessionSpeedCode = 576;

// The connection record for a link kind and a port; every other field as an opening expects it.
cam::CameraConnection MakeConnection(int32_t linkKind, int32_t port,
                                     int32_t speedCode = kSessionSpeedCode);
// The connection record for a choice of the port dialog: 0..9 serial on that port (0 searches),
// 10 USB, 11 the automatic device search.
cam::CameraConnection ConnectionForPortChoice(int16_t choice);

// The camera object for a model code: kModelQV410 or kModelQV460, or 0 for the generic object
// that learns the model. Null for any other code or when there is no memory.
cam::CCamera* NewCameraObject(int32_t modelCode);
using CameraFactory = std::function<cam::CCamera*(int32_t modelCode)>;

// A public result (0 or a negative 16-bit code) and the internal code the object kept for it.
struct SessionResult {
  int16_t result = 0;
  int32_t detail = 0;
  bool Ok() const { return result == 0; }
  // One sentence for the result, precise where the detail allows.
  std::string Sentence() const;
};

// One sentence for a public result of the camera object; detail is the internal code the object
// kept (lastErrorDetail): a settings check names its key, a missing file says so.
std::string ErrorSentence(int16_t publicCode, int32_t detail);
// The sentence of a public code alone.
std::string PublicSentence(int16_t publicCode);
// What the PC says when a camera's listing stopped at one full reply (ListingMayHoldMore).
extern const char* const kListingMayHoldMore;
// The settings key whose check raised an internal code (40..65 the picture and capture
// settings, 30..39 the camera information); empty for any other code.
std::string_view CheckedKey(int32_t internalCode);

// Where an opening stopped.
enum class OpenStep : int32_t {
  kOpen,         // the model's object is open
  kNoObject,     // the generic object could not be made
  kFirstOpen,    // the generic object found no camera
  kFirstClose,   // the generic object could not be closed
  kWrongModel,   // the model code is neither 110 nor 111, or its object could not be made
  kModelOpen,    // the model's object could not be opened
};

// One of the four update files: where it goes on the card and its bytes.
struct UploadItem {
  const char* cameraPath = nullptr;
  const void* data = nullptr;
  int32_t length = 0;
};

// What an upload did, step by step; a step not reached stays at kStepNotReached.
constexpr int16_t kStepNotReached = 32767;
struct UploadReport {
  int16_t prepare = kStepNotReached;
  int16_t write[4] = {kStepNotReached, kStepNotReached, kStepNotReached, kStepNotReached};
  int16_t signal = kStepNotReached;
  int32_t failedFile = 0;  // 1..4: the write that failed; 0 when all four were written
  SessionResult failure;   // that write's result and detail
  bool Ok() const { return failedFile == 0 && write[3] == 0; }
};

// A picture of the card's listing and the sound clip beside it (the same folder and name with
// ".WAV"), when the listing holds one.
struct CardPicture {
  std::string path;  // "/DCIM/100QV410/CIMG0001.JPG"
  int32_t size = 0;
  std::string clipPath;  // empty when the picture has no clip
  int32_t clipSize = 0;
};
// The pictures of a listing, in its order: every file in a folder of /DCIM/ that is not a clip.
std::vector<CardPicture> PicturesOf(const std::vector<cam::ListedFile>& files);

// What the status read found, each value by what it is. The battery level, power and card
// figures are words of the camera's status record (docs/wire.md: words 1, 2, 9, 11 and 13).
struct CameraStatus {
  uint32_t firmwareVersion = 0;  // four digits, one per byte, most significant first
  int32_t batteryLevel = 0;      // the camera's own scale, 0..255; 255 on external power
  bool externalPower = false;
  bool cameraReady = false;  // the camera's state word says ready (1)
  int32_t cardFreeKiB = 0;
  int32_t cardSizeKiB = 0;
  int32_t cardFiles = 0;
  int32_t folderCount = 0;                          // folders the listing reports (the folder list)
  int32_t thumbnailWidth = 0, thumbnailHeight = 0;  // the model's displayed thumbnail
  int32_t pictureWidth = 0, pictureHeight = 0;      // the picture size now selected
};

// The description of one picture: the object's picture entry and record, and the model that
// took it (kModelQV410, kModelQV460, or kModelUnknown).
struct PictureDescription {
  cam::PictureEntry entry = {};
  cam::PictureRecord record = {};
  int32_t takenBy = cam::kModelUnknown;
};

// The first check of the camera object's picture settings that settings of the model fail
// (an internal code, whose CheckedKey names the key), or 0; against the capture mode given
// rather than the camera's current one, so that a caller that changes the capture mode too
// checks the picture settings against the mode that will hold. No camera is asked.
int32_t PictureSettingsFault(int32_t modelCode, const cam::PictureSettings& settings,
                             int32_t captureMode);

// Told after each write: the file number (1..4), its camera path, its length and its result.
using UploadObserver = std::function<void(int32_t fileNumber, const UploadItem& file, int16_t result)>;

class CCameraSession {
 public:
  explicit CCameraSession(CameraFactory factory = NewCameraObject);
  CCameraSession(const CCameraSession&) = delete;
  CCameraSession& operator=(const CCameraSession&) = delete;
  // Closes an open camera and deletes its object.
  ~CCameraSession();

  // The whole opening on conn: FindModel, then OpenModel. The failing step in *step.
  SessionResult Open(const cam::CameraConnection& conn, OpenStep* step = nullptr);
  // First contact: a generic object opens on conn, learns the model, is closed and deleted.
  // kOpen when the model is known; the connection record then holds what the opening used.
  OpenStep FindModel(const cam::CameraConnection& conn);
  // The model's object, opened on the record as first contact left it, so that a search is not
  // repeated. It stays open until Close.
  OpenStep OpenModel();
  // Closes the camera when it is open and deletes the object: the result of the closing, 0 when
  // there was nothing to close.
  int16_t Close();

  // The serial device the openings use in place of the connection record's port, which holds
  // only COM numbers: a device path (/dev/ttyUSB0, /dev/serial/by-id/...), for a record of the
  // serial link kind with port 0. The serial control takes it for the openings this session
  // makes (docs/wire.md, "A device named by its path"); empty for none.
  void SetDevice(std::string path) { m_device = std::move(path); }
  const std::string& Device() const { return m_device; }

  // The millisecond source the model's object waits with (before OpenModel).
  void SetMillisecondSource(cam::MillisecondSource* source) { m_pMilliseconds = source; }

  // The result and detail of the last step of the opening.
  const SessionResult& LastResult() const { return m_last; }
  int32_t ModelCode() const { return m_conn.modelCode; }
  // The connection record as the opening left it.
  const cam::CameraConnection& Connection() const { return m_conn; }
  // True while the model's object is there (from OpenModel to Close).
  bool IsOpen() const { return m_pCamera != nullptr; }

  // ---- status and identity (camera_services.cpp) ----------------------------------------------
  // The status read of an open camera, as the update reads it (it also refreshes the folders a
  // listing reports): kCamNoCard without a card, the block untouched.
  SessionResult ReadStatus(cam::CameraStatusBlock* status = nullptr);
  // The same read, every value named.
  SessionResult ReadCameraStatus(CameraStatus* status);
  // The status record alone, without the status read's listing: kCamNoCard when no card is in,
  // kCamCardRefused when the camera cannot use it now, 0 when it can.
  SessionResult CheckReady();
  // The camera ID (its name) into idBuffer, of at least kCameraNameBytes bytes, and the camera
  // information record; either may be null, not both. idBuffer becomes the version record's
  // ID buffer, as the update hands it.
  SessionResult ReadCameraInfo(char* idBuffer, cam::CameraInfoBlock* info);

  // ---- clock and name (camera_services.cpp) ----------------------------------------------------
  SessionResult ReadClock(cam::ClockRecord* clock);
  // Sets the camera's clock; a camera that says its clock cannot be set keeps its own time and
  // the result is still 0 (read it back to tell).
  SessionResult WriteClock(const cam::ClockRecord& clock);
  SessionResult ReadName(std::string* name);
  // The name checked by the object's rules and written; a name of kCameraNameBytes characters or
  // more is refused (kCamBadArgument, kErrNameLongerThanKept) rather than cut.
  SessionResult WriteName(const std::string& name);

  // ---- settings (camera_services.cpp) ----------------------------------------------------------
  // The picture settings as the camera holds them; a value the camera answered that is no
  // setting of this model gives kCamCommunication with kErrSettingNotOfModel.
  SessionResult ReadPictureSettings(cam::PictureSettings* settings);
  SessionResult ReadCaptureSettings(cam::CaptureSettings* settings);
  // The object's checks alone, without sending anything: 0, or kCamBadArgument with the
  // internal code whose CheckedKey names the key.
  SessionResult CheckCaptureSettings(const cam::CaptureSettings& settings);
  SessionResult CheckCameraInfo(const cam::CameraInfoBlock& info);
  // Checked, then written, property by property; the first failure stops the write. The
  // picture settings are checked against the camera's current capture mode (read first).
  SessionResult WritePictureSettings(const cam::PictureSettings& settings);
  SessionResult WriteCaptureSettings(const cam::CaptureSettings& settings);
  // The information record's settings (not the name).
  SessionResult WriteCameraInfo(const cam::CameraInfoBlock& info);
  // Every setting of the model back to its factory value.
  SessionResult ResetSettings();

  // ---- capture and folders (camera_services.cpp) -----------------------------------------------
  // Takes a picture in still mode and waits for it: *path is its camera path. Another capture
  // mode gives kCamBadArgument with the object's capture-mode code (53).
  SessionResult TakePicture(std::string* path);
  // Creates the folder name (the object upper-cases it); *created is the name as made.
  SessionResult CreateFolder(const std::string& name, std::string* created);
  // Renames folder from to to; *fromSpelt and *toSpelt are the names as the object used them.
  // The camera reports success also when it found nothing to move: a listing tells.
  SessionResult RenameFolder(const std::string& from, const std::string& to, std::string* fromSpelt,
                             std::string* toSpelt);
  // Moves the file at path into folder; *folderSpelt is the folder's name as used.
  SessionResult MoveFile(const std::string& path, const std::string& folder,
                         std::string* folderSpelt);

  // The update's writing: the system folder prepared, the four old files deleted, the four
  // files written in order with progress (its context points at the 32-bit file number, 1 to
  // 4), the camera signalled after the fourth. The first failed write stops it. Preparation,
  // deletion and signal results are recorded, never acted on.
  UploadReport UploadFiles(const UploadItem (&files)[4], ProgressCallback progress,
                           const UploadObserver& observer = {});

  // ---- the card's files, listed once (card_files.cpp) ----------------------------------------
  // These need a CProtocolCamera. The card is listed once, and each file is then reached by the
  // location its listing gives it, with the requests for that file alone.
  // Every camera path given or asked about must be made of plain names (common/camera_name.h);
  // any other is refused with kCamBadArgument and kErrNotPlainPath before a request is sent.
  // Every file of the card: camera path and size, from one listing. An entry whose path is not
  // made of plain names is left out and its path goes to refused (when given); an entry that
  // names a file already listed (in any letter case) is left out.
  SessionResult ListFiles(std::vector<cam::ListedFile>* files,
                          std::vector<std::string>* refused = nullptr);
  // The pictures of one listing, each with its clip; refused as for ListFiles.
  SessionResult ListPictures(std::vector<CardPicture>* pictures,
                             std::vector<std::string>* refused = nullptr);
  // What the camera tells of one object: kind, size, date and clip flag (67 when it holds none).
  SessionResult Describe(const std::string& path, cam::ListedObject* object);
  // The file at path into bytes, whose size is the file's size (Describe or the listing);
  // progress as the camera object reports it.
  SessionResult Fetch(const std::string& path, std::vector<uint8_t>& bytes,
                      ProgressCallback progress = nullptr, void* context = nullptr);
  // Removes the file at path from the card.
  SessionResult Remove(const std::string& path);
  // The records of the camera object's ListObjects, in its order, from one listing of the card
  // and one property read an entry.
  SessionResult ListObjects(std::vector<cam::ObjectRecord>* records);
  // After ListFiles, ListPictures or ListObjects: the camera showed one full listing reply and no
  // more, so the card may hold files the listing did not show (kListingMayHoldMore says so).
  bool ListingMayHoldMore() const;
  // The picture at path described, its size and clip flag from Describe; a clip flag of false
  // spares the clip's length query.
  SessionResult DescribePicture(const std::string& path, const cam::ListedObject& object,
                                PictureDescription* description);
  // The thumbnail of the picture DescribePicture described, in its display size
  // (entry.thumbnailWidth x thumbnailHeight x 3 bytes: blue, green, red, rows from the bottom).
  SessionResult ReadThumbnail(const std::string& path, uint8_t* rgb);
  // The sound clip of the picture DescribePicture described last, as a WAV file: wav holds its
  // soundSize bytes. Progress as for Fetch.
  SessionResult FetchClip(const std::string& picturePath, std::vector<uint8_t>& wav,
                          ProgressCallback progress = nullptr, void* context = nullptr);

  // ---- the camera object's own lookups (card_files.cpp) -----------------------------------------
  // What the camera object does when a caller names a file it has not listed: the object finds
  // the file in the card's listing before each request. Slower than the calls above; the
  // benches measure them and the fuzzers read hostile replies through them.
  // The picture at path: its size from its folder's listing, its description and clip.
  SessionResult LookUpPicture(const std::string& path, PictureDescription* description);
  // The thumbnail of the picture LookUpPicture described.
  SessionResult ReadThumbnailByLookUp(const std::string& path, uint8_t* rgb);
  // The file at path, bytes.size() bytes of it at most.
  SessionResult FetchByLookUp(const std::string& path, std::vector<uint8_t>& bytes);
  // The object's ListObjects: its three sources counted, then listed into exactly as many
  // records as counted, however the card changed in between. A count above maxRecords is
  // refused with the object's kErrBadReply before anything is listed.
  SessionResult ListObjectsByCount(std::vector<cam::ObjectRecord>* records, size_t maxRecords);

 private:
  SessionResult Take(int16_t result);
  // One file of UploadFiles written.
  int16_t WriteOne(const UploadItem& file, ProgressCallback progress, void* context);
  // The open object as the protocol camera it is, or null.
  cam::CProtocolCamera* ProtocolCamera() const;
  // Runs one operation of the object: the pending error cleared before, mapped after.
  SessionResult Run(const std::function<void(cam::CCamera&)>& operation);
  // Run for the protocol camera's operations; kCamNotOpen without one.
  SessionResult RunProtocol(const std::function<void(cam::CProtocolCamera&)>& operation);
  // The file name set, and the object's progress hook on for the operation.
  SessionResult RunWithProgress(const std::string& path, ProgressCallback progress, void* context,
                                const std::function<void(cam::CProtocolCamera&)>& operation);

  CameraFactory m_factory;
  std::unique_ptr<cam::CCamera> m_pCamera;
  cam::CameraConnection m_conn = {};
  cam::CameraVersionRecord m_version = {cam::kInterfaceVersion, nullptr};
  cam::MillisecondSource* m_pMilliseconds = nullptr;
  std::string m_device;
  SessionResult m_last;
};

}  // namespace fwl
