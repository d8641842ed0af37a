// Memory statistics (ordinal 181): the guest's memory figures in the 36-byte
// record the title passes, counted from the guest VM's commitments, the image
// and its deferred sections, the contiguous allocations, the file cache and
// the title threads' stacks.
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/kernel/kernel_internal.h"
#include "xbox/xbe_layout.h"

using namespace kernel;

namespace {

constexpr uint32_t k_record_bytes = kernel::MEMSTAT_BYTES;
constexpr uint32_t k_page = 4096;
// The main thread's stack and the bootstrap range lie outside the per-thread regions, so the stack
// total adds them separately before the slots are walked.
constexpr uint32_t k_main_stack = 0x70000000u, k_main_stack_bytes = 0x10000u;
constexpr uint32_t k_bootstrap_range = 0x72002000u, k_bootstrap_range_bytes = 120 * 1024;

// Adds 4095 and clears the low 12 bits: 0 stays 0, 1 becomes 4096 and 4096 stays 4096. The 64-bit
// type keeps a size close to 4 GiB from wrapping to zero.
uint64_t page_round(uint64_t bytes) { return (bytes + k_page - 1) & ~uint64_t(k_page - 1); }

// The parts of [start, start + length) below and above the image span
// [base, end): a deferred section inside the span is already counted with it.
struct outside_parts {
  uint64_t low_start, low_length, high_start, high_length;
};
// Clips the range against both edges. With a span of [0x10000, 0x20000), a range at 0xF000 of
// length 0x12000 gives a low part 0xF000 of 0x1000 bytes and a high part 0x20000 of 0x1000 bytes.
// A part that does not exist keeps length 0, which the caller tests.
outside_parts outside_span(uint64_t start, uint64_t length, uint64_t base, uint64_t end) {
  const uint64_t stop = start + length;
  outside_parts p{};
  if (start < base) {
    p.low_start = start;
    p.low_length = (stop < base ? stop : base) - start;
  }
  if (stop > end) {
    p.high_start = start > end ? start : end;
    p.high_length = stop - p.high_start;
  }
  return p;
}

}  // namespace

