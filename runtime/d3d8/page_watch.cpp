// Page write watch (see d3d8.h): per 4 KiB page of a watched range, whether
// the bytes are known unchanged since their last upload, so that owners skip
// a comparison or an upload only when the host watch vouches for the page.
#include <cstdlib>
#include <cstring>

#include "runtime/d3d8/d3d8.h"

namespace {

// Remembers which pages matched a reference copy and uses host write watches to tell whether they
// have been written since. pilot_page_watch_build compares and arms pages, and
// pilot_page_watch_range_unchanged later answers from those records without reading the bytes. Any
// doubt, such as a changed key or a refused allocation, reads as changed, which costs the owner
// only extra work. The owner functions do the same with one watch over a whole buffer: init, then
// reset with a nonzero version, then check. All host calls go through g_host, and g_total_bytes
// counts the record storage of all ranges.
constexpr uint64_t PAGE = 4096;

pilot_page_watch_host g_host = {host_write_watch_begin, host_write_watch_end, host_write_watch_unchanged};
uint64_t g_serial = 0;
uint64_t g_total_bytes = 0;

// Compares raw bytes, any padding included, so keys have to be filled in the same way to match.
bool same_key(const pilot_watch_key& a, const pilot_watch_key& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The arguments every range operation refuses: no bytes, no range, a range
// that wraps, an empty or outlying sub-range.
bool invalid_range(const void* base, uint64_t length, uint64_t offset, uint64_t count) {
  // The last test subtracts instead of adding, so it cannot overflow: with length 100 and offset
  // 60, a count of 50 exceeds the remaining 40 and is refused.
  const uint64_t a = uint64_t(uintptr_t(base));
  return a == 0 || length == 0 || a + length < a || count == 0 || offset > length || count > length - offset;
}

// Reads r->records first, so a watch must be zeroed before its first use. Afterwards it is empty
// again, with key and epoch cleared.
void release_records(pilot_range_watch* r) {
  if (r->records) {
    std::free(r->records);
    g_total_bytes -= r->page_bytes;
  }
  std::memset(r, 0, sizeof *r);
}

// Pages of the record a sub-range touches, counted from the page of base.
void page_span(const pilot_range_watch* r, uint64_t offset, uint64_t count, uint64_t* first, uint64_t* last) {
  // The base may lie inside a page. With base 0x1F00, offset 0x80 and count 0x100, the span runs
  // from 0xF80 to 0x107F and covers pages 0 and 1. A zero count would underflow, so callers rule
  // it out.
  const uint64_t in_page = r->base & (PAGE - 1);
  *first = (offset + in_page) / PAGE;
  *last = (offset + count + in_page - 1) / PAGE;
}

bool page_trusted(const pilot_range_watch* r, const pilot_page_record& p) {
  // A zeroed record is never trusted, because its epoch is 0 while a live range starts at 1.
  return !p.dirty && p.verified_epoch == r->epoch && g_host.unchanged(&p.watch);
}

}  // namespace

extern "C" {

void pilot_page_watch_set_host(const pilot_page_watch_host* host) {
  g_host =
      host ? *host : pilot_page_watch_host{host_write_watch_begin, host_write_watch_end, host_write_watch_unchanged};
}

uint64_t pilot_page_watch_serial() {
  // Once exhausted it returns 0 from then on, so no nonzero serial is handed out twice.
  if (g_serial == ~0ull) return 0;
  return ++g_serial;
}

uint64_t pilot_page_watch_total_bytes() { return g_total_bytes; }

void pilot_page_watch_build(pilot_range_watch* r, const pilot_watch_key* key, const void* base, uint64_t length,
                            const void* reference, uint64_t offset, uint64_t count) {
  if (!reference || invalid_range(base, length, offset, count)) return;
  const uint64_t a = uint64_t(uintptr_t(base));
  // Records survive only for the same base, length and key; otherwise all of them are dropped and
  // the range starts afresh.
  if (!(r->records && r->base == a && r->length == length && same_key(r->key, *key))) {
    release_records(r);
    // Counts partial pages at both ends: a start 0xF00 into a page with length 0x200 needs two
    // records.
    const uint64_t pages = ((a & (PAGE - 1)) + length + PAGE - 1) / PAGE;
    // From here a refusal leaves the watch empty, so later queries answer 0.
    if (key->identity == 0 || pages > PILOT_PAGE_WATCH_MAX_PAGES) return;
    const uint64_t bytes = pages * sizeof(pilot_page_record);
    if (g_total_bytes + bytes > PILOT_PAGE_WATCH_BUDGET) return;
    auto* records = static_cast<pilot_page_record*>(std::calloc(pages, sizeof(pilot_page_record)));
    if (!records) return;
    *r = pilot_range_watch{a, length, pages, bytes, *key, 1, records};
    g_total_bytes += bytes;
  }
  uint64_t first, last;
  page_span(r, offset, count, &first, &last);
  const uint64_t page0 = a & ~(PAGE - 1);
  for (uint64_t p = first; p <= last; ++p) {
    pilot_page_record& page = r->records[p];
    // A dirty page is not compared again until pilot_page_watch_clear_range or
    // pilot_page_watch_bump_epoch zeroes its record.
    if (page.dirty || page_trusted(r, page)) continue;
    // The first and last pages are clipped to the watched range. The reference copy lines up with
    // base, not with offset, hence the start - a below.
    const uint64_t start = page0 + p * PAGE > a ? page0 + p * PAGE : a;
    const uint64_t end = page0 + (p + 1) * PAGE < a + length ? page0 + (p + 1) * PAGE : a + length;
    const auto* bytes = reinterpret_cast<const void*>(uintptr_t(start));
    // The watch has to begin before the comparison; a write between the two would otherwise go
    // unnoticed.
    if (!g_host.begin(bytes, size_t(end - start), &page.watch)) {
      page.dirty = 1;
    } else if (std::memcmp(bytes, static_cast<const uint8_t*>(reference) + (start - a), size_t(end - start)) != 0) {
      page.watch.armed = 0;
      page.dirty = 1;
    } else {
      // Ending the watch tells whether a write raced the comparison.
      g_host.end(&page.watch);
      if (page.watch.armed)
        page.verified_epoch = r->epoch;
      else
        page.dirty = 1;
    }
  }
}

int pilot_page_watch_range_unchanged(const pilot_range_watch* r, const pilot_watch_key* key, const void* base,
                                     uint64_t length, uint64_t offset, uint64_t count) {
  if (invalid_range(base, length, offset, count) || !r->records) return 0;
  if (r->base != uint64_t(uintptr_t(base)) || r->length != length) return 0;
  if (key->identity == 0 || !same_key(r->key, *key)) return 0;
  uint64_t first, last;
  page_span(r, offset, count, &first, &last);
  // One untrusted page is enough to answer 0 for the whole sub-range.
  for (uint64_t p = first; p <= last; ++p)
    if (!page_trusted(r, r->records[p])) return 0;
  return 1;
}

void pilot_page_watch_clear_range(pilot_range_watch* r, uint64_t offset, uint64_t count) {
  if (!r->records || !r->base || !r->length || count == 0 || offset > r->length || count > r->length - offset) return;
  uint64_t first, last;
  page_span(r, offset, count, &first, &last);
  // Pages touched only in part are forgotten whole, so neighbouring bytes on them need checking
  // again as well.
  std::memset(r->records + first, 0, size_t(last - first + 1) * sizeof(pilot_page_record));
}

void pilot_page_watch_bump_epoch(pilot_range_watch* r) {
  if (!r->records) return;
  std::memset(r->records, 0, size_t(r->pages) * sizeof(pilot_page_record));
  // The epoch never wraps to a value an old page could still carry.
  if (r->epoch == ~0ull)
    release_records(r);
  else
    ++r->epoch;
}

void pilot_page_watch_free(pilot_range_watch* r) { release_records(r); }

int pilot_page_watch_check_owner(const pilot_owner_watch* w, const pilot_watch_key* key, const void* base,
                                 uint64_t length, uint64_t version) {
  // Version 0 never matches, which makes it the mark of an owner with nothing verified.
  if (version == 0 || w->key.identity == 0 || !same_key(w->key, *key) || w->version != version) return 0;
  if (w->watch.address != uint64_t(uintptr_t(base)) || w->watch.length != length) return 0;
  return g_host.unchanged(&w->watch) ? 1 : 0;
}

int pilot_page_watch_init_owner(pilot_owner_watch* w, const pilot_watch_key* key, const void* base, uint64_t length) {
  std::memset(w, 0, sizeof *w);
  const uint64_t a = uint64_t(uintptr_t(base));
  if (key->identity == 0 || a == 0 || length == 0 || a + length < a) return 0;
  // The version stays 0 here, so checks fail until pilot_page_watch_reset_owner supplies a nonzero
  // one.
  w->key = *key;
  return g_host.begin(base, size_t(length), &w->watch);
}

void pilot_page_watch_reset_owner(pilot_owner_watch* w, uint64_t version) {
  // The watch is ended before the version is recorded, and version 0 also disarms it.
  g_host.end(&w->watch);
  w->version = version;
  if (version == 0) w->watch.armed = 0;
}

}  // extern "C"
