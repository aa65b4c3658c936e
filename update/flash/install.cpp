// The install sequence.
#include "update/flash/install.h"

#include "update/app/app.h"
#include "update/package/identity.h"

namespace veltra {

void DeleteInstallerFiles() {
  if (gCam.designation[0] != '\0') return;     // internal-use packages stay on the card
  if (gErrCode == kErrFileMissing) return;     // nothing complete to remove
  if (semTake(semIdDelete, 0) != 0) return;    // once per run
  if (remove(gStrCamFileName) != 0) return;
  remove(gStrFontFileName);
  if (gStrCodeFileName[0] != '\0') remove(gStrCodeFileName);
  if (gStrRsrcFileName[0] != '\0') remove(gStrRsrcFileName);
  if (gErrCode == 0) remove(gStrLogFileName);
}

}  // namespace veltra
