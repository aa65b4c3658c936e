#include "fwloader/shell/progress_wnd.h"

#include <cstdio>

#include <QLabel>
#include <QPainter>
#include <QWindow>

#include "fwloader/protocol/transfer.h"
#include "fwloader/shell/resources.h"
#include "fwloader/shell/templates.h"
#include "fwloader/shell/window_events.h"
#include "fwloader/workflow/strings.h"
#include "fwloader/workflow/updater.h"

namespace fwl {
namespace {

// The strip's glyphs: a digit d is 8 pixels wide from x 8d, the percent sign (drawn for ':')
// 12 pixels wide from x 80; the top 10 rows.
constexpr int kGlyphRows = 10;
constexpr int kDigitWidth = 8;
constexpr int kPercentX = 80;
constexpr int kPercentWidth = 12;
// How long the new window may take to appear on the display.
constexpr uint32_t kExposeWaitMilliseconds = 2000;
// How long a file's result stays on the screen before the next file or the failure message.
constexpr uint32_t kResultMilliseconds = 1000;


}  // namespace

CProgressWnd::CProgressWnd(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), CWnd(this) {
  setWindowTitle(QString::fromLatin1(LoadString(kStrTitle)));
  setModal(false);
  const DialogTemplate* tmpl = FindDialogTemplate(kTemplateProgress);
  const QFont font = MakeTemplateFont(tmpl->face, tmpl->points);
  setFont(font);
  const DialogBaseUnits units = MeasureBaseUnits(font);
  setFixedSize(MapDialogRect(units, 0, 0, tmpl->cx, tmpl->cy).size());
  const DialogControl& text = tmpl->controls[0];
  m_pText = new QLabel(this);
  m_pText->setTextFormat(Qt::PlainText);
  m_pText->setWordWrap(true);
  m_pText->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  m_pText->setGeometry(MapDialogRect(units, text.x, text.y, text.cx, text.cy));

  m_image = QImage(size(), QImage::Format_RGB32);
  m_image.fill(palette().color(QPalette::Window));
  if (theUpdater) theUpdater->CenterDialog(this);
  show();
  // ShowProgress draws straight onto the window while the transfer holds the thread, so the
  // window must be on the screen before the first call: on a display server it is drawn only
  // once it is exposed. No user input is handled while waiting.
  if (QWindow* handle = windowHandle())
    HandleWindowEventsFor(kExposeWaitMilliseconds, [handle] { return handle->isExposed(); });
}

void CProgressWnd::DestroyWindow() { hide(); }

void CProgressWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, m_image);
}

void CProgressWnd::ShowProgress(int32_t phase, int32_t percent, const char* text) {
  if (text) m_pText->setText(QString::fromLatin1(text));
  const int16_t pct = int16_t(percent);
  const int b = height() - 30;

  QPainter painter(&m_image);
  if (!painter.isActive()) return;
  // Frame (9, B-1)-(311, B+19): a black outline, white inside.
  painter.fillRect(QRect(QPoint(9, b - 1), QPoint(310, b + 18)), QColor(0, 0, 0));
  painter.fillRect(QRect(QPoint(10, b), QPoint(309, b + 17)), QColor(255, 255, 255));
  // Bar (10, B)-(10 + 3 percent, B + 18).
  if (pct > 0) painter.fillRect(QRect(10, b, 3 * pct, 18), QColor(0, 0, 255));

  // Percentage: the glyphs of "%d:", at most four, combined by exclusive or.
  const CBitmap* digits = theUpdater && theUpdater->m_bDigitsLoaded ? theUpdater->m_pDigits : nullptr;
  if (digits) {
    if (digits != m_pDigitsSource) {
      m_digits = ToQImage(*digits);
      m_pDigitsSource = digits;
    }
    char number[16];
    std::snprintf(number, sizeof number, "%d:", int(pct));
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (int i = 0; i < 4 && number[i]; ++i) {
      const char c = number[i];
      const int x = 140 + 8 * i;
      if (c >= '0' && c <= '9')
        painter.drawImage(QPoint(x, b + 3), m_digits, QRect(kDigitWidth * (c - '0'), 0, kDigitWidth, kGlyphRows));
      else if (c == ':')
        painter.drawImage(QPoint(x, b + 3), m_digits, QRect(kPercentX, 0, kPercentWidth, kGlyphRows));
    }
  }
  painter.end();
  repaint();

  if (m_onDrawn) m_onDrawn(phase, percent, text);
  // The result stays a second on the screen; the window system's events are handled
  // meanwhile, so that the desktop sees a live program.
  if (phase == kProgressDone || phase == kProgressFailed) HandleWindowEventsFor(kResultMilliseconds);
}

}  // namespace fwl
