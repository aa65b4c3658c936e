// camctl's commands on pictures and clips: info, thumb, get, sound, shoot and rm (pull has a
// file of its own, pull.cpp).
#include <cstdio>
#include <set>

#include "common/camera_name.h"
#include "common/png.h"
#include "tools/camctl/command.h"

namespace camctl {

namespace {

// The card's own spelling of a path named in another letter case, from its listing: the card's
// file system tells no two names apart by case, though the camera finds a file only as it is
// spelt. True when *path changed.
bool SpellAsListed(Session& s, std::string* path) {
  std::vector<cam::ListedFile> files;
  if (!s.door().ListFiles(&files).Ok()) return false;
  const std::string key = qv::CameraPathKey(*path);
  for (const cam::ListedFile& file : files) {
    if (qv::CameraPathKey(file.path) != key || *path == file.path) continue;
    *path = file.path;
    return true;
  }
  return false;
}

// What the camera tells of the object at a camera path, in any letter case; *path becomes the
// card's spelling when the camera knew it only so.
fwl::SessionResult DescribeAnyCase(Session& s, std::string* path, cam::ListedObject* object) {
  fwl::SessionResult r = s.door().Describe(*path, object);
  if (r.result == cam::kCamBadArgument && r.detail == cam::kErrNoSuchObject &&
      SpellAsListed(s, path))
    r = s.door().Describe(*path, object);
  return r;
}

// The object at a camera path, which must be a file. 0, or the exit code after the message.
int DescribeFile(Session& s, std::string& path, cam::ListedObject* object) {
  const fwl::SessionResult r = DescribeAnyCase(s, &path, object);
  if (!r.Ok()) return s.Fail(r.result, r.detail, Shown(path));
  if (object->kind == 2) return s.FailWith(Shown(path) + ": a folder, not a file.", kExitFailed);
  return kExitOk;
}

// The picture at a camera path described; withSound asks for the clip's length too.
int ReadInfoAt(Session& s, std::string& path, fwl::PictureDescription* description,
               bool withSound = true) {
  cam::ListedObject object;
  if (int rc = DescribeFile(s, path, &object)) return rc;
  if (!withSound) object.hasClip = false;
  const fwl::SessionResult r = s.door().DescribePicture(path, object, description);
  if (!r.Ok()) return s.Fail(r.result, r.detail, Shown(path));
  return kExitOk;
}

// The picture of the command's FILE described.
int ReadInfo(Session& s, std::string* path, fwl::PictureDescription* description,
             bool withSound = true) {
  if (!CameraPath(s.args().file, path))
    return s.Usage(s.args().file + ": a camera path has at most 255 characters");
  return ReadInfoAt(s, *path, description, withSound);
}

// Downloads FILE (a picture, or any file of the card) into OUT: its size from the camera's
// description of the object, then its bytes.
int Fetch(Session& s, std::string path, const std::string& outFile, const char* command) {
  cam::ListedObject object;
  if (int rc = DescribeFile(s, path, &object)) return rc;
  const int32_t size = object.size;
  if (size < 0 || size > kMaxTransferBytes)
    return s.FailWith(Shown(path) + ": the camera reported a size that cannot be right (" +
                          std::to_string(size) + ").",
                      kExitFailed);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (size > 0) {
    const fwl::SessionResult read = s.Download(path, bytes);
    if (!read.Ok()) return s.FailOp(read, Shown(path));
  }
  if (int rc = s.Save(outFile, bytes)) return rc;
  s.Result(
      [&](qv::JsonWriter& j) {
        j.Field("command", command).Field("file", path).Field("out", outFile).Field("bytes", size);
      },
      Shown(path) + ": " + std::to_string(size) + " bytes saved as " + outFile);
  return kExitOk;
}

// The picture whose sound clip the file of clipPath (NAME.WAV) is: the file of the same folder
// and name with another extension. 0 and *picture, or the exit code after the message.
int PictureOfClip(Session& s, const std::string& clipPath, std::string* picture) {
  std::vector<cam::ObjectRecord> records;
  if (int rc = ListAll(s, records)) return rc;
  const std::string stem = clipPath.substr(0, clipPath.size() - 4) + ".";
  for (const cam::ObjectRecord& r : records) {
    std::string name;
    if (!(r.attributes & 1) || !CameraPath(r.name, &name)) continue;
    if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0 && !IsClipName(name)) {
      *picture = name;
      return kExitOk;
    }
  }
  return s.FailWith(
      Shown(clipPath) +
          ": the camera has no picture of this sound clip; name the picture to save its "
          "clip, or use get to copy the file as it is.",
      kExitFailed);
}

}  // namespace

