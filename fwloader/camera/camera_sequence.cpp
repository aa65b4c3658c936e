/*
 * Runs one whole update pass against a camera and records each result in a CameraSequenceReport.
 * RunCameraSequence opens a generic CProtocolCamera only to learn the model code and closes it. It
 * then builds the matching model object, which stays open through the status, information, folder
 * preparation, deletes and writes. Each write gets a RecordProgress hook whose ProgressContext
 * logs every callback and can cancel at a chosen running report. The unique_ptr holders delete
 * each camera object on every return.
 */
#include "fwloader/camera/camera_sequence.h"

#include <memory>
#include <new>

#include "fwloader/camera/camera_models.h"

namespace fwl {

namespace {

// Built fresh for each file, so runningReports restarts at 0 for every write.
struct ProgressContext {
  CameraSequenceReport* report;
  int32_t fileNumber;
  int32_t runningReports;
};

// Logs every callback. Only kProgressRunning callbacks are counted, and only they can cancel. For
// example, with cancelFile 2 and cancelAtReport 3, the third running report of file 2 returns 0.
int32_t RecordProgress(int32_t phase, int32_t percent, void* context) {
  auto* progress = static_cast<ProgressContext*>(context);
  CameraSequenceReport& report = *progress->report;
  report.progress.push_back({progress->fileNumber, phase, percent});
  if (phase != kProgressRunning) return 1;
  ++progress->runningReports;
  const bool cancel = report.cancelFile == progress->fileNumber &&
                      report.cancelAtReport == progress->runningReports;
  return cancel ? 0 : 1;
}

// Camera is null when no object exists (allocation failed or the model is unknown), and then
// lastErrorDetail is left as it was.
int16_t Fail(CameraSequenceReport& report, CameraSequenceStep step, int16_t result,
             const cam::CCamera* camera) {
  report.result = result;
  report.failedStep = step;
  if (camera) report.lastErrorDetail = camera->lastErrorDetail;
  return result;
}

}  // namespace

int16_t RunCameraSequence(int32_t linkKind, int32_t port, int32_t speedCode,
                          const CameraSequenceFile (&files)[4], CameraSequenceReport& report) {
  // Only result, failedStep and progress are reset here. Every other field keeps its earlier value
  // until a step writes it.
  report.result = 0;
  report.failedStep = CameraSequenceStep::kDone;
  report.progress.clear();
  cam::CameraConnection& conn = report.connection;
  conn = {port, speedCode, 0, linkKind, 0, 0, 0};
  // The ID buffer is the report's cameraId. GetCameraInfo later receives the address of this
  // field.
  cam::CameraVersionRecord version = {cam::kInterfaceVersion, report.cameraId};

  // First contact: a generic object learns the model.
  {
    // Nothrow new turns an allocation failure into a null pointer, reported as kCamOutOfMemory
    // instead of an exception.
    std::unique_ptr<cam::CCamera> generic(new (std::nothrow) cam::CProtocolCamera);
    if (!generic) return Fail(report, CameraSequenceStep::kIdentify, cam::kCamOutOfMemory, nullptr);
    generic->Initialize();
    int16_t result = generic->OpenCamera(&version, &conn);
    if (result != 0) return Fail(report, CameraSequenceStep::kIdentify, result, generic.get());
    report.modelCode = conn.modelCode;
    result = generic->CloseCamera(&conn);
    if (result != 0) return Fail(report, CameraSequenceStep::kIdentify, result, generic.get());
  }

  // The model object stays open to the end.
  std::unique_ptr<cam::CCamera> camera;
  // Any other model code leaves camera null, which becomes kCamWrongModel.
  if (report.modelCode == cam::kModelQV410) camera.reset(new (std::nothrow) cam::CCameraQV410);
  else if (report.modelCode == cam::kModelQV460) camera.reset(new (std::nothrow) cam::CCameraQV460);
  if (!camera) return Fail(report, CameraSequenceStep::kOpen, cam::kCamWrongModel, nullptr);
  camera->Initialize();
  int16_t result = camera->OpenCamera(&version, &conn);
  if (result != 0) return Fail(report, CameraSequenceStep::kOpen, result, camera.get());

  // The close result is dropped, so the step's own code is what the caller sees.
  auto closeAndFail = [&](CameraSequenceStep step, int16_t code) {
    Fail(report, step, code, camera.get());
    camera->CloseCamera(&conn);
    return code;
  };

  result = camera->GetCameraStatus(&conn, &report.status, nullptr);
  if (result != 0) return closeAndFail(CameraSequenceStep::kStatus, result);
  result = camera->GetCameraInfo(&conn, &version.idBuffer, &report.info);
  if (result != 0) return closeAndFail(CameraSequenceStep::kInfo, result);

  // These results are stored but never stop the sequence.
  report.prepareResult = camera->PrepareSystemFolder(&conn);
  for (int i = 0; i < 4; ++i) report.deleteResults[i] = camera->DeleteCameraFile(&conn, files[i].path);
  // Zeroed first, so files after a failed write read 0.
  for (int i = 0; i < 4; ++i) report.writeResults[i] = 0;
  for (int i = 0; i < 4; ++i) {
    ProgressContext context = {&report, i + 1, 0};
    const cam::CameraFileBlock block = {files[i].data, files[i].length};
    const cam::CameraProgressHook hook = {RecordProgress, &context};
    result = camera->WriteCameraFile(&conn, files[i].path, &block, &hook);
    report.writeResults[i] = result;
    // The first failing write ends the pass, and later files are not written.
    if (result != 0) return closeAndFail(CameraSequenceStep::kWrite, result);
  }

  report.signalResult = camera->SignalCamera(&conn, 0);
  result = camera->CloseCamera(&conn);
  // There is nothing left to close, so plain Fail is used here.
  if (result != 0) return Fail(report, CameraSequenceStep::kClose, result, camera.get());
  return 0;
}

}  // namespace fwl
