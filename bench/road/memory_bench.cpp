// Cost of the guest memory services whose budget check walks the guest
// space: a pool block allocated and freed, a virtual-memory commit and
// decommit.
#include <benchmark/benchmark.h>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"

namespace {

void reserve() {
  static bool done = [] {
    pilot_guest_reserve();
    return true;
  }();
  (void)done;
}

void BM_PoolAllocateFree(benchmark::State& state) {
  reserve();
  for (auto _ : state) {
    uint32_t a = ExAllocatePoolWithTag(64, 1);
    benchmark::DoNotOptimize(a);
    ExFreePool(a);
  }
}
BENCHMARK(BM_PoolAllocateFree);

void BM_CommitDecommit(benchmark::State& state) {
  reserve();
  uint32_t base = 0, size = 0x10000;
  pilot_vm_commit_budgeted(&base, 0, &size, 0x2000, 0x04);
  for (auto _ : state) {
    uint32_t b = base, s = 0x1000;
    pilot_vm_commit_budgeted(&b, 0, &s, 0x1000, 0x04);
    pilot_vm_decommit(&b, &s, 0x4000);
  }
}
BENCHMARK(BM_CommitDecommit);

void BM_WholeSpaceCommittedBytes(benchmark::State& state) {
  reserve();
  for (auto _ : state) benchmark::DoNotOptimize(pilot_vm_committed_bytes(0, PILOT_GUEST_SPACE_BYTES));
}
BENCHMARK(BM_WholeSpaceCommittedBytes);

}  // namespace

BENCHMARK_MAIN();
