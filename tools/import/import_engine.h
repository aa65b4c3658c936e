// Taking a camera's pictures home: every picture and clip of the card (or those chosen) that a
// folder of this computer does not hold yet, fetched in one session, and with removal asked for
// removed from the camera once whole on disk. camctl pull and the pictures window both import
// through this engine, so that names, dates, what counts as already here and what may be removed
// are the same for both.
//
// A local file counts as a camera picture only when its name, size and date (the modification
// time an import gives it) all agree; any other file keeps its place and the picture comes
// beside it under a new name ("CIMG0001-2.JPG"). Nothing on disk is ever replaced. A file is
// written only once all its bytes have come; a cancelled or cut import leaves only whole files.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fwloader/session/camera_session.h"
#include "tools/import/out_folder.h"

namespace qvimport {

namespace cam = fwl::cam;

// Nothing the cameras keep comes near this; a larger size is a reply that cannot be right.
constexpr int32_t kMaxImportBytes = 64 << 20;
// How many names a picture may try beside those of other pictures before it is refused.
constexpr int kMaxNameChoices = 999;

// A camera name as it may be shown: control characters and backslashes escaped.
std::string Shown(const std::string& name);
// The folder of a picture "/DCIM/100QV410/CIMG0001.JPG": "100QV410".
std::string PictureFolder(const std::string& path);
// A folder of /DCIM/ in any form a listing prints or a person writes: "100QV410",
// "/DCIM/100QV410/", "DCIM/100QV410"; empty when the text names no one folder of /DCIM/.
std::string FolderOption(std::string text);
// The camera's date as a modification time (the camera keeps local time).
timespec ModificationTime(const cam::ClockRecord& clock);
// A failure that ends a whole run: the link is gone, or the camera no longer answers.
bool EndsTheRun(const fwl::SessionResult& r);

struct ImportOptions {
  std::string dir = ".";
  bool flat = false;    // every file straight into dir, not under DCIM/FOLDER
  bool remove = false;  // remove from the camera what is whole on disk
  std::string folder;   // only this folder of /DCIM/ (as FolderOption gives it), or all
  std::optional<cam::ClockRecord> since;  // only pictures dated at or after it
  // Only these camera paths (the window's selection), or every picture when empty.
  std::vector<std::string> only;
};

// What an import tells as it goes; every call on the thread that runs it.
class ImportObserver {
 public:
  virtual ~ImportObserver() = default;
  // A file failed (a sentence naming it), as it happens.
  virtual void Warn(const std::string& sentence) { (void)sentence; }
  // A file was written whole: its line ("PATH -> TARGET  N bytes").
  virtual void Fetched(const std::string& line) { (void)line; }
  // A file was removed from the camera.
  virtual void Removed(const std::string& path) { (void)path; }
  // Bytes of the file on its way came in (partial of its size); after each block.
  virtual void Receiving(int64_t partial) { (void)partial; }
  // A file is whole on disk: the done counts moved.
  virtual void FileDone() {}
  // Asked between files and after each block: true stops the import (the file on its way is
  // not written).
  virtual bool Cancelled() { return false; }
};

// One picture of the run and where it lies under dir: the folder below dir and the names of the
// picture and its clip there (the camera's own, or the first free choice beside a local file that
// is another picture).
struct ImportItem {
  const fwl::CardPicture* picture = nullptr;
  std::string folder;          // below dir: "DCIM/100QV410", "" when flat
  std::string name, clipName;  // under dir; clipName empty when the picture has no clip
  int choice = 1;              // 1: the camera's names; n: "-n" added to their stems
  bool picturePresent = false, clipPresent = false;  // already on disk as this picture
  bool pictureWritten = false, clipWritten = false;  // written by this run from the camera's bytes
  bool described = false;
  cam::ListedObject object;
};

// A file that failed, and why.
struct ImportFailure {
  std::string file, message;
};

// How a run ended, as far as it went.
enum class ImportEnding { kOk, kFailed, kCameraGone };

// One import, phase by phase: list, plan what dir lacks, read dates when since asks, place each
// picture under a free name, then fetch and remove. The caller runs the phases in order (Run does
// them all); failures gather in one list, and a failure that ends the run stops the phases after
// it.
class ImportEngine {
 public:
  ImportEngine(fwl::CCameraSession& door, const ImportOptions& options, ImportObserver& observer)
      : door_(door), o_(options), observer_(observer) {}
  ImportEngine(const ImportEngine&) = delete;
  ImportEngine& operator=(const ImportEngine&) = delete;

