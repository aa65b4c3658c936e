// The pictures window as an owner uses it, against a served camera: the grid of a full card,
// the picture view, a deletion, a link cut during the grid's fill, a camera opened again from
// the thumbnail cache, and a port with nothing behind it.
#include <QAbstractButton>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <map>

#include "fwloader/session/camera_session.h"
#include "qvpictures/window_fixture.h"
#include "tools/qvpictures/picture_view.h"

namespace picturestest {
namespace {

namespace cam = fwl::cam;
using qvpictures::PictureModel;

// Every picture's thumbnail as the camera gives it, read through a session of the test's own
// and turned into rows from the top here (the camera object's rows come from the bottom, blue
// first).
std::map<QString, QImage> CameraThumbnails() {
  fwl::RegisterStandardControls();
  fwl::CCameraSession s;
  std::map<QString, QImage> thumbnails;
  // Port choice 3 is COM3, which Serve points at the served camera. If opening, the status read or
  // the listing fails, the map comes back empty, so the caller's size check fails at once instead
  // of comparing against nothing.
  if (!s.Open(fwl::ConnectionForPortChoice(3)).Ok() || !s.ReadStatus().Ok()) return thumbnails;
  std::vector<fwl::CardPicture> pictures;
  if (!s.ListPictures(&pictures).Ok()) return thumbnails;
  for (const fwl::CardPicture& p : pictures) {
    cam::ListedObject object;
    fwl::PictureDescription description;
    // A picture that cannot be described, or whose thumbnail cannot be read below, is left out of
    // the map. The caller's count of 100 then catches it.
    if (!s.Describe(p.path, &object).Ok() || !s.DescribePicture(p.path, object, &description).Ok()) continue;
    const cam::PictureEntry& entry = description.entry;
    const int w = entry.thumbnailWidth, h = entry.thumbnailHeight;
    // Three bytes a pixel, sized from the entry's own thumbnail dimensions: a 4 by 3 thumbnail
    // needs 36 bytes.
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    if (!s.ReadThumbnail(p.path, bgr.data()).Ok()) continue;
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Row y of the image reads row h - 1 - y of the buffer, because the camera's rows start at
        // the bottom. With h = 3, image row 0 takes buffer row 2. Each pixel's bytes run blue,
        // green, red, so px[2] is the red channel.
        const uint8_t* px = &bgr[(size_t(h - 1 - y) * w + x) * 3];
        image.setPixelColor(x, y, QColor(px[2], px[1], px[0]));
      }
    thumbnails[QString::fromStdString(p.path)] = image;
  }
  s.Close();
  return thumbnails;
}

// Only lines starting with "> " count, which are the trace's requests. Callers pad the name with
// spaces, as in " ReadThumbnailData ", so it must stand as a whole word.
int CountLines(const fs::path& file, const std::string& what) {
  std::ifstream in(file);
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("> ", 0) == 0 && line.find(what) != std::string::npos) ++n;
  return n;
}

// A row is a heading when its kHeadingRole data is valid.
int Headings(const PictureModel& model) {
  int n = 0;
  for (int row = 0; row < model.rowCount(); ++row)
    if (model.index(row).data(PictureModel::kHeadingRole).isValid()) ++n;
  return n;
}

TEST_F(PicturesWindow, GridOfAHundredPicturesFillsWithTheCamerasThumbnails) {
  MakeCamera(100);
  Serve();
  // The reference thumbnails are read before the window opens, and that session is closed by the
  // time the window connects.
  const std::map<QString, QImage> expected = CameraThumbnails();
  ASSERT_EQ(expected.size(), 100u);
  OpenWindow();
  Connect();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(window_->Connected()) << window_->MessageText().toStdString();
  // Model, firmware, battery (vcam's default level) and the card, as the status read gives them.
  for (const char* part : {"QV410", "firmware 1.0.2", "battery 160 of 255", "MB free of"})
    EXPECT_TRUE(window_->StatusText().contains(part)) << part << ": " << window_->StatusText().toStdString();
  const PictureModel& model = *window_->Model();
  // Exactly 100 pictures are expected, matching MakeCamera(100), whatever the number of heading
  // rows.
  ASSERT_EQ(model.PictureCount(), 100);
  // The ordinary folder, the burst and the time lapse, each under its heading.
  EXPECT_EQ(Headings(model), 3);
  for (const auto& [path, image] : expected) {
    SCOPED_TRACE(path.toStdString());
    // Both sides are converted to RGB888 so the comparison is pixel for pixel, whatever format the
    // model keeps.
    const QImage shown = model.ThumbnailOf(path).convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(shown.size(), image.size());
    EXPECT_EQ(shown, image);
    EXPECT_TRUE(model.DateOf(path).isValid());
  }
  Screenshot("qvpictures-grid.png", window_.get());
}

