// Instruction semantics: tables of operand edge cases run through compiled
// blocks and single steps, and random programs whose compiled run, stepped run
// and reference interpretation must end in the same registers, memories and
// cycle count.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "dsp_asm.h"
#include "dsp_core_internal.h"
#include "dsp_isa.h"
#include "dsp_rig.h"
#include "reference.h"

using namespace dsp;
using namespace dsp_asm;

namespace {

// An accumulator is 56 bits wide: 8 extension bits above two 24-bit words. Sums computed in
// uint64_t are masked with this to wrap as the accumulator does.
constexpr uint64_t M56 = (1ull << 56) - 1;

// Starting registers, indexed by the same R_ numbers as dsp_core_registers::regs, into which
// run_program copies the whole array.
struct regset {
  uint32_t regs[64];
};

// The ways to execute a program. The numeric value (0, 1, 2) is what failure messages print after
// "mode".
enum class mode { compiled, inline_code, stepped };

// Runs `program` (followed by STOP) from the given registers, compiled (with
// or without inline code) or by single steps, and returns the resulting state.
dsp_core_registers run_program(const std::vector<uint32_t>& program, const regset& init, mode how,
                               std::vector<uint32_t>* xout = nullptr, std::vector<uint32_t>* yout = nullptr,
                               const std::vector<uint32_t>* xin = nullptr, const std::vector<uint32_t>* yin = nullptr) {
  // Every call builds its own rig, so no compiled block, memory content or cycle count carries
  // over from one run to the next.
  dsp_rig r(0x100);
  dsp::core* c = dsp_core_internal(r.core);
  // The two settings after this one are the same in all modes, so runs differ just in inline_code
  // and in whether the core is run or stepped.
  c->inline_code = how == mode::inline_code;
  c->hot_dispatches = 1;
  c->recompiles_per_run = ~0u;
  bool stepping = how == mode::stepped;
  for (size_t i = 0; i < program.size(); ++i) r.p[i] = program[i];
  // STOP sits directly behind the last program word, so a forward branch whose target is
  // program.size() lands on it and still ends the run.
  r.p[program.size()] = stop;
  if (xin) r.x = *xin;
  if (yin) r.y = *yin;
  // Only the register array is replaced. Starting from the rig's own state keeps its remaining
  // fields, such as pc and cycle_count, at their initial values.
  dsp_core_registers s = r.state();
  std::copy(std::begin(init.regs), std::end(init.regs), s.regs);
  r.set(s);
  if (stepping) {
    // A run_state of 2 ends the stepping. The limit of 4000 steps keeps a program that does not
    // reach that state from hanging the test; the state is then returned as it is and the caller's
    // comparisons decide.
    for (int i = 0; i < 4000 && r.state().run_state != 2; ++i) r.step();
  } else {
    r.run(100000);
  }
  // Memories are copied out after the run and before the rig goes out of scope. A null pointer
  // means the caller does not compare that space.
  if (xout) *xout = r.x;
  if (yout) *yout = r.y;
  return r.state();
}

// Registers not set here are zero. All ones in an M register selects linear addressing, so address
// updates do not wrap unless a test changes it. The low byte of SR, the condition codes, starts
// clear.
regset reset_regs() {
  regset s{};
  for (int i = 0; i < 8; ++i) s.regs[R_M0 + i] = 0xFFFFFF;
  s.regs[R_SR] = 0xC00300;
  s.regs[R_OMR] = 0x300;
  return s;
}
// Splits a 56-bit value over the three parts of accumulator w, 0 for A and 1 for B. For example
// 0x12345678ABCDEF gives A2 = 0x12, A1 = 0x345678 and A0 = 0xABCDEF. Adding w to the A numbers
// relies on each B part being numbered directly after its A part. Bits above 55 are dropped.
void put_acc(regset& s, unsigned w, uint64_t v) {
  s.regs[R_A0 + w] = v & 0xFFFFFF;
  s.regs[R_A1 + w] = (v >> 24) & 0xFFFFFF;
  s.regs[R_A2 + w] = (v >> 48) & 0xFF;
}
// Inverse of put_acc. A2 is cut to 8 bits, but A1 and A0 are taken whole, so stray bits above bit
// 23 in either would change the result and fail a comparison.
uint64_t get_acc(const dsp_core_registers& s, unsigned w) {
  return (uint64_t(s.regs[R_A2 + w] & 0xFF) << 48) | (uint64_t(s.regs[R_A1 + w]) << 24) | s.regs[R_A0 + w];
}

struct alu_case {
  const char* what;
  // Words without the closing STOP, which run_program appends. Immediate extension words are
  // listed as entries of their own.
  std::vector<uint32_t> program;
  uint64_t a, b;
  uint32_t sr_in;  // SR before (CCR bits included)
  uint32_t x0, y0;
  // The full 56-bit value of A after the program, as get_acc assembles it. B is an input but is
  // not checked.
  uint64_t want_a;
  uint32_t want_ccr_mask;  // CCR bits checked
  // Must lie within want_ccr_mask, because the actual flags are masked before the comparison. A
  // bit set in the mask and clear here asserts that the flag is clear.
  uint32_t want_ccr;
};

// Edge cases of the arithmetic, run compiled and stepped.
TEST(DspSemantics, ArithmeticEdgeCases) {
  // Mode bits of SR: SM turns on arithmetic saturation, RM selects two's complement rounding
  // instead of ties to even, and S0 and S1 select scaling.
  const uint32_t SM = 1u << 20, RM = 1u << 21, S0 = 1u << 10, S1 = 1u << 11;
  // Condition code bits in SR order, bit 0 to bit 6. L is sticky: a later instruction without
  // overflow leaves it set.
  const uint32_t C = 1, V = 2, Z = 4, N = 8, U = 16, E = 32, L = 64;
  const uint32_t sr0 = 0xC00300;
  // Worked values: the mac cases square x0 = 0x400000, adding 0x00200000000000, so
  // 0x007FFFFFFFFFFF becomes 0x009FFFFFFFFFFF without SM. A clb result is 9 minus the number of
  // equal leading bits: 9 - 8 = 1 for bit 47, and 9 - 56 = -47, or 0xFFFFD1, for all ones. A
  // register shift count of 40 acts as 8 and 64 as 0, that is, modulo 32. The extractu field
  // starts at bit 52, so just four bits exist and 0xAB yields 0xA.
  std::vector<alu_case> cases = {
      {"add #1 lands at bit 24", {add_imm(1, 0)}, 0, 0, sr0, 0, 0, 0x00000001000000, 0, 0},
      {"add #xxxx sign-extends", {0x0140C0, 0x800000}, 0, 0, sr0, 0, 0, 0xFF800000000000, N, N},
      {"cmp leaves a, flags of the subtraction",
       {0x014085 | (1 << 8)},
       0x00000001000000,
       0,
       sr0 | SM,
       0,
       0,
       0x00000001000000,
       Z | C | N,
       Z},
      {"inc saturates with SM", {inc(0)}, 0x007FFFFFFFFFFF, 0, sr0 | SM, 0, 0, 0x007FFFFFFFFFFF, V | L, V | L},
      {"inc without SM", {inc(0)}, 0x007FFFFFFFFFFF, 0, sr0, 0, 0, 0x00800000000000, V | L, 0},
      {"dec of zero borrows", {dec(0)}, 0, 0, sr0, 0, 0, 0x00FFFFFFFFFFFFFF & M56, C | N, C | N},
      {"asl #1 overflows", {0x0C1D02}, 0x40000000000000, 0, sr0, 0, 0, 0x80000000000000, C | V | L, V | L},
      {"asl #1 saturates with SM", {0x0C1D02}, 0x40000000000000, 0, sr0 | SM, 0, 0, 0xFF800000000000, V | L, V | L},
      {"asl #0 keeps the value", {0x0C1D00}, 0x12345678, 0, sr0 | C | V, 0, 0, 0x12345678, C | V, 0},
      {"asr #1 of all ones", {0x0C1C02}, 0xFFFFFFFFFFFFFF, 0, sr0, 0, 0, 0xFFFFFFFFFFFFFF, C, C},
      {"asl #56 takes bit 0", {0x0C1D00 | (56 << 1)}, 0x00000000000001, 0, sr0, 0, 0, 0, C | V | Z, C | V | Z},
      {"asl #63 no overflow", {0x0C1D00 | (63 << 1)}, 0x00000000000001, 0, sr0, 0, 0, 0, C | V, 0},
      {"asr #56 spreads the sign", {0x0C1C00 | (56 << 1)}, 0x80000000000000, 0, sr0, 0, 0, 0xFFFFFFFFFFFFFF, C, C},
      {"addr halves a", {alu_only(0x02)}, 0x00000000000001, 0, sr0, 0, 0, 0, Z, Z},
      {"lsl of the top bit", {alu_only(0x33)}, 0x00800000000000, 0, sr0, 0, 0, 0, C | Z | N, C | Z},
      {"ror with carry", {alu_only(0x27)}, 0, 0, sr0 | C, 0, 0, 0x00800000000000, C | N, N},
      {"neg of the most negative", {alu_only(0x36)}, 0x80000000000000, 0, sr0, 0, 0, 0x80000000000000, V | L, V | L},
      {"abs of the most negative", {alu_only(0x26)}, 0x80000000000000, 0, sr0, 0, 0, 0x80000000000000, V | L, V | L},
      {"clr keeps C", {alu_only(0x13)}, 0x123, 0, sr0 | C | V | N | E, 0, 0, 0, C | V | Z | N | U | E, C | Z | U},
      {"not changes A1 only", {alu_only(0x17)}, 0x12ABCDEF345678, 0, sr0, 0, 0, 0x12543210345678, 0, 0},
      {"rnd ties to even", {alu_only(0x11)}, 0x00000001800000, 0, sr0, 0, 0, 0x00000002000000, 0, 0},
      {"rnd of a tie below even", {alu_only(0x11)}, 0x00000002800000, 0, sr0, 0, 0, 0x00000002000000, 0, 0},
      {"rnd two's complement", {alu_only(0x11)}, 0x00000002800000, 0, sr0 | RM, 0, 0, 0x00000003000000, 0, 0},
      {"rnd overflow into the extension", {alu_only(0x11)}, 0x007FFFFFFFFFFF, 0, sr0, 0, 0, 0x00800000000000, V, 0},
      {"rnd saturates and clears A0",
       {alu_only(0x11)},
       0x007FFFFFFFFFFF,
       0,
       sr0 | SM,
       0,
       0,
       0x007FFFFF000000,
       V | L,
       V | L},
      {"rnd with both scalings uses scale up",
       {alu_only(0x11)},
       0x00000000C00000,
       0,
       sr0 | S0 | S1,
       0,
       0,
       0x00000001000000,
       0,
       0},
      {"max transfers on equal", {alu_only(0x1D)}, 0x5, 0x5, sr0 | C, 0, 0, 0x5, C, 0},
      {"mpy x0,#1", {0x0100D0 | (1 << 8)}, 0, 0, sr0, 0x400000, 0, 0x00200000000000, 0, 0},
      {"mpy x0,#0 is zero", {0x0100D0}, 0x777, 0, sr0, 0x400000, 0, 0, Z, Z},
      {"mpy -x0,#23", {0x0100D4 | (23 << 8)}, 0, 0, sr0, 1, 0, 0xFFFFFFFFFFFFFE, N, N},
      {"mpyi -1 * -1", {0x0141C0, 0x800000}, 0, 0, sr0, 0x800000, 0, 0x00800000000000, V | L, 0},
      {"mpyi -1 * -1 with SM", {0x0141C0, 0x800000}, 0, 0, sr0 | SM, 0x800000, 0, 0x007FFFFFFFFFFF, V | L, V | L},
      {"mpyri -1 * -1 with SM", {0x0141C1, 0x800000}, 0, 0, sr0 | SM, 0x800000, 0, 0x007FFFFF000000, V | L, V | L},
      {"and after an overflow keeps L, E and U",
       {inc(0), alu_only(0x46)},
       0x7FFFFFFFFFFFFF,
       0,
       sr0,
       0,
       0,
       0x80000000000000,
       V | L | E | U | Z | N,
       L | E | U | Z},
      {"mac saturates with SM",
       {alu_only(0x82)},
       0x007FFFFFFFFFFF,
       0,
       sr0 | SM,
       0x400000,
       0,
       0x007FFFFFFFFFFF,
       V | L,
       V | L},
      {"mac without SM leaves E",
       {alu_only(0x82)},
       0x007FFFFFFFFFFF,
       0,
       sr0,
       0x400000,
       0,
       0x009FFFFFFFFFFF,
       V | L | E,
       E},
      {"macr saturates with SM and clears a0",
       {alu_only(0x83)},
       0x007FFFFFFFFFFF,
       0,
       sr0 | SM,
       0x400000,
       0,
       0x007FFFFF000000,
       V | L,
       V | L},
      {"dmac shifts the accumulator", {0x012480 | 0x0}, 0xFF000000000000, 0, sr0, 0, 0, 0xFFFFFFFF000000, 0, 0},
      {"cmpu compares 48 bits", {0x0C1FF0 | 0x0}, 0xFF000000000000, 0, sr0, 0, 0, 0xFF000000000000, Z | C | N, Z},
      {"and #$3f", {0x014086 | (0x3F << 8)}, 0x12FFFFFF345678, 0, sr0, 0, 0, 0x1200003F345678, N | Z, 0},
      {"clb of bit 47", {0x0C1E00 | 0x0}, 0x00800000000000, 0, sr0, 0, 0, 0x00000001000000, 0, 0},
      {"clb of all ones", {0x0C1E00}, 0xFFFFFFFFFFFFFF, 0, sr0, 0, 0, 0xFFFFFFD1000000, 0, 0},
      {"lsl #24", {0x0C1E80 | (24 << 1)}, 0x00000001000000, 0, sr0, 0, 0, 0, C | Z, C | Z},
      {"lsr #24", {0x0C1EC0 | (24 << 1)}, 0x00800000000000, 0, sr0, 0, 0, 0, C | Z, C | Z},
      {"extractu width 8 offset 52", {0x0C1890, 0x008034}, 0, 0xAB000000000000, sr0, 0, 0, 0xA, 0, 0},
      {"insert width 0 clears C and V",
       {0x0C1900 | (4 << 4), 0x000000},
       0x123,
       0,
       sr0 | C | V,
       0x55,
       0,
       0x123,
       C | V,
       0},
      {"normf by -2 shifts left", {0x0C1E20 | (5 << 1)}, 0x00000001000000, 0, sr0, 0, 0xFFFFFE, 0x00000004000000, 0, 0},
      {"lsl x0,a by 40 shifts by 8", {0x0C1E18}, 0x00000001000000, 0, sr0 | C, 40, 0, 0x00000100000000, C, 0},
      {"lsl x0,a by 64 keeps a1", {0x0C1E18}, 0x00000001000000, 0, sr0 | C, 64, 0, 0x00000001000000, C, 0},
      {"merge x0,a", {0x0C1B88}, 0x12345678ABCDEF, 0, sr0, 0x000ABC, 0, 0x12ABC678ABCDEF, N, N},
      {"eor #xxxx with b1 clears it",
       {0x0140C3, 0x345678},
       0x12345678ABCDEF,
       0,
       sr0 | C,
       0,
       0,
       0x12000000ABCDEF,
       Z | V | C,
       Z | C},
      {"div never saturates", {0x018040}, 0x00400000000000, 0, sr0 | SM | C, 0x400000, 0, 0x00400000000001, C | V, C},
  };
  // Each case runs in all three modes from identical registers, so a failure in a single mode
  // points at that execution path and a failure in all three at shared semantics or at the table.
  for (const alu_case& t : cases) {
    // Rebuilt per case, so nothing of the previous case's inputs is left. SR is then replaced as a
    // whole, which is why sr_in includes the reset bits.
    regset s = reset_regs();
    put_acc(s, 0, t.a);
    put_acc(s, 1, t.b);
    s.regs[R_SR] = t.sr_in;
    s.regs[R_X0] = t.x0;
    s.regs[R_Y0] = t.y0;
    for (mode how : {mode::compiled, mode::inline_code, mode::stepped}) {
      dsp_core_registers out = run_program(t.program, s, how);
      EXPECT_EQ(get_acc(out, 0), t.want_a) << t.what << " mode " << int(how);
      // The mask limits the check to the flags a case is about; the others may take whatever value
      // the instruction gives them.
      EXPECT_EQ(out.regs[R_SR] & t.want_ccr_mask, t.want_ccr) << t.what << " mode " << int(how);
    }
  }
}

TEST(DspSemantics, ParallelMovesReadBeforeWrite) {
  regset s = reset_regs();
  put_acc(s, 0, 0x00100000000000);
  s.regs[R_Y0] = 0x010000;
  s.regs[R_X0] = 0x020000;
  std::vector<uint32_t> xin(0x100, 0);
  // Address 5 matches the value put into r0 below, so the same word serves as the store target of
  // the first program and as the load source of the second.
  xin[5] = 0x654321;
  s.regs[R_R0] = 5;
  // add y0,a  a,x:(r0)+ x0,a  (class II): the ALU changed a, so a ends with the sum
  std::vector<uint32_t> xo;
  dsp_core_registers out = run_program({0x080000 | (0x18 << 8) | 0x50}, s, mode::compiled, &xo, nullptr, &xin);
  EXPECT_EQ(get_acc(out, 0), 0x00110000000000u);
  // The store saw a1 as it was before the addition. Had the sum been written first, this word
  // would hold 0x110000.
  EXPECT_EQ(xo[5], 0x100000u);
  EXPECT_EQ(out.regs[R_R0], 6u);
  // move x:(r0)+,x0 with "add x0,a": the operation sees the old x0
  s.regs[R_X0] = 0x000001;
  // With a at zero, the sum shows directly which x0 was added: the old 0x000001 gives 1 in a1, the
  // freshly loaded word would give 0x654321.
  put_acc(s, 0, 0);
  out = run_program({mem_move(0, true, R_X0, ea_post_inc(0), 0x40)}, s, mode::inline_code, nullptr, nullptr, &xin);
  EXPECT_EQ(get_acc(out, 0), 0x00000001000000u);
  EXPECT_EQ(out.regs[R_X0], 0x654321u);
  // #$80,a and #$80,r0 immediate moves
  out = run_program({imm_move(0x80, R_A), imm_move(0x80, R_R0)}, reset_regs(), mode::inline_code);
  // A short immediate fills the top byte of an accumulator's middle word and is sign-extended, so
  // 0x80 becomes a1 = 0x800000 with a2 = 0xFF. In an address register the same byte is a plain
  // integer in the low bits.
  EXPECT_EQ(get_acc(out, 0), 0xFF800000000000u);
  EXPECT_EQ(out.regs[R_R0], 0x80u);
}

TEST(DspSemantics, IfccKeepsOrDropsResults) {
  regset s = reset_regs();
  // With a = 5 and b = 1 in b1, a result of 0x1000005 means the addition was kept and 5 means it
  // was dropped.
  put_acc(s, 0, 5);
  put_acc(s, 1, 0x00000001000000);
  s.regs[R_SR] = 0xC00300 | 4;  // Z set
  // ifeq add b,a : true; ifne add b,a : false; ifeq.u add b,a : flags taken
  dsp_core_registers t = run_program({0x202000 | (10 << 8) | 0x10}, s, mode::compiled);
  EXPECT_EQ(get_acc(t, 0), 0x00000001000005u);
  // The addition took effect but its flags did not: the low byte of SR is still exactly the Z it
  // started with, although the sum is not zero.
  EXPECT_EQ(t.regs[R_SR] & 0xFF, 4u);
  dsp_core_registers f = run_program({0x202000 | (2 << 8) | 0x10}, s, mode::compiled);
  EXPECT_EQ(get_acc(f, 0), 5u);
  dsp_core_registers u = run_program({0x203000 | (10 << 8) | 0x10}, s, mode::stepped);
  EXPECT_EQ(get_acc(u, 0), 0x00000001000005u);
  // The .u form also takes the flags of the operation, and a nonzero sum clears Z.
  EXPECT_EQ(u.regs[R_SR] & 4, 0u);
}

TEST(DspSemantics, SkipsChargeOnlyWhatRuns) {
  // bcc forward over three instructions: with the condition true the block
  // skips them; cycle counts follow the taken path.
  for (uint32_t sr : {0xC00300u, 0xC00301u}) {
    regset s = reset_regs();
    s.regs[R_SR] = sr;
    // The displacement counts from the branch word itself, so 4 lands on the last instruction,
    // which increments B and runs on both paths.
    std::vector<uint32_t> prog = {bcc_short(0, 4), inc(0), inc(0), inc(0), inc(1)};
    dsp_core_registers c = run_program(prog, s, mode::inline_code), st = run_program(prog, s, mode::stepped);
    bool taken = (sr & 1) == 0;  // cc = carry clear
    EXPECT_EQ(get_acc(c, 0), taken ? 0u : 3u);
    EXPECT_EQ(get_acc(c, 1), 1u);
    EXPECT_EQ(c.cycle_count, st.cycle_count);
    // The branch costs 4 cycles on either path, each increment that runs costs 1 and STOP costs
    // 10: 15 cycles when taken, 18 when not. The comparison with the stepped run alone would miss
    // an error common to both.
    EXPECT_EQ(c.cycle_count, 4u + (taken ? 0u : 3u) + 1u + 10u);
  }
}

// ---- random programs -----------------------------------------------------

struct generator {
  // The sole state of the generator. Every draw advances it, so adding, removing or reordering a
  // draw changes all programs and inputs that follow.
  std::mt19937 rng;
  explicit generator(uint32_t seed) : rng(seed) {}
  // Uniform draw from 0 to n - 1. n must be at least 1, since 0 would wrap the upper bound to the
  // full 32-bit range. The standard fixes the output of mt19937 but not that of the distribution,
  // so the programs for one seed can differ between standard libraries.
  uint32_t u(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); }
  uint32_t alu() {
    uint32_t b;
    // Three operation bytes are drawn again, so they do not occur in the low byte of a generated
    // parallel instruction.
    do b = u(256);
    while (b == 0x04 || b == 0x08 || b == 0x0C);
    return b;
  }
  // The list holds data registers and accumulators with their parts, then address and offset
  // registers by number. M registers are absent, so the addressing modes a test sets up stay in
  // force for the whole program.
  unsigned data_reg() {
    static const unsigned r[] = {R_X0, R_X1, R_Y0, R_Y1, R_A, R_B, R_A0, R_B0, R_A1, R_B1, R_A2, R_B2,
                                 16,   17,   18,   19,   20,  21,  22,   23,   24,   25,   26,   27};
    return r[u(sizeof r / sizeof r[0])];
  }
  unsigned ea_mode() {
    // Mode 6 is left out because it needs an extension word, and the callers of ea_mode append
    // none. The immediate form of that mode is produced separately, through ea_imm.
    static const unsigned m[] = {0, 1, 2, 3, 4, 5, 7};
    return m[u(7)];
  }
  // Appends one instruction of one or two words, so a caller filling up to a length can overshoot
  // it by a word. Encodings are put together from random fields and may be undefined; the tests
  // filter whole programs with program_defined afterwards.
  void emit(std::vector<uint32_t>& p) {
    switch (u(16)) {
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
      case 4: {
        // Two of the sixteen kinds lead here, which makes single memory moves twice as frequent as
        // the other forms.
        bool load = u(2);
        p.push_back(mem_move(u(2), load, data_reg(), (ea_mode() << 3) | u(8), alu()));
        return;
      }
      case 5:
        p.push_back(mem_move(0, true, data_reg(), ea_imm, alu()));
        // The extension word belongs to the instruction before it and must follow at once, with
        // all 24 bits random.
        p.push_back(u(0x1000000));
        return;
      case 6: {  // L: move, ea form
        // The three-bit register code is not contiguous in the opcode: its top bit goes to bit 19
        // and its lower two to bits 16 and 17. A code of 6 becomes 0x080000 | 0x020000.
        uint32_t lll = u(8);
        p.push_back(0x400000 | ((lll >> 2) << 19) | ((lll & 3) << 16) | (u(2) << 15) | 0x4000 |
                    (((ea_mode() << 3) | u(8)) << 8) | alu());
        return;
      }
      case 7: {  // X:Y: move
        p.push_back(0x800000 | (u(2) << 22) | (u(4) << 20) | (u(4) << 18) | (u(4) << 16) | (u(2) << 15) | (u(4) << 13) |
                    (u(4) << 11) | (u(8) << 8) | alu());
        return;
      }
      case 8: {  // class I
        // All sixteen combinations of the four register bits are drawn, together with both
        // directions and both memory spaces.
        uint32_t w = 0x100000 | (u(16) << 16) | (u(2) << 15) | (u(2) << 14) | (((ea_mode() << 3) | u(8)) << 8) | alu();
        p.push_back(w);
        return;
      }
      case 9:
        p.push_back(0x080000 | (u(2) << 16) | (u(2) << 15) | (((ea_mode() << 3) | u(8)) << 8) | alu());
        return;
      case 10:
        // An address register update without a data move. Five random bits cover two mode bits and
        // three register bits.
        p.push_back(0x204000 | (u(32) << 8) | alu());
        return;
      case 11:
        // Bit 12 separates the form that drops the flags from the one that takes them, and the
        // next field is any of the sixteen conditions.
        p.push_back(0x202000 | (u(2) << 12) | (u(16) << 8) | alu());
        return;
      case 12: {
        // Low opcode bits of the immediate operations; 1 and 7 are not drawn. The edge case table
        // uses 0 for add, 5 for cmp, 6 for and, and 3 for eor.
        static const uint32_t ops[] = {0, 4, 5, 6, 2, 3};
        uint32_t op = ops[u(6)];
        if (u(2))
          p.push_back(0x014080 | (u(64) << 8) | (u(2) << 3) | op);
        else {
          // Bit 6 marks the long form, whose operand is a second word instead of the six-bit field
          // at bit 8.
          p.push_back(0x0140C0 | (u(2) << 3) | op);
          p.push_back(u(0x1000000));
        }
        return;
      }
      case 13: {
        if (u(2))
          p.push_back((u(2) ? 0x0C1D00 : 0x0C1C00) | (u(2) << 7) | (u(64) << 1) | u(2));
        else
          p.push_back(u(2) ? inc(u(2)) : dec(u(2)));
        return;
      }
      case 14: {
        // The short form multiplies by a power of two given as a five-bit count, the long form by
        // a 24-bit immediate in the next word. Both draw the sign, the destination, and the
        // accumulate and round bits.
        if (u(2))
          p.push_back(0x0100C0 | (u(32) << 8) | (u(4) << 4) | (u(2) << 3) | (u(2) << 2) | u(4));
        else {
          p.push_back(0x0141C0 | (u(4) << 4) | (u(2) << 3) | (u(2) << 2) | u(4));
          p.push_back(u(0x1000000));
        }
        return;
      }
      default: {
        uint32_t pr = u(10);
        // Maps ten draws to the register pair codes in use: 0 and 1 stay, while 2 to 9 become 8 to
        // 15, so codes 2 to 7 do not occur.
        pr = pr < 2 ? pr : pr + 6;
        p.push_back(0x020000 | (u(16) << 12) | (pr << 3));
        return;
      }
    }
  }
};

