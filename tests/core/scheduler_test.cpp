// Guest CPU scheduler with several host threads running hand-written
// functions in the generated form.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/support_services.h"
#include "tests/support/guest_rig.h"

namespace {

// Order of events seen by the guest threads (they run one at a time, so the
// log is the admission order).
std::mutex g_log_lock;
// Read and written under g_log_lock while guest threads exist. SetUp clears it without the lock,
// before the test has started a thread.
std::vector<std::string> g_log;
void log_event(const std::string& e) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_log.push_back(e);
}
// Returns a copy made under the lock, so a test can poll or compare it while guest threads still
// append.
std::vector<std::string> log_snapshot() {
  std::lock_guard<std::mutex> hold(g_log_lock);
  return g_log;
}

// Shared by the toy functions below (host-side test instrumentation).
std::atomic<uint64_t> g_visits{0};
std::atomic<bool> g_spin{false};
// Value of g_visits when another owner took the CPU. SetUp does not reset it, so a test has to let
// that owner store it before reading.
std::atomic<uint64_t> g_admitted_at_visit{0};

// gen: a loop whose header is a safepoint; it runs while g_spin is set
// (argument 0 = nonzero: also count iterations into eax).
void gen_spin_while_flag() {
  pilot_trace_enter("sub_00021000", 0x21000);
  // Counted after the safepoint, so a pass that lost the CPU there still counts once it is back.
  // If the other owner sees g_visits at 1200 and clears g_spin, this pass ends with n = 1200 and
  // the loop stops. A single extra pass during the hand-over would make the two numbers differ.
  uint32_t n = 0;
  while (g_spin.load()) {
    g_visits.fetch_add(1);
    pilot_safepoint();
    ++n;
  }
  pilot_guest_ctx.eax = n;
  pilot_guest_ctx.esp += 4;
}

// gen: records which slot runs it.
void gen_note_slot() {
  pilot_trace_enter("sub_00022000", 0x22000);
  // The slot comes from the running thread's own context, so the line proves which thread was
  // admitted and not merely that one was.
  log_event("run " + std::to_string(pilot_guest_ctx.sched_slot));
  pilot_guest_ctx.esp += 4;
}

