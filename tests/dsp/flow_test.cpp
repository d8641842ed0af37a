// Program control, hardware loops to the stack limit, the system stack with
// its exceptions, interrupts, moves, address computation and single-bit
// instructions, each run compiled and by single steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compiler.h"
#include "dsp_asm.h"
#include "dsp_isa.h"
#include "dsp_rig.h"

using namespace dsp;
using namespace dsp_asm;

namespace {

enum run_mode { compiled = 0, stepped = 1, inlined = 2 };

// Runs the rig until STOP, compiled (with inline code from the start when
// asked) or stepped.
void finish(dsp_rig& r, int how, int limit = 20000) {
  if (how == inlined) r.inline_from_start();
  if (how == stepped) {
    for (int i = 0; i < limit && r.state().run_state != 2; ++i) r.step();
  } else {
    for (int i = 0; i < 20 && r.state().run_state != 2; ++i) r.run(1000000);
  }
}

class DspFlow : public ::testing::TestWithParam<int> {};

TEST_P(DspFlow, SubroutinesStackReturnAddressAndSr) {
  dsp_rig r;
  r.load(0, {jsr(0x10), inc(1), bsr_short(0x20 - 2), inc(1), stop});
  r.load(0x10, {inc(0), rts});
  r.load(0x20, {inc(0), inc(0), rts});
  finish(r, GetParam());
  EXPECT_EQ(r.acc(0), 3u);
  EXPECT_EQ(r.acc(1), 2u);
  EXPECT_EQ(r.reg(R_SP), 0u);
  EXPECT_EQ(r.reg(R_SC), 0u);
  EXPECT_EQ(r.state().cycle_count, 3u + 1 + 3 + 1 + 4 + 1 + 1 + 3 + 1 + 10);
}

TEST_P(DspFlow, NestedLoopsToTheStackLimit) {
  dsp_rig r;
  // seven nested DO #2 loops (fourteen stack entries), innermost body inc a
  std::vector<uint32_t> prog;
  const int depth = 7;
  uint32_t body = 2 * depth;  // address of the innermost body
  for (int i = 0; i < depth; ++i) {
    prog.push_back(do_imm(2));
    prog.push_back(body + (depth - 1 - i));  // last address of loop i
  }
  prog.push_back(inc(0));
  for (int i = 0; i < depth - 1; ++i) prog.push_back(nop);
  prog.push_back(stop);
  for (size_t i = 0; i < prog.size(); ++i) r.p[i] = prog[i];
  finish(r, GetParam());
  dsp_core_registers s = r.state();
  EXPECT_EQ(r.acc(0), 128u);
  EXPECT_EQ(s.regs[R_SP], 0u);
  EXPECT_EQ(s.regs[R_SR] & 0x18000, 0u);
  EXPECT_EQ(s.irq_pending[0] & 2, 0u);
}

TEST_P(DspFlow, EighthNestedLoopOverflowsTheStack) {
  dsp_rig r;
  r.p[0x10] = nop;  // stack error vector: two nops (a fast interrupt)
  std::vector<uint32_t> prog;
  for (int i = 0; i < 8; ++i) {
    prog.push_back(do_imm(1));
    prog.push_back(16 + 7 - i + 0x20);
  }
  for (size_t i = 0; i < prog.size(); ++i) r.p[i] = prog[i];
  r.p[16] = inc(0);
  for (int i = 17; i < 0x38; ++i) r.p[i] = nop;
  r.p[0x38] = stop;
  dsp_core_registers s = r.state();
  s.regs[R_VBA] = 0;
  r.set(s);
  // run only until the loops are set up
  for (int i = 0; i < 8; ++i) r.step();
  s = r.state();
  EXPECT_EQ(s.regs[R_SP] & 0x10, 0x10u);  // SE
  EXPECT_TRUE((s.irq_pending[0] & 2) || s.irq_state != 0);
}

TEST_P(DspFlow, DorEnddoAndBrk) {
  dsp_rig r;
  r.set_reg(R_LC, 0x99);
  // dor #5 with displacement 3 (LA = 0+3): body inc a, enddo after 1 pass
  r.load(0, {dor_imm(5), 3, inc(0), enddo, inc(1), stop});
  finish(r, GetParam());
  EXPECT_EQ(r.acc(0), 1u);
  EXPECT_EQ(r.acc(1), 1u);
  EXPECT_EQ(r.reg(R_LC), 0x99u);
  EXPECT_EQ(r.reg(R_SP), 0u);
  EXPECT_EQ(r.reg(R_SR) & 0x8000, 0u);
}

TEST_P(DspFlow, StackUnderflowOnReturnRequestsTheException) {
  dsp_rig r;
  r.load(0, {rts});
  r.step();
  dsp_core_registers s = r.state();
  EXPECT_EQ(s.regs[R_SP], 0x3Fu);
  EXPECT_EQ(s.regs[R_SC], 0x1Fu);
  EXPECT_TRUE(s.irq_pending[0] & 2 || s.irq_state == 3);
}

TEST_P(DspFlow, FastInterruptReturnsWithSrAndStackUntouched) {
  dsp_rig r;
  // blocks of one instruction each, so that the interrupt comes between blocks
  for (uint32_t i = 0; i < 8; ++i) r.load(2 * i, {inc(1), jmp(2 * i + 2)});
  r.load(16, {stop});
  r.load(0x100 + 2 * 10, {inc(0), inc(0)});
  dsp_core_registers s = r.state();
  s.regs[R_VBA] = 0x100;
  s.regs[R_SR] = 0xC00000;  // mask 0
  s.irq_priority[10] = 1;
  s.irq_pending[0] = 1u << 10;
  r.set(s);
  finish(r, GetParam());
  s = r.state();
  EXPECT_EQ(r.acc(0), 2u);
  EXPECT_EQ(r.acc(1), 8u);  // the interrupted program resumed where it was
  EXPECT_EQ(s.regs[R_SP], 0u);
  EXPECT_EQ(s.regs[R_SR] & 0xFF00, 0u);
  EXPECT_EQ(s.irq_state, 0);
}

TEST_P(DspFlow, LongInterruptStacksAndRti) {
  dsp_rig r;
  for (uint32_t i = 0; i < 4; ++i) r.load(2 * i, {inc(1), jmp(2 * i + 2)});
  r.load(8, {stop});
  r.load(0x100 + 2 * 10, {jsr(0x60), nop});
  r.load(0x60, {inc(0), 0x000004});  // rti
  dsp_core_registers s = r.state();
  s.regs[R_VBA] = 0x100;
  s.regs[R_SR] = 0xC00000;
  s.irq_priority[10] = 1;
  s.irq_pending[0] = 1u << 10;
  r.set(s);
  finish(r, GetParam());
  s = r.state();
  EXPECT_EQ(r.acc(0), 1u);
  EXPECT_EQ(r.acc(1), 4u);
  EXPECT_EQ(s.regs[R_SP], 0u);
  EXPECT_EQ(s.regs[R_SR] & 0x300, 0u);  // the saved SR (mask 0) came back
}

TEST_P(DspFlow, MovesAndAddressComputation) {
  dsp_rig r;
  r.x[0x20] = 0xABCDEF;
  r.set_reg(R_R0 + 1, 0x10);
  r.set_reg(R_N0 + 1, 5);
  r.set_acc(0, 0x00123456800001);
  r.set_reg(R_R0, 0x30);
  r.load(0, {
                0x044000 | (0x09 << 8) | 17,             // lua (r1)+n1,r1
                movec_imm(0x42, R_LC),                   // movec #$42,lc
                0x0440A0 | (R_X1 << 8) | (R_LC & 0x1F),  // movec lc,x1 (W=0: x1 := lc)
                0x0A7080 | (1u << 6) | R_X0,             // move x:(r0+xxxx),x0
                0xFFFFF0,                                // displacement -0x10: x:$20
                0x0AE0D0,                                // vsl a,1,l:(r0)
                stop,
            });
  finish(r, GetParam());
  dsp_core_registers s = r.state();
  EXPECT_EQ(s.regs[R_R0 + 1], 0x15u);
  EXPECT_EQ(s.regs[R_LC], 0x42u);
  EXPECT_EQ(s.regs[R_X1], 0x42u);
  EXPECT_EQ(s.regs[R_X0], 0xABCDEFu);
  EXPECT_EQ(r.x[0x30], 0x123456u);
  EXPECT_EQ(r.y[0x30], 0x000003u);
}

TEST_P(DspFlow, SingleBitInstructions) {
  dsp_rig r;
  r.x[5] = 0x000020;
  r.set_acc(0, 0x00123456789ABC);
  r.load(0, {bset_aa(0, 5, 0),        // x:$5 bit 0 set, C = 0
             bset_reg(R_A, 0),        // a = 0x00:123457:000000
             btst_reg(R_X0 + 0, 23),  // x0 = 0: C = 0
             bset_reg(R_SR, 0),       // C set by writing SR itself
             stop});
  finish(r, GetParam());
  EXPECT_EQ(r.x[5], 0x000021u);
  EXPECT_EQ(r.acc(0), 0x00123457000000u);
  EXPECT_EQ(r.reg(R_SR) & 1, 1u);
}

TEST_P(DspFlow, BitTestJumpPopsSsh) {
  dsp_rig r;
  dsp_core_registers s = r.state();
  s.regs[R_SP] = 1;
  s.regs[R_SC] = 1;
  s.ssh_stack[1] = 0x1;
  s.regs[R_SSH] = 0x1;
  r.set(s);
  r.load(0, {jclr_reg(R_SSH, 0), 0x10, stop});
  r.load(0x10, {stop});
  finish(r, GetParam());
  s = r.state();
  EXPECT_EQ(s.regs[R_SP], 0u);  // popped whether or not the jump was taken
  EXPECT_EQ(s.pc, 3u);          // bit 0 was set: not taken
}

TEST_P(DspFlow, StackExtensionOperationsStop) {
  dsp_rig r;
  dsp_core_registers s = r.state();
  s.regs[R_OMR] |= 1u << 20;
  s.regs[R_SZ] = 8;
  r.set(s);
  r.load(0, {enddo});
  EXPECT_DEATH(finish(r, GetParam()), "Unqualified SEN explicit/early-abort/interrupt operation");
}

// A loop whose two stack entries fit, just fit, or overflow the stack (the
// overflow raises the stack error), and with stack extension on (which
// must not change the outcome here): the same state as single steps give.
TEST_P(DspFlow, LoopsNearAFullStack) {
  for (uint32_t sp : {0u, 12u, 13u, 14u, 15u}) {
    for (bool sen : {false, true}) {
      if (sen && sp > 12) continue;  // stack extension refuses to spill here (tested elsewhere)
      auto start = [&](dsp_rig& r) {
        dsp_core_registers s = r.state();
        s.regs[R_SP] = sp;
        s.regs[R_SC] = sp;
        for (uint32_t i = 0; i < 16; ++i) {
          s.ssh_stack[i] = 0x100 + i;
          s.ssl_stack[i] = 0x200 + i;
        }
        s.regs[R_SSH] = s.ssh_stack[sp & 15];
        s.regs[R_SSL] = s.ssl_stack[sp & 15];
        s.regs[R_LA] = 0x345;
        s.regs[R_LC] = 0x678;
        if (sen) {
          s.regs[R_OMR] |= 1u << 20;
          s.regs[R_SZ] = 15;
        }
        r.set(s);
        // do #3 { inc a } ; inc b ; stop
        r.load(0, {do_imm(3), 2, inc(0), inc(1), stop});
      };
      dsp_rig want, got;
      start(want);
      start(got);
      finish(want, stepped);
      finish(got, GetParam());
      dsp_core_registers w = want.state(), g = got.state();
      std::string where = "sp " + std::to_string(sp) + " sen " + std::to_string(sen);
      for (int i = 0; i < 64; ++i) EXPECT_EQ(g.regs[i], w.regs[i]) << where << " register " << i;
      for (int i = 0; i < 16; ++i) EXPECT_EQ(g.ssh_stack[i], w.ssh_stack[i]) << where;
      for (int i = 0; i < 16; ++i) EXPECT_EQ(g.ssl_stack[i], w.ssl_stack[i]) << where;
      EXPECT_EQ(g.irq_pending[0], w.irq_pending[0]) << where;
      EXPECT_EQ(g.pc, w.pc) << where;
      EXPECT_EQ(g.cycle_count, w.cycle_count) << where;
    }
  }
}

// Stack extension checks a loop's pushes and pops in compiled loops too.
TEST_P(DspFlow, LoopUnderStackExtensionStopsOnABadStackState) {
  dsp_rig r;
  dsp_core_registers s = r.state();
  s.regs[R_OMR] |= 1u << 20;
  s.regs[R_SZ] = 15;
  s.regs[R_SP] = 1;  // SC stays 0: the stack state stack extension refuses
  r.set(s);
  r.load(0, {do_imm(3), 2, inc(0), stop});
  EXPECT_DEATH(finish(r, GetParam()), "Unqualified SEN logical/hardware stack state");
}

INSTANTIATE_TEST_SUITE_P(CompiledSteppedInline, DspFlow, ::testing::Values(compiled, stepped, inlined));

}  // namespace

