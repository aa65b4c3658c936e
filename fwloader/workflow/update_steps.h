// The steps of an update that do not talk to the user: the chosen file checked against the
// camera, the four files loaded, the four files written. RunUpdate asks its questions around
// them; camctl's update runs them without asking.
#pragma once

#include <cstdint>
#include <string>

#include "fwloader/session/camera_session.h"
#include "fwloader/workflow/file_set.h"

namespace fwl {

// What the update makes of a chosen firmware file on a camera of a model and version.
enum class FileVerdict : int32_t {
  kAccepted,
  kInvalidName,  // the name does not follow the firmware name's pattern
  kWrongModel,   // the file is for the other model
  kSameVersion,  // the camera already has this version (a question, not a refusal)
};
// Lower-cases path in place (AnalyseFirmwareName) and fills *name; cameraVersion is the
// camera's four version characters (VersionCharacters), of which the last three are compared.
FileVerdict CheckChosenFile(char* path, int32_t modelCode, const char (&cameraVersion)[4],
                            FirmwareName* name);
// The dialog that tells a verdict and its selector (kAccepted has none: kFileCheck, -1).
MessageDialog VerdictDialog(FileVerdict verdict, int16_t* selector);

// One file of the set read whole, its name's letter case found on disk (FindFileIgnoringCase
// with the path as chosen): null when it is missing, ambiguous (*conflict then quotes two of
// the spellings), empty or unreadable. *resolved is the path on disk when one was found.
uint8_t* ReadSetFile(const char* name, const std::string& chosen, uint32_t* length,
                     std::string* resolved, std::string* conflict);

// The four loaded files, in load order.
struct FileSetBlocks {
  const uint8_t* data[4] = {};
  uint32_t length[4] = {};
};
// The four files written to the camera paths of firmware's model and version, through the
// session's upload (progress context: the 32-bit file number).
UploadReport WriteFileSet(CCameraSession& session, const FirmwareName& firmware,
                          const FileSetBlocks& files, ProgressCallback progress,
                          const UploadObserver& observer = {});

}  // namespace fwl
