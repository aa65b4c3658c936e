// The installer's default resource file (UPDATE.CRS), built from the sounds and icon in assets/
// and compiled in, so that the tools can put a complete installer on a card.
#pragma once
#include <cstddef>
extern const unsigned char kDefaultUpdateCrs[];
extern const std::size_t kDefaultUpdateCrsSize;