namespace {

TEST(DspInlineLoops, CycleLimitReturnsToTheRunLoop) {
  dsp_rig r;
  r.inline_from_start();
  // do #4095 { inc a ; nop } stop: two cycles a pass
  r.load(0, {do_imm(4095), 3, inc(0), nop, stop});
  r.run(1);  // one dispatch
  dsp_core_registers s = r.state();
  EXPECT_EQ(s.pc, 2u);
  EXPECT_EQ(s.cycle_count, 5u + 2 * 2046);
  EXPECT_EQ(s.regs[R_LC], 4095u - 2046);
  EXPECT_EQ(r.acc(0), 2046u);
  EXPECT_NE(s.regs[R_SR] & 0x8000, 0u);
  r.run(100000);
  EXPECT_EQ(r.acc(0), 4095u);
  EXPECT_EQ(r.state().regs[R_SP], 0u);
}

// The passes a dispatch runs before it returns: every pass takes the same
// cycles, so the loop stops after the first pass that reaches the block's
// 4096-cycle limit, or at the count, whichever comes first. Bodies of one to
// seven cycles entered at cycles that divide the rest evenly and not, with
// counts just below, at and above the passes that fit.
TEST(DspInlineLoops, CycleLimitCutsAfterThePassThatReachesIt) {
  struct limit_case {
    unsigned pass_cycles, lead;  // cycles of a pass; single-cycle NOPs ahead of the DO
  } cases[] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}, {7, 4}, {7, 5}};
  for (const limit_case& lc : cases) {
    const unsigned entry = lc.lead + 5;  // the NOPs and the DO's five cycles
    const unsigned fit = (4096 - entry + lc.pass_cycles - 1) / lc.pass_cycles;
    for (unsigned count : {fit - 1, fit, fit + 1, std::min(fit + 9, 4095u)}) {  // a 12-bit count
      dsp_rig r;
      r.inline_from_start();
      std::vector<uint32_t> prog(lc.lead, nop);
      prog.push_back(do_imm(count));
      prog.push_back(static_cast<uint32_t>(lc.lead + 1 + lc.pass_cycles));  // LA: the body's last word
      prog.push_back(inc(0));
      for (unsigned k = 1; k < lc.pass_cycles; ++k) prog.push_back(nop);
      prog.push_back(stop);
      for (size_t i = 0; i < prog.size(); ++i) r.p[i] = prog[i];
      r.run(1);  // one dispatch
      std::string where = "pass of " + std::to_string(lc.pass_cycles) + ", lead " + std::to_string(lc.lead) +
                          ", count " + std::to_string(count);
      const unsigned passes = std::min(count, fit);
      EXPECT_EQ(r.acc(0), passes) << where;
      if (count > fit) {
        dsp_core_registers s = r.state();
        EXPECT_EQ(s.pc, lc.lead + 2u) << where;
        EXPECT_EQ(s.cycle_count, entry + passes * lc.pass_cycles) << where;
        EXPECT_EQ(s.regs[R_LC], count - passes) << where;
      }
      finish(r, compiled);
      EXPECT_EQ(r.acc(0), count) << where;
      EXPECT_EQ(r.state().regs[R_SP], 0u) << where;
    }
  }
}

