// Host objects (events, semaphores, waitable timers, threads, mutants), the
// waits on them, APCs and handle closing. Every record sits on one global
// list under one mutex; every change that can satisfy a wait is broadcast on
// one condition variable, and each waiter re-tests its own objects.
#include "host_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

namespace {

// Head of the linked list of live records. A handle is the record's address, so membership in this
// list is what makes a handle valid, and both the links and the record fields are read and changed
// under g_mutex.
host_object* g_objects = nullptr;
pthread_mutex_t g_mutex = PTHREAD_MUTEX_INITIALIZER;
// Shared by waits on objects, thread start and thread release. Because sleepers wait for different
// things, a wake-up says only that something changed, and each sleeper has to test its own
// condition again in a loop.
pthread_cond_t g_cond = PTHREAD_COND_INITIALIZER;

// Record of the calling thread, or null until one is known. host_thread_start sets it for threads
// created here; adopt_self fills it on demand for others.
thread_local host_object* t_self = nullptr;
// Cached kernel thread id. Zero can mean "not fetched yet" because a Linux thread id is never 0,
// and for the same reason a zero owner_thread_id can mark a free mutant.
thread_local uint32_t t_tid = 0;

// Serves both as "no deadline" and as "no armed timer". Being the largest value, it loses every
// minimum taken against a real duration, so the wait loop needs no extra flag.
constexpr uint64_t k_forever = UINT64_MAX;

uint32_t caller_tid() {
  if (t_tid == 0) t_tid = uint32_t(gettid());
  return t_tid;
}

void lock_objects() {
  if (int rc = pthread_mutex_lock(&g_mutex)) host_fatal("object lock", rc);
}
void unlock_objects() {
  if (int rc = pthread_mutex_unlock(&g_mutex)) host_fatal("object unlock", rc);
}
// Call this with the mutex held, after the state change. A waiter tests and goes to sleep under
// the same mutex, so it cannot miss a change made between its test and its sleep. Waking one
// thread would not do, since it might be waiting for another object.
void broadcast() {
  if (int rc = pthread_cond_broadcast(&g_cond)) host_fatal("object broadcast", rc);
}

// Under the mutex: the record at exactly this address, of this type (0 = any).
host_object* find_locked(host_handle handle, uint32_t type = 0) {
  for (host_object* o = g_objects; o; o = o->next)
    if (o == handle) return (type == 0 || o->type == type) ? o : nullptr;
  return nullptr;
}

// Runs `change` on the record of this handle and type under the mutex; a
// Win32-style caller reports a missing record as an invalid handle.
template <class Change>
bool change_object(host_handle handle, uint32_t type, Change&& change) {
  lock_objects();
  host_object* o = find_locked(handle, type);
  if (o) change(o);
  unlock_objects();
  return o != nullptr;
}

int win32_handle_result(bool found) {
  if (!found) host_set_last_error(HOST_ERROR_INVALID_HANDLE);
  return found ? 1 : 0;
}

// The record comes back zeroed and not yet on the list: not signalled, not exited, no owner and,
// for a timer, due 0, which means unarmed. The one reference belongs to the handle that will be
// returned. On failure no last error is set here; that is left to the caller.
host_object* new_object(uint32_t type) {
  auto* o = static_cast<host_object*>(std::calloc(1, sizeof(host_object)));
  if (!o) return nullptr;
  o->type = type;
  o->references = 1;
  return o;
}

void push_locked(host_object* o) {
  o->next = g_objects;
  g_objects = o;
  o->linked = 1;
}

void unlink_locked(host_object* o) {
  // Walks the links rather than the records, so removing the head needs no special case.
  for (host_object** p = &g_objects; *p; p = &(*p)->next)
    if (*p == o) {
      *p = o->next;
      break;
    }
  // release_waiter_locked reads this flag to tell a closed record from one that is still reachable
  // by handle.
  o->linked = 0;
}

// APCs still queued are discarded without being run. The record must be off the list and have no
// waiters.
void free_record(host_object* o) {
  for (host_apc* a = o->apc_queue; a;) {
    host_apc* n = a->next;
    std::free(a);
    a = n;
  }
  std::free(o);
}

// Under the mutex: drop one reference; the record leaves the list at 0 and is
// freed once no wait holds it.
void unref_locked(host_object* o) {
  if (--o->references > 0) return;
  unlink_locked(o);
  if (o->waiters == 0) free_record(o);
}

void release_waiter_locked(host_object* o) {
  --o->waiters;
  if (!o->linked && o->waiters == 0 && o->references <= 0) free_record(o);
}

// Takes the mutex itself, so it must be called without it. Fill in the record first: once pushed,
// other threads can find it.
host_handle create_locked_push(host_object* o) {
  lock_objects();
  push_locked(o);
  unlock_objects();
  return o;
}

// A relative due time is kept on the monotonic clock and an absolute one on the wall clock, so the
// current time must come from the clock on which due was recorded.
uint64_t object_now(const host_object* o) { return o->wall_clock_due ? host_wall_ns() : host_monotonic_ns(); }

// Satisfaction test (under the mutex); a timer that is armed but not yet due
// lowers *bound to the time left until it is.
bool satisfied_locked(host_object* o, uint32_t tid, uint64_t* bound) {
  switch (o->type) {
    case HOST_OBJECT_THREAD:
      return o->exited != 0;
    case HOST_OBJECT_MUTANT:
      // A mutant its owner already holds counts as available, which is what permits recursive
      // acquisition.
      return o->owner_thread_id == 0 || o->owner_thread_id == tid;
    case HOST_OBJECT_SEMAPHORE:
      return o->count >= 1;
    case HOST_OBJECT_TIMER:
      if (o->due != 0) {
        uint64_t now = object_now(o);
        if (now >= o->due) {
          o->signalled = 1;
          return true;
        }
        if (o->due - now < *bound) *bound = o->due - now;
      }
      return o->signalled != 0;
    default:
      return o->signalled != 0;
  }
}

// Applies the side effect of a successful wait. It must follow satisfied_locked under the same
// lock hold, because it does not check again: a semaphore with count 0 would drop to -1. Threads
// and manual-reset events and timers stay signalled, so they release further waiters too.
void consume_locked(host_object* o, uint32_t tid) {
  switch (o->type) {
    case HOST_OBJECT_SEMAPHORE:
      o->count--;
      break;
    case HOST_OBJECT_MUTANT:
      // For a mutant, count is the recursion depth, and the owner has to release it as many times
      // as it acquired it.
      o->count++;
      o->owner_thread_id = tid;
      break;
    case HOST_OBJECT_EVENT:
      if (!o->manual_reset) o->signalled = 0;
      break;
    case HOST_OBJECT_TIMER:
      if (o->manual_reset) break;
      o->signalled = 0;
      if (o->due != 0) {
        if (o->period == 0) {
          // A one-shot timer is disarmed; otherwise the due time in the past would signal it again
          // at the next test.
          o->due = 0;
        } else {
          // With due 100, period 30 and now 175, (75 / 30) + 1 is 3, so due becomes 190. Staying
          // on multiples of the period keeps late waits from shifting the schedule.
          uint64_t now = object_now(o);
          // The first period boundary after now; missed periods are skipped.
          if (now >= o->due) o->due += o->period * ((now - o->due) / o->period + 1);
        }
      }
      break;
    default:
      break;
  }
}

// Gives a thread that was not started by host_create_thread a record of its own, and returns the
// cached one on later calls. It may take the mutex, so call it before lock_objects. Failure is
// fatal, so callers need no null check.
host_object* adopt_self() {
  if (t_self) return t_self;
  host_object* o = new_object(HOST_OBJECT_THREAD);
  if (!o) {
    host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
    host_fatal("adopting the calling thread", ENOMEM);
  }
  // Such a thread is already running, so it must not look suspended to host_resume_thread.
  o->released = 1;
  o->thread_id = caller_tid();
  o->host_thread = pthread_self();
  create_locked_push(o);
  t_self = o;
  return o;
}

// Sleeps on the global condition for at most sleep_ns (k_forever = no limit).
// The mutex is held. Returns false on an unexpected error of the wait.
bool sleep_locked(uint64_t sleep_ns) {
  int rc;
  if (sleep_ns == k_forever) {
    rc = pthread_cond_wait(&g_cond, &g_mutex);
  } else {
    timespec at = host_monotonic_deadline(sleep_ns);
    // The time-out is measured on the monotonic clock, so setting the system time neither shortens
    // nor stretches a wait.
    rc = pthread_cond_clockwait(&g_cond, &g_mutex, CLOCK_MONOTONIC, &at);
  }
  // A time-out is not an error here. The caller tests its objects and its deadline again after any
  // wake-up, including spurious ones.
  return rc == 0 || rc == ETIMEDOUT;
}

// The wait loop over objects that the caller looked up and holds as waiters.
// Returns the index (wait any), 0 (wait all), 258 or -1 with last error 87.
uint32_t wait_loop_locked(host_object* const* objects, uint32_t n, bool all, uint32_t timeout_ms) {
  uint32_t tid = caller_tid();
  // Widening before the multiplication matters: in 32 bits the product would overflow from 4295 ms
  // on. The deadline is fixed once, so repeated wake-ups do not extend the wait.
  uint64_t deadline = timeout_ms == HOST_INFINITE ? k_forever : host_monotonic_ns() + uint64_t(timeout_ms) * 1000000ull;
  for (;;) {
    uint64_t bound = k_forever;
    if (all) {
      // The loop does not stop at the first unsatisfied object, because each armed timer still has
      // to lower bound. Nothing is consumed until the whole set is satisfied, so a partly
      // satisfied wait takes nothing from other threads.
      bool every = true;
      for (uint32_t i = 0; i < n; ++i)
        if (!satisfied_locked(objects[i], tid, &bound)) every = false;
      if (every) {
        for (uint32_t i = 0; i < n; ++i) consume_locked(objects[i], tid);
        return 0;
      }
    } else {
      // The lowest satisfied index wins, and only that object is consumed.
      for (uint32_t i = 0; i < n; ++i) {
        if (satisfied_locked(objects[i], tid, &bound)) {
          consume_locked(objects[i], tid);
          return i;
        }
      }
    }
    // The deadline is checked after the objects. A time-out of 0 therefore still tests them once,
    // and an object that became ready right at the deadline is still taken.
    uint64_t now = host_monotonic_ns();
    if (deadline != k_forever && now >= deadline) return HOST_WAIT_TIMEOUT;
    uint64_t sleep_ns = deadline == k_forever ? k_forever : deadline - now;
    // Expiry of a timer causes no broadcast, so the sleep must end when the nearest one is due.
    // With 500 ms left and a timer due in 20 ms, the thread sleeps 20 ms and tests again.
    if (bound < sleep_ns) sleep_ns = bound;
    if (!sleep_locked(sleep_ns)) {
      host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
      return HOST_WAIT_FAILED;
    }
  }
}

// The count must already be between 1 and HOST_MAXIMUM_WAIT_OBJECTS, since the array below has a
// fixed size. Lookup, checks and the first test happen under one lock hold, so no handle can be
// closed in between.
uint32_t wait_handles(uint32_t count, const host_handle* handles, bool all, uint32_t timeout_ms) {
  host_object* objects[HOST_MAXIMUM_WAIT_OBJECTS];
  lock_objects();
  for (uint32_t i = 0; i < count; ++i) {
    objects[i] = find_locked(handles[i]);
    if (!objects[i]) {
      unlock_objects();
      host_set_last_error(HOST_ERROR_INVALID_HANDLE);
      return HOST_WAIT_FAILED;
    }
  }
  // A record listed twice would be tested twice before being consumed twice: a semaphore with
  // count 1 would pass both tests and end at -1. Duplicates are refused for wait-any as well. The
  // waiter counts are raised only after this check, so the early returns have nothing to undo.
  for (uint32_t i = 0; i < count; ++i)
    for (uint32_t j = i + 1; j < count; ++j)
      if (objects[i] == objects[j]) {
        unlock_objects();
        host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
        return HOST_WAIT_FAILED;
      }
  // The waiter keeps every record alive while it sleeps, so a handle closed
  // by another thread meanwhile is never used after it was freed.
  for (uint32_t i = 0; i < count; ++i) objects[i]->waiters++;
  uint32_t result = wait_loop_locked(objects, count, all, timeout_ms);
  for (uint32_t i = 0; i < count; ++i) release_waiter_locked(objects[i]);
  unlock_objects();
  return result;
}

// Remaining milliseconds of an NT time-out (null = infinite).
uint32_t nt_timeout_ms(const int64_t* timeout) {
  if (!timeout) return HOST_INFINITE;
  uint64_t remaining;
  if (*timeout > 0) {
    uint64_t now;
    host_system_time_100ns(&now);
    remaining = uint64_t(*timeout) > now ? uint64_t(*timeout) - now : 0;
  } else {
    // Negating in unsigned arithmetic is defined even for INT64_MIN, where a signed negation would
    // overflow.
    remaining = uint64_t(0) - uint64_t(*timeout);
  }
  // Rounds up so that a wait does not end early: -15000 is 1.5 ms and becomes 2 ms. The clamp
  // below keeps a very long finite time-out from being read as infinite.
  uint64_t ms = remaining / 10000 + (remaining % 10000 ? 1 : 0);
  return ms > 0xFFFFFFFEull ? 0xFFFFFFFEu : uint32_t(ms);
}

uint32_t nt_wait(uint32_t count, const host_handle* handles, bool all, bool alertable, const int64_t* timeout) {
  // Pending APCs run before any object is tested. The call then returns without consuming a
  // signal, even if an object was ready.
  if (alertable && host_drain_apcs()) return XBOX_STATUS_USER_APC;
  uint32_t remaining = nt_timeout_ms(timeout);
  bool infinite = remaining == HOST_INFINITE;
  uint64_t deadline = host_tick_count_ms() + remaining;
  for (;;) {
    // The inner wait does not look at the APC queue, so an alertable wait is cut into slices of at
    // most 10 ms with a drain after each. A 25 ms wait runs as roughly 10, 10 and 5 ms. A wait
    // that is not alertable sleeps its whole time in one call.
    uint32_t step = (alertable && (infinite || remaining > 10)) ? 10 : remaining;
    uint32_t r = host_wait_for_multiple(count, handles, all, step);
    // A successful result is the object index and is passed through as the status. Any failure of
    // the inner wait is reported as an invalid handle.
    if (r != HOST_WAIT_TIMEOUT) return r == HOST_WAIT_FAILED ? XBOX_STATUS_INVALID_HANDLE : r;
    if (alertable && host_drain_apcs()) return XBOX_STATUS_USER_APC;
    if (!infinite) {
      uint64_t now = host_tick_count_ms();
      if (now >= deadline) return XBOX_STATUS_TIMEOUT;
      remaining = uint32_t(deadline - now);
    }
  }
}

bool empty_name(const char* name) { return !name || !name[0]; }
bool empty_name(const host_wchar* name) { return !name || !name[0]; }

host_handle new_event(bool manual, bool initial) {
  host_object* o = new_object(HOST_OBJECT_EVENT);
  if (!o) return nullptr;
  o->manual_reset = manual;
  o->signalled = initial;
  return create_locked_push(o);
}

// Arms a timer record (under the mutex).
void arm_timer_locked(host_object* o, int64_t due, uint64_t period_ns) {
  o->signalled = 0;
  o->period = period_ns;
  if (due < 0) {
    uint64_t rel = uint64_t(0) - uint64_t(due);
    uint64_t now = host_monotonic_ns();
    // Both steps saturate instead of wrapping, since a wrapped sum would look like a time already
    // past. For example, -10000000 becomes now + 1000000000 ns, one second ahead.
    uint64_t ns = rel > UINT64_MAX / 100 ? UINT64_MAX : rel * 100;
    o->due = UINT64_MAX - now < ns ? UINT64_MAX : now + ns;
    o->wall_clock_due = 0;
  } else {
    o->wall_clock_due = 1;
    uint64_t d = uint64_t(due);
    if (d <= HOST_UNIX_EPOCH_100NS) {
      // Times at or before the Unix epoch are already past. The value 1 makes the timer due at
      // once, whereas 0 would leave it unarmed.
      o->due = 1;
    } else {
      uint64_t units = d - HOST_UNIX_EPOCH_100NS;
      o->due = units > UINT64_MAX / 100 ? UINT64_MAX : units * 100;
    }
  }
}

// Marks the thread finished and drops the reference it held on its own record. The flag and the
// broadcast come before the unref, because that may free the record. The mutex must not be held by
// this thread when the guard runs.
struct thread_exit_guard {
  host_object* self;
  ~thread_exit_guard() {
    lock_objects();
    self->exited = 1;
    broadcast();
    unref_locked(self);
    unlock_objects();
  }
};

}  // namespace

