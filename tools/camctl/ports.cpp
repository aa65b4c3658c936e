// camctl ports: the serial ports of this computer, the COM number each answers as and the links
// that lead to it.
#include "tools/camctl/command.h"

namespace camctl {

// The serial ports of this computer: no camera is opened.
int CmdPorts(Session& s) {
  const Args& args = s.args();
  std::ostream& out = s.out();
  const std::vector<fwl::controls::SerialPortInfo> ports = fwl::controls::DescribeSerialPorts();
  // With --json each port is one object; com appears only for a nonzero COM number, leadsTo only
  // when it is non-empty, and group only for a port that may not be opened.
  if (args.json) {
    qv::JsonWriter j;
    j.BeginObject().Key("ports").BeginArray();
    for (const auto& p : ports) {
      j.BeginObject().Field("device", p.device);
      if (p.com) j.Field("com", "COM" + std::to_string(p.com));
      j.Field("description", p.description)
          .Field("usb", p.usb)
          .Field("virtualCamera", p.virtualCamera);
      if (!p.leadsTo.empty()) j.Field("leadsTo", p.leadsTo);
      j.Field("links", p.links);
      j.Field("mayOpen", p.mayOpen);
      if (!p.mayOpen && !p.group.empty()) j.Field("group", p.group);
      j.EndObject();
    }
    j.EndArray().EndObject();
    out << j.Text() << "\n";
    return kExitOk;
  }
  if (ports.empty()) {
    out << "No serial ports found.\n";
    return kExitOk;
  }
  // The device column is as wide as the longest device name, at least 6, plus two spaces: names of
  // 12 and 4 characters are both padded to 14.
  size_t width = 6;
  for (const auto& p : ports)
    if (p.device.size() > width) width = p.device.size();
  for (const auto& p : ports) {
    std::string line = p.device;
    line.resize(width + 2, ' ');
    // A port with no COM number shows "-" padded to six characters, the width of "COM3  ", so a
    // one-digit number keeps the next column aligned.
    line += p.com ? "COM" + std::to_string(p.com) + "  " : "-     ";
    line += p.usb.empty() ? p.description
                          : p.usb + (p.description.empty() ? "" : " (" + p.description + ")");
    for (const std::string& link : p.links) line += "  (also " + link + ")";
    if (!p.mayOpen)
      line += p.group.empty() ? "  [you may not open it]"
                              : "  [only group " + p.group + " may open it]";
    out << line << "\n";
  }
  return kExitOk;
}

}  // namespace camctl