TEST_F(PicturesWindow, PictureViewShowsThePictureWithItsDescriptionAndSteps) {
  MakeCamera(12);
  Serve();
  OpenWindow();
  Connect();
  ASSERT_TRUE(WaitIdle());
  const QStringList order = window_->Model()->PathsInOrder();
  ASSERT_GE(order.size(), 2);
  // The first picture in grid order is made current. OpenCurrent then shows it, and the loop below
  // follows it with the next one.
  window_->Grid()->setCurrentIndex(window_->Model()->index(window_->Model()->RowOf(order[0])));
  window_->OpenCurrent();
  qvpictures::PictureView& view = *window_->View();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(order[i].toStdString());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view.Path() == order[i] && !view.Image().isNull(); }, 20000));
    // The camera path drops its leading '/' and is joined to the card directory:
    // "/DCIM/100QV410/CIMG0001.JPG" becomes card_/DCIM/100QV410/CIMG0001.JPG.
    QFile file(QString::fromStdString((card_ / order[i].mid(1).toStdString()).string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QImage onCard = QImage::fromData(file.readAll());
    EXPECT_EQ(view.Image(), onCard);
    bool described = false;
    for (QLabel* label : view.findChildren<QLabel*>())
      if (label->accessibleName() == "Description")
        described = label->text().contains(
            QString("%1 x %2 pixels").arg(onCard.width()).arg(onCard.height()));
    EXPECT_TRUE(described);
    if (i == 0) {
      Screenshot("qvpictures-picture.png", &view);
      // Fit is switched off before moving on. Emitting NextWanted with the current path asks for
      // the picture after it, which must be order[1] on the second round.
      view.SetFitted(false);
      EXPECT_FALSE(view.Fitted());
      emit view.NextWanted(view.Path());
    }
  }
}

TEST_F(PicturesWindow, DeletesExactlyTheSelectedPicturesAndTheirClipsAfterOneQuestion) {
  MakeCamera(12);
  Serve();
  OpenWindow();
  Connect();
  ASSERT_TRUE(WaitIdle());
  const std::set<std::string> jpegs = CardFiles(".JPG"), clips = CardFiles(".WAV");
  ASSERT_FALSE(clips.empty());
  // One picture with a clip and one without.
  std::string withClip = clips.begin()->substr(0, clips.begin()->size() - 4) + ".JPG";
  std::string without;
  for (const std::string& j : jpegs)
    if (!clips.count(j.substr(0, j.size() - 4) + ".WAV")) without = j;
  ASSERT_TRUE(jpegs.count(withClip) && !without.empty());
  // Select adds to the selection without clearing it, so both pictures end up selected.
  auto select = [&](const std::string& path) {
    const int row = window_->Model()->RowOf(QString::fromStdString(path));
    window_->Grid()->selectionModel()->select(window_->Model()->index(row),
                                              QItemSelectionModel::Select);
  };
  select(withClip);
  select(without);

  QStringList asked;
  bool answer = false;
  // The hook stands in for the question dialog. It records every question and answers with the
  // current value of answer.
  window_->SetConfirmation([&](const QString& q) {
    asked << q;
    return answer;
  });
  // The first call is declined, so every JPEG must still be on the card.
  window_->DeleteSelected();  // declined: nothing goes
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(CardFiles(".JPG"), jpegs);
  answer = true;
  window_->DeleteSelected();
  ASSERT_TRUE(WaitIdle());
  // One question per call: two in all, and the second names both pictures.
  ASSERT_EQ(asked.size(), 2);
  EXPECT_TRUE(asked[1].contains("Delete 2 pictures")) << asked[1].toStdString();

  std::set<std::string> left = jpegs;
  left.erase(withClip);
  left.erase(without);
  EXPECT_EQ(CardFiles(".JPG"), left);
  std::set<std::string> clipsLeft = clips;
  // The chosen picture's clip goes with it. The other picture had no clip to remove.
  clipsLeft.erase(withClip.substr(0, withClip.size() - 4) + ".WAV");
  EXPECT_EQ(CardFiles(".WAV"), clipsLeft);
  // Twelve pictures less the two deleted.
  EXPECT_EQ(window_->Model()->PictureCount(), 10);
  EXPECT_EQ(window_->Model()->RowOf(QString::fromStdString(withClip)), -1);
}

