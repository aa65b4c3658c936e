// The camera's settings properties: the tables that translate between the codes of the object's
// records and the values the camera keeps, and what sets the two models apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fwloader/camera/camera_records.h"

namespace fwl::cam {

// One row of a value table: a record code and a property value that stands for it.
struct CodeValue {
  int32_t code;
  int32_t value;
};

// A two-way value table. Writing sends the value of the first row of a code; reading takes the
// code of the first row of a value, so a code may have several values the camera reports
// (the lens reports positions near the one it was sent) and the one to send comes first.
struct CodeTable {
  const CodeValue* rows;
  size_t count;

  // False when the code has no row.
  bool ValueOf(int32_t code, int32_t* value) const;
  // False when the value has no row.
  bool CodeOf(int32_t value, int32_t* code) const;
  template <size_t N>
  static constexpr CodeTable Of(const CodeValue (&table)[N]) {
    return {table, N};
  }
};

// What sets a model's settings apart.
struct SettingsModel {
  int32_t modelCode;
  CodeTable zpos;           // zoom codes and lens positions ("zpos")
  CodeTable sizes;          // picture size codes and "ssiz", "bsiz", "tsiz" values
  int32_t fullBurstSize;    // the bsiz whose burst interval is "fbti"; every other is "qbti"
  int32_t xmodMax;          // the highest exposure mode
  int32_t fullBurstIntervalMin;  // the shortest burst interval at fullBurstSize
  int32_t burstIntervalMin;      // and at the other burst sizes
  const uint32_t* resetTags;  // ResetSettings' properties, in order
  size_t resetTagCount;
};

extern const SettingsModel kQV410Settings;
extern const SettingsModel kQV460Settings;

// The tables both models share.
extern const CodeTable kFileTypeTable;       // flty: "JPEG", "FPX " (and "JFIF" read as JPEG)
extern const CodeTable kExposureModeTable;   // xmod
extern const CodeTable kWhiteBalanceTable;   // wmod
extern const CodeTable kReviewModeTable;     // rmod
extern const CodeTable kCaptureModeTable;    // mcap
extern const CodeTable kCompressionTable;    // scpn, bcpn, tcpn
extern const CodeTable kRegionTable;         // rgnc

// The first check of SetPictureSettings that a picture settings record of the model fails, or 0,
// against the capture mode given rather than the camera's current one: a caller that changes
// the capture mode too checks the picture settings against the mode that will hold.
int32_t PictureSettingsCheck(const SettingsModel& model, const PictureSettings& settings,
                             int32_t captureMode);

// The white balance coefficients: a record code of 1000 stands for 0.25 in the camera's 16.16
// fixed point. Both conversions are exact integer arithmetic.
int32_t CoefficientToFixed(int32_t code);   // integer part of code * 0.00025 * 65536
int32_t CoefficientFromFixed(int32_t fixed);  // integer part of fixed / 65536 * 4000 + 0.5

}  // namespace fwl::cam
