/*
 * Holds the text helpers the camera object uses (bounded copy, upper-casing, last-character
 * search, the card's 8.3 name check) and the base bodies of CCamera's non-empty slots and its
 * eight entry points. Each entry point checks its arguments and the connection in a fixed order. A
 * missing argument goes through Report, which sets pendingError and returns what MapError leaves
 * in publicResult; a closed or not-ready camera returns a public code directly. After the checks
 * the entry point calls virtual slots, which signal failure only through pendingError, and Outcome
 * turns that code into the result. The publicResult left by an earlier call decides whether card
 * operations may start at all.
 */
#include "fwloader/camera/camera.h"

#include <cstring>

namespace fwl::cam {

namespace {

// Serial speeds by their code (bits per second / 100).
struct SpeedCode {
  int32_t code;
  int32_t bitsPerSecond;
};
// OpenCamera looks a caller's speedCode up here; a code not in the table leaves linkSpeed as it
// was, and code 0 maps to 0 bits per second.
constexpr SpeedCode kSpeedCodes[] = {{0, 0},        {96, 9600},   {192, 19200},
                                     {384, 38400},  {576, 57600}, {1152, 115200}};

// Only digits and capital letters: "a.bin" fails unless MakeUpper ran first.
constexpr char kNameCharacters[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool AllNameCharacters(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '\0' || std::strchr(kNameCharacters, text[i]) == nullptr) return false;
  return true;
}

}  // namespace

void CopyText(char* field, size_t fieldBytes, const char* text) {
  if (field == nullptr || fieldBytes == 0) return;
  // Example: fieldBytes 32 and a 40-character text give length 31, field[31] = '\0'. memmove
  // tolerates overlap, and a copy onto itself is skipped.
  size_t length = text ? strnlen(text, fieldBytes - 1) : 0;
  if (length > 0 && field != text) std::memmove(field, text, length);
  field[length] = '\0';
}

void MakeUpper(char* text) {
  if (text == nullptr) return;
  for (; *text; ++text)
    if (*text >= 'a' && *text <= 'z') *text = char(*text - 'a' + 'A');
}

int32_t FindLastChar(const char* text, char c) {
  if (text == nullptr) return -1;
  const char* last = std::strrchr(text, c);
  return last ? int32_t(last - text) : -1;
}

bool FileNameIsValid(const char* path) {
  if (path == nullptr) return false;
  const int32_t slash = FindLastChar(path, '/');
  // Without a '/', the whole path is the file name.
  const char* fileName = slash >= 0 ? path + slash + 1 : path;
  const size_t nameLength = std::strlen(fileName);
  // 12 is the longest 8.3 name: 8 + '.' + 3.
  if (nameLength > 12) return false;

  size_t baseLength = nameLength;
  const char* extension = nullptr;
  size_t extensionLength = 0;
  // The last dot splits the name. For "A.B.C" the base is "A.B", whose '.' is not a name
  // character, so the name fails.
  const int32_t dot = FindLastChar(fileName, '.');
  if (dot >= 0) {
    extension = fileName + dot + 1;
    extensionLength = nameLength - size_t(dot) - 1;
    baseLength = size_t(dot);
    // "NAME." has an empty extension and fails; "NAME" has no dot and needs no extension.
    if (extensionLength < 1 || extensionLength > 3) return false;
  }
  // ".BIN" gives a base of 0 characters and fails.
  if (baseLength < 1 || baseLength > 8) return false;
  if (!AllNameCharacters(fileName, baseLength)) return false;
  return extension == nullptr || AllNameCharacters(extension, extensionLength);
}

// ---- the object ----------------------------------------------------------------------------

CCamera::CCamera() {
  reserved = 0;
  publicResult = 0;
  pendingError = 0;
  // namePtr starts at the object's own name field, so the name slots read and write that field.
  namePtr = name;
  progressCallback = nullptr;
}

CCamera::~CCamera() = default;

void CCamera::SetFileName(const char* path) { CopyText(filePath, sizeof filePath, path); }

void CCamera::GetStatusBlock(CameraStatusBlock* out) {
  if (out) *out = status;
}

void CCamera::GetCameraName(char** out) {
  if (out == nullptr || *out == nullptr || namePtr == nullptr) return;
  CopyText(*out, kCameraNameBytes, namePtr);
}

void CCamera::SetCameraName(char** in) {
  ValidateName(in);
  // The base ValidateName raises nothing. Any nonzero pendingError blocks the copy, including one
  // left by an earlier call.
  if (pendingError != 0 || in == nullptr || *in == nullptr || namePtr == nullptr) return;
  CopyText(namePtr, kCameraNameBytes, *in);
}

void CCamera::GetPictureEntry(PictureEntry* out) {
  if (out == nullptr) return;
  // The caller's callerBuffer pointer survives the whole-record copy.
  void* callerBuffer = out->callerBuffer;
  *out = pictureEntry;
  out->callerBuffer = callerBuffer;
}

void CCamera::MapLinkResult() { pendingError = InternalCodeForLinkResult(linkResult); }

int16_t CCamera::Report(int32_t code) {
  pendingError = code;
  MapError();
  return publicResult;
}

int16_t CCamera::Outcome() {
  // A zero code returns kCamOk without calling MapError, so publicResult keeps its last value.
  if (pendingError == 0) return kCamOk;
  MapError();
  return publicResult;
}

// ---- entry points --------------------------------------------------------------------------
// The connection record is taken as writable whenever it is given: there is no probe of the
// caller's memory.

int16_t CCamera::OpenCamera(const CameraVersionRecord* version, CameraConnection* conn) {
  if (conn == nullptr) return Report(kErrNoConnection);
  if (version == nullptr) return Report(kErrNoVersion);
  // Only the low 16 bits count. This failure sets pendingError but returns kCamWrongVersion
  // without MapError.
  if ((version->version & 0xFFFF) != kInterfaceVersion) {
    pendingError = kErrWrongVersion;
    return kCamWrongVersion;
  }
  // An open record is refused before any object state changes.
  if (conn->isOpen == 1) return kCamAlreadyOpen;

  // A port outside 0 to 9 keeps the object's previous port.
  if (conn->port >= 0 && conn->port <= 9) port = conn->port;
  for (const SpeedCode& speed : kSpeedCodes)
    if (speed.code == conn->speedCode) linkSpeed = speed.bitsPerSecond;
  linkKind = conn->linkKind;

  Connect();
  if (pendingError != 0) return Outcome();

  // The speed goes back as its code: linkSpeed 19200 gives 192, and a speed not in the table gives
  // 0.
  conn->port = port >= 1 && port <= 9 ? port : 0;
  conn->speedCode = 0;
  for (const SpeedCode& speed : kSpeedCodes)
    if (speed.code != 0 && speed.bitsPerSecond == linkSpeed) conn->speedCode = speed.code;
  conn->modelCode = modelCode;
  conn->linkKind = linkKind;
  conn->isOpen = 1;
  conn->reserved = 0;
  return kCamOk;
}

int16_t CCamera::CloseCamera(CameraConnection* conn) {
  if (conn == nullptr) return Report(kErrNoConnection);
  if (conn->isOpen == 0) return kCamNotOpen;
  Disconnect();
  if (pendingError != 0) return Outcome();
  conn->isOpen = 0;
  return kCamOk;
}

int16_t CCamera::GetCameraStatus(CameraConnection* conn, CameraStatusBlock* statusOut,
                                 CameraStorageBlock* storageOut) {
  if (conn == nullptr) return Report(kErrNoConnection);
  if (statusOut == nullptr && storageOut == nullptr) return Report(kErrNoStatusOutput);
  if (conn->isOpen == 0) return kCamNotOpen;
  if (IsReady() != 1) return kCamNotReady;
  // These tell ReadStatus which of the two blocks the caller asked for.
  wantFirst = statusOut != nullptr;
  wantSecond = storageOut != nullptr;
  // Starting at 1 means an override that leaves the flag alone counts as a card present. The card
  // test comes before pendingError, so no card wins over an error.
  int32_t cardPresent = 1;
  ReadStatus(&cardPresent);
  if (cardPresent == 0) return kCamNoCard;
  if (pendingError != 0) return Outcome();
  if (statusOut) GetStatusBlock(statusOut);
  if (storageOut) GetStorageBlock(storageOut);
  return kCamOk;
}

int16_t CCamera::GetCameraInfo(CameraConnection* conn, char** nameOut, CameraInfoBlock* infoOut) {
  if (conn == nullptr) return Report(kErrNoConnection);
  const bool wantName = nameOut != nullptr && *nameOut != nullptr;
  if (!wantName && infoOut == nullptr) return Report(kErrNoInfoOutput);
  if (conn->isOpen == 0) return kCamNotOpen;
  if (IsReady() != 1) return kCamNotReady;
  wantFirst = wantName;
  wantSecond = infoOut != nullptr;
  // Only the info block needs a read. The name comes from namePtr's field as it stands.
  if (infoOut) {
    ReadCameraInfo();
    if (pendingError != 0) return Outcome();
  }
  if (wantName) {
    GetCameraName(nameOut);
    if (pendingError != 0) return Outcome();
  }
  if (infoOut) {
    GetInfoBlock(infoOut);
    if (pendingError != 0) return Outcome();
  }
  return kCamOk;
}

int16_t CCamera::DeleteCameraFile(CameraConnection* conn, const char* path) {
  if (conn == nullptr) return Report(kErrNoConnection);
  if (conn->isOpen == 0) return kCamNotOpen;
  if (path == nullptr) return Report(kErrNoPath);
  if (IsReady() != 1) return kCamNotReady;
  // The kCamNoCard left by an earlier call stops the delete before any link work.
  if (publicResult == kCamNoCard) return kCamNoCard;
  SetFileName(path);
  DeleteFile();
  return Outcome();
}

int16_t CCamera::SignalCamera(CameraConnection* conn, int32_t value) {
  if (conn == nullptr) return Report(kErrNoConnection);
  if (conn->isOpen == 0) return kCamNotOpen;
  // Any value but 0 is refused before the readiness check.
  if (value != 0) return kCamBadArgument;
  if (IsReady() != 1) return kCamNotReady;
  if (publicResult == kCamNoCard) return kCamNoCard;
  SendValue(0);
  return Outcome();
}

int16_t CCamera::PrepareSystemFolder(CameraConnection* conn) {
  if (conn == nullptr) return Report(kErrNoConnection);
  if (conn->isOpen == 0) return kCamNotOpen;
  if (IsReady() != 1) return kCamNotReady;
  if (publicResult == kCamNoCard) return kCamNoCard;
  PrepareSystemFolder();
  return Outcome();
}

bool CCamera::WriteMayGo(CameraConnection* conn, const char* path, bool hasData, bool hasProgress,
                         int16_t* result) {
  // The first failing check wins: argument checks come before the open state, and only they touch
  // pendingError.
  if (conn == nullptr)
    *result = Report(kErrNoConnection);
  else if (path == nullptr)
    *result = Report(kErrNoPath);
  else if (!hasData)
    *result = Report(kErrNoData);
  else if (!hasProgress)
    *result = Report(kErrNoProgress);
  else if (conn->isOpen == 0)
    *result = kCamNotOpen;
  else if (IsReady() != 1)
    *result = kCamNotReady;
  else if (publicResult == kCamNoCard || publicResult == kCamCardRefused)
    *result = publicResult;
  else
    return true;
  return false;
}

int16_t CCamera::WriteCameraFile(CameraConnection* conn, const char* path,
                                 const CameraFileBlock* block, const CameraProgressHook* progress) {
  int16_t refused = kCamOk;
  if (!WriteMayGo(conn, path, block != nullptr, progress != nullptr, &refused)) return refused;
  SetFileName(path);
  // The hook stays stored on the object after the call returns.
  progressCallback = progress->callback;
  progressContext = progress->context;
  WriteFile(block->data, block->length);
  return Outcome();
}

}  // namespace fwl::cam
