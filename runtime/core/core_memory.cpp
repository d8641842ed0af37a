#include "runtime/core/core_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

uint64_t parse_hex(const char*& p) {
  uint64_t v = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9')
      v = v * 16 + uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f')
      v = v * 16 + uint64_t(c - 'a' + 10);
    else
      return v;
  }
}

uint32_t protection_of(bool r, bool w, bool x) {
  if (!r && !w && !x) return PILOT_PAGE_NOACCESS;
  if (x) return w ? PILOT_PAGE_EXECUTE_READWRITE : (r ? PILOT_PAGE_EXECUTE_READ : PILOT_PAGE_EXECUTE);
  if (w) return PILOT_PAGE_READWRITE;
  return PILOT_PAGE_READONLY;
}

}  // namespace

pilot_memory_snapshot::pilot_memory_snapshot() {
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  size_t cap = 1 << 16, len = 0;
  char* text = static_cast<char*>(std::malloc(cap + 1));
  bool failed = text == nullptr;
  while (!failed) {
    if (len == cap) {
      char* grown = static_cast<char*>(std::realloc(text, cap * 2 + 1));
      if (!grown) {
        failed = true;
        break;
      }
      text = grown;
      cap *= 2;
    }
    const ssize_t n = read(fd, text + len, cap - len);
    if (n < 0) failed = true;
    if (n <= 0) break;
    len += size_t(n);
  }
  close(fd);
  if (failed) {
    std::free(text);
    return;
  }
  text[len] = 0;
  uint32_t lines = 0;
  for (size_t i = 0; i < len; ++i) lines += text[i] == '\n';
  entries_ = static_cast<entry*>(std::malloc(sizeof(entry) * (lines + 1)));
  if (!entries_) {
    std::free(text);
    return;
  }
  const char* p = text;
  while (*p) {
    entry e{};
    e.start = parse_hex(p);
    if (*p == '-') ++p;
    e.end = parse_hex(p);
    while (*p == ' ') ++p;
    const bool r = p[0] == 'r', w = p[1] == 'w', x = p[2] == 'x';
    e.is_private = p[3] == 'p';
    e.protection = protection_of(r, w, x);
    if (e.end > e.start) entries_[count_++] = e;
    while (*p && *p != '\n') ++p;
    if (*p) ++p;
  }
  std::free(text);
  ok_ = true;
}

pilot_memory_snapshot::~pilot_memory_snapshot() { std::free(entries_); }

bool pilot_memory_snapshot::query(uint64_t address, pilot_host_region* out) const {
  if (!ok_) return false;
  // Entries are in ascending address order; find the first that ends above.
  uint32_t lo = 0, hi = count_;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (entries_[mid].end <= address)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < count_ && entries_[lo].start <= address) {
    const entry& e = entries_[lo];
    out->base = e.start;
    out->size = e.end - e.start;
    out->is_private = e.is_private;
    if (e.protection == PILOT_PAGE_NOACCESS) {
      out->state = PILOT_MEM_RESERVE;
      out->protection = 0;
    } else {
      out->state = PILOT_MEM_COMMIT;
      out->protection = e.protection;
    }
    return true;
  }
  const uint64_t gap_start = lo > 0 ? entries_[lo - 1].end : 0;
  const uint64_t gap_end = lo < count_ ? entries_[lo].start : 0x0000800000000000ull;
  out->base = gap_start;
  out->size = gap_end > gap_start ? gap_end - gap_start : 0;
  out->state = PILOT_MEM_FREE;
  out->protection = PILOT_PAGE_NOACCESS;
  out->is_private = false;
  return true;
}

bool pilot_host_range_private_writable(uint64_t address, uint64_t length) {
  pilot_memory_snapshot snap;
  if (!snap.ok()) return false;
  const uint64_t end = address + length;
  uint64_t at = address;
  while (at < end) {
    pilot_host_region r;
    if (!snap.query(at, &r) || r.size == 0) return false;
    if (r.state != PILOT_MEM_COMMIT || !r.is_private) return false;
    if (r.protection != PILOT_PAGE_READWRITE && r.protection != PILOT_PAGE_WRITECOPY) return false;
    at = r.base + r.size;
  }
  return true;
}