TEST_F(PicturesWindow, CutLinkDuringTheFillLeavesAUsableWindowThatConnectsAgain) {
  MakeCamera(12);
  // The test needs the fill still running when Stop comes, so --throttle is passed to the server.
  Serve({"--throttle"});
  OpenWindow();
  Connect();
  const PictureModel& model = *window_->Model();
  auto shown = [&] {
    int n = 0;
    for (const QString& p : model.PathsInOrder()) n += model.ThumbnailOf(p).isNull() ? 0 : 1;
    return n;
  };
  // The link is cut only after at least one thumbnail is shown, so the cut lands during the fill.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown() >= 1; }, 60000));
  Stop();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->Connected(); }, 30000));
  EXPECT_TRUE(window_->MessageText().contains("stopped answering"))
      << window_->MessageText().toStdString();
  EXPECT_TRUE(window_->ConnectButton()->isEnabled());
  EXPECT_GE(shown(), 1);  // what was shown stays
  // After the cut, the worker must also go idle, within 10 seconds.
  ASSERT_TRUE(WaitIdle(10000));

  // Serve sets QVCAM_COM3 to the new server, so the same COM3 choice reaches it.
  Serve();
  Connect();
  ASSERT_TRUE(WaitIdle());
  EXPECT_TRUE(window_->Connected()) << window_->MessageText().toStdString();
  // After reconnecting, all twelve thumbnails are shown.
  EXPECT_EQ(shown(), 12);
}

TEST_F(PicturesWindow, ReopenedCameraIsServedFromTheCacheAndFetchesOnlyWhatChanged) {
  MakeCamera(12);
  Serve({"--trace", (dir_ / "first.txt").string()});
  OpenWindow();
  Connect();
  ASSERT_TRUE(WaitIdle());
  // On the first visit, each of the 12 thumbnails is fetched once.
  EXPECT_EQ(CountLines(dir_ / "first.txt", " ReadThumbnailData "), 12);
  // The window disconnects before Stop so it closes the camera while the server still answers.
  window_->DisconnectCamera();
  ASSERT_TRUE(WaitIdle());
  Stop();

  // One picture more on the card: the only thumbnail asked for.
  RunVcam({"vcam", "pictures", (dir_ / "cam").string(), "--add", "1"});
  Serve({"--trace", (dir_ / "second.txt").string()});
  // What the grid shows when the worker starts on the camera's thumbnails: its signals reach
  // the window in the order they were sent.
  int cachedAtFirst = -1;
  const PictureModel& model = *window_->Model();
  // The connection is made before Connect so the first progress report is caught. The done == 0
  // report taken here counts thumbnails the model already holds; the cachedAtFirst >= 0 guard
  // keeps only the first.
  QObject::connect(window_->Worker(), &qvpictures::CameraWorker::ThumbnailProgress, window_.get(),
                   [&](int done, int) {
                     if (done != 0 || cachedAtFirst >= 0) return;
                     cachedAtFirst = 0;
                     for (const QString& p : model.PathsInOrder())
                       cachedAtFirst += model.ThumbnailOf(p).isNull() ? 0 : 1;
                   });
  Connect();
  ASSERT_TRUE(WaitIdle());
  Stop();  // the trace is whole once the server ends
  // Only the added picture's thumbnail is fetched; the other twelve come from the cache.
  EXPECT_EQ(CountLines(dir_ / "second.txt", " ReadThumbnailData "), 1);
  for (const QString& p : model.PathsInOrder())
    EXPECT_FALSE(model.ThumbnailOf(p).isNull()) << p.toStdString();
  // The twelve it knew were there before the camera was asked about any of them.
  EXPECT_EQ(cachedAtFirst, 12);
  Screenshot("qvpictures-reopened.png", window_.get());
}

// The calls a trace's requests name ("> seq 5 Exchange 81 list folders bytes 29: ..." is
// "Exchange 81 list folders").
std::set<std::string> Calls(const fs::path& trace) {
  std::ifstream in(trace);
  std::set<std::string> calls;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("> seq ", 0) != 0) continue;
    // In "> seq 5 Exchange 81 list folders bytes 29: ...", the space after the sequence number is
    // found from index 6, so begin is 8. The end is where " bytes" starts, leaving "Exchange 81
    // list folders".
    const size_t begin = line.find(' ', 6) + 1, end = line.find(" bytes");
    calls.insert(line.substr(begin, end - begin));
  }
  return calls;
}

