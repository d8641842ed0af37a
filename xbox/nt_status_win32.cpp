/*
 * Builds a constant table from the generated rows and finds a status in it by binary search,
 * relying on the order checked at compile time.
 */
#include "xbox/nt_status_win32.h"

// External linkage comes from the header's declaration.
constexpr xbox_status_win32_row xbox_status_win32_rows[] = {
#include "nt_status_win32_rows.inc"
};
constexpr size_t xbox_status_win32_row_count = sizeof xbox_status_win32_rows / sizeof xbox_status_win32_rows[0];

namespace {
// Equal neighbours fail too, so a duplicate status stops the build.
constexpr bool strictly_ascending() {
  for (size_t i = 1; i < xbox_status_win32_row_count; ++i)
    if (xbox_status_win32_rows[i - 1].status >= xbox_status_win32_rows[i].status) return false;
  return true;
}
static_assert(strictly_ascending(), "each status is mapped once, in ascending order");
}  // namespace

const xbox_status_win32_row* xbox_status_win32_find(uint32_t status) {
  size_t lo = 0, hi = xbox_status_win32_row_count;
  // Ends with lo at the first row not below status.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (xbox_status_win32_rows[mid].status < status)
      lo = mid + 1;
    else
      hi = mid;
  }
  // When every row is below status, lo equals the row count, so the bound is tested before the row
  // is read.
  return lo < xbox_status_win32_row_count && xbox_status_win32_rows[lo].status == status ? &xbox_status_win32_rows[lo]
                                                                                         : nullptr;
}
