// The program's bitmap resources (109 the background picture, 135 the digit strip), made at
// build time by fwl_mkres and carried in the program as bitmap files.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QImage>

#include "fwloader/workflow/update_ui.h"

namespace fwl {

// The bytes of bitmap resource id as a bitmap file, or null (size 0) when there is none.
const unsigned char* FindBitmapResource(uint32_t id, size_t* size);

// Decodes bitmap resource id into out; false when there is no such resource or it cannot be
// decoded.
bool LoadResourceBitmap(uint32_t id, CBitmap* out);
// A picture of the resources as a Qt image, for drawing.
QImage ToQImage(const CBitmap& bitmap);

}  // namespace fwl
