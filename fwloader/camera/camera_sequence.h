// The update's whole sequence of camera calls, in the workflow's order and without its dialogs:
// a generic camera object learns the model, the model object is opened, the status, card and
// identity are read, the SYSTEM folder is prepared, the four update files are deleted and
// written with progress, the camera is signalled and closed. For tests of the camera layer
// against a camera.
#pragma once

#include <cstdint>
#include <vector>

#include "fwloader/camera/camera.h"

namespace fwl {

// One update file: its camera path ("/SYSTEM/UPDATE.CAM") and its bytes.
struct CameraSequenceFile {
  const char* path;
  const void* data;
  int32_t length;
};

struct CameraSequenceProgress {
  int32_t fileNumber;  // 1 to 4
  int32_t phase;       // kProgressStart .. kProgressFailed
  int32_t percent;
};

// The steps of the sequence, in order; the report names the one that failed.
enum class CameraSequenceStep {
  kIdentify,      // generic object: Initialize, OpenCamera, CloseCamera
  kOpen,          // model object: Initialize, OpenCamera
  kStatus,        // GetCameraStatus
  kInfo,          // GetCameraInfo
  kWrite,         // PrepareSystemFolder, four DeleteCameraFile, four WriteCameraFile
  kClose,         // SignalCamera, CloseCamera
  kDone,
};

struct CameraSequenceReport {
  int16_t result = 0;  // 0, or the public code of the step that failed
  CameraSequenceStep failedStep = CameraSequenceStep::kDone;
  int32_t modelCode = 0;
  int32_t lastErrorDetail = 0;  // the model object's, after a failure
  cam::CameraConnection connection = {};
  cam::CameraStatusBlock status = {};
  cam::CameraInfoBlock info = {};
  char cameraId[64] = {};
  int16_t prepareResult = 0;        // ignored by the sequence, as by the workflow
  int16_t deleteResults[4] = {};    // likewise
  int16_t writeResults[4] = {};     // 0 for the files not reached
  int16_t signalResult = 0;         // ignored
  std::vector<CameraSequenceProgress> progress;
  // Cancels the transfer at the callback of this running report of file cancelFile (1-based;
  // 0 never cancels).
  int32_t cancelFile = 0;
  int32_t cancelAtReport = 0;
};

// Runs the sequence over linkKind (0..3), port (0..9) and speedCode (0, 96, .. 1152) and the
// four files, in order. Returns the report's result: the first non-zero code of an opening,
// status, information, write or the final close; every camera object is deleted on every path.
int16_t RunCameraSequence(int32_t linkKind, int32_t port, int32_t speedCode,
                          const CameraSequenceFile (&files)[4], CameraSequenceReport& report);

}  // namespace fwl
