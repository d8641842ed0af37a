// The x87 unit as generated code sees it: eight host doubles in the thread's context
// addressed through TOP, a status word that holds only the condition codes of the
// last compare, and a control word whose precision and rounding fields are honoured.
// The 80-bit extended format (beyond FLD and FSTP of 80-bit memory operands, which
// convert), the tag word, stack faults and exception flags are not kept: a push onto a full stack overwrites the
// register TOP wraps onto, a pop of an empty one reads its old value, and every invalid operation yields its IEEE
// result.
//
// A lowered instruction works on the context directly (an index computation and one
// 8-byte access per register); a straight run of them, which holds no call and nothing
// else that looks at the context, keeps its registers in locals and writes them back
// at its end, and the code between calls keeps them in locals across its branches and
// joins too (TOP known relative to its start, the precision tested once at its start),
// writing them back wherever anything can look at the context, so nothing needs
// spilling around calls.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "runtime/core/guest_context.h"

typedef uint16_t plov_fu16 __attribute__((aligned(1), may_alias));
typedef uint64_t plov_fu64 __attribute__((aligned(1), may_alias));

// The host library's functions are reached through out-of-line functions in the
// register convention, which keeps XMM8-XMM15 across the call: one call under the C
// convention anywhere in a translated function (a register entry) makes the function
// save and restore those eight registers at its entry and exit on every path, taken
// or not.
#define PLOV_X87_LIBRARY __attribute__((regcall, noinline))
PLOV_X87_LIBRARY inline double plov_x87_cos(double x) { return std::cos(x); }
PLOV_X87_LIBRARY inline double plov_x87_sin(double x) { return std::sin(x); }
PLOV_X87_LIBRARY inline double plov_x87_tan(double x) { return std::tan(x); }
PLOV_X87_LIBRARY inline double plov_x87_exp2(double x) { return std::exp2(x); }
PLOV_X87_LIBRARY inline double plov_x87_log2(double x) { return std::log2(x); }
PLOV_X87_LIBRARY inline double plov_x87_atan2(double y, double x) { return std::atan2(y, x); }
PLOV_X87_LIBRARY inline void plov_x87_sincos(double x, double* s, double* c) { ::sincos(x, s, c); }
PLOV_X87_LIBRARY inline double plov_x87_ldexp(double x, int e) { return std::ldexp(x, e); }
PLOV_X87_LIBRARY inline double plov_x87_sqrt_negative(double x) { return std::sqrt(x); }
PLOV_X87_LIBRARY inline float plov_x87_sqrtf_negative(float x) { return std::sqrt(x); }
// FSQRT: the host square-root instruction, the library call for negative operands.
inline double plov_fsqrt(double x) {
  if (__builtin_expect(x < 0, 0)) return plov_x87_sqrt_negative(x);
  return _mm_cvtsd_f64(_mm_sqrt_sd(_mm_set_sd(x), _mm_set_sd(x)));
}
inline float plov_fsqrtf(float x) {
  if (__builtin_expect(x < 0, 0)) return plov_x87_sqrtf_negative(x);
  return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
}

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
// One private copy per generated source unit. Precision control rounds a result in
// the float normal range in line and calls this for the others; it is kept out of
// line and declared free of memory effects, so that the arithmetic still ends in one
// store of its result, which the host compiler forwards to the next operation on the
// same register instead of reloading it. It keeps every register of its caller (the
// helper saves what it and the library use), so that code holding the x87 registers
// in host registers across it (a region's single-precision copy) saves none of its own
// for a call it seldom makes.
[[maybe_unused, gnu::const]] __attribute__((preserve_all, noinline)) static double plov_x87_round_single(double x) {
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
inline bool plov_fsingle_mode() { return (pilot_guest_ctx.x87_control & 0x0300u) == 0; }
// Rounding to single precision: the float conversion in line when x is in the float
// normal range, the helper otherwise.
inline double plov_fsingle(double x) {
  const double a = std::fabs(x);
  if (__builtin_expect(a >= 1.1754943508222875e-38 && a <= 3.4028234663852886e38, 1)) return (double)(float)x;
  return plov_x87_round_single(x);
}
// The float form of a single-precision run (the translator's x87_float_run): the
// registers it reads, relative to TOP at its start; a double that enters as a float
// when it is exactly one (not a NaN, a value beyond the float range or below it, or a
// denormal the host flushes); and the test that a float result is a normal float above
// the smallest one, where it equals the double result rounded again to 24 bits.
inline double& plov_fslot(uint32_t top, uint32_t k) { return pilot_guest_ctx.x87_regs[(top + k) & 7u]; }
inline bool plov_fsingle_value(float& out, double v) {
  out = (float)v;
  return (double)out == v;
}
// A register entering a region's float copy (the translator's x87_region): a float, and
// finite, so that a register of that copy that is not finite where it is handed on can
// only hold a sum that overflowed.
inline bool plov_fsingle_finite(float& out, double v) {
  out = (float)v;
  return (double)out == v && (__builtin_bit_cast(uint32_t, out) << 1) < 0xFF000000u;
}
inline float plov_f32(uint32_t bits) { return __builtin_bit_cast(float, bits); }
inline uint32_t plov_f32_bits(float v) { return __builtin_bit_cast(uint32_t, v); }
inline bool plov_fsingle_normal(float r) {
  // The magnitude's bits in [0x00800001, 0x7F7FFFFF]: the bits shifted past the sign in
  // [0x01000002, 0xFEFFFFFE].
  const uint32_t twice = __builtin_bit_cast(uint32_t, r) << 1;
  return __builtin_expect(twice - 0x01000002u <= 0xFDFFFFFCu, 1);
}

// The float copy of a region's single-precision code (the translator's x87_region)
// keeps the registers in floats and does each operation on floats where that gives
// the double operation rounded by plov_fsingle: the double has more than 2 x 24 + 2
// bits, so rounding twice never meets a false tie, wherever the float result needs
// neither the double's wider exponent range nor a rounding below the normal floats.
// A sum or difference of two floats is right unless it overflows: the exact sum is a
// multiple of the smallest denormal, so below the normal floats it is exact, and zero
// only when it is zero.
inline bool plov_fsum_exact(float r) { return (plov_f32_bits(r) << 1) < 0xFF000000u; }
// A product is right when it is a normal float above the smallest one, or a zero with a
// zero operand; a quotient when it is such a float, or a zero with a zero dividend.
inline bool plov_fproduct_exact(float r, float a, float b) {
  return plov_fsingle_normal(r) || (r == 0 && (a == 0 || b == 0));
}
inline bool plov_fquotient_exact(float r, float a) { return plov_fsingle_normal(r) || (r == 0 && a == 0); }

// One operation that tests the control word itself.
inline double plov_fpc(double x) {
  if (__builtin_expect(!plov_fsingle_mode(), 1)) return x;
  return plov_fsingle(x);
}

// Rounding to an integral value by the control word's RC field (FRNDINT, FIST, FISTP);
// a zero result keeps the sign of x.
PLOV_X87_LIBRARY inline double plov_fround(double x) {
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
  return plov_x87_ldexp(x, n);
}

// Outcome of a compare (-1 less, 0 equal, 1 greater, 2 unordered) and the condition
// codes it leaves: C0 = 0x0100, C2 = 0x0400, C3 = 0x4000.
static constexpr uint16_t plov_x87_compare_codes[4] = {0x0100, 0x4000, 0x0000, 0x4500};
// Without branches: an unordered pair is neither less nor greater; "not greater or
// equal" holds for less and unordered alike, so all three come from one host compare.
inline int32_t plov_foutcome(double a, double b) {
  return (int32_t)(a > b) - (int32_t)!(a >= b) + 3 * (int32_t)__builtin_isunordered(a, b);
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
// FXAM: the class of ST(0) in C3, C2, C0 and its sign in C1. The registers always hold
// a value (no tag word is kept), and a double denormal is a normal number in the
// 80-bit format, so the classes are NaN (C0), normal (C2), infinity (C2 C0) and zero
// (C3).
// plov_fxam_codes gives the codes alone (a region keeps them in a local).
inline uint32_t plov_fxam_codes(double x) {
  const uint64_t b = plov_fbits(x);
  const uint64_t magnitude = b & 0x7FFFFFFFFFFFFFFFull;
  const uint32_t sign = (b >> 63) ? 0x0200 : 0x0000;
  uint32_t cls = 0x0400;
  if (magnitude == 0)
    cls = 0x4000;
  else if (magnitude > 0x7FF0000000000000ull)
    cls = 0x0100;
  else if (magnitude == 0x7FF0000000000000ull)
    cls = 0x0500;
  return cls | sign;
}
inline void plov_fxam(double x) { pilot_guest_ctx.x87_status = (uint16_t)plov_fxam_codes(x); }
// FPREM (truncated quotient) and FPREM1 (quotient rounded to nearest even): the whole
// remainder in one step, so C2 ("incomplete") reads 0 and a compiler's reduction loop
// ends after one pass; the low three bits of the quotient's magnitude go to C0 (bit
// 2), C3 (bit 1) and C1 (bit 0). An invalid operand (a NaN, an infinite dividend, a
// zero divisor) leaves the NaN the host gives and clears the codes.
PLOV_X87_LIBRARY inline double plov_fprem(double x, double y, bool nearest) {
  pilot_guest_context& c = pilot_guest_ctx;
  const double ax = std::fabs(x), ay = std::fabs(y);
  if (x != x || y != y || std::isinf(x) || y == 0) {
    c.x87_status = 0;
    return nearest ? std::remainder(x, y) : std::fmod(x, y);
  }
  int q = 0;
  const double near = std::remquo(ax, ay, &q);
  uint32_t bits = (uint32_t)q & 7u;
  double r;
  if (nearest) {
    r = std::remainder(x, y);
  } else {
    r = std::fmod(x, y);
    if (near < 0) bits = (bits + 7u) & 7u;  // the quotient rounded up: truncation is one less
  }
  c.x87_status = (uint16_t)(((bits & 4u) ? 0x0100 : 0) | ((bits & 2u) ? 0x4000 : 0) | ((bits & 1u) ? 0x0200 : 0));
  return r;
}
// FNINIT: the default control word (all exceptions masked, extended precision, which
// the doubles stand for, round to nearest), clear condition codes and TOP 0; the
// registers keep their values (no tag word marks them empty).
inline void plov_finit() {
  pilot_guest_context& c = pilot_guest_ctx;
  c.x87_control = 0x037F;
  c.x87_status = 0;
  c.x87_top = 0;
}
// FCOMI, FUCOMI and their popping forms: the outcome goes to ZF, PF and CF (all three
// for unordered), OF and SF read clear; the condition codes keep the last FCOM's.
// Each flag is the host compare that gives it (ZF: neither less nor greater, CF: not
// greater or equal), so that a consumer's condition folds into one compare of a and b.
// plov_fcomi_flags gives the flags alone: a region of code that keeps the x87 state in
// locals (the translator's x87_region) keeps the operands and stores their outcome
// where it ends.
template <typename Flags>
inline void plov_fcomi_flags(Flags& f, double a, double b) {
  f.zf = !(a < b) && !(a > b);
  f.pf = __builtin_isunordered(a, b);
  f.cf = !(a >= b);
  f.of = false;
  f.sf = false;
}
template <typename Flags>
inline void plov_fcomi(Flags& f, double a, double b) {
  plov_fcomi_flags(f, a, b);
  pilot_guest_ctx.x87_last_compare = plov_foutcome(a, b);
}

// FSTP m80 and FLD m80, the form in which compilers spill x87 registers: a double
// widens exactly to the 80-bit format (64-bit significand with its integer bit), and
// an 80-bit value loads rounded to the nearest double, so a spill and its reload give
// back the same double. The 10 bytes are one 64-bit access and one 16-bit access.
inline void plov_fstore80(unsigned char* gm, uint32_t a, double v) {
  const uint64_t b = plov_fbits(v);
  const uint32_t sign = (uint32_t)(b >> 48) & 0x8000u;
  const uint32_t e = (uint32_t)(b >> 52) & 0x7FFu;
  const uint64_t frac = b & 0x000FFFFFFFFFFFFFull;
  uint64_t mant = 0;
  uint32_t exp = 0;
  if (e == 0x7FF) {
    exp = 0x7FFF;
    mant = 0x8000000000000000ull | frac << 11;
  } else if (e != 0) {
    exp = e - 1023 + 16383;
    mant = 0x8000000000000000ull | frac << 11;
  } else if (frac != 0) {  // a denormal double is a normal 80-bit value
    const int shift = __builtin_clzll(frac);
    mant = frac << shift;
    exp = (uint32_t)(16383 - 1022 - (shift - 11));
  }
  *(volatile plov_fu64*)(gm + a) = mant;
  *(volatile plov_fu16*)(gm + a + 8u) = (uint16_t)(sign | exp);
}
inline double plov_fload80(unsigned char* gm, uint32_t a) {
  const uint64_t mant = *(volatile plov_fu64*)(gm + a);
  const uint32_t top = *(volatile plov_fu16*)(gm + a + 8u);
  const uint32_t exp = top & 0x7FFFu;
  const uint64_t sign = (uint64_t)(top & 0x8000u) << 48;
  if (exp == 0x7FFF) {
    uint64_t frac = (mant & 0x7FFFFFFFFFFFFFFFull) >> 11;
    if ((mant & 0x7FFFFFFFFFFFFFFFull) != 0 && frac == 0) frac = 0x0008000000000000ull;  // payload below the double's
    return plov_fdouble(sign | 0x7FF0000000000000ull | frac);
  }
  const double magnitude = plov_x87_ldexp((double)mant, (int)(exp == 0 ? 1 : exp) - 16383 - 63);
  return plov_fdouble(sign | plov_fbits(magnitude));
}
