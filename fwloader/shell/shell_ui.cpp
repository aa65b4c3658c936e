#include "fwloader/shell/shell_ui.h"

#include <filesystem>
#include <iostream>

#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "fwloader/controls/lines.h"
#include "fwloader/shell/cwnd.h"
#include "fwloader/shell/dialogs.h"
#include "fwloader/shell/main_frame.h"
#include "fwloader/shell/progress_wnd.h"
#include "fwloader/shell/resources.h"
#include "fwloader/shell/run_script.h"
#include "fwloader/workflow/updater.h"

namespace fwl {

int CShellUi::PaintScope::s_nDepth = 0;

namespace {

QWidget* WidgetOf(CWnd* window) { return window ? window->GetWidget() : nullptr; }

const char* FileResultName(FileDialogResult result) {
  switch (result) {
    case FileDialogResult::kOk: return "ok";
    case FileDialogResult::kCancel: return "cancel";
    default: return "error";
  }
}

// The chooser's filter as Qt writes it: "Description (pattern)".
QString FilterText(const std::pair<std::string, std::string>& filter) {
  QString description = QString::fromLatin1(filter.first.c_str()).trimmed();
  const QString pattern = QString::fromLatin1(filter.second.c_str());
  const QString tail = QStringLiteral("(") + pattern + QStringLiteral(")");
  if (!description.endsWith(tail)) description += QStringLiteral(" ") + tail;
  return description;
}

}  // namespace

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

QImage ToQImage(const CBitmap& bitmap) {
  QImage image(bitmap.width, bitmap.height, QImage::Format_RGB32);
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x)
      image.setPixel(x, y, 0xFF000000u | bitmap.pixels[size_t(y) * bitmap.width + x]);
  return image;
}

bool CShellUi::LoadBitmap(uint32_t id, CBitmap* out) { return LoadResourceBitmap(id, out); }

CRect CShellUi::GetClientRect(CWnd* view) {
  CRect rect;
  if (QWidget* widget = WidgetOf(view)) {
    rect.right = widget->width();
    rect.bottom = widget->height();
  }
  return rect;
}

void CShellUi::UpdateWindow(CWnd* view) {
  if (QWidget* widget = WidgetOf(view); widget && widget->isVisible()) widget->repaint();
}

void CShellUi::GetWindowSize(CWnd* window, int32_t* width, int32_t* height) {
  QWidget* widget = WidgetOf(window);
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
  if (result == kIdOk) *choice = dialog.m_nChoice;
  // Each choice is tried afresh: a port refused before says nothing about this one.
  controls::ClearPortRefusal();
  if (theRunScript) {
    std::string line = "dialog CPortDlg template 107 result " + std::to_string(result);
    if (result == kIdOk)
      line += " choice " + std::to_string(dialog.m_nChoice) + " label " +
              QuoteText(CPortDlg::ChoiceLabel(dialog.m_nChoice));
    theRunScript->Note(line);
  }
  return result;
}

int32_t CShellUi::DoMessageDialog(MessageDialog kind, int16_t selector) {
  // The dialog only says that no camera was found; when a serial port was there but might not
  // be opened, the owner learns which one and which group may open it.
  if (kind == MessageDialog::kNotFound || kind == MessageDialog::kNotFoundRetry) {
    const controls::PortRefusal refusal = controls::LastPortRefusal();
    if (!refusal.device.empty()) {
      const std::string sentence = controls::PermissionSentence(refusal);
      std::cerr << "fwloader: " << sentence << "\n";
      if (theRunScript) theRunScript->Note("port " + sentence);
    }
  }
  CMessageDlg dialog(kind, m_pOwner);
  dialog.m_nSelector = selector;
  const int32_t result = dialog.DoModal();
  if (theRunScript)
    theRunScript->Note(std::string("dialog ") + dialog.GetClassName() + " template " +
                       std::to_string(dialog.GetTemplateId()) + " text " +
                       QuoteText(dialog.m_strText) + " result " + std::to_string(result));
  return result;
}

