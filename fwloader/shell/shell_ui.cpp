/*
 * Implements the workflow's window calls with Qt widgets for the main window passed at
 * construction. Each CWnd is reached through its widget, and each dialog runs modally with that
 * window as owner. Results go back through the caller's out-parameters only when the user
 * accepted. Resource bitmaps are decoded into the program's own 0xRRGGBB pixel arrays and turned
 * back into QImage for drawing. A count of pushed wait cursors and the static paint depth of
 * PaintScope decide how cursor and repaint calls behave.
 */
#include "fwloader/shell/shell_ui.h"

#include <filesystem>
#include <iostream>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>

#include "fwloader/controls/lines.h"
#include "fwloader/shell/cwnd.h"
#include "fwloader/shell/dialogs.h"
#include "fwloader/shell/main_frame.h"
#include "fwloader/shell/progress_wnd.h"
#include "fwloader/shell/resources.h"
#include "fwloader/workflow/updater.h"

namespace fwl {

// Nesting depth of live PaintScope objects, shared by every CShellUi; zero means no paint handler
// is running.
int CShellUi::PaintScope::s_nDepth = 0;

namespace {

// A null window gives a null widget, which each caller below treats as nothing to do or as an
// empty size.
QWidget* WidgetOf(CWnd* window) { return window ? window->GetWidget() : nullptr; }

// The chooser's filter as Qt writes it: "Description (pattern)".
QString FilterText(const std::pair<std::string, std::string>& filter) {
  // For ("Firmware", "*.bin") this gives "Firmware (*.bin)"; a description that already ends in
  // "(*.bin)" is only trimmed, so the pattern is never written twice.
  QString description = QString::fromLatin1(filter.first.c_str()).trimmed();
  const QString pattern = QString::fromLatin1(filter.second.c_str());
  const QString tail = QStringLiteral("(") + pattern + QStringLiteral(")");
  if (!description.endsWith(tail)) description += QStringLiteral(" ") + tail;
  return description;
}

}  // namespace

// Decodes the BMP resource with id into out as width*height pixels, row by row, each 0xRRGGBB with
// the top byte cleared by the mask. Returns false when no resource has that id or Qt cannot decode
// it, and out is then left untouched.
bool LoadResourceBitmap(uint32_t id, CBitmap* out) {
  size_t size = 0;
  const unsigned char* bytes = FindBitmapResource(id, &size);
  if (!bytes) return false;
  QImage image;
  if (!image.loadFromData(bytes, int(size), "BMP")) return false;
  image = image.convertToFormat(QImage::Format_RGB32);
  out->width = image.width();
  out->height = image.height();
  out->pixels.resize(size_t(image.width()) * size_t(image.height()));
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) out->pixels[size_t(y) * image.width() + x] = line[x] & 0xFFFFFFu;
  }
  return true;
}

// Reverses LoadResourceBitmap: the alpha byte is set to 0xFF so the stored 0xRRGGBB pixels draw
// opaque.
QImage ToQImage(const CBitmap& bitmap) {
  QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x)
      image.setPixel(x, y, 0xFF000000u | bitmap.pixels[size_t(y) * bitmap.width + x]);
  return image;
}

bool CShellUi::LoadBitmap(uint32_t id, CBitmap* out) { return LoadResourceBitmap(id, out); }

// The rectangle starts at zero and spans the widget's inner size, as a client area does; a null
// view gives a default-constructed CRect.
CRect CShellUi::GetClientRect(CWnd* view) {
  CRect rect;
  if (QWidget* widget = WidgetOf(view)) {
    rect.right = widget->width();
    rect.bottom = widget->height();
  }
  return rect;
}

void CShellUi::UpdateWindow(CWnd* view) {
  // Hidden windows are skipped; visible ones are painted at once rather than queued.
  if (QWidget* widget = WidgetOf(view); widget && widget->isVisible()) widget->repaint();
}

