// Shooting, the camera's clock and name, and a picture's clip saved, from the window against a
// served camera; each checked on the camera or against camctl's own reading.
#include <QFile>
#include <QPushButton>

#include "camctl/camctl_run.h"
#include "qvpictures/window_fixture.h"
#include "tools/qvpictures/picture_view.h"

namespace picturestest {
namespace {

TEST_F(PicturesWindow, ShootsSetsClockAndNameAndSavesAClip) {
  MakeCamera(6);
  Serve();
  OpenWindow();
  std::map<QString, QString> answers = {{"name", "HOLIDAY"}};
  window_->SetTextAsker([&](const QString& what, const QString&) { return answers[what]; });
  Connect();
  ASSERT_TRUE(WaitIdle());
  ASSERT_TRUE(window_->Connected()) << window_->MessageText().toStdString();

  // Shoot: one picture more on the card, shown full size once it has come.
  const std::set<std::string> before = CardFiles(".JPG");
  QTest::mouseClick(window_->ShootButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle());
  std::set<std::string> added = CardFiles(".JPG");
  for (const std::string& p : before) added.erase(p);
  ASSERT_EQ(added.size(), 1u) << window_->MessageText().toStdString();
  const QString shot = QString::fromStdString(*added.begin());
  qvpictures::PictureView& view = *window_->View();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.Path() == shot && !view.Image().isNull(); }, 20000));
  EXPECT_EQ(window_->Model()->PictureCount(), 7);
  EXPECT_NE(window_->Model()->RowOf(shot), -1);

  // The clock: the computer's time, read back from the camera.
  window_->SetClockFromComputer();
  ASSERT_TRUE(WaitIdle());
  const QDateTime read = QDateTime::fromString(
      window_->MessageText().section("reads ", 1).chopped(1), "yyyy-MM-dd HH:mm:ss");
  ASSERT_TRUE(read.isValid()) << window_->MessageText().toStdString();
  EXPECT_LE(std::abs(read.secsTo(QDateTime::currentDateTime())), 5);

  // The name, in the status line at once.
  window_->RenameCamera();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(window_->StatusText().startsWith("HOLIDAY")) << window_->StatusText().toStdString();

  // A clip: the same WAV bytes as camctl sound writes.
  const std::set<std::string> clips = CardFiles(".WAV");
  ASSERT_FALSE(clips.empty());
  const QString withClip =
      QString::fromStdString(clips.begin()->substr(0, clips.begin()->size() - 4) + ".JPG");
  window_->Grid()->setCurrentIndex(window_->Model()->index(window_->Model()->RowOf(withClip)));
  answers["clip"] = QString::fromStdString((dir_ / "window.wav").string());
  window_->SaveCurrentClip();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(window_->MessageText().contains("saved as")) << window_->MessageText().toStdString();
  window_.reset();
  const auto sound = camctltest::RunCamctl(
      {"--port", "COM3", "sound", withClip.toStdString(), (dir_ / "camctl.wav").string()});
  ASSERT_EQ(sound.code, 0) << sound.err;
  const auto files = camctltest::Files(dir_);
  ASSERT_TRUE(files.count("window.wav"));
  EXPECT_EQ(files.at("window.wav"), files.at("camctl.wav"));
  EXPECT_EQ(files.at("window.wav").substr(0, 4), "RIFF");
  const auto name = camctltest::RunCamctl({"--port", "COM3", "name"});
  EXPECT_NE(name.out.find("HOLIDAY"), std::string::npos) << name.out;
}

}  // namespace
}  // namespace picturestest
