// Private declarations shared by the kernel services' sources.
//
// Lock order (a lock may be taken while holding only the locks above it):
//   1. read/write lock table lock
//   2. thread-table lock
//   3. dispatcher lock (guest dispatcher objects, wait list, DPC queue, timers)
//   4. waitable registry lock, absolute-wait count lock, critical section
//      table lock, shutdown list lock (leaves: nothing is taken inside them)
//   5. the scheduler lock (taken by the scheduler's own entries: a thread's
//      registration and priority changes happen under the thread-table lock)
//   6. the VM lock (the host layer's virtual-memory lock, taken inside every
//      commit and decommit)
// The thread-table lock comes before the VM lock: a thread's region is
// committed and decommitted with the thread-table lock held.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/kernel/kernel.h"
#include "runtime/kernel/kernel_records.h"
#include "xbox/nt_objects.h"
#include "xbox/nt_status.h"

namespace kernel {

inline constexpr uint32_t PS_THREAD_OBJECT_TYPE = 0xE7005000u;

// Guest memory access for the services (checked by the caller).
inline uint8_t* gp(uint32_t address) { return pilot_guest_ptr(address); }
inline uint32_t rd32(uint32_t a) {
  uint32_t v;
  std::memcpy(&v, gp(a), 4);
  return v;
}
inline void wr32(uint32_t a, uint32_t v) { std::memcpy(gp(a), &v, 4); }
inline uint16_t rd16(uint32_t a) {
  uint16_t v;
  std::memcpy(&v, gp(a), 2);
  return v;
}
inline void wr16(uint32_t a, uint16_t v) { std::memcpy(gp(a), &v, 2); }
inline uint8_t rd8(uint32_t a) { return *gp(a); }
inline void wr8(uint32_t a, uint8_t v) { *gp(a) = v; }
inline uint64_t rd64(uint32_t a) {
  uint64_t v;
  std::memcpy(&v, gp(a), 8);
  return v;
}
inline void wr64(uint32_t a, uint64_t v) { std::memcpy(gp(a), &v, 8); }

// A scoped runtime lock.
struct guard {
  pilot_runtime_lock* lock;
  explicit guard(pilot_runtime_lock* l) : lock(l) { pilot_lock(lock); }
  ~guard() { pilot_unlock(lock); }
  guard(const guard&) = delete;
  guard& operator=(const guard&) = delete;
};

// Locks (see the order above).
extern pilot_runtime_lock g_dispatcher_lock;
extern pilot_runtime_lock g_thread_lock;
extern pilot_condition g_thread_condition;
extern pilot_condition g_dispatcher_condition;

// Per-thread kernel state.
extern thread_local uint32_t t_in_dpc;

// Kernel thread record.
struct thread_record {
  host_handle handle_reference;
  host_handle object_reference;
  host_handle execution_reference;
  uint32_t start_routine;
  uint32_t start_context1;
  uint32_t start_context2;
  uint32_t tls_size;
  uint32_t stack_size;
  uint32_t extension_size;
  uint32_t observed_id;
  uint32_t host_id;
  uint32_t thread_object;
  uint32_t object_references;
  uint32_t handle;
  int32_t base_priority;
  uint32_t suspend_count;
  uint32_t exited;
  uint32_t retired;
  // File APC FIFO and its pending count (thread-table lock).
  pilot_file_apc_record* apc_head;
  pilot_file_apc_record* apc_tail;
  uint32_t apc_pending;
};
extern thread_record g_threads[PILOT_KERNEL_THREAD_SLOTS];
extern uint32_t g_thread_count;

// Thread handle lookup under the thread-table lock; 0 when none.
uint32_t thread_slot_of_handle_locked(uint32_t handle);
// Host duplicate of a waitable thread handle's execution reference.
host_handle thread_wait_reference(uint32_t handle, uint32_t* status);
// The calling thread's created-thread slot (0 for the bootstrap thread).
uint32_t current_thread_slot();
// Pending file APCs of the calling thread.
uint32_t current_pending_apcs();

// The file services' waitable object of a file handle (null until installed).
extern pilot_kernel_file_wait_object g_file_wait;

// Services the ordinal table points at.
void ordinal_thread_service(uint32_t ordinal);
void ordinal_timer_service(uint32_t ordinal);
void ordinal_time_service(uint32_t ordinal);
void ordinal_hash_service(uint32_t ordinal);
void ordinal_memory_statistics(uint32_t ordinal);

// Host NT synchronisation services bound from the "ntdll.dll" resolver.
struct host_sync {
  uint32_t (*create_event)(host_handle*, uint32_t, const void*, uint32_t, uint32_t);
  uint32_t (*set_event)(host_handle, int32_t*);
  uint32_t (*reset_event)(host_handle, int32_t*);
  uint32_t (*query_event)(host_handle, uint32_t, void*, uint32_t, uint32_t*);
  uint32_t (*wait_single)(host_handle, uint8_t, const int64_t*);
  uint32_t (*wait_multiple)(uint32_t, const host_handle*, uint32_t, uint8_t, const int64_t*);
  uint32_t (*signal_and_wait)(host_handle, host_handle, uint8_t, const int64_t*);
  uint32_t (*delay)(uint8_t, const int64_t*);
  uint32_t (*create_mutant)(host_handle*, uint32_t, const void*, uint8_t);
  uint32_t (*release_mutant)(host_handle, int32_t*);
  uint32_t (*query_mutant)(host_handle, uint32_t, void*, uint32_t, uint32_t*);
};
// Binds once; stops with `failure` naming the caller's service when binding fails.
const host_sync& bound_sync(const char* failure);

// Dispatcher lock held: wakes the dispatcher thread when it exists.
void wake_dispatcher_locked();
// Adds an absolute-timeout NT wait around the host call (shifts the due time).
int64_t shift_absolute(int64_t due);
void absolute_wait_begin();
// Closes the calling thread's cached wait event (thread exit).
void release_thread_wait_event();
void absolute_wait_end();

// The console's thread object of the calling thread (current-thread field of
// its processor block).
inline uint32_t current_thread_object() {
  const uint32_t fs = pilot_guest_ctx.fs_base;
  return fs ? rd32(fs + PILOT_PCR_CURRENT_THREAD) : 0;
}

}  // namespace kernel
