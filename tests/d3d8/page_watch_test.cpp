// The page write watch against an arming double of the host's write-watch
// service and against the Linux host's own, which never arms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/d3d8/d3d8.h"

namespace {

// A host watch that arms every range and remembers writes the test reports.
struct write_event {
  // Addresses are host pointers widened to 64 bits. The generation orders a write against the
  // arming of a watch.
  uint64_t address, length, generation;
};
std::vector<write_event> g_writes;
// Starts at 1 and is never reset between tests. Only its order matters: a watch armed at 1 counts
// the next write, numbered 2.
uint64_t g_generation = 1;

bool written_since(const host_write_watch* w) {
  // A write counts if it came after arming and overlaps the half-open range. For a watch over [0,
  // 4096), a write at 4095 counts and one at 4096 does not.
  for (const write_event& e : g_writes)
    if (e.generation > w->state[0] && e.address < w->address + w->length && w->address < e.address + e.length)
      return true;
  return false;
}
int arm(const void* address, size_t length, host_write_watch* w) {
  // Stores the current generation in state[0], so writes already in the list are ignored and
  // rearming starts from a clean slate.
  std::memset(w, 0, sizeof *w);
  *w = host_write_watch{uint64_t(uintptr_t(address)), length, 1, 0, {g_generation, 0, 0}};
  return 1;
}
void end(host_write_watch* w) {
  // The watch stays armed unless a write came in since arming; a cleared flag is how the caller
  // learns of it.
  if (written_since(w)) w->armed = 0;
}
// A zeroed watch has address 0 and so never answers unchanged, whatever writes are listed.
int unchanged(const host_write_watch* w) { return w->address && !written_since(w); }
const pilot_page_watch_host ARMING = {arm, end, unchanged};

void guest_write(uint8_t* at, size_t n, uint8_t value) {
  std::memset(at, value, n);
  // The generation is raised before it is stored, so the write is newer than any watch armed so
  // far. Changing memory without this function would go unseen by the double.
  g_writes.push_back({uint64_t(uintptr_t(at)), n, ++g_generation});
}

constexpr pilot_watch_key VB_KEY = {7, 1, {0, 0x3000, 1, 1}};

class PageWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    g_writes.clear();
    // Page alignment makes offsets into memory equal offsets into pages, which the expected page
    // counts rely on.
    memory = static_cast<uint8_t*>(std::aligned_alloc(4096, 4 * 4096));
    for (int i = 0; i < 4 * 4096; ++i) memory[i] = uint8_t(i * 7);
    // A separate copy, so that later guest writes make memory differ from it.
    reference.assign(memory, memory + 4 * 4096);
    pilot_page_watch_set_host(&ARMING);
  }
  void TearDown() override {
    // Covers watches a test never built too; these are still zero from their initializer.
    for (auto& r : watches) pilot_page_watch_free(&r);
    pilot_page_watch_set_host(nullptr);
    std::free(memory);
    // The total spans all watches, so a record left over from one test would upset the byte counts
    // of the next.
    EXPECT_EQ(pilot_page_watch_total_bytes(), 0u);
  }
  uint8_t* memory = nullptr;
  std::vector<uint8_t> reference;
  pilot_range_watch watches[20] = {};
};

TEST_F(PageWatch, PagesOfARangeAndTheSixtyFourMebibyteLimit) {
  struct span_case {
    uint64_t page_offset, length, pages;  // pages 0: refused
  } cases[] = {{0xF00, 0x200, 2},     {0, 0x1000, 1},    {0, 0x1001, 2},           {0xFFF, 2, 2},
               {0, 0x4000000, 16384}, {0, 0x4000001, 0}, {1, 0x4000000 - 1, 16384}};
  for (const span_case& c : cases) {
    pilot_range_watch& r = watches[0];
    // The last two arguments, offset 0 and length 1, confine the comparison to the first page. The
    // 64 MiB cases name far more than the 16 KiB allocated here.
    pilot_page_watch_build(&r, &VB_KEY, memory + c.page_offset, c.length, reference.data() + c.page_offset, 0, 1);
    EXPECT_EQ(r.pages, c.pages) << c.page_offset << " " << c.length;
    EXPECT_EQ(r.records != nullptr, c.pages != 0);
    // Each page record takes 64 bytes, so the largest range, 16384 pages, costs 1 MiB.
    EXPECT_EQ(pilot_page_watch_total_bytes(), c.pages * 64);
    pilot_page_watch_free(&r);
  }
}

