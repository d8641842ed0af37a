// The SSE and MMX half of the generated-code contract: the host locals that hold the
// guest XMM and MMX registers a function uses, and the operations the lowering of
// those instructions is built from.
//
// A function that touches XMM or MMX registers declares `plov_vs` (PLOV_VECTOR_LOCALS)
// with a mask of the registers it uses; that local hides the empty namespace-scope
// `plov_vs`, so PLOV_SPILL and PLOV_RELOAD store and load exactly those registers and
// cost nothing in every other function.
//
// Single-precision arithmetic, conversions and compares are single host instructions
// in volatile asm: the host compiler may neither swap the operands of an addition or
// a multiplication (which changes the NaN that comes out when both are NaN), fold
// them at its own rounding, nor move them across the service call of a guest LDMXCSR.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "runtime/core/guest_context.h"
#include "runtime/core/support_services.h"

typedef uint32_t plov_v4u __attribute__((vector_size(16)));

struct plov_vec_none {};
inline constexpr plov_vec_none plov_vs{};
inline void plov_vec_spill(const plov_vec_none&) {}
inline void plov_vec_reload(const plov_vec_none&) {}

template <unsigned XmmMask, unsigned MmxMask>
struct plov_vec_regs {
  __m128 x[8];
  uint64_t m[8];
};

template <unsigned XmmMask, unsigned MmxMask>
inline void plov_vec_spill(const plov_vec_regs<XmmMask, MmxMask>& v) {
  for (unsigned i = 0; i < 8; ++i) {
    if ((XmmMask >> i) & 1) _mm_storeu_ps(reinterpret_cast<float*>(pilot_ctx_xmm(pilot_guest_ctx, i)), v.x[i]);
    if ((MmxMask >> i) & 1) pilot_ctx_mmx(pilot_guest_ctx, i) = v.m[i];
  }
}
template <unsigned XmmMask, unsigned MmxMask>
inline void plov_vec_reload(plov_vec_regs<XmmMask, MmxMask>& v) {
  for (unsigned i = 0; i < 8; ++i) {
    if ((XmmMask >> i) & 1) v.x[i] = _mm_loadu_ps(reinterpret_cast<const float*>(pilot_ctx_xmm(pilot_guest_ctx, i)));
    if ((MmxMask >> i) & 1) v.m[i] = pilot_ctx_mmx(pilot_guest_ctx, i);
  }
}

#define PLOV_VECTOR_LOCALS(xmm_mask, mmx_mask)    \
  plov_vec_regs<xmm_mask, mmx_mask> plov_vs = {}; \
  plov_vec_reload(plov_vs)

// ---------------------------------------------------------------------------------
// Guest memory at 32, 64 and 128 bits: one volatile access of the instruction's width.

typedef float plov_m128u __attribute__((vector_size(16), aligned(1), may_alias));
inline __m128 plov_ld128(unsigned char* gm, uint32_t a) { return *(volatile plov_m128u*)(gm + a); }
inline void plov_st128(unsigned char* gm, uint32_t a, __m128 v) { *(volatile plov_m128u*)(gm + a) = v; }

// Lanes as bit patterns.
inline plov_v4u plov_bits(__m128 v) { return (plov_v4u)v; }
inline __m128 plov_from_bits(plov_v4u v) { return (__m128)v; }
inline uint32_t plov_lane(__m128 v, int i) { return plov_bits(v)[i]; }
inline __m128 plov_set_lane(__m128 v, int i, uint32_t bits) {
  plov_v4u u = plov_bits(v);
  u[i] = bits;
  return plov_from_bits(u);
}
// A 32-bit pattern in lane 0, zero above it (MOVSS from memory).
inline __m128 plov_scalar(uint32_t bits) { return plov_from_bits(plov_v4u{bits, 0, 0, 0}); }
inline __m128 plov_low64(__m128 v, uint64_t bits) {
  plov_v4u u = plov_bits(v);
  u[0] = (uint32_t)bits;
  u[1] = (uint32_t)(bits >> 32);
  return plov_from_bits(u);
}
inline __m128 plov_high64(__m128 v, uint64_t bits) {
  plov_v4u u = plov_bits(v);
  u[2] = (uint32_t)bits;
  u[3] = (uint32_t)(bits >> 32);
  return plov_from_bits(u);
}
inline uint64_t plov_lanes64(__m128 v, int first) {
  plov_v4u u = plov_bits(v);
  return (uint64_t)u[first] | ((uint64_t)u[first + 1] << 32);
}