TEST(DspInlineLoops, BodiesUpToSixtyFourInstructionsStayInOneBlock) {
  for (unsigned body : {64u, 65u}) {
    dsp_rig r;
    r.load(0, {do_imm(10), 1 + body});
    for (unsigned i = 0; i < body; ++i) r.p[2 + i] = inc(0);
    r.p[2 + body] = stop;
    r.run(100000);
    dsp_core_stats st{};
    dsp_core_get_stats(r.core, &st);
    EXPECT_EQ(r.acc(0), 10u * body);
    if (body == 64)
      EXPECT_LE(st.dispatches, 2u);
    else
      EXPECT_GE(st.dispatches, 10u);
  }
}

TEST(DspInlineLoops, RepInsideAnInlinedLoop) {
  dsp_rig r;
  r.inline_from_start();
  r.set_reg(R_LC, 0x321);
  // do #3 { rep #4 inc a ; inc b } ; stop
  r.load(0, {do_imm(3), 4, rep_imm(4), inc(0), inc(1), stop});
  r.run(100000);
  dsp_core_registers s = r.state();
  EXPECT_EQ(r.acc(0), 12u);
  EXPECT_EQ(r.acc(1), 3u);
  EXPECT_EQ(s.regs[R_LC], 0x321u);
  EXPECT_EQ(s.cycle_count, 5u + 3 * (5 + 4 + 1) + 10);
}

