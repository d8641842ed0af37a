// XInputGetState as the title calls it: stdcall arguments on the guest
// stack, the entry dispatcher, the input lock, the poll when it is due and
// the 22-byte state record written to guest memory. The pad comes from a
// one-row replay script so no device is needed.
// Target: under 1 us per call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/control/input/input.h"
#include "runtime/core/guest_context.h"

namespace {

constexpr uint32_t kGamepad = 0x200000, kClass1 = 0x20000C, kClass2 = 0x200018, kAbsent = 0x200024;
constexpr uint32_t kState = 0x201000, kStackTop = 0x300000;

void title_set_last_error() { pilot_guest_ctx.esp += 8; }

template <uint32_t Entry>
uint32_t call(std::initializer_list<uint32_t> arguments) {
  uint32_t esp = kStackTop - 0x100 - 4 * uint32_t(arguments.size()) - 4;
  pilot_guest_ctx.esp = esp;
  pilot_guest_write_u32(esp, 0);
  for (uint32_t a : arguments) pilot_guest_write_u32(esp += 4, a);
  pilot_input_serve_entry(Entry, title_set_last_error);
  return pilot_guest_ctx.eax;
}

uint32_t open_pad() {
  static const uint32_t handle = [] {
    char dir[] = "/tmp/plov-input-bench-XXXXXX";
    const std::string script = std::string(mkdtemp(dir)) + "/script.txt";
    FILE* f = std::fopen(script.c_str(), "w");
    std::fputs("0 1000ff0000000000ff00ff7f0000000000c0\n", f);
    std::fclose(f);
    setenv("PLOV_PILOT_INPUT", "replay", 1);
    setenv("PLOV_PILOT_INPUT_REPLAY", script.c_str(), 1);
    pilot_guest_reserve();
    pilot_guest_commit_fixed(kGamepad, 0x2000);
    pilot_guest_commit_fixed(kStackTop - 0x10000, 0x10000);
    pilot_guest_context_reset();
    pilot_input_descriptors d{kGamepad, kClass1, kClass2, kAbsent};
    pilot_input_set_descriptors(&d);
    call<0>({0, 0});
    std::this_thread::sleep_for(std::chrono::milliseconds(520));  // the enumeration hold-off
    const uint32_t h = call<3>({kGamepad, 0, 0, 0});
    if (!h) std::abort();
    // The replay's delivery lines would dominate the measurement.
    if (!std::freopen("/dev/null", "w", stderr)) std::abort();
    return h;
  }();
  return handle;
}

void BM_XInputGetState(benchmark::State& state) {
  const uint32_t handle = open_pad();
  for (auto _ : state) benchmark::DoNotOptimize(call<6>({handle, kState}));
  if (pilot_guest_ctx.eax != 0) state.SkipWithError("the pad is not connected");
}
BENCHMARK(BM_XInputGetState);

void BM_XInputPoll(benchmark::State& state) {
  const uint32_t handle = open_pad();
  for (auto _ : state) benchmark::DoNotOptimize(call<8>({handle}));
}
BENCHMARK(BM_XInputPoll);

}  // namespace

BENCHMARK_MAIN();