// ---------------------------------------------------------------------------------
// Arithmetic: the destination is the first operand, as in the guest instruction.

#define PLOV_SSE_BINARY(name, insn)                  \
  inline __m128 name(__m128 a, __m128 b) {           \
    asm volatile(insn " %1, %0" : "+x"(a) : "x"(b)); \
    return a;                                        \
  }
PLOV_SSE_BINARY(plov_addss, "addss")
PLOV_SSE_BINARY(plov_subss, "subss")
PLOV_SSE_BINARY(plov_mulss, "mulss")
PLOV_SSE_BINARY(plov_divss, "divss")
PLOV_SSE_BINARY(plov_sqrtss, "sqrtss")
PLOV_SSE_BINARY(plov_addps, "addps")
PLOV_SSE_BINARY(plov_subps, "subps")
PLOV_SSE_BINARY(plov_mulps, "mulps")
PLOV_SSE_BINARY(plov_divps, "divps")
#undef PLOV_SSE_BINARY

template <int Predicate>
inline __m128 plov_cmpss(__m128 a, __m128 b) {
  asm volatile("cmpss %2, %1, %0" : "+x"(a) : "x"(b), "i"(Predicate));
  return a;
}
template <int Predicate>
inline __m128 plov_cmpps(__m128 a, __m128 b) {
  asm volatile("cmpps %2, %1, %0" : "+x"(a) : "x"(b), "i"(Predicate));
  return a;
}

// Minimum and maximum with the x86 rule: the second operand unless the first is
// strictly less (greater), so a NaN in either operand, or two zeros, give the second.
// They are a compare and a bitwise select, not the host's minimum instructions.
inline __m128 plov_select(__m128 mask, __m128 a, __m128 b) {
  return (__m128)(((plov_v4u)mask & (plov_v4u)a) | (~(plov_v4u)mask & (plov_v4u)b));
}
inline __m128 plov_minps(__m128 a, __m128 b) { return plov_select(plov_cmpps<1>(a, b), a, b); }
inline __m128 plov_maxps(__m128 a, __m128 b) { return plov_select(plov_cmpps<1>(b, a), a, b); }
inline __m128 plov_minss(__m128 a, __m128 b) {
  const __m128 m = plov_select(plov_cmpss<1>(a, b), a, b);
  return (__m128)__builtin_shufflevector((plov_v4u)m, (plov_v4u)a, 0, 5, 6, 7);
}
inline __m128 plov_maxss(__m128 a, __m128 b) {
  const __m128 m = plov_select(plov_cmpss<1>(b, a), a, b);
  return (__m128)__builtin_shufflevector((plov_v4u)m, (plov_v4u)a, 0, 5, 6, 7);
}

inline __m128 plov_sqrtps(__m128 b) {
  __m128 r;
  asm volatile("sqrtps %1, %0" : "=x"(r) : "x"(b));
  return r;
}

// The reciprocal approximations are computed exactly: 1.0 divided by the operand, and
// 1.0 divided by the single-precision square root of the operand.
inline __m128 plov_rcpss(__m128 a, __m128 b) {
  return plov_set_lane(a, 0, plov_lane(plov_divss(plov_scalar(0x3F800000u), b), 0));
}
inline __m128 plov_rsqrtss(__m128 a, __m128 b) {
  return plov_set_lane(a, 0, plov_lane(plov_divss(plov_scalar(0x3F800000u), plov_sqrtss(b, b)), 0));
}
inline __m128 plov_rcpps(__m128 b) { return plov_divps(plov_from_bits(plov_v4u{} + 0x3F800000u), b); }
inline __m128 plov_rsqrtps(__m128 b) { return plov_divps(plov_from_bits(plov_v4u{} + 0x3F800000u), plov_sqrtps(b)); }

