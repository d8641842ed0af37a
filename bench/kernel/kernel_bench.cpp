// Costs of the kernel call path: an inline ordinal through the dispatcher
// with tracing off, and an event ping-pong between two guest threads under
// the guest CPU scheduler.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>

#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/support_services.h"
#include "runtime/generated/function_table.h"
#include "runtime/kernel/kernel.h"

namespace {

constexpr uint32_t k_routine = 0x00011000;
constexpr uint32_t k_objects = 0x00400000;
constexpr uint32_t k_return = 0x00401234;

void push(uint32_t v) {
  pilot_guest_ctx.esp -= 4;
  pilot_guest_write_u32(pilot_guest_ctx.esp, v);
}

// A kernel call as generated code makes it.
uint32_t kcall(uint32_t ordinal, std::initializer_list<uint32_t> arguments) {
  for (auto it = arguments.end(); it != arguments.begin();) push(*--it);
  push(k_return);
  pilot_kernel_thunk_target(PILOT_KERNEL_THUNK_BASE + 4 * ordinal)();
  return pilot_guest_ctx.eax;
}

std::atomic<bool> g_stop{false};

// The partner thread's routine: wait for A, set B, until told to stop.
void partner() {
  const uint32_t a = k_objects, b = k_objects + 16;
  while (!g_stop.load(std::memory_order_relaxed)) {
    kcall(159, {a, 0, 0, 0, 0});
    kcall(145, {b, 0, 0});
  }
  pilot_guest_ctx.esp += 12;  // stdcall (context 1, context 2)
}

const title_function_row k_rows[] = {{k_routine, partner}};

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("PLOV_PILOT_TRACE", "0", 1);
  pilot_kernel_trace_reload();
  pilot_guest_reserve();
  pilot_guest_commit_fixed(k_objects, 0x10000);
  title_function_table_bind(k_rows, 1);
  title_function_table_build();
  pilot_kernel_install();
  pilot_guest_context_reset();
  pilot_guest_commit_fixed(PILOT_THREAD_REGION_BASE, 0x2000);
  pilot_guest_commit_fixed(PILOT_THREAD_REGION_BASE + 0xF0000, 0x10000);
  pilot_guest_write_processor_block(
      {PILOT_THREAD_REGION_BASE, PILOT_THREAD_REGION_BASE + 0x100000, PILOT_THREAD_REGION_BASE + 0xF0000, 0, 1});
  pilot_guest_ctx.fs_base = PILOT_THREAD_REGION_BASE;
  pilot_guest_ctx.esp = PILOT_THREAD_REGION_BASE + 0x100000 - 16;
}

// Ordinal 316 (upper-case one character) through the kernel thunk range.
// Target: under 100 ns.
void BM_InlineOrdinal(benchmark::State& state) {
  setup();
  uint32_t c = 'a';
  for (auto _ : state) {
    benchmark::DoNotOptimize(kcall(316, {c}));
    c = 'a' + (c + 1) % 26;
  }
}
BENCHMARK(BM_InlineOrdinal);

// One round trip: this guest thread sets A and waits for B; a created guest
// thread waits for A and sets B. Both run under the scheduler. Target: a
// round trip under 40 us, also on one processor (run under `taskset -c 3`).
void BM_EventPingPong(benchmark::State& state) {
  setup();
  const uint32_t a = k_objects, b = k_objects + 16, out = k_objects + 64;
  kcall(108, {a, 1, 0});
  kcall(108, {b, 1, 0});
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  g_stop = false;
  kcall(255, {out, 0, 0, 0, 0, 0, 0, 0, 0, k_routine});
  const uint32_t handle = pilot_guest_read_u32(out);
  for (auto _ : state) {
    kcall(145, {a, 0, 0});
    kcall(159, {b, 0, 0, 0, 0});
  }
  g_stop = true;
  kcall(145, {a, 0, 0});
  kcall(233, {handle, 0, 0});
  kcall(187, {handle});
  pilot_sched_release_at_exit();
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
