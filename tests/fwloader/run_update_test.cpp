// RunUpdate against scripted windows and fake camera objects: every row of its failure table,
// the retry loops, the progress window, and the camera objects deleted once on every path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "common/test_util.h"
#include "fake_camera.h"
#include "fake_ui.h"
#include "fwloader/camera/camera.h"
#include "fwloader/protocol/transfer.h"

namespace fwltest {
namespace {

namespace fs = std::filesystem;
using namespace fwl;

// Makes each camera a FakeCameraObject tied to one FakeWorld and counts every object made, so Run
// can compare that count with the deletions.
class TestUpdater : public CUpdater {
 public:
  TestUpdater(IUpdateUi* ui, FakeWorld& world) : CUpdater(ui), m_world(world) {}
  cam::CCamera* NewCamera(int32_t modelCode) override {
    // Model code 0 asks for the generic object used for the search, and any other code asks for
    // the model's object; each has its own no-memory switch, and returning nullptr mimics a failed
    // allocation.
    if (modelCode == 0 ? m_world.noMemoryGeneric : m_world.noMemoryModel) return nullptr;
    ++m_world.created;
    return new FakeCameraObject(m_world, modelCode == 0);
  }

 private:
  // Held by reference: the fixture's m_world outlives every updater that Run builds.
  FakeWorld& m_world;
};

// An update package in a temporary folder, named as a user keeps it: upper-case firmware
// names, lower-case installer files.
class RunUpdateTest : public ::testing::Test {
 protected:
  // FW holds one complete set of four QV410105 files plus a lone QV460105.BIN, so choosing that
  // file triggers the other-model check.
  void SetUp() override {
    fs::create_directories(m_dir / "FW");
    Put("FW/QV410105.BIN", std::string(12000, 'F'));
    Put("FW/RS410105.BIN", std::string(7000, 'R'));
    Put("FW/update.cam", "installer");
    Put("FW/UPDATE.CRS", "resources");
    Put("FW/QV460105.BIN", "other model");
  }
  // The stream is a temporary, so it flushes and closes at the end of the statement, before any
  // test reads the file.
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(m_dir / name, std::ios::binary) << bytes;
  }
  // With no argument this is the complete package's firmware file.
  std::string Firmware(const char* name = "QV410105.BIN") { return (m_dir / "FW" / name).string(); }

  // Runs one update; checks what every path must leave behind.
  void Run(ScriptedUi& ui) {
    TestUpdater updater(&ui, m_world);
    updater.m_pInfoBar = reinterpret_cast<CInfoBar*>(&ui);  // any bar: the status is recorded
    theUpdater = &updater;
    updater.RunUpdate(nullptr);
    delete static_cast<FakeProgressDlg*>(updater.m_pProgressDlg);  // the main window's, at exit
    theUpdater = nullptr;
    EXPECT_EQ(m_world.created, m_world.deleted) << "every camera object deleted exactly once";
    EXPECT_EQ(m_world.open, 0) << "the camera closed";
    EXPECT_EQ(ui.cursorDepth, 0) << "the busy cursor put back";
    EXPECT_TRUE(ui.answers.empty()) << "answers left over";
    // Progress windows made and deleted must match, and that includes paths that never open one,
    // where both counts are 0.
    EXPECT_EQ(ui.progressCreated, ui.progressDeleted);
  }

