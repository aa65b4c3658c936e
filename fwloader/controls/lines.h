// The byte streams under our link controls: serial lines (every one opened through the terminal
// interface and held exclusively; libserialport only lists the ports) and local sockets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/camlink.h"

namespace fwl::controls {

// Longest a write may block on a line that takes no bytes (a camera that stopped reading, its
// buffer full) before the write ends the call as "no reply".
constexpr int kWriteStallMs = 5000;

// Opens a serial line at bitRate, 8 data bits, no parity, 1 stop bit, no flow control, taken
// exclusively (flock and TIOCEXCL) until the line is closed. On failure null and *rc holds
// kLinkNoSuchPort or kLinkPortBusy (another program holds the line).
std::unique_ptr<qv::camlink::ByteLink> OpenSerialLine(const std::string& path, uint32_t bitRate,
                                                      int32_t* rc);
// Connects to a local (Unix-domain) stream socket; null and *rc on failure.
std::unique_ptr<qv::camlink::ByteLink> OpenSocketLine(const std::string& path, int32_t* rc);
// True when path names a socket.
bool IsSocketPath(const std::string& path);

// The lines a search without a port goes over, in order: $QVCAM_SEARCH_PORTS when set (device
// paths separated by ':', nothing else), else every published virtual camera line, then the
// listed ports with USB adapters (libserialport's USB transport, ttyUSB*, ttyACM*) ahead of
// built-in ports. Lines the kernel's console writes to are left out.
std::vector<std::string> SearchCandidates();
// True when path is a line the kernel's console writes to: a name in $QVCAM_CONSOLE_FILE, else
// in /sys/class/tty/console/active (names relative to /dev, separated by blanks).
bool IsConsoleLine(const std::string& path);

// A serial port that exists but that this user may not open, and the group whose members may
// (empty when the device grants its group no reading and writing); or one that another program
// holds (inUse).
struct PortRefusal {
  std::string device;
  std::string group;
  bool inUse = false;
};
// The device and group of a refused port: the group owning the device file.
PortRefusal DescribeRefusal(const std::string& device);
// Called when opening a serial device failed with errno; a permission failure and a line held
// by another program (EBUSY) are kept.
void NoteOpenFailure(const std::string& device, int error);
// The permission failure last kept, and forgetting it. Empty device when there was none.
PortRefusal LastPortRefusal();
void ClearPortRefusal();
// One sentence for the owner: the device, the group that may open it (or that another program
// holds it), and what to do.
std::string PermissionSentence(const PortRefusal& refusal);

// A serial port as camctl ports lists it.
struct SerialPortInfo {
  std::string device;
  int32_t com = 0;            // the COM number it answers as, or 0
  std::string description;    // libserialport's description, e.g. "FT232R USB UART"
  std::string usb;            // "USB 0403:6001 FTDI FT232R USB UART", empty when not USB
  bool virtualCamera = false; // a running virtual camera's line
  bool mayOpen = true;        // this user may read and write it
  std::string group;          // the group that may, when mayOpen is false
};
// Every serial port the system lists, then the lines of running virtual cameras.
std::vector<SerialPortInfo> DescribeSerialPorts();
// The device of COM1 to COM9: $QVCAM_COM<n> when set, else the line of the running virtual
// camera that answers as COM n (`vcam serve --com`), else /dev/ttyS<n-1>. Empty for other n.
std::string ComPortPath(int32_t port);
// The COM number whose device is path, or 0.
int32_t ComNumberOf(const std::string& path);

}  // namespace fwl::controls
