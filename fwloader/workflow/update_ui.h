// What the update workflow needs of the windows: the dialogs, the file chooser, the status bar,
// the busy cursor, repainting and the progress window. The shell implements it with real
// windows; the tests with a script. Nothing here names a window library.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fwl {

class CWnd;      // a window of the shell: the view, a dialog; opaque to the workflow
class CInfoBar;  // the main frame's information bar; opaque to the workflow

// A rectangle: left, top, right, bottom.
struct CRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
};

// A picture of the program's resources, as 0xRRGGBB pixels, rows top to bottom.
struct CBitmap {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
};

// Bitmap resources.
constexpr uint32_t kBitmapBackground = 109;  // 640 x 480, 256 colours
constexpr uint32_t kBitmapDigits = 135;      // 96 x 16, 16 colours

// Dialog results: the identifier of the button pressed. Escape and closing give kIdQuit.
constexpr int32_t kIdOk = 1;    // Continue, OK, Exit, the single Quit of CFailDlg
constexpr int32_t kIdQuit = 2;  // Quit, Escape

// The seven message dialogs.
enum class MessageDialog : int32_t {
  kFileCheck,      // CFileCheckDlg, template 103
  kFileError,      // CFileErrorDlg, template 105
  kDone,           // CDoneDlg, template 104
  kFail,           // CFailDlg, template 1538
  kNotFound,       // CNotFoundDlg, template 1539
  kNotFoundRetry,  // CNotFoundRetryDlg, template 1541
  kNoCard,         // CNoCardDlg, template 1542
};

// Selectors of the dialogs that show more than one message.
constexpr int16_t kFileCheckWrongFile = 0;     // CFileCheckDlg: string 20
constexpr int16_t kFileCheckSameVersion = 1;   // CFileCheckDlg: string 4
constexpr int16_t kFileErrorCanceled = 1;      // CFileErrorDlg: string 15
constexpr int16_t kFileErrorInvalid = 3;       // CFileErrorDlg: string 24
constexpr int16_t kFileErrorNotEnough = 4;     // CFileErrorDlg: string 25

struct MessageDialogInfo {
  MessageDialog kind;
  const char* className;  // "CFileCheckDlg"
  uint16_t templateId;    // 103
};
const MessageDialogInfo& DescribeMessageDialog(MessageDialog kind);
// The string a dialog shows for a selector; 0 when it has none for it. Dialogs with one fixed
// message ignore the selector.
uint32_t MessageStringId(MessageDialog kind, int16_t selector);

// The port dialog's choices: 0 "Serial Auto Search", 1..9 "COM1".."COM9", 10 "USB Port",
// 11 "Device Auto Search".
constexpr int16_t kPortSerialAuto = 0;
constexpr int16_t kPortUsb = 10;
constexpr int16_t kPortDeviceAuto = 11;

// What the open-file dialog is asked to show.
struct FileDialogRequest {
  bool open = true;
  std::string initialName;  // "*.bin"
  // Description and pattern pairs: {"Firmware Files (*.bin)   ", "*.bin"}.
  std::vector<std::pair<std::string, std::string>> filters;
  bool hideReadOnly = true;
  bool fileMustExist = true;
};
enum class FileDialogResult { kOk, kCancel, kError };

// The progress window, CProgressDlg. The shell derives the real window from it.
class CProgressDlg {
 public:
  // Sets text (when not null) and draws the frame, the bar and the percentage straight onto
  // the window; waits one second after kProgressDone and kProgressFailed.
  virtual void ShowProgress(int32_t phase, int32_t percent, const char* text) = 0;
  // Destroys the window, then, while theUpdater marks the window open, deletes the object that
  // theUpdater holds and clears its fields.
  virtual void CloseProgress();

 protected:
  virtual ~CProgressDlg() = default;
  // Destroys the window only.
  virtual void DestroyWindow() = 0;
};

class IUpdateUi {
 public:
  virtual ~IUpdateUi() = default;

  // Loads a bitmap resource; false when it cannot be made.
  virtual bool LoadBitmap(uint32_t id, CBitmap* out) = 0;

  // The view's client rectangle, and repainting it at once (UpdateWindow).
  virtual CRect GetClientRect(CWnd* view) = 0;
  virtual void UpdateWindow(CWnd* view) = 0;
  // A window's size, and moving it to (x, y) in screen coordinates with its size unchanged,
  // repainted at once.
  virtual void GetWindowSize(CWnd* window, int32_t* width, int32_t* height) = 0;
  virtual void MoveWindow(CWnd* window, int32_t x, int32_t y) = 0;

  // CPortDlg, modal: kIdOk with the choice (0..11) in *choice, or kIdQuit.
  virtual int32_t DoPortDialog(int16_t* choice) = 0;
  // A message dialog, modal, with the text its selector chooses: the identifier of the button
  // pressed.
  virtual int32_t DoMessageDialog(MessageDialog kind, int16_t selector) = 0;
  // The open-file dialog owned by parent; on kOk the full path is in *path.
  virtual FileDialogResult DoFileDialog(CWnd* parent, const FileDialogRequest& request,
                                        std::string* path) = 0;
  // The standard beep, then a message box with text and title, an information icon and OK.
  virtual void MessageBox(const char* text, const char* title) = 0;

  // The wait cursor (system cursor 32514) with the show count raised; and back to the cursor
  // before it with the count lowered.
  virtual void BeginWaitCursor() = 0;
  virtual void RestoreCursor() = 0;

  // Invalidates the information bar, erasing its background, and repaints it at once.
  virtual void RepaintInfoBar(CInfoBar* bar) = 0;

  // Creates the progress window, visible and modeless, owned by the main window; null when it
  // cannot be made.
  virtual CProgressDlg* CreateProgressDlg() = 0;

  // Observation only, for transcripts: a file the update wrote or failed to write (result 0
  // or the camera's code), and a file it loaded or failed to load.
  virtual void NoteFileWritten(int32_t fileNumber, const char* cameraPath, int32_t length,
                               int16_t result) {
    (void)fileNumber, (void)cameraPath, (void)length, (void)result;
  }
  virtual void NoteFileLoaded(const char* name, const char* resolved, int32_t length, bool ok) {
    (void)name, (void)resolved, (void)length, (void)ok;
  }
  // Observation only: the update let go of count loaded files.
  virtual void NoteFilesReleased(int32_t count) { (void)count; }
};

}  // namespace fwl
