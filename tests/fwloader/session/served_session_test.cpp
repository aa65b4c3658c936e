// The session's typed calls against a served virtual camera: what the status read names, the
// name the camera cannot keep, and the object's own listing into exactly the records counted.
#include <gtest/gtest.h>

#include "fwloader/controls/controls.h"
#include "fwloader/controls_fixture.h"
#include "fwloader/session/camera_session.h"

namespace {

namespace cam = fwl::cam;
namespace fs = std::filesystem;

class ServedSession : public controlstest::ServedCamera {
 protected:
  // A QV410 made with the given battery and power, with pictures on its card, served on COM3
  // and opened by the session.
  void Serve(std::optional<int> battery, bool externalPower) {
    fs::remove_all(dir_ / "cam");
    vcam::CreateOptions create;
    create.dir = dir_ / "cam";
    create.model = "qv410";
    create.firmware = "1.0.5";
    create.battery = battery;
    create.externalPower = externalPower;
    create.pictures = 3;
    std::ostringstream out, err;
    ASSERT_EQ(vcam::Create(create, out, err), 0) << err.str();
    Start({"--serial"});
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
    fwl::RegisterStandardControls();
    ASSERT_TRUE(session_.Open(fwl::MakeConnection(fwl::kLinkSerial, 3)).Ok());
  }

  int32_t CardFiles() const {
    int32_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(card_))
      files += e.is_regular_file() ? 1 : 0;
    return files;
  }

  fwl::CCameraSession session_;
};

TEST_F(ServedSession, TheStatusNamesEachWordByWhatItHolds) {
  struct Case {
    const char* name;
    std::optional<int> battery;
    bool externalPower;
    int32_t batteryLevel;
  };
  const Case cases[] = {
      {"on its battery", 37, false, 37},
      {"on external power", 37, true, 255},  // the camera reports a full level on mains
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(c.battery, c.externalPower);
    fwl::CameraStatus status;
    const fwl::SessionResult read = session_.ReadCameraStatus(&status);
    ASSERT_TRUE(read.Ok()) << read.Sentence();
    EXPECT_EQ(status.batteryLevel, c.batteryLevel);
    EXPECT_EQ(status.externalPower, c.externalPower);
    EXPECT_TRUE(status.cameraReady);
    EXPECT_EQ(status.cardSizeKiB, 8192);
    EXPECT_GT(status.cardFreeKiB, 0);
    EXPECT_LT(status.cardFreeKiB, status.cardSizeKiB) << "the pictures take room";
    EXPECT_EQ(status.cardFiles, CardFiles());
    EXPECT_EQ(status.firmwareVersion, 0x00010005u);
    EXPECT_EQ(status.thumbnailWidth, 96);
    EXPECT_EQ(status.thumbnailHeight, 72);
    session_.Close();
    Stop();
  }
}

TEST_F(ServedSession, ANameTheCameraCannotKeepIsRefusedNotCut) {
  Serve(std::nullopt, false);
  std::string before;
  ASSERT_TRUE(session_.ReadName(&before).Ok());
  const std::string longest(cam::kCameraNameBytes - 1, 'K');
  const std::string tooLong(cam::kCameraNameBytes, 'L');

  const fwl::SessionResult refused = session_.WriteName(tooLong);
  EXPECT_EQ(refused.result, cam::kCamBadArgument);
  EXPECT_EQ(refused.detail, fwl::kErrNameLongerThanKept);
  EXPECT_NE(refused.Sentence().find("31"), std::string::npos) << refused.Sentence();
  std::string now;
  ASSERT_TRUE(session_.ReadName(&now).Ok());
  EXPECT_EQ(now, before) << "nothing was written";

  ASSERT_TRUE(session_.WriteName(longest).Ok());
  ASSERT_TRUE(session_.ReadName(&now).Ok());
  EXPECT_EQ(now, longest);
}

TEST_F(ServedSession, TheObjectsOwnListingFillsExactlyTheRecordsCounted) {
  Serve(std::nullopt, false);
  std::vector<cam::ObjectRecord> counted;
  ASSERT_TRUE(session_.ListObjectsByCount(&counted, 4096).Ok());
  std::vector<cam::ObjectRecord> once;
  ASSERT_TRUE(session_.ListObjects(&once).Ok());
  EXPECT_EQ(counted.size(), once.size());
  EXPECT_GE(counted.size(), 3u);

  // More objects than the caller allows are refused before anything is listed.
  std::vector<cam::ObjectRecord> few;
  const fwl::SessionResult refused = session_.ListObjectsByCount(&few, counted.size() - 1);
  EXPECT_FALSE(refused.Ok());
  EXPECT_EQ(refused.detail, cam::kErrBadReply);
  EXPECT_TRUE(few.empty());
}

// The update's write goes from the session to the upload with its bytes, path and progress hook
// as arguments: the name is upper-cased and held to the 8.3 rule as the entry point does, and a
// progress callback that answers 0 cancels.
int32_t Cancel(int32_t phase, int32_t, void*) { return phase == fwl::kProgressRunning ? 0 : 1; }
int32_t Go(int32_t, int32_t, void*) { return 1; }

TEST_F(ServedSession, TheWriteKeepsTheEntryPointsRules) {
  struct Case {
    const char* name;
    const char* firstPath;
    fwl::ProgressCallback progress;
    int16_t result;
    int32_t detail;
    const char* onCard;  // where the first file lands, or null
  };
  const Case cases[] = {
      {"lower case", "/SYSTEM/qv410105.bin", Go, 0, 0, "SYSTEM/QV410105.BIN"},
      {"not 8.3", "/SYSTEM/QV410_105.BIN", Go, cam::kCamBadArgument, cam::kErrBadFileName, nullptr},
      {"cancelled", "/SYSTEM/QV410105.BIN", Cancel, cam::kCamCancelled, 0, nullptr},
  };
  const std::string bytes(12000, 'f');  // three blocks
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(std::nullopt, false);
    const fwl::UploadItem files[4] = {{c.firstPath, bytes.data(), int32_t(bytes.size())},
                                      {"/SYSTEM/RS410105.BIN", "r", 1},
                                      {"/SYSTEM/UPDATE.CAM", "c", 1},
                                      {"/SYSTEM/UPDATE.CRS", "s", 1}};
    const fwl::UploadReport report = session_.UploadFiles(files, c.progress);
    EXPECT_EQ(report.write[0], c.result);
    if (c.result != 0) {
      EXPECT_EQ(report.failedFile, 1);
      if (c.detail) EXPECT_EQ(report.failure.detail, c.detail);
    } else {
      EXPECT_TRUE(report.Ok());
    }
    if (c.onCard) EXPECT_EQ(controlstest::ReadFile(card_ / c.onCard), bytes);
    EXPECT_EQ(fs::exists(card_ / "SYSTEM" / "UPDATE.CAM"), c.result == 0)
        << "the first failure stops the rest";
    session_.Close();
    Stop();
  }
}

}  // namespace
