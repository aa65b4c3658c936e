// camctl pull: every picture and clip of the card that a folder of this computer does not hold
// yet, fetched in one session; with --delete removed from the camera once whole on disk.
#include <cstdio>
#include <ctime>
#include <set>

#include "common/camera_name.h"
#include "tools/camctl/command.h"
#include "tools/camctl/out_folder.h"

namespace camctl {

namespace {

// The folder of a picture "/DCIM/100QV410/CIMG0001.JPG": "100QV410".
std::string PictureFolder(const std::string& path) {
  const size_t end = path.rfind('/');
  const size_t begin = path.rfind('/', end - 1);
  return path.substr(begin + 1, end - begin - 1);
}

// The folder --folder names, in any form list prints or a person writes: "100QV410",
// "/DCIM/100QV410/", "DCIM/100QV410"; empty when the text names no one folder of /DCIM/.
std::string FolderOption(std::string text) {
  while (!text.empty() && text.front() == '/') text.erase(0, 1);
  while (!text.empty() && text.back() == '/') text.pop_back();
  if (qv::CameraPathKey(text.substr(0, 5)) == "DCIM/") text.erase(0, 5);
  return qv::IsPlainName(text) ? text : std::string();
}

// A file name's stem and extension ("CIMG0001" and ".JPG"); no extension when there is no dot
// after the first character.
std::pair<std::string, std::string> SplitName(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot)};
}

// The name of choice n of a file under DIR: the camera's name first, then "CIMG0001-2.JPG", ...
std::string NameChoice(const std::string& name, int n) {
  if (n == 1) return name;
  const auto [stem, extension] = SplitName(name);
  return stem + "-" + std::to_string(n) + extension;
}

// How many names a picture may try beside those of other pictures before it is refused.
constexpr int kMaxNameChoices = 999;

// The camera's date as a modification time (the camera keeps local time).
timespec ModificationTime(const cam::ClockRecord& clock) {
  std::tm tm = cam::TmFromClock(clock);
  tm.tm_isdst = -1;
  return {std::mktime(&tm), 0};
}

// The whole pull's progress: the bar over every file of the run on a terminal.
struct PullProgress {
  std::ostream* err = nullptr;
  bool draw = false;
  int filesTotal = 0, filesDone = 0;
  int64_t bytesTotal = 0, bytesDone = 0;
  int64_t current = 0;  // the size of the file on its way
  int lastPercent = -1;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point lastDraw{};

  void Draw(int64_t partial, bool force) {
    if (!draw) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw < std::chrono::milliseconds(100)) return;
    lastDraw = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    *err << "\r\x1b[K"
         << FormatPullProgress(filesDone, filesTotal, bytesDone + partial, bytesTotal, seconds)
         << std::flush;
  }
  // A line above the bar: the bar is cleared, the line written, the bar drawn again.
  void Say(const std::string& line) {
    if (draw) *err << "\r\x1b[K";
    *err << line << "\n";
    Draw(0, true);
  }
  void Finish() {
    if (draw) *err << "\r\x1b[K" << std::flush;
  }
  static int32_t Callback(int32_t phase, int32_t percent, void* context) {
    auto* p = static_cast<PullProgress*>(context);
    if (phase == fwl::kProgressRunning && percent != p->lastPercent) {
      p->lastPercent = percent;
      p->Draw(p->current * std::clamp(percent, 0, 100) / 100, false);
    }
    return 1;
  }
};

// One picture of the run and where it lies under DIR: the folder below DIR and the names of the
// picture and its clip there (the camera's own, or the first free choice beside a local file that
// is another picture).
struct PullItem {
  const fwl::CardPicture* picture = nullptr;
  std::string folder;          // below DIR: "DCIM/100QV410", "" with --flat
  std::string name, clipName;  // under DIR; clipName empty when the picture has no clip
  int choice = 1;              // 1: the camera's names; n: "-n" added to their stems
  bool picturePresent = false, clipPresent = false;  // already on disk as this picture
  bool pictureWritten = false, clipWritten = false;  // written by this run from the camera's bytes
  bool described = false;
  cam::ListedObject object;
};

