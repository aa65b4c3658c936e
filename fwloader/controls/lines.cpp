// Serial lines and local sockets as byte streams with time-outs.
#include "fwloader/controls/lines.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include <libserialport.h>

#include "common/camlink_publish.h"
#include "common/deadline.h"

namespace fwl::controls {
namespace cl = qv::camlink;

namespace {

speed_t SpeedOf(uint32_t rate) {
  switch (rate) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}

// The far end of a pseudo-terminal pair (Unix 98 slaves; the old BSD ones).
bool IsPseudoTerminal(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned m = major(st.st_rdev);
  return (m >= 136 && m <= 143) || m == 3;
}

// A descriptor-backed stream: a terminal or a socket.
class FdLine : public cl::ByteLink {
 public:
  FdLine(int fd, bool socket) : fd_(fd), socket_(socket) {}
  ~FdLine() override {
    // The next program may open the line, even where another descriptor keeps it open.
    if (!socket_) ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }

  int32_t Write(const uint8_t* data, size_t size) override {
    while (size) {
      ssize_t n = socket_ ? ::send(fd_, data, size, MSG_NOSIGNAL) : ::write(fd_, data, size);
      if (n > 0) {
        data += n;
        size -= size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd_, POLLOUT, 0};
        int r = ::poll(&p, 1, kWriteStallMs);
        if (r == 0) return cl::kLinkTimeout;
        if (r < 0 && errno != EINTR) return cl::kLinkPeerGone;
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return cl::kLinkPeerGone;
        continue;
      }
      return cl::kLinkPeerGone;
    }
    return cl::kLinkOk;
  }

  int32_t Read(uint8_t* into, size_t size, int timeoutMs) override {
    const qv::Deadline deadline = qv::Deadline::InMilliseconds(timeoutMs);
    for (;;) {
      ssize_t n = ::read(fd_, into, size);
      if (n > 0) return int32_t(n);
      if (n == 0) return cl::kLinkPeerGone;  // end of stream: the camera closed it
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return cl::kLinkPeerGone;
      if (deadline.Expired()) return 0;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, deadline.RemainingMs());
      if (r < 0 && errno != EINTR) return cl::kLinkPeerGone;
      if (r > 0 && !(p.revents & POLLIN) && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return cl::kLinkPeerGone;
    }
  }

  void DiscardInput() override {
    if (!socket_) ::tcflush(fd_, TCIFLUSH);
    uint8_t buf[4096];
    while (::read(fd_, buf, sizeof buf) > 0) {
    }
  }

 private:
  int fd_;
  bool socket_;
};

}  // namespace

std::unique_ptr<cl::ByteLink> OpenSerialLine(const std::string& path, uint32_t rate, int32_t* rc) {
  *rc = cl::kLinkNoSuchPort;
  const speed_t speed = SpeedOf(rate);
  if (path.empty() || speed == B0) return nullptr;
  // Every line, a port the system lists or a virtual camera's pseudo-terminal, whatever name
  // leads to it, is opened here alike. Without waiting for a carrier: the settings below make
  // the modem lines irrelevant.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    NoteOpenFailure(path, error);
    if (error == EBUSY) *rc = cl::kLinkPortBusy;  // held exclusively by another program
    return nullptr;
  }
  termios t{};
  if (!::isatty(fd) || ::tcgetattr(fd, &t) != 0) {
    ::close(fd);
    NoteOpenFailure(path, ENOTTY);
    return nullptr;
  }
  // Taken exclusively: the lock is on the device itself, so another name for it (a link under
  // /dev/serial/by-id) meets the same lock; TIOCEXCL keeps out programs that take no lock. The
  // kernel forgets TIOCEXCL when a port's last descriptor closes, so a program that dies holding
  // a port leaves it free; a pseudo-terminal's other end (the virtual camera) keeps it open, so
  // there TIOCEXCL would outlive a killed program and lock everyone else out, and the flock,
  // which dies with its holder, is the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    NoteOpenFailure(path, EBUSY);
    *rc = cl::kLinkPortBusy;
    return nullptr;
  }
  if (!IsPseudoTerminal(fd)) ::ioctl(fd, TIOCEXCL);
  ::cfmakeraw(&t);
  // HUPCL off: closing the line leaves DTR and RTS as this open set them, so a board that takes
  // DTR as its reset line is not reset between the search's opening and the next one.
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS | CSIZE | HUPCL);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  t.c_iflag &= ~(IXON | IXOFF | IXANY);
  // With VMIN 0 an empty line would read as end of file; 1 makes it "no data yet" (EAGAIN), so
  // that a read of 0 bytes means only one thing: the line hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  if (::tcsetattr(fd, TCSANOW, &t) != 0) {
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return nullptr;
  }
  ::tcflush(fd, TCIOFLUSH);
  *rc = cl::kLinkOk;
  return std::make_unique<FdLine>(fd, false);
}

