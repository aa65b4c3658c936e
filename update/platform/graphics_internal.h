// Parts of the simulated graphics that the host side (tests, tools) may reach directly.
#pragma once

#include <cstdint>

#include "update/platform/veltra.h"

namespace vsim::detail {

// Decodes colour icon resource data (big-endian u16 width, u16 height, then width x height
// pixels of Cb, Y, Cr, alpha). Returns null for data that is truncated, empty or larger than
// the screen. The icon belongs to the camera and lives until its next power-on.
veltra::GMCIcon* DecodeCIcon(const uint8_t* data, uint32_t length);

}  // namespace vsim::detail
