// The code generator facade on its own: every function built here runs on the
// host and its results are checked against the same computation in C++.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "jit.h"

namespace {

using dsp::jit::block;
using dsp::jit::cond;
using dsp::jit::function;
using dsp::jit::value;
using op = function::op;
// Built code has no function-type mark in front of it for the
// undefined-behaviour sanitizer's indirect-call check to read.
struct entry_fn {
  int32_t (*code)(void*);
  // The attribute covers only the call made in this body, so built code has to be called through
  // the wrapper; calling `code` directly elsewhere would bring the check back.
  __attribute__((no_sanitize("function"))) int32_t operator()(void* p) const { return code(p); }
};

// gtest builds a new fixture object for each test, so each starts with an empty module. The code
// that `finish` returns lives in `mod_` and is called before the test body ends.
class JitTest : public ::testing::Test {
 protected:
  entry_fn finish(function& f) {
    // Starts at 0 so that a `finish` that reports no size fails the check below.
    size_t size = 0;
    void* p = f.finish(&size);
    EXPECT_GT(size, 0u);
    return entry_fn{reinterpret_cast<int32_t (*)(void*)>(p)};
  }
  // Variables live across everything built after them, so the code under
  // test runs with most host registers taken; `check_fillers` stores their
  // sum at `slot` and the expected value is `filler_sum()`.
  void make_fillers(function& f, int n) {
    fillers_.clear();
    // Even entries are 32-bit and odd ones 64-bit with both halves in use: i = 1 holds
    // 0x200000002. A spill or move that loses an upper half therefore changes the sum.
    // `filler_sum` repeats this formula and has to change with it.
    for (int i = 0; i < n; ++i) fillers_.push_back(i % 2 ? f.var64(0x100000001LL * (i + 1)) : f.var32(i * 7 + 1));
  }
  // Has to be emitted after the code under test and before `ret`, because these reads are what
  // keep the fillers live until then. The sum is 64-bit, and 32-bit fillers are added
  // zero-extended. It takes 8 bytes at `offset`.
  void check_fillers(function& f, value st, int32_t offset) {
    value sum = f.var64(0);
    for (const value& v : fillers_) f.apply(op::add, sum, v);
    f.store64(st, offset, sum);
  }
  // Depends on the size of `fillers_`, so it is only meaningful after `make_fillers` and for the
  // function last given to it.
  uint64_t filler_sum() const {
    uint64_t s = 0;
    for (size_t i = 0; i < fillers_.size(); ++i) s += i % 2 ? 0x100000001ULL * (i + 1) : i * 7 + 1;
    return s;
  }

