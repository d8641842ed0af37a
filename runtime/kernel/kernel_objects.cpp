// Guest dispatcher objects and waits: Ke events and waits evaluated in guest
// memory under the dispatcher lock, NT events and mutants as host objects
// behind waitable handles, NT waits through the host layer's NT services,
// and the system-time offset of absolute timeouts.
#include <atomic>
#include <climits>
#include <cstdlib>

#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/kernel/kernel_internal.h"

using namespace kernel;

// Ties a guest handle value to a host object. The create services allocate an entry with calloc;
// once registered it belongs to the registry list, and pilot_kernel_close_waitable unlinks and
// frees it.
struct pilot_waitable_entry {
  pilot_waitable_entry* next;
  uint32_t handle;
  uint32_t kind;  // 1 event, 2 mutant
  // The registry's own host handle. Operations work on duplicates of it, so it is closed only when
  // the guest handle is closed.
  host_handle object;
};

namespace kernel {

// Guards the list of pending Ke waits and the signal states that waits test and consume in guest
// memory.
pilot_runtime_lock g_dispatcher_lock = PTHREAD_MUTEX_INITIALIZER;
pilot_condition g_dispatcher_condition = PTHREAD_COND_INITIALIZER;
// Resolves a file handle to a waitable reference; while it is null, a wait on a file handle stops
// the runtime.
pilot_kernel_file_wait_object g_file_wait = nullptr;

}  // namespace kernel

namespace {

// Pending Ke wait (one per blocked thread), linked under the dispatcher lock.
// Wake-up of a wait without time limit: a private flag and condition, so a
// signal wakes only this waiter (a host event's signal wakes every thread
// sleeping in the host layer's waits, the dispatcher thread among them).
struct private_wake {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
  // Set by the signaller under the mutex with a release store, because the waiter also reads it
  // without the mutex while spinning.
  int signalled = 0;
};

// Lives on the waiting thread's stack, so pilot_kernel_wait must unlink it before it returns.
struct wait_node {
  host_handle event;            // waits with a time limit: host event beside the host timer
  private_wake* private_event;  // waits without one
  host_handle timer;
  int64_t timeout;
  int64_t absolute_due;  // guest system time of an absolute timeout
  const uint32_t* objects;
  uint32_t count;
  uint32_t wait_all;
  // Set under the dispatcher lock by a signaller that has already consumed the objects' signal for
  // this waiter; result then holds the index to return.
  uint32_t satisfied;
  uint32_t result;
  wait_node* next;
};
wait_node* g_waits = nullptr;

// Guards the registry list and the next handle value.
pilot_runtime_lock g_registry_lock = PTHREAD_MUTEX_INITIALIZER;
pilot_waitable_entry* g_registry = nullptr;
uint32_t g_next_handle = xbox_handle_range_base(XBOX_HANDLE_KIND_WAITABLE) + 1;

// The calling thread's wake event of its Ke waits (closed at thread exit).
thread_local host_handle t_wake = nullptr;
thread_local private_wake t_private_wake;
constexpr uint64_t k_wait_spin_ns = 50000;

pilot_runtime_lock g_absolute_lock = PTHREAD_MUTEX_INITIALIZER;
// Number of host NT waits now running with an absolute timeout; a system-time change is refused
// while it is not zero.
uint32_t g_absolute_waits = 0;

host_once g_sync_once = HOST_ONCE_INITIALIZER;
host_sync g_sync{};

// One-time callback of bound_sync. A result of 0 makes the one-time initialization fail, which
// bound_sync turns into a stop.
int bind_sync(host_once*, void*, void**) {
  static const host_wchar k_ntdll[] = L"ntdll.dll";
  host_handle module = host_get_module_handle_w(k_ntdll);
  if (!module) return 0;
  auto get = [&](const char* name) { return host_get_proc_address(module, name); };
  host_sync s{};
  s.create_event = reinterpret_cast<decltype(s.create_event)>(get("NtCreateEvent"));
  s.set_event = reinterpret_cast<decltype(s.set_event)>(get("NtSetEvent"));
  s.reset_event = reinterpret_cast<decltype(s.reset_event)>(get("NtResetEvent"));
  s.query_event = reinterpret_cast<decltype(s.query_event)>(get("NtQueryEvent"));
  s.wait_single = reinterpret_cast<decltype(s.wait_single)>(get("NtWaitForSingleObject"));
  s.wait_multiple = reinterpret_cast<decltype(s.wait_multiple)>(get("NtWaitForMultipleObjects"));
  s.signal_and_wait = reinterpret_cast<decltype(s.signal_and_wait)>(get("NtSignalAndWaitForSingleObject"));
  s.delay = reinterpret_cast<decltype(s.delay)>(get("NtDelayExecution"));
  s.create_mutant = reinterpret_cast<decltype(s.create_mutant)>(get("NtCreateMutant"));
  s.release_mutant = reinterpret_cast<decltype(s.release_mutant)>(get("NtReleaseMutant"));
  s.query_mutant = reinterpret_cast<decltype(s.query_mutant)>(get("NtQueryMutant"));
  if (!s.create_event || !s.set_event || !s.reset_event || !s.query_event || !s.wait_single || !s.wait_multiple ||
      !s.signal_and_wait || !s.delay || !s.create_mutant || !s.release_mutant || !s.query_mutant)
    pilot_stop("native waitable services unavailable", 0);
  // The table is published only after each pointer has been checked, so users of g_sync need no
  // null tests of their own.
  g_sync = s;
  return 1;
}

uint32_t arg(uint32_t i) { return pilot_kernel_arg(i); }

// Waits handle only events and timers, whose state is a plain signalled flag that can be reset to
// 0.
bool is_wait_type(uint8_t type) {
  return type == OBJECT_NOTIFICATION_EVENT || type == OBJECT_SYNCHRONIZATION_EVENT ||
         type == OBJECT_NOTIFICATION_TIMER || type == OBJECT_SYNCHRONIZATION_TIMER;
}

// Object attributes of an unnamed, uninherited object: {root, name, attributes}.
bool attributes_unnamed(uint32_t attributes) {
  if (attributes == 0) return true;
  if (!pilot_kernel_guest_readable(attributes, XBOX_OBJECT_ATTRIBUTES_BYTES)) return false;
  // A root directory, a name or any flag besides case-insensitivity is refused; case-insensitivity
  // has no effect without a name.
  return rd32(attributes + XBOX_OBJECT_ATTRIBUTES_ROOT) == 0 && rd32(attributes + XBOX_OBJECT_ATTRIBUTES_NAME) == 0 &&
         (rd32(attributes + XBOX_OBJECT_ATTRIBUTES_FLAGS) & ~XBOX_OBJ_CASE_INSENSITIVE) == 0;
}

// Ignores null, so a caller can pass a reference it never obtained; a failed close stops the
// runtime.
void close_reference(host_handle h, const char* failure) {
  if (h && !CloseHandle(h)) pilot_stop(failure, host_get_last_error());
}

// Reads an optional guest timeout; false when its 8 bytes are not readable.
bool read_timeout(uint32_t address, int64_t* out) {
  // A null address leaves *out untouched, so the caller must initialise it and tell "no timeout"
  // from a zero timeout itself.
  if (address == 0) return true;
  if (!pilot_kernel_guest_readable(address, 8)) return false;
  *out = static_cast<int64_t>(rd64(address));
  return true;
}

// Runs a host NT wait with an optional timeout, shifting an absolute one into
// host time and counting it for its duration.
template <typename F>
uint32_t timed_host_wait(uint32_t timeout_address, F call) {
  // The address is read without a check here; callers verify the 8 bytes first. A null pointer
  // passed on means a wait without limit.
  if (timeout_address == 0) return call(nullptr);
  int64_t t = static_cast<int64_t>(rd64(timeout_address));
  // Zero polls and a negative value is a relative interval; neither depends on the clock, so both
  // go to the host unchanged.
  if (t <= 0) return call(&t);
  int64_t shifted = shift_absolute(t);
  // The count stays raised until the host call returns, because the due time is then in the host's
  // hands and cannot be re-armed from here.
  absolute_wait_begin();
  const uint32_t r = call(&shifted);
  absolute_wait_end();
  return r;
}

bool embedded_rwlock_object(uint32_t address) { return pilot_kernel_rwlock_embedded(address) != 0; }

// Lets the NT waits return the user-APC status at once, without entering the host wait, when the
// thread already has APCs pending.
uint32_t alertable_pending_result() { return current_pending_apcs() != 0 ? XBOX_STATUS_USER_APC : 0; }

}  // namespace

