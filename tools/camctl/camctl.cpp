#include "tools/camctl/camctl.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/camera_name.h"
#include "common/cli11_pages.h"
#include "common/json.h"
#include "common/png.h"
#include "common/safe_file.h"
#include "common/text_case.h"
#include "fwloader/controls/controls.h"
#include "fwloader/controls/lines.h"
#include "fwloader/session/camera_session.h"
#include "tools/camctl/out_folder.h"
#include "tools/camctl/text.h"

namespace camctl {

namespace cam = fwl::cam;

namespace {

// Nothing the cameras keep comes near this; a larger size is a reply that cannot be right.
constexpr int32_t kMaxTransferBytes = 64 << 20;
constexpr int32_t kMaxListedObjects = 65536;
// A clock read back within this many seconds of the time set counts as set.
constexpr int64_t kClockTolerance = 5;

// ---- the command line --------------------------------------------------------------------------

struct Args {
  std::string port = "auto";
  bool json = false;
  std::string file, out, name, other;
  std::string time;
  std::vector<std::string> assignments;
  // pull and rm
  std::string dir = ".";
  bool flat = false, remove = false, dryRun = false, recursive = false, all = false;
  std::string since, folder;
  std::vector<std::string> files;
};

// ---- the download progress bar -----------------------------------------------------------------

struct Progress {
  std::ostream* err = nullptr;
  int64_t total = 0;
  std::chrono::steady_clock::time_point start;
  int lastPercent = -1;

  void Draw(int percent, bool last) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *err << '\r' << FormatProgress(total * percent / 100, total, seconds) << (last ? "\n" : "")
         << std::flush;
  }

  static int32_t Callback(int32_t phase, int32_t percent, void* context) {
    auto* p = static_cast<Progress*>(context);
    if (phase == fwl::kProgressStart) {
      p->start = std::chrono::steady_clock::now();
      p->lastPercent = -1;
      p->Draw(0, false);
    } else if (phase == fwl::kProgressRunning) {
      if (percent != p->lastPercent) p->Draw(std::clamp(percent, 0, 100), false);
      p->lastPercent = percent;
    } else if (phase == fwl::kProgressDone) {
      p->Draw(100, true);
    } else {
      *p->err << '\n' << std::flush;
    }
    return 1;
  }
};

// ---- one session with the camera ---------------------------------------------------------------

class Session {
 public:
  Session(const Args& args, const Environment& env, std::ostream& out, std::ostream& err)
      : args_(args), env_(env), out_(out), err_(err) {}
  // Finds and opens the camera as fwloader does; 0 or the exit code after the message. With
  // statusRead the camera's status is read (it counts the card's objects, which lists the card):
  // the commands that reach their files by name or list the card themselves go without, and a
  // missing card is then told by their first request.
  int Open(bool needCard, bool statusRead = true) {
    const std::optional<PortChoice> choice = ParsePort(args_.port);
    if (!choice) return Usage("--port " + args_.port + ": expected COM1..COM9, serial, usb or auto");
    fwl::RegisterStandardControls();
    session_.SetMillisecondSource(env_.clock);
    fwl::OpenStep step = fwl::OpenStep::kOpen;
    fwl::controls::ClearPortRefusal();
    const fwl::SessionResult opened = session_.Open(fwl::MakeConnection(choice->linkKind, choice->port), &step);
    // A port that is there but may not be opened says so, with the group that may open it; one
    // that another program holds, that it is in use.
    const fwl::controls::PortRefusal refusal = fwl::controls::LastPortRefusal();
    if ((step == fwl::OpenStep::kFirstOpen || step == fwl::OpenStep::kNoObject) &&
        !refusal.device.empty())
      return FailWith(fwl::controls::PermissionSentence(refusal),
                      refusal.inUse ? kExitPortInUse : kExitNoCamera, opened.result);
    switch (step) {
      case fwl::OpenStep::kOpen: break;
      case fwl::OpenStep::kNoObject:
      case fwl::OpenStep::kFirstOpen:
        return Fail(opened.result, opened.detail, "No camera was found (--port " + args_.port + ")", kExitNoCamera);
      case fwl::OpenStep::kFirstClose:
        return Fail(opened.result, opened.detail, "The camera could not be closed", kExitNoCamera);
      case fwl::OpenStep::kWrongModel: return Fail(cam::kCamWrongModel, 0, "", kExitNoCamera);
      case fwl::OpenStep::kModelOpen:
        return Fail(opened.result, opened.detail, "The camera could not be opened", kExitNoCamera);
    }
    // Without the status read a missing card is told by the first request that fails.
    cardUnchecked_ = needCard && !statusRead;
    if (!statusRead) return kExitOk;
    // The status read also refreshes the folders the listing reports.
    const fwl::SessionResult ready = session_.ReadStatus();
    if (!ready.Ok() && (ready.result != cam::kCamNoCard || needCard)) return Fail(ready.result, ready.detail);
    return kExitOk;
  }

  fwl::CCameraSession& door() { return session_; }
  bool progress() const { return env_.progress; }
  std::ostream& err() { return err_; }
  int32_t model() const { return session_.ModelCode(); }