// ---------------------------------------------------------------------------------
// Conversions under the host thread's SSE rounding (truncating forms: toward zero).
// A NaN or a value outside the 32-bit range gives 0x80000000, as the host gives it.

inline __m128 plov_cvtsi2ss(__m128 a, uint32_t v) {
  asm volatile("cvtsi2ssl %1, %0" : "+x"(a) : "r"(v));
  return a;
}
inline uint32_t plov_cvtss2si(__m128 v) {
  uint32_t r;
  asm volatile("cvtss2si %1, %0" : "=r"(r) : "x"(v));
  return r;
}
inline uint32_t plov_cvttss2si(__m128 v) {
  uint32_t r;
  asm volatile("cvttss2si %1, %0" : "=r"(r) : "x"(v));
  return r;
}
// Two signed words of an MMX value into lanes 0 and 1; lanes 2 and 3 unchanged.
inline __m128 plov_cvtpi2ps(__m128 a, uint64_t m) {
  const __m128 lo = plov_cvtsi2ss(a, (uint32_t)m), hi = plov_cvtsi2ss(a, (uint32_t)(m >> 32));
  return plov_set_lane(lo, 1, plov_lane(hi, 0));
}
inline uint64_t plov_cvtps2pi(__m128 v, bool truncate) {
  const __m128 hi = plov_from_bits(plov_v4u{plov_lane(v, 1), 0, 0, 0});
  const uint32_t r0 = truncate ? plov_cvttss2si(v) : plov_cvtss2si(v);
  const uint32_t r1 = truncate ? plov_cvttss2si(hi) : plov_cvtss2si(hi);
  return (uint64_t)r0 | ((uint64_t)r1 << 32);
}

// ---------------------------------------------------------------------------------
// Logic and moves of lanes as bit patterns.

inline __m128 plov_andps(__m128 a, __m128 b) { return plov_from_bits(plov_bits(a) & plov_bits(b)); }
inline __m128 plov_andnps(__m128 a, __m128 b) { return plov_from_bits(~plov_bits(a) & plov_bits(b)); }
inline __m128 plov_orps(__m128 a, __m128 b) { return plov_from_bits(plov_bits(a) | plov_bits(b)); }
inline __m128 plov_xorps(__m128 a, __m128 b) { return plov_from_bits(plov_bits(a) ^ plov_bits(b)); }
inline uint32_t plov_movmskps(__m128 v) {
  const plov_v4u u = plov_bits(v);
  return (u[0] >> 31) | ((u[1] >> 31) << 1) | ((u[2] >> 31) << 2) | ((u[3] >> 31) << 3);
}

// COMISS and UCOMISS: ZF, PF and CF from lane 0 of both operands (all three set when
// unordered); OF and SF cleared.
template <typename Flags>
inline void plov_comiss(Flags& f, __m128 a, __m128 b) {
  const float x = _mm_cvtss_f32(a), y = _mm_cvtss_f32(b);
  const bool unordered = x != x || y != y;
  f.zf = unordered || x == y;
  f.pf = unordered;
  f.cf = unordered || x < y;
  f.sf = false;
  f.of = false;
}

// ---------------------------------------------------------------------------------
// MMX: lanes of B bits in a 64-bit register.

