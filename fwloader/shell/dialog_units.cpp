/*
 * Converts dialog-template measures into Qt pixels. MakeTemplateFont sizes the template's font at
 * 96 dots per inch, MeasureBaseUnits derives the base units from that font, and MapDialogRect
 * scales each template value by them, all rounded through MulDiv.
 */
#include "fwloader/shell/dialog_units.h"

#include <cstring>

#include <QFontMetrics>
#include <QString>

namespace fwl {

int32_t MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
  if (denominator == 0) return -1;
  int64_t product = int64_t(number) * numerator;
  int64_t divisor = denominator;
  // Moving the sign into the product keeps the divisor positive, so rounding works on magnitudes:
  // 7 * 3 / 2 gives 11, and -7 * 3 / 2 gives -11.
  if (divisor < 0) {
    divisor = -divisor;
    product = -product;
  }
  const int64_t magnitude = ((product < 0 ? -product : product) + divisor / 2) / divisor;
  return int32_t(product < 0 ? -magnitude : magnitude);
}

QFont MakeTemplateFont(const char* face, int32_t points) {
  QString family = QString::fromLatin1(face);
  if (std::strcmp(face, "Arial") == 0 || std::strcmp(face, "MS Sans Serif") == 0)
    family = QStringLiteral("Liberation Sans");
  QFont font(family);
  font.setPixelSize(MulDiv(points, 96, 72));
  font.setStyleHint(QFont::SansSerif);
  return font;
}

DialogBaseUnits MeasureBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width =
      metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogBaseUnits units;
  // Halving with rounding: a width of 312 gives 312 / 26 = 12, then (12 + 1) / 2 = 6.
  units.cx = (width / 26 + 1) / 2;
  units.cy = metrics.height();
  return units;
}

QRect MapDialogRect(const DialogBaseUnits& units, int32_t x, int32_t y, int32_t cx, int32_t cy) {
  return QRect(MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(cx, units.cx, 4),
               MulDiv(cy, units.cy, 8));
}

}  // namespace fwl
