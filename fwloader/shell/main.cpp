// fwloader: the desktop program that writes a firmware update to an ORVIK QV410 or QV460 camera.
#include "fwloader/shell/app.h"

int main(int argc, char** argv) { return fwl::CMirnApp::Run(argc, argv); }
