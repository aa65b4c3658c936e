// The progress window's drawing, pixel by pixel on its client-area image.
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include "fwloader/protocol/transfer.h"
#include "fwloader/shell/progress_wnd.h"
#include "shell_fixture.h"

namespace shelltest {
namespace {

constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlue = 0xFF0000FF;

class ProgressTest : public UpdaterTest {
 protected:
  ProgressTest() : m_window(nullptr) {}

  // The strip pixel a glyph cell shows at (x, y) of the window for the text "%d:", or false
  // when no glyph covers it.
  bool GlyphIsYellow(int percent, int x, int y, bool* covered) const {
    char text[16];
    std::snprintf(text, sizeof text, "%d:", percent);
    *covered = false;
    const int row = y - (Bottom() + 3);
    if (row < 0 || row >= 10) return false;
    for (int i = 0; i < 4 && text[i]; ++i) {
      const int left = 140 + 8 * i;
      const bool percentSign = text[i] == ':';
      const int width = percentSign ? 12 : 8;
      if (x < left || x >= left + width) continue;
      *covered = true;
      const int stripX = (percentSign ? 80 : 8 * (text[i] - '0')) + (x - left);
      return (m_updater.m_pDigits->pixels[size_t(row) * 96 + stripX] & 0xFFFFFF) == 0xFFFF00;
    }
    return false;
  }

  int Bottom() const { return m_window.height() - 30; }

  // What the frame shows at (x, y): outline, bar or white, with the glyphs combined by
  // exclusive or when the strip is loaded.
  QRgb Expected(int percent, int x, int y, bool digits) const {
    const int b = Bottom();
    if (x == 9 || x == 310 || y == b - 1 || y == b + 18) return kBlack;
    QRgb colour = x < 10 + 3 * percent ? kBlue : kWhite;
    bool covered = false;
    if (digits && GlyphIsYellow(percent, x, y, &covered)) colour = colour == kBlue ? kWhite : kBlue;
    return colour;
  }

  void ExpectFrame(int percent, bool digits) {
    const QImage& image = m_window.GetClientImage();
    const int b = Bottom();
    int mismatches = 0;
    for (int y = b - 1; y <= b + 18; ++y)
      for (int x = 9; x <= 310 && x < image.width(); ++x)
        if (image.pixel(x, y) != Expected(percent, x, y, digits) && ++mismatches <= 5)
          ADD_FAILURE() << "percent " << percent << " pixel (" << x << ", " << y - b << " from B): "
                        << std::hex << image.pixel(x, y) << " expected " << Expected(percent, x, y, digits);
  }

  fwl::CProgressWnd m_window;
};

TEST_F(ProgressTest, ClientAreaComesFromTheTemplate) {
  // Template 108 is 213 x 42 dialog units of Arial 8; the frame needs B + 19 rows.
  ASSERT_TRUE(m_updater.m_bDigitsLoaded);
  EXPECT_EQ(m_window.GetClientImage().size(), m_window.size());
  EXPECT_GE(m_window.height(), 49);
  EXPECT_TRUE(m_window.isVisible());
  EXPECT_FALSE(m_window.isModal());
}

TEST_F(ProgressTest, DrawsFrameBarAndPercentageAsTheyShould) {
  for (int percent : {0, 45, 100}) {
    SCOPED_TRACE(percent);
    m_window.ShowProgress(fwl::kProgressRunning, percent, "Downloading firmware 2/4 ...");
    EXPECT_EQ(m_window.GetTextControl()->text().toStdString(), "Downloading firmware 2/4 ...");
    ExpectFrame(percent, true);
  }
}

// Named pixels, so that the model above cannot hide a fault it shares with the window.
TEST_F(ProgressTest, BarEndsAtThreePixelsAPercentAndGlyphsInvertBoth) {
  const QImage& image = m_window.GetClientImage();
  const int b = Bottom();
  m_window.ShowProgress(fwl::kProgressRunning, 45, nullptr);
  EXPECT_EQ(image.pixel(144, b + 15), kBlue);  // below the glyphs: the bar's last column
  EXPECT_EQ(image.pixel(145, b + 15), kWhite);
  // Row 5 of the strip's "4" is a full bar from x 33 to 38: window x 141..146 at B + 8.
  for (int x = 141; x <= 144; ++x) EXPECT_EQ(image.pixel(x, b + 8), kWhite) << x;
  for (int x = 145; x <= 146; ++x) EXPECT_EQ(image.pixel(x, b + 8), kBlue) << x;

  m_window.ShowProgress(fwl::kProgressRunning, 0, nullptr);
  EXPECT_EQ(image.pixel(10, b), kWhite);
  EXPECT_EQ(image.pixel(141, b + 8), kBlue);  // the "0" drawn blue over white
  EXPECT_EQ(image.pixel(143, b + 8), kWhite);  // inside the "0"

  m_window.ShowProgress(fwl::kProgressRunning, 100, nullptr);
  EXPECT_EQ(image.pixel(10, b), kBlue);
  EXPECT_EQ(image.pixel(309, b + 17), kBlue);
  EXPECT_EQ(image.pixel(9, b + 17), kBlack);
  EXPECT_EQ(image.pixel(143, b + 8), kWhite);  // the "1" drawn white over blue
}

TEST_F(ProgressTest, WithoutTheDigitStripNoGlyphIsDrawn) {
  m_updater.m_bDigitsLoaded = 0;
  for (int percent : {0, 45}) {
    SCOPED_TRACE(percent);
    m_window.ShowProgress(fwl::kProgressRunning, percent, nullptr);
    ExpectFrame(percent, false);
  }
}

// After a completed or failed file the result stays a second on the millisecond clock, and
// the window system's events are handled meanwhile (the window repaints, the desktop's pings
// are answered).
TEST_F(ProgressTest, WaitsASecondAfterDoneAndFailedHandlingEvents) {
  static uint32_t now;
  static int reads;
  const fwl::MillisecondClock previous = fwl::SetMillisecondClock([] {
    ++reads;
    return now += 100;
  });
  for (int32_t phase : {fwl::kProgressStart, fwl::kProgressRunning, fwl::kProgressDone, fwl::kProgressFailed}) {
    now = 0;
    reads = 0;
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    m_window.ShowProgress(phase, 100, nullptr);
    const bool waits = phase == fwl::kProgressDone || phase == fwl::kProgressFailed;
    EXPECT_EQ(reads >= 10, waits) << "phase " << phase << " read the clock " << reads << " times";
    EXPECT_EQ(handled, waits) << "phase " << phase;
    QCoreApplication::processEvents();
  }
  fwl::SetMillisecondClock(previous);
}

}  // namespace
}  // namespace shelltest
