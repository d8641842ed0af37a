/* The bench's string programs as a native 32-bit Linux program: prints, per kernel, its
 * checksum and the nanoseconds of its best call with the given rounds. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef unsigned int u32;
u32 string_text(u32), string_copy(u32), string_fill(u32), string_search(u32), string_bytes(u32);

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  static const char* names[5] = {"text", "copy", "fill", "search", "bytes"};
  u32 (*kernels[5])(u32) = {string_text, string_copy, string_fill, string_search, string_bytes};
  if (argc != 7) {
    fprintf(stderr, "usage: native_string <repeats> <rounds x 5>\n");
    return 1;
  }
  const int repeats = atoi(argv[1]);
  for (int k = 0; k < 5; ++k) {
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
