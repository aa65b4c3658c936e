// camctl against a lying camera (tests/fwloader/lying_camera.h) served as COM3: a camera of a
// few pictures made in a scratch folder, the link's short waits, and camctl run in this process.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camctl/camctl_run.h"
#include "common/test_util.h"
#include "fwloader/lying_camera.h"

namespace camctltest {

class LyingCameraTest : public ::testing::Test {
 protected:
  explicit LyingCameraTest(int pictures) : pictures_(pictures) {}

  void SetUp() override {
    std::filesystem::create_directories(dir_ / "run");
    ::setenv("QVCAM_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("QVCAM_LINK_TIMEOUT_MS", "300", 1);
    ::setenv("QVCAM_LINK_RETRIES", "2", 1);
    std::string error;
    ASSERT_TRUE(lying::CreateCamera(dir_ / "cam", pictures_, "qv410", &error)) << error;
    camera_ = std::make_unique<lying::LyingCamera>(dir_ / "cam");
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
    return RunCamctl(std::move(args));
  }

  std::filesystem::path card() const { return dir_ / "cam" / "card"; }

  qvtest::ScratchDir scratch_;
  const std::filesystem::path dir_ = scratch_.path();
  std::unique_ptr<lying::LyingCamera> camera_;

 private:
  int pictures_;
};

}  // namespace camctltest
