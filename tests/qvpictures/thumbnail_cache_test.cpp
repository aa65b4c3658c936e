// The thumbnail cache: a thumbnail is found again only for the same camera, path, size and date.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "common/test_util.h"
#include "tools/qvpictures/thumbnail_cache.h"

namespace {

using qvpictures::ThumbnailCache;

QImage Filled(QColor colour) {
  QImage image(8, 6, QImage::Format_RGB888);
  image.fill(colour);
  return image;
}

TEST(ThumbnailCache, FindsOnlyTheSamePictureOfTheSameCamera) {
  qvtest::ScratchDir scratch;
  ThumbnailCache cache(QString::fromStdString(scratch.path().string()));
  const QDateTime taken(QDate(2024, 5, 10), QTime(9, 0));
  cache.SetCamera("QV410\nHOLIDAY");
  ASSERT_TRUE(cache.Store("/DCIM/100QV410/CIMG0001.JPG", 1000, taken, Filled(Qt::red)));

  struct Case {
    const char* what;
    QString camera, path;
    qint64 size;
    QDateTime date;
    bool found;
  } cases[] = {
      {"the same picture", "QV410\nHOLIDAY", "/DCIM/100QV410/CIMG0001.JPG", 1000, taken, true},
      {"another date", "QV410\nHOLIDAY", "/DCIM/100QV410/CIMG0001.JPG", 1000, taken.addSecs(1),
       false},
      {"another size", "QV410\nHOLIDAY", "/DCIM/100QV410/CIMG0001.JPG", 1001, taken, false},
      {"another path", "QV410\nHOLIDAY", "/DCIM/100QV410/CIMG0002.JPG", 1000, taken, false},
      {"another camera", "QV460\nHOLIDAY", "/DCIM/100QV410/CIMG0001.JPG", 1000, taken, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cache.SetCamera(c.camera);
    const QImage found = cache.Find(c.path, c.size, c.date);
    EXPECT_EQ(!found.isNull(), c.found);
    if (c.found) {
      EXPECT_EQ(found.convertToFormat(QImage::Format_RGB888), Filled(Qt::red));
    }
  }

  // A picture taken again under the same name and size: its new thumbnail replaces the old one,
  // which is what is shown before the camera tells the date.
  cache.SetCamera("QV410\nHOLIDAY");
  ASSERT_TRUE(cache.Store("/DCIM/100QV410/CIMG0001.JPG", 1000, taken.addDays(1), Filled(Qt::blue)));
  EXPECT_TRUE(cache.Find("/DCIM/100QV410/CIMG0001.JPG", 1000, taken).isNull());
  QDateTime date;
  const QImage latest = cache.FindAnyDate("/DCIM/100QV410/CIMG0001.JPG", 1000, &date);
  EXPECT_EQ(date, taken.addDays(1));
  EXPECT_EQ(latest.convertToFormat(QImage::Format_RGB888), Filled(Qt::blue));
  EXPECT_EQ(QDir(cache.Folder()).entryList(QDir::Files).size(), 1);
}

TEST(ThumbnailCache, AFolderThatCannotBeWrittenKeepsNothing) {
  qvtest::ScratchDir scratch;
  const QString root = QString::fromStdString((scratch.path() / "cache").string());
  QFile blocker(root);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder would go
  blocker.close();
  ThumbnailCache cache(root);
  cache.SetCamera("QV410\n");
  EXPECT_FALSE(cache.Store("/DCIM/100QV410/CIMG0001.JPG", 1000, {}, Filled(Qt::red)));
  EXPECT_TRUE(cache.Find("/DCIM/100QV410/CIMG0001.JPG", 1000, {}).isNull());
}

}  // namespace
