// The card's pictures as the grid shows them: grouped by folder (each folder a heading row of its
// own, not selectable), sorted by date or name inside a folder, each with its thumbnail once it
// came, its name, date and a mark when it has a clip.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QVector>

#include "tools/qvpictures/camera_worker.h"

namespace qvpictures {

class PictureModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { kPathRole = Qt::UserRole + 1, kHeadingRole, kClipRole, kThumbnailStateRole };
  enum class Order { kDate, kName };
  enum class ThumbnailState { kWaiting, kShown, kFailed };

  using QAbstractListModel::QAbstractListModel;

  void SetPictures(const QVector<CardItem>& pictures);
  void Clear();
  void SetDate(const QString& path, const QDateTime& date, bool hasClip);
  // A null image marks a thumbnail that could not be had.
  void SetThumbnail(const QString& path, const QImage& image);
  void RemovePicture(const QString& path);
  void SetOrder(Order order);
  // Sorts again when dates came since that may change the order by date.
  void Resort();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // The row of a picture, -1 for none; the picture paths in the grid's order.
  int RowOf(const QString& path) const;
  QStringList PathsInOrder() const;
  int PictureCount() const { return int(pictures_.size()); }
  QImage ThumbnailOf(const QString& path) const;
  QDateTime DateOf(const QString& path) const;

 private:
  struct Picture {
    CardItem item;
    QDateTime date;
    bool hasClip = false;
    QImage thumbnail;
    ThumbnailState state = ThumbnailState::kWaiting;
  };
  struct Row {
    QString heading;  // a folder's heading row when not empty
    int picture = -1;
  };
  void Rebuild();
  void Changed(const QString& path);

  QVector<Picture> pictures_;
  QHash<QString, int> byPath_;  // picture index by path
  QVector<Row> rows_;
  QHash<QString, int> rowOf_;
  Order order_ = Order::kDate;
  bool orderStale_ = false;  // dates came that the order by date does not show yet
};

// The folder of a camera path ("/DCIM/100QV410") and its name ("CIMG0001.JPG").
QString FolderOf(const QString& path);
QString NameOf(const QString& path);

}  // namespace qvpictures