class Scheduler : public ::testing::Test {
 protected:
  // Removes the session operations and the active flag first, so these tests run without a journal
  // even if an earlier test installed one. Counters and log are cleared because they are globals
  // shared by the whole file.
  void SetUp() override {
    pilot_session_install_ops(nullptr);
    pilot_session_active = 0;
    pilot_sched_set_enabled(1);
    pilot_sched_reset_for_tests();
    plov_rig_thread_context();
    g_log.clear();
    g_visits = 0;
    g_spin = false;
  }
  // Joins what the test has not joined itself, also after a failed assertion. Destroying a
  // std::thread that is still joinable would end the process.
  void TearDown() override {
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  // A guest thread of `slot` (registered by the caller): acquires, runs the
  // entry, releases at its end.
  void start_guest(uint32_t slot, plov_guest_entry entry) {
    // Slot and entry are captured by value, because this method returns before the new thread has
    // used them.
    threads_.emplace_back([slot, entry] { plov_rig_run_guest_thread(slot, entry); });
  }

  // Polls once a millisecond for up to 20 seconds. A failed ASSERT_LT leaves just this helper: the
  // failure is recorded and the calling test goes on with its next line.
  static void wait_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never held";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // In start order, not indexed by slot: tests that start one guest join threads_[0], whatever its
  // slot is.
  std::vector<std::thread> threads_;
};

// An ordinary slot gets 8 plus the increment, held within 1 to 15: -3 gives 5, -16 would give -8
// and becomes 1, and 16 would give 24 and becomes 15. Slot 64, the interrupt context, has 32 for
// both increments tried, which puts it above every ordinary slot.
TEST(SchedulerPriority, IncrementsMapToTheClampedRange) {
  const struct {
    uint32_t slot;
    int32_t increment;
    int32_t priority;
  } cases[] = {{1, -16, 1}, {1, -7, 1}, {1, 0, 8}, {1, 7, 15}, {1, 16, 15}, {1, -3, 5}, {64, 0, 32}, {64, -16, 32}};
  for (auto& c : cases)
    EXPECT_EQ(pilot_sched_priority_of(c.slot, c.increment), c.priority) << c.slot << " " << c.increment;
}

// A waiter watches for its waker before sleeping only when another processor
// is open to guest threads.
TEST(SchedulerSpin, OnlyWhenAnotherProcessorCanRunTheWaker) {
  auto pinned = [](uint64_t mask) {
    pilot_guest_cpu_pin p{};
    p.pinned = 1;
    p.affinity.mask = mask;
    return p;
  };
  const pilot_guest_cpu_pin none{}, cpu2 = pinned(0b100), cpus12 = pinned(0b110);
  const struct {
    const char* what;
    uint64_t process_mask;
    const pilot_guest_cpu_pin* pin;
    int may_spin;
  } cases[] = {
      {"one processor", 0b1, &none, 0},
      {"one processor other than the first (taskset -c 3)", 0b1000, &none, 0},
      {"two processors", 0b11, &none, 1},
      {"unreadable affinity", 0, &none, 0},
      {"pinned to one of four", 0b1111, &cpu2, 0},
      {"pinned to two of four", 0b1111, &cpus12, 1},
      {"a pin of two of which the process has one", 0b0011, &cpus12, 0},
  };
  // Spinning needs at least two processors left after the pin is applied to the process mask. In
  // the last row 0b0011 and 0b110 share just 0b010, one processor, so the answer is 0. A mask of 0
  // means the affinity could not be read and also gives 0.
  for (const auto& c : cases) EXPECT_EQ(pilot_sched_spin_rule(c.process_mask, c.pin), c.may_spin) << c.what;
}

// The decision reads this process's affinity and follows the pin when it is
// set.
TEST(SchedulerSpin, DecisionFollowsTheAffinityAndThePin) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // Finds the lowest processor this process may use. Processor 0 may be excluded, so it cannot be
  // assumed.
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // The reset makes the scheduler decide again after the affinity changed. The pin changes further
  // down take effect without one.
  pilot_sched_reset_for_tests();
  EXPECT_EQ(pilot_sched_may_spin(), 0) << "a process on one processor";
  // The full set is restored before the possible skip below, otherwise later tests would stay
  // confined to one processor.
  ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
  pilot_sched_reset_for_tests();
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "this machine gives the test one processor";
  EXPECT_EQ(pilot_sched_may_spin(), 1) << "a process on several processors";
  host_group_affinity pin{};
  // One bit for the processor found above: if first is 2, the mask is 0b100.
  pin.mask = uint64_t(1) << first;
  pilot_guest_cpu_pin_set(&pin);
  EXPECT_EQ(pilot_sched_may_spin(), 0) << "guest threads pinned to one processor";
  // Removing the pin is a check and also the cleanup, as later tests share this process-wide
  // setting.
  pilot_guest_cpu_pin_set(nullptr);
  EXPECT_EQ(pilot_sched_may_spin(), 1) << "the pin removed";
}

TEST_F(Scheduler, AdmitsByPriorityThenByRegistrationOrder) {
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  pilot_sched_register_thread(1, 0, -2);  // 6
  pilot_sched_register_thread(2, 0, 3);   // 11
  pilot_sched_register_thread(3, 0, 0);   // 8
  pilot_sched_register_thread(4, 0, 3);   // 11, later than 2
  // Slots 2 and 4 (11) outrank the owner's 8 and set the higher bit, slot 3 (8) sets the equal
  // bit, and slot 1 (6) adds nothing.
  EXPECT_EQ(pilot_sched_slot(0).yield_request, PILOT_YIELD_HIGHER | PILOT_YIELD_EQUAL);
  // The host threads may start in any order. Slot 0 still owns the CPU, and the four slots are
  // already registered, so their turn depends on priority and registration order alone.
  for (uint32_t s = 1; s <= 4; ++s) start_guest(s, gen_note_slot);
  pilot_sched_release_at_exit();
  for (auto& t : threads_) t.join();
  EXPECT_EQ(log_snapshot(), (std::vector<std::string>{"run 2", "run 4", "run 3", "run 1"}));
  EXPECT_EQ(pilot_sched_owner(), PILOT_SCHED_OWNER_FREE);
}

