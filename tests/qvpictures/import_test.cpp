// Importing from the window: the same files as camctl pull gives, never a different picture
// overwritten, a cancel or a cut link leaving only whole files, removal only of what is whole.
#include <sys/stat.h>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <fstream>

#include "camctl/camctl_run.h"
#include "qvpictures/window_fixture.h"
#include "tools/qvpictures/import_dialog.h"

namespace picturestest {
namespace {

using camctltest::Files;
using camctltest::RunCamctl;

// Every regular file below root with its modification time, by its relative name.
std::map<std::string, time_t> Times(const fs::path& root) {
  std::map<std::string, time_t> times;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0)
      times[e.path().lexically_relative(root).generic_string()] = st.st_mtime;
  }
  return times;
}

void Write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class WindowImport : public PicturesWindow {
 protected:
  // Connects and waits for the grid, with the import folder set and every question answered
  // yes (the questions asked kept).
  void Ready(const fs::path& folder) {
    OpenWindow();
    window_->SetConfirmation([this](const QString& q) {
      asked_ << q;
      return true;
    });
    window_->SetImportFolder(QString::fromStdString(folder.string()));
    Connect();
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(window_->Connected()) << window_->MessageText().toStdString();
  }
  // Starts an import of what is new, or of the selected pictures, and waits for its end.
  bool ImportAndWait(bool selected = false) {
    QTest::mouseClick(selected ? window_->ImportSelectedButton() : window_->ImportNewButton(),
                      Qt::LeftButton);
    return Ended(120000);
  }
  bool Ended(int ms) {
    return QTest::qWaitFor(
        [&] {
          return window_->Importing() && !window_->Importing()->Running() && !window_->Busy();
        },
        ms);
  }
  QString Result() const { return window_->Importing()->ResultText(); }
  // The card's files, by the names pull gives them under DIR.
  std::map<std::string, std::string> Card() const { return Files(card_); }

  QStringList asked_;
};

TEST_F(WindowImport, GivesTheSameFilesAsPullAndNeverOverwritesAnotherPicture) {
  MakeCamera(12);
  Serve();
  const std::map<std::string, std::string> card = Card();
  const std::string first = card.begin()->first;  // "DCIM/100QV410/CIMG0001.JPG" or the like
  const fs::path fromWindow = dir_ / "window", fromPull = dir_ / "pull";
  // Another picture of the same name waits in both folders.
  for (const fs::path& folder : {fromWindow, fromPull}) Write(folder / first, "another picture");

  Ready(fromWindow);
  ASSERT_TRUE(ImportAndWait());
  EXPECT_TRUE(Result().contains("saved under a new name")) << Result().toStdString();
  window_.reset();  // the camera is free for camctl
  const auto pulled = RunCamctl({"--port", "COM3", "pull", fromPull.string()});
  ASSERT_EQ(pulled.code, 0) << pulled.err;

  const std::map<std::string, std::string> windowFiles = Files(fromWindow);
  EXPECT_EQ(windowFiles, Files(fromPull));
  EXPECT_EQ(Times(fromWindow), Times(fromPull));
  EXPECT_EQ(windowFiles.at(first), "another picture");
  EXPECT_EQ(windowFiles.size(), card.size() + 1);  // every card file, one beside the other
  for (const auto& [name, bytes] : card)
    if (name != first) EXPECT_EQ(windowFiles.at(name), bytes) << name;

  // Each finds the other's folder complete.
  const auto again = RunCamctl({"--port", "COM3", "pull", fromWindow.string()});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_NE(again.out.find("0 files, 0 bytes fetched"), std::string::npos) << again.out;
  Ready(fromPull);
  ASSERT_TRUE(ImportAndWait());
  EXPECT_TRUE(Result().startsWith("0 files")) << Result().toStdString();
  EXPECT_EQ(Files(fromPull), windowFiles);
}

