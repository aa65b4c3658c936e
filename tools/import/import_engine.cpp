#include "tools/import/import_engine.h"

#include <algorithm>
#include <ctime>
#include <tuple>

#include "common/camera_name.h"
#include "common/json.h"

namespace qvimport {

namespace {

// A file name's stem and extension ("CIMG0001" and ".JPG"); no extension when there is no dot
// after the first character.
std::pair<std::string, std::string> SplitName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// The name of choice n of a file under dir: the camera's name first, then "CIMG0001-2.JPG", ...
std::string NameChoice(const std::string& name, int n) {
  if (n == 1) return name;
  const auto [stem, extension] = SplitName(name);
  return stem + "-" + std::to_string(n) + extension;
}

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool AtOrAfter(const cam::ClockRecord& a, const cam::ClockRecord& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second) >=
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second);
}

}  // namespace

std::string Shown(const std::string& name) { return qv::EscapeControls(name); }

std::string PictureFolder(const std::string& path) {
  const size_t end = path.rfind('/');
  const size_t begin = path.rfind('/', end - 1);
  return path.substr(begin + 1, end - begin - 1);
}

std::string FolderOption(std::string text) {
  while (!text.empty() && text.front() == '/') text.erase(0, 1);
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (qv::CameraPathKey(text.substr(0, 5)) == "DCIM/") text.erase(0, 5);
  return qv::IsPlainName(text) ? text : std::string();
}

timespec ModificationTime(const cam::ClockRecord& clock) {
  std::tm tm = cam::TmFromClock(clock);
  tm.tm_isdst = -1;
  return {std::mktime(&tm), 0};
}

bool EndsTheRun(const fwl::SessionResult& r) {
  return r.result == cam::kCamCommunication || r.result == cam::kCamNotReady ||
         r.result == cam::kCamNotOpen || r.result == cam::kCamNoCard ||
         r.result == cam::kCamCardRefused;
}

fwl::SessionResult ImportEngine::List() {
  std::vector<std::string> refused;
  const fwl::SessionResult listed = door_.ListPictures(&pictures_, &refused);
  if (!listed.Ok()) return listed;
  for (const std::string& path : refused)
    failed_.push_back({path, Shown(path) + ": " +
                                 fwl::ErrorSentence(cam::kCamBadArgument, fwl::kErrNotPlainPath)});
  return listed;
}

bool ImportEngine::HoldsFolder() const {
  return std::any_of(pictures_.begin(), pictures_.end(), [&](const fwl::CardPicture& p) {
    return qv::CameraPathKey(PictureFolder(p.path)) == qv::CameraPathKey(o_.folder);
  });
}

// What the run covers.
void ImportEngine::Plan() {
  std::set<std::string> flatNames;
  std::set<std::string> only;
  for (const std::string& path : o_.only) only.insert(qv::CameraPathKey(path));
  for (const fwl::CardPicture& p : pictures_) {
    if (!o_.folder.empty() &&
        qv::CameraPathKey(PictureFolder(p.path)) != qv::CameraPathKey(o_.folder))
      continue;
    if (!only.empty() && !only.count(qv::CameraPathKey(p.path))) continue;
    ImportItem item;
    item.picture = &p;
    item.folder = o_.flat ? std::string() : p.path.substr(1, p.path.rfind('/') - 1);
    item.name = FileName(p.path);
    if (o_.flat && !flatNames.insert(qv::CameraPathKey(item.name)).second) {
      failed_.push_back({p.path, Shown(p.path) + ": another picture of the same name goes to " +
                                     Shown(out_.Shown(item.folder, item.name)) +
                                     "; pull without --flat keeps both."});
      continue;
    }
    items_.push_back(item);
  }
}

// The camera's description of a picture (its size and date), read once. False after the
// failure is recorded.
bool ImportEngine::Describe(ImportItem& item) {
  if (item.described) return true;
  const fwl::SessionResult r = door_.Describe(item.picture->path, &item.object);
  if (!r.Ok()) {
    FailRequest(item.picture->path, r, false);
    return false;
  }
  item.described = true;
  return true;
}

