// A moment by which a wait ends: made once from a span, asked how much is left and whether it
// has passed. Every wait with a time-out keeps one, instead of adding and subtracting clocks at
// each place.
#pragma once

#include <chrono>

namespace qv {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // Ends span after now; a span of zero or less has ended already.
  explicit Deadline(Clock::duration span) : start_(Clock::now()), end_(start_ + span) {}
  static Deadline InMilliseconds(long long ms) { return Deadline(std::chrono::milliseconds(ms)); }
  // Never ends (a wait without a time-out).
  static Deadline Never() { return Deadline(Clock::duration::max() / 2); }

  bool Expired() const { return Clock::now() >= end_; }
  // What is left, never below zero.
  Clock::duration Remaining() const {
    const auto left = end_ - Clock::now();
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
  }
  // What is left in whole milliseconds, rounded up so that a wait of it reaches the end;
  // capped for calls that take an int (poll).
  int RemainingMs() const {
    const auto left = Remaining();
    if (left == Clock::duration::zero()) return 0;
    const long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 0x7FFFFFFF ? 0x7FFFFFFF : int(ms);
  }
  // Time since the deadline was made.
  Clock::duration Elapsed() const { return Clock::now() - start_; }
  Clock::time_point End() const { return end_; }

 private:
  Clock::time_point start_, end_;
};

}  // namespace qv
