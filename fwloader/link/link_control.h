// The seam between the PC program and a link control: controls are created by class identifier
// and called by dispatch id, with 32-bit integers, booleans and pointers into the caller's memory
// as arguments. Every method returns 0 or a negative code. Arrays and records that a method hands
// back are allocated with malloc and released by the caller with free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/camlink_methods.h"
#include "common/fourcc.h"

namespace fwl {

// Dispatch ids of the control methods: kDispOpenLink = 11 ... kDispExchange = 46, made from the
// link's one list of methods (common/camlink_methods.h, which gives each method's arguments).
// Our controls carry them as the wire's method numbers.
enum : int32_t {
#define FWL_DISPATCH_ID(name, number, parameters, arguments) kDisp##name = number,
  QV_CAMLINK_METHODS(FWL_DISPATCH_ID)
#undef FWL_DISPATCH_ID
};

// One argument of a method call.
struct DispatchArg {
  enum Kind : uint8_t { kInt, kBool, kPointer } kind = kInt;
  int32_t value = 0;
  void* pointer = nullptr;

  static DispatchArg Int(int32_t v) { return {kInt, v, nullptr}; }
  static DispatchArg Bool(bool v) { return {kBool, v ? 1 : 0, nullptr}; }
  static DispatchArg Ptr(void* p) { return {kPointer, 0, p}; }
};

// A camera property: key (four-character code), type, value from offset 8. Integers, 16.16
// fixed-point numbers and enumeration values (small numbers or four-character codes) all travel
// in the number field.
constexpr uint32_t kPropertyNumber = 1;
constexpr uint32_t kPropertyFixed = 3;        // 16.16 fixed point
constexpr uint32_t kPropertyText = 8;
constexpr uint32_t kPropertyEnumeration = 9;
constexpr size_t kPropertyTextBytes = 64;
struct PropertyRecord {
  uint32_t key;
  uint32_t type;  // kPropertyNumber, kPropertyFixed, kPropertyText or kPropertyEnumeration
  union {
    int32_t number;
    char text[kPropertyTextBytes];  // ends with a zero byte
  } value;
};
static_assert(offsetof(PropertyRecord, value) == 8);
static_assert(sizeof(PropertyRecord) == 72);

// Property keys the link itself uses. The port and the rate belong to the control: it keeps them
// for its next opening and answers for the line in use.
constexpr uint32_t kPropertyPort = qv::FourCC("cmpt");       // the port to use
constexpr uint32_t kPropertyBitRate = qv::FourCC("baud");    // the rate to use
constexpr uint32_t kPropertyPortInUse = qv::FourCC("cmpc");  // the port in use
constexpr uint32_t kPropertyModel = qv::FourCC("camf");      // the model name

// An object on the card: two words, then the location "2:" + card path (+ file name); a
// folder's location ends with '/'.
constexpr size_t kObjectLocationBytes = 64;
struct ObjectSpec {
  uint16_t word1;
  uint16_t word2;
  char location[kObjectLocationBytes];
};
static_assert(sizeof(ObjectSpec) == 68);
static_assert(offsetof(ObjectSpec, location) == 4);

// The camera's clock as the clock methods carry it: six 32-bit fields.
struct ClockRecord {
  int32_t year, month, day, hour, minute, second;
};
static_assert(sizeof(ClockRecord) == 24);

// Records read by ReadIdentity and ReadStatusRecord: 32-bit words (layouts in docs/wire.md).
constexpr size_t kIdentityWords = 64;
constexpr size_t kStatusWords = 64;

// A link control.
class ILinkControl {
 public:
  virtual ~ILinkControl() = default;
  // Calls the method with that dispatch id; 0 or a negative code.
  virtual int32_t Invoke(int32_t dispatchId, const DispatchArg* args, size_t count) = 0;
};

// The class identifiers of our three controls.
inline constexpr const char kSerialControlClass[] = "{51A7C0DE-0410-4460-9C01-000000000001}";
inline constexpr const char kPortControlClass[] = "{51A7C0DE-0410-4460-9C01-000000000002}";
inline constexpr const char kUsbControlClass[] = "{51A7C0DE-0410-4460-9C01-000000000003}";

// The control registry: a control class is created by its class identifier. The link layer
// names no control class; the program registers the controls it carries at start-up.
using ControlFactory = std::function<std::unique_ptr<ILinkControl>()>;
void RegisterControlClass(const std::string& classId, ControlFactory factory);
void UnregisterControlClass(const std::string& classId);
// Null when no class of that identifier is registered or the factory failed.
std::unique_ptr<ILinkControl> CreateControl(const std::string& classId);

}  // namespace fwl
