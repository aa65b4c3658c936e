// Keeping the windows alive while the update holds the user-interface thread. The update runs
// inside the view's timer handler and waits on the camera for as long as a file takes to cross
// the line; a desktop that gets no answer to its pings for a few seconds offers to kill the
// program, which would leave a partial file set on the card. While the update waits, these
// handle the window system's events (exposes, paints, the desktop's pings), timers and posted
// events, and no user input (keys, mouse), so nobody can act on a window and nothing can start
// a second update: the view's start timer is stopped before the update runs, and the frame
// refuses to close while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "fwloader/link/link_control.h"

namespace fwl {

// Handles events as above until done() is true or ms milliseconds have passed on the
// millisecond clock (GetMillisecondCount); the thread sleeps while there is nothing to handle.
// done may be empty. Without an application object, or off its thread, it only waits.
void HandleWindowEventsFor(uint32_t ms, const std::function<bool()>& done = {});

// Runs call on a worker thread while this thread handles events as above, and returns its
// result. The caller's memory stays as it was until call returns, so call may use it. Runs call
// directly when there is no application object, off its thread, or inside another such call.
int32_t RunHandlingWindowEvents(const std::function<int32_t()>& call);

// A link control whose every method call runs through RunHandlingWindowEvents: what it sends
// and receives is the inner control's, unchanged.
std::unique_ptr<ILinkControl> MakeResponsiveControl(std::unique_ptr<ILinkControl> inner);

// Registers our three link controls, each made responsive, with the control registry.
void RegisterResponsiveControls();

}  // namespace fwl
