/*
 * Runs every exchange with the camera for the window. Each public slot works on the session and
 * answers by signals. A Request made first in each slot counts the slot as served and, when the
 * slot returns, posts one Step. Step reads one waiting picture's date and thumbnail and then posts
 * the next, so requests already queued are handled between thumbnails. Open builds the session,
 * and ListCard fills items_, waiting_ and cachedDates_ from the listing and the cache. Remove,
 * Import and Forget keep those and total_ in step. Any result showing the link gone goes through
 * EndIfLost, which drops the session and all this state.
 */
#include "tools/qvpictures/camera_worker.h"

#include <QMetaObject>
#include <QSaveFile>
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "fwloader/controls/controls.h"
#include "fwloader/controls/lines.h"
#include "tools/import/import_engine.h"

namespace qvpictures {

namespace {

// Open rewrites this variable before each connect; the value found at construction is kept so it
// can be put back.
constexpr const char* kSearchPortsVariable = "QVCAM_SEARCH_PORTS";

// An undated picture gives a null QDateTime. The clock's fields count years from 1900 and months
// from 0, so a year field of 99 becomes 1999 and a month field of 0 becomes 1.
QDateTime DateOf(const PictureDate& d) {
  if (!d.dated) return {};
  return QDateTime(QDate(d.clock.year + 1900, d.clock.month + 1, d.clock.day),
                   QTime(d.clock.hour, d.clock.minute, d.clock.second));
}

QImage ImageOf(const Thumbnail& t) {
  // The thumbnail's RGB bytes are packed at width times 3 a row, but a QImage row is padded to a
  // 4-byte boundary, so each row is copied on its own: for width 5, 15 bytes go into a scanline 16
  // bytes long.
  QImage image(t.width, t.height, QImage::Format_RGB888);
  for (int y = 0; y < t.height; ++y)
    std::copy_n(t.rgb.data() + size_t(y) * size_t(t.width) * 3, size_t(t.width) * 3,
                image.scanLine(y));
  return image;
}

QString Text(const std::string& s) { return QString::fromStdString(s); }

// The sentence of a camera that did not answer on a port: what happened and what to check.
QString NothingAnswered(int choice, const QString& devicePath, const fwl::SessionResult& r) {
  const QString where = choice == kDevicePath ? devicePath : PortChoiceName(choice);
  return QString(
             "No camera answered on %1 (%2). Check that the camera is switched on and set to "
             "its PC mode, that its cable is plugged in at both ends, and that %1 is the port "
             "the cable is on.")
      .arg(where, Text(r.Sentence()));
}

}  // namespace

QString PortChoiceName(int choice) {
  // Choices 1 to 9 map straight onto a COM number, so 3 gives "COM3"; any value not named below
  // falls to the device-path text.
  if (choice >= 1 && choice <= 9) return QString("COM%1").arg(choice);
  switch (choice) {
    case kSerialSearch: return "Serial Auto Search";
    case kUsb: return "USB";
    case kDeviceSearch: return "Device Auto Search";
    default: return "a device path";
  }
}

// Counts a request as served once it ends, and lets the thumbnails go on after it.
struct CameraWorker::Request {
  explicit Request(CameraWorker* w) : worker(w) {}
  // Runs when the slot returns by any path, early returns included, so every request is counted
  // and a Step is posted behind it even when it failed.
  ~Request() {
    ++worker->served_;
    worker->ScheduleStep();
  }
  CameraWorker* worker;
};

// Registers the types the signals carry, so queued connections across threads can pass them. Also
// keeps the search-ports variable as the environment had it, set or not, for Open to restore.
CameraWorker::CameraWorker(QString cacheRoot) : cache_(std::move(cacheRoot)) {
  qRegisterMetaType<qvpictures::CardItem>();
  qRegisterMetaType<QVector<qvpictures::CardItem>>();
  qRegisterMetaType<qvpictures::OpenedPicture>();
  qRegisterMetaType<qvpictures::ImportSummary>();
  hadSearchPorts_ = qEnvironmentVariableIsSet(kSearchPortsVariable);
  searchPorts_ = qgetenv(kSearchPortsVariable);
}

CameraWorker::~CameraWorker() = default;

void CameraWorker::Open(int choice, const QString& devicePath) {
  // Made first so its destructor, which counts the request and posts a Step, runs after everything
  // below, including the early returns.
  const Request request(this);
  // Any earlier session and its listing are closed and cleared before a new one is opened.
  Drop();
  fwl::RegisterStandardControls();
  // A device path of the owner's is searched alone: the serial search goes over the lines the
  // environment names.
  if (choice == kDevicePath)
    qputenv(kSearchPortsVariable, devicePath.toLocal8Bit());
  else if (hadSearchPorts_)
    qputenv(kSearchPortsVariable, searchPorts_);
  else
    qunsetenv(kSearchPortsVariable);
  // A device path is opened as a serial search over the single line just put in the environment.
  const int16_t portChoice = int16_t(choice == kDevicePath ? kSerialSearch : choice);
  session_ = std::make_unique<fwl::CCameraSession>();
  // Cleared so that a refusal read after a failed open belongs to this attempt and not an earlier
  // one.
  fwl::controls::ClearPortRefusal();
  fwl::OpenStep step = fwl::OpenStep::kOpen;
  const fwl::SessionResult opened = session_->Open(fwl::ConnectionForPortChoice(portChoice), &step);
  // Any step short of kOpen is a failure. A port refusal naming a device gets the permission
  // sentence; anything else gets the sentence of a camera that did not answer.
  if (step != fwl::OpenStep::kOpen) {
    const fwl::controls::PortRefusal refusal = fwl::controls::LastPortRefusal();
    session_.reset();
    if (!refusal.device.empty())
      return emit ConnectFailed(Text(fwl::controls::PermissionSentence(refusal)));
    return emit ConnectFailed(NothingAnswered(choice, devicePath, opened));
  }
  CameraFacts facts;
  CameraReads reads(*session_);
  const fwl::SessionResult read = reads.ReadFacts(&facts);
  // A camera with no card still counts as connected.
  if (!read.Ok() && read.result != fwl::cam::kCamNoCard) {
    session_.reset();
    return emit ConnectFailed(NothingAnswered(choice, devicePath, read));
  }
  // The cache is told which camera this is before ListCard looks in it.
  cache_.SetCamera(Text(facts.Identity()));
  emit Connected(Text(facts.StatusLine()));

  ListCard();
}

// The card listed, the grid told, and the thumbnails the cache lacks put in line. False when
// the link is gone.
bool CameraWorker::ListCard() {
  std::vector<fwl::CardPicture> pictures;
  const fwl::SessionResult listed = session_->ListPictures(&pictures);
  // On a lost link the state is already dropped, so nothing below may run.
  if (EndIfLost(listed, "listing the card")) return false;
  // The listing replaces all three collections; ShowCached rebuilds the thumbnail queue from the
  // new items.
  items_.clear();
  waiting_.clear();
  cachedDates_.clear();
  for (const fwl::CardPicture& p : pictures)
    items_.push_back({Text(p.path), Text(p.clipPath), qint64(p.size)});
  // A failed listing still shows what it got, with the camera's sentence as the note; a listing
  // that may hold more replaces that note.
  QString note = listed.Ok() ? QString() : Text(listed.Sentence());
  if (session_->ListingMayHoldMore()) note = Text(fwl::kListingMayHoldMore);
  emit Listed(items_, note);
  total_ = int(items_.size());
  done_ = 0;
  ShowCached(items_);
  // The fill starts from nothing read, then counts what the cache gave.
  emit ThumbnailProgress(0, total_);
  // Example: 10 pictures with 4 in the cache gives (0, 10) then (4, 10); with none cached only (0,
  // 10) is sent.
  if (done_ > 0) emit ThumbnailProgress(done_, total_);
  return true;
}

void CameraWorker::Shoot() {
  const Request served(this);
  if (!session_) return emit ActionEnded("The camera is not connected.", false);
  std::string path;
  const fwl::SessionResult r = session_->TakePicture(&path);
  if (EndIfLost(r, "taking a picture")) return;
  if (!r.Ok()) return emit ActionEnded("No picture was taken: " + Text(r.Sentence()), false);
  // ListCard has already reported a lost link when it returns false.
  if (!ListCard()) return;
  emit ActionEnded("Picture taken: " + Text(path), true);
  emit Shot(Text(path));
}

void CameraWorker::SetClock(const QDateTime& time) {
  const Request served(this);
  if (!session_) return emit ActionEnded("The camera is not connected.", false);
  std::tm tm{};
  const QDate d = time.date();
  const QTime t = time.time();
  // std::tm counts years from 1900 and months from 0, the reverse of DateOf.
  tm.tm_year = d.year() - 1900;
  tm.tm_mon = d.month() - 1;
  tm.tm_mday = d.day();
  tm.tm_hour = t.hour();
  tm.tm_min = t.minute();
  tm.tm_sec = t.second();
  // Qt numbers Monday 1 to Sunday 7, while std::tm runs Sunday 0 to Saturday 6: the modulo turns 7
  // into 0 and leaves 1 to 6 as they are.
  tm.tm_wday = d.dayOfWeek() % 7;
  const fwl::SessionResult r = session_->WriteClock(fwl::cam::ClockFromTm(tm));
  if (EndIfLost(r, "setting the clock")) return;
  if (!r.Ok()) return emit ActionEnded("The clock was not set: " + Text(r.Sentence()), false);
  // A camera whose clock cannot be set says so only by keeping its own time.
  fwl::cam::ClockRecord now{};
  const fwl::SessionResult read = session_->ReadClock(&now);
  if (EndIfLost(read, "setting the clock")) return;
  // The sentence shows the time read back; it is marked good only if that read itself succeeded.
  emit ActionEnded("The camera's clock now reads " + Text(FormatClock(now)) + ".", read.Ok());
}

void CameraWorker::SetName(const QString& name) {
  const Request served(this);
  if (!session_) return emit ActionEnded("The camera is not connected.", false);
  const fwl::SessionResult r = session_->WriteName(name.toStdString());
  if (EndIfLost(r, "setting the name")) return;
  if (!r.Ok()) return emit ActionEnded("The name was not set: " + Text(r.Sentence()), false);
  CameraFacts facts;
  // Read again so the status line shows the new name; with no card the facts still count.
  const fwl::SessionResult read = CameraReads(*session_).ReadFacts(&facts);
  if (EndIfLost(read, "setting the name")) return;
  if (read.Ok() || read.result == fwl::cam::kCamNoCard) emit Connected(Text(facts.StatusLine()));
  emit ActionEnded("The camera is now named " + Text(facts.name) + ".", true);
}

void CameraWorker::SaveClip(const QString& path, const QString& file) {
  const Request served(this);
  const CardItem* item = Find(path);
  if (!session_ || item == nullptr) return emit ActionEnded("The camera is not connected.", false);
  PictureDescription description;
  fwl::SessionResult r = CameraReads(*session_).ReadDescription(path.toStdString(), &description);
  if (EndIfLost(r, "reading a clip")) return;
  if (!r.Ok()) return emit ActionEnded(path + ": " + Text(r.Sentence()), false);
  // The clip's size is the camera's: a buffer is made for it only within reason.
  if (description.soundSize <= 0 || description.soundSize > qvimport::kMaxImportBytes)
    return emit ActionEnded(path + " has no sound clip.", false);
  // The buffer is exactly the described size, which FetchClip fills.
  std::vector<uint8_t> wav(static_cast<size_t>(description.soundSize));
  r = session_->FetchClip(path.toStdString(), wav);
  if (EndIfLost(r, "reading a clip")) return;
  if (!r.Ok()) return emit ActionEnded(path + ": " + Text(r.Sentence()), false);
  // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed open,
  // a short write or a failed commit leaves any existing file as it was.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) ||
      out.write(reinterpret_cast<const char*>(wav.data()), qint64(wav.size())) != qint64(wav.size()) ||
      !out.commit())
    return emit ActionEnded(file + ": " + out.errorString(), false);
  emit ActionEnded(QString("The clip of %1 is saved as %2.").arg(path, file), true);
}

