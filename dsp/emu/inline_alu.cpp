// Inline forms of the data-ALU instructions outside parallel moves.
#include "inline_families.h"

namespace dsp {

bool inline_alu_family::supported(const dsp_instruction&) { return false; }

void inline_alu_family::emit(inline_emitter&, const dsp_instruction&, uint32_t, uint32_t, unsigned) {}

}  // namespace dsp