int CmdInfo(Session& s) {
  std::string path;
  fwl::PictureDescription description;
  if (int rc = ReadInfo(s, &path, &description)) return rc;
  const cam::PictureEntry& entry = description.entry;
  const cam::PictureRecord& info = description.record;
  const char* model = ModelName(description.takenBy);
  const char* folder = KindName(info.folderKind);
  const char* format = info.imageFormat == 1 ? "FlashPix" : "JPEG";
  const double red = info.wbcr / 4000.0, green = info.wbcg / 4000.0, blue = info.wbcb / 4000.0;
  if (s.args().json) {
    qv::JsonWriter j;
    j.BeginObject()
        .Field("name", path)
        .Field("size", entry.size)
        .Field("width", entry.width)
        .Field("height", entry.height)
        .Field("resolution", info.resolution)
        .Field("date", FormatClock(entry.clock, true))
        .Key("model");
    if (*model)
      j.Value(model);
    else
      j.Null();
    j.Field("format", format)
        .Key("thumbnail")
        .BeginObject()
        .Field("width", entry.thumbnailWidth)
        .Field("height", entry.thumbnailHeight)
        .EndObject()
        .Field("quality", info.cmpnCode)
        .Field("mode", info.smodCode)
        .Field("exposure", int32_t(info.evalValue))
        .Field("shutter", info.shutter)
        .Field("fnumber", info.fNumber)
        .Field("focus", info.fmtdCode)
        .Field("zoom", info.zposStep)
        .Key("whiteBalance")
        .BeginObject()
        .Field("mode", info.wmodCode)
        .Key("red")
        .Fixed(red, 4)
        .Key("green")
        .Fixed(green, 4)
        .Key("blue")
        .Fixed(blue, 4)
        .EndObject()
        .Field("folder", folder)
        .Field("sound", info.soundSize)
        .EndObject();
    s.out() << j.Text() << "\n";
    return kExitOk;
  }
  char text[2048];
  std::snprintf(text, sizeof text,
                "File           %s\n"
                "Size           %d bytes\n"
                "Picture        %d x %d pixels (size code %d), thumbnail %d x %d\n"
                "Taken          %s\n"
                "Camera         %s\n"
                "Format         %s, quality code %d, mode code %d\n"
                "Exposure       value %d, shutter %d, f-number value %d\n"
                "Focus / zoom   focus code %d, zoom step %d\n"
                "White balance  mode %d, coefficients red %.4f green %.4f blue %.4f\n"
                "Folder         %s\n",
                Shown(path).c_str(), entry.size, entry.width, entry.height, info.resolution,
                entry.thumbnailWidth, entry.thumbnailHeight, FormatClock(entry.clock).c_str(),
                *model ? model : "unknown", format, info.cmpnCode, info.smodCode,
                int32_t(info.evalValue), info.shutter, int(info.fNumber), info.fmtdCode,
                info.zposStep, info.wmodCode, red, green, blue, folder);
  s.out() << text;
  if (info.soundSize > 0)
    s.out() << "Sound          " << info.soundSize << " bytes as WAV (IMA ADPCM, 11025 Hz, mono)\n";
  else
    s.out() << "Sound          none\n";
  return kExitOk;
}

int CmdThumb(Session& s) {
  std::string path;
  fwl::PictureDescription description;
  if (int rc = ReadInfo(s, &path, &description, false)) return rc;
  const cam::PictureEntry& entry = description.entry;
  const int width = entry.thumbnailWidth, height = entry.thumbnailHeight;
  if (width <= 0 || height <= 0 || width > 1024 || height > 1024)
    return s.FailWith(Shown(path) + ": the camera gave no thumbnail size.", kExitFailed);
  std::vector<uint8_t> bgr(size_t(width) * size_t(height) * 3);
  const fwl::SessionResult read = s.door().ReadThumbnail(path, bgr.data());
  if (!read.Ok()) return s.Fail(read.result, read.detail, Shown(path));
  const std::vector<uint8_t> rgb = ThumbnailToRgb(bgr.data(), width, height);
  // Whole or not at all, as every file camctl saves: a link, a device or a pipe is refused.
  std::string error;
  if (!qv::WritePngRGB(s.args().out, rgb.data(), width, height, &error))
    return s.FailWith(error, kExitFailed);
  s.Result(
      [&](qv::JsonWriter& j) {
        j.Field("command", "thumb")
            .Field("file", path)
            .Field("out", s.args().out)
            .Field("width", width)
            .Field("height", height);
      },
      Shown(path) + ": thumbnail " + std::to_string(width) + " x " + std::to_string(height) +
          " saved as " + s.args().out);
  return kExitOk;
}

