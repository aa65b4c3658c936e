/*
 * Draws the picture grid and reports which pictures are in view. The delegate tells heading rows
 * from picture rows by whether the model gives a heading value, sizing headings to the viewport's
 * width and pictures to a fixed cell. The view lays cells out left to right with wrapping, so a
 * full-width heading takes its own line. After scrolling or resizing settles, the view emits
 * ViewChanged, and VisiblePaths then lists the picture rows whose cells meet the viewport.
 */
#include "tools/qvpictures/grid_view.h"

#include <QPainter>
#include <QScrollBar>

#include "tools/qvpictures/picture_model.h"

namespace qvpictures {

QSize GridDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  if (index.data(PictureModel::kHeadingRole).isValid()) {
    const QWidget* view = option.widget;
    // A heading spans the viewport less 12 pixels, never narrower than a cell: a 500-pixel
    // viewport gives 488. Without a view it falls back to 400.
    const int width = view ? qobject_cast<const QListView*>(view)->viewport()->width() - 12 : 400;
    return {std::max(width, kCellWidth), option.fontMetrics.height() + 14};
  }
  return {kCellWidth, kCellHeight};
}

void GridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
  const QVariant heading = index.data(PictureModel::kHeadingRole);
  // Rows without a heading are pictures.
  if (!heading.isValid()) return PaintPicture(painter, option, index);
  painter->save();
  QFont bold = option.font;
  bold.setBold(true);
  painter->setFont(bold);
  painter->setPen(option.palette.color(QPalette::WindowText));
  // The text sits on the bottom edge, 4 pixels in from each side, with a line drawn under it.
  const QRect r = option.rect.adjusted(4, 0, -4, 0);
  painter->drawText(r, Qt::AlignLeft | Qt::AlignBottom, heading.toString());
  painter->setPen(option.palette.color(QPalette::Mid));
  painter->drawLine(r.bottomLeft(), r.bottomRight());
  painter->restore();
}

void GridDelegate::PaintPicture(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  painter->save();
  // The cell is inset 2 pixels, so a 124-wide cell gives 120, and the 96-pixel box below is placed
  // 12 pixels in and 4 below the top.
  const QRect cell = option.rect.adjusted(2, 2, -2, -2);
  if (option.state & QStyle::State_Selected) painter->fillRect(cell, option.palette.highlight());
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(option.palette.color(QPalette::Highlight).darker(), 2));
    painter->drawRect(cell.adjusted(1, 1, -1, -1));
  }
  const QRect box(cell.left() + (cell.width() - kThumbnailSide) / 2, cell.top() + 4, kThumbnailSide,
                  kThumbnailSide);
  const QImage image = index.data(Qt::DecorationRole).value<QImage>();
  const auto state =
      PictureModel::ThumbnailState(index.data(PictureModel::kThumbnailStateRole).toInt());
  if (!image.isNull()) {
    // Scaled to fit the box, keeping proportions, and centred: a 160 by 120 thumbnail becomes 96
    // by 72, with 12 pixels above and below.
    const QSize size = image.size().scaled(box.size(), Qt::KeepAspectRatio);
    const QRect target(box.left() + (box.width() - size.width()) / 2,
                       box.top() + (box.height() - size.height()) / 2, size.width(), size.height());
    painter->drawImage(target, image);
  } else {
    // With no image yet, a dashed frame is drawn 8 pixels in; a failed thumbnail also gets a cross
    // from corner to corner.
    painter->setPen(QPen(option.palette.color(QPalette::Mid), 1, Qt::DashLine));
    painter->drawRect(box.adjusted(8, 8, -8, -8));
    if (state == PictureModel::ThumbnailState::kFailed) {
      painter->drawLine(box.adjusted(8, 8, -8, -8).topLeft(),
                        box.adjusted(8, 8, -8, -8).bottomRight());
      painter->drawLine(box.adjusted(8, 8, -8, -8).topRight(),
                        box.adjusted(8, 8, -8, -8).bottomLeft());
    }
  }
  const bool selected = option.state & QStyle::State_Selected;
  painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  // The caption fills the cell below the box.
  const QRect text(cell.left(), box.bottom() + 2, cell.width(), cell.bottom() - box.bottom() - 2);
  painter->drawText(text, Qt::AlignHCenter | Qt::AlignTop, index.data(Qt::DisplayRole).toString());
  if (index.data(PictureModel::kClipRole).toBool()) {
    // An 18-pixel square on mostly opaque white in the box's bottom-right corner marks a picture
    // with a clip.
    const QRect mark(box.right() - 18, box.bottom() - 18, 18, 18);
    painter->fillRect(mark, QColor(255, 255, 255, 200));
    painter->setPen(Qt::black);
    painter->drawText(mark, Qt::AlignCenter, QString::fromUtf8("\u266A"));
  }
  painter->restore();
}

GridView::GridView(QWidget* parent) : QListView(parent) {
  // List mode flowing left to right with wrapping, together with non-uniform sizes, lets
  // full-width headings sit among fixed cells.
  setViewMode(QListView::ListMode);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(false);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSpacing(2);
  setItemDelegate(new GridDelegate(this));
  // Single-shot and restarted on every scroll or resize, so ViewChanged fires once, 80 ms after
  // the last.
  settle_.setSingleShot(true);
  settle_.setInterval(80);
  connect(&settle_, &QTimer::timeout, this, &GridView::ViewChanged);
}

void GridView::resizeEvent(QResizeEvent* event) {
  QListView::resizeEvent(event);
  // The headings span the width: their size changes with it.
  doItemsLayout();
  settle_.start();
}

void GridView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  settle_.start();
}

QStringList GridView::VisiblePaths() const {
  QStringList paths;
  if (model() == nullptr) return paths;
  const QRect seen = viewport()->rect();
  // Every row is checked; heading rows have no path and are left out.
  for (int row = 0; row < model()->rowCount(); ++row) {
    const QModelIndex index = model()->index(row, 0);
    const QString path = index.data(PictureModel::kPathRole).toString();
    if (!path.isEmpty() && visualRect(index).intersects(seen)) paths << path;
  }
  return paths;
}

}  // namespace qvpictures