// One pull, phase by phase: plan what DIR lacks from one listing, read dates when --since asks,
// then either say what would be fetched or fetch it, remove what is on disk whole (--delete),
// and sum up. Failures gather in one list; a failure that ends the run stops the phases after it.
// A local file counts as a camera picture only when its name, size and date (the modification
// time pull gives it) all agree; any other file keeps its place and the picture comes beside it
// under a new name. Nothing on disk is ever replaced.
class Pull {
 public:
  Pull(Session& s, const std::optional<cam::ClockRecord>& since)
      : s_(s), a_(s.args()), since_(since) {
    progress_.err = &s.err();
  }

  int Run() {
    std::string folder;
    if (!a_.folder.empty() && (folder = FolderOption(a_.folder)).empty())
      return s_.Usage("--folder " + Shown(a_.folder) +
                      ": expected a folder of /DCIM/, e.g. 100QV410 or /DCIM/100QV410/");
    std::vector<fwl::CardPicture> pictures;
    std::vector<std::string> refused;
    const fwl::SessionResult listed = s_.door().ListPictures(&pictures, &refused);
    if (!listed.Ok())
      return s_.Fail(listed.result, listed.detail, "The camera's files could not be listed");
    if (s_.door().ListingMayHoldMore()) s_.Note(fwl::kListingMayHoldMore);
    for (const std::string& path : refused)
      failed_.push_back(
          {path,
           Shown(path) + ": " + fwl::ErrorSentence(cam::kCamBadArgument, fwl::kErrNotPlainPath)});
    if (!folder.empty() &&
        std::none_of(pictures.begin(), pictures.end(), [&](const fwl::CardPicture& p) {
          return qv::CameraPathKey(PictureFolder(p.path)) == qv::CameraPathKey(folder);
        }))
      return s_.FailWith("--folder " + Shown(a_.folder) +
                             ": the camera holds no pictures in a folder /DCIM/" + Shown(folder) +
                             "/.",
                         kExitFailed);
    std::string error;
    const bool opened = out_.Open(a_.dir, !a_.dryRun, &error);
    if (!opened && !error.empty()) return s_.FailWith(error + ".", kExitFailed);
    Plan(pictures, folder);
    if (since_) KeepRecent();
    Place();
    Count();
    if (a_.dryRun) return DryRun();
    // What was refused before anything is fetched (a name twice with --flat, a date that could
    // not be read, a camera path or a folder under DIR that is not used).
    for (const Failure& f : failed_) s_.err() << "camctl: " << f.message << "\n";
    progress_.draw = s_.progress();
    progress_.start = std::chrono::steady_clock::now();
    progress_.Draw(0, true);
    FetchAll();
    if (stopped_ && exitCode_ == kExitOk) exitCode_ = kExitFailed;
    if (!failed_.empty() && exitCode_ == kExitOk) exitCode_ = kExitFailed;
    if (a_.remove) RemoveFetched();
    progress_.Finish();
    Summary();
    return exitCode_;
  }

 private:
  static bool HasClip(const PullItem& item) { return !item.picture->clipPath.empty(); }
  static bool Missing(const PullItem& item) {
    return !item.picturePresent || (HasClip(item) && !item.clipPresent);
  }
  static std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

