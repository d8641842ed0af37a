// x87 programs translated and run in the guest rig: against the real CPU (and the
// Unicorn emulator for the EFLAGS consumers of FCOMI), the transcendental operations
// against the host math library, and the places where the translation departs from
// x86 on purpose: doubles instead of 80-bit registers, single precision rounded
// through the double, no exception flags, raw loads, arithmetic that ignores the
// rounding field, and a register stack that neither overflows nor underflows.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <string>

#include "oracle_rig.h"
#include "runtime/core/guest_context.h"
#include "runtime/generated/function_table.h"
#include "tests/support/guest_rig.h"
#include "x87_cases.h"

namespace {

constexpr size_t case_count = sizeof x87_cases / sizeof x87_cases[0];

uint64_t bits(double d) { return __builtin_bit_cast(uint64_t, d); }
double from_bits(uint64_t b) { return __builtin_bit_cast(double, b); }

class X87 : public oracle_image_suite<X87, x87_cases> {
 public:
  static constexpr const char* image_path = PLOV_X87_XBE;

 protected:
  void SetUp() override {
    oracle_image_suite::SetUp();
    if (HasFatalFailure()) return;
    pilot_guest_context& c = pilot_guest_ctx;
    c.x87_top = 0;
    c.x87_control = 0x027F;
  }
  static pilot_guest_context& run_native(const std::string& name) {
    pilot_guest_context& c = pilot_guest_ctx;
    c.esp = 0x7000FF00u;
    pilot_guest_write_u32(c.esp, 0x1000);
    c.ebp = data_;
    c.ebp_frame = data_;
    title_function_lookup(address_of(name))();
    return c;
  }
  static double in_slot(uint32_t offset) {
    uint64_t v = 0;
    std::memcpy(&v, pilot_guest_ptr(data_ + offset), 8);
    return from_bits(v);
  }
  static uint64_t slot_bits(uint32_t offset) { return bits(in_slot(offset)); }
  static void set_slot(uint32_t offset, double v) { std::memcpy(pilot_guest_ptr(data_ + offset), &v, 8); }
};

// Every compared program leaves the same registers and the same guest memory (its
// stack stored as doubles, integer stores, status words through the condition codes
// and TOP, and every flag consumer) as the real CPU, or for the FCOMI programs
// marked so, as the emulator.
TEST_F(X87, ProgramsMatchTheRealCpu) {
  ASSERT_TRUE(oracle_use_real_cpu(PLOV_ORACLE_NATIVE32));
  size_t failed = 0;
  for (size_t i = 0; i < case_count && failed < 20; ++i) {
    const int kind = x87_cases[i].kind;
    if (kind != 0 && kind != 2) continue;
    oracle_reset_memory();
    oracle_outcome o = oracle_run(pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)i), start(), {}, kind == 2);
    const std::string difference = oracle_difference(o, kind == 2);
    EXPECT_EQ(difference, "") << x87_cases[i].name;
    failed += !difference.empty();
  }
}

// A single-precision loop that runs in float still passes its loop header's safepoint
// on every pass: with a session active the count grows by one per pass (and one for
// the entry), and the results are those of the run without a session.
TEST_F(X87, FloatLoopsPassTheirSafepointOnEveryPass) {
  // And so does a double-precision loop whose registers stay in locals across its
  // branches: a pass whose safepoint is due leaves them at the loop header.
  const struct {
    const char* program;
    uint64_t passes;
  } loops[] = {{"pc24 loop overflow in a later pass", 120},
               {"pc24 loop rotation", 120},
               {"locals across a loop with branches pc53 [0xC00C000000000000]", 9}};
  for (const auto& [program, passes] : loops) {
    oracle_reset_memory();
    run_native(program);
    const uint64_t alone[3] = {slot_bits(0), slot_bits(8), slot_bits(64)};
    oracle_reset_memory();
    const uint64_t before = pilot_guest_ctx.backedge_count;
    pilot_session_active = 1;
    run_native(program);
    pilot_session_active = 0;
    EXPECT_EQ(pilot_guest_ctx.backedge_count - before, passes + 1) << program;
    EXPECT_EQ(slot_bits(0), alone[0]) << program;
    EXPECT_EQ(slot_bits(8), alone[1]) << program;
    EXPECT_EQ(slot_bits(64), alone[2]) << program;
  }
}