namespace kernel {

// Returns the host service table, binding it on the first call. Each service calls this before it
// uses a table entry.
const host_sync& bound_sync(const char* failure) {
  if (!host_init_once(&g_sync_once, bind_sync, nullptr, nullptr)) pilot_stop(failure, host_get_last_error());
  return g_sync;
}

// Host time is guest time minus the offset: a due time of 1000 with offset 300 gives 700, and with
// offset 5000 it is clamped to 0. The 128-bit difference cannot overflow, and the clamp at 0
// matters because a negative value would be read as a relative timeout.
int64_t shift_absolute(int64_t due) {
  const int64_t offset = pilot_system_time_offset_load();
  __int128 v = static_cast<__int128>(due) - offset;
  if (v < 0) v = 0;
  if (v > INT64_MAX) v = INT64_MAX;
  return static_cast<int64_t>(v);
}

void release_thread_wait_event() {
  if (t_wake) CloseHandle(t_wake);
  // Cleared so that a later timed wait on this thread creates a new event instead of using a
  // closed handle.
  t_wake = nullptr;
}

void absolute_wait_begin() {
  guard g(&g_absolute_lock);
  ++g_absolute_waits;
}

void absolute_wait_end() {
  guard g(&g_absolute_lock);
  if (g_absolute_waits == 0) pilot_stop("absolute native wait ownership underflow", 0);
  --g_absolute_waits;
}

}  // namespace kernel