TEST(DspRandomPrograms, CompiledSteppedAndReferenceAgree) {
  // A fixed seed makes a failure repeatable: the program number in the message names the same
  // program on the next run of the same build.
  generator g(12345);
  unsigned compared = 0;
  for (int prog = 0; prog < 600; ++prog) {
    std::vector<uint32_t> p;
    unsigned n = 4 + g.u(40);
    while (p.size() < n) {
      // A branch word and three two-word instructions take at most 7 words. The size test leaves
      // at least that many, so the arm stays within n.
      if (g.u(10) == 0 && p.size() + 6 < n) {  // a forward branch over a few instructions
        size_t at = p.size();
        p.push_back(0);
        unsigned k = 1 + g.u(3);
        for (unsigned i = 0; i < k; ++i) g.emit(p);
        // The displacement is filled in once the length of the arm is known, and counts from the
        // branch word, so the target is the first word after the arm. Forward targets alone mean
        // these programs cannot loop forever.
        p[at] = bcc_short(g.u(16), static_cast<int32_t>(p.size() - at));
        continue;
      }
      g.emit(p);
    }
    // Random fields can form encodings that the instruction set leaves undefined; a program that
    // program_defined rejects has no agreed result to compare.
    if (!program_defined(p)) continue;

    regset s = reset_regs();
    for (unsigned r : {R_X0, R_X1, R_Y0, R_Y1, R_A0, R_A1, R_B0, R_B1}) s.regs[r] = g.u(0x1000000);
    s.regs[R_A2] = g.u(2) ? 0 : 0xFF;
    s.regs[R_B2] = g.u(256);
    for (int i = 0; i < 8; ++i) {
      s.regs[R_R0 + i] = g.u(0x80);
      // Three quarters of the offsets are 0 to 7. The rest are 0xFFFFFF down to 0xFFFFFC, that is
      // -1 to -4 in 24 bits, so post-updates by N also move backwards.
      s.regs[R_N0 + i] = g.u(4) ? g.u(8) : (0x1000000 - 1 - g.u(4));
      uint32_t pick = g.u(8);
      // Five in eight pointers are linear. The others use a modulo of 16, a modulo of 10, which is
      // not a power of two, or 0, which selects reverse-carry updates.
      s.regs[R_M0 + i] = pick < 5 ? 0xFFFFFF : pick == 5 ? 0xF : pick == 6 ? 9 : 0;
    }
    static const uint32_t modes[] = {0, 1u << 10, 1u << 11};
    // Scaling and saturation modes in a quarter of the programs each, so
    // that most runs also take the inline paths of hot blocks.
    s.regs[R_SR] = 0xC00300 | g.u(256) | (g.u(4) == 0 ? modes[1 + g.u(2)] : 0) | ((g.u(4) == 0) << 20) | (g.u(2) << 21);
    std::vector<uint32_t> xin(0x100), yin(0x100);
    for (auto& v : xin) v = g.u(0x1000000);
    for (auto& v : yin) v = g.u(0x1000000);

    // The reference receives the same registers, memories and program words with the same closing
    // STOP, so a difference at the end comes from execution.
    ref_dsp ref(0x100);
    std::copy(std::begin(s.regs), std::end(s.regs), ref.regs);
    ref.x = xin;
    ref.y = yin;
    for (size_t i = 0; i < p.size(); ++i) ref.p[i] = p[i];
    ref.p[p.size()] = stop;
    // A program the reference does not complete is skipped, since there is no expected state for
    // it.
    if (!ref.run(1000)) continue;

    for (mode how : {mode::compiled, mode::inline_code, mode::stepped}) {
      std::vector<uint32_t> xo, yo;
      dsp_core_registers c = run_program(p, s, how, &xo, &yo, &xin, &yin);
      std::string where = "program " + std::to_string(prog) + " mode " + std::to_string(int(how));
      // Fatal assertions end the test at the first differing register. Later values would mostly
      // be consequences of the same divergence, and the remaining programs would bury the report.
      for (int r = 0; r < 64; ++r) ASSERT_EQ(c.regs[r], ref.regs[r]) << where << " register " << r;
      ASSERT_EQ(xo, ref.x) << where;
      ASSERT_EQ(yo, ref.y) << where;
      ASSERT_EQ(c.cycle_count, ref.cycles) << where;
      ASSERT_EQ(c.pc, ref.pc) << where;
    }
    ++compared;
  }
  // Both filters above skip programs silently. Without this floor the test could pass after
  // comparing almost nothing.
  EXPECT_GT(compared, 300u) << compared;
}

}  // namespace

