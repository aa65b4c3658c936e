#include "fwloader/shell/window_events.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "fwloader/controls/controls.h"
#include "fwloader/workflow/updater.h"

namespace fwl {
namespace {

// The events handled while the update waits: everything but user input.
constexpr QEventLoop::ProcessEventsFlags kWaitFlags =
    QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents;
// The longest sleep between two looks at the millisecond clock.
constexpr int kClockLookMilliseconds = 10;

bool OnApplicationThread() {
  const QCoreApplication* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread();
}

// True while RunHandlingWindowEvents waits: a call made from an event handled meanwhile runs
// directly instead of starting a second worker. No event handler of the program talks to the
// camera, so such a call never meets the control that the worker is using.
bool g_bRunning = false;

class CResponsiveControl : public ILinkControl {
 public:
  explicit CResponsiveControl(std::unique_ptr<ILinkControl> inner) : m_pInner(std::move(inner)) {}
  int32_t Invoke(int32_t dispatchId, const DispatchArg* args, size_t count) override {
    ILinkControl* inner = m_pInner.get();
    return RunHandlingWindowEvents([=] { return inner->Invoke(dispatchId, args, count); });
  }

 private:
  std::unique_ptr<ILinkControl> m_pInner;
};

}  // namespace

void HandleWindowEventsFor(uint32_t ms, const std::function<bool()>& done) {
  const uint32_t start = GetMillisecondCount();
  if (!OnApplicationThread()) {
    while ((!done || !done()) && uint32_t(GetMillisecondCount() - start) < ms)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  // The timer wakes the thread to look at the clock; any other event wakes it sooner.
  QTimer wake;
  wake.setTimerType(Qt::PreciseTimer);
  wake.start(kClockLookMilliseconds);
  while ((!done || !done()) && uint32_t(GetMillisecondCount() - start) < ms)
    QCoreApplication::processEvents(kWaitFlags);
}

int32_t RunHandlingWindowEvents(const std::function<int32_t()>& call) {
  if (g_bRunning || !OnApplicationThread()) return call();
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  std::atomic<bool> finished{false};
  int32_t result = 0;
  std::thread worker;
  try {
    worker = std::thread([&] {
      result = call();
      finished.store(true);
      if (dispatcher) dispatcher->wakeUp();
    });
  } catch (const std::system_error&) {
    return call();  // no thread to be had: the call blocks the windows as it always did
  }
  g_bRunning = true;
  // A wake-up that comes between the look at the flag and the sleep is kept by the
  // dispatcher, so the sleep ends at once.
  while (!finished.load()) QCoreApplication::processEvents(kWaitFlags);
  g_bRunning = false;
  worker.join();
  return result;
}

std::unique_ptr<ILinkControl> MakeResponsiveControl(std::unique_ptr<ILinkControl> inner) {
  if (!inner) return nullptr;
  return std::make_unique<CResponsiveControl>(std::move(inner));
}

void RegisterResponsiveControls() {
  RegisterControlClass(kSerialControlClass, [] { return MakeResponsiveControl(controls::MakeSerialControl()); });
  RegisterControlClass(kPortControlClass, [] { return MakeResponsiveControl(controls::MakePortControl()); });
  RegisterControlClass(kUsbControlClass, [] { return MakeResponsiveControl(controls::MakeUsbControl()); });
}

}  // namespace fwl
