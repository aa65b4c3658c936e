// The log on the card, the copy of the drawn picture to the display, and a pause.
#include "update/app/app.h"
#include "update/package/identity.h"
#include "update/ui/feedback.h"

namespace veltra {

void LogText(const char* text) {
  FILE* log = fopen(gStrLogFileName, "a");
  if (!log) return;  // the line is lost; the installer goes on
  fprintf(log, "%s\r\n", text ? text : "");
  fclose(log);
}

void UpdateLCD() { GMCopyBuffer(GMPortPixels(gDrawPort), GMPortPixels(gLCDPort), kScreenBytes); }

void DelayTime(int16_t tenths) {
  timespec delay{tenths / 10, (tenths % 10) * 100000000};
  nanosleep(&delay, nullptr);
}

}  // namespace veltra
