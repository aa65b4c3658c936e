// CCamComp: the window that hosts one link control. It keeps the class identifier of the
// control it will host, creates the control through the control registry, and forwards every
// method call to it by dispatch id.
#pragma once

#include <cstdint>
#include <memory>

#include "fwloader/link/link_control.h"
#include "fwloader/link/link_window.h"

namespace fwl {

class CCamComp : public CLinkWnd {
 public:
  static constexpr size_t kClassIdBytes = 64;

  CCamComp() = default;
  ~CCamComp() override;

  // Stores the class identifier of the control to create; false when it does not fit.
  bool SetClassId(const char* classId);
  const char* GetClassId() const { return m_szClassId; }

  // Creates the control of the stored class as a child of parent. False when no control of
  // that class can be made or the window cannot be created.
  bool CreateControl(CLinkWnd* parent, uint32_t style, const LinkRect& rect, uint32_t id);
  bool HasControl() const { return m_pControl != nullptr; }
  // Destroys the control's window and releases the control.
  bool DestroyWindow() override;

  // The control's methods, by dispatch id (their definitions are made from the link's list of
  // methods, common/camlink_methods.h). Without a control each returns -200005.
  int32_t OpenLink(bool open);
  int32_t QueryClockFlag(bool* flag);
  int32_t ReadIdentity(uint32_t* words);
  int32_t ReadStatusRecord(uint32_t* words);
  int32_t GetProperty(int32_t key, PropertyRecord** record);
  int32_t SetProperty(const PropertyRecord* record);
  int32_t CommitProperty(const PropertyRecord* record);
  int32_t ResetProperty(int32_t key, bool value);
  int32_t StartCapture(int32_t mode, int32_t* value);
  int32_t CaptureControl(int32_t mode, int32_t value);
  int32_t ListStoredObjects(void* filter, int32_t* count, ObjectSpec** objects);
  int32_t ReadObjectInfo(const ObjectSpec* object, uint32_t* words);
  int32_t DeleteObject(const ObjectSpec* object);
  int32_t ReadThumbnailData(int32_t kind, const ObjectSpec* object, int32_t* length, uint8_t** data,
                            int32_t flags);
  int32_t ListNewObjects(int32_t* count, ObjectSpec** objects);
  int32_t PrepareFolder(const ObjectSpec* folder);
  int32_t PlaceInFolder(const ObjectSpec* folder, int32_t count, const ObjectSpec* objects);
  int32_t GetClock(ClockRecord* clock);
  int32_t SetClock(const ClockRecord* clock);
  int32_t SendClosingValue(int32_t value);
  int32_t ListExtraObjects(int32_t* count, ObjectSpec** objects);
  int32_t ApplyToObject(const ObjectSpec* object, int32_t value);
  int32_t Exchange(int32_t requestLength, const uint8_t* request, int32_t* replyLength,
                   uint8_t* reply);

 private:
  int32_t InvokeHelper(int32_t dispatchId, const DispatchArg* args, size_t count);
  // Calls the control's method dispatchId with the arguments wrapped as DispatchArgs.
  template <int32_t dispatchId, class... Args>
  int32_t Dispatch(Args... arguments);

  char m_szClassId[kClassIdBytes] = {};
  std::unique_ptr<ILinkControl> m_pControl;
};

}  // namespace fwl
