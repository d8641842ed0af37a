// Guest address space reservation, the thread-local context and the guest
// threads' processor blocks. Nothing here stops: the fatal stop reads this
// context, so this file stays below it.
#include "runtime/core/guest_context.h"

#include <atomic>
#include <cstring>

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
  pilot_guest_write_u32(b.base + PILOT_PCR_PRCB, b.base + PILOT_PCR_PRCB_DATA);
  pilot_guest_write_u32(b.base + PILOT_PCR_CURRENT_THREAD, b.base + PILOT_PCR_THREAD_BLOCK);
  pilot_guest_write_u32(b.base + PILOT_PCR_TLS_POINTER, b.tls_pointer);
  pilot_guest_write_u32(b.base + PILOT_PCR_THREAD_ID, b.thread_id);
}
