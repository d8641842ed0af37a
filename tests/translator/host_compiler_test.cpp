// The host compiler, with the options of generated code, must compile the shapes that
// generated code has and that compilers got wrong: clang 14 folds the select below into
// a wrong constant at -O1 and above (the guest sequence CMP EBX, ESI; SETLE CH;
// CMOVB ECX, ESI gave ECX = 0x100); clang 19 loses the upper bytes of a register that a
// byte load is merged into (without the generated code's empty asm after the merge, or
// with it but with the byte/word fixup pass on).
#include <gtest/gtest.h>

#include <cstdint>

uint32_t plov_host_compiler_select_fold(uint32_t b);
uint32_t plov_host_compiler_byte_merge(uint32_t base, const unsigned char* memory);
uint32_t plov_host_compiler_quotient_merge(uint32_t eax, uint32_t edx, uint32_t divisor, uint32_t esi,
                                           const volatile uint8_t* table);

namespace {

TEST(HostCompiler, ClampLikeSelectKeepsTheLaterMove) {
  struct Case {
    uint32_t in, out;
  };
  const Case cases[] = {
      {0x18D514u, 0x18D514u}, {0xD42u, 0xD42u}, {0xD41u, 0x100u}, {0x10u, 0u}, {0x80000000u, 0x80000000u}};
  for (const Case& c : cases) {
    volatile uint32_t in = c.in;  // opaque to the optimiser
    EXPECT_EQ(plov_host_compiler_select_fold(in), c.out) << std::hex << c.in;
  }
}

TEST(HostCompiler, ByteMergesKeepTheRestOfTheRegister) {
  static unsigned char memory[0x2000];
  memory[0x1010 + 467] = 0x5A;
  volatile uint32_t base = 0x1010;
  EXPECT_EQ(plov_host_compiler_byte_merge(base, memory), 0x115Au);

  static volatile uint8_t table[256];
  for (int i = 0; i < 256; ++i) table[i] = (uint8_t)(i * 37);
  volatile uint32_t eax = 0x41, edx = 3, divisor = 0u - 0x12345678u, esi = 0x965CEDA3u;
  // IDIV: EDX:EAX = 0x3_00000041 by -0x12345678; XLATB; DIV by ESI | 0x10000.
  const int64_t q = (int64_t)0x300000041ll / -(int64_t)0x12345678;
  const int64_t r = (int64_t)0x300000041ll % -(int64_t)0x12345678;
  const uint32_t al = ((uint32_t)q & 0xFFFFFF00u) | table[(uint32_t)q & 0xFFu];
  const uint64_t n2 = ((uint64_t)((uint32_t)r & 0xFFFFu) << 32) | al;
  const uint32_t expected = (uint32_t)(n2 / 0x965DEDA3u) ^ (uint32_t)(n2 % 0x965DEDA3u);
  EXPECT_EQ(plov_host_compiler_quotient_merge(eax, edx, divisor, esi, table), expected);
}

}  // namespace
