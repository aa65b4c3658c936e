// The byte streams under our link controls: serial lines (libserialport for the ports it knows,
// the terminal interface for pseudo-terminals, which it cannot describe) and local sockets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/camlink.h"

namespace fwl::controls {

// Opens a serial line at bitRate, 8 data bits, no parity, 1 stop bit, no flow control. On
// failure null and *rc holds kLinkNoSuchPort or kLinkPortBusy.
std::unique_ptr<qv::camlink::ByteLink> OpenSerialLine(const std::string& path, uint32_t bitRate,
                                                      int32_t* rc);
// Connects to a local (Unix-domain) stream socket; null and *rc on failure.
std::unique_ptr<qv::camlink::ByteLink> OpenSocketLine(const std::string& path, int32_t* rc);
// True when path names a socket.
bool IsSocketPath(const std::string& path);

// Every serial port the system lists.
std::vector<std::string> ListSerialPorts();
// The device of COM1 to COM9: $QVCAM_COM<n> when set, else the line of the running virtual
// camera that answers as COM n (`vcam serve --com`), else /dev/ttyS<n-1>. Empty for other n.
std::string ComPortPath(int32_t port);
// The COM number whose device is path, or 0.
int32_t ComNumberOf(const std::string& path);

}  // namespace fwl::controls
