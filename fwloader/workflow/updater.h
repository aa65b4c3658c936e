// CUpdater: the update controller. It holds the camera's identity for display, builds the
// status text, places dialogs in the view, owns the progress window's fields and runs the one
// update of a program start (RunUpdate). It reaches the windows only through IUpdateUi.
#pragma once

#include <cstdint>
#include <string>

#include "fwloader/workflow/file_set.h"
#include "fwloader/workflow/update_ui.h"

namespace fwl {

namespace cam {
class CCamera;
}

// Status modes of SetStatus.
constexpr int16_t kStatusSelectPort = 0;
constexpr int16_t kStatusSearching = 1;
constexpr int16_t kStatusCameraInfo = 2;

// Main-frame command that ends the program, and the view's start timer.
constexpr uint32_t ID_CLOSE_APP = 0x8003;
constexpr uint32_t kStartTimerId = 99;
constexpr uint32_t kStartTimerMs = 200;

// ChooseFile results.
constexpr int16_t kChooseOk = 0;
constexpr int16_t kChooseCancelled = 100;
constexpr int16_t kChooseFailed = -1;

class CUpdater {
 public:
  // Loads the digit strip (bitmap 135) and the background (bitmap 109) through ui.
  explicit CUpdater(IUpdateUi* ui);
  CUpdater(const CUpdater&) = delete;
  CUpdater& operator=(const CUpdater&) = delete;

  // ---- virtual operations, in slot order -----------------------------------------------------
  virtual ~CUpdater();
  // Moves dialog to the middle of m_rcView (CenterPosition), size unchanged.
  virtual void CenterDialog(CWnd* dialog);
  // Rebuilds m_strStatus for mode and repaints the information bar.
  virtual void SetStatus(int16_t mode);
  // The whole PC-side update, once per program start.
  virtual void RunUpdate(CWnd* view);
  // The open-file dialog: kChooseOk with the full path in path (kPathBufferBytes), kChoose-
  // Cancelled, or kChooseFailed after the error box. A chosen path that does not fit the
  // buffer leaves path empty and counts as chosen: the name check then refuses it.
  virtual int16_t ChooseFile(CWnd* parent, int32_t open, char* path, const char* filter);
  // The whole file name (in any letter case on disk) as a new zero-filled block, released
  // with FreeFileBlock; null when it is missing, empty, cannot be read whole or does not fit
  // in memory. *length receives the file's length whenever the file could be opened.
  virtual uint8_t* LoadFile(CWnd* parent, const char* name, uint32_t* length);

  // The camera object for a model code: kModelQV410 or kModelQV460, or 0 for the generic
  // object that learns the model. Null for any other code or when there is no memory.
  virtual cam::CCamera* NewCamera(int32_t modelCode);

  // ---- fields, in order ------------------------------------------------------------------------
  CBitmap* m_pBackground = nullptr;
  int32_t m_bProgressOpen = 0;
  CProgressDlg* m_pProgressDlg = nullptr;
  int32_t m_bDigitsLoaded = 0;
  CBitmap* m_pDigits = nullptr;
  CRect m_rcView;
  int32_t m_bCameraKnown = 0;
  char m_szVersion[4] = {};
  char m_szCameraId[33] = {};
  CInfoBar* m_pInfoBar = nullptr;
  std::string m_strStatus;

  IUpdateUi* m_pUi = nullptr;
  // The path as the chooser last handed it over, before the name analysis lower-cases it:
  // LoadFile takes its folders and the chosen file exactly as they are spelt on disk.
  std::string m_strChosenPath;
};

// The one updater, or null.
extern CUpdater* theUpdater;

// How the program's update ended, as its exit status tells it (the dialogs tell the user).
enum class UpdateOutcome : int32_t {
  kNotRun,     // no update ended (the window was closed before it began)
  kWritten,    // the four files were written: the done dialog
  kNotFound,   // no camera was found, or the model's object could not be opened
  kCancelled,  // the user quit: the port dialog, the card question, the chooser, the same version
  kRefused,    // the chosen files were refused: a wrong name, another model, files missing
  kFailed,     // talking to the camera or writing a file failed: the fail dialog
};
// The outcome of this program's last RunUpdate.
UpdateOutcome LastUpdateOutcome();

// Where a dialog of width x height goes in a view rectangle: each half truncated toward zero,
// negative positions become 0.
void CenterPosition(const CRect& view, int32_t width, int32_t height, int32_t* x, int32_t* y);

// The progress callback of every WriteCameraFile: context points at the 32-bit file number
// (1 to 4). Opens the progress window at file 1's start, shows each phase, closes the window
// after a failure. Always 1.
int32_t DownloadProgress(int32_t phase, int32_t percent, void* context);

// Busy-waits n milliseconds on the 32-bit millisecond clock, across its wrap-around.
void WaitMilliseconds(uint32_t n);
// The millisecond clock WaitMilliseconds reads; tests may replace it.
using MillisecondClock = uint32_t (*)();
MillisecondClock SetMillisecondClock(MillisecondClock clock);
uint32_t GetMillisecondCount();

}  // namespace fwl
