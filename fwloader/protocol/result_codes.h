// Result codes of the command protocol, with the link's own beside them: 0 for success, a
// negative code otherwise. Every other negative code comes from the link control and is passed
// up unchanged.
#pragma once

#include <cstdint>

#include "common/camlink_codes.h"
#include "fwloader/link/link_codes.h"

namespace fwl {

constexpr int32_t kResultDestinationTooSmall = -100001;  // the file is longer than the destination
constexpr int32_t kResultOutOfMemory = -100009;          // a buffer, array or list not allocated
constexpr int32_t kResultNoReplyData = -100016;          // a read answered by empty replies only
constexpr int32_t kResultBadArgument = -100021;          // a name too long for its field, or no buffer
constexpr int32_t kResultNoSlash = -100022;              // a location without '/'
constexpr int32_t kResultBadReply = -100023;             // a reply shorter than what it announces
// A listing that ended short of the entries the camera announced, or one that went on past the
// most entries taken from a folder: the link's own codes for its object lists.
constexpr int32_t kResultListShort = qv::camlink::kLinkListShort;
constexpr int32_t kResultListTooLong = qv::camlink::kLinkListTooLong;
constexpr int32_t kResultCancelled = -200001;            // the progress callback returned 0
constexpr int32_t kResultBadKind = -200002;              // a file kind other than 'file' and 'audo'

}  // namespace fwl
