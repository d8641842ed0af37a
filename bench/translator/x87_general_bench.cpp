// x87 double-precision programs of general shape (x87_general.c: a physics step with
// calls, a matrix routine, polynomial and rational evaluation branching on compares,
// conversions through C casts): the translated code against the same object run as a
// native 32-bit program, on one CPU. Prints the speed ratio of each (native time /
// translated time, target 0.80x), then the Google Benchmark timings of the translated
// kernels.
//
// Between calls the translated x87 code keeps the stack registers in host locals
// across its branches and joins and tests the control word once, so what it adds to
// the native code is mostly at the calls: each writes back the registers the paths
// before it wrote, with TOP, and the code after it loads them again, on top of the
// call's own cost. The polynomial program, which evaluates each point through one or
// two calls of a few operations each, pays that most often and is the slowest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_cpu.h"
#include "runtime/core/guest_context.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/generated_abi.h"
#include "translate.h"
#include "xbe.h"

namespace {

constexpr int kernel_count = 4;
const char* names[kernel_count] = {"physics", "matrix", "poly", "convert"};
const uint32_t rounds[kernel_count] = {1000, 40000, 200, 200};
uint32_t kernel_address[kernel_count];

// Loads the image and finds the kernels' addresses after their count, first in the
// read-only data.
bool load_image() {
  std::string error;
  auto image = plov::xbe::read_file(PLOV_X87_GENERAL_XBE, &error);
  if (!image) {
    std::fprintf(stderr, "[BENCH] %s\n", error.c_str());
    return false;
  }
  const std::string digest = plov::translate::sha256_hex(image->file.data(), image->file.size());
  if (digest != pilot_profile_xbe_sha256) {
    std::fprintf(stderr, "[BENCH] refusing a stale build: the image has sha256 %s, the translation %s\n",
                 digest.c_str(), pilot_profile_xbe_sha256);
    return false;
  }
  if (!pilot_guest_reserve()) return false;
  const uint32_t lo = image->base_address & ~0xFFFu;
  const uint32_t hi = (image->base_address + image->size_of_image + 0xFFF) & ~0xFFFu;
  if (!pilot_guest_commit_fixed(lo, hi - lo)) return false;
  std::memcpy(pilot_guest_ptr(image->base_address), image->file.data(), image->size_of_headers);
  uint32_t table = 0;
  for (const auto& s : image->sections) {
    if (!pilot_guest_commit_fixed(
            s.virtual_address & ~0xFFFu,
            ((s.virtual_address + s.virtual_size + 0xFFF) & ~0xFFFu) - (s.virtual_address & ~0xFFFu)))
      return false;
    std::memcpy(pilot_guest_ptr(s.virtual_address), image->file.data() + s.raw_address, s.raw_size);
    if (s.name == ".rdata") table = s.virtual_address;
  }
  pilot_guest_build_bootstrap_context(image->tls_address);
  pilot_code_range_low = image->code_low();
  pilot_code_range_high = image->code_high();
  title_function_table_bind(title_function_rows, title_function_row_count);
  title_reg_entries_bind(title_reg_entry_rows, title_reg_entry_row_count);
  title_function_table_build();
  if (!table || pilot_guest_read_u32(table) != kernel_count) {
    std::fprintf(stderr, "[BENCH] the image has no kernel table\n");
    return false;
  }
  for (int k = 0; k < kernel_count; ++k) {
    kernel_address[k] = pilot_guest_read_u32(table + 4 + 4 * k);
    if (!title_function_lookup(kernel_address[k])) {
      std::fprintf(stderr, "[BENCH] kernel %s was not translated\n", names[k]);
      return false;
    }
  }
  return true;
}

uint32_t run_translated(int k, uint32_t n) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.x87_control = 0x027F;
  c.x87_top = 0;
  c.esp = PILOT_BOOT_STACK + PILOT_BOOT_STACK_BYTES - 256;
  pilot_guest_write_u32(c.esp, 0);
  pilot_guest_write_u32(c.esp + 4, n);
  title_function_lookup(kernel_address[k])();
  return c.eax;
}

struct native_row {
  uint32_t result = 0;
  double ns = 0;
};

bool run_native(native_row out[kernel_count], int repeats) {
  std::string cmd = PLOV_NATIVE_X87_GENERAL " " + std::to_string(repeats);
  for (uint32_t r : rounds) cmd += " " + std::to_string(r);
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char name[32];
  unsigned result = 0;
  long long ns = 0;
  int k = 0;
  while (k < kernel_count && std::fscanf(p, "%31s %u %lld", name, &result, &ns) == 3) out[k++] = {result, (double)ns};
  return pclose(p) == 0 && k == kernel_count;
}

// Native and translated runs take turns, each side keeping its best time, so that a
// stretch of interference slows one round of both sides rather than one side only.
void print_ratios() {
  constexpr int turns = 7, repeats = 3;
  native_row native[kernel_count];
  bool have_native = false;
  double best[kernel_count] = {};
  uint32_t result[kernel_count] = {};
  for (int turn = 0; turn < turns; ++turn) {
    native_row row[kernel_count];
    if (run_native(row, repeats)) {
      for (int k = 0; k < kernel_count; ++k)
        if (!have_native || row[k].ns < native[k].ns) native[k] = row[k];
      have_native = true;
    }
    for (int k = 0; k < kernel_count; ++k)
      for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        result[k] = run_translated(k, rounds[k]);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (best[k] == 0 || ns < best[k]) best[k] = ns;
      }
  }
  for (int k = 0; k < kernel_count; ++k) {
    std::printf("[BENCH] x87 program=%s rounds=%u translated_ms=%.3f", names[k], rounds[k], best[k] / 1e6);
    if (have_native)
      std::printf(" native_ms=%.3f translated_vs_native=%.2fx%s", native[k].ns / 1e6, native[k].ns / best[k],
                  native[k].result == result[k] ? "" : " RESULT-MISMATCH");
    std::printf(" target_vs_native=0.80x\n");
  }
  if (!have_native) std::printf("[BENCH] the native x87 programs did not run\n");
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
