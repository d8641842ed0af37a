// Guest CPU scheduler: one guest-CPU ownership token shared by the registered
// guest threads (slots 0..63) and the interrupt context (slot 64) under a
// bounded priority policy; in a session every ownership period ends with a
// turn record and replay admits threads in the recorded order.
#pragma once

#include <cstdint>

#include "runtime/core/host/host_platform.h"
#include "runtime/core/runtime_locks.h"

extern "C" {

inline constexpr uint32_t PILOT_SCHED_SLOTS = 65;
inline constexpr uint32_t PILOT_SCHED_INTERRUPT_SLOT = 64;
inline constexpr uint32_t PILOT_SCHED_QUANTUM = 256;
inline constexpr uint64_t PILOT_SCHED_EQUAL_SLICE_US = 2000;
inline constexpr uint32_t PILOT_SCHED_ASYNC_WAITERS = 256;
inline constexpr uint32_t PILOT_SCHED_OWNER_FREE = 0;
inline constexpr uint32_t PILOT_SCHED_OWNER_DEVICE = 0xFFFFFFFFu;

// Yield-request word flags.
inline constexpr uint32_t PILOT_YIELD_HIGHER = 1;
inline constexpr uint32_t PILOT_YIELD_EQUAL = 2;
inline constexpr uint32_t PILOT_YIELD_SUSPENDED = 4;

// Switch, set once by start-up before any thread registers (on by default).
void pilot_sched_set_enabled(int enabled);
int pilot_sched_enabled();
// Reads PLOV_PILOT_GUEST_SCHEDULER: unset or "1" on (prints the scheduler
// line), "0" off, anything else stops "invalid guest scheduler selection".
void pilot_sched_configure_from_environment();
// Set to 1 by start-up right after it published the start turn.
void pilot_sched_set_session_started();

// The scheduler lock (a runtime lock, taken with the lock protocol). Callers
// outside the scheduler (the GPU completion wait) take it only through these,
// so a stop raised while it is held knows not to take it again.
void pilot_sched_lock_enter();
void pilot_sched_lock_leave();
// True when the calling thread holds the scheduler lock.
int pilot_sched_lock_held_by_me();
// Timed acquire for the stop path: 1 when taken within `timeout_ms`.
int pilot_sched_lock_enter_timed(uint32_t timeout_ms);

void pilot_sched_register_thread(uint32_t slot, uint32_t suspend_count, int32_t priority_increment);
void pilot_sched_set_priority(uint32_t slot, uint32_t suspend_count, int32_t priority_increment);
// Caller holds the scheduler lock and has set `sched_slot`; returns admitted
// (lock still held).
void pilot_sched_acquire();
int pilot_sched_release_for_block();
void pilot_sched_reacquire();
uint32_t pilot_sched_before_block();
void pilot_sched_after_block(uint32_t token);
// The yield point called from safepoints.
void pilot_guest_yield();
uint32_t pilot_sched_async_admit(uint32_t actor);
// The same, giving up (result 0, no ownership) after `give_up_ms` without
// admission (0 = never give up); the stop path uses it so that a stop never
// waits forever for a guest CPU that is not released.
uint32_t pilot_sched_async_admit_bounded(uint32_t actor, uint32_t give_up_ms);
void pilot_sched_async_release(uint32_t token);
uint32_t pilot_sched_try_admit_presentation(uint32_t actor);
void pilot_sched_run_interrupt();
void pilot_sched_release_at_exit();
[[noreturn]] void pilot_guest_cpu_affinity_stop();

// The guest CPU pin of the threads that run guest code (pinned = 0: none).
// Start-up sets it once, before the first guest thread runs; the bootstrap
// thread and every created title thread apply it to themselves, while the
// runtime's other threads stay unrestricted.
struct pilot_guest_cpu_pin {
  uint32_t pinned;
  host_group_affinity affinity;
};
// Sets the pin (null: no pin).
void pilot_guest_cpu_pin_set(const host_group_affinity* affinity);
const pilot_guest_cpu_pin* pilot_guest_cpu_pin_state();
// Applies the pin to the calling thread; stops through the affinity stop on
// failure. Nothing when not pinned.
void pilot_guest_cpu_pin_apply();

// Whether a waiter may watch briefly for its waker before it sleeps (the
// scheduler's admission waits, the kernel's Ke waits). Watching only helps
// when another host processor can run the waker meanwhile; on one processor
// it holds off the very thread it waits for. Decided from the process's
// affinity and the guest CPU pin at the first call and again whenever the
// pin is set; afterwards a single load.
int pilot_sched_may_spin();
// The rule: more than one processor of `process_mask` is open to guest
// threads (all of them without a pin, those of the pin's mask with one).
int pilot_sched_spin_rule(uint64_t process_mask, const pilot_guest_cpu_pin* pin);

// Becomes a guest thread of `slot` on the calling thread: sets
// `sched_in_guest`, `sched_slot`, `suspend_flag` and acquires under the lock
// (the steps start-up and the kernel's thread entry perform after
// registration). Nothing when the scheduler is off.
void pilot_sched_enter_guest(uint32_t slot);

// Scheduler-off suspension support: the kernel's thread table lock and
// condition and a reader of the thread's suspend count, used by the yield
// point while the count is non-zero.
void pilot_sched_set_suspension_wait(pilot_runtime_lock* lock, pilot_condition* condition);

// Priority of a slot from the kernel's priority increment.
int32_t pilot_sched_priority_of(uint32_t slot, int32_t priority_increment);

// Inspection (tests, the admission report).
struct pilot_sched_slot_view {
  uint32_t used;
  uint32_t blocked;
  uint32_t suspended;
  int32_t priority;
  uint64_t sequence;
  uint32_t yield_request;
};
uint32_t pilot_sched_owner();
uint32_t pilot_sched_device_owner_actor();
pilot_sched_slot_view pilot_sched_slot(uint32_t slot);
// Address of a slot's yield-request word.
uint32_t* pilot_sched_yield_word(uint32_t slot);
// Number of asynchronous waiters currently waiting.
uint32_t pilot_sched_async_waiting();
// Prints "[SESSION REPLAY DEVICE] actor=%u waiting=1" per waiting waiter.
void pilot_sched_report_async_waiters();

// Prints the replay admission report (the expected turn, the device owner,
// every registered slot, the waiting asynchronous owners) and ends through
// the divergence exit.
[[noreturn]] void pilot_session_admission_report(const char* reason, uint32_t waiting);

// Puts the scheduler back to its initial state (tests only; no thread may be
// registered); the spin decision is taken again at its next use.
void pilot_sched_reset_for_tests();

}  // extern "C"

// Safepoint as generated code writes it (loop headers).
inline void pilot_safepoint();
#include "runtime/core/guest_context.h"
inline void pilot_safepoint() {
  if (pilot_session_active) {
    if (++pilot_guest_ctx.backedge_count >= pilot_guest_ctx.backedge_limit) {
      pilot_guest_yield();
      return;
    }
  }
  const uint32_t* w = pilot_guest_ctx.suspend_flag;
  if (w && __atomic_load_n(w, __ATOMIC_RELAXED)) pilot_guest_yield();
}