extern "C" {

uint64_t pilot_kernel_system_time();  // kernel_timers.cpp (clock)

// Tests a wait and, if it is met, consumes the signals in the same step. The dispatcher lock must
// be held, or two waiters could take the same synchronization object. On success *index receives
// the wait's result; on failure no object is changed.
int pilot_kernel_wait_satisfied(const uint32_t* objects, uint32_t count, int wait_all, uint32_t* index) {
  if (count == 0) {
    // With no objects, a wait for all is met at once and a wait for any cannot be met.
    if (!wait_all) return 0;
    *index = 0;
    return 1;
  }
  uint32_t signalled = 0, first = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (static_cast<int32_t>(rd32(objects[i] + DISPATCHER_SIGNAL_STATE)) != 0) {
      ++signalled;
      // Keeps the lowest signalled index, the one a wait for any reports.
      if (first == count) first = i;
    }
  }
  const bool ok = wait_all ? signalled == count : signalled != 0;
  if (!ok) return 0;
  if (wait_all) {
    // Reached only when every object is signalled. If A is set and B is not, the function has
    // already returned and A keeps its signal for other waiters.
    for (uint32_t i = 0; i < count; ++i)
      if (rd8(objects[i] + DISPATCHER_TYPE) & OBJECT_SYNCHRONIZATION_BIT) wr32(objects[i] + DISPATCHER_SIGNAL_STATE, 0);
    *index = 0;
  } else {
    // Only the reported object is reset: with objects 1 and 2 signalled, the result is 1 and
    // object 2 stays signalled. Types without the synchronization bit keep their state for further
    // waiters.
    if (rd8(objects[first] + DISPATCHER_TYPE) & OBJECT_SYNCHRONIZATION_BIT)
      wr32(objects[first] + DISPATCHER_SIGNAL_STATE, 0);
    *index = first;
  }
  return 1;
}

// Offers the current signals to the pending waits; the caller holds the dispatcher lock. New waits
// are linked at the head, so the newest matching wait is served first and may consume a
// synchronization object before older ones are tested.
void pilot_kernel_signal_waiters() {
  for (wait_node* n = g_waits; n; n = n->next) {
    // A satisfied node stays linked until its thread runs again. Testing it once more could
    // consume a second signal for the same wait.
    if (n->satisfied) continue;
    uint32_t index = 0;
    if (pilot_kernel_wait_satisfied(n->objects, n->count, int(n->wait_all), &index)) {
      n->satisfied = 1;
      n->result = index;
      if (n->private_event) {
        // Setting the flag under the mutex closes the gap between the waiter's test of the flag
        // and its sleep; otherwise the wake-up could be lost there.
        pthread_mutex_lock(&n->private_event->mutex);
        __atomic_store_n(&n->private_event->signalled, 1, __ATOMIC_RELEASE);
        pthread_cond_signal(&n->private_event->condition);
        pthread_mutex_unlock(&n->private_event->mutex);
      } else {
        host_set_event(n->event);
      }
    }
  }
}

// Stores the new state, lets waiters consume it and returns the state from before the call, even
// if a waiter resets the event immediately.
int32_t pilot_kernel_set_event(uint32_t event, int32_t state) {
  if (embedded_rwlock_object(event)) pilot_stop("read/write lock owns embedded dispatcher object", event);
  if (!pilot_kernel_guest_writable(event, DISPATCHER_BYTES)) pilot_stop("invalid event object", event);
  guard g(&g_dispatcher_lock);
  const uint8_t type = rd8(event + DISPATCHER_TYPE);
  // Timer types are refused here although waits accept them.
  if (type > OBJECT_SYNCHRONIZATION_EVENT) pilot_stop("invalid event object", event);
  const int32_t old = static_cast<int32_t>(rd32(event + DISPATCHER_SIGNAL_STATE));
  wr32(event + DISPATCHER_SIGNAL_STATE, static_cast<uint32_t>(state));
  // Storing zero cannot satisfy a wait, so the list is walked only for a signalled state.
  if (state != 0) pilot_kernel_signal_waiters();
  return old;
}

