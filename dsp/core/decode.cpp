// Decoding of one 24-bit DSP instruction word into a kind and its operands.
#include <cstring>

#include "dsp_isa.h"

namespace dsp {
namespace {

// Groups table rows by word bits 19..16 so that dsp_decode scans one short list. Row numbers go in
// ascending, so the first match in a bucket is also the first in the table. A uint8_t can hold
// them because the table has 185 rows.
struct bucket_index {
  dsp_decode_bucket b[16];
  bucket_index() {
    std::memset(b, 0, sizeof b);
    for (unsigned v = 0; v < 16; ++v) {
      for (unsigned r = 0; r < 185; ++r) {
        const dsp_decode_row& row = dsp_decode_table[r];
        uint32_t m = (row.mask >> 16) & 15, p = (row.pattern >> 16) & 15;
        // Only words below 0x100000 are looked up, so bits 23..20 must admit zero.
        if ((row.pattern & row.mask & 0xF00000) != 0) continue;
        // A row whose mask leaves some of the four bits open goes into several buckets: mask
        // nibble 14 with pattern nibble 4 lands in buckets 4 and 5. The bound of 34 is the size of
        // rows.
        if ((v & m) == p && b[v].count < 34) b[v].rows[b[v].count++] = static_cast<uint8_t>(r);
      }
    }
  }
};

// The index is built on the first call, which C++ makes thread-safe for a local static, and is
// read-only afterwards.
const bucket_index& buckets() {
  static const bucket_index idx;
  return idx;
}

// Both ends are inclusive: bits(w, 13, 8) shifts by 8 and masks with 0x3F. The width must stay
// below 32, since a shift by 32 is undefined.
inline uint32_t bits(uint32_t w, unsigned hi, unsigned lo) { return (w >> lo) & ((1u << (hi - lo + 1)) - 1); }

// Flipping the sign bit and subtracting its weight extends the sign without a branch. For 9 bits,
// 0x1FF becomes 0x0FF - 0x100 = -1 and 0x0FF becomes 0x1FF - 0x100 = 255. Bits of v above nbits
// must be zero.
int32_t sign_extend(uint32_t v, unsigned nbits) {
  uint32_t m = 1u << (nbits - 1);
  return static_cast<int32_t>((v ^ m) - m);
}

// sss field of asl/asr S1, lsl/lsr S, normf, merge, extract S1, insert S1.
int sss_reg(uint32_t v) {
  // Selectors 0 and 1 name no register. Callers must test for -1 before storing the result,
  // because the operand fields are unsigned bytes.
  static const int t[8] = {-1, -1, R_A1, R_B1, R_X0, R_Y0, R_X1, R_Y1};
  return t[v & 7];
}

// Read together with kQQQQ_S2 under the same index: 4 gives the pair X0,Y1 and 12 gives Y1,X0. The
// first eight pairs equal those of the multiplies in dsp_decode_alu.
const uint8_t kQQQQ_S1[16] = {R_X0, R_Y0, R_X1, R_Y1, R_X0, R_Y0, R_X1, R_Y1,
                              R_X1, R_Y1, R_X0, R_Y0, R_Y1, R_X0, R_Y0, R_X1};
const uint8_t kQQQQ_S2[16] = {R_X0, R_Y0, R_X0, R_Y0, R_Y1, R_X0, R_Y0, R_X1,
                              R_X1, R_Y1, R_X1, R_Y1, R_X0, R_Y0, R_X1, R_Y1};

dsp_instruction undefined(uint32_t w) {
  dsp_instruction i;
  i.kind = K_UNDEFINED;
  i.word = w;
  return i;
}

bool is_jump_ea(unsigned k) { return k == K_JCC_EA || k == K_JMP_EA || k == K_JSCC_EA || k == K_JSR_EA; }
bool is_bitop_ea(unsigned k) { return k == K_BCHG || k == K_BCLR || k == K_BSET || k == K_BTST; }
// Relies on the kinds from K_BRCLR to K_JSSET + 4 (65..104) being contiguous blocks of five, one
// kind per operand form. The first of each block is the ea form, which the modulo in
// is_bitbranch_ea picks out.
bool is_bitbranch(unsigned k) { return k >= K_BRCLR && k <= K_JSSET + 4; }
bool is_bitbranch_ea(unsigned k) { return is_bitbranch(k) && (k - K_BRCLR) % 5 == 0; }

// Fills the operand fields of the row's kind; returns false for a refused field.
bool extract(const dsp_decode_row& row, uint32_t w, dsp_instruction& i) {
  unsigned k = row.kind;
  i.kind = k;
  i.word = w;
  switch (k) {
    case K_ADD_IMM:
    case K_SUB_IMM:
    case K_CMP_IMM:
    case K_AND_IMM:
    case K_OR_IMM:
    case K_EOR_IMM:
      i.imm = bits(w, 13, 8);
      i.acc = bits(w, 3, 3);
      return true;
    case K_ADD_LONG:
    case K_SUB_LONG:
    case K_CMP_LONG:
    case K_AND_LONG:
    case K_OR_LONG:
    case K_EOR_LONG:
      i.acc = bits(w, 3, 3);
      return true;
    case K_CMPU: {
      unsigned g = bits(w, 3, 1);
      static const int t[8] = {0, -1, -1, -1, R_X0, R_Y0, R_X1, R_Y1};
      // Refusing selectors 1 to 3 here keeps the -1 entries of the table out of i.reg.
      if (g >= 1 && g <= 3) return false;
      i.acc = bits(w, 0, 0);
      // Selector 0 means the other accumulator: with A as destination the source is B, and the
      // reverse.
      i.reg = g == 0 ? (i.acc == 0 ? R_B : R_A) : t[g];
      return true;
    }
    case K_ANDI:
    case K_ORI:
      i.imm = bits(w, 15, 8);
      i.n = bits(w, 1, 0);
      return true;
    case K_ASL_IMM:
    case K_ASR_IMM:
      i.n = bits(w, 6, 1);
      i.acc2 = bits(w, 7, 7);
      i.acc = bits(w, 0, 0);
      return true;
    case K_LSL_IMM:
    case K_LSR_IMM:
      i.n = bits(w, 5, 1);
      i.acc = bits(w, 0, 0);
      return true;
    case K_ASL_REG:
    case K_ASR_REG: {
      int r = sss_reg(bits(w, 3, 1));
      if (r < 0) return false;
      i.reg = r;
      i.acc2 = bits(w, 4, 4);
      i.acc = bits(w, 0, 0);
      return true;
    }
    case K_LSL_REG:
    case K_LSR_REG:
    case K_NORMF:
    case K_MERGE: {
      int r = sss_reg(bits(w, 3, 1));
      if (r < 0) return false;
      i.reg = r;
      i.acc = bits(w, 0, 0);
      return true;
    }
    case K_BCC_SHORT:
    case K_BSCC_SHORT:
      i.cc = bits(w, 15, 12);
      [[fallthrough]];
    case K_BRA_SHORT:
    case K_BSR_SHORT:
      // The 9-bit displacement is split around bit 5, which belongs to the opcode: bits 9..6 are
      // its upper four bits and bits 4..0 its lower five. The range is -256..255.
      i.imm = sign_extend((bits(w, 9, 6) << 5) | bits(w, 4, 0), 9);
      return true;
    case K_BCC_LONG:
    case K_BSCC_LONG:
    case K_BRKCC:
    case K_DEBUGCC:
    case K_TRAPCC:
      i.cc = bits(w, 3, 0);
      return true;
    case K_BRA_LONG:
    case K_BSR_LONG:
      return true;
    case K_BCC_RN:
    case K_BSCC_RN:
      i.cc = bits(w, 3, 0);
      [[fallthrough]];
    case K_BRA_RN:
    case K_BSR_RN:
      i.rn = bits(w, 10, 8);
      return true;
    case K_JCC_ABS:
    case K_JSCC_ABS:
      i.cc = bits(w, 15, 12);
      [[fallthrough]];
    case K_JMP_ABS:
    case K_JSR_ABS:
      i.imm = bits(w, 11, 0);
      return true;
    case K_JCC_EA:
    case K_JSCC_EA:
      i.cc = bits(w, 3, 0);
      [[fallthrough]];
    case K_JMP_EA:
    case K_JSR_EA:
      i.field = bits(w, 13, 8);
      return true;
    case K_DO_EA:
    case K_DO_AA:
    case K_DOR_EA:
    case K_DOR_AA:
    case K_REP_EA:
    case K_REP_AA:
      i.field = bits(w, 13, 8);
      i.space = bits(w, 6, 6);
      return true;
    case K_DO_IMM:
    case K_DOR_IMM:
    case K_REP_IMM:
      // The 12-bit count has its top four bits at the low end of the word: bits 3..0 = 1 with bits
      // 15..8 = 0 gives 256.
      i.imm = (bits(w, 3, 0) << 8) | bits(w, 15, 8);
      return true;
    case K_DO_REG:
    case K_DOR_REG:
    case K_REP_REG:
      i.reg = bits(w, 13, 8);
      return true;
    case K_DO_FOREVER:
    case K_DOR_FOREVER:
    case K_ENDDO:
      return true;
    case K_MOVE_DISP_LONG:
      i.rn = bits(w, 10, 8);
      i.reg = bits(w, 5, 0);
      i.w = bits(w, 6, 6);
      i.space = bits(w, 16, 16);
      return true;
    case K_MOVE_DISP_SHORT:
      // Six upper bits come from 16..11 and the lowest from bit 6, giving a displacement of
      // -64..63.
      i.imm = sign_extend((bits(w, 16, 11) << 1) | bits(w, 6, 6), 7);
      i.rn = bits(w, 10, 8);
      i.reg = bits(w, 3, 0);
      i.w = bits(w, 4, 4);
      i.space = bits(w, 5, 5);
      return true;
    case K_MOVEC_EA:
    case K_MOVEC_AA:
      i.field = bits(w, 13, 8);
      i.reg = bits(w, 5, 0);
      i.w = bits(w, 15, 15);
      i.space = bits(w, 6, 6);
      return true;
    case K_MOVEC_REG:
      i.reg = bits(w, 13, 8);
      i.reg2 = bits(w, 5, 0);
      i.w = bits(w, 15, 15);
      return true;
    case K_MOVEC_IMM:
      i.imm = bits(w, 15, 8);
      i.reg = bits(w, 5, 0);
      return true;
    case K_MOVEM_EA:
    case K_MOVEM_AA:
      i.field = bits(w, 13, 8);
      i.reg = bits(w, 5, 0);
      i.w = bits(w, 15, 15);
      return true;
    case K_MOVEP_EA_PP:
      i.imm = bits(w, 5, 0);
      i.field = bits(w, 13, 8);
      i.w = bits(w, 15, 15);
      i.space2 = bits(w, 16, 16);
      i.space = bits(w, 6, 6);
      return true;
    case K_MOVEP_EA_QQ:
      i.imm = bits(w, 5, 0);
      i.field = bits(w, 13, 8);
      i.w = bits(w, 15, 15);
      // Here the second space comes from the table row, because bit 16 is not read as a space bit
      // in this form.
      i.space2 = row.aux;
      i.space = bits(w, 6, 6);
      return true;
    case K_MOVEP_PP_PEA:
      i.imm = bits(w, 5, 0);
      i.field = bits(w, 13, 8);
      i.w = bits(w, 15, 15);
      i.space2 = bits(w, 16, 16);
      return true;
    case K_MOVEP_PP_REG:
      i.imm = bits(w, 5, 0);
      i.reg = bits(w, 13, 8);
      i.w = bits(w, 15, 15);
      i.space2 = bits(w, 16, 16);
      return true;
    case K_MOVEP_QQ_PEA:
      i.imm = bits(w, 5, 0);
      i.field = bits(w, 13, 8);
      i.w = bits(w, 14, 14);
      i.space2 = bits(w, 6, 6);
      return true;
    case K_MOVEP_QQ_REG:
      // Bit 5 is skipped and bit 6 takes its place in the 6-bit field: bit 6 set with low bits 3
      // gives 35.
      i.imm = (bits(w, 6, 6) << 5) | bits(w, 4, 0);
      i.reg = bits(w, 13, 8);
      i.w = bits(w, 15, 15);
      i.space2 = row.aux;
      return true;
    case K_MPY_SHIFT: {
      // The order differs from the tables of the immediate multiplies and K_DIV: selector 0 is Y1
      // here but X0 there, so the tables can't be shared.
      static const uint8_t t[4] = {R_Y1, R_X0, R_Y0, R_X1};
      i.variant = row.aux;
      i.n = bits(w, 12, 8);
      i.reg = t[bits(w, 5, 4)];
      i.acc = bits(w, 3, 3);
      i.neg = bits(w, 2, 2);
      return true;
    }
    case K_MPYI:
    case K_MPYRI:
    case K_MACI:
    case K_MACRI: {
      static const uint8_t t[4] = {R_X0, R_Y0, R_X1, R_Y1};
      i.reg = t[bits(w, 5, 4)];
      i.acc = bits(w, 3, 3);
      i.neg = bits(w, 2, 2);
      return true;
    }
    case K_DMAC:
    case K_MAC_SU:
    case K_MPY_SU: {
      unsigned q = bits(w, 3, 0);
      i.reg = kQQQQ_S1[q];
      i.reg2 = kQQQQ_S2[q];
      i.acc = bits(w, 5, 5);
      i.neg = bits(w, 4, 4);
      // K_DMAC has two sign-mode bits, bit 6 as the low one and bit 8 as the high one. Value 1 is
      // later turned down by register_refused.
      i.variant = k == K_DMAC ? (bits(w, 6, 6) | (bits(w, 8, 8) << 1)) : bits(w, 6, 6);
      return true;
    }
    case K_DIV: {
      static const uint8_t t[4] = {R_X0, R_Y0, R_X1, R_Y1};
      i.reg = t[bits(w, 5, 4)];
      i.acc = bits(w, 3, 3);
      return true;
    }
    case K_LUA_EA:
      i.field = bits(w, 12, 8);
      i.reg = bits(w, 4, 0);
      return true;
    case K_LUA_DISP:
      // Bits 13..11 are the upper three bits and 7..4 the lower four, so the displacement runs
      // from -64 to 63.
      i.imm = sign_extend((bits(w, 13, 11) << 4) | bits(w, 7, 4), 7);
      i.rn = bits(w, 10, 8);
      // Depends on the R and N registers having consecutive codes: bit 3 set with number 3 gives
      // 24 + 3 = 27.
      i.reg = (bits(w, 3, 3) ? R_N0 : R_R0) + bits(w, 2, 0);
      return true;
    case K_LRA_REG:
      i.rn = bits(w, 10, 8);
      i.reg = bits(w, 4, 0);
      return true;
    case K_LRA_ABS:
      i.reg = bits(w, 4, 0);
      return true;
    case K_NORM:
      i.rn = bits(w, 10, 8);
      i.acc = bits(w, 3, 3);
      return true;
    case K_TCC: {
      i.cc = bits(w, 15, 12);
      bool data = bits(w, 11, 11) == 0;
      // Bit 11 clear moves a data pair, and bit 16 then adds an address pair. Bit 11 set moves an
      // address pair alone. The form is therefore 1, 3 or 2.
      bool addr = bits(w, 11, 11) == 1 || bits(w, 16, 16) == 1;
      i.form = (data ? 1 : 0) | (addr ? 2 : 0);
      if (data) {
        unsigned p = bits(w, 6, 3);
        static const int src[16] = {R_B, R_A, -1, -1, -1, -1, -1, -1, R_X0, R_X0, R_Y0, R_Y0, R_X1, R_X1, R_Y1, R_Y1};
        if (src[p] < 0) return false;
        i.reg = src[p];
        // The low bit of p picks the destination throughout: 0 is B to A, 1 is A to B, and 9 is X0
        // to B.
        i.acc = p < 2 ? (p == 0 ? 0 : 1) : (p & 1);
      }
      if (addr) {
        i.rn = bits(w, 10, 8);
        i.rn2 = bits(w, 2, 0);
      }
      return true;
    }
    case K_DEC:
    case K_INC:
      i.acc = bits(w, 0, 0);
      return true;
    case K_CLB:
      i.acc2 = bits(w, 1, 1);
      i.acc = bits(w, 0, 0);
      return true;
    case K_EXTRACT_REG:
    case K_EXTRACTU_REG: {
      int r = sss_reg(bits(w, 3, 1));
      if (r < 0) return false;
      i.reg = r;
      i.acc2 = bits(w, 4, 4);
      i.acc = bits(w, 0, 0);
      return true;
    }
    case K_EXTRACT_IMM:
    case K_EXTRACTU_IMM:
      i.acc2 = bits(w, 4, 4);
      i.acc = bits(w, 0, 0);
      return true;
    case K_INSERT_REG:
    case K_INSERT_IMM: {
      // Selectors 2 and 3 give the low parts A0 and B0, where sss_reg gives A1 and B1, so that
      // helper can't serve for this field.
      static const int q[8] = {-1, -1, R_A0, R_B0, R_X0, R_Y0, R_X1, R_Y1};
      if (k == K_INSERT_REG) {
        int r = sss_reg(bits(w, 3, 1));
        if (r < 0) return false;
        i.reg = r;
      }
      int r2 = q[bits(w, 6, 4)];
      if (r2 < 0) return false;
      i.reg2 = r2;
      i.acc = bits(w, 0, 0);
      return true;
    }
    case K_VSL:
      i.field = bits(w, 13, 8);
      i.n = bits(w, 4, 4);
      i.acc2 = bits(w, 16, 16);
      return true;
    case K_PLOCK:
    case K_PUNLOCK:
      i.field = bits(w, 13, 8);
      return true;
    default:
      break;
  }
  // The bit operations and bit branches share one layout, so their form follows from the kind: 72
  // gives (72 - 45) % 5 = 2, the pp form. Kinds without operands, such as K_NOP, also arrive here
  // and pass unchanged.
  if (k >= K_BCHG && k <= K_JSSET + 4) {
    i.form = (k - K_BCHG) % 5;
    i.n = bits(w, 4, 0);
    if (i.form == 4) {
      i.reg = bits(w, 13, 8);
    } else {
      i.field = bits(w, 13, 8);
      i.space = bits(w, 6, 6);
    }
  }
  return true;
}

// Runs after extract, which copies raw register fields without checking that the code names a
// register. It also refuses the one K_DMAC sign mode that has no meaning here.
bool register_refused(const dsp_instruction& i) {
  unsigned k = i.kind;
  if (k >= K_BCHG && k <= K_JSSET + 4 && i.form == 4) return dsp_register_invalid(i.reg);
  switch (k) {
    case K_DO_REG:
    case K_DOR_REG:
    case K_REP_REG:
    case K_MOVEC_EA:
    case K_MOVEC_AA:
    case K_MOVEM_EA:
    case K_MOVEM_AA:
    case K_MOVEP_PP_REG:
    case K_MOVEP_QQ_REG:
    case K_MOVE_DISP_LONG:
    case K_MOVEC_IMM:
    case K_LUA_EA:
    case K_LRA_REG:
    case K_LRA_ABS:
    case K_MOVE_DISP_SHORT:
      return dsp_register_invalid(i.reg);
    case K_MOVEC_REG:
      return dsp_register_invalid(i.reg) || dsp_register_invalid(i.reg2);
    case K_DMAC:
      return i.variant == 1;
    default:
      return false;
  }
}

// Makes encodings that differ just in ignored register bits of mode 110 yield the same field. The
// kind tests matter because an aa, pp or qq field can hold the same bit pattern as plain data. The
// word itself is left as it was.
void normalise_ea(dsp_instruction& i) {
  unsigned k = i.kind;
  bool mode110 = ((i.field >> 3) & 7) == 6;
  if (!mode110) return;
  if (is_jump_ea(k) || is_bitop_ea(k) || is_bitbranch_ea(k) || k == K_DO_EA || k == K_DOR_EA || k == K_REP_EA ||
      k == K_MOVEM_EA || k == K_VSL || k == K_PLOCK || k == K_PUNLOCK) {
    i.field &= 0x38;
  } else if (k == K_MOVEC_EA || k == K_MOVEP_EA_PP || k == K_MOVEP_EA_QQ) {
    // With w set, bit 2 is kept because it tells 0x30 from 0x34; 0x37 becomes 0x34. With w clear,
    // both become 0x30.
    i.field = i.w ? (0x30 | (i.field & 4)) : 0x30;
  } else if (k == K_MOVEP_PP_PEA || k == K_MOVEP_QQ_PEA) {
    i.field = 0x30;
  }
}

}  // namespace

// Points to the first of sixteen buckets in static storage, so the caller must not free it.
const dsp_decode_bucket* dsp_decode_buckets() { return buckets().b; }

// Uses the low byte alone, in four ranges: zero, below 0x40, below 0x80, and the multiplies above.
// Operands that a kind does not use are set to zero, because the defaulted operator== compares all
// fields.
dsp_alu_op dsp_decode_alu(uint32_t word) {
  uint32_t x = word & 0xFF;
  dsp_alu_op op;
  uint8_t d = (x >> 3) & 1;
  op.dst = d;
  if (x == 0) {
    op.dst = 0;
    return op;
  }
  if (x < 0x40) {
    unsigned grp = (x >> 4) & 7, o = x & 7;
    op.src = d ^ 1;
    if (grp == 0) {
      static const uint8_t t[8] = {40, 1, 2, 3, 40, 4, 5, 6};
      op.kind = t[o];
    } else if (grp == 1) {
      static const uint8_t t[8] = {7, 8, 9, 10, 11, 40, 14, 15};
      op.kind = t[o];
      // Bit 3 is part of the opcode here rather than a destination: 0x15 gives kind 13 and 0x1D
      // gives kind 12. That is why dst is cleared for both further down.
      if (o == 5) op.kind = x == 0x1D ? 12 : (x == 0x15 ? 13 : 40);
    } else {
      // Kinds 16..19 are common to both tables and need the register pair to tell X from Y. Kinds
      // 20..27 differ between the tables, so the kind already says which pair is meant and the
      // sources are cleared below.
      static const uint8_t tx[8] = {16, 17, 20, 21, 18, 19, 22, 23};
      static const uint8_t ty[8] = {16, 17, 24, 25, 18, 19, 26, 27};
      op.kind = grp == 2 ? tx[o] : ty[o];
      op.src = grp == 2 ? R_X1 : R_Y1;
      op.src2 = grp == 2 ? R_X0 : R_Y0;
    }
    if (op.kind == 40 || op.kind == 3 || op.kind == 8 || op.kind == 10 || op.kind == 15 ||
        (op.kind >= 20 && op.kind <= 27) || op.kind == 12 || op.kind == 13) {
      if (op.kind < 16) op.src = 0;
      if (op.kind >= 20) {
        op.src = 0;
        op.src2 = 0;
      }
    }
    if (op.kind == 12 || op.kind == 13 || op.kind == 40) {
      op.src = 0;
      op.src2 = 0;
      op.dst = 0;
    }
    return op;
  }
  if (x < 0x80) {
    static const uint8_t jj[4] = {R_X0, R_Y0, R_X1, R_Y1};
    op.src = jj[(x >> 4) & 3];
    // For 0x5B, bits 5..4 select Y0, bit 3 selects B, and the low three bits give kind 28 + 3 =
    // 31.
    op.kind = 28 + (x & 7);
    return op;
  }
  static const uint8_t s1[8] = {R_X0, R_Y0, R_X1, R_Y1, R_X0, R_Y0, R_X1, R_Y1};
  static const uint8_t s2[8] = {R_X0, R_Y0, R_X0, R_Y0, R_Y1, R_X0, R_Y0, R_X1};
  unsigned q = (x >> 4) & 7;
  // For 0xD6, q is 5, so the sources are Y0 and X0, the sign bit is set, and the kind is 36 + 2 =
  // 38 with destination A.
  op.src = s1[q];
  op.src2 = s2[q];
  op.neg = (x >> 2) & 1;
  op.kind = 36 + (x & 3);
  return op;
}

// Takes the parallel instructions first, by range, and looks up what remains in the table. Bits
// above 23 are dropped. A word that fits nowhere, or has a refused operand, comes back as
// K_UNDEFINED.
dsp_instruction dsp_decode(uint32_t word) {
  uint32_t w = word & 0xFFFFFF;
  if (w >= 0x100000) {
    uint32_t d = w >> 20;
    bool xyl_ea = ((w >> 22) & 3) == 1 && ((w >> 14) & 1);
    bool has_ea = d == 1 || xyl_ea;
    uint32_t nw = w;
    // In mode 110 the ignored register bits are cleared so that equivalent words become equal. Bit
    // 10 survives when bit 15 is set, leaving an ea field of 0x30 or 0x34; otherwise the field
    // becomes 0x30.
    if (has_ea && ((nw >> 11) & 7) == 6) {
      if ((nw >> 15) & 1)
        nw &= ~0xB00u;
      else
        nw &= ~(0xF00u | 0x8000u);
    }
    if (xyl_ea) {
      bool lmove = ((nw >> 21) & 1) == 0 && ((nw >> 20) & 1) == 0 && ((nw >> 18) & 1) == 0;
      // Depends on the clearing above, which has already folded 0x35..0x37 into 0x34. A long move
      // has no such form and is undefined; for the others bit 19 carries no meaning and is
      // cleared.
      if (((nw >> 8) & 0x3F) == 0x34) {
        if (lmove) return undefined(w);
        nw &= ~((1u << 19) | (1u << 23));
      }
    }
    if ((nw >> 21) == 1) {
      // Within 0x200000..0x23FFFF a few encodings are legal: 0x2000xx, the two 8K ranges from
      // 0x202000, and words where bits 17..15 and 12..10 are both nonzero. So 0x200100 is
      // undefined.
      bool ok = (nw >> 8) == 0x2000 || (nw >> 13) == 0x101 || (nw >> 13) == 0x102 || (nw >> 18) != 8 ||
                (((nw >> 15) & 7) != 0 && ((nw >> 10) & 7) != 0);
      if (!ok) return undefined(nw);
    }
    dsp_instruction i;
    i.kind = K_PARALLEL;
    uint32_t dd = nw >> 20;
    // Bit 23 gives class 8, and top nibbles 5 to 7 share class 5. dsp_instruction_words relies on
    // these numbers.
    i.move_class = (nw & 0x800000) ? 8 : (dd >= 5 ? 5 : dd);
    i.word = nw;
    i.alu = dsp_decode_alu(nw);
    return i;
  }
  // These parallel words lie below 0x100000, so they must be caught before the table search.
  if ((w & 0x0E4000) == 0x080000) {
    uint32_t nw = w;
    if (((nw >> 11) & 7) == 6) nw &= ~0x700u;
    dsp_instruction i;
    i.kind = K_PARALLEL;
    i.move_class = 0;
    i.word = nw;
    i.alu = dsp_decode_alu(nw);
    return i;
  }
  const dsp_decode_bucket& b = buckets().b[(w >> 16) & 15];
  bool mode110 = ((w >> 11) & 7) == 6;
  bool low_zero = ((w >> 8) & 3) == 0;
  for (unsigned j = 0; j < b.count; ++j) {
    const dsp_decode_row& row = dsp_decode_table[b.rows[j]];
    if ((w & row.mask) != row.pattern) continue;
    if (mode110) {
      // In mode 110 an ea row is accepted just when bits 9..8 are zero and the row allows a long
      // ea. Rows without an ea are exempt, since those bits mean something else to them.
      if (low_zero && row.ea_form && !row.long_ea) continue;
      if (!low_zero && row.ea_form) continue;
    }
    dsp_instruction i;
    // A refused operand ends the search; later rows are not tried.
    if (!extract(row, w, i)) return undefined(w);
    if (register_refused(i)) return undefined(w);
    normalise_ea(i);
    return i;
  }
  return undefined(w);
}

// Expects the result of dsp_decode, since the length depends on the kind, the move class and the
// ea field. The answer is 1 or 2.
unsigned dsp_instruction_words(const dsp_instruction& i) {
  unsigned k = i.kind;
  if (k == K_PARALLEL) {
    uint32_t w = i.word;
    if ((i.move_class == 0 || i.move_class == 1) && ((w >> 11) & 7) == 6) return 2;
    // Bit 14 is included because in these classes bits 13..11 are an ea mode just when it is set.
    if ((i.move_class == 4 || i.move_class == 5) && ((w >> 11) & 15) == 14) return 2;
    return 1;
  }
  // The numbers are dsp_kind values whose second word is unconditional, for example 2 for
  // K_ADD_LONG and 120 for K_MOVE_DISP_LONG. Renumbering the enum means changing this list and the
  // range below it.
  switch (k) {
    case 2:
    case 4:
    case 6:
    case 9:
    case 10:
    case 13:
    case 25:
    case 27:
    case 29:
    case 34:
    case 120:
    case 135:
    case 136:
    case 137:
    case 138:
    case 146:
    case 166:
    case 168:
    case 170:
    case 176:
    case 178:
      return 2;
    default:
      break;
  }
  // Covers the kinds from K_BRCLR to K_DOR_FOREVER, the bit branches and the loops. The K_REP
  // kinds lie outside it and take one word.
  if (k >= 65 && k <= 114) return 2;
  if (is_jump_ea(k) || is_bitop_ea(k) || k == K_MOVEC_EA || k == K_MOVEM_EA || k == K_VSL || k == K_PLOCK ||
      k == K_PUNLOCK || k == K_MOVEP_EA_PP || k == K_MOVEP_EA_QQ || k == K_MOVEP_PP_PEA || k == K_MOVEP_QQ_PEA)
    return ((i.field >> 3) & 7) == 6 ? 2 : 1;
  return 1;
}

}  // namespace dsp
