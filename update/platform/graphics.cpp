// Placeholder until the graphics of the environment land.
#include "update/platform/sim.h"
namespace vsim::detail {
void ResetGraphics() {}
}  // namespace vsim::detail
