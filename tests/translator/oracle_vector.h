// SSE and MMX programs for the translator's tests against the real CPU: fixed ones for
// the comparisons and conversions at their edges, and random sequences of the
// single-precision and MMX instructions over registers that the test fills with edge
// values (NaNs, infinities, denormals, signed zeros, integer limits).
//
// Programs read 16-byte slots of the data page at [EBP + 16 k] (k < 128, aligned as
// the packed forms need), store results in [EBP + 2048, + 1024), and leave EBP and
// ESP as they found them. The reciprocal approximations are left out: the translation
// computes them exactly, where the real CPU approximates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oracle_random.h"

// Fixed programs followed by `count` random ones of `length` steps each from `seed`.
std::vector<RandomProgram> vector_programs(uint32_t seed, int count, int length);
