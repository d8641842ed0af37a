// Guest timers, DPCs and the kernel dispatcher thread: the thread expires
// timers on the millisecond grid, runs queued DPC routines one at a time on
// its own guest stack as the scheduler's interrupt context, and drives the
// display pulse. Also the Ke object initialisation, event and wait ordinals,
// and KeDelayExecutionThread.
#include <atomic>
#include <climits>
#include <cstdio>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/generated/function_table.h"
#include "runtime/kernel/kernel_internal.h"

using namespace kernel;

namespace kernel {
// Set to 1 around a DPC routine or a display pulse callback on the dispatcher thread. Being
// thread-local it reads 0 elsewhere, and KeDelayExecutionThread refuses to block while it is set.
thread_local uint32_t t_in_dpc = 0;
}

namespace {

// Stands for no deadline. The expiry helpers saturate to it instead of wrapping, and the idle
// round leaves a host timer cancelled when its earliest deadline is this value.
constexpr uint64_t k_never = ~0ull;
// One millisecond in the 100 ns units used by the interrupt and system clocks.
constexpr uint64_t k_ms = 10000;

// Host-side record of an armed timer. The table decides when a timer expires; the guest object's
// DueTime and flags are written for the title to see and are not read back.
struct timer_entry {
  uint32_t timer;  // 0 = free
  uint32_t dpc;
  uint32_t period;
  uint64_t due;  // interrupt time (relative) or guest system time (absolute)
  uint32_t absolute;
};
// Guarded by the dispatcher lock. A guest timer holds at most one slot, because arming it again
// reuses the slot found by address.
timer_entry g_timers[PILOT_KERNEL_TIMERS];

struct dpc_entry {
  uint32_t dpc, routine, context, argument1, argument2;
};
// First in, first out: entries 0 to g_dpc_count - 1 are live, and removal shifts the later ones
// down. Guarded by the dispatcher lock.
dpc_entry g_dpcs[PILOT_KERNEL_DPC_QUEUE];
uint32_t g_dpc_count = 0;

// Dispatcher state (dispatcher lock).
uint64_t g_base = 0;
host_handle g_wake = nullptr;
host_handle g_absolute_timer = nullptr;
host_handle g_relative_timer = nullptr;
bool g_started = false;
std::atomic<bool> g_thread_exists{false};

pilot_display_pulse_callback g_pulse = nullptr;
// The last callback armed, and how many times one was: a replayed round may
// run a pulse the recording ran after the pulse was disarmed (see below).
pilot_display_pulse_callback g_pulse_last = nullptr;
uint64_t g_pulse_arms = 0;
uint32_t g_pulse_rate = 0;
uint64_t g_pulse_start = 0;
uint64_t g_pulse_next = 0;
uint64_t g_pulse_next_time = 0;
// True while the pulse callback runs with the dispatcher lock released, so that
// pilot_display_pulse_wait_idle can tell when it has returned.
bool g_pulse_running = false;

host_once g_start_once = HOST_ONCE_INITIALIZER;

std::atomic<pilot_kernel_clock_fn> g_interrupt_clock{nullptr};
std::atomic<pilot_kernel_clock_fn> g_system_clock{nullptr};

uint32_t arg(uint32_t i) { return pilot_kernel_arg(i); }

void check_object(uint32_t address, uint32_t bytes, const char* failure) {
  if (address == 0 || !pilot_kernel_guest_writable(address, bytes)) pilot_stop(failure, address);
}

// Address 0 would match a free slot, so callers pass an address already checked to be nonzero.
int timer_index_locked(uint32_t timer) {
  for (uint32_t i = 0; i < PILOT_KERNEL_TIMERS; ++i)
    if (g_timers[i].timer == timer) return int(i);
  return -1;
}

// Appends a DPC (dispatcher lock held): 1 queued, 0 already queued.
uint32_t queue_dpc_locked(uint32_t dpc, uint32_t argument1, uint32_t argument2) {
  check_object(dpc, DPC_BYTES, "invalid DPC object");
  if (rd16(dpc + DPC_TYPE) != OBJECT_DPC) pilot_stop("invalid DPC object", dpc);
  // A DPC already in the queue keeps the arguments of its first insertion; the new ones are
  // dropped.
  if (rd8(dpc + DPC_INSERTED)) return 0;
  const uint32_t routine = rd32(dpc + DPC_ROUTINE);
  if (!title_function_lookup(routine)) pilot_stop("DPC callback is not generated", routine);
  if (g_dpc_count >= PILOT_KERNEL_DPC_QUEUE) pilot_stop("DPC queue exhausted", dpc);
  // Routine and context are copied now, so a title that rewrites the DPC object before its turn
  // does not change the queued call.
  g_dpcs[g_dpc_count++] = {dpc, routine, rd32(dpc + DPC_CONTEXT), argument1, argument2};
  wr32(dpc + DPC_ARGUMENT1, argument1);
  wr32(dpc + DPC_ARGUMENT2, argument2);
  wr8(dpc + DPC_INSERTED, 1);
  wake_dispatcher_locked();
  return 1;
}

// Guest DueTime of an absolute due time at the given clocks.
uint64_t absolute_guest_due(uint64_t now, uint64_t system, uint64_t due) {
  // With now - g_base = 50000, system = 1000 and due = 21000 the result is 50000 + 20000 = 70000.
  // A due time already past gives the present offset, 50000, since the unsigned subtraction would
  // otherwise wrap.
  return due > system ? (now - g_base) + (due - system) : now - g_base;
}

void arm_host_timer(host_handle timer, int64_t due, const char* failure) {
  if (!host_set_waitable_timer(timer, &due, 0, nullptr, nullptr, 0)) pilot_stop(failure, host_get_last_error());
}

// The dispatcher thread's processor block at 0x72000000.
void build_dispatcher_block() {
  if (!pilot_vm_commit_runtime(PILOT_DISPATCHER_PCR, 0x20000)) pilot_stop("dispatcher allocation failed", 0);
  // The thread id goes through the session journal, so a replay gives the guest block the recorded
  // id and not that of the present host thread.
  const uint32_t tid = uint32_t(pilot_core_session_observe_u64(3, PILOT_ACTOR_DISPATCHER, host_current_thread_id()));
  pilot_guest_write_processor_block({PILOT_DISPATCHER_PCR, PILOT_DISPATCHER_STACK_TOP, 0x72002000u, 0, tid});
  wr8(PILOT_DISPATCHER_PCR + PILOT_PCR_IRQL, 0);
  pilot_guest_ctx.fs_base = PILOT_DISPATCHER_PCR;
}

// The level is kept in two places, the guest's processor block and the host-side context, and both
// must change together.
void set_irql(uint32_t level) {
  wr8(PILOT_DISPATCHER_PCR + PILOT_PCR_IRQL, uint8_t(level));
  pilot_guest_ctx.kernel_irql = level;
}

// Runs one queued DPC, if any is left (dispatcher lock held on entry, released on return).
void run_one_dpc() {
  // The dispatcher lock is not held while entering the interrupt context. Another thread may
  // remove the DPC in that gap, so the count is read again once the lock is back.
  pilot_unlock(&g_dispatcher_lock);
  pilot_sched_run_interrupt();
  pilot_lock(&g_dispatcher_lock);
  if (g_dpc_count == 0) {
    pilot_unlock(&g_dispatcher_lock);
    pilot_sched_release_at_exit();
    return;
  }
  const dpc_entry e = g_dpcs[0];
  for (uint32_t i = 1; i < g_dpc_count; ++i) g_dpcs[i - 1] = g_dpcs[i];
  --g_dpc_count;
  // Cleared before the routine runs, so the routine can queue its own DPC again. The entry was
  // copied out above because its slot may be reused from here on.
  wr8(e.dpc + DPC_INSERTED, 0);
  pilot_unlock(&g_dispatcher_lock);
  title_host_function fn = title_function_lookup(e.routine);
  if (!fn) pilot_stop("DPC callback is not generated", e.routine);
  pilot_guest_context& c = pilot_guest_ctx;
  c.fs_base = PILOT_DISPATCHER_PCR;
  // The frame is 20 bytes: a zero return address and four arguments. The routine pops all of it,
  // so esp must end at PILOT_DISPATCHER_STACK_TOP, which is checked after the call.
  c.esp = PILOT_DISPATCHER_STACK_TOP - 20;
  wr32(c.esp, 0);
  wr32(c.esp + 4, e.dpc);
  wr32(c.esp + 8, e.context);
  wr32(c.esp + 12, e.argument1);
  wr32(c.esp + 16, e.argument2);
  set_irql(2);
  t_in_dpc = 1;
  fn();
  pilot_sched_release_at_exit();
  if (c.esp != PILOT_DISPATCHER_STACK_TOP) pilot_stop("DPC callback stack imbalance", e.routine);
  t_in_dpc = 0;
  set_irql(0);
}

// Runs once. The handles exist before the thread is created, and the routine returns only after
// the thread has built its guest block and set g_started.
int start_routine(host_once*, void*, void**) {
  pilot_lock(&g_dispatcher_lock);
  // Origin of the millisecond grid. Relative and periodic expiries are aligned to it, and guest
  // DueTime values count from it.
  g_base = pilot_kernel_interrupt_now();
  g_wake = host_create_event(nullptr, 0, 0, nullptr);
  g_absolute_timer = host_create_waitable_timer(nullptr, 0, nullptr);
  g_relative_timer = host_create_waitable_timer_ex(nullptr, nullptr, HOST_CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                                   XBOX_TIMER_ALL_ACCESS);
  // A host that rejects the high-resolution flag gets an ordinary timer; any other failure falls
  // through to the stop below.
  if (!g_relative_timer && host_get_last_error() == HOST_ERROR_INVALID_PARAMETER)
    g_relative_timer = host_create_waitable_timer(nullptr, 0, nullptr);
  if (!g_wake || !g_absolute_timer || !g_relative_timer)
    pilot_stop("dispatcher allocation failed", host_get_last_error());
  pilot_unlock(&g_dispatcher_lock);
  uint32_t id = 0;
  host_handle thread = host_create_thread(nullptr, 0, pilot_kernel_dispatcher_thread, nullptr, 0, &id);
  if (!thread) pilot_stop("dispatcher thread creation failed", host_get_last_error());
  // Closing the handle does not end the thread; nothing here joins it.
  CloseHandle(thread);
  pilot_lock(&g_dispatcher_lock);
  // The loop rechecks the flag because a condition wait can return without it being set.
  while (!g_started)
    if (!pilot_condition_wait(&g_dispatcher_condition, &g_dispatcher_lock, PILOT_WAIT_INFINITE))
      pilot_stop("dispatcher startup wait failed", pilot_core_last_error());
  pilot_unlock(&g_dispatcher_lock);
  return 1;
}

}  // namespace

