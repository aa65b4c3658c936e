// The window keeps answering while the grid of a 100-picture card fills over a line paced at
// 57600 bit/s: the longest gap between the ticks of a 5 ms timer on the window's thread is the
// longest the window went without handling its events. A few minutes long: it runs when
// QVPICTURES_MEASURE is set, and prints its figures.
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "qvpictures/window_fixture.h"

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

}  // namespace
}  // namespace picturestest
