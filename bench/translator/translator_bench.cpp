// Integer (plain and call-heavy) and SSE kernels of the demo title: the translated code in the guest rig against the
// demo's own kernel objects linked into a native 32-bit program (the machine code the
// translator read) and against QEMU's user-mode emulator running that program. Prints the speed ratios (native time /
// other time), then the Google Benchmark timings of the translated kernels and of translating the demo XBE.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

constexpr int kernel_count = 8;
const char* names[kernel_count] = {"crc32",      "sort",      "search",  "interp",
                                   "sse_matrix", "sse_light", "recurse", "dispatch"};
const uint32_t rounds[kernel_count] = {3000, 300, 4000, 8000, 100000, 100000, 2000, 40000};
uint32_t kernel_address[kernel_count];
plov::xbe::Image* demo = nullptr;

bool load_demo() {
  plov::bench::loaded_image loaded = plov::bench::load_translated_image(PLOV_BINARY_DIR "/titles/demo/demo.xbe");
  if (!loaded.image) return false;
  demo = loaded.image.release();
  const uint32_t exports = loaded.rdata;
  // The demo's exports: the integer kernels from word 2, the SSE kernels from word 12.
  for (int k = 0; k < 4; ++k) kernel_address[k] = pilot_guest_read_u32(exports + 8 + 4 * k);
  for (int k = 4; k < 6; ++k) kernel_address[k] = pilot_guest_read_u32(exports + 48 + 4 * (k - 4));
  // The call-heavy kernels (recursion, method-table dispatch) from word 14.
  for (int k = 6; k < kernel_count; ++k) kernel_address[k] = pilot_guest_read_u32(exports + 56 + 4 * (k - 6));
  return true;
}

uint32_t run_translated(int k, uint32_t n) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.esp = 0x7000FF00u;
  pilot_guest_write_u32(c.esp, 0);
  pilot_guest_write_u32(c.esp + 4, n);
  title_function_lookup(kernel_address[k])();
  return c.eax;
}

using plov::bench::native_row;

bool run_native(const std::string& prefix, native_row out[kernel_count], int repeats) {
  std::string cmd = prefix + PLOV_NATIVE_KERNELS " " + std::to_string(repeats);
  for (uint32_t r : rounds) cmd += " " + std::to_string(r);
  return plov::bench::read_native_rows(cmd, out, kernel_count);
}

// Native and translated runs take turns, several rounds of each, and each side keeps
// its best time, so that a stretch of interference on the CPU slows one round of both
// sides rather than one side's only measurement.
void print_ratios() {
  constexpr int turns = 5, repeats = 3;
  native_row native[kernel_count], qemu[kernel_count];
  bool have_native = false;
  double best[kernel_count] = {};
  uint32_t result[kernel_count] = {};
  for (int turn = 0; turn < turns; ++turn) {
    native_row row[kernel_count];
    if (run_native("", row, repeats)) {
      for (int k = 0; k < kernel_count; ++k)
        if (!have_native || row[k].ns < native[k].ns) native[k] = row[k];
      have_native = true;
    }
    for (int k = 0; k < kernel_count; ++k)
      for (int r = 0; r < repeats; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        result[k] = run_translated(k, rounds[k]);
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (best[k] == 0 || ns < best[k]) best[k] = ns;
      }
  }
  bool have_qemu = run_native("qemu-i386 ", qemu, 3);
  for (int k = 0; k < kernel_count; ++k) {
    std::printf("[BENCH] kernel=%s rounds=%u translated_ms=%.2f", names[k], rounds[k], best[k] / 1e6);
    if (have_native)
      std::printf(" native_ms=%.2f translated_vs_native=%.2fx%s", native[k].ns / 1e6, native[k].ns / best[k],
                  native[k].result == result[k] ? "" : " RESULT-MISMATCH");
    if (have_qemu)
      std::printf(" qemu_ms=%.2f qemu_vs_native=%.2fx%s", qemu[k].ns / 1e6,
                  have_native ? native[k].ns / qemu[k].ns : 0.0, qemu[k].result == result[k] ? "" : " RESULT-MISMATCH");
    std::printf(" target_vs_native=0.80x\n");
  }
  if (!have_native) std::printf("[BENCH] native kernels did not run\n");
  if (!have_qemu) std::printf("[BENCH] qemu-i386 did not run\n");
}

void BM_TranslatedKernel(benchmark::State& state) {
  int k = (int)state.range(0);
  state.SetLabel(names[k]);
  for (auto _ : state) benchmark::DoNotOptimize(run_translated(k, rounds[k]));
}
BENCHMARK(BM_TranslatedKernel)->DenseRange(0, kernel_count - 1)->Unit(benchmark::kMillisecond);

void BM_TranslateDemoXbe(benchmark::State& state) {
  plov::translate::Profile p;
  p.name = "demo";
  for (auto _ : state) {
    plov::translate::Result r;
    std::string error;
    plov::translate::translate(*demo, p, {}, &r, &error);
    benchmark::DoNotOptimize(r.functions);
  }
}
BENCHMARK(BM_TranslateDemoXbe)->Unit(benchmark::kMillisecond);

// One round of the translator's differential test as scripts/translator-fuzz runs it
// with one job: 3000 random programs of 28 steps generated, assembled, translated,
// compiled (by PLOV_FUZZ_CXX when set, else the tree's compiler) and run against the
// emulator, without reducing what differs.
void BM_DifferentialRound(benchmark::State& state) {
  const std::string cmd =
      "PLOV_FUZZ_SEED=7 PLOV_FUZZ_COUNT=3000 PLOV_FUZZ_LENGTH=28 PLOV_FUZZ_REDUCE=0 "
      "PLOV_FUZZ_ENV=" PLOV_BINARY_DIR "/translator-fuzz.env " PLOV_SOURCE_DIR
      "/scripts/translator-fuzz 1 1 > /dev/null 2>&1";
  for (auto _ : state) {
    int status = std::system(cmd.c_str());
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_DifferentialRound)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  plov::bench::pin_to_one_cpu();
  if (!load_demo()) return 1;
  print_ratios();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
