#include "fwloader/camera/camera_models.h"

namespace fwl::cam {

namespace {

constexpr uint16_t kThumbnailWidth = 96;

// Size codes of the size properties; a code of neither table leaves the size as it was.
constexpr PictureSize kQV410Sizes[] = {{1, 1152, 864}, {3, 640, 480}};
constexpr PictureSize kQV460Sizes[] = {{1, 1536, 1024}, {2, 1152, 768}, {3, 768, 512}};

// Picture settings defaults shared by both models; the rest are set per model.
void SetCommonDefaults(PictureSettings& picture, CaptureSettings& capture) {
  picture.smod = 1;
  picture.shut = 500000;
  picture.focus = 1;
  picture.wbcr = 1000;
  picture.wbcg = 1000;
  picture.wbcb = 1000;
  picture.rmod = 1;
  capture.scpn = 1;
  capture.bcpn = 1;
  capture.bint = 320;
  capture.tcpn = 1;
  capture.tldy = 60;
  capture.tcnt = 10;
}

// Shared by both models: the generic status read, then the sizes.
template <size_t N>
void ReadModelStatus(CProtocolCamera& camera, int32_t* cardPresent, uint16_t thumbnailHeight,
                     const PictureSize (&sizes)[N]) {
  camera.pendingError = 0;
  camera.CProtocolCamera::ReadStatus(cardPresent);
  if (camera.pendingError != 0) return;
  camera.status.thumbnailWidth = kThumbnailWidth;
  camera.status.thumbnailHeight = thumbnailHeight;
  int32_t code = 0;
  if (!camera.ReadPictureSizeCode(&code)) return;
  for (const PictureSize& size : sizes) {
    if (size.code != code) continue;
    camera.status.pictureWidth = size.width;
    camera.status.pictureHeight = size.height;
  }
}

}  // namespace

CCameraQV410::CCameraQV410() {
  modelCode = kModelQV410;
  SetCommonDefaults(pictureSettings, captureSettings);
  pictureSettings.aper = 400;
  pictureSettings.fdst = 0;
  pictureSettings.zpos = 10;
  captureSettings.ssiz = 3;
  captureSettings.bsiz = 3;
  captureSettings.tsiz = 3;
}

CCameraQV410::~CCameraQV410() = default;

void CCameraQV410::ReadStatus(int32_t* cardPresent) {
  ReadModelStatus(*this, cardPresent, 72, kQV410Sizes);
}

CCameraQV460::CCameraQV460() {
  modelCode = kModelQV460;
  SetCommonDefaults(pictureSettings, captureSettings);
  pictureSettings.aper = 280;
  pictureSettings.fdst = 1000;
  pictureSettings.zpos = 0;
  captureSettings.ssiz = 0;
  captureSettings.bsiz = 0;
  captureSettings.tsiz = 0;
}

CCameraQV460::~CCameraQV460() = default;

void CCameraQV460::ReadStatus(int32_t* cardPresent) {
  ReadModelStatus(*this, cardPresent, 64, kQV460Sizes);
}

}  // namespace fwl::cam
