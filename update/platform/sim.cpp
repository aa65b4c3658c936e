// The simulated camera: power-on, the virtual clock, and running a camera program.
#include "update/platform/sim.h"

namespace vsim {
namespace {
CameraState gState;
}  // namespace

CameraState& Camera() { return gState; }

void PowerOn(const CameraConfig& config) {
  gState = CameraState{};
  gState.config = config;
  gState.lcdControllerOn = config.lcdOn;
  detail::ResetKernel();
  detail::ResetMemory();
  detail::ResetGraphics();
  detail::ResetDisplay();
  detail::ResetEvents();
  detail::ResetSound();
  detail::ResetResources();
  detail::ResetFiles();
  detail::ResetFlash();
}

namespace detail {
void AdvanceMs(uint64_t ms) { gState.nowMs += ms; }
}  // namespace detail

RunResult Run(const std::function<void()>& program) {
  RunEnd end = RunEnd::kStopped;
  try {
    program();
  } catch (const PowerDownSignal&) {
    end = RunEnd::kPoweredDown;
  } catch (const HostStopSignal&) {
    end = RunEnd::kStopped;
  } catch (const IdleLimitSignal&) {
    end = RunEnd::kTimeLimit;
  }
  return RunResult{end, gState.nowMs};
}

}  // namespace vsim
