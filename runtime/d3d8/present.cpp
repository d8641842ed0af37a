// The swap, the presentation queue and the display clock (see d3d8.h).
//
// The display is a clock: tick n of a display with epoch E and rate R lies
// at E + ceil(n x 10^7 / R) in 100-ns units of the guest interrupt time. A
// swap with interval 1 is due at the tick after the previous one; each
// present enters a two-entry queue that the vertical-blank routine, run by
// the kernel's display pulse at every tick, retires once the tick it was due
// at has come and the GPU finished it. A third swap waits for that.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "runtime/core/mods/title_mods.h"
#include "runtime/core/scheduler.h"
#include "runtime/generated/function_table.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {

// Paces guest swaps against a computed clock and reports the outcome of each blank to a guest
// callback if one is set. The swap fills the queue and arms the pulse; the pulse runs the
// vertical-blank routine, which retires entries and wakes a swap that waits for room. These two
// share the queue and g_present under the device lock, while the display lock covers the count of
// blocked waiters and the active flag. Shutdown has to quiet the pulse before it resets that
// shared state.
pilot_runtime_lock* display_lock();
void interpolation_start_if_asked();
void movie_write_at_swap(uint64_t present_time, uint64_t serial);
void movie_close();

present_state g_present;
pilot_condition g_present_condition = PTHREAD_COND_INITIALIZER;

namespace {

constexpr uint32_t INTERVAL_ONE = 1, INTERVAL_IMMEDIATE = 0x80000000u;
constexpr uint32_t DEV_VBLANK_CALLBACK = 0x242C;
constexpr uint64_t SECOND = 10000000;

// One submitted frame: the GPU serial that completion_poll is asked about, the tick it is due at,
// and the swap number reported once it retires.
struct queued_present {
  uint64_t serial;
  uint64_t target;  // 0: immediate
  uint32_t swap;
};
// Oldest entry first. Retirement moves entry 1 down to entry 0, so entry 0 is the one to test
// whenever g_queued is not 0.
queued_present g_queue[2];
uint32_t g_queued = 0;
uint32_t g_vblank_waiters = 0;  // under the display lock

// On just for the exact value "1". The variable is read at the first call and the answer kept, so
// a later change of the environment has no effect.
int event_trace() {
  static const int on = [] {
    const char* v = std::getenv("PLOV_PILOT_EVENT_TRACE");
    return v && v[0] == '1' && v[1] == 0;
  }();
  return on;
}

// The vertical-blank data: 12 bytes after the presentation surface headers.
uint32_t vblank_data() {
  // The offset depends on the current arrangement, so the address is worked out anew for each
  // callback.
  pilot_d3d_descriptor d;
  pilot_d3d_current_descriptor(&d);
  return pilot_d3d_surface_header(0) + (d.arrangement == 2 ? 128 : 96);
}

void arm_pulse() { g_display.pulse_arm(g_device.display_epoch, g_device.refresh_rate, pilot_d3d_vblank_routine); }

void vblank_callback(uint32_t routine, uint32_t data, uint64_t tick, uint32_t flags) {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t base = ld32(c.fs_base + PILOT_PCR_STACK_BASE);
  const title_host_function fn = title_function_lookup(routine);
  if (!fn) pilot_stop("vblank callback is not generated", routine);
  const uint32_t saved = c.esp;
  // Builds a cdecl frame at the top of the guest stack: a zero return address at base - 8 and the
  // one argument at base - 4. The routine's return pops 4 bytes, which is why esp must then be
  // base - 4.
  c.esp = base - 8;
  st32(c.esp, 0);
  st32(c.esp + 4, data);
  pilot_sched_run_interrupt();
  fn();
  pilot_sched_release_at_exit();
  // A cdecl routine returns with its argument still on the stack.
  if (c.esp != base - 4) pilot_stop("vblank cdecl callback stack imbalance", c.esp);
  c.esp = saved;
  if (event_trace())
    std::fprintf(stderr, "[VBLANK CALLBACK] frame=%llu routine=%08x swap=%u flags=%u\n", (unsigned long long)tick,
                 routine, g_present.last_retired, flags);
}

}  // namespace

pilot_runtime_lock* display_lock();

// Forgets queued presents without retiring them and clears pulse_held, so the next swap arms the
// pulse again.
void present_reset() {
  g_present = present_state{};
  g_queued = 0;
}

