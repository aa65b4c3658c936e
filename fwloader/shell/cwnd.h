// CWnd: what the workflow knows of a shell window (the view, a dialog, the progress window).
// Every window class of the shell derives from QWidget and from CWnd, so that the pointer the
// workflow holds leads back to the widget.
#pragma once

#include <QWidget>

namespace fwl {

class CWnd {
 public:
  explicit CWnd(QWidget* widget) : m_pWidget(widget) {}
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;
  virtual ~CWnd() = default;

  QWidget* GetWidget() const { return m_pWidget; }

 private:
  QWidget* m_pWidget;
};

}  // namespace fwl
