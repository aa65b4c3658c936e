// Result codes of the link and the command protocol: 0 for success, a negative code otherwise.
// Every other negative code comes from the link control and is passed up unchanged.
#pragma once

#include <cstdint>

namespace fwl {

constexpr int32_t kResultOk = 0;
constexpr int32_t kResultDestinationTooSmall = -100001;  // the file is longer than the destination
constexpr int32_t kResultOutOfMemory = -100009;          // a buffer, array or list not allocated
constexpr int32_t kResultNoReplyData = -100016;          // a read answered by empty replies only
constexpr int32_t kResultBadArgument = -100021;          // a name too long for its field, or no buffer
constexpr int32_t kResultNoSlash = -100022;              // a location without '/'
constexpr int32_t kResultBadReply = -100023;             // a reply shorter than what it announces
constexpr int32_t kResultCancelled = -200001;            // the progress callback returned 0
constexpr int32_t kResultBadKind = -200002;              // a file kind other than 'file' and 'audo'
constexpr int32_t kResultNoControlObject = -200003;      // no control wrapper
constexpr int32_t kResultNoHostWindow = -200004;         // no host window
constexpr int32_t kResultControlNotCreated = -200005;    // the control could not be created

}  // namespace fwl
