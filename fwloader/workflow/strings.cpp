/*
 * Keeps every text of the program in a fixed table of id and text pairs, and answers LoadString by
 * searching it in order. The ids are the constants of strings.h. An id with no entry, including 0
 * (MessageStringId's "no string"), gives null, so callers must check before showing the result.
 * Texts are string literals with static storage, so the returned pointer stays valid for the whole
 * run.
 */
#include "fwloader/workflow/strings.h"

namespace fwl {
namespace {

// One text of the table, keyed by a strings.h id.
struct StringEntry {
  uint32_t id;
  const char* text;
};

// Trailing spaces belong to the texts.
constexpr StringEntry kStrings[] = {
    {kStrDocumentType,
     "ORVIK QV410/QV460 Camera Update Software\nMirn\nMirn Document\n\n\nMirn.Document\nMirn Document"},
    {kStrTitle, "ORVIK QV410/QV460 Camera Update Software"},
    {kStrSameVersion, "\nSelected firmware matches camera version."},
    {kStrNotFoundExit,
     "Camera can not be found.\nPlease exit, and turn off the camera. Then turn it back on, and "
     "verify that it is properly connected."},
    {kStrNotFoundRetry,
     "Camera can not be found.\nPlease turn off the camera. Then turn it back on, and verify that "
     "it is properly connected."},
    {kStrNoCard,
     "Memory card is not inserted in the camera.\nPlease insert the memory card into the camera."},
    {kStrUpdateFailed,
     "Camera update failed. Quit and follow the \"Preparing to Update the Firmware\" in the ReadMe "
     "file. "},
    {kStrFileFilter, "Firmware Files (*.bin)   |*.bin||  "},
    {kStrFileNotFound, "File not found error!"},
    {kStrSelectionCanceled, "File selection was canceled !"},
    {kStrSelectPort, "Select the communication port. "},
    {kStrCameraId, "Camera ID"},
    {kStrFirmwareVersion, "Firmware Version"},
    {kStrWrongFile, "\nSelected file is wrong.\nTo select correct file, click Continue button."},
    {kStrFilesWritten,
     "Firmware upgrade files have been written to your camera memory card.\nFor instructions on "
     "completing the update procedure see the Update ReadMe section \"Running the Update Software "
     "on the Camera\"."},
    {kStrSearching, "Searching for ORVIK Lumavista QV410/QV460 Camera ..."},
    {kStrInvalidFile, "Invalid firmware file !"},
    {kStrNotEnoughFiles, "There aren't enough firmware files !"},
    {kStrAppTitle, "ORVIK QV410/QV460 Camera Update Software"},
};

}  // namespace

// The first entry with a matching id wins. kStrTitle and kStrAppTitle are separate ids that happen
// to share one text.
const char* LoadString(uint32_t id) {
  for (const StringEntry& entry : kStrings)
    if (entry.id == id) return entry.text;
  return nullptr;
}

}  // namespace fwl