int CmdGet(Session& s) {
  std::string path;
  if (!CameraPath(s.args().file, &path))
    return s.Usage(s.args().file + ": a camera path has at most 255 characters");
  return Fetch(s, path, s.args().out, "get");
}

int CmdSound(Session& s) {
  std::string path;
  if (!CameraPath(s.args().file, &path))
    return s.Usage(s.args().file + ": a camera path has at most 255 characters");
  // A clip is asked for by its picture's name; its own .WAV name leads to the picture.
  if (IsClipName(path))
    if (int rc = PictureOfClip(s, path, &path)) return rc;
  fwl::PictureDescription description;
  if (int rc = ReadInfoAt(s, path, &description)) return rc;
  const cam::PictureRecord& info = description.record;
  if (info.soundSize <= 0)
    return s.FailWith(Shown(path) + ": the picture has no sound clip.", kExitFailed);
  if (info.soundSize <= 60 || info.soundSize > kMaxTransferBytes)
    return s.FailWith(Shown(path) + ": the camera reported a sound size that cannot be right.",
                      kExitFailed);
  std::vector<uint8_t> wav(size_t(info.soundSize));
  const fwl::SessionResult read = s.DownloadSound(path, wav);
  if (!read.Ok()) return s.FailOp(read, Shown(path));
  if (int rc = s.Save(s.args().out, wav)) return rc;
  s.Result(
      [&](qv::JsonWriter& j) {
        j.Field("command", "sound")
            .Field("file", path)
            .Field("out", s.args().out)
            .Field("bytes", info.soundSize);
      },
      Shown(path) + ": sound clip of " + std::to_string(info.soundSize) + " bytes saved as " +
          s.args().out);
  return kExitOk;
}

int CmdShoot(Session& s) {
  std::string path;
  const fwl::SessionResult taken = s.door().TakePicture(&path);
  if (!taken.Ok()) {
    if (taken.detail == 53)
      return s.FailWith("The camera takes a picture only in still mode (mcap 0).", kExitFailed,
                        taken.result);
    return s.FailOp(taken, "No picture was taken");
  }
  std::string outFile = s.args().out;
  if (outFile.empty()) outFile = path.substr(path.rfind('/') + 1);
  if (outFile.empty()) return s.FailWith("The camera named no new picture.", kExitFailed);
  if (!s.args().json && !s.quiet()) s.out() << "Took " << Shown(path) << "\n";
  return Fetch(s, path, outFile, "shoot");
}

namespace {

// What rm was asked for, as files: the camera paths to remove in order, and what was refused,
// from at most one listing of the card.
class RmTargets {
 public:
  explicit RmTargets(Session& s) : s_(s), a_(s.args()) {}

  // 0, or the exit code after the message (a listing that failed, a path too long).
  int Gather() {
    if (a_.all && FilesUnder("/DCIM/") < 0) return listFailed_;
    for (const std::string& given : a_.files)
      if (int rc = AddNamed(given)) return rc;
    return kExitOk;
  }

  std::vector<std::string> targets;  // camera paths of files, in order
  std::vector<Failure> refused;

 private:
  const std::vector<cam::ListedFile>* List() {
    if (listing_) return listFailed_ == kExitOk ? &*listing_ : nullptr;
    listing_.emplace();
    std::vector<std::string> unusable;
    const fwl::SessionResult r = s_.door().ListFiles(&*listing_, &unusable);
    if (!r.Ok()) {
      listFailed_ = s_.Fail(r.result, r.detail, "The camera's files could not be listed");
      return nullptr;
    }
    if (s_.door().ListingMayHoldMore()) s_.Note(fwl::kListingMayHoldMore);
    // A listed path that is no plain camera path is never sent back to the camera.
    for (const std::string& path : unusable) refused.push_back({path, NotPlain(path)});
    return &*listing_;
  }

  static std::string NotPlain(const std::string& path) {
    return Shown(path) + ": " + fwl::ErrorSentence(cam::kCamBadArgument, fwl::kErrNotPlainPath);
  }

