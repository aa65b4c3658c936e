// The PC side against a virtual camera served by `vcam serve` in another process: a CameraLink
// of each kind and the automatic search moving files both ways, and RunUpdate with scripted
// windows for both models.
#include <fstream>
#include <functional>
#include <random>

#include "controls_fixture.h"
#include "package_files.h"
#include "fake_ui.h"
#include "fwloader/camera/protocol_camera.h"
#include "fwloader/link/camera_link.h"
#include "fwloader/protocol/packet.h"
#include "fwloader/protocol/transfer.h"
#include "fwloader/shell/exit_status.h"
#include "vcam/profile.h"

namespace {

using controlstest::ReadFile;
using controlstest::ServedCamera;

// Makes the camera of the fixture a QV410 or a QV460 before its server starts.
void EditProfileFor(const std::string& dir, const std::string& model) {
  vcam::Profile p;
  std::string error;
  ASSERT_TRUE(vcam::Load(dir, &p, &error)) << error;
  p.model = model;
  p.product = model == "qv410" ? "ORVIK LUMAVISTA QV410" : "ORVIK LUMAVISTA QV460";
  ASSERT_TRUE(vcam::Save(dir, p, &error)) << error;
}

std::string Bytes(size_t n, uint32_t seed) {
  std::mt19937 random(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(random());
  return s;
}

class EndToEnd : public ServedCamera {
 protected:
  void SetUp() override {
    ServedCamera::SetUp();
    fwl::RegisterStandardControls();
  }
  // A profile change before the server starts.
  void EditProfile(void (*change)(vcam::Profile&)) {
    vcam::Profile p;
    std::string error;
    ASSERT_TRUE(vcam::Load(dir_ / "cam", &p, &error)) << error;
    change(p);
    ASSERT_TRUE(vcam::Save(dir_ / "cam", p, &error)) << error;
  }
};

TEST_F(EndToEnd, EachLinkKindMovesFilesBothWays) {
  Start({"--serial", "--usb"});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  ::setenv("QVCAM_PORT2", Listening("serial").c_str(), 1);
  struct Case {
    const char* name;
    int32_t type, port;
  } cases[] = {
      {"serial COM3", fwl::kLinkSerial, 3},
      {"port-numbered 2", fwl::kLinkPort, 2},
      {"USB", fwl::kLinkUsb, 0},
      {"automatic search", fwl::kLinkAuto, 0},
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fwl::CameraLink link;
    link.SetLinkType(c.type);
    link.SetPort(c.port);
    ASSERT_EQ(link.Open(true), 0);
    int32_t settled = -1;
    link.GetLinkType(&settled);
    EXPECT_EQ(settled, c.type == fwl::kLinkAuto ? fwl::kLinkSerial : c.type);
    for (size_t size : {size_t(1), size_t(5120), size_t(5121), size_t(70000)}) {
      const std::string data = Bytes(size, seed++);
      const std::string location = "/SYSTEM/F" + std::to_string(size) + ".BIN";
      const int32_t length = int32_t(size);
      ASSERT_EQ(fwl::UploadFile(link, fwl::kKindFile, location.c_str(), data.data(), &length, nullptr, nullptr), 0);
      EXPECT_EQ(ReadFile(card_ / location.substr(1)), data);
      std::string back(size, '\0');
      ASSERT_EQ(fwl::DownloadFile(link, fwl::kKindFile, location.c_str(), back.data(), &length, nullptr, nullptr), 0);
      EXPECT_EQ(back, data);
    }
    EXPECT_EQ(link.Open(false), 0);
  }
}

TEST_F(EndToEnd, SoundClipsComeBackWhole) {
  Start({"--usb"});
  fwl::CameraLink link;
  link.SetLinkType(fwl::kLinkUsb);
  ASSERT_EQ(link.Open(true), 0);
  for (size_t size : {size_t(700), size_t(5116 * 2 + 2)}) {
    SCOPED_TRACE(size);
    const std::string data = Bytes(size, uint32_t(size));
    const int32_t length = int32_t(size);
    ASSERT_EQ(fwl::UploadFile(link, fwl::kKindFile, "/SOUND/CLIP.WAV", data.data(), &length, nullptr, nullptr), 0);
    std::string back(size, '\0');
    ASSERT_EQ(fwl::DownloadFile(link, fwl::kKindAudio, "/SOUND/CLIP.WAV", back.data(), &length, nullptr, nullptr), 0);
    EXPECT_EQ(back, data);
  }
  link.Open(false);
}

// Deleting everything empties a card of nested folders: every file, then every folder, each
// before its parent. The card's root "/" means the same as no location.
TEST_F(EndToEnd, DeletingEverythingEmptiesACardOfNestedFolders) {
  Start({"--usb"});
  for (const char* path : {"", "/"}) {
    SCOPED_TRACE(std::string("path \"") + path + "\"");
    for (const char* file : {"DCIM/100QV410/CIMG0001.JPG", "DCIM/100QV410/CIMG0001.WAV", "DCIM/A.JPG",
                             "SYSTEM/OLD/DEEP/X.BIN", "SYSTEM/UPDATE.CAM", "TOP.TXT"}) {
      std::filesystem::create_directories((card_ / file).parent_path());
      std::ofstream(card_ / file) << file;
    }
    std::filesystem::create_directories(card_ / "EMPTY/INNER");
    fwl::cam::CProtocolCamera camera;
    camera.Initialize();
    fwl::cam::CameraVersionRecord version = {fwl::cam::kInterfaceVersion, nullptr};
    fwl::cam::CameraConnection conn = {0, 0, 0, fwl::kLinkUsb, 0, 0, 0};
    ASSERT_EQ(camera.OpenCamera(&version, &conn), 0);
    EXPECT_EQ(camera.DeleteCameraFile(&conn, path), 0);
    EXPECT_TRUE(std::filesystem::is_empty(card_));
    EXPECT_EQ(camera.CloseCamera(&conn), 0);
  }
}

// RunUpdate with scripted windows: the whole PC side over the serial line, for both models.
TEST_F(EndToEnd, TheUpdateWritesTheFourFilesForBothModels) {
  for (const char* model : {"qv410", "qv460"}) {
    SCOPED_TRACE(model);
    Stop();
    std::filesystem::remove_all(card_ / "SYSTEM");
    EditProfileFor((dir_ / "cam").string(), model);
    Start({"--serial"});
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
    const fwltest::PackageFiles package =
        fwltest::WritePackageFiles(dir_ / "pc" / model, model + 2, "106", 12345, 5120);
    fwltest::ScriptedUi ui({fwltest::Port(3), fwltest::File(package.firmware.string()), fwltest::Continue()});
    fwl::CUpdater updater(&ui);
    fwl::theUpdater = &updater;
    updater.RunUpdate(nullptr);
    delete static_cast<fwltest::FakeProgressDlg*>(updater.m_pProgressDlg);
    fwl::theUpdater = nullptr;
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"port", "chooser", "CDoneDlg 21"}))
        << package.firmware;
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(ReadFile(card_ / package.cameraPaths[i].substr(1)) == package.contents[i])
          << package.cameraPaths[i];
  }
}