TEST_F(WindowImport, SelectedPicturesGoFlatAndAreRemovedOnlyOnceWhole) {
  MakeCamera(12);
  Serve();
  const fs::path folder = dir_ / "flat";
  Ready(folder);
  const QStringList order = window_->Model()->PathsInOrder();
  for (int i : {0, 1})
    window_->Grid()->selectionModel()->select(
        window_->Model()->index(window_->Model()->RowOf(order[i])), QItemSelectionModel::Select);
  window_->LayoutBox()->setCurrentIndex(1);
  window_->RemoveAfterImportBox()->setChecked(true);
  const std::map<std::string, std::string> card = Card();
  ASSERT_TRUE(ImportAndWait(true));
  ASSERT_EQ(asked_.size(), 1);
  EXPECT_TRUE(asked_[0].contains("Import 2 pictures")) << asked_[0].toStdString();

  // The two pictures (and any clip) lie straight in the folder, byte for byte, and only they
  // left the card.
  const std::map<std::string, std::string> imported = Files(folder);
  std::map<std::string, std::string> left = card;
  for (const QString& path : {order[0], order[1]}) {
    const std::string name = path.mid(1).toStdString();
    const std::string base = fs::path(name).filename().string();
    EXPECT_EQ(imported.at(base), card.at(name));
    left.erase(name);
    const std::string clip = name.substr(0, name.size() - 4) + ".WAV";
    if (card.count(clip)) {
      EXPECT_EQ(imported.at(fs::path(clip).filename().string()), card.at(clip));
      left.erase(clip);
    }
  }
  EXPECT_EQ(Card(), left);
  EXPECT_EQ(window_->Model()->PictureCount(), 10);
  EXPECT_EQ(window_->Model()->RowOf(order[0]), -1);
}

TEST_F(WindowImport, CancelStopsWithinABlockLeavingOnlyWholeFiles) {
  MakeCamera(12);
  Serve({"--throttle"});
  const fs::path folder = dir_ / "cancelled";
  Ready(folder);
  const std::map<std::string, std::string> card = Card();
  QTest::mouseClick(window_->ImportNewButton(), Qt::LeftButton);
  qvpictures::ImportDialog& dialog = *window_->Importing();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ProgressText().startsWith("1 of"); }, 120000))
      << dialog.ProgressText().toStdString();
  // Rate and time left show once bytes have come for a second.
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ProgressText().contains("left"); }, 20000));
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(dialog.CancelButton(), Qt::LeftButton);
  ASSERT_TRUE(Ended(30000));
  // A block of 5120 bytes takes about 0.9 s at 57600 bit/s.
  EXPECT_LT(clock.elapsed(), 3000);
  EXPECT_TRUE(Result().startsWith("Cancelled:")) << Result().toStdString();
  const std::map<std::string, std::string> imported = Files(folder);
  EXPECT_GE(imported.size(), 1u);
  EXPECT_LT(imported.size(), card.size());
  for (const auto& [name, bytes] : imported) EXPECT_EQ(bytes, card.at(name)) << name;
  EXPECT_TRUE(window_->Connected());
  EXPECT_TRUE(window_->ImportNewButton()->isEnabled());
}

TEST_F(WindowImport, CutLinkDuringAnImportEndsWithItsSentenceAndTheWindowUsable) {
  MakeCamera(12);
  Serve({"--throttle"});
  const fs::path folder = dir_ / "cut";
  Ready(folder);
  const std::map<std::string, std::string> card = Card();
  QTest::mouseClick(window_->ImportNewButton(), Qt::LeftButton);
  qvpictures::ImportDialog& dialog = *window_->Importing();
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.ProgressText().startsWith("1 of"); }, 120000));
  Stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Connected(); }, 60000));
  ASSERT_TRUE(Ended(30000));
  EXPECT_TRUE(window_->MessageText().contains("stopped answering while importing"))
      << window_->MessageText().toStdString();
  for (const auto& [name, bytes] : Files(folder)) EXPECT_EQ(bytes, card.at(name)) << name;
  EXPECT_TRUE(window_->ConnectButton()->isEnabled());

  Serve();
  Connect();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(window_->Connected());
  ASSERT_TRUE(ImportAndWait());
  EXPECT_EQ(Files(folder).size(), card.size()) << Result().toStdString();
}

TEST(ImportProgressText, FilesBytesRateAndTimeLeft) {
  struct Case {
    int filesDone, filesTotal;
    qint64 done, total;
    double seconds;
    const char* text;
  } cases[] = {
      {0, 10, 0, 204800, 0.2, "0 of 10 files, 0 bytes of 200.0 KB"},
      {3, 10, 51200, 204800, 0.5, "3 of 10 files, 50.0 KB of 200.0 KB"},
      {3, 10, 51200, 204800, 10, "3 of 10 files, 50.0 KB of 200.0 KB, 5.0 KB/s, 30 s left"},
      {1, 2, 5120, 1048576 + 5120, 1, "1 of 2 files, 5.0 KB of 1.0 MB, 5.0 KB/s, 3 min 25 s left"},
      {2, 2, 900, 900, 3, "2 of 2 files, 900 bytes of 900 bytes, 300 bytes/s, 0 s left"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qvpictures::ImportProgressText(c.filesDone, c.filesTotal, c.done, c.total, c.seconds)
                  .toStdString(),
              c.text);
}

}  // namespace
}  // namespace picturestest
