// What camctl's commands share: the command line's values, one session with the camera (its
// opening, its failures as messages and exit codes, its JSON result lines), the helpers several
// commands use, and the table of commands from which the program builds its command line, its
// manual page and its completion, and by which it runs the command given (commands.cpp). The
// commands live by group: pictures and clips (pictures.cpp, pull.cpp), card folders
// (folders.cpp), camera settings, clock and name (settings.cpp), ports (ports.cpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/safe_file.h"
#include "fwloader/controls/controls.h"
#include "fwloader/controls/lines.h"
#include "fwloader/session/camera_session.h"
#include "tools/camctl/camctl.h"
#include "tools/camctl/text.h"

namespace camctl {

namespace cam = fwl::cam;

// Nothing the cameras keep comes near this; a larger size is a reply that cannot be right.
constexpr int32_t kMaxTransferBytes = 64 << 20;

// ---- the command line --------------------------------------------------------------------------

struct Args {
  std::string port = "auto";
  bool json = false;
  bool verbose = false;  // -v: the link's exchanges on the error stream
  bool quiet = false;    // -q: only errors, and what the command was asked to show
  std::string file, out, name, other;
  std::string time;
  std::vector<std::string> assignments;
  // pull and rm
  std::string dir = ".";
  bool flat = false, remove = false, dryRun = false, recursive = false, all = false;
  bool yes = false;  // rm: no question
  // list
  bool longList = false;
  std::string since, folder;
  std::vector<std::string> files;
  // update
  std::vector<std::string> ports;
  bool sameVersion = false;
  // What the command's check made of its text before the camera was opened.
  std::optional<fwl::cam::ClockRecord> clock;       // clock set: TIME
  std::optional<fwl::cam::ClockRecord> sinceClock;  // pull: --since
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
    if (!choice)
      return Usage("--port " + args_.port +
                   ": expected COM1..COM9, a device path (/dev/ttyUSB0), serial, usb or auto");
    fwl::RegisterStandardControls();
    session_.SetMillisecondSource(env_.clock);
    session_.SetDevice(choice->device);
    fwl::OpenStep step = fwl::OpenStep::kOpen;
    fwl::controls::ClearPortRefusal();
    const fwl::SessionResult opened =
        session_.Open(fwl::MakeConnection(choice->linkKind, choice->port), &step);
    // A port that is there but may not be opened says so, with what to do; one that another
    // program holds, that it is in use. A port named by the owner (a COM number or a device
    // path) also tells when it is not there, is no serial port, or nothing answered on it.
    const fwl::controls::PortRefusal refusal =
        choice->Named() ? fwl::controls::LastPortFault() : fwl::controls::LastPortRefusal();
    if ((step == fwl::OpenStep::kFirstOpen || step == fwl::OpenStep::kNoObject) &&
        !refusal.device.empty())
      return FailWith(fwl::controls::PermissionSentence(refusal), ExitCodeForPort(refusal.fault),
                      opened.result);
    switch (step) {
      case fwl::OpenStep::kOpen: break;
      case fwl::OpenStep::kNoObject:
      case fwl::OpenStep::kFirstOpen:
        return Fail(opened.result, opened.detail, "No camera was found (--port " + args_.port + ")",
                    kExitNoCamera);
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
    if (!ready.Ok() && (ready.result != cam::kCamNoCard || needCard))
      return Fail(ready.result, ready.detail);
    return kExitOk;
  }

  fwl::CCameraSession& door() { return session_; }
  // The progress bar is drawn on a terminal, unless -q.
  bool progress() const { return env_.progress && !args_.quiet; }
  bool quiet() const { return args_.quiet; }
  // A note on the error stream that is no failure (the listing may hold more); none with -q.
  void Note(const std::string& sentence) {
    if (!sentence.empty() && !args_.quiet) err_ << "camctl: " << sentence << "\n";
  }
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
    return session_.Fetch(path, buffer, this->progress() ? &Progress::Callback : nullptr,
                          &progress);
  }

  // Downloads the clip of the picture described last, with the progress bar when it is wanted.
  fwl::SessionResult DownloadSound(const std::string& picture, std::vector<uint8_t>& buffer) {
    Progress progress;
    progress.err = &err_;
    progress.total = int64_t(buffer.size());
    return session_.FetchClip(picture, buffer, this->progress() ? &Progress::Callback : nullptr,
                              &progress);
  }

