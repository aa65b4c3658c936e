// The camera's event queue: keys and system events fed by the host, and idle records delivered
// at a steady rate of virtual time when nothing waits, so that the installer's idle check runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

#include "update/platform/environment.h"

namespace vsim {
namespace {

using Input = Events::Input;

Events& Queue() { return detail::Env().events; }

// Records live in a list, so each address stays fixed until EMReleaseEventRecord removes it.
// outstandingEvents counts the records not yet released.
veltra::EventRecord* NewRecord(Events& events, int16_t what, uint32_t message, uint32_t key) {
  events.pool.push_back(veltra::EventRecord{what, 0, veltra::CKReadRealTimeClock(), message, key});
  ++Camera().outstandingEvents;
  return &events.pool.back();
}

}  // namespace

void PushKey(uint16_t code, uint16_t state) {
  Events& events = Queue();
  {
    std::lock_guard lock(events.mutex);
    events.queue.push_back({Input::kKey, code, state, 0});
  }
  // The notify comes after the lock is released, and it wakes an EMGetEvent that is waiting in
  // real-time mode.
  events.arrived.notify_one();
}

void PushSystemEvent(uint32_t code) {
  Events& events = Queue();
  {
    std::lock_guard lock(events.mutex);
    events.queue.push_back({Input::kSystem, code, 0, 0});
  }
  events.arrived.notify_one();
}

// Unlike the other pushes, this one wakes no waiter.
void PushWait(uint32_t ms) {
  Events& events = Queue();
  std::lock_guard lock(events.mutex);
  events.queue.push_back({Input::kWait, 0, 0, ms});
}

void SetIdleLimitMs(uint64_t ms) {
  Events& events = Queue();
  std::lock_guard lock(events.mutex);
  events.idleLimitMs = ms;
}

void SetRealTime(bool on) {
  Events& events = Queue();
  std::lock_guard lock(events.mutex);
  events.realTime = on;
}

void Stop() {
  Events& events = Queue();
  // A waiting EMGetEvent is woken, and this call and every later one throw HostStopSignal.
  events.stop = true;
  events.arrived.notify_all();
}

}  // namespace vsim

namespace veltra {

int EMOpen(uint8_t, int) {
  vsim::Queue().opened = true;
  return 0;
}

int EMGetEvent(uint8_t, EventRecord** record) {
  using namespace vsim;
  if (!record) return -1;
  *record = nullptr;
  Events& events = Queue();
  if (events.stop) throw HostStopSignal{};

  std::unique_lock lock(events.mutex);
  if (events.realTime && events.queue.empty()) {
    // Interactive: wait for the host a little, and let the virtual clock follow the real one.
    auto start = std::chrono::steady_clock::now();
    events.arrived.wait_for(lock, std::chrono::milliseconds(kIdleStepMs),
                            [&] { return !events.queue.empty() || events.stop; });
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    detail::AdvanceMs(uint64_t(waited.count()));
    if (events.stop) throw HostStopSignal{};
  }

  if (!events.queue.empty()) {
    // Any queued input restarts the idle limit's countdown.
    events.inputEnded = false;
    Input& in = events.queue.front();
    if (in.kind == Input::kWait) {
      // A long wait is handed out as idle records of at most kIdleStepMs each. For example, a wait
      // of two and a half steps gives three records, and the last one moves the clock by half a
      // step.
      uint64_t step = std::min<uint64_t>(in.waitMs, kIdleStepMs);
      in.waitMs -= step;
      if (in.waitMs == 0) events.queue.pop_front();
      detail::AdvanceMs(step);
      *record = NewRecord(events, kEventIdle, 0, 0);
      return 0;
    }
    Input taken = in;
    events.queue.pop_front();
    if (taken.kind == Input::kKey) {
      *record = NewRecord(events, kEventKey, taken.state, taken.code);
    } else {
      *record = NewRecord(events, kEventSystem, taken.code, 0);
    }
    return 0;
  }

  // Nothing waits: idle on, up to the limit once the host's input has run out.
  if (!events.realTime) {
    // The first call that finds the queue empty notes the time, and the limit runs from then. In
    // real-time mode there is no limit, and the wait above has already moved the clock.
    if (!events.inputEnded) {
      events.inputEnded = true;
      events.inputEndedAtMs = Camera().nowMs;
    }
    if (Camera().nowMs - events.inputEndedAtMs >= events.idleLimitMs) {
      throw IdleLimitSignal{};
    }
    detail::AdvanceMs(kIdleStepMs);
  }
  *record = NewRecord(events, kEventIdle, 0, 0);
  return 0;
}

void EMReleaseEventRecord(EventRecord* record) {
  auto& pool = vsim::Queue().pool;
  // A record not found in the pool is ignored, and the counter is left as it is.
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (&*it == record) {
      pool.erase(it);
      --vsim::Camera().outstandingEvents;
      return;
    }
  }
}

}  // namespace veltra
