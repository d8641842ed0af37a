// Bounded single-CPU priority scheduler of guest threads.
#include "runtime/core/scheduler.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/session_hooks.h"

namespace {

// Grants the guest CPU to one owner at a time, either a guest thread's slot or, in a session, a
// device actor. All of them share one state record under one lock and sleep on one condition;
// whoever changes owner, slots or waiters then recomputes the running thread's yield word, which
// that thread polls at its yield points. A guest thread registers, enters, gives the CPU up around
// blocking calls, and releases it at exit. In a session each hand-back publishes a turn record,
// and a replay admits whoever the next record names instead of going by priority.
struct slot_record {
  uint32_t used;
  uint32_t blocked;
  uint32_t suspended;
  int32_t priority;
  uint64_t sequence;
  uint32_t yield_request;
};

// The sequence is a ticket for first-come order among device actors while recording. An entry with
// waiting at 0 is free for reuse.
struct async_waiter {
  uint32_t actor;
  uint64_t sequence;
  uint32_t waiting;
};

struct scheduler_state {
  uint32_t enabled = 1;
  // Holds the free mark, the device mark, or a slot number plus one, so slot 0 owns the CPU as 1.
  uint32_t owner = PILOT_SCHED_OWNER_FREE;
  uint64_t slot_sequence = 0;
  slot_record slots[PILOT_SCHED_SLOTS] = {};
  uint64_t admission_time_us = 0;
  async_waiter waiters[PILOT_SCHED_ASYNC_WAITERS] = {};
  uint64_t async_sequence = 0;
  std::atomic<uint32_t> session_started{0};
  uint32_t device_owner_actor = PILOT_ACTOR_NONE;
};

scheduler_state g;
pilot_runtime_lock g_lock = PTHREAD_MUTEX_INITIALIZER;
pilot_condition g_condition = PTHREAD_COND_INITIALIZER;
// Thread id of the lock's holder, 0 for none. It lets a thread ask whether it holds the lock
// itself, which the mutex cannot tell.
std::atomic<long> g_holder{0};
// Advances whenever the guest CPU is left free; waiters spin on it briefly
// before they sleep, so a hand-off does not pay a full host wake-up.
std::atomic<uint64_t> g_free_version{0};
constexpr uint64_t kSpinNs = 50000;
// Set under the lock when the guest CPU was left free; the broadcast follows
// as the lock is let go, so the woken waiters do not run straight into the
// held lock (on one processor each such collision costs two more switches).
bool g_wake_pending = false;

// Used only at yield points while the scheduler is off; with it on, suspension is handled through
// the slots.
pilot_runtime_lock* g_suspend_lock = nullptr;
pilot_condition* g_suspend_condition = nullptr;

thread_local long t_tid = 0;
long my_tid() {
  if (t_tid == 0) t_tid = syscall(SYS_gettid);
  return t_tid;
}

uint64_t now_us() { return pilot_perf_counter_ns() / 1000; }
uint64_t now_ms() { return pilot_perf_counter_ns() / 1000000; }

bool session() { return pilot_session_active != 0; }
bool replay() { return session() && pilot_core_session_mode() == 2; }

// The suspended field is a count, so a thread suspended twice stays out until the count is back at
// 0.
bool eligible(uint32_t s) {
  const slot_record& r = g.slots[s];
  return r.used && !r.blocked && !r.suspended;
}

bool any_async_waiting() {
  for (const async_waiter& w : g.waiters)
    if (w.waiting) return true;
  return false;
}

// Linear scan of the 65 slots: highest priority, then smaller sequence.
uint32_t pick_next() {
  // Kept as slot plus one so that 0 can mean that nobody is eligible.
  uint32_t best = 0;
  for (uint32_t s = 0; s < PILOT_SCHED_SLOTS; ++s) {
    if (!eligible(s)) continue;
    if (best == 0) {
      best = s + 1;
      continue;
    }
    const slot_record& b = g.slots[best - 1];
    const slot_record& r = g.slots[s];
    // With slots 3 and 7 both at priority 8 and sequences 12 and 9, slot 7 has waited longer and
    // the result is 8.
    if (r.priority > b.priority || (r.priority == b.priority && r.sequence < b.sequence)) best = s + 1;
  }
  return best;
}

// Needs the lock, and must follow each change to owner, slots or waiters. It rebuilds the word
// from scratch, so a reason that has gone away also loses its bit.
void update_flags() {
  if (g.owner != PILOT_SCHED_OWNER_FREE && g.owner != PILOT_SCHED_OWNER_DEVICE) {
    const uint32_t o = g.owner - 1;
    uint32_t w = g.slots[o].suspended ? PILOT_YIELD_SUSPENDED : 0;
    // Device actors have no priority of their own; in a session a waiting one counts as higher
    // than the running thread.
    if (session() && any_async_waiting()) w |= PILOT_YIELD_HIGHER;
    for (uint32_t s = 0; s < PILOT_SCHED_SLOTS; ++s) {
      if (s == o || !eligible(s)) continue;
      if (g.slots[s].priority > g.slots[o].priority) w |= PILOT_YIELD_HIGHER;
      if (g.slots[s].priority == g.slots[o].priority) w |= PILOT_YIELD_EQUAL;
    }
    // Atomic because the running thread reads its word without taking the lock.
    __atomic_exchange_n(&g.slots[o].yield_request, w, __ATOMIC_SEQ_CST);
  }
  // Waiters can only be admitted from a free guest CPU, so only then is a
  // wake-up useful; every change that frees the CPU ends here. (Waits are
  // bounded to 1000 ms, so replay time-outs are still seen.)
  if (g.owner == PILOT_SCHED_OWNER_FREE) {
    g_free_version.fetch_add(1, std::memory_order_release);
    g_wake_pending = true;
  }
}

// Condition wait on the scheduler condition with the holder mark kept right.
// A wake-up still owed goes out first: the wait lets the lock go without
// passing through the lock's leave.
int sched_wait(uint32_t timeout_ms) {
  if (g_wake_pending) {
    g_wake_pending = false;
    pthread_cond_broadcast(&g_condition);
  }
  // The mutex is free during the sleep, so the mark goes before it and returns only once the mutex
  // is held again.
  g_holder.store(0);
  const int rc = pilot_condition_wait(&g_condition, &g_lock, timeout_ms);
  g_holder.store(my_tid());
  return rc;
}

// Count and digest come from the calling thread's own context, so a guest turn must be made on the
// thread that ends it. Device releases leave both at 0.
pilot_turn_record make_turn(uint32_t who, uint32_t kind, bool with_state) {
  pilot_turn_record t{who, kind, 0, 0};
  if (with_state) {
    t.count = pilot_guest_ctx.backedge_count;
    t.digest = pilot_cpu_state_hash();
  }
  return t;
}

void publish_turn(uint32_t who, uint32_t kind, bool with_state) {
  const pilot_turn_record t = make_turn(who, kind, with_state);
  pilot_core_session_turn(&t);
}

// Waits for turn progress in 1000 ms steps; in replay, 30 s without progress
// ends through the admission report.
struct progress_clock {
  uint64_t start_ms = now_ms();
  uint64_t turns = pilot_core_session_turn_count();
  bool spun = false;
  // Enters and returns with the lock held. A return promises nothing about the CPU, so callers
  // loop and test their own condition again.
  void wait(const char* failure, const char* report_reason, uint32_t who, uint32_t timeout_ms = 1000) {
    if (!spun && pilot_sched_may_spin()) {
      // One bounded spin per admission: watch for the CPU being freed
      // without the lock, then look again under it.
      spun = true;
      // Read before the lock is let go, so a release at any moment after that shows up as a
      // different version.
      const uint64_t seen = g_free_version.load(std::memory_order_acquire);
      pilot_sched_lock_leave();
      const uint64_t until = pilot_perf_counter_ns() + kSpinNs;
      bool changed = false;
      while (!(changed = g_free_version.load(std::memory_order_acquire) != seen) && pilot_perf_counter_ns() < until)
        __builtin_ia32_pause();
      pilot_sched_lock_enter();
      // Looks again under the lock, since the CPU may have been freed between the end of the spin
      // and this point. Sleeping then would miss a wake-up already sent.
      if (changed || g_free_version.load(std::memory_order_relaxed) != seen) return;
    }
    if (!sched_wait(timeout_ms)) {
      const uint32_t err = pilot_core_last_error();
      // A time-out is normal here and only leads to another look; any other error is fatal.
      if (err != PILOT_ERROR_TIMEOUT) pilot_stop(failure, err);
    }
    const uint64_t now_turns = pilot_core_session_turn_count();
    // Progress by any actor restarts the 30 seconds, so a slow replay that still advances is not
    // reported.
    if (now_turns != turns) {
      turns = now_turns;
      start_ms = now_ms();
    }
    if (replay() && now_ms() - start_ms > 30000) pilot_session_admission_report(report_reason, who);
  }
};

// Called by the owner with the lock held. It returns once the thread owns the CPU again, which may
// be at once if nobody better is waiting.
void yield_now(bool with_turn) {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t slot = c.sched_slot;
  if (with_turn) {
    pilot_sched_account_ownership(slot);
    // Published while the CPU is still owned, so the records stand in the order in which ownership
    // ended.
    publish_turn(slot, PILOT_TURN_YIELD, true);
    c.backedge_limit = PILOT_NO_LIMIT;
  }
  // A fresh sequence puts the thread behind its equals; with the old one it would be picked again
  // before them.
  g.slots[slot].sequence = ++g.slot_sequence;
  g.owner = PILOT_SCHED_OWNER_FREE;
  update_flags();
  pilot_sched_acquire();
}

// Needs the lock and a free CPU. The mark in the thread's context is what the release later
// checks.
void admit_device(uint32_t actor) {
  g.owner = PILOT_SCHED_OWNER_DEVICE;
  pilot_guest_ctx.sched_async_owner = 1;
  g.device_owner_actor = actor;
  pilot_sched_note_admission();
  update_flags();
}

}  // namespace