// A picture dated before since is left out: one lookup a picture, before anything is fetched.
void ImportEngine::KeepRecent() {
  if (!o_.since) return;
  std::vector<ImportItem> recent;
  for (ImportItem& item : items_) {
    if (stopped_) break;
    if (!Describe(item)) continue;
    if (item.object.dated && AtOrAfter(item.object.clock, *o_.since)) recent.push_back(item);
  }
  items_ = std::move(recent);
}

// A local file is this picture (or its clip) when it is a regular file of the camera's size
// and bears the picture's date; a picture the camera gives no date has only its size to go by.
bool ImportEngine::IsThis(const OutFolder::Entry& local, int64_t size,
                          const ImportItem& item) const {
  if (local.kind != OutFolder::Entry::kFile || local.size != size) return false;
  return !item.object.dated || local.modified == ModificationTime(item.object.clock).tv_sec;
}

// Where each picture goes under dir and what dir holds of it already: the camera's names when
// they are free or hold this picture, otherwise the first choice "-2", "-3", ... that is.
void ImportEngine::Place() {
  std::vector<ImportItem> placed;
  std::set<std::string> taken;  // folder/name claimed by a picture of this run
  for (ImportItem& item : items_) {
    if (stopped_) break;
    const fwl::CardPicture& p = *item.picture;
    std::string error;
    const int folder = out_.Folder(item.folder, false, &error);
    if (!error.empty()) {
      failed_.push_back({p.path, Shown(p.path) + ": not fetched: " + Shown(error) + "."});
      continue;
    }
    const std::string name = item.name,
                      clipName = HasClip(item) ? FileName(p.clipPath) : std::string();
    // The clip takes the picture's stem, so that it always lies beside its picture.
    const std::string clipExtension = SplitName(clipName).second;
    bool placedHere = false, failed = false;
    for (int n = 1; n <= kMaxNameChoices && !placedHere && !failed; ++n) {
      const std::string pictureName = NameChoice(name, n);
      const std::string clip = clipName.empty() ? std::string()
                               : n == 1         ? clipName
                                                : SplitName(pictureName).first + clipExtension;
      if (taken.count(item.folder + "/" + pictureName) ||
          (!clip.empty() && taken.count(item.folder + "/" + clip)))
        continue;
      const OutFolder::Entry local = out_.Look(folder, pictureName);
      const OutFolder::Entry localClip =
          clip.empty() ? OutFolder::Entry{} : out_.Look(folder, clip);
      // A name in use needs the picture's date to tell whether it holds this picture.
      if ((local.kind != OutFolder::Entry::kAbsent ||
           localClip.kind != OutFolder::Entry::kAbsent) &&
          !Describe(item)) {
        failed = true;
        break;
      }
      const int64_t size = item.described ? item.object.size : p.size;
      const bool pictureHere = IsThis(local, size, item);
      const bool clipHere = !clip.empty() && IsThis(localClip, p.clipSize, item);
      if ((local.kind != OutFolder::Entry::kAbsent && !pictureHere) ||
          (localClip.kind != OutFolder::Entry::kAbsent && !clipHere))
        continue;
      item.choice = n;
      item.name = pictureName;
      item.clipName = clip;
      item.picturePresent = pictureHere;
      item.clipPresent = clipHere;
      placedHere = true;
    }
    if (failed) continue;
    if (!placedHere) {
      failed_.push_back({p.path, Shown(p.path) + ": " + Shown(out_.Shown(item.folder)) +
                                     " holds other files under " + std::to_string(kMaxNameChoices) +
                                     " of its names; not fetched."});
      continue;
    }
    taken.insert(item.folder + "/" + item.name);
    if (!item.clipName.empty()) taken.insert(item.folder + "/" + item.clipName);
    placed.push_back(item);
  }
  items_ = std::move(placed);
}

