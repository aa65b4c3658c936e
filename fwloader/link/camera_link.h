// CameraLink: the PC's one connection to the camera. Opening creates the link control of the
// chosen type inside a hidden host window, hands it the port and the rate and asks it to open;
// closing undoes all of that. Every request runs on an open link and leaves its outcome in
// lastResult.
#pragma once

#include <cstdint>

#include "fwloader/link/cam_comp.h"
#include "fwloader/link/link_control.h"
#include "fwloader/link/link_window.h"

namespace fwl {

constexpr int32_t kLinkAuto = 0;
constexpr int32_t kLinkSerial = 1;
constexpr int32_t kLinkPort = 2;
constexpr int32_t kLinkUsb = 3;

// The class identifier of the control for a link type; null for kLinkAuto and unknown types.
const char* ControlClassForLinkType(int32_t linkType);

class CameraLink {
 public:
  CameraLink() = default;
  CameraLink(const CameraLink&) = delete;
  CameraLink& operator=(const CameraLink&) = delete;
  // Releases the control and the host window if the link was never closed.
  virtual ~CameraLink();

  int32_t SetLinkType(int32_t type);
  int32_t SetPort(int32_t newPort);
  int32_t SetBitRate(int32_t rate);
  int32_t GetLinkType(int32_t* type) const;

  // Opens (true) or closes (false) the link; the result is also left in lastResult.
  int32_t Open(bool open);

  // The control's methods (their definitions are made from the link's list of methods,
  // common/camlink_methods.h): each clears lastResult, calls the control, and leaves the status
  // there. On a closed link they return -200003.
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

  int32_t lastResult = 0;
  CCamComp* control = nullptr;
  LinkHostWindow* hostWindow = nullptr;
  int32_t linkType = kLinkAuto;
  int32_t port = 0;
  int32_t bitRate = 0;
  int32_t isOpen = 0;

 private:
  int32_t OpenControl();
  int32_t SetNumberProperty(uint32_t key, int32_t value);
  // Destroys the host window and the control's window and deletes the wrapper.
  void ReleaseControl();
  template <class Call>
  int32_t Forward(Call call);
};

}  // namespace fwl
