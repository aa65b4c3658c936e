// The camera's display in a Qt window, with the installer running on a worker thread.
#include "vcam/viewer/viewer.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace vcam {
namespace {

// Both sides of the display are doubled, and frames are scaled without smoothing
// (Qt::FastTransformation).
constexpr int kScale = 2;

// Shares the finished flag with the worker thread: once it is true, key presses and closing no
// longer reach the simulator.
class CameraWindow : public QWidget {
 public:
  // Every widget is parented to the window, so Qt deletes them with it. The display shows black
  // until the first frame arrives.
  explicit CameraWindow(const std::atomic<bool>& finished) : finished_(finished) {
    auto* layout = new QVBoxLayout(this);
    display_ = new QLabel(this);
    display_->setFixedSize(veltra::kScreenWidth * kScale, veltra::kScreenHeight * kScale);
    QImage black(display_->size(), QImage::Format_RGB888);
    black.fill(Qt::black);
    display_->setPixmap(QPixmap::fromImage(black));
    layout->addWidget(display_);

    auto* keys = new QHBoxLayout;
    // Each key gets a button and two keyboard shortcuts, an F-key and a digit, all sending the
    // same code.
    AddKey(keys, "Left (F1)", vsim::kKeySoftLeft, {Qt::Key_F1, Qt::Key_1});
    AddKey(keys, "Middle (F2)", vsim::kKeySoftMiddle, {Qt::Key_F2, Qt::Key_2});
    AddKey(keys, "Right (F3)", vsim::kKeySoftRight, {Qt::Key_F3, Qt::Key_3});
    keys->addSpacing(16);
    AddKey(keys, "Off (Esc)", vsim::kKeyOff, {Qt::Key_Escape, Qt::Key_O});
    // The debug key has no button on the camera's back; it is reachable by its shortcut only.
    auto* debug = new QShortcut(QKeySequence(Qt::Key_D), this);
    connect(debug, &QShortcut::activated, this, [this] { Press(vsim::kKeyDebug); });
    layout->addLayout(keys);

    status_ = new QLabel("camera on", this);
    layout->addWidget(status_);
  }

  void ShowFrame(const QImage& image) { display_->setPixmap(QPixmap::fromImage(image)); }

  // Only the buttons are disabled: the shortcuts still fire, but Press ignores them because
  // finished is already true.
  void Finish(const QString& status) {
    status_->setText(status + " - close the window to end");
    for (QPushButton* b : buttons_) b->setEnabled(false);
  }

 protected:
  // Stopping a camera that is still running lets vsim::Run return on the worker, so the join in
  // RunInWindow does not block.
  void closeEvent(QCloseEvent* event) override {
    if (!finished_) vsim::Stop();
    event->accept();
  }

 private:
  void AddKey(QHBoxLayout* row, const char* label, uint16_t code,
              std::initializer_list<Qt::Key> shortcuts) {
    auto* button = new QPushButton(label, this);
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QPushButton::clicked, this, [this, code] { Press(code); });
    for (Qt::Key key : shortcuts) {
      auto* shortcut = new QShortcut(QKeySequence(key), this);
      connect(shortcut, &QShortcut::activated, this, [this, code] { Press(code); });
    }
    row->addWidget(button);
    buttons_.push_back(button);
  }

  void Press(uint16_t code) {
    if (!finished_) vsim::PushKey(code, 0);
  }

  // A reference to the atomic in RunInWindow, which is declared before the window and so outlives
  // it.
  const std::atomic<bool>& finished_;
  QLabel* display_ = nullptr;
  QLabel* status_ = nullptr;
  std::vector<QPushButton*> buttons_;
};

}  // namespace

vsim::RunResult RunInWindow(const std::function<void()>& program,
                            const std::function<void(const uint8_t* pixels)>& frameSink,
                            const std::function<std::string(const vsim::RunResult&)>& describe,
                            const WindowOptions& options) {
  // Without a display to connect to, Qt would give up; draw off screen instead.
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") &&
      !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

  // Static, because QApplication keeps references to argc and argv for as long as it exists.
  static int argc = 1;
  static char arg0[] = "vcam";
  static char* argv[] = {arg0, nullptr};
  std::unique_ptr<QApplication> ownApp;
  // An existing QApplication is reused. Only one created here is destroyed when this returns.
  if (!QApplication::instance()) ownApp = std::make_unique<QApplication>(argc, argv);

  std::atomic<bool> finished{false};
  CameraWindow window(finished);
  window.setWindowTitle(QString::fromStdString(options.title));

  // Runs on the worker thread. The scaled QImage owns its own pixels, unlike the one wrapping rgb,
  // so the copy captured into the queued call stays valid after rgb is freed.
  vsim::SetFrameListener([&](const uint8_t* pixels) {
    if (frameSink) frameSink(pixels);
    std::vector<uint8_t> rgb = vsim::DisplayToRGB(pixels);
    QImage image = QImage(rgb.data(), veltra::kScreenWidth, veltra::kScreenHeight,
                          veltra::kScreenWidth * 3, QImage::Format_RGB888)
                       .scaled(veltra::kScreenWidth * kScale, veltra::kScreenHeight * kScale,
                               Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QMetaObject::invokeMethod(
        &window, [&window, image] { window.ShowFrame(image); }, Qt::QueuedConnection);
  });
  vsim::SetRealTime(true);

  vsim::RunResult result{vsim::RunEnd::kStopped, 0};
  std::thread worker([&] {
    result = vsim::Run(program);
    const QString status = QString::fromStdString(describe ? describe(result) : std::string());
    // Set before Finish is queued, so from then on key presses and the close handler leave the
    // simulator alone.
    finished = true;
    QMetaObject::invokeMethod(
        &window,
        [&window, status, close = options.closeWhenDone] {
          window.Finish(status);
          if (close) window.close();
        },
        Qt::QueuedConnection);
  });

  // Polled, as the flag may be set from any thread, before the window even shows.
  QTimer closer;
  if (options.closeWhen) {
    QObject::connect(&closer, &QTimer::timeout, &window, [&window, flag = options.closeWhen] {
      if (*flag) window.close();
    });
    // Checks the flag every 50 ms.
    closer.start(50);
  }

  window.show();
  QApplication::exec();
  window.hide();
  // Covers a window that closed without closeEvent stopping the camera. Stop must come before
  // join, or join would wait on a running camera.
  if (!finished) vsim::Stop();
  worker.join();
  // The listener is cleared only after join, so no frame callback can still be touching the window
  // when it is destroyed on return.
  vsim::SetFrameListener(nullptr);
  vsim::SetRealTime(false);
  return result;
}

}  // namespace vcam
