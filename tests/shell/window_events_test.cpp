// The windows stay alive while the update waits on the camera or shows a file's result: timers
// and posted events are handled meanwhile, and the link control's calls are those it was given.
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fwloader/shell/window_events.h"
#include "fwloader/workflow/updater.h"

namespace shelltest {
namespace {

// A control whose call waits (at most two seconds) for a flag that only an event handled on
// the user-interface thread sets; it returns 0 when the flag came, -1 when it never did.
class WaitingControl : public fwl::ILinkControl {
 public:
  explicit WaitingControl(std::atomic<bool>* flag) : m_flag(flag) {}
  int32_t Invoke(int32_t dispatchId, const fwl::DispatchArg* args, size_t count) override {
    calls.push_back({dispatchId, count ? args[0].value : 0, count});
    callerThread = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!m_flag->load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_flag->load() ? 0 : -1;
  }
  struct Call {
    int32_t id, firstValue;
    size_t count;
  };
  std::vector<Call> calls;
  std::thread::id callerThread;

 private:
  std::atomic<bool>* m_flag;
};

TEST(WindowEvents, AControlCallLeavesTheThreadHandlingEvents) {
  std::atomic<bool> flag{false};
  auto* inner = new WaitingControl(&flag);
  const std::unique_ptr<fwl::ILinkControl> control = fwl::MakeResponsiveControl(std::unique_ptr<fwl::ILinkControl>(inner));
  QTimer::singleShot(20, [&] { flag = true; });
  const fwl::DispatchArg args[] = {fwl::DispatchArg::Int(5120), fwl::DispatchArg::Bool(true)};
  EXPECT_EQ(control->Invoke(fwl::kDispExchange, args, 2), 0) << "the timer never ran while the call waited";
  ASSERT_EQ(inner->calls.size(), 1u);
  EXPECT_EQ(inner->calls[0].id, fwl::kDispExchange);
  EXPECT_EQ(inner->calls[0].firstValue, 5120);
  EXPECT_EQ(inner->calls[0].count, 2u);
  EXPECT_NE(inner->callerThread, std::this_thread::get_id());

  // A call made from an event handled meanwhile runs at once, on the thread that made it.
  flag = false;
  int32_t nested = 1;
  QTimer::singleShot(0, [&] {
    nested = fwl::RunHandlingWindowEvents([] { return int32_t(-7); });
    flag = true;
  });
  EXPECT_EQ(control->Invoke(fwl::kDispOpenLink, args + 1, 1), 0);
  EXPECT_EQ(nested, -7);
}

TEST(WindowEvents, AWaitHandlesEventsAndEndsOnTheClockOrWhenDone) {
  static uint32_t now;
  now = 0;
  const fwl::MillisecondClock previous = fwl::SetMillisecondClock([] { return now += 50; });
  int handled = 0;
  QTimer::singleShot(0, [&] { ++handled; });
  fwl::HandleWindowEventsFor(1000);
  EXPECT_EQ(handled, 1);
  EXPECT_GE(now, 1000u);
  now = 0;
  int looks = 0;
  fwl::HandleWindowEventsFor(1000, [&] { return ++looks == 3; });
  EXPECT_EQ(looks, 3);
  EXPECT_LT(now, 1000u);
  fwl::SetMillisecondClock(previous);
}

}  // namespace
}  // namespace shelltest
