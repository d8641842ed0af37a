// The command pools' host memory: blocks of every size class and past it,
// with the alignments asked for, never overlap, keep their bytes through a
// reallocation, are reused once freed, and an empty request still gets a
// block (the driver takes null for a failure).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "command_memory.h"

namespace {

constexpr VkSystemAllocationScope kScope = VK_SYSTEM_ALLOCATION_SCOPE_OBJECT;

struct Block {
  uint8_t* p;
  size_t size;
  uint8_t fill;
};

TEST(CommandMemory, BlocksAreAlignedApartAndKeepTheirBytes) {
  const VkAllocationCallbacks* m = plov::d3d11::command_memory();
  struct Case {
    size_t size, alignment;
  };
  const Case cases[] = {{0, 8},     {1, 1},    {8, 8},     {16, 16},  {17, 8},     {1000, 8},
                        {1024, 16}, {1025, 8}, {4096, 64}, {24, 256}, {100000, 8}, {48, 32}};
  std::vector<Block> blocks;
  uint8_t fill = 1;
  for (int round = 0; round < 3; ++round)
    for (const Case& c : cases) {
      auto* p = static_cast<uint8_t*>(m->pfnAllocation(m->pUserData, c.size, c.alignment, kScope));
      ASSERT_NE(p, nullptr) << c.size;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u) << c.size << " " << c.alignment;
      std::memset(p, fill, c.size);
      blocks.push_back({p, c.size, fill++});
    }
  // Writing every block left the others intact: none overlap.
  for (const Block& b : blocks)
    for (size_t i = 0; i < b.size; ++i) ASSERT_EQ(b.p[i], b.fill) << b.size;

  // Growing and shrinking keeps the bytes both sizes share.
  for (Block& b : blocks) {
    const size_t grown = b.size * 3 + 5;
    auto* p = static_cast<uint8_t*>(m->pfnReallocation(m->pUserData, b.p, grown, 8, kScope));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < b.size; ++i) ASSERT_EQ(p[i], b.fill) << b.size;
    std::memset(p + b.size, b.fill, grown - b.size);
    auto* q = static_cast<uint8_t*>(m->pfnReallocation(m->pUserData, p, b.size / 2 + 1, 8, kScope));
    ASSERT_NE(q, nullptr);
    for (size_t i = 0; i < b.size / 2 + 1; ++i) ASSERT_EQ(q[i], b.fill) << b.size;
    b.p = q;
    b.size = b.size / 2 + 1;
  }
  for (const Block& b : blocks) m->pfnFree(m->pUserData, b.p);
  m->pfnFree(m->pUserData, nullptr);  // freeing nothing is allowed

  // A freed block of a size class is the next one handed out for it, and a
  // block the C heap made may be given back through the callbacks.
  void* a = m->pfnAllocation(m->pUserData, 40, 8, kScope);
  m->pfnFree(m->pUserData, a);
  void* b = m->pfnAllocation(m->pUserData, 33, 8, kScope);
  EXPECT_EQ(a, b);
  m->pfnFree(m->pUserData, b);
  m->pfnFree(m->pUserData, std::malloc(200));
  void* c = m->pfnAllocation(m->pUserData, 190, 8, kScope);
  EXPECT_NE(c, nullptr);
  m->pfnFree(m->pUserData, c);
}

}  // namespace