// Condition codes pending before a repetition are settled before its
// first pass: a logical operation repeated after an increment keeps E and
// U as the increment left them.
TEST(DspInlineLoops, RepStartsFromSettledFlags) {
  for (bool hot : {false, true}) {
    dsp_rig r;
    if (hot) r.inline_from_start();
    r.set_acc(0, 0x007FFFFFFFFFFF);
    r.set_reg(R_X0, 0x7FFFFF);
    // inc a ; rep #2 and x0,a ; stop
    r.load(0, {inc(0), rep_imm(2), alu_only(0x46), stop});
    r.run(100000);
    const uint32_t E = 32, U = 16, Z = 4, N = 8;
    EXPECT_EQ(r.acc(0), 0u) << hot;
    EXPECT_EQ(r.reg(R_SR) & (E | U | Z | N), E | Z) << hot;
  }
}

}  // namespace

namespace {

// A loop body of inline code only keeps its registers in host variables
// from pass to pass; the results reach the state record at the loop's end
// and at its cycle-limit exit.
TEST(DspInlineLoops, RegistersKeptAcrossPassesReachTheState) {
  for (int32_t budget : {100000, 1}) {
    dsp_rig r;
    r.inline_from_start();
    for (uint32_t i = 0; i < 8; ++i) r.x[i] = 0x10000 * (i + 1);
    r.set_reg(R_M0, 7);
    // do #count { add x0,a x:(r0)+,x0 } ; stop  (one cycle a pass)
    uint32_t count = budget == 1 ? 4095 : 3000;
    r.load(0, {do_imm(count), 2, mem_move(0, true, R_X0, ea_post_inc(0), 0x40), stop});
    r.run(budget);
    dsp_core_registers s = r.state();
    uint32_t passes = budget == 1 ? 4096 - 5 : 3000;  // the cycle limit ends the first dispatch
    uint64_t want = 0;
    uint32_t x0 = 0;
    for (uint32_t p = 0; p < passes; ++p) {
      want += uint64_t(x0) << 24;
      x0 = r.x[p % 8];
    }
    EXPECT_EQ(r.acc(0), want & 0xFFFFFFFFFFFFFFull) << budget;
    EXPECT_EQ(s.regs[R_X0], x0) << budget;
    EXPECT_EQ(s.regs[R_R0], passes % 8) << budget;
    EXPECT_EQ(s.regs[R_LC], budget == 1 ? count - passes : 0u) << budget;
  }
}

}  // namespace