  qvtest::ScratchDir m_scratch;
  const fs::path m_dir = m_scratch.path();
  FakeWorld m_world;
};

// The card paths in the order the update deletes and writes them; all are upper-case, although two
// of the source files on disk are lower-case.
const std::string kPaths[4] = {"/SYSTEM/QV410105.BIN", "/SYSTEM/RS410105.BIN", "/SYSTEM/UPDATE.CAM",
                               "/SYSTEM/UPDATE.CRS"};

TEST_F(RunUpdateTest, EveryRowOfTheFailureTable) {
  struct Case {
    const char* row;
    std::function<void(FakeWorld&)> arrange;
    std::vector<UiAnswer> answers;       // after the port choice; a file name is in the folder
    std::vector<std::string> shown;      // after "port"
    int writes;
  };
  // A no-op arrange for rows that fail only through the scripted answers.
  auto ok = [](FakeWorld&) {};
  const std::string f = "QV410105.BIN";
  // Each row gives the world change, the answers and the writes counted; for example, with
  // failWrite = 2 the second write is attempted and fails, so writes is 2 and files 3 and 4 are
  // never sent.
  const Case cases[] = {
      {"port dialog quit", ok, {}, {}, 0},
      {"no memory for the first object", [](FakeWorld& w) { w.noMemoryGeneric = true; }, {Port(11)}, {}, 0},
      {"first OpenCamera fails", [](FakeWorld& w) { w.openFailures = 1; }, {Port(11), Quit()},
       {"CNotFoundRetryDlg 8"}, 0},
      {"first CloseCamera fails", [](FakeWorld& w) { w.firstCloseFails = true; }, {Port(11), Quit()},
       {"CFailDlg 10"}, 0},
      {"model code 112", [](FakeWorld& w) { w.model = 112; }, {Port(11), Quit()}, {"CNotFoundDlg 6"}, 0},
      {"no memory for the model object", [](FakeWorld& w) { w.noMemoryModel = true; }, {Port(11), Quit()},
       {"CNotFoundDlg 6"}, 0},
      {"second OpenCamera fails", [](FakeWorld& w) { w.modelOpenFails = true; }, {Port(11), Continue()},
       {"CNotFoundDlg 6"}, 0},
      {"no card, quit", [](FakeWorld& w) { w.noCardReads = 1; }, {Port(11), Quit()}, {"CNoCardDlg 9"}, 0},
      {"status read fails", [](FakeWorld& w) { w.statusFails = true; }, {Port(11), Quit()}, {"CFailDlg 10"}, 0},
      {"identity read fails", [](FakeWorld& w) { w.infoFails = true; }, {Port(11), Quit()}, {"CFailDlg 10"}, 0},
      {"chooser cancelled", ok, {Port(11), Cancel(), Quit()}, {"chooser", "CFileErrorDlg 15"}, 0},
      {"chooser failed", ok, {Port(11), ChooserError(), Quit()},
       {"chooser", "box: File not found error!", "CFileErrorDlg 15"}, 0},
      {"invalid name", ok, {Port(11), File("/fw/qv410_105.bin"), Quit()}, {"chooser", "CFileErrorDlg 24"}, 0},
      {"other model", ok, {Port(11), File("QV460105.BIN"), Quit()}, {"chooser", "CFileCheckDlg 20"}, 0},
      {"same version, quit", [](FakeWorld& w) { w.firmware = 0x00010005; }, {Port(11), File(f), Quit()},
       {"chooser", "CFileCheckDlg 4"}, 0},
      {"a companion missing", ok, {Port(11), File("QV410106.BIN"), Quit()}, {"chooser", "CFileErrorDlg 25"}, 0},
      {"a write fails", [](FakeWorld& w) { w.failWrite = 2; }, {Port(11), File(f), Continue()},
       {"chooser", "CFailDlg 10 (busy)"}, 2},
      {"final CloseCamera fails", [](FakeWorld& w) { w.lastCloseFails = true; }, {Port(11), File(f), Continue()},
       {"chooser", "CFailDlg 10"}, 4},
      {"all four written", ok, {Port(11), File(f), Continue()}, {"chooser", "CDoneDlg 21"}, 4},
  };
  // This firmware has no RS410106.BIN beside it. It is written before the loop, so every row sees
  // it, but only the companion-missing row chooses it.
  Put("FW/QV410106.BIN", "no companions");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    m_world = FakeWorld();
    c.arrange(m_world);
    std::vector<UiAnswer> answers = c.answers;
    // A row with no answers gets one PortQuit, so the port dialog is the only one shown.
    if (answers.empty()) answers.push_back(PortQuit());
    // Bare file names become full paths in the FW folder; a name that starts with '/', like the
    // invalid-name row's, is kept as given.
    for (UiAnswer& a : answers)
      if (a.kind == UiAnswer::kFile && !a.path.empty() && a.path[0] != '/') a.path = Firmware(a.path.c_str());
    ScriptedUi ui(answers);
    Run(ui);
    // Every row starts at the port dialog, so "port" goes in front of the row's expected list.
    std::vector<std::string> shown = {"port"};
    shown.insert(shown.end(), c.shown.begin(), c.shown.end());
    EXPECT_EQ(ui.shown, shown);
    EXPECT_EQ(m_world.writes, c.writes);
    EXPECT_EQ(ui.filesHeldAtLastDialog, 0) << "the loaded files are let go before the last message";
    EXPECT_EQ(ui.filesHeld, 0);
  }
}

