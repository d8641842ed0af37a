// Guest virtual memory: the NT virtual-memory calls, the 64 MiB budget,
// section reference counts, and host pages checked in /proc/self/maps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "tests/support/road_test_support.h"
#include "tests/support/guest_rig.h"

namespace {

constexpr uint32_t MEM_COMMIT = 0x1000, MEM_RESERVE = 0x2000, MEM_TOP_DOWN = 0x100000;
constexpr uint32_t MEM_DECOMMIT = 0x4000, MEM_RELEASE = 0x8000;
constexpr uint32_t PAGE_READONLY = 0x02, PAGE_READWRITE = 0x04;

// Guest words the NT calls read and write (in the rig's stack region).
constexpr uint32_t k_base_word = 0x600F0000, k_size_word = 0x600F0004, k_old_word = 0x600F0008;
// Receives the seven words of a query, 28 bytes, placed behind the three argument words.
constexpr uint32_t k_info = 0x600F0010;

// The services take the guest addresses of the base and size, not their values, and write the
// rounded results back there. The helpers fill these words before each call, and base_word() and
// size_word() read what the service left.
class GuestVm : public ::testing::Test {
 protected:
  void SetUp() override {
    plov_rig_use_threadsafe_death_tests();
    plov_rig_reserve();
    plov_rig_thread_context();
    // The argument words need a committed page before a helper can write them.
    plov_rig_commit(0x600F0000, 0x1000);
  }
  uint32_t allocate(uint32_t base, uint32_t size, uint32_t type, uint32_t protection, uint32_t zero_bits = 0) {
    pilot_guest_write_u32(k_base_word, base);
    pilot_guest_write_u32(k_size_word, size);
    return road_call_service(pilot_vm_nt_service, 184, {k_base_word, zero_bits, k_size_word, type, protection});
  }
  uint32_t free_memory(uint32_t base, uint32_t size, uint32_t type) {
    pilot_guest_write_u32(k_base_word, base);
    pilot_guest_write_u32(k_size_word, size);
    return road_call_service(pilot_vm_nt_service, 199, {k_base_word, k_size_word, type});
  }
  uint32_t protect(uint32_t base, uint32_t size, uint32_t protection) {
    pilot_guest_write_u32(k_base_word, base);
    pilot_guest_write_u32(k_size_word, size);
    return road_call_service(pilot_vm_nt_service, 204, {k_base_word, k_size_word, protection, k_old_word});
  }
  // Copied straight from guest memory, so the order and width of the fields must match what the
  // query service writes.
  struct info {
    uint32_t base, allocation_base, allocation_protect, region_size, state, protect, type;
  };
  // The copy is made even if the call fails, so check the status before using the fields.
  uint32_t query(uint32_t address, info* out) {
    uint32_t status = road_call_service(pilot_vm_nt_service, 217, {address, k_info});
    std::memcpy(out, pilot_guest_ptr(k_info), sizeof *out);
    return status;
  }
  uint32_t base_word() { return pilot_guest_read_u32(k_base_word); }
  uint32_t size_word() { return pilot_guest_read_u32(k_size_word); }
};

TEST_F(GuestVm, PlacementBottomUpAndTopDown) {
  // Only the fixed reservations (image 0x10000..0x20000) are in the ledger.
  ASSERT_EQ(allocate(0, 1, MEM_RESERVE, PAGE_READWRITE), 0u);
  // The search from below starts right after the image's range. The size of 1 is rounded up to a
  // page.
  EXPECT_EQ(base_word(), 0x20000u);
  EXPECT_EQ(size_word(), 0x1000u);
  ASSERT_EQ(allocate(0, 1, MEM_RESERVE, PAGE_READWRITE), 0u);
  // The first block takes only one page, yet the next starts 0x10000 higher, because bases are
  // aligned to 64 KiB.
  EXPECT_EQ(base_word(), 0x30000u);
  ASSERT_EQ(allocate(0, 0x12345, MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE), 0u);
  // 0x12345 rounds up to 0x13000; below 0x7FFE0000 that gives 0x7FFCD000, aligned down to
  // 0x7FFC0000.
  EXPECT_EQ(base_word(), (0x7FFE0000u - 0x13000u) & ~0xFFFFu);
  // Reservations only touch the ledger: nothing is committed.
  EXPECT_EQ(pilot_vm_committed_in_range(0x20000, 0x20000), 0u);
}

TEST_F(GuestVm, TopDownPlacementRescansEarlierRecords) {
  // The lower block is recorded first, the upper second: moving below the
  // upper one lands on the lower one, which must be seen again.
  ASSERT_EQ(allocate(0x7FFC0000, 0x10000, MEM_RESERVE, PAGE_READWRITE), 0u);
  ASSERT_EQ(allocate(0x7FFD0000, 0x10000, MEM_RESERVE, PAGE_READWRITE), 0u);
  ASSERT_EQ(allocate(0, 0x10000, MEM_RESERVE | MEM_TOP_DOWN, PAGE_READWRITE), 0u);
  // The search tries 0x7FFD0000 and hits the second block, tries 0x7FFC0000 and hits the first,
  // and settles at 0x7FFB0000.
  EXPECT_EQ(base_word(), 0x7FFB0000u);
}

TEST_F(GuestVm, StatusTable) {
  // The rows that need an existing reservation use this one, which ends at 0x01020000.
  ASSERT_EQ(allocate(0x01000000, 0x20000, MEM_RESERVE, PAGE_READWRITE), 0u);
  struct row {
    const char* what;
    uint32_t status;
    uint32_t expected;
  };
  // The calls run in row order while the array is built, before any comparison. Each is expected
  // to fail, so the rows do not disturb one another. The limits are crossed by the end of a range:
  // 0x7FFD0000 + 0x20000 passes 0x7FFE0000, and 0x01010000 + 0x20000 passes the end of the
  // reservation.
  const row rows[] = {
      {"zero size", allocate(0, 0, MEM_RESERVE, PAGE_READWRITE), 0xC000000D},
      {"unknown type bit", allocate(0, 0x1000, MEM_RESERVE | 0x40, PAGE_READWRITE), 0xC000000D},
      {"zero bits above 21", allocate(0, 0x1000, MEM_RESERVE, PAGE_READWRITE, 22), 0xC000000D},
      {"bad protection", allocate(0, 0x1000, MEM_RESERVE, 0x03), 0xC0000045},
      {"end above the user window", allocate(0x7FFD0000, 0x20000, MEM_RESERVE, PAGE_READWRITE), 0xC000000D},
      {"commit inside the image's fixed range", allocate(0x10000, 0x1000, MEM_COMMIT, PAGE_READWRITE), 0xC0000018},
      {"commit outside any reservation", allocate(0x02000000, 0x1000, MEM_COMMIT, PAGE_READWRITE), 0xC0000018},
      {"reserve over a reservation", allocate(0x01010000, 0x1000, MEM_RESERVE, PAGE_READWRITE), 0xC0000018},
      {"free of unallocated memory", free_memory(0x03000000, 0, MEM_RELEASE), 0xC00000A0},
      {"free of a fixed reservation", free_memory(0x10000, 0, MEM_RELEASE), 0xC00000A0},
      {"whole free not at the base", free_memory(0x01001000, 0, MEM_RELEASE), 0xC000009F},
      {"free past the reservation", free_memory(0x01010000, 0x20000, MEM_DECOMMIT), 0xC000001A},
      {"free with another type", free_memory(0x01000000, 0, 0x2000), 0xC000000D},
      {"protect in a fixed reservation", protect(0x10000, 0x1000, PAGE_READONLY), 0xC0000018},
      {"protect of size 0", protect(0x01000000, 0, PAGE_READONLY), 0xC000000D},
  };
  for (const row& r : rows) EXPECT_EQ(r.status, r.expected) << r.what;
  info i;
  // The user window ends below 0x7FFE0000, so this is the first address a query refuses.
  EXPECT_EQ(query(0x7FFE0000, &i), 0xC000000Du);
}

TEST_F(GuestVm, CommitProtectReleaseAndQueryFollowHostPages) {
  ASSERT_EQ(allocate(0x01000000, 0x30000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), 0u);
  EXPECT_EQ(road_page_permissions(0x01000000), "rw-p");
  pilot_guest_write_u32(0x01010000, 0x1234);
  ASSERT_EQ(protect(0x01010000, 0x1000, PAGE_READONLY), 0u);
  EXPECT_EQ(pilot_guest_read_u32(k_old_word), PAGE_READWRITE);
  EXPECT_EQ(road_page_permissions(0x01010000), "r--p");
  // Changing the protection must keep the contents.
  EXPECT_EQ(pilot_guest_read_u32(0x01010000), 0x1234u);

  // Releasing the middle leaves two records around a free hole.
  ASSERT_EQ(free_memory(0x01010000, 0x10000, MEM_RELEASE), 0u);
  EXPECT_EQ(base_word(), 0x01010000u);
  EXPECT_EQ(size_word(), 0x10000u);
  // The released range stays mapped on the host without any access, so a stray guest access faults
  // there.
  EXPECT_EQ(road_page_permissions(0x01010000), "---p");
  info hole;
  // The address lies inside a page; the query rounds it down to 0x01010000.
  ASSERT_EQ(query(0x01010800, &hole), 0u);
  EXPECT_EQ(hole.base, 0x01010000u);
  EXPECT_EQ(hole.state, 0x10000u);
  EXPECT_EQ(hole.region_size, 0x10000u);  // up to the second record
  info tail;
  ASSERT_EQ(query(0x01020000, &tail), 0u);
  // The part behind the hole is now a record of its own and no longer reports 0x01000000 as its
  // base.
  EXPECT_EQ(tail.allocation_base, 0x01020000u);
  EXPECT_EQ(tail.state, 0x1000u);
  EXPECT_EQ(tail.protect, PAGE_READWRITE);
  EXPECT_EQ(tail.region_size, 0x10000u);
  EXPECT_EQ(tail.type, 0x20000u);

  // A decommit keeps the reservation: the pages read reserved.
  ASSERT_EQ(free_memory(0x01020000, 0x1000, MEM_DECOMMIT), 0u);
  info decommitted;
  ASSERT_EQ(query(0x01020000, &decommitted), 0u);
  // The state is the reserve value again, while the protection reads 0 because no page is
  // committed.
  EXPECT_EQ(decommitted.state, 0x2000u);
  EXPECT_EQ(decommitted.protect, 0u);
  EXPECT_EQ(road_page_permissions(0x01020000), "---p");
}

TEST_F(GuestVm, BudgetAllowsExactly64MiB) {
  // Pages committed by the rig and the fixture count as well, so the test fills only what remains
  // of the budget.
  const uint64_t used = pilot_vm_committed_bytes(0, PILOT_GUEST_SPACE_BYTES);
  ASSERT_LT(used, PILOT_VM_BUDGET);
  const uint32_t room = uint32_t(PILOT_VM_BUDGET - used);
  ASSERT_EQ(allocate(0x02000000, room, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), 0u);
  EXPECT_EQ(pilot_vm_committed_bytes(0, PILOT_GUEST_SPACE_BYTES), PILOT_VM_BUDGET);
  ::testing::internal::CaptureStderr();
  // One page over the budget returns a status and writes a line to stderr; it does not stop the
  // process.
  EXPECT_EQ(allocate(0, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), 0xC0000017u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[VM FAILURE] guest memory budget: requested=4096"),
            std::string::npos);
  // The file cache's bytes count too: freeing a page does not help while
  // the cache holds more.
  ASSERT_EQ(free_memory(0x02000000, 0x1000, MEM_DECOMMIT), 0u);
  // The freed page leaves 0x1000 of room, but the cache reports 0x2000, so the total is already
  // over the budget before the request is added.
  pilot_vm_set_file_cache_bytes_reader([]() -> uint64_t { return 0x2000; });
  EXPECT_EQ(allocate(0, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), 0xC0000017u);
  pilot_vm_set_file_cache_bytes_reader(nullptr);
  // Without the cache's bytes, the request fills the freed page's room exactly, which is still
  // allowed.
  EXPECT_EQ(allocate(0, 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), 0u);
}

// Such requests stop the process instead of returning a status, and the stop reports the offending
// argument: 0x2000 | 0x20000000 = 0x20002000 and 0x04 | 0x100 = 0x104.
TEST_F(GuestVm, OutOfScopeRequestsStop) {
  PLOV_EXPECT_STOP(allocate(0, 0x1000, MEM_RESERVE | 0x20000000, PAGE_READWRITE),
                   "guest reset/large-page allocation outside VM scope", 0x20002000);
  PLOV_EXPECT_STOP(allocate(0, 0x1000, MEM_RESERVE, PAGE_READWRITE | 0x100),
                   "guest guard/cache protection outside VM scope", 0x104);
}

TEST_F(GuestVm, ModCopiesStayBelow64MiB) {
  ASSERT_EQ(allocate(0x03000000, 0x20000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), 0u);
  static uint8_t buffer[0x10001];
  EXPECT_EQ(pilot_mod_write_guest(0x03000000, buffer, 0x10000), 1);
  // The range has 0x20000 committed bytes, so it is the limit of 0x10000 bytes per copy that
  // refuses this one.
  EXPECT_EQ(pilot_mod_write_guest(0x03000000, buffer, 0x10001), 0);
  // The read would end at 0x04000010, 16 bytes past 64 MiB.
  EXPECT_EQ(pilot_mod_read_guest(0x03FFFFF0, buffer, 0x20), 0);
  EXPECT_EQ(pilot_mod_read_guest(0x01000000, buffer, 4), 0);  // not committed
  ASSERT_EQ(protect(0x03000000, 0x1000, PAGE_READONLY), 0u);
  EXPECT_EQ(pilot_mod_write_guest(0x03000000, buffer, 4), 0);
  EXPECT_EQ(pilot_mod_read_guest(0x03000000, buffer, 4), 1);
  // The range probe follows the same host pages.
  EXPECT_EQ(pilot_guest_range_accessible(0x03000000, 0x20000, 0), 1);
  // With 1 as the last argument the probe asks for write access, and the single read-only page at
  // the start refuses the whole range.
  EXPECT_EQ(pilot_guest_range_accessible(0x03000000, 0x20000, 1), 0);
  // Skipping that page leaves 0x20000 - 0x1000 = 0x1F000 writable bytes.
  EXPECT_EQ(pilot_guest_range_accessible(0x03001000, 0x1F000, 1), 1);
  EXPECT_EQ(pilot_guest_range_accessible(0x03001000, 0x20000, 0), 0);  // runs past the commitment
  EXPECT_EQ(pilot_guest_range_accessible(0, 4, 0), 0);
  // 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits, so the probe must refuse it by the full sum.
  EXPECT_EQ(pilot_guest_range_accessible(0xFFFFFFF0u, 0x20, 0), 0);
}

// Sections of a small image at 0x10000: section 1 shares its first page
// with section 0's last page.
class Sections : public GuestVm {
 protected:
  // Section 0 ends at 0x12800, where section 1 begins, so both use page 0x12000. The guest space
  // must be reserved before the image is set, and the sections are mapped before residency is
  // built from them.
  void SetUp() override {
    GuestVm::SetUp();
    image_ = road_make_xbe(0x10000, 0x8000,
                           {{0x02 | 0x01, 0x11000, 0x1800, 0x100},  // preloaded, writable
                            {0x01, 0x12800, 0x2000, 0x80},          // deferred
                            {0x01, 0x15000, 0x1000, 0x10}});        // deferred, alone
    pilot_xbe_set_image(image_.bytes.data(), image_.bytes.size());
    pilot_image_map_sections();
    pilot_image_build_residency();
  }
  uint32_t header(uint32_t index) { return image_.header_table + 56 * index; }
  // Section headers are 56 bytes apart, and the reference count is the word at +24.
  uint32_t refs(uint32_t index) { return pilot_guest_read_u32(header(index) + 24); }
  road_xbe image_;
};

TEST_F(Sections, LoadAndUnloadCountReferencesAndShareBoundaryPages) {
  EXPECT_EQ(refs(0), 1u);
  EXPECT_EQ(refs(1), 0u);
  EXPECT_EQ(road_page_permissions(0x13000), "---p");
  ASSERT_EQ(pilot_vm_section_service(header(1), 1), 0u);
  EXPECT_EQ(refs(1), 1u);
  EXPECT_EQ(road_page_permissions(0x13000), "rw-p");
  EXPECT_EQ(*pilot_guest_ptr(0x12800), 2);         // raw bytes copied
  EXPECT_EQ(*pilot_guest_ptr(0x12800 + 0x80), 0);  // rest zero
  const uint64_t committed = pilot_vm_committed_in_range(0x10000, 0x8000);
  ASSERT_EQ(pilot_vm_section_service(header(1), 1), 0u);
  EXPECT_EQ(refs(1), 2u);
  // A second load only raises the count; no page is committed again.
  EXPECT_EQ(pilot_vm_committed_in_range(0x10000, 0x8000), committed);
  ASSERT_EQ(pilot_vm_section_service(header(1), 0), 0u);
  EXPECT_EQ(refs(1), 1u);
  // One reference is left, so the pages have to stay.
  EXPECT_EQ(pilot_vm_committed_in_range(0x10000, 0x8000), committed);
  ASSERT_EQ(pilot_vm_section_service(header(1), 0), 0u);
  EXPECT_EQ(refs(1), 0u);
  // The page shared with the resident section 0 stays; the others go.
  EXPECT_EQ(road_page_permissions(0x12000), "rw-p");
  EXPECT_EQ(road_page_permissions(0x13000), "---p");
  // An unload at count 0 is refused and does not take the count below zero.
  EXPECT_EQ(pilot_vm_section_service(header(1), 0), 0xC000000Du);
  // The handle must be the exact start of a header; index 3 below is one past the three sections.
  EXPECT_EQ(pilot_vm_section_service(header(1) + 4, 1), 0xC0000008u);
  EXPECT_EQ(pilot_vm_section_service(header(3), 1), 0xC0000008u);
}

// The whole-space figure the budget reads is kept by the services as they
// commit and decommit; after every kind of change it must equal what the
// host's pages say.
TEST_F(Sections, KeptCommittedCountEqualsTheHostPageWalk) {
  const uint32_t region = PILOT_THREAD_REGION_BASE + 5 * PILOT_THREAD_REGION_BYTES;
  // The steps capture these by reference, so a later step can free what an earlier one allocated.
  uint32_t pool_small = 0, contiguous = 0, system = 0;
  struct step {
    const char* what;
    std::function<void()> run;
  };
  // The order matters, since each step works on what the earlier ones left. Committing 0x10000
  // bytes from 0x01008000 covers 16 pages of which 15 are already committed, so the count may rise
  // by one page only. Releasing 0x8000 bytes from 0x01010000 covers 8 pages of which 4 were
  // decommitted, so it may fall by four.
  const step steps[] = {
      {"pages committed before the services started (rig stack, image headers, preload)", [] {}},
      {"reserve and commit",
       [&] { ASSERT_EQ(allocate(0x01000000, 0x30000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE), 0u); }},
      {"decommit one page", [&] { ASSERT_EQ(free_memory(0x01010000, 0x1000, MEM_DECOMMIT), 0u); }},
      {"commit over partly committed pages",
       [&] { ASSERT_EQ(allocate(0x01008000, 0x10000, MEM_COMMIT, PAGE_READWRITE), 0u); }},
      {"decommit a partly committed range", [&] { ASSERT_EQ(free_memory(0x01012000, 0x4000, MEM_DECOMMIT), 0u); }},
      {"release the middle", [&] { ASSERT_EQ(free_memory(0x01010000, 0x8000, MEM_RELEASE), 0u); }},
      {"release a whole record", [&] { ASSERT_EQ(free_memory(0x01018000, 0, MEM_RELEASE), 0u); }},
      {"load a section sharing a page", [&] { ASSERT_EQ(pilot_vm_section_service(header(1), 1), 0u); }},
      {"load a section of its own", [&] { ASSERT_EQ(pilot_vm_section_service(header(2), 1), 0u); }},
      {"unload the sharing section", [&] { ASSERT_EQ(pilot_vm_section_service(header(1), 0), 0u); }},
      {"pool blocks in one page and a large one",
       [&] {
         // The two blocks of 100 bytes share a page, so freeing this one later must not decommit
         // it; 5000 bytes need more than one page.
         pool_small = ExAllocatePoolWithTag(100, 1);
         ASSERT_NE(ExAllocatePoolWithTag(100, 1), 0u);
         ASSERT_NE(ExAllocatePoolWithTag(5000, 1), 0u);
       }},
      {"pool free that keeps its page", [&] { ExFreePool(pool_small); }},
      {"contiguous and system memory",
       [&] {
         contiguous = pilot_vm_contiguous_allocate(0x3000, 0, 0xFFFFFFFF, 0, 0x04);
         system = MmAllocateSystemMemory(0x4000, 0x04);
         ASSERT_NE(contiguous, 0u);
         ASSERT_NE(system, 0u);
       }},
      {"system memory freed in the middle", [&] { ASSERT_EQ(MmFreeSystemMemory(system + 0x1000, 0x2000), 2u); }},
      {"contiguous release", [&] { pilot_vm_contiguous_release(contiguous); }},
      {"runtime thread context and stack",
       [&] {
         // Only the two ends of the region are committed, 0x2000 + 0x10000 bytes. The last step
         // decommits the whole region, and the count may fall by just that amount.
         ASSERT_EQ(pilot_vm_commit_runtime(region, 0x2000), 1);
         ASSERT_EQ(pilot_vm_commit_runtime(region + PILOT_THREAD_REGION_BYTES - 0x10000, 0x10000), 1);
         pilot_vm_commit(PILOT_PAGE_LAUNCH_DATA, 0x1000);
       }},
      {"runtime region decommitted whole",
       [&] { ASSERT_EQ(pilot_vm_decommit_runtime(region, PILOT_THREAD_REGION_BYTES), 1); }},
  };
  for (const step& st : steps) {
    st.run();
    // Compared after each step, so the message names the first change at which the kept figure and
    // the host's pages part.
    EXPECT_EQ(pilot_vm_committed_bytes(0, PILOT_GUEST_SPACE_BYTES),
              pilot_vm_committed_in_range(0, PILOT_GUEST_SPACE_BYTES))
        << st.what;
  }
}

TEST_F(Sections, GuestChangeOfTheReferenceCountStops) {
  // Writes the count directly, as guest code could. The service finds that it differs from its own
  // and stops with the header's address.
  pilot_guest_write_u32(header(2) + 24, 5);
  PLOV_EXPECT_STOP(pilot_vm_section_service(header(2), 1), "external section reference mutation unsupported",
                   header(2));
}

}  // namespace