// The whole road against a camera that pages nothing (vcam serve --unpaged) and leaves a number
// in its listing heads' reserved bytes, with more files on its card than one listing reply holds:
// the four files byte-exact, on a plain line and on one paced at 57600 bit/s.
TEST_F(EndToEnd, TheUpdateWritesTheFourFilesToACameraThatPagesNothing) {
  std::filesystem::create_directories(card_ / "DCIM/100QV410");
  for (int i = 1; i <= 400; ++i)
    std::ofstream(card_ / "DCIM/100QV410" / ("F" + std::to_string(i) + ".JPG")) << i;
  for (const bool paced : {false, true}) {
    SCOPED_TRACE(paced ? "paced at 57600" : "plain");
    Stop();
    std::filesystem::remove_all(card_ / "SYSTEM");
    std::vector<std::string> options = {"--serial", "--unpaged", "--listing-head", "65536"};
    if (paced) options.push_back("--throttle");
    Start(options);
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
    const fwltest::PackageFiles package = fwltest::WritePackageFiles(
        dir_ / "pc" / (paced ? "paced" : "plain"), "410", "106", 12345, 5120);
    fwltest::ScriptedUi ui(
        {fwltest::Port(3), fwltest::File(package.firmware.string()), fwltest::Continue()});
    fwl::CUpdater updater(&ui);
    fwl::theUpdater = &updater;
    updater.RunUpdate(nullptr);
    delete static_cast<fwltest::FakeProgressDlg*>(updater.m_pProgressDlg);
    fwl::theUpdater = nullptr;
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"port", "chooser", "CDoneDlg 21"})) << package.firmware;
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(ReadFile(card_ / package.cameraPaths[i].substr(1)) == package.contents[i]) << package.cameraPaths[i];
  }
}