  dsp::jit::module mod_;
  // Handles into the function under construction; `make_fillers` clears them first so that handles
  // of another function are not mixed in.
  std::vector<value> fillers_;
};

// The expected result of `d = d o s`. The destination's width decides the operation: a 32-bit one
// uses the low halves of both operands, whatever `sw` says, and returns a zero-extended result. A
// 64-bit one zero-extends a 32-bit source, so a source of -1 adds 0xFFFFFFFF, not -1. Counts are
// masked to 5 or 6 bits, which also keeps the C++ shifts defined.
uint64_t apply_ref(op o, bool dw, bool sw, uint64_t d, uint64_t s) {
  if (!dw) {
    uint32_t a = static_cast<uint32_t>(d), b = static_cast<uint32_t>(s);
    switch (o) {
      case op::add:
        return uint32_t(a + b);
      case op::sub:
        return uint32_t(a - b);
      case op::and_:
        return a & b;
      case op::or_:
        return a | b;
      case op::xor_:
        return a ^ b;
      case op::shl:
        return uint32_t(a << (b & 31));
      case op::shr:
        return a >> (b & 31);
      case op::sar:
        // The signed cast makes the shift copy the sign bit; the cast back to unsigned stops that
        // sign from spreading into the upper half of the 64-bit return value.
        return static_cast<uint32_t>(static_cast<int32_t>(a) >> (b & 31));
      case op::mul:
        return uint32_t(a * b);
    }
  }
  uint64_t b = sw ? s : static_cast<uint32_t>(s);
  switch (o) {
    case op::add:
      return d + b;
    case op::sub:
      return d - b;
    case op::and_:
      return d & b;
    case op::or_:
      return d | b;
    case op::xor_:
      return d ^ b;
    case op::shl:
      return d << (b & 63);
    case op::shr:
      return d >> (b & 63);
    case op::sar:
      return static_cast<uint64_t>(static_cast<int64_t>(d) >> (b & 63));
    case op::mul:
      return d * b;
  }
  return 0;
}

// The expected outcome of a compare. Narrow compares drop the upper halves first, so 0x100000000
// equals 0 when narrow but not when wide.
bool cond_ref(cond c, uint64_t a, uint64_t b, bool wide) {
  if (!wide) {
    a = static_cast<uint32_t>(a);
    b = static_cast<uint32_t>(b);
  }
  // The signed views are taken after the truncation above. An `a` of all ones becomes -1 at either
  // width, so against 1 it is `slt` but not `ult`.
  int64_t sa = wide ? static_cast<int64_t>(a) : static_cast<int32_t>(a);
  int64_t sb = wide ? static_cast<int64_t>(b) : static_cast<int32_t>(b);
  switch (c) {
    case cond::eq:
      return a == b;
    case cond::ne:
      return a != b;
    case cond::ult:
      return a < b;
    case cond::uge:
      return a >= b;
    case cond::slt:
      return sa < sb;
    case cond::sge:
      return sa >= sb;
    case cond::sgt:
      return sa > sb;
  }
  return false;
}

constexpr op all_ops[] = {op::add, op::sub, op::and_, op::or_, op::xor_, op::shl, op::shr, op::sar, op::mul};
// Tests walk this list once to emit code and again to check it, so its order ties results to their
// slots.
constexpr cond all_conds[] = {cond::eq, cond::ne, cond::ult, cond::uge, cond::slt, cond::sge, cond::sgt};

// Every operation at every width pairing, on distinct operands and on one
// variable as both operands (x << x takes its count from itself), with the
// registers crowded by live fillers.
TEST_F(JitTest, ApplyMatchesHostArithmeticAtEveryWidth) {
  struct pair_case {
    uint64_t d, s;
  };
  // In the last row the count 0xA1 is 161, which masks to 33 at 64 bits and to 1 at 32. 0x80000000
  // is negative only as a 32-bit value, so `sar` gives 0xC0000000 there and 0 at 64 bits.
  const pair_case values[] = {
      {0xFEDCBA9876543210ULL, 0x0000000100000023ULL},  // count 35 (64-bit), 3 (32-bit)
      {0x00000000FFFFFFFFULL, 0xFFFFFFFFFFFFFFFFULL},  // count 63 / 31; sign bits
      {0x8000000000000001ULL, 0x0000000000000040ULL},  // count 64 -> 0
      {0x0000000080000000ULL, 0x00000000000000A1ULL},
  };
  struct slot {
    op o;
    bool dw, sw, same;
    uint64_t d, s;
  };
  std::vector<slot> cases;
  for (op o : all_ops)
    for (int w = 0; w < 4; ++w)
      for (const pair_case& v : values) {
        // Bit 0 of `w` is the destination's width and bit 1 the source's.
        cases.push_back(slot{o, (w & 1) != 0, (w & 2) != 0, false, v.d, v.s});
        // One variable has one width, so the same-operand form exists only where both bits agree
        // (w = 0 or 3). It records `v.d` as the source too, which lets the check below treat both
        // forms alike. That makes 9 * 4 * (4 + 2) = 216 cases.
        if ((w & 1) == ((w >> 1) & 1)) cases.push_back(slot{o, (w & 1) != 0, (w & 1) != 0, true, v.d, v.d});
      }
  function f(mod_);
  value st = f.param();
  make_fillers(f, 12);
  for (size_t i = 0; i < cases.size(); ++i) {
    const slot& c = cases[i];
    value d = c.dw ? f.var64(static_cast<int64_t>(c.d)) : f.var32(static_cast<int32_t>(c.d));
    if (c.same) {
      f.apply(c.o, d, d);
    } else {
      value s = c.sw ? f.var64(static_cast<int64_t>(c.s)) : f.var32(static_cast<int32_t>(c.s));
      f.apply(c.o, d, s);
    }
    // A 32-bit result fills only the low half of its slot. The upper half keeps the zero `mem`
    // starts with, so the whole slot can be compared with the zero-extended reference.
    if (c.dw)
      f.store64(st, static_cast<int32_t>(8 * i), d);
    else
      f.store32(st, static_cast<int32_t>(8 * i), d);
  }
  // The fillers' sum goes in the slot after the last case, which is why `mem` has one more element
  // than `cases`.
  check_fillers(f, st, static_cast<int32_t>(8 * cases.size()));
  f.ret(f.var32(0));
  entry_fn fn = finish(f);
  std::vector<uint64_t> mem(cases.size() + 1, 0);
  fn(mem.data());
  for (size_t i = 0; i < cases.size(); ++i) {
    const slot& c = cases[i];
    uint64_t want = apply_ref(c.o, c.dw, c.sw, c.d, c.s);
    EXPECT_EQ(mem[i], want) << "case " << i << " op " << static_cast<int>(c.o) << " dst64 " << c.dw << " src64 " << c.sw
                            << " same " << c.same;
  }
  EXPECT_EQ(mem[cases.size()], filler_sum());
}

// Shift counts held in many variables at once, so some count lands in rcx,
// some destination does, and some are in stack slots.
TEST_F(JitTest, VariableShiftsUnderRegisterPressure) {
  constexpr int n = 20;
  function f(mod_);
  value st = f.param();
  std::vector<value> x, c;
  for (int i = 0; i < n; ++i) {
    // Together with the counts this makes 40 variables live at once. The counts run from 3 to 98,
    // so many exceed the operand width and rely on masking: 98 shifts by 34 at 64 bits and by 2 at
    // 32.
    x.push_back(i % 2 ? f.var64(static_cast<int64_t>(0x9E3779B97F4A7C15ULL * (i + 1))) : f.var32(0x87654321 + i));
    c.push_back(f.var32(i * 5 + 3));
  }
  // 7 and 20 share no factor, so each count is used exactly once, and mostly by an `x` with
  // another index: x[3] takes c[21 % 20] = c[1].
  for (int i = 0; i < n; ++i) f.apply(i % 3 == 0 ? op::shl : i % 3 == 1 ? op::shr : op::sar, x[i], c[(i * 7) % n]);
  // Has to follow the loop above, which still needs the original counts.
  for (int i = 0; i < n; ++i) f.apply(op::shl, c[i], c[i]);  // x << x
  for (int i = 0; i < n; ++i) {
    // Even entries are 32-bit variables stored as 64 bits, so this also checks that their upper
    // half is written as zero.
    f.store64(st, 16 * i, x[i]);
    f.store32(st, 16 * i + 8, c[i]);
  }
  f.ret(f.var32(0));
  entry_fn fn = finish(f);
  std::vector<uint64_t> mem(2 * n, 0);
  fn(mem.data());
  for (int i = 0; i < n; ++i) {
    bool w = i % 2;
    uint64_t xv = w ? 0x9E3779B97F4A7C15ULL * (i + 1) : uint32_t(0x87654321 + i);
    uint64_t cv = ((i * 7) % n) * 5 + 3;
    op o = i % 3 == 0 ? op::shl : i % 3 == 1 ? op::shr : op::sar;
    EXPECT_EQ(mem[2 * i], apply_ref(o, w, false, xv, cv)) << i;
    uint32_t ci = i * 5 + 3;
    EXPECT_EQ(mem[2 * i + 1], uint32_t(ci << (ci & 31))) << i;
  }
}

// More live variables than host registers, carried around a loop's back edge
// and read after it.
TEST_F(JitTest, SpilledVariablesSurviveALoop) {
  constexpr int n = 24, rounds = 9;
  function f(mod_);
  value st = f.param();
  std::vector<value> v;
  for (int i = 0; i < n; ++i) v.push_back(i % 2 ? f.var64(0x0123456789ULL * (i + 1)) : f.var32(1000 * i + 1));
  value count = f.var32(rounds);
  block head = f.new_block(), out = f.new_block();
  f.bind(head);
  for (int i = 0; i < n; ++i) {
    // Updates in place: v[23] adds the v[0] already changed in this round, and the reference below
    // must keep the same order. As n is even, each neighbour has the other width, so the additions
    // alternate between zero-extending and truncating the source.
    f.apply(op::add, v[i], v[(i + 1) % n]);
    f.apply_const(op::xor_, v[i], i);
  }
  // Leaves once the count reaches zero, so the body runs exactly `rounds` times and the function
  // returns 0.
  f.decrement_branch_zero(count, out);
  f.jump(head);
  f.bind(out);
  for (int i = 0; i < n; ++i) {
    if (i % 2)
      f.store64(st, 8 * i, v[i]);
    else
      f.store32(st, 8 * i, v[i]);
  }
  f.ret(count);
  entry_fn fn = finish(f);
  std::vector<uint64_t> mem(n, 0);
  EXPECT_EQ(fn(mem.data()), 0);

  std::vector<uint64_t> r(n);
  for (int i = 0; i < n; ++i) r[i] = i % 2 ? 0x0123456789ULL * (i + 1) : 1000 * i + 1;
  for (int k = 0; k < rounds; ++k)
    for (int i = 0; i < n; ++i) {
      bool w = i % 2;
      r[i] = apply_ref(op::add, w, (i + 1) % n % 2 != 0, r[i], r[(i + 1) % n]);
      // `i` is never negative, so its width as a source makes no difference here.
      r[i] = apply_ref(op::xor_, w, true, r[i], static_cast<uint64_t>(i));
    }
  for (int i = 0; i < n; ++i) EXPECT_EQ(mem[i], r[i]) << i;
}

// Helpers that trash every caller-saved register.
#define SCRIBBLE()                                                                                \
  asm volatile(                                                                                   \
      "mov $-1, %%rcx\n\tmov $-1, %%rdx\n\tmov $-1, %%rsi\n\tmov $-1, %%rdi\n\tmov $-1, %%r8\n\t" \
      "mov $-1, %%r9\n\tmov $-1, %%r10\n\tmov $-1, %%r11" ::                                      \
          : "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "memory")
extern "C" {
// The clobber list makes the compiler move `a` out of the overwritten registers first, so the
// helper still computes correctly. A caller that left a live value in one of them finds -1 there
// afterwards.
__attribute__((noinline)) uint32_t jit_h1(uint32_t a) {
  SCRIBBLE();
  return a * 3 + 1;
}
__attribute__((noinline)) uint64_t jit_h2(uint64_t a, uint32_t b) {
  SCRIBBLE();
  return a * 5 + b;
}
// Reading through `p` shows that the pointer argument arrived intact; the test puts 0x1111 there.
__attribute__((noinline)) uint32_t jit_h3(void* p, uint64_t a, uint32_t b) {
  SCRIBBLE();
  uint64_t x;
  std::memcpy(&x, p, 8);
  return static_cast<uint32_t>(x + a * 7 + b * 11);
}
__attribute__((noinline)) uint64_t jit_h4(uint32_t a, uint64_t b, uint32_t c, uint64_t d) {
  SCRIBBLE();
  // The weights 1, 3, 5 and 7 differ so that swapped arguments change the result. `c` is widened
  // before the multiplication, so the product keeps its bits above 31; the expected values below
  // do the same.
  return a + b * 3 + uint64_t{c} * 5 + d * 7;
}
}

// Values live across calls of one to four arguments of both widths, with the
// arguments passed in permuted orders (the argument moves overlap their
// sources).
TEST_F(JitTest, ValuesSurviveHelperCalls) {
  function f(mod_);
  value st = f.param();
  make_fillers(f, 10);
  value a = f.var32(0x1234567), b = f.var64(0x100000000LL * 3 + 9), c = f.var32(77), d = f.var64(-5);
  value r1 = f.call(reinterpret_cast<const void*>(&jit_h1), {a});
  value r2 = f.call64(reinterpret_cast<const void*>(&jit_h2), {b, c});
  value r3 = f.call(reinterpret_cast<const void*>(&jit_h3), {st, d, a});
  value r4 = f.call64(reinterpret_cast<const void*>(&jit_h4), {a, b, c, d});
  // The same helper with the two pairs exchanged. In each call 32-bit and 64-bit values still
  // match the widths of the parameters they are passed to.
  value r5 = f.call64(reinterpret_cast<const void*>(&jit_h4), {c, d, a, b});
  // Takes the results of four earlier calls, so r1 to r3 must have survived the calls made after
  // them.
  value r6 = f.call64(reinterpret_cast<const void*>(&jit_h4), {r1, r2, r3, r4});
  value r7 = f.call64(reinterpret_cast<const void*>(&jit_h4), {r3, r6, r1, r5});
  f.store64(st, 8, r2);
  f.store32(st, 16, r1);
  f.store32(st, 24, r3);
  f.store64(st, 32, r4);
  f.store64(st, 40, r5);
  f.store64(st, 48, r6);
  f.store64(st, 56, r7);
  f.store32(st, 64, a);
  f.store64(st, 72, b);
  f.store32(st, 80, c);
  f.store64(st, 88, d);
  check_fillers(f, st, 96);
  f.ret(r1);
  entry_fn fn = finish(f);
  // Slot 0 is input for `jit_h3`, and results start at offset 8. The other slots begin as zero, so
  // 32-bit stores can be compared as whole slots.
  uint64_t mem[13] = {0x1111};
  int32_t ret = fn(mem);

  uint32_t A = 0x1234567, C = 77;
  uint64_t B = 0x100000000ULL * 3 + 9, D = static_cast<uint64_t>(-5);
  uint32_t R1 = A * 3 + 1;
  uint64_t R2 = B * 5 + C;
  uint32_t R3 = static_cast<uint32_t>(0x1111 + D * 7 + A * 11);
  uint64_t R4 = A + B * 3 + uint64_t{C} * 5 + D * 7;
  uint64_t R5 = C + D * 3 + uint64_t{A} * 5 + B * 7;
  uint64_t R6 = R1 + R2 * 3 + uint64_t{R3} * 5 + R4 * 7;
  uint64_t R7 = R3 + R6 * 3 + uint64_t{R1} * 5 + R5 * 7;
  EXPECT_EQ(ret, static_cast<int32_t>(R1));
  EXPECT_EQ(mem[1], R2);
  EXPECT_EQ(mem[2], R1);
  EXPECT_EQ(mem[3], R3);
  EXPECT_EQ(mem[4], R4);
  EXPECT_EQ(mem[5], R5);
  EXPECT_EQ(mem[6], R6);
  EXPECT_EQ(mem[7], R7);
  EXPECT_EQ(mem[8], A);
  EXPECT_EQ(mem[9], B);
  EXPECT_EQ(mem[10], C);
  EXPECT_EQ(mem[11], D);
  EXPECT_EQ(mem[12], filler_sum());
}

// Constants beyond 32 bits in arithmetic and compares; a 32-bit variable
// uses the constant's low half.
TEST_F(JitTest, WideConstants) {
  const int64_t k = static_cast<int64_t>(0xF123456789ABCDEFULL);
  const uint64_t x0 = 0x0FEDCBA987654321ULL;
  const op ops[] = {op::add, op::sub, op::and_, op::or_, op::xor_, op::mul};
  function f(mod_);
  value st = f.param();
  // Slots are numbered in the order of emission; the checks at the end walk `i` through the same
  // order, so a step added here needs its counterpart there.
  int slot = 0;
  for (op o : ops) {
    value x = f.var64(static_cast<int64_t>(x0));
    f.apply_const(o, x, k);
    f.store64(st, 8 * slot++, x);
    value y = f.var32(0x76543210);
    f.apply_const(o, y, k);
    f.store32(st, 8 * slot++, y);
  }
  // `k` is negative as a signed number but large as an unsigned one. Against it, 5 is `sgt` and
  // also `ult`, so a mix-up of signedness shows; k + 1 and k - 1 test the edges of equality.
  const int64_t operands[] = {k, k + 1, k - 1, 0x7FFFFFFFFFFFFFFFLL, 5};
  for (cond c : all_conds)
    for (int64_t a : operands) {
      value v = f.var64(a);
      // Neither 0 nor 1, so a `set_if` that leaves its destination alone is noticed.
      value d = f.var32(0x55);
      f.set_if(d, v, c, k);
      f.store32(st, 8 * slot++, d);
    }
  value big = f.var64(0);
  f.set_const(big, k);
  f.store64(st, 8 * slot++, big);
  f.ret(f.var32(0));
  entry_fn fn = finish(f);
  // The 32-bit stores leave the upper half of their slots at this pattern, which is why the checks
  // mask those slots to 32 bits.
  std::vector<uint64_t> mem(slot, 0xAAAAAAAAAAAAAAAAULL);
  fn(mem.data());
  int i = 0;
  for (op o : ops) {
    EXPECT_EQ(mem[i++], apply_ref(o, true, true, x0, static_cast<uint64_t>(k))) << static_cast<int>(o);
    EXPECT_EQ(mem[i++] & 0xFFFFFFFF, apply_ref(o, false, false, 0x76543210, static_cast<uint64_t>(k)))
        << static_cast<int>(o);
  }
  for (cond c : all_conds)
    for (int64_t a : operands)
      EXPECT_EQ(mem[i++] & 0xFFFFFFFF, cond_ref(c, static_cast<uint64_t>(a), static_cast<uint64_t>(k), true) ? 1u : 0u)
          << static_cast<int>(c) << " " << a;
  EXPECT_EQ(mem[i++], static_cast<uint64_t>(k));
}

// Code inserted at a saved position runs before the code emitted after that
// position, later insertions at one position follow earlier ones, and an
// insertion with nothing emitted since the save comes before what follows.
TEST_F(JitTest, InsertionAtSavedPositions) {
  function f(mod_);
  value st = f.param();
  // `v` and `w` have no value yet. The loop body below is emitted first, and their initial values
  // are inserted ahead of it at `prologue`.
  value v = f.fresh32();
  value w = f.fresh64();
  uint32_t prologue = f.save_position();
  block head = f.new_block(), out = f.new_block();
  f.bind(head);
  f.apply_const(op::mul, v, 3);
  f.apply(op::add, w, v);
  f.branch(w, cond::ult, 1000, head);
  f.jump(out);
  // The loop's initial values, filled in after the body.
  f.emit_at(prologue);
  f.set_const(v, 2);
  f.restore_position();
  // Were this insertion placed ahead of the first one, `set_const` would overwrite the addition
  // and the loop would start from 2.
  f.emit_at(prologue);
  f.apply_const(op::add, v, 5);  // after the set above: v starts at 7
  value base = f.load64(st, 0);
  f.assign(w, base);
  f.restore_position();
  f.bind(out);
  value u = f.fresh32();
  // Taken with nothing emitted after it. If the insertion landed behind the addition below, `u`
  // would end as 40 instead of 42.
  uint32_t here = f.save_position();
  f.emit_at(here);
  f.set_const(u, 40);
  f.restore_position();
  f.apply_const(op::add, u, 2);  // follows the insertion
  f.store32(st, 8, u);
  f.store64(st, 16, w);
  f.ret(v);
  entry_fn fn = finish(f);
  uint64_t mem[3] = {10, 0, 0};
  int32_t r = fn(mem);
  uint32_t rv = 7;
  uint64_t rw = 10;
  // From v = 7 and w = 10 the passes give w = 31, 94, 283, 850 and 2551, so the loop ends after
  // five with v = 1701.
  do {
    rv *= 3;
    rw += rv;
  } while (rw < 1000);
  EXPECT_EQ(static_cast<uint32_t>(r), rv);
  EXPECT_EQ(mem[1], 42u);
  EXPECT_EQ(mem[2], rw);
}

TEST_F(JitTest, LoadsAndStoresOfEachSize) {
  function f(mod_);
  value st = f.param();
  f.store64(st, 32, f.load8(st, 3));   // byte 0xF0, zero-extended
  f.store64(st, 40, f.load32(st, 4));  // 0xF7E6D5C4, zero-extended
  f.store64(st, 48, f.load64(st, 0));
  value x = f.var64(static_cast<int64_t>(0x1122334455667788ULL));
  f.store8(st, 56, x);                  // one byte of the pattern
  f.store32(st, 64, x);                 // four bytes
  f.store32_const(st, 72, 0xDEADBEEF);  // four bytes
  value idx = f.var32(2), dst = f.fresh32(), addr = f.fresh64();
  // The dword at offset 16 is the low half of mem[2], which is 5.
  f.load32_indexed_into(dst, st, idx, 8);  // dword at 8 + 2 * 4
  f.store64(st, 80, dst);
  f.lea_indexed_into(addr, st, idx, 88);  // st + 96
  f.store32_at(addr, f.var32(0x600DF00D));
  value into = f.var64(-1);
  // `into` starts as all ones, so an upper half that the load fails to clear would show.
  f.load32_into(into, st, 4);  // a 64-bit variable takes the zero-extended dword
  f.store64(st, 104, into);
  value wide = f.fresh64();
  f.widen_signed_into(wide, f.load32(st, 4));
  f.store64(st, 112, wide);
  value narrow = f.fresh32();
  f.assign(narrow, x);  // truncates
  value back = f.var64(-1);
  f.assign(back, narrow);  // zero-extends
  f.store64(st, 120, back);
  f.ret(f.var32(0));
  entry_fn fn = finish(f);
  uint64_t mem[16];
  // Fills the buffer before the inputs are set. Bytes a narrow store must not touch keep 0xAB, so
  // the checks see both the value and the width of each store.
  std::memset(mem, 0xAB, sizeof mem);
  mem[0] = 0xF7E6D5C4F0B2A190ULL;
  mem[1] = 0x0000000400000003ULL;
  mem[2] = 0x0000000600000005ULL;
  fn(mem);
  EXPECT_EQ(mem[4], 0xF0u);
  EXPECT_EQ(mem[5], 0xF7E6D5C4u);
  EXPECT_EQ(mem[6], 0xF7E6D5C4F0B2A190ULL);
  EXPECT_EQ(mem[7], 0xABABABABABABAB88ULL);
  EXPECT_EQ(mem[8], 0xABABABAB55667788ULL);
  EXPECT_EQ(mem[9], 0xABABABABDEADBEEFULL);
  EXPECT_EQ(mem[10], 5u);
  EXPECT_EQ(mem[12], 0xABABABAB600DF00DULL);
  EXPECT_EQ(mem[13], 0xF7E6D5C4u);
  EXPECT_EQ(mem[14], 0xFFFFFFFFF7E6D5C4ULL);
  EXPECT_EQ(mem[15], 0x55667788u);
}

TEST_F(JitTest, CountLeadingZeros) {
  const uint64_t inputs[] = {0, 1, 0x0080000000000000ULL, 0x00FFFFFFFFFFFFFFULL, 0x8000000000000000ULL};
  // Only the highest set bit counts: 0x0080000000000000 and 0x00FFFFFFFFFFFFFF both have bit 55 on
  // top and give 63 - 55 = 8. Zero has to give 64.
  const uint64_t want[] = {64, 63, 8, 8, 0};
  function f(mod_);
  value st = f.param();
  make_fillers(f, 13);
  int i = 0;
  for (uint64_t in : inputs) f.store64(st, 8 * i++, f.clz64(f.var64(static_cast<int64_t>(in))));
  // `i` is 5 here and is not advanced, so the fillers' sum goes to slot 6. The result is 63, not
  // 31, because the count covers 64 bits.
  f.store64(st, 8 * i, f.clz64(f.var32(1)));  // a 32-bit variable reads as its zero-extended value
  check_fillers(f, st, 8 * (i + 1));
  f.ret(f.var32(0));
  entry_fn fn = finish(f);
  uint64_t mem[7] = {};
  fn(mem);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(mem[k], want[k]) << std::hex << inputs[k];
  EXPECT_EQ(mem[5], 63u);
  EXPECT_EQ(mem[6], filler_sum());
}

// set_if_var, select_into and branch for every condition on operand pairs
// that tell signed from unsigned and equal from ordered, at both widths.
TEST_F(JitTest, EveryConditionInComparesSelectsAndBranches) {
  struct pair_case {
    uint64_t a, b;
  };
  // 0x80000000 against 0x7FFFFFFF is signed-less when narrow and greater when wide; 0x100000000
  // against 0 is equal only when narrow.
  const pair_case pairs[] = {{5, 5},
                             {3, 9},
                             {9, 3},
                             {0xFFFFFFFFFFFFFFFFULL, 1},
                             {1, 0xFFFFFFFFFFFFFFFFULL},
                             {0x80000000ULL, 0x7FFFFFFFULL},
                             {0x100000000ULL, 0}};
  struct check {
    cond c;
    bool wide;
    pair_case p;
  };
  std::vector<check> checks;
  for (cond c : all_conds)
    for (bool wide : {false, true})
      for (const pair_case& p : pairs) checks.push_back(check{c, wide, p});
  function f(mod_);
  value st = f.param();
  make_fillers(f, 8);
  for (size_t i = 0; i < checks.size(); ++i) {
    const check& k = checks[i];
    auto mk = [&](uint64_t x) { return k.wide ? f.var64(static_cast<int64_t>(x)) : f.var32(static_cast<int32_t>(x)); };
    value a = mk(k.p.a), b = mk(k.p.b);
    value flag = f.var32(0x77);
    f.set_if_var(flag, a, k.c, b);
    value pick = mk(0x1234);
    // 0x1234 is no pair's `b`, so the stored value tells whether the selection took place.
    f.select_into(pick, a, k.c, static_cast<int32_t>(k.p.b), b);  // the constant's sign-extended value
    // Set before the branch so that both paths reach `join` with a defined value.
    value taken = f.var32(0);
    block yes = f.new_block(), join = f.new_block();
    f.branch(a, k.c, static_cast<int32_t>(k.p.b), yes);
    f.jump(join);
    f.bind(yes);
    f.set_const(taken, 1);
    f.bind(join);
    int32_t off = static_cast<int32_t>(24 * i);
    f.store32(st, off, flag);
    f.store64(st, off + 8, pick);
    f.store32(st, off + 16, taken);
  }
  check_fillers(f, st, static_cast<int32_t>(24 * checks.size()));
  f.ret(f.var32(0));
  entry_fn fn = finish(f);
  std::vector<uint64_t> mem(3 * checks.size() + 1, 0);
  fn(mem.data());
  for (size_t i = 0; i < checks.size(); ++i) {
    const check& k = checks[i];
    // Mirrors how the 32-bit constant is widened in the built code. The `b` values listed come
    // through this unchanged; one such as 0x80000000 would become 0xFFFFFFFF80000000 and differ
    // from the variable compare.
    uint64_t kb = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(k.p.b)));
    bool by_var = cond_ref(k.c, k.p.a, k.p.b, k.wide);
    bool by_const = cond_ref(k.c, k.p.a, kb, k.wide);
    uint64_t b = k.wide ? k.p.b : static_cast<uint32_t>(k.p.b);
    EXPECT_EQ(mem[3 * i] & 0xFFFFFFFF, by_var ? 1u : 0u) << "set_if_var " << i;
    EXPECT_EQ(mem[3 * i + 1], by_const ? b : 0x1234u) << "select_into " << i;
    EXPECT_EQ(mem[3 * i + 2] & 0xFFFFFFFF, by_const ? 1u : 0u) << "branch " << i;
  }
  EXPECT_EQ(mem[3 * checks.size()], filler_sum());
}