  // What the run covers.
  void Plan(const std::vector<fwl::CardPicture>& pictures, const std::string& folder) {
    std::set<std::string> flatNames;
    for (const fwl::CardPicture& p : pictures) {
      if (!folder.empty() && qv::CameraPathKey(PictureFolder(p.path)) != qv::CameraPathKey(folder))
        continue;
      PullItem item;
      item.picture = &p;
      item.folder = a_.flat ? std::string() : p.path.substr(1, p.path.rfind('/') - 1);
      item.name = FileName(p.path);
      if (a_.flat && !flatNames.insert(qv::CameraPathKey(item.name)).second) {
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
  bool Describe(PullItem& item) {
    if (item.described) return true;
    const fwl::SessionResult r = s_.door().Describe(item.picture->path, &item.object);
    if (!r.Ok()) {
      FailRequest(item.picture->path, r, false);
      return false;
    }
    item.described = true;
    return true;
  }

  // --since needs each picture's date: one lookup a picture, before anything is fetched.
  void KeepRecent() {
    std::vector<PullItem> recent;
    for (PullItem& item : items_) {
      if (stopped_) break;
      if (!Describe(item)) continue;
      if (item.object.dated && ClockDifference(item.object.clock, *since_) >= 0)
        recent.push_back(item);
    }
    items_ = std::move(recent);
  }

  // A local file is this picture (or its clip) when it is a regular file of the camera's size
  // and bears the picture's date; a picture the camera gives no date has only its size to go by.
  bool IsThis(const OutFolder::Entry& local, int64_t size, const PullItem& item) const {
    if (local.kind != OutFolder::Entry::kFile || local.size != size) return false;
    return !item.object.dated || local.modified == ModificationTime(item.object.clock).tv_sec;
  }

  // Where each picture goes under DIR and what DIR holds of it already: the camera's names when
  // they are free or hold this picture, otherwise the first choice "-2", "-3", ... that is.
  void Place() {
    std::vector<PullItem> placed;
    std::set<std::string> taken;  // folder/name claimed by a picture of this run
    std::set<std::string> refusedFolders;
    for (PullItem& item : items_) {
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
                                       " holds other files under " +
                                       std::to_string(kMaxNameChoices) +
                                       " of its names; not fetched."});
        continue;
      }
      taken.insert(item.folder + "/" + item.name);
      if (!item.clipName.empty()) taken.insert(item.folder + "/" + item.clipName);
      placed.push_back(item);
    }
    items_ = std::move(placed);
  }

  // The files DIR already holds, and the files and bytes still to come.
  void Count() {
    for (const PullItem& item : items_) {
      skipped_ += int(item.picturePresent) + int(HasClip(item) && item.clipPresent);
      if (!Missing(item)) continue;
      ++progress_.filesTotal;
      if (!item.picturePresent) progress_.bytesTotal += item.picture->size;
      if (HasClip(item) && !item.clipPresent) {
        ++progress_.filesTotal;
        progress_.bytesTotal += item.picture->clipSize;
      }
    }
  }

  // Where a file of an item goes, as it is shown.
  std::string Target(const PullItem& item, bool clip) const {
    return Shown(out_.Shown(item.folder, clip ? item.clipName : item.name));
  }
  // The line of a file saved beside another picture of its name.
  std::string Beside(const PullItem& item) const {
    return " (" + Shown(out_.Shown(item.folder, FileName(item.picture->path))) +
           " is another picture)";
  }

