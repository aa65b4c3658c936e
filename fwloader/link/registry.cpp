// The control registry: the program registers the control classes it carries; the link layer
// creates a control by its class identifier alone.
#include <map>

#include "fwloader/link/link_control.h"

namespace fwl {

namespace {
std::map<std::string, ControlFactory>& Registry() {
  static std::map<std::string, ControlFactory> classes;
  return classes;
}
}  // namespace

void RegisterControlClass(const std::string& classId, ControlFactory factory) {
  Registry()[classId] = std::move(factory);
}

void UnregisterControlClass(const std::string& classId) { Registry().erase(classId); }

std::unique_ptr<ILinkControl> CreateControl(const std::string& classId) {
  auto it = Registry().find(classId);
  if (it == Registry().end() || !it->second) return nullptr;
  return it->second();
}

}  // namespace fwl
