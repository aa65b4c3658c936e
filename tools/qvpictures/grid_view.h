// The grid of thumbnails: folder headings across the whole width, then the folder's pictures,
// each drawn with its thumbnail (a framed placeholder until it comes, a crossed one when it could
// not be had), its name, its date and a note mark when it has a clip.
#pragma once

#include <QListView>
#include <QStyledItemDelegate>
#include <QTimer>

namespace qvpictures {

class GridDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  static constexpr int kCellWidth = 124, kCellHeight = 136, kThumbnailSide = 96;

 private:
  void PaintPicture(QPainter* painter, const QStyleOptionViewItem& option,
                    const QModelIndex& index) const;
};

class GridView : public QListView {
  Q_OBJECT
 public:
  explicit GridView(QWidget* parent = nullptr);
  // The pictures whose cells are in view now, top to bottom.
  QStringList VisiblePaths() const;

 signals:
  // The pictures in view changed (after scrolling or resizing settled).
  void ViewChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  QTimer settle_;
};

}  // namespace qvpictures
