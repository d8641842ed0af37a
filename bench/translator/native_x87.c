/* The demo title's x87 kernels (its own object, linked in) as a native 32-bit Linux
 * program: prints, per kernel, its result and the nanoseconds of one call with the
 * given rounds. The control word is the title thread's default (double precision,
 * nearest) unless one is given, so that the results are those of the translated code. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "x87_math.h"

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  static const char* names[2] = {"x87_poly", "x87_sqrt"};
  u32 (*kernels[2])(u32) = {kernel_x87_poly, kernel_x87_sqrt};
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: native_x87 <repeats> <poly> <sqrt> [control word]\n");
    return 1;
  }
  const unsigned short control = argc == 5 ? (unsigned short)strtoul(argv[4], 0, 0) : 0x027F;
  __asm__ volatile("fldcw %0" : : "m"(control));
  int repeats = atoi(argv[1]);
  for (int k = 0; k < 2; ++k) {
    u32 rounds = (u32)strtoul(argv[2 + k], 0, 0);
    long long best = -1;
    u32 result = 0;
    for (int r = 0; r < repeats; ++r) {
      long long t0 = now_ns();
      result = kernels[k](rounds);
      long long t = now_ns() - t0;
      if (best < 0 || t < best) best = t;
    }
    printf("%s %u %lld\n", names[k], result, best);
  }
  return 0;
}