  int Save(const std::string& file, const std::vector<uint8_t>& bytes) {
    std::string error;
    if (!qv::ReplaceFile(file, bytes.data(), bytes.size(), &error))
      return FailWith(error, kExitFailed);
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
    } else if (!args_.quiet) {
      out_ << text << "\n";
    }
  }

  const Args& args() const { return args_; }
  const Environment& environment() const { return env_; }
  std::ostream& out() { return out_; }

 private:
  const Args& args_;
  const Environment& env_;
  std::ostream& out_;
  std::ostream& err_;
  fwl::CCameraSession session_;
  bool cardUnchecked_ = false;
};

// ---- what several commands use -----------------------------------------------------------------

// A camera name as it may be printed: control characters and backslashes escaped, as list has them.
std::string Shown(const std::string& name);
// A camera path: one "/" in front, at most 255 characters. The listing names a file at the
// card's root "//NAME" (the root folder's path "/" and the name): it is the file "/NAME".
bool CameraPath(const std::string& given, std::string* path);
// A sound clip's own file name: NAME.WAV, in any letter case.
bool IsClipName(const std::string& path);
// An empty folder name passes the camera object's name rule, but names no folder: the camera
// would take it as the card's root. 0, or the exit code after the message.
int RefuseEmptyFolder(Session& s, const std::string& name);
// A failure that ends a whole run: the link is gone, or the camera no longer answers.
bool EndsTheRun(const fwl::SessionResult& r);
// A file that failed, and why.
struct Failure {
  std::string file, message;
};
// Before rm removes its targets (each once, whatever its letter case): with --dry-run tells
// what would be removed and sets *done; with --all or --recursive on a terminal, asks unless
// --yes. 0 to go on (or after a dry run), or the exit code when the answer was no.
int ConfirmRemoval(Session& s, const std::vector<std::string>& targets, bool* done);
// Every object of the camera as ListObjects gives them, from one listing of the card and one
// property read an entry; the card's root files named "/NAME". 0, or the exit code after the
// message (folders.cpp).
int ListAll(Session& s, std::vector<cam::ObjectRecord>& records);

// ---- the commands ------------------------------------------------------------------------------

// One option or argument of a command, bound to its field of Args: a name beginning with '-'
// names an option ("--since", "-r,--recursive"), any other an argument ("FILE").
struct Param {
  const char* name;
  const char* help;
  std::string Args::*text = nullptr;                // takes one value
  std::vector<std::string> Args::*texts = nullptr;  // takes every value given
  bool Args::*flag = nullptr;                       // a flag
  bool required = false;
  const char* typeName = nullptr;  // the value's name in the help, for an option
};

// What a command needs before it runs.
enum class Needs {
  kNothing,     // no camera (ports)
  kCamera,      // the camera opened without the status read: the command needs no card, and
                // the status read would list the card's root
  kCard,        // the same, and the card must be in
  kCardByName,  // the camera opened without the status read, which lists the card: the
                // command reaches its files by name or lists them itself, and a missing card
                // is told by its first request
  kOwnCameras,  // the command opens its cameras itself, one session each (update)
};

struct Command {
  const char* name;
  const char* parent;  // the command it follows ("clock" for "clock set"), or null
  const char* help;
  std::vector<Param> params;
  Needs needs = Needs::kNothing;
  // Runs the command on an opened session; null for a command that only groups others (one of
  // them must then be given). A command with a handler and subcommands may stand alone.
  int (*run)(Session&) = nullptr;
  // Checks the command line's values before anything is opened: 0, or the exit code after the
  // message.
  int (*check)(Args&, Session&) = nullptr;
};

// Every command, each group's after its parent, in the order of --help.
const std::vector<Command>& Commands();

// The handlers, by group.
int CmdList(Session& s);
int CmdInfo(Session& s);
int CmdThumb(Session& s);
int CmdGet(Session& s);
int CmdSound(Session& s);
int CmdPull(Session& s);
int CheckPull(Args& args, Session& s);
int CmdRm(Session& s);
int CmdShoot(Session& s);
int CmdMkdir(Session& s);
int CmdRename(Session& s);
int CmdMove(Session& s);
int CmdClock(Session& s);
int CmdClockSet(Session& s);
int CheckClockSet(Args& args, Session& s);
int CmdSettingsShow(Session& s);
int CmdSettingsSet(Session& s);
int CmdSettingsReset(Session& s);
int CmdName(Session& s);
int CmdNameSet(Session& s);
int CmdPorts(Session& s);
int CmdUpdate(Session& s);

}  // namespace camctl
