/*
 * Runs the vcam command-line tool through Vcam, which gives its exit code, output and error text.
 * The tests cover creating a camera folder and its profile, usage errors and help, status in text
 * and JSON, and runs the tool refuses. ScratchDir gives each test its own folder, and Snapshot
 * records a folder's contents so a test can show a refused command changed nothing.
 */
#include "helpers.h"
#include "vcam/profile.h"

namespace {
using vcamtest::Snapshot;
using qvtest::ScratchDir;
using vcamtest::Vcam;
using vcamtest::WriteFile;

TEST(Create, DefaultsFollowTheModel) {
  ScratchDir dir;
  for (const char* model : {"qv410", "qv460"}) {
    const auto cam = dir / model;
    auto r = Vcam({"create", cam.string(), "--model", model});
    ASSERT_EQ(r.code, 0) << r.err;
    vcam::Profile p;
    std::string error;
    ASSERT_TRUE(vcam::Load(cam, &p, &error)) << error;
    EXPECT_EQ(p.model, model);
    EXPECT_EQ(p.vendor, "Valdrin Orvik Company");
    // The fourth character of the model name chooses the product name, so a '1' there gives the
    // first product.
    EXPECT_EQ(p.product, std::string("ORVIK LUMAVISTA ") + (model[3] == '1' ? "QV410" : "QV460"));
    EXPECT_TRUE(p.cardInserted);
    EXPECT_FALSE(p.externalPower);
    EXPECT_TRUE(std::filesystem::is_directory(cam / "card"));
    // Without --installer the card folder is created empty, with no SYSTEM folder.
    EXPECT_FALSE(std::filesystem::exists(cam / "card" / "SYSTEM"));
  }
}

TEST(Create, OptionsAndInstaller) {
  ScratchDir dir;
  const auto cam = dir / "cam";
  auto r = Vcam({"create", cam.string(), "--model", "qv460", "--serial", "77", "--firmware",
                 "1.1.0.2", "--region", "8", "--ccsv", "3", "--battery", "120",
                 "--external-power", "--no-card", "--installer"});
  ASSERT_EQ(r.code, 0) << r.err;
  vcam::Profile p;
  std::string error;
  ASSERT_TRUE(vcam::Load(cam, &p, &error)) << error;
  EXPECT_EQ(p.serial, 77u);
  EXPECT_EQ(p.firmware, 0x01010002u);
  EXPECT_EQ(p.region, 8u);
  EXPECT_EQ(p.ccsv, 3u);
  EXPECT_EQ(p.battery, 120);
  EXPECT_TRUE(p.externalPower);
  EXPECT_FALSE(p.cardInserted);
  // --installer writes an installer application whose first line carries the marker text checked
  // here, plus a resource file.
  EXPECT_NE(vcamtest::ReadFile(cam / "card/SYSTEM/UPDATE.CAM").find("VELTRA-APP update 1.0\n"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(cam / "card/SYSTEM/UPDATE.CRS"));
}

TEST(Create, RefusesAnExistingCameraOrAFolderInUse) {
  ScratchDir dir;
  const auto cam = dir / "cam";
  ASSERT_EQ(Vcam({"create", cam.string(), "--model", "qv410", "--battery", "99"}).code, 0);
  WriteFile(cam / "card/DCIM/PIC001.JPG", "picture");
  // The snapshot includes the picture added to the card, so a second create that wrote anything
  // would show up.
  const auto before = Snapshot(cam);
  auto r = Vcam({"create", cam.string(), "--model", "qv460", "--installer"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, cam.string() + ": already holds a virtual camera (profile.toml); not overwritten\n");
  EXPECT_EQ(Snapshot(cam), before);

  // A folder that holds other files but no profile is also refused, and its one file is all that
  // remains.
  WriteFile(dir / "busy/notes.txt", "mine");
  r = Vcam({"create", (dir / "busy").string(), "--model", "qv410"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("not empty"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(dir / "busy").size(), 1u);
}

TEST(Cli, UsageErrorsAndHelp) {
  ScratchDir dir;
  const std::string cam = (dir / "cam").string();
  // Each argument list must fail as a usage error with some message: a missing or unknown command,
  // a bad model, values out of range, malformed firmware, an idle limit that is zero or not a
  // number, or an empty path.
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"frobnicate"},
      {"create", cam},
      {"create", cam, "--model", "qv999"},
      {"create", cam, "--model", "qv410", "--battery", "256"},
      {"create", cam, "--model", "qv410", "--serial", "-1"},
      {"create", cam, "--model", "qv410", "--firmware", "1.0"},
      {"create", cam, "--model", "qv410", "--firmware", "a.b.c"},
      {"create", cam, "--model", "qv410", "--firmware", "1.0.16"},
      {"run"},
      {"run", cam, "--idle-limit", "0"},
      {"run", cam, "--idle-limit", "nan"},
      {"run", cam, "--idle-limit", "inf"},
      {"create", "", "--model", "qv410"},  // would be the current folder
  };
  for (const auto& args : usage) {
    auto r = Vcam(args);
    EXPECT_EQ(r.code, vcam::kExitUsage) << (args.empty() ? "" : args[0]) << " " << r.err;
    EXPECT_FALSE(r.err.empty());
  }
  // No failed create may leave a camera folder behind, not even in the current folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "cam"));
  EXPECT_FALSE(std::filesystem::exists("card"));
  EXPECT_FALSE(std::filesystem::exists("profile.toml"));
  for (const char* command : {"create", "status", "run"}) {
    auto r = Vcam({command, "--help"});
    EXPECT_EQ(r.code, 0) << command;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << command;
  }
}

TEST(Status, ShowsIdentityStateAndCardFiles) {
  ScratchDir dir;
  const auto cam = dir / "cam";
  ASSERT_EQ(Vcam({"create", cam.string(), "--model", "qv460", "--battery", "120", "--installer",
                  "--firmware", "1.0.10"})
                .code,
            0);
  WriteFile(cam / "card/DCIM/PIC001.JPG", "12345");
  // A link on the card is listed under its own name, never by what it points to.
  WriteFile(dir / "outside/secret.txt", "not on the card");
  // A file link and a folder link on the card, both pointing outside it.
  std::filesystem::create_symlink(dir / "outside/secret.txt", cam / "card/DCIM/LINK.JPG");
  std::filesystem::create_directory_symlink(dir / "outside", cam / "card/FOLDER");
  auto r = Vcam({"status", cam.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  // The version as the user wrote it and as the PC shows it: the third number is ten.
  for (const char* line : {"product   ORVIK LUMAVISTA QV460\n", "firmware  1.0.10 (0x01000a00)\n",
                           "  boot block at 0xFFFF0000: whole (factory image)\n",
                           "battery   120 (too low for an update)\n", "card      inserted\n",
                           "  DCIM/PIC001.JPG  5\n", "  SYSTEM/UPDATE.CAM  ", "  DCIM/LINK.JPG  ",
                           "  FOLDER  "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // Neither the target's name nor a path climbing out of the card may appear in the output.
  EXPECT_EQ(r.out.find("secret"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(".."), std::string::npos) << r.out;

  r = Vcam({"status", cam.string(), "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* part : {"\"battery\": 120", "\"path\": \"DCIM/PIC001.JPG\"", "\"size\": 5",
                           "\"firmware\": \"1.0.10\""})
    EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;

  r = Vcam({"status", (dir / "none").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, (dir / "none/profile.toml").string() + ": missing (not a virtual camera folder?)\n");
}

// Names on the card are printed so that they cannot break a line, and a tree dug deeper than
// any card path is not walked: its deepest listed folder says so.
TEST(Status, HostileCardNamesAndDeepTrees) {
  ScratchDir dir;
  const std::filesystem::path cam = dir / "cam";
  ASSERT_EQ(Vcam({"create", cam.string(), "--model", "qv410"}).code, 0);
  WriteFile(cam / "card/DCIM/A\nB\x1b[2J.JPG", "123");
  std::filesystem::path deep = cam / "card/DEEP";
  // 200 levels of two-letter folders give more than 600 bytes of path, well past the 255-byte card
  // limit, so LOST.JPG at the bottom is never listed.
  for (int i = 0; i < 200; ++i) deep /= "D" + std::to_string(i % 10);
  std::filesystem::create_directories(deep);
  WriteFile(deep / "LOST.JPG", "x");

  auto r = Vcam({"status", cam.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("  DCIM/A\\u000aB\\u001b[2J.JPG  3\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("(not listed further: card paths end at 255 bytes)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("LOST.JPG"), std::string::npos);
  r = Vcam({"status", cam.string(), "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"path\": \"DCIM/A\\u000aB\\u001b[2J.JPG\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"listed\": false"), std::string::npos);
}

// Each refused run says why in one line and leaves the camera's folder as it was.
TEST(Run, RefusedRunsChangeNothing) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> create;
    // Optional step that breaks the freshly created camera before the run.
    std::function<void(const std::filesystem::path&)> spoil;
    std::vector<std::string> runArgs;  // after DIR
    std::string error;                 // after "<cam>/"
  };
  const std::vector<Case> cases = {
      {"no installer", {"--model", "qv410"}, nullptr, {},
       "card/SYSTEM/UPDATE.CAM: missing; no installer on the card to start"},
      {"bad script", {"--model", "qv410", "--installer"},
       [](const auto& cam) { WriteFile(cam / "keys.txt", "left\nwait soon\n"); },
       {"--keys", "KEYS"},
       "keys.txt:2: bad wait 'soon' (seconds from 0 to 4294967, up to three decimals)"},
      {"missing script", {"--model", "qv410", "--installer"}, nullptr, {"--keys", "KEYS"},
       "keys.txt: missing"},
      {"bad profile", {"--model", "qv410", "--installer"},
       [](const auto& cam) { WriteFile(cam / "profile.toml", "model = \"qv410\"\n"); }, {},
       "profile.toml: field 'vendor' is missing"},
      {"no card", {"--model", "qv410", "--installer", "--no-card"}, nullptr, {},
       "profile.toml: no memory card in the camera (card_inserted = false); nothing to start"},
      {"foreign UPDATE.CAM", {"--model", "qv410", "--installer"},
       [](const auto& cam) { WriteFile(cam / "card/SYSTEM/UPDATE.CAM", "MZ\x90"); }, {},
       "card/SYSTEM/UPDATE.CAM: not an installer application (the first line must begin with "
       "'VELTRA-APP')"},
      {"UPDATE.CAM a link", {"--model", "qv410", "--installer"},
       [](const auto& cam) {
         std::filesystem::rename(cam / "card/SYSTEM/UPDATE.CAM", cam / "UPDATE.CAM");
         std::filesystem::create_symlink(cam / "UPDATE.CAM", cam / "card/SYSTEM/UPDATE.CAM");
       },
       {}, "card/SYSTEM/UPDATE.CAM: is a symbolic link; the installer must be a file on the card"},
  };
  // Each case gets its own camera folder, cam1, cam2 and so on, so one spoil cannot affect the
  // next.
  int n = 0;
  for (const Case& c : cases) {
    const auto cam = dir / ("cam" + std::to_string(++n));
    std::vector<std::string> create = {"create", cam.string()};
    create.insert(create.end(), c.create.begin(), c.create.end());
    ASSERT_EQ(Vcam(create).code, 0) << c.name;
    if (c.spoil) c.spoil(cam);
    const auto before = Snapshot(cam);
    std::vector<std::string> run = {"run", cam.string(), "--screens", (dir / "out").string()};
    // The placeholder KEYS becomes the path of keys.txt inside this case's camera folder.
    for (const std::string& a : c.runArgs) run.push_back(a == "KEYS" ? (cam / "keys.txt").string() : a);
    // "left" is given on standard input, so a run that did start would have a key to read.
    auto r = Vcam(run, "left\n");
    EXPECT_EQ(r.code, 1) << c.name;
    // The expected error names the file under the camera folder and takes exactly one line.
    EXPECT_EQ(r.err, (cam / c.error).string() + "\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(Snapshot(cam), before) << c.name;
    // The screens folder is not created for a refused run.
    EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.name;
  }
}

}  // namespace
