// Link level: for the campaigns and fuzzers that test the link itself. It hands out what lies
// beneath the camera object: CameraLink (open, close, the control's methods), the command
// protocol's requests over a link (transfers, listings, the folder list, packets) and the
// link's memory. A tool, a bench or any other caller that wants a camera uses CCameraSession
// (camera_session.h); only the files named as link-level exceptions in scripts/check_layers.py
// include this header.
#pragma once

#include "fwloader/link/camera_link.h"
#include "fwloader/link/link_memory.h"
#include "fwloader/protocol/folder_list.h"
#include "fwloader/protocol/listing.h"
#include "fwloader/protocol/packet.h"
#include "fwloader/protocol/transfer.h"
