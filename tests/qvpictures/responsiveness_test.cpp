// The window keeps answering while the grid of a 100-picture card fills over a line paced at
// 57600 bit/s: the longest gap between the ticks of a 5 ms timer on the window's thread is the
// longest the window went without handling its events. A few minutes long: it runs when
// QVPICTURES_MEASURE is set, and prints its figures.
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "qvpictures/window_fixture.h"
#include "tools/qvpictures/import_dialog.h"

namespace picturestest {
namespace {

TEST_F(PicturesWindow, WindowKeepsAnsweringDuringAPacedFill) {
  if (std::getenv("QVPICTURES_MEASURE") == nullptr)
    GTEST_SKIP() << "set QVPICTURES_MEASURE to measure";
  MakeCamera(100);
  Serve({"--throttle"});
  OpenWindow();
  // The window's first showing (fonts, style) is not what is measured.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  QTest::qWait(300);
  QElapsedTimer clock;
  qint64 last = 0, longest = 0, longestAt = 0, firstScreen = -1;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    if (now - last > longest) {
      longest = now - last;
      longestAt = now;
    }
    last = now;
    if (firstScreen < 0 && window_->Model()->PictureCount() == 100) {
      const QStringList seen = window_->Grid()->VisiblePaths();
      bool all = !seen.isEmpty();
      for (const QString& p : seen) all = all && !window_->Model()->ThumbnailOf(p).isNull();
      if (all) firstScreen = now;
    }
  });
  clock.start();
  tick.start(5);
  // The machine's own share first: the same timer with the window idle, as long as the fill's
  // first screen takes.
  QTest::qWait(30000);
  const qint64 idleLongest = longest;
  longest = 0;
  clock.restart();
  last = 0;
  Connect();
  ASSERT_TRUE(WaitIdle(900000));
  const qint64 whole = clock.elapsed();
  EXPECT_EQ(window_->Model()->PictureCount(), 100);
  std::printf("idle window: longest gap %lld ms over 30 s\n", static_cast<long long>(idleLongest));
  std::printf(
      "first screen %.1f s, whole grid %.1f s, longest gap in event handling %lld ms (ending at "
      "%.2f s)\n",
      firstScreen / 1000.0, whole / 1000.0, static_cast<long long>(longest), longestAt / 1000.0);
  EXPECT_LE(longest, 50);
}

// The same timer during an import of a 12-picture card at 57600 bit/s (after its grid has
// filled), with the import's wire efficiency: the bytes written over the seconds the import took
// at 5760 bytes a second.
TEST_F(PicturesWindow, WindowKeepsAnsweringDuringAPacedImport) {
  if (std::getenv("QVPICTURES_MEASURE") == nullptr)
    GTEST_SKIP() << "set QVPICTURES_MEASURE to measure";
  MakeCamera(12);
  Serve({"--throttle"});
  OpenWindow();
  window_->SetImportFolder(QString::fromStdString((dir_ / "imported").string()));
  Connect();
  ASSERT_TRUE(WaitIdle(300000));
  QTest::qWait(300);
  QElapsedTimer clock;
  // The progress window's first showing, in the first half second, is counted apart.
  qint64 last = 0, longest = 0, opening = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    qint64& kept = now < 500 ? opening : longest;
    kept = std::max(kept, now - last);
    last = now;
  });
  clock.start();
  tick.start(5);
  QTest::mouseClick(window_->ImportNewButton(), Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !window_->Busy() && !window_->Importing()->Running(); }, 600000));
  const qint64 took = clock.elapsed();
  qint64 bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "imported"))
    if (e.is_regular_file()) bytes += qint64(e.file_size());
  std::printf("import of %lld bytes in %.1f s: %.1f %% of the wire; longest gap in event handling "
              "%lld ms (%lld ms while the progress window first showed)\n",
              static_cast<long long>(bytes), took / 1000.0, 100.0 * bytes / (took / 1000.0 * 5760),
              static_cast<long long>(longest), static_cast<long long>(opening));
  EXPECT_LE(longest, 50);
}

}  // namespace
}  // namespace picturestest
