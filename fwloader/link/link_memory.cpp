/*
 * Zero-filled C-heap allocation, with a test countdown that fails one chosen allocation.
 */
#include "fwloader/link/link_memory.h"

#include <cstdlib>

namespace fwl {

namespace {
int gFailCountdown = 0;
}

void FailAllocationAfter(int n) { gFailCountdown = n > 0 ? n : 0; }

bool AllocationAllowed() {
  if (gFailCountdown == 0) return true;
  // Countdown 2: next passes, the following fails, then faults stop.
  return --gFailCountdown != 0;
}

void* AllocateZeroed(size_t bytes) {
  if (!AllocationAllowed()) return nullptr;
  return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void ReleaseMemory(void* memory) { std::free(memory); }

}  // namespace fwl