TEST_F(Scheduler, HigherPriorityThreadTakesOverAtTheNextLoopSafepoint) {
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  g_spin = true;
  std::thread spinner_release;
  // Registering a higher-priority thread while slot 0 spins: the spinner
  // must hand over at a loop header, and only get the CPU back afterwards.
  std::thread controller([&] {
    // Waits until the spinner is well inside its loop, so the hand-over must happen at a loop
    // safepoint and not on entry.
    wait_until([] { return g_visits.load() > 1000; });
    pilot_sched_register_thread(5, 0, 4);
    // The entry captures nothing and reports through globals. This call appends to threads_ from
    // the controller thread, which is sound because the test thread leaves the vector alone until
    // it has joined the controller.
    start_guest(5, [] {
      pilot_trace_enter("sub_00023000", 0x23000);
      log_event("high runs at visit " + std::to_string(g_visits.load() > 0));
      g_admitted_at_visit = g_visits.load();
      g_spin = false;
      pilot_guest_ctx.esp += 4;
    });
  });
  const plov_rig_call_result r = plov_rig_call(gen_spin_while_flag, {});
  controller.join();
  EXPECT_EQ(log_snapshot(), (std::vector<std::string>{"high runs at visit 1"}));
  EXPECT_EQ(r.eax, g_admitted_at_visit.load()) << "the spinner ran no iteration while the other thread owned the CPU";
  pilot_sched_release_at_exit();
}

TEST_F(Scheduler, EqualPriorityWaiterGetsTheCpuAfterAQuantumAndTwoMilliseconds) {
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  pilot_sched_register_thread(1, 0, 0);
  ASSERT_EQ(pilot_sched_slot(0).yield_request, PILOT_YIELD_EQUAL);
  const auto admitted = std::chrono::steady_clock::now();
  // Static so that the entry below can write it without a capture.
  static std::chrono::steady_clock::time_point handed_over;
  start_guest(1, [] {
    pilot_trace_enter("sub_00024000", 0x24000);
    handed_over = std::chrono::steady_clock::now();
    g_admitted_at_visit = g_visits.load();
    g_spin = false;
    pilot_guest_ctx.esp += 4;
  });
  // Can be set after the other guest was started: slot 0 owns the CPU and has met no safepoint
  // yet, so slot 1 cannot have cleared the flag already.
  g_spin = true;
  plov_rig_call(gen_spin_while_flag, {});
  // Safepoint visits: the loop headers plus the function's entry trace.
  const uint64_t visits = g_admitted_at_visit.load() + 1;
  EXPECT_GE(visits, 256u);
  // If the CPU goes over at the 256th safepoint, the loop has made 255 visits and the entry trace
  // is the one added. When the two milliseconds are not over by then, the hand-over falls on a
  // later multiple of 256.
  EXPECT_EQ(visits % 256, 0u) << "hand-over happens only when a quantum of safepoints ran out";
  EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(handed_over - admitted).count(), 2000);
  pilot_sched_release_at_exit();
}

TEST_F(Scheduler, OwnerWithoutWaitersNeverYields) {
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  for (int i = 0; i < 100000; ++i) pilot_safepoint();
  for (int i = 0; i < 1000; ++i) pilot_guest_yield();
  // The owner is stored as slot plus one, so slot 0 reads as 1 and 0 can mean a free CPU.
  EXPECT_EQ(pilot_sched_owner(), 1u);
  EXPECT_EQ(pilot_sched_slot(0).yield_request, 0u);
  pilot_sched_release_at_exit();
}