// Links a node for the calling thread, then repeats: test the objects under the dispatcher lock,
// release it, sleep, take it again. Either this thread or a signaller may find the wait satisfied,
// and whichever does consumes the signal. The result is the object index, 0 for a wait on all, or
// the timeout status.
uint32_t pilot_kernel_wait(const uint32_t* objects, uint32_t count, int wait_all, int alertable,
                           uint32_t timeout_address) {
  for (uint32_t i = 0; i < count; ++i)
    if (embedded_rwlock_object(objects[i]))
      pilot_stop("independent wait on read/write lock dispatcher object", objects[i]);
  if (alertable) pilot_stop("alertable guest wait requires APC delivery", timeout_address);
  int64_t timeout = 0;
  const bool has_timeout = timeout_address != 0;
  if (has_timeout) {
    if (!read_timeout(timeout_address, &timeout)) pilot_stop("invalid wait timeout", timeout_address);
  }
  // A zero timeout tests the objects once and never sleeps, which is why it is the one form
  // allowed inside a DPC.
  const bool poll = has_timeout && timeout == 0;
  if (t_in_dpc && !poll) pilot_stop("blocking wait in DPC", count);
  for (uint32_t i = 0; i < count; ++i)
    if (!pilot_kernel_guest_writable(objects[i], DISPATCHER_BYTES))
      pilot_stop("wait object type unsupported", objects[i]);

  pilot_kernel_start_dispatcher();
  // Each thread keeps its wake-ups for its waits (a thread waits on one node
  // at a time); they start every wait unsignalled.
  wait_node node{};
  node.objects = objects;
  node.count = count;
  node.wait_all = wait_all ? 1 : 0;
  node.timeout = timeout;
  const bool timed = has_timeout && !poll;
  // Only a real time limit needs host objects, since the thread must then sleep on a signal and a
  // timer together; polls and unlimited waits take the private wake-up.
  if (timed) {
    if (!t_wake)
      t_wake = host_create_event(nullptr, 0, 0, nullptr);
    else
      host_reset_event(t_wake);
    node.event = t_wake;
    node.timer = host_create_waitable_timer(nullptr, 0, nullptr);
    if (!node.event || !node.timer) pilot_stop("wait allocation failed", host_get_last_error());
  } else {
    node.private_event = &t_private_wake;
    // The flag is cleared before the node is linked, so no signal meant for this wait can be
    // erased.
    pthread_mutex_lock(&t_private_wake.mutex);
    t_private_wake.signalled = 0;
    pthread_mutex_unlock(&t_private_wake.mutex);
  }

  // Stands unless a break below replaces it, so polls and expired waits need no assignment of
  // their own.
  uint32_t result = XBOX_STATUS_TIMEOUT;
  pilot_lock(&g_dispatcher_lock);
  for (uint32_t i = 0; i < count; ++i) {
    if (!is_wait_type(rd8(objects[i] + DISPATCHER_TYPE))) pilot_stop("wait object type unsupported", objects[i]);
    for (uint32_t j = 0; j < i; ++j)
      if (objects[j] == objects[i]) pilot_stop("duplicate wait object", objects[i]);
  }
  // The node is linked before the first test and under the same lock, so a signal raised after
  // that test finds it in the list.
  node.next = g_waits;
  g_waits = &node;
  if (node.timer) {
    int64_t due = timeout;
    if (timeout > 0) {
      // The guest due time is kept as well as the host one, so that the timer can be computed
      // afresh after the clock offset changes. Relative timeouts go to the timer unchanged.
      node.absolute_due = timeout;
      due = shift_absolute(timeout);
    }
    if (!host_set_waitable_timer(node.timer, &due, 0, nullptr, nullptr, 0))
      pilot_stop("wait timeout arm failed", host_get_last_error());
  }
  for (;;) {
    // Must come before the test of the objects: the signaller has already reset them for this
    // wait, so a new test could miss the success or take another signal.
    if (node.satisfied) {
      result = node.result;
      break;
    }
    uint32_t index = 0;
    if (pilot_kernel_wait_satisfied(objects, count, wait_all, &index)) {
      result = index;
      break;
    }
    if (poll) break;
    // Released for the sleep, because setting an event needs this lock.
    pilot_unlock(&g_dispatcher_lock);
    uint32_t w = 0;
    if (node.private_event) {
      private_wake& p = *node.private_event;
      // A hand-over between two guest threads signals within microseconds:
      // watch the flag for a bounded time before sleeping.
      const uint64_t until = pilot_sched_may_spin() ? pilot_perf_counter_ns() + k_wait_spin_ns : 0;
      while (!__atomic_load_n(&p.signalled, __ATOMIC_ACQUIRE) && pilot_perf_counter_ns() < until)
        __builtin_ia32_pause();
      // Taken even if the spin saw the flag: the signaller sets it inside the mutex, so this also
      // waits until the signaller has finished with it.
      if (int rc = pthread_mutex_lock(&p.mutex)) pilot_stop("native object wait failed", uint32_t(rc));
      // A condition wait can return without a signal, so the flag decides and not the return.
      while (!p.signalled)
        if (int rc = pthread_cond_wait(&p.condition, &p.mutex)) pilot_stop("native object wait failed", uint32_t(rc));
      p.signalled = 0;
      pthread_mutex_unlock(&p.mutex);
    } else {
      host_handle handles[2] = {node.event, node.timer};
      // Index 0 is the event and 1 the timer. If both are signalled the lower index is reported,
      // so the object's signal wins over the timeout.
      w = host_wait_for_multiple(2, handles, 0, HOST_INFINITE);
    }
    pilot_lock(&g_dispatcher_lock);
    if (w == 1) {
      // A signaller may have served this node between the timer's expiry and the relock. Its
      // signal is already consumed, so reporting a timeout would lose it.
      if (node.satisfied) {
        result = node.result;
        break;
      }
      // A relative interval is independent of the guest clock, so the timer's expiry ends the wait
      // as a timeout.
      if (timeout < 0) break;
      // For an absolute timeout the guest clock decides. With a due time of 1000 and a guest clock
      // now at 900, the wait goes on with a newly armed timer.
      if (pilot_kernel_system_time() >= static_cast<uint64_t>(node.absolute_due)) break;
      // The clock was set back: arm again for the remaining time.
      int64_t due = shift_absolute(node.absolute_due);
      if (!host_set_waitable_timer(node.timer, &due, 0, nullptr, nullptr, 0))
        pilot_stop("wait timeout arm failed", host_get_last_error());
    } else if (w != 0) {
      pilot_stop("native object wait failed", host_get_last_error());
    }
  }
  // Done under the dispatcher lock, since the node's memory ends with this call and signallers
  // walk the list.
  for (wait_node** p = &g_waits; *p; p = &(*p)->next)
    if (*p == &node) {
      *p = node.next;
      break;
    }
  pilot_unlock(&g_dispatcher_lock);
  // Closed only after unlinking, because re-arming reaches the timer through the list.
  if (node.timer) CloseHandle(node.timer);
  return result;
}

