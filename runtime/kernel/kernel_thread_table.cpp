// The thread table as runtime start-up reads it: how many records were ever
// used, and the lifetime wait until no title thread is left. Kept in a file
// of their own so that a test of start-up can link its own versions.
#include "runtime/kernel/kernel_internal.h"

using namespace kernel;

extern "C" {

uint32_t pilot_kernel_thread_records() {
  guard g(&g_thread_lock);
  return g_thread_count;
}

int pilot_kernel_wait_threads_ended(uint32_t timeout_ms) {
  const uint64_t end = host_tick_count_ms() + timeout_ms;
  guard g(&g_thread_lock);
  for (;;) {
    uint32_t live = 0;
    for (uint32_t s = 1; s <= g_thread_count; ++s) live += g_threads[s].thread_object != 0 && !g_threads[s].exited;
    if (live == 0) return 1;
    const uint64_t now = host_tick_count_ms();
    if (now >= end) return 0;
    pilot_condition_wait(&g_thread_condition, &g_thread_lock, uint32_t(end - now));
  }
}

}  // extern "C"