TEST_F(EndToEnd, NoCardAsksForTheCardAndWritesNothing) {
  EditProfile([](vcam::Profile& p) { p.cardInserted = false; });
  Start({"--serial"});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  fwltest::ScriptedUi ui({fwltest::Port(3), fwltest::Quit()});
  fwl::CUpdater updater(&ui);
  fwl::theUpdater = &updater;
  updater.RunUpdate(nullptr);
  fwl::theUpdater = nullptr;
  EXPECT_EQ(ui.shown, (std::vector<std::string>{"port", "CNoCardDlg 9"}));
  EXPECT_FALSE(std::filesystem::exists(card_ / "SYSTEM"));
}

}  // namespace

namespace {

TEST_F(EndToEnd, TheTraceShowsTheWriteRequestBytes) {
  const auto trace = dir_ / "trace.txt";
  Start({"--serial", "--trace", trace.string()});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  fwl::CameraLink link;
  link.SetLinkType(fwl::kLinkSerial);
  link.SetPort(3);
  ASSERT_EQ(link.Open(true), 0);
  const std::string data = "0123456789";
  const int32_t length = int32_t(data.size());
  ASSERT_EQ(fwl::UploadFile(link, fwl::kKindFile, "/SYSTEM/T.BIN", data.data(), &length, nullptr, nullptr), 0);
  link.Open(false);
  Stop();
  const std::string text = ReadFile(trace);
  // The write request: length 86 (12-byte head + 52-byte name record + three values + 10 bytes
  // of data, less the length field), version 1, command 71 (0x47), drive 2, "SYSTEM/", "T.BIN".
  EXPECT_NE(text.find("00 00 00 56 01 00 00 00 00 47 00 00 00 00 00 02 53 59 53 54 45 4d 2f"), std::string::npos)
      << text;
}

}  // namespace

