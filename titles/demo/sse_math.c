/* SSE vector and matrix routines of the demo title (built with -msse): a 4x4 matrix
 * applied to vectors, a diffuse lighting loop over normals with a normalisation by
 * square root, and the conversions and compares that come with such code. */
#include "sse_math.h"

#include <xmmintrin.h>

/* Must stay a multiple of 4, since the lighting loop loads four normals at a time. */
#define VECTORS 64

/* Stored column after column, so that four loads give the columns transform() takes; _mm_load_ps
   needs the 16-byte alignment. The last column is a translation by (0.25, -0.5, 0.125), which
   moves vectors with w = 1 and leaves those with w = 0 alone. */
static const float rotation[16] __attribute__((aligned(16))) = {
    /* columns of a rotation about (2, 3, 6) / 7 by an angle with cosine 0.6 */
    0.6f + 0.4f * 4 / 49,
    0.4f * 6 / 49 + 0.8f * 6 / 7,
    0.4f * 12 / 49 - 0.8f * 3 / 7,
    0.0f,
    0.4f * 6 / 49 - 0.8f * 6 / 7,
    0.6f + 0.4f * 9 / 49,
    0.4f * 18 / 49 + 0.8f * 2 / 7,
    0.0f,
    0.4f * 12 / 49 + 0.8f * 3 / 7,
    0.4f * 18 / 49 - 0.8f * 2 / 7,
    0.6f + 0.4f * 36 / 49,
    0.0f,
    0.25f,
    -0.5f,
    0.125f,
    1.0f};

/* Spreads each lane of v over a whole vector and sums the columns of m scaled by them. Regrouping
   the additions can change the rounding, and with it the bits the kernels return. */
static __m128 transform(const __m128* m, __m128 v) {
  const __m128 x = _mm_shuffle_ps(v, v, 0x00), y = _mm_shuffle_ps(v, v, 0x55);
  const __m128 z = _mm_shuffle_ps(v, v, 0xAA), w = _mm_shuffle_ps(v, v, 0xFF);
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(m[0], x), _mm_mul_ps(m[1], y)),
                    _mm_add_ps(_mm_mul_ps(m[2], z), _mm_mul_ps(m[3], w)));
}

/* Reinterprets the float without converting it: 1.0f gives 0x3F800000. */
static u32 bits(float f) {
  union {
    float f;
    u32 u;
  } v;
  v.f = f;
  return v.u;
}

/* The vectors' lanes are written one by one as floats: built as vectors with
 * _mm_set_ps, clang 19 (SSE without SSE2) loads a constant pair of floats with MOVSD,
 * an SSE2 instruction the console's processor does not have. */
static void fill(__m128* v, u32 n, i32 seed) {
  float* lanes = (float*)v;
  for (u32 i = 0; i < n; ++i) {
    /* With seed 1, vector 0 has k = 1 and becomes (-2, -2.5, -1, 1). */
    const i32 k = (i32)i * 7 + seed;
    lanes[4 * i] = (float)(k % 7 - 3);
    lanes[4 * i + 1] = (float)(k % 13 - 6) * 0.5f;
    lanes[4 * i + 2] = (float)(k % 11 - 5) * 0.25f;
    lanes[4 * i + 3] = 1.0f;
  }
}

u32 kernel_sse_matrix(u32 rounds) {
  static __m128 v[VECTORS];
  __m128 m[4];
  for (int c = 0; c < 4; ++c) m[c] = _mm_load_ps(rotation + 4 * c);
  /* The array is static and transformed in place, so each call has to refill it; otherwise a
     second call would start from the first one's result. */
  fill(v, VECTORS, 1);
  for (u32 r = 0; r < rounds; ++r)
    for (u32 i = 0; i < VECTORS; ++i) v[i] = transform(m, v[i]);
  __m128 x = _mm_setzero_ps();
  for (u32 i = 0; i < VECTORS; ++i) x = _mm_xor_ps(x, v[i]);
  float lanes[4] __attribute__((aligned(16)));
  _mm_store_ps(lanes, x);
  /* The lanes are shifted by different amounts so that equal patterns in two lanes do not simply
     cancel. Every w stays 1.0, and 64 equal patterns XOR to zero, so lane 3 contributes nothing. */
  return bits(lanes[0]) ^ (bits(lanes[1]) << 1) ^ (bits(lanes[2]) << 2) ^ (bits(lanes[3]) << 3);
}

