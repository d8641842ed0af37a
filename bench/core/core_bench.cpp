// Costs of the paths every translated function and loop runs through: the
// entry trace, a loop safepoint, the function table lookup, and a hand-off
// of the guest CPU between two threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/support_services.h"
#include "runtime/generated/function_table.h"

namespace {

// Common path: no session, no suspension, past the first 24 entries.
// Target: under 5 ns.
void BM_TraceEnterCommonPath(benchmark::State& state) {
  pilot_guest_context_reset();
  pilot_guest_ctx.entry_count = 100;
  uint32_t address = 0x11000;
  for (auto _ : state) {
    pilot_trace_enter("sub_00011000", address);
    address = (address + 16) & 0x1FFFFF;
  }
  benchmark::DoNotOptimize(pilot_guest_ctx.entry_count);
}
BENCHMARK(BM_TraceEnterCommonPath);

// A loop header with the scheduler on and nothing pending.
void BM_LoopSafepoint(benchmark::State& state) {
  pilot_guest_context_reset();
  static uint32_t word = 0;
  pilot_guest_ctx.suspend_flag = &word;
  for (auto _ : state) {
    pilot_safepoint();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LoopSafepoint);

volatile int g_sink;
template <int N>
void entry() {
  g_sink = N;
}
template <int... N>
std::vector<title_host_function> make_entries(std::integer_sequence<int, N...>) {
  return {entry<N>...};
}

// A row set of the first title build's shape: 8,861 rows over 0x11000..0x1C3F18.
const std::vector<title_function_row>& title_rows() {
  static const std::vector<title_function_row> rows = [] {
    const auto fns = make_entries(std::make_integer_sequence<int, 64>{});
    std::vector<title_function_row> r;
    const uint32_t low = 0x11000, high = 0x1C3F18, count = 8861;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t a = low + uint32_t((uint64_t(high - low) * i) / (count - 1));
      r.push_back({a, fns[i % fns.size()]});
    }
    return r;
  }();
  return rows;
}

// Target: under 2 ns through the dense index.
void BM_FunctionLookupDenseIndex(benchmark::State& state) {
  const auto& rows = title_rows();
  static const bool built = title_function_table_bind(rows.data(), rows.size()) && title_function_table_build();
  if (!built) {
    state.SkipWithError("index not built");
    return;
  }
  std::mt19937 random(7);
  std::vector<uint32_t> targets(4096);
  for (auto& t : targets) t = rows[random() % rows.size()].guest_address;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(title_function_lookup(targets[i]));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_FunctionLookupDenseIndex);

void BM_FunctionLookupBinarySearch(benchmark::State& state) {
  const auto& rows = title_rows();
  std::mt19937 random(7);
  std::vector<uint32_t> targets(4096);
  for (auto& t : targets) t = rows[random() % rows.size()].guest_address;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(title_function_search(targets[i]));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_FunctionLookupBinarySearch);

// Two guest threads hand the guest CPU to each other at a safepoint: each
// raises the other above itself, then reaches a loop safepoint. One
// iteration is a round trip (two hand-offs). Target: under 20 us a hand-off,
// on one processor (run under `taskset -c 3`) as on several: there the
// waiter must sleep at once, since its waker needs the same processor.
void BM_SchedulerHandOffAtSafepoint(benchmark::State& state) {
  pilot_sched_set_enabled(1);
  pilot_sched_reset_for_tests();
  pilot_guest_context_reset();
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_register_thread(1, 0, -1);
  pilot_sched_enter_guest(0);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    pilot_guest_context_reset();
    pilot_sched_enter_guest(1);
    while (!stop.load()) {
      pilot_sched_set_priority(0, 0, 1);
      pilot_sched_set_priority(1, 0, 0);
      pilot_safepoint();
    }
    pilot_sched_release_at_exit();
  });
  for (auto _ : state) {
    pilot_sched_set_priority(1, 0, 1);
    pilot_sched_set_priority(0, 0, 0);
    pilot_safepoint();
  }
  stop = true;
  pilot_sched_set_priority(1, 0, 1);
  pilot_sched_release_at_exit();
  partner.join();
  state.counters["hand_offs"] = benchmark::Counter(double(state.iterations()) * 2);
}
BENCHMARK(BM_SchedulerHandOffAtSafepoint)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
