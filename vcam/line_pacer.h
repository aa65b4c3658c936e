// A serial line's clock at 10 bits a byte (8N1), one schedule for both directions, since requests
// and replies take turns: `vcam serve --throttle` paces its pseudo-terminal with it, and the
// benchmarks' relay paces the peer tools' line with it, so that both lines keep the same time.
// It only keeps the line's clock; its user waits for the times it gives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vcam {

class LinePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // When the line is done carrying `bytes` more at `rate` bits a second, started now or once it
  // has carried what it carries already. `continuing`: the bytes were there before the line fell
  // free (the rest of a reply, or bytes waiting behind those just carried), and keep the schedule
  // even when their sender woke late (a busy machine), so that they take as long as on the wire
  // and no longer. Bytes that come to a line idle for longer than a moment start afresh.
  Clock::time_point Schedule(size_t bytes, uint32_t rate, bool continuing) {
    using namespace std::chrono;
    const auto now = Clock::now();
    if ((!continuing || free_ == Clock::time_point{}) && free_ + milliseconds(2) < now) free_ = now;
    free_ += Carrying(bytes, rate);
    return free_;
  }

  // Bytes just read from the line. They came over the wire after the line was last free, so the
  // time the line stood idle since then (the reader busy elsewhere, or stopped) counts towards
  // their transmission: bytes that waited while nobody read, as a stopped camera's backlog of
  // retransmissions, are taken at once as far as that idle time covers them, and are not paced a
  // second time behind the next program's requests. Bytes the idle time does not cover are still
  // on their way until free().
  // Returns the idle time left over once these bytes are counted: more than a moment, and the
  // bytes had been waiting, so more may wait behind them.
  Clock::duration Received(size_t bytes, uint32_t rate) {
    using namespace std::chrono;
    const auto now = Clock::now();
    if (free_ + seconds(60) < now) free_ = now - seconds(60);  // a bound on the credit
    free_ += Carrying(bytes, rate);
    if (free_ < now) return now - free_;
    return Clock::duration::zero();
  }

  Clock::time_point free() const { return free_; }

  // How long the line takes to carry bytes at rate bits a second, 10 bits a byte.
  static std::chrono::microseconds Carrying(size_t bytes, uint32_t rate) {
    return std::chrono::microseconds(int64_t(bytes) * 10'000'000 / rate);
  }

 private:
  Clock::time_point free_{};
};

}  // namespace vcam
