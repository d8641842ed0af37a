// Guest virtual memory over the 4 GiB host reservation (see guest_memory.h).
#include "runtime/core/memory/guest_memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/memory/committed_pages.h"

// Serves the title's memory requests out of one reserved 4 GiB host range. A ledger records which
// guest spans are owned, the host holds the pages' real state, and the kept page bits count
// committed pages for the budget. An allocation passes the ledger, then the budget, then the host
// call, and is noted only after the host succeeds. Sections of the executable add a reference
// count per section and an owner count per page. The once-initialisation takes the VM lock itself,
// so it has to run before a service takes that lock.
pilot_section_residency pilot_residency = {};

namespace {

constexpr uint32_t k_page = 0x1000;
// A reservation at a given address starts on a 64 KiB boundary, a plain commit on a page: 0x234567
// goes down to 0x230000 in the first case and to 0x234000 in the second.
constexpr uint32_t k_granule = 0x10000;
constexpr uint32_t k_static_records = 512;
constexpr uint32_t k_max_records = 32766;

using nt_allocate_fn = uint32_t (*)(host_handle, void**, uintptr_t, size_t*, uint32_t, uint32_t);
using nt_free_fn = uint32_t (*)(host_handle, void**, size_t*, uint32_t);
using nt_protect_fn = uint32_t (*)(host_handle, void**, size_t*, uint32_t, uint32_t*);

// Null until vm_once has looked them up, which is why the services run pilot_vm_ensure_initialized
// before they reach a host call.
nt_allocate_fn g_nt_allocate = nullptr;
nt_free_fn g_nt_free = nullptr;
nt_protect_fn g_nt_protect = nullptr;

pilot_runtime_lock g_vm_lock = PTHREAD_MUTEX_INITIALIZER;
pilot_runtime_lock g_residency_lock = PTHREAD_MUTEX_INITIALIZER;
host_once g_vm_once = HOST_ONCE_INITIALIZER;

pilot_vm_record g_static_ledger[k_static_records];
// Points at the static array until the ledger grows onto the heap. Growth moves all records, so a
// record pointer must not be kept across a call that may grow.
pilot_vm_record* g_ledger = g_static_ledger;
uint32_t g_ledger_count = k_static_records;

uint32_t g_image_base = 0;
uint32_t g_image_size = 0;
uint64_t (*g_cache_reader)() = nullptr;
const uint8_t* g_image_file = nullptr;
uint64_t g_image_file_length = 0;

// Rounding is done in 64 bits, so 0xFFFFF001 rounds up to 0x100000000 instead of wrapping to 0.
uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }
uint64_t round_down(uint64_t v, uint64_t a) { return v / a * a; }
uint8_t* host_of(uint64_t guest) { return pilot_guest_base_runtime + guest; }
// Meaningful only for host pointers into the reservation or at its end.
uint64_t guest_of(const void* host) {
  return static_cast<uint64_t>(static_cast<const uint8_t*>(host) - pilot_guest_base_runtime);
}

uint64_t record_end(const pilot_vm_record& r) { return uint64_t(r.start) + r.length; }
// Ranges are half-open: 0x10000..0x20000 and 0x20000..0x30000 touch but do not overlap.
bool overlaps(uint64_t a, uint64_t a_end, uint64_t b, uint64_t b_end) { return a < b_end && b < a_end; }

// The record whose range contains [start, end), or null.
pilot_vm_record* find_containing(uint64_t start, uint64_t end) {
  for (uint32_t i = 0; i < g_ledger_count; ++i) {
    pilot_vm_record& r = g_ledger[i];
    // The span has to fit inside a single record; two records that touch do not serve a span
    // across their border.
    if (r.length && start >= r.start && end <= record_end(r)) return &r;
  }
  return nullptr;
}

// May grow the ledger, which moves it; a caller holding a record pointer has to find its record
// again afterwards. Null when the ledger can't grow.
pilot_vm_record* first_free_record() {
  for (uint32_t i = 0; i < g_ledger_count; ++i)
    if (g_ledger[i].length == 0) return &g_ledger[i];
  return pilot_vm_ledger_grow();
}

pilot_vm_record* last_free_record() {
  pilot_vm_record* found = nullptr;
  // The scan runs to the end and keeps the last hit. Fixed records fill slots from the front, so
  // in a fresh ledger the title's first reservation lands in slot 511.
  for (uint32_t i = 0; i < g_ledger_count; ++i)
    if (g_ledger[i].length == 0) found = &g_ledger[i];
  return found ? found : pilot_vm_ledger_grow();
}

// Records are in no address order, so every one has to be looked at.
bool any_overlap(uint64_t start, uint64_t end) {
  for (uint32_t i = 0; i < g_ledger_count; ++i) {
    const pilot_vm_record& r = g_ledger[i];
    if (r.length && overlaps(start, end, r.start, record_end(r))) return true;
  }
  return false;
}

bool query(uint64_t guest, host_memory_information* info) {
  // The answer counts only when the host filled the whole structure.
  return host_virtual_query_noted(host_of(guest), info, sizeof *info) == sizeof *info;
}

uint64_t whole_space_committed() { return pilot_vm_pages_committed(); }

bool budget_allows(uint64_t requested) {
  // Reaching exactly 64 MiB is still allowed. Callers pass only the bytes that are not committed
  // yet, since the rest is already in the total.
  return whole_space_committed() + pilot_vm_file_cache_bytes() + requested <= PILOT_VM_BUDGET;
}

