// camctl pull: every picture and clip of the card that a folder of this computer does not hold
// yet, fetched in one session; with --delete removed from the camera once whole on disk. The
// import engine does the work; the command gives its options, lines, bar, JSON and exit code.
#include <cstdio>
#include <ctime>

#include "common/camera_name.h"
#include "tools/camctl/command.h"
#include "tools/import/import_engine.h"

namespace camctl {

namespace {

// The whole pull's progress: the bar over every file of the run on a terminal, and the lines
// the import engine tells as it goes.
class PullProgress : public qvimport::ImportObserver {
 public:
  // Keeps the session for its streams and the engine for its running counts of files and bytes,
  // which Draw reads on every redraw.
  PullProgress(Session& s, const qvimport::ImportEngine& engine) : s_(s), engine_(engine) {}

  // Set by Run just before fetching; while it is false, Draw and Finish do nothing and Say writes
  // only its line.
  bool draw = false;
  // Reset by Run when fetching starts, so the bar's seconds and the summary's seconds leave out
  // the listing and planning.
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  // partial is the bytes received so far of the file now arriving, added to the engine's finished
  // bytes; an unforced redraw comes at most every 100 ms, so a Receiving call 40 ms after the last
  // draw is dropped, and "\r\x1b[K" returns to the line's start and erases it before the bar is
  // rewritten.
  void Draw(int64_t partial, bool force) {
    if (!draw) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    s_.err() << "\r\x1b[K"
             << FormatPullProgress(engine_.FilesDone(), engine_.FilesTotal(),
                                   engine_.BytesDone() + partial, engine_.BytesTotal(), seconds)
             << std::flush;
  }
  // A line above the bar: the bar is cleared, the line written, the bar drawn again.
  void Say(const std::string& line) {
    if (draw) s_.err() << "\r\x1b[K";
    s_.err() << line << "\n";
    Draw(0, true);
  }
  void Finish() {
    if (draw) s_.err() << "\r\x1b[K" << std::flush;
  }

  // With the bar showing, a warning goes through Say so it lands on its own line above the bar
  // instead of inside it.
  void Warn(const std::string& sentence) override {
    if (draw)
      Say("camctl: " + sentence);
    else
      s_.err() << "camctl: " << sentence << "\n";
  }
  void Fetched(const std::string& line) override { Report(line); }
  // With a bar the line goes above it through Say, and Report then returns at once; without a bar
  // only Report writes it, so it appears once either way.
  void Removed(const std::string& path) override {
    if (draw) Say("removed " + Shown(path));
    Report("removed " + Shown(path));
  }
  // Byte progress redraws are throttled, but a finished file forces one so the file count shows at
  // once.
  void Receiving(int64_t partial) override { Draw(partial, false); }
  void FileDone() override { Draw(0, true); }

 private:
  // A line a file when there is no bar and no JSON.
  void Report(const std::string& line) {
    // Writes to standard output only when there is no bar, no JSON and no quiet flag, flushed so
    // each line shows as its file arrives.
    if (draw || s_.args().json || s_.quiet()) return;
    s_.out() << line << "\n" << std::flush;
  }

  Session& s_;
  const qvimport::ImportEngine& engine_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// An ending outside the three listed cases falls through to kExitFailed.
int ExitCode(qvimport::ImportEnding ending) {
  switch (ending) {
    case qvimport::ImportEnding::kOk: return kExitOk;
    case qvimport::ImportEnding::kFailed: return kExitFailed;
    case qvimport::ImportEnding::kCameraGone: return kExitNoCamera;
  }
  return kExitFailed;
}

// One pull: the import engine's phases with the command's messages between them, then either
// what would be fetched (--dry-run) or the fetch, the removal (--delete) and the sum.
class Pull {
 public:
  // Members are built in declaration order: options_, then engine_, given references to options_
  // and progress_, then progress_ with the built engine_; the options themselves are filled in
  // afterwards, in the body.
  Pull(Session& s, const std::optional<cam::ClockRecord>& since)
      : s_(s), a_(s.args()), engine_(s.door(), options_, progress_), progress_(s, engine_) {
    options_.dir = a_.dir;
    options_.flat = a_.flat;
    options_.remove = a_.remove;
    options_.since = since;
  }

