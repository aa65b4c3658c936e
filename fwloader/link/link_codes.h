// The link's own result codes: 0 for success, a negative code when the link could not reach its
// control. Every other negative code a link method returns comes from the control unchanged.
#pragma once

#include <cstdint>

namespace fwl {

constexpr int32_t kResultOk = 0;
constexpr int32_t kResultNoControlObject = -200003;      // no control wrapper
constexpr int32_t kResultNoHostWindow = -200004;         // no host window
constexpr int32_t kResultControlNotCreated = -200005;    // the control could not be created

}  // namespace fwl
