// Random guest programs for the translator's differential tests: straight runs of the
// integer instructions that title code uses, with forward branches, loops, calls and
// switch tables among them. Every step also stores what it computed (its destination
// register and, now and then, a flag-derived byte) into a log area of the data page,
// so that a wrong value that a later instruction overwrites is still seen.
//
// Data page layout (EBP points at its start, 4 KiB):
//   [0, 2048)     memory operands, string operations, switch indices
//   [3000, 3028)  flag consumers after the last step
//   [3072, 4096)  the log
// A flag consumer follows only a producer that defines the flags it reads; a step
// that leaves a flag undefined on x86 (or where the generated code departs from x86
// on purpose: after a call, after REPE/REPNE with a zero count) makes it unusable
// until a later producer defines it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RandomProgram {
  std::string name;
  std::string body;  // the function's code up to its RET
  std::string tail;  // subroutines placed after the RET
  int kind = 0;      // 0: compared with the emulator; 2: compared with the real CPU
};

// `count` programs of `length` steps each from `seed`. With `only` >= 0 just that
// program is returned, cut to its first `prefix` steps when `prefix` >= 0 (the same
// program as in the full set, as far as it goes).
std::vector<RandomProgram> random_programs(uint32_t seed, int count, int length, int only = -1, int prefix = -1);