namespace kernel {

void wake_dispatcher_locked() {
  // KeCancelTimer does not start the dispatcher, so this can be reached before the event has been
  // created.
  if (g_wake) host_set_event(g_wake);
}

}  // namespace kernel

extern "C" {

// A null function restores the built-in clock for that time source.
void pilot_kernel_set_clock(pilot_kernel_clock_fn interrupt_time, pilot_kernel_clock_fn system_time) {
  g_interrupt_clock.store(interrupt_time);
  g_system_clock.store(system_time);
}

uint64_t pilot_kernel_interrupt_now() {
  pilot_kernel_clock_fn f = g_interrupt_clock.load(std::memory_order_relaxed);
  return f ? f() : pilot_interrupt_time();
}

uint64_t pilot_kernel_system_time() {
  pilot_kernel_clock_fn f = g_system_clock.load(std::memory_order_relaxed);
  return f ? f() : KeQuerySystemTime();
}

uint64_t pilot_kernel_dispatcher_base() {
  guard g(&g_dispatcher_lock);
  return g_base;
}

uint32_t pilot_kernel_in_dpc() { return t_in_dpc; }

// Rounds now down to the grid, adds the whole milliseconds of the delay and one more. With base 0,
// now 25000 and due -30000 that is 20000 + 30000 + 10000 = 60000. A fraction of a millisecond in
// the delay is dropped.
uint64_t pilot_kernel_grid_relative_expiry(uint64_t now, uint64_t base, int64_t due) {
  const uint64_t offset = (now - base) % k_ms;
  // Negating in unsigned arithmetic gives the right magnitude even for INT64_MIN, where signed
  // negation would overflow. The 128-bit sum then lets a huge delay saturate to k_never.
  const uint64_t magnitude = 0 - static_cast<uint64_t>(due);
  const unsigned __int128 v =
      static_cast<unsigned __int128>(now - offset) + static_cast<unsigned __int128>(magnitude / k_ms) * k_ms + k_ms;
  return v >= k_never ? k_never : static_cast<uint64_t>(v);
}

// Same grid rule as for a relative delay. With base 0, now 25000 and a 16 ms period: 20000 +
// 160000 + 10000 = 190000.
uint64_t pilot_kernel_grid_periodic_expiry(uint64_t now, uint64_t base, uint32_t period_ms) {
  const uint64_t offset = (now - base) % k_ms;
  const unsigned __int128 v =
      static_cast<unsigned __int128>(now - offset) + static_cast<unsigned __int128>(period_ms) * k_ms + k_ms;
  return v >= k_never ? k_never : static_cast<uint64_t>(v);
}

// Computes each pulse from the start instead of adding a rounded interval, so error does not build
// up. At rate 60 pulse 1 is rounded up to start + 166667 and pulse 60 falls exactly on start +
// 10000000. The rate must not be zero.
uint64_t pilot_kernel_pulse_time(uint64_t start, uint32_t rate, uint64_t pulse) {
  const uint64_t whole = pulse / rate, part = pulse % rate;
  const unsigned __int128 v = static_cast<unsigned __int128>(start) +
                              static_cast<unsigned __int128>(whole) * 10000000u + (part * 10000000u + rate - 1) / rate;
  return v >= k_never ? k_never : static_cast<uint64_t>(v);
}

// The first call takes the dispatcher lock itself, so callers invoke this before taking that lock.
void pilot_kernel_start_dispatcher() {
  if (!host_init_once(&g_start_once, start_routine, nullptr, nullptr)) pilot_kernel_dispatcher_init_stop();
}

void pilot_kernel_dispatcher_init_stop() { pilot_stop("dispatcher initialization failed", host_get_last_error()); }

// Event types are numbered below OBJECT_NOTIFICATION_TIMER, so the comparison alone selects the
// object's size. The object starts unsignalled, because the whole of it is zeroed first.
void pilot_kernel_init_dispatcher_object(uint32_t object, uint32_t type) {
  if (pilot_kernel_rwlock_embedded(object)) pilot_stop("read/write lock owns embedded dispatcher object", object);
  const bool timer = type >= OBJECT_NOTIFICATION_TIMER;
  const uint32_t bytes = timer ? TIMER_BYTES : DISPATCHER_BYTES;
  check_object(object, bytes, timer ? "invalid timer object" : "invalid event object");
  pilot_kernel_start_dispatcher();
  guard g(&g_dispatcher_lock);
  // An armed timer still has a table entry that would later write an expiry into the freshly
  // cleared object.
  if (timer_index_locked(object) >= 0) pilot_stop("reinitializing armed timer", object);
  std::memset(gp(object), 0, bytes);
  wr8(object + DISPATCHER_TYPE, uint8_t(type));
  // The header stores its size in 32-bit words, not bytes.
  wr8(object + DISPATCHER_SIZE, uint8_t(bytes / 4));
  // An empty wait list is one whose two links point back at the list head itself.
  wr32(object + DISPATCHER_WAIT_LIST + XBOX_LIST_FLINK, object + DISPATCHER_WAIT_LIST);
  wr32(object + DISPATCHER_WAIT_LIST + XBOX_LIST_BLINK, object + DISPATCHER_WAIT_LIST);
}

// Returns 1 if the timer was already armed, in which case its old due time, period and DPC are
// replaced, and 0 otherwise. Negative due times are relative; zero and positive ones are absolute
// system times.
uint32_t pilot_kernel_set_timer(uint32_t timer, int64_t due, int32_t period, uint32_t dpc) {
  check_object(timer, TIMER_BYTES, "invalid timer arguments");
  pilot_kernel_start_dispatcher();
  guard g(&g_dispatcher_lock);
  const uint8_t type = rd8(timer + DISPATCHER_TYPE);
  if ((type != OBJECT_NOTIFICATION_TIMER && type != OBJECT_SYNCHRONIZATION_TIMER) || period < 0)
    pilot_stop("invalid timer arguments", timer);
  if (dpc) {
    // Checked when arming so that a bad DPC stops in the call that supplied it, not at a later
    // expiry on another thread.
    if (!pilot_kernel_guest_writable(dpc, DPC_BYTES) || rd16(dpc + DPC_TYPE) != OBJECT_DPC ||
        !title_function_lookup(rd32(dpc + DPC_ROUTINE)))
      pilot_stop("invalid timer DPC", dpc);
  }
  int index = timer_index_locked(timer);
  const uint32_t result = index >= 0 ? 1 : 0;
  if (index < 0) {
    // Free slots are taken from the top while pilot_kernel_run_timers scans from the bottom.
    // Starting from an empty table, timers that expire in the same pass are therefore handled
    // latest armed first.
    for (int i = int(PILOT_KERNEL_TIMERS) - 1; i >= 0; --i)
      if (g_timers[i].timer == 0) {
        index = i;
        break;
      }
    if (index < 0) pilot_stop("active timer table exhausted", timer);
  }
  const uint64_t now = pilot_kernel_interrupt_now();
  const uint64_t system = pilot_kernel_system_time();
  timer_entry& e = g_timers[index];
  e.timer = timer;
  e.dpc = dpc;
  e.period = uint32_t(period);
  uint64_t guest_due;
  if (due < 0) {
    e.absolute = 0;
    e.due = pilot_kernel_grid_relative_expiry(now, g_base, due);
    // Subtracting the negative due time adds the delay. At 25000 past the base with due -30000 the
    // guest sees 20000 + 30000 = 50000, one millisecond before the table's own expiry.
    guest_due = ((now - g_base) / k_ms) * k_ms - static_cast<uint64_t>(due);
  } else {
    e.absolute = 1;
    e.due = static_cast<uint64_t>(due);
    guest_due = absolute_guest_due(now, system, e.due);
  }
  wr8(timer + DISPATCHER_ABSOLUTE, uint8_t(e.absolute));
  wr8(timer + DISPATCHER_INSERTED, 1);
  // Arming clears the signal left by an earlier expiry. This must come before the expiry pass
  // below, which may set it again at once.
  wr32(timer + DISPATCHER_SIGNAL_STATE, 0);
  wr64(timer + TIMER_DUE_TIME, guest_due);
  wr32(timer + TIMER_DPC, dpc);
  wr32(timer + TIMER_PERIOD, uint32_t(period));
  // A due time already reached, such as an absolute zero, expires inside this call. The return
  // value was settled earlier and still tells whether the timer had been armed before.
  pilot_kernel_run_timers(now, system);
  pilot_kernel_signal_waiters();
  // The idle dispatcher has its host timers set for the old deadlines and must work them out
  // again.
  wake_dispatcher_locked();
  return result;
}

// Needs the dispatcher lock. It sets signal states and queues DPCs but wakes no waiter; that is
// the separate step pilot_kernel_signal_waiters.
void pilot_kernel_run_timers(uint64_t now, uint64_t system) {
  for (uint32_t i = 0; i < PILOT_KERNEL_TIMERS; ++i) {
    timer_entry& e = g_timers[i];
    if (e.timer == 0) continue;
    if (e.absolute ? system < e.due : now < e.due) continue;
    wr32(e.timer + DISPATCHER_SIGNAL_STATE, 1);
    // The DPC receives the system time of expiry as low and high halves. If it is still queued
    // from an earlier expiry, this one adds no second call.
    if (e.dpc) queue_dpc_locked(e.dpc, uint32_t(system), uint32_t(system >> 32));
    if (e.period) {
      // The next expiry counts from now, not from the missed due time, so a late pass yields one
      // expiry and not a burst. An absolute timer continues on interrupt time after its first
      // expiry.
      e.due = pilot_kernel_grid_periodic_expiry(now, g_base, e.period);
      e.absolute = 0;
      wr64(e.timer + TIMER_DUE_TIME, ((now - g_base) / k_ms + e.period) * k_ms);
      wr8(e.timer + DISPATCHER_ABSOLUTE, 0);
    } else {
      wr8(e.timer + DISPATCHER_INSERTED, 0);
      // Frees the slot, so cancelling a one-shot timer after it expired returns 0.
      e = timer_entry{};
    }
  }
}

// The clock was set (dispatcher lock held): new guest DueTime values of the
// absolute timers, then expiry at the new times.
void pilot_kernel_clock_changed_locked() {
  const uint64_t now = pilot_kernel_interrupt_now();
  const uint64_t system = pilot_kernel_system_time();
  // Only the guest's view is recomputed. The table keeps the absolute due time itself, and
  // relative timers follow interrupt time, so neither needs a change.
  for (timer_entry& e : g_timers)
    if (e.timer && e.absolute) wr64(e.timer + TIMER_DUE_TIME, absolute_guest_due(now, system, e.due));
  pilot_kernel_run_timers(now, system);
}

// Lets any thread expire timers and wake waiters without waiting for the dispatcher's next round.
// DPCs queued here still run on the dispatcher thread.
void pilot_kernel_dispatcher_poll() {
  pilot_kernel_start_dispatcher();
  guard g(&g_dispatcher_lock);
  pilot_kernel_run_timers(pilot_kernel_interrupt_now(), pilot_kernel_system_time());
  pilot_kernel_signal_waiters();
}

uint32_t KeInsertQueueDpc(uint32_t dpc, uint32_t argument1, uint32_t argument2) {
  pilot_kernel_start_dispatcher();
  guard g(&g_dispatcher_lock);
  return queue_dpc_locked(dpc, argument1, argument2);
}

// Returns 1 if the DPC was still queued. One whose routine has begun has already left the queue,
// so this returns 0 and does not wait for it to finish.
uint32_t KeRemoveQueueDpc(uint32_t dpc) {
  check_object(dpc, DPC_BYTES, "invalid DPC object");
  guard g(&g_dispatcher_lock);
  for (uint32_t i = 0; i < g_dpc_count; ++i) {
    if (g_dpcs[i].dpc != dpc) continue;
    for (uint32_t j = i + 1; j < g_dpc_count; ++j) g_dpcs[j - 1] = g_dpcs[j];
    --g_dpc_count;
    wr8(dpc + DPC_INSERTED, 0);
    return 1;
  }
  wr8(dpc + DPC_INSERTED, 0);
  return 0;
}

// Returns 1 if the timer was armed. A DPC that an earlier expiry queued stays queued, and the
// signal state is left as it was.
uint32_t KeCancelTimer(uint32_t timer) {
  check_object(timer, TIMER_BYTES, "invalid timer object");
  guard g(&g_dispatcher_lock);
  const uint8_t type = rd8(timer + DISPATCHER_TYPE);
  if (type != OBJECT_NOTIFICATION_TIMER && type != OBJECT_SYNCHRONIZATION_TIMER)
    pilot_stop("invalid timer object", timer);
  uint32_t armed = 0;
  for (timer_entry& e : g_timers)
    if (e.timer == timer) {
      e = timer_entry{};
      armed = 1;
    }
  wr8(timer + DISPATCHER_INSERTED, 0);
  wake_dispatcher_locked();
  return armed;
}

void pilot_display_pulse_arm(uint64_t start, uint32_t rate, pilot_display_pulse_callback callback) {
  pilot_kernel_start_dispatcher();
  guard g(&g_dispatcher_lock);
  // Disarming does not wait for a callback in progress; pilot_display_pulse_wait_idle does that.
  if (!callback) {
    g_pulse = nullptr;
    wake_dispatcher_locked();
    return;
  }
  const uint64_t now = pilot_kernel_interrupt_now();
  if (rate < 1 || rate > 1000 || start > now) pilot_stop("invalid display pulse clock", rate);
  const unsigned __int128 elapsed = static_cast<unsigned __int128>(rate) * (now - start);
  g_pulse_rate = rate;
  g_pulse_start = start;
  // Picks the first pulse strictly after now. At rate 60 and 500000 units after start, 30000000 /
  // 10000000 = 3, so pulse 4 is next, at start + 666667.
  g_pulse_next = static_cast<uint64_t>(elapsed / 10000000u) + 1;
  g_pulse_next_time = pilot_kernel_pulse_time(start, rate, g_pulse_next);
  g_pulse = callback;
  g_pulse_last = callback;
  ++g_pulse_arms;
  wake_dispatcher_locked();
}

// Must not be called from the pulse callback, which would then wait for its own return.
void pilot_display_pulse_wait_idle() {
  guard g(&g_dispatcher_lock);
  while (g_pulse_running)
    if (!pilot_condition_wait(&g_dispatcher_condition, &g_dispatcher_lock, PILOT_WAIT_INFINITE))
      pilot_stop("display pulse wait failed", pilot_core_last_error());
}

namespace {

// What a dispatcher round does. The choice is journaled, and a replay makes
// the recorded one: the display pulse is armed at the title's first present
// and disarmed at its device release, and those Direct3D entries run without
// the guest CPU, so the schedule does not order them with the dispatcher's
// rounds. Left to the live state, a replayed round could run a pulse the
// recording's did not (or skip one it ran), and the pulse's turn at the device
// lock would then wait for an actor that is itself waiting for that pulse.
constexpr uint32_t TAG_DISPATCHER_ROUND = 18;
enum round_kind : uint64_t { ROUND_IDLE = 0, ROUND_DPC = 1, ROUND_PULSE = 2 };
struct round_choice {
  uint64_t kind;
  uint64_t tick;  // the pulse's tick
};

// How long a replayed round waits for the state its recorded choice needs (a
// queued DPC, an armed pulse) before it is a divergence.
constexpr uint32_t ROUND_STATE_WAIT_MS = 20000;

// With the dispatcher lock held; in a replay the lock is let go while the
// round waits for the recorded state to come about.
round_choice choose_round_locked(uint64_t now) {
  // Queued DPCs come first; a due pulse runs in a round that finds the queue empty.
  round_choice live{ROUND_IDLE, 0};
  if (g_dpc_count != 0)
    live = {ROUND_DPC, 0};
  else if (g_pulse && now >= g_pulse_next_time)
    live = {ROUND_PULSE, g_pulse_next};
  const uint32_t mode = pilot_core_session_mode();
  if (mode == 0) return live;
  // Kind sits in the low two bits and the tick above them. Pulse tick 5 is stored as 5 << 2 | 2 =
  // 22 and read back as 22 & 3 = 2 and 22 >> 2 = 5.
  const uint64_t word = pilot_core_session_observe_u64(TAG_DISPATCHER_ROUND, 0, live.kind | live.tick << 2);
  const round_choice chosen{word & 3, word >> 2};
  // The arm count is observed in recording and replay alike whenever the chosen kind is a pulse,
  // which keeps the journal's order the same in both. The replay then waits until it has armed at
  // least as often.
  const uint64_t arms =
      chosen.kind == ROUND_PULSE ? pilot_core_session_observe_u64(TAG_DISPATCHER_ROUND, 1, g_pulse_arms) : 0;
  if (mode != PILOT_SESSION_MODE_REPLAY) return chosen;
  // Two bits can also hold 3, which is no round kind.
  if (chosen.kind > ROUND_PULSE) pilot_core_session_divergence("dispatcher round kind differs", chosen.kind);
  // A recorded DPC or pulse whose queueing or arming this replay has not
  // reached yet: the title thread doing it runs without the guest CPU, so it
  // gets there while this round holds it.
  for (uint32_t waited = 0;; ++waited) {
    // An idle round needs no state and is ready at once.
    const bool ready = chosen.kind == ROUND_DPC ? g_dpc_count != 0 : chosen.kind != ROUND_PULSE || g_pulse_arms >= arms;
    if (ready) return chosen;
    if (waited >= ROUND_STATE_WAIT_MS)
      pilot_core_session_divergence("dispatcher round could not reach recorded state", chosen.kind);
    // The thread that queues the DPC or arms the pulse needs this lock, so holding it here would
    // keep the awaited state from ever arriving.
    pilot_unlock(&g_dispatcher_lock);
    host_sleep_ms(1);
    pilot_lock(&g_dispatcher_lock);
  }
}

}  // namespace

uintptr_t pilot_kernel_dispatcher_thread(void*) {
  pilot_core_session_set_actor(PILOT_ACTOR_DISPATCHER);
  pilot_guest_context_reset();
  build_dispatcher_block();
  {
    guard g(&g_dispatcher_lock);
    g_started = true;
    g_thread_exists = true;
    pthread_cond_broadcast(&g_dispatcher_condition);
  }
  const bool session = pilot_core_session_mode() != 0;
  for (;;) {
    // In a session every round runs as the asynchronous owner 66, once the
    // scheduler's session gate is open.
    uint32_t token = 0;
    while (session && (token = pilot_sched_async_admit(PILOT_ACTOR_DISPATCHER)) == 0) host_sleep_ms(1);
    // Whichever branch the round takes releases this lock; for a DPC that happens inside
    // run_one_dpc.
    pilot_lock(&g_dispatcher_lock);
    const uint64_t now = pilot_kernel_interrupt_now();
    pilot_kernel_run_timers(now, pilot_kernel_system_time());
    pilot_kernel_signal_waiters();
    const round_choice round = choose_round_locked(now);
    if (round.kind == ROUND_DPC) {
      run_one_dpc();
    } else if (round.kind == ROUND_PULSE) {
      // The recorded pulse may come after this replay disarmed it: the
      // routine it calls then finds the device closed, as it did recorded.
      pilot_display_pulse_callback callback = g_pulse ? g_pulse : g_pulse_last;
      // The tick comes from the round choice and not from g_pulse_next, so a replay passes the
      // recorded number to the callback.
      const uint64_t k = round.tick;
      g_pulse_running = true;
      // Advanced before the lock is released, so an arm made during the callback is not
      // overwritten afterwards. Late pulses are not skipped: if the next time has already passed,
      // a following round runs it.
      g_pulse_next = k + 1;
      g_pulse_next_time = pilot_kernel_pulse_time(g_pulse_start, g_pulse_rate, g_pulse_next);
      pilot_unlock(&g_dispatcher_lock);
      set_irql(2);
      t_in_dpc = 1;
      callback(k);
      t_in_dpc = 0;
      set_irql(0);
      pilot_lock(&g_dispatcher_lock);
      g_pulse_running = false;
      pthread_cond_broadcast(&g_dispatcher_condition);
      pilot_unlock(&g_dispatcher_lock);
    } else {
      // Absolute timers follow the system clock and relative ones the interrupt clock, so the
      // earliest deadline of each is kept apart and armed on its own host timer.
      uint64_t absolute = k_never, relative = k_never;
      for (const timer_entry& e : g_timers) {
        if (!e.timer) continue;
        if (e.absolute)
          absolute = e.due < absolute ? e.due : absolute;
        else
          relative = e.due < relative ? e.due : relative;
      }
      // The pulse is timed on the interrupt clock and so shares the relative host timer.
      if (g_pulse && g_pulse_next_time < relative) relative = g_pulse_next_time;
      if (absolute != k_never) {
        const int64_t due = absolute > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(absolute);
        int64_t host_due = shift_absolute(due);
        if (host_due == 0) host_due = -1;  // already due: fire at once
        arm_host_timer(g_absolute_timer, host_due, "absolute timer arm failed");
      } else {
        host_cancel_waitable_timer(g_absolute_timer);
      }
      if (relative != k_never) {
        // A negative host due time means an interval: now 25000 and a deadline of 60000 arm
        // -35000. A deadline already passed becomes the shortest interval, 1.
        const uint64_t interval = relative > now ? relative - now : 1;
        arm_host_timer(g_relative_timer, -int64_t(interval > uint64_t(INT64_MAX) ? INT64_MAX : interval),
                       "relative timer arm failed");
      } else {
        host_cancel_waitable_timer(g_relative_timer);
      }
      pilot_unlock(&g_dispatcher_lock);
      // Ownership is given up before the thread blocks, or the rest of the session could not run.
      // Zeroing the token keeps the end of the loop from releasing it twice.
      if (token) {
        pilot_sched_async_release(token);
        token = 0;
      }
      host_handle handles[3] = {g_wake, g_absolute_timer, g_relative_timer};
      // Which handle fired does not matter, because the next round reads the clocks and queues
      // afresh. A result above 2 is none of the three handles.
      if (host_wait_for_multiple(3, handles, 0, HOST_INFINITE) > 2)
        pilot_stop("dispatcher wait failed", host_get_last_error());
    }
    if (token && pilot_guest_ctx.sched_async_owner) pilot_sched_async_release(token);
  }
  return 0;
}

void KeDelayExecutionThread(uint32_t ordinal) {
  // Sleeping inside a DPC or pulse callback would stall the dispatcher thread that has to expire
  // the timers.
  if (t_in_dpc) pilot_stop("native blocking wait context unqualified", ordinal);
  const host_sync& s = bound_sync("delay initialization failed");
  const uint32_t mode = arg(0) & 0xFF, alertable = arg(1) & 0xFF, interval = arg(2);
  if (mode > 1 || (alertable && mode == 0)) pilot_stop("native delay APC/mode unqualified", ordinal);
  if (!pilot_kernel_guest_readable(interval, 8)) pilot_stop("native delay interval range unqualified", interval);
  const int64_t value = static_cast<int64_t>(rd64(interval));
  // Zero and negative intervals pass through to the host delay unchanged.
  if (value > 0) pilot_stop("native absolute delay unqualified", interval);
  uint32_t status;
  // An alertable delay with an APC already pending returns its status without sleeping.
  if (alertable && current_pending_apcs() != 0) {
    status = XBOX_STATUS_USER_APC;
  } else {
    status = s.delay(uint8_t(alertable ? 1 : 0), &value);
    // Having no other thread to yield to is reported to the title as plain success.
    if (status == XBOX_STATUS_NO_YIELD_PERFORMED) status = 0;
  }
  pilot_guest_ctx.eax = status;
  pilot_kernel_pop(3);
}

}  // extern "C"

