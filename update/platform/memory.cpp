// Memory: the capture buffer with its real budget (first fit, blocks never overlap, an
// allocation beyond what is left fails with null) and the system heap.
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "update/platform/sim.h"

namespace vsim {
namespace {

constexpr uint32_t kAlign = 8;

struct CaptureBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t size = 0;
  std::map<uint32_t, uint32_t> used;  // offset -> length
};
CaptureBuffer gCapture;
std::set<void*> gHeap;

}  // namespace

namespace detail {
void ResetMemory() {
  gCapture = CaptureBuffer{};
  for (void* p : gHeap) std::free(p);
  gHeap.clear();
}
}  // namespace detail

uint32_t CaptureBufferFree() {
  uint32_t used = 0;
  for (auto& [offset, length] : gCapture.used) used += length;
  return gCapture.size - used;
}

}  // namespace vsim

namespace veltra {

int MMCaptureBufferInit(uint32_t bytes) {
  vsim::gCapture = vsim::CaptureBuffer{};
  vsim::gCapture.bytes.reset(new (std::nothrow) uint8_t[bytes]);
  if (!vsim::gCapture.bytes) return -1;
  vsim::gCapture.size = bytes;
  return 0;
}

void* MMCaptureBufferMalloc(uint32_t bytes) {
  auto& cb = vsim::gCapture;
  if (bytes == 0 || !cb.bytes || bytes > cb.size) return nullptr;
  const uint64_t length = (uint64_t(bytes) + vsim::kAlign - 1) / vsim::kAlign * vsim::kAlign;
  uint64_t at = 0;
  for (auto& [offset, used] : cb.used) {
    if (offset - at >= length) break;
    at = offset + used;
  }
  if (at + length > cb.size) return nullptr;
  cb.used.emplace(uint32_t(at), uint32_t(length));
  return cb.bytes.get() + at;
}

void MMCaptureBufferFree(void* p) {
  auto& cb = vsim::gCapture;
  if (!p || !cb.bytes) return;
  const uintptr_t base = reinterpret_cast<uintptr_t>(cb.bytes.get());
  const uintptr_t at = reinterpret_cast<uintptr_t>(p);
  if (at < base || at - base >= cb.size) return;
  cb.used.erase(uint32_t(at - base));
}

int MMNewPtr(uint32_t bytes, void** p) {
  if (!p) return -1;
  *p = nullptr;
  if (vsim::Camera().failNewPtr > 0) {
    --vsim::Camera().failNewPtr;
    return -108;
  }
  void* block = std::calloc(1, bytes ? bytes : 1);
  if (!block) return -108;
  vsim::gHeap.insert(block);
  *p = block;
  return 0;
}

void MMDisposePtr(void* p) {
  if (p && vsim::gHeap.erase(p)) std::free(p);
}

}  // namespace veltra
