/*
 * Builds Qt dialogs from dialog templates and runs them. The CTemplateDlg constructor looks up the
 * template, sizes the window, and creates one widget per control at a rectangle mapped through the
 * font's base units, recording each widget under its control id. DoModal and Create call the
 * virtual OnInitDialog before showing, so a subclass can adjust controls that already exist.
 * Button clicks go through the virtual OnCommand, whose done() value is what exec() returns.
 * CMessageDlg fills its text at that point; CPortDlg preselects a radio button and, on OK, turns
 * the checked one into a choice number and sets the updater's status.
 */
#include "fwloader/shell/dialogs.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "fwloader/workflow/strings.h"
#include "fwloader/workflow/updater.h"

namespace fwl {
namespace {

const char* MessageClassName(MessageDialog kind) { return DescribeMessageDialog(kind).className; }
uint16_t MessageTemplate(MessageDialog kind) { return DescribeMessageDialog(kind).templateId; }

}  // namespace

// ---- CTemplateDlg --------------------------------------------------------------------------------

CTemplateDlg::CTemplateDlg(uint16_t templateId, const char* className, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      CWnd(this),
      m_nTemplateId(templateId),
      m_szClassName(className) {
  // The title is set before the template lookup, so even an unknown template gives a titled
  // dialog.
  setWindowTitle(QString::fromLatin1(LoadString(kStrTitle)));
  const DialogTemplate* tmpl = FindDialogTemplate(templateId);
  // Without a template the dialog keeps Qt's default size and has no controls, so GetDlgItem
  // returns null for every id.
  if (!tmpl) return;
  const QFont font = MakeTemplateFont(tmpl->face, tmpl->points);
  setFont(font);
  m_units = MeasureBaseUnits(font);
  setFixedSize(MapDialogRect(m_units, 0, 0, tmpl->cx, tmpl->cy).size());

  // The group is created at the first radio button, so a template without radios has no group.
  // Every radio in the template joins this one exclusive group, and CPortDlg finds it by the
  // object name "radios".
  QButtonGroup* radios = nullptr;
  for (size_t i = 0; i < tmpl->count; ++i) {
    const DialogControl& c = tmpl->controls[i];
    const QString text = QString::fromLatin1(c.text);
    QWidget* item = nullptr;
    switch (c.kind) {
      case ControlKind::kButton: {
        auto* button = new QPushButton(text, this);
        // Only the control whose id is kIdOk becomes the default button, the one Enter presses.
        button->setDefault(c.id == kIdOk);
        // The id is copied so the lambda captures a value; the virtual call reaches a subclass's
        // OnCommand.
        const int32_t id = c.id;
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        item = button;
        break;
      }
      case ControlKind::kText:
      case ControlKind::kCentredText: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment((c.kind == ControlKind::kText ? Qt::AlignLeft : Qt::AlignHCenter) |
                            Qt::AlignTop);
        item = label;
        break;
      }
      case ControlKind::kGroupBox:
        item = new QGroupBox(text, this);
        break;
      case ControlKind::kRadio: {
        if (!radios) {
          radios = new QButtonGroup(this);
          radios->setObjectName(QStringLiteral("radios"));
          radios->setExclusive(true);
        }
        auto* radio = new QRadioButton(text, this);
        // The group id is the control id, so checkedId() later yields a control id directly.
        radios->addButton(radio, c.id);
        item = radio;
        break;
      }
    }
    item->setGeometry(MapDialogRect(m_units, c.x, c.y, c.cx, c.cy));
    // Controls with id -1 are not recorded, and for a repeated id the first control wins.
    if (c.id != -1 && !m_items.count(c.id)) m_items[c.id] = item;
  }
}

int32_t CTemplateDlg::DoModal() {
  // OnInitDialog runs on every showing, before exec() starts the modal loop.
  OnInitDialog();
  return exec();
}

void CTemplateDlg::Create() {
  OnInitDialog();
  show();
}

QWidget* CTemplateDlg::GetDlgItem(int32_t id) const {
  const auto it = m_items.find(id);
  return it == m_items.end() ? nullptr : it->second;
}

std::string CTemplateDlg::Describe() const {
  return std::string(m_szClassName) + " (template " + std::to_string(m_nTemplateId) + ")";
}

// Escape and the close button end the dialog with kIdQuit instead of QDialog's usual rejection
// code.
void CTemplateDlg::reject() { done(kIdQuit); }

void CTemplateDlg::OnInitDialog() {
  if (theUpdater) theUpdater->CenterDialog(this);
}

void CTemplateDlg::OnCommand(int32_t id) { done(id); }

// ---- CMessageDlg ---------------------------------------------------------------------------------

CMessageDlg::CMessageDlg(MessageDialog kind, QWidget* parent)
    : CTemplateDlg(MessageTemplate(kind), MessageClassName(kind), parent), m_nKind(kind) {}

void CMessageDlg::OnInitDialog() {
  // m_nSelector must be set before DoModal, because the string is chosen here; a null string
  // becomes empty.
  const char* text = LoadString(MessageStringId(m_nKind, m_nSelector));
  m_strText = text ? text : "";
  // The cast yields null when control IDC_TEXT is missing or is not a label, and then the text is
  // only stored.
  if (auto* label = dynamic_cast<QLabel*>(GetDlgItem(IDC_TEXT)))
    label->setText(QString::fromLatin1(m_strText.c_str()));
  // The base runs last, so the dialog is centred after its text is in place.
  CTemplateDlg::OnInitDialog();
}

// ---- CPortDlg ------------------------------------------------------------------------------------

CPortDlg::CPortDlg(QWidget* parent)
    : CTemplateDlg(kTemplatePort, "CPortDlg", parent),
      m_pPorts(findChild<QButtonGroup*>(QStringLiteral("radios"))) {}

const char* CPortDlg::ChoiceLabel(int16_t choice) {
  static constexpr const char* kLabels[] = {"Serial Auto Search", "COM1", "COM2", "COM3",
                                            "COM4", "COM5", "COM6", "COM7", "COM8", "COM9",
                                            "USB Port", "Device Auto Search"};
  // For example, choice 11 gives "Device Auto Search", while -1 or 12 gives an empty string.
  return choice >= 0 && choice < 12 ? kLabels[choice] : "";
}

void CPortDlg::OnInitDialog() {
  if (auto* device = dynamic_cast<QRadioButton*>(GetDlgItem(IDC_DEVICE_AUTO))) device->setChecked(true);
  CTemplateDlg::OnInitDialog();
}

void CPortDlg::OnCommand(int32_t id) {
  // Any other button closes the dialog with its own id and leaves m_nChoice unchanged.
  if (id != kIdOk) {
    done(id);
    return;
  }
  // With no group or no checked radio the id is -1, which fails the range test below, so m_nChoice
  // keeps its previous value.
  const int32_t selected = m_pPorts ? m_pPorts->checkedId() : -1;
  if (selected >= IDC_SERIAL_AUTO && selected <= IDC_DEVICE_AUTO)
    m_nChoice = int16_t(selected - IDC_SERIAL_AUTO);
  if (theUpdater) theUpdater->SetStatus(kStatusSearching);
  done(kIdOk);
}

}  // namespace fwl
