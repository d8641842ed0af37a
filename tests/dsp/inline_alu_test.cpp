// Inline code of the data-ALU instructions outside parallel moves: programs
// of those instructions mixed with parallel instructions, branches, loops and
// repetitions, run with inline code from the first dispatch (also in short
// blocks), compiled without inline code and single-stepped, must end in the
// same registers, memories, pc and cycle count; edge cases also against
// known results, and programs of the forms the reference interpreter knows
// against it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "dsp_asm.h"
#include "dsp_core_internal.h"
#include "dsp_isa.h"
#include "inline_emit.h"
#include "inline_rig.h"
#include "reference.h"

using namespace dsp;
using namespace dsp_asm;
using namespace inline_rig;

namespace {

// Assembles short DSP programs from the encoders below, runs each from a prepared machine in three
// execution modes and compares the states they end in. Tables of edge cases, address register
// writes and loops add known results, so that an error shared by the modes still shows. The
// generator then supplies random programs and starting machines, compared first between the modes
// and then, restricted to a subset of forms, with a separate reference interpreter. Program words
// are placed from address 0, which lets a vector index serve as a loop end or branch target.
constexpr uint32_t SM = 1u << 20, RM = 1u << 21, S1 = 1u << 11;
// Condition code bits at their positions in SR, so a case can both preset them and name the ones
// it expects.
constexpr uint32_t C = 1, V = 2, Z = 4, N = 8, U = 16, E = 32, L = 64;
// The usual starting SR: both interrupt mask bits set, condition codes clear, no scaling, no
// saturation, and ties rounded to even. Cases OR in what they need.
constexpr uint32_t SR0 = 0xC00300;

// Stepping is the mode the address register test takes as its baseline; the other two go through
// the compiler, with and without inline code.
const how all_modes[] = {how::inline_code, how::compiled, how::stepped};

// Prints each word as six hex digits, so that the message of a failed program holds everything
// needed to rebuild it.
std::string hex(const std::vector<uint32_t>& p) {
  std::string s;
  char buf[16];
  for (uint32_t w : p) {
    snprintf(buf, sizeof buf, "%06x ", w);
    s += buf;
  }
  return s;
}

// ---- encoders of the family --------------------------------------------

uint32_t cmpu(unsigned ggg, unsigned d) { return 0x0C1FF0 | (ggg << 1) | d; }
// xx has six bits, 8 to 13; a larger value would run into the opcode. The operation touches A1
// alone: 0x12FFFFFF345678 AND 0x3F gives 0x1200003F345678.
uint32_t and_imm(uint32_t xx, unsigned d) { return 0x014086 | (xx << 8) | (d << 3); }
uint32_t or_imm(uint32_t xx, unsigned d) { return 0x014082 | (xx << 8) | (d << 3); }
// Returns the first word only. The 24-bit immediate must follow as the next program word, as it
// must after mpyi; extract_imm and insert_imm need a control word there.
uint32_t eor_long(unsigned d) { return 0x0140C3 | (d << 3); }
uint32_t andi_ccr(uint32_t xx) { return 0x0000B9 | (xx << 8); }
uint32_t ori_ccr(uint32_t xx) { return 0x0000F9 | (xx << 8); }
// s is the source accumulator and d the destination, so a shift may read B and write A. The count
// takes six bits, and 56 or more moves out the whole accumulator; the edge cases pin down C and V
// for 56 and 63 separately.
uint32_t asl_imm(unsigned ii, unsigned s, unsigned d) { return 0x0C1D00 | (s << 7) | (ii << 1) | d; }
uint32_t asr_imm(unsigned ii, unsigned s, unsigned d) { return 0x0C1C00 | (s << 7) | (ii << 1) | d; }
uint32_t asl_reg(unsigned sss, unsigned s, unsigned d) { return 0x0C1E40 | (s << 4) | (sss << 1) | d; }
// The count comes from a register. With x0 = 57 a negative accumulator becomes all ones and C ends
// clear, whereas the immediate form with 56 leaves the sign in C.
uint32_t asr_reg(unsigned sss, unsigned s, unsigned d) { return 0x0C1E60 | (s << 4) | (sss << 1) | d; }
// The count must stay below 32: bit 6 is what tells lsl from lsr, so lsl_imm(32, 0) would come out
// as 0x0C1EC0, the word of lsr_imm(0, 0).
uint32_t lsl_imm(unsigned ii, unsigned d) { return 0x0C1E80 | (ii << 1) | d; }
uint32_t lsr_imm(unsigned ii, unsigned d) { return 0x0C1EC0 | (ii << 1) | d; }
uint32_t lsl_reg(unsigned sss, unsigned d) { return 0x0C1E10 | (sss << 1) | d; }
// Only the low five bits of the register count: x0 = 40 shifts by 8, taking A1 from 0xF00000 to
// 0x00F000.
uint32_t lsr_reg(unsigned sss, unsigned d) { return 0x0C1E30 | (sss << 1) | d; }
uint32_t tcc(unsigned cc, unsigned jjjj) { return 0x020000 | (cc << 12) | (jjjj << 3); }
// Bit 16 marks the form that moves an address register along with the accumulator; both moves hang
// on the same condition.
uint32_t tcc_pair(unsigned cc, unsigned jjjj, unsigned from, unsigned to) {
  return 0x030000 | (cc << 12) | (from << 8) | (jjjj << 3) | to;
}
uint32_t tcc_r(unsigned cc, unsigned from, unsigned to) { return 0x020800 | (cc << 12) | (from << 8) | to; }
// One step of a division: the accumulator is shifted left with C entering at bit 0, then the
// divisor is subtracted or added. With A = 0x00400000000000, x0 = 0x400000 and C set, the shift
// gives 0x00800000000001 and the subtraction 0x00400000000001.
uint32_t div(unsigned jj, unsigned d) { return 0x018040 | (jj << 4) | (d << 3); }
// variant: 0 mpy, 1 mpyr, 2 mac, 3 macr
uint32_t mpy_n(unsigned variant, unsigned n, unsigned qq, unsigned d, unsigned k) {
  // Multiplies by 2 to the power -n. With x0 = 1, n = 23 and k = 1 for the minus sign the result
  // is -2, 0xFFFFFFFFFFFFFE, because a fractional product is doubled. Note that qq = 1 is x0 here
  // but qq = 0 is x0 in mpyi.
  return 0x0100C0 | (n << 8) | (qq << 4) | (d << 3) | (k << 2) | variant;
}
// variant: 0 mpyi, 1 mpyri, 2 maci, 3 macri (second word: the immediate)
uint32_t mpyi(unsigned variant, unsigned qq, unsigned d, unsigned k) {
  return 0x0141C0 | (qq << 4) | (d << 3) | (k << 2) | variant;
}
// signs: 0 ss, 2 su, 3 uu
uint32_t dmac(unsigned signs, unsigned qqqq, unsigned d, unsigned k) {
  // The two bits of signs land apart, the upper in bit 8 and the lower in bit 6: su gives 0x012580
  // and uu 0x0125C0. The accumulator is shifted right by 24 with its sign before the product is
  // added, so 0xFF000000000000 plus a zero product leaves 0xFFFFFFFF000000.
  return 0x012480 | ((signs >> 1) << 8) | ((signs & 1) << 6) | (d << 5) | (k << 4) | qqqq;
}
uint32_t mac_su(bool uu, unsigned qqqq, unsigned d, unsigned k) {
  return 0x012680 | (uu << 6) | (d << 5) | (k << 4) | qqqq;
}
// Differs from mac_su in bit 8 alone. Neither form saturates under SM: 0xFFFFFF times itself,
// unsigned, leaves 0x0001FFFFFC000002 although bit 48 is in use.
uint32_t mpy_su(bool uu, unsigned qqqq, unsigned d, unsigned k) {
  return 0x012780 | (uu << 6) | (d << 5) | (k << 4) | qqqq;
}
// The step depends on flags left by an earlier instruction, not on the accumulator itself: E
// shifts right and counts Rn up, U without E shifts left and counts Rn down, and with neither
// nothing moves.
uint32_t norm(unsigned rn, unsigned d) { return 0x01D815 | (rn << 8) | (d << 3); }
// The sign of the count picks the direction: 0xFFFFFE is -2 and shifts left by two, so 0x1000000
// becomes 0x4000000.
uint32_t normf(unsigned sss, unsigned d) { return 0x0C1E20 | (sss << 1) | d; }
// Writes 9 minus the number of leading equal bits into A1, sign-extended into A2. All ones have 56
// such bits, which gives -47, or 0xFFFFD1; an all-zero source is a case of its own and gives 0.
uint32_t clb(unsigned s, unsigned d) { return 0x0C1E00 | (s << 1) | d; }
// Puts the low 12 bits of the register into the top 12 bits of A1: x0 = 0x000ABC turns 0x345678
// into 0xABC678, while A2 and A0 stay.
uint32_t merge(unsigned sss, unsigned d) { return 0x0C1B80 | (sss << 1) | d; }
// sss names the register holding the control word, s2 the accumulator the field is taken from.
// With unsign set the field is zero-extended rather than sign-extended.
uint32_t extract_reg(bool unsign, unsigned sss, unsigned s2, unsigned d) {
  return 0x0C1A00 | (unsign << 7) | (s2 << 4) | (sss << 1) | d;
}
uint32_t extract_imm(bool unsign, unsigned s2, unsigned d) { return 0x0C1800 | (unsign << 7) | (s2 << 4) | d; }
// sss again holds the control word and qqq the bits to insert. A field reaching past bit 55 is cut
// off: width 8 at offset 50 has room for six bits, so 0xFF leaves 0xFC000000000000.
uint32_t insert_reg(unsigned sss, unsigned qqq, unsigned d) { return 0x0C1B00 | (qqq << 4) | (sss << 1) | d; }
uint32_t insert_imm(unsigned qqq, unsigned d) { return 0x0C1900 | (qqq << 4) | d; }
// Width in bits 12 to 17, offset in bits 0 to 5. control(8, 24) picks bits 24 to 31; from
// 0x80000000 that is 0x80, which a signed extract widens to 0xFFFFFFFFFFFF80.
uint32_t control(unsigned width, unsigned offset) { return (width << 12) | offset; }

// sss fields: 2 a1, 3 b1, 4 x0, 5 y0, 6 x1, 7 y1
constexpr unsigned S_A1 = 2, S_X0 = 4, S_Y0 = 5, S_X1 = 6;

// ---- edge cases ----------------------------------------------------------

struct edge_case {
  const char* what;
  std::vector<uint32_t> program;
  // Starting accumulators, 56 bits each, with the extension in the top byte.
  uint64_t a, b;
  uint32_t sr;
  uint32_t x0, x1, y0;
  uint64_t want_a;    // A afterwards
  // Kept narrow where a case is about a few flags; the comparison between the modes still covers
  // the rest.
  uint32_t ccr_mask;  // the CCR bits checked
  // Must lie within ccr_mask, since the result is masked before it is compared.
  uint32_t want_ccr;
};

// Each case runs twice over: first every mode against the known accumulator and flags, then the
// modes against one another for everything the table does not name.
TEST(DspInlineAlu, EdgeCasesInEveryMode) {
  // The largest value that fits without the extension, and so the positive saturation limit.
  const uint64_t MAXP = 0x007FFFFFFFFFFF;
  // Several cases begin with add, inc or dec so that the instruction under test meets flags of a
  // result still to be turned into SR. In the merge case inc overflows to 0x80000000000000 and
  // sets V, L, E and U; merge then clears V and sets N and Z for A1 but must leave L, E and U
  // standing.
  const std::vector<edge_case> cases = {
      {"cmpu x0,a is unsigned",
       {cmpu(4, 0)},
       0x007FFFFF000000,
       0,
       SR0 | V,
       0x800000,
       0,
       0,
       0x007FFFFF000000,
       C | V | Z | N,
       C | N},
      {"cmpu b,a equal in 48 bits",
       {cmpu(0, 0)},
       0xFF123456789ABC,
       0x00123456789ABC,
       SR0 | C,
       0,
       0,
       0,
       0xFF123456789ABC,
       C | V | Z | N,
       Z},
      {"cmpu keeps E and U of the add before it",
       {add_imm(1, 0), cmpu(0, 0)},
       0x7F000000000000,
       0,
       SR0,
       0,
       0,
       0,
       0x7F000001000000,
       E | U | Z | N | C,
       E | U},
      {"and #$3f keeps a2 and a0",
       {and_imm(0x3F, 0)},
       0x12FFFFFF345678,
       0,
       SR0 | V | C,
       0,
       0,
       0,
       0x1200003F345678,
       C | V | Z | N,
       C},
      {"or #$20 sets no sign", {or_imm(0x20, 0)}, 0, 0, SR0 | Z, 0, 0, 0, 0x20000000, Z | N, 0},
      {"eor #xxxx clears a1",
       {eor_long(0), 0x345678},
       0x12345678ABCDEF,
       0,
       SR0 | C | V,
       0,
       0,
       0,
       0x12000000ABCDEF,
       C | V | Z | N,
       C | Z},
      {"andi #$fe,ccr clears a pending carry",
       {dec(0), andi_ccr(0xFE)},
       0,
       0,
       SR0,
       0,
       0,
       0,
       0xFFFFFFFFFFFFFF,
       0xFF,
       N | U},
      {"ori #$01,ccr after a logical result",
       {and_imm(0, 0), ori_ccr(0x01)},
       0x5,
       0,
       SR0 | N,
       0,
       0,
       0,
       0x5,
       C | Z | N,
       C | Z},
      {"asl #1 overflow then saturation",
       {asl_imm(1, 0, 0)},
       0x40000000000000,
       0,
       SR0 | SM,
       0,
       0,
       0,
       0xFF800000000000,
       C | V | L,
       V | L},
      {"asl by a register count of 56 has no overflow",
       {asl_reg(S_X0, 0, 0)},
       0x00000000000001,
       0,
       SR0,
       56,
       0,
       0,
       0,
       C | V | Z,
       C | Z},
      {"asl #56 of a non-zero value overflows",
       {asl_imm(56, 0, 0)},
       0x00000000000002,
       0,
       SR0,
       0,
       0,
       0,
       0,
       C | V | Z | L,
       V | Z | L},
      {"asr b by x0 = 57 spreads the sign",
       {asr_reg(S_X0, 1, 0)},
       0,
       0x80000000000000,
       SR0 | C,
       57,
       0,
       0,
       0xFFFFFFFFFFFFFF,
       C | N,
       N},
      {"asr #56 moves the sign into C",
       {asr_imm(56, 0, 0)},
       0x80000000000000,
       0,
       SR0,
       0,
       0,
       0,
       0xFFFFFFFFFFFFFF,
       C | V | N,
       C | N},
      {"asl #63 of a non-zero value has no overflow", {asl_imm(63, 0, 0)}, 0x2, 0, SR0 | C, 0, 0, 0, 0, C | V | Z, Z},
      {"lsl #24 takes bit 0", {lsl_imm(24, 0)}, 0x00000001000000, 0, SR0, 0, 0, 0, 0, C | Z, C | Z},
      {"lsl #28 takes C from bit 0", {lsl_imm(28, 0)}, 0x00000001000000, 0, SR0, 0, 0, 0, 0, C | Z | N, C | Z},
      {"lsr #25 clears C", {lsr_imm(25, 0)}, 0x00FFFFFF000000, 0, SR0 | C, 0, 0, 0, 0, C | Z | N, Z},
      {"lsr x0 = 40 shifts by 8", {lsr_reg(S_X0, 0)}, 0x00F00000000000, 0, SR0, 40, 0, 0, 0x0000F000000000, C | N, 0},
      {"lsl a1 by itself", {lsl_reg(S_A1, 0)}, 0x00000003000000, 0, SR0, 0, 0, 0, 0x00000018000000, C, 0},
      {"tcc false changes nothing", {tcc(10, 8)}, 0x123, 0, SR0, 0x400000, 0, 0, 0x123, 0xFF, 0},
      {"tcc true from x0 clears a0", {tcc(10, 8)}, 0x123, 0, SR0 | Z, 0x800000, 0, 0, 0xFF800000000000, 0xFF, Z},
      {"div keeps N, Z, E, U of the add before it",
       {add_imm(1, 0), div(0, 0)},
       0x00200000000000,
       0,
       SR0,
       0x400000,
       0,
       0,
       0x00000002000000,
       Z | N | E | U,
       U},
      {"div never saturates",
       {div(0, 0)},
       0x00400000000000,
       0,
       SR0 | SM | C,
       0x400000,
       0,
       0,
       0x00400000000001,
       C | V,
       C},
      {"norm shifts left and steps r0 down",
       {norm(0, 0)},
       0x00100000000000,
       0,
       SR0 | U,
       0,
       0,
       0,
       0x00200000000000,
       V | Z,
       0},
      {"norm with E shifts right", {norm(0, 0)}, 0x01000000000000, 0, SR0 | E, 0, 0, 0, 0x00800000000000, V, 0},
      {"normf by -2 shifts left",
       {normf(S_Y0, 0)},
       0x00000001000000,
       0,
       SR0,
       0,
       0,
       0xFFFFFE,
       0x00000004000000,
       0xFF,
       U},
      {"normf by $800000 does not shift",
       {normf(S_X0, 0)},
       0x00000001000000,
       0,
       SR0,
       0x800000,
       0,
       0,
       0x00000001000000,
       V | N,
       0},
      {"normf left by 60 overflows",
       {normf(S_X0, 0)},
       0x00000000000003,
       0,
       SR0,
       0x1000000 - 60,
       0,
       0,
       0,
       V | L | Z,
       V | L | Z},
      {"clb of all ones", {clb(0, 0)}, 0xFFFFFFFFFFFFFF, 0, SR0, 0, 0, 0, 0xFFFFFFD1000000, N | Z | V, N},
      {"clb of zero", {clb(1, 0)}, 0x5, 0, SR0 | N, 0, 0, 0, 0, N | Z, Z},
      {"merge x0,a", {merge(S_X0, 0)}, 0x12345678ABCDEF, 0, SR0, 0x000ABC, 0, 0, 0x12ABC678ABCDEF, N | Z, N},
      {"merge after an overflow keeps L, E and U",
       {inc(0), merge(S_X0, 0)},
       0x7FFFFFFFFFFFFF,
       0,
       SR0,
       0,
       0,
       0,
       0x80000000000000,
       V | L | E | U | N | Z,
       L | E | U | Z},
      {"extract of a negative field",
       {extract_imm(false, 0, 0), control(8, 24)},
       0x000080000000,
       0,
       SR0 | C | V,
       0,
       0,
       0,
       0xFFFFFFFFFFFF80,
       C | V | N,
       N},
      {"extract by register, width 0",
       {extract_reg(false, S_X0, 0, 0)},
       0xFFFFFF,
       0,
       SR0,
       control(0, 3),
       0,
       0,
       0,
       Z | N,
       Z},
      {"extractu width 8 at offset 52",
       {extract_imm(true, 1, 0), control(8, 52)},
       0,
       0xAB000000000000,
       SR0,
       0,
       0,
       0,
       0xA,
       0,
       0},
      {"insert x0 at offset 50",
       {insert_reg(S_X1, 4, 0)},
       0,
       0,
       SR0,
       0xFF,
       control(8, 50),
       0,
       0xFC000000000000,
       N | E,
       N | E},
      {"insert width 0 clears C and V",
       {insert_imm(4, 0), control(0, 0)},
       0x123,
       0,
       SR0 | C | V,
       0x55,
       0,
       0,
       0x123,
       C | V,
       0},
      {"mpy -x0,#23", {mpy_n(0, 23, 1, 0, 1)}, 0, 0, SR0, 1, 0, 0, 0xFFFFFFFFFFFFFE, N, N},
      {"macr ties to even", {mpy_n(3, 1, 1, 0, 0)}, 0x00000001800000, 0, SR0, 0, 0, 0, 0x00000002000000, 0, 0},
      {"macr rounds up with RM",
       {mpy_n(3, 1, 1, 0, 0)},
       0x00000002800000,
       0,
       SR0 | RM,
       0,
       0,
       0,
       0x00000003000000,
       0,
       0},
      {"mpyi -1 * -1 saturates", {mpyi(0, 0, 0, 0), 0x800000}, 0, 0, SR0 | SM, 0x800000, 0, 0, MAXP, V | L, V | L},
      {"macri saturates and clears a0",
       {mpyi(3, 0, 0, 0), 0x400000},
       MAXP,
       0,
       SR0 | SM,
       0x400000,
       0,
       0,
       0x007FFFFF000000,
       V | L,
       V | L},
      {"maci without overflow",
       {mpyi(2, 0, 0, 0), 0x7FFFFF},
       0x7F000000000000,
       0,
       SR0 | V,
       0x7FFFFF,
       0,
       0,
       0x7F000000000000 + 0x7FFFFE000002,
       V | C,
       0},
      {"maci overflow sets V and L",
       {mpyi(2, 0, 0, 0), 0x7FFFFF},
       0x7FFFFFFFFFFFFF,
       0,
       SR0,
       0x7FFFFF,
       0,
       0,
       0x807FFFFE000001,
       V | L | C,
       V | L},
      {"dmac shifts the accumulator", {dmac(0, 0, 0, 0)}, 0xFF000000000000, 0, SR0, 0, 0, 0, 0xFFFFFFFF000000, 0, 0},
      {"mpy uu is unsigned and never saturates",
       {mpy_su(true, 0, 0, 0)},
       0,
       0,
       SR0 | SM,
       0xFFFFFF,
       0,
       0,
       0x0001FFFFFC000002,
       V | L,
       0},
      {"mac su never saturates",
       {mac_su(false, 0, 0, 0)},
       MAXP,
       0,
       SR0 | SM,
       0x7FFFFF,
       0,
       0,
       0x0000FFFFFE000001,
       V | L | E,
       E},
  };
  for (const edge_case& t : cases) {
    for (size_t k = 0; k < t.program.size(); ++k) {
      dsp_instruction i = dsp_decode(t.program[k]);
      // Without this check a case could pass through the ordinary routine and tell nothing about
      // inline code. The three exempted kinds serve here only to prepare flags.
      if (i.kind != K_ADD_IMM && i.kind != K_INC && i.kind != K_DEC)
        EXPECT_TRUE(inline_emitter::supported(i)) << t.what << ": word " << k << " has no inline form";
      // Steps over the second word of a two-word instruction, which is data and must not be
      // decoded as an opcode.
      k += dsp_instruction_words(i) - 1;
    }
    machine m;
    m.set_acc(0, t.a);
    m.set_acc(1, t.b);
    m.regs[R_SR] = t.sr;
    m.regs[R_X0] = t.x0;
    m.regs[R_X1] = t.x1;
    m.regs[R_Y0] = t.y0;
    // Gives NORM a pointer away from zero to step. Its final value is not in the table, so only
    // the agreement check covers it.
    m.regs[R_R0] = 0x10;
    for (how mode : all_modes) {
      outcome o = run(t.program, m, mode);
      EXPECT_EQ(o.acc(0), t.want_a) << t.what << " mode " << int(mode);
      EXPECT_EQ(o.st.regs[R_SR] & t.ccr_mask, t.want_ccr) << t.what << " mode " << int(mode);
    }
    expect_agreement(t.program, m, t.what);
  }
}

// Register side effects: NORM steps Rn (plain 24-bit arithmetic, whatever
// Mn is) and Tcc moves an address register; the moves after them address
// memory through the new values. X is split into two arrays with a marker behind the
// first: a block that took such a register to stay inside the first array
// (as it may for registers only its own updates change) would read it.
TEST(DspInlineAlu, AddressRegistersWrittenByTheFamily) {
  struct address_case {
    const char* what;
    uint32_t first;  // the instruction that writes R2
    uint32_t sr;
    uint32_t r2_after;  // R2 as the instruction leaves it
  };
  // A modulo buffer of 16 words on R2, which only the instruction under
  // test takes out of the first array; R3 holds 0x180, R2 starts at 0xFF.
  const address_case cases[] = {
      {"norm with E steps r2 up", norm(2, 0), SR0 | E, 0x100},
      {"norm without E or U leaves r2", norm(2, 0), SR0, 0xFF},
      {"norm with U steps r2 down", norm(2, 0), SR0 | U, 0xFE},
      {"tcc r3,r2", tcc_r(0, 3, 2), SR0, 0x180},
      {"tcc x0,a r3,r2", tcc_pair(0, 8, 3, 2), SR0, 0x180},
      {"tcc false keeps r2", tcc_r(8, 3, 2), SR0, 0xFF},
  };
  for (const address_case& k : cases) {
    machine m;
    m.regs[R_R0 + 2] = 0xFF;
    // Modulo 16 puts 0xFF at the top of its buffer. Left alone, R2 reads word 0xFF, then 0xF0, and
    // ends at 0xF1; stepped up by NORM to 0x100, it reads 0x100 and 0x101 and ends at 0x102.
    m.regs[R_M0 + 2] = 0xF;
    m.regs[R_R0 + 3] = 0x180;
    m.regs[R_SR] = k.sr;
    // The same accumulator serves all cases, since NORM goes by the flags in SR that each case
    // sets itself.
    m.set_acc(0, 0x01000000000000);
    for (uint32_t i = 0; i < 0x100; ++i) m.x[i] = i;
    // first ; move x:(r2)+,x0 ; move x:(r2)+,x1 ; jmp to the STOP (the
    // block holds no routine)
    const std::vector<uint32_t> program = {k.first, mem_move(0, true, R_X0, ea_post_inc(2)),
                                           mem_move(0, true, R_X1, ea_post_inc(2)), jmp(4)};
    // Stepping is checked against the known values first, then used as the yardstick for the two
    // compiled modes, cycle count included.
    outcome want = run(program, m, how::stepped, layout::split_x_marker);
    ASSERT_EQ(want.st.run_state, 2u) << k.what;
    // Valid only for the 16-word modulus set above: it keeps the upper bits and wraps the low
    // four, so 0xFF goes to 0xF0.
    auto wrapped = [](uint32_t r) { return (r & ~0xFu) | ((r + 1) & 0xF); };  // the modulo step
    // Word A of X holds A, in both arrays.
    EXPECT_EQ(want.st.regs[R_X0], k.r2_after) << k.what;
    EXPECT_EQ(want.st.regs[R_X1], wrapped(k.r2_after)) << k.what;
    EXPECT_EQ(want.st.regs[R_R0 + 2], wrapped(wrapped(k.r2_after))) << k.what;
    for (how mode : {how::inline_code, how::compiled}) {
      outcome got = run(program, m, mode, layout::split_x_marker);
      for (int r = 0; r < 64; ++r)
        EXPECT_EQ(got.st.regs[r], want.st.regs[r]) << k.what << " mode " << int(mode) << " register " << r;
      EXPECT_EQ(got.st.cycle_count, want.st.cycle_count) << k.what << " mode " << int(mode);
    }
  }
}

// Hardware loops and repetitions of inline code: division by DIV,
// normalisation by NORM (each pass reads the condition codes the pass
// before left), and a multiply-accumulate loop with a bit-field step.
TEST(DspInlineAlu, LoopsOfTheFamily) {
  // In the programs the word after a DO is the address of the last word of the loop body. With one
  // word before it, the DO takes addresses 1 and 2 and a single DIV sits at 3, hence the 3.
  struct loop_case {
    const char* what;
    std::vector<uint32_t> program;
    uint64_t a;
    uint32_t x0, y0, sr;
    // When false, the last two fields are ignored and the program is only compared between the
    // modes.
    bool check;  // the results below are known
    uint64_t want_a;
    uint32_t want_r1;
  };
  // NORM reads E and U, which are clear in SR0. Without this test of A first, the first NORM would
  // see neither flag and shift nothing.
  const uint32_t tst_a = alu_only(0x03);
  // -30 as a 24-bit register holds it, 0xFFFFE2. The top bit of 0x12345 is bit 16, and 30 shifts
  // bring it to bit 46; U is then clear, so the ten passes left over change neither A nor R1.
  const uint32_t minus30 = 0x1000000 - 30;
  // In the saturating repetition 0.5 plus nearly 1 goes over the limit in the first pass. The
  // following passes start from the limit and return to it, so A ends at 0x007FFFFF000000 with A0
  // cleared by the rounding.
  const loop_case cases[] = {
      // 0.25 / 0.5: the quotient 0.5 in A0; A1 holds the remainder before
      // its correction (-0.5: the last step subtracted the divisor once more).
      {"do #24 div",
       {andi_ccr(0xFE), do_imm(24), 3, div(0, 0)},
       0x00200000000000,
       0x400000,
       0,
       SR0,
       true,
       0xFFC00000400000,
       0},
      {"rep #24 div",
       {andi_ccr(0xFE), rep_imm(24), div(0, 0)},
       0x00200000000000,
       0x400000,
       0,
       SR0,
       true,
       0xFFC00000400000,
       0},
      // 0x12345 takes 30 left shifts to normalise; R1 counts them down.
      {"do #40 norm, tst",
       {tst_a, do_imm(40), 4, norm(1, 0), tst_a},
       0x12345,
       0,
       0,
       SR0,
       true,
       0x48D140000000,
       minus30},
      {"rep #40 norm", {tst_a, rep_imm(40), norm(1, 0)}, 0x12345, 0, 0, SR0, true, 0x48D140000000, minus30},
      {"mixed loop",
       {do_imm(5), 7, mpyi(3, 1, 0, 1), 0x7FFF00, extract_imm(true, 0, 1), control(20, 28), mac_su(false, 1, 0, 0),
        lsl_imm(3, 1)},
       1,
       0x123456,
       0x654321,
       SR0 | SM | RM,
       false,
       0,
       0},
      {"rep of a saturating macri",
       {rep_imm(7), mpyi(3, 0, 0, 0), 0x7FFFFF},
       0x00400000000000,
       0x7FFFFF,
       0,
       SR0 | SM,
       true,
       0x007FFFFF000000,
       0},
  };
  for (const loop_case& k : cases) {
    machine m;
    m.set_acc(0, k.a);
    m.regs[R_X0] = k.x0;
    m.regs[R_Y0] = k.y0;
    m.regs[R_SR] = k.sr;
    expect_agreement(k.program, m, k.what);
    // The modes have agreed by now, so checking one of them against the known result is enough.
    if (!k.check) continue;
    outcome o = run(k.program, m, how::inline_code);
    EXPECT_EQ(o.acc(0), k.want_a) << k.what;
    EXPECT_EQ(o.st.regs[R_R0 + 1], k.want_r1) << k.what;
  }
}

// What stays with the routines: ANDI and ORI on MR (the scaling mode and
// the interrupt mask), on OMR and on EOM. Inline code around them must see
// the mode they leave: rounding and E/U follow the scaling they set.
TEST(DspInlineAlu, RoutineForms) {
  // The low byte selects the operation and its target register, and the operand goes into bits 8
  // to 15.
  const uint32_t andi_mr = 0x0000B8, andi_omr = 0x0000BA, andi_eom = 0x0000BB;
  const uint32_t ori_mr = 0x0000F8, ori_omr = 0x0000FA, ori_eom = 0x0000FB;
  for (uint32_t w : {andi_mr, andi_omr, andi_eom, ori_mr, ori_omr, ori_eom}) {
    // The operand 0x04 is arbitrary here; the point is that the target register alone rules out an
    // inline form.
    dsp_instruction i = dsp_decode(w | 0x0400);
    ASSERT_TRUE(i.kind == K_ANDI || i.kind == K_ORI) << std::hex << w;
    EXPECT_FALSE(inline_emitter::supported(i)) << std::hex << w;
  }
  // With x0 = 0x5A5A5A this gives A1 = 0x2D2D2D. Scaled down, the lowest bit of A1 is itself the
  // tie and rounds to even, 0x2D2D2C, so a block that kept the old mode would show a different
  // result.
  const uint32_t mpyr_x0_a = mpy_n(1, 1, 1, 0, 0);  // mpyr x0,#1,a
  // In the second program the loop ends at address 4, before the ANDI that clears the mode. The
  // first ASL therefore runs unscaled and the ones in passes two and three run scaled up, through
  // the same code.
  const std::vector<uint32_t> programs[] = {
      // mpyr ; ori #$04,mr (scale down) ; mpyr ; asl #1 ; andi #$fb,mr ; mpyr
      {mpyr_x0_a, ori_mr | 0x0400, mpyr_x0_a, asl_imm(1, 0, 1), andi_mr | 0xFB00, mpyr_x0_a},
      // ori #$08,mr (scale up) inside a loop of inline code
      {do_imm(3), 4, asl_imm(2, 0, 0), ori_mr | 0x0800, mpyr_x0_a, andi_mr | 0xF700, clb(0, 1)},
      {ori_omr | 0x0100, cmpu(4, 0), andi_omr | 0xFE00, div(0, 0), ori_eom | 0x0200, merge(S_X0, 1), andi_eom | 0},
  };
  machine m;
  m.set_acc(0, 0x00300000C00000);
  m.set_acc(1, 0x00123456789ABC);
  m.regs[R_X0] = 0x5A5A5A;
  for (const auto& p : programs) expect_agreement(p, m, hex(p));
}

// ---- random programs ---------------------------------------------------

struct generator {
  std::mt19937 rng;
  // Only the forms the reference interpreter knows, and no loops.
  bool reference_subset = false;
  explicit generator(uint32_t seed) : rng(seed) {}
  // A number from 0 to n - 1; n must not be 0, since n - 1 would wrap. Calls within one argument
  // list may be evaluated in either order, so a seed can give other programs under another
  // compiler.
  uint32_t u(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  // Draws 2 to 7, the registers a1 to y1 of the sss field.
  unsigned sss() { return 2 + u(6); }
  // Draws from the listed codes only; 2 to 7 are never produced.
  unsigned tcc_pair_code() {
    static const unsigned jjjj[] = {0, 1, 8, 9, 10, 11, 12, 13, 14, 15};
    return jjjj[u(10)];
  }
  uint32_t control_word() {
    static const unsigned edges[] = {0, 1, 23, 24, 47, 55, 56, 63};
    // Half the widths and offsets come from the edges of a 24-bit word and of the accumulator,
    // where fields are empty, cut off or reach the sign.
    unsigned w = u(2) ? edges[u(8)] : u(64), o = u(2) ? edges[u(8)] : u(64);
    return (u(64) << 18) | (w << 12) | (u(64) << 6) | o;  // the other bits are ignored
  }
  // AND, OR and EOR with a 6-bit or a 24-bit immediate.
  void logic_immediate(std::vector<uint32_t>& p) {
    // The low opcode bits of AND, OR and EOR, shared by the short and the long form.
    static const uint32_t ops[] = {6, 2, 3};
    uint32_t op = ops[u(3)], d = u(2) << 3;
    if (u(2)) {
      p.push_back(0x014080 | (u(64) << 8) | d | op);
    } else {
      p.push_back(0x0140C0 | d | op);
      p.push_back(u(0x1000000));
    }
  }
  // Every branch appends whole instructions, second word included, so a caller can wrap the result
  // in a loop or branch without knowing its length.
  void reference_family(std::vector<uint32_t>& p) {
    switch (u(5)) {
      case 0:
        logic_immediate(p);
        return;
      case 1:
        p.push_back(mpy_n(u(4), u(32), u(4), u(2), u(2)));
        return;
      case 2:
        p.push_back(mpyi(u(4), u(4), u(2), u(2)));
        p.push_back(u(0x1000000));
        return;
      case 3:
        p.push_back(u(2) ? asl_imm(u(64), u(2), u(2)) : asr_imm(u(64), u(2), u(2)));
        return;
      default:
        p.push_back(tcc(u(16), tcc_pair_code()));
        return;
    }
  }
  // Appends one instruction of any form under test. DIV and NORM fill two cases each and so come
  // up twice as often.
  void family(std::vector<uint32_t>& p) {
    if (reference_subset) return reference_family(p);
    switch (u(26)) {
      case 0:
        // Four times in five a register, otherwise code 0, the other accumulator.
        p.push_back(cmpu(u(5) ? 4 + u(4) : 0, u(2)));
        return;
      case 1:
        logic_immediate(p);
        return;
      case 2:
        p.push_back(u(2) ? andi_ccr(u(256)) : ori_ccr(u(256)));
        return;
      case 3:
        p.push_back(asl_imm(u(64), u(2), u(2)));
        return;
      case 4:
        p.push_back(asr_imm(u(64), u(2), u(2)));
        return;
      case 5:
        p.push_back(asl_reg(sss(), u(2), u(2)));
        return;
      case 6:
        p.push_back(asr_reg(sss(), u(2), u(2)));
        return;
      case 7:
        p.push_back(lsl_imm(u(32), u(2)));
        return;
      case 8:
        p.push_back(lsr_imm(u(32), u(2)));
        return;
      case 9:
        p.push_back(u(2) ? lsl_reg(sss(), u(2)) : lsr_reg(sss(), u(2)));
        return;
      case 10: {
        unsigned pick = u(3);
        if (pick == 0)
          p.push_back(tcc(u(16), tcc_pair_code()));
        else if (pick == 1)
          p.push_back(tcc_pair(u(16), tcc_pair_code(), u(8), u(8)));
        else
          p.push_back(tcc_r(u(16), u(8), u(8)));
        return;
      }
      case 11:
      case 12:
        p.push_back(div(u(4), u(2)));
        return;
      case 13:
        p.push_back(mpy_n(u(4), u(32), u(4), u(2), u(2)));
        return;
      case 14:
        p.push_back(mpyi(u(4), u(4), u(2), u(2)));
        p.push_back(u(0x1000000));
        return;
      case 15: {
        // 1 is left out because dmac defines only 0, 2 and 3.
        static const unsigned signs[] = {0, 2, 3};
        p.push_back(dmac(signs[u(3)], u(16), u(2), u(2)));
        return;
      }
      case 16:
        p.push_back(u(2) ? mac_su(u(2), u(16), u(2), u(2)) : mpy_su(u(2), u(16), u(2), u(2)));
        return;
      case 17:
      case 18:
        p.push_back(norm(u(8), u(2)));
        return;
      case 19:
        p.push_back(normf(sss(), u(2)));
        return;
      case 20:
        p.push_back(clb(u(2), u(2)));
        return;
      case 21:
        p.push_back(merge(sss(), u(2)));
        return;
      case 22:
        p.push_back(extract_reg(u(2), sss(), u(2), u(2)));
        return;
      case 23:
        p.push_back(extract_imm(u(2), u(2), u(2)));
        p.push_back(control_word());
        return;
      case 24:
        p.push_back(insert_reg(sss(), 2 + u(6), u(2)));
        return;
      default:
        p.push_back(insert_imm(2 + u(6), u(2)));
        p.push_back(control_word());
        return;
    }
  }
  unsigned data_reg() {
    static const unsigned r[] = {R_X0, R_X1, R_Y0, R_Y1, R_A, R_B, R_A1, R_B1, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26};
    return r[u(sizeof r / sizeof r[0])];
  }
  uint32_t alu() {
    uint32_t b;
    // Draws again until the byte is none of the three excluded values, so it may use up more than
    // one number.
    do b = u(256);
    while (b == 0x04 || b == 0x08 || b == 0x0C);
    return b;
  }
  // Mode in bits 3 to 5, register in bits 0 to 2. Mode 6 is never drawn, and every move built on
  // this is pushed as one word.
  unsigned ea() {
    static const unsigned m[] = {0, 1, 2, 3, 4, 5, 7};
    return (m[u(7)] << 3) | u(8);
  }
  void parallel(std::vector<uint32_t>& p) {
    switch (u(6)) {
      case 0:
        p.push_back(alu_only(alu()));
        return;
      case 1:
        p.push_back(imm_move(u(256), data_reg(), alu()));
        return;
      case 2:
        p.push_back(reg_move(data_reg(), data_reg(), alu()));
        return;
      case 3:
      case 4:
        p.push_back(mem_move(u(2), u(2), data_reg(), ea(), alu()));
        return;
      default:  // X:Y
        p.push_back(0x800000 | (u(2) << 22) | (u(4) << 20) | (u(4) << 18) | (u(4) << 16) | (u(2) << 15) | (u(4) << 13) |
                    (u(4) << 11) | (u(8) << 8) | alu());
        return;
    }
  }
  // Out of 24 draws one is a mode change, seven are parallel instructions and sixteen come from
  // the family. For the reference subset the first becomes a parallel instruction too.
  void any(std::vector<uint32_t>& p) {
    unsigned pick = u(24);
    if (pick == 0 && !reference_subset) {
      // A routine that may change the modes inline code assumes: the block
      // then guards each run of inline code on its own. ANDI #$F3,MR
      // clears the scaling mode, ORI #$00,MR keeps MR, ORI #$04,MR scales.
      static const uint32_t mode_writes[] = {0x00F3B8, 0x0000F8, 0x0004F8};
      p.push_back(mode_writes[u(3)]);
    } else if (pick < 8) {
      parallel(p);
    } else {
      family(p);
    }
  }
  // Runs of instructions, some of them as the body of a DO loop, repeated
  // by REP, or the arm that a forward branch skips.
  std::vector<uint32_t> program() {
    std::vector<uint32_t> p;
    // A minimum length: the last piece may run past it. A piece starts at word 25 at the latest
    // and adds at most 17 words, so a program has no more than 42.
    unsigned n = 3 + u(24);
    while (p.size() < n) {
      // Starting from 1 keeps DO loops out of the reference subset; a draw of 2 then falls through
      // to a plain instruction, which keeps REP out as well.
      unsigned pick = reference_subset ? 1 + u(11) : u(12);
      if (pick == 0) {
        size_t at = p.size();
        p.push_back(do_imm(1 + u(4)));
        p.push_back(0);
        for (unsigned k = 1 + u(5); k > 0; --k) {
          if (u(6) == 0) p.push_back(rep_imm(u(6)));
          any(p);
        }
        // Filled in once the body is complete, since its length is not known earlier. A DO at
        // words 5 and 6 with a body at 7 to 9 gets the end address 9.
        p[at + 1] = static_cast<uint32_t>(p.size() - 1);
      } else if (pick == 1) {
        size_t at = p.size();
        p.push_back(0);
        for (unsigned k = 1 + u(3); k > 0; --k) any(p);
        // The distance counts from the branch itself: at word 4, with an arm at 5 and 6, it is 3
        // and leads to 7. Branches only go forward, so they cannot form an endless loop.
        p[at] = bcc_short(u(16), static_cast<int32_t>(p.size() - at));
      } else if (pick == 2 && !reference_subset) {
        // One time in eight the count is zero, otherwise 1 to 30.
        p.push_back(rep_imm(u(8) ? 1 + u(30) : 0));
        family(p);
      } else {
        any(p);
      }
    }
    return p;
  }
  uint64_t acc_value() {
    static const uint64_t notable[] = {0,
                                       1,
                                       0x007FFFFFFFFFFF,
                                       0xFF800000000000,
                                       0x80000000000000,
                                       0xFFFFFFFFFFFFFF,
                                       0x40000000000000,
                                       0x00400000000000,
                                       0x00000000800000,
                                       0x00000001800000};
    if (u(3) == 0) return notable[u(10)];
    // Joins 24, 24 and 8 random bits into 56. Left like this, the extension rarely matches bit 47,
    // so E would be set nearly always; the next line evens that out.
    uint64_t v = (uint64_t(u(0x1000000)) << 32 | u(0x1000000) << 8 | u(256)) & 0xFFFFFFFFFFFFFF;
    if (u(2)) v = (v & 0xFFFFFFFFFFFF) | (v & (1ull << 47) ? 0xFF000000000000 : 0);  // a sign-extended value
    return v;
  }
  machine start() {
    machine m;
    m.set_acc(0, acc_value());
    m.set_acc(1, acc_value());
    for (unsigned r : {R_X0, R_X1, R_Y0, R_Y1}) {
      // Besides the extremes this holds shift counts: 24 and 56, and 0xFFFFC8, which is -56.
      static const uint32_t notable[] = {0, 1, 0x800000, 0x7FFFFF, 0xFFFFFF, 0x400000, 24, 56, 0xFFFFC8};
      m.regs[r] = u(3) == 0 ? notable[u(9)] : u(0x1000000);
    }
    for (int i = 0; i < 8; ++i) {
      m.regs[R_R0 + i] = u(0x80);
      // Three times in four a step of 0 to 7, otherwise -1 to -4 as a 24-bit value.
      m.regs[R_N0 + i] = u(4) ? u(8) : 0x1000000 - 1 - u(4);
      uint32_t pick = u(8);
      // Mostly linear addressing, otherwise buffers of 16, 10 or 64 words.
      m.regs[R_M0 + i] = pick < 5 ? 0xFFFFFF : pick == 5 ? 0xF : pick == 6 ? 9 : 0x3F;
    }
    // Saturation and rounding modes in half the programs each; scaling
    // (which inline code leaves to the routines) in a few.
    m.regs[R_SR] = SR0 | u(256) | (u(2) ? SM : 0) | (u(2) ? RM : 0) | (u(16) == 0 ? S1 : 0);
    for (auto& v : m.x) v = u(0x1000000);
    for (auto& v : m.y) v = u(0x1000000);
    return m;
  }
};

TEST(DspInlineAlu, RandomProgramsAgreeInEveryMode) {
  generator g(20261231);
  unsigned compared = 0;
  for (int k = 0; k < 1000; ++k) {
    std::vector<uint32_t> p = g.program();
    // Drawn before the program is judged, so a skipped program uses up its numbers too and later
    // ones do not shift when the filter changes.
    machine m = g.start();
    if (!program_defined(p)) continue;
    expect_agreement(p, m, "program " + std::to_string(k) + ": " + hex(p));
    // Stops at the first program that fails, which keeps the log down to one case.
    if (testing::Test::HasFailure()) return;
    ++compared;
  }
  // Guards against a filter that rejects so many programs that the test passes with little
  // compared.
  EXPECT_GT(compared, 900u);
}

// Programs of the forms the reference interpreter knows: every mode ends
// where the reference does.
TEST(DspInlineAlu, RandomProgramsAgreeWithTheReference) {
  generator g(4096);
  // Has to be set before the first program is drawn, because program, any and family all consult
  // it.
  g.reference_subset = true;
  unsigned compared = 0;
  for (int k = 0; k < 600; ++k) {
    std::vector<uint32_t> p = g.program();
    machine m = g.start();
    if (!program_defined(p)) continue;
    ref_dsp ref(0x100);
    // Registers, both data memories and the program are copied, so the reference starts from the
    // very state the modes get.
    std::copy(std::begin(m.regs), std::end(m.regs), ref.regs);
    ref.x = m.x;
    ref.y = m.y;
    std::copy(p.begin(), p.end(), ref.p.begin());
    ref.p[p.size()] = stop;
    // A program the reference does not finish gives nothing to compare with and is skipped; the
    // count at the end limits how often that may happen.
    if (!ref.run(1000)) continue;
    std::string what = "program " + std::to_string(k) + ": " + hex(p);
    for (how mode : all_modes) {
      outcome got = run(p, m, mode);
      std::string where = what + " mode " + std::to_string(int(mode));
      // ASSERT leaves the test at the first difference, as the remaining comparisons would mostly
      // repeat it.
      for (int r = 0; r < 64; ++r) ASSERT_EQ(got.st.regs[r], ref.regs[r]) << where << " register " << r;
      ASSERT_EQ(got.x, ref.x) << where;
      ASSERT_EQ(got.y, ref.y) << where;
      ASSERT_EQ(got.st.pc, ref.pc) << where;
      ASSERT_EQ(got.st.cycle_count, ref.cycles) << where;
    }
    ++compared;
  }
  EXPECT_GT(compared, 300u) << compared;
}

}  // namespace
