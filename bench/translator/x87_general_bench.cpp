// x87 programs of general shape (x87_general.c): in double precision a physics step
// with calls, a matrix routine, polynomial and rational evaluation branching on
// compares, conversions through C casts; and a particle step in floats under a
// single-precision control word (PC = 24 bits), which the kernel loads itself. The
// translated code runs against the same object run as a native 32-bit program, on one
// CPU. Prints the speed ratio of each (native time / translated time, target 0.80x),
// then the Google Benchmark timings of the translated kernels.
//
// Between calls the translated x87 code keeps the stack registers, the last compare's
// outcome and the condition codes in host locals across its branches and joins and
// tests the control word once: under double precision the operations are host double
// operations, under single precision, in code that reads no doubles from guest memory,
// host float operations (with a test of each result but the sums whose overflow the
// products and quotients using them show, which sends the rare one float does not give
// exactly to double locals rounded as the per-instruction form does). What it adds to
// the native code is mostly at the calls: each writes back the registers the paths
// before it wrote, with TOP and the compare outcome, the callee's entry trace and frame
// follow, and the code after it loads the registers again. Measured reasons, in turns
// with the native program (polynomial program, ratio to native):
// - the compare outcome computed and stored at every compare: 0.72x; kept as the last
//   compare's operands and computed once at each exit: 0.80x (not stored at all, which
//   the context does not allow, 0.89x);
// - a call to the single-precision rounding helper anywhere in a function made the host
//   compiler keep values in callee-saved XMM registers, saved and restored on every
//   path (0.73x with the single-precision copies); the helper keeps every register of
//   its caller now (0.84x);
// - the polynomial program evaluates each point through one or two calls of a few
//   operations each and the particle step calls four functions of three to eight
//   operations per particle: they pay the calls most often and are the slowest;
// - particle step (single precision): every register a region entered with converted to
//   a float and tested at its start, 0.60x; a register that a store or a compare reads
//   before any write on its paths (the value a call returned, stored at once) read as
//   the double it entered with, 0.61x. What is left is at the four calls: the callee's
//   saved host registers, entry trace, TOP and slot indices, its write-back of the
//   registers it pushed and popped (the context must hold them) with TOP and the
//   compare outcome, and the caller's float conversion and test of what it returned;
//   then the float tests of the results. Writing back only registers that differ from
//   the context saves nothing here (each callee pushes what it writes, each caller pops
//   the result and pushes into that register again), nor does dropping the test of a
//   sum that feeds only products and square roots (one sum per particle, whose square
//   root's own test sees no overflow).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_cpu.h"
#include "bench/translator/bench_image.h"
#include "runtime/core/guest_context.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/generated_abi.h"
#include "translate.h"
#include "xbe.h"

namespace {

constexpr int kernel_count = 5;
const char* names[kernel_count] = {"physics", "matrix", "poly", "convert", "particles"};
const uint32_t rounds[kernel_count] = {1000, 40000, 200, 200, 400};
uint32_t kernel_address[kernel_count];

// Loads the image and finds the kernels' addresses after their count, first in the
// read-only data.
bool load_image() { return plov::bench::load_kernel_table(PLOV_X87_GENERAL_XBE, kernel_count, names, kernel_address); }

uint32_t run_translated(int k, uint32_t n) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.x87_control = 0x027F;
  c.x87_top = 0;
  return plov::bench::call_kernel(kernel_address[k], n);
}

void print_ratios() {
  plov::bench::print_turn_ratios("x87", kernel_count, names, rounds, PLOV_NATIVE_X87_GENERAL, run_translated);
}

void BM_TranslatedX87Program(benchmark::State& state) {
  const int k = (int)state.range(0);
  state.SetLabel(names[k]);
  for (auto _ : state) benchmark::DoNotOptimize(run_translated(k, rounds[k]));
}
BENCHMARK(BM_TranslatedX87Program)->DenseRange(0, kernel_count - 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  plov::bench::pin_to_one_cpu();
  if (!load_image()) return 1;
  print_ratios();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
