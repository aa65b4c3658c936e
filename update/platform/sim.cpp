// The simulated cameras: which one is current, power-on, the virtual clock, and running a camera
// program.
#include <memory>

#include "update/platform/environment.h"

namespace vsim {
namespace {

// The camera every call acts on; the process's own camera until another is selected.
SimulatedCamera* gCurrent = nullptr;

SimulatedCamera& OwnCamera() {
  static SimulatedCamera own;
  return own;
}

}  // namespace

SimulatedCamera::SimulatedCamera() : environment_(std::make_unique<Environment>()) {}

SimulatedCamera::~SimulatedCamera() {
  if (gCurrent == this) gCurrent = nullptr;
}

SimulatedCamera& CurrentCamera() {
  if (gCurrent == nullptr) SelectCamera(OwnCamera());
  return *gCurrent;
}

SimulatedCamera& SelectCamera(SimulatedCamera& camera) {
  SimulatedCamera* previous = gCurrent ? gCurrent : &camera;
  gCurrent = &camera;
  // The installer reads the microcontroller's state straight from memory.
  veltra::smMconStat = camera.environment().kernel.mconStat;
  return *previous;
}

namespace detail {
Environment& Env() { return CurrentCamera().environment(); }
void AdvanceMs(uint64_t ms) {
  Environment& env = Env();
  env.state.nowMs += ms;
  if (env.flash.cut.atMs && env.state.nowMs >= env.flash.cut.atMs) CutPower(env);
}
}  // namespace detail

CameraState& Camera() { return detail::Env().state; }

void PowerOn(const CameraConfig& config) {
  Environment& env = detail::Env();
  auto listener = std::move(env.display.listener);
  // The record is built again where it stands, so that references the host holds to the
  // camera's state stay good; the old parts give back what they held.
  std::destroy_at(&env);
  std::construct_at(&env);
  env.display.listener = std::move(listener);
  env.state.config = config;
  env.state.lcdControllerOn = config.lcdOn;
  veltra::smMconStat = env.kernel.mconStat;
  detail::PowerOnFlash(env);
}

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
  } catch (const PowerCutSignal&) {
    end = RunEnd::kPowerCut;
  }
  return RunResult{end, Camera().nowMs};
}

}  // namespace vsim
