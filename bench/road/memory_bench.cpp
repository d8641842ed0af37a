// Cost of the guest memory services that check the 64 MiB budget: a pool
// block allocated and freed, a virtual-memory commit and decommit, and the
// whole-space committed figure the checks read, beside the host page walk
// it replaces.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"

namespace {

// The services print one line per pool block and contiguous or system
// allocation; the benchmark measures the services, not a terminal.
void setup() {
  static bool done = [] {
    pilot_guest_reserve();
    std::freopen("/dev/null", "w", stderr);
    return true;
  }();
  (void)done;
}

// A small block in a page another block keeps committed: the placement, the
// budget check and the bookkeeping, no host mapping change. Target: under
// 2 us for the pair.
void BM_PoolAllocateFree(benchmark::State& state) {
  setup();
  const uint32_t keeper = ExAllocatePoolWithTag(64, 1);
  for (auto _ : state) {
    uint32_t a = ExAllocatePoolWithTag(64, 1);
    benchmark::DoNotOptimize(a);
    ExFreePool(a);
  }
  ExFreePool(keeper);
}
BENCHMARK(BM_PoolAllocateFree);

// The pair with many blocks live, packed from the window's start so that the
// new block's place lies after every one of them (the longest first-fit
// search). Argument: the live blocks besides the pair; 0 keeps one so the
// pair's page stays committed. Target: under 2 us for the pair at 4,000.
void BM_PoolPairWithLiveBlocks(benchmark::State& state) {
  setup();
  const int live = int(state.range(0)) > 0 ? int(state.range(0)) : 1;
  std::vector<uint32_t> kept(static_cast<size_t>(live));
  for (uint32_t& k : kept) k = ExAllocatePoolWithTag(64, 1);
  for (auto _ : state) {
    uint32_t a = ExAllocatePoolWithTag(64, 1);
    benchmark::DoNotOptimize(a);
    ExFreePool(a);
  }
  for (uint32_t k : kept) ExFreePool(k);
}
BENCHMARK(BM_PoolPairWithLiveBlocks)->Arg(0)->Arg(1000)->Arg(4000);

// The first block of a page: the page is committed by the allocation and
// decommitted by the free, so two host mapping changes add to the pair.
void BM_PoolAllocateFreeFreshPage(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    uint32_t a = ExAllocatePoolWithTag(64, 1);
    benchmark::DoNotOptimize(a);
    ExFreePool(a);
  }
}
BENCHMARK(BM_PoolAllocateFreeFreshPage);

// One page committed and decommitted inside a reservation (two host mapping
// changes and two budget-checked service calls).
void BM_CommitDecommit(benchmark::State& state) {
  setup();
  uint32_t base = 0, size = 0x10000;
  pilot_vm_commit_budgeted(&base, 0, &size, 0x2000, 0x04);
  for (auto _ : state) {
    uint32_t b = base, s = 0x1000;
    pilot_vm_commit_budgeted(&b, 0, &s, 0x1000, 0x04);
    pilot_vm_decommit(&b, &s, 0x4000);
  }
}
BENCHMARK(BM_CommitDecommit);

// The figure every budget check reads.
void BM_WholeSpaceCommittedBytes(benchmark::State& state) {
  setup();
  for (auto _ : state) benchmark::DoNotOptimize(pilot_vm_committed_bytes(0, PILOT_GUEST_SPACE_BYTES));
}
BENCHMARK(BM_WholeSpaceCommittedBytes);

// The host page walk of the whole space, kept as the check of that figure.
void BM_WholeSpacePageWalk(benchmark::State& state) {
  setup();
  for (auto _ : state) benchmark::DoNotOptimize(pilot_vm_committed_in_range(0, PILOT_GUEST_SPACE_BYTES));
}
BENCHMARK(BM_WholeSpacePageWalk)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
