#include "fwloader/link/cam_comp.h"

#include <cstring>

#include "fwloader/link/link_codes.h"

namespace fwl {

namespace {
// A forwarder's argument as the control receives it; the control only reads what an input
// pointer points at.
DispatchArg Arg(int32_t value) { return DispatchArg::Int(value); }
DispatchArg Arg(bool value) { return DispatchArg::Bool(value); }
template <class T>
DispatchArg Arg(T* pointer) {
  return DispatchArg::Ptr(const_cast<void*>(static_cast<const void*>(pointer)));
}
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

template <int32_t dispatchId, class... Args>
int32_t CCamComp::Dispatch(Args... arguments) {
  const DispatchArg args[] = {Arg(arguments)...};
  return InvokeHelper(dispatchId, args, sizeof...(Args));
}

// Each method of the link's list hands its arguments to the control under its dispatch id.
#define FWL_CAMCOMP_METHOD(name, number, parameters, arguments) \
  int32_t CCamComp::name parameters { return Dispatch<kDisp##name> arguments; }
QV_CAMLINK_METHODS(FWL_CAMCOMP_METHOD)
#undef FWL_CAMCOMP_METHOD

}  // namespace fwl
