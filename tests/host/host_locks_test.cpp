// Last error, interlocked operations, locks, conditions, once-initialisation
// and clocks; calendar conversions checked against Python's datetime.
#include "host_test_util.h"

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

// Checks the host layer's atomic, lock, one-time initialisation, clock and calendar calls by their
// return values, the data they write and the last error they leave. Lock ownership is probed from
// a second thread that is joined before its answer is read. Where an error code matters, the last
// error is set to zero first, so the code must come from the call under test. The once tests count
// runs in file-level counters that nothing resets, so their expected counts hold for one run per
// process. Calendar times are counted in 100 ns units and are mostly converted both ways.
TEST(HostInterlocked, OperationsReturnTheSpecifiedValues) {
  volatile int32_t v = 5;
  // Increment and decrement return the new value (5 to 6, then back to 5); exchange and
  // compare-exchange return the value they found, stored or not.
  EXPECT_EQ(host_interlocked_increment(&v), 6);
  EXPECT_EQ(host_interlocked_decrement(&v), 5);
  EXPECT_EQ(host_interlocked_exchange(&v, 9), 5);
  EXPECT_EQ(host_interlocked_compare_exchange(&v, 1, 7), 9);  // comparand differs: unchanged
  EXPECT_EQ(v, 9);
  EXPECT_EQ(host_interlocked_compare_exchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  // The value needs more than 32 bits, so an operation that cut it to 32 would show. The add
  // returns the sum, like increment, not the old value.
  volatile int64_t w = int64_t(1) << 40;
  EXPECT_EQ(host_interlocked_increment64(&w), (int64_t(1) << 40) + 1);
  EXPECT_EQ(host_interlocked_add64(&w, -1), int64_t(1) << 40);
  EXPECT_EQ(host_interlocked_exchange64(&w, -3), int64_t(1) << 40);
  EXPECT_EQ(host_interlocked_compare_exchange64(&w, 4, 0), -3);
  EXPECT_EQ(host_interlocked_compare_exchange64(&w, 4, -3), -3);
  EXPECT_EQ(w, 4);
}

TEST(HostInterlocked, ConcurrentIncrementsAreNotLost) {
  // The volatile qualifier gives no atomicity; only the interlocked call does. One lost update
  // would leave less than 4 * 20000 = 80000.
  volatile int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) host_interlocked_increment(&counter);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(HostLocks, TryLockOnHeldLockFailsWithoutBlocking) {
  host_lock lock = HOST_LOCK_INITIALIZER;
  host_lock_exclusive(&lock);
  // Starts at -1, which differs from both expected answers, so a probe that never stored its
  // result is noticed.
  int other = -1;
  std::thread([&] { other = host_try_lock(&lock); }).join();
  EXPECT_EQ(other, 0);
  host_unlock_exclusive(&lock);
  std::thread([&] {
    other = host_try_lock(&lock);
    // The thread that took the lock gives it back, before the lock goes out of scope.
    if (other) host_unlock_exclusive(&lock);
  }).join();
  EXPECT_EQ(other, 1);
}

TEST(HostLocks, CriticalSectionCountsRecursiveEntries) {
  host_critical_section cs;
  host_critical_section_init(&cs);
  host_critical_section_enter(&cs);
  host_critical_section_enter(&cs);
  EXPECT_EQ(cs.entries, 2);
  host_critical_section_leave(&cs);
  int other = -1;
  // The probe needs another thread: the owner may enter again, so its own attempt would prove
  // nothing.
  std::thread([&] { other = pthread_mutex_trylock(&cs.mutex) == 0; }).join();
  EXPECT_EQ(other, 0) << "still held after one of two leaves";
  host_critical_section_leave(&cs);
  EXPECT_EQ(cs.entries, 0);
  std::thread([&] {
    other = pthread_mutex_trylock(&cs.mutex) == 0;
    if (other) pthread_mutex_unlock(&cs.mutex);
  }).join();
  EXPECT_EQ(other, 1);
}

TEST(HostLocks, ConditionSleepTimeOutAndFlags) {
  host_lock lock = HOST_LOCK_INITIALIZER;
  host_condition cond = HOST_CONDITION_INITIALIZER;
  host_lock_exclusive(&lock);
  host_set_last_error(0);
  // Nobody wakes the condition, so a zero time-out ends at once with 0 and the time-out error.
  EXPECT_EQ(host_condition_sleep(&cond, &lock, 0, 0), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_TIMEOUT);
  EXPECT_EQ(host_try_lock(&lock), 0) << "the lock is held again after the time-out";
  // The flag value 2 must be refused before any waiting starts: with an infinite time-out and no
  // waker, an accepted call would never return.
  EXPECT_EQ(host_condition_sleep(&cond, &lock, HOST_INFINITE, 2), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  host_unlock_exclusive(&lock);
}

TEST(HostLocks, ConditionSleepWakesOnWakeAll) {
  host_lock lock = HOST_LOCK_INITIALIZER;
  host_condition cond = HOST_CONDITION_INITIALIZER;
  // A plain bool is enough because both threads touch it only under the lock, until the join.
  bool flag = false;
  std::thread waker([&] {
    host_lock_exclusive(&lock);
    flag = true;
    host_condition_wake_all(&cond);
    host_unlock_exclusive(&lock);
  });
  host_lock_exclusive(&lock);
  // Starts at 1 because the waker may get the lock first; the loop then never sleeps and the final
  // check still holds. Otherwise the flag is tested again after each wake, since a condition can
  // wake without cause.
  int woke = 1;
  while (!flag && woke) woke = host_condition_sleep(&cond, &lock, 10000, 1);
  host_unlock_exclusive(&lock);
  waker.join();
  EXPECT_TRUE(flag);
  EXPECT_EQ(woke, 1);
}

namespace {
int g_once_calls = 0;
// Fails on its first run whatever the parameter holds; later runs return the int it points to.
int once_fails_first(host_once*, void* parameter, void**) {
  ++g_once_calls;
  return g_once_calls > 1 ? *static_cast<int*>(parameter) : 0;
}
std::atomic<int> g_concurrent_runs{0};
int once_slow(host_once*, void*, void**) {
  g_concurrent_runs++;
  // Keeps the first run in progress long enough for the other callers to arrive while it is
  // unfinished.
  host_sleep_ms(20);
  return 1;
}
}  // namespace

// The first call runs the routine, gets 0 and leaves the once object not done. The second runs it
// again and succeeds. The third returns 1 without a run, so the count stays at 2.
TEST(HostOnce, FailedRoutineRunsAgainAndSuccessIsKept) {
  host_once once = HOST_ONCE_INITIALIZER;
  int ok = 1;
  EXPECT_EQ(host_init_once(&once, once_fails_first, &ok, nullptr), 0);
  EXPECT_EQ(once.done, 0u);
  EXPECT_EQ(host_init_once(&once, once_fails_first, &ok, nullptr), 1);
  EXPECT_EQ(host_init_once(&once, once_fails_first, &ok, nullptr), 1);
  EXPECT_EQ(g_once_calls, 2);
}

TEST(HostOnce, ConcurrentCallersRunTheRoutineOnce) {
  host_once once = HOST_ONCE_INITIALIZER;
  std::vector<std::thread> threads;
  std::atomic<int> results{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { results += host_init_once(&once, once_slow, nullptr, nullptr); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_concurrent_runs.load(), 1);
  // Each caller adds its own return value, so 4 means that those who did not run the routine
  // report success too.
  EXPECT_EQ(results.load(), 4);
}

TEST(HostClocks, CountersAndSystemTime) {
  int64_t a = 0, b = 0, f = 0;
  EXPECT_EQ(host_query_performance_counter(nullptr), 0);
  EXPECT_EQ(host_query_performance_frequency(nullptr), 0);
  ASSERT_EQ(host_query_performance_frequency(&f), 1);
  // At 10^9 ticks a second one tick is a nanosecond, so the 15 ms sleep below must advance the
  // counter by at least 15000000.
  EXPECT_EQ(f, 1000000000);
  ASSERT_EQ(host_query_performance_counter(&a), 1);
  uint64_t t0 = host_tick_count_ms();
  host_sleep_ms(15);
  host_sleep_ms(0);
  host_query_performance_counter(&b);
  EXPECT_GE(b - a, 15000000);
  EXPECT_GE(host_tick_count_ms() - t0, 15u);
  uint64_t now;
  host_system_time_100ns(&now);
  uint64_t unix_100ns = uint64_t(time(nullptr)) * 10000000ull + HOST_UNIX_EPOCH_100NS;
  // The difference is taken larger minus smaller because the values are unsigned. time() drops the
  // fraction of a second, so the two clocks may differ by almost 1 s; the limit is 2 s.
  EXPECT_LT(now > unix_100ns ? now - unix_100ns : unix_100ns - now, 20000000ull);
}

// Edge dates, broken down by Python's datetime.
TEST(HostCalendar, FileTimeToCalendarMatchesPython) {
  // Seconds since 1970, chosen at the edges of days, leap days and years: 951782399 is 2000-02-28
  // 23:59:59, 1709251199 the last second of 2024-02-29, and 4107542399 that of 2100-02-28, in a
  // year without a leap day.
  const std::vector<uint64_t> seconds = {0,          86399,      951782399,  951868800,   978307199,
                                         1709251199, 4102444800, 4107542399, 253402300799};
  std::ostringstream script;
  script << "import datetime\nfor s in [";
  for (uint64_t s : seconds) script << s << ",";
  // isoweekday() gives Sunday as 7, and the remainder turns it into 0, as the host record counts.
  // The printed order must match the order of the extraction below.
  script << "]:\n  d = datetime.datetime(1970,1,1) + datetime.timedelta(seconds=s)\n"
            "  print(d.year, d.month, (d.isoweekday() % 7), d.day, d.hour, d.minute, d.second)\n";
  std::istringstream expected(run_python(script.str()));
  for (uint64_t s : seconds) {
    // 1234567 units are 123.4567 ms, so the record must show 123 ms with the second unchanged, and
    // the way back loses 4567 units.
    uint64_t t = s * 10000000ull + 1234567 + HOST_UNIX_EPOCH_100NS;
    host_calendar c{};
    ASSERT_EQ(host_file_time_to_calendar(&t, &c), 1);
    int y, mo, wd, d, h, mi, se;
    ASSERT_TRUE(bool(expected >> y >> mo >> wd >> d >> h >> mi >> se)) << "python oracle output";
    EXPECT_EQ(c.year, y) << s;
    EXPECT_EQ(c.month, mo) << s;
    EXPECT_EQ(c.day_of_week, wd) << s;
    EXPECT_EQ(c.day, d) << s;
    EXPECT_EQ(c.hour, h) << s;
    EXPECT_EQ(c.minute, mi) << s;
    EXPECT_EQ(c.second, se) << s;
    EXPECT_EQ(c.milliseconds, 123) << s;
    uint64_t back = 0;
    ASSERT_EQ(host_calendar_to_file_time(&c, &back), 1);
    EXPECT_EQ(back, t - 4567);  // below a millisecond is lost
  }
}

TEST(HostCalendar, EpochAndRefusedInputs) {
  uint64_t epoch = HOST_UNIX_EPOCH_100NS;
  host_calendar c{};
  ASSERT_EQ(host_file_time_to_calendar(&epoch, &c), 1);
  EXPECT_EQ(c.year, 1970);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(c.day_of_week, 4);
  EXPECT_EQ(c.hour + c.minute + c.second + c.milliseconds, 0);
  // One unit before 1970 is already refused in this direction, although the table below shows 1969
  // accepted in the other.
  uint64_t before = epoch - 1;
  host_set_last_error(0);
  EXPECT_EQ(host_file_time_to_calendar(&before, &c), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);

  // The fields run year, month, weekday, day, hour, minute, second, milliseconds. The weekday is 0
  // in each row, right or wrong for the date, so it plays no part in acceptance. 1601-01-01 is the
  // earliest date taken.
  struct row {
    host_calendar c;
    bool ok;
  } rows[] = {
      {{2000, 2, 0, 30, 0, 0, 0, 0}, false},    {{2000, 2, 0, 29, 23, 59, 59, 999}, true},
      {{2001, 4, 0, 31, 0, 0, 0, 0}, false},    {{2001, 1, 0, 1, 24, 0, 0, 0}, false},
      {{2001, 1, 0, 1, 0, 0, 60, 0}, false},    {{2001, 1, 0, 1, 0, 0, 0, 1000}, false},
      {{1600, 12, 0, 31, 0, 0, 0, 0}, false},   {{1601, 1, 0, 1, 0, 0, 0, 0}, true},
      {{1969, 12, 0, 31, 23, 59, 59, 0}, true}, {{2001, 13, 0, 1, 0, 0, 0, 0}, false},
      {{2001, 0, 0, 1, 0, 0, 0, 0}, false},
  };
  for (const row& r : rows) {
    uint64_t t = 0;
    host_set_last_error(0);
    EXPECT_EQ(host_calendar_to_file_time(&r.c, &t), r.ok ? 1 : 0) << r.c.year << "-" << r.c.month << "-" << r.c.day;
    if (!r.ok) EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  }
  host_calendar first{1601, 1, 0, 1, 0, 0, 0, 0};
  // Starts at 1 so that the expected 0 must have been written by the call.
  uint64_t t = 1;
  ASSERT_EQ(host_calendar_to_file_time(&first, &t), 1);
  EXPECT_EQ(t, 0u);
  host_calendar leap{2000, 2, 0, 29, 23, 59, 59, 999};
  ASSERT_EQ(host_calendar_to_file_time(&leap, &t), 1);
  host_calendar back{};
  ASSERT_EQ(host_file_time_to_calendar(&t, &back), 1);
  EXPECT_EQ(back.day, 29);
  EXPECT_EQ(back.milliseconds, 999);
  EXPECT_EQ(back.second, 59);
}

TEST(HostCalendar, TimeFieldsRecords) {
  int64_t t = int64_t(HOST_UNIX_EPOCH_100NS) + 951868800ll * 10000000;  // 2000-03-01
  host_time_fields f{};
  host_RtlTimeToTimeFields(&t, &f);
  EXPECT_EQ(f.year, 2000);
  EXPECT_EQ(f.month, 3);
  EXPECT_EQ(f.day, 1);
  EXPECT_EQ(f.weekday, 3);
  int64_t back = 0;
  EXPECT_EQ(host_RtlTimeFieldsToTime(&f, &back), 1);
  EXPECT_EQ(back, t);
  f.weekday = 6;  // ignored
  EXPECT_EQ(host_RtlTimeFieldsToTime(&f, &back), 1);
  // The fields are signed, so a negative hour can reach the conversion, which must refuse it.
  f.hour = -1;
  EXPECT_EQ(host_RtlTimeFieldsToTime(&f, &back), 0);
  int64_t early = int64_t(HOST_UNIX_EPOCH_100NS) - 1;
  // Filled with ones so that the comparison shows the whole record being cleared for a time before
  // 1970, not left as it was.
  host_time_fields z{1, 1, 1, 1, 1, 1, 1, 1};
  host_RtlTimeToTimeFields(&early, &z);
  host_time_fields zero{};
  EXPECT_EQ(std::memcmp(&z, &zero, sizeof z), 0);
}
