// Decoder of the console's vertex program instructions into MAC and ILU halves.
#include <cstdlib>
#include <cstring>

#include "shaders.h"

namespace {

// Takes width bits starting at bit low, so field(w, 21, 4) is (w >> 21) & 15. The width must stay
// below 32, because the mask is made by shifting a 32-bit one.
constexpr uint32_t field(uint32_t word, unsigned low, unsigned width) { return (word >> low) & ((1u << width) - 1); }

// Source-kind field (0 none, 1 temporary, 2 input, 3 constant) to decoded kind.
constexpr uint32_t kSourceKind[4] = {NV2A_VP_NONE, NV2A_VP_TEMPORARY, NV2A_VP_INPUT, NV2A_VP_CONSTANT};
constexpr uint32_t kIluOpcode[8] = {NV2A_VP_NOP, NV2A_VP_MOV, NV2A_VP_RCP, NV2A_VP_RCC,
                                    NV2A_VP_RSQ, NV2A_VP_EXP, NV2A_VP_LOG, NV2A_VP_LIT};

// Where the negate, swizzle, temporary index and kind of operands A, B and C sit.
struct OperandFields {
  unsigned negate_word, negate_bit;
  unsigned swizzle_word, swizzle_x;  // x at the highest pair, then y, z, w below it
  unsigned kind_word, kind_low;
};
// Rows are operands A, B and C. For A the swizzle starts at bit 6 of word 1, so x is bits 7..6, y
// 5..4, z 3..2 and w 1..0.
constexpr OperandFields kOperand[3] = {
    {1, 8, 1, 6, 2, 26},
    {2, 25, 2, 23, 2, 11},
    {2, 10, 2, 8, 3, 28},
};

nv2a_vp_operand decode_operand(const uint32_t w[4], int which) {
  const OperandFields& f = kOperand[which];
  nv2a_vp_operand op{};
  op.kind = kSourceKind[field(w[f.kind_word], f.kind_low, 2)];
  if (op.kind == NV2A_VP_NONE) return op;
  switch (op.kind) {
    case NV2A_VP_TEMPORARY:
      // A temporary's index has its own place for each operand. C's straddles two words: low bits
      // 10 of word 2 and top bits 01 of word 3 give binary 1001, register 9.
      if (which == 0)
        op.index = field(w[2], 28, 4);
      else if (which == 1)
        op.index = field(w[2], 13, 4);
      else
        op.index = (field(w[2], 0, 2) << 2) | field(w[3], 30, 2);
      break;
    case NV2A_VP_INPUT:
      // Inputs and constants have one index field each per instruction, not one per operand. Two
      // operands that both name an input therefore read the same register, perhaps with different
      // swizzles.
      op.index = field(w[1], 9, 4);
      break;
    default:
      op.index = field(w[1], 13, 8);
      op.relative = uint8_t(field(w[3], 1, 1));
      break;
  }
  op.negate = uint8_t(field(w[f.negate_word], f.negate_bit, 1));
  for (unsigned c = 0; c < 4; ++c) op.swizzle[c] = uint8_t(field(w[f.swizzle_word], f.swizzle_x - 2 * c, 2));
  return op;
}

}  // namespace

