// CCameraSession: the one door to a camera without windows. It opens a camera exactly as the
// update does (a generic object learns the model, then the model's object is opened on the
// connection record that first contact wrote back), owns closing and deleting the object, runs
// one operation of the object and gives its public result with the internal detail, and writes
// the four update files in the update's order with its progress callback. The update, camctl,
// the campaigns, the fuzzers and the benches all reach a camera through it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fwloader/camera/camera.h"
#include "fwloader/camera/millisecond_source.h"

namespace fwl {

namespace cam {
class CProtocolCamera;
struct ListedFile;
struct ListedObject;
}

// The detail of a camera path the session refuses before asking the camera: a part of it is no
// plain name (empty, "." or "..", or holding a control character). Beside the camera object's
// own internal codes, none of which it shares.
constexpr int32_t kErrNotPlainPath = 1001;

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

  // The millisecond source the model's object waits with (before OpenModel).
  void SetMillisecondSource(cam::MillisecondSource* source) { m_pMilliseconds = source; }

  // The result and detail of the last step of the opening.
  const SessionResult& LastResult() const { return m_last; }
  int32_t ModelCode() const { return m_conn.modelCode; }
  cam::CameraConnection& Connection() { return m_conn; }
  // The open object, or null; the media services are those of a CProtocolCamera (null when the
  // object is another kind).
  cam::CCamera* Camera() const { return m_pCamera.get(); }
  cam::CProtocolCamera* ProtocolCamera() const;
  cam::CameraVersionRecord& Version() { return m_version; }

  // Runs one operation of the object: the pending error cleared before, mapped after.
  SessionResult Run(const std::function<void(cam::CCamera&)>& operation);
  // The status read of an open camera (it also refreshes the folders a listing reports).
  SessionResult ReadStatus(cam::CameraStatusBlock* status = nullptr);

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
  // The picture at path described into the object's picture records (GetPictureEntry,
  // GetPictureInfo), its size and clip flag from Describe; a clip flag of false spares the
  // clip's length query.
  SessionResult DescribePicture(const std::string& path, const cam::ListedObject& object);
  // The thumbnail of the picture DescribePicture described, in the object's display size.
  SessionResult ReadThumbnail(const std::string& path, uint8_t* rgb);

 private:
  SessionResult Take(int16_t result);

  CameraFactory m_factory;
  std::unique_ptr<cam::CCamera> m_pCamera;
  cam::CameraConnection m_conn = {};
  cam::CameraVersionRecord m_version = {cam::kInterfaceVersion, nullptr};
  cam::MillisecondSource* m_pMilliseconds = nullptr;
  SessionResult m_last;
};

}  // namespace fwl