namespace {

using controlstest::ReadFile;

// The fwloader program itself, scripted and offscreen, against the served camera.
class ProgramEndToEnd : public controlstest::ServedCamera {
 protected:
  // Runs fwloader with the answers; its exit status, or -1 when it had to be killed.
  int RunFwloader(const std::string& answers, const std::function<void()>& whileRunning = {}) {
    const std::filesystem::path answerFile = dir_ / "answers.txt";
    std::ofstream(answerFile) << answers;
    transcript_ = dir_ / "transcript.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      const std::string program = QV_BINARY_DIR "/fwloader/fwloader";
      ::execl(program.c_str(), program.c_str(), "--answers", answerFile.c_str(), "--transcript",
              transcript_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (whileRunning) whileRunning();
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
      }
      ::usleep(2000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string Transcript() { return ReadFile(transcript_); }
  std::filesystem::path transcript_;
};

TEST_F(ProgramEndToEnd, BothModelsOverTheSerialLineByteForByte) {
  for (const char* model : {"qv410", "qv460"}) {
    SCOPED_TRACE(model);
    Stop();
    std::filesystem::remove_all(card_ / "SYSTEM");
    ::EditProfileFor((dir_ / "cam").string(), model);
    Start({"--serial"});
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
    const fwltest::PackageFiles package =
        fwltest::WritePackageFiles(dir_ / "pc" / model, model + 2, "106", 70000, 9000);
    ASSERT_EQ(RunFwloader("port: COM3\nfile: " + package.firmware.string() + "\nbutton: OK\n"), 0)
        << Transcript();
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(ReadFile(card_ / package.cameraPaths[i].substr(1)) == package.contents[i])
          << package.cameraPaths[i];
    const std::string transcript = Transcript();
    EXPECT_NE(transcript.find("Downloading firmware 4/4 completed."), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("dialog CDoneDlg template 104"), std::string::npos) << transcript;
  }
}

TEST_F(ProgramEndToEnd, AServerKilledMidFileEndsInTheFailureMessage) {
  Start({"--serial", "--throttle"});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  const fwltest::PackageFiles package = fwltest::WritePackageFiles(dir_ / "pc", "410", "106", 300000, 9000);
  const std::filesystem::path partial = card_ / package.cameraPaths[0].substr(1);
  EXPECT_EQ(RunFwloader("port: COM3\nfile: " + package.firmware.string() + "\nbutton: Quit\n",
                        [&] {
                          std::error_code ec;
                          if (server_.pid() > 0 && std::filesystem::file_size(partial, ec) > 0 && !ec) Stop(SIGKILL);
                        }),
            fwl::kExitFailed);
  const std::string transcript = Transcript();
  EXPECT_NE(transcript.find("Downloading firmware 1/4 failed."), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("dialog CFailDlg template 1538"), std::string::npos) << transcript;
  EXPECT_LT(std::filesystem::file_size(partial), 300000u);
  EXPECT_FALSE(std::filesystem::exists(card_ / "SYSTEM/UPDATE.CAM"));
}

// The exit status tells how the update ended, one status for each way, the dialogs unchanged:
// no camera on the port, the user quitting at the first dialog, a package of the other model
// refused (nothing written in these three), beside the written run (0) and the failed write
// (kExitFailed) above.
TEST_F(ProgramEndToEnd, TheExitStatusTellsTheOutcome) {
  Start({"--serial"});
  ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  ::setenv("QVCAM_COM5", (dir_ / "no-such-port").c_str(), 1);
  const fwltest::PackageFiles otherModel =
      fwltest::WritePackageFiles(dir_ / "pc460", "460", "106", 5000, 900);
  struct Case {
    const char* what;
    std::string answers;
    int status;
    const char* dialog;
  } cases[] = {
      {"no camera", "port: COM5\nbutton: Quit\n", fwl::kExitNotFound, "CNotFoundRetryDlg"},
      {"quit at the port", "port: Quit\n", fwl::kExitCancelled, "CPortDlg"},
      {"the other model's package", "port: COM3\nfile: " + otherModel.firmware.string() + "\nbutton: Quit\n",
       fwl::kExitRefused, "CFileCheckDlg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunFwloader(c.answers), c.status) << Transcript();
    EXPECT_NE(Transcript().find(c.dialog), std::string::npos) << Transcript();
    EXPECT_FALSE(std::filesystem::exists(card_ / "SYSTEM/UPDATE.CAM"));
  }
  ::unsetenv("QVCAM_COM5");
}

}  // namespace

namespace {

// A server that damages its own line: the link's retransmissions still carry a file whole both
// ways, the trace marks the damaged replies, and the server counts what it did as it stops.
TEST_F(EndToEnd, ANoisyLineStillCarriesAFileWholeBothWays) {
  ::setenv("QVCAM_LINK_RETRIES", "30", 1);
  const auto trace = dir_ / "trace.txt";
  Start({"--usb", "--trace", trace.string(), "--noise",
         "seed=3,flip=0.00002,truncate=0.1,drop=0.3,late=0.05:400"});
  ::setenv("QVCAM_PORT2", Listening("usb").c_str(), 1);
  fwl::CameraLink link;
  link.SetLinkType(fwl::kLinkPort);
  link.SetPort(2);
  ASSERT_EQ(link.Open(true), 0);
  const std::string data = Bytes(20000, 9);
  const int32_t length = int32_t(data.size());
  ASSERT_EQ(fwl::UploadFile(link, fwl::kKindFile, "/SYSTEM/N.BIN", data.data(), &length, nullptr, nullptr), 0);
  EXPECT_TRUE(ReadFile(card_ / "SYSTEM/N.BIN") == data);
  std::string back(data.size(), '\0');
  ASSERT_EQ(fwl::DownloadFile(link, fwl::kKindFile, "/SYSTEM/N.BIN", back.data(), &length, nullptr, nullptr), 0);
  EXPECT_TRUE(back == data);
  link.Open(false);
  Stop();  // the server tells what it did as it stops
  const std::string said = server_.Output();
  EXPECT_NE(said.find("noise seed=3 "), std::string::npos) << said;
  EXPECT_EQ(said.find(" dropped=0 "), std::string::npos) << said;
  EXPECT_EQ(said.find(" repeats=0\n"), std::string::npos) << said;
  const std::string text = ReadFile(trace);
  EXPECT_NE(text.find("! noise: reply seq "), std::string::npos);
  EXPECT_NE(text.find(" dropped\n"), std::string::npos);
}

}  // namespace
