/*
 * Describes host memory regions and copies guest bytes without dereferencing the addresses asked
 * about. The writable check walks a range one region at a time through the region query, which
 * reports protection 0 for memory that is not committed. The debug read stands apart: it checks
 * its bounds itself and lets the kernel do the copy.
 */
#include "runtime/core/core_memory.h"

#include <sys/uio.h>
#include <unistd.h>

#include "runtime/core/guest_context.h"

bool pilot_host_query_region(uint64_t address, pilot_host_region* out) {
  host_memory_information info{};
  if (host_virtual_query_noted(reinterpret_cast<const void*>(address), &info, sizeof info) != sizeof info) return false;
  out->base = info.base;
  out->size = info.region_size;
  out->state = info.state;
  out->protection = info.state == HOST_MEM_COMMIT ? info.protect : 0;
  out->type = info.type;
  return true;
}

bool pilot_host_region_readable(const pilot_host_region& r) {
  return r.state == HOST_MEM_COMMIT && r.protection != 0 &&
         (r.protection & (HOST_PAGE_NOACCESS | HOST_PAGE_GUARD)) == 0;
}

bool pilot_host_range_private_writable(uint64_t address, uint64_t length) {
  const uint64_t end = address + length;
  for (uint64_t at = address; at < end;) {
    pilot_host_region r;
    // A region of size 0 must fail here, because the step to r.base + r.size could then stay in
    // place forever.
    if (!pilot_host_query_region(at, &r) || r.size == 0) return false;
    if (r.state != HOST_MEM_COMMIT || r.type != HOST_MEM_PRIVATE) return false;
    if ((r.protection & (HOST_PAGE_NOACCESS | HOST_PAGE_GUARD)) != 0) return false;
    const uint32_t access = r.protection & 0xFF;
    if (access != HOST_PAGE_READWRITE && access != HOST_PAGE_WRITECOPY) return false;
    at = r.base + r.size;
  }
  return true;
}

int pilot_debug_read_guest(uint32_t guest_address, void* buffer, uint32_t length) {
  if (!pilot_guest_reserved() || length < 1 || length > 4096 || buffer == nullptr || guest_address > 0x3FFFFFF)
    return 0;
  if (uint64_t(guest_address) + length > 0x4000000) return 0;
  // Copying through process_vm_readv makes an unreadable page a short count or an error, hence 0,
  // instead of a fault in this process.
  iovec local{buffer, length};
  iovec remote{pilot_guest_base_runtime + guest_address, length};
  const ssize_t n = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return n == ssize_t(length) ? 1 : 0;
}
