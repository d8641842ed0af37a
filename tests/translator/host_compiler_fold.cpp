// A clamp-like select as the translator writes one for CMP; SETLE; CMOVB. Kept in a
// translation unit of its own and built at -O2, so that the configured compiler
// folds it exactly as it folds generated code.
#include <cstdint>

uint32_t plov_host_compiler_select_fold(uint32_t b) {
  uint32_t r = (int32_t)0xD41 <= (int32_t)b ? 0x100u : 0u;
  if (0xD41u < b) r = b;
  return r;
}

// The empty asm through which generated code passes a value it must not fold.
template <typename T>
static inline T opaque(T v) {
  asm volatile("" : "+r"(v));
  return v;
}

// MOV AL, [mem] as generated code writes it: the loaded byte merged into the register,
// then the register passed through the empty asm.
uint32_t plov_host_compiler_byte_merge(uint32_t base, const unsigned char* memory) {
  uint32_t r = base + 467;
  r = opaque((r & 0xFFFFFF00u) | (*(const volatile uint8_t*)(memory + r) & 0xFFu));
  return r;
}

// IDIV; XLATB; DIV as generated code writes them: the quotient of a 64-bit division
// in EAX, a loaded byte merged into it, then EAX zero-extended into a dividend.
uint32_t plov_host_compiler_quotient_merge(uint32_t eax, uint32_t edx, uint32_t divisor, uint32_t esi,
                                           const volatile uint8_t* table) {
  const int64_t n = (int64_t)(((uint64_t)edx << 32) | eax);
  const int64_t d = opaque((int64_t)(int32_t)divisor);
  const int64_t q = n / d, r = n % d;
  eax = (uint32_t)q;
  edx = (uint32_t)r;
  eax = opaque((eax & 0xFFFFFF00u) | (table[eax & 0xFFu] & 0xFFu));
  esi |= 0x10000u;
  edx &= 0xFFFFu;
  const uint64_t n2 = ((uint64_t)edx << 32) | eax;
  const uint64_t d2 = opaque((uint64_t)esi);
  return (uint32_t)(n2 / d2) ^ (uint32_t)(n2 % d2);
}