TEST_F(Scheduler, SuspensionStopsAThreadAtItsNextLoopSafepointUntilResumed) {
  pilot_sched_register_thread(1, 0, 0);
  g_spin = true;
  start_guest(1, gen_spin_while_flag);
  wait_until([] { return g_visits.load() > 1000; });
  pilot_sched_set_priority(1, 1, 0);  // suspend count 1
  // A free CPU shows that the suspended thread has passed its safepoint and let go. The visit
  // count is sampled after that, as before it the loop could still be running.
  wait_until([] { return pilot_sched_owner() == PILOT_SCHED_OWNER_FREE; });
  const uint64_t frozen = g_visits.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(g_visits.load(), frozen + 1) << "a suspended thread must not keep running guest code";
  // Suspension takes the CPU away but keeps the registration. The slot is given back when the
  // thread ends, as checked after the join.
  EXPECT_TRUE(pilot_sched_slot(1).used);
  pilot_sched_set_priority(1, 0, 0);  // resumed
  wait_until([&] { return g_visits.load() > frozen + 1000; });
  g_spin = false;
  threads_[0].join();
  EXPECT_FALSE(pilot_sched_slot(1).used);
}

TEST_F(Scheduler, CreatedSuspendedThreadIsNotAdmittedBeforeResume) {
  pilot_sched_register_thread(2, 1, 0);
  start_guest(2, gen_note_slot);
  // Gives the host thread time to ask for the CPU. If it starts later than this, the log is still
  // empty and the check holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(log_snapshot().empty());
  pilot_sched_set_priority(2, 0, 0);
  threads_[0].join();
  EXPECT_EQ(log_snapshot(), (std::vector<std::string>{"run 2"}));
}

TEST_F(Scheduler, BlockingReleaseLetsOthersRunAndReacquireQueuesBehindThem) {
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  pilot_sched_register_thread(1, 0, 0);
  pilot_sched_register_thread(2, 0, 0);
  start_guest(1, gen_note_slot);
  start_guest(2, gen_note_slot);
  // The result tells whether this call gave up the CPU: 1 here, and 0 for a second call.
  ASSERT_EQ(pilot_sched_release_for_block(), 1);
  EXPECT_TRUE(pilot_sched_slot(0).blocked);
  EXPECT_EQ(pilot_sched_release_for_block(), 0) << "an already released thread has nothing to release";
  // The blocking service would run here; the two other threads are admitted.
  wait_until([] { return log_snapshot().size() == 2; });
  // Returns once slot 0 owns the CPU again, so the log line after it marks the readmission.
  pilot_sched_reacquire();
  log_event("back 0");
  EXPECT_EQ(pilot_sched_owner(), 1u);
  EXPECT_EQ(log_snapshot(), (std::vector<std::string>{"run 1", "run 2", "back 0"}));
  pilot_sched_release_at_exit();
}

TEST_F(Scheduler, ReacquiringThreadQueuesBehindEligibleThreadsOfItsPriority) {
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  ASSERT_EQ(pilot_sched_release_for_block(), 1);
  // Slot 0 registered first, yet its place in the queue is lost by blocking: slot 3 is eligible
  // before slot 0 comes back.
  pilot_sched_register_thread(3, 0, 0);  // registered while slot 0 is blocked
  start_guest(3, gen_note_slot);
  wait_until([] { return log_snapshot().size() == 1; });
  pilot_sched_reacquire();
  log_event("back 0");
  EXPECT_EQ(log_snapshot(), (std::vector<std::string>{"run 3", "back 0"}));
  pilot_sched_release_at_exit();
}

TEST_F(Scheduler, InterruptContextPreemptsAndNeverReleasesForBlocking) {
  pilot_sched_register_thread(0, 0, 7);  // priority 15, still below the interrupt context
  pilot_sched_enter_guest(0);
  g_spin = true;
  std::atomic<int> released{-1};
  std::thread dispatcher([&] {
    wait_until([] { return g_visits.load() > 1000; });
    plov_rig_thread_context({40, 0x10000});
    // Returns when the interrupt context owns the CPU. It moves this thread from slot 40 to slot
    // 64, whose owner value is 65.
    pilot_sched_run_interrupt();
    EXPECT_EQ(pilot_guest_ctx.sched_slot, 64u);
    EXPECT_EQ(pilot_sched_owner(), 65u);
    // The interrupt context keeps the CPU across a blocking call, so the result is 0 and the
    // spinner must not have advanced when the visits are read below.
    released = pilot_sched_release_for_block();
    log_event("interrupt at " + std::to_string(g_visits.load() > 0));
    g_admitted_at_visit = g_visits.load();
    g_spin = false;
    pilot_sched_release_at_exit();
  });
  const plov_rig_call_result r = plov_rig_call(gen_spin_while_flag, {});
  dispatcher.join();
  EXPECT_EQ(released.load(), 0);
  EXPECT_EQ(r.eax, g_admitted_at_visit.load());
  EXPECT_FALSE(pilot_sched_slot(64).used);
  EXPECT_EQ(pilot_sched_owner(), 1u);
  pilot_sched_release_at_exit();
}

