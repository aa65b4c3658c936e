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

int32_t CameraLink::OpenLink(bool open) {
  return Forward([&](CCamComp& c) { return c.OpenLink(open); });
}
int32_t CameraLink::QueryClockFlag(bool* flag) {
  return Forward([&](CCamComp& c) { return c.QueryClockFlag(flag); });
}
int32_t CameraLink::ReadIdentity(uint32_t* words) {
  return Forward([&](CCamComp& c) { return c.ReadIdentity(words); });
}
int32_t CameraLink::ReadStatusRecord(uint32_t* words) {
  return Forward([&](CCamComp& c) { return c.ReadStatusRecord(words); });
}
int32_t CameraLink::GetProperty(int32_t key, PropertyRecord** record) {
  return Forward([&](CCamComp& c) { return c.GetProperty(key, record); });
}
int32_t CameraLink::SetProperty(const PropertyRecord* record) {
  return Forward([&](CCamComp& c) { return c.SetProperty(record); });
}
int32_t CameraLink::CommitProperty(const PropertyRecord* record) {
  return Forward([&](CCamComp& c) { return c.CommitProperty(record); });
}
int32_t CameraLink::ResetProperty(int32_t key, bool value) {
  return Forward([&](CCamComp& c) { return c.ResetProperty(key, value); });
}
int32_t CameraLink::StartCapture(int32_t mode, int32_t* value) {
  return Forward([&](CCamComp& c) { return c.StartCapture(mode, value); });
}
int32_t CameraLink::CaptureControl(int32_t mode, int32_t value) {
  return Forward([&](CCamComp& c) { return c.CaptureControl(mode, value); });
}
int32_t CameraLink::ListStoredObjects(void* filter, int32_t* count, ObjectSpec** objects) {
  return Forward([&](CCamComp& c) { return c.ListStoredObjects(filter, count, objects); });
}
int32_t CameraLink::ReadObjectInfo(const ObjectSpec* object, uint32_t* words) {
  return Forward([&](CCamComp& c) { return c.ReadObjectInfo(object, words); });
}
int32_t CameraLink::DeleteObject(const ObjectSpec* object) {
  return Forward([&](CCamComp& c) { return c.DeleteObject(object); });
}
int32_t CameraLink::ReadThumbnailData(int32_t kind, const ObjectSpec* object, int32_t* length,
                                      uint8_t** data, int32_t flags) {
  return Forward([&](CCamComp& c) { return c.ReadThumbnailData(kind, object, length, data, flags); });
}
int32_t CameraLink::ListNewObjects(int32_t* count, ObjectSpec** objects) {
  return Forward([&](CCamComp& c) { return c.ListNewObjects(count, objects); });
}
int32_t CameraLink::PrepareFolder(const ObjectSpec* folder) {
  return Forward([&](CCamComp& c) { return c.PrepareFolder(folder); });
}
int32_t CameraLink::PlaceInFolder(const ObjectSpec* folder, int32_t count, const ObjectSpec* objects) {
  return Forward([&](CCamComp& c) { return c.PlaceInFolder(folder, count, objects); });
}
int32_t CameraLink::GetClock(ClockRecord* clock) {
  return Forward([&](CCamComp& c) { return c.GetClock(clock); });
}
int32_t CameraLink::SetClock(const ClockRecord* clock) {
  return Forward([&](CCamComp& c) { return c.SetClock(clock); });
}
int32_t CameraLink::SendClosingValue(int32_t value) {
  return Forward([&](CCamComp& c) { return c.SendClosingValue(value); });
}
int32_t CameraLink::ListExtraObjects(int32_t* count, ObjectSpec** objects) {
  return Forward([&](CCamComp& c) { return c.ListExtraObjects(count, objects); });
}
int32_t CameraLink::ApplyToObject(const ObjectSpec* object, int32_t value) {
  return Forward([&](CCamComp& c) { return c.ApplyToObject(object, value); });
}
int32_t CameraLink::Exchange(int32_t requestLength, const uint8_t* request, int32_t* replyLength,
                             uint8_t* reply) {
  return Forward([&](CCamComp& c) { return c.Exchange(requestLength, request, replyLength, reply); });
}

}  // namespace fwl
