// Guest function table: guest entry address -> host function in the
// generated function form. The rows are constant data of the build profile
// (sorted, strictly ascending); start-up adds a dense index over the code
// range [first row, last row] so in-range lookups are one bounds test and
// one load. Before the index exists, and outside its range, lookups use
// binary search; both give the same answer for every address.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using title_host_function = void (*)();

struct title_function_row {
  uint32_t guest_address;
  title_host_function function;
};

// Binds the build profile's rows (called once before the index is built;
// rows must stay alive). Returns 0 and binds nothing when the rows are not
// strictly ascending or count is 0.
int title_function_table_bind(const title_function_row* rows, size_t count);

// 1 when the dense index exists (built now or before), 0 when its memory
// could not be allocated (lookups stay binary).
int title_function_table_build();
size_t title_function_table_bytes();
size_t title_function_count();
// Binary search over the rows (the fallback path).
title_host_function title_function_search(uint32_t guest_address);

// Published index state, read by the inline lookup.
extern title_host_function const* title_function_index;
extern uint32_t title_function_index_low;
extern uint32_t title_function_index_span;  // last - low

// The register entries of the translated functions that have one, by the same guest
// addresses (a subset of the function rows). The entry's own type is the generated
// code's business; the table only carries it. Bound before the index is built, which
// then adds a second dense index over the same range; an address without a register
// entry, or any lookup before that index exists, gives null and the caller takes the
// function row instead.
struct title_reg_entry_row {
  uint32_t guest_address;
  title_host_function entry;
};
// Returns 0 and binds nothing when the rows are not strictly ascending, count is 0,
// or the index is already built.
int title_reg_entries_bind(const title_reg_entry_row* rows, size_t count);
// Published index state: until the index exists, one null entry at offset 0 (span 0).
// The build stores the range's low end, then the index, then the span, so a lookup
// that reads them in the other order never reads past the index it loads, and finds
// an entry only with the low end that index was built for.
extern title_host_function const* title_reg_entry_index;
extern uint32_t title_reg_entry_span;

}  // extern "C"

// The host function at a guest entry address, or null.
inline title_host_function title_function_lookup(uint32_t guest_address) {
  const uint32_t offset = guest_address - title_function_index_low;
  title_host_function const* index = __atomic_load_n(&title_function_index, __ATOMIC_ACQUIRE);
  if (index && offset <= title_function_index_span) return index[offset];
  return title_function_search(guest_address);
}

// The register entry at a guest entry address, or null.
inline title_host_function title_reg_entry_lookup(uint32_t guest_address) {
  const uint32_t span = __atomic_load_n(&title_reg_entry_span, __ATOMIC_ACQUIRE);
  title_host_function const* index = __atomic_load_n(&title_reg_entry_index, __ATOMIC_ACQUIRE);
  const uint32_t offset = guest_address - title_function_index_low;
  return offset <= span ? index[offset] : nullptr;
}
