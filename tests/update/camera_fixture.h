// A simulated camera with its card in a fresh temporary folder, powered on for each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/test_util.h"
#include "update/app/app.h"
#include "update/package/identity.h"
#include "update/platform/sim.h"

// The start of the installer's entry without its checks: capture buffer, both ports, the
// display buffers, the delete semaphore, the camera's identity and the panels.
inline void StartInstallerFrame() {
  using namespace veltra;
  MMCaptureBufferInit(0x200000);
  GMRect screen;
  GMSetRect(&screen, 0, 0, kScreenWidth, kScreenHeight);
  GMNewGWorld(&gDrawPort, 32, &screen, 0, 0, 0);
  GMNewGWorld(&gLCDPort, 32, &screen, 0, 0, 0);
  GMSetPort(gDrawPort);
  LMSetupBuffers(GMPortPixels(gLCDPort), GMPortPixels(gDrawPort));
  semIdDelete = semBCreate(0, 1);
  GetCameraInfo();
  AppInit();
}

class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_ / "card" / "SYSTEM");
    config_.cardDir = root_ / "card";
    PowerOn();
  }
  void TearDown() override {
    vsim::PowerOn(vsim::CameraConfig{});  // releases everything the camera held
  }
  void PowerOn() {
    vsim::PowerOn(config_);
    veltra::InstallerResetGlobals();
  }
  std::filesystem::path Card(const std::string& relative) const { return root_ / "card" / relative; }
  void WriteCardFile(const std::string& relative, const std::string& bytes) const {
    std::filesystem::create_directories(Card(relative).parent_path());
    std::ofstream(Card(relative), std::ios::binary) << bytes;
  }
  std::string ReadCardFile(const std::string& relative) const {
    std::ifstream in(Card(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  qvtest::ScratchDir scratch_;
  const std::filesystem::path root_ = scratch_.path();
  vsim::CameraConfig config_;
};