// Re-arms every pending absolute Ke wait after the clock moved (dispatcher lock held).
void pilot_kernel_rearm_absolute_waits_locked() {
  for (wait_node* n = g_waits; n; n = n->next) {
    // Leaves out waits without a timer, relative timeouts, and nodes already satisfied whose
    // threads have yet to run.
    if (!n->timer || n->timeout <= 0 || n->satisfied) continue;
    int64_t due = shift_absolute(n->absolute_due);
    if (!host_set_waitable_timer(n->timer, &due, 0, nullptr, nullptr, 0))
      pilot_stop("absolute wait clock rearm failed", host_get_last_error());
  }
}

// Counts linked nodes, including satisfied ones whose threads have not yet unlinked themselves.
uint32_t pilot_kernel_pending_waits() {
  guard g(&g_dispatcher_lock);
  uint32_t n = 0;
  for (wait_node* w = g_waits; w; w = w->next) ++n;
  return n;
}

// Takes ownership of the entry, gives it the next handle value and writes that to guest memory.
// The caller must have filled in kind and object and checked that the address is writable.
uint32_t pilot_kernel_register_waitable(pilot_waitable_entry* entry, uint32_t handle_address) {
  guard g(&g_registry_lock);
  // The range end itself is excluded. Values are handed out in increasing order, and closing a
  // handle does not make its value available again.
  if (g_next_handle >= xbox_handle_range_end(XBOX_HANDLE_KIND_WAITABLE))
    pilot_stop("waitable handle identity exhausted", g_next_handle);
  entry->handle = g_next_handle++;
  entry->next = g_registry;
  g_registry = entry;
  wr32(handle_address, entry->handle);
  return 0;
}

// The next registration hands out exactly this value, after testing it against the end of the
// range.
void pilot_kernel_set_next_waitable_handle(uint32_t handle) {
  guard g(&g_registry_lock);
  g_next_handle = handle;
}

// Looks up a handle and returns a duplicate of its host handle, which the caller must close. Kind
// 0 accepts any entry, and wait_flag marks lookups made for waiting. Each return sets *status: 0
// with a reference, an error with null.
void* pilot_kernel_registry_object(uint32_t handle, uint32_t kind, uint32_t* status, int wait_flag) {
  guard g(&g_registry_lock);
  for (pilot_waitable_entry* e = g_registry; e; e = e->next) {
    if (e->handle != handle) continue;
    if (kind != 0 && e->kind != kind) {
      *status = XBOX_STATUS_OBJECT_TYPE_MISMATCH;
      return nullptr;
    }
    if (wait_flag && e->kind == 2 && t_in_dpc) pilot_stop("native mutant wait context unqualified", handle);
    host_handle copy = nullptr;
    // Duplicated while the registry lock is held, so a concurrent close cannot close the source
    // handle first. The duplicate then keeps the host object alive after the guest handle is gone.
    if (!host_duplicate_handle(HOST_CURRENT_PROCESS, e->object, HOST_CURRENT_PROCESS, &copy, 0, 0,
                               HOST_DUPLICATE_SAME_ACCESS)) {
      *status = XBOX_STATUS_INSUFFICIENT_RESOURCES;
      return nullptr;
    }
    *status = 0;
    return copy;
  }
  *status = XBOX_STATUS_INVALID_HANDLE;
  return nullptr;
}

uint32_t pilot_kernel_close_waitable(uint32_t handle) {
  pilot_waitable_entry* found = nullptr;
  {
    guard g(&g_registry_lock);
    // Walks the links rather than the entries, so removing the head needs no special case.
    for (pilot_waitable_entry** p = &g_registry; *p; p = &(*p)->next)
      if ((*p)->handle == handle) {
        found = *p;
        *p = found->next;
        break;
      }
    if (found && !CloseHandle(found->object)) pilot_stop("owned waitable close failed", handle);
  }
  if (!found) return XBOX_STATUS_INVALID_HANDLE;
  // The entry was unlinked under the lock, so no other lookup can reach it any more.
  std::free(found);
  return 0;
}

// Turns a guest handle of any supported kind into a host reference for a wait, choosing the source
// by the handle's value range. Callers close what they receive; on null, *status becomes the
// guest's result.
void* pilot_kernel_thread_wait(uint32_t handle, uint32_t* status) {
  const uint32_t kind = xbox_handle_kind_of(handle);
  if (kind == XBOX_HANDLE_KIND_THREAD) {
    if (t_in_dpc) pilot_stop("native thread wait context unqualified", handle);
    return thread_wait_reference(handle, status);
  }
  if (kind == XBOX_HANDLE_KIND_FILE) {
    if (!g_file_wait) pilot_stop("native file wait unavailable", handle);
    return g_file_wait(handle, status);
  }
  return pilot_kernel_registry_object(handle, 0, status, 1);
}

