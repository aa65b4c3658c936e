// The two camera models: their settings defaults, thumbnail sizes and picture-size tables.
#pragma once

#include <cstdint>

#include "fwloader/camera/protocol_camera.h"

namespace fwl::cam {

// A picture size a model's size code selects.
struct PictureSize {
  int32_t code;
  uint32_t width, height;
};

class CCameraQV410 : public CProtocolCamera {
 public:
  CCameraQV410();
  ~CCameraQV410() override;
  // The generic status, then the thumbnail size and the picture size of the capture mode.
  void ReadStatus(int32_t* cardPresent) override;
  // The stored thumbnail (five sixths of pictureEntry's geometry) enlarged to that geometry
  // (media_services.cpp).
  void StretchThumbnail(const uint8_t* src, uint8_t* dst) override;
  // The settings over the model's tables (camera_settings.cpp).
  void ReadCaptureSettings() override;
  void WriteCaptureSettings() override;
  void ReadPictureSettings() override;
  void WritePictureSettings() override;
  void ResetSettings() override;
  void ValidatePictureSettings(const PictureSettings* in) override;
  void ValidateCaptureSettings(const CaptureSettings* in) override;
};

class CCameraQV460 : public CProtocolCamera {
 public:
  CCameraQV460();
  ~CCameraQV460() override;
  void ReadStatus(int32_t* cardPresent) override;
  // The stored thumbnail (five sixths of pictureEntry's geometry) enlarged to that geometry
  // (media_services.cpp).
  void StretchThumbnail(const uint8_t* src, uint8_t* dst) override;
  // The settings over the model's tables (camera_settings.cpp).
  void ReadCaptureSettings() override;
  void WriteCaptureSettings() override;
  void ReadPictureSettings() override;
  void WritePictureSettings() override;
  void ResetSettings() override;
  void ValidatePictureSettings(const PictureSettings* in) override;
  void ValidateCaptureSettings(const CaptureSettings* in) override;
};

}  // namespace fwl::cam
