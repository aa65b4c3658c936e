// A scripted or recorded run, kept beside the windows rather than in them. It stands between
// the updater and the shell's windows interface, writing each status text, dialog result,
// chooser result, error box, progress call and file to the transcript; and it watches the
// application's windows as they appear, saving each as a picture and answering it from the
// script by acting on its widgets as a user would. The dialogs themselves are plain Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QObject>

#include "fwloader/shell/main_frame.h"
#include "fwloader/workflow/update_ui.h"

class QDialog;
class QEvent;
class QFileDialog;
class QMessageBox;
class QWidget;

namespace fwl {

class CRunScript;
class CTemplateDlg;
struct ScriptAnswer;

class CScriptedRun : public QObject, public IRunWatcher, public IUpdateUi {
 public:
  // script outlives the run; the application must exist. The run watches the application's
  // windows until it is destroyed.
  explicit CScriptedRun(CRunScript* script);
  CScriptedRun(const CScriptedRun&) = delete;
  CScriptedRun& operator=(const CScriptedRun&) = delete;
  ~CScriptedRun() override;

  // IRunWatcher: the frame's updater speaks to this run, which passes every call on to shell.
  IUpdateUi* WrapUi(IUpdateUi* shell) override;
  void OnUpdateStarting(CMainFrame* frame) override;
  void OnUpdateEnded(CMainFrame* frame) override;

  // IUpdateUi: the shell's windows, recorded.
  bool LoadBitmap(uint32_t id, CBitmap* out) override;
  CRect GetClientRect(CWnd* view) override;
  void UpdateWindow(CWnd* view) override;
  void GetWindowSize(CWnd* window, int32_t* width, int32_t* height) override;
  void MoveWindow(CWnd* window, int32_t x, int32_t y) override;
  int32_t DoPortDialog(int16_t* choice) override;
  int32_t DoMessageDialog(MessageDialog kind, int16_t selector) override;
  FileDialogResult DoFileDialog(CWnd* parent, const FileDialogRequest& request,
                                std::string* path) override;
  void MessageBox(const char* text, const char* title) override;
  void BeginWaitCursor() override;
  void RestoreCursor() override;
  void RepaintInfoBar(CInfoBar* bar) override;
  CProgressDlg* CreateProgressDlg() override;
  void NoteFileWritten(int32_t fileNumber, const char* cameraPath, int32_t length,
                       int16_t result) override;
  void NoteFileLoaded(const char* name, const char* resolved, int32_t length, bool ok) override;
  void NoteFilesReleased(int32_t count) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A window that has just appeared: its snapshot, then its answer.
  void OnAppeared(QWidget* window);
  void AnswerTemplateDlg(CTemplateDlg* dialog);
  void AnswerFileDialog(QFileDialog* dialog);
  void AnswerMessageBox(QMessageBox* box);
  // A modal window no answer can take: it ends as Quit, and so does every scripted window it
  // was opened over; the run has failed.
  void EndUnanswerable(QDialog* dialog);
  void EndAsQuit(QDialog* dialog);

  CRunScript* m_pScript;
  IUpdateUi* m_pShell = nullptr;
  std::string m_strLastStatus;
  bool m_bStatusNoted = false;
  // The chooser's result when the script chose it itself (an error, no answer, a bad answer).
  std::optional<FileDialogResult> m_chooserResult;
  // The window a call of this run is opening, to be answered when it shows.
  enum class Awaited { kNothing, kChooser, kErrorBox };
  Awaited m_nAwaited = Awaited::kNothing;
};

}  // namespace fwl
