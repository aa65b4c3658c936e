// The main window: the frame with its information bar, the view that paints the background
// picture and starts the update, and the commands that end the program.
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>
#include <QRect>
#include <QWidget>

#include "fwloader/shell/cwnd.h"
#include "fwloader/workflow/update_ui.h"

namespace fwl {

class CMainFrame;
class CShellUi;

// Watches a run from beside the windows (the scripted runs): it may stand between the updater
// and the shell's windows interface, and it sees the frame as the update starts and ends.
class IRunWatcher {
 public:
  virtual ~IRunWatcher() = default;
  // The windows interface the updater is to use, given the shell's own; it must outlive the
  // frame.
  virtual IUpdateUi* WrapUi(IUpdateUi* shell) { return shell; }
  virtual void OnUpdateStarting(CMainFrame* frame) { (void)frame; }
  virtual void OnUpdateEnded(CMainFrame* frame) { (void)frame; }
};

// The strip of template 102 along the top of the frame, with a border at its bottom; paints
// the updater's status text at (2, 5).
class CInfoBar : public QWidget {
 public:
  explicit CInfoBar(QWidget* parent);

  // The text's top-left corner in the bar.
  static constexpr int kTextX = 2;
  static constexpr int kTextY = 5;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Where the copies of the 640 x 480 background go in a view of width x height, outermost
// first: while the rectangle is wider than 640 and taller than 480 it takes a copy and shrinks
// by 8 pixels left and right and 6 at the top and bottom.
std::vector<QRect> BackgroundRects(int width, int height);

class CMirnView : public QWidget, public CWnd {
 public:
  explicit CMirnView(QWidget* parent);

  // The view's client area as painted: the picture copies over a white ground.
  void DrawBackground(QPainter& painter);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int32_t m_bFirstDraw = 1;  // set by the initial update, cleared by the first draw
  int m_nStartTimer = 0;     // Qt's number for timer kStartTimerId while it runs
  QImage m_background;
  const CBitmap* m_pBackgroundSource = nullptr;
};

class CMainFrame : public QWidget {
 public:
  // Creates the bar, the updater with the shell's interface (theUpdater) and the view, sets
  // the first status text and covers the desktop's available area. A watcher, when given,
  // outlives the frame.
  explicit CMainFrame(IRunWatcher* watcher = nullptr);
  ~CMainFrame() override;

  // ID_CLOSE_APP ends the program; false for a command the frame does not handle.
  bool OnCommand(uint32_t id);

  CInfoBar* GetInfoBar() const { return m_pInfoBar; }
  CMirnView* GetView() const { return m_pView; }
  CShellUi* GetUi() const { return m_pUi; }
  IRunWatcher* GetWatcher() const { return m_pWatcher; }
  bool IsUpdating() const { return m_bUpdating; }
  void SetUpdating(bool updating) { m_bUpdating = updating; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CShellUi* m_pUi = nullptr;
  IRunWatcher* m_pWatcher = nullptr;
  CInfoBar* m_pInfoBar = nullptr;
  CMirnView* m_pView = nullptr;
  bool m_bUpdating = false;
};

// The main window, or null.
CMainFrame* GetMainFrame();

}  // namespace fwl
