// A scripted run from beside the windows: each real dialog is answered by acting on its widgets,
// its result reaches the updater, and the transcript says what was shown and chosen.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

#include "common/test_util.h"
#include "fwloader/shell/run_script.h"
#include "fwloader/shell/scripted_run.h"
#include "fwloader/shell/shell_ui.h"
#include "fwloader/workflow/strings.h"
#include "fwloader/workflow/updater.h"

namespace shelltest {
namespace {

namespace fs = std::filesystem;

// The transcript's lines without their times; status lines left out.
std::vector<std::string> Events(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> events;
  for (std::string line; std::getline(in, line);) {
    const std::string event = line.substr(line.find(' ') + 1);
    if (event.rfind("status ", 0) != 0) events.push_back(event);
  }
  return events;
}

std::string MessageLine(fwl::MessageDialog kind, int16_t selector, int32_t result) {
  const fwl::MessageDialogInfo info = fwl::DescribeMessageDialog(kind);
  return std::string("dialog ") + info.className + " template " + std::to_string(info.templateId) + " text " +
         fwl::QuoteText(fwl::LoadString(fwl::MessageStringId(kind, selector))) + " result " +
         std::to_string(result);
}

// The test's own way out: once armed, rejects every dialog still showing after five seconds, so
// that a run held by a window fails its test instead of hanging it.
class Rescue {
 public:
  Rescue() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      rescued_ = true;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
          dialog->reject();
    });
    timer_.start(5000);
  }
  // Disarms it; true when it had to step in.
  bool Stop() {
    timer_.stop();
    return rescued_;
  }

 private:
  QTimer timer_;
  bool rescued_ = false;
};

TEST(ScriptedRunTest, AnswersEachWindowByItsWidgetsAndRecordsWhatItChose) {
  qvtest::ScratchDir scratch;
  const fs::path image = scratch.path() / "qv410105.bin";
  std::ofstream(image) << "image";
  const fs::path answers = scratch.path() / "answers.txt";
  std::ofstream(answers) << "port: com3\n"
                            "button: Continue\n"
                            "file: error\n"
                            "file: " << image.string() << "\n"
                            "file: cancel\n"
                            "button: ok\n"
                            "port: Quit\n"
                            "button: Escape\n"
                            "button: Nope\n";
  fwl::CRunScript script;
  fwl::RunOptions options;
  options.answersFile = answers.string();
  options.transcriptFile = (scratch.path() / "transcript.txt").string();
  std::string error;
  ASSERT_TRUE(script.Open(options, &error)) << error;

  fwl::CShellUi shell(nullptr);
  fwl::CScriptedRun run(&script);
  fwl::IUpdateUi* ui = run.WrapUi(&shell);
  fwl::CUpdater updater(ui);
  fwl::theUpdater = &updater;

  int16_t choice = -1;
  EXPECT_EQ(ui->DoPortDialog(&choice), fwl::kIdOk);
  EXPECT_EQ(choice, 3);
  EXPECT_EQ(ui->DoMessageDialog(fwl::MessageDialog::kNotFoundRetry, 0), fwl::kIdOk);
  fwl::FileDialogRequest request;
  request.filters = {{"Firmware (*.bin)", "*.bin"}};
  std::string path = "unchanged";
  EXPECT_EQ(ui->DoFileDialog(nullptr, request, &path), fwl::FileDialogResult::kError);
  EXPECT_EQ(path, "unchanged");
  EXPECT_EQ(ui->DoFileDialog(nullptr, request, &path), fwl::FileDialogResult::kOk);
  EXPECT_EQ(fs::path(path), fs::absolute(image));
  EXPECT_EQ(ui->DoFileDialog(nullptr, request, &path), fwl::FileDialogResult::kCancel);
  ui->MessageBox("The file could not be read.", "fwloader");
  EXPECT_EQ(ui->DoPortDialog(&choice), fwl::kIdQuit);
  EXPECT_EQ(ui->DoMessageDialog(fwl::MessageDialog::kDone, 0), fwl::kIdQuit);
  EXPECT_FALSE(script.Failed());
  // An answer that fits no button ends the dialog as Quit, and so does one that is not there.
  EXPECT_EQ(ui->DoMessageDialog(fwl::MessageDialog::kFail, 0), fwl::kIdQuit);
  EXPECT_TRUE(script.Failed());
  EXPECT_EQ(ui->DoMessageDialog(fwl::MessageDialog::kFail, 0), fwl::kIdQuit);
  fwl::theUpdater = nullptr;
  ASSERT_TRUE(script.Finish());

  const std::vector<std::string> expected = {
      "dialog CPortDlg template 107 result 1 choice 3 label \"COM3\"",
      MessageLine(fwl::MessageDialog::kNotFoundRetry, 0, fwl::kIdOk),
      "chooser result error path \"\"",
      "chooser result ok path " + fwl::QuoteText(path),
      "chooser result cancel path \"\"",
      "errorbox title \"fwloader\" text \"The file could not be read.\" result 1",
      "dialog CPortDlg template 107 result 2",
      MessageLine(fwl::MessageDialog::kDone, 0, fwl::kIdQuit),
      "script-error \"answer 9 (line 9): \\\"button: Nope\\\" does not fit CFailDlg (template 1538)\"",
      MessageLine(fwl::MessageDialog::kFail, 0, fwl::kIdQuit),
      MessageLine(fwl::MessageDialog::kFail, 0, fwl::kIdQuit),
  };
  EXPECT_EQ(Events(options.transcriptFile), expected);
}

