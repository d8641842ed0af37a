// A clamp-like select as the translator writes one for CMP; SETLE; CMOVB. Kept in a
// translation unit of its own and built at -O2, so that the configured compiler
// folds it exactly as it folds generated code.
#include <cstdint>

uint32_t plov_host_compiler_select_fold(uint32_t b) {
  uint32_t r = (int32_t)0xD41 <= (int32_t)b ? 0x100u : 0u;
  if (0xD41u < b) r = b;
  return r;
}
