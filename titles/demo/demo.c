/* The demo title: a small console program of our own that exercises the integer
 * code paths of the translated runtime and leaves its results in guest memory. */
#include "kernels.h"

typedef unsigned long long u64;
typedef long long i64;

/* Kernel imports, by ordinal; the loader writes the service address into each slot. */
#define KERNEL_IMPORT(ordinal) (0x80000000u | (ordinal))
__attribute__((used, section(".data.kernel_thunks"))) u32 xbe_kernel_thunks[] = {
    KERNEL_IMPORT(128), /* KeQuerySystemTime */
    KERNEL_IMPORT(301), /* RtlNtStatusToDosError */
    0};
typedef void(__attribute__((stdcall)) * KeQuerySystemTime_fn)(u64* time);
typedef u32(__attribute__((stdcall)) * RtlNtStatusToDosError_fn)(u32 status);

/* TLS: a template the loader copies for every thread. */
__attribute__((section(".tls_template"))) u32 demo_tls_template[4] = {0x11111111u, 0x22222222u, 0x33333333u,
                                                                       0x44444444u};
extern u32 demo_tls_template_end[];
struct tls_directory {
  u32 raw_start, raw_end, index_address, callbacks, zero_fill, characteristics;
};
static u32 demo_tls_index;
__attribute__((used)) const struct tls_directory xbe_tls_directory = {
    (u32)demo_tls_template, (u32)demo_tls_template_end, (u32)&demo_tls_index, 0, 16, 0};

/* Assembly helpers (demo_asm.S). */
u32 asm_partial_registers(u32 x);
u32 asm_string_ops(u8* dst, const u8* src, u32 n);
u32 asm_scan(const u8* s);
u32 asm_compare(const u8* a, const u8* b, u32 n);
u32 asm_locked(u32* word, u32 delta);
u32 asm_shared_epilogue_a(u32 x);
u32 asm_shared_epilogue_b(u32 x);
u32 asm_flags(u32 a, u32 b);
u32 asm_tls_read(void);
u32 asm_ping_pong(u32 n);
void asm_ping(void);
void asm_pong(void);

/* Results the tests read back; one word per check. */
__attribute__((used)) u32 demo_results[64];
static u32 result_index;
static void record(u32 v) { demo_results[result_index++ & 63] = v; }

/* Flag consumers from C: signed and unsigned orders, equality, sign. */
__attribute__((noinline)) u32 demo_compare(u32 a, u32 b) {
  i32 sa = (i32)a, sb = (i32)b;
  u32 r = 0;
  r |= (a < b) << 0;
  r |= (a <= b) << 1;
  r |= (a > b) << 2;
  r |= (a >= b) << 3;
  r |= (sa < sb) << 4;
  r |= (sa <= sb) << 5;
  r |= (sa > sb) << 6;
  r |= (sa >= sb) << 7;
  r |= (a == b) << 8;
  r |= ((i32)(a - b) < 0) << 9;
  r |= (sa < sb ? 0x400u : 0u);
  return r;
}

/* MUL, IMUL, DIV, IDIV. */
__attribute__((noinline)) u32 demo_muldiv(u32 a, u32 b) {
  u64 p = (u64)a * b;
  i64 sp = (i64)(i32)a * (i32)b;
  u32 q = b ? a / b : 0;
  u32 m = b ? a % b : 0;
  i32 sq = (i32)b ? (i32)a / ((i32)b | 1) : 0;
  i32 sm = (i32)a % ((i32)b | 1);
  return (u32)(p >> 32) ^ (u32)p ^ (u32)(sp >> 29) ^ (q * 3) ^ (m * 5) ^ (u32)sq ^ ((u32)sm << 7);
}

