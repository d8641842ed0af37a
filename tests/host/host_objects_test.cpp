// Host objects, threads and waits.
#include "host_test_util.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

uint64_t now_ms() { return host_tick_count_ms(); }

// The second argument 0 makes the event reset itself: one satisfied wait consumes the signal, and
// tests that need it again must set it again.
host_handle auto_event(bool signalled) { return host_create_event(nullptr, 0, signalled, nullptr); }

// Closes its handles when the test's scope ends, also when a failed ASSERT returns early. A handle
// that a test closes itself must not be added, or it would be closed twice.
struct handles {
  std::vector<host_handle> list;
  host_handle add(host_handle h) {
    // A non-fatal check, because the fatal ASSERT macros cannot be used in a function that returns
    // a value.
    EXPECT_NE(h, nullptr);
    list.push_back(h);
    return h;
  }
  ~handles() {
    for (host_handle h : list) CloseHandle(h);
  }
};

}  // namespace

TEST(HostObjects, CreationRefusals) {
  // Only its address matters: first as a non-null attributes pointer, later as a pointer that is
  // not a handle.
  int attrs = 0;
  struct row {
    host_handle got;
    uint32_t error;
  } rows[] = {
      {host_create_event(&attrs, 0, 0, nullptr), HOST_ERROR_NOT_SUPPORTED},
      {host_create_event(nullptr, 0, 0, "name"), HOST_ERROR_NOT_SUPPORTED},
      {host_create_event_w(nullptr, 0, 0, L"name"), HOST_ERROR_NOT_SUPPORTED},
      {host_open_event(0, 0, "x"), HOST_ERROR_NOT_SUPPORTED},
      {host_create_semaphore(nullptr, -1, 1, nullptr), HOST_ERROR_INVALID_PARAMETER},
      {host_create_semaphore(nullptr, 0, 0, nullptr), HOST_ERROR_INVALID_PARAMETER},
      {host_create_semaphore(nullptr, 2, 1, nullptr), HOST_ERROR_INVALID_PARAMETER},
      {host_create_semaphore(nullptr, 0, 1, L"n"), HOST_ERROR_INVALID_PARAMETER},
      {host_create_waitable_timer(nullptr, 0, L"t"), HOST_ERROR_NOT_SUPPORTED},
      {host_create_waitable_timer_ex(nullptr, nullptr, 4, 0), HOST_ERROR_NOT_SUPPORTED},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    EXPECT_EQ(rows[i].got, nullptr) << i;
  }
  // The last error of the last refusal only; check each through a fresh call.
  host_set_last_error(0);
  EXPECT_EQ(host_create_semaphore(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_create_event(nullptr, 0, 0, "n"), nullptr);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NOT_SUPPORTED);
  // The address of a local variable was never handed out as a handle, so both calls must refuse it
  // with the invalid-handle error.
  EXPECT_EQ(CloseHandle(reinterpret_cast<host_handle>(&attrs)), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_HANDLE);
  EXPECT_EQ(host_set_event(reinterpret_cast<host_handle>(&attrs)), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_HANDLE);
}

TEST(HostObjects, SemaphoreAtItsLimit) {
  handles h;
  host_handle s = h.add(host_create_semaphore(nullptr, 0, 1, nullptr));
  int32_t previous = -1;
  // Count 0 with limit 1: the first release reports the old count 0 and leaves 1. A second would
  // make 2, so it is refused and the count stays 1, as the two waits below confirm.
  ASSERT_EQ(host_release_semaphore(s, 1, &previous), 1);
  EXPECT_EQ(previous, 0);
  host_set_last_error(0);
  EXPECT_EQ(host_release_semaphore(s, 1, &previous), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(host_release_semaphore(s, 0, nullptr), 0);
  EXPECT_EQ(host_release_semaphore(reinterpret_cast<host_handle>(&previous), 1, nullptr), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER) << "an invalid handle reports 87 too";
  EXPECT_EQ(host_wait_for_single(s, 0), 0u);
  EXPECT_EQ(host_wait_for_single(s, 0), HOST_WAIT_TIMEOUT) << "the count was 1, not 2";

  // One release satisfies exactly one of two waiters.
  std::atomic<int> done{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      // The 300 ms limit outlasts the 30 ms pause before the release, and it lets the waiter that
      // gets nothing return, so that both threads can be joined.
      if (host_wait_for_single(s, 300) == 0) done++;
    });
  host_sleep_ms(30);
  ASSERT_EQ(host_release_semaphore(s, 1, nullptr), 1);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(done.load(), 1);
}