TEST_F(PageWatch, ArmedPagesAreTrustedUntilWrittenAndDifferingPagesStayDirty) {
  pilot_range_watch& r = watches[0];
  const uint64_t n = 3 * 4096;
  pilot_page_watch_build(&r, &VB_KEY, memory, n, reference.data(), 0, n);
  ASSERT_NE(r.records, nullptr);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, n, 0, n), 1);

  // A write to page 1 leaves pages 0 and 2 trusted.
  guest_write(memory + 4096 + 10, 4, 0xAB);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, n, 0, n), 0);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, n, 0, 4096), 1);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, n, 2 * 4096, 4096), 1);
  // Bytes 4095 and 4096 straddle pages 0 and 1, so the written page 1 spoils the answer although
  // page 0 is still unchanged.
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, n, 4095, 2), 0);

  // Rebuilt against the old copy, page 1 differs and stays dirty.
  pilot_page_watch_build(&r, &VB_KEY, memory, n, reference.data(), 0, n);
  EXPECT_EQ(r.records[1].dirty, 1u);
  EXPECT_EQ(r.records[1].watch.armed, 0u);
  // Comparing memory with itself finds no difference, yet page 1 stays dirty: equal bytes alone do
  // not lift the mark.
  pilot_page_watch_build(&r, &VB_KEY, memory, n, memory, 0, n);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, n, 4096, 1), 0);

  // Clearing its range makes it fresh: the next build against the new bytes
  // trusts it again.
  pilot_page_watch_clear_range(&r, 4096 + 100, 1);
  EXPECT_EQ(r.records[1].dirty, 0u);
  // Without this refresh the next build would find page 1 different and mark it dirty again.
  reference.assign(memory, memory + 4 * 4096);
  pilot_page_watch_build(&r, &VB_KEY, memory, n, reference.data(), 0, n);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, n, 0, n), 1);

  // Another key, base or length, and sub-ranges outside the watch, answer changed.
  pilot_watch_key other = VB_KEY;
  other.words[1] = 0x2000;
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &other, memory, n, 0, n), 0);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory + 1, n, 0, 1), 0);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, n - 1, 0, 1), 0);
  // The sub-range starts at the last watched byte and runs one past the end. The empty one below
  // is also answered as changed.
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, n, n - 1, 2), 0);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, n, 0, 0), 0);

  // A rebuild for another key starts from fresh pages.
  pilot_page_watch_build(&r, &other, memory, n, reference.data(), 0, 1);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &other, memory, n, 0, 1), 1);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &other, memory, n, 4096, 1), 0);
}

TEST_F(PageWatch, AWriteBetweenTheComparisonAndTheEndOfTheWatchKeepsThePageDirty) {
  // The host reports the write only when the watch ends.
  static uint8_t* racing;
  // A lambda that captures cannot become a plain function pointer, so the address is passed
  // through a static.
  racing = memory;
  const pilot_page_watch_host racy = {arm,
                                      [](host_write_watch* w) {
                                        // Writes back the value already there. The bytes still
                                        // equal the reference, so the host's report is the sole
                                        // evidence, and it must be recorded before end looks for
                                        // it.
                                        guest_write(racing, 1, racing[0]);
                                        end(w);
                                      },
                                      unchanged};
  pilot_page_watch_set_host(&racy);
  pilot_range_watch& r = watches[0];
  pilot_page_watch_build(&r, &VB_KEY, memory, 4096, reference.data(), 0, 4096);
  EXPECT_EQ(r.records[0].dirty, 1u);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, 4096, 0, 4096), 0);
}

TEST_F(PageWatch, TheLinuxHostNeverArmsSoEveryPageIsDirty) {
  pilot_page_watch_set_host(nullptr);
  pilot_range_watch& r = watches[0];
  // The bytes match the reference, so both pages become dirty purely because the host did not arm
  // them. The range 0xF00 to 0x1100 touches two pages.
  pilot_page_watch_build(&r, &VB_KEY, memory + 0xF00, 0x200, reference.data() + 0xF00, 0, 0x200);
  ASSERT_EQ(r.pages, 2u);
  EXPECT_EQ(r.records[0].dirty, 1u);
  EXPECT_EQ(r.records[1].dirty, 1u);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory + 0xF00, 0x200, 0, 0x200), 0);
  pilot_owner_watch w;
  EXPECT_EQ(pilot_page_watch_init_owner(&w, &VB_KEY, memory, 4096), 0);
  pilot_page_watch_reset_owner(&w, 5);
  // Version 5 matches the one given to reset, but an owner watch that was never armed cannot vouch
  // for anything.
  EXPECT_EQ(pilot_page_watch_check_owner(&w, &VB_KEY, memory, 4096, 5), 0);
}

