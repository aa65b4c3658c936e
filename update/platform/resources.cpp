// Placeholder until the resource manager lands.
#include "update/platform/sim.h"
namespace vsim::detail {
void ResetResources() {}
}  // namespace vsim::detail
namespace veltra {
int RMGetResource(const RMResourceSpec*, void**, uint32_t*) { return -1; }
}  // namespace veltra
