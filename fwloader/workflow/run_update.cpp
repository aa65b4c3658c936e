// RunUpdate: the PC side of one update, from the port choice to the last file written. Every
// path ends with the dialogs closed, the camera closed and its object deleted exactly once.
#include <cstring>

#include "fwloader/camera/camera.h"
#include "fwloader/workflow/strings.h"
#include "fwloader/workflow/updater.h"

namespace fwl {
namespace {

constexpr int32_t kSpeedCode = 576;  // 57600 baud
constexpr int32_t kLinkKindAuto = 0;
constexpr int32_t kLinkKindSerial = 1;
constexpr int32_t kLinkKindUsb = 3;
// Only the first 32 bytes of the camera's name are kept; the buffer holds the longest name the
// camera may report.
constexpr size_t kCameraIdBytes = 32;

// The connection record for a port choice: 0..9 serial on that port (0 searches), 10 USB,
// 11 the automatic device search.
void FillConnection(cam::CameraConnection& conn, int16_t choice) {
  conn = {};
  if (choice == kPortUsb) {
    conn.linkKind = kLinkKindUsb;
  } else if (choice == kPortDeviceAuto) {
    conn.linkKind = kLinkKindAuto;
  } else {
    conn.port = choice;
    conn.linkKind = kLinkKindSerial;
  }
  conn.speedCode = kSpeedCode;
}

// The four loaded files, released on every way out.
struct LoadedFiles {
  explicit LoadedFiles(IUpdateUi& ui) : ui(ui) {}
  IUpdateUi& ui;
  uint8_t* data[4] = {};
  uint32_t length[4] = {};
  void Release() {
    int32_t released = 0;
    for (uint8_t*& block : data) {
      if (block) ++released;
      FreeFileBlock(block);
      block = nullptr;
    }
    if (released) ui.NoteFilesReleased(released);
  }
  ~LoadedFiles() { Release(); }
};

}  // namespace

void CUpdater::RunUpdate(CWnd* view) {
  IUpdateUi& ui = *m_pUi;
  const char* filter = LoadString(kStrFileFilter);
  m_rcView = ui.GetClientRect(view);

  cam::CameraConnection conn = {};
  char idBuffer[cam::kMaxCameraNameLength + 1] = {};
  cam::CameraVersionRecord version = {cam::kInterfaceVersion, nullptr};
  cam::CameraStatusBlock status = {};
  cam::CameraInfoBlock info = {};
  cam::CCamera* camera = nullptr;
  auto closeAndDelete = [&] {
    camera->CloseCamera(&conn);
    delete camera;
    camera = nullptr;
  };
  auto message = [&](MessageDialog kind, int16_t selector = 0) {
    return ui.DoMessageDialog(kind, selector);
  };

  // Port and first contact: a generic object learns the model.
  int16_t choice = 0;
  if (ui.DoPortDialog(&choice) != kIdOk) return;
  for (;;) {
    ui.UpdateWindow(view);
    ui.BeginWaitCursor();
    FillConnection(conn, choice);
    camera = NewCamera(0);
    if (camera == nullptr) {
      ui.RestoreCursor();
      return;
    }
    camera->Initialize();
    if (camera->OpenCamera(&version, &conn) == 0) break;
    delete camera;
    camera = nullptr;
    ui.RestoreCursor();
    if (message(MessageDialog::kNotFoundRetry) != kIdOk) return;
    ui.BeginWaitCursor();
    if (ui.DoPortDialog(&choice) != kIdOk) return;
    // The next contact raises the busy cursor again: lower it once here, so that it does not
    // stay over every later question.
    ui.RestoreCursor();
  }
  const int32_t modelCode = conn.modelCode;
  const int16_t firstClose = camera->CloseCamera(&conn);
  delete camera;
  camera = nullptr;
  if (firstClose != 0) {
    ui.RestoreCursor();
    message(MessageDialog::kFail);
    return;
  }

  // The model object, opened on the record as the first contact left it, so that an automatic
  // search is not repeated. It stays open to the end.
  if (modelCode == cam::kModelQV410 || modelCode == cam::kModelQV460) camera = NewCamera(modelCode);
  if (camera == nullptr) {
    ui.RestoreCursor();
    message(MessageDialog::kNotFound);
    return;
  }
  camera->Initialize();
  if (camera->OpenCamera(&version, &conn) != 0) {
    delete camera;
    camera = nullptr;
    ui.RestoreCursor();
    message(MessageDialog::kNotFound);
    return;
  }

  // Readiness: the card must be in; the user may insert it and go on any number of times.
  version.idBuffer = idBuffer;
  for (;;) {
    const int16_t result = camera->GetCameraStatus(&conn, &status, nullptr);
    if (result == 0) break;
    if (result == cam::kCamNoCard) {
      ui.RestoreCursor();
      if (message(MessageDialog::kNoCard) != kIdOk) {
        closeAndDelete();
        return;
      }
      ui.BeginWaitCursor();
      continue;
    }
    closeAndDelete();
    ui.RestoreCursor();
    message(MessageDialog::kFail);
    return;
  }

  // Identity.
  const int16_t infoResult = camera->GetCameraInfo(&conn, &version.idBuffer, &info);
  ui.RestoreCursor();
  if (infoResult != 0) {
    closeAndDelete();
    message(MessageDialog::kFail);
    return;
  }
  std::memcpy(m_szCameraId, idBuffer, kCameraIdBytes);
  m_szCameraId[kCameraIdBytes] = '\0';
  VersionCharacters(status.firmwareVersion, m_szVersion);
  m_bCameraKnown = 1;
  SetStatus(kStatusCameraInfo);

  // File choice, with the camera open all the while.
  char path[kPathBufferBytes];
  FileSetNames names;
  FirmwareName firmware;
  LoadedFiles files(ui);
  for (;;) {
    std::memset(path, 0, sizeof path);
    files.Release();
    const int16_t chosen = ChooseFile(view, 1, path, filter);
    if (chosen != kChooseOk) {
      // A chooser that failed has shown its error box already; the user may choose again.
      ui.UpdateWindow(view);
      if (message(MessageDialog::kFileError, kFileErrorCanceled) == kIdOk) continue;
      closeAndDelete();
      return;
    }
    ui.BeginWaitCursor();

    firmware = FirmwareName();
    if (!AnalyseFirmwareName(path, &firmware)) {
      ui.RestoreCursor();
      ui.UpdateWindow(view);
      if (message(MessageDialog::kFileError, kFileErrorInvalid) == kIdOk) continue;
      closeAndDelete();
      return;
    }
    if (firmware.modelCode != modelCode) {
      ui.RestoreCursor();
      ui.UpdateWindow(view);
      if (message(MessageDialog::kFileCheck, kFileCheckWrongFile) == kIdOk) continue;
      closeAndDelete();
      return;
    }
    if (std::memcmp(firmware.version, m_szVersion + 1, kFileVersionChars) == 0) {
      ui.RestoreCursor();
      ui.UpdateWindow(view);
      if (message(MessageDialog::kFileCheck, kFileCheckSameVersion) != kIdOk) {
        closeAndDelete();
        return;
      }
      ui.BeginWaitCursor();
    }

    BuildLocalNames(path, firmware, names);
    bool loaded = true;
    for (int i = 0; i < 4 && loaded; ++i) {
      files.data[i] = LoadFile(view, names[i], &files.length[i]);
      loaded = files.data[i] != nullptr;
    }
    if (loaded) break;
    files.Release();
    ui.RestoreCursor();
    ui.UpdateWindow(view);
    if (message(MessageDialog::kFileError, kFileErrorNotEnough) == kIdOk) continue;
    closeAndDelete();
    return;
  }

  // Writing.
  ui.UpdateWindow(view);
  camera->PrepareSystemFolder(&conn);
  BuildCameraPaths(firmware.modelCode, firmware.version, names);
  for (const char* cameraPath : names) camera->DeleteCameraFile(&conn, cameraPath);
  for (int32_t fileNumber = 1; fileNumber <= 4; ++fileNumber) {
    const int i = fileNumber - 1;
    const cam::CameraFileBlock block = {files.data[i], int32_t(files.length[i])};
    const cam::CameraProgressHook progress = {DownloadProgress, &fileNumber};
    const int16_t result = camera->WriteCameraFile(&conn, names[i], &block, &progress);
    ui.NoteFileWritten(fileNumber, names[i], block.length, result);
    if (result != 0) {
      closeAndDelete();
      files.Release();
      message(MessageDialog::kFail);
      return;
    }
  }
  camera->SignalCamera(&conn, 0);
  const int16_t lastClose = camera->CloseCamera(&conn);
  delete camera;
  camera = nullptr;
  files.Release();
  ui.RestoreCursor();
  message(lastClose != 0 ? MessageDialog::kFail : MessageDialog::kDone);
}

}  // namespace fwl
