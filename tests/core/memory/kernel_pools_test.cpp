// Kernel pools, contiguous and system memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "tests/support/road_test_support.h"
#include "tests/support/guest_rig.h"

namespace {

class KernelPools : public ::testing::Test {
 protected:
  void SetUp() override {
    plov_rig_use_threadsafe_death_tests();
    plov_rig_reserve();
    plov_rig_thread_context();
  }
};

TEST_F(KernelPools, PoolBlockSizesAndPlacement) {
  // 1 byte: a 32-byte block, handed out after its 8-byte header.
  EXPECT_EQ(ExAllocatePoolWithTag(1, 0x41424344), 0xD0000008u);
  EXPECT_EQ(ExAllocatePoolWithTag(1, 0x41424344), 0xD0000028u);
  // 4056 bytes still fit one page (4064); the first page has no room left.
  EXPECT_EQ(ExAllocatePoolWithTag(4056, 1), 0xD0001008u);
  // 4057 bytes take a whole page and are page aligned.
  EXPECT_EQ(ExAllocatePoolWithTag(4057, 1), 0xD0002000u);
  // First fit: a 2048-byte block still fits the first page; the second
  // would straddle its end and moves on to the first free page.
  const uint32_t a = ExAllocatePoolWithTag(2048, 2), b = ExAllocatePoolWithTag(2048, 2);
  EXPECT_EQ(a, 0xD0000048u);
  EXPECT_EQ(b, 0xD0003008u);
  // The kernel entry's contract: sizes above 64 MiB give 0.
  EXPECT_EQ(road_call_service(pilot_memory_kernel_service, 15, {0x4000001, 1}), 0u);
}

// A plain model of the pool placement: every in-use block in address order,
// walked from the window's start for each request (a small candidate that
// would cross a page moves to the next page; a candidate that does not fit
// before a block moves past its end, rounded to 32 or to a page).
struct pool_model {
  struct block {
    uint32_t start, size, address, usable;
  };
  std::vector<block> blocks;  // sorted by start
  static constexpr uint64_t window = 0x4000000;