// What the cache kept of these pictures, shown before the camera is asked anything more. A
// picture of the same path and size as one kept is taken as that picture without asking the
// camera (its date is checked when it is opened; an import checks it too before it counts a
// file as already there); only the others wait for their date and thumbnail.
void CameraWorker::ShowCached(const QVector<CardItem>& items) {
  for (const CardItem& item : items) {
    QDateTime date;
    const QImage image = cache_.FindAnyDate(item.path, item.size, &date);
    if (image.isNull()) {
      // Kept in listing order; Prioritize later moves the pictures in view to the front.
      waiting_.push_back(item.path);
      continue;
    }
    cachedDates_[item.path] = date;
    // Counted as done here, so ListCard's progress starts past them.
    ++done_;
    emit Dated(item.path, date, !item.clipPath.isEmpty());
    emit ThumbnailReady(item.path, image);
  }
}

void CameraWorker::Close() {
  const Request request(this);
  Drop();
}

// Also called from EndIfLost and Import when the link is gone; after it, Find finds nothing and
// Step goes idle.
void CameraWorker::Drop() {
  waiting_.clear();
  cachedDates_.clear();
  items_.clear();
  total_ = done_ = 0;
  // The session is closed before the pointer is released.
  if (session_) session_->Close();
  session_.reset();
}

