// What the three controls share: every method of the control interface carried as one request
// frame and its reply over a byte stream (marshalling in docs/wire.md).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/camlink.h"
#include "fwloader/link/link_control.h"

namespace fwl::controls {

// The line rate when none is set.
constexpr uint32_t kDefaultRate = 115200;

class RemoteControl : public ILinkControl {
 public:
  int32_t Invoke(int32_t dispatchId, const DispatchArg* args, size_t count) override;

 protected:
  // Finds and opens the stream to the camera and greets it (Hello); on success line_ is set and
  // portInUse_ / rateInUse_ tell what the link runs on.
  virtual int32_t Connect() = 0;
  // 'cmpt' and 'baud' belong to the control; each kind says which it takes.
  virtual bool TakesPort() const = 0;
  virtual bool TakesRate() const = 0;

  // Greets a camera on a fresh stream; 0 when it answers with our protocol.
  int32_t Hello(qv::camlink::ByteLink* line, const qv::camlink::LinkTiming& timing,
                uint32_t rate, uint32_t port);
  // Timing for probes during a search: a short wait, no retransmission.
  static qv::camlink::LinkTiming ProbeTiming(uint32_t rate);

  uint32_t port_ = 0;  // 'cmpt' as set: 0 lets the control search
  uint32_t rate_ = 0;  // 'baud' as set: 0 lets the control choose
  int32_t portInUse_ = 0;
  int32_t rateInUse_ = 0;
  std::unique_ptr<qv::camlink::ByteLink> line_;
  std::unique_ptr<qv::camlink::LinkClient> client_;

 private:
  // The handler of each method and the table that Invoke chooses them from (remote_control.cpp).
  struct Methods;

  int32_t OpenLink(bool open);
  int32_t Call(qv::camlink::Method method, const std::vector<uint8_t>& request, size_t expectedReply,
               std::vector<uint8_t>* reply, uint8_t* flags = nullptr);
  int32_t GetProperty(int32_t key, PropertyRecord** out);
  int32_t SetProperty(qv::camlink::Method method, const PropertyRecord* record);
  int32_t ListObjects(qv::camlink::Method method, int32_t* count, ObjectSpec** array);
};

}  // namespace fwl::controls