namespace kernel {

// Arguments are read from the guest stack and then popped, and the pop count must equal the
// service's argument words or the title's stack goes out of balance. Services without a result
// leave eax alone.
void ordinal_timer_service(uint32_t ordinal) {
  pilot_guest_context& c = pilot_guest_ctx;
  switch (ordinal) {
    case XBOX_KERNEL_KeCancelTimer:
      c.eax = KeCancelTimer(arg(0));
      pilot_kernel_pop(1);
      return;
    case XBOX_KERNEL_KeInitializeDpc: {
      const uint32_t dpc = arg(0), routine = arg(1), context = arg(2);
      check_object(dpc, DPC_BYTES, "invalid DPC object");
      std::memset(gp(dpc), 0, DPC_BYTES);
      wr16(dpc + DPC_TYPE, OBJECT_DPC);
      // The routine is stored unchecked; it is looked up when the DPC is queued or attached to a
      // timer.
      wr32(dpc + DPC_ROUTINE, routine);
      wr32(dpc + DPC_CONTEXT, context);
      pilot_kernel_pop(3);
      return;
    }
    case XBOX_KERNEL_INITIALISE_EVENT: {
      const uint32_t event = arg(0), type = arg(1), state = arg(2) & 0xFF;
      if (type > OBJECT_SYNCHRONIZATION_EVENT) pilot_stop("invalid event type", type);
      pilot_kernel_init_dispatcher_object(event, type);
      // Initialisation leaves the event unsignalled, so the requested state is set afterwards.
      pilot_kernel_set_event(event, state != 0 ? 1 : 0);
      pilot_kernel_pop(3);
      return;
    }
    case XBOX_KERNEL_KeInitializeTimerEx: {
      const uint32_t timer = arg(0), type = arg(1);
      if (type > OBJECT_SYNCHRONIZATION_TIMER - OBJECT_NOTIFICATION_TIMER) pilot_stop("invalid timer type", type);
      pilot_kernel_init_dispatcher_object(timer, OBJECT_NOTIFICATION_TIMER + type);
      pilot_kernel_pop(2);
      return;
    }
    case XBOX_KERNEL_KeInsertQueueDpc:
      c.eax = KeInsertQueueDpc(arg(0), arg(1), arg(2));
      pilot_kernel_pop(3);
      return;
    case XBOX_KERNEL_KeRemoveQueueDpc:
      c.eax = KeRemoveQueueDpc(arg(0));
      pilot_kernel_pop(1);
      return;
    case XBOX_KERNEL_RESET_EVENT:
      c.eax = uint32_t(pilot_kernel_set_event(arg(0), 0));
      pilot_kernel_pop(1);
      return;
    case XBOX_KERNEL_KeSetEvent:
      if (arg(2) & 0xFF) pilot_stop("KeSetEvent Wait=TRUE requires scheduler handoff", arg(0));
      c.eax = uint32_t(pilot_kernel_set_event(arg(0), 1));
      pilot_kernel_pop(3);
      return;
    case XBOX_KERNEL_KeSetTimer:
    case XBOX_KERNEL_SET_TIMER_WITH_PERIOD: {
      const uint32_t timer = arg(0);
      // The 64-bit due time arrives as low word, then high word: 0xFFFF8AD0 and 0xFFFFFFFF make
      // -30000, a relative 3 ms.
      const int64_t due = static_cast<int64_t>(uint64_t(arg(1)) | (uint64_t(arg(2)) << 32));
      const int32_t period = ordinal == XBOX_KERNEL_SET_TIMER_WITH_PERIOD ? static_cast<int32_t>(arg(3)) : 0;
      // The period takes argument 3 in the extended call, which moves the DPC to argument 4 and
      // makes five words to pop instead of four.
      const uint32_t dpc = ordinal == XBOX_KERNEL_SET_TIMER_WITH_PERIOD ? arg(4) : arg(3);
      c.eax = pilot_kernel_set_timer(timer, due, period, dpc);
      pilot_kernel_pop(ordinal == XBOX_KERNEL_SET_TIMER_WITH_PERIOD ? 5 : 4);
      return;
    }
    case XBOX_KERNEL_WAIT_MULTIPLE_OBJECTS: {
      const uint32_t count = arg(0), array = arg(1), wait_type = arg(2), alertable = arg(5) & 0xFF, timeout = arg(6);
      // A bad count or wait type is returned to the title as a status and does not stop the run.
      // The limit of 64 also bounds the local array below.
      if (count < 1 || count > 64 || wait_type > 1) {
        c.eax = XBOX_STATUS_INVALID_PARAMETER;
      } else {
        if (!pilot_kernel_guest_readable(array, uint64_t(count) * 4)) pilot_stop("invalid wait object array", array);
        uint32_t objects[64];
        for (uint32_t i = 0; i < count; ++i) objects[i] = rd32(array + 4 * i);
        // Wait type 0 is the kernel's WaitAll, so it is turned into a true flag here.
        c.eax = pilot_kernel_wait(objects, count, wait_type == 0, int(alertable), timeout);
      }
      pilot_kernel_pop(8);
      return;
    }
    case XBOX_KERNEL_KeWaitForSingleObject: {
      const uint32_t object = arg(0), alertable = arg(3) & 0xFF, timeout = arg(4);
      c.eax = pilot_kernel_wait(&object, 1, 0, int(alertable), timeout);
      pilot_kernel_pop(5);
      return;
    }
    default:
      pilot_stop(pilot_kernel_import_name(ordinal), ordinal);
  }
}

}  // namespace kernel