TEST_F(JitTest, BranchToAnUnboundBlockIsReported) {
  // The statement runs in a child process, so the failure ends only that process; the parent
  // matches the text against its error output.
  EXPECT_DEATH(
      {
        function f(mod_);
        block never = f.new_block();
        f.branch(f.var32(1), cond::eq, 1, never);
        f.ret(f.var32(0));
        f.finish(nullptr);
      },
      "DSP code generator failure: ");
}

}  // namespace

namespace {

// A function returning `k`, padded with `stores` stores so that its size can
// be chosen.
entry_fn returning(dsp::jit::module& m, int32_t k, int stores, size_t* size) {
  function f(m);
  value st = f.param();
  // The stores wrap within 16 dwords, so the caller's buffer needs 64 bytes however large the
  // function gets.
  for (int i = 0; i < stores; ++i) f.store32_const(st, 4 * (i % 16), static_cast<uint32_t>(i));
  f.ret(f.var32(k));
  // `f` is destroyed on return, but the code stays callable because it belongs to the module,
  // until that is reset.
  return entry_fn{reinterpret_cast<int32_t (*)(void*)>(f.finish(size))};
}

}  // namespace

// Functions keep working while the module's code memory grows over several
// chunks and with a function larger than a chunk; after a reset the memory is
// used again from its start and the new functions run, not the old ones.
TEST(JitModuleTest, CodeMemoryAcrossChunksAndResets) {
  dsp::jit::module m;
  std::vector<uint32_t> mem(16, 0);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::pair<entry_fn, int32_t>> fns;
    size_t total = 0;
    // Return values differ between rounds: the first function returns 0, then 1000, then 2000, so
    // old code left at the same address would be caught.
    int32_t k = round * 1000;
    while (total < 300 * 1024) {
      size_t size = 0;
      // The 21st function is the large one, so it is built with small functions before and after
      // it.
      int stores = fns.size() == 20 ? 12000 : 40;  // one function of about 120 KiB
      fns.emplace_back(returning(m, k, stores, &size), k);
      total += size;
      ++k;
    }
    // Calls start only after the whole round is built, so growing the memory must leave earlier
    // functions working at the addresses already handed out.
    for (const auto& [fn, want] : fns) ASSERT_EQ(fn(mem.data()), want) << "round " << round;
    // Static so that round 0's address lasts into the later rounds. It is only compared, never
    // called, since the reset ends the life of that function.
    static int32_t (*first)(void*) = nullptr;
    if (round == 0) first = fns[0].first.code;
    EXPECT_EQ(fns[0].first.code, first) << "a reset starts again at the first chunk";
    m.reset();
  }
}
