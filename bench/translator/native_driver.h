/* What the benches' native 32-bit programs share: for each kernel, its checksum
 * and the nanoseconds of its best call with the rounds given on the command
 * line ("name result nanoseconds" a line), as the benches read them. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef unsigned int u32;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

/* argv: <repeats> <rounds of each kernel>. */
static int run_kernels(int argc, char** argv, const char* program, const char* const* names, u32 (*const* kernels)(u32),
                       int count) {
  if (argc != 2 + count) {
    fprintf(stderr, "usage: %s <repeats> <rounds x %d>\n", program, count);
    return 1;
  }
  const int repeats = atoi(argv[1]);
  for (int k = 0; k < count; ++k) {
    const u32 rounds = (u32)strtoul(argv[2 + k], 0, 0);
    long long best = -1;
    u32 result = 0;
    for (int r = 0; r < repeats; ++r) {
      const long long t0 = now_ns();
      result = kernels[k](rounds);
      const long long t = now_ns() - t0;
      if (best < 0 || t < best) best = t;
    }
    printf("%s %u %lld\n", names[k], result, best);
  }
  return 0;
}