u32 kernel_sse_light(u32 rounds) {
  static float nx[VECTORS] __attribute__((aligned(16))), ny[VECTORS] __attribute__((aligned(16))),
      nz[VECTORS] __attribute__((aligned(16)));
  /* ny runs in whole steps from -2.5 to 3.5 and is never zero, so no normal has length zero and
     the division by the length below stays finite. */
  for (u32 i = 0; i < VECTORS; ++i) {
    nx[i] = (float)((i32)(i * 5 % 9) - 4);
    ny[i] = (float)((i32)(i * 3 % 7) - 3) + 0.5f;
    nz[i] = (float)((i32)(i % 5) - 2) * 0.75f + 0.125f;
  }
  __m128 m[4];
  for (int c = 0; c < 4; ++c) m[c] = _mm_load_ps(rotation + 4 * c);
  /* _mm_set_ps takes the highest lane first: the light is (0.8, -0.25, 0.5) with w = 0, so
     transform() turns it without translating it. */
  __m128 light = _mm_set_ps(0.0f, 0.5f, -0.25f, 0.8f);
  const __m128 one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps(), albedo = _mm_set1_ps(0.75f);
  __m128 sum = _mm_setzero_ps();
  for (u32 r = 0; r < rounds; ++r) {
    const __m128 lx = _mm_shuffle_ps(light, light, 0x00), ly = _mm_shuffle_ps(light, light, 0x55),
                 lz = _mm_shuffle_ps(light, light, 0xAA);
    for (u32 i = 0; i < VECTORS; i += 4) {
      const __m128 x = _mm_load_ps(nx + i), y = _mm_load_ps(ny + i), z = _mm_load_ps(nz + i);
      const __m128 length2 = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
      const __m128 inverse = _mm_div_ps(one, _mm_sqrt_ps(length2));
      __m128 d = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, lx), _mm_mul_ps(y, ly)), _mm_mul_ps(z, lz)), inverse);
      /* A normal facing away from the light counts as 0 instead of lowering the sum. */
      d = _mm_min_ps(_mm_max_ps(d, zero), one);
      sum = _mm_add_ps(sum, _mm_mul_ps(d, albedo));
    }
    light = transform(m, light);
  }
  /* Adds lanes 2 and 3 onto lanes 0 and 1, then lane 1 onto lane 0: (s0 + s2) + (s1 + s3). Another
     order could round differently. */
  sum = _mm_add_ps(sum, _mm_movehl_ps(sum, sum));
  sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, 0x55));
  return bits(_mm_cvtss_f32(sum));
}

/* For all three writers, end is the buffer's last byte, kept free for the NUL; output that does
   not fit is cut off there. */
static char* put_text(char* p, char* end, const char* s) {
  while (*s && p < end) *p++ = *s++;
  return p;
}
static char* put_hex(char* p, char* end, u32 v) {
  for (int k = 28; k >= 0 && p < end; k -= 4) *p++ = "0123456789abcdef"[(v >> k) & 15];
  return p;
}
static char* put_int(char* p, char* end, i32 v) {
  char digits[12];
  int n = 0;
  /* Negating as unsigned also covers the lowest i32, whose magnitude 2147483648 has no positive
     i32; its ten digits fit the array. */
  u32 u = v < 0 ? 0u - (u32)v : (u32)v;
  /* The digits come out lowest first and are copied backwards below; testing after the division
     makes 0 print as one digit. */
  do digits[n++] = (char)('0' + u % 10);
  while ((u /= 10) != 0);
  if (v < 0 && p < end) *p++ = '-';
  while (n > 0 && p < end) *p++ = digits[--n];
  return p;
}

u32 sse_math_report(char* text, u32 size) {
  char *p = text, *end = text + size - 1;
  const u32 matrix = kernel_sse_matrix(5), light = kernel_sse_light(5);
  /* Conversions: truncation, rounding to nearest even, the integer limit. */
  union {
    u32 u;
    float f;
  } nan = {0x7FC00000u};
  /* Volatile makes the conversions run on the processor instead of being folded by the compiler. */
  volatile float minus_one_and_half = -1.5f, two_and_half = 2.5f, big = 3.0e9f, two = 2.0f;
  const i32 truncated = _mm_cvttss_si32(_mm_set_ss(minus_one_and_half));
  /* Unlike the truncation above, which gives -1, this follows the current rounding mode: to
     nearest even, 2.5 becomes 2. */
  const i32 rounded = _mm_cvtss_si32(_mm_set_ss(two_and_half));
  /* 3.0e9 exceeds the i32 range, for which SSE delivers 0x80000000. */
  const i32 limit = _mm_cvttss_si32(_mm_set_ss(big));
  const u32 root = bits(_mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(two))));
  /* Compares: a packed mask, and how many scalar compares with a NaN are unordered. */
  const __m128 a = _mm_set_ps(nan.f, -0.0f, 1.0f, -2.0f), b = _mm_set_ps(1.0f, 0.0f, 2.0f, -3.0f);
  /* From lane 0 up, a is (-2, 1, -0, NaN) and b is (-3, 2, 0, 1). Less-than holds in lane 1 only
     and equality in lane 2 only, as -0 equals 0: 0x2 | 0x4 << 4 = 0x42. */
  const u32 mask = (u32)_mm_movemask_ps(_mm_cmplt_ps(a, b)) | ((u32)_mm_movemask_ps(_mm_cmpeq_ps(a, b)) << 4);
  u32 unordered = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128 x = _mm_shuffle_ps(a, a, 0x00);
    /* The first pass compares -2 with 1, which is ordered and not counted; the other three compare
       -2 with the NaN. */
    const __m128 y = k ? _mm_set_ss(nan.f) : _mm_set_ss(1.0f);
    unordered += !_mm_comieq_ss(x, y) && !_mm_comilt_ss(x, y) && !_mm_comigt_ss(x, y);
  }
  p = put_text(p, end, "[SSE] matrix=");
  p = put_hex(p, end, matrix);
  p = put_text(p, end, " light=");
  p = put_hex(p, end, light);
  p = put_text(p, end, " truncated=");
  p = put_int(p, end, truncated);
  p = put_text(p, end, " rounded=");
  p = put_int(p, end, rounded);
  p = put_text(p, end, " limit=");
  p = put_hex(p, end, (u32)limit);
  p = put_text(p, end, " sqrt2=");
  p = put_hex(p, end, root);
  p = put_text(p, end, " mask=");
  p = put_hex(p, end, mask);
  p = put_text(p, end, " unordered=");
  p = put_int(p, end, (i32)unordered);
  p = put_text(p, end, "\n");
  *p = 0;
  return (u32)(p - text);
}
