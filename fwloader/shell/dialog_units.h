// Dialog units: template positions and sizes are given in quarters of the dialog font's average
// character width and eighths of its height. The fonts the templates name are stood in for by
// metric-compatible faces.
#pragma once

#include <cstdint>

#include <QFont>
#include <QRect>

namespace fwl {

struct DialogBaseUnits {
  int cx = 0;  // average width of "A".."Z", "a".."z", rounded as the dialog manager does
  int cy = 0;  // the font's height (ascent + descent)
};

// number * numerator / denominator with a 64-bit product, rounded to the nearest (halves away
// from zero); -1 when denominator is 0.
int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator);

// The font a template names at its size in points, on a 96 dots-per-inch screen: "Arial" and
// "MS Sans Serif" become Liberation Sans (Arial's metrics).
QFont MakeTemplateFont(const char* face, int32_t points);

DialogBaseUnits MeasureBaseUnits(const QFont& font);

// A template rectangle (x, y, width, height in dialog units) in pixels; each value is converted
// on its own.
QRect MapDialogRect(const DialogBaseUnits& units, int32_t x, int32_t y, int32_t cx, int32_t cy);

}  // namespace fwl