// The files dir already holds, and the files and bytes still to come.
void ImportEngine::Count() {
  for (const ImportItem& item : items_) {
    skipped_ += int(item.picturePresent) + int(HasClip(item) && item.clipPresent);
    if (!Missing(item)) continue;
    ++filesTotal_;
    if (!item.picturePresent) bytesTotal_ += item.picture->size;
    if (HasClip(item) && !item.clipPresent) {
      ++filesTotal_;
      bytesTotal_ += item.picture->clipSize;
    }
  }
}

std::string ImportEngine::Target(const ImportItem& item, bool clip) const {
  return Shown(out_.Shown(item.folder, clip ? item.clipName : item.name));
}

std::string ImportEngine::Beside(const ImportItem& item) const {
  return " (" + Shown(out_.Shown(item.folder, FileName(item.picture->path))) +
         " is another picture)";
}

void ImportEngine::Fail(const std::string& file, const std::string& sentence, bool warn) {
  failed_.push_back({file, sentence});
  if (warn) observer_.Warn(sentence);
}

// A failed request: its file fails, and the run stops when the camera is gone.
void ImportEngine::FailRequest(const std::string& path, const fwl::SessionResult& r, bool warn) {
  Fail(path, Shown(path) + ": " + r.Sentence(), warn);
  if (EndsTheRun(r)) {
    stopped_ = true;
    ending_ = ImportEnding::kCameraGone;
  }
}

// True (and the run stopped) once the observer asks to stop. A cancelled run fails nothing:
// what was written is whole, the rest is simply not fetched.
bool ImportEngine::CheckCancel() {
  if (!cancelled_ && observer_.Cancelled()) cancelled_ = stopped_ = true;
  return cancelled_;
}

int32_t ImportEngine::OnProgress(int32_t phase, int32_t percent, void* context) {
  auto* e = static_cast<ImportEngine*>(context);
  if (phase != fwl::kProgressRunning) return 1;
  if (percent != e->lastPercent_) {
    e->lastPercent_ = percent;
    e->observer_.Receiving(e->current_ * std::clamp(percent, 0, 100) / 100);
  }
  return e->CheckCancel() ? 0 : 1;
}

// The bytes of a camera file, size of them. False when the run or the file failed.
bool ImportEngine::Download(const std::string& path, int32_t size, std::vector<uint8_t>* bytes) {
  if (size < 0 || size > kMaxImportBytes) {
    Fail(path, Shown(path) + ": the camera reported a size that cannot be right (" +
                   std::to_string(size) + ").");
    return false;
  }
  bytes->assign(static_cast<size_t>(size), 0);
  current_ = size;
  lastPercent_ = -1;
  if (size > 0) {
    const fwl::SessionResult r = door_.Fetch(path, *bytes, &ImportEngine::OnProgress, this);
    if (cancelled_) return false;
    if (!r.Ok()) {
      FailRequest(path, r);
      return false;
    }
  }
  return true;
}

// Fetches one file of the camera into a new file name of the item's folder, dated; false when
// the run or the file failed.
bool ImportEngine::FetchOne(const ImportItem& item, bool clip, int32_t size, const timespec* date) {
  const std::string& path = clip ? item.picture->clipPath : item.picture->path;
  std::string error;
  const int folder = out_.Folder(item.folder, true, &error);
  if (folder < 0) {
    Fail(path, Shown(path) + ": not fetched: " + Shown(error) + ".");
    return false;
  }
  if (cleaned_.insert(item.folder).second) out_.RemoveStaleTemporaries(folder);
  std::vector<uint8_t> bytes;
  if (!Download(path, size, &bytes)) return false;
  if (!out_.Create(folder, clip ? item.clipName : item.name, bytes, date, &error)) {
    // A disk that takes no more takes no other file either: the run stops.
    Fail(path, Target(item, clip) + ": " + error + ".");
    stopped_ = true;
    return false;
  }
  ++filesDone_;
  bytesDone_ += size;
  observer_.FileDone();
  observer_.Fetched(Shown(path) + " -> " + Target(item, clip) + "  " + std::to_string(size) +
                    " bytes" + (item.choice > 1 && !clip ? Beside(item) : std::string()));
  return true;
}