uint32_t vblank_waiters() {
  pilot_lock(display_lock());
  const uint32_t n = g_vblank_waiters;
  pilot_unlock(display_lock());
  return n;
}

// D3DDevice_SetVerticalBlankCallback (a0 routine or 0).
void set_vblank_callback(uint32_t routine) {
  // A zero routine skips the lookup and removes the callback.
  if (g_device.closing) pilot_stop("callback registration during device close", routine);
  if (routine && !title_function_lookup(routine)) pilot_stop("vblank callback is not generated", routine);
  const uint32_t before = g_present.callback;
  g_present.callback = routine;
  st32(dev(DEV_VBLANK_CALLBACK), routine);
  // Once a swap holds the pulse it must keep running to retire presents, whatever happens to the
  // callback. Before that the callback alone decides: the first one arms the pulse, a replacement
  // leaves it running, and zero disarms it.
  if (g_present.pulse_held) return;
  if (routine && !before) arm_pulse();
  if (!routine) g_display.pulse_arm(g_device.display_epoch, g_device.refresh_rate, nullptr);
}

// D3DDevice_BlockUntilVerticalBlank, served without the device lock: sleeps
// until the next tick of the display clock.
void block_until_vblank() {
  pilot_lock(display_lock());
  if (!g_device.display_active) pilot_stop("vertical-blank wait without active display", 0);
  const uint64_t start = g_display.now();
  // The deadline is strictly after start: a wait that begins exactly on a tick sleeps for one
  // whole period.
  const uint64_t deadline = pilot_display_next_tick(g_device.display_epoch, start, g_device.refresh_rate);
  // Counted under the same lock as the display_active test, so shutdown either sees this waiter or
  // makes this call stop at that test. The lock is given up for the sleep itself.
  ++g_vblank_waiters;
  const int trace = g_device.wait_trace;
  pilot_unlock(display_lock());
  g_display.wait_until(deadline);
  const uint64_t awake = trace ? g_display.now() : 0;
  pilot_lock(display_lock());
  --g_vblank_waiters;
  pilot_unlock(display_lock());
  if (trace) {
    const uint64_t now = g_display.now();
    // Waits longer than 50 ms are reported: 500000 units of 100 ns.
    if (now - start > 500000)
      std::fprintf(stderr, "[VBLANK WAIT] thread=%lu priority=%d start=%llu deadline=%llu awake=%llu returned=%llu\n",
                   (unsigned long)host_current_thread_id(), 0, (unsigned long long)start, (unsigned long long)deadline,
                   (unsigned long long)awake, (unsigned long long)now);
  }
  pilot_guest_ctx.eax = 0;
}

}  // namespace d3d8