  // The message of a failure (and the JSON result line); gives the exit code.
  int Fail(int16_t code, int32_t detail, const std::string& context = "", int exitCode = -1) {
    if (code == cam::kCamNotReady && CardMissing()) {
      code = cam::kCamNoCard;
      detail = 0;
      exitCode = -1;
    }
    std::string sentence = ErrorSentence(code, detail);
    if (!context.empty()) sentence = context + ": " + sentence;
    return FailWith(sentence, exitCode < 0 ? ExitCodeFor(code) : exitCode, code);
  }
  int FailWith(const std::string& sentence, int exitCode, int16_t code = 0) {
    err_ << "camctl: " << sentence << "\n";
    if (args_.json) {
      qv::JsonWriter j;
      j.BeginObject().Field("ok", false);
      if (code != 0) j.Field("error", code);
      j.Field("message", sentence).EndObject();
      out_ << j.Text() << "\n";
    }
    return exitCode;
  }
  int Usage(const std::string& sentence) { return FailWith(sentence, kExitUsage); }
  // True when a command that went without the status read finds, once a request has failed as
  // if the camera's status could not be read, that the camera has no card: the status record
  // alone tells, without the listing that the full status read costs.
  bool CardMissing() {
    if (!cardUnchecked_) return false;
    cardUnchecked_ = false;
    return session_.CheckReady().result == cam::kCamNoCard;
  }
  // The failure of a call, with what was being done.
  int FailOp(const fwl::SessionResult& r, const std::string& context) {
    return Fail(r.result, r.detail, context);
  }

  // Downloads a file by its name, with the progress bar when it is wanted.
  fwl::SessionResult Download(const std::string& path, std::vector<uint8_t>& buffer) {
    Progress progress;
    progress.err = &err_;
    progress.total = int64_t(buffer.size());
    return session_.Fetch(path, buffer, env_.progress ? &Progress::Callback : nullptr, &progress);
  }

  // Downloads the clip of the picture described last, with the progress bar when it is wanted.
  fwl::SessionResult DownloadSound(const std::string& picture, std::vector<uint8_t>& buffer) {
    Progress progress;
    progress.err = &err_;
    progress.total = int64_t(buffer.size());
    return session_.FetchClip(picture, buffer, env_.progress ? &Progress::Callback : nullptr,
                              &progress);
  }

  int Save(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (!qv::ReplaceFile(file, bytes.data(), bytes.size(), &error)) return FailWith(error, kExitFailed);
    return kExitOk;
  }

  // The JSON result line of a writing command.
  void Result(const std::function<void(qv::JsonWriter&)>& fields, const std::string& text) {
    if (args_.json) {
      qv::JsonWriter j;
      j.BeginObject().Field("ok", true);
      fields(j);
      j.EndObject();
      out_ << j.Text() << "\n";
    } else {
      out_ << text << "\n";
    }
  }

  const Args& args() const { return args_; }
  std::ostream& out() { return out_; }

