#include "fwloader/shell/scripted_run.h"

#include <filesystem>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "fwloader/controls/lines.h"
#include "fwloader/shell/dialogs.h"
#include "fwloader/shell/progress_wnd.h"
#include "fwloader/shell/run_script.h"
#include "fwloader/workflow/strings.h"
#include "fwloader/workflow/updater.h"

namespace fwl {
namespace {

// Marks a window the run has already taken in hand: it is answered once, at its first showing.
constexpr char kSeenProperty[] = "fwlScriptSeen";

const char* FileResultName(FileDialogResult result) {
  switch (result) {
    case FileDialogResult::kOk: return "ok";
    case FileDialogResult::kCancel: return "cancel";
    default: return "error";
  }
}

// A label without its mnemonic marks: "&Continue" -> "Continue".
QString PlainLabel(const QString& text) {
  QString plain;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    plain += text[i];
  }
  return plain;
}

bool SameLabel(const QString& text, const std::string& label) {
  return PlainLabel(text).compare(QString::fromStdString(label), Qt::CaseInsensitive) == 0;
}

// Presses the button of window whose text without '&' is label (any letter case).
bool PressButton(QWidget* window, const std::string& label) {
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (SameLabel(button->text(), label)) {
      button->click();
      return true;
    }
  }
  return false;
}

void PressEscape(QWidget* window) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(window, &press);
}

// Acts on a template dialog's widgets as the answer says; false when it does not fit.
bool ApplyAnswer(CTemplateDlg* dialog, const ScriptAnswer& answer) {
  if (dynamic_cast<CPortDlg*>(dialog)) {
    // The port dialog: a radio button by its label, then OK; or Quit.
    auto* ports = dialog->findChild<QButtonGroup*>(QStringLiteral("radios"));
    if (answer.kind != "port" || !ports) return false;
    if (answer.value == "Quit") return PressButton(dialog, "Quit");
    for (QAbstractButton* radio : ports->buttons()) {
      if (SameLabel(radio->text(), answer.value)) {
        radio->click();
        return PressButton(dialog, "OK");
      }
    }
    return false;
  }
  if (dynamic_cast<CMessageDlg*>(dialog)) {
    if (answer.kind != "button") return false;
    if (answer.value == "Escape") {
      PressEscape(dialog);
      return true;
    }
    return PressButton(dialog, answer.value);
  }
  return false;
}

}  // namespace

CScriptedRun::CScriptedRun(CRunScript* script) : m_pScript(script) {
  QCoreApplication::instance()->installEventFilter(this);
}

CScriptedRun::~CScriptedRun() {
  if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

// ---- the windows as they appear ------------------------------------------------------------------

bool CScriptedRun::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
  auto* window = static_cast<QWidget*>(watched);
  if (!window->isWindow() || window->property(kSeenProperty).toBool()) return false;
  // The template dialogs whenever they show; the chooser and the error box only as the ones
  // this run's calls opened (not, say, a box the chooser raises itself).
  bool ours = dynamic_cast<CTemplateDlg*>(window) != nullptr;
  if (m_nAwaited == Awaited::kChooser && qobject_cast<QFileDialog*>(window)) ours = true;
  if (m_nAwaited == Awaited::kErrorBox && qobject_cast<QMessageBox*>(window)) ours = true;
  if (!ours) {
    // Any other window that holds the program until it is answered (a warning the chooser
    // raises itself) would wait for ever for a user who is not there: it ends the run.
    auto* dialog = qobject_cast<QDialog*>(window);
    if (!m_pScript->HasAnswers() || !dialog || !dialog->isModal()) return false;
    window->setProperty(kSeenProperty, true);
    QTimer::singleShot(0, window, [this, dialog] { EndUnanswerable(dialog); });
    return false;
  }
  if (!dynamic_cast<CTemplateDlg*>(window)) m_nAwaited = Awaited::kNothing;
  window->setProperty(kSeenProperty, true);
  // Once the window's own showing is done and its event loop runs.
  QTimer::singleShot(0, window, [this, window] { OnAppeared(window); });
  return false;
}

void CScriptedRun::OnAppeared(QWidget* window) {
  if (auto* dialog = dynamic_cast<CTemplateDlg*>(window))
    AnswerTemplateDlg(dialog);
  else if (auto* chooser = qobject_cast<QFileDialog*>(window))
    AnswerFileDialog(chooser);
  else if (auto* box = qobject_cast<QMessageBox*>(window))
    AnswerMessageBox(box);
}

void CScriptedRun::EndAsQuit(QDialog* dialog) {
  if (qobject_cast<QFileDialog*>(dialog)) m_chooserResult = FileDialogResult::kCancel;
  dialog->reject();
}

