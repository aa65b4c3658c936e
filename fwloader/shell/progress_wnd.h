// The download progress window: modeless, on template 108. ShowProgress draws the frame, the
// bar and the percentage straight into the window's client-area image and shows it at once.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include <QDialog>
#include <QImage>

#include "fwloader/shell/cwnd.h"
#include "fwloader/shell/dialog_units.h"
#include "fwloader/workflow/update_ui.h"

class QLabel;

namespace fwl {

class CProgressWnd : public QDialog, public CWnd, public CProgressDlg {
 public:
  // Creates the window at once, visible, owned by parent, and centres it in the view.
  explicit CProgressWnd(QWidget* parent);

  void ShowProgress(int32_t phase, int32_t percent, const char* text) override;

  // Called by ShowProgress once the window shows the call's drawing, before the result's
  // second on the screen.
  using DrawnHandler = std::function<void(int32_t phase, int32_t percent, const char* text)>;
  void SetDrawnHandler(DrawnHandler handler) { m_onDrawn = std::move(handler); }

  // The client area as last drawn (without the text control, which lies above it).
  const QImage& GetClientImage() const { return m_image; }
  QLabel* GetTextControl() const { return m_pText; }

 protected:
  void DestroyWindow() override;
  void paintEvent(QPaintEvent* event) override;
  void reject() override {}  // Escape does not close the progress window

 private:
  QLabel* m_pText = nullptr;
  QImage m_image;
  QImage m_digits;
  const CBitmap* m_pDigitsSource = nullptr;
  DrawnHandler m_onDrawn;
};

}  // namespace fwl