 private:
  const Args& args_;
  const Environment& env_;
  std::ostream& out_;
  std::ostream& err_;
  fwl::CCameraSession session_;
  bool cardUnchecked_ = false;
};

// A camera name as it may be printed: control characters and backslashes escaped, as list has them.
std::string Shown(const std::string& name) { return qv::EscapeControls(name); }

// A camera path: one "/" in front, at most 255 characters. The listing names a file at the
// card's root "//NAME" (the root folder's path "/" and the name): it is the file "/NAME".
bool CameraPath(const std::string& given, std::string* path) {
  const size_t first = given.find_first_not_of('/');
  *path = "/" + (first == std::string::npos ? std::string() : given.substr(first));
  return path->size() < cam::kCameraPathBytes;
}

// A sound clip's own file name: NAME.WAV, in any letter case.
bool IsClipName(const std::string& path) {
  if (path.size() < 5) return false;
  return qv::UpperAscii(path.substr(path.size() - 4)) == ".WAV" && path[path.size() - 5] != '/';
}

// An empty folder name passes the camera object's name rule, but names no folder: the camera
// would take it as the card's root. 0, or the exit code after the message.
int RefuseEmptyFolder(Session& s, const std::string& name) {
  if (!name.empty()) return kExitOk;
  return s.FailWith("The folder name is empty: a folder name has 1 to 8 characters, letters A to Z and digits only.",
                    kExitFailed);
}

// ---- the commands ------------------------------------------------------------------------------

// Every object of the camera as ListObjects gives them, from one listing of the card and one
// property read an entry.
int ListAll(Session& s, std::vector<cam::ObjectRecord>& records) {
  const fwl::SessionResult listed = s.door().ListObjects(&records);
  if (!listed.Ok()) return s.Fail(listed.result, listed.detail, "The camera's objects could not be listed");
  if (s.door().ListingMayHoldMore()) s.err() << "camctl: " << fwl::kListingMayHoldMore << "\n";
  if (records.size() > size_t(kMaxListedObjects))
    return s.FailWith("The camera lists " + std::to_string(records.size()) + " objects; camctl lists at most " +
                          std::to_string(kMaxListedObjects) + ".",
                      kExitFailed);
  std::erase_if(records, [](const cam::ObjectRecord& r) { return r.name[0] == '\0'; });
  // A file at the card's root is listed as "//NAME" (the root folder's path and the name): it is
  // named "/NAME" here, as every other command names it.
  for (cam::ObjectRecord& r : records) {
    std::string name;
    CameraPath(r.name, &name);
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
  }
  return kExitOk;
}

int CmdList(Session& s) {
  std::vector<cam::ObjectRecord> records;
  if (int rc = ListAll(s, records)) return rc;
  if (s.args().json) {
    qv::JsonWriter j;
    j.BeginObject().Field("model", ModelName(s.model())).Key("objects").BeginArray();
    for (const cam::ObjectRecord& r : records) {
      j.BeginObject()
          .Field("name", std::string(r.name))
          .Field("size", r.size)
          .Field("kind", KindName(r.kind))
          .Field("date", FormatClock(r.clock, true))
          .Field("flags", AttributeNames(r.attributes))
          .EndObject();
    }
    j.EndArray().EndObject();
    s.out() << j.Text() << "\n";
    return kExitOk;
  }
  for (const cam::ObjectRecord& r : records) {
    std::string flags;
    for (const std::string& f : AttributeNames(r.attributes)) flags += (flags.empty() ? "" : ",") + f;
    char line[512];
    std::snprintf(line, sizeof line, "%s  %10d  %-10s  %-12s  ", FormatClock(r.clock).c_str(),
                  r.size, KindName(r.kind), flags.c_str());
    // A name from the card may hold control characters: escaped, as the JSON has them.
    s.out() << line << qv::EscapeControls(r.name) << "\n";
  }
  s.out() << records.size() << (records.size() == 1 ? " object\n" : " objects\n");
  return kExitOk;
}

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
  if (r.result == cam::kCamBadArgument && r.detail == cam::kErrNoSuchObject && SpellAsListed(s, path))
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
  if (!CameraPath(s.args().file, path)) return s.Usage(s.args().file + ": a camera path has at most 255 characters");
  return ReadInfoAt(s, *path, description, withSound);
}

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
    if (*model) j.Value(model); else j.Null();
    j.Field("format", format)
        .Key("thumbnail").BeginObject().Field("width", entry.thumbnailWidth).Field("height", entry.thumbnailHeight).EndObject()
        .Field("quality", info.cmpnCode)
        .Field("mode", info.smodCode)
        .Field("exposure", int32_t(info.evalValue))
        .Field("shutter", info.shutter)
        .Field("fnumber", info.fNumber)
        .Field("focus", info.fmtdCode)
        .Field("zoom", info.zposStep)
        .Key("whiteBalance").BeginObject()
        .Field("mode", info.wmodCode)
        .Key("red").Fixed(red, 4).Key("green").Fixed(green, 4).Key("blue").Fixed(blue, 4)
        .EndObject()
        .Field("folder", folder)
        .Field("sound", info.soundSize)
        .EndObject();
    s.out() << j.Text() << "\n";
    return kExitOk;
  }
  char text[2048];
  std::snprintf(
      text, sizeof text,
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
      Shown(path).c_str(), entry.size, entry.width, entry.height, info.resolution, entry.thumbnailWidth,
      entry.thumbnailHeight, FormatClock(entry.clock).c_str(), *model ? model : "unknown", format,
      info.cmpnCode, info.smodCode, int32_t(info.evalValue), info.shutter, int(info.fNumber),
      info.fmtdCode, info.zposStep, info.wmodCode, red, green, blue, folder);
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
  if (!qv::WritePngRGB(s.args().out, rgb.data(), width, height, &error)) return s.FailWith(error, kExitFailed);
  s.Result(
      [&](qv::JsonWriter& j) {
        j.Field("command", "thumb").Field("file", path).Field("out", s.args().out)
            .Field("width", width).Field("height", height);
      },
      Shown(path) + ": thumbnail " + std::to_string(width) + " x " + std::to_string(height) +
          " saved as " + s.args().out);
  return kExitOk;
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

int CmdGet(Session& s) {
  std::string path;
  if (!CameraPath(s.args().file, &path)) return s.Usage(s.args().file + ": a camera path has at most 255 characters");
  return Fetch(s, path, s.args().out, "get");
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

int CmdSound(Session& s) {
  std::string path;
  if (!CameraPath(s.args().file, &path)) return s.Usage(s.args().file + ": a camera path has at most 255 characters");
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
        j.Field("command", "sound").Field("file", path).Field("out", s.args().out).Field("bytes", info.soundSize);
      },
      Shown(path) + ": sound clip of " + std::to_string(info.soundSize) + " bytes saved as " +
          s.args().out);
  return kExitOk;
}

// ---- pull and rm -------------------------------------------------------------------------------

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