int nv2a_vp_decode_instruction(nv2a_vp_instruction* out, const uint32_t w[4]) {
  uint32_t mac = field(w[1], 21, 4);
  // Four bits can hold 14 and 15, which in the shared numbering are scalar opcodes; in the MAC
  // field they decode as no operation.
  if (mac > NV2A_VP_ARL) mac = NV2A_VP_NOP;
  out->mac.opcode = mac;
  out->ilu.opcode = kIluOpcode[field(w[1], 25, 3)];
  for (auto& op : out->mac.operands) op.kind = NV2A_VP_NONE;
  for (auto& op : out->ilu.operands) op.kind = NV2A_VP_NONE;
  out->final = uint8_t(field(w[3], 0, 1));
  // This return comes before the destinations are written, so they are NONE only because the
  // caller cleared the record. Any write masks in such an instruction are ignored.
  if (out->mac.opcode == NV2A_VP_NOP && out->ilu.opcode == NV2A_VP_NOP) return nv2a_vp_ok;
  for (auto& d : out->mac.destinations) d.kind = NV2A_VP_NONE;
  for (auto& d : out->ilu.destinations) d.kind = NV2A_VP_NONE;

  const uint32_t temp = field(w[3], 20, 4);
  if (const uint32_t mask = field(w[3], 24, 4)) out->mac.destinations[0] = {NV2A_VP_TEMPORARY, temp, mask};
  // With both units running, the scalar unit's temporary write goes to R1.
  if (const uint32_t mask = field(w[3], 16, 4))
    out->ilu.destinations[0] = {NV2A_VP_TEMPORARY, out->mac.opcode == NV2A_VP_NOP ? temp : 1u, mask};
  // Runs after both temporary writes are placed, since it takes slot 0 only if that is still free
  // and slot 1 otherwise. Bit 2 of word 3 picks the unit whose result is written.
  if (const uint32_t mask = field(w[3], 12, 4)) {
    nv2a_vp_half& unit = field(w[3], 2, 1) ? out->ilu : out->mac;
    nv2a_vp_destination& d = unit.destinations[0].kind == NV2A_VP_NONE ? unit.destinations[0] : unit.destinations[1];
    d = {field(w[3], 11, 1) ? uint32_t(NV2A_VP_OUTPUT) : uint32_t(NV2A_VP_CONSTANT), field(w[3], 3, 8), mask};
  }
  if (out->mac.opcode == NV2A_VP_ARL) {
    // Looking at slot 0 is enough, because a MAC write of either sort fills that slot first.
    // Writes by the scalar unit beside an ARL are accepted.
    if (out->mac.destinations[0].kind != NV2A_VP_NONE) return nv2a_vp_arl_with_destination;
    out->mac.destinations[0] = {NV2A_VP_ADDRESS, 0, 0};
  }

  const nv2a_vp_operand a = decode_operand(w, 0), b = decode_operand(w, 1), c = decode_operand(w, 2);
  nv2a_vp_operand* m = out->mac.operands;
  switch (out->mac.opcode) {
    case NV2A_VP_NOP:
      break;
    case NV2A_VP_MOV:
    case NV2A_VP_ARL:
      m[0] = a;
      break;
    case NV2A_VP_ADD:  // the unit adds A and C
      m[0] = a;
      m[1] = c;
      break;
    case NV2A_VP_MAD:
      m[0] = a;
      m[1] = b;
      m[2] = c;
      break;
    default:
      m[0] = a;
      m[1] = b;
      break;
  }
  switch (out->ilu.opcode) {
    case NV2A_VP_NOP:
      break;
    case NV2A_VP_MOV:
    case NV2A_VP_LIT:
      out->ilu.operands[0] = c;
      break;
    default: {  // the scalar operations read C's x component only
      nv2a_vp_operand s = c;
      // Spreads the component chosen for x over all four places: a swizzle of y, z, w, x becomes
      // y, y, y, y.
      std::memset(s.swizzle, c.swizzle[0], sizeof s.swizzle);
      out->ilu.operands[0] = s;
      break;
    }
  }
  return nv2a_vp_ok;
}

int nv2a_vp_decode_program(nv2a_vp_instruction** out, const uint32_t* instructions, uint32_t count) {
  if (!out) return nv2a_vp_null_out;
  *out = nullptr;
  // The count is tested before the instruction pointer, so a null program with count 0 reports
  // nv2a_vp_bad_count.
  if (count < 1 || count > nv2a_vp_max_instructions) return nv2a_vp_bad_count;
  if (!instructions) return nv2a_vp_null_program;
  // The zeroed memory is what nv2a_vp_decode_instruction requires of its record.
  auto* program = static_cast<nv2a_vp_instruction*>(std::calloc(count, sizeof(nv2a_vp_instruction)));
  if (!program) return nv2a_vp_no_memory;
  for (uint32_t i = 0; i < count; ++i) {
    // Each instruction is four words, so number 3 starts at word 12. On failure the caller's
    // pointer stays null, as it was set on entry.
    if (const int r = nv2a_vp_decode_instruction(&program[i], instructions + 4 * i)) {
      std::free(program);
      return r;
    }
  }
  *out = program;
  return nv2a_vp_ok;
}

void nv2a_vp_free_program(nv2a_vp_instruction** program) {
  if (!program) return;
  // Freeing null does nothing, and the pointer is cleared afterwards, so a second call with the
  // same variable has no effect.
  std::free(*program);
  *program = nullptr;
}
