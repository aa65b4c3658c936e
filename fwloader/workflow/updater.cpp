/*
 * Implements the update controller's setup, status text, dialog placement, file choosing and
 * loading, along with the free progress callback and the millisecond clock. The constructor loads
 * two bitmaps through m_pUi, and every later window action goes through that same interface,
 * skipping the window calls when it is null. ChooseFile records the chosen path in
 * m_strChosenPath, and LoadFile passes it to ReadSetFile, so a file must be chosen before it is
 * loaded. DownloadProgress and the error box reach the controller through the global theUpdater
 * instead of a parameter, so they only act while that global is set.
 */
#include "fwloader/workflow/updater.h"
#include "fwloader/workflow/update_steps.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fwloader/session/camera_session.h"
#include "fwloader/workflow/strings.h"

namespace fwl {

CUpdater* theUpdater = nullptr;

namespace {

// Truncates the steady clock to 32 bits, so the count wraps after 2^32 ms, about 49.7 days;
// WaitMilliseconds is written to survive that wrap.
uint32_t SteadyMilliseconds() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The clock that GetMillisecondCount and WaitMilliseconds read. SetMillisecondClock replaces it
// and never leaves it null.
MillisecondClock gClock = SteadyMilliseconds;

// Each piece of the status text is formatted into a zero-filled buffer of this size.
constexpr size_t kStatusPieceBytes = 100;

// Shows nothing when there is no updater or no UI, so callers need no checks of their own.
void ShowErrorBox(const char* text) {
  if (theUpdater && theUpdater->m_pUi) theUpdater->m_pUi->MessageBox(text, LoadString(kStrTitle));
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

CUpdater::CUpdater(IUpdateUi* ui) : m_pUi(ui) {
  m_pDigits = new (std::nothrow) CBitmap;
  // The flag is 1 only when both the allocation and the load succeed. A digit bitmap that failed
  // to load is still kept and is deleted by the destructor.
  m_bDigitsLoaded = m_pDigits && m_pUi && m_pUi->LoadBitmap(kBitmapDigits, m_pDigits) ? 1 : 0;
  m_pBackground = new (std::nothrow) CBitmap;
  // A background that fails to load is deleted, so a null m_pBackground means there is no
  // background to draw.
  if (m_pBackground && !(m_pUi && m_pUi->LoadBitmap(kBitmapBackground, m_pBackground))) {
    delete m_pBackground;
    m_pBackground = nullptr;
  }
}

CUpdater::~CUpdater() {
  delete m_pBackground;
  delete m_pDigits;
  m_strStatus.clear();
}

// ---- placement and status -------------------------------------------------------------------

void CenterPosition(const CRect& view, int32_t width, int32_t height, int32_t* x, int32_t* y) {
  *x = view.Width() / 2 - width / 2;
  *y = view.Height() / 2 - height / 2;
  // Example: in a 640x480 view a 300x200 dialog goes to (170, 140); a 700-wide dialog would get x
  // = 320 - 350 = -30, which is clamped to 0.
  if (*x < 0) *x = 0;
  if (*y < 0) *y = 0;
}

void CUpdater::CenterDialog(CWnd* dialog) {
  if (m_pUi == nullptr || dialog == nullptr) return;
  int32_t width = 0, height = 0, x = 0, y = 0;
  m_pUi->GetWindowSize(dialog, &width, &height);
  CenterPosition(m_rcView, width, height, &x, &y);
  m_pUi->MoveWindow(dialog, x, y);
}

void CUpdater::SetStatus(int16_t mode) {
  m_strStatus.clear();
  const char* cameraId = LoadString(kStrCameraId);
  const char* firmwareVersion = LoadString(kStrFirmwareVersion);
  if (mode == kStatusSelectPort) {
    m_strStatus = LoadString(kStrSelectPort);
  } else if (mode == kStatusSearching) {
    m_strStatus = LoadString(kStrSearching);
  } else if (mode == kStatusCameraInfo && m_bCameraKnown == 1) {
    char piece[kStatusPieceBytes] = {};
    m_strStatus += cameraId;
    if (m_szCameraId[0] == '\0')
      std::snprintf(piece, sizeof piece, ": ---    ");
    else
      std::snprintf(piece, sizeof piece, ": %.32s     ", m_szCameraId);
    m_strStatus += piece;
    m_strStatus += firmwareVersion;
    std::memset(piece, 0, sizeof piece);
    const char c1 = m_szVersion[1], c2 = m_szVersion[2], c3 = m_szVersion[3];
    // Uses the version characters at indexes 1 to 3. For example, '1','0','2' gives ": 1.0.2". A
    // middle character above '9' is printed shifted up by 7 and followed only by the third
    // character.
    if (c2 > '9')
      std::snprintf(piece, sizeof piece, ": %c%c", char(c2 + 7), c3);
    else
      std::snprintf(piece, sizeof piece, ": %c.%c.%c", c1, c2, c3);
    m_strStatus += piece;
  }
  if (m_pInfoBar && m_pUi) m_pUi->RepaintInfoBar(m_pInfoBar);
}

// ---- files --------------------------------------------------------------------------------

int16_t CUpdater::ChooseFile(CWnd* parent, int32_t open, char* path, const char* filter) {
  FileDialogRequest request;
  request.open = open != 0;
  request.initialName = InitialNameFromFilter(filter);
  ParseFilter(filter, &request);
  std::string chosen;
  const FileDialogResult result =
      m_pUi ? m_pUi->DoFileDialog(parent, request, &chosen) : FileDialogResult::kError;
  // Cleared before the switch so that a cancel or a failure leaves no stale path for LoadFile.
  m_strChosenPath.clear();
  switch (result) {
    case FileDialogResult::kOk:
      // A path that does not fit is given as an empty name, which no firmware name matches.
      if (chosen.size() < kPathBufferBytes) {
        std::snprintf(path, kPathBufferBytes, "%s", chosen.c_str());
        m_strChosenPath = chosen;
      } else {
        path[0] = '\0';
      }
      return kChooseOk;
    case FileDialogResult::kCancel:
      return kChooseCancelled;
    default:
      ShowErrorBox(LoadString(kStrFileNotFound));
      return kChooseFailed;
  }
}

uint8_t* CUpdater::LoadFile(CWnd* parent, const char* name, uint32_t* length) {
  (void)parent;
  if (m_pUi) m_pUi->BeginWaitCursor();
  uint8_t* block = nullptr;
  std::string resolved, conflict;
  // The block is returned even when a case conflict was reported; the box only warns.
  block = ReadSetFile(name, m_strChosenPath, length, &resolved, &conflict);
  if (!conflict.empty()) {
    const std::string text =
        "Two files differ only in the letter case of their names: " + conflict +
        ". Keep one of them.";
    ShowErrorBox(text.c_str());
  }
  if (m_pUi) {
    // Reports a length of 0 for a failed load, since *length may still hold the opened file's
    // size.
    m_pUi->NoteFileLoaded(name, resolved.c_str(), block ? int32_t(*length) : 0, block != nullptr);
    m_pUi->RestoreCursor();
  }
  return block;
}

cam::CCamera* CUpdater::NewCamera(int32_t modelCode) { return NewCameraObject(modelCode); }

// ---- progress -----------------------------------------------------------------------------

int32_t DownloadProgress(int32_t phase, int32_t percent, void* context) {
  CUpdater* updater = theUpdater;
  if (updater == nullptr) return 1;
  // A null context reads as file 0, which never opens the progress window.
  const int32_t fileNumber = context ? *static_cast<const int32_t*>(context) : 0;
  if (fileNumber == 1 && phase == kProgressStart) {
    updater->m_pProgressDlg = updater->m_pUi ? updater->m_pUi->CreateProgressDlg() : nullptr;
    // Marked open even when the UI produced no dialog.
    updater->m_bProgressOpen = 1;
  }
  if (CProgressDlg* dialog = updater->m_pProgressDlg) {
    const char* format = "Downloading firmware %d/4 ...";
    if (phase == kProgressDone) format = "Downloading firmware %d/4 completed.";
    if (phase == kProgressFailed) format = "Downloading firmware %d/4 failed.";
    char text[64];
    std::snprintf(text, sizeof text, format, fileNumber);
    dialog->ShowProgress(phase, percent, text);
    if (phase == kProgressFailed) dialog->CloseProgress();
  }
  return 1;
}

uint32_t GetMillisecondCount() { return gClock(); }

MillisecondClock SetMillisecondClock(MillisecondClock clock) {
  const MillisecondClock before = gClock;
  // Passing null puts back the steady clock. The previous clock is returned so a test can restore
  // it.
  gClock = clock ? clock : SteadyMilliseconds;
  return before;
}

void WaitMilliseconds(uint32_t n) {
  // Unsigned differences stay right when the count wraps around.
  const uint32_t start = gClock();
  // Example: start 0xFFFFFFF0 and now 0x00000010 give a difference of 0x20, which is 32 ms, not a
  // huge negative value.
  while (uint32_t(gClock() - start) < n) {
  }
}

}  // namespace fwl
