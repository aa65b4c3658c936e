// The pictures window against `vcam serve` in a child process (the served-camera harness) on a
// pseudo-terminal answering as COM3, with a card of chosen pictures and a thumbnail cache of its
// own. Every wait is bounded.
#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fwloader/controls_fixture.h"
#include "tools/qvpictures/grid_view.h"
#include "tools/qvpictures/main_window.h"
#include "tools/qvpictures/picture_model.h"

namespace picturestest {
namespace fs = std::filesystem;

class PicturesWindow : public controlstest::ServedCamera {
 protected:
  // Each test starts from no remembered port.
  void SetUp() override {
    ServedCamera::SetUp();
    QSettings().clear();
  }
  // The window goes first: it closes its camera while the server still answers.
  void TearDown() override {
    window_.reset();
    ServedCamera::TearDown();
  }

  // A camera of `pictures` pictures, not yet served.
  void MakeCamera(int pictures, const std::string& model = "qv410") {
    fs::remove_all(dir_ / "cam");
    std::vector<std::string> args = {"vcam", "create",     (dir_ / "cam").string(), "--model",
                                     model,  "--pictures", std::to_string(pictures)};
    RunVcam(args);
  }
  void RunVcam(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(vcam::Main(int(argv.size()), argv.data(), in, out, err), 0) << err.str();
  }
  void Serve(std::vector<std::string> options = {}) {
    options.insert(options.begin(), "--serial");
    Start(options);
    ::setenv("QVCAM_COM3", Listening("serial").c_str(), 1);
  }
  void OpenWindow() {
    window_ =
        std::make_unique<qvpictures::MainWindow>(QString::fromStdString((dir_ / "cache").string()));
    window_->resize(860, 640);
    window_->show();
  }
  // Connects on COM3 and waits until the window has heard back.
  void Connect() {
    QComboBox* port = window_->PortBox();
    port->setCurrentIndex(port->findData(3));
    QTest::mouseClick(window_->ConnectButton(), Qt::LeftButton);
  }
  // Waits until the worker has served every request and fetched every thumbnail.
  bool WaitIdle(int ms = 60000) {
    return QTest::qWaitFor([&] { return !window_->Busy(); }, ms);
  }
  // The card's pictures as camera paths.
  std::set<std::string> CardFiles(const std::string& extension) const {
    std::set<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(card_))
      if (e.path().extension() == extension)
        all.insert("/" + e.path().lexically_relative(card_).generic_string());
    return all;
  }
  void Screenshot(const std::string& name, QWidget* widget) {
    const fs::path shots = fs::path(QV_BINARY_DIR) / "screenshots";
    fs::create_directories(shots);
    widget->grab().save(QString::fromStdString((shots / name).string()));
  }

  std::unique_ptr<qvpictures::MainWindow> window_;
};

}  // namespace picturestest
