// The dialogs built from their templates: texts, buttons, keys, the port dialog's choice, and
// control geometry from the measured font.
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "fwloader/shell/dialogs.h"
#include "shell_fixture.h"

namespace shelltest {
namespace {

using fwl::MessageDialog;

// dynamic_cast yields null both for a missing control and for one of another kind. The ASSERT_NE
// checks below therefore cover both cases.
QRadioButton* Radio(const fwl::CTemplateDlg& dlg, int32_t id) {
  return dynamic_cast<QRadioButton*>(dlg.GetDlgItem(id));
}
QPushButton* Button(const fwl::CTemplateDlg& dlg, int32_t id) {
  return dynamic_cast<QPushButton*>(dlg.GetDlgItem(id));
}

using PortDialogTest = UpdaterTest;

// The same dialog is created twice. Each Create must return the choice to Device Auto Search
// (122), whatever was picked at the last showing.
TEST_F(PortDialogTest, StartsFromDeviceAutoSearchAtEveryShowingAndReportsTheChoice) {
  fwl::CPortDlg dlg(nullptr);
  for (int showing = 0; showing < 2; ++showing) {
    SCOPED_TRACE(showing);
    // The status is put back to select-port before each showing. Pressing OK then replaces it with
    // the searching text.
    m_updater.SetStatus(fwl::kStatusSelectPort);
    dlg.Create();
    ASSERT_NE(Radio(dlg, 122), nullptr);
    EXPECT_TRUE(Radio(dlg, 122)->isChecked());
    // Control ids run 111 plus the choice, so 114 is choice 3.
    QTest::mouseClick(Radio(dlg, 114), Qt::LeftButton);  // COM3
    EXPECT_TRUE(Radio(dlg, 114)->isChecked());
    EXPECT_FALSE(Radio(dlg, 122)->isChecked());
    QTest::mouseClick(Button(dlg, 1), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), 1);
    EXPECT_EQ(dlg.m_nChoice, 3);
    EXPECT_EQ(m_updater.m_strStatus, "Searching for ORVIK Lumavista QV410/QV460 Camera ...");
  }
  // A freshly constructed dialog also starts on 122.
  fwl::CPortDlg second(nullptr);
  second.Create();
  EXPECT_TRUE(Radio(second, 122)->isChecked());
}

TEST_F(PortDialogTest, EachRadioButtonGivesItsChoiceAndOnlyOneIsSelected) {
  const struct {
    int32_t id;
    int16_t choice;
    const char* label;
  } cases[] = {{111, 0, "Serial Auto Search"}, {112, 1, "COM1"}, {116, 5, "COM5"},
               {117, 6, "COM6"}, {120, 9, "COM9"}, {121, 10, "USB Port"},
               {122, 11, "Device Auto Search"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fwl::CPortDlg dlg(nullptr);
    dlg.Create();
    Radio(dlg, c.id)->click();
    int checked = 0;
    // Every id from 111 to 122 must be a radio button. Exactly one is checked after the click.
    for (int32_t id = 111; id <= 122; ++id) checked += Radio(dlg, id)->isChecked() ? 1 : 0;
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(Radio(dlg, c.id)->text().toStdString(), c.label);
    Button(dlg, 1)->click();
    EXPECT_EQ(dlg.m_nChoice, c.choice);
    // ChoiceLabel maps each choice number back to its button's text.
    EXPECT_STREQ(fwl::CPortDlg::ChoiceLabel(c.choice), c.label);
  }
}

// The Quit button (2) and Escape both end with result 2. The status keeps its select-port text,
// trailing space included.
TEST_F(PortDialogTest, QuitAndEscapeGiveTwoAndLeaveTheStatus) {
  for (bool escape : {false, true}) {
    m_updater.SetStatus(fwl::kStatusSelectPort);
    fwl::CPortDlg dlg(nullptr);
    dlg.Create();
    if (escape)
      QTest::keyClick(&dlg, Qt::Key_Escape);
    else
      QTest::mouseClick(Button(dlg, 2), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), 2);
    EXPECT_EQ(m_updater.m_strStatus, "Select the communication port. ");
  }
}

using MessageDialogTest = UpdaterTest;

// Every message as stored, with the buttons of its template.
TEST_F(MessageDialogTest, ShowsItsTextExactlyWithItsButtons) {
  const struct {
    MessageDialog kind;
    int16_t selector;
    const char* text;
    const char* button1;
    const char* button2;  // null: one button
  } cases[] = {
      {MessageDialog::kFileCheck, 0,
       "\nSelected file is wrong.\nTo select correct file, click Continue button.", "&Continue", "&Quit"},
      {MessageDialog::kFileCheck, 1, "\nSelected firmware matches camera version.", "&Continue", "&Quit"},
      {MessageDialog::kFileError, 1, "File selection was canceled !", "&Continue", "&Quit"},
      {MessageDialog::kFileError, 3, "Invalid firmware file !", "&Continue", "&Quit"},
      {MessageDialog::kFileError, 4, "There aren't enough firmware files !", "&Continue", "&Quit"},
      {MessageDialog::kDone, 0,
       "Firmware upgrade files have been written to your camera memory card.\nFor instructions on "
       "completing the update procedure see the Update ReadMe section \"Running the Update "
       "Software on the Camera\".",
       "&OK", nullptr},
      {MessageDialog::kFail, 0,
       "Camera update failed. Quit and follow the \"Preparing to Update the Firmware\" in the "
       "ReadMe file. ",
       "&Quit", nullptr},
      {MessageDialog::kNotFound, 0,
       "Camera can not be found.\nPlease exit, and turn off the camera. Then turn it back on, and "
       "verify that it is properly connected.",
       "&Exit", nullptr},
      {MessageDialog::kNotFoundRetry, 0,
       "Camera can not be found.\nPlease turn off the camera. Then turn it back on, and verify "
       "that it is properly connected.",
       "&Continue", "&Quit"},
      {MessageDialog::kNoCard, 0,
       "Memory card is not inserted in the camera.\nPlease insert the memory card into the camera.",
       "&Continue", "&Quit"},
  };
  for (const auto& c : cases) {
    fwl::CMessageDlg dlg(c.kind, nullptr);
    SCOPED_TRACE(dlg.Describe() + " selector " + std::to_string(c.selector));
    // The selector is set before Create because it picks which of the kind's texts is built.
    dlg.m_nSelector = c.selector;
    dlg.Create();
    auto* label = dynamic_cast<QLabel*>(dlg.GetDlgItem(100));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text().toStdString(), c.text);
    EXPECT_EQ(dlg.m_strText, c.text);
    EXPECT_TRUE(label->wordWrap());
    EXPECT_EQ(dlg.windowTitle().toStdString(), "ORVIK QV410/QV460 Camera Update Software");
    ASSERT_NE(Button(dlg, 1), nullptr);
    EXPECT_EQ(Button(dlg, 1)->text().toStdString(), c.button1);
    // Button 1 is always the default, which is what Return presses in the next test.
    EXPECT_TRUE(Button(dlg, 1)->isDefault());
    if (c.button2) {
      ASSERT_NE(Button(dlg, 2), nullptr);
      EXPECT_EQ(Button(dlg, 2)->text().toStdString(), c.button2);
      EXPECT_FALSE(Button(dlg, 2)->isDefault());
    } else {
      // A one-button template must create no control 2.
      EXPECT_EQ(Button(dlg, 2), nullptr);
    }
  }
}

