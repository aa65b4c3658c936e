// The windows of the update for tests: each dialog, the chooser and the error box take the next
// answer of a script and are recorded, with the busy cursor's state when they appear; the
// progress window records what it is asked to show.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "fwloader/workflow/strings.h"
#include "fwloader/workflow/updater.h"

namespace fwltest {

// One scripted reply. Its kind must match the window that asks for it, or Next reports a failure.
// Only the fields of its kind are read: value for port and button answers, file and path for
// chooser answers.
struct UiAnswer {
  enum Kind { kPort, kButton, kFile } kind;
  int32_t value = 0;  // port: the choice, or -1 for Quit; button: the identifier
  fwl::FileDialogResult file = fwl::FileDialogResult::kOk;
  std::string path;
};
inline UiAnswer Port(int32_t choice) { return {UiAnswer::kPort, choice, fwl::FileDialogResult::kOk, {}}; }
inline UiAnswer PortQuit() { return {UiAnswer::kPort, -1, fwl::FileDialogResult::kOk, {}}; }
inline UiAnswer Button(int32_t id) { return {UiAnswer::kButton, id, fwl::FileDialogResult::kOk, {}}; }
inline UiAnswer Continue() { return Button(fwl::kIdOk); }
inline UiAnswer Quit() { return Button(fwl::kIdQuit); }
inline UiAnswer File(std::string path) { return {UiAnswer::kFile, 0, fwl::FileDialogResult::kOk, std::move(path)}; }
// Cancel and ChooserError carry no path, so the chooser hands back an empty one.
inline UiAnswer Cancel() { return {UiAnswer::kFile, 0, fwl::FileDialogResult::kCancel, {}}; }
inline UiAnswer ChooserError() { return {UiAnswer::kFile, 0, fwl::FileDialogResult::kError, {}}; }

struct ProgressCall {
  int32_t phase, percent;
  std::string text;
};

class ScriptedUi;

// Progress window that reports into the ScriptedUi that made it. Closing the window and deleting
// the object are counted apart, so a test can check both.
class FakeProgressDlg : public fwl::CProgressDlg {
 public:
  explicit FakeProgressDlg(ScriptedUi* ui) : m_ui(ui) {}
  ~FakeProgressDlg() override;
  void ShowProgress(int32_t phase, int32_t percent, const char* text) override;

 protected:
  void DestroyWindow() override;

 private:
  ScriptedUi* m_ui;
};

class ScriptedUi : public fwl::IUpdateUi {
 public:
  // The list is copied into a queue that Next consumes from the front.
  explicit ScriptedUi(std::vector<UiAnswer> answers) : answers(answers.begin(), answers.end()) {}

  // Every bitmap loads with all pixels zero: the digit strip as 96 by 16, any other as 640 by 480.
  bool LoadBitmap(uint32_t id, fwl::CBitmap* out) override {
    out->width = id == fwl::kBitmapDigits ? 96 : 640;
    out->height = id == fwl::kBitmapDigits ? 16 : 480;
    out->pixels.assign(size_t(out->width * out->height), 0);
    return true;
  }
  fwl::CRect GetClientRect(fwl::CWnd*) override { return {0, 0, 1024, 700}; }
  void UpdateWindow(fwl::CWnd*) override { ++repaints; }
  void GetWindowSize(fwl::CWnd*, int32_t* w, int32_t* h) override { *w = 300, *h = 100; }
  void MoveWindow(fwl::CWnd*, int32_t, int32_t) override {}

