// RunUpdate: the PC side of one update, from the port choice to the last file written, in four
// phases: find the camera, check the card, choose and load the files, write them. The run owns
// the camera (through its session), the loaded files and the busy cursor; every way out lets go
// of what is still held in one place, so the dialogs are closed, the camera closed and its
// object deleted exactly once, whatever path the user takes.
#include <cstring>

#include "fwloader/camera/camera.h"
#include "fwloader/session/camera_session.h"
#include "fwloader/workflow/strings.h"
#include "fwloader/workflow/update_steps.h"
#include "fwloader/workflow/updater.h"

namespace fwl {
namespace {

// Only the first 32 bytes of the camera's name are kept; the buffer holds the longest name the
// camera may report.
constexpr size_t kCameraIdBytes = 32;

// The busy cursor: how many times the run raised it and has not yet put it back.
class BusyCursor {
 public:
  explicit BusyCursor(IUpdateUi& ui) : m_ui(ui) {}
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  ~BusyCursor() { Release(); }
  void On() {
    m_ui.BeginWaitCursor();
    ++m_nRaised;
  }
  void Back() {
    m_ui.RestoreCursor();
    --m_nRaised;
  }
  void Release() {
    while (m_nRaised > 0) Back();
  }

 private:
  IUpdateUi& m_ui;
  int32_t m_nRaised = 0;
};

// The four loaded files.
struct LoadedFiles {
  explicit LoadedFiles(IUpdateUi& ui) : ui(ui) {}
  LoadedFiles(const LoadedFiles&) = delete;
  LoadedFiles& operator=(const LoadedFiles&) = delete;
  ~LoadedFiles() { Release(); }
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
};

// One run of the update. Each phase gives false when the run ends there.
class UpdateRun {
 public:
  UpdateRun(CUpdater& updater, CWnd* view)
      : m_updater(updater),
        m_ui(*updater.m_pUi),
        m_view(view),
        m_session([&updater](int32_t modelCode) { return updater.NewCamera(modelCode); }),
        m_cursor(m_ui),
        m_files(m_ui) {}
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;
  // The one way out: the camera closed and deleted, the files let go, the cursor put back.
  ~UpdateRun() {
    m_session.Close();
    m_files.Release();
    m_cursor.Release();
  }

  bool FindCamera();
  bool CheckCard();
  bool ChooseAndLoad();
  void Write();
  UpdateOutcome Outcome() const { return m_outcome; }

 private:
  // Ends a phase of the run with its outcome.
  bool End(UpdateOutcome outcome) {
    m_outcome = outcome;
    return false;
  }

  int32_t Message(MessageDialog kind, int16_t selector = 0) { return m_ui.DoMessageDialog(kind, selector); }
  // A question after which the run may go back to the chooser: cursor back, view repainted.
  int32_t FileQuestion(MessageDialog kind, int16_t selector) {
    m_cursor.Back();
    m_ui.UpdateWindow(m_view);
    return Message(kind, selector);
  }