void CameraWorker::Prioritize(const QStringList& paths) {
  const Request request(this);
  // Walks from the last path to the first, moving each to the front, so the front ends in the
  // window's order. With paths a, b and waiting x, b, a, the queue becomes b, x, a and then a, b,
  // x. Paths no longer waiting are skipped.
  for (auto it = paths.crbegin(); it != paths.crend(); ++it) {
    const auto found = std::find(waiting_.begin(), waiting_.end(), *it);
    if (found == waiting_.end()) continue;
    waiting_.erase(found);
    waiting_.push_front(*it);
  }
}

void CameraWorker::ScheduleStep() {
  // At most one Step is posted at a time; the flag is lowered when Step runs.
  if (stepPosted_) return;
  stepPosted_ = true;
  // Queued, so Step runs after the requests already in the thread's event queue, which lets them
  // go ahead of the thumbnails.
  QMetaObject::invokeMethod(this, &CameraWorker::Step, Qt::QueuedConnection);
}

// One picture's date and thumbnail; the next is queued behind whatever the window asked for
// meanwhile.
void CameraWorker::Step() {
  // Lowered first so that the ScheduleStep calls below, and the end of the next request, can post
  // again.
  stepPosted_ = false;
  // With no session or nothing left, the worker reports Idle with the count served.
  if (!session_ || waiting_.empty()) return ReportIdle();
  const QString path = waiting_.front();
  waiting_.pop_front();
  const CardItem* item = Find(path);
  // The picture was forgotten while it waited, by a removal or an import: skip it.
  if (item == nullptr) return ScheduleStep();
  // Copied because a lost link below drops items_, and the pointer would then point into cleared
  // storage.
  const CardItem picture = *item;
  PictureDate date;
  const fwl::SessionResult r = CameraReads(*session_).ReadDate(picture.path.toStdString(), &date);
  if (EndIfLost(r, "reading the pictures' dates")) return ReportIdle();
  if (r.Ok()) {
    // The clip flag comes from either the camera's date record or the listing.
    emit Dated(picture.path, DateOf(date), date.hasClip || !picture.clipPath.isEmpty());
    FetchThumbnail(picture, date);
  } else {
    // A null image tells the window this thumbnail could not be had.
    emit ThumbnailReady(picture.path, QImage());
  }
  // FetchThumbnail may have lost the link and dropped the session.
  if (!session_) return ReportIdle();
  // Counted after each picture's turn, whether it was read or failed.
  emit ThumbnailProgress(++done_, total_);
  ScheduleStep();
}

