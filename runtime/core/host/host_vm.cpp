// Win32-style virtual memory over Linux mappings: reservations with a
// per-page protection table, commit, decommit, release, protect and query;
// system information, memory status, the process heap, and the seams of a
// page write watch and of a memory-commitment owner (not backed here).
#include "host_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

constexpr uint64_t k_page = 4096;

struct reservation {
  reservation* next;
  uintptr_t base;
  uint16_t* table;  // one entry per page: 0 reserved only, else the committed protection value
  uint64_t length;
  uint32_t allocation_protect;
};

reservation* g_reservations = nullptr;
pthread_mutex_t g_vm_mutex = PTHREAD_MUTEX_INITIALIZER;

struct vm_guard {
  vm_guard() {
    if (int rc = pthread_mutex_lock(&g_vm_mutex)) host_fatal("vm lock", rc);
  }
  ~vm_guard() {
    if (int rc = pthread_mutex_unlock(&g_vm_mutex)) host_fatal("vm unlock", rc);
  }
};

// Host protection of a protection value, or -1 when it is refused.
int host_protection(uint32_t protect) {
  switch (protect & ~uint32_t(HOST_PAGE_NOCACHE | HOST_PAGE_WRITECOMBINE)) {
    case HOST_PAGE_NOACCESS:
      return PROT_NONE;
    case HOST_PAGE_READONLY:
      return PROT_READ;
    case HOST_PAGE_READWRITE:
    case HOST_PAGE_WRITECOPY:
      return PROT_READ | PROT_WRITE;
    case HOST_PAGE_EXECUTE:
      return PROT_EXEC;
    case HOST_PAGE_EXECUTE_READ:
      return PROT_READ | PROT_EXEC;
    case HOST_PAGE_EXECUTE_READWRITE:
    case HOST_PAGE_EXECUTE_WRITECOPY:
      return PROT_READ | PROT_WRITE | PROT_EXEC;
    default:
      return -1;
  }
}

bool size_in_range(size_t size) { return size != 0 && uint64_t(size) - 1 <= 0xFFFFFFFFFFFFEFFEull; }

// The page-aligned span covering [address, address + size); false when it
// would wrap the address space.
bool span_of(uintptr_t address, uint64_t size, uintptr_t* start, uint64_t* length) {
  uint64_t offset = address & (k_page - 1);
  if (size > UINT64_MAX - offset - (k_page - 1)) return false;
  uint64_t len = (size + offset + k_page - 1) & ~(k_page - 1);
  uintptr_t s = address - offset;
  if (len > UINT64_MAX - s) return false;
  *start = s;
  *length = len;
  return true;
}

reservation* find_reservation(uintptr_t address) {
  for (reservation* r = g_reservations; r; r = r->next)
    if (address >= r->base && address - r->base < r->length) return r;
  return nullptr;
}

bool span_inside(const reservation* r, uintptr_t start, uint64_t length) {
  return start >= r->base && start - r->base <= r->length && length <= r->length - (start - r->base);
}

void remove_reservation(reservation* r) {
  for (reservation** p = &g_reservations; *p; p = &(*p)->next)
    if (*p == r) {
      *p = r->next;
      break;
    }
  std::free(r->table);
  std::free(r);
}

uint32_t fail(uint32_t error) {
  host_set_last_error(error);
  return 0;
}

}  // namespace