  // A negative choice is the Quit answer and leaves *choice unwritten. Otherwise the choice is
  // stored and the status is set to searching through theUpdater, which must therefore be set.
  int32_t DoPortDialog(int16_t* choice) override {
    Show("port");
    const UiAnswer a = Next(UiAnswer::kPort);
    if (a.value < 0) return fwl::kIdQuit;
    *choice = int16_t(a.value);
    fwl::theUpdater->SetStatus(fwl::kStatusSearching);
    return fwl::kIdOk;
  }
  // Records the dialog as its class name and message string number, e.g. "CNoCardDlg 9". It also
  // notes whether a progress window was open and how many loaded files were held at that moment.
  int32_t DoMessageDialog(fwl::MessageDialog kind, int16_t selector) override {
    Show(std::string(fwl::DescribeMessageDialog(kind).className) + " " +
         std::to_string(fwl::MessageStringId(kind, selector)));
    progressOpenAtLastDialog = fwl::theUpdater->m_pProgressDlg != nullptr;
    filesHeldAtLastDialog = filesHeld;
    return Next(UiAnswer::kButton).value;
  }
  fwl::FileDialogResult DoFileDialog(fwl::CWnd*, const fwl::FileDialogRequest& request,
                                     std::string* path) override {
    Show("chooser");
    lastRequest = request;
    const UiAnswer a = Next(UiAnswer::kFile);
    *path = a.path;
    return a.file;
  }
  // The box takes no answer from the script; its title is checked against the program's title
  // string.
  void MessageBox(const char* text, const char* title) override {
    Show(std::string("box: ") + text);
    EXPECT_STREQ(title, fwl::LoadString(fwl::kStrTitle));
  }
  // A depth rather than a flag, so nested waits pair up and a test can expect 0 at the end.
  void BeginWaitCursor() override { ++cursorDepth; }
  void RestoreCursor() override { --cursorDepth; }
  void RepaintInfoBar(fwl::CInfoBar*) override { statusTexts.push_back(fwl::theUpdater->m_strStatus); }
  fwl::CProgressDlg* CreateProgressDlg() override {
    ++progressCreated;
    return new FakeProgressDlg(this);
  }
  // Only successful loads count, so filesHeld is loaded minus released files and should fall back
  // to 0.
  void NoteFileLoaded(const char*, const char*, int32_t, bool ok) override { filesHeld += ok ? 1 : 0; }
  void NoteFilesReleased(int32_t count) override { filesHeld -= count; }
  void NoteFileWritten(int32_t n, const char* path, int32_t length, int16_t result) override {
    written.push_back(std::to_string(n) + " " + path + " " + std::to_string(length) + " " +
                      std::to_string(result));
  }

  std::deque<UiAnswer> answers;
  std::vector<std::string> shown;   // "port", "chooser", "CNoCardDlg 9", "box: ...", " (busy)" added
  std::vector<std::string> statusTexts;
  std::vector<std::string> written;
  std::vector<ProgressCall> progress;
  fwl::FileDialogRequest lastRequest;
  int cursorDepth = 0;
  int repaints = 0;
  int progressCreated = 0, progressDestroyedWindows = 0, progressDeleted = 0;
  bool progressOpenAtLastDialog = false;
  int filesHeld = 0, filesHeldAtLastDialog = 0;  // loaded update files not yet released
  std::function<void()> onShow;  // called as each dialog, chooser or box appears

 private:
  // onShow runs after the entry is recorded, so a hook already sees this window in shown.
  void Show(std::string what) {
    shown.push_back(cursorDepth > 0 ? what + " (busy)" : what);
    if (onShow) onShow();
  }
  // Show always runs before Next, so shown.back() names the asking window. On an empty or
  // mismatched script the test fails without stopping, and the window gets Cancel, the port
  // dialog's Quit or the Quit button.
  UiAnswer Next(UiAnswer::Kind kind) {
    if (answers.empty() || answers.front().kind != kind) {
      ADD_FAILURE() << "no fitting answer for " << shown.back();
      return kind == UiAnswer::kFile ? Cancel() : kind == UiAnswer::kPort ? PortQuit() : Quit();
    }
    UiAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
};

inline FakeProgressDlg::~FakeProgressDlg() { ++m_ui->progressDeleted; }
inline void FakeProgressDlg::ShowProgress(int32_t phase, int32_t percent, const char* text) {
  m_ui->progress.push_back({phase, percent, text ? text : ""});
}
inline void FakeProgressDlg::DestroyWindow() { ++m_ui->progressDestroyedWindows; }

}  // namespace fwltest