void CameraWorker::FetchThumbnail(const CardItem& item, const PictureDate& date) {
  const QDateTime when = DateOf(date);
  // Looked up by path, size and the camera's date, so a kept image under another date misses and
  // is read again.
  QImage image = cache_.Find(item.path, item.size, when);
  if (image.isNull()) {
    Thumbnail thumbnail;
    const fwl::SessionResult r =
        CameraReads(*session_).ReadThumbnail(item.path.toStdString(), date, &thumbnail);
    // On a lost link nothing is emitted; Step then sees the session gone.
    if (EndIfLost(r, "reading the thumbnails")) return;
    if (r.Ok()) {
      image = ImageOf(thumbnail);
      // Only a thumbnail read successfully is stored; a failed read sends a null image and leaves
      // the cache untouched.
      cache_.Store(item.path, item.size, when, image);
    }
  }
  emit ThumbnailReady(item.path, image);
}

void CameraWorker::Remove(const QStringList& paths) {
  const Request request(this);
  int removed = 0;
  for (const QString& path : paths) {
    const CardItem* item = Find(path);
    // Paths not in the listing are skipped and not counted.
    if (!session_ || item == nullptr) continue;
    const QString clip = item->clipPath;
    fwl::SessionResult r = session_->Remove(path.toStdString());
    // LinkLost has already been sent; the count so far still goes out, with no sentence.
    if (EndIfLost(r, "deleting pictures")) return emit RemoveEnded(removed, {});
    if (!r.Ok()) return emit RemoveEnded(removed, path + ": " + Text(r.Sentence()));
    // The clip goes with its picture; a clip that will not go is said, the picture is gone.
    if (!clip.isEmpty()) {
      r = session_->Remove(clip.toStdString());
      if (EndIfLost(r, "deleting pictures")) return emit RemoveEnded(removed, {});
    }
    Forget(path);
    ++removed;
    emit Removed(path);
    // r holds the clip's result when there was a clip, else the picture's success, so this stops
    // only on a clip that would not go.
    if (!r.Ok()) return emit RemoveEnded(removed, clip + ": " + Text(r.Sentence()));
  }
  emit RemoveEnded(removed, {});
}