// Binds the host services ahead of their first use; later bound_sync calls find the table filled.
void pilot_kernel_bind_host_sync() { bound_sync("event initialization failed"); }

// Does nothing by design of its use: queued to the thread, its delivery alone ends an alertable
// host wait.
void pilot_kernel_empty_apc(uintptr_t) {}

// Serves event creation, clear, set and query, and treats any remaining ordinal as a single-object
// wait. Each branch must pop exactly its own argument count, or the guest stack is left misaligned
// for the caller.
void pilot_kernel_event_service(uint32_t ordinal) {
  pilot_guest_context& c = pilot_guest_ctx;
  if (ordinal == XBOX_KERNEL_NtCreateEvent) {
    const host_sync& s = bound_sync("event initialization failed");
    const uint32_t out = arg(0), attributes = arg(1), type = arg(2), initial = arg(3) & 0xFF;
    if (!attributes_unnamed(attributes)) pilot_stop("named/inherited event outside qualified scope", attributes);
    uint32_t status;
    if (out == 0 || type > 1 || !pilot_kernel_guest_writable(out, 4)) {
      status = XBOX_STATUS_INVALID_PARAMETER;
    } else {
      // Allocated before the host event, so running out of memory leaves no host object to undo.
      auto* e = static_cast<pilot_waitable_entry*>(std::calloc(1, sizeof(pilot_waitable_entry)));
      if (!e) {
        status = XBOX_STATUS_INSUFFICIENT_RESOURCES;
      } else {
        status = s.create_event(&e->object, XBOX_EVENT_ALL_ACCESS, nullptr, type, initial);
        if (status != 0) {
          // The entry was not registered yet, so it is still owned here.
          std::free(e);
        } else {
          // Set before registration, because other threads can look the entry up as soon as it is
          // linked.
          e->kind = 1;
          status = pilot_kernel_register_waitable(e, out);
        }
      }
    }
    c.eax = status;
    pilot_kernel_pop(4);
    return;
  }
  if (ordinal == XBOX_KERNEL_NtClearEvent || ordinal == XBOX_KERNEL_NtSetEvent || ordinal == XBOX_KERNEL_QUERY_EVENT) {
    const host_sync& s = bound_sync("event initialization failed");
    // Clear has a single argument, so arg(1) is not read for it.
    const uint32_t handle = arg(0), second = ordinal == XBOX_KERNEL_NtClearEvent ? 0 : arg(1);
    uint32_t status = 0;
    // Asking for kind 1 makes a mutant handle fail with the type mismatch status.
    host_handle ref = pilot_kernel_registry_object(handle, 1, &status, 0);
    if (ref) {
      if (ordinal == XBOX_KERNEL_NtClearEvent) {
        status = s.reset_event(ref, nullptr);
      } else if (ordinal == XBOX_KERNEL_NtSetEvent) {
        // Checked before the event is touched, so a bad output address leaves its state as it was.
        if (second && !pilot_kernel_guest_writable(second, 4)) {
          status = XBOX_STATUS_ACCESS_VIOLATION;
        } else {
          int32_t previous = 0;
          status = s.set_event(ref, &previous);
          if (status == 0 && second) wr32(second, static_cast<uint32_t>(previous));
        }
      } else {
        if (second == 0) {
          status = XBOX_STATUS_INVALID_PARAMETER;
        } else if (!pilot_kernel_guest_writable(second, 8)) {
          status = XBOX_STATUS_ACCESS_VIOLATION;
        } else {
          // Queried into a local buffer and copied only on success, so a failed query leaves the
          // guest's 8 bytes unchanged.
          uint32_t info[2] = {}, length = 0;
          status = s.query_event(ref, 0, info, sizeof info, &length);
          if (status == 0) std::memcpy(gp(second), info, 8);
        }
      }
      close_reference(ref, "event operation reference close failed");
    }
    c.eax = status;
    pilot_kernel_pop(ordinal == XBOX_KERNEL_NtClearEvent ? 1 : 2);
    return;
  }
  // 233 (Handle, Alertable, Timeout) and 234 (Handle, WaitMode, Alertable, Timeout).
  const host_sync& s = bound_sync("event initialization failed");
  const uint32_t handle = arg(0);
  uint32_t alertable, timeout_address;
  if (ordinal == XBOX_KERNEL_NtWaitForSingleObjectEx) {
    const uint32_t mode = arg(1) & 0xFF;
    alertable = arg(2) & 0xFF;
    timeout_address = arg(3);
    // Mode values above 1 stop the runtime, as does an alertable wait in mode 0.
    if (mode > 1 || (alertable && mode == 0)) pilot_stop("native single wait APC/mode unqualified", ordinal);
  } else {
    alertable = arg(1) & 0xFF;
    timeout_address = arg(2);
  }
  if (timeout_address && !pilot_kernel_guest_readable(timeout_address, 8))
    pilot_stop("native single wait timeout range unqualified", timeout_address);
  uint32_t status = 0;
  host_handle ref = pilot_kernel_thread_wait(handle, &status);
  if (ref) {
    // Pending APCs end the call before the host wait starts, so the object's signal is not
    // consumed.
    if (alertable && alertable_pending_result()) {
      status = XBOX_STATUS_USER_APC;
    } else {
      status = timed_host_wait(timeout_address,
                               [&](const int64_t* t) { return s.wait_single(ref, uint8_t(alertable ? 1 : 0), t); });
    }
    close_reference(ref, "single wait operation reference close failed");
  }
  c.eax = status;
  pilot_kernel_pop(ordinal == XBOX_KERNEL_NtWaitForSingleObjectEx ? 4 : 3);
}

