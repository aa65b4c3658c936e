// The install sequence.
#pragma once

#include <cstdint>

namespace veltra {

// Removes the package from the card, at most once per run.
void DeleteInstallerFiles();

}  // namespace veltra