  CUpdater& m_updater;
  IUpdateUi& m_ui;
  CWnd* m_view;
  CCameraSession m_session;
  BusyCursor m_cursor;
  LoadedFiles m_files;
  const char* m_pFilter = LoadString(kStrFileFilter);
  int32_t m_nModelCode = 0;
  char m_idBuffer[cam::kMaxCameraNameLength + 1] = {};
  cam::CameraStatusBlock m_status = {};
  cam::CameraInfoBlock m_info = {};
  FileSetNames m_names;
  FirmwareName m_firmware;
  UpdateOutcome m_outcome = UpdateOutcome::kNotRun;
};

UpdateOutcome g_lastOutcome = UpdateOutcome::kNotRun;

// Port and first contact: a generic object learns the model; then the model's object, opened
// on the record as the first contact left it so that an automatic search is not repeated. It
// stays open to the end.
bool UpdateRun::FindCamera() {
  int16_t choice = 0;
  if (m_ui.DoPortDialog(&choice) != kIdOk) return End(UpdateOutcome::kCancelled);
  for (;;) {
    m_ui.UpdateWindow(m_view);
    m_cursor.On();
    const OpenStep step = m_session.FindModel(ConnectionForPortChoice(choice));
    if (step == OpenStep::kOpen) break;
    m_cursor.Back();
    if (step == OpenStep::kNoObject) return End(UpdateOutcome::kFailed);
    if (step == OpenStep::kFirstClose) {
      Message(MessageDialog::kFail);
      return End(UpdateOutcome::kFailed);
    }
    if (Message(MessageDialog::kNotFoundRetry) != kIdOk) return End(UpdateOutcome::kNotFound);
    m_cursor.On();
    if (m_ui.DoPortDialog(&choice) != kIdOk) return End(UpdateOutcome::kCancelled);
    // The next contact raises the busy cursor again: lower it once here, so that it does not
    // stay over every later question.
    m_cursor.Back();
  }
  m_nModelCode = m_session.ModelCode();
  if (m_session.OpenModel() != OpenStep::kOpen) {
    m_cursor.Back();
    Message(MessageDialog::kNotFound);
    return End(UpdateOutcome::kNotFound);
  }
  return true;
}

// Readiness and identity: the card must be in; the user may insert it and go on any number of
// times. The identity then goes to the status bar.
bool UpdateRun::CheckCard() {
  for (;;) {
    const int16_t result = m_session.ReadStatus(&m_status).result;
    if (result == 0) break;
    if (result == cam::kCamNoCard) {
      m_cursor.Back();
      if (Message(MessageDialog::kNoCard) != kIdOk) return End(UpdateOutcome::kCancelled);
      m_cursor.On();
      continue;
    }
    m_session.Close();
    m_cursor.Back();
    Message(MessageDialog::kFail);
    return End(UpdateOutcome::kFailed);
  }

  // The camera ID goes into the version record's ID buffer, as the update hands it.
  const int16_t infoResult = m_session.ReadCameraInfo(m_idBuffer, &m_info).result;
  m_cursor.Back();
  if (infoResult != 0) {
    m_session.Close();
    Message(MessageDialog::kFail);
    return End(UpdateOutcome::kFailed);
  }
  std::memcpy(m_updater.m_szCameraId, m_idBuffer, kCameraIdBytes);
  m_updater.m_szCameraId[kCameraIdBytes] = '\0';
  VersionCharacters(m_status.firmwareVersion, m_updater.m_szVersion);
  m_updater.m_bCameraKnown = 1;
  m_updater.SetStatus(kStatusCameraInfo);
  return true;
}

// File choice and loading, with the camera open all the while; every Continue chooses again.
bool UpdateRun::ChooseAndLoad() {
  char path[kPathBufferBytes];
  for (;;) {
    std::memset(path, 0, sizeof path);
    m_files.Release();
    const int16_t chosen = m_updater.ChooseFile(m_view, 1, path, m_pFilter);
    if (chosen != kChooseOk) {
      // A chooser that failed has shown its error box already; the user may choose again.
      m_ui.UpdateWindow(m_view);
      if (Message(MessageDialog::kFileError, kFileErrorCanceled) == kIdOk) continue;
      return End(UpdateOutcome::kCancelled);
    }
    m_cursor.On();

    const FileVerdict verdict =
        CheckChosenFile(path, m_nModelCode, m_updater.m_szVersion, &m_firmware);
    if (verdict != FileVerdict::kAccepted) {
      int16_t selector = 0;
      const MessageDialog dialog = VerdictDialog(verdict, &selector);
      const bool again = FileQuestion(dialog, selector) == kIdOk;
      if (verdict != FileVerdict::kSameVersion) {
        if (again) continue;
        return End(UpdateOutcome::kRefused);
      }
      if (!again) return End(UpdateOutcome::kCancelled);
      m_cursor.On();
    }

    BuildLocalNames(path, m_firmware, m_names);
    bool loaded = true;
    for (int i = 0; i < 4 && loaded; ++i) {
      m_files.data[i] = m_updater.LoadFile(m_view, m_names[i], &m_files.length[i]);
      loaded = m_files.data[i] != nullptr;
    }
    if (loaded) return true;
    m_files.Release();
    if (FileQuestion(MessageDialog::kFileError, kFileErrorNotEnough) == kIdOk) continue;
    return End(UpdateOutcome::kRefused);
  }
}

// Writing: the four files through the session's upload, which prepares the system folder,
// deletes the old files, writes the new ones with the progress window and signals the camera.
void UpdateRun::Write() {
  m_ui.UpdateWindow(m_view);
  FileSetBlocks blocks;
  for (int i = 0; i < 4; ++i) {
    blocks.data[i] = m_files.data[i];
    blocks.length[i] = m_files.length[i];
  }
  const UploadReport report =
      WriteFileSet(m_session, m_firmware, blocks, DownloadProgress,
                   [this](int32_t fileNumber, const UploadItem& item, int16_t result) {
                     m_ui.NoteFileWritten(fileNumber, item.cameraPath, item.length, result);
                   });
  if (!report.Ok()) {
    m_session.Close();
    m_files.Release();
    Message(MessageDialog::kFail);
    m_outcome = UpdateOutcome::kFailed;
    return;
  }
  const int16_t lastClose = m_session.Close();
  m_files.Release();
  m_cursor.Back();
  m_outcome = lastClose != 0 ? UpdateOutcome::kFailed : UpdateOutcome::kWritten;
  Message(lastClose != 0 ? MessageDialog::kFail : MessageDialog::kDone);
}

}  // namespace

void CUpdater::RunUpdate(CWnd* view) {
  m_rcView = m_pUi->GetClientRect(view);
  UpdateRun run(*this, view);
  if (run.FindCamera() && run.CheckCard() && run.ChooseAndLoad()) run.Write();
  g_lastOutcome = run.Outcome();
}

UpdateOutcome LastUpdateOutcome() { return g_lastOutcome; }

}  // namespace fwl