  // The files of the listing under folder added: how many, or -1 when the listing failed.
  int FilesUnder(const std::string& folder) {
    const std::vector<cam::ListedFile>* files = List();
    if (!files) return -1;
    int n = 0;
    for (const cam::ListedFile& f : *files)
      if (qv::CameraPathKey(f.path).rfind(qv::CameraPathKey(folder), 0) == 0) {
        targets.push_back(f.path);
        ++n;
      }
    return n;
  }

  // One FILE of the command line: a file (with a picture's clip), or a folder's files.
  int AddNamed(const std::string& given) {
    std::string path;
    if (!CameraPath(given, &path))
      return s_.Usage(given + ": a camera path has at most 255 characters");
    if (path == "/") {
      if (!a_.all) refused.push_back({path, "/: the whole card is emptied only with --all."});
      return kExitOk;
    }
    cam::ListedObject object;
    const bool named = path.back() == '/';
    if (named && !qv::IsPlainCameraPath(path.substr(0, path.size() - 1))) {
      refused.push_back({path, NotPlain(path)});
      return kExitOk;
    }
    if (!named) {
      const fwl::SessionResult r = DescribeAnyCase(s_, &path, &object);
      if (!r.Ok()) {
        if (EndsTheRun(r)) return s_.Fail(r.result, r.detail, Shown(path));
        refused.push_back({path, Shown(path) + ": " + r.Sentence()});
        return kExitOk;
      }
    }
    if (named || object.kind == 2) return AddFolder(named ? path : path + "/");
    targets.push_back(path);
    // A picture's clip goes with it.
    if (object.hasClip && !IsClipName(path)) {
      const size_t dot = path.rfind('.');
      if (dot != std::string::npos && dot > path.rfind('/'))
        targets.push_back(path.substr(0, dot) + ".WAV");
    }
    return kExitOk;
  }

  int AddFolder(const std::string& folder) {
    if (!a_.recursive) {
      refused.push_back(
          {folder, Shown(folder) + ": a folder; its files are removed only with --recursive."});
      return kExitOk;
    }
    const int n = FilesUnder(folder);
    if (n < 0) return listFailed_;
    if (n == 0)
      refused.push_back({folder, Shown(folder) + ": the camera holds no files in this folder."});
    return kExitOk;
  }

  Session& s_;
  const Args& a_;
  std::optional<std::vector<cam::ListedFile>> listing_;
  int listFailed_ = kExitOk;  // the exit code of a listing that failed
};

}  // namespace

// rm: each FILE removed (a picture with its clip); a folder's files with --recursive, every
// picture folder's files with --all. Each removal is reported; each refusal too, and the rest go
// on.
int CmdRm(Session& s) {
  const Args& a = s.args();
  RmTargets plan(s);
  if (int rc = plan.Gather()) return rc;
  std::vector<Failure>& refused = plan.refused;
  if (!a.all && a.files.empty())
    return s.Usage("rm needs FILE, a folder with --recursive, or --all");

  std::set<std::string> seen;
  std::vector<std::string> removed;
  bool linkFailed = false;
  for (const Failure& f : refused) s.err() << "camctl: " << f.message << "\n";
  bool dryRun = false;
  if (int rc = ConfirmRemoval(s, plan.targets, &dryRun)) return rc;
  if (dryRun) return refused.empty() ? kExitOk : kExitFailed;
  for (const std::string& path : plan.targets) {
    // Each file once, in whatever letter case it was named.
    if (!seen.insert(qv::CameraPathKey(path)).second) continue;
    const fwl::SessionResult r = s.door().Remove(path);
    if (!r.Ok()) {
      refused.push_back({path, Shown(path) + ": not removed: " + r.Sentence()});
      s.err() << "camctl: " << refused.back().message << "\n";
      if (EndsTheRun(r)) {
        linkFailed = true;
        break;
      }
      continue;
    }
    removed.push_back(path);
    if (!a.json && !s.quiet()) s.out() << "removed " << Shown(path) << "\n";
  }
  if (a.json) {
    qv::JsonWriter j;
    j.BeginObject().Field("ok", refused.empty()).Field("command", "rm").Key("removed").BeginArray();
    for (const std::string& path : removed) j.Value(path);
    j.EndArray().Key("failed").BeginArray();
    for (const Failure& f : refused)
      j.BeginObject().Field("file", f.file).Field("message", f.message).EndObject();
    j.EndArray().EndObject();
    s.out() << j.Text() << "\n";
  }
  if (linkFailed) return kExitNoCamera;
  return refused.empty() ? kExitOk : kExitFailed;
}

}  // namespace camctl