void* host_virtual_alloc(void* address, size_t size, uint32_t type, uint32_t protect) {
  if (!size_in_range(size)) return fail(HOST_ERROR_INVALID_PARAMETER), nullptr;
  int prot = host_protection(protect);
  if (prot < 0) return fail(HOST_ERROR_INVALID_PARAMETER), nullptr;
  if ((type & ~uint32_t(HOST_MEM_COMMIT | HOST_MEM_RESERVE | HOST_MEM_TOP_DOWN)) ||
      !(type & (HOST_MEM_COMMIT | HOST_MEM_RESERVE)) || sysconf(_SC_PAGESIZE) != long(k_page))
    return fail(HOST_ERROR_INVALID_PARAMETER), nullptr;
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  uintptr_t start;
  uint64_t length;
  if (!span_of(a, size, &start, &length)) return fail(HOST_ERROR_INVALID_PARAMETER), nullptr;

  vm_guard guard;
  reservation* r = a ? find_reservation(a) : nullptr;
  bool created = false;
  if (r && (type & HOST_MEM_RESERVE)) return fail(HOST_ERROR_INVALID_PARAMETER), nullptr;
  if (!r) {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | (a ? MAP_FIXED_NOREPLACE : 0);
    void* m = mmap(a ? reinterpret_cast<void*>(start) : nullptr, length, PROT_NONE, flags, -1, 0);
    if (m == MAP_FAILED) return fail(HOST_ERROR_NOT_ENOUGH_MEMORY), nullptr;
    if (a && reinterpret_cast<uintptr_t>(m) != start) {  // a kernel that ignores the no-replace flag
      munmap(m, length);
      return fail(HOST_ERROR_NOT_ENOUGH_MEMORY), nullptr;
    }
    r = static_cast<reservation*>(std::calloc(1, sizeof(reservation)));
    uint16_t* table = r ? static_cast<uint16_t*>(std::calloc(length / k_page, sizeof(uint16_t))) : nullptr;
    if (!table) {
      std::free(r);
      munmap(m, length);
      return fail(HOST_ERROR_NOT_ENOUGH_MEMORY), nullptr;
    }
    r->base = reinterpret_cast<uintptr_t>(m);
    r->table = table;
    r->length = length;
    r->allocation_protect = protect;
    r->next = g_reservations;
    g_reservations = r;
    start = r->base;
    created = true;
  }
  if (!span_inside(r, start, length)) return fail(HOST_ERROR_INVALID_PARAMETER), nullptr;
  if (type & HOST_MEM_COMMIT) {
    if (mprotect(reinterpret_cast<void*>(start), length, prot) != 0) {
      if (created) {
        munmap(reinterpret_cast<void*>(r->base), r->length);
        remove_reservation(r);
      }
      return fail(HOST_ERROR_ACCESS_DENIED), nullptr;
    }
    uint64_t first = (start - r->base) / k_page;
    for (uint64_t i = 0; i < length / k_page; ++i) r->table[first + i] = uint16_t(protect);
  }
  return reinterpret_cast<void*>(start);
}

