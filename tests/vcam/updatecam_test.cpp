/*
 * Tests the installer application file. WriteUpdateCam is checked against CheckUpdateCam on disk,
 * and MakeUpdateCam against ParseUpdateCam in memory, along with the exact message ParseUpdateCam
 * gives for each input it refuses. A file these functions write names application update at
 * version 1.0 and carries the builder as a single built-by note.
 */
#include "common/updatecam.h"

#include "helpers.h"

namespace {

TEST(UpdateCam, WrittenFileChecksOut) {
  qvtest::ScratchDir dir;
  std::string error;
  // The line feed in the builder's name is dropped rather than kept as a line end, so the name
  // cannot start a second note.
  ASSERT_TRUE(qv::WriteUpdateCam(dir / "UPDATE.CAM", "vcam 0.1\nsneaky: line", &error)) << error;
  qv::UpdateCamInfo info;
  ASSERT_TRUE(qv::CheckUpdateCam(dir / "UPDATE.CAM", &info, &error)) << error;
  EXPECT_EQ(info.app, "update");
  EXPECT_EQ(info.version, "1.0");
  ASSERT_EQ(info.notes.size(), 1u);
  EXPECT_EQ(info.notes[0].first, "built-by");
  EXPECT_EQ(info.notes[0].second, "vcam 0.1sneaky: line");
}

// The reader refuses a line with a control character; the writer must not write one, whatever
// the builder's name holds.
TEST(UpdateCam, WriterLeavesOutWhatTheReaderRefuses) {
  for (const std::string& by : {std::string("vcam\b0.1"), std::string("a\x7f\x01\tb"), std::string("\x1b[1m")}) {
    qv::UpdateCamInfo info;
    std::string error;
    ASSERT_TRUE(qv::ParseUpdateCam(qv::MakeUpdateCam(by), &info, &error)) << error;
  }
  qv::UpdateCamInfo info;
  std::string error;
  // DEL and 0x01 are left out while the tab stays, so "a\x7f\x01\tb" becomes "a\tb".
  ASSERT_TRUE(qv::ParseUpdateCam(qv::MakeUpdateCam("a\x7f\x01\tb"), &info, &error));
  ASSERT_EQ(info.notes.size(), 1u);
  EXPECT_EQ(info.notes[0].second, "a\tb");
}

TEST(UpdateCam, RefusesWhatIsNotThisInstaller) {
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"", "empty, not an installer application"},
      {"MZ\x90\0\x03", "not an installer application (the first line must begin with 'VELTRA-APP')"},
      {"VELTRA-APP update 1.0", "truncated: the last line has no line end"},
      {"VELTRA-APP update\n", "the first line must name the application and its version"},
      {"VELTRA-APP update 2.0\n",
       "holds application 'update' version '2.0', but this camera starts only 'update' version 1.0"},
      {"VELTRA-APP camera 1.0\n",
       "holds application 'camera' version '1.0', but this camera starts only 'update' version 1.0"},
      {"VELTRA-APP update 1.0\nno colon here\n", "line 2 is not a 'key: value' note"},
      {"VELTRA-APP update 1.0\nk: \x01\n", "line 2 is not text"},
      {"VELTRA-APP update 1.0\n" + std::string(5000, '#') + "\n",
       "too large for an installer application file (over 4096 bytes)"},
  };
  // Each refusal is checked by its full message, not only by the parse failing.
  for (const Case& c : cases) {
    qv::UpdateCamInfo info;
    std::string error;
    EXPECT_FALSE(qv::ParseUpdateCam(c.bytes, &info, &error)) << c.bytes;
    EXPECT_EQ(error, c.error);
  }
  qv::UpdateCamInfo info;
  std::string error;
  // Carriage-return line ends and an empty line between the lines are accepted.
  EXPECT_TRUE(qv::ParseUpdateCam("VELTRA-APP update 1.0\r\n\r\nbuilt-by: x\r\n", &info, &error))
      << error;
}

}  // namespace
