#include "fwloader/camera/camera_errors.h"

namespace fwl::cam {

int32_t InternalCodeForLinkResult(int32_t linkResult) {
  switch (linkResult) {
    case 0: return kErrNone;
    case -100002: return 2;
    case -100006: return 4;
    case -100007: return 76;
    case -100008: return 77;
    case -100009: return 78;
    case -100012:
    case -100013: return 79;
    case -100014: return 68;
    case -100015: return 71;
    case -100016: return 80;
    case -100018: return 81;
    case -100019: return 82;
    case -100021: return 67;
    case -100022: return 69;
    case -100023: return 72;
    case -100038: return 83;
    case -100039: return 84;
    case -100040: return 85;
    case -101004:
    case -101005: return 72;
    case -100001:
    case -100003:
    case -100004:
    case -100005:
    case -100010:
    case -100011:
    case -100017:
    case -100020:
    case -100024: return 87;
    case -200001: return kErrCancelled;
    case -200002: return kErrNotSupported;
    case -200003: return 73;
    case -200004: return 75;
    case -200005: return 74;
    default: break;
  }
  if (linkResult <= -100025 && linkResult >= -100031) return 71;
  if (linkResult <= -100032 && linkResult >= -100037) return 87;
  return kErrLinkUnknown;
}

int16_t PublicCodeFor(int32_t internalCode) {
  switch (internalCode) {
    case 0: return kCamOk;
    case kErrModelMismatch: return kCamWrongModel;
    case kErrStatusUnreadable: return kCamNotReady;
    case kErrNoCard: return kCamNoCard;
    case kErrCardRefused: return kCamCardRefused;
    case kErrWrongVersion: return kCamWrongVersion;
    case 71:
    case 72: return kCamDataError;
    case 73:
    case 74:
    case 75:
    case 90:
    case 91:
    case 93: return kCamNoControl;
    case 78:
    case 88: return kCamOutOfMemory;
    case 92: return kCamCancelled;
    default: break;
  }
  if (internalCode >= 5 && internalCode <= 70) return kCamBadArgument;
  if ((internalCode >= 76 && internalCode <= 87) || internalCode == 89) return kCamCommunication;
  return kCamInternal;
}

}  // namespace fwl::cam