  int Run() {
    // The assignment stores FolderOption's result; an empty one means --folder named nothing
    // usable, and the run ends as a usage error before the camera is listed.
    if (!a_.folder.empty() && (options_.folder = qvimport::FolderOption(a_.folder)).empty())
      return s_.Usage("--folder " + Shown(a_.folder) +
                      ": expected a folder of /DCIM/, e.g. 100QV410 or /DCIM/100QV410/");
    const fwl::SessionResult listed = engine_.List();
    if (!listed.Ok())
      return s_.Fail(listed.result, listed.detail, "The camera's files could not be listed");
    if (engine_.ListingMayHoldMore()) s_.Note(fwl::kListingMayHoldMore);
    if (!options_.folder.empty() && !engine_.HoldsFolder())
      return s_.FailWith("--folder " + Shown(a_.folder) +
                             ": the camera holds no pictures in a folder /DCIM/" +
                             Shown(options_.folder) + "/.",
                         kExitFailed);
    std::string error;
    // OpenFolder is told whether this is a real run; a failure that leaves error empty does not
    // stop the pull, only one with a message does.
    const bool opened = engine_.OpenFolder(!a_.dryRun, &error);
    if (!opened && !error.empty()) return s_.FailWith(error + ".", kExitFailed);
    // These four run before the --dry-run branch, so a dry run reports from the same plan the
    // fetch would use.
    engine_.Plan();
    engine_.KeepRecent();
    engine_.Place();
    engine_.Count();
    if (a_.dryRun) return DryRun();
    // What was refused before anything is fetched (a name twice with --flat, a date that could
    // not be read, a camera path or a folder under DIR that is not used).
    for (const qvimport::ImportFailure& f : engine_.Failures())
      s_.err() << "camctl: " << f.message << "\n";
    // The bar is switched on only now, so the refusals above are written as plain lines, and the
    // clock restarts so the rate covers fetching alone.
    progress_.draw = s_.progress();
    progress_.start = std::chrono::steady_clock::now();
    progress_.Draw(0, true);
    engine_.FetchAll();
    // Removal waits until FetchAll has finished, and Finish erases the bar before the summary line
    // is written.
    if (a_.remove) engine_.RemoveFetched();
    progress_.Finish();
    Summary();
    return ExitCode(engine_.Ending());
  }

 private:
  using Item = qvimport::ImportItem;
  static bool HasClip(const Item& item) { return qvimport::ImportEngine::HasClip(item); }

  int DryRun() {
    const auto& items = engine_.Items();
    const auto& failed = engine_.Failures();
    if (a_.json) {
      qv::JsonWriter j;
      j.BeginObject()
          .Field("ok", failed.empty())
          .Field("command", "pull")
          .Field("dryRun", true)
          .Field("files", engine_.FilesTotal())
          .Field("bytes", engine_.BytesTotal())
          .Field("skipped", engine_.Skipped())
          .Key("fetch")
          .BeginArray();
      // Each item names its picture and its clip separately, each only when the folder does not
      // hold it yet; an item without a clip gives at most one path.
      for (const Item& item : items) {
        if (!item.picturePresent) j.Value(item.picture->path);
        if (HasClip(item) && !item.clipPresent) j.Value(item.picture->clipPath);
      }
      j.EndArray().Key("failed").BeginArray();
      for (const qvimport::ImportFailure& f : failed)
        j.BeginObject().Field("file", f.file).Field("message", f.message).EndObject();
      j.EndArray().EndObject();
      s_.out() << j.Text() << "\n";
    } else {
      for (const Item& item : items) {
        // Beside is asked for only when item.choice is above 1; otherwise the line ends after the
        // byte count.
        const std::string beside = item.choice > 1 ? engine_.Beside(item) : std::string();
        if (!item.picturePresent)
          s_.out() << Shown(item.picture->path) << " -> " << engine_.Target(item, false) << "  "
                   << item.picture->size << " bytes" << beside << "\n";
        if (HasClip(item) && !item.clipPresent)
          s_.out() << Shown(item.picture->clipPath) << " -> " << engine_.Target(item, true) << "  "
                   << item.picture->clipSize << " bytes\n";
      }
      for (const qvimport::ImportFailure& f : failed) s_.err() << "camctl: " << f.message << "\n";
      const int files = engine_.FilesTotal();
      s_.out() << files << (files == 1 ? " file, " : " files, ") << engine_.BytesTotal()
               << " bytes would be fetched; " << engine_.Skipped() << " already here\n";
    }
    // A stopped engine yields kExitNoCamera ahead of any failures; otherwise any failure makes the
    // result kExitFailed.
    return engine_.Stopped() ? kExitNoCamera : failed.empty() ? kExitOk : kExitFailed;
  }

