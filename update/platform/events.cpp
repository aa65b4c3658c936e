// The camera's event queue: keys and system events fed by the host, and idle records delivered
// at a steady rate of virtual time when nothing waits, so that the installer's idle check runs.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>

#include "update/platform/sim.h"

namespace vsim {
namespace {

struct Input {
  enum Kind { kKey, kSystem, kWait } kind;
  uint16_t code;
  uint16_t state;
  uint64_t waitMs;
};

struct Events {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<Input> queue;
  bool realTime = false;
  uint64_t idleLimitMs = 10 * 60 * 1000;
  uint64_t inputEndedAtMs = 0;  // virtual time at which the queue last ran dry
  bool inputEnded = false;
  std::atomic<bool> stop{false};
  bool opened = false;
  int records = 0;              // outstanding
  std::list<veltra::EventRecord> pool;  // stable addresses
};
Events gEvents;

veltra::EventRecord* NewRecord(int16_t what, uint32_t message, uint32_t key) {
  gEvents.pool.push_back(veltra::EventRecord{what, 0, veltra::CKReadRealTimeClock(), message, key});
  ++Camera().outstandingEvents;
  return &gEvents.pool.back();
}

}  // namespace

namespace detail {
void ResetEvents() {
  std::lock_guard lock(gEvents.mutex);
  gEvents.queue.clear();
  gEvents.realTime = false;
  gEvents.idleLimitMs = 10 * 60 * 1000;
  gEvents.inputEnded = false;
  gEvents.inputEndedAtMs = 0;
  gEvents.stop = false;
  gEvents.opened = false;
  gEvents.pool.clear();
}
}  // namespace detail

void PushKey(uint16_t code, uint16_t state) {
  {
    std::lock_guard lock(gEvents.mutex);
    gEvents.queue.push_back({Input::kKey, code, state, 0});
  }
  gEvents.arrived.notify_one();
}

void PushSystemEvent(uint32_t code) {
  {
    std::lock_guard lock(gEvents.mutex);
    gEvents.queue.push_back({Input::kSystem, uint16_t(code), 0, 0});
  }
  gEvents.arrived.notify_one();
}

void PushWait(uint32_t ms) {
  std::lock_guard lock(gEvents.mutex);
  gEvents.queue.push_back({Input::kWait, 0, 0, ms});
}

void SetIdleLimitMs(uint64_t ms) {
  std::lock_guard lock(gEvents.mutex);
  gEvents.idleLimitMs = ms;
}

void SetRealTime(bool on) {
  std::lock_guard lock(gEvents.mutex);
  gEvents.realTime = on;
}

void Stop() {
  gEvents.stop = true;
  gEvents.arrived.notify_all();
}

}  // namespace vsim

namespace veltra {

int EMOpen(uint8_t, int) {
  vsim::gEvents.opened = true;
  return 0;
}

int EMGetEvent(uint8_t, EventRecord** record) {
  using namespace vsim;
  if (!record) return -1;
  *record = nullptr;
  if (gEvents.stop) throw HostStopSignal{};

  std::unique_lock lock(gEvents.mutex);
  if (gEvents.realTime && gEvents.queue.empty()) {
    // Interactive: wait for the host a little, and let the virtual clock follow the real one.
    auto start = std::chrono::steady_clock::now();
    gEvents.arrived.wait_for(lock, std::chrono::milliseconds(kIdleStepMs),
                             [] { return !gEvents.queue.empty() || gEvents.stop; });
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    detail::AdvanceMs(uint64_t(waited.count()));
    if (gEvents.stop) throw HostStopSignal{};
  }

  if (!gEvents.queue.empty()) {
    gEvents.inputEnded = false;
    Input& in = gEvents.queue.front();
    if (in.kind == Input::kWait) {
      uint64_t step = std::min<uint64_t>(in.waitMs, kIdleStepMs);
      in.waitMs -= step;
      if (in.waitMs == 0) gEvents.queue.pop_front();
      detail::AdvanceMs(step);
      *record = NewRecord(kEventIdle, 0, 0);
      return 0;
    }
    Input taken = in;
    gEvents.queue.pop_front();
    if (taken.kind == Input::kKey) {
      *record = NewRecord(kEventKey, taken.state, taken.code);
    } else {
      *record = NewRecord(kEventSystem, taken.code, 0);
    }
    return 0;
  }

  // Nothing waits: idle on, up to the limit once the host's input has run out.
  if (!gEvents.realTime) {
    if (!gEvents.inputEnded) {
      gEvents.inputEnded = true;
      gEvents.inputEndedAtMs = Camera().nowMs;
    }
    if (Camera().nowMs - gEvents.inputEndedAtMs >= gEvents.idleLimitMs) {
      throw IdleLimitSignal{};
    }
    detail::AdvanceMs(kIdleStepMs);
  }
  *record = NewRecord(kEventIdle, 0, 0);
  return 0;
}

void EMReleaseEventRecord(EventRecord* record) {
  auto& pool = vsim::gEvents.pool;
  for (auto it = pool.begin(); it != pool.end(); ++it) {
    if (&*it == record) {
      pool.erase(it);
      --vsim::Camera().outstandingEvents;
      return;
    }
  }
}

}  // namespace veltra
