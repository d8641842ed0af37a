// Guest threads: creation with a 1 MiB guest region per slot, the host thread
// entry that builds the console's thread environment, exit clean-up and
// retirement, and the thread-related exports.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/generated/function_table.h"
#include "runtime/kernel/kernel_internal.h"

using namespace kernel;

namespace kernel {

// Guards the table, its count and g_serial. pilot_kernel_thread_retire takes it itself, so callers
// must release it before they retire a slot.
pilot_runtime_lock g_thread_lock = PTHREAD_MUTEX_INITIALIZER;
// Broadcast when a thread ends and when a suspend count falls back to 0.
pilot_condition g_thread_condition = PTHREAD_COND_INITIALIZER;
// Slot 0 stays unused, because 0 stands for no title thread. A slot is free while its
// thread_object is 0.
thread_record g_threads[PILOT_KERNEL_THREAD_SLOTS];
// The highest slot ever used, not the number of threads. Retiring a thread does not lower it.
uint32_t g_thread_count = 0;

}  // namespace kernel

namespace {

// Goes into each new handle, so a reused slot gets a different handle and stale ones stop
// matching.
uint32_t g_serial = 0;
// Slot of the created thread running on this host thread (0 elsewhere).
thread_local uint32_t t_slot = 0;
// Atomic because thread creation and start-up read these two values without the table lock.
std::atomic<uint32_t> g_default_stack{0};
std::atomic<uint32_t> g_tls_directory{0};

// Each slot owns a fixed range: the processor block at its start, the thread object at 0x1000, and
// the stack with the TLS block ending at its top.
uint32_t region_of(uint32_t slot) { return PILOT_THREAD_REGION_BASE + slot * PILOT_THREAD_REGION_BYTES; }

uint32_t arg(uint32_t i) { return pilot_kernel_arg(i); }

bool decommit_region(uint32_t slot) {
  return pilot_vm_decommit_runtime(region_of(slot), PILOT_THREAD_REGION_BYTES) != 0;
}

// Record of a guest thread object (thread-table lock held); 0 when none.
uint32_t slot_of_object_locked(uint32_t object) {
  // Free slots have a zero thread_object, so the extra test keeps a null object from matching one
  // of them.
  for (uint32_t s = 1; s <= g_thread_count; ++s)
    if (g_threads[s].thread_object != 0 && g_threads[s].thread_object == object) return s;
  return 0;
}

// A record can go once the thread has ended and neither the guest's handle nor an object reference
// remains. Closing the handle and dropping the last reference both lead to a retirement attempt,
// and thread creation sweeps up the rest.
bool finished_locked(const thread_record& t) {
  return t.thread_object != 0 && !t.retired && t.handle_reference == nullptr && t.object_references == 0 && t.exited;
}

void tell_scheduler(uint32_t slot) {
  if (pilot_sched_enabled())
    pilot_sched_set_priority(slot, g_threads[slot].suspend_count, g_threads[slot].base_priority);
}

}  // namespace

namespace kernel {

// The low six bits pick the slot, but the whole handle is compared, so the serial rejects a handle
// from the slot's previous thread. The current-thread handle maps to the caller's slot, and gives
// 0 on a host thread that has none.
uint32_t thread_slot_of_handle_locked(uint32_t handle) {
  if (handle == XBOX_CURRENT_THREAD_HANDLE) {
    const uint32_t s = current_thread_slot();
    return s && g_threads[s].thread_object ? s : 0;
  }
  const uint32_t s = handle & 63;
  if (xbox_handle_kind_of(handle) != XBOX_HANDLE_KIND_THREAD || s == 0 || s > g_thread_count) return 0;
  const thread_record& t = g_threads[s];
  if (t.handle != handle || t.thread_object == 0 || t.retired) return 0;
  return s;
}

// Returns a duplicate of the thread's host handle, which the caller has to close. It stays valid
// without the table lock, even if the thread is retired and execution_reference closed meanwhile.
// On failure the result is null and *status says why.
host_handle thread_wait_reference(uint32_t handle, uint32_t* status) {
  guard g(&g_thread_lock);
  const uint32_t s = handle & 63;
  if (s == 0 || s > g_thread_count) {
    *status = XBOX_STATUS_INVALID_HANDLE;
    return nullptr;
  }
  thread_record& t = g_threads[s];
  if (t.handle != handle || !t.handle_reference || !t.execution_reference || t.retired) {
    *status = XBOX_STATUS_INVALID_HANDLE;
    return nullptr;
  }
  host_handle copy = nullptr;
  if (!host_duplicate_handle(HOST_CURRENT_PROCESS, t.execution_reference, HOST_CURRENT_PROCESS, &copy, 0, 0,
                             HOST_DUPLICATE_SAME_ACCESS)) {
    *status = XBOX_STATUS_INSUFFICIENT_RESOURCES;
    return nullptr;
  }
  *status = 0;
  return copy;
}

uint32_t current_thread_slot() { return t_slot; }

uint32_t current_pending_apcs() {
  const uint32_t s = current_thread_slot();
  if (s == 0) return 0;
  guard g(&g_thread_lock);
  return g_threads[s].apc_pending;
}

}  // namespace kernel