template <int B, typename F>
inline uint64_t plov_mmx_map(uint64_t a, uint64_t b, F f) {
  constexpr uint64_t mask = B == 64 ? ~0ull : (1ull << B) - 1;
  uint64_t r = 0;
  for (int i = 0; i < 64; i += B) r |= ((uint64_t)f((a >> i) & mask, (b >> i) & mask) & mask) << i;
  return r;
}
template <int B>
inline int64_t plov_mmx_signed(uint64_t v) {
  return B == 8 ? (int64_t)(int8_t)v : B == 16 ? (int64_t)(int16_t)v : B == 32 ? (int64_t)(int32_t)v : (int64_t)v;
}
template <int B>
inline uint64_t plov_mmx_saturate_signed(int64_t v) {
  constexpr int64_t hi = (1ll << (B - 1)) - 1, lo = -(1ll << (B - 1));
  return (uint64_t)(v > hi ? hi : v < lo ? lo : v);
}
template <int B>
inline uint64_t plov_mmx_saturate_unsigned(int64_t v) {
  constexpr int64_t hi = (1ll << B) - 1;
  return (uint64_t)(v > hi ? hi : v < 0 ? 0 : v);
}

template <int B>
inline uint64_t plov_padd(uint64_t a, uint64_t b) {
  return plov_mmx_map<B>(a, b, [](uint64_t x, uint64_t y) { return x + y; });
}
template <int B>
inline uint64_t plov_psub(uint64_t a, uint64_t b) {
  return plov_mmx_map<B>(a, b, [](uint64_t x, uint64_t y) { return x - y; });
}
template <int B>
inline uint64_t plov_padds(uint64_t a, uint64_t b) {
  return plov_mmx_map<B>(a, b, [](uint64_t x, uint64_t y) {
    return plov_mmx_saturate_signed<B>(plov_mmx_signed<B>(x) + plov_mmx_signed<B>(y));
  });
}
template <int B>
inline uint64_t plov_psubs(uint64_t a, uint64_t b) {
  return plov_mmx_map<B>(a, b, [](uint64_t x, uint64_t y) {
    return plov_mmx_saturate_signed<B>(plov_mmx_signed<B>(x) - plov_mmx_signed<B>(y));
  });
}
template <int B>
inline uint64_t plov_paddus(uint64_t a, uint64_t b) {
  return plov_mmx_map<B>(a, b, [](uint64_t x, uint64_t y) { return plov_mmx_saturate_unsigned<B>((int64_t)(x + y)); });
}
template <int B>
inline uint64_t plov_psubus(uint64_t a, uint64_t b) {
  return plov_mmx_map<B>(a, b,
                         [](uint64_t x, uint64_t y) { return plov_mmx_saturate_unsigned<B>((int64_t)x - (int64_t)y); });
}
template <int B>
inline uint64_t plov_pcmpeq(uint64_t a, uint64_t b) {
  return plov_mmx_map<B>(a, b, [](uint64_t x, uint64_t y) { return x == y ? ~0ull : 0ull; });
}
template <int B>
inline uint64_t plov_pcmpgt(uint64_t a, uint64_t b) {
  return plov_mmx_map<B>(
      a, b, [](uint64_t x, uint64_t y) { return plov_mmx_signed<B>(x) > plov_mmx_signed<B>(y) ? ~0ull : 0ull; });
}
inline uint64_t plov_pmullw(uint64_t a, uint64_t b) {
  return plov_mmx_map<16>(
      a, b, [](uint64_t x, uint64_t y) { return (uint64_t)(plov_mmx_signed<16>(x) * plov_mmx_signed<16>(y)); });
}
inline uint64_t plov_pmulhw(uint64_t a, uint64_t b) {
  return plov_mmx_map<16>(
      a, b, [](uint64_t x, uint64_t y) { return (uint64_t)((plov_mmx_signed<16>(x) * plov_mmx_signed<16>(y)) >> 16); });
}
inline uint64_t plov_pmulhuw(uint64_t a, uint64_t b) {
  return plov_mmx_map<16>(a, b, [](uint64_t x, uint64_t y) { return (x * y) >> 16; });
}
inline uint64_t plov_pmaddwd(uint64_t a, uint64_t b) {
  uint64_t r = 0;
  for (int i = 0; i < 2; ++i) {
    const int64_t s = plov_mmx_signed<16>(a >> (32 * i)) * plov_mmx_signed<16>(b >> (32 * i)) +
                      plov_mmx_signed<16>(a >> (32 * i + 16)) * plov_mmx_signed<16>(b >> (32 * i + 16));
    r |= (uint64_t)(uint32_t)s << (32 * i);
  }
  return r;
}
template <int B>
inline uint64_t plov_pavg(uint64_t a, uint64_t b) {
  return plov_mmx_map<B>(a, b, [](uint64_t x, uint64_t y) { return (x + y + 1) >> 1; });
}
template <int B, bool Signed, bool Max>
inline uint64_t plov_pminmax(uint64_t a, uint64_t b) {
  return plov_mmx_map<B>(a, b, [](uint64_t x, uint64_t y) {
    const bool less = Signed ? plov_mmx_signed<B>(x) < plov_mmx_signed<B>(y) : x < y;
    return Max ? (less ? y : x) : (less ? x : y);
  });
}
inline uint64_t plov_psadbw(uint64_t a, uint64_t b) {
  uint64_t s = 0;
  for (int i = 0; i < 64; i += 8) {
    const int d = (int)((a >> i) & 0xFF) - (int)((b >> i) & 0xFF);
    s += (uint64_t)(d < 0 ? -d : d);
  }
  return s;
}
// Shifts by a 64-bit count: past the lane width a logical shift gives zero and an
// arithmetic one the sign in every bit.
template <int B>
inline uint64_t plov_psll(uint64_t a, uint64_t count) {
  if (count >= (uint64_t)B) return 0;
  return plov_mmx_map<B>(a, 0, [count](uint64_t x, uint64_t) { return x << count; });
}
template <int B>
inline uint64_t plov_psrl(uint64_t a, uint64_t count) {
  if (count >= (uint64_t)B) return 0;
  return plov_mmx_map<B>(a, 0, [count](uint64_t x, uint64_t) { return x >> count; });
}
template <int B>
inline uint64_t plov_psra(uint64_t a, uint64_t count) {
  const int k = count >= (uint64_t)B ? B - 1 : (int)count;
  return plov_mmx_map<B>(a, 0, [k](uint64_t x, uint64_t) { return (uint64_t)(plov_mmx_signed<B>(x) >> k); });
}
// Interleave the low (High = false) or high halves' lanes of a and b, a's lane first.
template <int B, bool High>
inline uint64_t plov_punpck(uint64_t a, uint64_t b) {
  constexpr uint64_t mask = (1ull << B) - 1;
  const int base = High ? 32 : 0;
  uint64_t r = 0;
  for (int i = 0; i < 32 / B; ++i) {
    r |= ((a >> (base + i * B)) & mask) << (2 * i * B);
    r |= ((b >> (base + i * B)) & mask) << ((2 * i + 1) * B);
  }
  return r;
}
// Packs the lanes of a then b, of B bits each, into lanes of B / 2 bits.
template <int B, bool Unsigned>
inline uint64_t plov_pack(uint64_t a, uint64_t b) {
  constexpr int H = B / 2;
  uint64_t r = 0;
  const uint64_t sources[2] = {a, b};
  int k = 0;
  for (uint64_t src : sources)
    for (int i = 0; i < 64; i += B, ++k) {
      const int64_t v = plov_mmx_signed<B>(src >> i);
      const uint64_t p = Unsigned ? plov_mmx_saturate_unsigned<H>(v) : plov_mmx_saturate_signed<H>(v);
      r |= (p & ((1ull << H) - 1)) << (k * H);
    }
  return r;
}
inline uint64_t plov_pshufw(uint64_t a, uint32_t order) {
  uint64_t r = 0;
  for (int i = 0; i < 4; ++i) r |= ((a >> (16 * ((order >> (2 * i)) & 3))) & 0xFFFF) << (16 * i);
  return r;
}
inline uint32_t plov_pmovmskb(uint64_t a) {
  uint32_t r = 0;
  for (int i = 0; i < 8; ++i) r |= (uint32_t)((a >> (8 * i + 7)) & 1) << i;
  return r;
}
