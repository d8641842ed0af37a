// Guest address space reservation, the thread-local context and the
// bootstrap thread's processor block.
#include "runtime/core/guest_context.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/host/host_platform.h"

extern "C" {
uint8_t* pilot_guest_memory_base = nullptr;
uint8_t* pilot_guest_base_runtime = nullptr;
uint32_t pilot_session_active = 0;
uint32_t pilot_code_range_low = 0;
uint32_t pilot_code_range_high = 0;
}

thread_local constinit pilot_guest_context pilot_guest_ctx [[gnu::tls_model("initial-exec")]];

namespace {
std::atomic<uint8_t*> g_reservation{nullptr};
}

uint8_t* pilot_guest_reserve() {
  if (uint8_t* existing = g_reservation.load(std::memory_order_acquire)) return existing;
  void* p = host_virtual_alloc_noted(nullptr, PILOT_GUEST_SPACE_BYTES + PILOT_GUEST_GUARD_BYTES, HOST_MEM_RESERVE,
                                     HOST_PAGE_NOACCESS);
  if (p == nullptr) return nullptr;
  uint8_t* base = static_cast<uint8_t*>(p);
  uint8_t* expected = nullptr;
  if (!g_reservation.compare_exchange_strong(expected, base)) {
    host_virtual_free_noted(p, 0, HOST_MEM_RELEASE);
    return expected;
  }
  pilot_guest_base_runtime = base;
  pilot_guest_memory_base = base;
  return base;
}

bool pilot_guest_reserved() { return g_reservation.load(std::memory_order_acquire) != nullptr; }

bool pilot_guest_commit_fixed(uint32_t address, uint32_t size) {
  if (!pilot_guest_reserved() || size == 0 || (address % PILOT_GUEST_PAGE) != 0) return false;
  const uint64_t end = (static_cast<uint64_t>(address) + size + PILOT_GUEST_PAGE - 1) & ~uint64_t(PILOT_GUEST_PAGE - 1);
  if (end > PILOT_GUEST_SPACE_BYTES) return false;
  return host_virtual_alloc_noted(pilot_guest_base_runtime + address, end - address, HOST_MEM_COMMIT,
                                  HOST_PAGE_READWRITE) != nullptr;
}

uint32_t pilot_guest_read_u32(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, pilot_guest_ptr(address), 4);
  return v;
}

void pilot_guest_write_u32(uint32_t address, uint32_t value) { std::memcpy(pilot_guest_ptr(address), &value, 4); }

void pilot_guest_context_reset() {
  // Copy-assign from a fresh block: zero plus the initial values.
  static constexpr pilot_guest_context fresh{};
  std::memcpy(static_cast<void*>(&pilot_guest_ctx), &fresh, sizeof fresh);
}

void pilot_guest_write_processor_block(const pilot_processor_block& b) {
  std::memset(pilot_guest_ptr(b.base), 0, 0x2000);
  pilot_guest_write_u32(b.base + PILOT_PCR_EXCEPTION_LIST, 0xFFFFFFFFu);
  pilot_guest_write_u32(b.base + PILOT_PCR_STACK_BASE, b.stack_base);
  pilot_guest_write_u32(b.base + PILOT_PCR_STACK_LIMIT, b.stack_limit);
  pilot_guest_write_u32(b.base + PILOT_PCR_SELF_TIB, b.base);
  pilot_guest_write_u32(b.base + PILOT_PCR_SELF_PCR, b.base);
  pilot_guest_write_u32(b.base + PILOT_PCR_PRCB, b.base + 0x28);
  pilot_guest_write_u32(b.base + PILOT_PCR_CURRENT_THREAD, b.base + 0x1000);
  pilot_guest_write_u32(b.base + PILOT_PCR_TLS_POINTER, b.tls_pointer);
  pilot_guest_write_u32(b.base + PILOT_PCR_THREAD_ID, b.thread_id);
}

namespace {

// The image's TLS template: raw data [start, start + raw) and zero fill, and
// the allocation ((raw + zero fill + 15) rounded down to 16, plus 4).
struct tls_template {
  uint32_t raw_start = 0, raw_size = 0, zero_fill = 0;
  uint64_t total = 0, allocation = 0;
};

// False when the directory's words are inconsistent (end before start).
bool read_tls_template(uint32_t directory, tls_template* t) {
  if (!pilot_guest_range_fits(directory, 20)) return false;
  t->raw_start = pilot_guest_read_u32(directory);
  const uint32_t raw_end = pilot_guest_read_u32(directory + 4);
  t->zero_fill = pilot_guest_read_u32(directory + 16);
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