void CameraWorker::FetchPicture(const QString& path) {
  const Request request(this);
  const CardItem* item = Find(path);
  if (!session_ || item == nullptr) return emit PictureFailed(path, "The camera is not connected.");
  OpenedPicture picture;
  picture.path = path;
  CameraReads reads(*session_);
  fwl::SessionResult r = reads.ReadDescription(path.toStdString(), &picture.description);
  if (EndIfLost(r, "fetching a picture")) return;
  if (!r.Ok()) return emit PictureFailed(path, Text(r.Sentence()));
  // A picture shown from the cache on its path and size alone: its date is checked now, and a
  // picture that is not the one kept gets its date and thumbnail from the camera.
  if (const auto kept = cachedDates_.find(path); kept != cachedDates_.end()) {
    // The description's clock is taken as dated for the comparison.
    const QDateTime date = DateOf({picture.description.clock, true});
    if (kept->second != date) {
      cachedDates_.erase(kept);
      // Put at the front and total_ raised by one, because ShowCached already counted it done.
      // Total 10, done 10 becomes 10 of 11, and the Step posted when this request ends makes it 11
      // of 11.
      waiting_.push_front(path);
      ++total_;
    }
  }
  const int32_t size = picture.description.size;
  // The size is the camera's: a buffer is made for it only within reason.
  if (size <= 0 || size > 64 * 1024 * 1024)
    return emit PictureFailed(
        path, QString("The camera gave a size that cannot be right (%1).").arg(size));
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  r = session_->Fetch(path.toStdString(), bytes);
  if (EndIfLost(r, "fetching a picture")) return;
  if (!r.Ok()) return emit PictureFailed(path, Text(r.Sentence()));
  picture.bytes = QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  // Decoded here on the worker's thread; a null image means Qt found no picture in the bytes.
  picture.image = QImage::fromData(picture.bytes);
  emit PictureFetched(picture);
}

namespace {

// What the import engine tells, passed on to the window: progress after each block, the
// pictures removed, and the window's cancel.
class ImportRelay : public qvimport::ImportObserver {
 public:
  ImportRelay(CameraWorker* worker, const ImportRequest& request)
      : worker_(worker), request_(request) {}
  // Must be called before the engine reports, since every Tell reads the engine's counts.
  void Attach(const qvimport::ImportEngine* engine) { engine_ = engine; }

  // partial is the bytes of the file under way, added to the bytes already done.
  void Receiving(int64_t partial) override { Tell(partial); }
  void FileDone() override { Tell(0); }
  void Removed(const std::string& path) override { removed.push_back(Text(path)); }
  // Reads the shared flag the window's thread sets.
  bool Cancelled() override { return request_.cancel->load(); }

  QStringList removed;