TEST(HostObjects, MultipleWaitTable) {
  handles h;
  host_handle a = h.add(auto_event(false)), b = h.add(auto_event(true)), c = h.add(auto_event(true));
  host_handle manual = h.add(host_create_event(nullptr, 1, 1, nullptr));
  {
    host_handle set[] = {a, b};
    // Here the third argument 1 asks for all objects. Only b is signalled, so the wait runs out
    // after 20 ms.
    EXPECT_EQ(host_wait_for_multiple(2, set, 1, 20), HOST_WAIT_TIMEOUT);
    EXPECT_EQ(host_wait_for_single(b, 0), 0u) << "a wait-all that timed out consumes nothing";
    // The probe above consumed b's signal, so it is set again for the next block.
    ASSERT_EQ(host_set_event(b), 1);
  }
  {
    ASSERT_EQ(host_set_event(a), 1);
    host_handle set[] = {a, b, c};
    // With all three signalled, a wait for any takes the lowest index and consumes that object
    // alone.
    EXPECT_EQ(host_wait_for_multiple(3, set, 0, 0), 0u);
    EXPECT_EQ(host_wait_for_single(a, 0), HOST_WAIT_TIMEOUT) << "the first was cleared";
    // The set now starts at b, so index 0 means b. This wait consumes b and must leave c for the
    // next line.
    EXPECT_EQ(host_wait_for_multiple(2, set + 1, 0, 0), 0u) << "b still signalled";
    EXPECT_EQ(host_wait_for_single(c, 0), 0u) << "c still signalled";
  }
  {
    host_handle set[] = {manual, a};
    ASSERT_EQ(host_set_event(a), 1);
    // The wait for both succeeds with no time allowed, then clears only the event that resets
    // itself.
    EXPECT_EQ(host_wait_for_multiple(2, set, 1, 0), 0u);
    EXPECT_EQ(host_wait_for_single(manual, 0), 0u) << "manual reset stays signalled";
    EXPECT_EQ(host_wait_for_single(a, 0), HOST_WAIT_TIMEOUT);
  }
  // The same handle twice in one set is refused as an invalid parameter, even for a wait for any.
  host_handle dup[] = {a, a};
  host_set_last_error(0);
  EXPECT_EQ(host_wait_for_multiple(2, dup, 0, 0), HOST_WAIT_FAILED);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  std::vector<host_handle> many(65, a);
  EXPECT_EQ(host_wait_for_multiple(65, many.data(), 0, 0), HOST_WAIT_FAILED);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  host_handle bad[] = {a, reinterpret_cast<host_handle>(&many)};
  EXPECT_EQ(host_wait_for_multiple(2, bad, 0, 0), HOST_WAIT_FAILED);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_HANDLE);
  // The wait type 2 is refused. The event a is not signalled and no time-out is given, so the
  // refusal has to come before any waiting.
  EXPECT_EQ(host_NtWaitForMultipleObjects(1, bad, 2, 0, nullptr), XBOX_STATUS_INVALID_PARAMETER);
  int64_t zero = 0;
  EXPECT_EQ(host_NtWaitForMultipleObjects(2, bad, 1, 0, &zero), XBOX_STATUS_INVALID_HANDLE);
  // In this call the type 1 means any, the reverse of host_wait_for_multiple, where 1 means all.
  // Only the manual event is signalled, hence index 1.
  host_handle two[] = {a, manual};
  EXPECT_EQ(host_NtWaitForMultipleObjects(2, two, 1, 0, &zero), 1u) << "wait any returns the index";
}

