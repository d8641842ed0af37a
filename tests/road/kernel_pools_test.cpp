// Kernel pools, contiguous and system memory.
#include <gtest/gtest.h>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "tests/road/road_test_support.h"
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
