// RunUpdate with the real camera objects over the fake link control: both models, the files on
// the card, and the camera layer's failures turned into the workflow's dialogs.
#include <gtest/gtest.h>

#include <functional>

#include "camera_fixture.h"
#include "common/test_util.h"
#include "fake_ui.h"
#include "package_files.h"

namespace fwltest {
namespace {

// Runs the real updater against the CameraTest fixture's fake camera; each case resets m_camera or
// changes m_answers before calling Run.
class RunUpdateCameraTest : public CameraTest {
 protected:
  void Run(ScriptedUi& ui) {
    CUpdater updater(&ui);
    updater.m_pInfoBar = reinterpret_cast<CInfoBar*>(&ui);  // any bar: the status is recorded
    theUpdater = &updater;
    updater.RunUpdate(nullptr);
    // The updater leaves its progress window allocated, so it is freed here through the fake type;
    // if no window was made the pointer is null and the delete does nothing.
    delete static_cast<FakeProgressDlg*>(updater.m_pProgressDlg);
    theUpdater = nullptr;
    // Every scripted answer must be used up, so a case whose dialogs stop earlier than expected
    // fails here as well as on the shown list.
    EXPECT_TRUE(ui.answers.empty());
  }
  qvtest::ScratchDir m_scratch;
  const std::filesystem::path m_dir = m_scratch.path();
};

TEST_F(RunUpdateCameraTest, BothModelsGetTheirFourFiles) {
  for (const char* model : {"410", "460"}) {
    SCOPED_TRACE(model);
    m_camera = FakeCamera();
    // The identity text carries the model number, so each pass of the loop is recognised as that
    // model and writes that model's package.
    m_answers.SetText("camf", std::string("CASIO QV") + model + " Digital Camera");
    const PackageFiles package = WritePackageFiles(m_dir / model, model, "106");
    ScriptedUi ui({Port(kPortUsb), File(package.firmware.string()), Continue()});
    Run(ui);
    EXPECT_EQ(ui.shown, (std::vector<std::string>{"port", "chooser", "CDoneDlg 21"}));
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(package.cameraPaths[i]);
      // substr(8) drops the first eight characters of the card path, a prefix such as "/SYSTEM/",
      // leaving the bare name that is looked up inside the SYSTEM folder.
      const FakeFile* file = m_camera.Find("SYSTEM/", package.cameraPaths[i].substr(8));
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(std::string(file->data.begin(), file->data.end()), package.contents[i]);
    }
    // Two contacts on the USB control, each closed at the end.
    EXPECT_EQ(m_camera.created, (std::vector<std::string>{kUsbControlClass, kUsbControlClass}));
    // The card ends with one folder preparation and one delete for each of the four files.
    EXPECT_EQ(m_camera.CallsOf(kDispDeleteObject).size(), 4u);
    EXPECT_EQ(m_camera.CallsOf(kDispPrepareFolder).size(), 1u);
    EXPECT_EQ(m_camera.calls.back().id, kDispOpenLink);
    ASSERT_FALSE(ui.statusTexts.empty());
    EXPECT_EQ(ui.statusTexts.back(), "Camera ID: MY CAMERA     Firmware Version: 1.0.5");
    ASSERT_FALSE(ui.progress.empty());
    EXPECT_EQ(ui.progress.back().text, "Downloading firmware 4/4 completed.");
  }
}

TEST_F(RunUpdateCameraTest, TheCameraLayersFailuresBecomeDialogs) {
  const PackageFiles package = WritePackageFiles(m_dir, "410", "106");
  struct Case {
    const char* what;
    std::function<void(FakeCamera&, CameraAnswers&)> arrange;
    std::vector<UiAnswer> answers;
    std::vector<std::string> shown;
  };
  // Each case changes one thing about the fake camera so that the workflow stops at a known point;
  // the last entry in shown names the dialog and its number.
  const Case cases[] = {
      {"no camera", [](FakeCamera& f, CameraAnswers&) { f.openFailures[kUsbControlClass] = -100007; },
       {Port(kPortUsb), Quit()}, {"port", "CNotFoundRetryDlg 8"}},
      {"another model", [](FakeCamera&, CameraAnswers& a) { a.SetText("camf", "QV999"); },
       {Port(kPortUsb), Quit()}, {"port", "CNotFoundRetryDlg 8"}},
      {"no card", [](FakeCamera&, CameraAnswers& a) { a.status[16] = 0; }, {Port(kPortUsb), Quit()},
       {"port", "CNoCardDlg 9"}},
      {"name too long", [](FakeCamera&, CameraAnswers& a) { a.SetText("cmne", std::string(70, 'n')); },
       {Port(kPortUsb), Quit()}, {"port", "CFailDlg 10"}},
      {"a write fails", [](FakeCamera&, CameraAnswers& a) { a.failFromCall[kDispExchange] = {5, -100007}; },
       {Port(kPortUsb), File(package.firmware.string()), Quit()}, {"port", "chooser", "CFailDlg 10 (busy)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_camera = FakeCamera();
    // The fixture's answers are saved before arrange changes them and are put back at the end of
    // the pass, so one case's change never reaches the next.
    const CameraAnswers answers = m_answers;
    c.arrange(m_camera, m_answers);
    ScriptedUi ui(c.answers);
    Run(ui);
    EXPECT_EQ(ui.shown, c.shown);
    EXPECT_EQ(m_camera.liveControls, 0);  // closed and deleted on every path
    m_answers = answers;
  }
}

}  // namespace
}  // namespace fwltest