  // The card's pictures, from one listing; refused paths become failures.
  fwl::SessionResult List();
  // True when the listing holds a picture in options.folder.
  bool HoldsFolder() const;
  // Opens dir (made when make): false with *error, or with *error empty when it is missing.
  bool OpenFolder(bool make, std::string* error) { return out_.Open(o_.dir, make, error); }
  void Plan();
  void KeepRecent();  // with options.since: one description a picture
  void Place();
  void Count();
  void FetchAll();
  // Removes what is whole on disk, only after a run in which nothing failed.
  void RemoveFetched();

  // Everything after the listing, for a caller with nothing to say between phases: the folder
  // opened (made), planned, placed, fetched, removed when asked. False with *error when dir
  // cannot be opened.
  bool Run(std::string* error);

  const std::vector<ImportItem>& Items() const { return items_; }
  const std::vector<ImportFailure>& Failures() const { return failed_; }
  const std::vector<const ImportItem*>& Renamed() const { return renamed_; }
  bool Stopped() const { return stopped_; }
  bool WasCancelled() const { return cancelled_; }
  ImportEnding Ending() const { return ending_; }
  int Skipped() const { return skipped_; }
  int FilesTotal() const { return filesTotal_; }
  int64_t BytesTotal() const { return bytesTotal_; }
  int FilesDone() const { return filesDone_; }
  int64_t BytesDone() const { return bytesDone_; }
  int Removed() const { return removed_; }
  bool ListingMayHoldMore() const { return door_.ListingMayHoldMore(); }

  static bool HasClip(const ImportItem& item) { return !item.picture->clipPath.empty(); }
  static bool Missing(const ImportItem& item) {
    return !item.picturePresent || (HasClip(item) && !item.clipPresent);
  }
  // Where a file of an item goes, as it is shown.
  std::string Target(const ImportItem& item, bool clip) const;
  // A path below dir as it is shown: dir joined with relative and name.
  std::string OutShown(const std::string& relative, const std::string& name = {}) const {
    return out_.Shown(relative, name);
  }
  // The note of a file saved beside another picture of its name.
  std::string Beside(const ImportItem& item) const;

 private:
  bool Describe(ImportItem& item);
  bool IsThis(const OutFolder::Entry& local, int64_t size, const ImportItem& item) const;
  void Fail(const std::string& file, const std::string& sentence, bool warn = true);
  void FailRequest(const std::string& path, const fwl::SessionResult& r, bool warn = true);
  bool Download(const std::string& path, int32_t size, std::vector<uint8_t>* bytes);
  bool FetchOne(const ImportItem& item, bool clip, int32_t size, const timespec* date);
  bool Whole(const ImportItem& item, bool clip);
  bool CheckCancel();
  static int32_t OnProgress(int32_t phase, int32_t percent, void* context);

  fwl::CCameraSession& door_;
  const ImportOptions& o_;
  ImportObserver& observer_;
  OutFolder out_;
  std::vector<fwl::CardPicture> pictures_;
  std::vector<ImportItem> items_;
  std::vector<ImportFailure> failed_;
  std::vector<const ImportItem*> done_;     // on disk as the camera's picture, and clip
  std::vector<const ImportItem*> renamed_;  // saved under a new name beside another picture
  std::set<std::string> cleaned_;           // folders whose stale temporaries are gone
  bool stopped_ = false, cancelled_ = false;
  ImportEnding ending_ = ImportEnding::kOk;
  int skipped_ = 0;  // files dir already holds
  int filesTotal_ = 0, filesDone_ = 0;
  int64_t bytesTotal_ = 0, bytesDone_ = 0;
  int64_t current_ = 0;  // the size of the file on its way
  int lastPercent_ = -1;
  int removed_ = 0;
};

}  // namespace qvimport