// Runs once, through pilot_vm_initialize: looks up the host calls, records the runtime's own
// ranges in the ledger and then takes the page count from the host.
int vm_once(host_once*, void*, void**) {
  host_handle ntdll = host_get_module_handle_w(L"ntdll.dll");
  g_nt_allocate = reinterpret_cast<nt_allocate_fn>(host_get_proc_address(ntdll, "NtAllocateVirtualMemory"));
  g_nt_free = reinterpret_cast<nt_free_fn>(host_get_proc_address(ntdll, "NtFreeVirtualMemory"));
  g_nt_protect = reinterpret_cast<nt_protect_fn>(host_get_proc_address(ntdll, "NtProtectVirtualMemory"));
  if (!g_nt_allocate || !g_nt_free || !g_nt_protect) pilot_stop("native VM services unavailable", 0);
  // Keeps the page-rounded end of the image at or below 0x60000000. The largest base plus size
  // that passes is 0x5FFFF001, which rounds up to exactly that address.
  if (uint64_t(g_image_base) + g_image_size + 0xFFF > 0x60000000u)
    pilot_stop("XBE overlaps pilot execution contexts", g_image_base);
  if (g_image_size == 0) {
    pilot_vm_fixed_reservation(0x10000, 0x10000);
  } else {
    uint64_t end = round_up(uint64_t(g_image_base) + g_image_size, k_page);
    pilot_vm_fixed_reservation(g_image_base, uint32_t(end - g_image_base));
  }
  // These entries only mark ownership and commit nothing. The placement search steps over them,
  // and the title's commit, free and protect requests inside them are refused.
  pilot_vm_fixed_reservation(PILOT_THREAD_REGION_BASE, 64u * PILOT_THREAD_REGION_BYTES);
  pilot_vm_fixed_reservation(PILOT_BOOT_STACK, PILOT_BOOT_STACK_BYTES);
  pilot_vm_fixed_reservation(PILOT_BOOT_PCR, PILOT_BOOT_PCR_BYTES);
  pilot_vm_fixed_reservation(0x72000000u, 0x20000u);
  // From here on every change of committed guest pages is noted as it is
  // made; what was committed before (the runtime's own regions, the image's
  // headers) is taken from the host once.
  pilot_lock(&g_vm_lock);
  // Commits made before this point may already have set bits, so the count restarts from zero and
  // the scan below becomes its only source.
  pilot_vm_pages_clear();
  uint64_t at = 0;
  while (at < PILOT_GUEST_SPACE_BYTES) {
    host_memory_information info;
    if (!query(at, &info)) pilot_stop("host VM query failed", uint32_t(at));
    // The end is reckoned from the region's own base, not from `at`, because the region may begin
    // before the address asked about.
    uint64_t run_end = guest_of(reinterpret_cast<void*>(info.base)) + info.region_size;
    // A run that does not pass `at` would keep the loop from ever ending.
    if (run_end <= at) pilot_stop("invalid host VM query range", uint32_t(at));
    if (run_end > PILOT_GUEST_SPACE_BYTES) run_end = PILOT_GUEST_SPACE_BYTES;
    if (info.state == HOST_MEM_COMMIT) pilot_vm_pages_note_commit(at, run_end - at);
    at = run_end;
  }
  pilot_unlock(&g_vm_lock);
  return 1;
}

// Holds the VM lock for a scope, so that each early return in the services releases it. Code
// inside the scope must not call a function that takes the lock again, such as pilot_vm_commit.
struct vm_hold {
  vm_hold() { pilot_lock(&g_vm_lock); }
  ~vm_hold() { pilot_unlock(&g_vm_lock); }
};

// Commits pages on the host and returns its status. The caller holds the VM lock and has already
// checked ownership and budget.
uint32_t commit_range(uint64_t start, uint64_t length, uint32_t protection) {
  void* base = host_of(start);
  size_t size = length;
  // The write watch gives up the span before the host changes it and gets it back below, whether
  // the commit worked or not.
  if (!host_write_watch_relinquish(base, length))
    pilot_stop("cannot relinquish write watch for commit", uint32_t(start));
  uint32_t status = g_nt_allocate(HOST_CURRENT_PROCESS, &base, 0, &size, HOST_MEM_COMMIT, protection);
  if (status == 0) {
    // The host writes back the base and size it really used, and those are what gets noted. The
    // restore below goes by the span first asked for.
    pilot_vm_pages_note_commit(guest_of(base), size);
    host_commit_hook(base, size);
  }
  host_write_watch_restore(host_of(start), length);
  return status;
}

// The return address sits at esp, so argument 0 is at esp + 4 and argument 2 at esp + 12. Read all
// arguments before finish_service moves esp.
uint32_t read_arg(uint32_t index) { return pilot_guest_read_u32(pilot_guest_ctx.esp + 4 + 4 * index); }
void finish_service(uint32_t status, uint32_t args) {
  pilot_guest_ctx.eax = status;
  // Pops the return address and the arguments: a service with 5 arguments moves esp up by 24
  // bytes.
  pilot_guest_ctx.esp += 4 + 4 * args;
}

// Exactly one of these six values passes; 0x08, 0x80 and sums such as 0x06 are refused.
bool protection_known(uint32_t p) { return p == 0x01 || p == 0x02 || p == 0x04 || p == 0x10 || p == 0x20 || p == 0x40; }

}  // namespace