// Each picture that dir lacks (and its clip), described once for its size and date.
void ImportEngine::FetchAll() {
  for (ImportItem& item : items_) {
    if (stopped_ || CheckCancel()) break;
    if (!Missing(item)) {
      done_.push_back(&item);
      continue;
    }
    const fwl::CardPicture& p = *item.picture;
    if (!Describe(item)) {
      observer_.Warn(failed_.back().message);
      continue;
    }
    if (item.object.kind != 1) {
      Fail(p.path, Shown(p.path) + ": the camera no longer holds it as a file.");
      continue;
    }
    const timespec date = ModificationTime(item.object.clock);
    const timespec* dated = item.object.dated ? &date : nullptr;
    if (!item.picturePresent) {
      if (!FetchOne(item, false, item.object.size, dated)) continue;
      item.picturePresent = item.pictureWritten = true;
      if (item.choice > 1) renamed_.push_back(&item);
    }
    if (HasClip(item) && !item.clipPresent) {
      if (!FetchOne(item, true, p.clipSize, dated)) continue;
      item.clipPresent = item.clipWritten = true;
    }
    done_.push_back(&item);
  }
  if (stopped_ && ending_ == ImportEnding::kOk && !cancelled_) ending_ = ImportEnding::kFailed;
  if (!failed_.empty() && ending_ == ImportEnding::kOk) ending_ = ImportEnding::kFailed;
}

// True when the local file holds exactly the camera file's bytes: written by this run, or read
// back from the camera now and compared.
bool ImportEngine::Whole(const ImportItem& item, bool clip) {
  if (clip ? item.clipWritten : item.pictureWritten) return true;
  const std::string& path = clip ? item.picture->clipPath : item.picture->path;
  std::string error;
  const int folder = out_.Folder(item.folder, false, &error);
  std::vector<uint8_t> local, camera;
  if (folder < 0 || !out_.Read(folder, clip ? item.clipName : item.name, &local)) {
    Fail(path, Shown(path) + ": not removed: " + Target(item, clip) + " cannot be read back.");
    return false;
  }
  if (!Download(path, int32_t(local.size()), &camera)) return false;
  if (camera != local) {
    Fail(path, Shown(path) + ": not removed: " + Target(item, clip) +
                   " does not hold the camera's bytes.");
    return false;
  }
  return true;
}

// Only after a run in which nothing failed and nothing was cancelled, and only what this run
// wrote or read back equal to the camera's bytes; each file once.
void ImportEngine::RemoveFetched() {
  if (!failed_.empty()) {
    observer_.Warn("Nothing was removed from the camera: the pull did not finish.");
    return;
  }
  if (cancelled_) return;
  for (const ImportItem* item : done_) {
    if (stopped_ || CheckCancel()) break;
    const fwl::CardPicture& p = *item->picture;
    if (!Whole(*item, false) || (HasClip(*item) && !Whole(*item, true))) continue;
    for (const std::string& path : {p.path, p.clipPath}) {
      if (path.empty()) continue;
      const fwl::SessionResult r = door_.Remove(path);
      if (!r.Ok()) {
        Fail(path, Shown(path) + ": not removed: " + r.Sentence());
        if (EndsTheRun(r)) stopped_ = true;
        break;
      }
      ++removed_;
      observer_.Removed(path);
    }
  }
  if (stopped_ && !cancelled_) ending_ = ImportEnding::kCameraGone;
  if (!failed_.empty() && ending_ == ImportEnding::kOk) ending_ = ImportEnding::kFailed;
}

bool ImportEngine::Run(std::string* error) {
  error->clear();
  if (!OpenFolder(true, error)) return false;
  Plan();
  KeepRecent();
  Place();
  Count();
  FetchAll();
  if (o_.remove) RemoveFetched();
  return true;
}

}  // namespace qvimport
