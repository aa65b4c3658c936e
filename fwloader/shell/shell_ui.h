// The workflow's windows (IUpdateUi) in Qt: the dialogs, the file chooser, the error box, the
// status bar, the wait cursor and the progress window, all owned by the main window. A scripted
// run stands in front of it (scripted_run.h) and leaves these windows as they are.
#pragma once

#include <cstdint>
#include <string>

#include "fwloader/workflow/update_ui.h"

class QWidget;

namespace fwl {

class CShellUi : public IUpdateUi {
 public:
  // owner: the main window, the owner of every dialog.
  explicit CShellUi(QWidget* owner) : m_pOwner(owner) {}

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

  // Marks a paint handler running: a window repainted from inside one is only invalidated.
  class PaintScope {
   public:
    PaintScope() { ++s_nDepth; }
    ~PaintScope() { --s_nDepth; }
    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;
    static bool Active() { return s_nDepth > 0; }

   private:
    static int s_nDepth;
  };

 private:
  QWidget* m_pOwner;
  int32_t m_nWaitCursors = 0;
};

}  // namespace fwl
