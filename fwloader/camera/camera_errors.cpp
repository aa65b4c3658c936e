/*
 * Translates result codes in two stages. InternalCodeForLinkResult turns a result of the link, a
 * link control or a protocol request into the layer's internal code. PublicCodeFor turns an
 * internal code into the 16-bit result the entry points return. In both, a switch matches exact
 * codes first, and only unmatched codes reach the range tests, so a listed code wins over a range
 * that also covers it.
 */
#include "fwloader/camera/camera_errors.h"

#include "common/camlink_codes.h"
#include "fwloader/protocol/result_codes.h"

namespace fwl::cam {
namespace cl = qv::camlink;

// Link results come from the link and protocol layers (kResult...) and from the link control
// (kLink...); where both name a code, the case carries the control's name and the comment the
// layer's. Codes of the control interface that none of our controls send keep their numbers.
int32_t InternalCodeForLinkResult(int32_t linkResult) {
  // Exact matches come before the range tests below, so an explicitly listed negative code never
  // falls into a range.
  switch (linkResult) {
    case kResultOk: return kErrNone;
    case cl::kLinkNoCard: return kErrStatusUnreadable;
    case -100006: return kErrCardRefused;
    case cl::kLinkNoSuchPort: return kErrLinkNoPort;
    case cl::kLinkPortBusy: return kErrLinkPortBusy;
    case cl::kLinkOutOfMemory: return kErrLinkOutOfMemory;  // kResultOutOfMemory
    // Both of these results mean a call on a link that is not open, so they share kErrLinkNotOpen.
    case cl::kLinkNotOpen:
    case -100013: return kErrLinkNotOpen;
    case cl::kLinkBadArgument: return kErrLinkBadArgument;
    case -100015: return kErrBadPictureData;
    case cl::kLinkTimeout: return kErrLinkTimeout;  // kResultNoReplyData
    case cl::kLinkPeerGone: return kErrLinkPeerGone;
    case cl::kLinkNoCamera: return kErrLinkNoCamera;
    case cl::kLinkNoSuchObject: return kErrNoSuchObject;  // kResultBadArgument
    case kResultNoSlash: return kErrBadFileName;
    case cl::kLinkOtherProtocol: return kErrLinkDataError;  // kResultBadReply
    case cl::kLinkBadFrames: return kErrLinkBadFrames;
    case -100039: return kErrLinkFault;
    case cl::kLinkCardError: return kErrLinkCardError;
    case cl::kLinkListShort: return kErrListShort;
    case cl::kLinkListTooLong: return kErrListTooLong;
    // Both share kErrLinkDataError with kLinkOtherProtocol, so PublicCodeFor reports all three as
    // kCamDataError.
    case -101004:
    case cl::kLinkRefused: return kErrLinkDataError;
    case kResultDestinationTooSmall:
    case -100003:
    case -100004:
    case -100005:
    case -100010:
    case -100011:
    case -100017:
    case -100020:
    case -100024: return kErrLinkOther;
    case kResultCancelled: return kErrCancelled;
    case kResultBadKind: return kErrNotSupported;
    case kResultNoControlObject: return kErrNoControlObject;
    case kResultNoHostWindow: return kErrNoHostWindow;
    case kResultControlNotCreated: return kErrControlNotCreated;
    default: break;
  }
  // The two ranges only see codes the switch did not name. A code in neither range falls through
  // to kErrLinkUnknown.
  if (linkResult <= -100025 && linkResult >= -100031) return kErrBadPictureData;
  if (linkResult <= -100032 && linkResult >= -100037) return kErrLinkOther;
  // This becomes kCamCommunication in PublicCodeFor, since 86 lies in 76..87.
  return kErrLinkUnknown;
}

// Because the switch runs first, 78 (kErrLinkOutOfMemory) gives kCamOutOfMemory and not the
// communication range. 71 to 75 likewise never reach the ranges.
int16_t PublicCodeFor(int32_t internalCode) {
  switch (internalCode) {
    case kErrNone: return kCamOk;
    case kErrModelMismatch: return kCamWrongModel;
    case kErrStatusUnreadable: return kCamNotReady;
    case kErrNoCard: return kCamNoCard;
    case kErrCardRefused: return kCamCardRefused;
    case kErrWrongVersion: return kCamWrongVersion;
    case kErrBadPictureData:
    case kErrListShort:
    case kErrListTooLong:
    case kErrLinkDataError: return kCamDataError;
    case kErrNoControlObject:
    case kErrControlNotCreated:
    case kErrNoHostWindow:
    case kErrNotSupported:
    case kErrBadReply:
    case 93: return kCamNoControl;
    case kErrLinkOutOfMemory:
    case kErrOutOfMemory: return kCamOutOfMemory;
    case kErrCancelled: return kCamCancelled;
    default: break;
  }
  // Covers every code from 5 to 70 that the switch left unmatched. For example, kErrNoConnection
  // 7, kErrNoSuchObject 67 and kErrBadFileName 69 all become kCamBadArgument.
  if (internalCode >= 5 && internalCode <= kErrBadFolderName) return kCamBadArgument;
  // For example, kErrLinkTimeout 80 gives kCamCommunication, as does kErrNoNewPicture 89, which
  // lies outside the range.
  if ((internalCode >= kErrLinkNoPort && internalCode <= kErrLinkOther) ||
      internalCode == kErrNoNewPicture)
    return kCamCommunication;
  return kCamInternal;
}

}  // namespace fwl::cam
