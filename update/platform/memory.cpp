// Memory: the capture buffer with its real budget (first fit, blocks never overlap, an
// allocation beyond what is left fails with null) and the system heap.
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "update/platform/environment.h"

namespace vsim {
namespace {

// Every capture block is rounded up to a multiple of this many bytes.
constexpr uint32_t kAlign = 8;

}  // namespace

Memory::~Memory() {
  for (void* p : heap) std::free(p);
}

// The free space is the buffer size minus the sum of the rounded block lengths. It can be split
// across gaps, so one allocation of this size may still fail.
uint32_t CaptureBufferFree() {
  const Memory& m = detail::Env().memory;
  uint32_t used = 0;
  for (auto& [offset, length] : m.captureUsed) used += length;
  return m.captureSize - used;
}

}  // namespace vsim

namespace veltra {

int MMCaptureBufferInit(uint32_t bytes) {
  vsim::Memory& m = vsim::detail::Env().memory;
  // Earlier blocks are forgotten and the old buffer is released. If the new allocation fails, the
  // budget is left at zero, so every later capture allocation returns null.
  m.captureUsed.clear();
  m.captureSize = 0;
  m.capture.reset(new (std::nothrow) uint8_t[bytes]);
  if (!m.capture) return -1;
  m.captureSize = bytes;
  return 0;
}

void* MMCaptureBufferMalloc(uint32_t bytes) {
  vsim::Memory& m = vsim::detail::Env().memory;
  if (bytes == 0 || !m.capture || bytes > m.captureSize) return nullptr;
  // The rounding is done in 64 bits so that a request near 2^32 cannot wrap. For example, 10 bytes
  // become 16.
  const uint64_t length = (uint64_t(bytes) + vsim::kAlign - 1) / vsim::kAlign * vsim::kAlign;
  uint64_t at = 0;
  // The blocks are visited in offset order and the first gap large enough is taken. For example,
  // with 64 bytes and blocks at 0 (16 bytes) and 32 (8 bytes), a 16-byte request lands at 16.
  for (auto& [offset, used] : m.captureUsed) {
    if (offset - at >= length) break;
    at = offset + used;
  }
  if (at + length > m.captureSize) return nullptr;
  m.captureUsed.emplace(uint32_t(at), uint32_t(length));
  return m.capture.get() + at;
}

void MMCaptureBufferFree(void* p) {
  vsim::Memory& m = vsim::detail::Env().memory;
  if (!p || !m.capture) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(m.capture.get());
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  // Pointers outside the buffer are ignored. Inside it, only an exact block start frees anything,
  // because erasing is by offset.
  if (at < base || at - base >= m.captureSize) return;
  m.captureUsed.erase(uint32_t(at - base));
}

int MMNewPtr(uint32_t bytes, void** p) {
  if (!p) return -1;
  *p = nullptr;
  // failNewPtr counts down forced failures. Each one returns the out-of-memory code without
  // allocating.
  if (vsim::Camera().failNewPtr > 0) {
    --vsim::Camera().failNewPtr;
    return -108;
  }
  // Blocks are zeroed. A request for zero bytes still gets a distinct one-byte block.
  void* block = std::calloc(1, bytes ? bytes : 1);
  if (!block) return -108;
  vsim::detail::Env().memory.heap.insert(block);
  *p = block;
  return 0;
}

void MMDisposePtr(void* p) {
  // Only pointers recorded by MMNewPtr are freed, so unknown pointers and second disposals are
  // ignored.
  if (p && vsim::detail::Env().memory.heap.erase(p)) std::free(p);
}

}  // namespace veltra