// Marking the session as started is not enough: SetUp left no session operations and no active
// session, so both admissions return 0. The blocking hook returns 0 as well, since this thread
// owns nothing it could give up.
TEST_F(Scheduler, DeviceAdmissionsAreRefusedWithoutASession) {
  pilot_sched_set_session_started();
  EXPECT_EQ(pilot_sched_async_admit(67), 0u);
  EXPECT_EQ(pilot_sched_try_admit_presentation(68), 0u);
  EXPECT_EQ(pilot_sched_before_block(), 0u);
  EXPECT_EQ(pilot_sched_owner(), PILOT_SCHED_OWNER_FREE);
}

TEST_F(Scheduler, SchedulerOffYieldPointOnlyWaitsOutSuspension) {
  pilot_sched_set_enabled(0);
  // Lock, condition and suspend count are static because their addresses are handed to the
  // scheduler and to the guest context.
  static pilot_runtime_lock table_lock = PTHREAD_MUTEX_INITIALIZER;
  static pilot_condition table_condition = PTHREAD_COND_INITIALIZER;
  static uint32_t suspend_count;
  suspend_count = 1;
  pilot_sched_set_suspension_wait(&table_lock, &table_condition);
  std::atomic<bool> passed{false};
  std::thread t([&] {
    plov_rig_thread_context({9, 0x10000});
    pilot_guest_ctx.thread_index = 9;
    pilot_guest_ctx.suspend_flag = &suspend_count;
    pilot_safepoint();
    passed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(passed.load());
  pthread_mutex_lock(&table_lock);
  // Changed under the lock the waiter uses, so the thread cannot check the old count and then miss
  // the broadcast.
  suspend_count = 0;
  pthread_cond_broadcast(&table_condition);
  pthread_mutex_unlock(&table_lock);
  t.join();
  EXPECT_TRUE(passed.load());
  // The switch is global, so it is turned on again for whatever runs next in this process.
  pilot_sched_set_enabled(1);
}

void block_without_cpu() {
  plov_rig_thread_context();
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  pilot_sched_register_thread(5, 0, 0);
  pilot_guest_ctx.sched_slot = 5;  // this thread claims slot 5, which does not own the CPU
  pilot_sched_release_for_block();
}

TEST(SchedulerDeath, MisuseStopsWithTheSlot) {
  PLOV_EXPECT_STOP(block_without_cpu(), "blocking without guest CPU", 5);
  auto twice = [] {
    pilot_sched_register_thread(3, 0, 0);
    pilot_sched_register_thread(3, 0, 0);
  };
  // Registering slot 3 twice and registering slot 65 meet the same stop. Slot 64 is the interrupt
  // context, and 65 lies beyond it.
  PLOV_EXPECT_STOP(twice(), "scheduler duplicate/out-of-range thread", 3);
  PLOV_EXPECT_STOP(pilot_sched_register_thread(65, 0, 0), "scheduler duplicate/out-of-range thread", 65);
  auto guest_without_cpu = [] {
    plov_rig_thread_context();
    pilot_sched_register_thread(0, 0, 0);
    pilot_sched_enter_guest(0);
    pilot_sched_register_thread(1, 0, 5);  // the owner's word now asks for a yield
    pilot_sched_release_for_block();       // ... but the thread gave the CPU away
    // The pending yield request is what makes this call look at the ownership: an owner with no
    // request passes a yield point without any effect.
    pilot_guest_yield();
  };
  PLOV_EXPECT_STOP(guest_without_cpu(), "guest executed without CPU ownership", 0);
}

}  // namespace
