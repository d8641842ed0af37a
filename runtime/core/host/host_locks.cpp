// Last error, interlocked operations, runtime locks, critical sections,
// condition sleeps, once-initialisation and clocks.
#include "host_internal.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sched.h>

namespace {
// Thin wrappers over pthreads, atomic builtins and the POSIX clocks give the runtime its locks,
// waits, sleeps and time conversions. Failures a caller can handle come back as a return value, in
// several places with a code in this per-thread slot, while failed critical section or clock calls
// end in host_fatal, which aborts. Durations and deadlines build on host_monotonic_ns; calendar
// time builds on host_wall_ns and counts 100-ns units from 1601.
thread_local uint32_t t_last_error = 0;
}

uint32_t host_get_last_error() { return t_last_error; }
void host_set_last_error(uint32_t value) { t_last_error = value; }

// Returns the value after the addition, unlike the exchange functions below, which return the
// value they replaced.
int32_t host_interlocked_increment(volatile int32_t* t) { return __atomic_add_fetch(t, 1, __ATOMIC_SEQ_CST); }
int32_t host_interlocked_decrement(volatile int32_t* t) { return __atomic_sub_fetch(t, 1, __ATOMIC_SEQ_CST); }
int32_t host_interlocked_exchange(volatile int32_t* t, int32_t v) {
  return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
int32_t host_interlocked_compare_exchange(volatile int32_t* t, int32_t exchange, int32_t comparand) {
  // On a mismatch the builtin stores the value it found into comparand. With *t at 5, comparand 5
  // and exchange 9 leave 9 and return 5; comparand 4 leaves 5 and also returns 5. A caller detects
  // success by comparing the result with the comparand it passed.
  __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;  // holds the old value either way
}
int64_t host_interlocked_increment64(volatile int64_t* t) { return __atomic_add_fetch(t, 1, __ATOMIC_SEQ_CST); }
int64_t host_interlocked_exchange64(volatile int64_t* t, int64_t v) {
  return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
int64_t host_interlocked_add64(volatile int64_t* t, int64_t a) { return __atomic_add_fetch(t, a, __ATOMIC_SEQ_CST); }
int64_t host_interlocked_compare_exchange64(volatile int64_t* t, int64_t exchange, int64_t comparand) {
  __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

void host_fatal(const char* what, int code) {
  std::fprintf(stderr, "[HOST FATAL] %s error=%d\n", what, code);
  std::abort();
}

int host_lock_init(host_lock* lock) { return pthread_mutex_init(lock, nullptr); }

void host_lock_failed(int error) { host_fatal("runtime lock", error); }

void host_critical_section_init(host_critical_section* section) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so the owning thread can enter again without deadlock; it must leave as many times
  // as it entered.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (int rc = pthread_mutex_init(&section->mutex, &attr)) host_fatal("critical section init", rc);
  pthread_mutexattr_destroy(&attr);
  section->entries = 0;
}
void host_critical_section_enter(host_critical_section* section) {
  if (int rc = pthread_mutex_lock(&section->mutex)) host_fatal("critical section enter", rc);
  // Counted only once the mutex is held, so nested entries by one thread add up: two enters give
  // 2.
  __atomic_add_fetch(&section->entries, 1, __ATOMIC_SEQ_CST);
}
void host_critical_section_leave(host_critical_section* section) {
  // Lowered before the unlock, while this thread still owns the section; afterwards another thread
  // may already have entered.
  __atomic_sub_fetch(&section->entries, 1, __ATOMIC_SEQ_CST);
  if (int rc = pthread_mutex_unlock(&section->mutex)) host_fatal("critical section leave", rc);
}

uint64_t host_monotonic_ns() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) host_fatal("monotonic clock", errno);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

uint64_t host_wall_ns() {
  timespec ts;
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) host_fatal("wall clock", errno);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

timespec host_monotonic_deadline(uint64_t from_now_ns) {
  uint64_t now = host_monotonic_ns();
  // A sum that would wrap becomes a far-off deadline instead of one in the past. Half the range
  // keeps the seconds small enough for a signed 64-bit time_t.
  uint64_t at = (UINT64_MAX - now < from_now_ns) ? UINT64_MAX / 2 : now + from_now_ns;
  timespec ts;
  ts.tv_sec = time_t(at / 1000000000ull);
  ts.tv_nsec = long(at % 1000000000ull);
  return ts;
}

// Time-outs run on the monotonic clock, so a step of the wall clock neither
// stretches nor shortens them.
int host_condition_sleep(host_condition* condition, host_lock* held, uint32_t timeout_ms, uint32_t flags) {
  if (flags > 1) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  int rc;
  if (timeout_ms == HOST_INFINITE) {
    rc = pthread_cond_wait(condition, held);
  } else {
    // Widening before the multiplication matters: 5000 ms is 5000000000 ns, which no longer fits
    // in 32 bits.
    timespec deadline = host_monotonic_deadline(uint64_t(timeout_ms) * 1000000ull);
    rc = pthread_cond_clockwait(condition, held, CLOCK_MONOTONIC, &deadline);
  }
  if (rc == 0) return 1;
  host_set_last_error(rc == ETIMEDOUT ? HOST_ERROR_TIMEOUT : HOST_ERROR_INVALID_PARAMETER);
  return 0;
}

int host_condition_wake_all(host_condition* condition) { return pthread_cond_broadcast(condition); }

int host_init_once(host_once* once, host_once_routine routine, void* parameter, void** context) {
  // The lock is held while the routine runs, so concurrent callers wait and then find the work
  // done.
  host_lock_exclusive(&once->mutex);
  if (__atomic_load_n(&once->done, __ATOMIC_ACQUIRE) == 0) {
    // A failed routine leaves done at 0, so the next caller runs it again.
    if (!routine(once, parameter, context)) {
      host_unlock_exclusive(&once->mutex);
      return 0;
    }
    __atomic_store_n(&once->done, 1u, __ATOMIC_RELEASE);
  }
  host_unlock_exclusive(&once->mutex);
  return 1;
}

int host_query_performance_counter(int64_t* out) {
  if (!out) return 0;
  *out = int64_t(host_monotonic_ns());
  return 1;
}
int host_query_performance_frequency(int64_t* out) {
  if (!out) return 0;
  *out = 1000000000;
  return 1;
}
uint64_t host_tick_count_ms() { return host_monotonic_ns() / 1000000ull; }

void host_sleep_ms(uint32_t ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  // 1500 ms splits into 1 s and 500000000 ns, since tv_nsec must stay below one second. An
  // interrupted sleep resumes with the time left rather than starting over.
  timespec want{time_t(ms / 1000), long(ms % 1000) * 1000000L};
  timespec left;
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

void host_system_time_100ns(uint64_t* out) { *out = host_wall_ns() / 100 + HOST_UNIX_EPOCH_100NS; }

int host_file_time_to_calendar(const uint64_t* time, host_calendar* out) {
  // Times before 1970 are refused here, which also keeps the unsigned subtraction below from
  // wrapping.
  if (!time || !out || *time < HOST_UNIX_EPOCH_100NS) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  uint64_t units = *time - HOST_UNIX_EPOCH_100NS;
  time_t seconds = time_t(units / 10000000ull);
  struct tm tm;
  if (!gmtime_r(&seconds, &tm)) return 0;
  if (tm.tm_year + 1900 > 0xFFFF) return 0;
  out->year = uint16_t(tm.tm_year + 1900);
  out->month = uint16_t(tm.tm_mon + 1);
  out->day_of_week = uint16_t(tm.tm_wday);
  out->day = uint16_t(tm.tm_mday);
  out->hour = uint16_t(tm.tm_hour);
  out->minute = uint16_t(tm.tm_min);
  out->second = uint16_t(tm.tm_sec);
  // The part below one second is a count of 100-ns units, so a remainder of 1234567 gives 123 ms;
  // the rest is dropped.
  out->milliseconds = uint16_t((*time % 10000000ull) / 10000ull);
  return 1;
}

int host_calendar_to_file_time(const host_calendar* c, uint64_t* out) {
  if (!c || !out || c->year <= 1600 || c->milliseconds >= 1000) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct tm tm{};
  tm.tm_year = int(c->year) - 1900;
  tm.tm_mon = int(c->month) - 1;
  tm.tm_mday = int(c->day);
  tm.tm_hour = int(c->hour);
  tm.tm_min = int(c->minute);
  tm.tm_sec = int(c->second);
  errno = 0;
  time_t seconds = timegm(&tm);
  // timegm normalises out-of-range fields in place instead of rejecting them: 30 February comes
  // back as a day in March. Comparing the fields afterwards exposes such dates.
  bool same = tm.tm_year == int(c->year) - 1900 && tm.tm_mon == int(c->month) - 1 && tm.tm_mday == int(c->day) &&
              tm.tm_hour == int(c->hour) && tm.tm_min == int(c->minute) && tm.tm_sec == int(c->second);
  // Seconds since 1601 must be representable in 100-ns units.
  int64_t since_1601 = int64_t(seconds) + int64_t(HOST_UNIX_EPOCH_100NS / 10000000ull);
  // -1 is also the valid second before 1970, so it counts as an error only when errno was set,
  // which is why errno is cleared before the call.
  if ((seconds == time_t(-1) && errno != 0) || !same || since_1601 < 0) {
    host_set_last_error(HOST_ERROR_INVALID_PARAMETER);
    return 0;
  }
  *out = uint64_t(since_1601) * 10000000ull + uint64_t(c->milliseconds) * 10000ull;
  return 1;
}

void host_RtlTimeToTimeFields(const int64_t* time, host_time_fields* out) {
  host_calendar c;
  uint64_t t = uint64_t(*time);
  // The converter may set the last error. It is put back on failure, so this function reports a
  // bad time only through zeroed fields.
  uint32_t saved = host_get_last_error();
  if (*time < 0 || !host_file_time_to_calendar(&t, &c)) {
    host_set_last_error(saved);
    *out = host_time_fields{};
    return;
  }
  out->year = int16_t(c.year);
  out->month = int16_t(c.month);
  out->day = int16_t(c.day);
  out->hour = int16_t(c.hour);
  out->minute = int16_t(c.minute);
  out->second = int16_t(c.second);
  out->milliseconds = int16_t(c.milliseconds);
  out->weekday = int16_t(c.day_of_week);
}

uint8_t host_RtlTimeFieldsToTime(const host_time_fields* f, int64_t* out) {
  // Negative fields are refused before the casts to unsigned, where -1 would turn into 65535.
  if (f->year < 0 || f->month < 0 || f->day < 0 || f->hour < 0 || f->minute < 0 || f->second < 0 || f->milliseconds < 0)
    return 0;
  // The weekday is passed as 0 because the conversion does not read it.
  host_calendar c{uint16_t(f->year),   uint16_t(f->month),       0,
                  uint16_t(f->day),    uint16_t(f->hour),        uint16_t(f->minute),
                  uint16_t(f->second), uint16_t(f->milliseconds)};
  uint64_t t;
  uint32_t saved = host_get_last_error();
  if (!host_calendar_to_file_time(&c, &t)) {
    host_set_last_error(saved);
    return 0;
  }
  *out = int64_t(t);
  return 1;
}
