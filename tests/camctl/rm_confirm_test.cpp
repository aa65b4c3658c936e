// rm's question before it removes a folder's files or all of them, and its dry run, against a
// served camera: nothing leaves the card unless the answer is yes, --yes skips the question,
// and a dry run lists what would go.
#include <gtest/gtest.h>

#include <sstream>

#include "camctl/camctl_run.h"
#include "fwloader/controls_fixture.h"
#include "vcam/vcam.h"

namespace {

namespace fs = std::filesystem;

class CamctlRmConfirm : public controlstest::ServedCamera {
 protected:
  void SetUp() override {
    ServedCamera::SetUp();
    fs::remove_all(dir_ / "cam");
    const std::string cam = (dir_ / "cam").string();
    const char* argv[] = {"vcam", "create", cam.c_str(), "--model", "qv410", "--pictures", "3"};
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(vcam::Main(7, argv, in, out, err), 0) << err.str();
    Start({"--serial"});
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  }
  size_t Pictures() {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(card_))
      n += e.path().extension() == ".JPG";
    return n;
  }
  camctltest::Outcome Rm(std::vector<std::string> args, const char* answer) {
    std::istringstream answers(answer ? answer : "");
    camctl::Environment env;
    if (answer) env.answers = &answers;
    args.insert(args.begin(), {"--port", "COM3", "rm"});
    return camctltest::RunCamctl(args, env);
  }
};

TEST_F(CamctlRmConfirm, AllAsksOnATerminalAndADryRunRemovesNothing) {
  ASSERT_EQ(Pictures(), 3u);  // and one clip
  auto r = Rm({"--all", "--dry-run"}, nullptr);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("would remove /DCIM/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("4 files would be removed"), std::string::npos) << r.out;
  EXPECT_EQ(Pictures(), 3u);

  r = Rm({"--all"}, "n\n");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("Remove 4 files from the camera"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("camctl: Nothing was removed."), std::string::npos) << r.err;
  EXPECT_EQ(Pictures(), 3u);

  r = Rm({"-r", "/DCIM/100QV410/"}, "");  // no answer at all is no
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(Pictures(), 3u);

  r = Rm({"--all"}, "y\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Pictures(), 0u);
}

TEST_F(CamctlRmConfirm, YesAndAScriptAreNotAsked) {
  auto r = Rm({"--yes", "/DCIM/100QV410/CIMG0001.JPG"}, "n\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("[y/N]"), std::string::npos) << r.err;
  r = Rm({"--all", "--yes"}, "n\n");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Pictures(), 0u);
}

}  // namespace
