// The host compiler that builds the generated code must compile its flag selects
// correctly: clang 14 folds the select below into a wrong constant at -O1 and above
// (the guest sequence CMP EBX, ESI; SETLE CH; CMOVB ECX, ESI gave ECX = 0x100).
#include <gtest/gtest.h>

#include <cstdint>

uint32_t plov_host_compiler_select_fold(uint32_t b);

namespace {

TEST(HostCompiler, ClampLikeSelectKeepsTheLaterMove) {
  struct Case {
    uint32_t in, out;
  };
  const Case cases[] = {{0x18D514u, 0x18D514u}, {0xD42u, 0xD42u}, {0xD41u, 0x100u}, {0x10u, 0u},
                        {0x80000000u, 0x80000000u}};
  for (const Case& c : cases) {
    volatile uint32_t in = c.in;  // opaque to the optimiser
    EXPECT_EQ(plov_host_compiler_select_fold(in), c.out) << std::hex << c.in;
  }
}

}  // namespace
