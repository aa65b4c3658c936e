// The session against fake camera objects: it opens as the update does, stops at the right
// step with the right result, deletes every object once, and writes the four files in order.
#include "fwloader/session/camera_session.h"

#include <gtest/gtest.h>

#include "common/camera_name.h"
#include "fwloader/fake_camera.h"

namespace fwltest {
namespace {

using fwl::CCameraSession;
using fwl::OpenStep;

// The factory is a lambda handed to CCameraSession. TearDown checks the counts only for the world
// left at the end, so the loops below also check after each pass.
class SessionTest : public ::testing::Test {
 protected:
  fwl::CameraFactory Factory() {
    // The lambda captures this, so it reads whichever m_world is current at each call, including
    // the ones the loops assign.
    return [this](int32_t model) -> cam::CCamera* {
      if (model == 0 ? m_world.noMemoryGeneric : m_world.noMemoryModel) return nullptr;
      ++m_world.created;
      return new FakeCameraObject(m_world, model == 0);
    };
  }
  void TearDown() override {
    EXPECT_EQ(m_world.created, m_world.deleted) << "every camera object deleted exactly once";
    EXPECT_EQ(m_world.open, 0) << "the camera closed";
  }
  FakeWorld m_world;
};

TEST_F(SessionTest, TheModelObjectOpensWhereTheSearchFoundTheCamera) {
  m_world.model = cam::kModelQV460;
  CCameraSession session(Factory());
  // Set to a step other than the expected one, so the check proves that Open wrote it.
  OpenStep step = OpenStep::kNoObject;
  EXPECT_TRUE(session.Open(fwl::ConnectionForPortChoice(11), &step).Ok());
  EXPECT_EQ(step, OpenStep::kOpen);
  EXPECT_EQ(session.ModelCode(), cam::kModelQV460);
  // Two objects were made: the generic one that searched and the model's object.
  EXPECT_EQ(m_world.created, 2);
  EXPECT_EQ(m_world.deleted, 1) << "the generic object is gone once the model is known";
  EXPECT_EQ(m_world.open, 1);
  // The generic object searched; the model's object went straight to the port it found.
  EXPECT_EQ(m_world.calls, (std::vector<std::string>{"connect kind 0 port 0 speed 57600",
                                                     "connect kind 1 port 4 speed 115200"}));
  // Close returns 0 here and leaves the session closed; TearDown then sees nothing open.
  EXPECT_EQ(session.Close(), 0);
  EXPECT_FALSE(session.IsOpen());
}

TEST_F(SessionTest, EachFailingStepOfTheOpeningIsNamedWithItsResult) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*arrange)(FakeWorld&);
    OpenStep step;
    int16_t result;
  };
  // A model object that cannot be allocated is reported as kWrongModel, the same step and result
  // as an unknown model code.
  const Case cases[] = {
      {"no memory", [](FakeWorld& w) { w.noMemoryGeneric = true; }, OpenStep::kNoObject, cam::kCamOutOfMemory},
      {"no camera", [](FakeWorld& w) { w.openFailures = 1; }, OpenStep::kFirstOpen, cam::kCamCommunication},
      {"first close", [](FakeWorld& w) { w.firstCloseFails = true; }, OpenStep::kFirstClose,
       cam::kCamCommunication},
      {"model 112", [](FakeWorld& w) { w.model = 112; }, OpenStep::kWrongModel, cam::kCamWrongModel},
      {"no memory for the model", [](FakeWorld& w) { w.noMemoryModel = true; }, OpenStep::kWrongModel,
       cam::kCamWrongModel},
      {"model open", [](FakeWorld& w) { w.modelOpenFails = true; }, OpenStep::kModelOpen,
       cam::kCamCommunication},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_world = FakeWorld();
    c.arrange(m_world);
    {
      // The inner scope destroys the session before the counts are checked, so the checks include
      // whatever the destructor deletes and closes.
      CCameraSession session(Factory());
      OpenStep step = OpenStep::kOpen;
      const fwl::SessionResult result = session.Open(fwl::ConnectionForPortChoice(3), &step);
      EXPECT_EQ(step, c.step);
      EXPECT_EQ(result.result, c.result);
      EXPECT_FALSE(result.Sentence().empty());
      EXPECT_FALSE(session.IsOpen());
    }
    EXPECT_EQ(m_world.created, m_world.deleted);
    EXPECT_EQ(m_world.open, 0);
  }
}

// The file numbers the progress callback saw start.
std::vector<int32_t>& Started() {
  // Static storage, because RecordProgress is a plain function with no capture; each loop pass
  // clears it.
  static std::vector<int32_t> started;
  return started;
}
// The context points to the file number; only kProgressStart records it, and 1 is returned for
// every phase.
int32_t RecordProgress(int32_t phase, int32_t, void* context) {
  if (phase == kProgressStart) Started().push_back(*static_cast<int32_t*>(context));
  return 1;
}