namespace {

struct counting_memory {
  // 256 words backing the whole space. Both callbacks use the low eight address bits, so an
  // address beyond 0xFF wraps here instead of running off the vector.
  std::vector<uint32_t> words = std::vector<uint32_t>(0x100, 0);
  unsigned reads = 0, writes = 0;
  // Static, with the object passed as a context pointer, so that a plain function pointer can go
  // into the region descriptor.
  static uint32_t rd(void* c, uint32_t a) {
    auto* m = static_cast<counting_memory*>(c);
    ++m->reads;
    return m->words[a & 0xFF] | 0xAB000000;  // high bits must be dropped
  }
  static void wr(void* c, uint32_t a, uint32_t v) {
    auto* m = static_cast<counting_memory*>(c);
    ++m->writes;
    // The value is stored as passed, without a mask, so stray bits above bit 23 would stay visible
    // in words.
    m->words[a & 0xFF] = v;
  }
};

// Several regions per space: accesses beyond the first region go through the
// memory helpers, and give the same results compiled, inline and stepped.
TEST(DspMemoryMap, SecondRegionsAndCallbacksAgreeAcrossModes) {
  std::vector<dsp_core_registers> results;
  std::vector<std::vector<uint32_t>> xs;
  for (mode how : {mode::compiled, mode::inline_code, mode::stepped}) {
    // The second X region covers 0x80 addresses but starts at word 0x10 of its array, hence the
    // 0x90 words.
    std::vector<uint32_t> x0(0x80), x1(0x90), p(0x100);
    counting_memory ycb;
    for (uint32_t i = 0; i < 0x80; ++i) x0[i] = 0x1000 + i;
    for (uint32_t i = 0; i < 0x90; ++i) x1[i] = 0x2000 + i;
    // Each memory is filled from a different base, 0x1000, 0x2000 or 0x3000, so a word fetched
    // from the wrong region or index shows up in the results.
    for (uint32_t i = 0; i < 0x100; ++i) ycb.words[i] = 0x3000 + i;
    dsp_core_region xr[2] = {{0, 0x80, 0, x0.data(), 0, nullptr}, {0x80, 0x100, 0, x1.data(), 0x10, nullptr}};
    // A callback region: the data pointer is the context handed to both functions, and the read
    // function travels as an integer in the field that array regions use for a word offset. ycb
    // must outlive the core.
    dsp_core_region yr{0, 0x100, 1, &ycb, reinterpret_cast<uintptr_t>(&counting_memory::rd), &counting_memory::wr};
    dsp_core_region pr{0, 0x100, 0, p.data(), 0, nullptr};
    dsp_core_config cfg{xr, 2, &yr, 1, &pr, 1};
    dsp_core* core = dsp_core_create(&cfg);
    dsp::core* c = dsp_core_internal(core);
    c->inline_code = how == mode::inline_code;
    c->hot_dispatches = 1;
    c->recompiles_per_run = ~0u;
    // x:(r0)+,x0 y:(r4)+,y0 with add x0,a ; then a,x:(r0)+ ; six times; stop
    uint32_t xy = 0x800000 | (1u << 22) | (3u << 20) | (1u << 15) | (3u << 11) | 0x40;
    uint32_t st = mem_move(0, false, R_A, ea_post_inc(0));
    for (int i = 0; i < 6; ++i) {
      p[2 * i] = xy;
      p[2 * i + 1] = st;
    }
    p[12] = stop;
    dsp_core_registers s{};
    dsp_core_get_state(core, &s);
    // Twelve post-increments take r0 from 0x7C through 0x87, crossing from the first X region into
    // the second at 0x80 in the middle of the program.
    s.regs[R_R0] = 0x7C;
    // Six increments take r4 from 0xFE to 0x104, so the last four Y accesses lie past the end of
    // the region.
    s.regs[R_R0 + 4] = 0xFE;
    dsp_core_set_state(core, &s);
    if (how == mode::stepped) {
      // s was read back before the loop, so its run_state is current at the first test; each step
      // then refreshes it.
      for (int i = 0; i < 100 && s.run_state != 2; ++i) {
        dsp_core_step(core);
        dsp_core_get_state(core, &s);
      }
    } else {
      dsp_core_run(core, 1000);
    }
    dsp_core_get_state(core, &s);
    results.push_back(s);
    // Both X arrays and the Y words are joined into one vector, words outside the mapped range
    // included, so one comparison per mode covers them.
    std::vector<uint32_t> all = x0;
    all.insert(all.end(), x1.begin(), x1.end());
    all.insert(all.end(), ycb.words.begin(), ycb.words.end());
    xs.push_back(all);
    EXPECT_EQ(ycb.words[0xFE] & 0xFF000000, 0u);
    dsp_core_destroy(core);
  }
  // The compiled run at index 0 is the yardstick for the inline and stepped runs.
  for (size_t m = 1; m < results.size(); ++m) {
    for (int r = 0; r < 64; ++r) EXPECT_EQ(results[m].regs[r], results[0].regs[r]) << "mode " << m << " reg " << r;
    EXPECT_EQ(xs[m], xs[0]) << "mode " << m;
  }
  // Absolute values catch an error shared by all modes. Each of the six pairs advances r0 twice
  // and r4 once, giving 0x88 and 0x104; r4 runs on past the region instead of wrapping.
  EXPECT_EQ(results[0].regs[R_R0], 0x7Cu + 12);
  EXPECT_EQ(results[0].regs[R_R0 + 4], (0xFEu + 6) & 0xFFFFFF);
}

}  // namespace

