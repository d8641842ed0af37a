// Kernel pools, contiguous and system memory (see guest_memory.h).
#include "runtime/core/memory/guest_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/memory/committed_pages.h"
#include "xbox/kernel_ordinals.h"

namespace {

constexpr uint32_t k_page = 0x1000;
constexpr uint32_t k_window_pages = PILOT_WINDOW_BYTES / k_page;  // 16384
constexpr uint32_t k_pool_records = 4096;

struct pool_block {
  uint32_t start;  // guest address
  uint32_t size;   // 0 = free record
  uint32_t address;
  uint32_t usable;
  uint32_t tag;
};
// Works in 64 bits so a 32-bit input near the top cannot wrap: 0xFFFFFFFF rounded to 0x1000 gives
// 0x100000000. The division form needs only a nonzero `a`, not a power of two.
uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

pool_block g_pool[k_pool_records];
// How many live blocks touch each page. Small blocks share pages, so a page is decommitted only
// when its count falls back to 0.
uint16_t g_pool_pages[k_window_pages];

// Which records are free: one bit per record (set = in use), and one summary
// bit per word (set = the word is full), so the first free record is two
// count-trailing-zeros away instead of a scan of all 4096.
uint64_t g_pool_used[k_pool_records / 64];
uint64_t g_pool_full_words = 0;
static_assert(k_pool_records == 64 * 64, "two levels of 64 bits cover the records");

// Returns k_pool_records when every record is in use. That test also keeps the first
// count-trailing-zeros away from a zero operand, for which it is undefined. If word 0 is full and
// word 1 has its low three bits set, the result is 1 * 64 + 3 = 67.
uint32_t pool_take_record() {
  if (g_pool_full_words == ~0ull) return k_pool_records;
  const uint32_t w = uint32_t(__builtin_ctzll(~g_pool_full_words));
  const uint32_t b = uint32_t(__builtin_ctzll(~g_pool_used[w]));
  g_pool_used[w] |= 1ull << b;
  if (g_pool_used[w] == ~0ull) g_pool_full_words |= 1ull << w;
  return w * 64 + b;
}
void pool_give_record(uint32_t index) {
  g_pool_used[index / 64] &= ~(1ull << (index % 64));
  // Clearing the summary bit needs no test: a word that has just lost a record cannot be full.
  g_pool_full_words &= ~(1ull << (index / 64));
}

// The address order of the in-use blocks: a treap over the records keyed by
// block start (fixed arrays, no allocation per call). Each block also keeps
// the end of the block before it (0 for the first), so the free gap before
// it is known, and every subtree keeps the largest small and large request
// that fits one of its gaps. First fit is then the leftmost gap that fits,
// found in one descent instead of a walk of every block.
constexpr uint16_t k_nil = 0xFFFF;
// A node shares its index with its record in g_pool, so start and size are read from there. The
// fit and max fields are derived; after a change to prev_end or a child link, pool_pull must run
// on the node and then on its ancestors.
struct pool_node {
  uint16_t left = k_nil, right = k_nil;
  uint32_t prev_end = 0;                  // window offset where the gap before this block begins
  uint32_t fit_small = 0, fit_large = 0;  // largest block size fitting the gap before this block
  uint32_t max_small = 0, max_large = 0;  // the same over the subtree
};
pool_node g_pool_node[k_pool_records];
uint16_t g_pool_root = k_nil;

// The largest block of each kind that fits between a block ending at `from`
// and one starting at `to` (window offsets). A small block starts at `from`
// rounded up to 32, or at the next page when it would cross a page boundary
// from there; a large one at `from` rounded up to a page.
void gap_fit(uint32_t from, uint32_t to, uint32_t* small, uint32_t* large) {
  // Signed arithmetic, because the rounded start can lie past `to`; the negative room is then
  // clamped to 0 below.
  const int64_t c = int64_t(round_up(from, 32)), page = int64_t(round_up(uint64_t(c), k_page));
  const int64_t left_in_page = int64_t(k_page) - c % k_page;
  // Takes the better of two starts, here and at the next page. With from = 0xFE0 and to = 0x1100,
  // only 32 bytes remain in the first page but 256 fit from 0x1000, so the small fit is 256.
  int64_t s = std::min<int64_t>(left_in_page, int64_t(to) - c);
  s = std::max<int64_t>(s, int64_t(to) - page);
  *small = uint32_t(std::max<int64_t>(s, 0));
  *large = uint32_t(std::max<int64_t>(int64_t(to) - int64_t(round_up(from, k_page)), 0));
}

// Rebuilds the derived fields of one node from its own gap and its children's maxima. The children
// must already be correct, so callers work from the bottom up.
void pool_pull(uint16_t n) {
  pool_node& x = g_pool_node[n];
  gap_fit(x.prev_end, g_pool[n].start - PILOT_POOL_WINDOW, &x.fit_small, &x.fit_large);
  x.max_small = x.fit_small;
  x.max_large = x.fit_large;
  for (uint16_t c : {x.left, x.right})
    if (c != k_nil) {
      x.max_small = std::max(x.max_small, g_pool_node[c].max_small);
      x.max_large = std::max(x.max_large, g_pool_node[c].max_large);
    }
}

// A fixed, well-mixed priority per record keeps the treap balanced whatever
// the order of starts.
uint32_t pool_priority(uint16_t n) {
  // Each step, a multiplication by an odd constant or a shifted xor, is reversible in 32 bits, so
  // two records never get equal priorities and pool_merge has no ties to settle.
  uint32_t h = uint32_t(n) * 0x9E3779B9u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  return h;
}

// Splits `n` into the blocks starting below `key` and the rest.
void pool_split(uint16_t n, uint32_t key, uint16_t* lo, uint16_t* hi) {
  if (n == k_nil) {
    *lo = *hi = k_nil;
    return;
  }
  // The comparison is strict, so a block starting exactly at `key` goes to the upper half;
  // pool_order_remove relies on this to isolate one start.
  if (g_pool[n].start < key) {
    // The node stays in the lower half with its left subtree. Passing its own right link as the
    // output lets the recursion rewire the tree in place.
    pool_split(g_pool_node[n].right, key, &g_pool_node[n].right, hi);
    *lo = n;
  } else {
    pool_split(g_pool_node[n].left, key, lo, &g_pool_node[n].left);
    *hi = n;
  }
  // The node has a new child, so its maxima are stale. Its prev_end is left alone: splitting does
  // not change which block lies before it.
  pool_pull(n);
}

// Every block in `a` must start below every block in `b`; only priorities are compared here, so a
// wrong order would go unnoticed. The root with the higher priority stays on top, and each node on
// the path is pulled after its child changes.
uint16_t pool_merge(uint16_t a, uint16_t b) {
  if (a == k_nil) return b;
  if (b == k_nil) return a;
  if (pool_priority(a) > pool_priority(b)) {
    g_pool_node[a].right = pool_merge(g_pool_node[a].right, b);
    pool_pull(a);
    return a;
  }
  g_pool_node[b].left = pool_merge(a, g_pool_node[b].left);
  pool_pull(b);
  return b;
}

// The block with the highest start in the subtree, or k_nil for an empty one.
uint16_t pool_last(uint16_t n) {
  if (n != k_nil)
    while (g_pool_node[n].right != k_nil) n = g_pool_node[n].right;
  return n;
}
// The window offset just past block `n`. For k_nil it is 0, the window's start, which makes the
// gap before the first block begin at offset 0.
uint32_t pool_end_offset(uint16_t n) { return n == k_nil ? 0 : g_pool[n].start - PILOT_POOL_WINDOW + g_pool[n].size; }

// The first block of `n` now follows a block ending at `prev_end`.
void pool_set_first_prev_end(uint16_t n, uint32_t prev_end) {
  if (n == k_nil) return;
  if (g_pool_node[n].left != k_nil)
    pool_set_first_prev_end(g_pool_node[n].left, prev_end);
  else
    g_pool_node[n].prev_end = prev_end;
  // Runs on the way back up the left edge as well, since the changed gap can alter the maxima of
  // every ancestor.
  pool_pull(n);
}

// The record's start and size must be filled in first: start is the key, and start plus size gives
// the beginning of the next block's gap.
void pool_order_insert(uint16_t index) {
  uint16_t lo, hi;
  pool_split(g_pool_root, g_pool[index].start, &lo, &hi);
  // Drops links left from an earlier use of the record, which would otherwise tie old subtrees
  // into the tree.
  g_pool_node[index] = {};
  g_pool_node[index].prev_end = pool_end_offset(pool_last(lo));
  pool_pull(index);
  // The new block cuts one gap in two. Its own node took the part before it, and the first block
  // above now keeps only the part after it.
  pool_set_first_prev_end(hi, pool_end_offset(index));
  g_pool_root = pool_merge(pool_merge(lo, index), hi);
}

// False when the record is not in the address order.
bool pool_order_remove(uint16_t index) {
  uint16_t lo, mid, hi;
  // Two splits at start and start + 1 leave in `mid` just the block with that exact start. Live
  // blocks are not empty and do not overlap, so there is at most one.
  pool_split(g_pool_root, g_pool[index].start, &lo, &mid);
  pool_split(mid, g_pool[index].start + 1, &mid, &hi);
  const bool found = mid == index;
  if (found) {
    // The freed space joins the gap of the next block, which now begins where the block below the
    // removed one ends.
    pool_set_first_prev_end(hi, pool_end_offset(pool_last(lo)));
    mid = k_nil;
  }
  // The halves are joined again even when nothing was found, so a failed removal keeps every block
  // in the tree.
  g_pool_root = pool_merge(pool_merge(lo, mid), hi);
  return found;
}

// The in-use record whose handed-out address is `address`, or k_pool_records:
// the block starting at or below it is the only one that can hold it.
uint32_t pool_find(uint32_t address) {
  uint16_t n = g_pool_root, best = k_nil;
  while (n != k_nil) {
    if (g_pool[n].start <= address) {
      best = n;
      n = g_pool_node[n].right;
    } else {
      n = g_pool_node[n].left;
    }
  }
  // The match is exact. For a small block starting at S the handed-out address is S + 8; asking
  // for S or S + 16 reaches the same record but fails this test.
  return best != k_nil && g_pool[best].address == address ? best : k_pool_records;
}

// First fit in address order: the window offset of the first gap, from
// offset 0, that holds `block`; the gap after the last block ends at the
// window's end, and no fit there gives ~0.
uint64_t pool_first_fit(uint64_t block, bool small) {
  auto fits = [&](uint32_t fit) { return block <= fit; };
  // Must choose the same start that gap_fit assumed, or a block could run past its gap. A small
  // block of 64 bytes from 0xFE0 would end at 0x101F, across a page boundary, so it is moved to
  // 0x1000.
  auto place = [&](uint32_t from) -> uint64_t {
    if (!small) return round_up(from, k_page);
    uint64_t c = round_up(from, 32);
    if (c / k_page != (c + block - 1) / k_page) c = round_up(c, k_page);
    return c;
  };
  uint16_t n = g_pool_root;
  if (n != k_nil && fits(small ? g_pool_node[n].max_small : g_pool_node[n].max_large)) {
    // The subtree at `n` is known to hold a fit on each pass. When neither the left subtree nor
    // the node's own gap has it, the right one must, so that link needs no k_nil test. Trying left
    // first gives the lowest address.
    for (;;) {
      const pool_node& x = g_pool_node[n];
      if (x.left != k_nil && fits(small ? g_pool_node[x.left].max_small : g_pool_node[x.left].max_large)) {
        n = x.left;
      } else if (fits(small ? x.fit_small : x.fit_large)) {
        return place(x.prev_end);
      } else {
        n = x.right;
      }
    }
  }
  uint32_t fit_small, fit_large;
  // The tree only knows gaps that lie before a block, so the space after the last one is measured
  // here. With no blocks the tail is 0 and the first allocation lands at offset 0.
  const uint32_t tail = pool_end_offset(pool_last(g_pool_root));
  gap_fit(tail, PILOT_WINDOW_BYTES, &fit_small, &fit_large);
  return fits(small ? fit_small : fit_large) ? place(tail) : ~0ull;
}

// `registered` counts outstanding uses of the block, and pilot_vm_contiguous_release refuses to
// free it while the count is nonzero.
struct contiguous_block {
  uint32_t base;
  uint32_t size;  // 0 = free record
  uint32_t protection;
  uint32_t registered;
};
contiguous_block g_contiguous[k_window_pages];
// A high-water mark, not a count of live blocks: records freed below it stay in place with size 0
// and are reused first.
uint32_t g_contiguous_used = 0;
// Doubles as the occupancy map of the window. Every protection accepted here includes 0x02 or
// 0x04, so a nonzero entry means an owned page and 0 a free one.
uint16_t g_contiguous_protect[k_window_pages];
uint8_t g_contiguous_persist[k_window_pages];
void (*g_retire_hook)(uint32_t, uint32_t) = nullptr;

uint16_t g_system_owner[k_window_pages];  // first page of the allocation + 1, 0 = free
uint32_t g_system_end[k_window_pages];    // per allocation start page: end page (exclusive)

uint32_t g_saved_data_address = 0;

// Holds the VM lock for a scope, so each early return releases it.
struct vm_hold {
  vm_hold() { pilot_lock(pilot_vm_lock()); }
  ~vm_hold() { pilot_unlock(pilot_vm_lock()); }
};

// VM lock held: the kept count, not a walk of the guest space.
bool budget_allows(uint64_t bytes) {
  return pilot_vm_pages_committed() + pilot_vm_file_cache_bytes() + bytes <= PILOT_VM_BUDGET;
}

// The page count is updated only after the host call succeeds, because budget_allows relies on it.
// decommit follows the same order.
bool commit(uint32_t guest, uint64_t bytes, uint32_t protection) {
  if (!host_virtual_alloc_noted(pilot_guest_ptr(guest), bytes, HOST_MEM_COMMIT, protection)) return false;
  pilot_vm_pages_note_commit(guest, bytes);
  return true;
}
bool decommit(uint32_t guest, uint64_t bytes) {
  if (!host_virtual_free_noted(pilot_guest_ptr(guest), bytes, HOST_MEM_DECOMMIT)) return false;
  pilot_vm_pages_note_decommit(guest, bytes);
  return true;
}

// The protection rule shared by MmSetAddressProtect and system memory.
bool protection_valid(uint32_t p) {
  // Exactly one of 0x02 and 0x04 is required, with at most one of 0x200 and 0x400 beside it. So
  // 0x404 passes, 0x06 fails the second test and 0x604 the third.
  if (p & ~0x606u) return false;
  if (((p & 0x02) != 0) == ((p & 0x04) != 0)) return false;
  return (p & 0x600) != 0x600;
}

// Finds the one live block that holds the whole range; `end` is exclusive. A range running from
// one block into an adjacent one gives null. The callers hold the VM lock while they use the
// returned record.
contiguous_block* contiguous_containing(uint64_t address, uint64_t end) {
  for (uint32_t i = 0; i < g_contiguous_used; ++i) {
    contiguous_block& c = g_contiguous[i];
    if (c.size && address >= c.base && end <= uint64_t(c.base) + c.size) return &c;
  }
  return nullptr;
}

// On entry ESP points at the return address, so argument 0 is at ESP + 4. Arguments must be read
// before finish moves ESP.
uint32_t arg(uint32_t index) { return pilot_guest_read_u32(pilot_guest_ctx.esp + 4 + 4 * index); }
// Returns from an ordinal's stdcall frame: EAX, and the return address and
// the ordinal's argument dwords popped.
void finish(uint32_t eax, uint32_t ordinal) {
  pilot_guest_ctx.eax = eax;
  // An ordinal with two arguments pops 4 + 8 = 12 bytes.
  pilot_guest_ctx.esp += 4 + 4 * xbox_kernel_ordinal_find(ordinal)->args;
}

}  // namespace