TEST(HostObjects, WaitEndsWhenAnotherThreadSignals) {
  handles h;
  host_handle e = h.add(auto_event(false));
  std::thread setter([&] {
    host_sleep_ms(30);
    host_set_event(e);
  });
  // The long limit is only a backstop; the setter ends the wait after about 30 ms. That wait
  // consumes the signal, so the next one has to run its full 40 ms.
  EXPECT_EQ(host_wait_for_single(e, 60000), 0u);
  setter.join();
  uint64_t t0 = now_ms();
  EXPECT_EQ(host_wait_for_single(e, 40), HOST_WAIT_TIMEOUT);
  EXPECT_GE(now_ms() - t0, 40u);
}

TEST(HostObjects, PeriodicTimerSkipsMissedPeriods) {
  handles h;
  host_handle t = h.add(host_create_waitable_timer(nullptr, 0, nullptr));
  // A negative due time is relative, in units of 100 ns: -100000 is 10 ms. The period in the next
  // call is in milliseconds.
  int64_t due = -10 * 10000;  // 10 ms from now, then every 50 ms
  ASSERT_EQ(host_set_waitable_timer(t, &due, 50, nullptr, nullptr, 0), 1);
  host_sleep_ms(420);  // about eight periods missed
  // Consumed once, the timer is re-armed to the first period boundary after
  // now: a burst of immediate waits sees one firing (two only when a
  // boundary passes meanwhile), not one per missed period.
  int fired = 0;
  while (fired < 20 && host_wait_for_single(t, 0) == 0) ++fired;
  // The upper limit leaves room for boundaries passing during the loop, but is well below the
  // number of periods that went by in the sleep.
  EXPECT_GE(fired, 1);
  EXPECT_LE(fired, 3);
  EXPECT_EQ(host_wait_for_single(t, 60000), 0u) << "still periodic";
  // Refused in turn: a negative period, a missing due time, and a nonzero last argument, which
  // gives the not-supported error.
  int64_t bad = -1;
  EXPECT_EQ(host_set_waitable_timer(t, &bad, -1, nullptr, nullptr, 0), 0);
  EXPECT_EQ(host_set_waitable_timer(t, nullptr, 0, nullptr, nullptr, 0), 0);
  EXPECT_EQ(host_set_waitable_timer(t, &bad, 0, nullptr, nullptr, 1), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NOT_SUPPORTED);
}

