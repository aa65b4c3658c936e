// camctl's own parts: error sentences, settings keys and assignments, dates, ports, progress, the
// thumbnail's pixel order, and the command line before any camera is reached.
#include <cstdlib>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "camctl/camctl_run.h"
#include "common/test_util.h"
#include "fwloader/camera/camera.h"
#include "tools/camctl/camctl.h"
#include "tools/camctl/command.h"
#include "tools/camctl/text.h"

namespace {

namespace cam = fwl::cam;
using namespace camctl;

// Every public error code must map to a non-empty sentence ending in a period that no other code
// shares. Zero maps to kExitOk, and an unknown code's sentence must contain its number.
TEST(CamctlErrors, EveryPublicCodeHasItsOwnSentenceAndExitCode) {
  struct Case {
    int16_t code;
    int exit;
  } cases[] = {
      {cam::kCamBadArgument, kExitFailed},  {cam::kCamNotReady, kExitNoCamera},
      {cam::kCamWrongModel, kExitFailed},   {cam::kCamCancelled, kExitFailed},
      {cam::kCamCommunication, kExitNoCamera}, {cam::kCamOutOfMemory, kExitFailed},
      {cam::kCamNotOpen, kExitFailed},      {cam::kCamAlreadyOpen, kExitFailed},
      {cam::kCamWrongVersion, kExitFailed}, {cam::kCamNoControl, kExitFailed},
      {cam::kCamCardRefused, kExitFailed},  {cam::kCamNoCard, kExitFailed},
      {cam::kCamDataError, kExitFailed},    {cam::kCamInternal, kExitFailed},
  };
  std::set<std::string> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string sentence = PublicSentence(c.code);
    ASSERT_FALSE(sentence.empty());
    EXPECT_EQ(sentence.back(), '.');
    EXPECT_TRUE(seen.insert(sentence).second) << "shared sentence: " << sentence;
    EXPECT_EQ(ExitCodeFor(c.code), c.exit);
  }
  EXPECT_EQ(ExitCodeFor(0), kExitOk);
  EXPECT_NE(PublicSentence(-4242).find("-4242"), std::string::npos);
}

