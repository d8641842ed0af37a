// Runtime locks and the core's session observation hooks.
//
// Every runtime lock is a host mutex taken through one protocol: while a
// session is recorded or replayed, acquisitions of the one designated
// observed lock (owner lock id 1) are admitted and published through the
// session journal, so a replay re-enacts them in the recorded order. Outside
// a session the protocol is a plain acquire and release.
#pragma once

#include <pthread.h>

#include <cstdint>

extern "C" {

// A runtime lock is a default (non-recursive) host mutex.
using pilot_runtime_lock = pthread_mutex_t;
using pilot_condition = pthread_cond_t;

inline constexpr uint32_t PILOT_OWNER_LOCK_OBSERVED = 1;
inline constexpr uint32_t PILOT_OWNER_LOCK_AUDIO = 2;
inline constexpr uint32_t PILOT_OWNER_LOCK_AUDIO_DISPATCH = 3;
inline constexpr uint32_t PILOT_WAIT_INFINITE = 0xFFFFFFFFu;
inline constexpr uint32_t PILOT_ERROR_TIMEOUT = 1460;

// Designates the observed lock (owner lock id 1); the graphics entry
// dispatcher names the graphics device lock at every entry in a session.
void pilot_set_observed_lock(pilot_runtime_lock* lock);
pilot_runtime_lock* pilot_observed_lock();

void pilot_lock(pilot_runtime_lock* lock);
void pilot_unlock(pilot_runtime_lock* lock);
// Sleeps on the condition with the lock held; 1 when woken, 0 on time-out
// (last error 1460) or failure (other last error). 0xFFFFFFFF = no time-out.
int pilot_condition_wait(pilot_condition* condition, pilot_runtime_lock* lock, uint32_t timeout_ms);

// The calling thread's last error as the runtime locks leave it (the host
// layer's last error where it exists).
uint32_t pilot_core_last_error();
void pilot_core_set_last_error(uint32_t value);

// FNV-1a-64 over bytes, continuing from `state`.
uint64_t pilot_fnv1a64(uint64_t state, const void* data, uint64_t length);

// Digest of the calling thread's guest CPU state (from `session_hash`, which
// is left unchanged).
uint64_t pilot_cpu_state_hash();

// Folds a device input into the thread's session hash (guest thread) or
// verifies it against the journal (tag 14, other threads); no-op off-session.
void pilot_session_observe_device(uint64_t key, const void* data, uint64_t length);

// Per-frame digest of the guest memory map (tag 12), called after Swap.
void pilot_session_observe_memory_map(uint64_t frame);

// Ownership timing (written under the scheduler lock).
void pilot_sched_note_admission();
void pilot_sched_account_ownership(uint32_t actor);
struct pilot_ownership_timing {
  uint64_t first_admission_ns;
  uint64_t last_admission_ns;
  uint64_t guest_ns;
  uint64_t dsp_ns;
  uint64_t device_ns;
};
pilot_ownership_timing pilot_ownership_timing_snapshot();

// Guest interrupt time in 100 ns units (journal tag 1, argument 0).
uint64_t pilot_interrupt_time();

// Signed system-time offset kept by the kernel's time services; read
// atomically by KeQuerySystemTime.
void pilot_system_time_offset_store(int64_t offset);
int64_t pilot_system_time_offset_load();
// System time in 100 ns units since 1601 (journal tag 2), never wrapping.
uint64_t KeQuerySystemTime();
// The saturating sum KeQuerySystemTime applies (exposed for its callers).
uint64_t pilot_system_time_apply_offset(int64_t offset, uint64_t time);

// Monotonic nanoseconds of the performance counter.
uint64_t pilot_perf_counter_ns();

}  // extern "C"