// ---------------------------------------------------------------------------

host_handle host_create_event(void* security, int manual_reset, int initial_state, const char* name) {
  if (security || !empty_name(name)) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  host_handle h = new_event(manual_reset != 0, initial_state != 0);
  if (!h) host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

host_handle host_create_event_w(void* security, int manual_reset, int initial_state, const host_wchar* name) {
  if (security || !empty_name(name)) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  host_handle h = new_event(manual_reset != 0, initial_state != 0);
  if (!h) host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

host_handle host_open_event(uint32_t, int, const char*) {
  host_set_last_error(HOST_ERROR_NOT_SUPPORTED);  // named objects do not exist
  return nullptr;
}

int host_set_event(host_handle event) {
  return win32_handle_result(change_object(event, HOST_OBJECT_EVENT, [](host_object* o) {
    o->signalled = 1;
    broadcast();
  }));
}

// No broadcast is needed, because clearing a signal cannot satisfy a wait.
int host_reset_event(host_handle event) {
  return win32_handle_result(change_object(event, HOST_OBJECT_EVENT, [](host_object* o) { o->signalled = 0; }));
}

host_handle host_create_semaphore(void* security, int32_t initial, int32_t maximum, const host_wchar* name) {
  if (security || !empty_name(name) || initial < 0 || maximum <= 0 || maximum < initial) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  host_object* o = new_object(HOST_OBJECT_SEMAPHORE);
  if (!o) {
    host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  o->count = initial;
  o->maximum = maximum;
  return create_locked_push(o);
}

int host_release_semaphore(host_handle semaphore, int32_t count, int32_t* previous) {
  lock_objects();
  host_object* o = find_locked(semaphore, HOST_OBJECT_SEMAPHORE);
  // Comparing against the free room avoids the overflow that adding first could cause. With
  // maximum 10 and count 8, releasing 3 fails because only 2 fit, and the count is left unchanged
  // rather than partly raised.
  bool ok = o && count > 0 && o->maximum - o->count >= count;
  if (ok) {
    if (previous) *previous = o->count;
    o->count += count;
    broadcast();
  }
  unlock_objects();
  if (!ok) host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
  return ok ? 1 : 0;
}

host_handle host_create_waitable_timer(void* security, int manual_reset, const host_wchar* name) {
  if (security || !empty_name(name)) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  host_object* o = new_object(HOST_OBJECT_TIMER);
  if (!o) {
    host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  o->manual_reset = manual_reset != 0;
  return create_locked_push(o);
}

host_handle host_create_waitable_timer_ex(void* security, const host_wchar* name, uint32_t flags, uint32_t) {
  if (security || !empty_name(name) ||
      (flags & ~(HOST_CREATE_WAITABLE_TIMER_MANUAL_RESET | HOST_CREATE_WAITABLE_TIMER_HIGH_RESOLUTION))) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  // The high-resolution flag is accepted but changes nothing, since sleeps are already computed in
  // nanoseconds.
  return host_create_waitable_timer(nullptr, int(flags & HOST_CREATE_WAITABLE_TIMER_MANUAL_RESET), nullptr);
}

int host_set_waitable_timer(host_handle timer, const int64_t* due_100ns, int32_t period_ms,
                            host_timer_completion completion, void* argument, int resume) {
  // Completion routines and resume are refused rather than ignored, so a caller is not left
  // waiting for a callback that will not come.
  if (!due_100ns || period_ms < 0 || completion || argument || resume) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return 0;
  }
  return win32_handle_result(change_object(timer, HOST_OBJECT_TIMER, [&](host_object* o) {
    arm_timer_locked(o, *due_100ns, uint64_t(period_ms) * 1000000ull);
    // Wakes sleepers even though the timer is usually not due yet: they computed their sleep from
    // the old due time and must work it out again.
    broadcast();
  }));
}

int host_cancel_waitable_timer(host_handle timer) {
  lock_objects();
  host_object* o = find_locked(timer, HOST_OBJECT_TIMER);
  // Disarming leaves the signalled flag as it was, so a timer already seen to expire stays
  // signalled.
  if (o) o->due = 0;
  broadcast();
  unlock_objects();
  if (!o) host_set_last_error(HOST_ERROR_INVALID_HANDLE);
  return o ? 1 : 0;
}

// Object handles and file handles share this call. The object list is searched first, and an
// address not found there is offered to the file layer after the mutex is released.
int CloseHandle(host_handle handle) {
  lock_objects();
  host_object* o = find_locked(handle);
  if (o) unref_locked(o);
  unlock_objects();
  if (o) return 1;
  if (host_file_close(handle)) return 1;
  host_set_last_error(HOST_ERROR_INVALID_HANDLE);
  return 0;
}

// A duplicate is the same handle value with one more reference, so each copy needs its own
// CloseHandle. Handles not on the object list are tried as file handles.
int host_duplicate_handle(host_handle source_process, host_handle source, host_handle target_process,
                          host_handle* target, uint32_t, int inherit, uint32_t options) {
  if (source_process != HOST_CURRENT_PROCESS || target_process != HOST_CURRENT_PROCESS || !target || inherit ||
      (options != 0 && options != HOST_DUPLICATE_SAME_ACCESS)) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return 0;
  }
  lock_objects();
  host_object* o = find_locked(source);
  if (o) o->references++;
  unlock_objects();
  if (!o && !host_file_duplicate(source)) {
    host_set_last_error(HOST_ERROR_INVALID_HANDLE);
    return 0;
  }
  *target = source;
  return 1;
}

// ---------------------------------------------------------------------------
// Threads

host_handle host_create_thread(void* security, size_t stack_size, host_thread_routine routine, void* parameter,
                               uint32_t flags, uint32_t* thread_id) {
  if (security || !routine || (flags != 0 && flags != 4)) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  host_object* o = new_object(HOST_OBJECT_THREAD);
  if (!o) {
    host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  o->references = 2;  // the returned handle and the running thread
  // With flags 4 the host thread is still created, but it parks in host_thread_start until
  // host_resume_thread sets this field.
  o->released = flags == 4 ? 0 : 1;
  o->start_routine = routine;
  o->parameter = parameter;
  create_locked_push(o);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins these threads. Their end is observed through the exited flag of the record
  // instead.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  uint32_t error = 0;
  if (stack_size && pthread_attr_setstacksize(&attr, stack_size) != 0) error = HOST_ERROR_INVALID_PARAMETER;
  pthread_t thread;
  if (!error && pthread_create(&thread, &attr, host_thread_start, o) != 0) error = HOST_ERROR_NOT_ENOUGH_MEMORY;
  pthread_attr_destroy(&attr);
  lock_objects();
  if (error) {
    // The thread never ran, so its reference has to be given up along with the handle's. Setting
    // the count to 1 makes the next call drop the last one.
    o->references = 1;
    unref_locked(o);
    unlock_objects();
    host_set_last_error(error);
    return nullptr;
  }
  // Waits until the new thread has published its id, so that the id is available from the returned
  // handle at once. This also completes for a suspended thread, because it stores the id before it
  // parks.
  while (o->thread_id == 0)
    if (int rc = pthread_cond_wait(&g_cond, &g_mutex)) host_fatal("thread start wait", rc);
  if (thread_id) *thread_id = o->thread_id;
  unlock_objects();
  return o;
}

void* host_thread_start(void* thread_object) {
  auto* self = static_cast<host_object*>(thread_object);
  // Set before any other work, so that adopt_self finds this record instead of creating a second
  // one for the same thread.
  t_self = self;
  {
    // Runs on return and when the thread ends through host_exit_thread.
    thread_exit_guard guard{self};
    lock_objects();
    self->host_thread = pthread_self();
    self->thread_id = caller_tid();
    broadcast();
    while (!self->released)
      if (int rc = pthread_cond_wait(&g_cond, &g_mutex)) host_fatal("thread release wait", rc);
    host_thread_routine routine = self->start_routine;
    void* parameter = self->parameter;
    // The routine runs without the mutex, so it is free to call the functions here that take it.
    unlock_objects();
    uintptr_t result = routine(parameter);
    lock_objects();
    self->exit_code = uint32_t(result);
    unlock_objects();
  }
  // The guard has just dropped the thread's reference, so the record may be gone and must not be
  // reached through this pointer again.
  t_self = nullptr;
  return nullptr;
}

uint32_t host_resume_thread(host_handle thread) {
  lock_objects();
  host_object* o = find_locked(thread, HOST_OBJECT_THREAD);
  uint32_t previous = 0;
  if (o) {
    // The suspend state is a flag and not a counter: one resume releases the thread, and the
    // return value is 1 if it was parked or 0 if it was already released.
    previous = o->released ? 0 : 1;
    o->released = 1;
    broadcast();
  }
  unlock_objects();
  if (!o) {
    host_set_last_error(HOST_ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  return previous;
}

void host_exit_thread(uint32_t exit_code) {
  if (t_self) {
    lock_objects();
    // pthread_exit does not return to host_thread_start, so the code must be stored here. The
    // stack is then unwound, which runs the guard that marks the thread exited.
    t_self->exit_code = exit_code;
    unlock_objects();
  }
  pthread_exit(nullptr);
}

void host_exit_process(uint32_t status) {
  // _exit skips the stdio flush, atexit handlers and static destructors, so buffered output would
  // otherwise be lost.
  std::fflush(nullptr);
  _exit(int(status));
}

host_handle host_current_process() { return HOST_CURRENT_PROCESS; }
host_handle host_current_thread() { return adopt_self(); }
uint32_t host_current_process_id() { return uint32_t(getpid()); }
uint32_t host_current_thread_id() { return caller_tid(); }

uint32_t host_thread_id(host_handle thread) {
  if (thread == HOST_CURRENT_THREAD) return caller_tid();
  lock_objects();
  host_object* o = find_locked(thread, HOST_OBJECT_THREAD);
  // An unknown handle gives 0, which is not a valid thread id; no last error is set.
  uint32_t id = o ? o->thread_id : 0;
  unlock_objects();
  return id;
}

int32_t host_get_thread_priority(host_handle thread) {
  if (thread == HOST_CURRENT_THREAD) return 0;
  lock_objects();
  host_object* o = find_locked(thread);
  int32_t p = o ? o->priority : 0x7FFFFFFF;
  unlock_objects();
  return p;
}

int host_set_thread_priority(host_handle thread, int32_t priority) {
  // Stored only, never applied to the host thread.
  return win32_handle_result(
      change_object(thread, HOST_OBJECT_THREAD, [&](host_object* o) { o->priority = priority; }));
}

int host_get_thread_priority_boost(host_handle thread, int32_t* disabled) {
  lock_objects();
  host_object* o = disabled ? find_locked(thread, HOST_OBJECT_THREAD) : nullptr;
  if (o) *disabled = int32_t(o->boost_disabled);
  unlock_objects();
  if (!o) host_set_last_error(HOST_ERROR_INVALID_HANDLE);
  return o ? 1 : 0;
}

int host_set_thread_priority_boost(host_handle thread, int32_t disabled) {
  return win32_handle_result(
      change_object(thread, HOST_OBJECT_THREAD, [&](host_object* o) { o->boost_disabled = disabled ? 1 : 0; }));
}

int host_get_thread_times(host_handle thread, uint64_t* creation, uint64_t* exit, uint64_t* kernel, uint64_t* user) {
  // Fetched before locking, because adopt_self may take the same non-recursive mutex.
  host_object* self = adopt_self();
  bool ok = false;
  timespec ts{};
  lock_objects();
  host_object* o = find_locked(thread, HOST_OBJECT_THREAD);
  if (o == self) {
    // The calling thread can read its own CPU clock directly, without going through a stored
    // pthread_t.
    ok = clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0;
  } else if (o && !o->exited && o->thread_id != 0) {
    // While the record is not exited its host thread is still alive: the
    // thread marks itself exited under this mutex before it ends. A thread
    // that has ended has no CPU-time clock any more and is refused.
    clockid_t clock;
    ok = pthread_getcpuclockid(o->host_thread, &clock) == 0 && clock_gettime(clock, &ts) == 0;
  }
  unlock_objects();
  if (!ok || !creation || !exit || !kernel || !user) {
    host_set_last_error(HOST_ERROR_INVALID_HANDLE);
    return 0;
  }
  *creation = *exit = *kernel = 0;
  *user = (uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec)) / 100;
  return 1;
}

int host_get_process_affinity(host_handle process, uint64_t* process_mask, uint64_t* system_mask) {
  if (process != HOST_CURRENT_PROCESS || !process_mask || !system_mask) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return 0;
  }
  uint64_t mask = 0;
  // Only CPUs 0 to 63 fit the mask; higher ones are left out.
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= uint64_t(1) << i;
  long configured = sysconf(_SC_NPROCESSORS_CONF);
  uint64_t system = 0;
  // Sets one bit per configured CPU, so 8 CPUs give 0xFF.
  for (long i = 0; i < configured && i < 64; ++i) system |= uint64_t(1) << i;
  *process_mask = mask;
  *system_mask = system;
  return 1;
}

int host_get_thread_group_affinity(host_handle thread, host_group_affinity* out) {
  host_object* self = adopt_self();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (thread != self || !out || pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return 0;
  }
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i)
    if (CPU_ISSET(i, &set)) mask |= uint64_t(1) << i;
  *out = host_group_affinity{mask, 0, {0, 0, 0}};
  return 1;
}

int host_set_thread_group_affinity(host_handle thread, const host_group_affinity* affinity,
                                   host_group_affinity* previous) {
  host_object* self = adopt_self();
  // Only the calling thread's own record is accepted, and only group 0. The previous mask is read
  // as part of this check, before the new one is applied.
  if (thread != self || !affinity || affinity->group != 0 || affinity->mask == 0 ||
      (previous && !host_get_thread_group_affinity(thread, previous))) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return 0;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < 64; ++i)
    if (affinity->mask & (uint64_t(1) << i)) CPU_SET(i, &set);
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return 0;
  }
  return 1;
}