void pilot_sched_lock_enter() {
  pilot_lock(&g_lock);
  g_holder.store(my_tid());
}

void pilot_sched_lock_leave() {
  // Taken and cleared under the lock, so one thread alone owes this broadcast.
  const bool wake = g_wake_pending;
  g_wake_pending = false;
  g_holder.store(0);
  pilot_unlock(&g_lock);
  if (wake) pthread_cond_broadcast(&g_condition);
}

int pilot_sched_lock_held_by_me() { return g_holder.load() == my_tid(); }

int pilot_sched_lock_enter_timed(uint32_t timeout_ms) {
  timespec deadline;
  // The timed lock takes an absolute time on the realtime clock. Waiting 1500 ms from 10.7 s gives
  // 11 s and 1200000000 ns, carried to 12.2 s.
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += long(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  // Takes the mutex directly, without the admission step of the ordinary lock path, so a caller
  // cannot hang beyond its time limit on the journal.
  if (pthread_mutex_timedlock(&g_lock, &deadline) != 0) return 0;
  g_holder.store(my_tid());
  return 1;
}

void pilot_sched_set_enabled(int enabled) { g.enabled = enabled ? 1 : 0; }
int pilot_sched_enabled() { return int(g.enabled); }

void pilot_sched_configure_from_environment() {
  const char* v = std::getenv("PLOV_PILOT_GUEST_SCHEDULER");
  if (v == nullptr || std::strcmp(v, "1") == 0) {
    g.enabled = 1;
    std::fprintf(stderr, "[SCHEDULER] bounded single-CPU priority scheduler; no timeout overrides\n");
  } else if (std::strcmp(v, "0") == 0) {
    g.enabled = 0;
  } else {
    pilot_stop("invalid guest scheduler selection", 0);
  }
}

void pilot_sched_set_session_started() { g.session_started.store(1); }

void pilot_sched_set_suspension_wait(pilot_runtime_lock* lock, pilot_condition* condition) {
  g_suspend_lock = lock;
  g_suspend_condition = condition;
}

int32_t pilot_sched_priority_of(uint32_t slot, int32_t increment) {
  if (slot == PILOT_SCHED_INTERRUPT_SLOT) return 32;
  // Increment 0 gives 8, -10 is held at 1 and 20 at 15, so no thread reaches the interrupt slot's
  // 32. The wider type keeps extreme increments from overflowing.
  int64_t p = int64_t(increment) + 8;
  if (p < 1) p = 1;
  if (p > 15) p = 15;
  return int32_t(p);
}

void pilot_sched_register_thread(uint32_t slot, uint32_t suspend_count, int32_t increment) {
  if (!g.enabled) return;
  pilot_sched_lock_enter();
  // A slot can be registered again only after its thread's exit has cleared the used mark.
  if (slot >= PILOT_SCHED_SLOTS || g.slots[slot].used) pilot_stop("scheduler duplicate/out-of-range thread", slot);
  slot_record& r = g.slots[slot];
  r.used = 1;
  r.blocked = 0;
  r.suspended = suspend_count;
  r.priority = pilot_sched_priority_of(slot, increment);
  r.sequence = ++g.slot_sequence;
  update_flags();
  pilot_sched_lock_leave();
}

void pilot_sched_set_priority(uint32_t slot, uint32_t suspend_count, int32_t increment) {
  if (slot >= PILOT_SCHED_SLOTS) pilot_stop("scheduler duplicate/out-of-range thread", slot);
  pilot_sched_lock_enter();
  slot_record& r = g.slots[slot];
  // Only a resumed thread moves behind its equals; a plain priority change keeps its place in the
  // order.
  if (r.suspended && suspend_count == 0) r.sequence = ++g.slot_sequence;
  r.suspended = suspend_count;
  r.priority = pilot_sched_priority_of(slot, increment);
  update_flags();
  pilot_sched_lock_leave();
}

// Expects the lock held and returns with it held. The wait inside lets it go, so anything read
// from the shared state before the call may be stale afterwards.
void pilot_sched_acquire() {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t slot = c.sched_slot;
  if (slot >= PILOT_SCHED_SLOTS) pilot_stop("scheduler duplicate/out-of-range thread", slot);
  // Every thread that runs guest code reports a host stack overflow too.
  pilot_fault_thread_altstack();
  progress_clock clock;
  for (;;) {
    if (g.owner == PILOT_SCHED_OWNER_FREE && eligible(slot)) {
      // Records are written when a turn ends, so the next one names both who must run now and the
      // point where that turn stops.
      if (replay()) {
        pilot_turn_record next;
        if (!pilot_core_session_peek_turn(&next))
          pilot_core_session_divergence("recorded CPU/device schedule exhausted", c.backedge_count);
        if (next.slot_or_actor == slot) break;
      } else if (!(session() && any_async_waiting()) && pick_next() == slot + 1) {
        break;
      }
    }
    clock.wait("guest CPU wait failed", "guest could not reach recorded admission", slot);
  }
  // Still under the lock since the test above, so no other thread can have taken the CPU in
  // between.
  g.owner = slot + 1;
  g.admission_time_us = now_us();
  c.sched_quantum_left = PILOT_SCHED_QUANTUM;
  update_flags();
  if (session()) {
    pilot_sched_note_admission();
    pilot_core_session_set_actor(slot);
    if (replay()) {
      pilot_turn_record next;
      // A count below the thread's own means that the recorded stopping point is already behind
      // it.
      if (!pilot_core_session_peek_turn(&next) || next.slot_or_actor != slot || next.count < c.backedge_count)
        pilot_core_session_divergence("guest admission/checkpoint differs", c.backedge_count);
      // If the record says 5000 and the thread stands at 4200, it runs on until its count reaches
      // 5000.
      c.backedge_limit = next.count;
      c.sched_admit_kind = next.kind;
    }
  }
}

void pilot_sched_enter_guest(uint32_t slot) {
  if (!g.enabled) return;
  pilot_guest_context& c = pilot_guest_ctx;
  c.sched_in_guest = 1;
  c.sched_slot = slot;
  // An out-of-range slot borrows slot 0's word only to keep the pointer valid; the acquire below
  // stops on it.
  c.suspend_flag = &g.slots[slot < PILOT_SCHED_SLOTS ? slot : 0].yield_request;
  pilot_sched_lock_enter();
  pilot_sched_acquire();
  pilot_sched_lock_leave();
}

// Returns 1 when the CPU was given up and a reacquire is owed, 0 when there is nothing to undo.
// The interrupt slot keeps the CPU while it blocks.
int pilot_sched_release_for_block() {
  pilot_guest_context& c = pilot_guest_ctx;
  if (!g.enabled || !c.sched_in_guest || c.sched_slot == PILOT_SCHED_INTERRUPT_SLOT) return 0;
  const uint32_t slot = c.sched_slot;
  pilot_sched_lock_enter();
  // A nested block finds the CPU already given up. Returning 0 leaves the reacquire to the outer
  // call.
  if (g.slots[slot].blocked) {
    pilot_sched_lock_leave();
    return 0;
  }
  if (g.owner != slot + 1) pilot_stop("blocking without guest CPU", slot);
  if (session()) {
    pilot_sched_account_ownership(slot);
    publish_turn(slot, PILOT_TURN_BLOCK, true);
    c.backedge_limit = PILOT_NO_LIMIT;
  }
  g.owner = PILOT_SCHED_OWNER_FREE;
  // Set in the same locked section that frees the CPU, so the blocking thread cannot be picked as
  // its own successor.
  g.slots[slot].blocked = 1;
  update_flags();
  pilot_sched_lock_leave();
  return 1;
}

void pilot_sched_reacquire() {
  const uint32_t slot = pilot_guest_ctx.sched_slot;
  pilot_sched_lock_enter();
  // Must be cleared before the acquire, which admits only eligible slots and would otherwise wait
  // for itself.
  g.slots[slot].blocked = 0;
  g.slots[slot].sequence = ++g.slot_sequence;
  update_flags();
  pilot_sched_acquire();
  pilot_sched_lock_leave();
}

// The token says what was given up: 0 nothing, 1 the guest CPU, 2 device ownership. Pass it
// unchanged to the matching call after the block, on the same thread, since both read that
// thread's context.
uint32_t pilot_sched_before_block() {
  if (!session()) return 0;
  if (pilot_guest_ctx.sched_async_owner) {
    pilot_sched_async_release(1);
    return 2;
  }
  return uint32_t(pilot_sched_release_for_block());
}

void pilot_sched_after_block(uint32_t token) {
  if (token == 2)
    pilot_sched_async_admit(pilot_core_session_current_actor());
  else if (token != 0)
    pilot_sched_reacquire();
}

void pilot_guest_yield() {
  pilot_guest_context& c = pilot_guest_ctx;
  if (!g.enabled) {
    // Scheduler off: the yield point only waits out a suspension.
    if (c.thread_index == 0 || c.suspend_flag == nullptr || g_suspend_lock == nullptr) return;
    pilot_lock(g_suspend_lock);
    // The word is tested again after each wake-up, because a wake-up alone does not prove that
    // this thread was resumed.
    while (__atomic_load_n(c.suspend_flag, __ATOMIC_ACQUIRE) != 0) {
      if (!pilot_condition_wait(g_suspend_condition, g_suspend_lock, PILOT_WAIT_INFINITE))
        pilot_stop("guest suspension wait failed", pilot_core_last_error());
    }
    pilot_unlock(g_suspend_lock);
    return;
  }
  if (!c.sched_in_guest) return;
  const uint32_t slot = c.sched_slot;
  if (replay()) {
    // A replayed turn must end exactly on its recorded count. When the record ends in a block or
    // an exit, the thread runs on from here and that call ends the turn.
    if (c.backedge_limit < c.backedge_count)
      pilot_core_session_divergence("guest passed recorded checkpoint", c.backedge_count);
    if (!(c.backedge_count == c.backedge_limit && c.sched_admit_kind == PILOT_TURN_YIELD)) return;
    pilot_sched_lock_enter();
    yield_now(true);
    pilot_sched_lock_leave();
    return;
  }
  // A stale value only puts the decision off to a later yield point, and what is seen here is
  // checked again under the lock.
  const uint32_t w = __atomic_load_n(&g.slots[slot].yield_request, __ATOMIC_RELAXED);
  if (w == 0) return;
  if ((w & (PILOT_YIELD_HIGHER | PILOT_YIELD_SUSPENDED)) == 0) {
    // With only equals waiting, the quantum spares most yield points the lock and the clock
    // reading.
    if (--c.sched_quantum_left != 0) return;
  }
  c.sched_quantum_left = PILOT_SCHED_QUANTUM;
  pilot_sched_lock_enter();
  if (g.owner != slot + 1) pilot_stop("guest executed without CPU ownership", slot);
  // The running thread is still eligible and may be the pick itself; the strict priority
  // comparison below then keeps it running.
  const uint32_t best = pick_next();
  const bool in_session = session();
  if (in_session && (any_async_waiting() || g.slots[slot].suspended)) {
    yield_now(true);
  } else if (!in_session && g.slots[slot].suspended) {
    yield_now(false);
  } else if (best != 0 && g.slots[best - 1].priority > g.slots[slot].priority) {
    yield_now(in_session);
  } else if ((w & PILOT_YIELD_EQUAL) && now_us() - g.admission_time_us > PILOT_SCHED_EQUAL_SLICE_US - 1) {
    // The test above is already met at exactly PILOT_SCHED_EQUAL_SLICE_US microseconds.
    yield_now(in_session);
  } else {
    // Nobody had a better claim, so the word is rebuilt; an outdated bit would otherwise bring the
    // thread back to the lock too often.
    update_flags();
  }
  pilot_sched_lock_leave();
}

uint32_t pilot_sched_async_admit(uint32_t actor) { return pilot_sched_async_admit_bounded(actor, 0); }

// Returns 1 when the caller owns the CPU and owes a release, 0 when it owns nothing. A limit of 0
// waits without end.
uint32_t pilot_sched_async_admit_bounded(uint32_t actor, uint32_t give_up_ms) {
  if (!session() || !g.session_started.load()) return 0;
  pilot_guest_context& c = pilot_guest_ctx;
  if (c.sched_async_owner) pilot_stop("recursive asynchronous session owner", actor);
  pilot_sched_lock_enter();
  // A guest thread may act as a device only while its slot is blocked; otherwise it could wait for
  // a CPU that it holds itself.
  if (c.sched_in_guest && c.sched_slot < PILOT_SCHED_SLOTS && !g.slots[c.sched_slot].blocked)
    pilot_stop("device publication entered from guest CPU owner", actor);
  async_waiter* mine = nullptr;
  for (async_waiter& w : g.waiters) {
    if (!w.waiting) {
      mine = &w;
      break;
    }
  }
  if (mine == nullptr) pilot_stop("asynchronous session wait capacity", actor);
  mine->waiting = 1;
  mine->actor = actor;
  mine->sequence = ++g.async_sequence;
  // Raises the higher bit in the running guest's word, so that the guest gives way at a coming
  // yield point.
  update_flags();
  progress_clock clock;
  const uint64_t give_up_at = give_up_ms ? now_ms() + give_up_ms : 0;
  for (;;) {
    if (g.owner == PILOT_SCHED_OWNER_FREE) {
      if (replay()) {
        pilot_turn_record next;
        if (!pilot_core_session_peek_turn(&next))
          pilot_core_session_divergence("recorded CPU/device schedule exhausted", c.backedge_count);
        // A replay ignores arrival order, since the next record alone decides which waiter goes.
        if (next.slot_or_actor == actor) break;
      } else {
        bool earlier = false;
        for (const async_waiter& w : g.waiters)
          if (w.waiting && &w != mine && w.sequence < mine->sequence) earlier = true;
        if (!earlier) break;
      }
    }
    // A bounded waiter gives up only when the CPU is not its own now: one
    // woken late by the hand-over that makes its turn still takes it.
    const uint64_t now = now_ms();
    if (give_up_at && now >= give_up_at) {
      mine->waiting = 0;
      // Withdraws the request from the running guest's word, which would otherwise make it yield
      // for nobody.
      update_flags();
      pilot_sched_lock_leave();
      return 0;
    }
    // With 250 ms left the wait lasts 250 ms instead of the usual 1000, so the limit is not
    // overrun by a full step.
    clock.wait("asynchronous session admission wait failed", "asynchronous owner could not reach recorded admission",
               actor, give_up_at && give_up_at - now < 1000 ? uint32_t(give_up_at - now) : 1000);
  }
  mine->waiting = 0;
  admit_device(actor);
  pilot_sched_lock_leave();
  return 1;
}

void pilot_sched_async_release(uint32_t token) {
  // Token 0 is what a refused admission returned, so callers can pass their result on without a
  // test.
  if (token == 0) return;
  pilot_guest_context& c = pilot_guest_ctx;
  pilot_sched_lock_enter();
  const uint32_t actor = pilot_core_session_current_actor();
  if (!c.sched_async_owner || g.owner != PILOT_SCHED_OWNER_DEVICE)
    pilot_stop("asynchronous session ownership mismatch", actor);
  pilot_sched_account_ownership(actor);
  // Accounting and the record come before the CPU is freed; afterwards the next owner could
  // publish ahead of this turn.
  publish_turn(actor, PILOT_TURN_ASYNC_RELEASE, false);
  c.sched_async_owner = 0;
  g.owner = PILOT_SCHED_OWNER_FREE;
  g.device_owner_actor = PILOT_ACTOR_NONE;
  update_flags();
  pilot_sched_lock_leave();
}

uint32_t pilot_sched_try_admit_presentation(uint32_t actor) {
  if (!session() || !g.session_started.load()) return 0;
  pilot_guest_context& c = pilot_guest_ctx;
  if (c.sched_in_guest || c.sched_async_owner) pilot_stop("recursive presentation session owner", actor);
  pilot_sched_lock_enter();
  // Does not queue: a busy CPU, or in a replay a turn recorded for someone else, gives 0 at once.
  if (g.owner != PILOT_SCHED_OWNER_FREE) {
    pilot_sched_lock_leave();
    return 0;
  }
  if (replay()) {
    pilot_turn_record next;
    if (!pilot_core_session_peek_turn(&next))
      pilot_core_session_divergence("recorded CPU/device schedule exhausted", c.backedge_count);
    if (next.slot_or_actor != actor) {
      pilot_sched_lock_leave();
      return 0;
    }
  }
  admit_device(actor);
  pilot_sched_lock_leave();
  return 1;
}

void pilot_sched_run_interrupt() {
  if (!g.enabled) return;
  pilot_guest_context& c = pilot_guest_ctx;
  // The interrupt slot needs the CPU that this thread holds as a device, so it is handed back
  // first. The mark makes the exit path take it again.
  if (c.sched_async_owner) {
    pilot_sched_async_release(1);
    c.sched_async_released = 1;
  }
  if (c.sched_in_guest) pilot_stop("recursive guest interrupt execution unqualified", c.sched_slot);
  // Registered anew for each run, which works because the exit path clears the slot's used mark.
  pilot_sched_register_thread(PILOT_SCHED_INTERRUPT_SLOT, 0, 0);
  pilot_sched_enter_guest(PILOT_SCHED_INTERRUPT_SLOT);
}

void pilot_sched_release_at_exit() {
  pilot_guest_context& c = pilot_guest_ctx;
  if (!g.enabled || !c.sched_in_guest) return;
  const uint32_t slot = c.sched_slot;
  pilot_sched_lock_enter();
  if (session()) {
    pilot_sched_account_ownership(slot);
    publish_turn(slot, PILOT_TURN_EXIT, true);
    c.backedge_limit = PILOT_NO_LIMIT;
  }
  g.slots[slot].used = 0;
  // A thread that exits while blocked no longer owns the CPU, and another owner must not be
  // cleared.
  if (g.owner == slot + 1) g.owner = PILOT_SCHED_OWNER_FREE;
  update_flags();
  pilot_sched_lock_leave();
  c.sched_in_guest = 0;
  c.suspend_flag = nullptr;
  if (c.sched_async_released) {
    c.sched_async_released = 0;
    // The acquire had made the interrupt slot the current actor; the dispatcher is restored before
    // it queues as a device again.
    pilot_core_session_set_actor(PILOT_ACTOR_DISPATCHER);
    pilot_sched_async_admit(PILOT_ACTOR_DISPATCHER);
  }
}

void pilot_guest_cpu_affinity_stop() { pilot_stop("guest CPU affinity failed", host_get_last_error()); }

namespace {
pilot_guest_cpu_pin g_pin = {};
// -1 until decided, then 0 or 1.
std::atomic<int> g_may_spin{-1};

int decide_spin() {
  uint64_t process_mask = 0, system_mask = 0;
  // An unreadable affinity counts as one processor: sleeping at once is
  // never wrong, only slower where a spin would have helped.
  if (!host_get_process_affinity(HOST_CURRENT_PROCESS, &process_mask, &system_mask)) process_mask = 1;
  const int may = pilot_sched_spin_rule(process_mask, &g_pin);
  g_may_spin.store(may, std::memory_order_relaxed);
  return may;
}
}  // namespace

int pilot_sched_spin_rule(uint64_t process_mask, const pilot_guest_cpu_pin* pin) {
  // Spinning pays only where another processor can run the thread that frees the CPU. Mask 1111
  // pinned to 0100 leaves one processor and gives 0; unpinned it gives 1.
  const uint64_t open = pin && pin->pinned ? process_mask & pin->affinity.mask : process_mask;
  return __builtin_popcountll(open) > 1 ? 1 : 0;
}

int pilot_sched_may_spin() {
  const int may = g_may_spin.load(std::memory_order_relaxed);
  return may >= 0 ? may : decide_spin();
}

void pilot_guest_cpu_pin_set(const host_group_affinity* affinity) {
  g_pin.affinity = affinity ? *affinity : host_group_affinity{};
  g_pin.pinned = affinity ? 1 : 0;
  // A cached answer may rest on the previous pin, so it is worked out again at once.
  decide_spin();
}

const pilot_guest_cpu_pin* pilot_guest_cpu_pin_state() { return &g_pin; }

void pilot_guest_cpu_pin_apply() {
  if (!g_pin.pinned) return;
  host_group_affinity previous{};
  if (!host_set_thread_group_affinity(host_current_thread(), &g_pin.affinity, &previous))
    pilot_guest_cpu_affinity_stop();
}

uint32_t pilot_sched_owner() { return g.owner; }
uint32_t pilot_sched_device_owner_actor() { return g.device_owner_actor; }

pilot_sched_slot_view pilot_sched_slot(uint32_t slot) {
  if (slot >= PILOT_SCHED_SLOTS) return {};
  const slot_record& r = g.slots[slot];
  return {r.used, r.blocked, r.suspended, r.priority, r.sequence, __atomic_load_n(&r.yield_request, __ATOMIC_RELAXED)};
}

uint32_t* pilot_sched_yield_word(uint32_t slot) {
  return slot < PILOT_SCHED_SLOTS ? &g.slots[slot].yield_request : nullptr;
}

uint32_t pilot_sched_async_waiting() {
  uint32_t n = 0;
  for (const async_waiter& w : g.waiters) n += w.waiting != 0;
  return n;
}

void pilot_sched_report_async_waiters() {
  for (const async_waiter& w : g.waiters)
    if (w.waiting) std::fprintf(stderr, "[SESSION REPLAY DEVICE] actor=%u waiting=1\n", w.actor);
}

void pilot_sched_reset_for_tests() {
  pilot_sched_lock_enter();
  const uint32_t enabled = g.enabled;
  g.owner = PILOT_SCHED_OWNER_FREE;
  g.slot_sequence = 0;
  std::memset(g.slots, 0, sizeof g.slots);
  g.admission_time_us = 0;
  std::memset(g.waiters, 0, sizeof g.waiters);
  g.async_sequence = 0;
  g.session_started.store(0);
  g.device_owner_actor = PILOT_ACTOR_NONE;
  g.enabled = enabled;
  // Forces a new look at the affinity and the pin on next use.
  g_may_spin.store(-1, std::memory_order_relaxed);
  pilot_sched_lock_leave();
}

void pilot_session_admission_report(const char* reason, uint32_t waiting) {
  pilot_turn_record next{};
  // With no turn left in the journal the report prints zeros for the expected one.
  if (!pilot_core_session_peek_turn(&next)) next = pilot_turn_record{};
  std::fprintf(
      stderr, "[SESSION REPLAY ADMISSION] waiting=%u current_owner=%u expected_actor=%u boundary=%u checkpoint=%llu\n",
      waiting, pilot_sched_owner(), next.slot_or_actor, next.kind, static_cast<unsigned long long>(next.count));
  std::fprintf(stderr, "[SESSION REPLAY DEVICE OWNER] actor=%u\n", pilot_sched_device_owner_actor());
  pilot_core_session_dump_activity();
  for (uint32_t s = 0; s < PILOT_SCHED_SLOTS; ++s) {
    // The wait loop gets here holding the scheduler lock, which is not recursive, so the report
    // uses only readers that do not take it.
    const pilot_sched_slot_view v = pilot_sched_slot(s);
    if (!v.used) continue;
    std::fprintf(stderr, "[SESSION REPLAY THREAD] actor=%u blocked=%u suspended=%u priority=%d\n", s, v.blocked,
                 v.suspended, v.priority);
  }
  pilot_sched_report_async_waiters();
  pilot_core_session_divergence(reason, waiting);
}
