// Checks inside a death test's child, which has no test framework of its own
// to report to: a failed check prints a MISMATCH line with its source line to
// standard error and counts; the child ends by child_done(), exiting 1 when a
// check failed and 0 when every one held.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline int g_bad = 0;  // the checks that failed in this process

#define CHILD_EXPECT(cond)                                             \
  do {                                                                 \
    if (!(cond)) {                                                     \
      std::fprintf(stderr, "MISMATCH line %d: %s\n", __LINE__, #cond); \
      ++g_bad;                                                         \
    }                                                                  \
  } while (0)

#define CHILD_EXPECT_EQ(a, b)                                                                                  \
  do {                                                                                                         \
    const uint64_t got_ = uint64_t(a), want_ = uint64_t(b);                                                    \
    if (got_ != want_) {                                                                                       \
      std::fprintf(stderr, "MISMATCH line %d: %s = %llx, want %llx\n", __LINE__, #a, (unsigned long long)got_, \
                   (unsigned long long)want_);                                                                 \
      ++g_bad;                                                                                                 \
    }                                                                                                          \
  } while (0)

[[noreturn]] inline void child_done() {
  std::fflush(stderr);
  std::exit(g_bad ? 1 : 0);
}

// Runs one case's body in the death test's child and ends the child.
template <typename Body>
[[noreturn]] void run_child(Body body) {
  body();
  child_done();
}