int host_queue_apc(host_apc_routine routine, host_handle thread, uintptr_t argument) {
  if (!routine) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* apc = static_cast<host_apc*>(std::calloc(1, sizeof(host_apc)));
  if (!apc) {
    host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  apc->routine = routine;
  apc->argument = argument;
  lock_objects();
  host_object* o = find_locked(thread, HOST_OBJECT_THREAD);
  if (o && !o->exited) {
    // Appending at the tail makes APCs run in the order they were queued, since host_drain_apcs
    // takes them from the head.
    host_apc** tail = &o->apc_queue;
    while (*tail) tail = &(*tail)->next;
    *tail = apc;
    broadcast();
  }
  unlock_objects();
  if (!o || o->exited) {
    std::free(apc);
    host_set_last_error(HOST_ERROR_INVALID_HANDLE);
    return 0;
  }
  return 1;
}

int host_drain_apcs() {
  host_object* self = adopt_self();
  int ran = 0;
  for (;;) {
    lock_objects();
    host_apc* apc = self->apc_queue;
    // Unlinked before it runs, so the entry belongs to this thread alone and free_record cannot
    // free it a second time. With the mutex released, the routine may queue further APCs to this
    // thread; the loop runs those too before returning.
    if (apc) self->apc_queue = apc->next;
    unlock_objects();
    if (!apc) return ran;
    apc->routine(apc->argument);
    std::free(apc);
    ran = 1;
  }
}

// ---------------------------------------------------------------------------
// Waits

uint32_t host_wait_one_ms(const host_handle* handle, uint32_t timeout_ms) {
  if (!handle) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return HOST_WAIT_FAILED;
  }
  return wait_handles(1, handle, false, timeout_ms);
}

