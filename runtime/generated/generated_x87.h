// The x87 unit as generated code sees it: eight host doubles in the thread's context
// addressed through TOP, a status word that holds only the condition codes of the
// last compare, and a control word whose precision and rounding fields are honoured.
// The 80-bit extended format, the tag word, stack faults and exception flags are not
// kept: a push onto a full stack overwrites the register TOP wraps onto, a pop of an
// empty one reads its old value, and every invalid operation yields its IEEE result.
//
// Every lowered instruction works on the context directly (an index computation and
// one 8-byte access per register), so nothing needs spilling around calls.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/core/guest_context.h"

inline uint64_t plov_fbits(double v) { return __builtin_bit_cast(uint64_t, v); }
inline double plov_fdouble(uint64_t bits) { return __builtin_bit_cast(double, bits); }
inline double plov_ffloat(uint32_t bits) { return (double)__builtin_bit_cast(float, bits); }
// FST m32: the host's round-to-nearest-even conversion (the rounding field is not
// applied); values beyond the float range become infinities.
inline uint32_t plov_ffloat_bits(double v) { return __builtin_bit_cast(uint32_t, (float)v); }

// ST(i): physical register (TOP + i) & 7.
inline double& plov_fr(uint32_t i) { return pilot_guest_ctx.x87_regs[(pilot_guest_ctx.x87_top + i) & 7u]; }
// A push computes its value before TOP moves (FLD ST(i) reads ST(i) of the old top).
inline void plov_fpush(double v) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.x87_top = (c.x87_top + 7u) & 7u;
  c.x87_regs[c.x87_top] = v;
}
inline void plov_fpop() { pilot_guest_ctx.x87_top = (pilot_guest_ctx.x87_top + 1u) & 7u; }
inline void plov_fchs(double& r) { r = plov_fdouble(plov_fbits(r) ^ 0x8000000000000000ull); }
inline void plov_fabs(double& r) { r = plov_fdouble(plov_fbits(r) & 0x7FFFFFFFFFFFFFFFull); }

// Rounding to single precision under PC = 00: the significand is rounded to 24 bits
// (nearest even) while the exponent keeps the double range, so results below the
// float range are neither denormalised nor flushed and results above it stay finite.
// One private copy per generated source unit, small enough for the host compiler to
// inline at every arithmetic operation.
[[maybe_unused]] static double plov_x87_round_single(double x) {
  const double a = std::fabs(x);
  if (a <= 3.4028234663852886e38) {
    if (a >= 1.1754943508222875e-38 || x == 0) return (double)(float)x;
  } else if (x != x || a > 1.7976931348623157e308) {
    return x;  // the NaN, with its whole payload, or the infinity
  }
  int e = 0;
  const double m = std::frexp(x, &e);
  return std::ldexp((double)(float)m, e);
}

// Precision control after FADD, FSUB(R), FMUL, FDIV(R) and FSQRT: PC = 00 rounds to
// single precision; 10, 11 and the reserved 01 leave the double.
inline double plov_fpc(double x) { return (pilot_guest_ctx.x87_control & 0x0300u) == 0 ? plov_x87_round_single(x) : x; }

// Rounding to an integral value by the control word's RC field (FRNDINT, FIST, FISTP);
// a zero result keeps the sign of x.
inline double plov_fround(double x) {
  if (!std::isfinite(x) || std::fabs(x) >= 0x1p52) return x;
  double r;
  switch ((pilot_guest_ctx.x87_control >> 10) & 3u) {
    case 1:
      r = std::floor(x);
      break;
    case 2:
      r = std::ceil(x);
      break;
    case 3:
      r = std::trunc(x);
      break;
    default: {
      const double f = std::floor(x), d = x - f;
      r = d > 0.5 ? f + 1.0 : d == 0.5 ? (std::fmod(f, 2.0) == 0 ? f : f + 1.0) : f;
      break;
    }
  }
  return r == 0 ? std::copysign(0.0, x) : r;
}

// FIST/FISTP of a W-bit integer: ST(0) rounded by RC; the integer indefinite (only the
// sign bit set) when ST(0) is not finite or the rounded value does not fit.
template <int W>
inline uint64_t plov_fist(double x) {
  constexpr double limit = W == 64 ? 0x1p63 : W == 32 ? 0x1p31 : 0x1p15;
  constexpr uint64_t indefinite = 1ull << (W - 1);
  const double r = plov_fround(x);
  if (!std::isfinite(r) || r < -limit || r >= limit) return indefinite;
  return (uint64_t)(int64_t)r;
}

// FSCALE: ST(1) truncated toward zero to a 32-bit integer. A scale beyond that range
// saturates, so a huge positive scale still gives an infinity (or stays zero for a
// zero operand) and a huge negative one a zero of the operand's sign; a NaN scale
// gives a NaN.
inline double plov_fscale(double x, double s) {
  if (s != s) return x + s;
  const double t = std::trunc(s);
  const int n = t >= 2147483647.0 ? 2147483647 : t <= -2147483648.0 ? -2147483647 - 1 : (int)t;
  return std::ldexp(x, n);
}

// Outcome of a compare (-1 less, 0 equal, 1 greater, 2 unordered) and the condition
// codes it leaves: C0 = 0x0100, C2 = 0x0400, C3 = 0x4000.
static constexpr uint16_t plov_x87_compare_codes[4] = {0x0100, 0x4000, 0x0000, 0x4500};
inline int32_t plov_foutcome(double a, double b) {
  if (a != a || b != b) return 2;
  return a < b ? -1 : a > b ? 1 : 0;
}
// FCOM, FUCOM, FTST and their popping forms (ordered and unordered alike: no invalid
// operation is ever raised). The whole status field is replaced.
inline void plov_fcom(double a, double b) {
  const int32_t o = plov_foutcome(a, b);
  pilot_guest_ctx.x87_last_compare = o;
  pilot_guest_ctx.x87_status = plov_x87_compare_codes[o + 1];
}
// FNSTSW: TOP in bits 11-13 over the condition codes.
inline uint32_t plov_fstatus() { return ((pilot_guest_ctx.x87_top << 11) & 0x3800u) | pilot_guest_ctx.x87_status; }
// FCOMI, FUCOMI and their popping forms: the outcome goes to ZF, PF and CF (all three
// for unordered), OF and SF read clear; the condition codes keep the last FCOM's.
template <typename Flags>
inline void plov_fcomi(Flags& f, double a, double b) {
  const int32_t o = plov_foutcome(a, b);
  pilot_guest_ctx.x87_last_compare = o;
  f.zf = o == 0 || o == 2;
  f.pf = o == 2;
  f.cf = o == -1 || o == 2;
  f.of = false;
  f.sf = false;
}