// Escape acts as Quit (2), even where the one button is a Quit with identifier 1; Return
// presses the default button.
TEST_F(MessageDialogTest, KeysAndButtonsGiveTheirIdentifiers) {
  const MessageDialog kinds[] = {MessageDialog::kFileCheck, MessageDialog::kFileError,
                                 MessageDialog::kDone,      MessageDialog::kFail,
                                 MessageDialog::kNotFound,  MessageDialog::kNotFoundRetry,
                                 MessageDialog::kNoCard};
  for (MessageDialog kind : kinds) {
    const struct {
      Qt::Key key;
      int32_t button;
      int expected;
    } actions[] = {{Qt::Key_Escape, 0, 2}, {Qt::Key_Return, 0, 1}, {Qt::Key_unknown, 1, 1},
                   {Qt::Key_unknown, 2, 2}};
    for (const auto& action : actions) {
      fwl::CMessageDlg dlg(kind, nullptr);
      // kFileError is given selector 1, one of the selectors the previous test shows for that
      // kind.
      dlg.m_nSelector = kind == MessageDialog::kFileError ? 1 : 0;
      SCOPED_TRACE(dlg.Describe() + " key " + std::to_string(int(action.key)) + " button " +
                   std::to_string(action.button));
      dlg.Create();
      if (action.button != 0) {
        QPushButton* button = Button(dlg, action.button);
        // The click on button 2 is skipped when the template has only one button.
        if (!button) continue;  // a one-button dialog
        QTest::mouseClick(button, Qt::LeftButton);
      } else {
        QTest::keyClick(&dlg, action.key);
      }
      // Every key or click must close the dialog and leave its identifier as the result.
      EXPECT_FALSE(dlg.isVisible());
      EXPECT_EQ(dlg.result(), action.expected);
    }
  }
}