void CScriptedRun::EndUnanswerable(QDialog* dialog) {
  if (!dialog->isVisible()) return;
  m_pScript->Snapshot(dialog, dialog->metaObject()->className());
  std::string what = std::string("a window ") + dialog->metaObject()->className() + " " +
                     QuoteText(dialog->windowTitle().toStdString());
  if (auto* box = qobject_cast<QMessageBox*>(dialog))
    what += " with the text " + QuoteText(box->text().toStdString());
  m_pScript->Unanswerable(what);
  // The box first, then every modal window it was opened over (the chooser, a dialog), each as
  // Quit would: the run has failed, and from now on every window ends so.
  std::vector<QPointer<QDialog>> under;
  for (QWidget* w = dialog->parentWidget(); w; w = w->parentWidget())
    if (auto* d = qobject_cast<QDialog*>(w->window());
        d && d != dialog && d->isModal() && (under.empty() || under.back() != d))
      under.emplace_back(d);
  EndAsQuit(dialog);
  for (const QPointer<QDialog>& d : under)
    if (d && d->isVisible()) EndAsQuit(d);
}

void CScriptedRun::AnswerTemplateDlg(CTemplateDlg* dialog) {
  if (!dialog->isVisible()) return;
  m_pScript->Snapshot(dialog, std::string(dialog->GetClassName()) + "-" + std::to_string(dialog->GetTemplateId()));
  if (!m_pScript->HasAnswers()) return;
  const std::string what = dialog->Describe();
  ScriptAnswer answer;
  if (!m_pScript->TakeAnswer(what, &answer)) {
    dialog->reject();
    return;
  }
  m_pScript->Guard(dialog, what, [dialog] { dialog->reject(); });
  if (!ApplyAnswer(dialog, answer)) {
    m_pScript->RejectAnswer(answer, what, nullptr);
    dialog->reject();
  }
}

void CScriptedRun::AnswerFileDialog(QFileDialog* dialog) {
  m_pScript->Snapshot(dialog, "QFileDialog");
  if (!m_pScript->HasAnswers()) return;
  const std::string what = "the file chooser";
  ScriptAnswer answer;
  if (!m_pScript->TakeAnswer(what, &answer)) {
    m_chooserResult = FileDialogResult::kCancel;
    dialog->reject();
    return;
  }
  m_pScript->Guard(dialog, what, [this, dialog] {
    m_chooserResult = FileDialogResult::kCancel;
    dialog->reject();
  });
  if (answer.kind != "file") {
    m_pScript->RejectAnswer(answer, what, nullptr);
    m_chooserResult = FileDialogResult::kCancel;
    dialog->reject();
  } else if (answer.value == "cancel") {
    dialog->reject();
  } else if (answer.value == "error") {
    m_chooserResult = FileDialogResult::kError;
    dialog->reject();
  } else {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::absolute(answer.value, ec);
    if (ec || !std::filesystem::is_regular_file(file, ec)) {
      m_pScript->RejectAnswer(answer, what, "no such file");
      m_chooserResult = FileDialogResult::kCancel;
      dialog->reject();
      return;
    }
    // The chooser holds names as text: a path that is not UTF-8 would reach it changed, and the
    // chooser would then look for, and warn about, a file that is not there.
    const QByteArray bytes = QByteArray::fromStdString(file.string());
    if (QFile::encodeName(QFile::decodeName(bytes)) != bytes) {
      m_pScript->RejectAnswer(answer, what,
                              "the chooser cannot show a path that is not UTF-8 text");
      m_chooserResult = FileDialogResult::kCancel;
      dialog->reject();
      return;
    }
    dialog->selectFile(QFile::decodeName(bytes));
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  }
}

void CScriptedRun::AnswerMessageBox(QMessageBox* box) {
  m_pScript->Snapshot(box, "MessageBox");
  if (!m_pScript->HasAnswers()) return;
  const std::string what = "the error box";
  ScriptAnswer answer;
  if (!m_pScript->TakeAnswer(what, &answer)) {
    box->reject();
    return;
  }
  m_pScript->Guard(box, what, [box] { box->reject(); });
  if (answer.kind == "button" && answer.value == "Escape") {
    PressEscape(box);
  } else if (answer.kind == "button" &&
             QString::fromStdString(answer.value).compare(QStringLiteral("OK"), Qt::CaseInsensitive) == 0) {
    box->button(QMessageBox::Ok)->click();
  } else {
    m_pScript->RejectAnswer(answer, what, nullptr);
    box->reject();
  }
}

// ---- the frame -----------------------------------------------------------------------------------

IUpdateUi* CScriptedRun::WrapUi(IUpdateUi* shell) {
  m_pShell = shell;
  return this;
}

void CScriptedRun::OnUpdateStarting(CMainFrame* frame) { m_pScript->Snapshot(frame, "CMainFrame-first"); }

void CScriptedRun::OnUpdateEnded(CMainFrame* frame) { m_pScript->Snapshot(frame, "CMainFrame-end"); }

// ---- the windows interface, recorded -------------------------------------------------------------

bool CScriptedRun::LoadBitmap(uint32_t id, CBitmap* out) { return m_pShell->LoadBitmap(id, out); }