namespace {

// Random programs with hardware loops: DO and REP run as loops inside the
// block (compiled, with and without inline code) and through the run loop's
// loop-end and repeat rules (single steps) must agree.
// A multiply-accumulate loop that overflows in its first pass only: the
// sticky L survives the later passes while V follows the last one, in
// compiled, inline and stepped runs alike.
TEST(DspSemantics, LoopOverflowStaysInLimitFlag) {
  regset s = reset_regs();
  put_acc(s, 0, 0x7FFFFF00000000);
  // The product of these operands, doubled as a fractional multiply does, is 0x7FFFFE000002, the
  // amount each pass adds.
  s.regs[R_X0] = s.regs[R_Y0] = 0x7FFFFF;
  for (unsigned passes : {1u, 2u, 5u}) {
    // The second word of DO is the address of the last word in the loop body, here the mac at
    // address 2.
    std::vector<uint32_t> prog = {do_imm(passes), 2, alu_only(0xD2)};  // do #n { mac x0,y0,a }
    uint64_t want = 0x7FFFFF00000000;
    // The first pass goes from 0x7FFFFF00000000 to 0x807FFEFE000002, crossing into bit 55, which
    // is the overflow. Later passes add a positive amount to a negative value and cannot overflow
    // again.
    for (unsigned i = 0; i < passes; ++i) want = (want + 0x7FFFFE000002ull) & M56;
    for (mode how : {mode::compiled, mode::inline_code, mode::stepped}) {
      dsp_core_registers c = run_program(prog, s, how);
      std::string where = std::to_string(passes) + " passes, mode " + std::to_string(int(how));
      EXPECT_EQ(get_acc(c, 0), want) << where;
      EXPECT_EQ(c.regs[R_SR] & 0x42, passes == 1 ? 0x42u : 0x40u) << where;  // L always, V only for one pass
      EXPECT_EQ(c.regs[R_SR] & 0x8, 0x8u) << where;                          // N of the last result
    }
  }
}

// Modulo buffers inside, across and past the end of 256-word X and Y spaces
// whose arrays go on beyond them, read and written through post-increments:
// addresses past the end read 0 and write nothing, in inline code (which
// drops its bounds tests for a buffer it finds inside the arrays) as in the
// other modes.
TEST(DspSemantics, ModuloBuffersAtTheArrayEnd) {
  struct buffer_case {
    // m goes into M0 and M4 and makes buffers of m + 1 words, aligned to the next power of two.
    // With 0x3F and r0 = 0xC5 the buffer is 0xC0 to 0xFF, inside the space; with 0xFF and 0x1F8 it
    // is 0x100 to 0x1FF, wholly past it; with 0x1FF it spans both halves.
    uint32_t m, r0, r4;
  } cases[] = {{0x3F, 0xC5, 0x81}, {0xFF, 0x1F8, 0x1F0}, {0x1FF, 0x0FC, 0x1FE}, {0x7, 0xFE, 0x0F9}, {0x5, 0xFC, 0xFE}};
  // 12 x { move x:(r0)+,x0 with add x0,a ; move a,y:(r4)+ with inc b },
  // straight and as a hardware loop; the block ends in a jump, as a filter's does
  const uint32_t xload = mem_move(0, true, R_X0, ea_post_inc(0), 0x40);
  const uint32_t ystore = mem_move(1, false, R_A, ea_post_inc(4), 0x09);
  // The loop body is words 2 and 3, so the end address is 3. The jump at word 4 goes to the STOP
  // at word 5.
  std::vector<uint32_t> straight, looped = {do_imm(12), 3, xload, ystore, jmp(5), stop};
  for (int k = 0; k < 12; ++k) {
    straight.push_back(xload);
    straight.push_back(ystore);
  }
  // The 24 moves fill words 0 to 23, so this jump is word 24 and its target 25 is the STOP that
  // follows. Changing the repeat count means changing this target too.
  straight.push_back(jmp(25));
  straight.push_back(stop);
  std::vector<uint32_t> prog;
  // Runs the current prog, captured by reference, so prog must be assigned before the call. Y
  // comes back through the parameter and the final registers as the return value.
  auto run = [&](const buffer_case& bc, mode how, std::vector<uint32_t>& y) {
    std::vector<uint32_t> x(0x200), p(0x100);
    // The array is twice as long as the region mapped onto it. The marker in the upper half
    // reveals a write that gets past the end of the space.
    y.assign(0x200, 0x5A5A5A);
    // The upper half of X holds a value that should not reach the program. A read past the end
    // that touched the array would bring 0x777777 into x0 and from there into the sum in a.
    for (uint32_t i = 0; i < 0x200; ++i) x[i] = i < 0x100 ? (i * 0x010203 + 7) & 0xFFFFFF : 0x777777;
    std::copy(prog.begin(), prog.end(), p.begin());
    // The regions end at 0x100 although the arrays have 0x200 words, so a missing bounds test
    // changes results instead of leaving the allocation.
    dsp_core_region rx{0, 0x100, 0, x.data(), 0, nullptr}, ry{0, 0x100, 0, y.data(), 0, nullptr};
    dsp_core_region rp{0, 0x100, 0, p.data(), 0, nullptr};
    dsp_core_config cfg{&rx, 1, &ry, 1, &rp, 1};
    dsp_core* core = dsp_core_create(&cfg);
    dsp::core* c = dsp_core_internal(core);
    c->inline_code = how == mode::inline_code;
    c->hot_dispatches = 1;
    c->recompiles_per_run = ~0u;
    dsp_core_registers s{};
    dsp_core_get_state(core, &s);
    s.regs[R_M0] = s.regs[R_M0 + 4] = bc.m;
    s.regs[R_R0] = bc.r0;
    s.regs[R_R0 + 4] = bc.r4;
    dsp_core_set_state(core, &s);
    if (how == mode::stepped) {
      for (int i = 0; i < 100 && s.run_state != 2; ++i) {
        dsp_core_step(core);
        dsp_core_get_state(core, &s);
      }
    } else {
      dsp_core_run(core, 1000);
    }
    dsp_core_get_state(core, &s);
    dsp_core_destroy(core);
    return s;
  };
  for (int form = 0; form < 2; ++form)
    for (const buffer_case& bc : cases) {
      prog = form ? looped : straight;
      std::vector<uint32_t> ys;
      dsp_core_registers want = run(bc, mode::stepped, ys);
      // The stepped run is checked against the marker by itself, because it is the expected result
      // for the other two. Their Y arrays are then compared whole with this one, which extends the
      // same check to them.
      for (uint32_t i = 0x100; i < 0x200; ++i) ASSERT_EQ(ys[i], 0x5A5A5Au) << "no write past the end";
      for (mode how : {mode::compiled, mode::inline_code}) {
        std::vector<uint32_t> yo;
        dsp_core_registers c = run(bc, how, yo);
        std::string where = "form " + std::to_string(form) + " m " + std::to_string(bc.m) + " r0 " +
                            std::to_string(bc.r0) + " mode " + std::to_string(int(how));
        for (int r = 0; r < 64; ++r) EXPECT_EQ(c.regs[r], want.regs[r]) << where << " register " << r;
        EXPECT_EQ(yo, ys) << where;
        // Equal cycle counts show that the choice of code path for a buffer does not alter the
        // timing charged to the program.
        EXPECT_EQ(c.cycle_count, want.cycle_count) << where;
      }
    }
}

TEST(DspRandomPrograms, LoopsAgreeCompiledAndStepped) {
  generator g(777);
  for (int prog = 0; prog < 150; ++prog) {
    std::vector<uint32_t> p;
    unsigned n = 6 + g.u(30);
    while (p.size() < n) {
      unsigned pick = g.u(8);
      if (pick == 0) {  // do #count, body of a few instructions
        size_t at = p.size();
        // Counts run from 0 to 4, so a zero count and a single pass are covered along with real
        // repetition.
        p.push_back(do_imm(g.u(5)));
        p.push_back(0);
        unsigned k = 1 + g.u(5);
        for (unsigned i = 0; i < k; ++i) g.emit(p);
        // The end address is absolute and names the last word of the body, hence the -1. It equals
        // the vector index because programs are loaded at address 0. If the last instruction has
        // two words, it points at the second.
        p[at + 1] = static_cast<uint32_t>(p.size() - 1);
        continue;
      }
      if (pick == 1) {  // rep #count, one instruction
        // REP acts on the instruction that follows, so one is emitted right behind it, even if
        // that takes the program past n.
        p.push_back(rep_imm(g.u(4)));
        g.emit(p);
        continue;
      }
      g.emit(p);
    }
    if (!program_defined(p)) continue;
    regset s = reset_regs();
    for (unsigned r : {R_X0, R_X1, R_Y0, R_Y1, R_A0, R_A1, R_B0, R_B1}) s.regs[r] = g.u(0x1000000);
    for (int i = 0; i < 8; ++i) {
      s.regs[R_R0 + i] = g.u(0x80);
      s.regs[R_N0 + i] = g.u(8);
      // One pointer in three, on average, uses a 32-word modulo buffer, so address wrapping also
      // happens inside loops.
      s.regs[R_M0 + i] = g.u(3) ? 0xFFFFFF : 0x1F;
    }
    s.regs[R_SR] = 0xC00300 | g.u(256);
    std::vector<uint32_t> xin(0x100), yin(0x100);
    for (auto& v : xin) v = g.u(0x1000000);
    for (auto& v : yin) v = g.u(0x1000000);
    std::vector<uint32_t> x0, y0;
    // The stepped run supplies the expected registers, memories, cycle count and pc; the reference
    // interpreter is not used in this test.
    dsp_core_registers want = run_program(p, s, mode::stepped, &x0, &y0, &xin, &yin);
    for (mode how : {mode::compiled, mode::inline_code}) {
      std::vector<uint32_t> xo, yo;
      dsp_core_registers got = run_program(p, s, how, &xo, &yo, &xin, &yin);
      std::string where = "program " + std::to_string(prog) + " mode " + std::to_string(int(how));
      for (int r = 0; r < 64; ++r) ASSERT_EQ(got.regs[r], want.regs[r]) << where << " register " << r;
      ASSERT_EQ(xo, x0) << where;
      ASSERT_EQ(yo, y0) << where;
      ASSERT_EQ(got.cycle_count, want.cycle_count) << where;
      ASSERT_EQ(got.pc, want.pc) << where;
    }
  }
}

}  // namespace

