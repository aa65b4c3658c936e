// The update's whole sequence of camera calls against the fake control.
#include <gtest/gtest.h>

#include <numeric>

#include "camera_fixture.h"
#include "fwloader/camera/camera_sequence.h"

namespace fwltest {
namespace {

using namespace fwl::cam;

// Builds four buffers of 12000, 5120, 300 and 7 bytes. Each is a byte ramp starting at 0, 50, 100
// and 150 and wrapping at 256, so every file's content differs from the others.
class CameraSequenceTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    const size_t sizes[4] = {12000, 5120, 300, 7};
    for (int i = 0; i < 4; ++i) {
      m_data[i].resize(sizes[i]);
      std::iota(m_data[i].begin(), m_data[i].end(), uint8_t(i * 50));
    }
  }
  // The file descriptor points into m_data, so the buffers must outlive any sequence run that uses
  // them.
  fwl::CameraSequenceFile Files(int i) const { return {kPaths[i], m_data[i].data(), int32_t(m_data[i].size())}; }
  int16_t Run(fwl::CameraSequenceReport& report, int32_t linkKind = kLinkSerial) {
    const fwl::CameraSequenceFile files[4] = {Files(0), Files(1), Files(2), Files(3)};
    return fwl::RunCameraSequence(linkKind, 0, 0, files, report);
  }

  static constexpr const char* kPaths[4] = {"/SYSTEM/QV410105.BIN", "/SYSTEM/RS410105.BIN",
                                            "/SYSTEM/UPDATE.CAM", "/SYSTEM/UPDATE.CRS"};
  std::vector<uint8_t> m_data[4];
};

TEST_F(CameraSequenceTest, TheWholeUpdateWritesTheFourFiles) {
  fwl::CameraSequenceReport report;
  ASSERT_EQ(Run(report), 0);
  // A full run reports kDone as its step and leaves the record closed.
  EXPECT_EQ(report.failedStep, fwl::CameraSequenceStep::kDone);
  EXPECT_EQ(report.modelCode, 111);
  EXPECT_EQ(report.status.firmwareVersion, 0x00010005u);
  EXPECT_STREQ(report.cameraId, "MY CAMERA");
  EXPECT_EQ(report.connection.isOpen, 0);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kPaths[i]);
    // kPaths[i] + 8 skips the eight characters of "/SYSTEM/", so the fake is searched by folder
    // and bare name.
    const FakeFile* file = m_camera.Find("SYSTEM/", std::string(kPaths[i] + 8));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->data, m_data[i]);
  }
  // Two contacts, each closed; the deletes and the preparation before the writes, the signal after.
  EXPECT_EQ(m_camera.created.size(), 2u);
  // Four deletes and one folder preparation happen before the writes. The last two calls are the
  // closing value, then kDispOpenLink with 0.
  EXPECT_EQ(m_camera.CallsOf(kDispDeleteObject).size(), 4u);
  EXPECT_EQ(m_camera.CallsOf(kDispPrepareFolder).size(), 1u);
  ASSERT_EQ(m_camera.calls.back().id, kDispOpenLink);
  EXPECT_EQ(m_camera.calls.back().ints, std::vector<int32_t>{0});
  EXPECT_EQ(m_camera.calls[m_camera.calls.size() - 2].id, kDispSendClosingValue);

  // Every file starts and finishes; the first runs over three blocks.
  for (int32_t n = 1; n <= 4; ++n) {
    // Filters the progress reports for file n. Each file needs at least a start and a done at 100
    // percent. The 12000-byte first file is sent over three blocks, like the three write exchanges
    // in the service test.
    SCOPED_TRACE(n);
    std::vector<fwl::CameraSequenceProgress> mine;
    for (const auto& p : report.progress)
      if (p.fileNumber == n) mine.push_back(p);
    ASSERT_GE(mine.size(), 2u);
    EXPECT_EQ(mine.front().phase, kProgressStart);
    EXPECT_EQ(mine.back().phase, kProgressDone);
    EXPECT_EQ(mine.back().percent, 100);
  }
}

TEST_F(CameraSequenceTest, TheOtherModelAndTheStepsThatFail) {
  // The other model is run over USB first. Its success shows model code 110 and the kind reach the
  // report.
  m_answers.SetText("camf", "QV460");
  fwl::CameraSequenceReport report;
  ASSERT_EQ(Run(report, kLinkUsb), 0);
  EXPECT_EQ(report.modelCode, 110);
  EXPECT_EQ(report.connection.linkKind, kLinkUsb);

  struct Case {
    const char* what;
    std::function<void(FakeCamera&, CameraAnswers&, fwl::CameraSequenceReport&)> arrange;
    int16_t result;
    fwl::CameraSequenceStep step;
  };
  // Each failure names the step expected in failedStep. The cancel case asks for a stop at the
  // first report of file 2, which the sequence returns as -1004.
  const Case cases[] = {
      {"no camera", [](FakeCamera& f, CameraAnswers&, auto&) { f.openFailures[kUsbControlClass] = -100007; },
       -1006, fwl::CameraSequenceStep::kIdentify},
      {"no card", [](FakeCamera&, CameraAnswers& a, auto&) { a.status[16] = 0; }, -1027,
       fwl::CameraSequenceStep::kStatus},
      {"name too long", [](FakeCamera&, CameraAnswers& a, auto&) { a.SetText("cmne", std::string(70, 'n')); },
       -1020, fwl::CameraSequenceStep::kInfo},
      {"cancelled", [](FakeCamera&, CameraAnswers&, auto& r) { r.cancelFile = 2; r.cancelAtReport = 1; },
       -1004, fwl::CameraSequenceStep::kWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCamera fresh;
    // A fresh fake and the saved answers keep one case's arranged failure from reaching the next.
    m_camera = fresh;
    const CameraAnswers answers = m_answers;
    fwl::CameraSequenceReport failed;
    c.arrange(m_camera, m_answers, failed);
    EXPECT_EQ(Run(failed, kLinkUsb), c.result);
    EXPECT_EQ(failed.failedStep, c.step);
    EXPECT_EQ(m_camera.liveControls, 0);  // closed and deleted on every path
    m_answers = answers;
  }
}

}  // namespace
}  // namespace fwltest