extern "C" {

// Index of the first tick strictly after now. At rate 60, tick 1 lies at epoch + 166667: for t =
// 166666 the result is 1, for t = 166667 it is already 2. The latest tick that has come is
// therefore this result minus 1.
uint64_t pilot_display_tick_index(uint64_t epoch, uint64_t now, uint32_t rate) {
  if (rate < 1 || rate > 1000 || now < epoch) pilot_stop("invalid display clock", rate);
  const uint64_t t = now - epoch;
  // R x (t mod 10^7) / 10^7 + R x (t / 10^7) + 1: nothing overflows.
  return uint64_t(rate) * (t % d3d8::SECOND) / d3d8::SECOND + uint64_t(rate) * (t / d3d8::SECOND) + 1;
}

uint64_t pilot_display_next_tick(uint64_t epoch, uint64_t now, uint32_t rate) {
  const uint64_t n = pilot_display_tick_index(epoch, now, rate);
  // The index call above has already refused a rate of 0, so the divisions hold. Whole seconds are
  // split off first and only the rest is rounded up: at rate 60, n = 61 gives 10000000 + 166667.
  return epoch + n / rate * d3d8::SECOND + ((n % rate) * d3d8::SECOND + rate - 1) / rate;
}

uint32_t pilot_d3d_present_queue_length() { return d3d8::g_queued; }

// Removes finished presents from the front and stops at the first that is not due or not finished,
// so swaps retire in order. The result counts just those with a due tick; immediate ones leave
// uncounted. With targets 5 and 6 queued and blank 5, at most the first goes and the result is 1.
uint32_t pilot_d3d_retire_presents(uint64_t blank) {
  using namespace d3d8;
  uint32_t removed = 0, counted = 0;
  while (g_queued && g_queue[0].target <= blank && g_draw.completion_poll(g_queue[0].serial) == 0) {
    g_present.last_retired = g_queue[0].swap;
    counted += g_queue[0].target != 0;
    g_queue[0] = g_queue[1];
    --g_queued;
    ++removed;
  }
  if (removed) pthread_cond_broadcast(&g_present_condition);
  return counted;
}

// Must be entered with the device lock held: the waits below give it up and take it back. Returns
// the new swap number, counted from the device's swap_count.
uint32_t pilot_d3d_swap() {
  using namespace d3d8;
  pilot_runtime_lock* lock = pilot_d3d_device_lock();
  if (g_device.closing || in_interrupt()) pilot_stop("swap in closing device or DPC", 0);
  const uint32_t interval = ld32(dev(DEV_PRESENT_INTERVAL));
  if (interval != INTERVAL_ONE && interval != INTERVAL_IMMEDIATE)
    pilot_stop("unqualified presentation interval", interval);
  // A deadline computed under the previous interval must not hold back the first swap of the new
  // one.
  if (interval != g_present.interval) g_present.next_present = 0;
  ++g_present.waiters;
  g_present.interval = interval;
  for (;;) {
    // Blank 0 lets only immediate presents pass here; those with a due tick are left to the
    // vertical-blank routine.
    pilot_d3d_retire_presents(0);
    if (g_queued == 2) {
      // The short timeout matters because GPU completion alone signals nothing here: each pass
      // polls it again. A timeout is no failure and just goes round the loop.
      if (!pilot_condition_wait(&g_present_condition, lock, 1) && host_get_last_error() != 1460)
        pilot_stop("presentation queue wait failed", host_get_last_error());
      continue;
    }
    if (interval == INTERVAL_ONE && g_display.now() < g_present.next_present) {
      const uint64_t deadline = g_present.next_present;
      // The vertical-blank routine needs this lock to retire presents during the sleep. The loop
      // then starts over, since the queue may have changed meanwhile.
      pilot_unlock(lock);
      g_display.wait_until(deadline);
      pilot_lock(lock);
      continue;
    }
    break;
  }
  --g_present.waiters;
  pilot_d3d_present_capture();
  const uint64_t time = g_display.now();
  const uint64_t epoch = g_device.display_epoch;
  const uint32_t rate = g_device.refresh_rate;
  // Taken after the waits, so the target is the first tick after the actual submission. Target 0
  // marks an immediate present; a real target is at least 1, so the two cannot be confused.
  const uint64_t target = interval == INTERVAL_IMMEDIATE ? 0 : pilot_display_tick_index(epoch, time, rate);
  if (const title_mod_hooks* hooks = pilot_title_mod_hooks(); hooks && hooks->frame) hooks->frame();

  // The two-buffer arrangement flips the storage of surfaces 1 and 3.
  pilot_d3d_descriptor d;
  pilot_d3d_current_descriptor(&d);
  if (d.arrangement == 2) surfaces_flip_two_buffer();
  const int32_t status = g_draw.present();
  interpolation_start_if_asked();
  if (status < 0) pilot_stop("native presentation was not accepted", uint32_t(status));
  // Reached only once the presentation was accepted, so a refused one does not clear the pending
  // gamma marks.
  for (uint32_t b = 0; b < GAMMA_RAMPS; ++b) st32(dev(DEV_GAMMA_PENDING + 4 * b), 0);
  const uint64_t serial = g_draw.completion_drain();
  const uint32_t swap = ++g_device.swap_count;
  if (pilot_d3d_interpolation_running() && swap % 128 == 0) {
    uint64_t sources = 0, presents = 0;
    uint32_t history = 0, width = 0, height = 0;
    g_draw.interpolation_stats(&sources, &presents, &history, &width, &height);
    std::fprintf(stderr,
                 "[INTERPOLATION PROFILE] guest_swaps=%u sources=%llu host_presents=%llu history=%u output=%ux%u\n",
                 swap, (unsigned long long)sources, (unsigned long long)presents, history, width, height);
  }
  movie_write_at_swap(time, serial);
  // The loop above left at most one entry, so this index is 0 or 1.
  g_queue[g_queued++] = queued_present{serial, target, swap};
  st32(dev(DEV_FLIP_COUNTER), swap);
  const uint64_t now = g_display.now();
  if (target) {
    g_present.pacing_index = target + 1;
    // Based on the time after submission. At rate 60, a present taken at t = 100000 has target 1;
    // if submission ends at 120000 the next swap waits for 166667, but if it ends at 170000 the
    // wait is for tick 2.
    g_present.next_present = pilot_display_next_tick(epoch, now, rate);
  } else {
    g_present.pacing_index = pilot_display_tick_index(epoch, time, rate) - 1;
    g_present.next_present = 0;
  }
  // The first swap takes the pulse for good, until present_reset. With a callback set, it was
  // armed at registration and is not armed twice.
  if (!g_present.pulse_held) {
    g_present.pulse_held = 1;
    if (!g_present.callback) arm_pulse();
  }
  if (event_trace())
    std::fprintf(stderr, "[PRESENT SUBMIT] swap=%u target=%llu serial=%llu time=%llu\n", swap,
                 (unsigned long long)target, (unsigned long long)serial, (unsigned long long)time);
  return swap;
}

// Works out one of three outcomes for the callback: 1 when a present with a due tick retired, 2
// when none did and the tick is the pacing index, otherwise 0. After a swap with target 5 the
// pacing index is 6: tick 5 gives 1 if the GPU is done and 0 if not; an idle tick 6 gives 2 and
// moves the index to 7.
void pilot_d3d_vblank_routine(uint64_t tick) {
  using namespace d3d8;
  pilot_lock(pilot_d3d_device_lock());
  if (!g_device.created) return pilot_unlock(pilot_d3d_device_lock());
  const uint64_t now = g_display.now();
  const uint64_t current = pilot_display_tick_index(g_device.display_epoch, now, g_device.refresh_rate) - 1;
  uint32_t flags = 0;
  // A pulse that arrives late, for a tick older than the current one, retires nothing and leaves
  // the queue to a later pulse.
  if (tick >= current && pilot_d3d_retire_presents(tick) > 0) {
    flags = 1;
  } else if (tick == g_present.pacing_index) {
    g_present.pacing_index = tick + 1;
    flags = 2;
  }
  // Copied under the lock because the call is made after unlocking. Guest code thus runs without
  // the device lock.
  const uint32_t routine = g_present.callback;
  uint32_t data = 0;
  if (routine) {
    data = vblank_data();
    st32(data + VBLANK_TICK, uint32_t(tick));
    st32(data + VBLANK_RETIRED, g_present.last_retired);
    st32(data + VBLANK_FLAGS, flags);
  }
  pilot_unlock(pilot_d3d_device_lock());
  if (routine) vblank_callback(routine, data, tick, flags);
}

// Entered with the device lock held. A blocked vertical-blank wait is a hard stop, not something
// to wait out.
void pilot_display_shutdown() {
  using namespace d3d8;
  pilot_d3d_interpolation_stop();
  pilot_lock(display_lock());
  if (g_vblank_waiters) pilot_stop("device release with active vertical-blank waits", g_vblank_waiters);
  g_device.display_active = 0;
  pilot_unlock(display_lock());
  // Both are set before the device lock is given up below, so a pulse still running finds no
  // callback and a swap or registration in the gap stops.
  g_present.callback = 0;
  g_device.closing = 1;
  // The guest word still tells whether a callback was registered, as g_present.callback has just
  // been cleared.
  if (g_present.pulse_held || ld32(dev(DEV_VBLANK_CALLBACK))) {
    g_display.pulse_arm(g_device.display_epoch, g_device.refresh_rate, nullptr);
    // Called from the pulse's own routine, the wait for idle would wait for itself.
    if (in_interrupt()) pilot_stop("display shutdown from its callback", 0);
    // A running pulse routine takes the device lock, and its guest callback
    // the guest CPU: give both up meanwhile.
    pilot_unlock(pilot_d3d_device_lock());
    const uint32_t token = pilot_sched_before_block();
    g_display.pulse_wait_idle();
    // Taken back in the reverse order of release: guest CPU first, then the device lock.
    pilot_sched_after_block(token);
    pilot_lock(pilot_d3d_device_lock());
  }
  st32(dev(DEV_VBLANK_CALLBACK), 0);
  present_reset();
  movie_close();
}

}  // extern "C"
