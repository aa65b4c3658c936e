// Scripted and recorded runs: what an answers file may be, a transcript written line by line to
// its own file, and snapshots that are written whole or not at all.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <QWidget>
#include <gtest/gtest.h>

#include "common/test_util.h"
#include "fwloader/shell/app.h"
#include "fwloader/shell/run_script.h"

namespace shelltest {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Files in a folder other than those named.
std::vector<std::string> Strays(const fs::path& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> strays;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) strays.push_back(name);
  }
  return strays;
}

class RunScriptTest : public ::testing::Test {
 protected:
  void Put(const std::string& name, const std::string& bytes) {
    std::ofstream(m_dir / name, std::ios::binary) << bytes;
  }
  qvtest::ScratchDir m_scratch;
  const fs::path m_dir = m_scratch.path();
};

TEST_F(RunScriptTest, AnAnswersFileMustBeAPlainFileOfAtMostOneMebibyte) {
  const std::string answer = "port: USB Port\n";
  Put("ok.txt", answer);
  Put("largest.txt", answer + std::string(fwl::CRunScript::kMaxAnswersBytes - answer.size() - 1, '#') + "\n");
  Put("large.txt", answer + std::string(fwl::CRunScript::kMaxAnswersBytes, '#'));
  fs::create_directories(m_dir / "folder");
  ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(m_dir / "ok.txt", m_dir / "link.txt");
  struct Case {
    std::string file;
    const char* refusal;  // in the message; null when the file is taken
  } cases[] = {
      {"ok.txt", nullptr},
      {"link.txt", nullptr},
      {"largest.txt", nullptr},
      {"large.txt", "too large (over 1 MiB)"},
      {"folder", "not a regular file"},
      {"fifo", "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"missing.txt", "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    fwl::RunOptions options;
    options.answersFile = c.file[0] == '/' ? c.file : (m_dir / c.file).string();
    fwl::CRunScript script;
    std::string error;
    EXPECT_EQ(script.Open(options, &error), c.refusal == nullptr) << error;
    if (c.refusal) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    } else {
      EXPECT_TRUE(script.HasAnswers());
    }
  }
  // The program says so with exit status 2 before any window appears.
  const std::string option = "--answers=" + (m_dir / "folder").string();
  char* argv[] = {const_cast<char*>("fwloader"), const_cast<char*>(option.c_str()), nullptr};
  EXPECT_EQ(fwl::CMirnApp::Run(2, argv), fwl::kExitUsage);
}

// The transcript is its own file from the start, each line in it as soon as it is noted: a
// run that never gets to its end (it hangs, is stopped or killed) keeps every line so far.
TEST_F(RunScriptTest, TheTranscriptIsItsOwnFileLineByLineFromTheStart) {
  Put("transcript.txt", "the last run's transcript\n");
  fwl::RunOptions options;
  options.transcriptFile = (m_dir / "transcript.txt").string();
  {
    fwl::CRunScript script;
    std::string error;
    ASSERT_TRUE(script.Open(options, &error)) << error;
    EXPECT_EQ(ReadText(m_dir / "transcript.txt"), "") << "the last run's lines are gone at once";
    script.Note("status \"one\"");
    script.Note("status \"two\"");
    const std::string text = ReadText(m_dir / "transcript.txt");
    EXPECT_NE(text.find(" status \"one\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" status \"two\"\n"), std::string::npos) << text;
    EXPECT_TRUE(script.Finish());
    EXPECT_EQ(ReadText(m_dir / "transcript.txt"), text);
  }
  EXPECT_EQ(Strays(m_dir, {"transcript.txt"}), std::vector<std::string>{});

  // A run that ends without Finish (it was abandoned) keeps what it wrote.
  {
    fwl::CRunScript script;
    std::string error;
    ASSERT_TRUE(script.Open(options, &error)) << error;
    script.Note("status \"cut\"");
  }
  EXPECT_NE(ReadText(m_dir / "transcript.txt").find(" status \"cut\"\n"), std::string::npos);
  EXPECT_EQ(Strays(m_dir, {"transcript.txt"}), std::vector<std::string>{});
}

// A disk that fills while the run goes: the write fails, the run says so, and the transcript
// keeps its whole lines up to there, no piece of a line and no other file. The file size limit
// stands in for the full disk.
TEST_F(RunScriptTest, ATranscriptThatCannotBeWrittenWholeFailsTheRun) {
  Put("transcript.txt", "old\n");
  fwl::RunOptions options;
  options.transcriptFile = (m_dir / "transcript.txt").string();
  fwl::CRunScript script;
  std::string error;
  ASSERT_TRUE(script.Open(options, &error)) << error;
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous = {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  for (int i = 0; i < 10; ++i) script.Note("progress file 1 phase 1 percent " + std::to_string(i));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_TRUE(script.RecordingFailed());
  EXPECT_FALSE(script.Finish());
  const std::string text = ReadText(m_dir / "transcript.txt");
  EXPECT_NE(text.find(" progress file 1 phase 1 percent 0\n"), std::string::npos) << text;
  EXPECT_LE(text.size(), 100u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << text;
  EXPECT_EQ(Strays(m_dir, {"transcript.txt"}), std::vector<std::string>{});
}

TEST_F(RunScriptTest, ATranscriptOrSnapshotGoesNowhereButItsOwnFile) {
  ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0600), 0);
  Put("outside.txt", "not ours");
  fs::create_symlink(m_dir / "outside.txt", m_dir / "link.txt");
  for (const char* target : {"/dev/full", "fifo", "link.txt"}) {
    SCOPED_TRACE(target);
    fwl::RunOptions options;
    options.transcriptFile = target[0] == '/' ? target : (m_dir / target).string();
    fwl::CRunScript script;
    std::string error;
    EXPECT_FALSE(script.Open(options, &error));
    EXPECT_NE(error.find("cannot write the transcript"), std::string::npos) << error;
  }
  // A snapshot whose name a link already holds is not written through it.
  fs::create_directories(m_dir / "shots");
  fs::create_symlink(m_dir / "outside.txt", m_dir / "shots" / "01-Window.png");
  fwl::RunOptions options;
  options.snapshotDir = (m_dir / "shots").string();
  fwl::CRunScript script;
  std::string error;
  ASSERT_TRUE(script.Open(options, &error)) << error;
  QWidget window;
  window.resize(40, 30);
  script.Snapshot(&window, "Window");
  EXPECT_TRUE(script.RecordingFailed());
  EXPECT_EQ(ReadText(m_dir / "outside.txt"), "not ours");
  script.Snapshot(&window, "Window");
  EXPECT_EQ(ReadText(m_dir / "shots" / "02-Window.png").substr(1, 3), "PNG");
  EXPECT_FALSE(script.Finish());
}

}  // namespace
}  // namespace shelltest
