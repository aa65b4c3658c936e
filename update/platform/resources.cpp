// Placeholder until the resource manager lands.
#include "update/platform/sim.h"
namespace vsim::detail {
void ResetResources() {}
}  // namespace vsim::detail
namespace vsim {
int16_t SoundIdForSamples(const void*, uint32_t) { return 0; }
}  // namespace vsim
namespace veltra {
int RMGetResource(const RMResourceSpec*, void**, uint32_t*) { return -1; }
}  // namespace veltra
