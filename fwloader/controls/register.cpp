// Registration of our three controls with the control registry, kept apart so that the controls
// themselves can be used without the registry.
#include "fwloader/controls/controls.h"

namespace fwl {

void RegisterStandardControls() {
  RegisterControlClass(kSerialControlClass, &controls::MakeSerialControl);
  RegisterControlClass(kPortControlClass, &controls::MakePortControl);
  RegisterControlClass(kUsbControlClass, &controls::MakeUsbControl);
}

}  // namespace fwl
