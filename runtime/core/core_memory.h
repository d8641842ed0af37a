// Host memory region queries for the core's own services (stop capture,
// guest stack copy, memory-map observation), through the host layer's
// virtual-memory query over the guest reservation.
#pragma once

#include <cstdint>

#include "runtime/core/host/host_platform.h"

struct pilot_host_region {
  uint64_t base;  // host address
  uint64_t size;
  uint32_t state;       // HOST_MEM_COMMIT / HOST_MEM_RESERVE
  uint32_t protection;  // HOST_PAGE_* (0 when not committed)
  uint32_t type;        // HOST_MEM_PRIVATE for the guest reservation
};

// The region containing `address`; false when the host knows no region there.
bool pilot_host_query_region(uint64_t address, pilot_host_region* out);

// True when the region is committed and readable without fault.
bool pilot_host_region_readable(const pilot_host_region& region);

// True when every page of host [address, address + length) is committed,
// private and read-write or write-copy, without guard.
bool pilot_host_range_private_writable(uint64_t address, uint64_t length);

// Guest memory reader of the debug server: 1 when all bytes were read.
extern "C" int pilot_debug_read_guest(uint32_t guest_address, void* buffer, uint32_t length);
