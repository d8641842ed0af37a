// Inline forms of bit manipulation, moves and address computation.
#include "inline_families.h"

namespace dsp {

bool inline_bit_family::supported(const dsp_instruction&) { return false; }

void inline_bit_family::emit(inline_emitter&, const dsp_instruction&, uint32_t, uint32_t, unsigned) {}

unsigned inline_bit_family::updated_registers(const dsp_instruction&) { return 0; }
unsigned inline_bit_family::updated_by_offset(const dsp_instruction&) { return 0; }
unsigned inline_bit_family::moved_address_registers(const dsp_instruction&) { return 0; }

}  // namespace dsp