TEST(DialogUnits, MulDivRoundsAsTheSystemDoes) {
  const struct {
    int32_t a, b, c, expected;
  } cases[] = {{5, 3, 2, 8},   {-5, 3, 2, -8}, {7, 3, 4, 5},       {6, 3, 4, 5},
               {5, 3, 4, 4},   {1, 1, 0, -1},  {5, 3, -2, -8},     {0, 7, 3, 0},
               {2000000000, 4, 8, 1000000000}};
  for (const auto& c : cases)
    EXPECT_EQ(fwl::MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

// Template 1541 in pixels: every rectangle from the measured base units of Liberation Sans at
// 9 points (12 pixels).
TEST_F(MessageDialogTest, ControlsSitWhereTheTemplateSays) {
  QFont font(QStringLiteral("Liberation Sans"));
  font.setPixelSize(12);
  // The expected rectangles rest on this exact font, so the test stops if it is not installed.
  ASSERT_EQ(QFontInfo(font).family().toStdString(), "Liberation Sans");
  const QFontMetrics metrics(font);
  // The advance of 52 letters divided by 26 is twice the average width; adding 1 and halving
  // rounds it. An advance of 338 gives 13, then 7.
  const int cx = (metrics.horizontalAdvance(
                      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 26 + 1) / 2;
  const int cy = metrics.height();
  // Dialog units to pixels: x and width in quarters of cx, y and height in eighths of cy. With cx
  // = 7, x = 58 becomes MulDiv(58, 7, 4) = 102.
  auto px = [&](int x, int y, int w, int h) {
    return QRect(fwl::MulDiv(x, cx, 4), fwl::MulDiv(y, cy, 8), fwl::MulDiv(w, cx, 4),
                 fwl::MulDiv(h, cy, 8));
  };

  fwl::CNotFoundRetryDlg dlg(nullptr);
  dlg.Create();
  EXPECT_EQ(dlg.GetBaseUnits().cx, cx);
  EXPECT_EQ(dlg.GetBaseUnits().cy, cy);
  // Only the dialog's size is compared, so px is given a zero origin.
  EXPECT_EQ(dlg.size(), px(0, 0, 206, 68).size());
  EXPECT_EQ(dlg.GetDlgItem(1)->geometry(), px(58, 48, 40, 14));
  EXPECT_EQ(dlg.GetDlgItem(2)->geometry(), px(109, 48, 40, 14));
  EXPECT_EQ(dlg.GetDlgItem(100)->geometry(), px(7, 8, 193, 33));

  // The port dialog is measured without Create: its size and controls are checked right after
  // construction.
  fwl::CPortDlg port(nullptr);
  EXPECT_EQ(port.size(), px(0, 0, 227, 153).size());
  EXPECT_EQ(port.GetDlgItem(122)->geometry(), px(14, 10, 74, 10));
  EXPECT_EQ(port.GetDlgItem(120)->geometry(), px(110, 103, 35, 10));
  auto* serial = dynamic_cast<QGroupBox*>(port.GetDlgItem(100));
  ASSERT_NE(serial, nullptr);
  EXPECT_EQ(serial->geometry(), px(62, 35, 92, 98));
  EXPECT_EQ(serial->title().toStdString(), "Serial Port");
}

}  // namespace
}  // namespace shelltest
