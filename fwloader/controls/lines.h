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

// Why a serial port named by the owner (a COM number or a device path) gave no camera. The
// search's lines are judged alike, but only a refusal (kInUse, kNoPermission) tells of a search.
enum class PortFault {
  kNone,
  kAbsent,        // no such device: nothing by that name, or a link that leads nowhere
  kNotSerial,     // a file, a folder, or a device that is no terminal (ENXIO, ENODEV, ENOTTY)
  kInUse,         // another program holds it (its lock, or EBUSY)
  kNoPermission,  // this user may not open it
  kNoAnswer,      // it opened, but nothing answered at any standard rate
};

// A serial port that gave no camera, and what the owner needs to hear of it: for kNoPermission
// the group whose members may open it (empty when the device grants its group no reading and
// writing); for kAbsent the device a link leads to; for kNotSerial what the path is; for
// kNoAnswer the rate it was opened at and the bytes that came back.
struct PortRefusal {
  std::string device;
  std::string group;
  bool inUse = false;
  PortFault fault = PortFault::kNone;
  std::string detail;
  uint32_t rate = 0;
  size_t bytesBack = 0;
};
// The device and group of a refused port: the group owning the device file.
PortRefusal DescribeRefusal(const std::string& device);
// Called when opening a serial device failed with errno: a refusal (EBUSY, EACCES, EPERM) is
// kept as the refusal, a missing device or one that is no serial port as the fault.
void NoteOpenFailure(const std::string& device, int error);
// Called when a named port opened but nothing answered on it at any of the rates tried.
void NoteNoAnswer(const std::string& device, uint32_t rate, size_t bytesBack);
// The refusal last kept (kInUse or kNoPermission). Empty device when there was none.
PortRefusal LastPortRefusal();
// The refusal last kept, else the fault of any other kind last kept. Empty device when none.
PortRefusal LastPortFault();
// Forgets both.
void ClearPortRefusal();
// One sentence for the owner: the device, what is wrong with it, and what to do (for a port
// only root may open, a udev rule line that gives it to a group).
std::string PermissionSentence(const PortRefusal& refusal);
// The udev rule that gives device to group, read and write: matched by the USB adapter's
// vendor and product when it has them, else by the kernel's name of the device.
std::string UdevRule(const std::string& device, const std::string& group);

// A serial port as camctl ports lists it.
struct SerialPortInfo {
  std::string device;
  int32_t com = 0;            // the COM number it answers as, or 0
  std::string description;    // libserialport's description, e.g. "FT232R USB UART"
  std::string usb;            // "USB 0403:6001 FTDI FT232R USB UART", empty when not USB
  bool virtualCamera = false; // a running virtual camera's line
  bool mayOpen = true;        // this user may read and write it
  std::string group;          // the group that may, when mayOpen is false
  std::string leadsTo;        // for a link the system does not list otherwise: its device
  std::vector<std::string> links;  // links that lead to this device (/dev/serial/by-id/...)
};
// Every serial port the system lists, then the lines of running virtual cameras, then the
// devices that only links lead to; the links of the folders of links (/dev/serial/by-id,
// /dev/serial/by-path, the tty links of /dev, and the folders in $QVCAM_SERIAL_LINKS, separated
// by ':') beside the device they lead to.
std::vector<SerialPortInfo> DescribeSerialPorts();
// The device of COM1 to COM9: $QVCAM_COM<n> when set, else the line of the running virtual
// camera that answers as COM n (`vcam serve --com`), else /dev/ttyS<n-1>. Empty for other n.
std::string ComPortPath(int32_t port);
// The COM number whose device is path, or 0.
int32_t ComNumberOf(const std::string& path);

}  // namespace fwl::controls
