#include "command_memory.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace plov::d3d11 {
namespace {

// Freed blocks of up to kLargest usable bytes wait in lists by 16-byte class
// for the next request they can hold. Every block is the C heap's own, so a
// driver that frees one of them with free(), or gives these callbacks a block
// it took from malloc(), stays correct.
constexpr size_t kStep = 16, kLargest = 1024, kClasses = kLargest / kStep + 1;
constexpr uint32_t kPerClass = 128;

// One cache per thread, so no lock is taken: a block may be freed on another
// thread than the one it came from, as the heap allows. The freed blocks are
// kept as arrays of pointers, so taking one reads nothing of the block itself.
// A thread's cache goes back to the heap when the thread ends.
struct Cache {
  void* blocks[kClasses][kPerClass];
  uint32_t count[kClasses] = {};
  ~Cache() {
    for (size_t c = 0; c < kClasses; ++c) {
      for (uint32_t i = 0; i < count[c]; ++i) std::free(blocks[c][i]);
      count[c] = 0;  // frees after this one go on working (and are kept until exit)
    }
  }
};
thread_local Cache t_cache;

void* allocate(void*, size_t size, size_t alignment, VkSystemAllocationScope) {
  if (size == 0) size = 1;  // the driver takes null for a failure even for an empty copy
  if (alignment > kStep) return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (size <= kLargest) {
    const size_t c = (size + kStep - 1) / kStep;  // every block listed there holds at least c * kStep bytes
    Cache& k = t_cache;
    if (k.count[c]) return k.blocks[c][--k.count[c]];
    return std::malloc(c * kStep);  // so that, freed, it is listed under c again
  }
  return std::malloc(size);
}

void release(void*, void* block) {
  if (!block) return;
  const size_t usable = malloc_usable_size(block);
  if (usable >= kStep && usable <= kLargest + kStep - 1) {
    const size_t c = usable / kStep < kClasses ? usable / kStep : kClasses - 1;
    Cache& k = t_cache;
    if (k.count[c] < kPerClass) {
      k.blocks[c][k.count[c]++] = block;
      return;
    }
  }
  std::free(block);
}

void* reallocate(void* user, void* block, size_t size, size_t alignment, VkSystemAllocationScope scope) {
  if (!block) return allocate(user, size, alignment, scope);
  if (size == 0) {
    release(user, block);
    return nullptr;
  }
  if (alignment <= kStep) return std::realloc(block, size);
  void* moved = allocate(user, size, alignment, scope);
  if (!moved) return nullptr;  // the old block stays valid, as the callbacks require
  const size_t old = malloc_usable_size(block);
  std::memcpy(moved, block, old < size ? old : size);
  release(user, block);
  return moved;
}

const VkAllocationCallbacks kCallbacks = {nullptr, allocate, reallocate, release, nullptr, nullptr};

}  // namespace

const VkAllocationCallbacks* command_memory() { return &kCallbacks; }

}  // namespace plov::d3d11
