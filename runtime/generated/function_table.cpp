// Guest function table: binary search over the profile's rows and the dense
// index built at start-up.
#include "runtime/generated/function_table.h"

#include <sys/mman.h>

extern "C" {
title_host_function const* title_function_index = nullptr;
uint32_t title_function_index_low = 0;
uint32_t title_function_index_span = 0;
namespace {
constinit const title_host_function g_no_reg_entry[1] = {nullptr};
}
title_host_function const* title_reg_entry_index = g_no_reg_entry;
uint32_t title_reg_entry_span = 0;
}

namespace {
const title_function_row* g_rows = nullptr;
size_t g_count = 0;
size_t g_index_bytes = 0;
const title_reg_entry_row* g_reg_rows = nullptr;
size_t g_reg_count = 0;
}  // namespace

int title_function_table_bind(const title_function_row* rows, size_t count) {
  if (rows == nullptr || count == 0 || title_function_index != nullptr) return 0;
  for (size_t i = 1; i < count; ++i)
    if (rows[i - 1].guest_address >= rows[i].guest_address) return 0;
  g_rows = rows;
  g_count = count;
  return 1;
}

int title_reg_entries_bind(const title_reg_entry_row* rows, size_t count) {
  if (rows == nullptr || count == 0 || title_function_index != nullptr) return 0;
  for (size_t i = 1; i < count; ++i)
    if (rows[i - 1].guest_address >= rows[i].guest_address) return 0;
  g_reg_rows = rows;
  g_reg_count = count;
  return 1;
}

int title_function_table_build() {
  if (__atomic_load_n(&title_function_index, __ATOMIC_ACQUIRE) != nullptr) return 1;
  if (g_count == 0) return 0;
  const uint32_t low = g_rows[0].guest_address;
  const uint32_t span = g_rows[g_count - 1].guest_address - low;
  // One entry per guest address of [low, high]; computed in 64 bits.
  const size_t bytes = (static_cast<size_t>(span) + 1) * sizeof(title_host_function);
  void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return 0;
  auto* index = static_cast<title_host_function*>(mem);
  for (size_t i = 0; i < g_count; ++i) index[g_rows[i].guest_address - low] = g_rows[i].function;
  // The index never changes again: make that a host guarantee.
  mprotect(mem, bytes, PROT_READ);
  // The register entries over the same range; rows outside it are not reachable
  // through the index and stay unused (their functions are called through their rows).
  title_host_function* reg_index = nullptr;
  if (g_reg_count != 0) {
    void* reg_mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reg_mem != MAP_FAILED) {
      reg_index = static_cast<title_host_function*>(reg_mem);
      for (size_t i = 0; i < g_reg_count; ++i) {
        const uint32_t offset = g_reg_rows[i].guest_address - low;
        if (offset <= span) reg_index[offset] = g_reg_rows[i].entry;
      }
      mprotect(reg_mem, bytes, PROT_READ);
      g_index_bytes += bytes;
    }
  }
  // The low end, then the register-entry index, then its span: a lookup that sees the
  // new index sees the new low end, and one that sees span 0 reads only offset 0, null
  // in the placeholder and the entry at the new low end in the new index.
  title_function_index_low = low;
  title_function_index_span = span;
  g_index_bytes += bytes;
  if (reg_index) {
    __atomic_store_n(&title_reg_entry_index, reg_index, __ATOMIC_RELEASE);
    __atomic_store_n(&title_reg_entry_span, span, __ATOMIC_RELEASE);
  }
  __atomic_store_n(&title_function_index, index, __ATOMIC_RELEASE);
  return 1;
}

size_t title_function_table_bytes() { return title_function_index ? g_index_bytes : 0; }

size_t title_function_count() { return g_count; }

title_host_function title_function_search(uint32_t target) {
  size_t lo = 0, hi = g_count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const uint32_t at = g_rows[mid].guest_address;
    if (at < target)
      lo = mid + 1;
    else if (target < at)
      hi = mid;
    else
      return g_rows[mid].function;
  }
  return nullptr;
}
