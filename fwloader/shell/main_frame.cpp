/*
 * Builds the main window and drives the single update run. The constructor lays out the
 * information bar above the view, creates the global theUpdater (through the watcher's wrapper
 * when one is given) and registers the frame for GetMainFrame. The view's first paint starts a
 * timer. Its handler kills the timer, runs the whole update synchronously, brackets it with
 * SetUpdating and the watcher callbacks, then sends ID_CLOSE_APP. While m_bUpdating is set, that
 * command and the window's close button are ignored, so the program ends only after RunUpdate has
 * returned.
 */
#include "fwloader/shell/main_frame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QShortcut>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "fwloader/shell/dialog_units.h"
#include "fwloader/shell/resources.h"
#include "fwloader/shell/shell_ui.h"
#include "fwloader/shell/templates.h"
#include "fwloader/workflow/strings.h"
#include "fwloader/workflow/updater.h"

namespace fwl {
namespace {

// Set by the constructor and cleared by the destructor only if it still points at that frame.
CMainFrame* g_pMainFrame = nullptr;

// The background picture's size; BackgroundRects stops shrinking once a rectangle is no larger
// than this.
constexpr int kPictureWidth = 640;
constexpr int kPictureHeight = 480;


}  // namespace

CMainFrame* GetMainFrame() { return g_pMainFrame; }

// ---- CInfoBar ------------------------------------------------------------------------------------

CInfoBar::CInfoBar(QWidget* parent) : QWidget(parent) {
  const DialogTemplate* tmpl = FindDialogTemplate(kTemplateInfoBar);
  const DialogBaseUnits units = MeasureBaseUnits(MakeTemplateFont(tmpl->face, tmpl->points));
  // The template's height and a two-pixel border below it.
  setFixedHeight(MapDialogRect(units, 0, 0, tmpl->cx, tmpl->cy).height() + 2);
  setAutoFillBackground(true);
}

void CInfoBar::paintEvent(QPaintEvent*) {
  CShellUi::PaintScope scope;
  QPainter painter(this);
  // The two bottom rows, dark above light, are the two pixels added to the bar's height in the
  // constructor.
  const int bottom = height() - 1;
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawLine(0, bottom - 1, width() - 1, bottom - 1);
  painter.setPen(palette().color(QPalette::Light));
  painter.drawLine(0, bottom, width() - 1, bottom);
  if (theUpdater && !theUpdater->m_strStatus.empty()) {
    painter.setPen(QColor(0, 0, 0));
    painter.setFont(QGuiApplication::font());
    const QFontMetrics metrics(painter.font());
    // The baseline is kTextY plus the ascent, so the text's top sits at kTextY in the application
    // font, not the template's.
    painter.drawText(QPoint(kTextX, kTextY + metrics.ascent()),
                     QString::fromLatin1(theUpdater->m_strStatus.c_str()));
  }
}

// ---- CMirnView -----------------------------------------------------------------------------------

std::vector<QRect> BackgroundRects(int width, int height) {
  std::vector<QRect> rects;
  // For example, an 800 x 600 view gives ten rectangles, from 800 x 600 down to 656 x 492. The
  // next one, 640 x 480, fails the test.
  QRect r(0, 0, width, height);
  // Both sides must exceed the picture, so a view 640 wide or 480 high gets no copies and stays
  // white.
  while (r.width() > kPictureWidth && r.height() > kPictureHeight) {
    rects.push_back(r);
    r.adjust(8, 6, -8, -6);
  }
  return rects;
}

CMirnView::CMirnView(QWidget* parent) : QWidget(parent), CWnd(this) {
  // Opaque painting fits because DrawBackground fills the whole rectangle with white first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CMirnView::DrawBackground(QPainter& painter) {
  painter.fillRect(rect(), QColor(255, 255, 255));
  const CBitmap* picture = theUpdater ? theUpdater->m_pBackground : nullptr;
  if (!picture) return;
  // The conversion is cached by pointer and redone only when the updater's bitmap pointer changes.
  if (picture != m_pBackgroundSource) {
    m_background = ToQImage(*picture);
    m_pBackgroundSource = picture;
  }
  // Each copy is hidden by the next but for its 8- and 6-pixel rim, so only the rims and the
  // innermost copy are painted; the result is that of painting every copy whole in turn.
  const std::vector<QRect> rects = BackgroundRects(width(), height());
  for (size_t i = 0; i < rects.size(); ++i) {
    painter.save();
    // The innermost copy has no clip and is drawn whole.
    if (i + 1 < rects.size()) painter.setClipRegion(QRegion(rects[i]).subtracted(QRegion(rects[i + 1])));
    painter.drawImage(rects[i], m_background);
    painter.restore();
  }
}

void CMirnView::paintEvent(QPaintEvent*) {
  CShellUi::PaintScope scope;
  if (m_bFirstDraw && theUpdater) theUpdater->SetStatus(kStatusSelectPort);
  QPainter painter(this);
  DrawBackground(painter);
  if (m_bFirstDraw) {
    // The timer starts only after the first paint, so the update begins once the window is
    // visible.
    m_nStartTimer = startTimer(int(kStartTimerMs));
    m_bFirstDraw = 0;
  }
}

void CMirnView::timerEvent(QTimerEvent* event) {
  // Other timers, and any event arriving after the id was reset to 0, go to the base class.
  if (event->timerId() != m_nStartTimer || m_nStartTimer == 0) {
    QWidget::timerEvent(event);
    return;
  }
  // The timer is killed before the long RunUpdate, so it cannot fire again from event loops that
  // the dialogs run.
  killTimer(m_nStartTimer);
  m_nStartTimer = 0;
  CMainFrame* frame = GetMainFrame();
  IRunWatcher* watcher = frame ? frame->GetWatcher() : nullptr;
  if (watcher) watcher->OnUpdateStarting(frame);
  if (frame) frame->SetUpdating(true);
  if (theUpdater) theUpdater->RunUpdate(this);
  if (frame) frame->SetUpdating(false);
  if (watcher) watcher->OnUpdateEnded(frame);
  // The same path as Ctrl+Q; m_bUpdating is already false, so the program quits.
  if (frame) frame->OnCommand(ID_CLOSE_APP);
}

// ---- CMainFrame ----------------------------------------------------------------------------------

CMainFrame::CMainFrame(IRunWatcher* watcher)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_pWatcher(watcher) {
  g_pMainFrame = this;
  setWindowTitle(QString::fromLatin1(LoadString(kStrTitle)));
  resize(640, 400);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_pInfoBar = new CInfoBar(this);
  layout->addWidget(m_pInfoBar);
  m_pView = new CMirnView(this);
  layout->addWidget(m_pView, 1);

  m_pUi = new CShellUi(this);
  // Any wrapper returned by the watcher is what the updater uses for all its windows.
  theUpdater = new CUpdater(m_pWatcher ? m_pWatcher->WrapUi(m_pUi) : m_pUi);
  theUpdater->m_pInfoBar = m_pInfoBar;
  theUpdater->SetStatus(kStatusSelectPort);

  // Without a primary screen the frame keeps the 640 x 400 size set above.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) setGeometry(screen->availableGeometry());

  auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
  // Ctrl+Q goes through OnCommand, so it is ignored while an update runs.
  connect(quit, &QShortcut::activated, this, [this] { OnCommand(ID_CLOSE_APP); });
}

CMainFrame::~CMainFrame() {
  // The updater is deleted before m_pUi, which it may hold directly or through the watcher's
  // wrapper.
  delete theUpdater;
  theUpdater = nullptr;
  delete m_pUi;
  m_pUi = nullptr;
  if (g_pMainFrame == this) g_pMainFrame = nullptr;
}

bool CMainFrame::OnCommand(uint32_t id) {
  if (id != ID_CLOSE_APP) return false;
  // The update runs inside the view's timer handler; the frame goes when it has returned.
  if (m_bUpdating) return true;
  hide();
  QCoreApplication::quit();
  return true;
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  if (m_bUpdating) {
    // Ignoring the event keeps the window open while the update is still on the stack.
    event->ignore();
    return;
  }
  event->accept();
  QCoreApplication::quit();
}

}  // namespace fwl
