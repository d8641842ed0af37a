// The NT-status-to-Win32-error mapping as Windows publishes it, with the
// console kernel's own rows: one row per mapped status, sorted by status. The
// rows are generated at build time from xbox/data/nt-status-win32.tsv, the
// later Windows rows it lacks (xbox/data/nt-status-win32-later.tsv) and
// xbox/data/nt-status-win32-console.tsv.
#pragma once

#include <cstddef>
#include <cstdint>

struct xbox_status_win32_row {
  uint32_t status;
  uint32_t error;
};

extern const xbox_status_win32_row xbox_status_win32_rows[];
extern const size_t xbox_status_win32_row_count;

// The row of exactly this status, or null when the mapping has none.
const xbox_status_win32_row* xbox_status_win32_find(uint32_t status);
