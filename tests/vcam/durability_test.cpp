// What a run leaves in the camera's folder: never a write through a link, and a flash that keeps
// every completed operation even when the process is killed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "helpers.h"
#include "package_camera.h"
#include "vcam/profile.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using qvtest::ScratchDir;
using vcamtest::ReadFile;
using vcamtest::Vcam;
using vcamtest::WriteFile;

using vcamtest::MakeCameraWithPackage;

bool ImagesInPlace(const ScratchDir& dir, const fs::path& cam) {
  auto status = Vcam({"status", cam.string(), "--against", (dir / "pkg").string()});
  return status.out.find("QV410105.BIN: in place") != std::string::npos &&
         status.out.find("RS410105.BIN: in place") != std::string::npos;
}

TEST(RunFiles, LinksInTheCameraFolderAreNeverWrittenThrough) {
  struct Case {
    const char* name;
    const char* link;  // planted in the camera folder, pointing at a file outside it
    bool refused;      // the run is refused before the camera starts
  } cases[] = {
      {"old temporary flash name", "flash.bin.tmp", false},
      {"old temporary profile name", ".profile.toml.tmp", false},
      {"flash.bin itself", "flash.bin", true},
      {"profile.toml itself", "profile.toml", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const auto cam = MakeCameraWithPackage(dir);
    WriteFile(dir / "victim", "outside the camera");
    fs::remove(cam / c.link);
    fs::create_symlink(dir / "victim", cam / c.link);
    vcam::Profile profile;
    std::string error;
    ASSERT_TRUE(vcam::Load(dir / "cam", &profile, &error) || std::string(c.link) == "profile.toml")
        << error;
    auto r = Vcam({"run", cam.string(), "--keys", (dir / "keys.txt").string(), "--idle-limit", "5"});
    // The profile is written when a run keeps a new region; write it here as such a run does.
    EXPECT_EQ(vcam::Save(cam, profile, &error), std::string(c.link) != "profile.toml") << error;
    EXPECT_EQ(ReadFile(dir / "victim"), "outside the camera");
    EXPECT_TRUE(fs::is_symlink(cam / c.link));
    if (c.refused) {
      EXPECT_EQ(r.code, 1) << r.out << r.err;
      EXPECT_NE(r.err.find("symbolic link"), std::string::npos) << r.err;
      EXPECT_TRUE(fs::exists(cam / "card/SYSTEM/UPDATE.CAM"));  // the camera never started
    } else {
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_TRUE(ImagesInPlace(dir, cam));
    }
    // No temporary file is left behind.
    for (const auto& e : fs::directory_iterator(cam)) {
      if (e.path().filename() != c.link) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
      }
    }
  }
}

// Starts the vcam program with args (standard output to out), returns its process id.
pid_t StartVcam(const std::vector<std::string>& args, const fs::path& out) {
  std::vector<std::string> all = {std::string(QV_BINARY_DIR) + "/vcam/vcam"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits at most `seconds` for what to hold.
template <typename F>
bool WaitFor(F what, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!what()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The installer deletes the package from the card as soon as the install is done; a camera in a
// window then waits for its keys in real time, and is killed there as by a power cut.
TEST(RunFiles, AKilledRunKeepsWhatTheInstallerWroteToTheFlash) {
  ScratchDir dir;
  const auto cam = MakeCameraWithPackage(dir);
  const pid_t pid = StartVcam({"run", cam.string(), "--window", "--keys", (dir / "keys.txt").string()},
                              dir / "out.txt");
  ASSERT_GT(pid, 0);
  const bool deleted = WaitFor([&] { return !fs::exists(cam / "card/SYSTEM/QV410105.BIN"); }, 60);
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(deleted) << ReadFile(dir / "out.txt");
  ASSERT_TRUE(WIFSIGNALED(status));  // killed, not ended on its own
  EXPECT_TRUE(ImagesInPlace(dir, cam));
}

TEST(RunFiles, SignalsEndAWindowedRunAtOnceAndCleanly) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ScratchDir dir;
    const auto cam = MakeCameraWithPackage(dir);
    WriteFile(dir / "keys.txt", "# nothing pressed\n");
    const pid_t pid = StartVcam({"run", cam.string(), "--window", "--keys", (dir / "keys.txt").string(),
                                 "--screens", (dir / "screens").string()},
                                dir / "out.txt");
    ASSERT_GT(pid, 0);
    // The camera is on once its first screen has been drawn.
    const bool on = WaitFor([&] { return fs::exists(dir / "screens/screen-001.png"); }, 60);
    kill(pid, sig);
    int status = 0;
    const bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10);
    if (!ended) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(on);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), vcam::kExitStillOn);
    EXPECT_NE(ReadFile(dir / "out.txt").find("camera stopped while on"), std::string::npos)
        << ReadFile(dir / "out.txt");
    EXPECT_EQ(fs::file_size(cam / "flash.bin"), 2u * 1024 * 1024);
  }
}

}  // namespace