TEST_F(RunUpdateTest, AllFourFilesGoToTheCardInOrderWithTheIdentityShown) {
  ScriptedUi ui({Port(11), File(Firmware()), Continue()});
  std::vector<int> openAtEachQuestion;
  // onShow runs as each dialog appears and records how many cameras are open at that moment.
  ui.onShow = [&] { openAtEachQuestion.push_back(m_world.open); };
  Run(ui);
  // The camera is open while the owner chooses the file, closed before the last message.
  EXPECT_EQ(openAtEachQuestion, (std::vector<int>{0, 1, 0}));
  // The deletes come after the preparation and before the writes; the signal after them.
  const std::vector<std::string> calls(m_world.calls.begin() + 2, m_world.calls.end());
  // The copy starts at the third call, after the two connects that are checked separately below.
  EXPECT_EQ(calls, (std::vector<std::string>{"prepare", "delete " + kPaths[0], "delete " + kPaths[1],
                                             "delete " + kPaths[2], "delete " + kPaths[3], "write " + kPaths[0],
                                             "write " + kPaths[1], "write " + kPaths[2], "write " + kPaths[3],
                                             "signal"}));
  EXPECT_EQ(m_world.card[kPaths[0]], std::string(12000, 'F'));
  EXPECT_EQ(m_world.card[kPaths[1]], std::string(7000, 'R'));
  EXPECT_EQ(m_world.card[kPaths[2]], "installer");
  EXPECT_EQ(m_world.card[kPaths[3]], "resources");
  // Device Auto Search: link kind 0 on port 0; the model object opens where the search found
  // the camera, without searching again.
  EXPECT_EQ(m_world.calls[0], "connect kind 0 port 0 speed 57600");
  EXPECT_EQ(m_world.calls[1], "connect kind 1 port 4 speed 115200");
  EXPECT_EQ(ui.statusTexts, (std::vector<std::string>{"Searching for ORVIK Lumavista QV410/QV460 Camera ...",
                                                      "Camera ID: MY CAMERA     Firmware Version: 1.0.4"}));
  EXPECT_EQ(ui.cursorDepth, 0);
  // The chooser got the filter of string 11.
  EXPECT_EQ(ui.lastRequest.initialName, "*.bin");
  // Exactly one filter: its display text comes first and its pattern second.
  ASSERT_EQ(ui.lastRequest.filters.size(), 1u);
  EXPECT_EQ(ui.lastRequest.filters[0].first, "Firmware Files (*.bin)   ");
  EXPECT_EQ(ui.lastRequest.filters[0].second, "*.bin");
  // The entries are numbered 1 to 4 in write order; the sizes 12000, 7000, 9 and 9 are the byte
  // lengths SetUp wrote, since "installer" and "resources" are each nine characters.
  EXPECT_EQ(ui.written, (std::vector<std::string>{"1 " + kPaths[0] + " 12000 0", "2 " + kPaths[1] + " 7000 0",
                                                  "3 " + kPaths[2] + " 9 0", "4 " + kPaths[3] + " 9 0"}));
}

TEST_F(RunUpdateTest, RetryLoops) {
  {
    SCOPED_TRACE("not found, then found on a new port choice");
    m_world = FakeWorld();
    m_world.openFailures = 1;
    // Continue on the not-found dialog goes back to the port choice; port 10 is picked there, and
    // the update then runs to the end.
    ScriptedUi ui({Port(3), Continue(), Port(10), File(Firmware()), Continue()});
    Run(ui);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"port", "CNotFoundRetryDlg 8", "port (busy)", "chooser",
                                                  "CDoneDlg 21"}));
    EXPECT_EQ(m_world.created, 3);  // the first generic object went before the second was made
    ASSERT_GE(m_world.calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(m_world.calls.begin(), m_world.calls.begin() + 3),
              (std::vector<std::string>{"connect kind 1 port 3 speed 57600", "connect kind 3 port 0 speed 57600",
                                        "connect kind 3 port 0 speed 57600"}));
  }
  {
    SCOPED_TRACE("a serial search that fails, then one that finds the camera on port 6");
    m_world = FakeWorld();
    m_world.openFailures = 1;
    // foundPort makes the fake search report port 6, and the model object then connects straight
    // to it.
    m_world.foundPort = 6;
    ScriptedUi ui({Port(kPortSerialAuto), Continue(), Port(kPortSerialAuto), File(Firmware()), Continue()});
    Run(ui);
    EXPECT_EQ(ui.shown.back(), "CDoneDlg 21");
    ASSERT_GE(m_world.calls.size(), 3u);
    EXPECT_EQ(m_world.calls[1], "connect kind 1 port 0 speed 57600") << "the record filled anew from the choice";
    EXPECT_EQ(m_world.calls[2], "connect kind 1 port 6 speed 115200");
  }
  {
    SCOPED_TRACE("no card, Continue three times");
    m_world = FakeWorld();
    // The first three status reads report no card, so three Continue answers are needed before the
    // chooser appears.
    m_world.noCardReads = 3;
    ScriptedUi ui({Port(11), Continue(), Continue(), Continue(), File(Firmware()), Continue()});
    Run(ui);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"port", "CNoCardDlg 9", "CNoCardDlg 9", "CNoCardDlg 9",
                                                  "chooser", "CDoneDlg 21"}));
  }
  {
    SCOPED_TRACE("the same version only after Continue; every file question leads back to the chooser");
    m_world = FakeWorld();
    m_world.firmware = 0x00010005;
    // Each answer is taken by the next dialog in the expected list: Cancel closes the chooser,
    // each Continue after a file dialog reopens it, and the last Continue answers CDoneDlg.
    ScriptedUi ui({Port(11), Cancel(), Continue(), File("/x/qv410.bin"), Continue(),
                   File(Firmware("QV460105.BIN")), Continue(), File(Firmware()), Continue(), Continue()});
    Run(ui);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"port", "chooser", "CFileErrorDlg 15", "chooser",
                                                  "CFileErrorDlg 24", "chooser", "CFileCheckDlg 20", "chooser",
                                                  "CFileCheckDlg 4", "CDoneDlg 21"}));
    EXPECT_EQ(m_world.writes, 4);
    EXPECT_EQ(m_world.open, 0);
  }
}