TEST_F(PageWatch, RefusedBuildsLeaveTheRecordEmpty) {
  pilot_range_watch& r = watches[0];
  pilot_watch_key no_identity = VB_KEY;
  no_identity.identity = 0;
  pilot_page_watch_build(&r, &no_identity, memory, 4096, reference.data(), 0, 4096);
  EXPECT_EQ(r.records, nullptr);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &no_identity, memory, 4096, 0, 4096), 0);
  // The page records of all watches share 16 MiB: sixteen 64 MiB ranges fill it.
  for (int i = 0; i < 16; ++i) {
    // Each range needs 16384 records of 64 bytes, 1 MiB, so the sixteenth uses up the budget
    // exactly.
    pilot_page_watch_build(&watches[i], &VB_KEY, memory, 0x4000000, reference.data(), 0, 1);
    ASSERT_NE(watches[i].records, nullptr) << i;
  }
  EXPECT_EQ(pilot_page_watch_total_bytes(), 16u * 16384 * 64);
  // A single page needs just 64 bytes more and is still refused; freeing one watch below makes
  // room again.
  pilot_page_watch_build(&watches[16], &VB_KEY, memory, 4096, reference.data(), 0, 1);
  EXPECT_EQ(watches[16].records, nullptr);
  pilot_page_watch_free(&watches[0]);
  pilot_page_watch_build(&watches[16], &VB_KEY, memory, 4096, reference.data(), 0, 1);
  EXPECT_NE(watches[16].records, nullptr);
}

TEST_F(PageWatch, EpochsForgetPagesAndTheLastOneFreesTheRecord) {
  pilot_range_watch& r = watches[0];
  pilot_page_watch_build(&r, &VB_KEY, memory, 4096, reference.data(), 0, 4096);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, 4096, 0, 4096), 1);
  pilot_page_watch_bump_epoch(&r);
  EXPECT_EQ(r.epoch, 2u);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, 4096, 0, 4096), 0);
  // The same record can be built again after an epoch change, and its page is vouched for once
  // more.
  pilot_page_watch_build(&r, &VB_KEY, memory, 4096, reference.data(), 0, 4096);
  EXPECT_EQ(pilot_page_watch_range_unchanged(&r, &VB_KEY, memory, 4096, 0, 4096), 1);
  // The largest 64-bit value: one more step wraps the epoch to 0, and the records are dropped with
  // it.
  r.epoch = ~0ull;
  pilot_page_watch_bump_epoch(&r);
  EXPECT_EQ(r.records, nullptr);
  EXPECT_EQ(r.epoch, 0u);
  EXPECT_EQ(pilot_page_watch_total_bytes(), 0u);
}

TEST_F(PageWatch, OwnerWatchVouchesOnlyForItsKeyRangeAndVersion) {
  const pilot_watch_key key = {9, 2, {6, 64, 64, 1}};
  pilot_owner_watch w;
  ASSERT_EQ(pilot_page_watch_init_owner(&w, &key, memory, 4096), 1);
  // The version is given after init, and a check must name the same one. Here 3 passes, while 4
  // and 0 fail.
  pilot_page_watch_reset_owner(&w, 3);
  EXPECT_EQ(pilot_page_watch_check_owner(&w, &key, memory, 4096, 3), 1);
  pilot_watch_key other = key;
  other.words[0] = 7;
  EXPECT_EQ(pilot_page_watch_check_owner(&w, &other, memory, 4096, 3), 0);
  EXPECT_EQ(pilot_page_watch_check_owner(&w, &key, memory, 4096, 4), 0);
  EXPECT_EQ(pilot_page_watch_check_owner(&w, &key, memory, 4095, 3), 0);
  EXPECT_EQ(pilot_page_watch_check_owner(&w, &key, memory, 4096, 0), 0);
  // Hits the last byte of the range, so the check fails although key, range and version all match.
  guest_write(memory + 4095, 1, 1);
  EXPECT_EQ(pilot_page_watch_check_owner(&w, &key, memory, 4096, 3), 0);
  // A reset without a version abandons the watch.
  ASSERT_EQ(pilot_page_watch_init_owner(&w, &key, memory, 4096), 1);
  pilot_page_watch_reset_owner(&w, 0);
  EXPECT_EQ(w.watch.armed, 0u);
  // Refused arguments never arm.
  EXPECT_EQ(pilot_page_watch_init_owner(&w, &key, nullptr, 4096), 0);
  EXPECT_EQ(pilot_page_watch_init_owner(&w, &key, memory, 0), 0);
  // Adding 4096 to an address 10 below the top would wrap around the address space.
  EXPECT_EQ(pilot_page_watch_init_owner(&w, &key, reinterpret_cast<void*>(~uintptr_t(0) - 10), 4096), 0);
  const pilot_watch_key none = {0, 2, {6, 64, 64, 1}};
  EXPECT_EQ(pilot_page_watch_init_owner(&w, &none, memory, 4096), 0);
}

TEST(PageWatchSerial, SerialsAreDistinctAndNeverZero) {
  // Declarators are evaluated left to right, so a is drawn before b. The exact step of one holds
  // as long as nothing else draws a serial in between.
  const uint64_t a = pilot_page_watch_serial(), b = pilot_page_watch_serial();
  EXPECT_NE(a, 0u);
  EXPECT_EQ(b, a + 1);
}

}  // namespace
