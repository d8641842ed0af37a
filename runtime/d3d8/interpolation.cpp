// Frame interpolation (see d3d8.h): when the visual plan asks for a higher
// output rate than the title's, a worker thread presents blended frames at
// that rate between the title's presents. The worker never waits for the
// graphics device lock: when the lock is busy it leaves a blended present
// owed, and the entry holding the lock presents it on its way out.
#include <atomic>
#include <cfenv>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/support_services.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {
namespace {

constexpr uint64_t SECOND = 10000000;

struct worker_state {
  host_handle stop = nullptr;
  host_handle thread = nullptr;
  uint32_t rate = 0;
};
worker_state g_worker;
std::atomic<uint32_t> g_pending{0};  // 1: a blended present is owed

void present_blended(const char* message) {
  const int32_t status = g_draw.interpolated_present_tick();
  if (status < 0) pilot_stop(message, uint32_t(status));
  if (status == 1) g_pending.store(1);
}

uintptr_t worker(void* parameter) {
  const uint32_t rate = uint32_t(uintptr_t(parameter));
  host_handle timer =
      host_create_waitable_timer_ex(nullptr, nullptr, HOST_CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, 0x1F0003);
  if (!timer) timer = host_create_waitable_timer(nullptr, 0, nullptr);
  if (!timer) pilot_stop("interpolation timer creation failed", host_get_last_error());
  const uint64_t start = pilot_interrupt_time();
  uint64_t k = 0;
  for (;;) {
    ++k;
    uint64_t now = pilot_interrupt_time();
    uint64_t due = start + k * SECOND / rate;
    if (now > due) {
      k = (now - start) * rate / SECOND + 1;
      due = start + k * SECOND / rate;
    }
    const int64_t relative = -int64_t(due > now ? due - now : 1);
    if (!host_set_waitable_timer(timer, &relative, 0, nullptr, nullptr, 0))
      pilot_stop("interpolation timer setup failed", host_get_last_error());
    const host_handle handles[2] = {g_worker.stop, timer};
    const uint32_t woke = host_wait_for_multiple(2, handles, 0, 0xFFFFFFFFu);
    if (woke == 0) break;
    if (woke != 1) pilot_stop("interpolation wait failed", host_get_last_error());
    if (pthread_mutex_trylock(pilot_d3d_device_lock()) == 0) {
      g_pending.store(0);
      present_blended("interpolated presentation failed");
      pthread_mutex_unlock(pilot_d3d_device_lock());
    } else {
      g_pending.store(1);
    }
  }
  host_cancel_waitable_timer(timer);
  CloseHandle(timer);
  return 0;
}

bool cooperative_on() {
  static const bool on = [] {
    const char* v = std::getenv("PLOV_PILOT_INTERPOLATION_COOPERATIVE");
    return !(v && v[0] == '0' && v[1] == 0);
  }();
  return on;
}

}  // namespace

// The first swap that finds an interpolation rate starts the worker.
void interpolation_start_if_asked() {
  if (g_worker.thread) return;
  const uint32_t rate = g_draw.interpolation_rate();
  if (!rate) return;
  g_worker.stop = host_create_event(nullptr, 1, 0, nullptr);
  if (!g_worker.stop) pilot_stop("interpolation stop event creation failed", host_get_last_error());
  g_worker.rate = rate;
  g_worker.thread = host_create_thread(nullptr, 0, worker, reinterpret_cast<void*>(uintptr_t(rate)), 0, nullptr);
  if (!g_worker.thread) pilot_stop("interpolation worker creation failed", host_get_last_error());
  std::fprintf(stderr,
               "[INTERPOLATION] blended presentation target=%u; guest cadence unchanged; one source-frame latency\n",
               rate);
}

}  // namespace d3d8

extern "C" {

int pilot_d3d_interpolation_running() { return d3d8::g_worker.thread != nullptr; }

void pilot_d3d_interpolation_stop() {
  using namespace d3d8;
  if (!g_worker.thread) return;
  host_set_event(g_worker.stop);
  // A tick in progress may wait for nothing but the device lock's try.
  if (host_wait_for_single(g_worker.thread, 5000) != 0) pilot_stop("interpolation worker did not close", 0);
  CloseHandle(g_worker.thread);
  CloseHandle(g_worker.stop);
  g_worker = worker_state{};
  g_pending.store(0);
}

void pilot_d3d_cooperative_interpolation() {
  using namespace d3d8;
  if (!g_worker.thread || in_interrupt() || !cooperative_on() || !g_draw.interpolation_ready()) return;
  if (g_pending.exchange(0) == 0) return;
  pilot_native_env env;
  pilot_native_env_capture(&env);
  const int rounding = std::fegetround();
  std::fesetround(FE_TONEAREST);
  const int32_t status = g_draw.interpolated_present_tick();
  std::fesetround(rounding);
  pilot_native_env_restore(&env);
  if (status < 0) pilot_stop("cooperative interpolated presentation failed", uint32_t(status));
  if (status == 1) g_pending.store(1);
}

}  // extern "C"
