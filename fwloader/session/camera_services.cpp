// The session's typed calls for the camera's status, identity, clock, name, settings, capture
// and folders: each hands its inputs to the camera object, runs the object's operation and
// copies the results out, so that no caller touches the object's fields.
#include <cstring>

#include "fwloader/camera/camera_errors.h"
#include "fwloader/camera/camera_settings.h"
#include "fwloader/camera/protocol_camera.h"
#include "fwloader/session/camera_session.h"

namespace fwl {

int32_t PictureSettingsFault(int32_t modelCode, const cam::PictureSettings& settings,
                             int32_t captureMode) {
  const cam::SettingsModel& model =
      modelCode == cam::kModelQV460 ? cam::kQV460Settings : cam::kQV410Settings;
  return cam::PictureSettingsCheck(model, settings, captureMode);
}

// ---- status and identity -------------------------------------------------------------------

SessionResult CCameraSession::ReadStatus(cam::CameraStatusBlock* status) {
  if (!m_pCamera) return {cam::kCamNotOpen, 0};
  cam::CameraStatusBlock scratch = {};
  return Take(m_pCamera->GetCameraStatus(&m_conn, status ? status : &scratch, nullptr));
}

SessionResult CCameraSession::ReadCameraStatus(CameraStatus* out) {
  if (!m_pCamera) return {cam::kCamNotOpen, 0};
  cam::CameraStatusBlock status = {};
  cam::CameraStorageBlock storage = {};
  const SessionResult read = Take(m_pCamera->GetCameraStatus(&m_conn, &status, &storage));
  if (!read.Ok()) return read;
  *out = {};
  out->firmwareVersion = status.firmwareVersion;
  out->batteryLevel = status.statusValue1;
  out->externalPower = status.statusValue2 != 0;
  out->cameraReady = storage.stateCode == 2;
  out->cardFreeKiB = storage.statusValue9;
  out->cardSizeKiB = storage.statusValue11;
  out->cardFiles = storage.statusValue13;
  out->folderCount = storage.folderCount;
  out->thumbnailWidth = status.thumbnailWidth;
  out->thumbnailHeight = status.thumbnailHeight;
  out->pictureWidth = int32_t(status.pictureWidth);
  out->pictureHeight = int32_t(status.pictureHeight);
  return read;
}

SessionResult CCameraSession::CheckReady() {
  return Run([](cam::CCamera& camera) { camera.IsReady(); });
}

SessionResult CCameraSession::ReadCameraInfo(char* idBuffer, cam::CameraInfoBlock* info) {
  if (!m_pCamera) return {cam::kCamNotOpen, 0};
  if (idBuffer == nullptr) return Take(m_pCamera->GetCameraInfo(&m_conn, nullptr, info));
  m_version.idBuffer = idBuffer;
  return Take(m_pCamera->GetCameraInfo(&m_conn, &m_version.idBuffer, info));
}

// ---- clock and name ------------------------------------------------------------------------

SessionResult CCameraSession::ReadClock(cam::ClockRecord* clock) {
  const SessionResult read = RunProtocol([](cam::CProtocolCamera& camera) { camera.ReadClock(); });
  if (read.Ok()) *clock = ProtocolCamera()->clock;
  return read;
}

SessionResult CCameraSession::WriteClock(const cam::ClockRecord& clock) {
  return RunProtocol([&](cam::CProtocolCamera& camera) {
    camera.clock = clock;
    camera.WriteClock();
  });
}

SessionResult CCameraSession::ReadName(std::string* name) {
  char buffer[cam::kMaxCameraNameLength + 1] = {};
  char* pointer = buffer;
  const SessionResult read =
      RunProtocol([](cam::CProtocolCamera& camera) { camera.ReadCameraName(); });
  if (!read.Ok()) return read;
  ProtocolCamera()->GetCameraName(&pointer);
  name->assign(buffer, strnlen(buffer, sizeof buffer));
  return read;
}

SessionResult CCameraSession::WriteName(const std::string& name) {
  if (!ProtocolCamera()) return {cam::kCamNotOpen, 0};
  if (name.size() >= cam::kCameraNameBytes) return {cam::kCamBadArgument, kErrNameLongerThanKept};
  char buffer[cam::kCameraNameBytes] = {};
  cam::CopyText(buffer, sizeof buffer, name.c_str());
  char* pointer = buffer;
  const SessionResult set =
      RunProtocol([&](cam::CProtocolCamera& camera) { camera.SetCameraName(&pointer); });
  if (!set.Ok()) return set;
  return RunProtocol([](cam::CProtocolCamera& camera) { camera.WriteCameraName(); });
}

// ---- settings ------------------------------------------------------------------------------

SessionResult CCameraSession::ReadPictureSettings(cam::PictureSettings* settings) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  // The QV460's read stops on a focus method it does not know with code 86, the code of a link
  // result no other row names; there the link gave no failing result: the camera answered, and
  // what it answered is no setting of this model.
  camera->linkResult = 0;
  SessionResult read = Run([&](cam::CCamera&) { camera->ReadPictureSettings(); });
  if (read.result == cam::kCamCommunication && read.detail == cam::kErrLinkUnknown &&
      camera->linkResult == 0)
    read.detail = kErrSettingNotOfModel;
  if (read.Ok()) camera->GetPictureSettings(settings);
  return read;
}