std::unique_ptr<cl::ByteLink> OpenSocketLine(const std::string& path, int32_t* rc) {
  *rc = cl::kLinkNoSuchPort;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return nullptr;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  *rc = cl::kLinkOk;
  return std::make_unique<FdLine>(fd, true);
}

bool IsSocketPath(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

namespace {

// The device a path leads to, links resolved; the path itself when it leads nowhere.
std::string Resolved(const std::string& path) {
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  return error ? path : real.string();
}

bool IsUsbName(const std::string& path) {
  const std::string base = std::filesystem::path(path).filename().string();
  return base.rfind("ttyUSB", 0) == 0 || base.rfind("ttyACM", 0) == 0;
}

}  // namespace

bool IsConsoleLine(const std::string& path) {
  const char* file = std::getenv("QVCAM_CONSOLE_FILE");
  std::ifstream in(file && *file ? file : "/sys/class/tty/console/active");
  const std::string device = Resolved(path);
  std::string name;
  while (in >> name) {
    // A name such as "tty0" stands for the virtual terminals, never a serial line; it is matched
    // like any other all the same.
    if (name.find("..") != std::string::npos) continue;
    if (Resolved("/dev/" + name) == device) return true;
  }
  return false;
}

std::vector<std::string> SearchCandidates() {
  std::vector<std::string> candidates;
  auto add = [&](const std::string& path) {
    if (path.empty() || IsConsoleLine(path)) return;
    for (const std::string& c : candidates)
      if (c == path || Resolved(c) == Resolved(path)) return;
    candidates.push_back(path);
  };
  if (const char* list = std::getenv("QVCAM_SEARCH_PORTS"); list && *list) {
    std::string all = list;
    for (size_t at = 0; at <= all.size();) {
      size_t end = all.find(':', at);
      if (end == std::string::npos) end = all.size();
      add(all.substr(at, end - at));
      at = end + 1;
    }
    return candidates;
  }
  for (const cl::Published& p : cl::ListPublished()) add(p.serial);
  std::vector<std::string> usb, builtIn;
  sp_port** list = nullptr;
  if (sp_list_ports(&list) == SP_OK) {
    for (int i = 0; list[i]; ++i) {
      const char* name = sp_get_port_name(list[i]);
      if (!name) continue;
      if (sp_get_port_transport(list[i]) == SP_TRANSPORT_USB || IsUsbName(name))
        usb.push_back(name);
      else
        builtIn.push_back(name);
    }
    sp_free_port_list(list);
  }
  for (const std::string& name : usb) add(name);
  for (const std::string& name : builtIn) add(name);
  return candidates;
}

namespace {

std::mutex g_refusalLock;
PortRefusal g_refusal;

std::string GroupName(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->gr_name;
  return std::to_string(gid);
}

std::string UserName() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return found->pw_name;
  return "$USER";
}

}  // namespace

