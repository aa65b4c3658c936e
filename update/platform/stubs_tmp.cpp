// Temporary: parts of the environment not yet written.
#include "update/platform/sim.h"
namespace vsim::detail {
void ResetDisplay() {}
void ResetEvents() {}
void ResetSound() {}
void ResetMemory() {}
void ResetFiles() {}
void ResetKernel() {}
}  // namespace vsim::detail