extern "C" {

// Counts whole pages that hold at least one block, so two 32-byte blocks on one page add 4096
// bytes, not 64.
uint64_t pilot_pool_committed_bytes() {
  uint64_t bytes = 0;
  for (uint32_t p = 0; p < k_window_pages; ++p)
    if (g_pool_pages[p]) bytes += k_page;
  return bytes;
}

uint64_t pilot_contiguous_committed_bytes() {
  uint64_t bytes = 0;
  // Freed records have size 0 and add nothing.
  for (uint32_t i = 0; i < g_contiguous_used; ++i) bytes += g_contiguous[i].size;
  return bytes;
}

uint32_t ExAllocatePoolWithTag(uint32_t size, uint32_t tag) {
  vm_hold hold;
  const bool small = size <= 4056;
  // A small block has 8 bytes in front of the caller's data and is rounded up to 32: 24 bytes take
  // 32, 25 take 64. The limit of 4056 gives 4064, still within one page; 4057 already takes a full
  // page.
  const uint64_t block = small ? (uint64_t(size) + 39) / 32 * 32 : round_up(size, k_page);
  // Tested before any page is committed, so pool_take_record below cannot come back empty-handed.
  if (g_pool_full_words == ~0ull) return 0;  // all records in use
  const uint64_t candidate = pool_first_fit(block, small);
  if (candidate == ~0ull || candidate + block > PILOT_WINDOW_BYTES) return 0;

  const uint32_t first = uint32_t(candidate / k_page), last = uint32_t((candidate + block - 1) / k_page);
  // Only pages without a live block are charged to the budget; a small block placed on a page
  // already in use costs nothing more.
  uint64_t fresh = 0;
  for (uint32_t p = first; p <= last; ++p)
    if (g_pool_pages[p] == 0) fresh += k_page;
  if (!budget_allows(fresh)) return 0;
  // The last step that can fail. Page counts, record and tree are changed only after it, so a
  // return of 0 leaves the pool's bookkeeping as it was.
  if (!commit(PILOT_POOL_WINDOW + first * k_page, uint64_t(last - first + 1) * k_page, HOST_PAGE_READWRITE)) return 0;
  for (uint32_t p = first; p <= last; ++p) ++g_pool_pages[p];
  const uint32_t index = pool_take_record();
  pool_block& r = g_pool[index];
  r.start = PILOT_POOL_WINDOW + uint32_t(candidate);
  r.size = uint32_t(block);
  // Small blocks are handed out 8 bytes past a 32-byte boundary, large ones exactly at a page
  // start.
  r.address = small ? r.start + 8 : r.start;
  r.usable = small ? r.size - 8 : r.size;
  r.tag = tag;
  pool_order_insert(uint16_t(index));
  std::fprintf(stderr, "[POOL CREATE] address=%08x requested=%u usable=%u tag=%08x\n", r.address, size, r.usable, tag);
  return r.address;
}

void ExFreePool(uint32_t address) {
  vm_hold hold;
  const uint32_t index = pool_find(address);
  if (index == k_pool_records) pilot_stop("unowned pool block", address);
  pool_block& r = g_pool[index];
  const uint32_t offset = r.start - PILOT_POOL_WINDOW;
  const uint32_t first = offset / k_page, last = (offset + r.size - 1) / k_page;
  for (uint32_t p = first; p <= last; ++p) {
    if (g_pool_pages[p] == 0) pilot_stop("pool page ownership underflow", PILOT_POOL_WINDOW + p * k_page);
    // The last block on a page releases it. Large blocks own their pages outright, while a small
    // block's page stays committed as long as a neighbour lives there.
    if (--g_pool_pages[p] == 0 && !decommit(PILOT_POOL_WINDOW + p * k_page, k_page))
      pilot_stop("pool page release failed", PILOT_POOL_WINDOW + p * k_page);
  }
  // Must come before the record is cleared, since the removal searches by the start stored in it.
  // The index is given back last, after nothing refers to it any more.
  if (!pool_order_remove(uint16_t(index))) pilot_stop("pool order ownership missing", address);
  r = {};
  pool_give_record(index);
}

// Returns the rounded capacity rather than the size asked for: a 25-byte request reports 56.
uint32_t ExQueryPoolBlockSize(uint32_t address) {
  vm_hold hold;
  const uint32_t index = pool_find(address);
  if (index == k_pool_records) pilot_stop("unowned pool block", address);
  return g_pool[index].usable;
}

uint32_t pilot_vm_contiguous_allocate(uint32_t size, uint32_t lowest, uint32_t highest, uint32_t alignment,
                                      uint32_t protection) {
  // Only 0x04 and 0x404 pass, a narrower set than protection_valid allows.
  if ((protection & ~0x400u) != 0x04) pilot_stop("unqualified contiguous memory protection", protection);
  // An alignment of 0 passes the power-of-two test and is raised to one page below, as is any
  // value smaller than a page.
  if (size == 0 || size > PILOT_WINDOW_BYTES || highest < lowest || (alignment & (alignment - 1)) != 0) return 0;
  const uint64_t align = alignment < k_page ? k_page : alignment;
  pilot_vm_ensure_initialized();
  vm_hold hold;
  const uint64_t bytes = round_up(size, k_page);
  if (!budget_allows(bytes)) return 0;
  contiguous_block* record = nullptr;
  for (uint32_t i = 0; i < g_contiguous_used; ++i)
    if (g_contiguous[i].size == 0) {
      record = &g_contiguous[i];
      break;
    }
  if (!record) {
    if (g_contiguous_used == k_window_pages) return 0;
    // A new slot is only borrowed here. The high-water mark moves after the commit succeeds, so a
    // failed allocation does not use up a record.
    record = &g_contiguous[g_contiguous_used];
  }
  // highest + 1 in 64 bits: a highest of 0xFFFFFFFF means "anywhere".
  const uint64_t ceiling = uint64_t(highest) + 1 < PILOT_WINDOW_BYTES ? uint64_t(highest) + 1 : PILOT_WINDOW_BYTES;
  // `lowest` and `highest` are offsets into the window, not guest addresses. The first 0x10000
  // bytes are never handed out, even when `lowest` is 0.
  uint64_t candidate = round_up(lowest > 0x10000 ? lowest : 0x10000, align);
  for (;;) {
    if (candidate + bytes > ceiling) return 0;
    uint64_t busy = ~0ull;
    for (uint64_t p = candidate / k_page; p < (candidate + bytes) / k_page; ++p)
      if (g_contiguous_protect[p]) {
        busy = p;
        break;
      }
    if (busy == ~0ull) break;
    // Resumes after the busy page instead of trying every aligned start. With alignment 0x4000, a
    // candidate of 0x10000 and page 0x11 busy, the next one is 0x14000. The candidate always
    // grows, so the search ends at the ceiling.
    candidate = round_up((busy + 1) * k_page, align);
  }
  const uint32_t address = PILOT_CONTIGUOUS_WINDOW + uint32_t(candidate);
  if (!commit(address, bytes, HOST_PAGE_READWRITE)) return 0;
  if (record == &g_contiguous[g_contiguous_used]) ++g_contiguous_used;
  *record = {address, uint32_t(bytes), protection, 0};
  for (uint64_t p = candidate / k_page; p < (candidate + bytes) / k_page; ++p)
    g_contiguous_protect[p] = uint16_t(protection);
  std::fprintf(stderr, "[CONTIGUOUS CREATE] base=%08x bytes=%u alignment=%u protect=%x\n", address, uint32_t(bytes),
               uint32_t(align), protection);
  return address;
}

// Replaces the count outright, where pilot_vm_contiguous_borrow adjusts it. `base` must be the
// block's own base; otherwise nothing changes and 0 is returned.
int pilot_vm_contiguous_set_registered(uint32_t base, uint32_t count) {
  vm_hold hold;
  contiguous_block* c = contiguous_containing(base, uint64_t(base) + 1);
  if (!c || c->base != base) return 0;
  c->registered = count;
  return 1;
}

// The range may lie anywhere inside one block, and the block's base and size come back through the
// optional pointers. A delta of 0 is a plain lookup.
int pilot_vm_contiguous_borrow(uint32_t address, uint32_t length, int delta, uint32_t* base, uint32_t* bytes) {
  vm_hold hold;
  contiguous_block* c = contiguous_containing(address, uint64_t(address) + length);
  if (!c) return 0;
  if ((delta < 0 && c->registered == 0) || (delta > 0 && c->registered == 0xFFFFFFFFu)) return 0;
  // Unsigned addition makes a negative delta subtract: 3 plus uint32_t(-1) is 2.
  c->registered += uint32_t(delta);
  if (base) *base = c->base;
  if (bytes) *bytes = c->size;
  return 1;
}

void pilot_vm_contiguous_release(uint32_t base) {
  vm_hold hold;
  contiguous_block* c = contiguous_containing(base, uint64_t(base) + 1);
  if (!c || c->base != base) pilot_stop("unowned contiguous allocation release", base);
  if (c->registered) pilot_stop("contiguous allocation still owns registered resources", base);
  if (!decommit(c->base, c->size)) pilot_stop("contiguous release failed", base);
  const uint32_t first = (c->base - PILOT_CONTIGUOUS_WINDOW) / k_page, pages = c->size / k_page;
  // Zeroing the protections is what returns the pages to the allocator's search; the persistence
  // flags are cleared so the next owner does not inherit them.
  std::memset(g_contiguous_protect + first, 0, pages * sizeof(uint16_t));
  std::memset(g_contiguous_persist + first, 0, pages);
  *c = {};
}

// Reads and clears under one hold, so a second call returns 0 until an address is set again.
uint32_t pilot_vm_take_saved_data_address() {
  vm_hold hold;
  const uint32_t saved = g_saved_data_address;
  g_saved_data_address = 0;
  return saved;
}

void pilot_vm_set_contiguous_retire_hook(void (*retire)(uint32_t, uint32_t)) { g_retire_hook = retire; }
pilot_vm_contiguous_retire_fn pilot_vm_installed_contiguous_retire_hook() { return g_retire_hook; }

void MmFreeContiguousMemory(uint32_t base) {
  // The hook runs before the release, while the block is still committed and recorded, and outside
  // the lock, which the inner scope has already dropped. For a base that is not owned the hook is
  // skipped and the release below stops.
  if (g_retire_hook) {
    uint32_t size = 0;
    {
      vm_hold hold;
      contiguous_block* c = contiguous_containing(base, uint64_t(base) + 1);
      if (c && c->base == base) size = c->size;
    }
    if (size) g_retire_hook(base, size);
  }
  pilot_vm_contiguous_release(base);
}

void MmPersistContiguousMemory(uint32_t base, uint32_t size, uint32_t persist) {
  if (size == 0 || uint64_t(base) + size > PILOT_GUEST_SPACE_BYTES) pilot_stop("invalid persistence range", base);
  vm_hold hold;
  // Widens the range to whole pages: a base 0x800 into a page with size 0x1000 touches two pages.
  // All of them must belong to one block.
  const uint64_t start = base / k_page * k_page, end = round_up(uint64_t(base) + size, k_page);
  if (!contiguous_containing(start, end)) pilot_stop("persistence requires owned contiguous pages", base);
  for (uint64_t p = (start - PILOT_CONTIGUOUS_WINDOW) / k_page; p < (end - PILOT_CONTIGUOUS_WINDOW) / k_page; ++p)
    g_contiguous_persist[p] = persist != 0;
}

uint32_t MmQueryAddressProtect(uint32_t address) {
  vm_hold hold;
  if (!contiguous_containing(address, uint64_t(address) + 1))
    pilot_stop("protection query requires owned contiguous storage", address);
  const uint32_t page = (address - PILOT_CONTIGUOUS_WINDOW) / k_page;
  host_memory_information info;
  if (host_virtual_query_noted(pilot_guest_ptr(address & ~(k_page - 1)), &info, sizeof info) != sizeof info ||
      info.state != HOST_MEM_COMMIT)
    pilot_stop("host contiguous protection query failed", address);
  // The host knows only the 0x02 and 0x04 bits; 0x200 and 0x400 live in the table alone. The
  // comparison is therefore masked, while the caller gets the full value.
  if (info.protect != (g_contiguous_protect[page] & 0x06u))
    pilot_stop("contiguous protection ownership mismatch", address);
  return g_contiguous_protect[page];
}

// Gives the size rounded to pages, so 5000 bytes requested reads back as 8192.
uint32_t MmQueryAllocationSize(uint32_t base) {
  vm_hold hold;
  contiguous_block* c = contiguous_containing(base, uint64_t(base) + 1);
  if (!c || c->base != base) pilot_stop("allocation-size query requires an owned contiguous base", base);
  return c->size;
}

void MmSetAddressProtect(uint32_t base, uint32_t size, uint32_t protection) {
  // An invalid protection is ignored without stopping, and this is decided before the range is
  // looked at.
  if (!protection_valid(protection)) return;
  if (size == 0 || uint64_t(base) + size > PILOT_GUEST_SPACE_BYTES)
    pilot_stop("unqualified contiguous protection range", base);
  pilot_vm_ensure_initialized();
  vm_hold hold;
  const uint64_t start = base / k_page * k_page, end = round_up(uint64_t(base) + size, k_page);
  if (!contiguous_containing(start, end)) pilot_stop("protection requires owned contiguous pages", base);
  uint32_t old = 0;
  if (!host_virtual_protect_noted(pilot_guest_ptr(uint32_t(start)), end - start, protection & 0x06, &old))
    pilot_stop("host contiguous protection failed", host_get_last_error());
  // Recorded only after the host accepted the change, so the table and the host agree when
  // MmQueryAddressProtect compares them.
  for (uint64_t p = (start - PILOT_CONTIGUOUS_WINDOW) / k_page; p < (end - PILOT_CONTIGUOUS_WINDOW) / k_page; ++p)
    g_contiguous_protect[p] = uint16_t(protection);
}

uint32_t MmAllocateSystemMemory(uint32_t size, uint32_t protection) {
  if (size == 0 || size > PILOT_WINDOW_BYTES || !protection_valid(protection)) return 0;
  pilot_vm_ensure_initialized();
  vm_hold hold;
  const uint32_t pages = uint32_t(round_up(size, k_page) / k_page);
  if (!budget_allows(uint64_t(pages) * k_page)) return 0;
  uint32_t run = 0, first = 0;
  bool found = false;
  for (uint32_t p = 0; p < k_window_pages; ++p) {
    if (g_system_owner[p]) {
      run = 0;
      continue;
    }
    // `first` is set when a run begins, and an owned page resets the run. For three pages with
    // only page 2 owned, the run of 0 and 1 is dropped and pages 3 to 5 are taken.
    if (run++ == 0) first = p;
    if (run == pages) {
      found = true;
      break;
    }
  }
  if (!found) return 0;
  const uint32_t address = PILOT_SYSTEM_WINDOW + first * k_page;
  if (!commit(address, uint64_t(pages) * k_page, protection & 0x06)) return 0;
  // The stored value is the first page plus 1, so an allocation starting at page 0 still differs
  // from a free page.
  for (uint32_t p = first; p < first + pages; ++p) g_system_owner[p] = uint16_t(first + 1);
  g_system_end[first] = first + pages;
  std::fprintf(stderr, "[SYSTEM MEMORY CREATE] base=%08x bytes=%u protect=%x\n", address, pages * k_page, protection);
  return address;
}

// Frees all or part of one allocation and returns the number of pages released, or 0 when the
// request is refused. The base may be any page-aligned address inside the allocation.
uint32_t MmFreeSystemMemory(uint32_t base, uint32_t size) {
  if (base < PILOT_SYSTEM_WINDOW || base >= PILOT_SYSTEM_WINDOW + PILOT_WINDOW_BYTES || (base % k_page) != 0 ||
      size > PILOT_WINDOW_BYTES)
    return 0;
  pilot_vm_ensure_initialized();
  vm_hold hold;
  const uint32_t page = (base - PILOT_SYSTEM_WINDOW) / k_page;
  const uint16_t tag = g_system_owner[page];
  if (tag == 0) return 0;
  const uint32_t owner = tag - 1u, alloc_end = g_system_end[owner];
  uint32_t end;
  // A size of 0 means everything from `base` to the end of the allocation. A given size is checked
  // in full before anything is released, so a refused request changes nothing.
  if (size) {
    end = page + uint32_t(round_up(size, k_page) / k_page);
    if (end > alloc_end) return 0;
    for (uint32_t p = page; p < end; ++p)
      if (g_system_owner[p] != tag) return 0;
  } else {
    end = alloc_end;
    if (page == end) return 0;
  }
  if (!decommit(base, uint64_t(end - page) * k_page)) pilot_stop("system CPU memory decommit failed", base);
  for (uint32_t p = page; p < end; ++p) g_system_owner[p] = 0;
  // A partial free can leave two pieces. Freeing pages 12 to 14 of an allocation covering 10 to 17
  // ends the head at page 12, and pages 15 to 17 become an allocation of their own with tag 16 and
  // end 18. A later free of page 10 with size 0 then releases only 10 and 11.
  if (page == owner)
    g_system_end[owner] = 0;
  else
    g_system_end[owner] = page;
  if (end < alloc_end) {
    for (uint32_t p = end; p < alloc_end; ++p) g_system_owner[p] = uint16_t(end + 1);
    g_system_end[end] = alloc_end;
  }
  std::fprintf(stderr, "[SYSTEM MEMORY FREE] base=%08x pages=%u\n", base, end - page);
  return end - page;
}

void pilot_vm_contiguous_service(uint32_t ordinal) {
  switch (ordinal) {
    case XBOX_KERNEL_AvGetSavedDataAddress:
      return finish(g_saved_data_address, ordinal);
    case XBOX_KERNEL_AvSetSavedDataAddress:
      g_saved_data_address = arg(0);
      return finish(g_saved_data_address, ordinal);
    case XBOX_KERNEL_MmAllocateContiguousMemory:
      // The short form takes only a size: any address, page alignment, protection 0x04.
      return finish(pilot_vm_contiguous_allocate(arg(0), 0, 0xFFFFFFFFu, 0, 0x04), ordinal);
    case XBOX_KERNEL_MmAllocateContiguousMemoryEx:
      return finish(pilot_vm_contiguous_allocate(arg(0), arg(1), arg(2), arg(3), arg(4)), ordinal);
    case XBOX_KERNEL_MmFreeContiguousMemory:
      MmFreeContiguousMemory(arg(0));
      // These services return no value, so finish gets the current EAX and the guest sees it
      // unchanged.
      return finish(pilot_guest_ctx.eax, ordinal);
    case XBOX_KERNEL_MmPersistContiguousMemory:
      // Only the low byte of the third argument counts as the flag; 0x100 reads as 0.
      MmPersistContiguousMemory(arg(0), arg(1), arg(2) & 0xFF);
      return finish(pilot_guest_ctx.eax, ordinal);
    case XBOX_KERNEL_MmQueryAddressProtect:
      return finish(MmQueryAddressProtect(arg(0)), ordinal);
    case XBOX_KERNEL_MmQueryAllocationSize:
      return finish(MmQueryAllocationSize(arg(0)), ordinal);
    case XBOX_KERNEL_MmSetAddressProtect:
      MmSetAddressProtect(arg(0), arg(1), arg(2));
      return finish(pilot_guest_ctx.eax, ordinal);
    default:
      pilot_stop("unserved contiguous memory ordinal", ordinal);
  }
}

void pilot_memory_kernel_service(uint32_t ordinal) {
  switch (ordinal) {
    case XBOX_KERNEL_ExAllocatePool:
    case XBOX_KERNEL_ExAllocatePoolWithTag: {
      // The untagged ordinal has no second argument, so arg(1) is read only for the tagged one.
      const uint32_t size = arg(0), tag = ordinal == XBOX_KERNEL_ExAllocatePool ? PILOT_POOL_TAG_NONE : arg(1);
      if (size == 0) pilot_stop("zero-size pool allocation outside contract", 0);
      // A size above the window gives the guest 0 here, before the allocator takes the lock.
      return finish(size > PILOT_WINDOW_BYTES ? 0 : ExAllocatePoolWithTag(size, tag), ordinal);
    }
    case XBOX_KERNEL_ExFreePool:
      ExFreePool(arg(0));
      return finish(pilot_guest_ctx.eax, ordinal);
    case XBOX_KERNEL_ExQueryPoolBlockSize:
      return finish(ExQueryPoolBlockSize(arg(0)), ordinal);
    case XBOX_KERNEL_MmAllocateSystemMemory:
      return finish(MmAllocateSystemMemory(arg(0), arg(1)), ordinal);
    case XBOX_KERNEL_MmFreeSystemMemory:
      return finish(MmFreeSystemMemory(arg(0), arg(1)), ordinal);
    case XBOX_KERNEL_NtAllocateVirtualMemory:
    case XBOX_KERNEL_NtFreeVirtualMemory:
    case XBOX_KERNEL_NtProtectVirtualMemory:
    case XBOX_KERNEL_NtQueryVirtualMemory:
      return pilot_vm_nt_service(ordinal);
    case XBOX_KERNEL_AvGetSavedDataAddress:
    case XBOX_KERNEL_AvSetSavedDataAddress:
    case XBOX_KERNEL_MmAllocateContiguousMemory:
    case XBOX_KERNEL_MmAllocateContiguousMemoryEx:
    case XBOX_KERNEL_MmFreeContiguousMemory:
    case XBOX_KERNEL_MmPersistContiguousMemory:
    case XBOX_KERNEL_MmQueryAddressProtect:
    case XBOX_KERNEL_MmQueryAllocationSize:
    case XBOX_KERNEL_MmSetAddressProtect:
      // The called function finishes the guest frame itself; calling finish here too would pop the
      // arguments twice.
      return pilot_vm_contiguous_service(ordinal);
    default:
      pilot_stop("unserved memory ordinal", ordinal);
  }
}

void pilot_section_kernel_service(uint32_t ordinal) {
  if (ordinal != XBOX_KERNEL_XeLoadSection && ordinal != XBOX_KERNEL_XeUnloadSection)
    pilot_stop("unserved section ordinal", ordinal);
  // Both ordinals share one handler and differ only in the flag, true for loading.
  finish(pilot_vm_section_service(arg(0), ordinal == XBOX_KERNEL_XeLoadSection), ordinal);
}

}  // extern "C"
