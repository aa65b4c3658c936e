// The nine panels of the installer.
#include "update/app/app.h"

namespace veltra {

int16_t GetRgnFontNum(int16_t region) { return region == 8 ? kFontJapanese : kFontLatin; }

void SetupPanels() {
  for (int16_t i = 0; i < kPanelCount; ++i) {
    SetPanelDefaults(&gPanel[i]);
    gPanel[i].panelId = i;
  }
}

}  // namespace veltra