// The transcendental operations are the host math library's functions, bit for bit,
// on their operands as they are (no range reduction, no limits).
TEST_F(X87, TranscendentalsAreTheHostLibrary) {
  struct Input {
    double x, y;
  };
  const Input inputs[] = {{0.0, 1.0},
                          {-0.0, -1.0},
                          {0.5, 2.0},
                          {1.0, 0.6931471805599453},
                          {8.0, 0.6931471805599453},
                          {-2.5, 3.0},
                          {3.0e5, -7.25},
                          {1e22, 1e-300},
                          {-1.75, -0.0},
                          {4.9e-324, 100.5},
                          {INFINITY, 2.0},
                          {-INFINITY, -1e10},
                          {NAN, 1.0},
                          {1.25, 2147483648.0},
                          {-1.0, -3e9}};
  for (const Input& in : inputs) {
    volatile double vx = in.x, vy = in.y;
    const double x = vx, y = vy;
    auto check = [&](const char* program, uint32_t slot, double expected) {
      oracle_reset_memory();
      set_slot(512, x);
      set_slot(520, y);
      run_native(program);
      EXPECT_EQ(slot_bits(slot), bits(expected)) << program << " x=" << x << " y=" << y << ": " << in_slot(slot);
      EXPECT_EQ(pilot_guest_ctx.x87_top, 0u) << program;
    };
    double s = 0, c = 0;
    ::sincos(x, &s, &c);
    check("x87_fcos", 0, std::cos(x));
    check("x87_fsin", 0, std::sin(x));
    check("x87_fptan", 0, 1.0);  // FPTAN pushes 1.0 over the tangent
    check("x87_fptan", 8, std::tan(x));
    check("x87_fsincos", 0, c);
    check("x87_fsincos", 8, s);
    check("x87_f2xm1", 0, std::exp2(x) - 1.0);
    check("x87_fyl2x", 0, y * std::log2(x));
    check("x87_fpatan", 0, std::atan2(y, x));
    check("x87_fscale", 0, std::ldexp(x, (int)std::fmax(-2147483648.0, std::fmin(2147483647.0, std::trunc(y)))));
    check("x87_fscale", 8, y);  // FSCALE leaves ST(1)
  }
  // The cases the lowering fixes: FSINCOS of 0 leaves cos = 1 on top of sin = 0, and
  // log2(8) times the ln 2 constant is three times that constant.
  oracle_reset_memory();
  set_slot(512, 0.0);
  run_native("x87_fsincos");
  EXPECT_EQ(in_slot(0), 1.0);
  EXPECT_EQ(slot_bits(8), 0u);
  set_slot(512, 8.0);
  set_slot(520, from_bits(0x3FE62E42FEFA39EFull));
  run_native("x87_fyl2x");
  EXPECT_EQ(in_slot(0), 3 * from_bits(0x3FE62E42FEFA39EFull));
}

// A scale outside the 32-bit range saturates instead of wrapping to the most negative
// integer: 1.25 scaled by 2^40 is an infinity, not zero, and by -2^40 a zero.
TEST_F(X87, FscaleSaturatesHugeScales) {
  const struct {
    double x, scale;
    uint64_t expected;
  } rows[] = {{1.25, 0x1p40, 0x7FF0000000000000ull},
              {-1.25, 0x1p40, 0xFFF0000000000000ull},
              {1.25, -0x1p40, 0x0000000000000000ull},
              {-1.25, -0x1p40, 0x8000000000000000ull},
              {1.25, 3.9, bits(10.0)},
              {1.25, -1.9, bits(0.625)},
              {0.0, 0x1p40, 0x0000000000000000ull}};
  for (const auto& r : rows) {
    oracle_reset_memory();
    set_slot(512, r.x);
    set_slot(520, r.scale);
    run_native("x87_fscale");
    EXPECT_EQ(slot_bits(0), r.expected) << r.x << " scaled by " << r.scale;
  }
  oracle_reset_memory();
  set_slot(512, 1.0);
  set_slot(520, NAN);
  run_native("x87_fscale");
  EXPECT_TRUE(std::isnan(in_slot(0)));
}