FileDialogResult CShellUi::DoFileDialog(CWnd* parent, const FileDialogRequest& request,
                                        std::string* path) {
  QWidget* owner = WidgetOf(parent) ? WidgetOf(parent) : m_pOwner;
  QFileDialog dialog(owner, QString::fromLatin1(request.open ? "Open" : "Save As"));
  // The widget chooser everywhere, so that a scripted run shows the same window as a user sees.
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(request.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  QStringList filters;
  for (const auto& filter : request.filters) filters << FilterText(filter);
  if (!filters.isEmpty()) dialog.setNameFilters(filters);

  FileDialogResult scripted = FileDialogResult::kCancel;
  bool scriptEnded = false;  // the script chose the result itself (cancel, error, no answer)
  if (theRunScript) {
    QTimer::singleShot(0, &dialog, [&] {
      theRunScript->Snapshot(&dialog, "QFileDialog");
      if (!theRunScript->HasAnswers()) return;
      const std::string what = "the file chooser";
      ScriptAnswer answer;
      if (!theRunScript->TakeAnswer(what, &answer)) {
        scriptEnded = true;
        dialog.reject();
        return;
      }
      theRunScript->Guard(&dialog, what, [&] {
        scriptEnded = true;
        scripted = FileDialogResult::kCancel;
        dialog.reject();
      });
      if (answer.kind != "file") {
        theRunScript->RejectAnswer(answer, what, nullptr);
        scriptEnded = true;
        dialog.reject();
      } else if (answer.value == "cancel") {
        dialog.reject();
      } else if (answer.value == "error") {
        scriptEnded = true;
        scripted = FileDialogResult::kError;
        dialog.reject();
      } else {
        std::error_code ec;
        const std::filesystem::path file = std::filesystem::absolute(answer.value, ec);
        if (ec || !std::filesystem::is_regular_file(file, ec)) {
          theRunScript->RejectAnswer(answer, what, "no such file");
          scriptEnded = true;
          dialog.reject();
          return;
        }
        dialog.selectFile(QString::fromStdString(file.string()));
        QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
      }
    });
  }

  FileDialogResult result = FileDialogResult::kCancel;
  std::string chosen;
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    chosen = dialog.selectedFiles().first().toStdString();
    result = FileDialogResult::kOk;
  }
  if (scriptEnded) result = scripted;
  if (result == FileDialogResult::kOk) *path = chosen;
  if (theRunScript)
    theRunScript->Note(std::string("chooser result ") + FileResultName(result) + " path " +
                       QuoteText(result == FileDialogResult::kOk ? chosen : std::string()));
  return result;
}

void CShellUi::MessageBox(const char* text, const char* title) {
  QApplication::beep();
  QMessageBox box(QMessageBox::Information, QString::fromLatin1(title ? title : ""),
                  QString::fromLatin1(text ? text : ""), QMessageBox::Ok, m_pOwner);
  int32_t result = 1;
  if (theRunScript) {
    QTimer::singleShot(0, &box, [&] {
      theRunScript->Snapshot(&box, "MessageBox");
      if (!theRunScript->HasAnswers()) return;
      const std::string what = "the error box";
      ScriptAnswer answer;
      if (!theRunScript->TakeAnswer(what, &answer)) {
        box.reject();
        return;
      }
      theRunScript->Guard(&box, what, [&] { box.reject(); });
      if (answer.kind == "button" && answer.value == "Escape") {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &press);
      } else if (answer.kind == "button" &&
                 QString::fromStdString(answer.value).compare(QStringLiteral("OK"), Qt::CaseInsensitive) == 0) {
        box.button(QMessageBox::Ok)->click();
      } else {
        theRunScript->RejectAnswer(answer, what, nullptr);
        box.reject();
      }
    });
  }
  box.exec();
  if (theRunScript)
    theRunScript->Note("errorbox title " + QuoteText(title ? title : "") + " text " +
                       QuoteText(text ? text : "") + " result " + std::to_string(result));
}

void CShellUi::BeginWaitCursor() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  ++m_nWaitCursors;
}

void CShellUi::RestoreCursor() {
  if (m_nWaitCursors <= 0) return;
  QApplication::restoreOverrideCursor();
  --m_nWaitCursors;
}

void CShellUi::RepaintInfoBar(CInfoBar* bar) {
  if (bar) {
    if (PaintScope::Active() || !bar->isVisible())
      bar->update();
    else
      bar->repaint();
  }
  if (theRunScript && theUpdater &&
      (!m_bStatusNoted || theUpdater->m_strStatus != m_strLastStatus)) {
    m_strLastStatus = theUpdater->m_strStatus;
    m_bStatusNoted = true;
    theRunScript->Note("status " + QuoteText(m_strLastStatus));
  }
}

CProgressDlg* CShellUi::CreateProgressDlg() { return new CProgressWnd(m_pOwner); }

void CShellUi::NoteFileWritten(int32_t fileNumber, const char* cameraPath, int32_t length,
                               int16_t result) {
  if (theRunScript) theRunScript->NoteFileWritten(fileNumber, cameraPath, length, result);
}

void CShellUi::NoteFileLoaded(const char* name, const char* resolved, int32_t length, bool ok) {
  if (theRunScript)
    theRunScript->Note(std::string("loaded ") + (ok ? "ok" : "failed") + " bytes " +
                       std::to_string(length) + " name " + QuoteText(name ? name : "") +
                       " resolved " + QuoteText(resolved ? resolved : ""));
}

void CShellUi::NoteFilesReleased(int32_t count) {
  if (theRunScript) theRunScript->Note("released files " + std::to_string(count));
}

}  // namespace fwl
