// The demo title's x87 double kernels (a polynomial, a square-root loop): the
// translated code in the guest rig against the demo's own x87 object linked into a
// native 32-bit program (the machine code the translator read) and against QEMU's
// user-mode emulator running that program. Prints the speed ratios (native time /
// other time), then the Google Benchmark timings of the translated kernels.
//
// Under the single-precision control word (0x007F) the polynomial's loop (float
// constants, double C) runs in the region's float copy. Measured at a load average of
// 70 to 90 on this 15-CPU machine, ms per run, translated against the same object run
// natively:
// - double-locals copy rounding each result through the double (the copy the float one
//   replaced): poly 7.5-7.7 against 1.87 (0.24x); every instruction on its own, each
//   result rounded: 8.3-8.6;
// - float copy with a test of every result: 5.2-5.6. The tests of the sums cost most:
//   without them 1.0;
// - float copy where a sum that reaches only products and quotients (and registers it
//   leaves) keeps its operands instead of a test, computed again where the copy hands
//   its registers on: 1.20-1.28 (1.46-1.53x). The square-root loop keeps 0.73-0.75
//   (1.15x); double precision is unchanged (poly 0.94-0.97, sqrt 1.08-1.17).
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

const char* names[2] = {"x87_poly", "x87_sqrt"};
const uint32_t rounds[2] = {2000, 2000};
uint32_t kernel_address[2];

// Loads the demo image and finds the kernels' export record by its magic.
bool load_demo() {
  const plov::bench::loaded_image loaded = plov::bench::load_translated_image(PLOV_BINARY_DIR "/titles/demo/demo.xbe");
  if (!loaded.image) return false;
  for (uint32_t a = loaded.rdata; a + 12 <= loaded.rdata + loaded.rdata_size; a += 4)
    if (pilot_guest_read_u32(a) == 0x4B373858u) {
      kernel_address[0] = pilot_guest_read_u32(a + 4);
      kernel_address[1] = pilot_guest_read_u32(a + 8);
    }
  if (!kernel_address[0] || !title_function_lookup(kernel_address[0]) || !title_function_lookup(kernel_address[1])) {
    std::fprintf(stderr, "[BENCH] the demo image has no x87 kernels\n");
    return false;
  }
  return true;
}

uint32_t run_translated(int k, uint32_t n, uint16_t control = 0x027F) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.x87_control = control;
  c.esp = 0x7000FF00u;
  pilot_guest_write_u32(c.esp, 0);
  pilot_guest_write_u32(c.esp + 4, n);
  title_function_lookup(kernel_address[k])();
  return c.eax;
}

using plov::bench::native_row;

bool run_native(const std::string& prefix, native_row out[2], uint16_t control, int repeats) {
  std::string cmd = prefix + PLOV_NATIVE_X87 " " + std::to_string(repeats);
  for (uint32_t r : rounds) cmd += " " + std::to_string(r);
  cmd += " " + std::to_string(control);
  return plov::bench::read_native_rows(cmd, out, 2);
}

// Under the default control word (double precision) and under single precision
// (PC = 00, the rounding helper after every operation). Native and translated runs
// take turns, several rounds of each, and each side keeps its best time, so that a
// stretch of interference on the CPU slows one round of both sides rather than one
// side's only measurement.
void print_ratios() {
  constexpr int turns = 7, repeats = 3;
  for (uint16_t control : {uint16_t(0x027F), uint16_t(0x007F)}) {
    native_row native[2], qemu[2];
    bool have_native = false;
    double best[2] = {0, 0};
    uint32_t result[2] = {0, 0};
    for (int turn = 0; turn < turns; ++turn) {
      native_row row[2];
      if (run_native("", row, control, repeats)) {
        for (int k = 0; k < 2; ++k)
          if (!have_native || row[k].ns < native[k].ns) native[k] = row[k];
        have_native = true;
      }
      for (int k = 0; k < 2; ++k)
        for (int r = 0; r < repeats; ++r) {
          auto t0 = std::chrono::steady_clock::now();
          result[k] = run_translated(k, rounds[k], control);
          double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
          if (best[k] == 0 || ns < best[k]) best[k] = ns;
        }
    }
    bool have_qemu = run_native("qemu-i386 ", qemu, control, 3);
    for (int k = 0; k < 2; ++k) {
      std::printf("[BENCH] kernel=%s control=%04x rounds=%u translated_ms=%.2f", names[k], control, rounds[k],
                  best[k] / 1e6);
      if (have_native)
        std::printf(" native_ms=%.2f translated_vs_native=%.2fx%s", native[k].ns / 1e6, native[k].ns / best[k],
                    native[k].result == result[k] ? "" : " RESULT-MISMATCH");
      if (have_qemu)
        std::printf(" qemu_ms=%.2f translated_vs_qemu=%.2fx%s", qemu[k].ns / 1e6, qemu[k].ns / best[k],
                    qemu[k].result == result[k] ? "" : " RESULT-MISMATCH");
      std::printf(" target_vs_native=0.80x\n");
    }
    if (!have_native) std::printf("[BENCH] native x87 kernels did not run\n");
    if (!have_qemu) std::printf("[BENCH] qemu-i386 did not run\n");
  }
}

// Arguments: the kernel and the control word (0x27F double, 0x7F single precision).
void BM_TranslatedX87Kernel(benchmark::State& state) {
  const int k = (int)state.range(0);
  const uint16_t control = (uint16_t)state.range(1);
  state.SetLabel(std::string(names[k]) + (control == 0x027F ? "" : " single"));
  for (auto _ : state) benchmark::DoNotOptimize(run_translated(k, rounds[k], control));
}
BENCHMARK(BM_TranslatedX87Kernel)->ArgsProduct({{0, 1}, {0x027F, 0x007F}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  plov::bench::pin_to_one_cpu();
  if (!load_demo()) return 1;
  print_ratios();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