SessionResult CCameraSession::ReadCaptureSettings(cam::CaptureSettings* settings) {
  const SessionResult read =
      RunProtocol([](cam::CProtocolCamera& camera) { camera.ReadCaptureSettings(); });
  if (read.Ok()) ProtocolCamera()->GetCaptureSettings(settings);
  return read;
}

SessionResult CCameraSession::CheckCaptureSettings(const cam::CaptureSettings& settings) {
  return RunProtocol([&](cam::CProtocolCamera& camera) { camera.SetCaptureSettings(&settings); });
}

SessionResult CCameraSession::CheckCameraInfo(const cam::CameraInfoBlock& info) {
  return RunProtocol([&](cam::CProtocolCamera& camera) { camera.SetInfoBlock(&info); });
}

SessionResult CCameraSession::WritePictureSettings(const cam::PictureSettings& settings) {
  const SessionResult set =
      RunProtocol([&](cam::CProtocolCamera& camera) { camera.SetPictureSettings(&settings); });
  if (!set.Ok()) return set;
  return RunProtocol([](cam::CProtocolCamera& camera) { camera.WritePictureSettings(); });
}

SessionResult CCameraSession::WriteCaptureSettings(const cam::CaptureSettings& settings) {
  // The capture settings' check asks nothing of the camera.
  const SessionResult set = CheckCaptureSettings(settings);
  if (!set.Ok()) return set;
  return RunProtocol([](cam::CProtocolCamera& camera) { camera.WriteCaptureSettings(); });
}

SessionResult CCameraSession::WriteCameraInfo(const cam::CameraInfoBlock& info) {
  const SessionResult set = CheckCameraInfo(info);
  if (!set.Ok()) return set;
  return RunProtocol([](cam::CProtocolCamera& camera) {
    // The information alone: the name has calls of its own.
    camera.wantFirst = 0;
    camera.wantSecond = 1;
    camera.WriteCameraInfo();
  });
}

SessionResult CCameraSession::ResetSettings() {
  return RunProtocol([](cam::CProtocolCamera& camera) { camera.ResetSettings(); });
}

// ---- capture and folders -------------------------------------------------------------------

SessionResult CCameraSession::TakePicture(std::string* path) {
  const SessionResult taken =
      RunProtocol([](cam::CProtocolCamera& camera) { camera.TakePicture(); });
  if (taken.Ok()) {
    const char* filePath = ProtocolCamera()->filePath;
    path->assign(filePath, strnlen(filePath, cam::kCameraPathBytes));
  }
  return taken;
}

namespace {

std::string FieldText(const char (&field)[cam::kCameraPathBytes]) {
  return std::string(field, strnlen(field, sizeof field));
}

}  // namespace

SessionResult CCameraSession::CreateFolder(const std::string& name, std::string* created) {
  return RunProtocol([&](cam::CProtocolCamera& camera) {
    cam::CopyText(camera.folderName, sizeof camera.folderName, name.c_str());
    camera.CreateFolder();
    *created = FieldText(camera.folderName);
  });
}

SessionResult CCameraSession::RenameFolder(const std::string& from, const std::string& to,
                                           std::string* fromSpelt, std::string* toSpelt) {
  return RunProtocol([&](cam::CProtocolCamera& camera) {
    cam::CopyText(camera.folderName, sizeof camera.folderName, from.c_str());
    cam::CopyText(camera.newFolderName, sizeof camera.newFolderName, to.c_str());
    camera.RenameFolder();
    *fromSpelt = FieldText(camera.folderName);
    *toSpelt = FieldText(camera.newFolderName);
  });
}

SessionResult CCameraSession::MoveFile(const std::string& path, const std::string& folder,
                                       std::string* folderSpelt) {
  return RunProtocol([&](cam::CProtocolCamera& camera) {
    camera.SetFileName(path.c_str());
    cam::CopyText(camera.folderName, sizeof camera.folderName, folder.c_str());
    camera.MoveFileToFolder();
    *folderSpelt = FieldText(camera.folderName);
  });
}

}  // namespace fwl
