/*
 * Supplies the process-wide steady-clock millisecond source and a polling wait that works on any
 * source, real or virtual, pausing in short slices until enough time has passed.
 */
#include "fwloader/camera/millisecond_source.h"

#include <chrono>
#include <thread>

namespace fwl::cam {

namespace {

class SystemSource : public MillisecondSource {
 public:
  uint32_t Now() override {
    using namespace std::chrono;
    return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void Pause(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

MillisecondSource& SystemMilliseconds() {
  static SystemSource source;
  return source;
}

void WaitOn(MillisecondSource& source, uint32_t ms) {
  const uint32_t start = source.Now();
  for (;;) {
    const uint32_t elapsed = source.Now() - start;  // unsigned: right across the wrap-around
    if (elapsed >= ms) return;
    const uint32_t left = ms - elapsed;
    // Slices are at most ten milliseconds, so a wait of 25 pauses 10, 10, then 5.
    source.Pause(left < 10 ? left : 10);
  }
}

}  // namespace fwl::cam