// Resolves each guest handle to a host reference, waits on all references in one host call and
// then closes them. Any parameter outside the accepted ranges stops the runtime rather than
// returning a status.
void NtWaitForMultipleObjectsEx(uint32_t ordinal) {
  const host_sync& s = bound_sync("multiwait initialization failed");
  if (t_in_dpc) pilot_stop("native blocking wait context unqualified", ordinal);
  const uint32_t count = arg(0), handles = arg(1), wait_type = arg(2), mode = arg(3) & 0xFF, alertable = arg(4) & 0xFF,
                 timeout_address = arg(5);
  // The limit of 64 also bounds the two local arrays below.
  if (count == 0 || count > 64 || wait_type > 1 || mode > 1 || (alertable && mode == 0))
    pilot_stop("unqualified multi-object wait parameters", count);
  if (!pilot_kernel_guest_readable(handles, uint64_t(count) * 4) ||
      (timeout_address && !pilot_kernel_guest_readable(timeout_address, 8)))
    pilot_stop("unqualified multi-object wait range", handles);
  uint32_t values[64];
  // The handles are read once into a local copy, so the duplicate test and the lookup see the same
  // values even if the guest changes its array.
  for (uint32_t i = 0; i < count; ++i) values[i] = rd32(handles + 4 * i);
  // Type 0 waits for all objects, and only there are repeated handles refused; a wait for any may
  // list one twice.
  if (wait_type == 0)
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t j = 0; j < i; ++j)
        if (values[i] == values[j]) pilot_stop("duplicate WaitAll object unqualified", values[i]);
  host_handle refs[64] = {};
  uint32_t status = 0, resolved = 0;
  // Stops at the first handle that fails and keeps its status. If the third of four fails,
  // resolved is 2: the wait is skipped and just the first two references are closed.
  for (; resolved < count; ++resolved) {
    refs[resolved] = pilot_kernel_thread_wait(values[resolved], &status);
    if (!refs[resolved]) break;
  }
  if (resolved == count) {
    if (alertable && alertable_pending_result()) {
      status = XBOX_STATUS_USER_APC;
    } else {
      status = timed_host_wait(timeout_address, [&](const int64_t* t) {
        return s.wait_multiple(count, refs, wait_type, uint8_t(alertable ? 1 : 0), t);
      });
    }
  }
  for (uint32_t i = 0; i < resolved; ++i) close_reference(refs[i], "multiwait operation reference close failed");
  pilot_guest_ctx.eax = status;
  pilot_kernel_pop(6);
}

// Signals one event and waits on another object through a single host call. The signal handle must
// be an event from the registry.
void pilot_kernel_signal_and_wait(uint32_t ordinal) {
  const host_sync& s = bound_sync("signal/wait initialization failed");
  if (t_in_dpc) pilot_stop("native blocking wait context unqualified", ordinal);
  const uint32_t signal = arg(0), wait = arg(1), mode = arg(2) & 0xFF, alertable = arg(3) & 0xFF,
                 timeout_address = arg(4);
  if (mode > 1 || (alertable && mode == 0)) pilot_stop("native signal/wait APC/mode unqualified", ordinal);
  if (xbox_handle_kind_of(signal) != XBOX_HANDLE_KIND_WAITABLE)
    pilot_stop("native signal/wait signal type unqualified", signal);
  if (timeout_address && !pilot_kernel_guest_readable(timeout_address, 8))
    pilot_stop("native signal/wait timeout range unqualified", timeout_address);
  const bool zero_timeout = timeout_address && rd64(timeout_address) == 0;
  // With a nonzero or absent timeout only a thread handle may be the wait target; other kinds are
  // accepted just as a poll.
  if (xbox_handle_kind_of(wait) != XBOX_HANDLE_KIND_THREAD && !zero_timeout)
    pilot_stop("native signal/wait blocking target unqualified", wait);
  uint32_t status = 0;
  host_handle signal_ref = pilot_kernel_registry_object(signal, 1, &status, 0);
  if (!signal_ref && status == XBOX_STATUS_OBJECT_TYPE_MISMATCH)
    pilot_stop("native signal/wait signal type unqualified", signal);
  host_handle wait_ref = nullptr;
  // Both references are resolved before the host call, so a bad wait handle returns its error
  // without signalling the event.
  if (signal_ref) wait_ref = pilot_kernel_thread_wait(wait, &status);
  if (signal_ref && wait_ref) {
    // Returning early, as the other waits do for pending APCs, would skip the signal. An empty APC
    // is queued to this thread instead, so the host call still signals and its alertable wait then
    // ends.
    if (alertable && current_pending_apcs() != 0 && !host_queue_apc(pilot_kernel_empty_apc, HOST_CURRENT_THREAD, 0))
      pilot_stop("native file APC alertable rearm failed", host_get_last_error());
    status = timed_host_wait(timeout_address, [&](const int64_t* t) {
      return s.signal_and_wait(signal_ref, wait_ref, uint8_t(alertable ? 1 : 0), t);
    });
  }
  close_reference(wait_ref, "signal/wait wait reference close failed");
  close_reference(signal_ref, "signal/wait signal reference close failed");
  pilot_guest_ctx.eax = status;
  pilot_kernel_pop(5);
}