  int DryRun() {
    if (a_.json) {
      qv::JsonWriter j;
      j.BeginObject()
          .Field("ok", failed_.empty())
          .Field("command", "pull")
          .Field("dryRun", true)
          .Field("files", progress_.filesTotal)
          .Field("bytes", progress_.bytesTotal)
          .Field("skipped", skipped_)
          .Key("fetch")
          .BeginArray();
      for (const PullItem& item : items_) {
        if (!item.picturePresent) j.Value(item.picture->path);
        if (HasClip(item) && !item.clipPresent) j.Value(item.picture->clipPath);
      }
      j.EndArray().Key("failed").BeginArray();
      for (const Failure& f : failed_)
        j.BeginObject().Field("file", f.file).Field("message", f.message).EndObject();
      j.EndArray().EndObject();
      s_.out() << j.Text() << "\n";
    } else {
      for (const PullItem& item : items_) {
        const std::string beside = item.choice > 1 ? Beside(item) : std::string();
        if (!item.picturePresent)
          s_.out() << Shown(item.picture->path) << " -> " << Target(item, false) << "  "
                   << item.picture->size << " bytes" << beside << "\n";
        if (HasClip(item) && !item.clipPresent)
          s_.out() << Shown(item.picture->clipPath) << " -> " << Target(item, true) << "  "
                   << item.picture->clipSize << " bytes\n";
      }
      for (const Failure& f : failed_) s_.err() << "camctl: " << f.message << "\n";
      s_.out() << progress_.filesTotal << (progress_.filesTotal == 1 ? " file, " : " files, ")
               << progress_.bytesTotal << " bytes would be fetched; " << skipped_
               << " already here\n";
    }
    return stopped_ ? kExitNoCamera : failed_.empty() ? kExitOk : kExitFailed;
  }

  // A line a file when there is no bar and no JSON.
  void Report(const std::string& line) {
    if (progress_.draw || a_.json || s_.quiet()) return;
    s_.out() << line << "\n" << std::flush;
  }
  void Warn(const std::string& sentence) {
    if (progress_.draw)
      progress_.Say("camctl: " + sentence);
    else
      s_.err() << "camctl: " << sentence << "\n";
  }
  void Fail(const std::string& file, const std::string& sentence, bool warn = true) {
    failed_.push_back({file, sentence});
    if (warn) Warn(sentence);
  }
  // A failed request: its file fails, and the run stops when the camera is gone.
  void FailRequest(const std::string& path, const fwl::SessionResult& r, bool warn = true) {
    Fail(path, Shown(path) + ": " + r.Sentence(), warn);
    if (EndsTheRun(r)) {
      stopped_ = true;
      exitCode_ = kExitNoCamera;
    }
  }

  // The bytes of a camera file, size of them. False when the run or the file failed.
  bool Download(const std::string& path, int32_t size, std::vector<uint8_t>* bytes) {
    if (size < 0 || size > kMaxTransferBytes) {
      Fail(path, Shown(path) + ": the camera reported a size that cannot be right (" +
                     std::to_string(size) + ").");
      return false;
    }
    bytes->assign(static_cast<size_t>(size), 0);
    progress_.current = size;
    progress_.lastPercent = -1;
    if (size > 0) {
      const fwl::SessionResult r =
          s_.door().Fetch(path, *bytes, &PullProgress::Callback, &progress_);
      if (!r.Ok()) {
        FailRequest(path, r);
        return false;
      }
    }
    return true;
  }

  // Fetches one file of the camera into a new file name of the item's folder, dated; false when
  // the run or the file failed.
  bool FetchOne(const PullItem& item, bool clip, int32_t size, const timespec* date) {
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
    ++fetchedFiles_;
    fetchedBytes_ += size;
    ++progress_.filesDone;
    progress_.bytesDone += size;
    progress_.Draw(0, true);
    Report(Shown(path) + " -> " + Target(item, clip) + "  " + std::to_string(size) + " bytes" +
           (item.choice > 1 && !clip ? Beside(item) : std::string()));
    return true;
  }