 private:
  void Tell(int64_t partial) {
    emit worker_->ImportProgress(engine_->FilesDone(), engine_->FilesTotal(),
                                 engine_->BytesDone() + partial, engine_->BytesTotal());
  }
  CameraWorker* worker_;
  // Held by reference; both the request and the relay live for one Import call.
  const ImportRequest& request_;
  const qvimport::ImportEngine* engine_ = nullptr;
};

}  // namespace

void CameraWorker::Import(const ImportRequest& request) {
  const Request served(this);
  ImportSummary summary;
  if (!session_) {
    summary.failures << "The camera is not connected.";
    return emit ImportEnded(summary);
  }
  qvimport::ImportOptions options;
  options.dir = request.folder.toStdString();
  options.flat = request.flat;
  options.remove = request.remove;
  for (const QString& path : request.paths) options.only.push_back(path.toStdString());
  ImportRelay relay(this, request);
  // The engine holds the relay and the relay holds the engine, so Attach follows construction.
  qvimport::ImportEngine engine(*session_, options, relay);
  relay.Attach(&engine);
  const fwl::SessionResult listed = engine.List();
  // LinkLost has been sent; the empty summary still ends the import for the window.
  if (EndIfLost(listed, "importing pictures")) return emit ImportEnded(summary);
  if (!listed.Ok()) {
    summary.failures << "The camera's files could not be listed: " + Text(listed.Sentence());
    return emit ImportEnded(summary);
  }
  std::string error;
  const bool ran = engine.Run(&error);
  summary.files = engine.FilesDone();
  summary.bytes = engine.BytesDone();
  summary.skipped = engine.Skipped();
  summary.renamed = int(engine.Renamed().size());
  summary.removed = engine.Removed();
  summary.cancelled = engine.WasCancelled();
  // The engine's own error comes before the per-file failures.
  if (!ran) summary.failures << Text(error) + ".";
  for (const qvimport::ImportFailure& f : engine.Failures()) summary.failures << Text(f.message);
  // Only paths still in the listing are forgotten and reported.
  for (const QString& path : relay.removed) {
    if (Find(path) == nullptr) continue;  // a clip goes with its picture
    Forget(path);
    emit Removed(path);
  }
  // The summary goes out before any LinkLost, so the window sees what was done first.
  emit ImportEnded(summary);
  // A camera lost mid-run is dropped here rather than by EndIfLost; the last failure sentence, if
  // any, goes in the message.
  if (engine.Ending() == qvimport::ImportEnding::kCameraGone) {
    Drop();
    emit LinkLost(QString("The camera stopped answering while importing pictures (%1). The files "
                          "already in the folder are whole. Check its cable and that it is still "
                          "on, then connect again.")
                      .arg(summary.failures.isEmpty() ? QString() : summary.failures.back()));
  }
}

void CameraWorker::Forget(const QString& path) {
  // Removes the picture from the listing as well as from the waiting queue.
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [&](const CardItem& i) { return i.path == path; }),
               items_.end());
  const auto stillWaiting = std::remove(waiting_.begin(), waiting_.end(), path);
  // total_ drops only if the picture was still waiting; one already done stays counted in both
  // done_ and total_. Example: total 10, done 3, forgetting a waiting picture gives 3 of 9.
  if (stillWaiting != waiting_.end()) --total_;
  waiting_.erase(stillWaiting, waiting_.end());
}

bool CameraWorker::EndIfLost(const fwl::SessionResult& r, const QString& doing) {
  // Success, or a failure that leaves the link up, returns false so the caller reports it. True
  // means the state is dropped and LinkLost is sent, so the caller must return without using
  // session_.
  if (r.Ok() || !qvpictures::LinkLost(r)) return false;
  Drop();
  emit LinkLost(QString("The camera stopped answering while %1 (%2). Check its cable and that it "
                        "is still on, then connect again.")
                    .arg(doing, Text(r.Sentence())));
  return true;
}

void CameraWorker::ReportIdle() { emit Idle(served_); }

const CardItem* CameraWorker::Find(const QString& path) const {
  // A linear search; the pointer holds only until items_ next changes.
  for (const CardItem& item : items_)
    if (item.path == path) return &item;
  return nullptr;
}

}  // namespace qvpictures