  void Summary() {
    // seconds counts from the start that Run set before fetching; the rate below divides by it
    // only when it is positive and is 0 otherwise.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - progress_.start).count();
    const auto& failed = engine_.Failures();
    const auto& renamed = engine_.Renamed();
    const int fetchedFiles = engine_.FilesDone();
    const int64_t fetchedBytes = engine_.BytesDone();
    if (a_.json) {
      qv::JsonWriter j;
      j.BeginObject()
          .Field("ok", engine_.Ending() == qvimport::ImportEnding::kOk)
          .Field("command", "pull")
          .Field("dir", a_.dir)
          .Field("files", fetchedFiles)
          .Field("bytes", fetchedBytes)
          .Key("seconds")
          .Fixed(seconds, 2)
          .Field("skipped", engine_.Skipped())
          .Field("removed", engine_.Removed())
          .Key("renamed")
          .BeginArray();
      for (const Item* item : renamed)
        j.BeginObject()
            .Field("file", item->picture->path)
            .Field("out", engine_.OutShown(item->folder, item->name))
            .EndObject();
      j.EndArray().Key("failed").BeginArray();
      for (const qvimport::ImportFailure& f : failed)
        j.BeginObject().Field("file", f.file).Field("message", f.message).EndObject();
      j.EndArray().EndObject();
      s_.out() << j.Text() << "\n";
      return;
    }
    if (s_.quiet()) return;
    char line[256];
    std::snprintf(line, sizeof line, "%d %s, %lld bytes fetched in %.1f s (%s); %d already here",
                  fetchedFiles, fetchedFiles == 1 ? "file" : "files",
                  static_cast<long long>(fetchedBytes), seconds,
                  FormatRate(seconds > 0 ? double(fetchedBytes) / seconds : 0).c_str(),
                  engine_.Skipped());
    s_.out() << line;
    // The renamed and failed parts are appended only when non-empty, the removed count whenever
    // --delete was given, e.g. "; 2 pictures saved under a new name beside another".
    if (!renamed.empty())
      s_.out() << "; " << renamed.size() << (renamed.size() == 1 ? " picture" : " pictures")
               << " saved under a new name beside another";
    if (a_.remove) s_.out() << "; " << engine_.Removed() << " removed from the camera";
    if (!failed.empty()) s_.out() << "; " << failed.size() << " failed";
    s_.out() << "\n";
  }

  Session& s_;
  const Args& a_;
  qvimport::ImportOptions options_;
  qvimport::ImportEngine engine_;
  PullProgress progress_;
};

}  // namespace

// An empty --since leaves sinceClock untouched, and a value ParseDateOrClock cannot read is a
// usage error; the parsed clock is what CmdPull hands to Pull.
int CheckPull(Args& args, Session& s) {
  if (!args.since.empty() && !(args.sinceClock = ParseDateOrClock(args.since)))
    return s.Usage("--since " + args.since + ": expected YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS");
  return kExitOk;
}

// Pull is a temporary built and run in one statement, so its engine and progress live only for
// this command.
int CmdPull(Session& s) { return Pull(s, s.args().sinceClock).Run(); }

}  // namespace camctl