  // Each picture that DIR lacks (and its clip), described once for its size and date.
  void FetchAll() {
    for (PullItem& item : items_) {
      if (stopped_) break;
      if (!Missing(item)) {
        done_.push_back(&item);
        continue;
      }
      const fwl::CardPicture& p = *item.picture;
      if (!Describe(item)) {
        Warn(failed_.back().message);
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
  }

  // True when the local file holds exactly the camera file's bytes: written by this run, or read
  // back from the camera now and compared.
  bool Whole(const PullItem& item, bool clip) {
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

  // --delete: only after a run in which nothing failed, and only what this run wrote or read
  // back equal to the camera's bytes; each file once.
  void RemoveFetched() {
    if (!failed_.empty()) {
      Warn("Nothing was removed from the camera: the pull did not finish.");
      return;
    }
    for (const PullItem* item : done_) {
      if (stopped_) break;
      const fwl::CardPicture& p = *item->picture;
      if (!Whole(*item, false) || (HasClip(*item) && !Whole(*item, true))) continue;
      for (const std::string& path : {p.path, p.clipPath}) {
        if (path.empty()) continue;
        const fwl::SessionResult r = s_.door().Remove(path);
        if (!r.Ok()) {
          Fail(path, Shown(path) + ": not removed: " + r.Sentence());
          if (EndsTheRun(r)) stopped_ = true;
          break;
        }
        ++removed_;
        if (progress_.draw) progress_.Say("removed " + Shown(path));
        Report("removed " + Shown(path));
      }
    }
    if (stopped_) exitCode_ = kExitNoCamera;
    if (!failed_.empty() && exitCode_ == kExitOk) exitCode_ = kExitFailed;
  }

  void Summary() {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - progress_.start).count();
    if (a_.json) {
      qv::JsonWriter j;
      j.BeginObject()
          .Field("ok", exitCode_ == kExitOk)
          .Field("command", "pull")
          .Field("dir", a_.dir)
          .Field("files", fetchedFiles_)
          .Field("bytes", fetchedBytes_)
          .Key("seconds")
          .Fixed(seconds, 2)
          .Field("skipped", skipped_)
          .Field("removed", removed_)
          .Key("renamed")
          .BeginArray();
      for (const PullItem* item : renamed_)
        j.BeginObject()
            .Field("file", item->picture->path)
            .Field("out", out_.Shown(item->folder, item->name))
            .EndObject();
      j.EndArray().Key("failed").BeginArray();
      for (const Failure& f : failed_)
        j.BeginObject().Field("file", f.file).Field("message", f.message).EndObject();
      j.EndArray().EndObject();
      s_.out() << j.Text() << "\n";
      return;
    }
    if (s_.quiet()) return;
    char line[256];
    std::snprintf(line, sizeof line, "%d %s, %lld bytes fetched in %.1f s (%s); %d already here",
                  fetchedFiles_, fetchedFiles_ == 1 ? "file" : "files",
                  static_cast<long long>(fetchedBytes_), seconds,
                  FormatRate(seconds > 0 ? double(fetchedBytes_) / seconds : 0).c_str(), skipped_);
    s_.out() << line;
    if (!renamed_.empty())
      s_.out() << "; " << renamed_.size() << (renamed_.size() == 1 ? " picture" : " pictures")
               << " saved under a new name beside another";
    if (a_.remove) s_.out() << "; " << removed_ << " removed from the camera";
    if (!failed_.empty()) s_.out() << "; " << failed_.size() << " failed";
    s_.out() << "\n";
  }

  Session& s_;
  const Args& a_;
  const std::optional<cam::ClockRecord>& since_;
  OutFolder out_;
  PullProgress progress_;
  std::vector<PullItem> items_;
  std::vector<Failure> failed_;
  std::vector<const PullItem*> done_;     // on disk as the camera's picture, and clip
  std::vector<const PullItem*> renamed_;  // saved under a new name beside another picture
  std::set<std::string> cleaned_;         // folders whose stale temporaries are gone
  bool stopped_ = false;
  int exitCode_ = kExitOk;
  int skipped_ = 0;  // files DIR already holds
  int fetchedFiles_ = 0;
  int64_t fetchedBytes_ = 0;
  int removed_ = 0;
};

}  // namespace

int CheckPull(Args& args, Session& s) {
  if (!args.since.empty() && !(args.sinceClock = ParseDateOrClock(args.since)))
    return s.Usage("--since " + args.since + ": expected YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS");
  return kExitOk;
}

int CmdPull(Session& s) { return Pull(s, s.args().sinceClock).Run(); }

}  // namespace camctl