namespace {

class Finalized : public GuestVm {
 protected:
  void SetUp() override {
    GuestVm::SetUp();
    // Section 0 owns both its pages; section 1 owns neither, so its shared
    // boundary pages stay writable for its neighbours.
    image_ = road_make_xbe(0x10000, 0x6000,
                           {{0x02 | 0x10 | 0x20, 0x11000, 0x1000, 0x20},
                            {0x02, 0x12000, 0x2800, 0x20},
                            {0x02 | 0x01, 0x15000, 0x1000, 0x20}});
    pilot_xbe_set_image(image_.bytes.data(), image_.bytes.size());
    pilot_image_map_sections();
    pilot_image_build_residency();
  }
  road_xbe image_;
};

TEST_F(Finalized, PreloadedSectionsBecomeReadOnlyAndTakeOverrides) {
  const uint8_t patch[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  // Overrides are accepted only after finalization, even though the page is still writable at this
  // point.
  EXPECT_EQ(pilot_image_override_write(0x11010, patch, 4), 0);  // not finalised yet
  pilot_vm_finalize_sections();
  EXPECT_EQ(road_page_permissions(0x11000), "r--p");
  EXPECT_EQ(road_page_permissions(0x12000), "rw-p");  // first page not owned
  // Section 1 runs from 0x12000 to 0x14800, so 0x13000 is its only page that is not a boundary
  // page.
  EXPECT_EQ(road_page_permissions(0x13000), "r--p");
  EXPECT_EQ(road_page_permissions(0x14000), "rw-p");  // last page not owned
  EXPECT_EQ(road_page_permissions(0x15000), "rw-p");  // writable section
  EXPECT_EQ(pilot_image_override_write(0x11010, patch, 4), 1);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(0x11010), patch, 4), 0);
  // The override wrote into a read-only page, so the protection has to be back in place
  // afterwards.
  EXPECT_EQ(road_page_permissions(0x11000), "r--p");
  EXPECT_EQ(pilot_image_override_write(0x15010, patch, 4), 0);  // writable sections take none
  // The four bytes would end at 0x12002, in the next page.
  EXPECT_EQ(pilot_image_override_write(0x11FFE, patch, 4), 0);  // crosses a page
  // Finalization runs once; a second call stops the process.
  PLOV_EXPECT_STOP(pilot_vm_finalize_sections(), "invalid section preload finalization", 0);
}

}  // namespace