void CShellUi::GetWindowSize(CWnd* window, int32_t* width, int32_t* height) {
  QWidget* widget = WidgetOf(window);
  // The frame geometry includes the window frame; with no widget, QSize() reports -1 by -1.
  const QSize size = widget ? widget->frameGeometry().size() : QSize();
  *width = size.width();
  *height = size.height();
}

void CShellUi::MoveWindow(CWnd* window, int32_t x, int32_t y) {
  QWidget* widget = WidgetOf(window);
  if (!widget) return;
  widget->move(x, y);
  if (widget->isVisible()) widget->repaint();
}

int32_t CShellUi::DoPortDialog(int16_t* choice) {
  CPortDlg dialog(m_pOwner);
  const int32_t result = dialog.DoModal();
  // choice is written only when the dialog ends with kIdOk; on any other result it keeps the
  // caller's value.
  if (result == kIdOk) *choice = dialog.m_nChoice;
  // Each choice is tried afresh: a port refused before says nothing about this one.
  controls::ClearPortRefusal();
  return result;
}

int32_t CShellUi::DoMessageDialog(MessageDialog kind, int16_t selector) {
  // The dialog only says that no camera was found; when a serial port was there but might not
  // be opened, the owner learns which one and which group may open it.
  if (kind == MessageDialog::kNotFound || kind == MessageDialog::kNotFoundRetry) {
    const controls::PortRefusal refusal = controls::LastPortRefusal();
    if (!refusal.device.empty())
      std::cerr << "fwloader: " << controls::PermissionSentence(refusal) << "\n";
  }
  CMessageDlg dialog(kind, m_pOwner);
  dialog.m_nSelector = selector;
  return dialog.DoModal();
}

FileDialogResult CShellUi::DoFileDialog(CWnd* parent, const FileDialogRequest& request,
                                        std::string* path) {
  // A dialog without a parent window falls back to the main window as owner.
  QWidget* owner = WidgetOf(parent) ? WidgetOf(parent) : m_pOwner;
  QFileDialog dialog(owner, QString::fromLatin1(request.open ? "Open" : "Save As"));
  // The widget chooser everywhere, so that a scripted run shows the same window as a user sees.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  // With fileMustExist only an existing file can be accepted; otherwise any name, new or not, is
  // returned.
  dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  QStringList filters;
  for (const auto& filter : request.filters) filters << FilterText(filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);

  FileDialogResult result = FileDialogResult::kCancel;
  std::string chosen;
  // Accepted with no selection counts as a cancel; path stays unchanged unless the result is kOk.
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    chosen = dialog.selectedFiles().first().toStdString();
    result = FileDialogResult::kOk;
  }
  if (result == FileDialogResult::kOk) *path = chosen;
  return result;
}

void CShellUi::MessageBox(const char* text, const char* title) {
  QApplication::beep();
  // A null text or title is shown as an empty string.
  QMessageBox box(QMessageBox::Information, QString::fromLatin1(title ? title : ""),
                  QString::fromLatin1(text ? text : ""), QMessageBox::Ok, m_pOwner);
  box.exec();
}

void CShellUi::BeginWaitCursor() {
  // Qt stacks override cursors, so each call is counted to let RestoreCursor pop only what was
  // pushed here.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++m_nWaitCursors;
}

void CShellUi::RestoreCursor() {
  // Extra restores are ignored once the count reaches zero, so unbalanced calls cannot pop a
  // cursor set elsewhere.
  if (m_nWaitCursors <= 0) return;
  QApplication::restoreOverrideCursor();
  --m_nWaitCursors;
}

void CShellUi::RepaintInfoBar(CInfoBar* bar) {
  if (bar) {
    // Inside a paint handler, or when hidden, the bar is only scheduled with update(); otherwise
    // it is repainted immediately.
    if (PaintScope::Active() || !bar->isVisible())
      bar->update();
    else
      bar->repaint();
  }
}

// The progress window is created with the main window as its Qt parent.
CProgressDlg* CShellUi::CreateProgressDlg() { return new CProgressWnd(m_pOwner); }

}  // namespace fwl