extern "C" {

// The values are read when a thread is created or starts, so threads already running are not
// affected. A default stack of 0 falls back to 0x10000 bytes, and a directory of 0 leaves TLS
// blocks zeroed.
void pilot_kernel_set_image_info(uint32_t default_stack_size, uint32_t tls_directory) {
  g_default_stack.store(default_stack_size);
  g_tls_directory.store(tls_directory);
}

// Appends a record to the target thread's FIFO. On 0 the record stays with the caller. On 1 it
// belongs to the queue: if it is still there when the thread ends, clean-up closes its
// thread_reference and releases it with std::free, so it must come from malloc.
int pilot_kernel_queue_file_apc(pilot_file_apc_record* record) {
  if (!record || record->thread_index == 0 || record->thread_index >= PILOT_KERNEL_THREAD_SLOTS) return 0;
  guard g(&g_thread_lock);
  thread_record& t = g_threads[record->thread_index];
  // Comparing the handle catches a slot that has since passed to another thread.
  if (t.thread_object == 0 || t.handle != record->owner_handle || t.exited || t.retired) return 0;
  record->next = nullptr;
  if (t.apc_tail)
    t.apc_tail->next = record;
  else
    t.apc_head = record;
  t.apc_tail = record;
  // The count rises on the thread itself: a thread already blocked in an
  // alertable wait runs the host APC there and its wait ends with 0xC0.
  if (!host_queue_apc(pilot_kernel_count_file_apc, record->thread_reference, record->owner_handle))
    pilot_stop("native file APC wake queue failed", record->owner_handle);
  return 1;
}

// Runs as a host APC on the target thread, which is why the slot comes from current_thread_slot().
void pilot_kernel_count_file_apc(uintptr_t owner_handle) {
  const uint32_t slot = current_thread_slot();
  if (slot == 0) return;
  guard g(&g_thread_lock);
  thread_record& t = g_threads[slot];
  // The FIFO went with the thread's end; a late wake has nothing to count.
  if (t.exited || t.handle != owner_handle) return;
  if (t.apc_pending == 0xFFFFFFFFu) pilot_stop("native file APC wake overflow", slot);
  ++t.apc_pending;
}

uint32_t pilot_kernel_pending_file_apcs(uint32_t thread_index) {
  if (thread_index == 0 || thread_index >= PILOT_KERNEL_THREAD_SLOTS) return 0;
  guard g(&g_thread_lock);
  return g_threads[thread_index].apc_pending;
}

// Checks the outputs and sizes, sweeps finished threads, claims a slot and starts a host thread on
// pilot_kernel_thread_entry. The routine and its contexts travel in the record, since the host
// thread is handed only its slot number.
void PsCreateSystemThreadEx(uint32_t) {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t handle_out = arg(0), extension = arg(1), stack_request = arg(2), tls = arg(3), id_out = arg(4),
                 context1 = arg(5), context2 = arg(6), suspended = arg(7) & 0xFF, routine = arg(9);
  // Each return to the title goes through here, so the ten arguments are popped exactly once.
  auto finish = [&](uint32_t status) {
    c.eax = status;
    pilot_kernel_pop(10);
  };
  if (handle_out == 0) return finish(XBOX_STATUS_INVALID_PARAMETER);
  if (!pilot_kernel_guest_writable(handle_out, 4) || (id_out && !pilot_kernel_guest_writable(id_out, 4)))
    return finish(XBOX_STATUS_ACCESS_VIOLATION);
  uint32_t stack = stack_request;
  if (stack == 0) stack = g_default_stack.load() ? g_default_stack.load() : 0x10000;
  // TLS is carved from the top of the stack, so a tls of 0x2000 needs a stack of at least 0x3000.
  // At these limits the low part of the 1 MiB region ends by 0x12000 and the stack starts no lower
  // than 0x40000, so they cannot meet.
  if (stack > 0xC0000 || tls > 0x10000 || extension > 0x10000 || uint64_t(stack) < uint64_t(tls) + 4096)
    pilot_stop("thread allocation exceeds pilot scope", routine);
  if (!title_function_lookup(routine)) pilot_stop("thread entry not generated", routine);

  // Frees the slots of threads that have ended. The lock is taken only to read the count, because
  // pilot_kernel_thread_retire locks it too.
  for (uint32_t s = 1;; ++s) {
    uint32_t count;
    {
      guard g(&g_thread_lock);
      count = g_thread_count;
    }
    if (s > count) break;
    pilot_kernel_thread_retire(s);
  }

  // Held from the slot search until the new thread is resumed. The entry routine takes the same
  // lock before it reads its parameters, so it sees a completed record.
  pilot_lock(&g_thread_lock);
  uint32_t slot = 0;
  for (uint32_t s = 1; s <= g_thread_count; ++s)
    if (g_threads[s].thread_object == 0) {
      slot = s;
      break;
    }
  if (slot == 0) slot = g_thread_count + 1;
  // Serials stop below 0x400000, so shifted left by 6 they stay under 0x10000000.
  if (slot >= PILOT_KERNEL_THREAD_SLOTS || g_serial >= 0x400000u) {
    pilot_unlock(&g_thread_lock);
    return finish(XBOX_STATUS_INSUFFICIENT_RESOURCES);
  }
  if (slot > g_thread_count) g_thread_count = slot;
  thread_record& t = g_threads[slot];
  t = thread_record{};
  const uint32_t region = region_of(slot);
  // Slot 3 with serial 5 gives 3 | 0x140 = 0x143, combined with the base of the thread handle
  // range.
  t.handle = slot | (g_serial++ << 6) | xbox_handle_range_base(XBOX_HANDLE_KIND_THREAD);
  t.start_routine = routine;
  t.start_context1 = context1;
  t.start_context2 = context2;
  t.tls_size = tls;
  t.stack_size = (stack + 0xFFF) & ~0xFFFu;
  t.extension_size = extension;
  t.suspend_count = suspended ? 1 : 0;
  t.thread_object = region + 0x1000;
  // Two pages for the processor block and the thread object, then the extension. The thread
  // commits its own stack when it starts.
  if (!pilot_vm_commit_runtime(region, extension + 0x2000)) pilot_stop("thread context commit failed", region);

  uint32_t host_id = 0;
  host_handle thread =
      host_create_thread(nullptr, 0, pilot_kernel_thread_entry, reinterpret_cast<void*>(uintptr_t(slot)), 4, &host_id);
  // Two host handles are kept: execution_reference lasts until retirement, while handle_reference
  // stands for the guest's handle and is closed with it.
  host_handle handle_reference = nullptr;
  if (thread && !host_duplicate_handle(HOST_CURRENT_PROCESS, thread, HOST_CURRENT_PROCESS, &handle_reference, 0, 0,
                                       HOST_DUPLICATE_SAME_ACCESS)) {
    // The thread never ran guest code: let it end at once.
    t.exited = 1;
    host_resume_thread(thread);
    CloseHandle(thread);
    thread = nullptr;
  }
  if (!thread) {
    if (!decommit_region(slot)) pilot_stop("failed thread context retirement", slot);
    t = thread_record{};
    pilot_unlock(&g_thread_lock);
    return finish(XBOX_STATUS_INSUFFICIENT_RESOURCES);
  }
  t.execution_reference = thread;
  t.handle_reference = handle_reference;
  t.host_id = host_id;
  // The id the title sees is the one the session hook returns, which need not equal host_id.
  t.observed_id = uint32_t(pilot_core_session_observe_u64(3, t.handle, host_id));
  if (pilot_sched_enabled()) pilot_sched_register_thread(slot, t.suspend_count, 0);
  wr32(region + PILOT_PCR_TLS_POINTER, tls ? region + PILOT_THREAD_REGION_BYTES - tls : 0);
  wr32(region + PILOT_PCR_THREAD_ID, t.observed_id);
  wr32(handle_out, t.handle);
  if (id_out) wr32(id_out, t.observed_id);
  if (host_resume_thread(thread) == 0xFFFFFFFFu) pilot_stop("cannot start created thread", t.observed_id);
  pilot_unlock(&g_thread_lock);
  finish(0);
}

// Copies its parameters under the lock, sets up its identity, builds the guest environment in its
// region and calls the title routine. When that returns, the thread ends through the same clean-up
// PsTerminateSystemThread uses.
uintptr_t pilot_kernel_thread_entry(void* parameter) {
  const uint32_t slot = uint32_t(reinterpret_cast<uintptr_t>(parameter));
  // Title threads run on the guest CPU's host processor when one is chosen.
  pilot_guest_cpu_pin_apply();
  pilot_guest_context_reset();
  pilot_guest_context& c = pilot_guest_ctx;
  thread_record& t = g_threads[slot];
  uint32_t routine, context1, context2, tls, stack, observed;
  {
    guard g(&g_thread_lock);
    if (t.exited) return 0;  // creation gave up before the thread started
    routine = t.start_routine, context1 = t.start_context1, context2 = t.start_context2;
    tls = t.tls_size, stack = t.stack_size, observed = t.observed_id;
  }
  pilot_core_session_set_actor(slot);
  // From here on current_thread_slot() names this thread, which the exports and the exit clean-up
  // depend on.
  t_slot = slot;
  c.thread_index = slot;
  // Points into the table, so a change by NtSuspendThread reaches this thread without a lock. The
  // record is not cleared until the host thread has ended.
  c.suspend_flag = &t.suspend_count;
  if (pilot_sched_enabled()) pilot_sched_enter_guest(slot);
  // A thread created suspended still has a running host thread, so it yields here before any title
  // code runs.
  if ((pilot_session_active && c.backedge_count >= c.backedge_limit) ||
      (c.suspend_flag && __atomic_load_n(c.suspend_flag, __ATOMIC_ACQUIRE)))
    pilot_guest_yield();

  const uint32_t region = region_of(slot);
  const uint32_t top = region + PILOT_THREAD_REGION_BYTES;
  c.fs_base = region;
  // The top tls bytes of the stack are the TLS block, so this one commit covers both.
  if (!pilot_vm_commit_runtime(top - stack, stack)) pilot_stop("thread context commit failed", region);
  const uint32_t tls_address = tls ? top - tls : 0;
  pilot_guest_write_processor_block({region, top, top - stack, tls_address, observed});
  const uint32_t directory = g_tls_directory.load();
  // Zeroed before the template is copied, so the bytes past its end stay 0: a 0x30-byte block with
  // a 0x20-byte template ends in 0x10 zeros.
  if (tls) std::memset(gp(top - tls), 0, tls);
  if (directory && tls) {
    if (!pilot_kernel_guest_readable(directory, XBE_TLS_RAW_DATA_END + 4))
      pilot_stop("thread TLS template does not fit", directory);
    const uint32_t start = rd32(directory + XBE_TLS_RAW_DATA_START), end = rd32(directory + XBE_TLS_RAW_DATA_END);
    if (end < start || end - start > tls || !pilot_kernel_guest_readable(start, end - start))
      pilot_stop("thread TLS template does not fit", directory);
    std::memmove(gp(top - tls), gp(start), end - start);
  }
  // Builds the frame of a call with two arguments: a return address of 0, then the contexts. With
  // a tls of 0x14 and a 16-byte aligned top, rounding gives top - 0x20 and esp becomes top - 0x2C.
  c.esp = ((top - tls) & ~15u) - 12;
  wr32(c.esp, 0);
  wr32(c.esp + 4, context1);
  wr32(c.esp + 8, context2);
  title_host_function fn = title_function_lookup(routine);
  if (!fn) pilot_stop("thread routine is not generated", routine);
  std::fprintf(stderr, "[THREAD] id=%u routine=%08x context=%08x,%08x tls=%u\n", observed, routine, context1, context2,
               tls);
  fn();
  pilot_kernel_thread_exit_cleanup();
  return c.eax;
}

// Must run on the ending thread itself, because the slot is looked up through thread-local state.
void pilot_kernel_thread_exit_cleanup() {
  pilot_thread_exit_hooks_run();
  pilot_sched_release_at_exit();
  release_thread_wait_event();
  const uint32_t slot = current_thread_slot();
  pilot_file_apc_record* list = nullptr;
  {
    guard g(&g_thread_lock);
    if (slot) {
      thread_record& t = g_threads[slot];
      // Set in the same locked step that detaches the FIFO. pilot_kernel_queue_file_apc refuses
      // exited threads, so nothing is appended after the list is taken, and it can be freed below
      // without the lock.
      t.exited = 1;
      list = t.apc_head;
      t.apc_head = t.apc_tail = nullptr;
      t.apc_pending = 0;
    }
    pthread_cond_broadcast(&g_thread_condition);
  }
  while (list) {
    pilot_file_apc_record* next = list->next;
    if (list->thread_reference && !CloseHandle(list->thread_reference))
      pilot_stop("file APC thread reference close failed", list->owner_handle);
    std::free(list);
    list = next;
  }
}

// Does nothing unless finished_locked holds, so callers can try it after each release.
void pilot_kernel_thread_retire(uint32_t slot) {
  if (slot == 0 || slot >= PILOT_KERNEL_THREAD_SLOTS) return;
  guard g(&g_thread_lock);
  thread_record& t = g_threads[slot];
  if (!finished_locked(t)) return;
  if (!t.execution_reference || t.object_reference) pilot_stop("thread retirement lost its execution ownership", slot);
  // exited is set while the host thread still has its last steps to run, so the handle has to
  // confirm the real end before the region is decommitted.
  uint32_t poll = host_wait_for_single(t.execution_reference, 0);
  const uint32_t live = poll;
  poll = uint32_t(pilot_core_session_observe_u64(8, uint64_t(t.handle) | (1ull << 32), poll));
  // The session hook may report the end while the live thread is still running. The wait of up to
  // 30 seconds then keeps the region from being decommitted under it.
  if (poll == 0 && live == XBOX_STATUS_TIMEOUT) {
    if (host_wait_for_single(t.execution_reference, 30000) != 0)
      pilot_stop("recorded native thread did not exit", t.handle);
  }
  // Still running: the record stays, and the next thread creation tries again.
  if (poll == XBOX_STATUS_TIMEOUT) return;
  if (poll != 0) pilot_stop("thread exit observation failed", poll);
  t.retired = 1;
  if (!decommit_region(slot)) pilot_stop("thread context decommit failed", slot);
  if (!CloseHandle(t.execution_reference)) pilot_stop("thread execution reference close failed", slot);
  // A zero thread_object frees the slot for reuse, and the cleared handle no longer matches the
  // old one.
  t = thread_record{};
}

// Closing does not end the thread; a running one keeps its record until it exits. A second close
// finds no handle_reference and returns XBOX_STATUS_INVALID_HANDLE.
uint32_t pilot_kernel_close_thread(uint32_t handle) {
  uint32_t slot;
  {
    guard g(&g_thread_lock);
    slot = handle & 63;
    if (slot == 0 || slot > g_thread_count) return XBOX_STATUS_INVALID_HANDLE;
    thread_record& t = g_threads[slot];
    if (t.handle != handle || !t.handle_reference || t.retired || t.thread_object == 0)
      return XBOX_STATUS_INVALID_HANDLE;
    CloseHandle(t.handle_reference);
    t.handle_reference = nullptr;
  }
  // The slot may change hands once the lock is dropped, but retirement examines the record afresh.
  pilot_kernel_thread_retire(slot);
  return 0;
}

// A snapshot taken under the lock. An out-of-range slot gives a default view, and a record without
// a host handle reports host priority 0.
pilot_kernel_thread_view pilot_kernel_thread_state(uint32_t slot) {
  if (slot == 0 || slot >= PILOT_KERNEL_THREAD_SLOTS) return {};
  guard g(&g_thread_lock);
  const thread_record& t = g_threads[slot];
  const int32_t host_priority = t.execution_reference ? host_get_thread_priority(t.execution_reference) : 0;
  return {t.thread_object != 0,
          t.handle,
          t.exited,
          t.retired,
          t.suspend_count,
          t.base_priority,
          t.object_references,
          t.handle_reference != nullptr,
          host_priority};
}

// Threads that have exited but are not yet retired are not counted.
uint32_t pilot_kernel_live_threads() {
  guard g(&g_thread_lock);
  uint32_t n = 0;
  for (uint32_t s = 1; s <= g_thread_count; ++s) n += g_threads[s].thread_object != 0 && !g_threads[s].exited;
  return n;
}

}  // extern "C"

