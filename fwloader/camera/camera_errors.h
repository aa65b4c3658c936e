// The camera layer's error model. An operation leaves an internal code (1 to 93) in
// pendingError; a result of the link or of a protocol request goes through InternalCodeFor-
// LinkResult first. The entry points hand the caller the public 16-bit code of PublicCodeFor.
#pragma once

#include <cstdint>

namespace fwl::cam {

// Internal codes the layer raises itself.
constexpr int32_t kErrNone = 0;
constexpr int32_t kErrModelMismatch = 1;      // the model text names neither model, or another one
constexpr int32_t kErrStatusUnreadable = 2;   // IsReady could not read the status record
constexpr int32_t kErrNoCard = 3;             // IsReady: no memory card
constexpr int32_t kErrCardRefused = 4;        // IsReady: status word 1 below 1
constexpr int32_t kErrNameTooLong = 5;        // a name longer than 63 characters
constexpr int32_t kErrNoName = 6;
constexpr int32_t kErrNoConnection = 7;       // an entry point got no connection record
constexpr int32_t kErrNoPath = 11;
constexpr int32_t kErrNoData = 13;
constexpr int32_t kErrNoProgress = 15;
constexpr int32_t kErrNoInfoOutput = 17;      // GetCameraInfo got neither output
constexpr int32_t kErrNoStatusOutput = 19;    // GetCameraStatus got neither output
constexpr int32_t kErrNoVersion = 21;
constexpr int32_t kErrWrongVersion = 25;
constexpr int32_t kErrBadLinkKind = 28;
constexpr int32_t kErrNoSuchObject = 67;      // no object matches the path; no such file on the card
constexpr int32_t kErrBadFileName = 69;       // not a valid 8.3 name
constexpr int32_t kErrBadFolderName = 70;
constexpr int32_t kErrBadPictureData = 71;    // picture data that cannot be interpreted
constexpr int32_t kErrOutOfMemory = 88;
constexpr int32_t kErrNoNewPicture = 89;      // TakePicture: no new picture appeared in time
constexpr int32_t kErrNotSupported = 90;      // no such operation, or nothing usable in the answer
constexpr int32_t kErrBadReply = 91;          // a reply field that cannot be used
// Codes that come from link results (InternalCodeForLinkResult), with the link's cause.
constexpr int32_t kErrLinkBadArgument = 68;   // the control refused an argument
constexpr int32_t kErrLinkDataError = 72;     // a reply of another protocol, or a refused method
constexpr int32_t kErrNoControlObject = 73;   // no control wrapper
constexpr int32_t kErrControlNotCreated = 74; // the control could not be created
constexpr int32_t kErrNoHostWindow = 75;      // no host window
constexpr int32_t kErrLinkNoPort = 76;        // the port cannot be opened
constexpr int32_t kErrLinkPortBusy = 77;      // the port is in use by another program
constexpr int32_t kErrLinkOutOfMemory = 78;   // the control had no memory
constexpr int32_t kErrLinkNotOpen = 79;       // a method called on a closed link
constexpr int32_t kErrLinkTimeout = 80;       // no reply after every retransmission
constexpr int32_t kErrLinkPeerGone = 81;      // the camera closed or hung up the line
constexpr int32_t kErrLinkNoCamera = 82;      // a search found no camera
constexpr int32_t kErrLinkBadFrames = 83;     // frames kept failing their check
constexpr int32_t kErrLinkFault = 84;         // the control's code -100039, which ours never send
constexpr int32_t kErrLinkCardError = 85;     // the card could not be read or written
constexpr int32_t kErrLinkUnknown = 86;       // a link code of no other row: communication error
constexpr int32_t kErrLinkOther = 87;         // the control's other failures
constexpr int32_t kErrCancelled = 92;
constexpr int32_t kErrListShort = 94;    // a listing ended short of what the camera announced
constexpr int32_t kErrListTooLong = 95;  // a listing went on past the most entries taken

// Public results of the entry points.
constexpr int16_t kCamOk = 0;
constexpr int16_t kCamBadArgument = -1000;    // missing or invalid argument, bad name, codes 5..70
constexpr int16_t kCamNotReady = -1002;       // the camera status could not be read
constexpr int16_t kCamWrongModel = -1003;
constexpr int16_t kCamCancelled = -1004;      // the progress callback stopped the transfer
constexpr int16_t kCamCommunication = -1006;
constexpr int16_t kCamOutOfMemory = -1011;
constexpr int16_t kCamNotOpen = -1013;        // the connection record is not open
constexpr int16_t kCamAlreadyOpen = -1016;
constexpr int16_t kCamWrongVersion = -1019;
constexpr int16_t kCamNoControl = -1020;      // control or host window missing, unsupported, bad reply
constexpr int16_t kCamCardRefused = -1022;    // link result -100006, or status word 1 below 1
constexpr int16_t kCamNoCard = -1027;
constexpr int16_t kCamDataError = -1028;      // a reply that cannot be interpreted
constexpr int16_t kCamInternal = -10000;      // an internal code outside the table

// The internal code for a result of the link, a link control or a protocol request.
int32_t InternalCodeForLinkResult(int32_t linkResult);
// The public code for an internal code; 0 for 0. Codes outside 0..95 (negative ones included)
// give kCamInternal.
int16_t PublicCodeFor(int32_t internalCode);

}  // namespace fwl::cam