  uint32_t allocate(uint32_t size) {
    if (blocks.size() == 4096) return 0;
    const bool small = size <= 4056;
    const uint64_t bytes = small ? (uint64_t(size) + 39) / 32 * 32 : (uint64_t(size) + 4095) / 4096 * 4096;
    const uint64_t step = small ? 32 : 4096;
    auto page_rule = [&](uint64_t c) {
      return small && c / 4096 != (c + bytes - 1) / 4096 ? (c + 4095) / 4096 * 4096 : c;
    };
    uint64_t c = 0;
    size_t at = 0;
    for (; at < blocks.size(); ++at) {
      const uint64_t s = blocks[at].start - 0xD0000000u, e = s + blocks[at].size;
      c = page_rule(c);
      if (c + bytes <= s) break;
      if (c < e) c = (e + step - 1) / step * step;
    }
    if (at == blocks.size()) c = page_rule(c);
    if (c + bytes > window) return 0;
    const uint32_t start = 0xD0000000u + uint32_t(c);
    const block b{start, uint32_t(bytes), small ? start + 8 : start, small ? uint32_t(bytes) - 8 : uint32_t(bytes)};
    blocks.insert(blocks.begin() + ptrdiff_t(at), b);
    return b.address;
  }
  uint64_t committed_bytes() const {
    std::vector<uint32_t> pages;
    for (const block& b : blocks)
      for (uint32_t p = (b.start - 0xD0000000u) / 4096; p <= (b.start - 0xD0000000u + b.size - 1) / 4096; ++p)
        pages.push_back(p);
    std::sort(pages.begin(), pages.end());
    return uint64_t(std::unique(pages.begin(), pages.end()) - pages.begin()) * 4096;
  }
};

// Random allocate and free sequences, each placement compared with the
// model: gaps left by frees are found first fit, small blocks skip page
// ends, large blocks take whole pages, and a full record table gives 0.
TEST_F(KernelPools, FirstFitMatchesTheModelOverManyBlocks) {
  struct round {
    const char* name;
    uint32_t seed, ops, live_target, large_percent, max_small, max_large;
  };
  const round rounds[] = {
      {"small blocks, a few hundred live", 1, 6000, 400, 0, 4056, 0},
      {"small blocks near a page's end", 2, 6000, 600, 0, 4056, 0},
      {"mixed sizes, thousands live", 3, 12000, 2500, 10, 600, 40000},
      {"tiny blocks past all 4096 records", 4, 12000, 4300, 0, 24, 0},
      {"large blocks in the holes of small ones", 5, 6000, 1200, 40, 300, 20000},
  };
  for (const round& r : rounds) {
    SCOPED_TRACE(r.name);
    std::mt19937 rng(r.seed);
    pool_model model;
    auto pick_size = [&]() -> uint32_t {
      if (r.seed == 2) return 4056 - rng() % 200;  // sizes whose blocks rarely share a page
      if (rng() % 100 < r.large_percent) return 4057 + rng() % (r.max_large - 4056);
      return 1 + rng() % r.max_small;
    };
    for (uint32_t op = 0; op < r.ops; ++op) {
      const bool grow = model.blocks.empty() || (model.blocks.size() < r.live_target ? rng() % 10 < 7 : rng() % 10 < 3);
      if (grow) {
        const uint32_t size = pick_size();
        const uint32_t want = model.allocate(size);
        ASSERT_EQ(ExAllocatePoolWithTag(size, 7), want) << "op " << op << " size " << size;
      } else {
        const size_t at = rng() % model.blocks.size();
        const pool_model::block b = model.blocks[at];
        ASSERT_EQ(ExQueryPoolBlockSize(b.address), b.usable) << "op " << op;
        ExFreePool(b.address);
        model.blocks.erase(model.blocks.begin() + ptrdiff_t(at));
      }
      if (op % 500 == 0) ASSERT_EQ(pilot_pool_committed_bytes(), model.committed_bytes()) << "op " << op;
    }
    for (const pool_model::block& b : model.blocks) ExFreePool(b.address);
    EXPECT_EQ(pilot_pool_committed_bytes(), 0u);
  }
}

// Only a handed-out address names a block: its header and its inside do not.
TEST_F(KernelPools, FreeNeedsTheHandedOutAddress) {
  const uint32_t a = ExAllocatePoolWithTag(100, 1), big = ExAllocatePoolWithTag(8192, 1);
  PLOV_EXPECT_STOP(ExFreePool(a - 8), "unowned pool block", a - 8);
  PLOV_EXPECT_STOP(ExFreePool(a + 4), "unowned pool block", a + 4);
  PLOV_EXPECT_STOP(ExQueryPoolBlockSize(big + 0x1000), "unowned pool block", big + 0x1000);
  EXPECT_EQ(ExQueryPoolBlockSize(big), 8192u);
  ExFreePool(a);
  ExFreePool(big);
}

TEST_F(KernelPools, FreeingTheLastBlockOfAPageDecommitsIt) {
  const uint32_t a = ExAllocatePoolWithTag(100, 1), b = ExAllocatePoolWithTag(100, 1);
  EXPECT_EQ(road_page_permissions(a), "rw-p");
  ExFreePool(a);
  EXPECT_EQ(road_page_permissions(b), "rw-p");
  ExFreePool(b);
  EXPECT_EQ(road_page_permissions(b), "---p");
  PLOV_EXPECT_STOP(ExFreePool(b), "unowned pool block", b);
  PLOV_EXPECT_STOP(road_call_service(pilot_memory_kernel_service, 14, {0}),
                   "zero-size pool allocation outside contract", 0);
}

TEST_F(KernelPools, ContiguousAllocation) {
  // Highest 0xFFFFFFFF is "anywhere": highest + 1 must not wrap to 0.
  const uint32_t a = road_call_service(pilot_memory_kernel_service, 165, {0x3000});
  EXPECT_EQ(a, 0x80010000u);
  EXPECT_EQ(road_page_permissions(a + 0x2000), "rw-p");
  EXPECT_EQ(pilot_vm_contiguous_allocate(0x1000, 0, 0xFFFFFFFF, 0x10000, 0x404) % 0x10000, 0u);
  EXPECT_EQ(pilot_vm_contiguous_allocate(0x1000, 0, 0xFFFFFFFF, 3, 0x04), 0u);
  EXPECT_EQ(pilot_vm_contiguous_allocate(0x1000, 0, 0x10FFF, 0, 0x04), 0u);  // no room below highest
  EXPECT_EQ(MmQueryAllocationSize(a), 0x3000u);
  EXPECT_EQ(MmQueryAddressProtect(a + 0x1000), 0x04u);
  PLOV_EXPECT_STOP(pilot_vm_contiguous_allocate(0x1000, 0, 0xFFFFFFFF, 0, 0x204),
                   "unqualified contiguous memory protection", 0x204);

  MmSetAddressProtect(a, 0x1000, 0x06);  // both read-only and read-write: ignored
  EXPECT_EQ(MmQueryAddressProtect(a), 0x04u);
  MmSetAddressProtect(a, 0x1000, 0x02);
  EXPECT_EQ(MmQueryAddressProtect(a), 0x02u);
  EXPECT_EQ(road_page_permissions(a), "r--p");

  MmPersistContiguousMemory(a + 0x1000, 0x2000, 1);  // inside the allocation: kept silently
  PLOV_EXPECT_STOP(MmPersistContiguousMemory(a + 0x2000, 0x2000, 1), "persistence requires owned contiguous pages",
                   a + 0x2000);
  PLOV_EXPECT_STOP(MmQueryAddressProtect(0x80000000u), "protection query requires owned contiguous storage",
                   0x80000000u);

  pilot_vm_contiguous_set_registered(a, 1);
  PLOV_EXPECT_STOP(MmFreeContiguousMemory(a), "contiguous allocation still owns registered resources", a);
  pilot_vm_contiguous_set_registered(a, 0);
  MmFreeContiguousMemory(a);
  EXPECT_EQ(road_page_permissions(a), "---p");
  PLOV_EXPECT_STOP(MmQueryAllocationSize(a), "allocation-size query requires an owned contiguous base", a);
  // The freed pages are found again.
  EXPECT_EQ(pilot_vm_contiguous_allocate(0x1000, 0, 0xFFFFFFFF, 0, 0x04), a);
}

TEST_F(KernelPools, SystemMemorySplitsOnPartialFree) {
  const uint32_t a = MmAllocateSystemMemory(0x4000, 0x04);
  ASSERT_EQ(a, 0xD4000000u);
  EXPECT_EQ(MmAllocateSystemMemory(0x1000, 0x06), 0u);    // invalid protection
  EXPECT_EQ(MmFreeSystemMemory(a + 0x1000, 0x2000), 2u);  // the middle: two allocations remain
  EXPECT_EQ(road_page_permissions(a + 0x1000), "---p");
  EXPECT_EQ(road_page_permissions(a), "rw-p");
  EXPECT_EQ(MmFreeSystemMemory(a + 0x1000, 0), 0u);  // already free
  EXPECT_EQ(MmFreeSystemMemory(a + 0x3000, 0), 1u);  // the tail is an allocation of its own
  EXPECT_EQ(MmFreeSystemMemory(a, 0x2000), 0u);      // runs past the head's end
  EXPECT_EQ(MmFreeSystemMemory(a, 0), 1u);
  // The freed run is reused first-fit.
  EXPECT_EQ(MmAllocateSystemMemory(0x3000, 0x02), a);
  EXPECT_EQ(road_page_permissions(a), "r--p");
}

TEST_F(KernelPools, AllKindsShareTheGuestBudget) {
  ASSERT_NE(ExAllocatePoolWithTag(0x1000, 1), 0u);
  const uint64_t used = pilot_vm_committed_bytes(0, PILOT_GUEST_SPACE_BYTES);
  const uint32_t room = uint32_t(PILOT_VM_BUDGET - used);
  const uint32_t c = pilot_vm_contiguous_allocate(room, 0, 0xFFFFFFFF, 0, 0x04);
  ASSERT_NE(c, 0u);
  EXPECT_EQ(MmAllocateSystemMemory(0x1000, 0x04), 0u);
  EXPECT_EQ(ExAllocatePoolWithTag(0x1000, 1), 0u);
  MmFreeContiguousMemory(c);
  EXPECT_NE(MmAllocateSystemMemory(0x1000, 0x04), 0u);
}

}  // namespace
