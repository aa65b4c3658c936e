// Thumbnails kept on disk between sessions, one folder a camera, one PNG a picture. A picture is
// known by its path, its size and its date: a thumbnail is found again only for the same three,
// so a picture that changed on the card is fetched again. Each file is written whole or not at
// all (a temporary file renamed into place).
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

namespace qvpictures {

class ThumbnailCache {
 public:
  // root: the folder the cameras' folders go in (the desktop's cache folder when empty).
  explicit ThumbnailCache(QString root = {});

  // The camera whose thumbnails are looked up and stored from now on.
  void SetCamera(const QString& identity);

  // The thumbnail of the picture with this path, size and date; a null image when there is none.
  QImage Find(const QString& path, qint64 size, const QDateTime& date) const;
  // The last thumbnail kept for this path and size whatever its date, with that date, to show
  // before the camera has told the picture's date; a null image when there is none.
  QImage FindAnyDate(const QString& path, qint64 size, QDateTime* date) const;
  // Keeps the thumbnail (dropping any other kept for this path and size). False when it could
  // not be written; the cache is then as it was.
  bool Store(const QString& path, qint64 size, const QDateTime& date, const QImage& image);

  QString Folder() const { return folder_; }

 private:
  QString Stem(const QString& path, qint64 size) const;

  QString root_;
  QString folder_;
};

}  // namespace qvpictures