TEST(CamctlErrors, ASettingsCheckNamesItsKey) {
  struct Case {
    int32_t detail;
    const char* key;
  } cases[] = {{40, "flty"}, {45, "aper"}, {46, "focus"}, {47, "zpos"}, {49, "wbcr"}, {51, "wbcb"},
               {52, "fdst"}, {53, "mcap"}, {55, "stim"}, {56, "scpn"}, {59, "bint"}, {63, "tcnt"},
               {64, "xmod"}, {65, "xmod"}, {30, "vmod"}, {35, "rgnc"}, {39, "pbgr"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(CheckedKey(c.detail), c.key);
    EXPECT_NE(FindSettingKey(c.key), nullptr);
    EXPECT_NE(ErrorSentence(cam::kCamBadArgument, c.detail).find(c.key), std::string::npos);
  }
  EXPECT_EQ(CheckedKey(29), "");
  EXPECT_EQ(CheckedKey(66), "");
  // Details the camctl user can act on get a sentence of their own; others the public one.
  EXPECT_NE(ErrorSentence(cam::kCamBadArgument, cam::kErrNoSuchObject), PublicSentence(cam::kCamBadArgument));
  EXPECT_NE(ErrorSentence(cam::kCamBadArgument, cam::kErrBadFolderName), PublicSentence(cam::kCamBadArgument));
  // Detail 29 has no key but gets its own sentence, which mentions the clock. A detail under
  // another code, such as kCamNoCard, falls back to the public sentence.
  EXPECT_NE(ErrorSentence(cam::kCamBadArgument, 29).find("clock"), std::string::npos);
  EXPECT_EQ(ErrorSentence(cam::kCamNoCard, 3), PublicSentence(cam::kCamNoCard));
}

TEST(CamctlPorts, ChoicesMapAsFwloaderFillsTheConnection) {
  struct Case {
    const char* text;
    bool ok;
    int32_t port, linkKind;
  } cases[] = {{"COM1", true, 1, 1}, {"com9", true, 9, 1}, {"serial", true, 0, 1}, {"USB", true, 0, 3},
               {"auto", true, 0, 0}, {"COM0", false, 0, 0}, {"COM10", false, 0, 0}, {"", false, 0, 0},
               {"tty", false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto choice = ParsePort(c.text);
    ASSERT_EQ(choice.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(choice->port, c.port);
    EXPECT_EQ(choice->linkKind, c.linkKind);
  }
}

TEST(CamctlClock, TextsParseIntoCameraRecords) {
  struct Case {
    const char* text;
    bool ok;
    int year, month, day;  // record values: since 1900, 0..11
  } cases[] = {{"2024-02-29T23:59:58", true, 124, 1, 29}, {"1997-01-01 00:00:00", true, 97, 0, 1},
               {"2023-02-29T00:00:00", false, 0, 0, 0},  {"2024-13-01T00:00:00", false, 0, 0, 0},
               {"2024-04-31T00:00:00", false, 0, 0, 0},  {"2024-01-01T24:00:00", false, 0, 0, 0},
               {"2024-01-01", false, 0, 0, 0},           {"2024-01-01T00:00:0x", false, 0, 0, 0},
               {"2024/01/01T00:00:00", false, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto clock = ParseClock(c.text);
    ASSERT_EQ(clock.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(clock->year, c.year);
    EXPECT_EQ(clock->month, c.month);
    EXPECT_EQ(clock->day, c.day);
  }
  const auto a = ParseClock("2024-02-29T23:59:58"), b = ParseClock("2024-03-01T00:00:03");
  EXPECT_EQ(FormatClock(*a, true), "2024-02-29T23:59:58");
  EXPECT_EQ(FormatClock(*a), "2024-02-29 23:59:58");
  // From 23:59:58 on the leap day to 00:00:03 the next day is 2 + 3 = 5 seconds; swapping the
  // arguments gives -5.
  EXPECT_EQ(ClockDifference(*b, *a), 5);
  EXPECT_EQ(ClockDifference(*a, *b), -5);
}

TEST(CamctlSettings, EveryKeyReachesItsOwnFieldOnly) {
  const auto& keys = SettingKeys();
  ASSERT_EQ(keys.size(), 39u);
  std::set<std::string> names;
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i].key);
    EXPECT_TRUE(names.insert(keys[i].key).second);
    SettingsRecords r;
    // Gives each key a different value, 1000 plus its index, so two keys sharing one field would
    // show up in the check that follows. The check relies on a fresh SettingsRecords reading 0 for
    // every key.
    keys[i].set(r, int32_t(1000 + i));
    for (size_t k = 0; k < keys.size(); ++k)
      EXPECT_EQ(keys[k].get(r), k == i ? int32_t(1000 + i) : 0) << keys[k].key;
  }
}

TEST(CamctlSettings, AssignmentsAreCheckedBeforeTheCamera) {
  struct Case {
    const char* text;
    int32_t model;
    bool ok;
    int32_t value;
  } cases[] = {
      {"flty=1", cam::kModelQV410, true, 1},     {"shut=+500000", cam::kModelQV460, true, 500000},
      {"xcmp=-200", cam::kModelQV410, true, -200}, {"fmod=1", cam::kModelQV460, true, 1},
      {"fmod=1", cam::kModelQV410, false, 0},    {"fdst=25", cam::kModelQV410, false, 0},
      {"xcmp=40000", cam::kModelQV410, false, 0}, {"wbcr=-32769", cam::kModelQV410, false, 0},
      {"tldy=4294967296", cam::kModelQV410, false, 0}, {"nokey=1", cam::kModelQV410, false, 0},
      {"flty", cam::kModelQV410, false, 0},      {"flty=", cam::kModelQV410, false, 0},
      {"flty=1x", cam::kModelQV410, false, 0},   {"flty=0x1", cam::kModelQV410, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto a = ParseAssignment(c.text, c.model, &error);
    ASSERT_EQ(a.has_value(), c.ok) << error;
    if (c.ok)
      EXPECT_EQ(a->value, c.value);
    else
      EXPECT_FALSE(error.empty());
  }
}

TEST(CamctlSettings, CodesShowTheirMeaningByModel) {
  struct Case {
    const char* key;
    int32_t code, model;
    const char* meaning;
  } cases[] = {{"flty", 1, cam::kModelQV410, "FlashPix"},    {"mcap", 2, cam::kModelQV460, "time-lapse"},
               {"ssiz", 3, cam::kModelQV410, "1152 x 864"},  {"bsiz", 0, cam::kModelQV460, "1536 x 1024"},
               {"focus", 3, cam::kModelQV410, "macro"},      {"focus", 2, cam::kModelQV460, ""},
               {"zpos", 12, cam::kModelQV410, "zoom value 140"}, {"zpos", 4, cam::kModelQV460, "zoom value 220"},
               {"zpos", 4, cam::kModelQV410, ""},            {"wbcg", 1000, cam::kModelQV410, "coefficient 0.2500"},
               {"stim", 0, cam::kModelQV410, "off"},         {"shut", 500000, cam::kModelQV410, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + std::to_string(c.code));
    EXPECT_EQ(SettingMeaning(c.key, c.code, c.model), c.meaning);
  }
}

TEST(CamctlOutput, ThumbnailRowsTurnOverAndChannelsSwap) {
  // Two rows of two pixels, bottom row first, each pixel blue, green, red.
  const uint8_t bgr[] = {1, 2, 3, 4, 5, 6,        // bottom row
                         7, 8, 9, 10, 11, 12};    // top row
  const std::vector<uint8_t> rgb = ThumbnailToRgb(bgr, 2, 2);
  // The bottom row comes first in the input and last in the output, and each pixel's bytes are
  // reversed: 1,2,3 becomes 3,2,1.
  const std::vector<uint8_t> expected = {9, 8, 7, 12, 11, 10, 3, 2, 1, 6, 5, 4};
  EXPECT_EQ(rgb, expected);
}

TEST(CamctlOutput, ProgressShowsBarPercentBytesAndRate) {
  struct Case {
    int64_t done, total;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 10240, 0, "[....]   0%  0/10240 B  0 B/s"},
      {5120, 10240, 2, "[##..]  50%  5120/10240 B  2560 B/s"},
      {10240, 10240, 0.5, "[####] 100%  10240/10240 B  20.5 kB/s"},
      {20000, 10000, 0.001, "[####] 100%  10000/10000 B  10.00 MB/s"},
      {0, 0, 0, "[####] 100%  0/0 B  0 B/s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatProgress(c.done, c.total, c.seconds, 4), c.line);
}

TEST(CamctlOutput, PullProgressCountsFilesBytesAndTheTimeLeft) {
  struct Case {
    int filesDone, filesTotal;
    int64_t done, total;
    double seconds;
    const char* line;
  } cases[] = {
      {0, 14, 0, 600000, 0, "[....]   0%  0/14 files  0.00/0.60 MB  0 B/s"},
      {3, 14, 150000, 600000, 25, "[#...]  25%  3/14 files  0.15/0.60 MB  6000 B/s  1:15 left"},
      {14, 14, 600000, 600000, 100, "[####] 100%  14/14 files  0.60/0.60 MB  6000 B/s"},
      {0, 0, 0, 0, 0, "[####] 100%  0/0 files  0.00/0.00 MB  0 B/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatPullProgress(c.filesDone, c.filesTotal, c.done, c.total, c.seconds, 4), c.line);
  // A date alone is read as midnight of that day.
  EXPECT_EQ(FormatClock(*ParseDateOrClock("2024-05-10")), "2024-05-10 00:00:00");
  EXPECT_EQ(FormatClock(*ParseDateOrClock("2024-05-10T11:00:00")), "2024-05-10 11:00:00");
  EXPECT_FALSE(ParseDateOrClock("2024-05-32"));
  EXPECT_FALSE(ParseDateOrClock("May"));
}

// The command line, before any camera is reached.
using camctltest::Outcome;
Outcome Camctl(std::vector<std::string> args) { return camctltest::RunCamctl(std::move(args)); }

TEST(CamctlCommandLine, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;  // in the output or the error
  } cases[] = {
      {{}, kExitUsage, ""},
      {{"--help"}, kExitOk, "settings"},
      {{"settings", "set", "--help"}, kExitOk, "KEY=VALUE"},
      {{"bogus"}, kExitUsage, ""},
      {{"thumb", "/DCIM/X.JPG"}, kExitUsage, "OUT"},
      {{"--port", "COM0", "list"}, kExitUsage, "--port COM0"},
      {{"clock", "set", "2024-13-01T00:00:00"}, kExitUsage, "2024-13-01T00:00:00"},
      {{"--json", "clock", "set", "tomorrow"}, kExitUsage, "\"ok\": false"},
      {{"pull", "--since", "May"}, kExitUsage, "--since May: expected YYYY-MM-DD"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome o = Camctl(c.args);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE((o.out + o.err).find(c.says), std::string::npos) << o.out << o.err;
  }
}

TEST(CamctlCommandLine, NoCameraIsExitThree) {
  // The runtime folder is pointed at an empty scratch folder for the run and unset before the
  // checks.
  qvtest::ScratchDir dir;
  ::setenv("QVCAM_RUNTIME_DIR", dir.path().c_str(), 1);
  const Outcome o = Camctl({"--port", "usb", "--json", "list"});
  ::unsetenv("QVCAM_RUNTIME_DIR");
  EXPECT_EQ(o.code, kExitNoCamera);
  EXPECT_NE(o.err.find("camctl: No camera was found (--port usb)"), std::string::npos) << o.err;
  EXPECT_NE(o.out.find("\"ok\": false"), std::string::npos) << o.out;
}

// Every command of the table, its required arguments given, runs and opens the camera exactly as
// far as the table says: with no camera to be found a command that needs one stops at the
// opening (exit 3), a command that only groups others is a usage error, and ports needs none.
TEST(CamctlCommandLine, EachCommandOfTheTableRunsAndOpensWhatItNeeds) {
  qvtest::ScratchDir dir;
  ::setenv("QVCAM_RUNTIME_DIR", dir.path().c_str(), 1);
  const std::vector<camctl::Command>& commands = camctl::Commands();
  for (const camctl::Command& c : commands) {
    std::vector<std::string> args = {"--port", "usb"};
    // A subcommand is reached as its parent followed by its name.
    if (c.parent) args.push_back(c.parent);
    args.push_back(c.name);
    // Required parameters are filled with placeholders: an assignment for parameters that take
    // setting texts, a camera path for FILE, and "X" otherwise.
    for (const camctl::Param& p : c.params)
      if (p.required)
        args.push_back(p.texts ? "flty=0" : std::string(p.name) == "FILE" ? "/DCIM/X.JPG" : "X");
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    // A top-level command groups others when some command names it as its parent.
    const bool groups =
        std::any_of(commands.begin(), commands.end(), [&](const camctl::Command& o) {
          return o.parent && !c.parent && std::string(o.parent) == c.name;
        });
    const Outcome o = Camctl(args);
    if (c.run == nullptr) {
      EXPECT_TRUE(groups) << "a command without a handler groups others";
      EXPECT_EQ(o.code, kExitUsage) << o.err;
    } else if (c.needs == camctl::Needs::kNothing) {
      EXPECT_EQ(o.code, kExitOk) << o.err;
    } else if (c.needs == camctl::Needs::kOwnCameras) {
      // update: the package "X" is refused before any camera is looked for.
      EXPECT_EQ(o.code, camctl::kExitRefused) << o.err;
      EXPECT_NE(o.err.find("Invalid firmware file"), std::string::npos) << o.err;
    } else {
      EXPECT_EQ(o.code, kExitNoCamera) << o.err;
      EXPECT_NE(o.err.find("No camera was found"), std::string::npos) << o.err;
    }
  }
  ::unsetenv("QVCAM_RUNTIME_DIR");
}

}  // namespace
