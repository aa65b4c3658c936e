// camctl's commands on the camera's settings, clock and name.
#include <cstdio>
#include <functional>

#include "tools/camctl/command.h"
#include "tools/camctl/setting_names.h"

namespace camctl {

namespace {

// A clock read back within this many seconds of the time set counts as set.
constexpr int64_t kClockTolerance = 5;

}  // namespace

// Reads the clock once and prints it; JSON output puts a T between date and time, and plain output
// puts a space there.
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

// An empty time or "now" takes the host's local time. Any other text must pass ParseClock. The
// result is stored in args.clock, which CmdClockSet reads as already holding a value.
int CheckClockSet(Args& args, Session& s) {
  if (args.time.empty() || args.time == "now") {
    args.clock = ClockNow();
  } else if (!(args.clock = ParseClock(args.time))) {
    return s.Usage(args.time + ": expected YYYY-MM-DDTHH:MM:SS or now");
  }
  return kExitOk;
}

int CmdClockSet(Session& s) {
  // Precondition: CheckClockSet has run and left args.clock set.
  const cam::ClockRecord wanted = *s.args().clock;
  const fwl::SessionResult written = s.door().WriteClock(wanted);
  if (!written.Ok()) return s.FailOp(written, "The camera's clock was not set");
  // WriteClock leaves the clock alone when the camera says it cannot be set: read it back.
  cam::ClockRecord now = {};
  const fwl::SessionResult read = s.door().ReadClock(&now);
  if (!read.Ok()) return s.FailOp(read, "The camera's clock could not be read back");
  // Example: if 12:00:00 is wanted and 12:00:07 is read back, off is 7, which is beyond the
  // 5-second tolerance, so the camera is reported as keeping its own time.
  const int64_t off = ClockDifference(now, wanted);
  if (off > kClockTolerance || off < -kClockTolerance)
    return s.FailWith(
        "The camera kept its own time (" + FormatClock(now) + "): its clock cannot be set.",
        kExitFailed);
  // The clock reported is the one read back from the camera, not the one requested.
  s.Result(
      [&](qv::JsonWriter& j) {
        j.Field("command", "clock set").Field("clock", FormatClock(now, true));
      },
      "Clock set to " + FormatClock(now));
  return kExitOk;
}

namespace {

// The three settings records as the camera holds them.
int ReadSettings(Session& s, SettingsRecords& r) {
  // Reads the picture, capture and info records in that order and stops at the first failure. A
  // focus method the model lacks gets its own message before the general failure check.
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

}  // namespace

// Walks SettingKeys in table order and skips qv460Only keys on other models. A plain line pads the
// key to 6 columns and the code to 9, and adds two spaces and the meaning only when the code has
// one.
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
      std::snprintf(line, sizeof line, "%-6s %9d%s%s", key.key, code, meaning.empty() ? "" : "  ",
                    meaning.c_str());
      s.out() << line << "\n";
    }
  }
  if (s.args().json) s.out() << j.EndArray().EndObject().Text() << "\n";
  return kExitOk;
}

// Every assignment is parsed first, with meanings turned into codes, so a usage error stops the
// command before any camera traffic. Then the current state is read, the changes are applied to a
// copy, checked, written in order, read back and compared.
int CmdSettingsSet(Session& s) {
  std::vector<Assignment> changes;
  for (const std::string& text : s.args().assignments) {
    std::string error;
    const std::optional<Assignment> a =
        ParseAssignment(CodeForMeaning(text, s.model()), s.model(), &error);
    if (!a) return s.Usage(error);
    changes.push_back(*a);
  }
  SettingsRecords before;
  if (int rc = ReadSettings(s, before)) return rc;
  SettingsRecords r = before;
  // Indexed by the group's integer value: 0 is picture, 1 is capture and 2 is info, matching the
  // checks and writes below.
  bool touched[3] = {};
  for (const Assignment& a : changes) {
    // When a key is assigned twice, the later value is the one left in r.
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
  // A change of capture mode rechecks the picture settings even when none were assigned, since the
  // new mode may refuse values the camera already holds.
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
  // Example: mcap=1 writes the picture record before the capture record, so burst only starts once
  // its picture settings are in place. Any other mode writes capture first, leaving burst before
  // the picture settings change.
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
    // HeldCode turns the written value into the code the camera is expected to report, such as a
    // flag folded to 0 or 1, so equality here means the camera took it.
    if (held == HeldCode(*a.key, r)) {
      taken.push_back(a);
      continue;
    }
    refused += std::string(refused.empty() ? "" : ", ") + a.key->key + "=" +
               std::to_string(a.value) + " (it reads back " + std::to_string(held) + ")";
  }
  std::string text = "Set";
  for (const Assignment& a : taken)
    text += std::string(" ") + a.key->key + "=" + std::to_string(a.value);
  if (!refused.empty()) {
    // In JSON mode the partial "Set" line is withheld and only the failure is emitted.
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
  // The camera's name buffer includes a terminating byte, so the longest name accepted is one
  // character shorter than kCameraNameBytes.
  if (text.size() >= cam::kCameraNameBytes)
    return s.Usage("the camera keeps a name of at most " +
                   std::to_string(cam::kCameraNameBytes - 1) + " characters");
  const fwl::SessionResult written = s.door().WriteName(text);
  if (!written.Ok()) return s.FailOp(written, "The name was not written");
  s.Result([&](qv::JsonWriter& j) { j.Field("command", "name set").Field("name", text); },
           "Camera name set to \"" + text + "\"");
  return kExitOk;
}

}  // namespace camctl
