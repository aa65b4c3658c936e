// The main window: the nested background copies and the status text in the information bar.
#include <QImage>
#include <QPainter>

#include "fwloader/shell/main_frame.h"
#include "fwloader/shell/resources.h"
#include "fwloader/workflow/updater.h"
#include "shell_fixture.h"

namespace shelltest {
namespace {

// The view's copies are drawn from the largest to the smallest, each inset 8 pixels at the sides
// and 6 at top and bottom from the one before, and they stop before a copy would be 640 x 480 or
// smaller.
TEST(BackgroundRects, NestedCopiesShrinkUntilThePictureWouldNotFit) {
  const std::vector<QRect> large = fwl::BackgroundRects(1024, 768);
  // Widths run from 1024 down to 656 in steps of 16, so (1024 - 656) / 16 + 1 = 24 copies; the
  // next would be 640 wide, which is no longer larger than the picture.
  ASSERT_EQ(large.size(), 24u);
  EXPECT_EQ(large.front(), QRect(0, 0, 1024, 768));
  EXPECT_EQ(large[1], QRect(8, 6, 1008, 756));
  EXPECT_EQ(large.back(), QRect(184, 138, 656, 492));  // the last still wider than 640 and taller than 480

  // Both sides must exceed the picture's size: an equal size, or a height of only 480, yields no
  // copy, while 641 x 481 yields itself alone.
  EXPECT_TRUE(fwl::BackgroundRects(640, 480).empty());
  EXPECT_TRUE(fwl::BackgroundRects(1024, 480).empty());
  EXPECT_EQ(fwl::BackgroundRects(641, 481).size(), 1u);
}

TEST(Resources, BitmapsHaveTheirSizesAndTheStripItsColours) {
  fwl::CBitmap background, digits;
  ASSERT_TRUE(fwl::LoadResourceBitmap(fwl::kBitmapBackground, &background));
  EXPECT_EQ(background.width, 640);
  EXPECT_EQ(background.height, 480);
  ASSERT_TRUE(fwl::LoadResourceBitmap(fwl::kBitmapDigits, &digits));
  ASSERT_EQ(digits.width, 96);
  ASSERT_EQ(digits.height, 16);
  // Yellow glyph pixels in every cell's top ten rows, black everywhere else.
  for (int cell = 0; cell < 11; ++cell) {
    // Cells 0 to 9 are 8 pixels wide; cell 10 starts at x 80 and is 12 wide, ending at 92 of the
    // strip's 96 columns.
    const int left = 8 * cell, width = cell == 10 ? 12 : 8;
    int yellow = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = left; x < left + width; ++x) {
        // The pixels are stored row by row, 96 to a row.
        const uint32_t p = digits.pixels[size_t(y) * 96 + x];
        EXPECT_TRUE(p == 0 || (p == 0xFFFF00 && y < 10)) << cell << " " << x << "," << y;
        yellow += p == 0xFFFF00;
      }
    EXPECT_GT(yellow, 10) << "cell " << cell;
  }
  fwl::CBitmap none;
  // An id that names no bitmap makes the load return false.
  EXPECT_FALSE(fwl::LoadResourceBitmap(110, &none));
}

using ViewTest = UpdaterTest;

// The fixture's updater supplies the picture that DrawBackground uses.
TEST_F(ViewTest, PaintsThePictureOnlyWhenTheViewIsLarger) {
  const fwl::CBitmap& picture = *m_updater.m_pBackground;
  for (QSize size : {QSize(640, 480), QSize(1024, 768)}) {
    fwl::CMirnView view(nullptr);
    view.resize(size);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    view.DrawBackground(painter);
    painter.end();
    if (size.width() == 640) {
      int white = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) white += image.pixel(x, y) == 0xFFFFFFFF;
      // A view no larger than the picture gets no copies, and every pixel is expected to be white.
      EXPECT_EQ(white, 640 * 480);
    } else {
      // The innermost copy is drawn last: its corners show the picture's corners.
      EXPECT_EQ(image.pixel(184, 138) & 0xFFFFFF, picture.pixels[0]);
      // 184 + 655 and 138 + 491 are the last column and row of the 656 x 492 copy; 479 * 640 + 639
      // is the picture's bottom-right pixel. The mask drops the alpha byte that QImage adds.
      EXPECT_EQ(image.pixel(184 + 655, 138 + 491) & 0xFFFFFF, picture.pixels[479 * 640 + 639]);
      // The outermost copy's corner is not covered by any smaller copy, so it still shows the
      // picture's first pixel.
      EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, picture.pixels[0]);
    }
  }
}

// Dark pixels in the bar's text area, above its bottom border.
int TextPixels(fwl::CInfoBar* bar) {
  const QImage image = bar->grab().toImage();
  int dark = 0;
  for (int y = fwl::CInfoBar::kTextY; y < image.height() - 2; ++y)
    for (int x = fwl::CInfoBar::kTextX; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 96;
  return dark;
}

TEST(InfoBar, ShowsTheStatusTextAndNothingWhenItIsEmpty) {
  fwl::CMainFrame frame;
  // Building the frame registers its own information bar with the updater.
  ASSERT_EQ(fwl::theUpdater->m_pInfoBar, frame.GetInfoBar());
  EXPECT_EQ(fwl::theUpdater->m_strStatus, "Select the communication port. ");
  EXPECT_EQ(frame.windowTitle().toStdString(), "ORVIK QV410/QV460 Camera Update Software");
  EXPECT_GT(TextPixels(frame.GetInfoBar()), 50);

  fwl::theUpdater->SetStatus(fwl::kStatusCameraInfo);  // the camera is not known yet
  // While the camera is unknown, the camera-information status is empty, and the bar draws no
  // text.
  EXPECT_EQ(fwl::theUpdater->m_strStatus, "");
  EXPECT_EQ(TextPixels(frame.GetInfoBar()), 0);

  // Once the camera is marked known and its id and version are set, the same status yields text.
  fwl::theUpdater->m_bCameraKnown = 1;
  std::snprintf(fwl::theUpdater->m_szCameraId, sizeof fwl::theUpdater->m_szCameraId, "QV410-0001");
  std::memcpy(fwl::theUpdater->m_szVersion, "1050", 4);
  fwl::theUpdater->SetStatus(fwl::kStatusCameraInfo);
  EXPECT_GT(TextPixels(frame.GetInfoBar()), 100);
  // The text starts at x 2: nothing to the left of it.
  const QImage image = frame.GetInfoBar()->grab().toImage();
  for (int y = 0; y < image.height() - 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_GE(qGray(image.pixel(x, y)), 96);
}

TEST(InfoBar, FrameOwnsTheUpdaterForItsLifetime) {
  {
    fwl::CMainFrame frame;
    EXPECT_NE(fwl::theUpdater, nullptr);
    // The close command reports that it was handled; an id the frame does not handle returns
    // false.
    EXPECT_TRUE(frame.OnCommand(fwl::ID_CLOSE_APP));
    EXPECT_FALSE(frame.OnCommand(0x8004));
  }
  // When the frame is destroyed, the updater is gone too.
  EXPECT_EQ(fwl::theUpdater, nullptr);
}

}  // namespace
}  // namespace shelltest
