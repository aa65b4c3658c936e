/*
 * Keeps the card's pictures in one vector and derives from it the flat list of rows the grid
 * shows, with a heading row before each folder's pictures. Rebuild recomputes the path-to-index
 * hash, the sorted rows and the path-to-row hash together, and every change that moves or removes
 * a picture goes through it inside a model reset. Dates and thumbnails arrive per path afterwards
 * and only signal a change of that picture's row. A new date under the order by date only marks
 * the order stale, and Resort applies it later in one reset.
 */
#include "tools/qvpictures/picture_model.h"

#include <QPainter>
#include <algorithm>

namespace qvpictures {

// Everything before the last slash, e.g. "/DCIM/100QV410/CIMG0001.JPG" gives "/DCIM/100QV410". A
// slash at the start or no slash at all gives "/".
QString FolderOf(const QString& path) {
  const int slash = path.lastIndexOf('/');
  return slash <= 0 ? QString("/") : path.left(slash);
}

// With no slash, lastIndexOf gives -1, so mid(0) returns the whole path.
QString NameOf(const QString& path) { return path.mid(path.lastIndexOf('/') + 1); }

// Each picture starts with no date, no thumbnail and the waiting state. Its clip mark comes from
// whether the card item names a clip path.
void PictureModel::SetPictures(const QVector<CardItem>& pictures) {
  beginResetModel();
  pictures_.clear();
  for (const CardItem& item : pictures) {
    Picture p;
    p.item = item;
    p.hasClip = !item.clipPath.isEmpty();
    pictures_.push_back(p);
  }
  Rebuild();
  endResetModel();
}

void PictureModel::Clear() { SetPictures({}); }

// Returning early when nothing changed avoids a needless reset of every view.
void PictureModel::SetOrder(Order order) {
  if (order == order_) return;
  beginResetModel();
  order_ = order;
  Rebuild();
  endResetModel();
}

// SetDate sets the flag only for date changes under the order by date, so other calls cost
// nothing.
void PictureModel::Resort() {
  if (!orderStale_) return;
  orderStale_ = false;
  beginResetModel();
  Rebuild();
  endResetModel();
}

// The rows from the pictures: folders by name, each folder's pictures in the chosen order.
void PictureModel::Rebuild() {
  // Indices shift after a removal, so the hash is rebuilt each time. For a duplicate path, the
  // later index overwrites the earlier one.
  byPath_.clear();
  for (int i = 0; i < pictures_.size(); ++i) byPath_.insert(pictures_[i].item.path, i);
  QVector<int> order(pictures_.size());
  for (int i = 0; i < order.size(); ++i) order[i] = i;
  // Pictures sort by folder, then by date under the order by date when their dates differ, then by
  // name. The sort is stable, so full ties keep the vector's order.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    const Picture& x = pictures_[a];
    const Picture& y = pictures_[b];
    const QString fx = FolderOf(x.item.path), fy = FolderOf(y.item.path);
    if (fx != fy) return fx < fy;
    if (order_ == Order::kDate && x.date != y.date) return x.date < y.date;
    return NameOf(x.item.path) < NameOf(y.item.path);
  });
  rows_.clear();
  rowOf_.clear();
  QString folder;
  for (int i : order) {
    const QString f = FolderOf(pictures_[i].item.path);
    // A heading row goes in whenever the folder changes. Pictures in A (two) and B (one) give rows
    // [A, pic, pic, B, pic] with picture rows 1, 2 and 4.
    if (rows_.isEmpty() || f != folder) rows_.push_back({f, -1});
    folder = f;
    // The size before the push is the index the picture row is about to get.
    rowOf_.insert(pictures_[i].item.path, int(rows_.size()));
    rows_.push_back({{}, i});
  }
}

// Only that picture's row is redrawn; unknown paths are ignored.
void PictureModel::Changed(const QString& path) {
  const int row = RowOf(path);
  if (row >= 0) emit dataChanged(index(row), index(row));
}

void PictureModel::SetDate(const QString& path, const QDateTime& date, bool hasClip) {
  const auto found = byPath_.constFind(path);
  if (found == byPath_.constEnd()) return;
  Picture& p = pictures_[*found];
  if (p.date == date && p.hasClip == hasClip) return;
  // The row stays where it is until Resort is called.
  if (p.date != date && order_ == Order::kDate) orderStale_ = true;
  p.date = date;
  p.hasClip = hasClip;
  Changed(path);
}

void PictureModel::SetThumbnail(const QString& path, const QImage& image) {
  const auto found = byPath_.constFind(path);
  if (found == byPath_.constEnd()) return;
  Picture& p = pictures_[*found];
  // A thumbnail shown from the cache stays when the camera's own could not be read afterwards.
  if (image.isNull() && p.state == ThumbnailState::kShown) return;
  // A null image marks the thumbnail failed, so views can tell failed thumbnails from waiting
  // ones.
  p.thumbnail = image;
  p.state = image.isNull() ? ThumbnailState::kFailed : ThumbnailState::kShown;
  Changed(path);
}

// Removing shifts every later index, so all rows are rebuilt.
void PictureModel::RemovePicture(const QString& path) {
  const auto found = byPath_.constFind(path);
  if (found == byPath_.constEnd()) return;
  beginResetModel();
  pictures_.removeAt(*found);
  Rebuild();
  endResetModel();
}

// A flat list: a valid parent has no children.
int PictureModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

Qt::ItemFlags PictureModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Heading rows are enabled but cannot be selected.
  if (rows_[index.row()].picture < 0) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant PictureModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const Row& row = rows_[index.row()];
  if (row.picture < 0) {
    if (role == Qt::DisplayRole || role == kHeadingRole) return row.heading;
    if (role == Qt::AccessibleTextRole) return QString("Folder %1").arg(row.heading);
    return {};
  }
  const Picture& p = pictures_[row.picture];
  // An unread date gives an empty string, which leaves the display's second line blank and makes
  // the accessible text say the date is not read yet.
  const QString date = p.date.isValid() ? p.date.toString("yyyy-MM-dd HH:mm") : QString();
  switch (role) {
    case Qt::DisplayRole: return NameOf(p.item.path) + "\n" + date;
    case Qt::DecorationRole: return p.thumbnail;
    case Qt::ToolTipRole: return p.item.path;
    case Qt::AccessibleTextRole:
      return QString("%1, %2%3")
          .arg(NameOf(p.item.path), date.isEmpty() ? "date not read yet" : date,
               p.hasClip ? ", with a sound clip" : "");
    case kPathRole: return p.item.path;
    case kClipRole: return p.hasClip;
    case kThumbnailStateRole: return int(p.state);
    default: return {};
  }
}

// -1 for a path not in the model, which Changed uses to skip the signal.
int PictureModel::RowOf(const QString& path) const { return rowOf_.value(path, -1); }

// Heading rows are skipped, so the paths follow the grid's order from top to bottom.
QStringList PictureModel::PathsInOrder() const {
  QStringList paths;
  for (const Row& r : rows_)
    if (r.picture >= 0) paths << pictures_[r.picture].item.path;
  return paths;
}

QImage PictureModel::ThumbnailOf(const QString& path) const {
  const auto found = byPath_.constFind(path);
  return found == byPath_.constEnd() ? QImage() : pictures_[*found].thumbnail;
}

QDateTime PictureModel::DateOf(const QString& path) const {
  const auto found = byPath_.constFind(path);
  return found == byPath_.constEnd() ? QDateTime() : pictures_[*found].date;
}

}  // namespace qvpictures
