#include "fwloader/link/camera_link.h"

#include "fwloader/link/link_codes.h"
#include "fwloader/link/link_memory.h"

namespace fwl {

const char* ControlClassForLinkType(int32_t linkType) {
  switch (linkType) {
    case kLinkSerial: return kSerialControlClass;
    case kLinkPort: return kPortControlClass;
    case kLinkUsb: return kUsbControlClass;
    default: return nullptr;
  }
}

CameraLink::~CameraLink() { ReleaseControl(); }

int32_t CameraLink::SetLinkType(int32_t type) {
  linkType = type;
  return kResultOk;
}

int32_t CameraLink::SetPort(int32_t newPort) {
  port = newPort;
  return kResultOk;
}

int32_t CameraLink::SetBitRate(int32_t rate) {
  bitRate = rate;
  return kResultOk;
}

int32_t CameraLink::GetLinkType(int32_t* type) const {
  if (type) *type = linkType;
  return kResultOk;
}

int32_t CameraLink::Open(bool open) {
  lastResult = kResultOk;
  if (!open) {
    if (isOpen == 0) return kResultOk;
    int32_t result = control ? control->OpenLink(false) : kResultNoControlObject;
    // The link counts as closed either way; the control and its window go with it, so that a
    // later opening starts from nothing.
    ReleaseControl();
    isOpen = 0;
    lastResult = result;
    return result;
  }

  if (isOpen == 1) return kResultOk;
  if (linkType == kLinkAuto) {
    linkType = kLinkSerial;
    if (Open(true) == kResultOk) return kResultOk;
    linkType = kLinkUsb;
    if (Open(true) == kResultOk) return kResultOk;
    linkType = kLinkAuto;
    return lastResult;
  }
  lastResult = OpenControl();
  if (lastResult == kResultOk) isOpen = 1;
  return lastResult;
}

int32_t CameraLink::OpenControl() {
  control = NewObject<CCamComp>();
  if (control == nullptr) return kResultNoControlObject;
  const char* classId = ControlClassForLinkType(linkType);
  if (classId != nullptr) control->SetClassId(classId);

  hostWindow = NewObject<LinkHostWindow>();
  if (hostWindow == nullptr || !hostWindow->Create()) {
    delete hostWindow;
    hostWindow = nullptr;
    delete control;
    control = nullptr;
    return kResultNoHostWindow;
  }

  if (!control->CreateControl(hostWindow, kWindowStyleChild, LinkRect{}, 1)) {
    ReleaseControl();
    return kResultControlNotCreated;
  }

  int32_t result = kResultOk;
  if ((linkType == kLinkSerial || linkType == kLinkPort) && port != 0)
    result = SetNumberProperty(kPropertyPort, port);
  if (result == kResultOk && linkType == kLinkSerial && bitRate != 0)
    result = SetNumberProperty(kPropertyBitRate, bitRate);
  if (result == kResultOk) result = control->OpenLink(true);
  if (result != kResultOk) ReleaseControl();
  return result;
}

int32_t CameraLink::SetNumberProperty(uint32_t key, int32_t value) {
  PropertyRecord record{};
  record.key = key;
  record.type = kPropertyNumber;
  record.value.number = value;
  return control->SetProperty(&record);
}

void CameraLink::ReleaseControl() {
  // Destroying the host window takes the control's window with it; a handle that is no longer
  // valid is dropped so that only live windows are destroyed.
  if (hostWindow != nullptr) {
    if (CLinkWnd::IsWindow(hostWindow->GetSafeHwnd())) {
      hostWindow->DestroyWindow();  // releases the host window object too
    } else {
      hostWindow->Detach();
      delete hostWindow;
    }
    hostWindow = nullptr;
  }
  if (control != nullptr) {
    if (CLinkWnd::IsWindow(control->GetSafeHwnd())) control->DestroyWindow();
    else control->Detach();
    delete control;
    control = nullptr;
  }
}

template <class Call>
int32_t CameraLink::Forward(Call call) {
  lastResult = kResultOk;
  lastResult = control ? call(*control) : kResultNoControlObject;
  return lastResult;
}

// Each method of the link's list goes to the control wrapper's method of the same name.
#define FWL_LINK_METHOD(name, number, parameters, arguments)      \
  int32_t CameraLink::name parameters {                            \
    return Forward([&](CCamComp& c) { return c.name arguments; }); \
  }
QV_CAMLINK_METHODS(FWL_LINK_METHOD)
#undef FWL_LINK_METHOD

}  // namespace fwl
