// Memory of the link and protocol layers. Arrays handed to a caller come from AllocateZeroed and
// are released with ReleaseMemory (the C heap, shared with the link controls). Tests can make an
// allocation fail to follow the out-of-memory paths.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace fwl {

// The n-th allocation from now fails (1: the next one); 0 turns the fault off.
void FailAllocationAfter(int n);
// Counts one allocation against the fault; false when this one is to fail.
bool AllocationAllowed();

// Zero-filled memory from the C heap; null on failure. At least one byte is allocated.
void* AllocateZeroed(size_t bytes);
void ReleaseMemory(void* memory);

struct MemoryReleaser {
  void operator()(void* memory) const { ReleaseMemory(memory); }
};

// An array or block the link or a protocol request handed over, released when it goes.
template <class T>
struct Owned {
  T* p = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { ReleaseMemory(p); }
};

// An object from the free store; null on failure.
template <class T, class... Args>
T* NewObject(Args&&... args) {
  if (!AllocationAllowed()) return nullptr;
  return new (std::nothrow) T(std::forward<Args>(args)...);
}

}  // namespace fwl
