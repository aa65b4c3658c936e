// camctl update: the update's four files written to one camera or several at once, without a
// question. The rules are fwloader's own (fwloader/workflow/update_steps.h): the chosen name's
// pattern and its three companions, the model and version checks against the camera, and the
// upload through the session. Each camera has its own thread and its own session; the link's
// openings and closings, which share the host window's handles, take turns.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "fwloader/workflow/strings.h"
#include "fwloader/workflow/update_steps.h"
#include "tools/camctl/command.h"

namespace camctl {
namespace {

// How one camera's update ended; the exit statuses are camctl's (camctl.h), refused the one of its own.
enum class Outcome { kWritten, kFailed, kUsage, kNotFound, kNoCamera, kRefused };
constexpr int kExitUpdateNotFound = kExitNoCamera;
constexpr int kExitUpdateRefused = kExitRefused;

const char* OutcomeName(Outcome o) {
  switch (o) {
    case Outcome::kWritten: return "written";
    case Outcome::kFailed: return "failed";
    case Outcome::kUsage: return "usage";
    case Outcome::kNotFound: return "not found";
    case Outcome::kNoCamera: return "no camera";
    case Outcome::kRefused: return "refused";
  }
  return "";
}

// The first sentence of one of fwloader's texts: what the dialog says, without the button it
// names.
std::string DialogSentence(uint32_t stringId) {
  const char* text = fwl::LoadString(stringId);
  std::string s = text ? text : "";
  s.erase(0, s.find_first_not_of(" \n"));
  const size_t end = s.find_first_of(".!");
  if (end != std::string::npos) s.erase(end + 1);
  return s;
}

std::string VerdictSentence(fwl::FileVerdict verdict) {
  int16_t selector = 0;
  const fwl::MessageDialog dialog = fwl::VerdictDialog(verdict, &selector);
  return DialogSentence(fwl::MessageStringId(dialog, selector));
}

const char* ModelName(int32_t code) {
  return code == cam::kModelQV410 ? "QV410" : code == cam::kModelQV460 ? "QV460" : "?";
}

// The package as given: its name analysed and its four files loaded, once for every camera.
struct Package {
  std::string chosen;
  fwl::FirmwareName name;
  fwl::FileSetBlocks blocks;
  int64_t bytes = 0;
  Package() = default;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package() {
    for (const uint8_t* block : blocks.data) fwl::FreeFileBlock(const_cast<uint8_t*>(block));
  }
};

// Loads the package: 0, or the refusal's sentence in *why.
bool LoadPackage(const std::string& given, Package* p, std::string* why) {
  p->chosen = given;
  char path[fwl::kPathBufferBytes] = {};
  // A path that does not fit the buffer is refused by the name check, as the chooser's is.
  if (given.size() < sizeof path) std::memcpy(path, given.data(), given.size());
  if (!fwl::AnalyseFirmwareName(path, &p->name)) {
    *why = VerdictSentence(fwl::FileVerdict::kInvalidName) +
           " The name must be QV410vvv.BIN or QV460vvv.BIN: " + given;
    return false;
  }
  fwl::FileSetNames names;
  fwl::BuildLocalNames(path, p->name, names);
  for (int i = 0; i < 4; ++i) {
    std::string resolved, conflict;
    uint32_t length = 0;
    uint8_t* block = fwl::ReadSetFile(names[i], p->chosen, &length, &resolved, &conflict);
    if (block == nullptr) {
      *why = DialogSentence(fwl::kStrNotEnoughFiles) + " " +
             (conflict.empty()
                  ? std::string(names[i]) + " is missing, empty or unreadable."
                  : "Two files differ only in the letter case of their names: " + conflict + ".");
      return false;
    }
    p->blocks.data[i] = block;
    p->blocks.length[i] = length;
    p->bytes += length;
  }
  return true;
}

// One camera's update, as its thread runs it.
struct CameraRun {
  std::string port;
  Outcome outcome = Outcome::kFailed;
  std::string message;
  std::string model;
  std::string version;  // the camera's, before the update, as a file name spells it
  // Progress: the file being written (1..4) and the bytes written of the four.
  int file = 0;
  int64_t done = 0;
};

// The progress lines of every camera, one line each, redrawn in place on a terminal.
class Board {
 public:
  Board(std::ostream& err, bool on, std::vector<CameraRun>& runs, int64_t total)
      : err_(err), on_(on), runs_(runs), total_(total) {}
  void Begin() {
    if (!on_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const CameraRun& r : runs_) err_ << Line(r) << "\n";
    err_ << std::flush;
  }
  void Redraw() {
    if (!on_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    err_ << "\033[" << runs_.size() << "A";
    for (const CameraRun& r : runs_) err_ << "\r\033[K" << Line(r) << "\n";
    err_ << std::flush;
  }
  int64_t total() const { return total_; }

 private:
  std::string Line(const CameraRun& r) const {
    std::string line = r.port + "  ";
    if (r.file == 0) return line + "waiting";
    if (r.file > 4) return line + OutcomeName(r.outcome);
    return line + "file " + std::to_string(r.file) + "/4  " + FormatProgress(r.done, total_, 0);
  }
  std::ostream& err_;
  bool on_;
  std::vector<CameraRun>& runs_;
  int64_t total_;
  std::mutex mutex_;
};

// The openings and closings of the link take turns between the cameras' threads.
std::mutex g_openClose;

// What the upload's progress reports to: the thread's own camera.
struct ProgressTarget {
  CameraRun* run = nullptr;
  Board* board = nullptr;
  const Package* package = nullptr;
  int lastPercent = -1;
};
thread_local ProgressTarget t_progress;

int32_t UploadProgress(int32_t phase, int32_t percent, void* context) {
  ProgressTarget& t = t_progress;
  if (t.run == nullptr) return 1;
  const int32_t file = context ? *static_cast<const int32_t*>(context) : 0;
  if (file < 1 || file > 4) return 1;
  int64_t before = 0;
  for (int i = 0; i < file - 1; ++i) before += t.package->blocks.length[i];
  const int64_t length = t.package->blocks.length[file - 1];
  const int32_t shown = phase == fwl::kProgressDone ? 100 : std::clamp(percent, 0, 100);
  if (phase != fwl::kProgressStart && phase != fwl::kProgressRunning && phase != fwl::kProgressDone)
    return 1;
  if (file == t.run->file && shown == t.lastPercent) return 1;
  t.run->file = file;
  t.run->done = before + length * shown / 100;
  t.lastPercent = shown;
  t.board->Redraw();
  return 1;
}

// Everything after the opening: the card, the identity, the checks, the four files.
void UpdateOpened(Session& session, const Package& package, bool sameVersion, CameraRun& run,
                  fwl::FirmwareName* accepted) {
  fwl::CCameraSession& door = session.door();
  run.model = ModelName(door.ModelCode());
  cam::CameraStatusBlock status = {};
  const fwl::SessionResult ready = door.ReadStatus(&status);
  if (ready.result == cam::kCamNoCard) {
    run.message = DialogSentence(fwl::kStrNoCard);
    return;
  }
  char idBuffer[cam::kMaxCameraNameLength + 1] = {};
  cam::CameraInfoBlock info = {};
  const fwl::SessionResult identity = ready.Ok() ? door.ReadCameraInfo(idBuffer, &info) : ready;
  if (!identity.Ok()) {
    run.message = DialogSentence(fwl::kStrUpdateFailed) + " " + identity.Sentence();
    return;
  }
  char version[4];
  fwl::VersionCharacters(status.firmwareVersion, version);
  run.version.assign(version + 1, fwl::kFileVersionChars);

  char path[fwl::kPathBufferBytes] = {};
  if (package.chosen.size() < sizeof path)
    std::memcpy(path, package.chosen.data(), package.chosen.size());
  fwl::FirmwareName name;
  const fwl::FileVerdict verdict = fwl::CheckChosenFile(path, door.ModelCode(), version, &name);
  if (verdict == fwl::FileVerdict::kWrongModel ||
      (verdict == fwl::FileVerdict::kSameVersion && !sameVersion)) {
    run.outcome = Outcome::kRefused;
    run.message = VerdictSentence(verdict);
    if (verdict == fwl::FileVerdict::kWrongModel)
      run.message += std::string(" The package is for the ") + ModelName(name.modelCode) +
                     ", the camera is a " + run.model + ".";
    else
      run.message += " The camera has version " + run.version + "; --same-version writes it again.";
    return;
  }

  *accepted = name;
}

}  // namespace

int CmdUpdate(Session& s) {
  const Args& args = s.args();
  Package package;
  std::string why;
  if (!LoadPackage(args.file, &package, &why)) return s.FailWith(why, kExitUpdateRefused);

  // The cameras: every --port given to update, every line a search goes over with --all, or
  // the program's --port.
  std::vector<std::string> ports = args.ports;
  if (args.all)
    for (const std::string& line : fwl::controls::SearchCandidates()) {
      const int32_t com = fwl::controls::ComNumberOf(line);
      ports.push_back(com > 0 ? "COM" + std::to_string(com) : line);
    }
  if (ports.empty() && !args.all) ports.push_back(args.port);
  std::vector<std::string> unique;
  for (const std::string& p : ports)
    if (std::find(unique.begin(), unique.end(), p) == unique.end()) unique.push_back(p);
  if (unique.empty())
    return s.FailWith(DialogSentence(fwl::kStrNotFoundExit) + " No line to search (--all).",
                      kExitUpdateNotFound);

  std::vector<CameraRun> runs(unique.size());
  for (size_t i = 0; i < unique.size(); ++i) runs[i].port = unique[i];
  Board board(s.err(), s.progress(), runs, package.bytes);
  board.Begin();

  const Environment& env = s.environment();
  auto updateOne = [&](CameraRun& run) {
    Args own = args;
    own.port = run.port;
    own.json = false;
    std::ostringstream out, err;
    auto session = std::make_unique<Session>(own, env, out, err);
    int opened;
    {
      std::lock_guard<std::mutex> lock(g_openClose);
      opened = session->Open(true, false);
    }
    if (opened != kExitOk) {
      run.outcome = opened == kExitUsage ? Outcome::kUsage
                    : args.all           ? Outcome::kNoCamera
                                         : Outcome::kNotFound;
      std::string text = err.str();
      if (text.rfind("camctl: ", 0) == 0) text.erase(0, 8);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      run.message = text;
    } else {
      fwl::FirmwareName name;
      UpdateOpened(*session, package, args.sameVersion, run, &name);
      if (run.message.empty()) {
        t_progress = {&run, &board, &package, -1};
        const fwl::UploadReport report =
            fwl::WriteFileSet(session->door(), name, package.blocks, UploadProgress);
        t_progress = {};
        if (!report.Ok()) {
          run.message = DialogSentence(fwl::kStrUpdateFailed) + " File " +
                        std::to_string(report.failedFile) + " of 4: " + report.failure.Sentence();
        }
      }
    }
    std::lock_guard<std::mutex> lock(g_openClose);
    if (opened == kExitOk) {
      const int16_t closed = session->door().Close();
      if (run.message.empty() && closed != 0)
        run.message =
            DialogSentence(fwl::kStrUpdateFailed) + " " + fwl::SessionResult{closed, 0}.Sentence();
      if (run.message.empty()) run.outcome = Outcome::kWritten;
    }
    session.reset();
    run.file = 5;
  };

  std::vector<std::thread> threads;
  for (CameraRun& run : runs)
    threads.emplace_back([&run, &updateOne, &board] {
      updateOne(run);
      board.Redraw();
    });
  for (std::thread& t : threads) t.join();

  // The outcome: a failure first, then a usage error, a refusal, a camera not found.
  int counts[6] = {};
  for (const CameraRun& r : runs) ++counts[int(r.outcome)];
  const int found = int(runs.size()) - counts[int(Outcome::kNoCamera)];
  int code = kExitOk;
  if (counts[int(Outcome::kFailed)])
    code = kExitFailed;
  else if (counts[int(Outcome::kUsage)])
    code = kExitUsage;
  else if (counts[int(Outcome::kRefused)])
    code = kExitUpdateRefused;
  else if (counts[int(Outcome::kNotFound)] || found == 0)
    code = kExitUpdateNotFound;

  std::ostream& out = s.out();
  if (args.json) {
    qv::JsonWriter j;
    j.BeginObject().Field("ok", code == kExitOk).Field("exit", code).Key("cameras").BeginArray();
    for (const CameraRun& r : runs) {
      j.BeginObject().Field("port", r.port).Field("outcome", OutcomeName(r.outcome));
      if (!r.model.empty()) j.Field("model", r.model);
      if (!r.version.empty()) j.Field("version", r.version);
      if (!r.message.empty()) j.Field("message", r.message);
      j.EndObject();
    }
    j.EndArray()
        .Field("package", package.chosen)
        .Field("bytes", package.bytes)
        .Field("written", counts[int(Outcome::kWritten)])
        .Field("failed", counts[int(Outcome::kFailed)])
        .Field("refused", counts[int(Outcome::kRefused)])
        .Field("notFound", counts[int(Outcome::kNotFound)] + counts[int(Outcome::kUsage)])
        .EndObject();
    out << j.Text() << "\n";
  } else {
    for (const CameraRun& r : runs) {
      if (r.outcome == Outcome::kNoCamera) continue;
      out << r.port << ": " << OutcomeName(r.outcome);
      if (!r.model.empty()) out << " (" << r.model << ", version " << r.version << ")";
      if (r.outcome == Outcome::kWritten) out << ": " << package.bytes << " bytes in 4 files";
      out << "\n";
    }
    out << runs.size() << (runs.size() == 1 ? " line" : " lines") << ", " << found
        << (found == 1 ? " camera" : " cameras") << ": " << counts[int(Outcome::kWritten)]
        << " written, " << counts[int(Outcome::kFailed)] << " failed, "
        << counts[int(Outcome::kRefused)] << " refused, "
        << counts[int(Outcome::kNotFound)] + counts[int(Outcome::kUsage)] << " not found\n";
  }
  for (const CameraRun& r : runs)
    if (r.outcome != Outcome::kWritten && r.outcome != Outcome::kNoCamera)
      s.err() << "camctl: " << r.port << ": " << r.message << "\n";
  if (found == 0)
    s.err() << "camctl: " << DialogSentence(fwl::kStrNotFoundExit) << " No camera answered on "
            << runs.size() << (runs.size() == 1 ? " line" : " lines") << " (--all).\n";
  return code;
}

}  // namespace camctl