PortRefusal DescribeRefusal(const std::string& device) {
  PortRefusal refusal;
  refusal.device = device;
  refusal.fault = PortFault::kNoPermission;
  struct stat st;
  if (::stat(device.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
    refusal.group = GroupName(st.st_gid);
  return refusal;
}

namespace {

// What a path that is no serial port is, in words.
std::string WhatPathIs(const std::string& path, int error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "it cannot be examined";
  if (S_ISREG(st.st_mode)) return "it is a plain file";
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISCHR(st.st_mode) && (error == ENXIO || error == ENODEV))
    return "it is a device node with no driver behind it";
  if (S_ISCHR(st.st_mode)) return "it is a device, but not a terminal";
  if (S_ISBLK(st.st_mode)) return "it is a block device";
  if (S_ISFIFO(st.st_mode)) return "it is a pipe";
  if (S_ISSOCK(st.st_mode)) return "it is a socket";
  return "it is no device";
}

PortRefusal g_fault;  // the last failure that is no refusal

// Keeps a failure: a refusal (in use, no permission) as the refusal, any other as the fault.
void Keep(PortRefusal refusal) {
  std::lock_guard<std::mutex> lock(g_refusalLock);
  const bool refusing =
      refusal.fault == PortFault::kInUse || refusal.fault == PortFault::kNoPermission;
  (refusing ? g_refusal : g_fault) = std::move(refusal);
}

// The group a udev rule gives a serial port to: the one Debian gives its own ports, else the
// user's own.
std::string SerialGroupName() {
  for (const char* name : {"dialout", "uucp", "serial"})
    if (::getgrnam(name) != nullptr) return name;
  return GroupName(::getgid());
}

bool InGroup(const std::string& name) {
  const group* g = ::getgrnam(name.c_str());
  if (g == nullptr) return false;
  if (g->gr_gid == ::getgid()) return true;
  std::vector<gid_t> groups(size_t(std::max(::getgroups(0, nullptr), 0)));
  if (!groups.empty() && ::getgroups(int(groups.size()), groups.data()) < 0) return false;
  return std::find(groups.begin(), groups.end(), g->gr_gid) != groups.end();
}

std::string RatesAfter(uint32_t rate) {
  std::string text;
  for (uint32_t r : {57600u, 115200u, 38400u, 19200u, 9600u})
    if (r != rate) text += (text.empty() ? "" : ", ") + std::to_string(r);
  return text;
}

}  // namespace

void NoteOpenFailure(const std::string& device, int error) {
  PortRefusal refusal;
  refusal.device = device;
  if (error == EBUSY) {
    refusal.inUse = true;
    refusal.fault = PortFault::kInUse;
  } else if (error == EACCES || error == EPERM) {
    refusal = DescribeRefusal(device);
  } else if (error == ENOENT || error == ENOTDIR) {
    refusal.fault = PortFault::kAbsent;
    // A link that leads nowhere: where it leads.
    std::error_code ec;
    if (std::filesystem::is_symlink(device, ec)) {
      const std::filesystem::path target = std::filesystem::read_symlink(device, ec);
      if (!ec)
        refusal.detail =
            (target.is_absolute() ? target : std::filesystem::path(device).parent_path() / target)
                .lexically_normal()
                .string();
    }
  } else if (error == ENXIO || error == ENODEV || error == ENOTTY || error == EISDIR) {
    refusal.fault = PortFault::kNotSerial;
    refusal.detail = WhatPathIs(device, error);
  } else {
    return;
  }
  Keep(std::move(refusal));
}

void NoteNoAnswer(const std::string& device, uint32_t rate, size_t bytesBack) {
  PortRefusal refusal;
  refusal.device = device;
  refusal.fault = PortFault::kNoAnswer;
  refusal.rate = rate;
  refusal.bytesBack = bytesBack;
  Keep(std::move(refusal));
}

PortRefusal LastPortRefusal() {
  std::lock_guard<std::mutex> lock(g_refusalLock);
  return g_refusal;
}

PortRefusal LastPortFault() {
  std::lock_guard<std::mutex> lock(g_refusalLock);
  return g_refusal.device.empty() ? g_fault : g_refusal;
}

void ClearPortRefusal() {
  std::lock_guard<std::mutex> lock(g_refusalLock);
  g_refusal = {};
  g_fault = {};
}

std::string UdevRule(const std::string& device, const std::string& group) {
  const std::string real = Resolved(device);
  std::string match;
  sp_port* port = nullptr;
  if (sp_get_port_by_name(real.c_str(), &port) == SP_OK) {
    int vid = 0, pid = 0;
    if (sp_get_port_transport(port) == SP_TRANSPORT_USB &&
        sp_get_port_usb_vid_pid(port, &vid, &pid) == SP_OK) {
      char ids[96];
      std::snprintf(ids, sizeof ids, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\"",
                    vid & 0xFFFF, pid & 0xFFFF);
      match = ids;
    }
    sp_free_port(port);
  }
  if (match.empty()) match = "KERNEL==\"" + std::filesystem::path(real).filename().string() + "\"";
  return "SUBSYSTEM==\"tty\", " + match + ", GROUP=\"" + group + "\", MODE=\"0660\"";
}

std::string PermissionSentence(const PortRefusal& refusal) {
  const std::string& device = refusal.device;
  switch (refusal.fault) {
    case PortFault::kAbsent:
      if (!refusal.detail.empty())
        return "There is no serial port " + device + ": it is a link to " + refusal.detail +
               ", which is not there (is the adapter plugged in? camctl ports lists the serial "
               "ports there are).";
      return "There is no serial port " + device +
             ": nothing of that name is there (is the adapter plugged in? camctl ports lists the "
             "serial ports there are).";
    case PortFault::kNotSerial:
      return device + " is not a serial port: " +
             (refusal.detail.empty() ? std::string("it is no terminal") : refusal.detail) +
             " (camctl ports lists the serial ports there are).";
    case PortFault::kNoAnswer:
      if (refusal.bytesBack > 0)
        return "No camera answered on " + device + " at " + std::to_string(refusal.rate) +
               " bit/s: " + std::to_string(refusal.bytesBack) +
               " bytes came back, none of them a camera's answer; check that the camera, not "
               "another device, is on this port, that it is switched on, and its rate.";
      return "Nothing answered on " + device + " at " + std::to_string(refusal.rate) +
             " bit/s, nor at " + RatesAfter(refusal.rate) +
             ": check that the camera is switched on, that its cable is in this port and in the "
             "camera, and the camera's rate.";
    case PortFault::kNone:
    case PortFault::kInUse:
    case PortFault::kNoPermission: break;
  }
  if (refusal.inUse || refusal.fault == PortFault::kInUse)
    return "The serial port " + device +
           " is in use by another program; close that program, or wait for it to finish.";
  if (refusal.group.empty()) {
    const std::string group = SerialGroupName();
    std::string sentence = "You may not open the serial port " + device +
                           ": only root may, as its permissions stand; give it to the group " +
                           group + " with the line '" + UdevRule(device, group) +
                           "' in /etc/udev/rules.d/70-camera-serial.rules (then sudo udevadm "
                           "control --reload-rules && sudo udevadm trigger)";
    if (!InGroup(group))
      sentence += ", and join the group: sudo adduser " + UserName() + " " + group +
                  ", then log out and in again";
    return sentence + ".";
  }
  return "You may not open the serial port " + device + ": only members of the group '" +
         refusal.group + "' may (sudo adduser " + UserName() + " " + refusal.group +
         ", then log out and in again).";
}

namespace {

// The folders whose links lead to serial ports: the system's, and those of $QVCAM_SERIAL_LINKS.
std::vector<std::string> LinkFolders() {
  std::vector<std::string> folders = {"/dev/serial/by-id", "/dev/serial/by-path", "/dev"};
  if (const char* list = std::getenv("QVCAM_SERIAL_LINKS"); list && *list) {
    const std::string all = list;
    for (size_t at = 0; at <= all.size();) {
      size_t end = all.find(':', at);
      if (end == std::string::npos) end = all.size();
      if (end > at) folders.push_back(all.substr(at, end - at));
      at = end + 1;
    }
  }
  return folders;
}

// True when path leads to a terminal device: a serial port, a USB adapter, a pseudo-terminal.
bool LeadsToTerminal(const std::string& real) {
  struct stat st;
  if (::stat(real.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const std::filesystem::path p(real);
  const std::string name = p.filename().string();
  return name.rfind("tty", 0) == 0 || name.rfind("rfcomm", 0) == 0 || p.parent_path() == "/dev/pts";
}

// The links of the link folders, each beside the port it leads to; a link to a device the list
// does not hold yet is listed itself. In /dev itself only links named tty* count: the others
// there (stdin, the console) lead to the terminal this program runs on.
void AddLinkedPorts(std::vector<SerialPortInfo>* ports) {
  for (const std::string& folder : LinkFolders()) {
    const bool dev = folder == "/dev";
    std::error_code ec;
    std::vector<std::string> links;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      std::error_code linkError;
      if (!entry.is_symlink(linkError)) continue;
      if (dev && entry.path().filename().string().rfind("tty", 0) != 0) continue;
      links.push_back(entry.path().string());
    }
    std::sort(links.begin(), links.end());
    for (const std::string& link : links) {
      const std::string real = Resolved(link);
      if (real == link || !LeadsToTerminal(real)) continue;
      auto same = std::find_if(ports->begin(), ports->end(), [&](const SerialPortInfo& p) {
        return p.device == link || Resolved(p.device) == real;
      });
      if (same == ports->end()) {
        SerialPortInfo info;
        info.device = link;
        info.leadsTo = real;
        info.description = "link to " + real;
        ports->push_back(info);
      } else if (same->device != link &&
                 std::find(same->links.begin(), same->links.end(), link) == same->links.end()) {
        same->links.push_back(link);
      }
    }
  }
}

}  // namespace

std::vector<SerialPortInfo> DescribeSerialPorts() {
  std::vector<SerialPortInfo> ports;
  sp_port** list = nullptr;
  if (sp_list_ports(&list) == SP_OK) {
    for (int i = 0; list[i]; ++i) {
      SerialPortInfo info;
      const char* name = sp_get_port_name(list[i]);
      if (!name) continue;
      info.device = name;
      if (const char* d = sp_get_port_description(list[i])) info.description = d;
      if (sp_get_port_transport(list[i]) == SP_TRANSPORT_USB) {
        int vid = 0, pid = 0;
        char ids[16] = {};
        if (sp_get_port_usb_vid_pid(list[i], &vid, &pid) == SP_OK)
          std::snprintf(ids, sizeof ids, "%04x:%04x", vid & 0xFFFF, pid & 0xFFFF);
        info.usb = std::string("USB ") + ids;
        for (const char* part : {sp_get_port_usb_manufacturer(list[i]), sp_get_port_usb_product(list[i]),
                                 sp_get_port_usb_serial(list[i])})
          if (part && *part) info.usb += std::string(" ") + part;
      }
      ports.push_back(info);
    }
    sp_free_port_list(list);
  }
  for (const qv::camlink::Published& p : qv::camlink::ListPublished()) {
    if (p.serial.empty()) continue;
    SerialPortInfo info;
    info.device = p.serial;
    info.description = "virtual camera";
    info.virtualCamera = true;
    ports.push_back(info);
  }
  AddLinkedPorts(&ports);
  for (SerialPortInfo& info : ports) {
    info.com = ComNumberOf(info.device);
    info.mayOpen = ::access(info.device.c_str(), R_OK | W_OK) == 0;
    if (!info.mayOpen) info.group = DescribeRefusal(info.device).group;
  }
  return ports;
}

std::string ComPortPath(int32_t port) {
  if (port < 1 || port > 9) return {};
  const std::string var = "QVCAM_COM" + std::to_string(port);
  if (const char* path = std::getenv(var.c_str()); path && *path) return path;
  for (const qv::camlink::Published& p : qv::camlink::ListPublished())
    if (p.com == port && !p.serial.empty()) return p.serial;
  return "/dev/ttyS" + std::to_string(port - 1);
}

int32_t ComNumberOf(const std::string& path) {
  for (int32_t n = 1; n <= 9; ++n)
    if (ComPortPath(n) == path) return n;
  return 0;
}

}  // namespace fwl::controls
