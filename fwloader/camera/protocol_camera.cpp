/*
 * Drives a camera through a CameraLink control: connecting and identifying the model, reading
 * status, identity and named properties, and deleting or uploading card files. Each operation
 * records its outcome in pendingError, either directly or by handing a link result to
 * FailWithLinkResult, and MapError later turns that into publicResult. Initialize must have
 * created the link and folder list before the operations run, and most of them fail with
 * kResultNoControlObject when the link is missing. The folder list is filled by RecordNewObjects,
 * which ReadStatus and each upload call, and ReadStatus publishes its count.
 */
#include "fwloader/camera/protocol_camera.h"

#include <cstdio>
#include <cstring>

#include "fwloader/link/camera_link.h"
#include "fwloader/link/link_memory.h"
#include "fwloader/protocol/folder_list.h"
#include "fwloader/protocol/packet.h"
#include "fwloader/protocol/result_codes.h"
#include "fwloader/protocol/transfer.h"

namespace fwl::cam {

namespace {

// With kSpecWordOne and kSpecWordAll a spec names one object at its location; with kSpecWordAll in
// both words it names every object there.
constexpr uint16_t kSpecWordOne = 1;
constexpr uint16_t kSpecWordAll = 0xFFFF;
constexpr char kSystemFolderLocation[] = "2:SYSTEM/";

// Words of the identity and status records (docs/wire.md gives what each word holds).
constexpr size_t kIdentityFirmwareWord = 52;
// The battery level, 0..255 on the camera's own scale (255 on external power); below 1 the
// camera cannot use its card.
constexpr size_t kStatusWordBattery = 1;
constexpr size_t kStatusWordExternalPower = 2;  // 1 on external power, else 0
constexpr size_t kStatusWordCameraState = 3;    // 1 ready; 255 and -255 are told apart too
constexpr size_t kStatusWordCardFreeKiB = 9;
constexpr size_t kStatusWordCardSizeKiB = 11;
constexpr size_t kStatusWordCardFiles = 13;
constexpr size_t kStatusWordFlags = 16;  // bit 31: a memory card is in
constexpr uint32_t kStatusCardPresent = 0x80000000u;

// The model text is examined in its first 255 characters.
constexpr size_t kModelTextBytes = 256;

// Owns a property record that the control handed back.
struct RecordHolder {
  // Released by the destructor when the holder goes out of scope, so the property readers need no
  // cleanup on an early return.
  PropertyRecord* record = nullptr;
  ~RecordHolder() { ReleaseMemory(record); }
};

}  // namespace

// Decodes by the nibble at bits 24..27. For 0, 10 or 11 the result is the nibble at bits 4..7 as
// the second byte plus the low nibble, so 0x0A000025 gives 0x0205. Otherwise four nibbles become
// four bytes, so 0x12345678 gives 0x01020406.
uint32_t FirmwareVersionFromIdentity(uint32_t word) {
  const uint32_t n = (word >> 24) & 0xF;
  if (n == 0 || n == 10 || n == 11) return ((word >> 4) & 0xF) << 8 | (word & 0xF);
  return ((word >> 28) & 0xF) << 24 | ((word >> 24) & 0xF) << 16 | ((word >> 16) & 0xF) << 8 |
         ((word >> 8) & 0xF);
}

// Defaults before Connect: a serial link at 9600 on port 1 and no model yet, so the first Connect
// accepts either supported model.
CProtocolCamera::CProtocolCamera() {
  modelCode = kModelUnknown;
  linkSpeed = 9600;
  port = 1;
  linkKind = kLinkSerial;
  link = nullptr;
  folders = nullptr;
}

CProtocolCamera::~CProtocolCamera() {
  delete link;
  delete folders;
}

// Creates each object only when absent, so it can run again after Disconnect has deleted the link.
// A folder list that allocates but reports itself not created is discarded and counts as out of
// memory.
void CProtocolCamera::Initialize() {
  if (link == nullptr) {
    link = NewObject<CameraLink>();
    if (link == nullptr) {
      pendingError = kErrOutOfMemory;
      return;
    }
  }
  if (folders == nullptr) {
    folders = NewObject<FolderList>();
    if (folders == nullptr) {
      pendingError = kErrOutOfMemory;
      return;
    }
    if (!folders->IsCreated()) {
      delete folders;
      folders = nullptr;
      pendingError = kErrOutOfMemory;
    }
  }
}

// Clears pendingError after publishing it; lastErrorDetail keeps the last non-zero error, so a
// later success does not erase it.
void CProtocolCamera::MapError() {
  publicResult = PublicCodeFor(pendingError);
  if (pendingError != 0) lastErrorDetail = pendingError;
  pendingError = 0;
}

void CProtocolCamera::ClearError() {
  publicResult = 0;
  pendingError = 0;
}

void CProtocolCamera::FailWithLinkResult(int32_t result) {
  linkResult = result;
  MapLinkResult();
}

void CProtocolCamera::CloseAfterFailure() {
  if (link) link->Open(false);
}

// Succeeds only with a reply record. A link failure goes through FailWithLinkResult, and an empty
// reply counts as the camera lacking the property.
bool CProtocolCamera::FetchProperty(uint32_t key, PropertyRecord** record) {
  const int32_t result = link->GetProperty(int32_t(key), record);
  if (result != kResultOk) {
    FailWithLinkResult(result);
    return false;
  }
  if (*record == nullptr) {
    pendingError = kErrNotSupported;
    return false;
  }
  return true;
}

bool CProtocolCamera::GetNumberProperty(uint32_t key, int32_t* value) {
  RecordHolder reply;
  if (!FetchProperty(key, &reply.record)) return false;
  *value = reply.record->value.number;
  return true;
}

bool CProtocolCamera::GetTextProperty(uint32_t key, char* text, size_t textBytes, size_t* length) {
  RecordHolder reply;
  if (!FetchProperty(key, &reply.record)) return false;
  // A text that fills its field without a terminator counts as one character too long.
  const char* value = reply.record->value.text;
  *length = strnlen(value, kPropertyTextBytes);
  // At most textBytes - 1 characters are copied so the terminator always fits, while length still
  // reports the full text, letting callers detect a cut text.
  const size_t copied = *length < textBytes - 1 ? *length : textBytes - 1;
  std::memcpy(text, value, copied);
  text[copied] = '\0';
  return true;
}

// ---- link ----------------------------------------------------------------------------------

void CProtocolCamera::Connect() {
  linkResult = 0;
  pendingError = 0;
  if (link == nullptr) {
    FailWithLinkResult(kResultNoControlObject);
    return;
  }
  // Port and bit rate are applied before Open. The link type is range-checked first, and a bad
  // type is refused without opening.
  int32_t result = link->SetPort(port);
  if (result == kResultOk) result = link->SetBitRate(linkSpeed);
  if (result != kResultOk) {
    FailWithLinkResult(result);
    return;
  }
  if (linkKind < kLinkAuto || linkKind > kLinkUsb) {
    pendingError = kErrBadLinkKind;
    return;
  }
  link->SetLinkType(linkKind);
  result = link->Open(true);
  if (result != kResultOk) {
    FailWithLinkResult(result);
    return;
  }

  // After opening, bit rate, port and link type are read back so the fields hold what the control
  // uses. Any failure from here closes the link again because it is already open.
  int32_t value = 0;
  if (!GetNumberProperty(kPropertyBitRate, &value)) return CloseAfterFailure();
  linkSpeed = value;
  if (!GetNumberProperty(kPropertyPortInUse, &value)) return CloseAfterFailure();
  port = value;
  link->GetLinkType(&linkKind);
  char model[kModelTextBytes];
  size_t modelLength = 0;
  if (!GetTextProperty(kPropertyModel, model, sizeof model, &modelLength)) return CloseAfterFailure();

  // QV410 is tested first, so a text naming both counts as QV410. A text naming neither is
  // refused, and so is a known model differing from one an earlier Connect recorded.
  int32_t found = kModelUnknown;
  if (std::strstr(model, "QV410")) found = kModelQV410;
  else if (std::strstr(model, "QV460")) found = kModelQV460;
  if (found == kModelUnknown ||
      ((modelCode == kModelQV410 || modelCode == kModelQV460) && modelCode != found)) {
    pendingError = kErrModelMismatch;
    return CloseAfterFailure();
  }
  modelCode = found;

  // Only serial links get the setup exchange; its failure also closes the link.
  if (linkKind == kLinkSerial) {
    result = SendSerialSetup(*link, 10, 5);
    if (result != kResultOk) {
      FailWithLinkResult(result);
      return CloseAfterFailure();
    }
  }
  pendingError = 0;
}

// The link is deleted only after it closes cleanly; if closing fails it is kept and Disconnect can
// be retried.
void CProtocolCamera::Disconnect() {
  pendingError = 0;
  if (link == nullptr) return;
  const int32_t result = link->Open(false);
  if (result != kResultOk) {
    FailWithLinkResult(result);
    return;
  }
  delete link;
  link = nullptr;
}

// Returns 0 only when the status cannot be read. A readable status returns 1, leaving kErrNoCard
// when no card is in, or kErrCardRefused when the battery word is below 1.
int32_t CProtocolCamera::IsReady() {
  pendingError = 0;
  if (link == nullptr) {
    pendingError = kErrStatusUnreadable;
    return 0;
  }
  uint32_t words[kStatusWords] = {};
  link->ReadStatusRecord(words);
  const int32_t result = link->ReadStatusRecord(words);
  if (result != kResultOk) {
    linkResult = result;
    pendingError = kErrStatusUnreadable;
    return 0;
  }
  if ((words[kStatusWordFlags] & kStatusCardPresent) == 0) {
    pendingError = kErrNoCard;
    return 1;
  }
  if (int32_t(words[kStatusWordBattery]) < 1) pendingError = kErrCardRefused;
  return 1;
}

// ---- status and identity -------------------------------------------------------------------

void CProtocolCamera::ReadStatus(int32_t* cardPresent) {
  pendingError = 0;
  if (link == nullptr || folders == nullptr) return FailWithLinkResult(kResultNoControlObject);

  uint32_t identity[kIdentityWords] = {};
  int32_t result = link->ReadIdentity(identity);
  if (result != kResultOk) return FailWithLinkResult(result);
  status.firmwareVersion = FirmwareVersionFromIdentity(identity[kIdentityFirmwareWord]);

  uint32_t words[kStatusWords] = {};
  result = link->ReadStatusRecord(words);
  if (result != kResultOk) return FailWithLinkResult(result);
  if (cardPresent) *cardPresent = (words[kStatusWordFlags] & kStatusCardPresent) ? 1 : 0;
  // Both words are cut to 16 bits; the battery word is 0..255 and external power 0 or 1.
  status.statusValue2 = uint16_t(words[kStatusWordExternalPower]);
  status.statusValue1 = uint16_t(words[kStatusWordBattery]);

  // New objects are added to the folder list before it is counted. RecordNewObjects resets
  // pendingError itself, so a failure there ends the read with the earlier status fields already
  // updated.
  RecordNewObjects();
  if (pendingError != 0) return;
  storage.folderCount = folders->FolderCount();
  m_callerFolderCount = storage.folderCount;
  m_folderCounted = true;

  int32_t files = 0, extra = 0, folderEntries = 0;
  result = CountObjects(*link, &files, &extra, &folderEntries);
  if (result != kResultOk) return FailWithLinkResult(result);
  status.listedObjectCount = uint16_t(extra);
  status.folderObjectCount = uint16_t(folderEntries);

  // State 1 gives stateCode 2 and stateFlag 0; 255 gives code 0 and flag 0; any other value, -255
  // included, gives code 0 and flag 1.
  const int32_t state = int32_t(words[kStatusWordCameraState]);
  storage.stateCode = state == 1 ? 2 : 0;
  storage.stateFlag = (state == 1 || state == 255) ? 0 : 1;
  storage.statusValue9 = int32_t(words[kStatusWordCardFreeKiB]);
  storage.statusValue11 = int32_t(words[kStatusWordCardSizeKiB]);
  storage.statusValue13 = int32_t(words[kStatusWordCardFiles]);
}

void CProtocolCamera::RecordNewObjects() {
  pendingError = 0;
  if (link == nullptr || folders == nullptr) return FailWithLinkResult(kResultNoControlObject);
  int32_t count = 0;
  ObjectSpec* objects = nullptr;
  const int32_t result = link->ListNewObjects(&count, &objects);
  if (result != kResultOk) {
    ReleaseMemory(objects);
    return FailWithLinkResult(result);
  }
  // Each location drops its first two characters and gains a leading slash; one of two characters
  // or fewer becomes "/". PushFront puts each at the front, so the list ends in reverse reply
  // order. An allocation failure stops the loop, and objects is still released after it.
  for (int32_t i = 0; objects != nullptr && i < count; ++i) {
    // "2:DCIM/100CASIO/" becomes "/DCIM/100CASIO/".
    const char* location = objects[i].location;
    const size_t length = strnlen(location, kObjectLocationBytes);
    char path[kObjectLocationBytes + 1];
    std::snprintf(path, sizeof path, "/%.*s", int(length > 2 ? length - 2 : 0),
                  length > 2 ? location + 2 : "");
    if (!folders->PushFront(path)) {
      pendingError = kErrOutOfMemory;
      break;
    }
  }
  ReleaseMemory(objects);
}

bool CProtocolCamera::ReadCaptureMode(int32_t* mode, int32_t* timeLapse) {
  pendingError = 0;
  if (link == nullptr) {
    FailWithLinkResult(kResultNoControlObject);
    return false;
  }
  int32_t captureMode = 0;
  if (!GetNumberProperty(FourCC("mcap"), &captureMode)) return false;
  // Only the three modes have a size property; any other answer is unusable.
  if (captureMode < 0 || captureMode > 2) {
    pendingError = kErrBadReply;
    return false;
  }
  int32_t packed = 0;
  // Only mode 2 fills the packed value: tcnt in the top byte, the low byte of tsiz in bits 16..23,
  // the low 16 bits of tldy below. For example, 3, 1 and 30 give 0x0301001E; other modes give 0.
  if (captureMode == 2) {
    int32_t tcnt = 0, tsiz = 0, tldy = 0;
    if (!GetNumberProperty(FourCC("tcnt"), &tcnt) || !GetNumberProperty(FourCC("tsiz"), &tsiz) ||
        !GetNumberProperty(FourCC("tldy"), &tldy))
      return false;
    packed = int32_t(uint32_t(tcnt) << 24 | (uint32_t(tsiz) & 0xFF) << 16 | (uint32_t(tldy) & 0xFFFF));
  }
  if (mode) *mode = captureMode;
  if (timeLapse) *timeLapse = packed;
  return true;
}

bool CProtocolCamera::ReadPictureSizeCode(int32_t* code) {
  // Indexed by the capture mode, which ReadCaptureMode has already limited to 0..2.
  static constexpr uint32_t kSizeProperties[] = {FourCC("ssiz"), FourCC("bsiz"), FourCC("tsiz")};
  int32_t mode = 0;
  if (!ReadCaptureMode(&mode, nullptr)) return false;
  return GetNumberProperty(kSizeProperties[mode], code);
}

void CProtocolCamera::ReadCameraInfo() {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  // wantFirst and wantSecond choose which parts are read. The name is copied to namePtr unless
  // namePtr already points at name.
  if (wantFirst) {
    ReadCameraName();
    if (pendingError != 0) return;
    if (namePtr != nullptr && namePtr != name) CopyText(namePtr, kCameraNameBytes, name);
  }
  if (!wantSecond) return;

  // Properties are fetched in order and the first failure stops the read, leaving earlier fields
  // updated and later ones unchanged.
  int32_t value = 0;
  auto get = [&](const char (&key)[5]) { return GetNumberProperty(FourCC(key), &value); };
  if (!get("vmod")) return;
  // vmod is kept only when the answer is 0 or 1; anything else leaves it as it was.
  if (value == 0 || value == 1) info.vmod = value;
  if (!get("bttc")) return;
  info.bttc = value;
  if (!get("btpd")) return;
  info.btpd = value;
  if (!get("acpd")) return;
  info.acpd = value;
  if (!get("irev")) return;
  info.irev = value;
  if (!get("ssvl")) return;
  info.ssvl = value != 0;
  if (!get("rgnc")) return;
  // rgnc maps 1 to 0 and 8 to 1; other answers leave it unchanged.
  if (value == 1) info.rgnc = 0;
  else if (value == 8) info.rgnc = 1;
  if (!get("ssdr")) return;
  info.ssdr = value;
  if (!get("ssis")) return;
  info.ssis = value != 0;
  if (!get("sslp")) return;
  info.sslp = value != 0;
  if (!get("pbbr")) return;
  info.pbbr = value;
  if (!get("pbtr")) return;
  info.pbtr = value;
  if (!get("pbgr")) return;
  info.pbgr = value;
}

// The camera may report names of up to 63 characters; the name field keeps the first 31.
void CProtocolCamera::ReadCameraName() {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  // One byte beyond the property field, so a text filling the whole field still gets its
  // terminator. A name over kMaxCameraNameLength is refused rather than cut.
  char text[kPropertyTextBytes + 1];
  size_t length = 0;
  if (!GetTextProperty(FourCC("cmne"), text, sizeof text, &length)) return;
  if (length > kMaxCameraNameLength) {
    pendingError = kErrBadReply;
    return;
  }
  CopyText(name, sizeof name, text);
}

void CProtocolCamera::ValidateName(char** in) {
  pendingError = 0;
  if (in == nullptr || *in == nullptr) {
    pendingError = kErrNoName;
    return;
  }
  // strnlen stops one past the limit, which is enough to detect a too-long name without scanning
  // further.
  if (strnlen(*in, kMaxCameraNameLength + 1) > kMaxCameraNameLength) pendingError = kErrNameTooLong;
}

// ---- copies --------------------------------------------------------------------------------

void CProtocolCamera::GetPictureInfo(PictureRecord* out) {
  // Each copy is skipped when out is null.
  if (out) *out = pictureInfo;
}
void CProtocolCamera::GetPictureSettings(PictureSettings* out) {
  if (out) *out = pictureSettings;
}
void CProtocolCamera::GetCaptureSettings(CaptureSettings* out) {
  if (out) *out = captureSettings;
}
void CProtocolCamera::GetStorageBlock(CameraStorageBlock* out) {
  if (out) *out = storage;
}
void CProtocolCamera::GetInfoBlock(CameraInfoBlock* out) {
  if (out) *out = info;
}

// ---- operations of other classes -----------------------------------------------------------

void CProtocolCamera::ResetSettings() { pendingError = kErrNotSupported; }
// As with ResetSettings, validating settings always leaves kErrNotSupported.
void CProtocolCamera::ValidatePictureSettings(const PictureSettings*) { pendingError = kErrNotSupported; }
void CProtocolCamera::ValidateCaptureSettings(const CaptureSettings*) { pendingError = kErrNotSupported; }

// ---- card files ----------------------------------------------------------------------------

void CProtocolCamera::DeleteFile() {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  ObjectSpec spec = {};
  // An empty path deletes the objects of every folder with an empty location. A path ending in '/'
  // deletes that folder's objects, and any other path deletes the one named object.
  const size_t length = std::strlen(filePath);
  int32_t result = kResultOk;
  if (length == 0) {
    // No path: the objects of every folder.
    spec.word1 = kSpecWordAll;
    spec.word2 = kSpecWordAll;
    result = DeleteFolderObjects(*link, &spec);
  } else {
    // "2:" and the path without its leading character; a location that does not fit its field
    // is refused rather than cut, which could name another object.
    if (2 + (length - 1) >= kObjectLocationBytes) return FailWithLinkResult(kResultBadArgument);
    std::snprintf(spec.location, sizeof spec.location, "2:%s", filePath + 1);
    if (filePath[length - 1] == '/') {
      spec.word1 = kSpecWordAll;
      spec.word2 = kSpecWordAll;
      result = DeleteFolderObjects(*link, &spec);
    } else {
      spec.word1 = kSpecWordOne;
      spec.word2 = kSpecWordAll;
      result = link->DeleteObject(&spec);
    }
  }
  // The result goes through FailWithLinkResult even on success, so linkResult reflects this call.
  FailWithLinkResult(result);
}

void CProtocolCamera::SendValue(int32_t value) {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  FailWithLinkResult(link->SendClosingValue(value));
}

void CProtocolCamera::PrepareSystemFolder() {
  pendingError = 0;
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  ObjectSpec spec = {};
  spec.word1 = kSpecWordOne;
  spec.word2 = kSpecWordAll;
  std::snprintf(spec.location, sizeof spec.location, "%s", kSystemFolderLocation);
  FailWithLinkResult(link->PrepareFolder(&spec));
}

void CProtocolCamera::WriteFile(const void* data, int32_t length) {
  // Upper-cases filePath in place, so the stored name changes too, unlike WriteCardFile, which
  // works on a copy.
  MakeUpper(filePath);
  UploadCardFile(filePath, data, length, progressCallback, progressContext);
}

// WriteMayGo decides whether the write may start and supplies the refusal code; otherwise Outcome
// gives the result after the upload.
int16_t CProtocolCamera::WriteCardFile(CameraConnection* conn, const char* path, const void* data,
                                       int32_t length, ProgressCallback progress, void* context) {
  int16_t refused = kCamOk;
  if (!WriteMayGo(conn, path, true, progress != nullptr, &refused)) return refused;
  // The path as SetFileName would keep it, upper-cased as WriteFile does, in a copy of its own.
  char upper[kCameraPathBytes];
  CopyText(upper, sizeof upper, path);
  MakeUpper(upper);
  UploadCardFile(upper, data, length, progress, context);
  return Outcome();
}

void CProtocolCamera::UploadCardFile(const char* path, const void* data, int32_t length,
                                     ProgressCallback progress, void* context) {
  // The name is checked before the link, so a bad name is reported even with no link. A successful
  // upload then adds the new objects to the folder list.
  if (!FileNameIsValid(path)) {
    pendingError = kErrBadFileName;
    return;
  }
  if (link == nullptr) return FailWithLinkResult(kResultNoControlObject);
  const int32_t result = UploadFile(*link, kKindFile, path, data, &length, progress, context);
  if (result != kResultOk) return FailWithLinkResult(result);
  RecordNewObjects();
}

}  // namespace fwl::cam