TEST_F(SessionTest, TheUploadWritesTheFourFilesInOrderAndStopsAtTheFirstFailure) {
  const std::string bytes[4] = {"firmware", "resources", "installer", "installer resources"};
  const char* paths[4] = {"/SYSTEM/QV410105.BIN", "/SYSTEM/RS410105.BIN", "/SYSTEM/UPDATE.CAM",
                          "/SYSTEM/UPDATE.CRS"};
  fwl::UploadItem files[4];
  // Each item points into the storage of bytes, which must outlive the upload.
  for (int i = 0; i < 4; ++i) files[i] = {paths[i], bytes[i].data(), int32_t(bytes[i].size())};

  // 0 lets every write succeed; 3 makes the third write fail.
  for (int failWrite : {0, 3}) {
    SCOPED_TRACE(failWrite);
    m_world = FakeWorld();
    m_world.failWrite = failWrite;
    Started().clear();
    CCameraSession session(Factory());
    ASSERT_TRUE(session.Open(fwl::ConnectionForPortChoice(11)).Ok());
    // Clearing drops the two connects that Open made, so only the upload's calls are compared.
    m_world.calls.clear();
    std::vector<int32_t> observed;
    const fwl::UploadReport report = session.UploadFiles(
        files, RecordProgress, [&](int32_t n, const fwl::UploadItem&, int16_t) { observed.push_back(n); });

    std::vector<std::string> calls = {"prepare"};
    for (const char* path : paths) calls.push_back(std::string("delete ") + path);
    // For failWrite = 3 this gives 3: prepare, four deletes and three writes, with no signal after
    // the failed third write.
    const int written = failWrite ? failWrite : 4;
    for (int i = 0; i < written; ++i) calls.push_back(std::string("write ") + paths[i]);
    if (!failWrite) calls.push_back("signal");
    EXPECT_EQ(m_world.calls, calls);
    EXPECT_EQ(observed.size(), size_t(written));
    EXPECT_EQ(Started(), observed) << "the progress context is the file number";
    EXPECT_EQ(report.Ok(), failWrite == 0);
    // failedFile is the 1-based number of the failed file, 0 on success, while write is indexed
    // from 0, hence failWrite - 1.
    EXPECT_EQ(report.failedFile, failWrite);
    if (failWrite) {
      EXPECT_EQ(report.write[failWrite - 1], cam::kCamCommunication);
      EXPECT_EQ(report.failure.result, cam::kCamCommunication);
      EXPECT_EQ(report.signal, fwl::kStepNotReached);
    } else {
      EXPECT_EQ(report.signal, 0);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(m_world.card[paths[i]], bytes[i]);
    }
  }
}

}  // namespace
}  // namespace fwltest

namespace fwltest {
namespace {

// The rule every camera path passes before the session sends it or hands it on.
TEST(CameraPathRule, OnlyPlainNamesBetweenSingleSlashes) {
  // Accepted paths may contain spaces, names that start with a dot, backslashes, a name of three
  // dots and bytes above 0x7F.
  const std::string accepted[] = {"/DCIM/100QV410/CIMG0001.JPG",
                                  "/ROOT.JPG",
                                  "/DCIM/a b/.hidden",
                                  "/DCIM/X\\Y.JPG",
                                  "/DCIM/...",
                                  "/DCIM/\xc3\xa9t\xc3\xa9.JPG"};
  // Refused: empty, root alone, relative, empty segments, a trailing slash, "." or ".." segments,
  // and control characters including tab and DEL. The NUL case is built with a length of 8 because
  // the literal alone would stop at the NUL.
  const std::string refused[] = {"",
                                 "/",
                                 "DCIM/X.JPG",
                                 "//X.JPG",
                                 "/DCIM//X.JPG",
                                 "/DCIM/",
                                 "/./X.JPG",
                                 "/../X.JPG",
                                 "/DCIM/../X",
                                 "/DCIM/..",
                                 "/DCIM/.",
                                 "/A\nB.JPG",
                                 "/A\x1b.JPG",
                                 "/A\x7f.JPG",
                                 "/A\tB",
                                 std::string("/A\0B.JPG", 8)};
  for (const std::string& path : accepted) EXPECT_TRUE(qv::IsPlainCameraPath(path)) << path;
  for (const std::string& path : refused) EXPECT_FALSE(qv::IsPlainCameraPath(path)) << path;
  // The key is the path in upper case, so paths that differ only in letter case share one key.
  EXPECT_EQ(qv::CameraPathKey("/dcim/100qv410/Cimg0001.jpg"), "/DCIM/100QV410/CIMG0001.JPG");
  // Its sentence names what is wrong with such a path.
  EXPECT_NE(fwl::ErrorSentence(cam::kCamBadArgument, fwl::kErrNotPlainPath).find("\"..\""),
            std::string::npos);
}

}  // namespace
}  // namespace fwltest