TEST_F(PicturesWindow, ReopenedCameraWithNothingChangedCostsTheListingAlone) {
  MakeCamera(12);
  Serve();
  OpenWindow();
  Connect();
  ASSERT_TRUE(WaitIdle());
  window_->DisconnectCamera();
  ASSERT_TRUE(WaitIdle());
  Stop();

  // Only the second visit is traced, so the trace holds just the reopening.
  Serve({"--trace", (dir_ / "reopened.txt").string()});
  Connect();
  ASSERT_TRUE(WaitIdle());
  const PictureModel& model = *window_->Model();
  ASSERT_EQ(model.PictureCount(), 12);
  for (const QString& p : model.PathsInOrder()) {
    EXPECT_FALSE(model.ThumbnailOf(p).isNull()) << p.toStdString();
    EXPECT_TRUE(model.DateOf(p).isValid()) << p.toStdString();
  }
  window_->DisconnectCamera();
  ASSERT_TRUE(WaitIdle());
  Stop();
  // Opening, the status read and the listing: not one request about a picture.
  const std::set<std::string> listing = {
      "OpenLink",         "GetProperty",      "Exchange 145 serial setup", "ReadStatusRecord",
      "ReadIdentity",     "ListNewObjects",   "ListExtraObjects",          "Exchange 64 list files",
      "Exchange 81 list folders"};
  // Every call in the trace must belong to the listing set. Any request about a single picture
  // fails here.
  for (const std::string& call : Calls(dir_ / "reopened.txt"))
    EXPECT_TRUE(listing.count(call)) << call;
}

TEST_F(PicturesWindow, KeysMoveThroughTheGridAndSortingKeepsTheSelection) {
  MakeCamera(12);
  Serve();
  OpenWindow();
  Connect();
  ASSERT_TRUE(WaitIdle());
  // Every control can be told apart by a screen reader.
  for (QWidget* w : window_->findChildren<QWidget*>()) {
    // Only buttons, combo boxes, line edits and item views are checked for a non-empty accessible
    // name.
    if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
        qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractItemView*>(w)) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    }
  }

  qvpictures::GridView& grid = *window_->Grid();
  const PictureModel& model = *window_->Model();
  const QStringList order = model.PathsInOrder();
  grid.setFocus();
  grid.setCurrentIndex(model.index(model.RowOf(order[0])));
  // Right arrow moves the current item to the next picture in order and selects it.
  QTest::keyClick(&grid, Qt::Key_Right);
  ASSERT_EQ(grid.currentIndex().data(PictureModel::kPathRole).toString(), order[1]);
  ASSERT_TRUE(grid.selectionModel()->isSelected(grid.currentIndex()));

  QComboBox* sort = nullptr;
  for (QComboBox* box : window_->findChildren<QComboBox*>())
    if (box->accessibleName() == "Sort order") sort = box;
  ASSERT_NE(sort, nullptr);
  sort->setCurrentIndex(1);  // by name
  // After re-sorting, the same picture stays selected, alone, and remains current.
  EXPECT_TRUE(grid.selectionModel()->isSelected(model.index(model.RowOf(order[1]))));
  EXPECT_EQ(grid.selectionModel()->selectedIndexes().size(), 1);
  EXPECT_EQ(grid.currentIndex().data(PictureModel::kPathRole).toString(), order[1]);
}

TEST_F(PicturesWindow, NothingAnsweringSaysWhatToCheckAndTheChoiceIsRemembered) {
  OpenWindow();
  QComboBox* port = window_->PortBox();
  // kDevicePath is the port box's entry for a typed device path. The path given leads nowhere, and
  // no server is started.
  port->setCurrentIndex(port->findData(int(qvpictures::kDevicePath)));
  window_->DevicePathEdit()->setText(QString::fromStdString((dir_ / "no-such-line").string()));
  QTest::mouseClick(window_->ConnectButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitIdle(30000));
  EXPECT_FALSE(window_->Connected());
  EXPECT_TRUE(window_->MessageText().contains("No camera answered"))
      << window_->MessageText().toStdString();
  EXPECT_TRUE(window_->MessageText().contains("cable")) << window_->MessageText().toStdString();
  EXPECT_TRUE(window_->ConnectButton()->isEnabled());
  // SetUp cleared the settings, so the port and path found by the new window can only have been
  // saved by the one just closed.
  window_.reset();
  OpenWindow();
  EXPECT_EQ(window_->PortBox()->currentData().toInt(), int(qvpictures::kDevicePath));
  EXPECT_EQ(window_->DevicePathEdit()->text().toStdString(), (dir_ / "no-such-line").string());
}

}  // namespace
}  // namespace picturestest