/* Method tables: two kinds of shape through one table of function pointers. */
struct shape;
struct shape_methods {
  u32 (*area)(const struct shape*);
  u32 (*scale)(struct shape*, u32);
};
struct shape {
  const struct shape_methods* methods;
  u32 w, h;
};
static u32 rect_area(const struct shape* s) { return s->w * s->h; }
static u32 rect_scale(struct shape* s, u32 k) { s->w *= k; return s->w; }
static u32 tri_area(const struct shape* s) { return s->w * s->h / 2; }
static u32 tri_scale(struct shape* s, u32 k) { s->h *= k; return s->h; }
static const struct shape_methods rect_methods = {rect_area, rect_scale};
static const struct shape_methods tri_methods = {tri_area, tri_scale};

__attribute__((noinline)) u32 demo_methods(u32 k) {
  struct shape shapes[2] = {{&rect_methods, 3, 4}, {&tri_methods, 6, 5}};
  u32 acc = 0;
  for (int i = 0; i < 2; ++i) {
    acc += shapes[i].methods->scale(&shapes[i], k);
    acc += shapes[i].methods->area(&shapes[i]);
  }
  return acc;
}

/* Recursion. */
__attribute__((noinline)) u32 demo_fib(u32 n) { return n < 2 ? n : demo_fib(n - 1) + demo_fib(n - 2); }

/* A switch the compiler turns into a jump table. */
__attribute__((noinline)) u32 demo_switch(u32 x) {
  switch (x) {
    case 0: return 11;
    case 1: return x * 13;
    case 2: return 0x2222;
    case 3: return x << 9;
    case 4: return x ^ 0x5555;
    case 5: return 77;
    case 6: return x + 1000;
    case 7: return 0xDEAD;
    default: return 0xFFFF;
  }
}

/* A long guest loop; its iterations run in one host function. */
__attribute__((noinline)) u32 demo_long_loop(u32 n) {
  u32 acc = 0;
  for (u32 i = 0; i < n; ++i) acc = (acc ^ i) * 2654435761u + (acc >> 13);
  return acc;
}

void xbe_entry(void) {
  u8 text[64], copy[64];
  for (u32 i = 0; i < 63; ++i) text[i] = (u8)('a' + i % 26);
  text[63] = 0;
  u32 word = 5;

  record(demo_compare(3, 5));
  record(demo_compare(0x80000000u, 1));
  record(demo_compare(7, 7));
  record(demo_muldiv(0x12345678u, 0x9ABCu));
  record(demo_muldiv(0xFFFFFFF0u, 7));
  record(demo_methods(3));
  record(demo_fib(15));
  for (u32 i = 0; i < 10; ++i) record(demo_switch(i));
  record(demo_long_loop(1000));
  record(asm_partial_registers(0x11223344u));
  record(asm_string_ops(copy, text, 40));
  record(asm_scan(text));
  record(asm_compare(copy, text, 40));
  record(asm_locked(&word, 7));
  record(word);
  record(asm_shared_epilogue_a(9));
  record(asm_shared_epilogue_b(9));
  record(asm_flags(0x7FFFFFFFu, 1));
  record(asm_flags(2, 3));
  record(asm_tls_read());
  record(asm_ping_pong(1001));
  record(kernel_crc32(2));
  record(kernel_sort(1));
  record(kernel_search(4));
  record(kernel_interp(3));

  u64 now = 0;
  ((KeQuerySystemTime_fn)xbe_kernel_thunks[0])(&now);
  record((u32)now);
  record((u32)(now >> 32));
  record(((RtlNtStatusToDosError_fn)xbe_kernel_thunks[1])(0xC0000034u));
}

/* Addresses of the kernels and of the results, first in the read-only data so that
 * tests and benchmarks find them at the start of the ".rdata" section. */
struct demo_exports {
  u32 magic;
  u32 count;
  u32 (*kernels[4])(u32);
  u32* results;
  void (*entry)(void);
  u32 (*long_loop)(u32);
  u32 (*ping_pong)(u32);
  void (*ping)(void);
  void (*pong)(void);
};
__attribute__((used, section(".demo_exports"))) const struct demo_exports demo_exports = {
    0x44564C50u, 4, {kernel_crc32, kernel_sort, kernel_search, kernel_interp}, demo_results, xbe_entry,
    demo_long_loop, asm_ping_pong, asm_ping, asm_pong};
