// The modal dialogs of the update: the seven message dialogs and the port dialog, each built
// from its template with the dialog font's real metrics.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <QDialog>

#include "fwloader/shell/cwnd.h"
#include "fwloader/shell/dialog_units.h"
#include "fwloader/shell/templates.h"
#include "fwloader/workflow/update_ui.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;

namespace fwl {

// A dialog made from a template: the window's client area has the template's size, every
// control its place. A button closes the dialog with its identifier; Escape and closing the
// window give kIdQuit.
class CTemplateDlg : public QDialog, public CWnd {
 public:
  CTemplateDlg(uint16_t templateId, const char* className, QWidget* parent);

  // Initialises the dialog, then shows it modally: the identifier of the button pressed.
  int32_t DoModal();
  // Initialises the dialog and shows it without waiting (for a caller that drives it itself).
  void Create();

  QWidget* GetDlgItem(int32_t id) const;
  const DialogBaseUnits& GetBaseUnits() const { return m_units; }
  const char* GetClassName() const { return m_szClassName; }
  uint16_t GetTemplateId() const { return m_nTemplateId; }
  // "CPortDlg (template 107)"
  std::string Describe() const;

  void reject() override;

 protected:
  // After the controls exist: the dialog's own set-up; the base centres it in the view.
  virtual void OnInitDialog();
  // A push button was pressed; the base closes the dialog with its identifier.
  virtual void OnCommand(int32_t id);
 private:
  uint16_t m_nTemplateId;
  const char* m_szClassName;
  DialogBaseUnits m_units;
  std::map<int32_t, QWidget*> m_items;
};

// A message dialog: text control 100 shows the string its selector chooses.
class CMessageDlg : public CTemplateDlg {
 public:
  CMessageDlg(MessageDialog kind, QWidget* parent);

  MessageDialog m_nKind;
  int16_t m_nSelector = 0;
  std::string m_strText;

 protected:
  void OnInitDialog() override;
};

class CFileCheckDlg : public CMessageDlg {
 public:
  explicit CFileCheckDlg(QWidget* parent) : CMessageDlg(MessageDialog::kFileCheck, parent) {}
};
class CFileErrorDlg : public CMessageDlg {
 public:
  explicit CFileErrorDlg(QWidget* parent) : CMessageDlg(MessageDialog::kFileError, parent) {}
};
class CDoneDlg : public CMessageDlg {
 public:
  explicit CDoneDlg(QWidget* parent) : CMessageDlg(MessageDialog::kDone, parent) {}
};
class CFailDlg : public CMessageDlg {
 public:
  explicit CFailDlg(QWidget* parent) : CMessageDlg(MessageDialog::kFail, parent) {}
};
class CNotFoundDlg : public CMessageDlg {
 public:
  explicit CNotFoundDlg(QWidget* parent) : CMessageDlg(MessageDialog::kNotFound, parent) {}
};
class CNotFoundRetryDlg : public CMessageDlg {
 public:
  explicit CNotFoundRetryDlg(QWidget* parent) : CMessageDlg(MessageDialog::kNotFoundRetry, parent) {}
};
class CNoCardDlg : public CMessageDlg {
 public:
  explicit CNoCardDlg(QWidget* parent) : CMessageDlg(MessageDialog::kNoCard, parent) {}
};

// The port dialog: twelve radio buttons in one group, "Device Auto Search" selected at every
// showing. OK stores the choice (the selected identifier less 111) and sets the searching
// status.
class CPortDlg : public CTemplateDlg {
 public:
  explicit CPortDlg(QWidget* parent);

  int16_t m_nChoice = 0;

  // The label of a choice 0..11 ("Serial Auto Search", "COM1".."COM9", "USB Port",
  // "Device Auto Search").
  static const char* ChoiceLabel(int16_t choice);

 protected:
  void OnInitDialog() override;
  void OnCommand(int32_t id) override;

 private:
  QButtonGroup* m_pPorts;
};

}  // namespace fwl
