// The conversions of the camera object's media services: packed BCD dates, the picture
// description's value tables, thumbnail geometry and pixels, the WAV header of a sound clip and
// the folder name rule. Plain functions over plain records, so that each can be checked alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "fwloader/camera/camera_records.h"

namespace fwl::cam {

// ---- dates ---------------------------------------------------------------------------------

// A packed BCD byte: 0x59 -> 59.
int32_t BcdByte(uint32_t byte);
// A date word (from the least significant byte: year of two digits, day, month 1..12) and a time
// word (second, minute, hour) as a clock: month 0..11, a year below 97 counts from 2000 (05 ->
// 105), weekday 0.
ClockRecord ClockFromBcd(uint32_t date, uint32_t time);
// Normalises the first six fields by calendar arithmetic (as mktime would in UTC, whatever the
// host's time zone) and writes all seven back; false (clock unchanged) when they cannot be
// represented.
bool NormalizeDate(ClockRecord& clock);
// The seven fields of a calendar time.
ClockRecord ClockFromTm(const std::tm& time);
// A clock's first six fields as a calendar time (tm_isdst left 0 for the caller to choose).
std::tm TmFromClock(const ClockRecord& clock);

// ---- picture description -------------------------------------------------------------------

// The zoom step of a "zpos" value for a picture of that model (111 or 110); a value the model's
// table does not list gives the model's first step; a picture of another model keeps current.
int32_t ZposStep(int32_t pictureModel, int32_t value, int32_t current);
// A white-balance gain in 16.16 fixed point as the record keeps it: 1.0 -> 4000, held to the
// range of a 16-bit integer (CoefficientFromFixed, the settings' conversion, then the hold).
int16_t WhiteBalanceFromFixed(uint32_t value);

// Displayed thumbnail size and resolution code of a picture size.
struct ThumbnailGeometry {
  int16_t width;
  int16_t height;
  int32_t resolution;
};
// False for a picture size of no camera model.
bool ThumbnailGeometryFor(int32_t width, int32_t height, ThumbnailGeometry* out);
// The stored size of a displayed thumbnail dimension: 96 -> 80, 72 -> 60, 64 -> 54; 0 for others.
int32_t StoredThumbnailDimension(int32_t displayed);

// ---- thumbnail pixels ----------------------------------------------------------------------

// Converts a stored thumbnail (pairs of pixels Cb Y0 Cr Y1, rows from the top) of width x height
// into blue-green-red pixels, rows from the bottom, into bgr (width x height x 3 bytes). False,
// with nothing written, when width is not even or stored holds fewer than width x height x 2
// bytes.
bool ConvertThumbnail(const uint8_t* stored, size_t storedBytes, int32_t width, int32_t height,
                      uint8_t* bgr);
// Enlarges 3-byte pixels by six fifths: every sixth output column and every sixth output row
// repeats the previous source column or row. The column count runs on from one row to the next.
// Writes exactly dstWidth x dstHeight pixels and reads only inside the source.
void StretchPixels(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                   int32_t dstWidth, int32_t dstHeight);

// ---- sound clips ---------------------------------------------------------------------------

// RIFF WAVE, IMA ADPCM, mono, 11025 Hz, 256-byte blocks of 505 samples.
constexpr size_t kWavHeaderBytes = 60;
void BuildWavHeader(uint32_t dataLength, uint8_t (&header)[kWavHeaderBytes]);

// ---- names ---------------------------------------------------------------------------------

// At most 8 characters out of 0-9 and A-Z; the empty name passes.
bool FolderNameIsValid(const char* name);
// 1 when the name holds "/BR" (a burst folder), 2 when it holds "/TL" (time-lapse), else 0.
int32_t ObjectKindFromName(const char* name);
// The same for the folder that holds a file: its name begins with "BR" or "TL".
int32_t FolderKindFromPath(const char* path);

}  // namespace fwl::cam