CRect CScriptedRun::GetClientRect(CWnd* view) { return m_pShell->GetClientRect(view); }

void CScriptedRun::UpdateWindow(CWnd* view) { m_pShell->UpdateWindow(view); }

void CScriptedRun::GetWindowSize(CWnd* window, int32_t* width, int32_t* height) {
  m_pShell->GetWindowSize(window, width, height);
}

void CScriptedRun::MoveWindow(CWnd* window, int32_t x, int32_t y) { m_pShell->MoveWindow(window, x, y); }

int32_t CScriptedRun::DoPortDialog(int16_t* choice) {
  const int32_t result = m_pShell->DoPortDialog(choice);
  std::string line = "dialog CPortDlg template 107 result " + std::to_string(result);
  if (result == kIdOk)
    line += " choice " + std::to_string(*choice) + " label " + QuoteText(CPortDlg::ChoiceLabel(*choice));
  m_pScript->Note(line);
  return result;
}

int32_t CScriptedRun::DoMessageDialog(MessageDialog kind, int16_t selector) {
  // The port the camera could not be looked for on, as the shell tells the owner.
  if (kind == MessageDialog::kNotFound || kind == MessageDialog::kNotFoundRetry) {
    const controls::PortRefusal refusal = controls::LastPortRefusal();
    if (!refusal.device.empty()) m_pScript->Note("port " + controls::PermissionSentence(refusal));
  }
  const int32_t result = m_pShell->DoMessageDialog(kind, selector);
  const MessageDialogInfo info = DescribeMessageDialog(kind);
  const char* text = LoadString(MessageStringId(kind, selector));
  m_pScript->Note(std::string("dialog ") + info.className + " template " + std::to_string(info.templateId) +
                  " text " + QuoteText(text ? text : "") + " result " + std::to_string(result));
  return result;
}

FileDialogResult CScriptedRun::DoFileDialog(CWnd* parent, const FileDialogRequest& request,
                                            std::string* path) {
  const std::string before = *path;
  m_chooserResult.reset();
  m_nAwaited = Awaited::kChooser;
  FileDialogResult result = m_pShell->DoFileDialog(parent, request, path);
  m_nAwaited = Awaited::kNothing;
  if (m_chooserResult) {
    // The script ended the chooser itself: its result, and no path.
    if (result == FileDialogResult::kOk) *path = before;
    result = *m_chooserResult;
    m_chooserResult.reset();
  }
  m_pScript->Note(std::string("chooser result ") + FileResultName(result) + " path " +
                  QuoteText(result == FileDialogResult::kOk ? *path : std::string()));
  return result;
}

void CScriptedRun::MessageBox(const char* text, const char* title) {
  m_nAwaited = Awaited::kErrorBox;
  m_pShell->MessageBox(text, title);
  m_nAwaited = Awaited::kNothing;
  // The box has only OK: its result is always IDOK.
  m_pScript->Note("errorbox title " + QuoteText(title ? title : "") + " text " + QuoteText(text ? text : "") +
                  " result 1");
}

void CScriptedRun::BeginWaitCursor() { m_pShell->BeginWaitCursor(); }

void CScriptedRun::RestoreCursor() { m_pShell->RestoreCursor(); }

void CScriptedRun::RepaintInfoBar(CInfoBar* bar) {
  m_pShell->RepaintInfoBar(bar);
  if (theUpdater && (!m_bStatusNoted || theUpdater->m_strStatus != m_strLastStatus)) {
    m_strLastStatus = theUpdater->m_strStatus;
    m_bStatusNoted = true;
    m_pScript->Note("status " + QuoteText(m_strLastStatus));
  }
}

CProgressDlg* CScriptedRun::CreateProgressDlg() {
  CProgressDlg* dialog = m_pShell->CreateProgressDlg();
  if (auto* window = dynamic_cast<CProgressWnd*>(dialog)) {
    window->SetDrawnHandler([this, window](int32_t phase, int32_t percent, const char* text) {
      m_pScript->NoteProgress(phase, percent, text, window);
    });
  }
  return dialog;
}

void CScriptedRun::NoteFileWritten(int32_t fileNumber, const char* cameraPath, int32_t length,
                                   int16_t result) {
  m_pShell->NoteFileWritten(fileNumber, cameraPath, length, result);
  m_pScript->NoteFileWritten(fileNumber, cameraPath, length, result);
}

void CScriptedRun::NoteFileLoaded(const char* name, const char* resolved, int32_t length, bool ok) {
  m_pShell->NoteFileLoaded(name, resolved, length, ok);
  m_pScript->Note(std::string("loaded ") + (ok ? "ok" : "failed") + " bytes " + std::to_string(length) +
                  " name " + QuoteText(name ? name : "") + " resolved " + QuoteText(resolved ? resolved : ""));
}

void CScriptedRun::NoteFilesReleased(int32_t count) {
  m_pShell->NoteFilesReleased(count);
  m_pScript->Note("released files " + std::to_string(count));
}

}  // namespace fwl
