// Runtime helpers: accumulator flags, saturation, rounding, the data
// shifter/limiter, address updates, the system stack and its extension
// checks, and interrupt selection.
#include <gtest/gtest.h>

#include "dsp_isa.h"
#include "runtime.h"

using namespace dsp;

namespace {

// Calls the helpers beneath the emulated DSP's instructions directly on a dsp_state and checks
// what they return together with the registers, flags and pending interrupts they leave. The
// fixture resets the registers before each test, and set_acc spreads a 56-bit value over the three
// registers of an accumulator. Steps within a test share that state, so a flag or pointer left by
// one check carries into the next unless the test rewrites it.
struct state_fixture : ::testing::Test {
  dsp_state s;
  void SetUp() override { dsp_state_reset_registers(s); }
  void set_acc(unsigned w, uint64_t v) {
    s.regs[R_A0 + w] = v & 0xFFFFFF;
    s.regs[R_A1 + w] = (v >> 24) & 0xFFFFFF;
    s.regs[R_A2 + w] = (v >> 48) & 0xFF;
  }
};

using DspHelpers = state_fixture;

// Without scaling, E is set when bits 55 to 47 are not all equal and U when bits 47 and 46 are
// equal: 0xFFC00000000000 has ones in 55 to 46, so E is clear and U set. Scaling moves both
// windows by one bit.
TEST_F(DspHelpers, AccumulatorFlagsByScalingMode) {
  struct c {
    uint32_t mode;
    uint64_t v;
    bool e, u, n, z;
  } cases[] = {
      {0, 0, false, true, false, true},
      {0, 0x00400000000000, false, false, false, false},  // bits 47,46 differ: normalised
      {0, 0x00800000000000, true, false, false, false},   // extension in use
      {0, 0xFF800000000000, false, false, true, false},
      {0, 0xFFC00000000000, false, true, true, false},
      {1, 0x00800000000000, false, false, false, false},  // scale down: E looks at 55..48
      {2, 0x00400000000000, true, false, false, false},   // scale up: E looks at 55..46
      {3, 0x00800000000000, false, false, false, false},  // reserved: E and U cleared
  };
  for (const c& t : cases) {
    uint32_t sr = dsp_rt_acc_flags((t.mode << 10) | 0xFF00FF, t.v);
    EXPECT_EQ(bool(sr & SR_E), t.e) << std::hex << t.v << " mode " << t.mode;
    EXPECT_EQ(bool(sr & SR_U), t.u) << std::hex << t.v << " mode " << t.mode;
    EXPECT_EQ(bool(sr & SR_N), t.n);
    EXPECT_EQ(bool(sr & SR_Z), t.z);
    EXPECT_EQ(sr & ~0x3Cu & ~0xC00u, 0xFF00FFu & ~0x3Cu);  // other bits kept
  }
}

TEST_F(DspHelpers, SaturationOnlyWithSmAndExtensionInUse) {
  EXPECT_EQ(dsp_rt_saturate(&s, 0x00800000000000), 0x00800000000000u);
  s.regs[R_SR] |= SR_SM;
  // Bit 56 of the result reports that limiting took place; the low 56 bits hold the limit,
  // positive here and negative in the next line.
  EXPECT_EQ(dsp_rt_saturate(&s, 0x00800000000000), 0x1007FFFFFFFFFFFull);
  EXPECT_EQ(dsp_rt_saturate(&s, 0xFF000000000000), 0x1FF800000000000ull);
  EXPECT_EQ(dsp_rt_saturate(&s, 0x007FFFFFFFFFFF), 0x007FFFFFFFFFFFull);
  EXPECT_EQ(dsp_rt_saturate(&s, 0x7E000000000000 | 0xFF800000000000), 0xFF800000000000ull);  // bits 49-54 ignored
}

TEST_F(DspHelpers, RoundingTiesAndModes) {
  // no scaling, convergent: a tie rounds to even
  EXPECT_EQ(dsp_rt_round(&s, 0x00000000800000), 0x00000000000000u);
  // The unit is bit 24 and half of it bit 23, so 0x1800000 is one and a half units and goes up to
  // the even two.
  EXPECT_EQ(dsp_rt_round(&s, 0x00000001800000), 0x00000002000000u);
  EXPECT_EQ(dsp_rt_round(&s, 0x00000001800001), 0x00000002000000u);
  s.regs[R_SR] |= SR_RM;  // two's complement rounding: ties round up
  EXPECT_EQ(dsp_rt_round(&s, 0x00000000800000), 0x00000001000000u);
  // Scaling down moves the rounding position up one bit: with the unit at bit 25, 0x3000000 is now
  // the tie at one and a half units.
  s.regs[R_SR] = (s.regs[R_SR] & ~SR_RM) | SR_S0;  // scale down
  EXPECT_EQ(dsp_rt_round(&s, 0x00000001000000), 0x00000000000000u);
  EXPECT_EQ(dsp_rt_round(&s, 0x00000003000000), 0x00000004000000u);
  s.regs[R_SR] = (s.regs[R_SR] & ~SR_S0) | SR_S1;  // scale up
  EXPECT_EQ(dsp_rt_round(&s, 0x00000000400000), 0x00000000000000u);
  EXPECT_EQ(dsp_rt_round(&s, 0x00000000C00000), 0x00000001000000u);
  EXPECT_EQ(dsp_rt_round(&s, 0x00000000400001), 0x00000000800000u);
}

TEST_F(DspHelpers, ShifterLimiter) {
  set_acc(0, 0x007FFFFFFFFFFF);
  // Bit 24 of the result marks a value that passed unlimited; the limited reads below return the
  // bare 24-bit limit.
  EXPECT_EQ(dsp_rt_read_acc(&s, 0), (1u << 24) | 0x7FFFFF);
  EXPECT_FALSE(s.regs[R_SR] & SR_L);
  set_acc(0, 0x01000000000000);
  EXPECT_EQ(dsp_rt_read_acc(&s, 0), 0x7FFFFFu);
  EXPECT_TRUE(s.regs[R_SR] & SR_L);
  set_acc(1, 0xFE000000000000);
  EXPECT_EQ(dsp_rt_read_acc(&s, 1), 0x800000u);
  s.regs[R_SR] = 0xC00300 | SR_S0;  // scale down: A2 bit 0 above A1 bits 23..1
  set_acc(0, 0x00FFFFFE000000);
  EXPECT_EQ(dsp_rt_read_acc(&s, 0) & 0xFFFFFF, 0x7FFFFFu);
  EXPECT_FALSE(s.regs[R_SR] & SR_L);
  s.regs[R_SR] = 0xC00300;
  set_acc(0, 0x00200000000000);  // A1 bits 22 and 21 differ: S is set
  dsp_rt_read_acc(&s, 0);
  EXPECT_TRUE(s.regs[R_SR] & SR_S);
}

TEST_F(DspHelpers, AddressUpdates) {
  s.regs[R_M0] = 0;  // bit-reversed
  s.regs[R_R0] = 0;
  // The carry travels to the right: 0x080000 plus 0x080000 clears that bit and sets 0x040000, and
  // the next step gives 0x0C0000.
  uint32_t seq[] = {0x080000, 0x040000, 0x0C0000};
  for (uint32_t want : seq) {
    dsp_rt_agu_update(&s, 0, 0x080000);
    EXPECT_EQ(s.regs[R_R0], want);
  }
  // Modifier 9 makes a buffer of ten words based at a multiple of 16, here 16 to 25, so 25 + 1
  // wraps to 16. An offset of ten is added plainly, 20 to 30. 0x8007 wraps within eight words,
  // 0xFFFFFF is linear modulo 2^24, and 0x800001 leaves the register alone.
  struct c {
    uint32_t m, r;
    int32_t off;
    uint32_t want;
  } cases[] = {
      {9, 25, 1, 16},
      {9, 16, -1, 25},
      {9, 20, 10, 30},
      {9, 18, 3, 21},
      {0x8007, 0x123407, 1, 0x123400},
      {0xFFFFFF, 0xFFFFFF, 1, 0},
      {0x800001, 5, 1, 5},
  };
  for (const c& t : cases) {
    s.regs[R_M0 + 1] = t.m;
    s.regs[R_R0 + 1] = t.r;
    dsp_rt_agu_update(&s, 1, t.off);
    EXPECT_EQ(s.regs[R_R0 + 1], t.want) << "m=" << t.m << " r=" << t.r << " off=" << t.off;
  }
}

TEST_F(DspHelpers, StackPushPopAndStackError) {
  for (int i = 1; i <= 15; ++i) dsp_rt_ssh_push(&s, 0x100 + i);
  EXPECT_EQ(s.regs[R_SP], 15u);
  EXPECT_FALSE(s.irq_pending[0] & 2);
  dsp_rt_ssh_push(&s, 0x1FF);
  EXPECT_EQ(s.regs[R_SP], 0x10u);
  EXPECT_TRUE(s.irq_pending[0] & 2);
  EXPECT_EQ(s.regs[R_SSH], 0x1FFu);

  dsp_state_reset_registers(s);
  EXPECT_EQ(dsp_rt_ssh_pop(&s), 0u);
  EXPECT_EQ(s.regs[R_SP], 0x3Fu);
  EXPECT_TRUE(s.irq_pending[0] & 2);

  dsp_state_reset_registers(s);
  // A pointer already carrying the overflow mark 0x10 also ends at 0x3F, but the pop raises no
  // second stack error.
  s.regs[R_SP] = 0x10;
  dsp_rt_ssh_pop(&s);
  EXPECT_EQ(s.regs[R_SP], 0x3Fu);
  EXPECT_FALSE(s.irq_pending[0] & 2);

  dsp_state_reset_registers(s);
  s.irq_priority[1] = 0xFF;  // a disabled stack error is not made pending
  dsp_rt_ssh_pop(&s);
  EXPECT_FALSE(s.irq_pending[0] & 2);
}

TEST_F(DspHelpers, RegisterWritesMaskAndReloadSlots) {
  s.ssh_stack[3] = 0x123;
  s.ssl_stack[3] = 0x456;
  // Six bits are kept, so 0xC3 becomes 3, and the write also loads slot 3 into SSH and SSL.
  dsp_rt_sp_write(&s, 0xC3);
  EXPECT_EQ(s.regs[R_SP], 3u);
  EXPECT_EQ(s.regs[R_SSH], 0x123u);
  EXPECT_EQ(s.regs[R_SSL], 0x456u);
  dsp_rt_sc_write(&s, 0xFF);
  EXPECT_EQ(s.regs[R_SC], 0x1Fu);
  dsp_rt_omr_write(&s, 0x3FF);
  EXPECT_EQ(s.regs[R_OMR], 0x3DFu);
}

TEST_F(DspHelpers, StackExtensionChecks) {
  s.regs[R_SZ] = 4;
  s.regs[R_OMR] |= OMR_SEN;
  s.regs[R_SP] = s.regs[R_SC] = 3;
  dsp_stack_ext_check(s, 1, 0);  // passes
  s.regs[R_SP] = s.regs[R_SC] = 4;
  // EXPECT_DEATH runs its statement in a child process, so the state here is unchanged and the
  // next case builds on it.
  EXPECT_DEATH(dsp_stack_ext_check(s, 1, 0), "Unqualified SEN SZ overflow");
  s.regs[R_SZ] = 20;
  s.regs[R_SP] = s.regs[R_SC] = 14;
  EXPECT_DEATH(dsp_stack_ext_check(s, 1, 0), "Unqualified SEN spill boundary");
  s.regs[R_SP] = 2;
  EXPECT_DEATH(dsp_stack_ext_check(s, 0, 0), "Unqualified SEN logical/hardware stack state");
  s.regs[R_SP] = s.regs[R_SC] = 1;
  EXPECT_DEATH(dsp_stack_ext_check(s, 0, 2), "Unqualified SEN underflow/refill");
  EXPECT_DEATH(dsp_rt_sen_op(&s, 5), "Unqualified SEN explicit/early-abort/interrupt operation");
  EXPECT_DEATH(dsp_rt_sen_op(&s, 9), "Invalid SEN operation");
  EXPECT_DEATH(dsp_rt_ssh_pop(&s), "Unqualified SEN explicit SSH read");
}

TEST_F(DspHelpers, OmrTransitions) {
  s.regs[R_SP] = 1;
  EXPECT_DEATH(dsp_rt_omr_write(&s, OMR_SEN), "Unqualified SEN occupied mode transition");
  s.regs[R_SP] = s.regs[R_SC] = 0;
  s.regs[R_SZ] = 0;
  EXPECT_DEATH(dsp_rt_omr_write(&s, OMR_SEN), "Unqualified SEN unset SZ");
  s.regs[R_SZ] = 8;
  dsp_rt_omr_write(&s, OMR_SEN | 0x20);
  EXPECT_EQ(s.regs[R_OMR], OMR_SEN);
}

TEST_F(DspHelpers, InterruptSelectionByPriorityAndMask) {
  s.regs[R_SR] = 0xC00100;  // mask 1
  s.irq_priority[20] = 1;
  s.irq_priority[30] = 2;
  s.irq_pending[0] = (1ull << 20) | (1ull << 30);
  // Source 30 wins on priority over the lower-numbered 20. Its vector is twice its number, the
  // entry mask its priority plus one, and its own pending bit is cleared while that of source 20
  // stays.
  dsp_interrupt_update(s);
  EXPECT_EQ(s.irq_state, IRQ_FAST);
  EXPECT_EQ(s.irq_vector, 60u);
  EXPECT_EQ(s.irq_entry_mask, 3);
  EXPECT_EQ(s.irq_pending[0], 1ull << 20);
}

TEST_F(DspHelpers, DisabledSourcesAreNeverTaken) {
  s.regs[R_SR] = 0xC00000;
  s.irq_pending[1] = 1;  // source 64, priority 0xFF
  dsp_interrupt_update(s);
  EXPECT_EQ(s.irq_state, IRQ_NONE);
}

}  // namespace
