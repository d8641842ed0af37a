// Kept committed guest pages (see committed_pages.h).
#include "runtime/core/memory/committed_pages.h"

#include <atomic>
#include <cstring>

#include "runtime/core/guest_context.h"

namespace {

// Keeps a bitmap of committed guest pages and a running count of its set bits. Noting a commit or
// decommit goes through each_word, which changes the bits and returns how many really flipped, and
// only that number moves the count. Noting the same span twice therefore counts it once.
constexpr uint64_t k_page = PILOT_GUEST_PAGE;
constexpr uint64_t k_pages = PILOT_GUEST_SPACE_BYTES / k_page;
constexpr uint64_t k_words = k_pages / 64;

// Plain words, changed only under the VM lock; g_pages alone is atomic.
uint64_t g_bits[k_words];
std::atomic<uint64_t> g_pages{0};

// Applies `change` to every word the page span touches, with the mask of the
// span's bits in that word; returns the sum of what `change` returns.
template <typename Change>
uint64_t each_word(uint64_t guest, uint64_t bytes, Change change) {
  uint64_t first = guest / k_page, end = (guest + bytes + k_page - 1) / k_page;
  if (end > k_pages) end = k_pages;
  uint64_t sum = 0;
  while (first < end) {
    const uint64_t word = first / 64, low = first % 64;
    // Pages 62 to 65 take two rounds: bits 62 and 63 of word 0, then bits 0 and 1 of word 1.
    const uint64_t high = end - word * 64 < 64 ? end - word * 64 : 64;
    // A full word is handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t mask = (high == 64 ? ~uint64_t(0) : (uint64_t(1) << high) - 1) & ~((uint64_t(1) << low) - 1);
    sum += change(g_bits[word], mask);
    first = word * 64 + high;
  }
  return sum;
}

}  // namespace

void pilot_vm_pages_note_commit(uint64_t guest, uint64_t bytes) {
  const uint64_t added = each_word(guest, bytes, [](uint64_t& w, uint64_t mask) {
    const uint64_t fresh = uint64_t(__builtin_popcountll(mask & ~w));
    w |= mask;
    return fresh;
  });
  g_pages.fetch_add(added, std::memory_order_relaxed);
}

void pilot_vm_pages_note_decommit(uint64_t guest, uint64_t bytes) {
  const uint64_t removed = each_word(guest, bytes, [](uint64_t& w, uint64_t mask) {
    const uint64_t gone = uint64_t(__builtin_popcountll(mask & w));
    w &= ~mask;
    return gone;
  });
  g_pages.fetch_sub(removed, std::memory_order_relaxed);
}

uint64_t pilot_vm_pages_committed_in(uint64_t guest, uint64_t bytes) {
  return k_page *
         each_word(guest, bytes, [](uint64_t& w, uint64_t mask) { return uint64_t(__builtin_popcountll(mask & w)); });
}

uint64_t pilot_vm_pages_committed() { return g_pages.load(std::memory_order_relaxed) * k_page; }

void pilot_vm_pages_clear() {
  std::memset(g_bits, 0, sizeof g_bits);
  g_pages.store(0, std::memory_order_relaxed);
}