namespace kernel {

void ordinal_memory_statistics(uint32_t) {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t record = pilot_kernel_arg(0);
  // Each exit goes through here, so eax is set and the single argument popped exactly once.
  auto finish = [&](uint32_t status) {
    c.eax = status;
    pilot_kernel_pop(1);
  };
  // A record outside guest memory is refused like a malformed one.
  if (record == 0 || uint64_t(record) + k_record_bytes > 0x100000000ull ||
      !pilot_kernel_guest_writable(record, k_record_bytes) || rd32(record + MEMSTAT_LENGTH) != k_record_bytes)
    return finish(XBOX_STATUS_INVALID_PARAMETER);
  pilot_vm_ensure_initialized();

  // The figures are gathered here under the locks and copied to the guest record only after both
  // are released.
  uint32_t fields[MEMSTAT_BYTES / 4];
  {
    // The thread lock is taken before the VM lock, and both stay held until the last field is
    // computed, because the pool figure subtracts the parts from the total.
    guard threads(&g_thread_lock);
    guard vm(pilot_vm_lock());
    const uint64_t all = pilot_vm_committed_bytes(0, PILOT_GUEST_SPACE_BYTES);
    const uint64_t cache = pilot_vm_file_cache_bytes();
    const uint64_t contiguous = pilot_contiguous_committed_bytes();

    const uint32_t image_base = pilot_xbe_read_u32(XBE_HEADER_BASE_ADDRESS),
                   image_size = pilot_xbe_read_u32(XBE_HEADER_SIZE_OF_IMAGE);
    const uint64_t image_end = uint64_t(image_base) + page_round(image_size);
    uint64_t image_committed = pilot_vm_committed_bytes(image_base, image_end - image_base);
    // Starts as the page-rounded image size; the section parts outside the image are then added at
    // their unrounded length.
    uint64_t reserved = page_round(image_size);
    for (uint32_t i = 0; pilot_residency.sections && i < pilot_residency.section_count; ++i) {
      const pilot_section_record& s = pilot_residency.sections[i];
      // Only sections without the preload flag can add memory beyond the image span.
      if (s.flags & PILOT_SECTION_PRELOAD) continue;
      const outside_parts p = outside_span(s.virtual_address, s.virtual_size, image_base, image_end);
      for (const auto& [start, length] : {std::pair{p.low_start, p.low_length}, std::pair{p.high_start, p.high_length}})
        if (length && start + length <= PILOT_GUEST_SPACE_BYTES) {
          image_committed += pilot_vm_committed_bytes(uint32_t(start), length);
          reserved += length;
        }
    }

    uint64_t stacks = pilot_vm_committed_bytes(k_main_stack, k_main_stack_bytes) +
                      pilot_vm_committed_bytes(k_bootstrap_range, k_bootstrap_range_bytes);
    // Slots are counted from 1, and the last used slot equals g_thread_count, hence the inclusive
    // bound; the second test keeps the index inside the table.
    for (uint32_t s = 1; s <= g_thread_count && s < PILOT_KERNEL_THREAD_SLOTS; ++s) {
      const thread_record& t = g_threads[s];
      if (t.thread_object == 0 || t.retired) continue;
      // A stack ends at the top of its slot's region and reaches down by stack_size: for slot 1
      // the top is two region sizes above the base.
      const uint32_t top = PILOT_THREAD_REGION_BASE + (s + 1) * PILOT_THREAD_REGION_BYTES;
      stacks += pilot_vm_committed_bytes(top - t.stack_size, t.stack_size);
    }

    // These tests protect the unsigned arithmetic below: without them the pool or available figure
    // could wrap to a huge number, or the reserved size lose its high bits.
    if (all < image_committed + contiguous + stacks || cache % k_page != 0 || reserved > 0xFFFFFFFFull ||
        all + cache > PILOT_VM_BUDGET)
      pilot_stop("guest memory accounting inconsistent", uint32_t(all >> 12));
    // The pool is whatever no other category claims: of 100 committed pages with 40 image, 20
    // contiguous and 10 stack pages, 30 remain.
    const uint64_t pool = all - image_committed - contiguous - stacks;
    fields[MEMSTAT_LENGTH / 4] = k_record_bytes;
    fields[MEMSTAT_TOTAL_PAGES / 4] = uint32_t(PILOT_VM_BUDGET / k_page);
    fields[MEMSTAT_AVAILABLE_PAGES / 4] = uint32_t((PILOT_VM_BUDGET - all - cache) / k_page);
    fields[MEMSTAT_COMMITTED_BYTES / 4] = uint32_t(image_committed);
    fields[MEMSTAT_RESERVED_BYTES / 4] = uint32_t(reserved);
    fields[MEMSTAT_CACHE_PAGES / 4] = uint32_t(cache / k_page);
    fields[MEMSTAT_POOL_PAGES / 4] = uint32_t(pool / k_page);
    fields[MEMSTAT_STACK_PAGES / 4] = uint32_t(stacks / k_page);
    fields[MEMSTAT_IMAGE_PAGES / 4] = uint32_t(image_committed / k_page);
  }
  for (uint32_t i = 0; i < MEMSTAT_BYTES / 4; ++i) wr32(record + 4 * i, fields[i]);
  std::fprintf(stderr, "[MEMORY STATISTICS] available=%u committed=%u reserved=%u cache=%u pool=%u stack=%u image=%u\n",
               fields[MEMSTAT_AVAILABLE_PAGES / 4], fields[MEMSTAT_COMMITTED_BYTES / 4],
               fields[MEMSTAT_RESERVED_BYTES / 4], fields[MEMSTAT_CACHE_PAGES / 4], fields[MEMSTAT_POOL_PAGES / 4],
               fields[MEMSTAT_STACK_PAGES / 4], fields[MEMSTAT_IMAGE_PAGES / 4]);
  finish(0);
}

}  // namespace kernel
