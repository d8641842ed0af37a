// Inline code of bit manipulation, moves and address computation: programs
// of these instructions mixed with parallel instructions, run as inline code
// from the first dispatch, compiled without inline code and single-stepped,
// must end in the same registers, memories, pc and cycle count; a table of
// edge cases also checks the values the instructions must give.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dsp_asm.h"
#include "dsp_core_internal.h"
#include "dsp_isa.h"
#include "inline_families.h"
#include "inline_rig.h"

using namespace dsp;
using namespace inline_rig;

namespace {

// Encoders of the forms under test.
namespace enc {
// The order matters: the enumerators index the base tables in bit_ea and bit_reg.
enum bit_op { clr, set, chg, tst };
// Takes a six-bit effective address and a bit number up to 31. The number fills the five low bits,
// so 24 to 31, which lie outside a 24-bit word, can be encoded without touching bit 5, which tells
// clr from set and chg from tst. bit_ea(set, 0, ea(3, 0), 0) gives 0x0A5820.
uint32_t bit_ea(bit_op o, unsigned space, unsigned ea, unsigned n) {
  static const uint32_t base[4] = {0x0A4000, 0x0A4020, 0x0B4000, 0x0B4020};
  return base[o] | (ea << 8) | (space << 6) | n;
}
// The short absolute form differs from the effective address form only in bit 14. An address below
// 64 stays under that bit after the shift by 8, so the subtraction clears bit 14 and nothing else.
uint32_t bit_aa(bit_op o, unsigned space, unsigned aa, unsigned n) { return bit_ea(o, space, aa, n) - 0x4000; }
uint32_t bit_reg(bit_op o, unsigned reg, unsigned n) {
  static const uint32_t base[4] = {0x0AC040, 0x0AC060, 0x0BC040, 0x0BC060};
  return base[o] | (reg << 8) | n;
}
// move X/Y:(Rn+xxx) with a 7-bit displacement, register code 4-15
uint32_t move_short(unsigned space, bool load, unsigned reg, unsigned rn, int disp) {
  // Keeps the seven-bit two's complement form, so -64 becomes 0x40 and -1 becomes 0x7F.
  uint32_t d = static_cast<uint32_t>(disp) & 0x7F;
  // The displacement is split: its upper six bits go to bits 11 to 16 and its lowest bit to bit 6.
  // For -64 that is 0x20 << 11 = 0x10000 with bit 6 clear. The register has only four bits because
  // bit 4 holds the direction, so a code above 15 would corrupt the word.
  return 0x020080 | ((d >> 1) << 11) | ((d & 1) << 6) | (rn << 8) | (space << 5) | (load << 4) | reg;
}
// move X/Y:(Rn+xxxx), displacement in the second word
uint32_t move_long(unsigned space, bool load, unsigned reg, unsigned rn) {
  // The register field has six bits here, so accumulator parts, address registers and control
  // registers fit too. The caller must push the displacement as the next word.
  return 0x0A7080 | (space << 16) | (rn << 8) | (load << 6) | reg;
}
// Bit 5 is already part of the base, so reg has to be a code that contains it, as the control
// registers do; any other code would silently turn into a different register. With ea 0x30 or 0x34
// a second word must follow.
uint32_t movec_ea(unsigned space, bool load, unsigned ea, unsigned reg) {
  return 0x054020 | (load << 15) | (ea << 8) | (space << 6) | reg;
}
uint32_t movec_aa(unsigned space, bool load, unsigned aa, unsigned reg) {
  return 0x050020 | (load << 15) | (aa << 8) | (space << 6) | reg;
}
// w = 1: reg2 := reg; w = 0: reg := reg2 (reg2 is the control register)
uint32_t movec_reg(bool w, unsigned reg, unsigned reg2) { return 0x0440A0 | (w << 15) | (reg << 8) | reg2; }
uint32_t movec_imm(unsigned imm, unsigned reg) { return 0x0500A0 | (imm << 8) | reg; }
// The address field has five bits, so only modes 0 to 3, the ones that update Rn, can be given.
uint32_t lua_ea(unsigned ea5, unsigned d) { return 0x044000 | (ea5 << 8) | d; }
// Here d is a register number from 0 to 7, not a register code, and to_n chooses between Nd and
// Rd. The displacement is split around rn: -3 is 0x7D, whose upper three bits (7) go to bits 11 to
// 13 and whose lower four (13) go to bits 4 to 7.
uint32_t lua_disp(unsigned rn, int disp, bool to_n, unsigned d) {
  uint32_t v = static_cast<uint32_t>(disp) & 0x7F;
  return 0x040000 | ((v >> 4) << 11) | (rn << 8) | ((v & 15) << 4) | (to_n << 3) | d;
}
uint32_t lra_reg(unsigned rn, unsigned d) { return 0x04C000 | (rn << 8) | d; }
uint32_t lra_abs(unsigned d) { return 0x044040 | d; }
// s selects the accumulator, i is the bit shifted into the low word.
uint32_t vsl(unsigned s, unsigned i, unsigned ea) { return 0x0AC0C0 | (s << 16) | (ea << 8) | (i << 4); }
// The operation byte stays in the low eight bits as in an ordinary parallel instruction; bit 12
// alone decides whether SR is updated.
uint32_t if_cc(unsigned cc, uint32_t alu, bool update) { return (update ? 0x203000 : 0x202000) | (cc << 8) | alu; }
// Modes 0 and 1 step Rn by Nn down and up, 2 and 3 by one down and up, and 4 leaves Rn unchanged.
// Mode 6 needs no register: the tests write it as 0x30 for an absolute address and 0x34 for an
// immediate value, both in a second word.
constexpr unsigned ea(unsigned mode, unsigned n) { return (mode << 3) | n; }
}  // namespace enc

// Masks of SR bits. Bit 4, the unnormalized flag, has no name here and appears as 0x10 in the
// expected values.
constexpr uint32_t C = 1, V = 2, Z = 4, N = 8, E = 32, L = 64, SM = 1u << 20;

// One row of the table. setup may be null, which leaves the machine in its default state; check is
// called without a test for null, so each row has to supply one.
struct edge_case {
  const char* what;
  std::vector<uint32_t> program;
  std::function<void(machine&)> setup;
  std::function<void(const outcome&)> check;
};

TEST(InlineBits, EdgeCases) {
  using namespace enc;
  const uint32_t add_x0_a = 0x40, add_x0_b = 0x48, tfr_b_a = 0x01;
  std::vector<edge_case> cases = {
      {"btst sets C from the memory bit and keeps the pending flags",
       {dsp_asm::alu_only(add_x0_a), bit_aa(tst, 0, 0x10, 5)},
       [](machine& m) {
         m.set_acc(0, 0x7FFFFFFFFFFFFF);  // + X0 overflows: N, V, E and L pending
         // X0 is added at bits 24 to 47, so the sum is 0x803FFFFFFFFFFF: the sign flips, but
         // nothing carries out of bit 55.
         m.regs[R_X0] = 0x400000;
         m.x[0x10] = 0x000020;
       },
       [](const outcome& o) {
         // As the addition gives no carry, the C seen here can only come from bit 5 of 0x20, while
         // the other four flags come from the addition.
         EXPECT_EQ(o.st.regs[R_SR] & (C | V | N | E | L), C | V | N | E | L);
         EXPECT_EQ(o.x[0x10], 0x20u);
       }},
      {"btst of a clear bit clears C that a subtraction left pending",
       {dsp_asm::alu_only(0x44) /* sub x0,a */, bit_aa(tst, 1, 3, 0)},
       [](machine& m) { m.regs[R_X0] = 1; },
       [](const outcome& o) { EXPECT_EQ(o.st.regs[R_SR] & (C | N), N); }},
      {"bset #0,x:(r0)+ sets the bit of the old address and increments R0",
       {bit_ea(set, 0, ea(3, 0), 0)},
       [](machine& m) {
         m.regs[R_R0] = 5;
         m.x[5] = 2;
       },
       [](const outcome& o) {
         EXPECT_EQ(o.x[5], 3u);
         EXPECT_EQ(o.st.regs[R_R0], 6u);
         // C reports the bit as it was before the change: bit 0 of 2 is clear, although the word
         // ends as 3.
         EXPECT_EQ(o.st.regs[R_SR] & C, 0u);
       }},
      {"bchg on an absolute address in the second word",
       {bit_ea(chg, 1, 0x30, 23), 0x000042},
       [](machine& m) { m.y[0x42] = 0x800001; },
       [](const outcome& o) {
         EXPECT_EQ(o.y[0x42], 1u);
         EXPECT_EQ(o.st.regs[R_SR] & C, C);
         EXPECT_EQ(o.st.pc, 3u);  // after the STOP behind the two words
       }},
      {"bset #24 leaves a memory word as it is and clears C",
       {bit_aa(set, 0, 7, 24), bit_ea(clr, 1, ea(4, 1), 31)},
       [](machine& m) {
         // C starts set, so that finding it clear proves the operations wrote it.
         m.regs[R_SR] |= C;
         m.x[7] = 0xFFFFFF;
         m.regs[(R_R0 + 1)] = 9;
         m.y[9] = 0xABCDEF;
       },
       [](const outcome& o) {
         EXPECT_EQ(o.x[7], 0xFFFFFFu);
         EXPECT_EQ(o.y[9], 0xABCDEFu);
         EXPECT_EQ(o.st.regs[R_SR] & C, 0u);
       }},
      {"bit operations past the end of memory read 0 and write nothing",
       {bit_ea(set, 0, ea(4, 2), 3), bit_ea(tst, 1, ea(2, 3), 0)},
       [](machine& m) {
         m.regs[(R_R0 + 2)] = 0x100;
         m.regs[(R_R0 + 3)] = 0xFFFFFF;
         m.regs[R_SR] |= C;
       },
       [](const outcome& o) {
         EXPECT_EQ(o.st.regs[R_SR] & C, 0u);
         // The address register is still decremented when the access itself falls outside memory.
         EXPECT_EQ(o.st.regs[(R_R0 + 3)], 0xFFFFFEu);
       }},
      {"bset #0,a works on the limited word and writes it back as a move",
       {bit_reg(set, R_A, 0)},
       [](machine& m) { m.set_acc(0, 0x00123456789ABC); },
       [](const outcome& o) { EXPECT_EQ(o.acc(0), 0x00123457000000u); }},
      {"bclr on an accumulator that does not fit sets L and writes the limit",
       {bit_reg(clr, R_B, 0)},
       [](machine& m) { m.set_acc(1, 0x01000000000000); },
       [](const outcome& o) {
         // The value is too large for a 24-bit fraction, so the word read is the limit 0x7FFFFF.
         // Its bit 0 goes to C and is cleared, and 0x7FFFFE is written back like a move, which
         // sets B2 from the sign and clears B0.
         EXPECT_EQ(o.acc(1), 0x007FFFFE000000u);
         EXPECT_EQ(o.st.regs[R_SR] & (L | C), L | C);
       }},
      {"accumulator parts keep their widths",
       {bit_reg(clr, R_A2, 7), bit_reg(set, R_B2, 10), bit_reg(chg, R_A0, 23), bit_reg(set, R_B1, 1)},
       [](machine& m) {
         m.set_acc(0, 0xFF000000000001);
         m.set_acc(1, 0x12000000000000);
       },
       [](const outcome& o) {
         // Clearing bit 7 of A2 turns 0xFF into 0x7F, and toggling bit 23 of A0 gives 0x800001.
         // Neither write spills into a neighbouring part.
         EXPECT_EQ(o.acc(0), 0x7F000000800001u);
         // Bit 10 is outside the eight bits of B2, which therefore stays 0x12; bit 1 of B1 adds
         // the 2.
         EXPECT_EQ(o.acc(1), 0x12000002000000u);
         EXPECT_EQ(o.st.regs[R_SR] & C, 0u);  // bit 1 of B1 was clear
       }},
      {"a bit operation on an accumulator part after a pending result of it",
       {dsp_asm::alu_only(add_x0_b), bit_reg(set, R_B0, 4), bit_reg(tst, R_B2, 0)},
       [](machine& m) {
         // X0 is negative, so the addition changes B2 to 0xFF and leaves 0x10 in B0. Both bits
         // used afterwards are then already set: B keeps the sum, and C ends as 1 only if the new
         // B2 was read.
         m.regs[R_X0] = 0x800000;
         m.set_acc(1, 0x00000000000010);
       },
       [](const outcome& o) {
         EXPECT_EQ(o.acc(1), 0xFF800000000010u);
         EXPECT_EQ(o.st.regs[R_SR] & (N | C), N | C);
       }},
      {"registers of every kind",
       {bit_reg(chg, R_X1, 23), bit_reg(set, R_R0 + 5, 2), bit_reg(clr, R_N0 + 2, 0), bit_reg(set, R_VBA, 3),
        bit_reg(set, R_VBA, 9), bit_reg(tst, R_LA, 4)},
       [](machine& m) {
         m.regs[R_X1] = 0x000001;
         m.regs[R_R0 + 5] = 0x10;
         m.regs[R_N0 + 2] = 0x7;
         m.regs[R_LA] = 0x10;
       },
       [](const outcome& o) {
         EXPECT_EQ(o.st.regs[R_X1], 0x800001u);
         EXPECT_EQ(o.st.regs[R_R0 + 5], 0x14u);
         EXPECT_EQ(o.st.regs[R_N0 + 2], 0x6u);
         // The low eight bits of VBA stay zero, so setting bit 3 has no effect and only bit 9,
         // 0x200, remains.
         EXPECT_EQ(o.st.regs[R_VBA], 0x200u);
         EXPECT_EQ(o.st.regs[R_SR] & C, C);
       }},
      {"move x:(r0+xxxx),r0 addresses with the old R0",
       {move_long(0, true, R_R0, 0), 0x000005},
       [](machine& m) {
         m.regs[R_R0] = 0x10;
         m.x[0x15] = 0x42;
       },
       [](const outcome& o) { EXPECT_EQ(o.st.regs[R_R0], 0x42u); }},
      {"move y:(r2-64),x0 and a limited store through a displacement",
       {move_short(1, true, R_X0, 2, -64), move_short(0, false, R_A, 1, 3), move_long(1, false, R_B2, 1), 0xFFFFFF},
       [](machine& m) {
         m.regs[(R_R0 + 2)] = 0x50;
         m.y[0x10] = 0x77;
         m.regs[(R_R0 + 1)] = 0x20;
         m.set_acc(0, 0xF0000000000000);
         m.set_acc(1, 0x80000000000000);
       },
       [](const outcome& o) {
         EXPECT_EQ(o.st.regs[R_X0], 0x77u);
         // A is below the negative limit, so the store to 0x20 + 3 writes 0x800000 and sets L.
         EXPECT_EQ(o.x[0x23], 0x800000u);
         // An extension part is stored sign-extended and without limiting: 0x80 becomes 0xFFFF80.
         // The displacement 0xFFFFFF counts as -1, which gives address 0x1F.
         EXPECT_EQ(o.y[0x1F], 0xFFFF80u);
         EXPECT_EQ(o.st.regs[R_SR] & L, L);
       }},
      {"move into an accumulator through a displacement sign-extends",
       {move_short(0, true, R_B, 3, 1), move_long(1, true, R_A1, 3), 0x000002},
       [](machine& m) {
         m.regs[(R_R0 + 3)] = 0x30;
         m.x[0x31] = 0x900000;
         m.y[0x32] = 0x123456;
         m.set_acc(0, 0x00000000ABCDEF);
       },
       [](const outcome& o) {
         EXPECT_EQ(o.acc(1), 0xFF900000000000u);
         // A write to A1 alone leaves A2 and A0 as they were, unlike the load of the whole of B,
         // which fills B2 with the sign and clears B0.
         EXPECT_EQ(o.acc(0), 0x00123456ABCDEFu);
       }},
      {"movec #xxxx,la takes the second word",
       {movec_ea(0, true, 0x34, R_LA), 0x001234},
       nullptr,
       [](const outcome& o) {
         EXPECT_EQ(o.st.regs[R_LA], 0x1234u);
         EXPECT_EQ(o.st.pc, 3u);  // after the STOP behind the two words
       }},
      {"movec through memory with vba and la",
       {movec_ea(1, true, ea(3, 3), R_VBA), movec_aa(0, false, 0x21, R_VBA), movec_ea(0, false, 0x30, R_LA), 0x40,
        movec_imm(0xFE, R_LA), movec_aa(1, true, 0x22, R_LA)},
       [](machine& m) {
         m.regs[(R_R0 + 3)] = 0x11;
         m.y[0x11] = 0xABCDEF;
         m.regs[R_LA] = 0x55;
         m.y[0x22] = 0x777777;
       },
       [](const outcome& o) {
         EXPECT_EQ(o.st.regs[R_VBA], 0xABCD00u);
         EXPECT_EQ(o.x[0x21], 0xABCD00u);
         // LA is stored before the two later instructions load it, so memory receives the initial
         // 0x55.
         EXPECT_EQ(o.x[0x40], 0x55u);
         EXPECT_EQ(o.st.regs[R_LA], 0x777777u);
         EXPECT_EQ(o.st.regs[(R_R0 + 3)], 0x12u);
       }},
      {"movec between registers",
       {movec_reg(true, R_A, R_LA), movec_reg(false, R_X0, R_LA), movec_reg(true, R_Y1, R_VBA),
        movec_reg(false, R_B, R_VBA), movec_reg(false, R_A2, R_VBA)},
       [](machine& m) {
         m.set_acc(0, 0x00345678000000);
         m.regs[R_Y1] = 0x9999FF;
       },
       [](const outcome& o) {
         EXPECT_EQ(o.st.regs[R_LA], 0x345678u);
         EXPECT_EQ(o.st.regs[R_X0], 0x345678u);
         EXPECT_EQ(o.st.regs[R_VBA], 0x999900u);
         // VBA holds 0x999900 by now; its bit 23 is set, so B2 becomes 0xFF.
         EXPECT_EQ(o.acc(1), 0xFF999900000000u);
         EXPECT_EQ(o.st.regs[R_A2], 0x00u);
       }},
      {"lua (r1)+n1,r1 leaves the updated address in R1",
       {lua_ea(enc::ea(1, 1), (R_R0 + 1))},
       [](machine& m) {
         m.regs[(R_R0 + 1)] = 0x10;
         m.regs[(R_N0 + 1)] = 3;
       },
       [](const outcome& o) { EXPECT_EQ(o.st.regs[(R_R0 + 1)], 0x13u); }},
      {"lua under a modulo leaves Rn and writes the wrapped address",
       {lua_ea(enc::ea(3, 2), R_N0 + 2), lua_ea(enc::ea(2, 4), R_X0), lua_ea(enc::ea(0, 5), R_A)},
       [](machine& m) {
         // A modifier of 0xF means modulo 16: the buffer runs from 0x20 to 0x2F, and 0x2F + 1
         // wraps to 0x20.
         m.regs[R_M0 + 2] = 0xF;
         m.regs[(R_R0 + 2)] = 0x2F;
         // A modifier of 9 means modulo 10, with the buffer based on a multiple of 16. Stepping
         // down from 0x30 therefore wraps to 0x39.
         m.regs[R_M0 + 4] = 9;
         m.regs[(R_R0 + 4)] = 0x30;
         m.regs[(R_R0 + 5)] = 0x2;
         m.regs[R_N0 + 5] = 0x800000;
       },
       [](const outcome& o) {
         EXPECT_EQ(o.st.regs[(R_R0 + 2)], 0x2Fu);
         EXPECT_EQ(o.st.regs[R_N0 + 2], 0x20u);
         EXPECT_EQ(o.st.regs[R_X0], 0x39u);
         EXPECT_EQ(o.acc(0), 0xFF800002000000u);  // 2 - (-0x800000), sign-extended
       }},
      {"lua with a displacement and lra",
       {lua_disp(4, -3, true, 4), lua_disp(6, 0x3F, false, 6), lra_reg(0, R_A), lra_abs((R_R0 + 7)), 0xFFFFFF,
        lra_reg(1, R_N0)},
       [](machine& m) {
         m.regs[(R_R0 + 4)] = 0x1;
         m.regs[(R_R0 + 6)] = 0xFFFFF0;
         m.regs[R_R0] = 0x800000;
         m.regs[(R_R0 + 1)] = 0x100;
       },
       [](const outcome& o) {
         EXPECT_EQ(o.st.regs[R_N0 + 4], 0xFFFFFEu);
         // Address sums wrap at 24 bits: 0xFFFFF0 + 0x3F is 0x2F.
         EXPECT_EQ(o.st.regs[(R_R0 + 6)], 0x00002Fu);
         // lra adds the address of the instruction itself. This one is at 2, the next at 3 with
         // displacement -1 gives 2, and the last is at 5 because the one before takes two words,
         // so 0x100 becomes 0x105.
         EXPECT_EQ(o.acc(0), 0xFF800002000000u);
         EXPECT_EQ(o.st.regs[(R_R0 + 7)], 0x000002u);
         EXPECT_EQ(o.st.regs[R_N0], 0x105u);
       }},
      {"vsl a,1,l:(r0) splits the accumulator",
       {vsl(0, 1, enc::ea(3, 0)), vsl(1, 0, 0x30), 0x20},
       [](machine& m) {
         m.set_acc(0, 0x00123456800001);
         m.set_acc(1, 0xFF876543FFFFFF);
         m.regs[R_R0] = 4;
       },
       [](const outcome& o) {
         EXPECT_EQ(o.x[4], 0x123456u);
         // A0 is 0x800001: the shift drops bit 23 and brings in a 1, which gives 3. The bit
         // shifted out does not reach the word written to X.
         EXPECT_EQ(o.y[4], 0x000003u);
         EXPECT_EQ(o.x[0x20], 0x876543u);
         EXPECT_EQ(o.y[0x20], 0xFFFFFEu);
         EXPECT_EQ(o.st.regs[R_R0], 5u);
       }},
      {"ifcc with a true condition keeps the result and the old SR",
       {if_cc(10, add_x0_a, false)},
       [](machine& m) {
         // Condition 10 is "equal", so a set Z makes it true.
         m.regs[R_SR] |= Z;
         m.regs[R_X0] = 0x400000;
         m.set_acc(0, 0x7FFFFFFFFFFFFF);
       },
       [](const outcome& o) {
         EXPECT_EQ(o.acc(0), 0x803FFFFFFFFFFFu);
         // The addition overflows, so N and V would appear here if its flags reached SR.
         EXPECT_EQ(o.st.regs[R_SR] & 0xFF, Z);
       }},
      {"ifcc.u with a true condition takes the operation's SR",
       {if_cc(10, add_x0_a, true)},
       [](machine& m) {
         m.regs[R_SR] |= Z;
         m.regs[R_X0] = 0x400000;
         m.set_acc(0, 0x7FFFFFFFFFFFFF);
       },
       [](const outcome& o) {
         EXPECT_EQ(o.acc(0), 0x803FFFFFFFFFFFu);
         // Z goes because the sum is not zero; bit 4 is set because bits 47 and 46 of the sum are
         // equal.
         EXPECT_EQ(o.st.regs[R_SR] & 0xFF, N | V | E | L | 0x10);
       }},
      {"ifcc.u with a false condition restores A, B and SR",
       {dsp_asm::alu_only(add_x0_b), if_cc(2, 0x01 /* tfr b,a */, true), if_cc(3, 0x11 /* rnd a */, false)},
       [](machine& m) {
         m.regs[R_X0] = 0;
         m.set_acc(0, 0x00111111222222);
         m.set_acc(1, 0);
       },
       [](const outcome& o) {
         // The addition of zero sets Z, so condition 2, "not equal", fails and A keeps its value
         // instead of taking the zero in B. Condition 3, "plus", then holds: rounding 0x222222
         // carries nothing into A1 and clears A0.
         EXPECT_EQ(o.acc(0), 0x00111111000000u);
         // These are still the flags of the first addition: the failed ifcc.u restores them and
         // the plain ifcc does not write them.
         EXPECT_EQ(o.st.regs[R_SR] & 0xFF, Z | 0x10);
       }},
      {"ifcc after pending flags and under saturation",
       {dsp_asm::alu_only(add_x0_a), if_cc(7, tfr_b_a, true), if_cc(9, add_x0_a, true),
        if_cc(0, 0x23 /* lsr a */, true)},
       [](machine& m) {
         m.regs[R_SR] |= SM;
         m.regs[R_X0] = 0x400000;
         m.set_acc(0, 0x007FFFFF000000);
         m.set_acc(1, 0x00100000000000);
       },
       [](const outcome& o) { EXPECT_EQ(o.acc(0) >> 48, 0u); }},
  };
  for (const edge_case& k : cases) {
    machine m;
    if (k.setup) k.setup(m);
    // Steps by whole instructions, since a second word is data: the address 0x000042, for
    // instance, must not be decoded as an instruction of its own.
    for (size_t i = 0; i < k.program.size();) {
      dsp_instruction d = dsp_decode(k.program[i]);
      ASSERT_NE(d.kind, K_UNDEFINED) << k.what << " word " << i;
      // ifcc decodes as a parallel instruction, so it is picked out by its top twelve bits. Other
      // parallel instructions only accompany the family and need not be supported by it.
      if ((d.kind != K_PARALLEL && d.kind != K_NOP) || (d.word >> 12) == 0x202 || (d.word >> 12) == 0x203)
        EXPECT_TRUE(inline_bit_family::supported(d)) << k.what << " word " << i;
      i += dsp_instruction_words(d);
    }
    outcome o = expect_agreement(k.program, m, k.what);
    k.check(o);
  }
}

// What stays with the routines.
TEST(InlineBits, RoutineForms) {
  using namespace enc;
  // Valid instructions in forms the family does handle, made unsuitable only by their register or
  // by the peripheral space. supported() has to turn them down so that they run through the
  // routines.
  const uint32_t refused[] = {bit_reg(set, R_SR, 0),
                              bit_reg(tst, R_SSH, 0),
                              bit_reg(set, R_M0 + 1, 0),
                              bit_reg(clr, R_LC, 0),
                              bit_reg(set, R_OMR, 2),
                              0x0A8020 | (5 << 8),  // bset #0,x:pp
                              movec_ea(0, true, enc::ea(3, 0), R_LC),
                              movec_reg(true, R_X0, R_M0),
                              movec_imm(3, R_SR),
                              movec_aa(0, false, 1, R_SP),
                              move_long(0, true, R_SSH, 0),
                              move_long(0, false, R_M0 + 3, 1)};
  for (uint32_t w : refused) {
    dsp_instruction d = dsp_decode(w);
    // Without this check, a wrongly encoded word would pass, because it would be refused for being
    // undefined.
    ASSERT_NE(d.kind, K_UNDEFINED) << std::hex << w;
    EXPECT_FALSE(inline_bit_family::supported(d)) << std::hex << w;
  }
}

// Random programs of the family mixed with parallel instructions, forward
// branches and hardware loops, over random registers, SR modes and
// modifiers.
struct program_generator {
  // The single source of randomness for programs and states. Adding or removing a draw anywhere
  // changes everything generated after it for the same seed.
  std::mt19937 rng;
  // Loop bodies leave LA and LC alone: they decide where and when the loop ends.
  bool in_loop = false;
  explicit program_generator(uint32_t seed) : rng(seed) {}
  // Returns 0 to n - 1, so n must be at least 1. How the distribution maps the generator's output
  // is left to the standard library, so a seed may give other programs with another one.
  uint32_t u(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  // One number in eight lies from 24 to 31, outside the word.
  unsigned bit_number() { return u(8) == 0 ? 24 + u(8) : u(24); }
  // Mode 6 is left out because it needs a second word; callers that want it push 0x30 or 0x34 and
  // the extra word themselves.
  unsigned ea_field() {
    static const unsigned modes[] = {0, 1, 2, 3, 4, 5, 7};
    return enc::ea(modes[u(7)], u(8));
  }
  // The plain numbers 16 to 31 are the codes of R0 to R7 and N0 to N7.
  unsigned reg() {
    static const unsigned r[] = {R_X0, R_X1, R_Y0, R_Y1, R_A0, R_B0, R_A2, R_B2, R_A1, R_B1, R_A, R_B, 16, 17,    18,
                                 19,   20,   21,   22,   23,   24,   25,   26,   27,   28,   29,  30,  31, R_VBA, R_LA};
    unsigned k = r[u(sizeof r / sizeof r[0])];
    return in_loop && k == R_LA ? R_VBA : k;
  }
  // LC is among the choices although RoutineForms shows it is refused, so programs also pass
  // between inline code and routines.
  unsigned control() {
    static const unsigned r[] = {R_VBA, R_LA, R_LA, R_VBA, R_LC};
    return in_loop ? R_VBA : r[u(5)];
  }
  uint32_t alu() {
    // Excluded bytes are drawn again rather than replaced, which keeps the remaining 253 equally
    // likely.
    uint32_t b;
    do b = u(256);
    while (b == 0x04 || b == 0x08 || b == 0x0C);
    return b;
  }
  // Appends exactly one instruction together with its second word, if it has one. program() relies
  // on this to place branch targets and loop ends between instructions.
  void family(std::vector<uint32_t>& p) {
    using namespace enc;
    auto op = [&] { return static_cast<bit_op>(u(4)); };
    switch (u(16)) {
      case 0:
      case 1: {
        if (u(6) == 0) {
          p.push_back(bit_ea(op(), u(2), 0x30, bit_number()));
          // The range goes slightly beyond 0x100, so about one absolute address in seventeen is
          // past the end of memory.
          p.push_back(u(0x110));
        } else {
          p.push_back(bit_ea(op(), u(2), ea_field(), bit_number()));
        }
        return;
      }
      case 2:
        p.push_back(bit_aa(op(), u(2), u(64), bit_number()));
        return;
      case 3:
      case 4:
        p.push_back(bit_reg(op(), reg(), bit_number()));
        return;
      case 5:
        p.push_back(move_short(u(2), u(2), 4 + u(12), u(8), static_cast<int>(u(128)) - 64));
        return;
      case 6: {
        unsigned r = reg();
        // Outside loops, half of the draws of LA become LC, which reg() never returns.
        if (r == R_LA && u(2) && !in_loop) r = R_LC;
        p.push_back(move_long(u(2), u(2), r, u(8)));
        // Three displacements in four are from 0 to 63, the rest from -1 to -64 as 24-bit values.
        p.push_back(u(4) ? u(0x40) : 0xFFFFFF - u(0x40));
        return;
      }
      case 7: {
        unsigned f = u(8);
        if (f == 0) {
          p.push_back(movec_ea(u(2), u(2), u(2) ? 0x30 : 0x34, control()));
          p.push_back(u(0x1000000));
        } else {
          p.push_back(movec_ea(u(2), u(2), ea_field(), control()));
        }
        return;
      }
      case 8:
        p.push_back(movec_aa(u(2), u(2), u(64), control()));
        return;
      case 9:
        p.push_back(movec_reg(u(2), reg(), control()));
        return;
      case 10:
        p.push_back(movec_imm(u(256), control()));
        return;
      case 11:
        p.push_back(lua_ea(u(32), 4 + u(28)));
        return;
      case 12:
        p.push_back(lua_disp(u(8), static_cast<int>(u(128)) - 64, u(2), u(8)));
        return;
      case 13:
        if (u(2)) {
          p.push_back(lra_reg(u(8), 4 + u(28)));
        } else {
          p.push_back(lra_abs(4 + u(28)));
          p.push_back(u(0x1000000));
        }
        return;
      case 14:
        if (u(5) == 0) {
          p.push_back(vsl(u(2), u(2), 0x30));
          p.push_back(u(0x110));
        } else {
          p.push_back(vsl(u(2), u(2), ea_field()));
        }
        return;
      default:
        p.push_back(if_cc(u(16), alu(), u(2)));
        return;
    }
  }
  void parallel(std::vector<uint32_t>& p) {
    static const unsigned data[] = {R_X0, R_X1, R_Y0, R_Y1, R_A, R_B, 16, 17, 18, 19, 20, 21, 22, 23};
    auto d = [&] { return data[u(sizeof data / sizeof data[0])]; };
    switch (u(4)) {
      case 0:
        p.push_back(dsp_asm::alu_only(alu()));
        return;
      case 1:
        p.push_back(dsp_asm::imm_move(u(256), d(), alu()));
        return;
      case 2:
        p.push_back(dsp_asm::mem_move(u(2), u(2), d(), ea_field(), alu()));
        return;
      default:
        // Two moves in one word, one in X and one in Y memory: bits 15 and 22 are their
        // directions, 18 to 19 and 16 to 17 the data registers, and the remaining fields their
        // address registers and modes.
        p.push_back(0x800000 | (u(2) << 22) | (u(4) << 20) | (u(4) << 18) | (u(4) << 16) | (u(2) << 15) | (u(4) << 13) |
                    (u(4) << 11) | (u(8) << 8) | alu());
        return;
    }
  }
  void instruction(std::vector<uint32_t>& p) {
    if (u(3) == 0)
      parallel(p);
    else
      family(p);
  }
  std::vector<uint32_t> program() {
    std::vector<uint32_t> p;
    // A lower bound on the length in words; the last piece is finished even if it runs past n.
    unsigned n = 3 + u(30);
    while (p.size() < n) {
      unsigned pick = u(14);
      if (pick == 0) {  // a forward branch over a few instructions
        size_t at = p.size();
        p.push_back(0);
        for (unsigned i = 1 + u(3); i > 0; --i) instruction(p);
        // Fills in the placeholder once the skipped instructions are known. The displacement
        // counts from the branch word: a branch at 4 over three single words leaves the size at 8
        // and gets 4, the first word behind them.
        p[at] = dsp_asm::bcc_short(u(16), static_cast<int32_t>(p.size() - at));
        continue;
      }
      if (pick == 1) {  // a hardware loop over a few instructions
        size_t at = p.size();
        // The count is 1 to 4, so a loop of zero passes does not arise.
        p.push_back(dsp_asm::do_imm(1 + u(4)));
        p.push_back(0);
        in_loop = true;
        // Bodies come from instruction(), which makes neither branches nor loops, so loops are not
        // nested and nothing jumps out of them.
        for (unsigned i = 1 + u(4); i > 0; --i) instruction(p);
        in_loop = false;
        // The second word of DO is the address of the last word of the body. The index serves as
        // the address because programs start at 0: a DO at 2 with two single words after it ends
        // at 5.
        p[at + 1] = static_cast<uint32_t>(p.size() - 1);
        continue;
      }
      instruction(p);
    }
    return p;
  }
  machine state() {
    machine m;
    for (unsigned r : {R_X0, R_X1, R_Y0, R_Y1, R_A0, R_A1, R_B0, R_B1}) m.regs[r] = u(0x1000000);
    // Two times in three the extension is 0 or 0xFF, so that many accumulators fit or nearly fit
    // and limiting does not happen in almost every move.
    m.regs[R_A2] = u(3) ? (u(2) ? 0 : 0xFF) : u(256);
    m.regs[R_B2] = u(3) ? (u(2) ? 0 : 0xFF) : u(256);
    for (int i = 0; i < 8; ++i) {
      uint32_t where = u(8);
      // Six addresses in eight are below 0x80, one is within 16 words of either side of 0x100, and
      // one is just below the 24-bit wrap.
      m.regs[R_R0 + i] = where < 6 ? u(0x80) : where == 6 ? 0xF0 + u(0x20) : 0xFFFFF0 + u(0x10);
      // A quarter of the offsets are -1 to -4 as 24-bit values.
      m.regs[R_N0 + i] = u(4) ? u(8) : 0x1000000 - 1 - u(4);
      uint32_t pick = u(10);
      // Half of the modifiers are linear. The others give modulo 16, 64, 10 and 32768, and 0
      // selects reverse-carry addressing.
      m.regs[R_M0 + i] = pick < 5    ? 0xFFFFFF
                         : pick == 5 ? 0xF
                         : pick == 6 ? 0x3F
                         : pick == 7 ? 9
                         : pick == 8 ? 0x7FFF
                                     : 0;
    }
    // The low byte is cleared because VBA does not hold those bits, as the edge cases show.
    m.regs[R_VBA] = u(0x1000000) & 0xFFFF00;
    m.regs[R_LA] = u(0x1000000);
    m.regs[R_LC] = u(0x1000000);
    // SM in half of the programs, RM in half, a scaling mode in a few (which
    // sends inline code to its routines).
    m.regs[R_SR] = 0xC00300 | u(256) | (u(2) ? SM : 0) | (u(2) << 21) | (u(8) == 0 ? (1u << 10) << u(2) : 0);
    for (auto& v : m.x) v = u(0x1000000);
    for (auto& v : m.y) v = u(0x1000000);
    return m;
  }
};

void random_programs(uint32_t seed, int count, layout map) {
  program_generator g(seed);
  int ran = 0;
  for (int prog = 0; prog < count; ++prog) {
    std::vector<uint32_t> p = g.program();
    // The state is drawn before the program is judged, so a skipped program uses up its share of
    // the random sequence and those after it do not depend on the verdict.
    machine m = g.state();
    if (!program_defined(p)) continue;
    expect_agreement(p, m, "seed " + std::to_string(seed) + " program " + std::to_string(prog), map);
    // Stops at the first disagreement, so the log names a single seed and program to reproduce.
    if (::testing::Test::HasFailure()) return;
    ++ran;
  }
  // Guards against a generator that yields mostly undefined programs, which would otherwise pass
  // without testing much: of 500 programs, more than 450 have to run.
  EXPECT_GT(ran, count * 9 / 10);
}

TEST(InlineBits, RandomProgramsAgree) { random_programs(2718, 500, layout::one_array); }

TEST(InlineBits, RandomProgramsAgreeOverSeveralRegionsAndCallbacks) {
  random_programs(31415, 200, layout::split_x_callback_y);
}

}  // namespace
