// Inline forms of the data-ALU instructions outside parallel moves.
#include "inline_families.h"

namespace dsp {

bool inline_alu_family::supported(const dsp_instruction&) { return false; }

void inline_alu_family::emit(inline_emitter&, const dsp_instruction&, uint32_t, uint32_t, unsigned) {}

unsigned inline_alu_family::updated_registers(const dsp_instruction&) { return 0; }
unsigned inline_alu_family::updated_by_offset(const dsp_instruction&) { return 0; }
unsigned inline_alu_family::moved_address_registers(const dsp_instruction&) { return 0; }

}  // namespace dsp
