// The memory and section services reached the way title code reaches them:
// through a kernel import slot's thunk address and the kernel dispatcher.
#include <gtest/gtest.h>

#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/support_services.h"
#include "runtime/kernel/kernel.h"
#include "tests/support/road_test_support.h"
#include "tests/support/guest_rig.h"

namespace {

// Guest page committed by SetUp; its first words serve as the in and out parameters that kernel
// calls take by address.
constexpr uint32_t k_words = 0x600F0000;

// A guest CALL through the thunk of `ordinal`; returns eax and checks the
// stdcall pop.
uint32_t kcall(uint32_t ordinal, std::vector<uint32_t> arguments) {
  const uint32_t before = pilot_guest_ctx.esp;
  // Pushed last to first, so the first argument ends up next to the return address, where a
  // stdcall callee looks for it.
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) plov_rig_push(*it);
  plov_rig_push(0x00401234);
  pilot_host_function entry = pilot_kernel_thunk_target(PILOT_KERNEL_THUNK_BASE + 4 * ordinal);
  EXPECT_NE(entry, nullptr);
  entry();
  // The callee pops the return address and its own arguments: with two arguments, 12 bytes go on
  // and 12 must come off.
  EXPECT_EQ(pilot_guest_ctx.esp, before) << "ordinal " << ordinal;
  return pilot_guest_ctx.eax;
}

// SetUp runs before each test. Guest memory is reserved before a page of it is committed, and the
// owner calls tie the memory and section ordinals to the services under test.
class KernelMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    plov_rig_use_threadsafe_death_tests();
    plov_rig_reserve();
    plov_rig_thread_context();
    plov_rig_commit(k_words, 0x1000);
    pilot_kernel_install();
    pilot_kernel_install_owner(PILOT_KERNEL_OWNER_MEMORY, pilot_memory_kernel_service);
    pilot_kernel_install_owner(PILOT_KERNEL_OWNER_SECTIONS, pilot_section_kernel_service);
  }
};

TEST_F(KernelMemory, OrdinalsReachTheirServices) {
  pilot_guest_write_u32(k_words, 0);
  pilot_guest_write_u32(k_words + 4, 0x5000);
  // The zero base word lets the service choose the address and write it back. 0x3000 reserves and
  // commits in one call; 0x04 asks for read-write pages.
  EXPECT_EQ(kcall(184, {k_words, 0, k_words + 4, 0x3000, 0x04}), 0u);  // NtAllocateVirtualMemory
  const uint32_t base = pilot_guest_read_u32(k_words);
  EXPECT_EQ(base, 0x20000u);
  // 0x5000 bytes are five pages, so base + 0x4000 is the last of them.
  EXPECT_EQ(road_page_permissions(base + 0x4000), "rw-p");
  EXPECT_EQ(kcall(15, {100, 0x31323334}), 0xD0000008u);  // ExAllocatePoolWithTag
  // This block starts 0x80 after the previous one: 128 bytes, 8 of them overhead, which leaves the
  // 120 usable bytes queried next.
  EXPECT_EQ(kcall(14, {100}), 0xD0000088u);              // ExAllocatePool
  EXPECT_EQ(kcall(23, {0xD0000008u}), 120u);             // ExQueryPoolBlockSize: the usable bytes
  kcall(17, {0xD0000008u});                              // ExFreePool
  PLOV_EXPECT_STOP(kcall(23, {0xD0000008u}), "unowned pool block", 0xD0000008u);
  EXPECT_EQ(kcall(165, {0x2000}), 0x80010000u);        // MmAllocateContiguousMemory
  EXPECT_EQ(kcall(180, {0x80010000u}), 0x2000u);       // MmQueryAllocationSize
  EXPECT_EQ(kcall(167, {0x1000, 0x04}), 0xD4000000u);  // MmAllocateSystemMemory
  EXPECT_EQ(kcall(172, {0xD4000000u, 0}), 1u);         // MmFreeSystemMemory
  kcall(4, {0x1234});                                  // AvSetSavedDataAddress
  EXPECT_EQ(kcall(1, {}), 0x1234u);                    // AvGetSavedDataAddress
  // A zero size with 0x8000 releases the whole region, whose base is still in k_words.
  pilot_guest_write_u32(k_words + 4, 0);
  EXPECT_EQ(kcall(199, {k_words, k_words + 4, 0x8000}), 0u);  // NtFreeVirtualMemory
  EXPECT_EQ(road_page_permissions(base), "---p");
}