// The departures, each beside what the real CPU does instead.
TEST_F(X87, DeparturesFromTheRealCpu) {
  ASSERT_TRUE(oracle_use_real_cpu(PLOV_ORACLE_NATIVE32));
  struct Row {
    const char* program;
    uint64_t translated;  // slot 0 after the translated run
    const char* why;
  };
  const Row rows[] = {
      // DBL_MAX * DBL_MAX / DBL_MAX: the real CPU's 15-bit exponent holds the product and
      // gives DBL_MAX back; a double overflows to +inf.
      {"x87_wide_exponent", 0x7FF0000000000000ull, "doubles for the 80-bit registers"},
      // Single precision rounds the double result, not the exact one: the real CPU
      // rounds this product up to 1 + 2^-23.
      {"x87_pc24_double_rounding", 0x3FF0000000000000ull, "PC = 00 rounds through the double"},
      // The real CPU quiets a signalling NaN as it loads it (0x7FFC000000000001).
      {"x87_signalling_nan", 0x7FF4000000000001ull, "loads keep the raw bits"},
      // With RC = up the real CPU rounds 1/3 up; the translation rounds to nearest.
      {"x87_rc_up_arithmetic", 0x3FD5555555555555ull, "arithmetic ignores the rounding field"},
  };
  for (const Row& r : rows) {
    oracle_reset_memory();
    run_native(r.program);
    EXPECT_EQ(slot_bits(0), r.translated) << r.program << ": " << r.why;
    EXPECT_EQ(pilot_guest_ctx.x87_top, 0u);
    pilot_guest_ctx.x87_control = 0x027F;
    oracle_reset_memory();
    oracle_outcome o = oracle_run(address_of(r.program), start(), {}, true);
    EXPECT_NE(oracle_difference(o, true), "") << r.program << ": the real CPU agrees, so this is no departure";
  }
}

// Division by zero and inexact results leave no exception flag in the status word,
// and C1 stays clear; the real CPU sets ZE and PE there.
// x87 arithmetic after a guest LDMXCSR: with the default word the host register is
// untouched (ProgramsMatchTheRealCpu compares the results with the real CPU); a word
// that would round x87 results up, or raise SIGFPE at an x87 1/0, stops first, naming
// the instruction and the word.
TEST_F(X87, GuestLdmxcsrNeverReachesTheHostRegister) {
  const uint32_t host = _mm_getcsr();
  run_native("x87_after_default_ldmxcsr");
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, host & ~0x3Fu);
  EXPECT_EQ(slot_bits(0), bits(1.0 / 0.0));
  volatile double three = 3.0;
  EXPECT_EQ(slot_bits(8), bits(1.0 / three));
  plov_rig_use_threadsafe_death_tests();
  for (const auto& [program, word] :
       {std::pair{"x87_ldmxcsr_round_up", 0x5F80u}, {"x87_ldmxcsr_unmasked_divide", 0x1D80u}}) {
    char message[80];  // the LDMXCSR follows a 7-byte store of the word
    std::snprintf(message, sizeof message, "LDMXCSR at %08x loads a control word other than the default",
                  address_of(program) + 7);
    PLOV_EXPECT_STOP(run_native(program), message, word) << program;
  }
}

// The outcome of the last compare reaches the context where the code ends, under both
// precisions: that of the last of two compares on the path that makes them, and the
// outcome the context held before on the path that makes none.
TEST_F(X87, LastCompareOutcomeReachesTheContext) {
  const double nan = from_bits(0x7FF8000000000000ull);
  const struct {
    double root, other;  // ST(1) is the root of the first, ST(0) the second
    int32_t outcome;
  } cases[] = {{4.0, 1.0, -1}, {4.0, 2.0, 0}, {4.0, 3.0, 1}, {4.0, nan, 2}, {nan, 3.0, 2}};
  for (const uint16_t control : {0x027F, 0x007F})
    for (const auto& k : cases)
      for (const uint32_t compares : {0u, 1u}) {
        oracle_reset_memory();
        set_slot(512, k.root);
        set_slot(520, k.other);
        pilot_guest_write_u32(data_ + 528, compares);
        pilot_guest_ctx.x87_control = control;
        pilot_guest_ctx.x87_last_compare = -7;  // no outcome: only a compare writes one
        run_native("x87_last_compare_kept");
        EXPECT_EQ(pilot_guest_ctx.x87_last_compare, compares ? k.outcome : -7)
            << "control " << control << " operands " << k.root << " " << k.other;
        EXPECT_EQ(slot_bits(0), bits(std::sqrt(k.root)));
      }
}

