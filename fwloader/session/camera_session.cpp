/*
 * Opens a camera in two steps and runs each later call through one wrapper. FindModel opens a
 * generic object from the factory on m_conn, closes it and deletes it. OpenModel then makes the
 * object for the model code that opening left in m_conn, opens it on that same record and keeps it
 * in m_pCamera until Close or destruction. Run clears the object's error, calls the operation,
 * maps any pending error and pairs the public result with its detail; RunProtocol and
 * RunWithProgress narrow it to the protocol camera. UploadFiles drives the four-file update write
 * through WriteOne.
 */
#include "fwloader/session/camera_session.h"

#include <new>

#include "common/camlink.h"
#include "fwloader/camera/camera_models.h"
#include "fwloader/camera/protocol_camera.h"
#include "fwloader/link/camera_link.h"

namespace fwl {
namespace {

// The progress callback used when the caller gives none; it returns 1 on every call.
int32_t KeepGoing(int32_t, int32_t, void*) { return 1; }

// The device named for the session, handed to the serial control for one opening: set while the
// opening runs on this thread, cleared after.
class OpeningDevice {
 public:
  explicit OpeningDevice(const std::string& path) { qv::camlink::SetOpeningDevice(path); }
  ~OpeningDevice() { qv::camlink::SetOpeningDevice({}); }
  OpeningDevice(const OpeningDevice&) = delete;
  OpeningDevice& operator=(const OpeningDevice&) = delete;
};

}  // namespace

cam::CameraConnection MakeConnection(int32_t linkKind, int32_t port, int32_t speedCode) {
  cam::CameraConnection conn = {};
  conn.port = port;
  conn.speedCode = speedCode;
  conn.linkKind = linkKind;
  return conn;
}

cam::CameraConnection ConnectionForPortChoice(int16_t choice) {
  // Choice 10 gives USB on port 0, 11 gives link kind 0 on port 0, and any other value is a serial
  // port: choice 3 gives serial port 3. The speed is kSessionSpeedCode in each case.
  constexpr int16_t kChoiceUsb = 10, kChoiceDeviceSearch = 11;
  constexpr int32_t kLinkAutomatic = 0;
  if (choice == kChoiceUsb) return MakeConnection(kLinkUsb, 0);
  if (choice == kChoiceDeviceSearch) return MakeConnection(kLinkAutomatic, 0);
  return MakeConnection(kLinkSerial, choice);
}

cam::CCamera* NewCameraObject(int32_t modelCode) {
  switch (modelCode) {
    case cam::kModelUnknown:
      // nothrow makes a failed allocation give null, which FindModel reports as kNoObject and
      // OpenModel as kWrongModel.
      return new (std::nothrow) cam::CProtocolCamera;
    case cam::kModelQV410:
      return new (std::nothrow) cam::CCameraQV410;
    case cam::kModelQV460:
      return new (std::nothrow) cam::CCameraQV460;
    default:
      return nullptr;
  }
}

std::string SessionResult::Sentence() const { return ErrorSentence(result, detail); }

CCameraSession::CCameraSession(CameraFactory factory) : m_factory(std::move(factory)) {}

CCameraSession::~CCameraSession() { Close(); }

SessionResult CCameraSession::Open(const cam::CameraConnection& conn, OpenStep* step) {
  // OpenModel runs only when FindModel reached kOpen. Success returns a zero result; any other
  // step returns m_last, which that step filled.
  OpenStep reached = FindModel(conn);
  if (reached == OpenStep::kOpen) reached = OpenModel();
  if (step) *step = reached;
  return reached == OpenStep::kOpen ? SessionResult{} : m_last;
}

OpenStep CCameraSession::FindModel(const cam::CameraConnection& conn) {
  // Closes any earlier model object before m_conn is overwritten, so that object is closed on the
  // record it was opened with.
  Close();
  m_conn = conn;
  m_last = {};
  // The unique_ptr deletes the generic object on every return below; m_pCamera stays empty
  // throughout first contact.
  std::unique_ptr<cam::CCamera> generic(m_factory(cam::kModelUnknown));
  if (!generic) {
    m_last = {cam::kCamOutOfMemory, cam::kErrOutOfMemory};
    return OpenStep::kNoObject;
  }
  generic->Initialize();
  const OpeningDevice device(m_device);
  // OpenCamera gets &m_conn, and OpenModel later reads modelCode from m_conn, so the model comes
  // from whatever this opening left in the record.
  const int16_t opened = generic->OpenCamera(&m_version, &m_conn);
  if (opened != 0) {
    m_last = {opened, generic->lastErrorDetail};
    return OpenStep::kFirstOpen;
  }
  // The generic object must be closed before the model's object can open on the same connection.
  const int16_t closed = generic->CloseCamera(&m_conn);
  if (closed != 0) {
    m_last = {closed, generic->lastErrorDetail};
    return OpenStep::kFirstClose;
  }
  return OpenStep::kOpen;
}

OpenStep CCameraSession::OpenModel() {
  // m_pCamera is empty after FindModel, so this only matters when OpenModel is called again on an
  // open session.
  Close();
  m_last = {};
  const int32_t model = m_conn.modelCode;
  // The factory is asked only for the two model codes. Any other code, or a null from the factory,
  // leaves m_pCamera empty and gives kWrongModel.
  if (model == cam::kModelQV410 || model == cam::kModelQV460) m_pCamera.reset(m_factory(model));
  if (!m_pCamera) {
    m_last = {cam::kCamWrongModel, 0};
    return OpenStep::kWrongModel;
  }
  m_pCamera->Initialize();
  // The source is installed only on a protocol camera, and only when one was set. It goes in
  // before OpenCamera, so the opening already waits with it.
  if (cam::CProtocolCamera* camera = ProtocolCamera(); camera && m_pMilliseconds)
    camera->SetMillisecondSource(m_pMilliseconds);
  const OpeningDevice device(m_device);
  const int16_t opened = m_pCamera->OpenCamera(&m_version, &m_conn);
  if (opened != 0) {
    m_last = {opened, m_pCamera->lastErrorDetail};
    // A model object that failed to open is deleted, so IsOpen reports false.
    m_pCamera.reset();
    return OpenStep::kModelOpen;
  }
  return OpenStep::kOpen;
}

int16_t CCameraSession::Close() {
  if (!m_pCamera) return 0;
  // CloseCamera is called only while m_conn.isOpen is set; otherwise the object is deleted
  // unclosed and the result is 0.
  const int16_t closed = m_conn.isOpen ? m_pCamera->CloseCamera(&m_conn) : int16_t(0);
  m_pCamera.reset();
  return closed;
}

cam::CProtocolCamera* CCameraSession::ProtocolCamera() const {
  // This is null both when there is no object and when the object is not a CProtocolCamera.
  return dynamic_cast<cam::CProtocolCamera*>(m_pCamera.get());
}

SessionResult CCameraSession::Take(int16_t result) {
  // The detail is read only for a nonzero result with an object present: Take(0) gives {0, 0}.
  return {result, result != 0 && m_pCamera ? m_pCamera->lastErrorDetail : 0};
}

SessionResult CCameraSession::Run(const std::function<void(cam::CCamera&)>& operation) {
  if (!m_pCamera) return {cam::kCamNotOpen, 0};
  cam::CCamera& camera = *m_pCamera;
  // Clearing first keeps a pendingError left by an earlier call from being mapped into this one.
  camera.ClearError();
  operation(camera);
  if (camera.pendingError != 0) camera.MapError();
  // The session's result is the object's publicResult field; no return value of the operation is
  // used.
  return Take(camera.publicResult);
}

SessionResult CCameraSession::RunProtocol(
    const std::function<void(cam::CProtocolCamera&)>& operation) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  // The CCamera& argument is ignored; the operation is called on the cast pointer instead.
  return Run([&](cam::CCamera&) { operation(*camera); });
}