TEST_F(KernelMemory, SectionLoadThroughTheKernel) {
  // Only the first section has flag 0x02; the second, at 0x12000, stays out until it is loaded.
  road_xbe image = road_make_xbe(0x10000, 0x4000, {{0x02 | 0x01, 0x11000, 0x100, 0x10}, {0x01, 0x12000, 0x1000, 4}});
  pilot_xbe_set_image(image.bytes.data(), image.bytes.size());
  pilot_image_map_sections();
  pilot_image_build_residency();
  // Section headers are 56 bytes apart, so this is the second one.
  const uint32_t header = image.header_table + 56;
  EXPECT_EQ(kcall(327, {header}), 0u);  // XeLoadSection
  EXPECT_EQ(*pilot_guest_ptr(0x12000), 2);
  // The word at offset 24 counts references: one load makes it 1, and the unload below drops the
  // last one, which takes the pages away.
  EXPECT_EQ(pilot_guest_read_u32(header + 24), 1u);
  EXPECT_EQ(kcall(328, {header}), 0u);  // XeUnloadSection
  EXPECT_EQ(road_page_permissions(0x12000), "---p");
  EXPECT_EQ(kcall(327, {header + 1}), 0xC0000008u);
}

// Memory statistics (181): the 36-byte record, refused when malformed; each
// kind of memory moves only its own figures.
TEST_F(KernelMemory, MemoryStatisticsCountEachKindOfMemory) {
  road_xbe image = road_make_xbe(0x10000, 0x4000, {{0x02 | 0x01, 0x11000, 0x100, 0x10}, {0x01, 0x12000, 0x1000, 4}});
  pilot_xbe_set_image(image.bytes.data(), image.bytes.size());
  pilot_image_map_sections();
  pilot_image_build_residency();
  const uint32_t record = k_words + 0x100;
  // Nine 32-bit words (36 bytes) in the guest record's order. The query copies by index, so a
  // reordered field would read another one's figure.
  struct figures {
    uint32_t length, total, available, committed, reserved, cache, pool, stack, image;
  };
  auto query = [&] {
    pilot_guest_write_u32(record, 36);
    EXPECT_EQ(kcall(181, {record}), 0u);
    figures f;
    for (uint32_t i = 0; i < 9; ++i) reinterpret_cast<uint32_t*>(&f)[i] = pilot_guest_read_u32(record + 4 * i);
    return f;
  };
  // From 0xFFFFFFF0 only 16 bytes remain below the top of the 32-bit address space, too few for
  // the record.
  for (uint32_t bad : {0u, 0xFFFFFFF0u}) EXPECT_EQ(kcall(181, {bad}), 0xC000000Du) << bad;
  pilot_guest_write_u32(record, 32);
  EXPECT_EQ(kcall(181, {record}), 0xC000000Du);
  EXPECT_EQ(pilot_guest_read_u32(record + 4), 0u) << "a refused record is left alone";

  const figures before = query();
  EXPECT_EQ(before.length, 36u);
  EXPECT_EQ(before.total, 0x4000u);
  // The image figure counts pages and the committed figure counts bytes, hence the division.
  EXPECT_EQ(before.image, before.committed / 4096);
  EXPECT_EQ(before.reserved, 0x4000u);  // the image span, the deferred section inside it
  EXPECT_EQ(before.cache, 0u);

  EXPECT_EQ(kcall(165, {0x2000}), 0x80010000u);  // contiguous memory: only the available pages
  const figures contiguous = query();
  EXPECT_EQ(contiguous.available, before.available - 2);
  EXPECT_EQ(contiguous.pool, before.pool);
  EXPECT_EQ(contiguous.image, before.image);

  EXPECT_EQ(kcall(15, {100, 0x31323334}), 0xD0000008u);  // a pool block: one pool page
  const figures pool = query();
  // Compared with the snapshot just before, so only this step's effect shows.
  EXPECT_EQ(pool.pool, contiguous.pool + 1);
  EXPECT_EQ(pool.available, contiguous.available - 1);

  EXPECT_EQ(kcall(327, {image.header_table + 56}), 0u);  // the deferred section: image pages
  const figures loaded = query();
  EXPECT_EQ(loaded.image, pool.image + 1);
  EXPECT_EQ(loaded.committed, pool.committed + 0x1000);
  EXPECT_EQ(loaded.pool, pool.pool);
  EXPECT_EQ(loaded.stack, before.stack);
}

}  // namespace