namespace kernel {

void ordinal_thread_service(uint32_t ordinal) {
  pilot_guest_context& c = pilot_guest_ctx;
  switch (ordinal) {
    case XBOX_KERNEL_KeQueryBasePriorityThread:
    case XBOX_KERNEL_KeSetBasePriorityThread:
    case XBOX_KERNEL_KeSetDisableBoostThread: {
      const uint32_t object = arg(0);
      guard g(&g_thread_lock);
      const uint32_t slot = slot_of_object_locked(object);
      if (!slot) pilot_stop("unowned thread object", object);
      thread_record& t = g_threads[slot];
      if (ordinal == XBOX_KERNEL_KeQueryBasePriorityThread) {
        c.eax = uint32_t(t.base_priority);
        pilot_kernel_pop(1);
        return;
      }
      if (ordinal == XBOX_KERNEL_KeSetBasePriorityThread) {
        const int32_t increment = static_cast<int32_t>(arg(1));
        int32_t stored, host;
        // Increments beyond 15 either way saturate; the others are limited to 7 for the guest and
        // 2 for the host. So 5 is stored as 5 with host priority 2, and 20 as 16 with host
        // priority 15.
        if (increment > 15) {
          stored = 16, host = 15;
        } else if (increment < -15) {
          stored = -16, host = -15;
        } else {
          stored = increment < -7 ? -7 : increment > 7 ? 7 : increment;
          host = stored < -2 ? -2 : stored > 2 ? 2 : stored;
        }
        if (!host_set_thread_priority(t.execution_reference, host))
          pilot_stop("native thread priority change failed", host_get_last_error());
        // The title gets the old priority back, so it is read before the new one is stored.
        c.eax = uint32_t(t.base_priority);
        t.base_priority = stored;
        tell_scheduler(slot);
        pilot_kernel_pop(2);
        return;
      }
      int32_t previous = 0;
      if (!host_get_thread_priority_boost(t.execution_reference, &previous) ||
          !host_set_thread_priority_boost(t.execution_reference, (arg(1) & 0xFF) != 0))
        pilot_stop("native thread priority boost change failed", host_get_last_error());
      c.eax = previous != 0;
      pilot_kernel_pop(2);
      return;
    }
    case XBOX_KERNEL_NtResumeThread:
    case XBOX_KERNEL_NtSuspendThread: {
      const uint32_t handle = arg(0), previous_out = arg(1);
      uint32_t status = 0;
      if (previous_out && !pilot_kernel_guest_writable(previous_out, 4)) {
        status = XBOX_STATUS_ACCESS_VIOLATION;
      } else {
        guard g(&g_thread_lock);
        const uint32_t slot = thread_slot_of_handle_locked(handle);
        if (!slot) {
          status = XBOX_STATUS_INVALID_HANDLE;
        } else {
          thread_record& t = g_threads[slot];
          // Resuming a thread whose count is already 0 succeeds, reports 0 and leaves the count
          // alone.
          const uint32_t previous = t.suspend_count;
          if (t.exited) {
            status = XBOX_STATUS_THREAD_IS_TERMINATING;
          } else if (ordinal == XBOX_KERNEL_NtSuspendThread && previous >= 127) {
            status = XBOX_STATUS_SUSPEND_COUNT_EXCEEDED;
          } else {
            if (ordinal == XBOX_KERNEL_NtSuspendThread) {
              // The release store pairs with the acquire load the thread makes through
              // suspend_flag without the table lock.
              __atomic_store_n(&t.suspend_count, previous + 1, __ATOMIC_RELEASE);
            } else if (previous > 0) {
              __atomic_store_n(&t.suspend_count, previous - 1, __ATOMIC_RELEASE);
              // Only the step from 1 to 0 lets the thread run again, so a fall from 3 to 2 wakes
              // nobody.
              if (previous == 1) pthread_cond_broadcast(&g_thread_condition);
            }
            if (previous_out) wr32(previous_out, previous);
            tell_scheduler(slot);
          }
        }
      }
      c.eax = status;
      pilot_kernel_pop(2);
      return;
    }
    case XBOX_KERNEL_ObReferenceObjectByHandle: {
      const uint32_t handle = arg(0), type = arg(1), out = arg(2);
      auto finish = [&](uint32_t status) {
        c.eax = status;
        pilot_kernel_pop(3);
      };
      if (out == 0) return finish(XBOX_STATUS_INVALID_PARAMETER);
      if (!pilot_kernel_guest_writable(out, 4)) return finish(XBOX_STATUS_ACCESS_VIOLATION);
      if (handle == XBOX_CURRENT_THREAD_HANDLE && current_thread_slot() == 0)
        pilot_stop("non-title current-thread object is unqualified", handle);
      if (xbox_handle_kind_of(handle) == XBOX_HANDLE_KIND_FILE || xbox_handle_kind_of(handle) == XBOX_HANDLE_KIND_LINK)
        pilot_stop("non-thread object reference is unqualified", handle);
      guard g(&g_thread_lock);
      const uint32_t slot = thread_slot_of_handle_locked(handle);
      if (!slot) return finish(XBOX_STATUS_INVALID_HANDLE);
      if (type != 0 && type != PS_THREAD_OBJECT_TYPE) return finish(XBOX_STATUS_OBJECT_TYPE_MISMATCH);
      thread_record& t = g_threads[slot];
      if (t.object_references == 0xFFFFFFFFu) pilot_stop("thread object reference overflow", handle);
      // Guest references share one host handle: the first creates it and later ones only raise the
      // count. A count above 0 also blocks retirement, so the object's memory stays committed.
      if (!t.object_reference) {
        host_handle copy = nullptr;
        if (!host_duplicate_handle(HOST_CURRENT_PROCESS, t.execution_reference, HOST_CURRENT_PROCESS, &copy, 0, 0,
                                   HOST_DUPLICATE_SAME_ACCESS))
          return finish(XBOX_STATUS_INSUFFICIENT_RESOURCES);
        t.object_reference = copy;
      }
      ++t.object_references;
      wr32(out, t.thread_object);
      return finish(0);
    }
    case XBOX_KERNEL_ObfDereferenceObject: {
      // The object arrives in ecx, not on the stack, so only the 4-byte return address is popped
      // at the end.
      const uint32_t object = c.ecx;
      uint32_t slot;
      {
        guard g(&g_thread_lock);
        slot = slot_of_object_locked(object);
        if (!slot) pilot_stop("unowned thread object", object);
        thread_record& t = g_threads[slot];
        if (!t.object_reference) pilot_stop("thread object has no owned host reference", object);
        if (t.object_references == 0) pilot_stop("unbalanced thread object dereference", object);
        if (--t.object_references == 0) {
          if (!CloseHandle(t.object_reference))
            pilot_stop("thread object reference close failed", host_get_last_error());
          t.object_reference = nullptr;
        }
      }
      // Retirement takes the table lock itself, so it has to wait until the block above has
      // released it.
      pilot_kernel_thread_retire(slot);
      c.esp += 4;
      return;
    }
    case XBOX_KERNEL_PsTerminateSystemThread: {
      const uint32_t status = arg(0);
      if (current_thread_slot() == 0) pilot_stop("bootstrap thread termination", XBOX_KERNEL_PsTerminateSystemThread);
      pilot_kernel_pop(1);
      // host_exit_thread ends the thread without going back through pilot_kernel_thread_entry, so
      // the clean-up has to run here first.
      pilot_kernel_thread_exit_cleanup();
      host_exit_thread(status);
    }
    default:
      pilot_stop(pilot_kernel_import_name(ordinal), ordinal);
  }
}

}  // namespace kernel