// A failure that ends a whole run: the link is gone, or the camera no longer answers.
bool EndsTheRun(const fwl::SessionResult& r) {
  return r.result == cam::kCamCommunication || r.result == cam::kCamNotReady || r.result == cam::kCamNotOpen ||
         r.result == cam::kCamNoCard || r.result == cam::kCamCardRefused;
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
    *err << "\r\x1b[K" << FormatPullProgress(filesDone, filesTotal, bytesDone + partial, bytesTotal, seconds)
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

struct Failure {
  std::string file, message;
};

// One pull, phase by phase: plan what DIR lacks from one listing, read dates when --since asks,
// then either say what would be fetched or fetch it, remove what is on disk whole (--delete),
// and sum up. Failures gather in one list; a failure that ends the run stops the phases after it.
// A local file counts as a camera picture only when its name, size and date (the modification
// time pull gives it) all agree; any other file keeps its place and the picture comes beside it
// under a new name. Nothing on disk is ever replaced.
class Pull {
 public:
  Pull(Session& s, const std::optional<cam::ClockRecord>& since) : s_(s), a_(s.args()), since_(since) {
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
    if (!listed.Ok()) return s_.Fail(listed.result, listed.detail, "The camera's files could not be listed");
    if (s_.door().ListingMayHoldMore()) s_.err() << "camctl: " << fwl::kListingMayHoldMore << "\n";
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
      if (!folder.empty() && qv::CameraPathKey(PictureFolder(p.path)) != qv::CameraPathKey(folder)) continue;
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
      j.BeginObject().Field("ok", failed_.empty()).Field("command", "pull").Field("dryRun", true)
          .Field("files", progress_.filesTotal).Field("bytes", progress_.bytesTotal).Field("skipped", skipped_)
          .Key("fetch").BeginArray();
      for (const PullItem& item : items_) {
        if (!item.picturePresent) j.Value(item.picture->path);
        if (HasClip(item) && !item.clipPresent) j.Value(item.picture->clipPath);
      }
      j.EndArray().Key("failed").BeginArray();
      for (const Failure& f : failed_) j.BeginObject().Field("file", f.file).Field("message", f.message).EndObject();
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
      s_.out() << progress_.filesTotal << (progress_.filesTotal == 1 ? " file, " : " files, ") << progress_.bytesTotal
               << " bytes would be fetched; " << skipped_ << " already here\n";
    }
    return stopped_ ? kExitNoCamera : failed_.empty() ? kExitOk : kExitFailed;
  }

  // A line a file when there is no bar and no JSON.
  void Report(const std::string& line) {
    if (progress_.draw || a_.json) return;
    s_.out() << line << "\n" << std::flush;
  }
  void Warn(const std::string& sentence) {
    if (progress_.draw) progress_.Say("camctl: " + sentence);
    else s_.err() << "camctl: " << sentence << "\n";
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
      for (const Failure& f : failed_) j.BeginObject().Field("file", f.file).Field("message", f.message).EndObject();
      j.EndArray().EndObject();
      s_.out() << j.Text() << "\n";
      return;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%d %s, %lld bytes fetched in %.1f s (%s); %d already here", fetchedFiles_,
                  fetchedFiles_ == 1 ? "file" : "files", static_cast<long long>(fetchedBytes_), seconds,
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

int CmdPull(Session& s, const std::optional<cam::ClockRecord>& since) { return Pull(s, since).Run(); }

// rm: each FILE removed (a picture with its clip); a folder's files with --recursive, every
// picture folder's files with --all. Each removal is reported; each refusal too, and the rest go on.
int CmdRm(Session& s) {
  const Args& a = s.args();
  std::vector<std::string> targets;  // camera paths of files, in order
  std::vector<Failure> refused;
  std::optional<std::vector<cam::ListedFile>> listing;
  int listFailed = kExitOk;  // the exit code of a listing that failed
  const auto list = [&]() -> const std::vector<cam::ListedFile>* {
    if (!listing) {
      listing.emplace();
      std::vector<std::string> unusable;
      const fwl::SessionResult r = s.door().ListFiles(&*listing, &unusable);
      if (!r.Ok()) {
        listFailed = s.Fail(r.result, r.detail, "The camera's files could not be listed");
        return nullptr;
      }
      if (s.door().ListingMayHoldMore()) s.err() << "camctl: " << fwl::kListingMayHoldMore << "\n";
      // A listed path that is no plain camera path is never sent back to the camera.
      for (const std::string& path : unusable)
        refused.push_back(
            {path,
             Shown(path) + ": " + fwl::ErrorSentence(cam::kCamBadArgument, fwl::kErrNotPlainPath)});
    }
    return &*listing;
  };
  const auto filesUnder = [&](const std::string& folder) -> int {
    const std::vector<cam::ListedFile>* files = list();
    if (!files) return -1;
    int n = 0;
    for (const cam::ListedFile& f : *files)
      if (qv::CameraPathKey(f.path).rfind(qv::CameraPathKey(folder), 0) == 0) {
        targets.push_back(f.path);
        ++n;
      }
    return n;
  };
  if (a.all) {
    if (filesUnder("/DCIM/") < 0) return listFailed;
  }
  for (const std::string& given : a.files) {
    std::string path;
    if (!CameraPath(given, &path)) return s.Usage(given + ": a camera path has at most 255 characters");
    if (path == "/") {
      if (!a.all) refused.push_back({path, "/: the whole card is emptied only with --all."});
      continue;
    }
    cam::ListedObject object;
    const bool named = path.back() == '/';
    if (named && !qv::IsPlainCameraPath(path.substr(0, path.size() - 1))) {
      refused.push_back(
          {path,
           Shown(path) + ": " + fwl::ErrorSentence(cam::kCamBadArgument, fwl::kErrNotPlainPath)});
      continue;
    }
    if (!named) {
      const fwl::SessionResult r = DescribeAnyCase(s, &path, &object);
      if (!r.Ok()) {
        if (EndsTheRun(r)) return s.Fail(r.result, r.detail, Shown(path));
        refused.push_back({path, Shown(path) + ": " + r.Sentence()});
        continue;
      }
    }
    if (named || object.kind == 2) {
      const std::string folder = named ? path : path + "/";
      if (!a.recursive) {
        refused.push_back(
            {folder, Shown(folder) + ": a folder; its files are removed only with --recursive."});
        continue;
      }
      const int n = filesUnder(folder);
      if (n < 0) return listFailed;
      if (n == 0)
        refused.push_back({folder, Shown(folder) + ": the camera holds no files in this folder."});
      continue;
    }
    targets.push_back(path);
    // A picture's clip goes with it.
    if (object.hasClip && !IsClipName(path)) {
      const size_t dot = path.rfind('.');
      if (dot != std::string::npos && dot > path.rfind('/')) targets.push_back(path.substr(0, dot) + ".WAV");
    }
  }
  if (!a.all && a.files.empty()) return s.Usage("rm needs FILE, a folder with --recursive, or --all");

  std::set<std::string> seen;
  std::vector<std::string> removed;
  bool linkFailed = false;
  for (const Failure& f : refused) s.err() << "camctl: " << f.message << "\n";
  for (const std::string& path : targets) {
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
    if (!a.json) s.out() << "removed " << Shown(path) << "\n";
  }
  if (a.json) {
    qv::JsonWriter j;
    j.BeginObject().Field("ok", refused.empty()).Field("command", "rm").Key("removed").BeginArray();
    for (const std::string& path : removed) j.Value(path);
    j.EndArray().Key("failed").BeginArray();
    for (const Failure& f : refused) j.BeginObject().Field("file", f.file).Field("message", f.message).EndObject();
    j.EndArray().EndObject();
    s.out() << j.Text() << "\n";
  }
  if (linkFailed) return kExitNoCamera;
  return refused.empty() ? kExitOk : kExitFailed;
}

int CmdMkdir(Session& s) {
  if (int rc = RefuseEmptyFolder(s, s.args().name)) return rc;
  std::string folder;  // as the camera object spelled it
  const fwl::SessionResult made = s.door().CreateFolder(s.args().name, &folder);
  if (!made.Ok()) return s.FailOp(made, s.args().name);
  s.Result([&](qv::JsonWriter& j) { j.Field("command", "mkdir").Field("folder", folder); },
           "Folder " + folder + " created");
  return kExitOk;
}

int CmdRename(Session& s) {
  if (int rc = RefuseEmptyFolder(s, s.args().name)) return rc;
  if (int rc = RefuseEmptyFolder(s, s.args().other)) return rc;
  std::string from, to;
  const fwl::SessionResult renamed =
      s.door().RenameFolder(s.args().name, s.args().other, &from, &to);
  if (!renamed.Ok()) return s.FailOp(renamed, s.args().name);
  // The relocation gives the new folder whatever objects it finds under "/OLD/" and reports
  // success also when it found none to move: the listing tells whether the objects moved.
  std::vector<cam::ObjectRecord> records;
  if (int rc = ListAll(s, records)) return rc;
  bool arrived = false;
  for (const cam::ObjectRecord& r : records) {
    if (std::strstr(r.name, ("/" + from + "/").c_str()) != nullptr)
      return s.FailWith("The camera still holds " + std::string(r.name) + ": folder " + from + " was not renamed.",
                        kExitFailed);
    arrived = arrived || ((r.attributes & 1) && std::strstr(r.name, ("/" + to + "/").c_str()) != nullptr);
  }
  if (!arrived)
    return s.FailWith("Nothing was moved into " + to + ": the camera has no folder " + from +
                          " with files in it.",
                      kExitFailed);
  s.Result([&](qv::JsonWriter& j) { j.Field("command", "rename").Field("from", from).Field("to", to); },
           "Folder " + from + " renamed to " + to);
  return kExitOk;
}

int CmdMove(Session& s) {
  std::string path;
  if (!CameraPath(s.args().file, &path)) return s.Usage(s.args().file + ": a camera path has at most 255 characters");
  if (int rc = RefuseEmptyFolder(s, s.args().other)) return rc;
  std::string folder;
  const fwl::SessionResult moved = s.door().MoveFile(path, s.args().other, &folder);
  if (!moved.Ok()) return s.FailOp(moved, path);
  s.Result([&](qv::JsonWriter& j) { j.Field("command", "move").Field("file", path).Field("folder", folder); },
           path + " moved to " + folder);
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
  if (!s.args().json) s.out() << "Took " << Shown(path) << "\n";
  return Fetch(s, path, outFile, "shoot");
}

int CmdClock(Session& s) {
  cam::ClockRecord clock = {};
  const fwl::SessionResult read = s.door().ReadClock(&clock);
  if (!read.Ok()) return s.FailOp(read, "The camera's clock could not be read");
  if (s.args().json) {
    qv::JsonWriter j;
    j.BeginObject().Field("clock", FormatClock(clock, true)).EndObject();
    s.out() << j.Text() << "\n";
  } else {
    s.out() << FormatClock(clock) << "\n";
  }
  return kExitOk;
}

int CmdClockSet(Session& s, const cam::ClockRecord& wanted) {
  const fwl::SessionResult written = s.door().WriteClock(wanted);
  if (!written.Ok()) return s.FailOp(written, "The camera's clock was not set");
  // WriteClock leaves the clock alone when the camera says it cannot be set: read it back.
  cam::ClockRecord now = {};
  const fwl::SessionResult read = s.door().ReadClock(&now);
  if (!read.Ok()) return s.FailOp(read, "The camera's clock could not be read back");
  const int64_t off = ClockDifference(now, wanted);
  if (off > kClockTolerance || off < -kClockTolerance)
    return s.FailWith("The camera kept its own time (" + FormatClock(now) + "): its clock cannot be set.",
                      kExitFailed);
  s.Result([&](qv::JsonWriter& j) { j.Field("command", "clock set").Field("clock", FormatClock(now, true)); },
           "Clock set to " + FormatClock(now));
  return kExitOk;
}

// The three settings records as the camera holds them.
int ReadSettings(Session& s, SettingsRecords& r) {
  fwl::SessionResult result = s.door().ReadPictureSettings(&r.picture);
  if (result.detail == fwl::kErrSettingNotOfModel)
    return s.FailWith(
        "The picture settings could not be read: the camera reports a focus method (fmtd) "
        "that the " +
            std::string(ModelName(s.model())) + " does not have.",
        kExitFailed, result.result);
  if (!result.Ok()) return s.FailOp(result, "The picture settings could not be read");
  result = s.door().ReadCaptureSettings(&r.capture);
  if (!result.Ok()) return s.FailOp(result, "The capture settings could not be read");
  result = s.door().ReadCameraInfo(nullptr, &r.info);
  if (!result.Ok()) return s.FailOp(result, "The camera information could not be read");
  return kExitOk;
}

int CmdSettingsShow(Session& s) {
  SettingsRecords r;
  if (int rc = ReadSettings(s, r)) return rc;
  qv::JsonWriter j;
  j.BeginObject().Field("model", ModelName(s.model())).Key("settings").BeginArray();
  for (const SettingKey& key : SettingKeys()) {
    if (key.qv460Only && s.model() != fwl::cam::kModelQV460) continue;
    const int32_t code = key.get(r);
    const std::string meaning = SettingMeaning(key.key, code, s.model());
    if (s.args().json) {
      j.BeginObject().Field("key", key.key).Field("code", code);
      if (!meaning.empty()) j.Field("meaning", meaning);
      j.EndObject();
    } else {
      char line[128];
      std::snprintf(line, sizeof line, "%-6s %9d%s%s", key.key, code, meaning.empty() ? "" : "  ", meaning.c_str());
      s.out() << line << "\n";
    }
  }
  if (s.args().json) s.out() << j.EndArray().EndObject().Text() << "\n";
  return kExitOk;
}

int CmdSettingsSet(Session& s) {
  std::vector<Assignment> changes;
  for (const std::string& text : s.args().assignments) {
    std::string error;
    const std::optional<Assignment> a = ParseAssignment(text, s.model(), &error);
    if (!a) return s.Usage(error);
    changes.push_back(*a);
  }
  SettingsRecords before;
  if (int rc = ReadSettings(s, before)) return rc;
  SettingsRecords r = before;
  bool touched[3] = {};
  for (const Assignment& a : changes) {
    a.key->set(r, a.value);
    touched[int(a.key->group)] = true;
  }
  // The whole state that results passes the checks before anything is written: the capture
  // settings, then the picture settings against the capture mode that will hold (the object's
  // own check knows only the camera's current mode).
  const auto check = [&](bool wanted, const std::function<fwl::SessionResult()>& call) -> int {
    if (!wanted) return kExitOk;
    const fwl::SessionResult result = call();
    return !result.Ok() ? s.FailOp(result, "Nothing was changed") : kExitOk;
  };
  if (int rc = check(touched[1], [&] { return s.door().CheckCaptureSettings(r.capture); }))
    return rc;
  const bool modeChanges = r.capture.mcap != before.capture.mcap;
  if (touched[0] || modeChanges) {
    if (const int32_t fault = fwl::PictureSettingsFault(s.model(), r.picture, r.capture.mcap))
      return s.Fail(cam::kCamBadArgument, fault, "Nothing was changed");
  }
  if (int rc = check(touched[2], [&] { return s.door().CheckCameraInfo(r.info); })) return rc;
  // A value the Write would leave out in that state is refused rather than reported set.
  for (const Assignment& a : changes)
    if (const std::string why = UnsentReason(*a.key, r, s.model()); !why.empty())
      return s.FailWith("Nothing was changed: " + why, kExitFailed);

  // Each Write runs after its record's Set, in an order in which the camera's own mode never
  // holds a picture setting that the mode refuses: into burst the picture settings go first,
  // otherwise the capture settings.
  const auto write = [&](bool wanted, const std::function<fwl::SessionResult()>& call,
                         const char* what) -> int {
    if (!wanted) return kExitOk;
    const fwl::SessionResult result = call();
    return !result.Ok() ? s.FailOp(result, std::string("The ") + what + " were not all written")
                        : kExitOk;
  };
  const auto writePicture = [&] {
    return write(
        touched[0], [&] { return s.door().WritePictureSettings(r.picture); }, "picture settings");
  };
  const auto writeCapture = [&] {
    return write(
        touched[1], [&] { return s.door().WriteCaptureSettings(r.capture); }, "capture settings");
  };
  const bool intoBurst = r.capture.mcap == 1;
  if (int rc = intoBurst ? writePicture() : writeCapture()) return rc;
  if (int rc = intoBurst ? writeCapture() : writePicture()) return rc;
  if (int rc = write(
          touched[2], [&] { return s.door().WriteCameraInfo(r.info); },
          "camera information settings"))
    return rc;

  // What the camera holds now tells what it took.
  SettingsRecords after;
  if (int rc = ReadSettings(s, after)) return rc;
  std::vector<Assignment> taken;
  std::string refused;
  for (const Assignment& a : changes) {
    const int32_t held = a.key->get(after);
    if (held == HeldCode(*a.key, r)) {
      taken.push_back(a);
      continue;
    }
    refused += std::string(refused.empty() ? "" : ", ") + a.key->key + "=" + std::to_string(a.value) +
               " (it reads back " + std::to_string(held) + ")";
  }
  std::string text = "Set";
  for (const Assignment& a : taken) text += std::string(" ") + a.key->key + "=" + std::to_string(a.value);
  if (!refused.empty()) {
    if (!taken.empty() && !s.args().json) s.out() << text << "\n";
    return s.FailWith("The camera did not take " + refused + ".", kExitFailed);
  }
  s.Result(
      [&](qv::JsonWriter& j) {
        j.Field("command", "settings set").Key("set").BeginObject();
        for (const Assignment& a : taken) j.Field(a.key->key, a.value);
        j.EndObject();
      },
      text);
  return kExitOk;
}

int CmdSettingsReset(Session& s) {
  const fwl::SessionResult reset = s.door().ResetSettings();
  if (!reset.Ok()) return s.FailOp(reset, "The settings were not reset");
  s.Result([&](qv::JsonWriter& j) { j.Field("command", "settings reset"); },
           "Settings reset to the factory values");
  return kExitOk;
}

int CmdName(Session& s) {
  std::string name;
  const fwl::SessionResult read = s.door().ReadName(&name);
  if (!read.Ok()) return s.FailOp(read, "The camera name could not be read");
  if (s.args().json) {
    qv::JsonWriter j;
    j.BeginObject().Field("name", name).EndObject();
    s.out() << j.Text() << "\n";
  } else {
    s.out() << name << "\n";
  }
  return kExitOk;
}

int CmdNameSet(Session& s) {
  const std::string& text = s.args().name;
  if (text.size() >= cam::kCameraNameBytes)
    return s.Usage("the camera keeps a name of at most " + std::to_string(cam::kCameraNameBytes - 1) +
                   " characters");
  const fwl::SessionResult written = s.door().WriteName(text);
  if (!written.Ok()) return s.FailOp(written, "The name was not written");
  s.Result([&](qv::JsonWriter& j) { j.Field("command", "name set").Field("name", text); },
           "Camera name set to \"" + text + "\"");
  return kExitOk;
}

// The serial ports of this computer: no camera is opened.
int CmdPorts(const Args& args, std::ostream& out) {
  const std::vector<fwl::controls::SerialPortInfo> ports = fwl::controls::DescribeSerialPorts();
  if (args.json) {
    qv::JsonWriter j;
    j.BeginObject().Key("ports").BeginArray();
    for (const auto& p : ports) {
      j.BeginObject().Field("device", p.device);
      if (p.com) j.Field("com", "COM" + std::to_string(p.com));
      j.Field("description", p.description).Field("usb", p.usb).Field("virtualCamera", p.virtualCamera);
      j.Field("mayOpen", p.mayOpen);
      if (!p.mayOpen && !p.group.empty()) j.Field("group", p.group);
      j.EndObject();
    }
    j.EndArray().EndObject();
    out << j.Text() << "\n";
    return kExitOk;
  }
  if (ports.empty()) {
    out << "No serial ports found.\n";
    return kExitOk;
  }
  size_t width = 6;
  for (const auto& p : ports)
    if (p.device.size() > width) width = p.device.size();
  for (const auto& p : ports) {
    std::string line = p.device;
    line.resize(width + 2, ' ');
    line += p.com ? "COM" + std::to_string(p.com) + "  " : "-     ";
    line += p.usb.empty() ? p.description : p.usb + (p.description.empty() ? "" : " (" + p.description + ")");
    if (!p.mayOpen)
      line += p.group.empty() ? "  [you may not open it]" : "  [only group " + p.group + " may open it]";
    out << line << "\n";
  }
  return kExitOk;
}

}  // namespace

int Run(int argc, char** argv, std::ostream& out, std::ostream& err, const Environment& env) {
  Args args;
  CLI::App app{"camctl: pictures, sounds, folders, capture, clock and settings of a QV410 or QV460 camera"};
  app.fallthrough();
  app.require_subcommand(1);
  app.add_option("--port", args.port, "COM1..COM9, serial (serial search), usb, auto (device search)")
      ->capture_default_str()
      ->type_name("PORT");
  app.add_flag("--json", args.json, "One line of JSON on the standard output");

  CLI::App* ports = app.add_subcommand("ports", "The serial ports of this computer and the COM number each answers as");
  CLI::App* list = app.add_subcommand("list", "Every object on the camera: name, size, kind, date, flags");
  CLI::App* info = app.add_subcommand("info", "A picture's description");
  info->add_option("FILE", args.file, "Camera path, e.g. /DCIM/100QV410/CIMG0001.JPG")->required();
  CLI::App* thumb = app.add_subcommand("thumb", "A picture's thumbnail as PNG");
  thumb->add_option("FILE", args.file, "Camera path of the picture")->required();
  thumb->add_option("OUT", args.out, "PNG file to write")->required();
  CLI::App* get = app.add_subcommand("get", "Download a file");
  get->add_option("FILE", args.file, "Camera path of the file")->required();
  get->add_option("OUT", args.out, "File to write")->required();
  CLI::App* sound = app.add_subcommand("sound", "A picture's sound clip as WAV");
  sound->add_option("FILE", args.file, "Camera path of the picture")->required();
  sound->add_option("OUT", args.out, "WAV file to write")->required();
  CLI::App* pull = app.add_subcommand("pull", "Fetch every picture and clip that DIR does not hold yet");
  pull->add_option("DIR", args.dir, "Where the pictures go (default: the current folder)");
  pull->add_flag("--flat", args.flat, "Every file in DIR itself instead of the camera's folders");
  pull->add_flag("--delete", args.remove,
                 "Remove each picture (with its clip) from the camera once its bytes are on disk, "
                 "written by this run or read back equal; nothing is removed when any file failed");
  pull->add_option("--since", args.since, "Only pictures taken at or after YYYY-MM-DD[THH:MM:SS]")
      ->type_name("DATE");
  pull->add_option("--folder", args.folder, "Only the pictures of this camera folder, e.g. 100QV410 or /DCIM/100QV410/")
      ->type_name("NAME");
  pull->add_flag("--dry-run", args.dryRun, "Tell what would be fetched, and how many bytes; fetch nothing");
  CLI::App* rm = app.add_subcommand("rm", "Remove pictures (with their clips) from the camera");
  rm->add_option("FILE", args.files, "Camera paths; a folder (/DCIM/100QV410/) with --recursive");
  rm->add_flag("-r,--recursive", args.recursive, "A folder's files");
  rm->add_flag("--all", args.all, "Every file of the camera's picture folders");
  CLI::App* mkdir = app.add_subcommand("mkdir", "Create a folder");
  mkdir->add_option("NAME", args.name, "At most 8 letters or digits")->required();
  CLI::App* rename = app.add_subcommand("rename", "Rename a folder");
  rename->add_option("OLD", args.name, "The folder's name")->required();
  rename->add_option("NEW", args.other, "Its new name")->required();
  CLI::App* move = app.add_subcommand("move", "Move a file into a folder");
  move->add_option("FILE", args.file, "Camera path of the file")->required();
  move->add_option("FOLDER", args.other, "The folder")->required();
  CLI::App* shoot = app.add_subcommand("shoot", "Take a picture and download it");
  shoot->add_option("OUT", args.out, "File to write (default: the picture's name)");
  CLI::App* clock = app.add_subcommand("clock", "Show the camera's clock");
  clock->require_subcommand(0, 1);
  CLI::App* clockSet = clock->add_subcommand("set", "Set the camera's clock");
  clockSet->add_option("TIME", args.time, "YYYY-MM-DDTHH:MM:SS or now (default)");
  CLI::App* settings = app.add_subcommand("settings", "The camera's settings");
  settings->require_subcommand(1);
  CLI::App* settingsShow = settings->add_subcommand("show", "Every setting with its record code");
  CLI::App* settingsSet = settings->add_subcommand("set", "Change settings");
  settingsSet->add_option("KEY=VALUE", args.assignments, "Record codes, e.g. flty=0 zpos=12")->required();
  CLI::App* settingsReset = settings->add_subcommand("reset", "Back to the factory values");
  CLI::App* name = app.add_subcommand("name", "Show the camera name");
  name->require_subcommand(0, 1);
  CLI::App* nameSet = name->add_subcommand("set", "Set the camera name");
  nameSet->add_option("TEXT", args.name, "At most 31 characters")->required();
  app.footer(
      "Exit codes: 0 done, 1 the camera refused or failed, 2 usage, 3 no camera or the link failed, "
      "4 the port is in use by another program.");
  qv::cli::AddStandardOptions(app, "camctl", out);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e, out, err) == 0 ? kExitOk : kExitUsage;
  }

  if (*ports) return CmdPorts(args, out);
  Session session(args, env, out, err);
  std::optional<cam::ClockRecord> wanted;
  if (*clockSet) {
    if (args.time.empty() || args.time == "now") {
      wanted = ClockNow();
    } else if (!(wanted = ParseClock(args.time))) {
      return session.Usage(args.time + ": expected YYYY-MM-DDTHH:MM:SS or now");
    }
  }
  std::optional<cam::ClockRecord> since;
  if (*pull && !args.since.empty() && !(since = ParseDateOrClock(args.since)))
    return session.Usage("--since " + args.since + ": expected YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS");
  const bool needCard =
      *list || *info || *thumb || *get || *sound || *mkdir || *rename || *move || *shoot || *pull || *rm;
  const bool byName = *list || *info || *thumb || *get || *sound || *pull || *rm;
  if (int rc = session.Open(needCard, !byName)) return rc;
  if (*pull) return CmdPull(session, since);
  if (*rm) return CmdRm(session);
  if (*list) return CmdList(session);
  if (*info) return CmdInfo(session);
  if (*thumb) return CmdThumb(session);
  if (*get) return CmdGet(session);
  if (*sound) return CmdSound(session);
  if (*mkdir) return CmdMkdir(session);
  if (*rename) return CmdRename(session);
  if (*move) return CmdMove(session);
  if (*shoot) return CmdShoot(session);
  if (*clockSet) return CmdClockSet(session, *wanted);
  if (*clock) return CmdClock(session);
  if (*settingsShow) return CmdSettingsShow(session);
  if (*settingsSet) return CmdSettingsSet(session);
  if (*settingsReset) return CmdSettingsReset(session);
  if (*nameSet) return CmdNameSet(session);
  if (*name) return CmdName(session);
  return kExitUsage;
}

int Main(int argc, char** argv, std::ostream& out, std::ostream& err) {
  Environment env;
  env.progress = ::isatty(STDERR_FILENO) == 1;
  return Run(argc, argv, out, err, env);
}

}  // namespace camctl
