// TEMPORARY: the control registry for the controls' tests until the link layer's own registry
// (fwloader/link) is merged. The definitions are weak, so the link layer's win as soon as they
// are linked in; delete this file then.
#include <map>
#include <mutex>

#include "fwloader/link/link_control.h"

namespace fwl {
namespace {
std::map<std::string, ControlFactory>& Classes() {
  static std::map<std::string, ControlFactory> classes;
  return classes;
}
}  // namespace

__attribute__((weak)) void RegisterControlClass(const std::string& classId, ControlFactory factory) {
  Classes()[classId] = std::move(factory);
}

__attribute__((weak)) void UnregisterControlClass(const std::string& classId) {
  Classes().erase(classId);
}

__attribute__((weak)) std::unique_ptr<ILinkControl> CreateControl(const std::string& classId) {
  auto it = Classes().find(classId);
  return it == Classes().end() || !it->second ? nullptr : it->second();
}

}  // namespace fwl
