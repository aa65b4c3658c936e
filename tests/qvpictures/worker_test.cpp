// The camera worker alone, on the test's thread: the order it fetches thumbnails in, and what it
// does with a picture whose thumbnail the camera cannot give.
#include <QSignalSpy>
#include <fstream>

#include "qvpictures/window_fixture.h"
#include "tools/qvpictures/camera_worker.h"

namespace picturestest {
namespace {

using qvpictures::CameraWorker;

class Worker : public PicturesWindow {
 protected:
  // The paths of the thumbnails in the order they came, null ones marked with a '!'.
  QStringList Fill(CameraWorker& worker, const QStringList& first) {
    QStringList order;
    QObject::connect(
        &worker, &CameraWorker::ThumbnailReady,
        [&](const QString& p, const QImage& image) { order << (image.isNull() ? "!" + p : p); });
    QSignalSpy listed(&worker, &CameraWorker::Listed);
    QSignalSpy idle(&worker, &CameraWorker::Idle);
    worker.Open(3, {});
    worker.Prioritize(first);
    EXPECT_TRUE(idle.wait(60000));
    EXPECT_EQ(listed.size(), 1);
    return order;
  }
};

TEST_F(Worker, ThumbnailsInViewComeFirst) {
  MakeCamera(12);
  Serve();
  CameraWorker worker(QString::fromStdString((dir_ / "cache").string()));
  const QStringList first = {"/DCIM/100QV410/CIMG0012.JPG", "/DCIM/TL102/CIMG0008.JPG"};
  const QStringList order = Fill(worker, first);
  ASSERT_EQ(order.size(), 12);
  EXPECT_EQ(order.mid(0, 2), first);
}

TEST_F(Worker, APictureWithoutAThumbnailGetsAPlaceholderAndTheRestFill) {
  MakeCamera(12);
  {
    std::ofstream broken(card_ / "DCIM" / "100QV410" / "CIMG0003.JPG",
                         std::ios::binary | std::ios::trunc);
    broken << "not a picture at all";
  }
  Serve();
  CameraWorker worker(QString::fromStdString((dir_ / "cache").string()));
  QSignalSpy lost(&worker, &CameraWorker::LinkLost);
  const QStringList order = Fill(worker, {});
  EXPECT_EQ(lost.size(), 0) << (lost.isEmpty() ? "" : lost[0][0].toString().toStdString());
  ASSERT_EQ(order.size(), 12);
  EXPECT_TRUE(order.contains("!/DCIM/100QV410/CIMG0003.JPG")) << order.join(" ").toStdString();
  EXPECT_EQ(order.filter("!").size(), 1);
}

}  // namespace
}  // namespace picturestest