TEST(HostObjects, ManualResetTimerStaysSatisfiedUntilSetOrCancelled) {
  handles h;
  // The third argument 1 asks for manual reset, so a satisfied wait does not consume the firing.
  host_handle t = h.add(host_create_waitable_timer_ex(nullptr, nullptr, 1, 0));
  int64_t due = -1;
  ASSERT_EQ(host_set_waitable_timer(t, &due, 0, nullptr, nullptr, 0), 1);
  host_sleep_ms(2);
  EXPECT_EQ(host_wait_for_single(t, 100), 0u);
  EXPECT_EQ(host_wait_for_single(t, 0), 0u);
  ASSERT_EQ(host_cancel_waitable_timer(t), 1);
  EXPECT_EQ(host_wait_for_single(t, 0), 0u) << "cancel keeps the signalled state";
  int64_t later = -100000000;  // 10 s
  ASSERT_EQ(host_set_waitable_timer(t, &later, 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(host_wait_for_single(t, 0), HOST_WAIT_TIMEOUT) << "setting clears the signalled state";
  // Positive times are absolute and count from 1601, so 5 is half a microsecond after that start
  // and long past.
  int64_t before_1970 = 5;
  ASSERT_EQ(host_set_waitable_timer(t, &before_1970, 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(host_wait_for_single(t, 0), 0u) << "an absolute time before 1970 is already past";
}

TEST(HostObjects, AbsoluteWallClockTimer) {
  handles h;
  host_handle t = h.add(host_create_waitable_timer(nullptr, 0, nullptr));
  uint64_t now;
  host_system_time_100ns(&now);
  // 30 * 10000 units of 100 ns are 30 ms. The due time comes from the system clock, so the end is
  // compared with that same clock, not with the tick count.
  int64_t due = int64_t(now + 30 * 10000);
  ASSERT_EQ(host_set_waitable_timer(t, &due, 0, nullptr, nullptr, 0), 1);
  EXPECT_EQ(host_wait_for_single(t, 60000), 0u);
  uint64_t after;
  host_system_time_100ns(&after);
  EXPECT_GE(after, uint64_t(due));
}

TEST(HostObjects, DelayExecution) {
  // Zero and an absolute time long past both succeed; -200000 units are a relative delay of 20 ms.
  int64_t zero = 0, past = 1, rel = -20 * 10000;
  EXPECT_EQ(host_NtDelayExecution(0, &zero), 0u);
  EXPECT_EQ(host_NtDelayExecution(0, &past), 0u);
  uint64_t t0 = now_ms();
  EXPECT_EQ(host_NtDelayExecution(0, &rel), 0u);
  EXPECT_GE(now_ms() - t0, 20u);
  EXPECT_EQ(host_NtDelayExecution(0, nullptr), XBOX_STATUS_INVALID_PARAMETER);
}

namespace {
// Shared by the tests that start count_and_return; one that checks the count must reset it first.
std::atomic<int> g_ran{0};
uintptr_t count_and_return(void* p) {
  g_ran++;
  return reinterpret_cast<uintptr_t>(p);
}
// There is no return statement because host_exit_thread does not come back.
uintptr_t exit_early(void*) { host_exit_thread(77); }
}  // namespace

TEST(HostThreads, HeldThreadRunsOnlyAfterResume) {
  g_ran = 0;
  uint32_t id = 0;
  // The flag 4 creates the thread held. The wait below must time out and the run count stay 0
  // until it is resumed.
  host_handle t = host_create_thread(nullptr, 0, count_and_return, reinterpret_cast<void*>(0x100000005), 4, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(host_thread_id(t), id);
  EXPECT_EQ(host_wait_for_single(t, 50), HOST_WAIT_TIMEOUT);
  EXPECT_EQ(g_ran.load(), 0);
  // Resume returns the hold count from before the call: 1 when it lets the thread go, then 0,
  // which is no error. 0xFFFFFFFF, seen below for the closed handle, is the failure value.
  EXPECT_EQ(host_resume_thread(t), 1u);
  EXPECT_EQ(host_resume_thread(t), 0u);
  EXPECT_EQ(host_wait_for_single(t, 5000), 0u);
  EXPECT_EQ(g_ran.load(), 1);
  EXPECT_EQ(host_queue_apc([](uintptr_t) {}, t, 0), 0) << "an ended thread takes no APC";
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_HANDLE);
  EXPECT_EQ(CloseHandle(t), 1);
  EXPECT_EQ(host_resume_thread(t), 0xFFFFFFFFu);
  int attrs;
  // Each call breaks one rule: an unknown flag, thread attributes, no routine, and a requested
  // stack size.
  EXPECT_EQ(host_create_thread(nullptr, 0, count_and_return, nullptr, 1, nullptr), nullptr);
  EXPECT_EQ(host_create_thread(&attrs, 0, count_and_return, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(host_create_thread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(host_create_thread(nullptr, 1, count_and_return, nullptr, 0, nullptr), nullptr) << "stack refused";
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
}

TEST(HostThreads, ExitThreadEndsTheWaitAndCloseWhileRunningKeepsTheRecord) {
  handles h;
  host_handle t = host_create_thread(nullptr, 0, exit_early, nullptr, 0, nullptr);
  ASSERT_NE(t, nullptr);
  // The wait must be satisfied although the routine never returned normally.
  EXPECT_EQ(host_wait_for_single(t, 5000), 0u);
  EXPECT_EQ(CloseHandle(t), 1);

  // The handle is closed while the thread still runs: the thread's own
  // reference keeps the record until it ends.
  host_handle gate = h.add(host_create_event(nullptr, 1, 0, nullptr));
  // A lambda can become a plain function pointer only if it captures nothing, so the gate reaches
  // it through a static. It is set before the thread is created.
  static host_handle s_gate;
  s_gate = gate;
  host_handle r = host_create_thread(
      nullptr, 0,
      [](void*) -> uintptr_t {
        host_wait_for_single(s_gate, HOST_INFINITE);
        host_handle self = host_current_thread();
        return host_thread_id(self) == host_current_thread_id() ? 1 : 0;
      },
      nullptr, 0, nullptr);
  ASSERT_NE(r, nullptr);
  host_handle dup = nullptr;
  // Duplicating returns the same handle value and adds a reference. It therefore takes two closes,
  // of r and of dup, before the value is refused; the wait between them still works.
  ASSERT_EQ(host_duplicate_handle(HOST_CURRENT_PROCESS, r, HOST_CURRENT_PROCESS, &dup, 0, 0, 2), 1);
  EXPECT_EQ(dup, r);
  EXPECT_EQ(CloseHandle(r), 1);
  EXPECT_EQ(host_set_event(gate), 1);
  EXPECT_EQ(host_wait_for_single(dup, 5000), 0u);
  EXPECT_EQ(CloseHandle(dup), 1);
  EXPECT_EQ(host_wait_for_single(dup, 0), HOST_WAIT_FAILED);
  EXPECT_EQ(host_duplicate_handle(HOST_CURRENT_PROCESS, gate, nullptr, &dup, 0, 0, 0), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NOT_SUPPORTED);
}

TEST(HostThreads, CloseDuringAWaitDoesNotFreeTheRecordUnderTheWaiter) {
  for (int round = 0; round < 3; ++round) {
    host_handle e = auto_event(false), stop = auto_event(false);
    std::atomic<uint32_t> result{0};
    std::thread waiter([&] {
      host_handle set[] = {e, stop};
      result = host_wait_for_multiple(2, set, 0, 60000);
    });
    // Gives the waiter time to enter its wait but cannot guarantee it, so a failed wait is
    // accepted further down as a close that came first.
    host_sleep_ms(20);
    ASSERT_EQ(CloseHandle(e), 1);
    // While the waiter holds the closed record, new records cannot take its place.
    host_handle others[8];
    // Eight new events invite reuse of the closed record. They are created signalled, so one that
    // took its place could wake the waiter with index 0 instead of the expected 1 for stop.
    for (host_handle& o : others) o = auto_event(true);
    host_set_event(stop);
    waiter.join();
    if (result.load() != HOST_WAIT_FAILED) {  // the waiter was inside its wait when the handle closed
      EXPECT_EQ(result.load(), 1u);
      for (host_handle o : others) EXPECT_NE(o, e);
    }
    for (host_handle o : others) CloseHandle(o);
    CloseHandle(stop);
  }
}

namespace {
// Counted per thread, so the test's own count rises only if the APC ran on the test's thread.
thread_local int t_apc_runs = 0;
std::atomic<uint32_t> g_apc_thread{0};
void apc_mark(uintptr_t arg) {
  t_apc_runs++;
  // The argument 0 asks for the id of the thread that runs the APC; any other argument is stored
  // as given.
  g_apc_thread = uint32_t(arg) == 0 ? host_current_thread_id() : uint32_t(arg);
}
}  // namespace

TEST(HostThreads, ApcsRunOnTheAlertableWaiter) {
  handles h;
  host_handle e = h.add(auto_event(false));
  host_handle self = host_current_thread();
  ASSERT_EQ(host_queue_apc(apc_mark, self, 0), 1);
  ASSERT_EQ(host_queue_apc(nullptr, self, 0), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_PARAMETER);
  // The event is never signalled and no time-out is given, so only the APC already queued can end
  // this wait. The drain below then finds the queue empty.
  EXPECT_EQ(host_NtWaitForSingleObject(e, 1, nullptr), XBOX_STATUS_USER_APC) << "queued before the call";
  EXPECT_EQ(t_apc_runs, 1);
  EXPECT_EQ(host_drain_apcs(), 0);

  // An APC queued for a thread blocked in an alertable wait ends it.
  std::atomic<host_handle> target{nullptr};
  std::atomic<uint32_t> status{0}, waiter_tid{0};
  std::thread waiter([&] {
    waiter_tid = host_current_thread_id();
    // Publishing the handle tells the test that the waiter is running; the test cannot queue an
    // APC for it earlier.
    target = host_current_thread();
    status = host_NtWaitForSingleObject(e, 1, nullptr);
  });
  while (!target.load()) host_sleep_ms(1);
  // Lets the waiter block first. If it has not yet done so, the queued APC still ends the wait, as
  // in the case above.
  host_sleep_ms(20);
  // Clears the id the first APC left, so the later comparison can only match a value stored by the
  // second.
  g_apc_thread = 0;
  ASSERT_EQ(host_queue_apc(apc_mark, target.load(), 0), 1);
  waiter.join();
  EXPECT_EQ(status.load(), XBOX_STATUS_USER_APC);
  EXPECT_EQ(g_apc_thread.load(), waiter_tid.load()) << "the APC runs on the waiting thread";
  int64_t rel = -30 * 10000;
  // With no APC left, an alertable wait runs out like an ordinary one after 30 ms.
  EXPECT_EQ(host_NtWaitForSingleObject(e, 1, &rel), XBOX_STATUS_TIMEOUT);
  EXPECT_EQ(host_NtWaitForSingleObject(e, 0, &rel), XBOX_STATUS_TIMEOUT);
}

TEST(HostThreads, MutantOwnership) {
  handles h;
  host_handle m;
  // The last argument makes the creating thread the owner, so the count starts at 0. The second
  // acquisition below takes it to -1.
  ASSERT_EQ(host_NtCreateMutant(&m, 0, nullptr, 1), 0u);
  h.add(m);
  EXPECT_EQ(host_wait_for_single(m, 0), 0u) << "the owner acquires again";
  uint8_t q[8];
  uint32_t len = 0;
  ASSERT_EQ(host_NtQueryMutant(m, 0, q, 8, &len), 0u);
  int32_t current;
  // The 8-byte record starts with the signed count; the byte at offset 4 tells whether the caller
  // is the owner.
  std::memcpy(&current, q, 4);
  EXPECT_EQ(current, -1);
  EXPECT_EQ(q[4], 1);
  EXPECT_EQ(len, 8u);
  // A buffer of 7 bytes is refused instead of being partly filled.
  EXPECT_EQ(host_NtQueryMutant(m, 0, q, 7, nullptr), XBOX_STATUS_INFO_LENGTH_MISMATCH);

  std::atomic<uint32_t> other{0}, other_wait{0};
  std::thread([&] {
    int32_t prev = 99;
    // Only the owner may release. The refusal leaves the mutant held, so this thread's own attempt
    // to take it times out.
    other = host_NtReleaseMutant(m, &prev);
    other_wait = host_wait_for_single(m, 0);
  }).join();
  EXPECT_EQ(other.load(), XBOX_STATUS_MUTANT_NOT_OWNED);
  EXPECT_EQ(other_wait.load(), HOST_WAIT_TIMEOUT);
  int32_t prev = 0;
  // Each release reports the count before it: -1, then 0. The second makes the mutant free, so a
  // third is refused although this thread was the last owner.
  EXPECT_EQ(host_NtReleaseMutant(m, &prev), 0u);
  EXPECT_EQ(prev, -1);
  std::thread([&] { other_wait = host_wait_for_single(m, 0); }).join();
  EXPECT_EQ(other_wait.load(), HOST_WAIT_TIMEOUT) << "still owned after one of two releases";
  EXPECT_EQ(host_NtReleaseMutant(m, &prev), 0u);
  EXPECT_EQ(prev, 0);
  EXPECT_EQ(host_NtReleaseMutant(m, &prev), XBOX_STATUS_MUTANT_NOT_OWNED);
  std::thread([&] {
    other_wait = host_wait_for_single(m, 0);
    // Releases on the thread that acquired it, so that the mutant is not left owned by a thread
    // that has ended.
    host_NtReleaseMutant(m, nullptr);
  }).join();
  EXPECT_EQ(other_wait.load(), 0u);
  host_handle e = h.add(auto_event(false));
  EXPECT_EQ(host_NtReleaseMutant(e, nullptr), XBOX_STATUS_INVALID_HANDLE);
}

TEST(HostThreads, NtEventsAndSignalAndWait) {
  handles h;
  host_handle e;
  // The initial state 0x101 is nonzero but must read back as exactly 1. The type 1 is the kind
  // that resets itself and is reported as the first word.
  ASSERT_EQ(host_NtCreateEvent(&e, 0, nullptr, 1, 0x101), 0u);
  h.add(e);
  uint32_t info[2];
  ASSERT_EQ(host_NtQueryEvent(e, 0, info, 8, nullptr), 0u);
  EXPECT_EQ(info[0], 1u);
  EXPECT_EQ(info[1], 1u);
  EXPECT_EQ(host_NtQueryEvent(e, 1, info, 8, nullptr), XBOX_STATUS_INFO_LENGTH_MISMATCH);
  int32_t prev = -1;
  EXPECT_EQ(host_NtResetEvent(e, &prev), 0u);
  EXPECT_EQ(prev, 1);
  // The refusals reuse e as the output, which is fine because the list already holds the created
  // handle for closing.
  EXPECT_EQ(host_NtCreateEvent(&e, 0, nullptr, 2, 0), XBOX_STATUS_INVALID_PARAMETER);
  EXPECT_EQ(host_NtCreateEvent(nullptr, 0, nullptr, 0, 0), XBOX_STATUS_INVALID_PARAMETER);

  host_handle a = h.add(auto_event(false)), b = h.add(host_create_event(nullptr, 1, 1, nullptr));
  int64_t zero = 0;
  // Signals a, then waits on b. As b is a manual-reset event already signalled, the wait ends even
  // with a zero time-out, and a keeps its signal for the next line.
  EXPECT_EQ(host_NtSignalAndWaitForSingleObject(a, b, 0, &zero), 0u);
  EXPECT_EQ(host_wait_for_single(a, 0), 0u) << "the first object was signalled";
  host_handle s = h.add(host_create_semaphore(nullptr, 0, 1, nullptr));
  // The wrong kind of object and a pointer that is no handle give different statuses.
  EXPECT_EQ(host_NtSignalAndWaitForSingleObject(s, b, 0, &zero), XBOX_STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(host_NtSignalAndWaitForSingleObject(&zero, b, 0, &zero), XBOX_STATUS_INVALID_HANDLE);
}

TEST(HostThreads, PrioritiesAffinityAndTimes) {
  host_handle self = host_current_thread();
  ASSERT_EQ(host_set_thread_priority(self, 2), 1);
  EXPECT_EQ(host_get_thread_priority(self), 2);
  EXPECT_EQ(host_get_thread_priority(HOST_CURRENT_THREAD), 0) << "-2 always reads 0";
  int dummy;
  EXPECT_EQ(host_get_thread_priority(&dummy), 0x7FFFFFFF);
  int32_t boost = -1;
  // The switch is a flag: any nonzero value, such as 5, reads back as 1.
  ASSERT_EQ(host_set_thread_priority_boost(self, 5), 1);
  ASSERT_EQ(host_get_thread_priority_boost(self, &boost), 1);
  EXPECT_EQ(boost, 1);
  EXPECT_EQ(host_get_thread_priority_boost(self, nullptr), 0);
  // The first three start at 1 to show that they are overwritten with 0; the user time starts at 0
  // and must grow.
  uint64_t c = 1, x = 1, k = 1, u = 0;
  // Volatile keeps the compiler from removing the loop, which is there to use up measurable
  // processor time.
  volatile double spin = 0;
  for (int i = 0; i < 2000000; ++i) spin = spin + 1.0;
  ASSERT_EQ(host_get_thread_times(self, &c, &x, &k, &u), 1);
  EXPECT_EQ(c + x + k, 0u);
  EXPECT_GT(u, 0u);
  uint64_t pm = 0, sm = 0;
  ASSERT_EQ(host_get_process_affinity(HOST_CURRENT_PROCESS, &pm, &sm), 1);
  EXPECT_NE(pm, 0u);
  // No processor may be in the process mask that is missing from the system mask.
  EXPECT_EQ(pm & ~sm, 0u);
  EXPECT_EQ(host_get_process_affinity(HOST_CURRENT_THREAD, &pm, &sm), 0);
  host_group_affinity ga{}, previous{};
  ASSERT_EQ(host_get_thread_group_affinity(self, &ga), 1);
  EXPECT_EQ(ga.group, 0);
  // A mask and its two's complement share only the lowest set bit: 1100 and 0100 give 0100. This
  // picks one processor the thread may already use.
  host_group_affinity one{ga.mask & (~ga.mask + 1), 0, {0, 0, 0}};
  ASSERT_EQ(host_set_thread_group_affinity(self, &one, &previous), 1);
  EXPECT_EQ(previous.mask, ga.mask);
  host_group_affinity now{};
  ASSERT_EQ(host_get_thread_group_affinity(self, &now), 1);
  EXPECT_EQ(now.mask, one.mask);
  // Puts the first mask back, or the tests that follow on this thread would stay on one processor.
  ASSERT_EQ(host_set_thread_group_affinity(self, &ga, nullptr), 1);
  host_group_affinity empty{0, 0, {0, 0, 0}};
  EXPECT_EQ(host_set_thread_group_affinity(self, &empty, nullptr), 0);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NOT_SUPPORTED);
}

TEST(HostThreads, ThreadpoolWaitRecords) {
  // Only needed as a non-null callback; no test makes it run.
  auto cb = [](void*, void*, void*, uint32_t) {};
  EXPECT_EQ(host_create_threadpool_wait(nullptr, nullptr, nullptr), nullptr);
  // The address is refused as the third argument but accepted as the second, where it is merely
  // the caller's context.
  int env;
  EXPECT_EQ(host_create_threadpool_wait(cb, nullptr, &env), nullptr);
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_NOT_SUPPORTED);
  host_threadpool_wait* w = host_create_threadpool_wait(cb, &env, nullptr);
  ASSERT_NE(w, nullptr);
  // This style runs the death test in a freshly started copy of the program, which suits a process
  // that has started threads. The abort happens in that child, so the parent still owns w and
  // closes it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(host_set_threadpool_wait(w, nullptr, nullptr), "unqualified Linux threadpool wait");
  host_close_threadpool_wait(w);
}

TEST(HostThreads, AbsoluteNtTimeoutAndTimesOfAnEndedThread) {
  handles h;
  host_handle e = h.add(auto_event(false));
  uint64_t t0 = now_ms();
  uint64_t now;
  host_system_time_100ns(&now);
  int64_t at = int64_t(now + 30 * 10000);
  EXPECT_EQ(host_NtWaitForSingleObject(e, 0, &at), XBOX_STATUS_TIMEOUT);
  // The limit is 28 and not 30 because the deadline comes from the system clock while the time
  // passed is measured with a tick count in whole milliseconds.
  EXPECT_GE(now_ms() - t0, 28u);
  // 10000000 units are 1 s. A deadline already past is not an error: the wait simply reports a
  // time-out.
  int64_t past = int64_t(now - 10000000);
  EXPECT_EQ(host_NtWaitForSingleObject(e, 1, &past), XBOX_STATUS_TIMEOUT);

  host_handle t = h.add(host_create_thread(nullptr, 0, count_and_return, nullptr, 0, nullptr));
  ASSERT_EQ(host_wait_for_single(t, 5000), 0u);
  uint64_t c, x, k, u;
  host_set_last_error(0);
  EXPECT_EQ(host_get_thread_times(t, &c, &x, &k, &u), 0) << "an ended thread has no CPU clock";
  EXPECT_EQ(host_get_last_error(), HOST_ERROR_INVALID_HANDLE);
}