namespace {

// Stand-alone instructions of every family the blocks compile (shifts, bit
// fields, normalisation, division, transfers, bit operations, moves and
// forward bit-test branches): compiled blocks and single steps agree.
struct wide_generator : generator {
  using generator::generator;
  unsigned sss() { return 2 + u(6); }  // a1, b1, x0, y0, x1, y1
  // Appends one instruction, or for the two bit-test branches a branch and the instruction it may
  // skip, which is at most four words. The skipped instruction comes from the base emit, so these
  // branches do not nest.
  void emit_wide(std::vector<uint32_t>& p) {
    switch (u(18)) {
      case 0:
        p.push_back(0x0C1E80 | (u(32) << 1) | u(2));
        return;  // lsl #ii
      case 1:
        p.push_back(0x0C1EC0 | (u(32) << 1) | u(2));
        return;  // lsr #ii
      case 2:
        p.push_back(0x0C1E40 | (u(2) << 4) | (sss() << 1) | u(2));
        return;  // asl S1,S2,D
      case 3:
        p.push_back(0x0C1E10 | (sss() << 1) | u(2));
        return;  // lsl S,D
      case 4:
        p.push_back(0x0C1E20 | (sss() << 1) | u(2));
        return;  // normf
      case 5:
        p.push_back(0x01D815 | (u(8) << 8) | (u(2) << 3));
        return;  // norm Rn,D
      case 6:
        p.push_back(0x018040 | (u(4) << 4) | (u(2) << 3));
        return;  // div
      case 7:
        p.push_back(0x0C1E00 | (u(2) << 1) | u(2));
        return;  // clb
      case 8:
        p.push_back(0x0C1B80 | (sss() << 1) | u(2));
        return;  // merge
      case 9:
        p.push_back(0x0C1A00 | (u(2) << 7) | (u(2) << 4) | (sss() << 1) | u(2));
        return;  // extract(u) S1
      case 10:
        p.push_back(0x0C1800 | (u(2) << 7) | (u(2) << 4) | u(2));
        // The control word holds the width in bits 12 to 17 and the offset in the low six bits, as
        // in 0x008034 for width 8 and offset 52. Random values therefore include zero widths and
        // fields that reach beyond bit 55.
        p.push_back(u(0x40000));
        return;
      case 11:
        p.push_back(0x0C1B00 | ((2 + u(6)) << 4) | (sss() << 1) | u(2));
        return;  // insert
      case 12:
        // Half the draws leave the source field at 0, which names the other accumulator; the rest
        // use codes 4 to 7 for the data registers.
        p.push_back(0x0C1FF0 | (u(8) >= 4 ? (u(4) + 4) << 1 : 0) | u(2));
        return;  // cmpu
      case 13:
        p.push_back(0x0A0000 | (u(4) * 0x20) | (u(8) << 8) | (u(2) << 6) | u(24));
        return;   // bchg/bclr/bset/btst aa (via bit 5)
      case 14: {  // jclr/jset #n,x:aa forward over one or two instructions
        size_t at = p.size();
        // The bit number stays below 24, the width of a memory word, and the short address lies in
        // the first 64 words of X or Y.
        p.push_back(0x0A0080 | (u(2) << 5) | (u(64) << 8) | (u(2) << 6) | u(24));
        p.push_back(0);
        emit(p);
        // The jump form takes an absolute target, which is the program length once the skipped
        // instruction is in place.
        p[at + 1] = static_cast<uint32_t>(p.size());
        return;
      }
      case 15: {  // brclr/brset #n,x0..,xxxx forward
        size_t at = p.size();
        static const unsigned regs[] = {R_X0, R_X1, R_Y0, R_Y1, R_A1, R_B1, R_R0, R_N0};
        p.push_back(0x0CC080 | (u(2) << 5) | (regs[u(8)] << 8) | u(24));
        p.push_back(0);
        emit(p);
        // The branch form takes a displacement from its own first word, so at is subtracted here,
        // unlike in the jump case above.
        p[at + 1] = static_cast<uint32_t>(p.size() - at);
        return;
      }
      case 16:
        // Two mode bits are drawn instead of the full range of ea_mode, and the destination is one
        // of the sixteen registers from 16 up.
        p.push_back(0x044000 | ((u(4) << 3 | u(8)) << 8) | (16 + u(16)));
        return;  // lua ea,R/N
      default:
        p.push_back(0x020000 | (u(16) << 12) | 0x10000 | ((u(2) ? 0 : 1) << 3) | (u(8) << 8) | u(8));
        return;  // tcc with R pair
    }
  }
};

TEST(DspRandomPrograms, EveryFamilyAgreesCompiledAndStepped) {
  wide_generator g(4242);
  unsigned compared = 0;
  for (int prog = 0; prog < 300; ++prog) {
    std::vector<uint32_t> p;
    unsigned n = 4 + g.u(28);
    while (p.size() < n) {
      if (g.u(2))
        g.emit_wide(p);
      else
        g.emit(p);
    }
    if (!program_defined(p)) continue;
    regset s = reset_regs();
    for (unsigned r : {R_X0, R_X1, R_Y0, R_Y1, R_A0, R_A1, R_B0, R_B1}) s.regs[r] = g.u(0x1000000);
    // The extension bytes are arbitrary, so many accumulators start with a value that does not fit
    // in 48 bits, which exercises limiting and the E flag.
    s.regs[R_A2] = g.u(256);
    s.regs[R_B2] = g.u(256);
    for (int i = 0; i < 8; ++i) {
      s.regs[R_R0 + i] = g.u(0x80);
      s.regs[R_N0 + i] = g.u(8);
    }
    s.regs[R_SR] = 0xC00300 | g.u(256);
    std::vector<uint32_t> xin(0x100), yin(0x100);
    for (auto& v : xin) v = g.u(0x1000000);
    for (auto& v : yin) v = g.u(0x1000000);
    std::vector<uint32_t> x0, y0;
    // Single steps give the expected result here as well, so this test shows agreement between the
    // modes, not correctness against the reference.
    dsp_core_registers want = run_program(p, s, mode::stepped, &x0, &y0, &xin, &yin);
    for (mode how : {mode::compiled, mode::inline_code}) {
      std::vector<uint32_t> xo, yo;
      dsp_core_registers got = run_program(p, s, how, &xo, &yo, &xin, &yin);
      std::string where = "program " + std::to_string(prog) + " mode " + std::to_string(int(how));
      for (int r = 0; r < 64; ++r) ASSERT_EQ(got.regs[r], want.regs[r]) << where << " register " << r;
      ASSERT_EQ(xo, x0) << where;
      ASSERT_EQ(yo, y0) << where;
      ASSERT_EQ(got.cycle_count, want.cycle_count) << where;
      ASSERT_EQ(got.pc, want.pc) << where;
    }
    ++compared;
  }
  // At least half of the 300 programs must survive program_defined, or the agreement would say
  // little.
  EXPECT_GT(compared, 150u) << compared;
}

}  // namespace

