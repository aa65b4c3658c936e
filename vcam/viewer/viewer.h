// The virtual camera's window: the display at twice its size, the soft keys and the off key.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "update/platform/sim.h"

namespace vcam {

struct WindowOptions {
  std::string title = "vcam";
  bool closeWhenDone = false;  // close the window as soon as the run has ended
  const std::atomic<bool>* closeWhen = nullptr;  // when set and it turns true, the window closes
                                                 // (and a camera still on stops)
};

// Runs program on the simulated camera in real time on a worker thread while a window shows
// its display and sends the keys pressed in it. frameSink (when set) also gets every frame, on
// the worker thread. describe gives the status line once the run has ended. Returns when the
// window has been closed; closing it while the camera is on stops the camera.
vsim::RunResult RunInWindow(const std::function<void()>& program,
                            const std::function<void(const uint8_t* pixels)>& frameSink,
                            const std::function<std::string(const vsim::RunResult&)>& describe,
                            const WindowOptions& options);

}  // namespace vcam
