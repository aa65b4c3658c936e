// Our three link controls: serial, port-numbered and USB, each a fwl::ILinkControl under its own
// class identifier (fwloader/link/link_control.h), all speaking the framed wire protocol of
// docs/wire.md.
#pragma once

#include <memory>

#include "fwloader/link/link_control.h"

namespace fwl {

// Registers the three control classes with the control registry; programs and tests call it
// once at start-up.
void RegisterStandardControls();

namespace controls {
std::unique_ptr<ILinkControl> MakeSerialControl();
std::unique_ptr<ILinkControl> MakePortControl();
std::unique_ptr<ILinkControl> MakeUsbControl();
// A serial search greets first the line the program's last search found its camera on, so that
// the camera, opened again, is not searched for again; this forgets that line.
void ForgetFoundLine();
}  // namespace controls

}  // namespace fwl