namespace {

TEST(DspStack, CallAtTheLastEntryOverflowsOnce) {
  dsp_rig r;
  dsp_core_registers s = r.state();
  s.regs[R_SP] = 15;
  s.regs[R_SC] = 15;
  s.irq_priority[1] = 0xFF;  // keep the stack error pending, not taken
  r.set(s);
  r.load(0, {jsr(0x10)});
  r.load(0x10, {jsr(0x20)});
  r.step();
  s = r.state();
  EXPECT_EQ(s.regs[R_SP], 0x10u);
  EXPECT_EQ(s.ssh_stack[0], 1u);
  EXPECT_EQ(s.pc, 0x10u);
  EXPECT_TRUE(s.irq_pending[0] & 2);  // requested whatever its priority
  r.step();
  EXPECT_EQ(r.state().regs[R_SP], 0x11u);
}

TEST(DspBlocks, EmptyBlockAboveProgramSpaceAndUndefinedWords) {
  dsp_rig r(0x40);
  dsp::core* c = dsp_core_internal(r.core);
  dsp::block_result b = dsp::compile_block(*c, 0x40, 32, 0xFFFFFFFF);
  EXPECT_EQ(b.end, 0x40u);
  EXPECT_EQ(b.ends_open, 1);
  r.load(0, {0x000200 + 0x1000 /* undefined */, stop});
  EXPECT_EQ(dsp_decode(r.p[0]).kind, K_UNDEFINED);
  EXPECT_EQ(dsp_core_step(r.core), 2u);
  EXPECT_EQ(r.state().pc, 1u);
}

// Blocks compiled early keep their instruction records while thousands of
// later ones are written: a hardware loop runs a body of 2,400 additions of
// no repeating pattern three times, and the second and third passes run the
// code the first compiled, whose records must still be the instructions it
// was made from.
TEST(DspBlocks, EarlyBlocksKeepTheirRecordsAcrossThousandsOfLaterOnes) {
  std::vector<uint32_t> prog{do_imm(3), 0};
  for (uint32_t i = 0; i < 2400; ++i) prog.push_back(add_imm((i * 37 + i / 64 * 11) & 63, (i ^ i >> 3 ^ i >> 7) & 1));
  prog[1] = static_cast<uint32_t>(prog.size() - 1);
  prog.push_back(stop);
  dsp_core_registers out[2];
  for (int how : {stepped, compiled}) {
    dsp_rig r;
    for (size_t i = 0; i < prog.size(); ++i) r.p[i] = prog[i];
    finish(r, how, 10000);
    out[how == compiled] = r.state();
  }
  ASSERT_EQ(out[0].run_state, 2u);
  ASSERT_EQ(out[1].run_state, 2u);
  for (unsigned reg : {R_A0, R_A1, R_A2, R_B0, R_B1, R_B2, R_SR}) EXPECT_EQ(out[1].regs[reg], out[0].regs[reg]) << reg;
  EXPECT_NE(out[0].regs[R_A1] | out[0].regs[R_A0], 0u);
  EXPECT_EQ(out[1].cycle_count, out[0].cycle_count);
}

}  // namespace
