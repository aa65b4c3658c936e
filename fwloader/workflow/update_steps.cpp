/*
 * Carries out the update steps that ask the user nothing. A chosen path is analysed and compared
 * with the camera's model and version, and the verdict is turned into a dialog and selector. Each
 * set file is read once its letter case is found on disk. The four blocks are then handed to the
 * session's upload under their camera paths. CheckChosenFile fills the FirmwareName that
 * BuildLocalNames and WriteFileSet later depend on.
 */
#include "fwloader/workflow/update_steps.h"

#include <cstdio>
#include <cstring>

namespace fwl {

FileVerdict CheckChosenFile(char* path, int32_t modelCode, const char (&cameraVersion)[4],
                            FirmwareName* name) {
  *name = FirmwareName();
  if (!AnalyseFirmwareName(path, name)) return FileVerdict::kInvalidName;
  if (name->modelCode != modelCode) return FileVerdict::kWrongModel;
  // The camera's major character is skipped. For example, camera "1234" and file version "234"
  // give kSameVersion.
  if (std::memcmp(name->version, cameraVersion + 1, kFileVersionChars) == 0)
    return FileVerdict::kSameVersion;
  return FileVerdict::kAccepted;
}

MessageDialog VerdictDialog(FileVerdict verdict, int16_t* selector) {
  switch (verdict) {
    case FileVerdict::kInvalidName: *selector = kFileErrorInvalid; return MessageDialog::kFileError;
    case FileVerdict::kWrongModel:
      *selector = kFileCheckWrongFile;
      return MessageDialog::kFileCheck;
    case FileVerdict::kSameVersion:
      *selector = kFileCheckSameVersion;
      return MessageDialog::kFileCheck;
    case FileVerdict::kAccepted: break;
  }
  *selector = -1;
  return MessageDialog::kFileCheck;
}

uint8_t* ReadSetFile(const char* name, const std::string& chosen, uint32_t* length,
                     std::string* resolved, std::string* conflict) {
  uint8_t* block = nullptr;
  if (FindFileIgnoringCase(name, resolved, conflict, chosen) == FoundFile::kFound) {
    if (std::FILE* file = std::fopen(resolved->c_str(), "rb")) {
      block = ReadFileBlock(file, length);
      std::fclose(file);
    }
  }
  return block;
}

UploadReport WriteFileSet(CCameraSession& session, const FirmwareName& firmware,
                          const FileSetBlocks& files, ProgressCallback progress,
                          const UploadObserver& observer) {
  FileSetNames paths;
  char version[kFileVersionChars + 1];
  // BuildCameraPaths upper-cases its version in place, while firmware is const, so a copy is made
  // first.
  std::memcpy(version, firmware.version, sizeof version);
  BuildCameraPaths(firmware.modelCode, version, paths);
  UploadItem items[4];
  for (int i = 0; i < 4; ++i) items[i] = {paths[i], files.data[i], int32_t(files.length[i])};
  return session.UploadFiles(items, progress, observer);
}

}  // namespace fwl
