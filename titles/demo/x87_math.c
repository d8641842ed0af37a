/* Double arithmetic and conversions in x87 code: a polynomial and a square-root
 * loop (the benchmark's kernels), conversions between doubles, floats and integers
 * in both directions, compares that select, and rounding to integers. Freestanding
 * C: the square root is the FSQRT instruction, nothing calls a library. */
#include "x87_math.h"

typedef unsigned long long u64;
typedef long long i64;

static u32 fold(double v) {
  union {
    double d;
    u64 bits;
  } u = {v};
  return (u32)u.bits ^ (u32)(u.bits >> 32);
}

__attribute__((noinline)) double demo_poly(double x) { return (((0.03125 * x - 0.25) * x + 1.5) * x - 2.0) * x + 0.75; }

u32 kernel_x87_poly(u32 rounds) {
  double acc = 0;
  for (u32 r = 0; r < rounds; ++r)
    for (u32 i = 0; i < 256; ++i) {
      double x = (double)(i32)i * 0.0078125 - 1.0;
      acc += (((0.03125 * x - 0.25) * x + 1.5) * x - 2.0) * x + 0.75;
    }
  return fold(acc);
}

u32 kernel_x87_sqrt(u32 rounds) {
  double acc = 0;
  for (u32 r = 0; r < rounds; ++r)
    for (u32 i = 1; i <= 256; ++i) acc += __builtin_sqrt((double)(i32)(i + r)) * 0.5;
  return fold(acc);
}

/* The inputs come through volatile data, so that the compiler folds none of it. */
static volatile double inputs[6] = {1.5, -7.75, 2.5, 1e15 + 0.25, 3000000000.0, 1.0 / 3.0};
static volatile i32 int_input = -123456789;
static volatile u64 wide_input = 0x8000000000000801ull;

__attribute__((noinline)) static double demo_min(double a, double b) { return a < b ? a : b; }

static char* put_line(char* p, const char* name, u64 value, int digits) {
  while (*name) *p++ = *name++;
  *p++ = ' ';
  for (int k = digits - 1; k >= 0; --k) *p++ = "0123456789abcdef"[(value >> (4 * k)) & 15];
  *p++ = '\n';
  return p;
}

static u64 bits_of(double v) {
  union {
    double d;
    u64 bits;
  } u = {v};
  return u.bits;
}

static u32 float_bits(float v) {
  union {
    float f;
    u32 bits;
  } u = {v};
  return u.bits;
}

u32 demo_x87_text(char* out, u32 capacity) {
  if (capacity < 1024) return 0; /* sixteen lines of at most 40 bytes */
  char* p = out;
  const double x = inputs[0], neg = inputs[1], tie = inputs[2], big = inputs[3], unsigned_big = inputs[4];
  const double third = inputs[5];
  p = put_line(p, "poly", bits_of(demo_poly(x)), 16);
  p = put_line(p, "poly_kernel", kernel_x87_poly(3), 8);
  p = put_line(p, "sqrt_kernel", kernel_x87_sqrt(3), 8);
  p = put_line(p, "sqrt", bits_of(__builtin_sqrt(x * 1000.0)), 16);
  p = put_line(p, "quotient", bits_of(x / third), 16);
  p = put_line(p, "truncate", (u32)(i32)neg, 8);
  p = put_line(p, "truncate_tie", (u32)(i32)tie, 8);
  p = put_line(p, "truncate_wide", (u64)(i64)big, 16);
  p = put_line(p, "to_unsigned", (u32)unsigned_big, 8);
  p = put_line(p, "from_int", bits_of((double)int_input), 16);
  p = put_line(p, "from_unsigned", bits_of((double)(u32)int_input), 16);
  p = put_line(p, "from_wide", bits_of((double)(i64)wide_input), 16);
  p = put_line(p, "to_float", float_bits((float)third), 8);
  double rounded = tie;
  __asm__("frndint" : "+t"(rounded));
  p = put_line(p, "rint", bits_of(rounded), 16);
  p = put_line(p, "min", bits_of(demo_min(neg, x)), 16);
  p = put_line(p, "compare", (u32)((x > neg) | (x == x) << 1 | (neg >= tie) << 2 | (third != third) << 3), 8);
  return (u32)(p - out);
}

/* The kernels' addresses for the benchmark, which finds them by the magic "X87K". */
struct demo_x87_exports {
  u32 magic;
  u32 (*kernels[2])(u32);
};
__attribute__((used))
const struct demo_x87_exports demo_x87_exports = {0x4B373858u, {kernel_x87_poly, kernel_x87_sqrt}};
