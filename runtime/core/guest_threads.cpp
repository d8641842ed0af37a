// The contexts of guest threads (the bootstrap thread and title threads)
// and the hooks run at a guest thread's end.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "xbox/xbe_layout.h"

namespace {

// The image's TLS template: raw data [start, start + raw) and zero fill, and
// the allocation ((raw + zero fill + 15) rounded down to 16, plus 4).
struct tls_template {
  uint32_t raw_start = 0, raw_size = 0, zero_fill = 0;
  uint64_t total = 0, allocation = 0;
};

// False when the directory's words are inconsistent (end before start).
bool read_tls_template(uint32_t directory, tls_template* t) {
  if (!pilot_guest_range_fits(directory, XBE_TLS_ZERO_FILL_SIZE + 4)) return false;
  t->raw_start = pilot_guest_read_u32(directory + XBE_TLS_RAW_DATA_START);
  const uint32_t raw_end = pilot_guest_read_u32(directory + XBE_TLS_RAW_DATA_END);
  t->zero_fill = pilot_guest_read_u32(directory + XBE_TLS_ZERO_FILL_SIZE);
  if (raw_end < t->raw_start) return false;
  t->raw_size = raw_end - t->raw_start;
  // 64-bit sums so a huge zero fill cannot wrap below a limit.
  t->total = uint64_t(t->raw_size) + t->zero_fill;
  t->allocation = ((t->total + 15) & ~uint64_t(15)) + 4;
  return true;
}

}  // namespace

void pilot_guest_build_title_thread_context(uint32_t index, uint32_t stack_bytes, uint32_t tls_directory,
                                            uint32_t thread_id, uint32_t start_word0, uint32_t start_word1) {
  const uint32_t region = PILOT_THREAD_REGION_BASE + index * PILOT_THREAD_REGION_BYTES;
  const uint32_t top = region + PILOT_THREAD_REGION_BYTES;
  if (index == 0 || index > 63 || stack_bytes == 0 || stack_bytes > PILOT_THREAD_REGION_BYTES - 0x2000)
    pilot_stop("thread TLS template does not fit", index);
  tls_template t;
  uint32_t allocation = 0;
  if (tls_directory != 0) {
    // The copy and the start frame (16 bytes) must stay inside the stack.
    if (!read_tls_template(tls_directory, &t) || t.allocation + 16 > stack_bytes)
      pilot_stop("thread TLS template does not fit", tls_directory);
    allocation = uint32_t(t.allocation);
  }
  const uint32_t tls = top - allocation;
  pilot_guest_write_processor_block({region, top, top - stack_bytes, tls_directory ? tls : 0, thread_id});
  if (tls_directory != 0) {
    std::memset(pilot_guest_ptr(tls), 0, allocation);
    if (t.raw_size) std::memmove(pilot_guest_ptr(tls), pilot_guest_ptr(t.raw_start), t.raw_size);
  }
  pilot_guest_context& c = pilot_guest_ctx;
  c.fs_base = region;
  c.thread_index = index;
  c.esp = (tls & ~15u) - 12;
  pilot_guest_write_u32(c.esp, 0);
  pilot_guest_write_u32(c.esp + 4, start_word0);
  pilot_guest_write_u32(c.esp + 8, start_word1);
}

void pilot_guest_build_bootstrap_context(uint32_t tls_directory) {
  if (!pilot_guest_commit_fixed(PILOT_BOOT_STACK, PILOT_BOOT_STACK_BYTES) ||
      !pilot_guest_commit_fixed(PILOT_BOOT_PCR, PILOT_BOOT_PCR_BYTES))
    pilot_stop("cannot commit bootstrap guest context", PILOT_BOOT_STACK);
  pilot_processor_block block{PILOT_BOOT_PCR, PILOT_BOOT_STACK + PILOT_BOOT_STACK_BYTES, PILOT_BOOT_STACK, 0, 1};
  tls_template t;
  if (tls_directory != 0) {
    if (!read_tls_template(tls_directory, &t) || t.total > PILOT_BOOT_TLS_MAX)
      pilot_stop("unsupported TLS size", tls_directory);
    if (t.raw_size) std::memmove(pilot_guest_ptr(PILOT_BOOT_TLS), pilot_guest_ptr(t.raw_start), t.raw_size);
    block.stack_base = PILOT_BOOT_TLS + uint32_t(t.allocation);
    block.tls_pointer = PILOT_BOOT_TLS;
  }
  pilot_guest_write_processor_block(block);
  if (tls_directory != 0)
    std::fprintf(stderr, "[TLS] initialized=%u zero=%u allocation=%u\n", t.raw_size, t.zero_fill,
                 uint32_t(t.allocation));
  pilot_guest_ctx.fs_base = PILOT_BOOT_PCR;
  pilot_guest_ctx.esp = PILOT_BOOT_INITIAL_ESP;
  pilot_guest_write_u32(PILOT_BOOT_INITIAL_ESP, 0);
}

namespace {
// Registered before any guest thread runs; the count is published after the
// slot is written, so a thread's end sees only complete entries.
void (*g_exit_hooks[PILOT_THREAD_EXIT_HOOKS])() = {};
std::atomic<uint32_t> g_exit_hook_count{0};
}  // namespace

void pilot_thread_exit_hook_add(void (*hook)()) {
  const uint32_t n = g_exit_hook_count.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i)
    if (g_exit_hooks[i] == hook) return;
  if (n == PILOT_THREAD_EXIT_HOOKS) pilot_stop("thread-exit hook table full", n);
  g_exit_hooks[n] = hook;
  g_exit_hook_count.store(n + 1, std::memory_order_release);
}

void pilot_thread_exit_hooks_run() {
  const uint32_t n = g_exit_hook_count.load(std::memory_order_acquire);
  for (uint32_t i = 0; i < n; ++i) g_exit_hooks[i]();
}
