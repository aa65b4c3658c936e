/*
 * Keeps thumbnails as PNG files in a folder per camera. Each file's name is a hash of the
 * picture's path and size, an underscore and the 14-digit date. Find needs the exact date, while
 * FindAnyDate takes the file whose name sorts last for that hash and reads the date back from the
 * name. Store writes through a temporary file and then deletes any other file with the same hash.
 * Until SetCamera is called, no lookups or stores happen.
 */
#include "tools/qvpictures/thumbnail_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace qvpictures {

namespace {

// The first 24 hex digits of the SHA-1 of the UTF-8 text.
QString Hash(const QString& text) {
  return QString::fromLatin1(
      QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(24));
}

// Fourteen digits, the width FindAnyDate reads back. This order also sorts by name the same way it
// sorts by time.
constexpr const char* kDateForm = "yyyyMMddHHmmss";

}  // namespace

ThumbnailCache::ThumbnailCache(QString root) : root_(std::move(root)) {
  // An empty root falls back to the platform's cache location plus "/thumbnails".
  if (root_.isEmpty())
    root_ = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/thumbnails";
}

// Each identity gets its own hashed folder under the root.
void ThumbnailCache::SetCamera(const QString& identity) { folder_ = root_ + "/" + Hash(identity); }

// The names on the card are the camera's: they reach the disk only hashed.
QString ThumbnailCache::Stem(const QString& path, qint64 size) const {
  // Path and size are joined by a newline before hashing, so the same picture always gives the
  // same stem.
  return Hash(path + "\n" + QString::number(size));
}

QImage ThumbnailCache::Find(const QString& path, qint64 size, const QDateTime& date) const {
  if (folder_.isEmpty()) return {};
  const QString file = folder_ + "/" + Stem(path, size) + "_" + date.toString(kDateForm) + ".png";
  if (!QFile::exists(file)) return {};
  return QImage(file, "PNG");
}

QImage ThumbnailCache::FindAnyDate(const QString& path, qint64 size, QDateTime* date) const {
  if (folder_.isEmpty()) return {};
  const QString stem = Stem(path, size);
  // Sorting by name also sorts by date within one stem, so the last entry holds the latest date.
  const QStringList files = QDir(folder_).entryList({stem + "_*.png"}, QDir::Files, QDir::Name);
  if (files.isEmpty()) return {};
  const QString& name = files.last();
  *date = QDateTime::fromString(name.mid(stem.size() + 1, 14), kDateForm);
  return QImage(folder_ + "/" + name, "PNG");
}

bool ThumbnailCache::Store(const QString& path, qint64 size, const QDateTime& date,
                           const QImage& image) {
  // The folder is created on the first store; a null image is never written.
  if (folder_.isEmpty() || image.isNull() || !QDir().mkpath(folder_)) return false;
  const QString stem = Stem(path, size);
  const QString name = stem + "_" + date.toString(kDateForm) + ".png";
  QSaveFile file(folder_ + "/" + name);
  // QSaveFile commits by renaming a finished temporary file, so a failure leaves any earlier file
  // untouched.
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) return false;
  // Other dates for this stem are removed only after the new file is in place.
  for (const QString& old : QDir(folder_).entryList({stem + "_*.png"}, QDir::Files))
    if (old != name) QFile::remove(folder_ + "/" + old);
  return true;
}

}  // namespace qvpictures
