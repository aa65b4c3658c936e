// camctl against a camera whose replies a test chooses (tests/fwloader/lying_camera.h): a real
// card behind it, and the listings it tells about that card.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "camctl/camctl_run.h"
#include "common/test_util.h"
#include "fwloader/lying_camera.h"
#include "tools/camctl/camctl.h"

namespace {

namespace fs = std::filesystem;
using camctltest::Outcome;
using lying::File;
using lying::LyingCamera;

class CamctlLying : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    ::setenv("QVCAM_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("QVCAM_LINK_TIMEOUT_MS", "300", 1);
    ::setenv("QVCAM_LINK_RETRIES", "2", 1);
    std::string error;
    ASSERT_TRUE(lying::CreateCamera(dir_ / "cam", 3, "qv410", &error)) << error;
    camera_ = std::make_unique<LyingCamera>(dir_ / "cam");
    ASSERT_EQ(camera_->error(), "");
    camera_->ServeAsCom3();
  }
  void TearDown() override {
    camera_.reset();
    for (const char* var :
         {"QVCAM_RUNTIME_DIR", "QVCAM_LINK_TIMEOUT_MS", "QVCAM_LINK_RETRIES", "QVCAM_COM3"})
      ::unsetenv(var);
  }

  Outcome Camctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "COM3"});
    return camctltest::RunCamctl(std::move(args));
  }

  qvtest::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  fs::path card() const { return dir_ / "cam" / "card"; }
  std::unique_ptr<LyingCamera> camera_;
};

// Untold, the camera is the card's; told, its listing is the script's while everything else
// (opening, status, property reads) still comes from the card.
TEST_F(CamctlLying, AnswersFromTheCardUnlessTheScriptAnswers) {
  const Outcome truth = Camctl({"list"});
  ASSERT_EQ(truth.code, 0) << truth.err;
  EXPECT_NE(truth.out.find("/DCIM/100QV410/CIMG0003.JPG"), std::string::npos) << truth.out;

  camera_->SetScript(lying::IgnoresPageNumber(
      {{"DCIM/100QV410/", "CIMG0001.JPG", 5}, {"DCIM/100QV410/", "ODD\x1b.JPG", 7}}, 0));
  camera_->ClearCounts();
  const Outcome told = Camctl({"list"});
  ASSERT_EQ(told.code, 0) << told.err;
  EXPECT_NE(told.out.find("  5  ordinary    file          /DCIM/100QV410/CIMG0001.JPG"),
            std::string::npos)
      << told.out;
  EXPECT_NE(told.out.find("/DCIM/100QV410/ODD\\u001b.JPG"), std::string::npos) << told.out;
  EXPECT_EQ(told.out.find("CIMG0003"), std::string::npos) << told.out;
  EXPECT_GE(camera_->Commands(lying::kListFiles), 1u);
  EXPECT_GE(camera_->Commands(lying::kFileProperties), 2u);
}

}  // namespace