// A window that no answer can take ends the run instead of holding it for ever: a path the
// chooser cannot show (not UTF-8) is refused before the chooser sees it, and a box the chooser
// raises itself (here: replace the file?) is closed as Quit, the chooser with it. Should either
// still hold the program, the test closes every window itself after a few seconds, and fails.
TEST(ScriptedRunTest, AWindowNoAnswerCanTakeEndsTheRunInsteadOfHoldingIt) {
  qvtest::ScratchDir scratch;
  const fs::path notText = scratch.path() / "qv410105\xff.bin";
  const fs::path existing = scratch.path() / "qv410105.bin";
  for (const fs::path& file : {notText, existing}) std::ofstream(file) << "image";
  struct Case {
    const char* name;
    fs::path file;
    bool open;  // an open chooser, else one that saves and asks before replacing a file
    const char* error;
  } cases[] = {
      {"a path that is not UTF-8", notText, true,
       "the chooser cannot show a path that is not UTF-8 text"},
      {"a box of the chooser's own", existing, false, "a window QMessageBox "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path answers = scratch.path() / "answers.txt";
    std::ofstream(answers) << "file: " << c.file.string() << "\n";
    fwl::CRunScript script;
    fwl::RunOptions options;
    options.answersFile = answers.string();
    options.transcriptFile = (scratch.path() / "transcript.txt").string();
    std::string error;
    ASSERT_TRUE(script.Open(options, &error)) << error;
    fwl::CShellUi shell(nullptr);
    fwl::CScriptedRun run(&script);
    fwl::IUpdateUi* ui = run.WrapUi(&shell);

    Rescue rescue;
    fwl::FileDialogRequest request;
    request.open = c.open;
    request.fileMustExist = c.open;
    std::string path = "unchanged";
    EXPECT_EQ(ui->DoFileDialog(nullptr, request, &path), fwl::FileDialogResult::kCancel);
    EXPECT_FALSE(rescue.Stop()) << "a window held the run";
    EXPECT_EQ(path, "unchanged");
    EXPECT_TRUE(script.Failed());
    script.Finish();
    const std::vector<std::string> events = Events(options.transcriptFile);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].rfind("script-error ", 0), 0u) << events[0];
    EXPECT_NE(events[0].find(c.error), std::string::npos) << events[0];
    EXPECT_EQ(events[1], "chooser result cancel path \"\"");
  }
}

// The guard ends a scripted window still open after its time, and first every window opened
// over it: a message box of its own, which runs a loop of its own, would otherwise hold the
// program for ever after the window under it was gone.
TEST(ScriptedRunTest, TheGuardClosesTheWindowsOpenedOverTheOneItEnds) {
  qvtest::ScratchDir scratch;
  const fs::path answers = scratch.path() / "answers.txt";
  std::ofstream(answers) << "button: OK\n";
  fwl::CRunScript script;
  fwl::RunOptions options;
  options.answersFile = answers.string();
  std::string error;
  ASSERT_TRUE(script.Open(options, &error)) << error;
  script.SetGuardTime(100);

  QDialog window;
  bool boxEnded = false;
  QTimer::singleShot(0, &window, [&] {
    script.Guard(&window, "the window", [&] { window.reject(); });
    QMessageBox box(QMessageBox::Warning, "nested", "held", QMessageBox::Ok, &window);
    box.exec();
    boxEnded = true;
  });
  Rescue rescue;
  EXPECT_EQ(window.exec(), QDialog::Rejected);
  EXPECT_FALSE(rescue.Stop()) << "the box held the run";
  EXPECT_TRUE(boxEnded);
  EXPECT_TRUE(script.Failed());
}

}  // namespace
}  // namespace shelltest