// The package chosen as it is on disk, beside an empty folder and a second package whose
// folder names differ only in letter case.
TEST_F(RunUpdateTest, ThePackageInTheChosenFolderWhateverItsNeighbours) {
  // pkg stays empty; Pkg gets the package that is chosen, and PKG gets a second package with
  // different bytes.
  fs::create_directories(m_dir / "twin" / "pkg");
  fs::create_directories(m_dir / "twin" / "Pkg");
  fs::create_directories(m_dir / "twin" / "PKG");
  const char* names[4] = {"QV410105.BIN", "RS410105.BIN", "update.cam", "UPDATE.CRS"};
  for (int i = 0; i < 4; ++i) {
    // File i holds 100 + i copies of the letter 'a' + i; for example, file 2 is 102 'c'
    // characters, so the card shows which folder each file came from.
    Put(std::string("twin/Pkg/") + names[i], std::string(100 + i, 'a' + char(i)));
    Put(std::string("twin/PKG/") + names[i], "the other package");
  }
  ScriptedUi ui({Port(11), File((m_dir / "twin" / "Pkg" / "QV410105.BIN").string()), Continue()});
  Run(ui);
  EXPECT_EQ(ui.shown, (std::vector<std::string>{"port", "chooser", "CDoneDlg 21"}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m_world.card[kPaths[i]], std::string(100 + i, 'a' + char(i)));
}

TEST_F(RunUpdateTest, TheProgressWindowAfterAFailedThirdFileAndAfterSuccess) {
  // The third write fails, so files 1 and 2 reach the card and the progress text ends on file 3.
  m_world.failWrite = 3;
  ScriptedUi failed({Port(11), File(Firmware()), Quit()});
  Run(failed);
  ASSERT_FALSE(failed.progress.empty());
  EXPECT_EQ(failed.progress.front().text, "Downloading firmware 1/4 ...");
  EXPECT_EQ(failed.progress.back().text, "Downloading firmware 3/4 failed.");
  EXPECT_EQ(failed.progress.back().phase, kProgressFailed);
  EXPECT_EQ(failed.progressDestroyedWindows, 1);
  EXPECT_FALSE(failed.progressOpenAtLastDialog) << "closed before CFailDlg";
  EXPECT_EQ(m_world.card.size(), 2u) << "files 1 and 2 are on the card";

  // A fresh world for the success run; the first run's counters would otherwise carry over.
  m_world = FakeWorld();
  ScriptedUi done({Port(11), File(Firmware()), Continue()});
  Run(done);
  EXPECT_EQ(done.progressCreated, 1);
  EXPECT_EQ(done.progress.back().text, "Downloading firmware 4/4 completed.");
  EXPECT_EQ(done.progress.back().percent, 100);
  EXPECT_TRUE(done.progressOpenAtLastDialog) << "still open behind CDoneDlg";
  EXPECT_EQ(done.progressDestroyedWindows, 0);
}

}  // namespace
}  // namespace fwltest
