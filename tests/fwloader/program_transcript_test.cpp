// The fwloader program, scripted and offscreen: its transcript is there, line by line, while the
// run goes, and a run that is stopped or killed keeps every line written so far.
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "controls_fixture.h"

namespace {
namespace fs = std::filesystem;
using controlstest::ReadFile;

using ProgramTranscript = controlstest::ServedCamera;

// A camera that never answers (its server is frozen) holds the run in its search, as long as the
// probe's wait allows: a minute. Meanwhile the transcript already has the port dialog's line;
// the run stopped there by SIGTERM or killed keeps it, whole, in the transcript's own file.
TEST_F(ProgramTranscript, ARunStoppedOrKilledKeepsEveryLineWrittenSoFar) {
  Start({"--usb"});
  ASSERT_TRUE(server_.Freeze());
  const fs::path run = dir_ / "pc";
  fs::create_directories(run);
  const fs::path answers = run / "answers.txt", transcript = run / "transcript.txt";
  std::ofstream(answers) << "port: USB Port\nbutton: Quit\n";
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(signal == SIGKILL ? "SIGKILL" : "SIGTERM");
    std::ofstream(transcript) << "the last run's transcript\n";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
      ::setenv("QVCAM_PROBE_TIMEOUT_MS", "60000", 1);
      const std::string program = QV_BINARY_DIR "/fwloader/fwloader";
      ::execl(program.c_str(), program.c_str(), "--answers", answers.c_str(), "--transcript",
              transcript.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool searching = false;
    while (!searching && std::chrono::steady_clock::now() < deadline &&
           ::waitpid(pid, nullptr, WNOHANG) == 0) {
      searching =
          ReadFile(transcript).find(" dialog CPortDlg template 107 result 1 ") != std::string::npos;
      if (!searching) ::usleep(10000);
    }
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(searching) << "the transcript did not show the port dialog while the run went";

    const std::string text = ReadFile(transcript);
    EXPECT_EQ(text.find("the last run's"), std::string::npos) << text;
    EXPECT_NE(text.find(" status \"Select the communication port. \"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find(" dialog CPortDlg template 107 result 1 choice 10 label \"USB Port\"\n"),
              std::string::npos)
        << text;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(run))
      files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"answers.txt", "transcript.txt"}));
  }
}

}  // namespace
