// Every exchange with the camera, on one thread of its own: the window asks by queued calls and
// hears back by signals, so it never waits on the camera. Requests are served one at a time in
// the order they came; the thumbnails are fetched one a turn between them, the pictures the
// window shows first.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <deque>
#include <map>
#include <memory>

#include "tools/qvpictures/camera_facts.h"
#include "tools/qvpictures/thumbnail_cache.h"

namespace qvpictures {

// The port choices, as the update's port dialog offers them, and a device path of the owner's.
enum PortChoice : int {
  kSerialSearch = 0,  // 1..9 are COM1..COM9
  kUsb = 10,
  kDeviceSearch = 11,
  kDevicePath = 12,
};
// The text of a port choice ("COM3", "USB", ...).
QString PortChoiceName(int choice);

// A picture of the card's listing as the window knows it.
struct CardItem {
  QString path;      // camera path
  QString clipPath;  // its clip, or empty
  qint64 size = 0;
};

// What the picture view shows: the picture's bytes and its description.
struct OpenedPicture {
  QString path;
  QByteArray bytes;
  QImage image;  // decoded off the window's thread; null when the bytes make no picture
  PictureDescription description;
};

// What an import is to take and where it goes.
struct ImportRequest {
  QStringList paths;    // these pictures, or every picture the folder lacks when empty
  QString folder;       // the folder on this computer
  bool flat = false;    // every file straight into the folder, not under DCIM/FOLDER
  bool remove = false;  // remove from the camera what is whole on disk
  // Set from the window's thread to stop the import after the block on its way.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

// How an import ended.
struct ImportSummary {
  int files = 0;  // written
  qint64 bytes = 0;
  int skipped = 0;  // already in the folder
  int renamed = 0;  // saved beside another picture of the same name
  int removed = 0;  // files removed from the camera
  bool cancelled = false;
  QStringList failures;  // one sentence a file
};

class CameraWorker : public QObject {
  Q_OBJECT
 public:
  // cacheRoot: where the thumbnails are kept (the desktop's cache folder when empty).
  explicit CameraWorker(QString cacheRoot = {});
  ~CameraWorker() override;

 public slots:
  // Opens the camera on a port choice (devicePath with kDevicePath), lists its card and starts
  // on the thumbnails.
  void Open(int choice, const QString& devicePath);
  void Close();
  // These pictures are what the window shows now: their thumbnails come next.
  void Prioritize(const QStringList& paths);
  // Removes the pictures and their clips from the card.
  void Remove(const QStringList& paths);
  // Fetches the picture whole, with its description.
  void FetchPicture(const QString& path);
  // Takes a picture, lists the card again and tells its path (Shot).
  void Shoot();
  // Sets the camera's clock to this time (the computer's, as the window gives it).
  void SetClock(const QDateTime& time);
  // Sets the camera's name; the status line is read again.
  void SetName(const QString& name);
  // The picture's sound clip, as the camera object converts it, saved as a WAV file.
  void SaveClip(const QString& path, const QString& file);
  // Imports pictures into a folder of this computer, as camctl pull does.
  void Import(const qvpictures::ImportRequest& request);

 signals:
  void Connected(const QString& statusLine);
  void ConnectFailed(const QString& sentence);
  void Listed(const QVector<qvpictures::CardItem>& pictures, const QString& note);
  void Dated(const QString& path, const QDateTime& date, bool hasClip);
  // A null image: the camera's thumbnail could not be read or made sense of.
  void ThumbnailReady(const QString& path, const QImage& image);
  void ThumbnailProgress(int done, int total);
  void Removed(const QString& path);
  void RemoveEnded(int removed, const QString& failure);
  void PictureFetched(const qvpictures::OpenedPicture& picture);
  void PictureFailed(const QString& path, const QString& sentence);
  void Shot(const QString& path);
  // A setting, a shot or a saved clip ended: the sentence to show, and whether it went.
  void ActionEnded(const QString& sentence, bool ok);
  void ImportProgress(int filesDone, int filesTotal, qint64 bytesDone, qint64 bytesTotal);
  void ImportEnded(const qvpictures::ImportSummary& summary);
  // The operation ended because the link to the camera is gone; the camera is closed.
  void LinkLost(const QString& sentence);
  // The requests served so far, when no thumbnail is waiting.
  void Idle(int served);

 private:
  void ScheduleStep();
  bool ListCard();
  void Drop();
  void Step();
  void FetchThumbnail(const CardItem& item, const PictureDate& date);
  void ShowCached(const QVector<CardItem>& items);
  bool EndIfLost(const fwl::SessionResult& r, const QString& doing);
  void ReportIdle();
  const CardItem* Find(const QString& path) const;
  void Forget(const QString& path);

  std::unique_ptr<fwl::CCameraSession> session_;
  ThumbnailCache cache_;
  QVector<CardItem> items_;
  std::map<QString, QDateTime> cachedDates_;  // shown from the cache, date not yet checked
  std::deque<QString> waiting_;  // pictures whose date and thumbnail are still to come
  int total_ = 0, done_ = 0;
  bool stepPosted_ = false;
  int served_ = 0;  // requests served
  struct Request;
  QByteArray searchPorts_;  // the environment's own line list, kept to restore
  bool hadSearchPorts_ = false;
};

}  // namespace qvpictures

Q_DECLARE_METATYPE(qvpictures::CardItem)
Q_DECLARE_METATYPE(qvpictures::OpenedPicture)
Q_DECLARE_METATYPE(qvpictures::ImportSummary)
