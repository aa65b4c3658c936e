// The camera object's clock for its waits (TakePicture's ten seconds, then one second between
// status reads). Programs use the system's millisecond timer; tests hand the object a virtual
// source, so that a run of thirty-one reads takes no real time.
#pragma once

#include <cstdint>

namespace fwl::cam {

class MillisecondSource {
 public:
  virtual ~MillisecondSource() = default;
  // Milliseconds since some fixed moment; wraps around like a 32-bit millisecond counter.
  virtual uint32_t Now() = 0;
  // Lets time pass while a wait polls Now(): the system source sleeps briefly, a virtual source
  // moves its time on.
  virtual void Pause(uint32_t milliseconds) = 0;
};

// The system's monotonic millisecond timer.
MillisecondSource& SystemMilliseconds();

// Waits until ms milliseconds have passed on source, across the counter's wrap-around.
void WaitOn(MillisecondSource& source, uint32_t ms);

}  // namespace fwl::cam