int host_virtual_free(void* address, size_t size, uint32_t type) {
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  vm_guard guard;
  reservation* r = find_reservation(a);
  if (!r) return fail(HOST_ERROR_INVALID_PARAMETER);
  if (type == HOST_MEM_RELEASE) {
    if (size != 0 || a != r->base) return fail(HOST_ERROR_INVALID_PARAMETER);
    if (munmap(reinterpret_cast<void*>(r->base), r->length) != 0) return fail(HOST_ERROR_INVALID_PARAMETER);
    remove_reservation(r);
    return 1;
  }
  if (type != HOST_MEM_DECOMMIT) return fail(HOST_ERROR_INVALID_PARAMETER);
  uintptr_t start;
  uint64_t length;
  if (size == 0) {
    if (a != r->base) return fail(HOST_ERROR_INVALID_PARAMETER);
    start = r->base;
    length = r->length;
  } else if (!span_of(a, size, &start, &length) || !span_inside(r, start, length)) {
    return fail(HOST_ERROR_INVALID_PARAMETER);
  }
  // A fresh inaccessible mapping over the span discards its contents, so a
  // later commit reads zeros.
  void* m = mmap(reinterpret_cast<void*>(start), length, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
  if (m == MAP_FAILED) return fail(HOST_ERROR_INVALID_PARAMETER);
  std::memset(r->table + (start - r->base) / k_page, 0, length / k_page * sizeof(uint16_t));
  return 1;
}

int host_virtual_protect(void* address, size_t size, uint32_t protect, uint32_t* old_protect) {
  int prot = host_protection(protect);
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  uintptr_t start;
  uint64_t length;
  if (!size_in_range(size) || !old_protect || prot < 0 || !span_of(a, size, &start, &length))
    return fail(HOST_ERROR_INVALID_PARAMETER);
  vm_guard guard;
  reservation* r = find_reservation(a);
  if (!r || !span_inside(r, start, length)) return fail(HOST_ERROR_INVALID_PARAMETER);
  uint64_t first = (start - r->base) / k_page, pages = length / k_page;
  for (uint64_t i = 0; i < pages; ++i)
    if (r->table[first + i] == 0) return fail(HOST_ERROR_INVALID_PARAMETER);
  if (mprotect(reinterpret_cast<void*>(start), length, prot) != 0) return fail(HOST_ERROR_INVALID_PARAMETER);
  *old_protect = r->table[first];
  for (uint64_t i = 0; i < pages; ++i) r->table[first + i] = uint16_t(protect);
  return 1;
}

size_t host_virtual_query(const void* address, host_memory_information* out, size_t length) {
  if (!out || length < sizeof(host_memory_information)) return fail(HOST_ERROR_INVALID_PARAMETER);
  uintptr_t a = reinterpret_cast<uintptr_t>(address);
  vm_guard guard;
  reservation* r = find_reservation(a);
  if (!r) return fail(HOST_ERROR_INVALID_PARAMETER);
  uint64_t pages = r->length / k_page, page = (a - r->base) / k_page;
  uint16_t value = r->table[page];
  uint64_t first = page, last = page;
  while (first > 0 && r->table[first - 1] == value) --first;
  while (last + 1 < pages && r->table[last + 1] == value) ++last;
  out->base = r->base + first * k_page;
  out->allocation_base = r->base;
  out->allocation_protect = r->allocation_protect;
  out->region_size = (last - first + 1) * k_page;
  out->state = value ? HOST_MEM_COMMIT : HOST_MEM_RESERVE;
  out->protect = value;
  out->type = HOST_MEM_PRIVATE;
  return sizeof(host_memory_information);
}

void* host_virtual_alloc_noted(void* address, size_t size, uint32_t type, uint32_t protect) {
  void* result = host_virtual_alloc(address, size, type, protect);
  if (result && (type & HOST_MEM_COMMIT)) {
    uint32_t error = host_get_last_error();
    host_commit_hook(address ? address : result, size);
    host_set_last_error(error);
  }
  return result;
}

int host_virtual_free_noted(void* address, size_t size, uint32_t type) {
  int ok = host_virtual_free(address, size, type);
  if (ok) {
    uint32_t error = host_get_last_error();
    host_release_hook(address, size, (type & HOST_MEM_RELEASE) != 0);
    host_set_last_error(error);
  }
  return ok;
}

int host_virtual_protect_noted(void* address, size_t size, uint32_t protect, uint32_t* old_protect) {
  int ok = host_virtual_protect(address, size, protect, old_protect);
  if (ok) {
    uint32_t error = host_get_last_error();
    host_commit_hook(address, size);
    host_set_last_error(error);
  }
  return ok;
}

size_t host_virtual_query_noted(const void* address, host_memory_information* out, size_t length) {
  return host_virtual_query(address, out, length);
}

uint32_t host_get_system_info(host_system_info* out) {
  uint32_t page = uint32_t(sysconf(_SC_PAGESIZE));
  if (out) {
    out->page_size = page;
    out->allocation_granularity = 0x10000;
  }
  return page;
}

int host_global_memory_status(host_memory_status* status) {
  if (!status || status->length != sizeof(host_memory_status)) return fail(HOST_ERROR_INVALID_PARAMETER);
  struct sysinfo info;
  if (sysinfo(&info) != 0) return 0;
  uint64_t unit = info.mem_unit ? info.mem_unit : 1;
  status->total_physical = uint64_t(info.totalram) * unit;
  status->available_physical = (uint64_t(info.freeram) + uint64_t(info.bufferram)) * unit;
  status->total_page_file = (uint64_t(info.totalram) + uint64_t(info.totalswap)) * unit;
  status->available_page_file = status->available_physical + uint64_t(info.freeswap) * unit;
  status->memory_load =
      status->total_physical ? uint32_t(100 - status->available_physical * 100 / status->total_physical) : 0;
  status->total_virtual = 0x7FFFFFFFFFFFull;
  status->available_virtual = 0x7FFFFFFFFFFFull;
  status->available_extended_virtual = 0;
  return 1;
}

host_handle host_process_heap() { return HOST_PROCESS_HEAP; }

void* host_heap_alloc(host_handle heap, uint32_t flags, size_t size) {
  if (heap != HOST_PROCESS_HEAP || (flags & ~8u)) return fail(HOST_ERROR_INVALID_PARAMETER), nullptr;
  if (size == 0) size = 1;  // a zero-byte block is still a distinct block
  return (flags & 8) ? std::calloc(1, size) : std::malloc(size);
}

int host_heap_free(host_handle heap, uint32_t flags, void* block) {
  if (heap != HOST_PROCESS_HEAP || flags != 0) return fail(HOST_ERROR_INVALID_PARAMETER);
  std::free(block);
  return 1;
}

int host_set_process_mode(uint32_t) { return 0; }

// ---------------------------------------------------------------------------
// NT services. They report through their status only; the last error the
// Win32-style entries leave on the way is put back.

uint32_t host_NtAllocateVirtualMemory(host_handle process, void** base, uintptr_t zero_bits, size_t* size,
                                      uint32_t type, uint32_t protect) {
  if (process != HOST_CURRENT_PROCESS || !base || !size || zero_bits != 0 || *size == 0)
    return XBOX_STATUS_INVALID_PARAMETER;
  uintptr_t a = reinterpret_cast<uintptr_t>(*base);
  uintptr_t start;
  uint64_t rounded;
  if (!span_of(a, *size, &start, &rounded)) return XBOX_STATUS_INVALID_PARAMETER;
  uint32_t saved = host_get_last_error();
  host_set_last_error(0);
  void* result = host_virtual_alloc(reinterpret_cast<void*>(start), rounded, type, protect);
  uint32_t error = host_get_last_error();
  host_set_last_error(saved);
  if (!result) return error == HOST_ERROR_NOT_ENOUGH_MEMORY ? XBOX_STATUS_NO_MEMORY : XBOX_STATUS_INVALID_PARAMETER;
  *base = result;
  *size = rounded;
  return XBOX_STATUS_SUCCESS;
}

uint32_t host_NtFreeVirtualMemory(host_handle process, void** base, size_t* size, uint32_t type) {
  if (process != HOST_CURRENT_PROCESS || !base || !size) return XBOX_STATUS_INVALID_PARAMETER;
  uintptr_t a = reinterpret_cast<uintptr_t>(*base);
  uintptr_t start = a & ~(k_page - 1);
  uint64_t length = 0;
  if (*size != 0 && !span_of(a, *size, &start, &length)) return XBOX_STATUS_INVALID_PARAMETER;
  uint32_t saved = host_get_last_error();
  int ok = host_virtual_free(reinterpret_cast<void*>(start), length, type);
  host_set_last_error(saved);
  if (!ok) return XBOX_STATUS_INVALID_PARAMETER;
  if (type == HOST_MEM_RELEASE) {
    *base = nullptr;
    *size = 0;
  } else {
    *base = reinterpret_cast<void*>(start);
    *size = length;
  }
  return XBOX_STATUS_SUCCESS;
}

uint32_t host_NtProtectVirtualMemory(host_handle process, void** base, size_t* size, uint32_t protect,
                                     uint32_t* old_protect) {
  if (process != HOST_CURRENT_PROCESS || !base || !size || *size == 0) return XBOX_STATUS_INVALID_PARAMETER;
  uintptr_t start;
  uint64_t length;
  if (!span_of(reinterpret_cast<uintptr_t>(*base), *size, &start, &length)) return XBOX_STATUS_INVALID_PARAMETER;
  uint32_t saved = host_get_last_error();
  int ok = host_virtual_protect(reinterpret_cast<void*>(start), length, protect, old_protect);
  host_set_last_error(saved);
  if (!ok) return XBOX_STATUS_INVALID_PARAMETER;
  *base = reinterpret_cast<void*>(start);
  *size = length;
  return XBOX_STATUS_SUCCESS;
}

// ---------------------------------------------------------------------------
// Write watch and memory-owner seams: fixed answers, callers use their fallbacks.

int host_write_watch_available(const void*, size_t) { return 0; }
int host_write_watch_begin(const void*, size_t, host_write_watch* watch) {
  if (watch) std::memset(watch, 0, sizeof *watch);
  return 0;
}
void host_write_watch_end(host_write_watch* watch) {
  if (watch) watch->armed = 0;
}
int host_write_watch_unchanged(const host_write_watch*) { return 0; }
int host_write_watch_relinquish_query(const void*, size_t) { return 1; }
int host_write_watch_relinquish(const void*, size_t) { return 1; }
void host_write_watch_restore(const void*, size_t) {}
int host_owner_accounting_available(const void*, size_t) { return 0; }
void host_commit_hook(const void*, size_t) {}
void host_release_hook(const void*, size_t, int) {}
uint64_t host_owner_committed_bytes(const void*, size_t) { return 0; }
int host_owner_range_access(const void*, size_t, uint32_t*) { return 0; }
int host_write_watch_supported() { return 0; }
int host_write_watch_pending() { return 0; }
int host_owner_tracking_active() { return 0; }
void host_write_watch_flush() {}
void host_write_watch_reset() {}
void host_owner_tracking_sync() {}