// Serves mutant creation, query and release. Bad output addresses stop the runtime here instead of
// giving the guest an error status.
void pilot_kernel_mutant_service(uint32_t ordinal) {
  const host_sync& s = bound_sync("mutant initialization failed");
  if (t_in_dpc) pilot_stop("native blocking wait context unqualified", ordinal);
  uint32_t status = 0;
  if (ordinal == XBOX_KERNEL_CREATE_MUTANT) {
    const uint32_t out = arg(0), attributes = arg(1), owner = arg(2) & 0xFF;
    if (!attributes_unnamed(attributes)) pilot_stop("named/inherited mutant outside qualified scope", attributes);
    if (!pilot_kernel_guest_writable(out, 4) || out == 0) pilot_stop("unqualified mutant create output", out);
    auto* e = static_cast<pilot_waitable_entry*>(std::calloc(1, sizeof(pilot_waitable_entry)));
    if (!e) {
      status = XBOX_STATUS_INSUFFICIENT_RESOURCES;
    } else {
      // The owner argument is reduced to its low byte and then to 0 or 1; with 1 the calling host
      // thread owns the new mutant.
      status = s.create_mutant(&e->object, XBOX_MUTANT_ALL_ACCESS, nullptr, uint8_t(owner ? 1 : 0));
      if (status != 0) {
        std::free(e);
      } else {
        e->kind = 2;
        status = pilot_kernel_register_waitable(e, out);
      }
    }
    pilot_guest_ctx.eax = status;
    pilot_kernel_pop(3);
    return;
  }
  const uint32_t handle = arg(0), out = arg(1);
  if (ordinal == XBOX_KERNEL_QUERY_MUTANT && (out == 0 || !pilot_kernel_guest_writable(out, 6)))
    pilot_stop("unqualified mutant query output", out);
  if (ordinal == XBOX_KERNEL_RELEASE_MUTANT && out && !pilot_kernel_guest_writable(out, 4))
    pilot_stop("unqualified mutant release output", out);
  host_handle ref = pilot_kernel_registry_object(handle, 2, &status, 0);
  if (ref) {
    if (ordinal == XBOX_KERNEL_QUERY_MUTANT) {
      // The host query fills 8 bytes, but only the first 6 go to the guest, which matches the
      // range checked above.
      uint8_t info[8] = {};
      uint32_t length = 0;
      status = s.query_mutant(ref, 0, info, sizeof info, &length);
      if (status == 0) std::memcpy(gp(out), info, 6);
    } else {
      int32_t previous = 0;
      status = s.release_mutant(ref, &previous);
      // The previous count is optional: a null output address still releases the mutant.
      if (status == 0 && out) wr32(out, static_cast<uint32_t>(previous));
    }
    close_reference(ref, "mutant operation reference close failed");
  }
  pilot_guest_ctx.eax = status;
  pilot_kernel_pop(2);
}

void pilot_kernel_clock_changed_locked();  // kernel_timers.cpp

// Moves the guest clock to new_time and brings pending waits in line with it, returning the guest
// time from before. The dispatcher lock is held throughout, so no Ke wait is linked or unlinked
// meanwhile.
uint64_t pilot_kernel_absolute_rearm(uint64_t new_time) {
  pilot_kernel_start_dispatcher();
  guard g(&g_dispatcher_lock);
  {
    // Taken inside the dispatcher lock. Unlike Ke waits, host NT waits have no timer here to
    // re-arm, so a running absolute one stops the runtime.
    guard a(&g_absolute_lock);
    if (g_absolute_waits != 0)
      pilot_stop("system-time change during native absolute wait unqualified", XBOX_KERNEL_SET_SYSTEM_TIME);
  }
  // Read before the new offset is stored, since the offset is part of the guest time.
  const uint64_t previous = pilot_kernel_system_time();
  uint64_t host = 0;
  host_system_time_100ns(&host);
  host = pilot_core_session_observe_u64(2, 0, host);
  // With host time 1000 and new_time 1500 the offset is 500, and a guest due time of 1600 then
  // becomes host time 1100. For a new time behind the host's, the unsigned difference wraps and
  // the cast yields a negative offset.
  pilot_system_time_offset_store(static_cast<int64_t>(new_time - host));
  pilot_kernel_clock_changed_locked();
  // The order matters: the offset is stored first because re-arming computes due times from it,
  // and waits are tested before re-arming so that satisfied ones are skipped there.
  pilot_kernel_signal_waiters();
  pilot_kernel_rearm_absolute_waits_locked();
  wake_dispatcher_locked();
  return previous;
}

}  // extern "C"