TEST_F(X87, StatusWordHoldsOnlyConditionCodesAndTop) {
  pilot_guest_context& c = run_native("x87_no_exception_flags");
  EXPECT_EQ(c.eax & 0x02FFu, 0u);
  EXPECT_EQ(c.eax & 0x3800u, 6u << 11);            // two pushes from TOP 0
  EXPECT_EQ(slot_bits(8), 0x7FF0000000000000ull);  // 1 / +0
  EXPECT_EQ(c.x87_status & ~0x4700u, 0u);
}

// The stack wraps without faults: a ninth push overwrites the register of the first
// one, and a pop of an empty register reads what it held.
TEST_F(X87, StackNeitherOverflowsNorUnderflows) {
  const uint64_t edges[] = {0x0000000000000000ull, 0x8000000000000000ull, 0x3FF0000000000000ull,
                            0xBFF8000000000000ull, 0x3FD5555555555555ull, 0x4004000000000000ull,
                            0xC00C000000000000ull, 0x7FEFFFFFFFFFFFFFull, 0x0010000000000000ull};
  pilot_guest_context& c = run_native("x87_ninth_push");
  EXPECT_EQ(c.eax & 0x3800u, 7u << 11);
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(slot_bits(8 * k), edges[8 - k]) << "ST(" << k << ")";
  EXPECT_EQ(c.x87_top, 7u);

  c.x87_top = 0;
  c.x87_regs[0] = 42.5;
  run_native("x87_pop_empty");
  EXPECT_EQ(in_slot(0), 42.5);
  EXPECT_EQ(c.x87_top, 1u);
  EXPECT_EQ(c.eax & 0x3800u, 1u << 11);
}

// A popped register keeps its value in the context, also where single-precision code
// ran in float and that value (twice the largest float, which the double's exponent
// holds) overflowed there: FSTP ST(0) right after the sum, and after a quotient of a
// zero by it.
TEST_F(X87, PoppedSumsReachTheContextUnderSinglePrecision) {
  const uint64_t twice_largest_float = 0x47FFFFFFE0000000ull;
  const struct {
    const char* program;
    uint32_t sum_register;
  } rows[] = {{"x87_pc24_sum_left_over", 7}, {"x87_pc24_sum_over_a_zero", 6}};
  for (const auto& r : rows) {
    oracle_reset_memory();
    pilot_guest_context& c = run_native(r.program);
    EXPECT_EQ(bits(c.x87_regs[r.sum_register]), twice_largest_float) << r.program;
    EXPECT_EQ(c.x87_top, 0u) << r.program;
  }
  EXPECT_EQ(slot_bits(0), 0u) << "the quotient of the zero";
}

// Forms outside the double model stop with their instruction text.
TEST_F(X87, UnmodelledFormsStopWithTheirText) {
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP(run_native("x87_stop_fbld"), "fbld tbyte ptr [ebp + 0x10]", address_of("x87_stop_fbld"));
  PLOV_EXPECT_STOP_ANY_VALUE(run_native("x87_stop_fisttp"), "fisttp dword ptr [ebp + 0x10]");
  // The rest of the forms the model leaves out.
  const char* const more[][2] = {
      {"fbstp", "fbstp tbyte ptr [ebp + 0x10]"},
      {"fxtract", "fxtract"},
      {"fyl2xp1", "fyl2xp1"},
      {"fldl2t", "fldl2t"},
      {"fldlg2", "fldlg2"},
      {"fdecstp", "fdecstp"},
      {"fincstp", "fincstp"},
      {"ffree", "ffree st1"},
      {"fnstenv", "fnstenv [ebp + 0x10]"},
      {"fldenv", "fldenv [ebp + 0x10]"},
      {"fnsave", "fnsave [ebp + 0x10]"},
      {"frstor", "frstor [ebp + 0x10]"},
  };
  for (const auto& m : more)
    PLOV_EXPECT_STOP(run_native(std::string("x87_stop_") + m[0]), m[1], address_of(std::string("x87_stop_") + m[0]))
        << m[0];
}

}  // namespace