extern "C" {

void pilot_vm_set_image_range(uint32_t base, uint32_t size_of_image) {
  g_image_base = base;
  g_image_size = size_of_image;
}

void pilot_vm_set_file_cache_bytes_reader(uint64_t (*reader)()) { g_cache_reader = reader; }
pilot_vm_file_cache_bytes_reader pilot_vm_installed_file_cache_bytes_reader() { return g_cache_reader; }
uint64_t pilot_vm_file_cache_bytes() { return g_cache_reader ? g_cache_reader() : 0; }
void pilot_vm_set_image_file(const uint8_t* bytes, uint64_t length) {
  g_image_file = bytes;
  g_image_file_length = length;
}

pilot_runtime_lock* pilot_vm_lock() { return &g_vm_lock; }
pilot_runtime_lock* pilot_vm_residency_lock() { return &g_residency_lock; }

// The first call runs vm_once, which takes the VM lock, so that call must not come from code
// already holding it.
int pilot_vm_initialize() { return host_init_once(&g_vm_once, vm_once, nullptr, nullptr); }

void pilot_vm_ensure_initialized() {
  if (!pilot_vm_initialize()) pilot_stop("VM initialization failed", 0);
}

// Doubles the ledger and returns the first of the new records, or null at the limit or without
// memory, in which case the old ledger stays in use. Sizes go 512, 1024 and so on to 16384, then
// 32766 instead of 32768.
pilot_vm_record* pilot_vm_ledger_grow() {
  if (g_ledger_count > k_max_records - 1) return nullptr;
  uint32_t count = g_ledger_count * 2 > k_max_records ? k_max_records : g_ledger_count * 2;
  // Zeroed memory makes every new record free, since length 0 marks a free one.
  auto* grown = static_cast<pilot_vm_record*>(std::calloc(count, sizeof(pilot_vm_record)));
  if (!grown) return nullptr;
  std::memcpy(grown, g_ledger, sizeof(pilot_vm_record) * g_ledger_count);
  // The first ledger is a static array and must not be passed to free.
  if (g_ledger != g_static_ledger) std::free(g_ledger);
  pilot_vm_record* first_new = grown + g_ledger_count;
  g_ledger = grown;
  g_ledger_count = count;
  return first_new;
}

uint32_t pilot_vm_ledger_capacity() { return g_ledger_count; }
pilot_vm_record pilot_vm_ledger_record(uint32_t index) {
  return index < g_ledger_count ? g_ledger[index] : pilot_vm_record{};
}

// Enters a runtime-owned span in the ledger with fixed = 1 and leaves the host's pages alone.
// Stops on an empty span, one past the end of user space, or a full ledger.
void pilot_vm_fixed_reservation(uint32_t address, uint32_t size) {
  if (size == 0 || uint64_t(address) + size > PILOT_VM_USER_END) pilot_stop("invalid fixed VM reservation", address);
  pilot_vm_record* r = first_free_record();
  if (!r) pilot_stop("fixed VM ownership allocation failed", address);
  *r = {address, size, 4, 1};
}

// Takes the VM lock itself and leaves the ledger and the budget check out. The pages still enter
// the kept count, so they reduce what later budgeted requests can get.
void pilot_vm_commit(uint32_t address, uint32_t size) {
  if (size == 0 || uint64_t(address) + size > PILOT_GUEST_SPACE_BYTES) pilot_stop("invalid guest allocation", address);
  vm_hold hold;
  if (!host_virtual_alloc_noted(host_of(address), size, HOST_MEM_COMMIT, HOST_PAGE_READWRITE))
    pilot_stop("host memory commit failed", address);
  // The span need not be aligned: the note covers each page it touches, just as the host's commit
  // does.
  pilot_vm_pages_note_commit(address, size);
}

int pilot_vm_commit_runtime(uint32_t address, uint32_t size) {
  if (!pilot_guest_reserved() || size == 0 || address % k_page != 0) return 0;
  // A size of 0x1800 covers two pages. The 64-bit sum lets a span end exactly at 4 GiB.
  const uint64_t end = round_up(uint64_t(address) + size, k_page);
  if (end > PILOT_GUEST_SPACE_BYTES) return 0;
  vm_hold hold;
  if (!host_virtual_alloc_noted(host_of(address), end - address, HOST_MEM_COMMIT, HOST_PAGE_READWRITE)) return 0;
  pilot_vm_pages_note_commit(address, end - address);
  return 1;
}

// Gives the pages back to the host and clears their bits; a ledger record over the span stays as
// it is.
int pilot_vm_decommit_runtime(uint32_t address, uint32_t size) {
  if (!pilot_guest_reserved() || size == 0 || address % k_page != 0) return 0;
  const uint64_t end = round_up(uint64_t(address) + size, k_page);
  if (end > PILOT_GUEST_SPACE_BYTES) return 0;
  vm_hold hold;
  if (!host_virtual_free_noted(host_of(address), end - address, HOST_MEM_DECOMMIT)) return 0;
  pilot_vm_pages_note_decommit(address, end - address);
  return 1;
}

// Reserves, commits or does both for the title. It settles the span, claims a free record for a
// new reservation, checks the budget, commits, and only then fills the record. The caller's base
// and size change only on success.
uint32_t pilot_vm_commit_budgeted(uint32_t* base, uint32_t zero_bits, uint32_t* size, uint32_t type,
                                  uint32_t protection) {
  if (type & (0x80000u | 0x20000000u | 0x80000000u))
    pilot_stop("guest reset/large-page allocation outside VM scope", type & ~0x800000u);
  const uint32_t allowed = HOST_MEM_COMMIT | HOST_MEM_RESERVE | HOST_MEM_TOP_DOWN | 0x800000u;
  // The type has to ask for a commit, a reserve or both; the top-down bit alone is refused.
  if (*size == 0 || zero_bits > 21 || (type & ~allowed) || !(type & (HOST_MEM_COMMIT | HOST_MEM_RESERVE)))
    return XBOX_STATUS_INVALID_PARAMETER;
  if (protection & 0xF00) pilot_stop("guest guard/cache protection outside VM scope", protection);
  if (!protection_known(protection)) return XBOX_STATUS_INVALID_PAGE_PROTECTION;
  pilot_vm_ensure_initialized();
  vm_hold hold;

  const uint64_t req_base = *base, req_size = *size;
  bool fresh;
  uint64_t granularity = k_page;
  if (type & HOST_MEM_RESERVE) {
    fresh = true;
    if (req_base) granularity = k_granule;
  } else {
    // A commit without an address also makes a new reservation, as if the reserve bit had been
    // set.
    fresh = req_base == 0;
  }
  if (req_base > PILOT_VM_USER_END - 1 || req_base + req_size > PILOT_VM_USER_END) return XBOX_STATUS_INVALID_PARAMETER;
  uint64_t end = round_up(req_base + req_size, k_page);
  // A reserve of 0x1000 bytes at 0x234567 starts at 0x230000 and ends at 0x236000, so its length
  // becomes 0x6000.
  uint64_t start = round_down(req_base, granularity);
  uint64_t length = end - start;

  if (!fresh) {
    // A commit at an address needs an existing title-owned record around the whole span;
    // runtime-owned records are refused like unowned space.
    pilot_vm_record* r = find_containing(start, end);
    if (!r || r->fixed) return XBOX_STATUS_CONFLICTING_ADDRESSES;
  } else if (req_base == 0) {
    uint64_t limit = PILOT_VM_USER_END;
    if (zero_bits) {
      // zero_bits lowers the ceiling: 8 gives 0x1000000, while 1 gives 0x80000000, which is above
      // the user end and changes nothing. From 17 up the ceiling falls below 64 KiB and no space
      // is left.
      uint64_t z = uint64_t(1) << (32 - zero_bits);
      if (z < limit) limit = z;
      if (limit <= 0xFFFF) return XBOX_STATUS_NO_MEMORY;
    }
    // The lowest 64 KiB are never handed out. This check also makes sure that the first candidate
    // in either direction fits under the limit.
    if (limit - 0x10000 < length) return XBOX_STATUS_NO_MEMORY;
    uint64_t candidate;
    if (!(type & HOST_MEM_TOP_DOWN)) {
      candidate = 0x10000;
      for (uint32_t i = 0; i < g_ledger_count; ++i) {
        const pilot_vm_record& r = g_ledger[i];
        if (!r.length || !overlaps(candidate, candidate + length, r.start, record_end(r))) continue;
        // Moves to the next 64 KiB boundary past the blocking record: one ending at 0x23000 puts
        // the candidate at 0x30000. Because the ledger is unsorted, the new place has to be tested
        // against all records again.
        candidate = round_up(record_end(r), k_granule);
        if (candidate + length > limit) return XBOX_STATUS_NO_MEMORY;
        i = uint32_t(-1);  // restart from the first record
      }
    } else {
      // Moving the candidate below one record can bring it onto a record
      // scanned earlier, so every move rescans the whole ledger.
      candidate = round_down(limit - length, k_granule);
      for (uint32_t i = 0; i < g_ledger_count; ++i) {
        const pilot_vm_record& r = g_ledger[i];
        if (!r.length || !overlaps(candidate, candidate + length, r.start, record_end(r))) continue;
        // Tested before the subtraction, which would otherwise wrap or leave a candidate below
        // 0x10000.
        if (r.start < length + 0x10000) return XBOX_STATUS_NO_MEMORY;
        // With a record at 0x200000 and a length of 0x5000, the candidate falls from 0x1FB000 to
        // 0x1F0000.
        candidate = round_down(r.start - length, k_granule);
        // The loop's increment wraps this to 0, so the scan starts over at the first record.
        i = uint32_t(-1);
      }
    }
    if (candidate == 0) return XBOX_STATUS_NO_MEMORY;
    start = candidate;
    end = candidate + length;
  }

  pilot_vm_record* slot = nullptr;
  if (fresh) {
    // A span found by the search is already free; this test is what guards an address chosen by
    // the title.
    if (start < 0x10000 || any_overlap(start, end)) return XBOX_STATUS_CONFLICTING_ADDRESSES;
    // Taken before the commit, so a full ledger fails the request while the host's pages are still
    // unchanged.
    slot = last_free_record();
    if (!slot) {
      std::fprintf(stderr, "[VM FAILURE] host reservation ledger allocation failed: records=%u\n", g_ledger_count);
      return XBOX_STATUS_NO_MEMORY;
    }
    // A reservation alone costs no budget and needs no host call, since the whole guest space is
    // already reserved.
    if (!(type & HOST_MEM_COMMIT)) {
      *slot = {uint32_t(start), uint32_t(length), protection, 0};
      *base = uint32_t(start);
      *size = uint32_t(length);
      return 0;
    }
  }

  // Only new pages count: a span of four pages with one already committed asks for 0x3000 bytes.
  uint64_t requested = length - pilot_vm_pages_committed_in(start, length);
  uint64_t resident = whole_space_committed(), service = pilot_vm_file_cache_bytes();
  if (resident + service + requested > PILOT_VM_BUDGET) {
    std::fprintf(stderr, "[VM FAILURE] guest memory budget: requested=%llu resident=%llu service=%llu\n",
                 static_cast<unsigned long long>(requested), static_cast<unsigned long long>(resident),
                 static_cast<unsigned long long>(service));
    return XBOX_STATUS_NO_MEMORY;
  }
  uint32_t status = commit_range(start, length, protection);
  if (status) return status;
  // Written only now, so a refused budget or a failed commit leaves the record free.
  if (slot) *slot = {uint32_t(start), uint32_t(length), protection, 0};
  *base = uint32_t(start);
  *size = uint32_t(length);
  return 0;
}

// Decommits a span and, for a release, also takes it out of the ledger. Only the guest reservation
// ends then; the host range stays reserved. Checks and the claim of a spare record come before the
// host call, so a refusal changes neither pages nor ownership.
uint32_t pilot_vm_decommit(uint32_t* base, uint32_t* size, uint32_t free_type) {
  pilot_vm_ensure_initialized();
  vm_hold hold;
  const uint64_t b = *base, s = *size;
  pilot_vm_record* r = find_containing(b, b + 1);
  if (!r || r->fixed) return XBOX_STATUS_MEMORY_NOT_ALLOCATED;
  uint64_t start, end;
  pilot_vm_record* second = nullptr;
  // Size 0 means the whole record, and then the address has to be the record's exact start.
  if (s == 0) {
    if (b != r->start) return XBOX_STATUS_FREE_VM_NOT_AT_BASE;
    start = r->start;
    end = record_end(*r);
  } else {
    if (b > PILOT_VM_USER_END - 1 || b + s > PILOT_VM_USER_END) return XBOX_STATUS_UNABLE_TO_FREE_VM;
    start = round_down(b, k_page);
    end = round_up(b + s, k_page);
    // The rounded span must stay inside the record that holds the base; it can't run on into a
    // neighbour.
    if (find_containing(start, end) != r) return XBOX_STATUS_UNABLE_TO_FREE_VM;
    // Releasing the middle of a record leaves two pieces, so a second record is needed. Releasing
    // from either edge only shortens the one there is.
    if (free_type == HOST_MEM_RELEASE && start > r->start && end < record_end(*r)) {
      uint32_t index = uint32_t(r - g_ledger);
      second = first_free_record();
      // The index survives the move of the ledger, the old pointer does not.
      r = g_ledger + index;  // the ledger may have moved
      if (!second) return XBOX_STATUS_NO_MEMORY;
    }
  }
  void* hb = host_of(start);
  uint64_t hs = end - start;
  if (!host_write_watch_relinquish(hb, hs)) pilot_stop("cannot relinquish write watch for decommit", uint32_t(start));
  uint32_t status = pilot_vm_decommit_pages(HOST_CURRENT_PROCESS, &hb, &hs);
  host_write_watch_restore(host_of(start), end - start);
  if (status) return status;
  if (free_type == HOST_MEM_RELEASE) {
    // Kept aside because the branches below change start and length, from which the end is
    // computed.
    uint64_t r_end = record_end(*r);
    if (start == r->start && end == r_end) {
      *r = {};
    } else if (start == r->start) {
      r->length = uint32_t(r_end - end);
      r->start = uint32_t(end);
    } else if (end == r_end) {
      r->length = uint32_t(start - r->start);
    } else {
      *second = {uint32_t(end), uint32_t(r_end - end), r->protection, 0};
      // Releasing 0x110000..0x120000 from a record over 0x100000..0x140000 leaves 0x10000 bytes at
      // 0x100000 here and 0x20000 bytes at 0x120000 in the second record.
      r->length = uint32_t(start - r->start);
    }
  }
  *base = uint32_t(start);
  *size = uint32_t(end - start);
  return 0;
}

// Changes host protection with the write watch given up for the duration. Takes no lock itself;
// the callers in this code hold the VM lock. On success the base and size come back as the host
// rounded them, which callers compare with the span they meant.
uint32_t pilot_vm_protect_watched(void* process, void** host_base, uint64_t* size, uint32_t protection,
                                  uint32_t* old_protection) {
  if (!host_write_watch_relinquish(*host_base, *size))
    pilot_stop("cannot relinquish write watch for protection", uint32_t(guest_of(*host_base)));
  // The host call overwrites the caller's base and size, so the span to restore is saved first.
  void* b = *host_base;
  uint64_t s = *size;
  size_t hs = *size;
  uint32_t status = g_nt_protect(process, host_base, &hs, protection, old_protection);
  if (status == 0) {
    *size = hs;
    host_commit_hook(*host_base, hs);
  }
  host_write_watch_restore(b, s);
  return status;
}

// Decommits on the host and clears the bits of the span the host reports back. Ownership in the
// ledger is left to the caller, which also holds the VM lock.
uint32_t pilot_vm_decommit_pages(void* process, void** host_base, uint64_t* size) {
  size_t hs = *size;
  uint32_t status = g_nt_free(process, host_base, &hs, HOST_MEM_DECOMMIT);
  if (status == 0) {
    *size = hs;
    pilot_vm_pages_note_decommit(guest_of(*host_base), hs);
    host_release_hook(*host_base, hs, 0);
  }
  return status;
}

void pilot_vm_nt_service(uint32_t ordinal) {
  switch (ordinal) {
    case 184: {  // NtAllocateVirtualMemory
      uint32_t base_ptr = read_arg(0), zero_bits = read_arg(1), size_ptr = read_arg(2), type = read_arg(3),
               protection = read_arg(4);
      uint32_t status = XBOX_STATUS_INVALID_PARAMETER;
      if (base_ptr && size_ptr) {
        // The service works on local copies, so the title's variables keep their values when the
        // request fails.
        uint32_t b = pilot_guest_read_u32(base_ptr), s = pilot_guest_read_u32(size_ptr);
        status = pilot_vm_commit_budgeted(&b, zero_bits, &s, type, protection);
        if (status == 0) {
          pilot_guest_write_u32(base_ptr, b);
          pilot_guest_write_u32(size_ptr, s);
        }
      }
      finish_service(status, 5);
      return;
    }
    case 199: {  // NtFreeVirtualMemory
      uint32_t base_ptr = read_arg(0), size_ptr = read_arg(1), type = read_arg(2);
      uint32_t status = XBOX_STATUS_INVALID_PARAMETER;
      // Exactly one of the two free types is accepted; both together or neither is an invalid
      // parameter.
      if (base_ptr && size_ptr && (type == HOST_MEM_DECOMMIT || type == HOST_MEM_RELEASE)) {
        uint32_t b = pilot_guest_read_u32(base_ptr), s = pilot_guest_read_u32(size_ptr);
        status = pilot_vm_decommit(&b, &s, type);
        if (status == 0) {
          pilot_guest_write_u32(base_ptr, b);
          pilot_guest_write_u32(size_ptr, s);
        }
      }
      finish_service(status, 3);
      return;
    }
    case 204: {  // NtProtectVirtualMemory
      uint32_t base_ptr = read_arg(0), size_ptr = read_arg(1), protection = read_arg(2), old_ptr = read_arg(3);
      if (!base_ptr || !size_ptr || !old_ptr) return finish_service(XBOX_STATUS_INVALID_PARAMETER, 4);
      if (protection & 0xF00) pilot_stop("guest guard/cache protection outside VM scope", protection);
      pilot_vm_ensure_initialized();
      uint32_t status;
      {
        vm_hold hold;
        uint64_t b = pilot_guest_read_u32(base_ptr), s = pilot_guest_read_u32(size_ptr);
        // Protection works on whole pages: 0x20 bytes at 0x20FF0 cover 0x20000..0x22000.
        uint64_t start = round_down(b, k_page), end = round_up(b + s, k_page);
        pilot_vm_record* r = nullptr;
        if (s == 0 || b + s > PILOT_VM_USER_END) {
          status = XBOX_STATUS_INVALID_PARAMETER;
        } else if (!(r = find_containing(start, end)) || r->fixed) {
          status = XBOX_STATUS_CONFLICTING_ADDRESSES;
        } else {
          void* hb = host_of(start);
          uint64_t hs = end - start;
          uint32_t old = 0;
          status = pilot_vm_protect_watched(HOST_CURRENT_PROCESS, &hb, &hs, protection, &old);
          if (status == 0) {
            // The ledger keeps the protection given at reservation; only the host's pages change
            // here, and the previous value goes to the title.
            pilot_guest_write_u32(old_ptr, old);
            pilot_guest_write_u32(base_ptr, uint32_t(guest_of(hb)));
            pilot_guest_write_u32(size_ptr, uint32_t(hs));
          }
        }
      }
      finish_service(status, 4);
      return;
    }
    case 217: {  // NtQueryVirtualMemory
      uint32_t b = read_arg(0), info_ptr = read_arg(1);
      if (b > PILOT_VM_USER_END - 1 || !info_ptr) return finish_service(XBOX_STATUS_INVALID_PARAMETER, 2);
      pilot_vm_ensure_initialized();
      uint32_t answer[7];
      {
        vm_hold hold;
        uint64_t page = round_down(b, k_page);
        // One byte is enough to find the owner, because the answer describes the region from this
        // page on.
        pilot_vm_record* r = find_containing(page, page + 1);
        if (r) {
          if (!host_write_watch_relinquish_query(host_of(page), k_page))
            pilot_stop("cannot relinquish write watch for query", uint32_t(page));
          host_memory_information info;
          if (!query(page, &info)) pilot_stop("host VM query failed", uint32_t(page));
          uint64_t run_end = guest_of(reinterpret_cast<void*>(info.base)) + info.region_size;
          // A host run can extend over neighbouring records, so the region ends at whichever comes
          // first. For page 0x10000 in a record ending at 0x20000, a run to 0x30000 is reported as
          // 0x10000 bytes.
          uint64_t region_end = run_end < record_end(*r) ? run_end : record_end(*r);
          bool committed = info.state == HOST_MEM_COMMIT;
          answer[0] = uint32_t(page);
          answer[1] = r->start;
          // The protection from the time of reservation; the current one goes into answer[5], and
          // is 0 for pages not committed.
          answer[2] = r->protection;
          answer[3] = uint32_t(region_end - page);
          answer[4] = committed ? HOST_MEM_COMMIT : HOST_MEM_RESERVE;
          answer[5] = committed ? info.protect : 0;
          answer[6] = HOST_MEM_PRIVATE;
        } else {
          // Free space runs to the nearest record above the page, or to the user end without one.
          // With the next record at 0x50000, page 0x30000 reports 0x20000 bytes.
          uint64_t next = PILOT_VM_USER_END;
          for (uint32_t i = 0; i < g_ledger_count; ++i)
            if (g_ledger[i].length && g_ledger[i].start > page && g_ledger[i].start < next) next = g_ledger[i].start;
          answer[0] = uint32_t(page);
          answer[1] = 0;
          answer[2] = 0;
          answer[3] = uint32_t(next - page);
          answer[4] = 0x10000;
          answer[5] = HOST_PAGE_NOACCESS;
          answer[6] = 0;
        }
      }
      // The answer is built in a local array under the lock and copied to the title after the lock
      // is released.
      std::memcpy(pilot_guest_ptr(info_ptr), answer, sizeof answer);
      finish_service(0, 2);
      return;
    }
    default:
      pilot_stop("unserved virtual-memory ordinal", ordinal);
  }
}

uint64_t pilot_vm_committed_in_range(uint32_t address, uint64_t length) {
  uint64_t total = 0, at = address;
  const uint64_t end = uint64_t(address) + length;
  while (at < end) {
    host_memory_information info;
    if (!query(at, &info)) pilot_stop("host VM query failed", uint32_t(at));
    uint64_t run_end = guest_of(reinterpret_cast<void*>(info.base)) + info.region_size;
    if (run_end <= at) pilot_stop("invalid host VM query range", uint32_t(at - address));
    // Cuts the run at the end of the range: asking for 0x1000 bytes inside a 64 KiB run adds
    // 0x1000.
    uint64_t stop = run_end < end ? run_end : end;
    if (info.state == HOST_MEM_COMMIT) total += stop - at;
    at = stop;
  }
  return total;
}

uint64_t pilot_vm_committed_bytes(uint32_t address, uint64_t length) {
  // A non-zero figure from the host layer's owner is final; 0 falls through to the counts below.
  uint64_t owned = host_owner_committed_bytes(host_of(address), length);
  if (owned) return owned;
  if (!(address == 0 && length == PILOT_GUEST_SPACE_BYTES)) return pilot_vm_committed_in_range(address, length);
  // The once-initialisation takes in what was committed before the services
  // started; from then on the kept count is the whole space's figure.
  pilot_vm_ensure_initialized();
  return pilot_vm_pages_committed();
}

// Returns 1 only if each host region from the address to the end is committed and allows the
// access. Address 0 is refused.
int pilot_guest_range_accessible(uint32_t address, uint64_t length, int write) {
  if (address == 0 || uint64_t(address) + length > PILOT_GUEST_SPACE_BYTES) return 0;
  uint32_t access = 0;
  if (host_owner_range_access(host_of(address), length, &access)) return access ? 1 : 0;
  uint64_t at = address;
  const uint64_t end = uint64_t(address) + length;
  // The test comes after the body, so a length of 0 still checks the page at the address.
  do {
    host_memory_information info;
    if (!query(at, &info)) return 0;
    uint64_t run_end = guest_of(reinterpret_cast<void*>(info.base)) + info.region_size;
    if (info.state != HOST_MEM_COMMIT || (info.protect & (HOST_PAGE_NOACCESS | HOST_PAGE_GUARD)) || run_end <= at)
      return 0;
    uint32_t p = info.protect & 0xFF;
    // Writing leaves out 0x02 and 0x20, which reading accepts.
    bool ok = write ? (p == 0x04 || p == 0x08 || p == 0x40 || p == 0x80)
                    : (p == 0x02 || p == 0x04 || p == 0x08 || p == 0x20 || p == 0x40 || p == 0x80);
    if (!ok) return 0;
    at = run_end;
  } while (at < end);
  return 1;
}

namespace {
// Bounds a mod's access to 1..0x10000 bytes below 0x4000000 and checks each host region it
// crosses. The last byte may be 0x3FFFFFF.
bool mod_range_ok(uint32_t address, const void* buffer, uint32_t length, bool write) {
  if (length < 1 || length > 0x10000 || !buffer || address > 0x3FFFFFF || uint64_t(address) + length > 0x4000000)
    return false;
  uint64_t at = address;
  const uint64_t end = uint64_t(address) + length;
  while (at < end) {
    host_memory_information info;
    if (!query(at, &info)) return false;
    uint64_t run_end = guest_of(reinterpret_cast<void*>(info.base)) + info.region_size;
    uint32_t p = info.protect;
    if (info.state != HOST_MEM_COMMIT || (p & (HOST_PAGE_NOACCESS | HOST_PAGE_GUARD)) || (p & 0xFF) == 0x10 ||
        run_end <= at)
      return false;
    // Writes pass only on 0x04 and 0x08 pages, a narrower set than pilot_guest_range_accessible
    // takes.
    if (write && (p & 0xFF) != 0x04 && (p & 0xFF) != 0x08) return false;
    at = run_end;
  }
  return true;
}
}  // namespace

int pilot_mod_read_guest(uint32_t address, void* buffer, uint32_t length) {
  if (!mod_range_ok(address, buffer, length, false)) return 0;
  std::memcpy(buffer, pilot_guest_ptr(address), length);
  return 1;
}

int pilot_mod_write_guest(uint32_t address, const void* buffer, uint32_t length) {
  if (!mod_range_ok(address, buffer, length, true)) return 0;
  std::memcpy(pilot_guest_ptr(address), buffer, length);
  return 1;
}

// Overwrites bytes in a loaded section by lifting its page's protection for the copy. The bytes
// must stay within one page, because just that page is opened and closed again. Returns 1 only if
// the bytes read back equal the source.
int pilot_image_override_write(uint32_t address, const void* source, uint32_t length) {
  if (!source || length == 0 || address > 0x3FFFFFF || (address % k_page) + uint64_t(length) > k_page ||
      !pilot_residency.sections)
    return 0;
  pilot_vm_ensure_initialized();
  // The residency lock comes first and the VM lock second, the same order as in the section
  // services.
  pilot_lock(&g_residency_lock);
  int result = 0;
  {
    vm_hold hold;
    bool inside = false;
    for (uint32_t i = 0; i < pilot_residency.section_count; ++i) {
      const pilot_section_record& s = pilot_residency.sections[i];
      // The low two flag bits must equal 2, and the whole write has to lie inside that one
      // section.
      if ((s.flags & 3) == 2 && address >= s.virtual_address &&
          uint64_t(address) + length <= uint64_t(s.virtual_address) + s.virtual_size)
        inside = true;
    }
    // Nothing is written before pilot_vm_finalize_sections has set the sections' final protection.
    if (inside && pilot_residency.finalized) {
      void* hb = host_of(round_down(address, k_page));
      uint64_t hs = k_page;
      uint32_t old = 0;
      if (pilot_vm_protect_watched(HOST_CURRENT_PROCESS, &hb, &hs, HOST_PAGE_READWRITE, &old) == 0) {
        std::memcpy(pilot_guest_ptr(address), source, length);
        uint32_t ignored = 0;
        void* rb = host_of(round_down(address, k_page));
        uint64_t rs = k_page;
        // Puts back the protection that the first call reported. A page that can't be closed again
        // stops the run.
        if (pilot_vm_protect_watched(HOST_CURRENT_PROCESS, &rb, &rs, old, &ignored) != 0)
          pilot_stop("title image override protection restore failed", address);
        result = std::memcmp(pilot_guest_ptr(address), source, length) == 0;
      }
    }
  }
  pilot_unlock(&g_residency_lock);
  return result;
}

// Makes a section's pages read-only but leaves out an edge page the section does not own, since a
// neighbour may still need to write there. Writable sections are skipped.
void pilot_vm_protect_section_readonly(uint32_t address, uint32_t size, uint32_t flags) {
  if (flags & PILOT_SECTION_WRITABLE) return;
  pilot_vm_ensure_initialized();
  // For address 0x11234 and size 0x2000 without ownership flags, start is 0x12000 and end 0x13000,
  // so one page is protected. With both flags the host rounds out to 0x11000..0x14000.
  uint64_t start = (flags & PILOT_SECTION_OWNS_FIRST_PAGE) ? address : round_down(uint64_t(address) + k_page, k_page);
  uint64_t end =
      (flags & PILOT_SECTION_OWNS_LAST_PAGE) ? uint64_t(address) + size : round_down(uint64_t(address) + size, k_page);
  // A small section may own no whole page, and then nothing is left to protect.
  if (start >= end) return;
  void* hb = host_of(start);
  uint64_t hs = end - start;
  uint32_t old = 0;
  uint32_t status = pilot_vm_protect_watched(HOST_CURRENT_PROCESS, &hb, &hs, HOST_PAGE_READONLY, &old);
  if (status) pilot_stop("owned section readonly protection failed", status);
  // The host must have changed exactly the pages the span touches, or a neighbour's protection
  // would have changed too.
  if (guest_of(hb) != round_down(start, k_page) || guest_of(hb) + hs != round_up(end, k_page))
    pilot_stop("native section protection changed owned range", uint32_t(start));
}

namespace {

// Changes one of the 16-bit counters in guest memory that section_load_work and
// section_unload_work keep for a section's head and tail. Wrapping in either direction stops the
// run.
void counter_add(uint32_t address, int delta) {
  uint16_t v;
  std::memcpy(&v, pilot_guest_ptr(address), 2);
  if ((delta > 0 && v == 0xFFFF) || (delta < 0 && v == 0))
    pilot_stop("section boundary counter overflow/underflow", address);
  v = uint16_t(v + delta);
  std::memcpy(pilot_guest_ptr(address), &v, 2);
}

// Brings a section in on its first reference: commits its pages, fills them, sets protection, then
// raises the counts. A refused budget or commit returns before any count changes; later failures
// stop. The caller holds both locks.
uint32_t section_load_work(pilot_section_record& s, uint32_t header, uint32_t first_page, uint32_t last_page) {
  uint64_t span_start = uint64_t(pilot_residency.page_base) + uint64_t(first_page) * k_page;
  uint64_t span_bytes = uint64_t(last_page - first_page + 1) * k_page;
  // Edge pages may already be committed for a neighbouring section and are not charged twice.
  uint64_t already = pilot_vm_pages_committed_in(span_start, span_bytes);
  if (!budget_allows(span_bytes - already)) return XBOX_STATUS_NO_MEMORY;
  void* hb = host_of(span_start);
  size_t hs = span_bytes;
  uint32_t status = g_nt_allocate(HOST_CURRENT_PROCESS, &hb, 0, &hs, HOST_MEM_COMMIT, HOST_PAGE_READWRITE);
  if (status) return status;
  pilot_vm_pages_note_commit(guest_of(hb), hs);
  host_commit_hook(hb, hs);
  if (hb != host_of(span_start) || hs != span_bytes)
    pilot_stop("section commitment changed owned range", s.virtual_address);
  void* pb = host_of(span_start);
  uint64_t ps = span_bytes;
  uint32_t old = 0;
  // Opens the whole span for writing, pages shared with a resident neighbour included, before the
  // bytes are copied in.
  status = pilot_vm_protect_watched(HOST_CURRENT_PROCESS, &pb, &ps, HOST_PAGE_READWRITE, &old);
  if (status) pilot_stop("native section recommit protection failed", status);
  if (pb != host_of(span_start) || ps != span_bytes)
    pilot_stop("native section recommit changed owned range", s.virtual_address);
  if (g_image_file && uint64_t(s.raw_address) + s.raw_size <= g_image_file_length)
    std::memcpy(pilot_guest_ptr(s.virtual_address), g_image_file + s.raw_address, s.raw_size);
  // The part of the section beyond its file bytes is zeroed: a raw size of 0x800 in a virtual size
  // of 0x1000 clears the last 0x800 bytes.
  std::memset(pilot_guest_ptr(s.virtual_address) + s.raw_size, 0, s.virtual_size - s.raw_size);
  // Has to follow the copy and the zeroing, which write to these pages.
  pilot_vm_protect_section_readonly(s.virtual_address, s.virtual_size, s.flags);
  // Each page counts the resident sections on it, so unloading one section can tell which pages
  // are still needed.
  for (uint32_t p = first_page; p <= last_page; ++p) ++pilot_residency.page_counts[p];
  counter_add(s.head_counter, 1);
  counter_add(s.tail_counter, 1);
  s.resident = 1;
  pilot_guest_write_u32(header + XBE_SECTION_REFERENCE_COUNT, 1);
  return 0;
}

// Drops a section on its last reference and decommits only pages that no other resident section
// uses.
uint32_t section_unload_work(pilot_section_record& s, uint32_t header, uint32_t first_page, uint32_t last_page) {
  // All pages are checked before the first one is decommitted.
  for (uint32_t p = first_page; p <= last_page; ++p)
    if (pilot_residency.page_counts[p] == 0) pilot_stop("missing resident page owner", p);
  uint32_t p = first_page;
  while (p <= last_page) {
    // Counts 2, 1, 1, 2 decommit the middle two pages in one host call; the outer two stay for
    // their other owners and drop to 1 below.
    if (pilot_residency.page_counts[p] != 1) {
      ++p;
      continue;
    }
    uint32_t run = p;
    while (run <= last_page && pilot_residency.page_counts[run] == 1) ++run;
    void* hb = host_of(uint64_t(pilot_residency.page_base) + uint64_t(p) * k_page);
    uint64_t hs = uint64_t(run - p) * k_page;
    uint32_t status = pilot_vm_decommit_pages(HOST_CURRENT_PROCESS, &hb, &hs);
    if (status) pilot_stop("host failed section decommit", status);
    p = run;
  }
  for (uint32_t q = first_page; q <= last_page; ++q) --pilot_residency.page_counts[q];
  counter_add(s.head_counter, -1);
  counter_add(s.tail_counter, -1);
  s.resident = 0;
  pilot_guest_write_u32(header + XBE_SECTION_REFERENCE_COUNT, 0);
  return 0;
}

}  // namespace

void pilot_vm_finalize_sections() {
  pilot_section_residency& t = pilot_residency;
  if (!t.sections || t.finalized) pilot_stop("invalid section preload finalization", 0);
  pilot_vm_ensure_initialized();
  pilot_lock(pilot_vm_residency_lock());
  pilot_lock(pilot_vm_lock());
  for (uint32_t i = 0; i < t.section_count; ++i) {
    const pilot_section_record& s = t.sections[i];
    // Sections that are not preloaded are left alone here; section_load_work protects them when
    // they are loaded.
    if (s.flags & PILOT_SECTION_PRELOAD) pilot_vm_protect_section_readonly(s.virtual_address, s.virtual_size, s.flags);
  }
  t.finalized = 1;
  pilot_unlock(pilot_vm_lock());
  pilot_unlock(pilot_vm_residency_lock());
}

// Loads or unloads a section by reference count. Just the steps 0 to 1 and 1 to 0 touch pages; the
// others change the count in the record and in the guest header together.
uint32_t pilot_vm_section_service(uint32_t header_address, uint32_t load) {
  pilot_section_residency& t = pilot_residency;
  if (!t.sections || header_address < t.header_table ||
      (header_address - t.header_table) % PILOT_SECTION_HEADER_BYTES != 0 ||
      (header_address - t.header_table) / PILOT_SECTION_HEADER_BYTES >= t.section_count)
    return XBOX_STATUS_INVALID_HANDLE;
  // The address must fall exactly on a header of the table; the one two header sizes past the
  // start gives index 2.
  const uint32_t index = (header_address - t.header_table) / PILOT_SECTION_HEADER_BYTES;
  pilot_vm_ensure_initialized();
  pilot_lock(&g_residency_lock);
  pilot_section_record& s = t.sections[index];
  // The title can see the count in the header, so it must still match the runtime's record before
  // either is changed.
  if (pilot_guest_read_u32(header_address + XBE_SECTION_REFERENCE_COUNT) != s.resident)
    pilot_stop("external section reference mutation unsupported", header_address);
  const uint32_t first_page = uint32_t((s.virtual_address - t.page_base) / k_page);
  // The last byte decides, not the end: with page base 0x10000, address 0x11234 and size 0x2000
  // the section covers pages 1 to 3.
  const uint32_t last_page = uint32_t((uint64_t(s.virtual_address) + s.virtual_size - 1 - t.page_base) / k_page);
  if (last_page >= t.page_count) pilot_stop("section outside owned image pages", s.virtual_address);
  uint32_t status = 0;
  if (load && s.resident == 0) {
    vm_hold hold;
    status = section_load_work(s, header_address, first_page, last_page);
  } else if (!load && s.resident == 1) {
    vm_hold hold;
    status = section_unload_work(s, header_address, first_page, last_page);
  } else if (load && s.resident == 0xFFFFFFFFu) {
    status = XBOX_STATUS_INSUFFICIENT_RESOURCES;
  } else if (load) {
    pilot_guest_write_u32(header_address + XBE_SECTION_REFERENCE_COUNT, ++s.resident);
  } else if (s.resident != 0) {
    pilot_guest_write_u32(header_address + XBE_SECTION_REFERENCE_COUNT, --s.resident);
  } else {
    // An unload without a reference left fails and changes nothing.
    status = XBOX_STATUS_INVALID_PARAMETER;
  }
  std::fprintf(stderr, "[SECTION %s] index=%u address=%08x size=%u refs=%u status=%08x\n", load ? "LOAD" : "UNLOAD",
               index, s.virtual_address, s.virtual_size, s.resident, status);
  pilot_unlock(&g_residency_lock);
  return status;
}

}  // extern "C"
