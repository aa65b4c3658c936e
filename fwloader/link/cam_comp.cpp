#include "fwloader/link/cam_comp.h"

#include <cstring>

#include "fwloader/link/link_codes.h"

namespace fwl {

namespace {
void* In(const void* pointer) { return const_cast<void*>(pointer); }
}  // namespace

CCamComp::~CCamComp() = default;

bool CCamComp::SetClassId(const char* classId) {
  if (classId == nullptr || std::strlen(classId) >= sizeof m_szClassId) return false;
  std::memcpy(m_szClassId, classId, std::strlen(classId) + 1);
  return true;
}

bool CCamComp::CreateControl(CLinkWnd* parent, uint32_t style, const LinkRect& rect, uint32_t id) {
  if (m_pControl || parent == nullptr || !IsWindow(parent->GetSafeHwnd())) return false;
  std::unique_ptr<ILinkControl> control = fwl::CreateControl(m_szClassId);
  if (!control) return false;
  if (!CreateHandle(parent->GetSafeHwnd(), style, rect, id)) return false;
  m_pControl = std::move(control);
  return true;
}

bool CCamComp::DestroyWindow() {
  bool destroyed = CLinkWnd::DestroyWindow();
  m_pControl.reset();
  return destroyed;
}

int32_t CCamComp::InvokeHelper(int32_t dispatchId, const DispatchArg* args, size_t count) {
  if (!m_pControl) return kResultControlNotCreated;
  return m_pControl->Invoke(dispatchId, args, count);
}

int32_t CCamComp::OpenLink(bool open) {
  const DispatchArg args[] = {DispatchArg::Bool(open)};
  return InvokeHelper(kDispOpenLink, args, 1);
}

int32_t CCamComp::QueryClockFlag(bool* flag) {
  const DispatchArg args[] = {DispatchArg::Ptr(flag)};
  return InvokeHelper(kDispQueryClockFlag, args, 1);
}

int32_t CCamComp::ReadIdentity(uint32_t* words) {
  const DispatchArg args[] = {DispatchArg::Ptr(words)};
  return InvokeHelper(kDispReadIdentity, args, 1);
}

int32_t CCamComp::ReadStatusRecord(uint32_t* words) {
  const DispatchArg args[] = {DispatchArg::Ptr(words)};
  return InvokeHelper(kDispReadStatusRecord, args, 1);
}

int32_t CCamComp::GetProperty(int32_t key, PropertyRecord** record) {
  const DispatchArg args[] = {DispatchArg::Int(key), DispatchArg::Ptr(record)};
  return InvokeHelper(kDispGetProperty, args, 2);
}

int32_t CCamComp::SetProperty(const PropertyRecord* record) {
  const DispatchArg args[] = {DispatchArg::Ptr(In(record))};
  return InvokeHelper(kDispSetProperty, args, 1);
}

int32_t CCamComp::CommitProperty(const PropertyRecord* record) {
  const DispatchArg args[] = {DispatchArg::Ptr(In(record))};
  return InvokeHelper(kDispCommitProperty, args, 1);
}

int32_t CCamComp::ResetProperty(int32_t key, bool value) {
  const DispatchArg args[] = {DispatchArg::Int(key), DispatchArg::Bool(value)};
  return InvokeHelper(kDispResetProperty, args, 2);
}

int32_t CCamComp::StartCapture(int32_t mode, int32_t* value) {
  const DispatchArg args[] = {DispatchArg::Int(mode), DispatchArg::Ptr(value)};
  return InvokeHelper(kDispStartCapture, args, 2);
}

int32_t CCamComp::CaptureControl(int32_t mode, int32_t value) {
  const DispatchArg args[] = {DispatchArg::Int(mode), DispatchArg::Int(value)};
  return InvokeHelper(kDispCaptureControl, args, 2);
}

int32_t CCamComp::ListStoredObjects(void* filter, int32_t* count, ObjectSpec** objects) {
  const DispatchArg args[] = {DispatchArg::Ptr(filter), DispatchArg::Ptr(count),
                              DispatchArg::Ptr(objects)};
  return InvokeHelper(kDispListStoredObjects, args, 3);
}

int32_t CCamComp::ReadObjectInfo(const ObjectSpec* object, uint32_t* words) {
  const DispatchArg args[] = {DispatchArg::Ptr(In(object)), DispatchArg::Ptr(words)};
  return InvokeHelper(kDispReadObjectInfo, args, 2);
}

int32_t CCamComp::DeleteObject(const ObjectSpec* object) {
  const DispatchArg args[] = {DispatchArg::Ptr(In(object))};
  return InvokeHelper(kDispDeleteObject, args, 1);
}

int32_t CCamComp::ReadThumbnailData(int32_t kind, const ObjectSpec* object, int32_t* length,
                                    uint8_t** data, int32_t flags) {
  const DispatchArg args[] = {DispatchArg::Int(kind), DispatchArg::Ptr(In(object)),
                              DispatchArg::Ptr(length), DispatchArg::Ptr(data),
                              DispatchArg::Int(flags)};
  return InvokeHelper(kDispReadThumbnailData, args, 5);
}

int32_t CCamComp::ListNewObjects(int32_t* count, ObjectSpec** objects) {
  const DispatchArg args[] = {DispatchArg::Ptr(count), DispatchArg::Ptr(objects)};
  return InvokeHelper(kDispListNewObjects, args, 2);
}

int32_t CCamComp::PrepareFolder(const ObjectSpec* folder) {
  const DispatchArg args[] = {DispatchArg::Ptr(In(folder))};
  return InvokeHelper(kDispPrepareFolder, args, 1);
}

int32_t CCamComp::PlaceInFolder(const ObjectSpec* folder, int32_t count, const ObjectSpec* objects) {
  const DispatchArg args[] = {DispatchArg::Ptr(In(folder)), DispatchArg::Int(count),
                              DispatchArg::Ptr(In(objects))};
  return InvokeHelper(kDispPlaceInFolder, args, 3);
}

int32_t CCamComp::GetClock(ClockRecord* clock) {
  const DispatchArg args[] = {DispatchArg::Ptr(clock)};
  return InvokeHelper(kDispGetClock, args, 1);
}

int32_t CCamComp::SetClock(const ClockRecord* clock) {
  const DispatchArg args[] = {DispatchArg::Ptr(In(clock))};
  return InvokeHelper(kDispSetClock, args, 1);
}

int32_t CCamComp::SendClosingValue(int32_t value) {
  const DispatchArg args[] = {DispatchArg::Int(value)};
  return InvokeHelper(kDispSendClosingValue, args, 1);
}

int32_t CCamComp::ListExtraObjects(int32_t* count, ObjectSpec** objects) {
  const DispatchArg args[] = {DispatchArg::Ptr(count), DispatchArg::Ptr(objects)};
  return InvokeHelper(kDispListExtraObjects, args, 2);
}

int32_t CCamComp::ApplyToObject(const ObjectSpec* object, int32_t value) {
  const DispatchArg args[] = {DispatchArg::Ptr(In(object)), DispatchArg::Int(value)};
  return InvokeHelper(kDispApplyToObject, args, 2);
}

int32_t CCamComp::Exchange(int32_t requestLength, const uint8_t* request, int32_t* replyLength,
                           uint8_t* reply) {
  const DispatchArg args[] = {DispatchArg::Int(requestLength), DispatchArg::Ptr(In(request)),
                              DispatchArg::Ptr(replyLength), DispatchArg::Ptr(reply)};
  return InvokeHelper(kDispExchange, args, 4);
}

}  // namespace fwl