SessionResult CCameraSession::RunWithProgress(
    const std::string& path, ProgressCallback progress, void* context,
    const std::function<void(cam::CProtocolCamera&)>& operation) {
  cam::CProtocolCamera* camera = ProtocolCamera();
  if (!camera) return {cam::kCamNotOpen, 0};
  // The object's downloads take their progress hook from its fields (the interface's slots
  // carry only the buffer): it is set for this operation alone.
  camera->SetFileName(path.c_str());
  camera->progressCallback = progress;
  camera->progressContext = context;
  const SessionResult result = Run([&](cam::CCamera&) { operation(*camera); });
  // The hooks are cleared afterwards, so a later download cannot call a callback whose context has
  // gone.
  camera->progressCallback = nullptr;
  camera->progressContext = nullptr;
  return result;
}

int16_t CCameraSession::WriteOne(const UploadItem& file, ProgressCallback progress, void* context) {
  // The protocol camera takes the file's bytes, path and progress hook as arguments, straight to
  // the upload; an object of another kind is written through the entry point, which hands them
  // on through its fields.
  if (cam::CProtocolCamera* camera = ProtocolCamera())
    return camera->WriteCardFile(&m_conn, file.cameraPath, file.data, file.length, progress,
                                 context);
  const cam::CameraFileBlock block = {file.data, file.length};
  const cam::CameraProgressHook hook = {progress, context};
  return m_pCamera->WriteCameraFile(&m_conn, file.cameraPath, &block, &hook);
}

UploadReport CCameraSession::UploadFiles(const UploadItem (&files)[4], ProgressCallback progress,
                                         const UploadObserver& observer) {
  UploadReport report;
  if (!m_pCamera) {
    // failedFile is set to 1 so that report.Ok() is false even though nothing was written.
    report.failedFile = 1;
    report.failure = {cam::kCamNotOpen, 0};
    return report;
  }
  cam::CCamera& camera = *m_pCamera;
  // The preparation result is only recorded; the writes go ahead whatever it is.
  report.prepare = camera.PrepareSystemFolder(&m_conn);
  // A file that is not there yet is no error.
  for (const UploadItem& file : files) camera.DeleteCameraFile(&m_conn, file.cameraPath);
  for (int32_t fileNumber = 1; fileNumber <= 4; ++fileNumber) {
    const UploadItem& file = files[fileNumber - 1];
    // The context is the address of the loop counter, so the callback sees the current file
    // number, 1 to 4; it is valid only during this call.
    const int16_t result = WriteOne(file, progress ? progress : KeepGoing, &fileNumber);
    report.write[fileNumber - 1] = result;
    if (observer) observer(fileNumber, file, result);
    if (result != 0) {
      report.failedFile = fileNumber;
      // Take runs straight after the failed write, so lastErrorDetail still belongs to that write.
      report.failure = Take(result);
      return report;
    }
  }
  // The signal is reached only after all four writes returned 0.
  report.signal = camera.SignalCamera(&m_conn, 0);
  return report;
}

}  // namespace fwl