namespace {

// The carry of an addition stays pending past instructions that leave C
// alone (multiply-accumulate, moves) and reaches SR at a branch on C, at a
// skipped arm, across loop passes (ADC chaining it from pass to pass) and at
// the block's exit, in every mode as in the reference.
TEST(DspSemantics, PendingCarryReachesEveryReader) {
  struct carry_case {
    const char* what;
    std::vector<uint32_t> program;
  };
  // Apart from the case that adds inside the loop, each program begins with add x0,a, which
  // produces the carry. The words after do_imm are absolute end addresses, so inserting an
  // instruction before or inside a loop means adjusting them.
  const carry_case cases[] = {
      {"exit after mac", {alu_only(0x40), alu_only(0xDA)}},
      {"branch on carry set", {alu_only(0x40), alu_only(0xDA), bcc_short(8, 2), inc(1), alu_only(0xDA)}},
      {"branch on carry clear", {alu_only(0x40), bcc_short(0, 2), inc(1), alu_only(0xDA)}},
      {"carry into a loop", {alu_only(0x40), do_imm(3), 3, alu_only(0xDA)}},
      {"adc chained across passes", {alu_only(0x40), do_imm(3), 3, alu_only(0x21)}},
      {"add in the pass, mac after", {do_imm(4), 3, alu_only(0x40), alu_only(0xDA), inc(1)}},
      {"carry then move into SR's neighbour", {alu_only(0x40), reg_move(4, 7), alu_only(0xDA), inc(0)}},
  };
  for (const carry_case& k : cases) {
    // x0 = 0x800000 adds 0xFF800000000000. The first value of a carries out of bit 55 and sets C,
    // leaving 0xFF000000000000; the second gives 0xFFC00000000000 with no carry. Each reader thus
    // sees both states of the flag.
    for (uint64_t a : {0xFF800000000000ull, 0x00400000000000ull}) {
      regset s = reset_regs();
      put_acc(s, 0, a);
      put_acc(s, 1, 0x00123456000000ull);
      s.regs[R_X0] = 0x800000;
      s.regs[R_X1] = 0x7FFFFF;
      s.regs[R_Y0] = 0x400000;
      ref_dsp ref(0x100);
      std::copy(std::begin(s.regs), std::end(s.regs), ref.regs);
      for (size_t i = 0; i < k.program.size(); ++i) ref.p[i] = k.program[i];
      ref.p[k.program.size()] = stop;
      // The reference runs no loops: there single steps are the oracle.
      dsp_core_registers want = run_program(k.program, s, mode::stepped);
      // When the reference completes, its registers and cycle count replace the stepped ones, and
      // the stepped mode below is tested against it too. Only these two fields are replaced
      // because only they are compared.
      if (ref.run(1000)) {
        std::copy(std::begin(ref.regs), std::end(ref.regs), want.regs);
        want.cycle_count = ref.cycles;
      }
      for (mode how : {mode::compiled, mode::inline_code, mode::stepped}) {
        dsp_core_registers c = run_program(k.program, s, how);
        std::string where = std::string(k.what) + " mode " + std::to_string(int(how));
        for (int r = 0; r < 64; ++r) EXPECT_EQ(c.regs[r], want.regs[r]) << where << " register " << r;
        EXPECT_EQ(c.cycle_count, want.cycle_count) << where;
      }
    }
  }
}

}  // namespace

