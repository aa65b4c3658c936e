/*
 * Turns the camera object's result codes into English sentences for the user. PublicSentence
 * covers a public code on its own. ErrorSentence first looks at the detail code for particular
 * public codes: refused setting values named through CheckedKey, name, path and folder rules,
 * port, list and picture-data errors. It falls back to PublicSentence for every pair it does not
 * name.
 */
#include <string>
#include <string_view>

#include "fwloader/camera/camera_errors.h"
#include "fwloader/session/camera_session.h"

namespace fwl {

const char* const kListingMayHoldMore =
    "The camera lists at most 341 files at once and listed that many: it may hold more, which were "
    "not listed and were left as they are.";

std::string PublicSentence(int16_t publicCode) {
  switch (publicCode) {
    case cam::kCamOk: return "Done.";
    case cam::kCamBadArgument: return "The camera object refused an argument of the request.";
    case cam::kCamNotReady: return "The camera's status could not be read.";
    case cam::kCamWrongModel:
      return "The camera is neither a QV410 nor a QV460, or not the model that was opened.";
    case cam::kCamCancelled: return "The transfer was cancelled.";
    case cam::kCamCommunication: return "Communication with the camera failed.";
    case cam::kCamOutOfMemory: return "There was not enough memory for the transfer.";
    case cam::kCamNotOpen: return "The connection to the camera is not open.";
    case cam::kCamAlreadyOpen: return "The connection to the camera is already open.";
    case cam::kCamWrongVersion: return "The camera object does not speak this interface version.";
    case cam::kCamNoControl: return "The camera cannot do this, or its link control is missing.";
    case cam::kCamCardRefused: return "The camera cannot use its memory card now.";
    case cam::kCamNoCard: return "There is no memory card in the camera.";
    case cam::kCamDataError: return "The camera's answer could not be interpreted.";
    case cam::kCamInternal: return "The camera object met an internal error.";
    default: break;
  }
  // An unlisted code still yields a sentence carrying its number, for example 99 gives "The camera
  // object reported the unknown result 99."
  return "The camera object reported the unknown result " + std::to_string(publicCode) + ".";
}

// Maps an internal code to the four-letter key of the setting it checked: 40..65 index the first
// table (26 entries) and 30..39 the second (10 entries), so 45 gives "aper". Any other code gives
// an empty view, which ErrorSentence takes as "no key". The ranges must stay in step with the
// table sizes.
std::string_view CheckedKey(int32_t internalCode) {
  static constexpr const char* kPictureAndCapture[] = {
      "flty", "smod", "xmod", "xcmp", "shut", "aper", "focus", "zpos", "wmod", "wbcr", "wbcg",
      "wbcb", "fdst", "mcap", "ssiz", "stim", "scpn", "bsiz", "bcpn", "bint", "tsiz", "tcpn",
      "tldy", "tcnt", "xmod", "xmod"};  // 40..65
  static constexpr const char* kInfo[] = {"vmod", "bttc", "btpd", "acpd", "irev",
                                          "rgnc", "ssdr", "pbbr", "pbtr", "pbgr"};  // 30..39
  if (internalCode >= 40 && internalCode <= 65) return kPictureAndCapture[internalCode - 40];
  if (internalCode >= 30 && internalCode <= 39) return kInfo[internalCode - 30];
  return {};
}

// Order matters: details 64 and 65 are caught before CheckedKey, which would map them to the
// generic "xmod is out of range" sentence.
std::string ErrorSentence(int16_t publicCode, int32_t detail) {
  if (publicCode == cam::kCamBadArgument) {
    if (detail == 64) return "The camera refused xmod 1: it cannot be used in burst mode (mcap 1).";
    if (detail == 65) return "The camera refused xmod 2: it cannot be used in burst mode (mcap 1).";
    // Every detail in 30..65 other than 64 and 65 ends here with a key sentence, so a named detail
    // below is reached only when its value lies outside those ranges; 29 and 66 sit just outside
    // them.
    if (std::string_view key = CheckedKey(detail); !key.empty())
      return "The camera refused the value of " + std::string(key) + ": it is out of range.";
    switch (detail) {
      case cam::kErrNameTooLong: return "The camera name is longer than 63 characters.";
      case cam::kErrNoName: return "The camera name is empty.";
      case 29: return "The time is outside the camera's clock (1997 to 2035).";
      case 66: return "The camera lists no files.";
      case cam::kErrNoSuchObject: return "There is no such file on the camera's card.";
      case cam::kErrLinkBadArgument: return "The camera refused the request for this object.";
      case cam::kErrBadFileName: return "The file name is not a valid 8.3 name.";
      case kErrNameLongerThanKept: return "The camera keeps a name of at most 31 characters.";
      case kErrNotPlainPath:
        return "The camera path holds an empty part, \".\" or \"..\", or a control character; it "
               "is not used.";
      case cam::kErrBadFolderName:
        return "A folder name has at most 8 characters, letters A to Z and digits only.";
      default: break;
    }
  }
  // Below this point only exact pairs of public code and detail get their own sentence; a known
  // detail under another public code falls through.
  if (publicCode == cam::kCamCommunication && detail == cam::kErrLinkPortBusy)
    return "The serial port is in use by another program.";
  if (publicCode == cam::kCamCommunication && detail == kErrSettingNotOfModel)
    return "The camera reports a setting value that this model does not have.";
  if (publicCode == cam::kCamCommunication && detail == cam::kErrNoNewPicture)
    return "No new picture appeared on the camera in time.";
  if (publicCode == cam::kCamDataError && detail == cam::kErrListShort)
    return "The camera's list ended before everything it announced: the list is incomplete.";
  if (publicCode == cam::kCamDataError && detail == cam::kErrListTooLong)
    return "The camera's list did not end within the most entries a list may hold.";
  if (publicCode == cam::kCamDataError && detail == cam::kErrBadPictureData)
    return "The picture's data could not be interpreted (not a picture of this camera?).";
  if (publicCode == cam::kCamNoControl && detail == cam::kErrNotSupported)
    return "The camera cannot do this, or answered with nothing usable.";
  // Also reached by a refused argument whose detail matched none of the cases above.
  return PublicSentence(publicCode);
}

}  // namespace fwl
