// String programs (string_kernels.c): text work on short names, block copies forwards
// and overlapping moves backwards, byte and word fills, and scans and compares of long
// buffers, all through REP string instructions as a title's C library has them, and a
// byte loop through LODSB and STOSB. The
// translated code runs against the same object run as a native 32-bit program, on one
// CPU. Prints the speed ratio of each (native time / translated time, target 0.80x)
// with the load average when measured, then the Google Benchmark timings of the
// translated kernels.
//
// The REP loops keep the registers they step in host locals and write them back at
// their end, run through one host pointer over each stretch of addresses that does not
// wrap, and test four elements to a pass in the scans and compares. Against the loops
// that stepped 32-bit addresses and wrote the context in every pass of a scan (load
// average about 55, best of turns): text 2.45x -> 3.2x, copy 0.89x -> 1.43x, search
// 1.31x -> 2.94x, bytes (no REP) 1.2x either way, fill 0.24x -> 0.25x. The native
// scans and compares are microcoded and slow, hence the ratios above 1. The fill stays
// far below: every element of a REP STOS is its own store of the element's width (no
// host block fill, no merged stores), so a dword fill runs at the host's store rate
// (about two stores a cycle here, 8 bytes), where the native REP STOSD fills a cache
// line at a time.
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
const char* names[kernel_count] = {"text", "copy", "fill", "search", "bytes"};
const uint32_t rounds[kernel_count] = {2000, 2000, 400, 400, 200};
uint32_t kernel_address[kernel_count];

// Loads the image and finds the kernels' addresses after their count, first in the
// read-only data.
bool load_image() { return plov::bench::load_kernel_table(PLOV_STRING_XBE, kernel_count, names, kernel_address); }

uint32_t run_translated(int k, uint32_t n) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.direction_flag = 0;
  return plov::bench::call_kernel(kernel_address[k], n);
}

void print_ratios() {
  plov::bench::print_turn_ratios("string", kernel_count, names, rounds, PLOV_NATIVE_STRING, run_translated);
}

void BM_TranslatedStringProgram(benchmark::State& state) {
  const int k = (int)state.range(0);
  state.SetLabel(names[k]);
  for (auto _ : state) benchmark::DoNotOptimize(run_translated(k, rounds[k]));
}
BENCHMARK(BM_TranslatedStringProgram)->DenseRange(0, kernel_count - 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  plov::bench::pin_to_one_cpu();
  if (!load_image()) return 1;
  print_ratios();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