uint32_t host_wait_for_single(host_handle handle, uint32_t timeout_ms) { return host_wait_one_ms(&handle, timeout_ms); }

uint32_t host_wait_for_multiple(uint32_t count, const host_handle* handles, int wait_all, uint32_t timeout_ms) {
  if (count == 0 || count > HOST_MAXIMUM_WAIT_OBJECTS || !handles) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return HOST_WAIT_FAILED;
  }
  return wait_handles(count, handles, wait_all != 0, timeout_ms);
}

uint32_t host_wait_one_nt(const host_handle* handle, int alertable, const int64_t* timeout_100ns) {
  if (!handle) return XBOX_STATUS_INVALID_HANDLE;
  return nt_wait(1, handle, false, alertable != 0, timeout_100ns);
}

// Applies the effect of a wait without testing or looking up the object. The caller must know that
// the record is live and its signal is present.
void host_object_consume_signal(host_object* object) {
  lock_objects();
  consume_locked(object, caller_tid());
  unlock_objects();
}

// Only stores the callback and context. Arming it through host_set_threadpool_wait stops the
// process.
host_threadpool_wait* host_create_threadpool_wait(host_threadpool_callback callback, void* context, void* environment) {
  if (!callback || environment) {
    host_set_last_error(HOST_ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto* w = static_cast<host_threadpool_wait*>(std::calloc(1, sizeof(host_threadpool_wait)));
  if (!w) {
    host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  w->callback = callback;
  w->context = context;
  return w;
}

void host_close_threadpool_wait(host_threadpool_wait* wait) { std::free(wait); }

void host_set_threadpool_wait(host_threadpool_wait*, host_handle, const void*) {
  // File transfers complete synchronously, so nothing may arm such a wait.
  std::fputs("[PILOT STOP] unqualified Linux threadpool wait\n", stderr);
  std::abort();
}

// ---------------------------------------------------------------------------
// NT services

uint32_t host_NtWaitForMultipleObjects(uint32_t count, const host_handle* handles, uint32_t wait_type,
                                       uint8_t alertable, const int64_t* timeout) {
  if (wait_type > 1) return XBOX_STATUS_INVALID_PARAMETER;
  // A wait type of 0 means all objects and 1 means any, the reverse of the wait_all argument of
  // host_wait_for_multiple.
  return nt_wait(count, handles, wait_type == 0, alertable != 0, timeout);
}

uint32_t host_NtWaitForSingleObject(host_handle handle, uint8_t alertable, const int64_t* timeout) {
  return host_wait_one_nt(&handle, alertable, timeout);
}

uint32_t host_NtCreateEvent(host_handle* out, uint32_t, const void* object_attributes, uint32_t event_type,
                            uint32_t initial_state) {
  if (!out || object_attributes || event_type > 1) return XBOX_STATUS_INVALID_PARAMETER;
  // Event type 0 is manual reset and 1 is auto reset. Only the low byte of the initial state
  // counts, so 0x100 creates an unsignalled event.
  host_handle h = new_event(event_type == 0, (initial_state & 0xFF) != 0);
  if (!h) {
    host_set_last_error(HOST_ERROR_NOT_ENOUGH_MEMORY);
    *out = nullptr;
    return XBOX_STATUS_INSUFFICIENT_RESOURCES;
  }
  *out = h;
  return XBOX_STATUS_SUCCESS;
}

// The NT event services report the state before the change.
static uint32_t nt_change_event(host_handle event, int32_t* previous, uint32_t signalled) {
  bool found = change_object(event, HOST_OBJECT_EVENT, [&](host_object* o) {
    if (previous) *previous = int32_t(o->signalled);
    o->signalled = signalled;
    if (signalled) broadcast();
  });
  return found ? XBOX_STATUS_SUCCESS : XBOX_STATUS_INVALID_HANDLE;
}

uint32_t host_NtSetEvent(host_handle event, int32_t* previous) { return nt_change_event(event, previous, 1); }

uint32_t host_NtResetEvent(host_handle event, int32_t* previous) { return nt_change_event(event, previous, 0); }

uint32_t host_NtQueryEvent(host_handle event, uint32_t info_class, void* buffer, uint32_t length,
                           uint32_t* return_length) {
  if (info_class != 0 || !buffer || length < 8) return XBOX_STATUS_INFO_LENGTH_MISMATCH;
  lock_objects();
  host_object* o = find_locked(event, HOST_OBJECT_EVENT);
  uint32_t record[2] = {0, 0};
  if (o) {
    // Reports the type in the same encoding that host_NtCreateEvent accepts: 0 for manual reset, 1
    // for auto reset.
    record[0] = o->manual_reset ? 0 : 1;
    record[1] = o->signalled;
  }
  unlock_objects();
  if (!o) return XBOX_STATUS_INVALID_HANDLE;
  std::memcpy(buffer, record, 8);
  if (return_length) *return_length = 8;
  return XBOX_STATUS_SUCCESS;
}

uint32_t host_NtCreateMutant(host_handle* out, uint32_t, const void* object_attributes, uint8_t initial_owner) {
  if (!out || object_attributes) return XBOX_STATUS_INVALID_PARAMETER;
  host_object* o = new_object(HOST_OBJECT_MUTANT);
  if (!o) return XBOX_STATUS_INSUFFICIENT_RESOURCES;
  if (initial_owner) {
    // Starts at depth 1, the same state a successful wait on a free mutant would leave.
    o->count = 1;
    o->owner_thread_id = caller_tid();
  }
  *out = create_locked_push(o);
  return XBOX_STATUS_SUCCESS;
}

namespace {
// Under the mutex: release one level of a mutant the caller owns.
uint32_t release_mutant_locked(host_object* o, int32_t* previous) {
  if (o->owner_thread_id != caller_tid()) return XBOX_STATUS_MUTANT_NOT_OWNED;
  // The NT count is 1 when free, 0 when held once and -1 when held twice. Releasing a mutant held
  // twice therefore reports -1 and leaves it held once.
  if (previous) *previous = 1 - o->count;
  if (--o->count <= 0) {
    o->count = 0;
    o->owner_thread_id = 0;
  }
  broadcast();
  return XBOX_STATUS_SUCCESS;
}
}  // namespace

uint32_t host_NtReleaseMutant(host_handle mutant, int32_t* previous) {
  lock_objects();
  host_object* o = find_locked(mutant, HOST_OBJECT_MUTANT);
  uint32_t status = o ? release_mutant_locked(o, previous) : XBOX_STATUS_INVALID_HANDLE;
  unlock_objects();
  return status;
}

uint32_t host_NtQueryMutant(host_handle mutant, uint32_t info_class, void* buffer, uint32_t length,
                            uint32_t* return_length) {
  if (info_class != 0 || !buffer || length < 8) return XBOX_STATUS_INFO_LENGTH_MISMATCH;
  uint8_t record[8] = {};
  lock_objects();
  host_object* o = find_locked(mutant, HOST_OBJECT_MUTANT);
  if (o) {
    // Same convention as in release_mutant_locked: 1 - count, so a free mutant reads 1.
    int32_t current = 1 - o->count;
    std::memcpy(record, &current, 4);
    record[4] = o->owner_thread_id != 0 && o->owner_thread_id == caller_tid();
  }
  unlock_objects();
  if (!o) return XBOX_STATUS_INVALID_HANDLE;
  std::memcpy(buffer, record, 8);
  if (return_length) *return_length = 8;
  return XBOX_STATUS_SUCCESS;
}

uint32_t host_NtSignalAndWaitForSingleObject(host_handle signal, host_handle wait, uint8_t alertable,
                                             const int64_t* timeout) {
  lock_objects();
  // The signal object may be an event or a mutant owned by the caller; anything else is a type
  // mismatch. If signalling fails, the wait is not started.
  host_object* o = find_locked(signal);
  uint32_t status = XBOX_STATUS_SUCCESS;
  if (!o) {
    status = XBOX_STATUS_INVALID_HANDLE;
  } else if (o->type == HOST_OBJECT_EVENT) {
    o->signalled = 1;
  } else if (o->type == HOST_OBJECT_MUTANT && o->owner_thread_id == caller_tid()) {
    release_mutant_locked(o, nullptr);
  } else {
    status = XBOX_STATUS_OBJECT_TYPE_MISMATCH;
  }
  if (status == XBOX_STATUS_SUCCESS) broadcast();
  unlock_objects();
  if (status != XBOX_STATUS_SUCCESS) return status;
  return host_wait_one_nt(&wait, alertable, timeout);
}

uint32_t host_NtDelayExecution(uint8_t alertable, const int64_t* interval) {
  if (!interval) return XBOX_STATUS_INVALID_PARAMETER;
  // The delay is a wait without time-out on a private one-shot timer, which keeps precision below
  // a millisecond: -5000 is armed as 500000 ns, while nt_timeout_ms would round it up to 1 ms. An
  // interval of 0 is due at once.
  host_object* o = new_object(HOST_OBJECT_TIMER);
  if (!o) return XBOX_STATUS_INSUFFICIENT_RESOURCES;
  arm_timer_locked(o, *interval, 0);  // not yet visible to anyone else
  host_handle h = create_locked_push(o);
  uint32_t status = host_wait_one_nt(&h, alertable, nullptr);
  // Drops the only reference, which frees the timer whether the delay ran out or an APC ended it
  // early.
  CloseHandle(h);
  return status;
}