namespace {

// What a skipped arm writes reaches the code after the join on the path
// through the arm, and the old value on the path around it: registers first
// read inside the arm and read again after the join, with and without a
// write in the arm.
TEST(DspSemantics, ArmWritesReachCodeAfterTheJoin) {
  // In the second program the branch skips words 1 and 2 and joins at word 3, which reads register
  // 19 again. That register is r3: it holds 0x12 after the arm, or the initial 0x21 when the
  // branch is taken.
  const std::vector<uint32_t> programs[] = {
      {bcc_short(0, 4), inc(0), inc(0), inc(0), inc(0), reg_move(14, 6)},
      {bcc_short(0, 3), imm_move(0x12, 19), reg_move(19, 5), reg_move(19, 4), inc(1)},
      {bcc_short(0, 2), reg_move(19, 5), reg_move(19, 4), imm_move(0x34, 19), reg_move(19, 7)},
      {reg_move(4, 19), bcc_short(0, 2), inc(1), alu_only(0x40), reg_move(15, 19), reg_move(19, 6)},
  };
  for (const auto& prog : programs) {
    // Both paths are run: with carry clear the branch is taken and the arm skipped, with carry set
    // the arm executes.
    for (uint32_t sr : {0xC00300u, 0xC00301u}) {
      regset s = reset_regs();
      s.regs[R_SR] = sr;
      s.regs[R_R0 + 3] = 0x21;
      s.regs[R_X0] = 0x000123;
      put_acc(s, 0, 0x5000);
      put_acc(s, 1, 0x00100000000000ull);
      ref_dsp ref(0x100);
      std::copy(std::begin(s.regs), std::end(s.regs), ref.regs);
      for (size_t i = 0; i < prog.size(); ++i) ref.p[i] = prog[i];
      ref.p[prog.size()] = stop;
      // These programs contain no loops, so the reference has to complete them. A failure here
      // stops the test instead of skipping the program as the random test does.
      ASSERT_TRUE(ref.run(1000));
      for (mode how : {mode::compiled, mode::inline_code}) {
        dsp_core_registers c = run_program(prog, s, how);
        for (int r = 0; r < 64; ++r)
          EXPECT_EQ(c.regs[r], ref.regs[r])
              << "first word " << prog[0] << " sr " << sr << " mode " << int(how) << " register " << r;
        EXPECT_EQ(c.cycle_count, ref.cycles);
      }
    }
  }
}

}  // namespace
