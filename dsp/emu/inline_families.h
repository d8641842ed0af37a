// Families of instructions with inline forms besides the parallel
// instructions and the immediate add, subtract, compare, increment and
// decrement, each in a file of its own. An instruction a family accepts must
// compile with a constant cycle count, and must not be one that ends a
// block, changes the scaling or saturation mode or a modifier register,
// reaches the stack, peripherals or P memory (the block compiler refuses
// those inline whatever a family says).
#pragma once

#include "inline_emit.h"

namespace dsp {

// Data-ALU instructions outside parallel moves (inline_alu.cpp).
struct inline_alu_family {
  static bool supported(const dsp_instruction& i);
  static void emit(inline_emitter& e, const dsp_instruction& i, uint32_t pc, uint32_t ext, unsigned len);
  // As inline_emitter::updated_registers, updated_by_offset and
  // moved_address_registers, for the family's instructions.
  static unsigned updated_registers(const dsp_instruction& i);
  static unsigned updated_by_offset(const dsp_instruction& i);
  static unsigned moved_address_registers(const dsp_instruction& i);
  struct impl;  // the family's emitters (defined in its file; it reaches the emitter's state)
};

// Bit manipulation, moves and address computation (inline_bits.cpp).
struct inline_bit_family {
  static bool supported(const dsp_instruction& i);
  static void emit(inline_emitter& e, const dsp_instruction& i, uint32_t pc, uint32_t ext, unsigned len);
  static unsigned updated_registers(const dsp_instruction& i);
  static unsigned updated_by_offset(const dsp_instruction& i);
  static unsigned moved_address_registers(const dsp_instruction& i);
  struct impl;
};

}  // namespace dsp
