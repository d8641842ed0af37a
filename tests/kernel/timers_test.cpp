// Timers, DPCs, the dispatcher thread and the display pulse, on an injected
// clock: expiry and pulse times are checked against the clock values the
// test sets, never against wall time.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/core/host/host_platform.h"
#include "runtime/core/scheduler.h"
#include "tests/kernel/kernel_rig.h"

namespace {

// The clock does not start on a multiple of 10000 units, and tests place their times relative to
// base_, the dispatcher's own base, instead of relative to this value.
std::atomic<uint64_t> g_now{1000000000ull + 1234};
std::atomic<uint64_t> g_system{0x01DA000000000000ull};
uint64_t injected_now() { return g_now.load(); }
uint64_t injected_system() { return g_system.load(); }

class injected_clock : public ::testing::Environment {
 public:
  // A global environment's SetUp runs before the first test, so both clock functions are in place
  // before a fixture starts the dispatcher.
  void SetUp() override { pilot_kernel_set_clock(injected_now, injected_system); }
};
::testing::Environment* const g_clock_environment = ::testing::AddGlobalTestEnvironment(new injected_clock);

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_rig_setup();
    pilot_kernel_dispatcher_poll();  // starts the dispatcher thread
    base_ = pilot_kernel_dispatcher_base();
  }
  // Moves the clock first and then polls, so expiries due at the new time are processed before the
  // next check. The offset counts from base_, not from the previous call, so at(20000) followed by
  // at(40000) advances by 20000.
  void at(uint64_t offset) {
    g_now = base_ + offset;
    pilot_kernel_dispatcher_poll();
  }
  uint32_t make_timer(uint32_t type) {
    const uint32_t t = rig_alloc(40);
    int64_t change = 0;
    // The reported stack change is the stdcall frame the callee pops: four bytes of return address
    // plus four for each argument, here 4 + 2 * 4 = 12. The other frame checks follow the same
    // sum.
    kcall(113, {t, type}, &change);
    EXPECT_EQ(change, 12);
    return t;
  }
  // A negative period selects ordinal 149, which takes no period, and zero or more selects 150,
  // which takes one. The result is 1 if the timer was already armed and 0 if not. A negative due
  // is relative, a positive one is an absolute system time.
  uint32_t set_timer(uint32_t timer, int64_t due, int32_t period = -1, uint32_t dpc = 0) {
    // The 64-bit due time travels as two guest words in two's complement: -10000 becomes low
    // 0xFFFFD8F0 and high 0xFFFFFFFF.
    const uint32_t lo = uint32_t(uint64_t(due)), hi = uint32_t(uint64_t(due) >> 32);
    int64_t change = 0;
    const uint32_t r = period < 0 ? kcall(149, {timer, lo, hi, dpc}, &change)
                                  : kcall(150, {timer, lo, hi, uint32_t(period), dpc}, &change);
    EXPECT_EQ(change, period < 0 ? 20 : 24);
    return r;
  }
  uint64_t base_ = 0;
};

uint32_t signal_state(uint32_t object) { return pilot_guest_read_u32(object + 4); }
uint8_t inserted(uint32_t object) { return pilot_guest_ptr(object)[3]; }
// The guest's 64-bit due time is counted from the dispatcher base, so it compares directly with
// the offsets given to at().
uint64_t guest_due(uint32_t timer) {
  uint64_t v;
  std::memcpy(&v, pilot_guest_ptr(timer + 16), 8);
  return v;
}

TEST(TimerArithmetic, MillisecondGridAndPulseSchedule) {
  struct row {
    uint64_t now, base;
    int64_t due;
    uint64_t expiry;
  } rows[] = {
      {3500, 0, -10000, 20000},          // 1 ms set mid-millisecond: 2 ms after that millisecond's start
      {10000, 0, -10000, 30000},         // set at a millisecond's start: 2 ms later
      {10000, 0, -15000, 30000},         // partial milliseconds round down, then one more
      {17, 7, -1, 10007},                // below one millisecond: the next grid millisecond
      {~0ull - 5000, 0, -10000, ~0ull},  // overflow saturates to never
  };
  for (const row& r : rows) {
    // Both the elapsed time and the delay round down to whole milliseconds of 10000 units, and one
    // more is added. For now 3500 and due -10000 that is 0 + (1 + 1) * 10000 = 20000. The base
    // shifts the grid: 17 with base 7 lies in the millisecond starting at 7, which gives 10007.
    const uint64_t e = pilot_kernel_grid_relative_expiry(r.now, r.base, r.due);
    EXPECT_EQ(e, r.expiry) << r.now << " " << r.due;
    // The saturated row is left out because its expiry lies just 5000 units after now, less than
    // the 10000 requested.
    if (r.expiry != ~0ull) EXPECT_GT(e - r.now, uint64_t(-r.due)) << "never early";
  }
  // A period of 5 ms also gets the extra millisecond: 80000 + 6 * 10000 = 140000. Starting from
  // 83000 gives the same result, since the start rounds down to 80000.
  EXPECT_EQ(pilot_kernel_grid_periodic_expiry(80000, 0, 5), 140000u);
  EXPECT_EQ(pilot_kernel_grid_periodic_expiry(83000, 0, 5), 140000u);
  EXPECT_EQ(pilot_kernel_pulse_time(0, 60, 1), 166667u);
  EXPECT_EQ(pilot_kernel_pulse_time(0, 60, 2), 333334u);
  EXPECT_EQ(pilot_kernel_pulse_time(0, 60, 3), 500000u);
  EXPECT_EQ(pilot_kernel_pulse_time(0, 60, 60), 10000000u);
  // A large pulse number shows rounding errors do not add up: 6000000 pulses at 60 Hz take exactly
  // 10^12 units, and one more adds 166667.
  EXPECT_EQ(pilot_kernel_pulse_time(5, 60, 6000001), 5 + 1000000166667ull);
  // Exactly start + ceil(k * 10^7 / rate), without drift.
  for (uint32_t rate : {1u, 50u, 59u, 60u, 144u, 1000u})
    for (uint64_t k : {1ull, 7ull, 1000ull, 123457ull})
      EXPECT_EQ(pilot_kernel_pulse_time(100, rate, k), 100 + (k * 10000000ull + rate - 1) / rate);
}

TEST_F(Timers, OneShotRelativeTimerNeverFiresEarly) {
  const uint32_t timer = make_timer(0);
  EXPECT_EQ(pilot_guest_ptr(timer)[0], 8);
  EXPECT_EQ(pilot_guest_ptr(timer)[2], 10);
  at(3500);
  EXPECT_EQ(set_timer(timer, -10000), 0u);
  EXPECT_EQ(inserted(timer), 1);
  // The due time shown to the guest lacks the extra millisecond: 0 + 10000, while the timer really
  // expires at 20000.
  EXPECT_EQ(guest_due(timer), 10000u);
  at(19999);
  EXPECT_EQ(signal_state(timer), 0u);
  EXPECT_EQ(inserted(timer), 1);
  at(20000);
  EXPECT_EQ(signal_state(timer), 1u);
  EXPECT_EQ(inserted(timer), 0);
  EXPECT_EQ(kcall(97, {timer}), 0u);  // cancel of an unarmed timer
  // Armed at 20000 for 3 ms, this would expire at 20000 + 4 * 10000 = 60000. Arming also clears
  // the signal left by the first expiry.
  EXPECT_EQ(set_timer(timer, -30000), 0u);
  EXPECT_EQ(signal_state(timer), 0u);
  EXPECT_EQ(set_timer(timer, -50000), 1u);  // re-arming replaces the due time
  // 69999 is past the replaced expiry of 60000 but before the new one, 20000 + 6 * 10000 = 80000,
  // so a signal here would mean that the old due time survived.
  at(70000 - 1);
  EXPECT_EQ(signal_state(timer), 0u);
  at(80000);
  EXPECT_EQ(signal_state(timer), 1u);
  set_timer(timer, -10000);
  EXPECT_EQ(kcall(97, {timer}), 1u);
  at(200000);
  EXPECT_EQ(signal_state(timer), 0u);
}

TEST_F(Timers, PeriodicTimerRearmsOnTheGrid) {
  const uint32_t timer = make_timer(1);
  at(50000);
  // Armed at 50000 for 2 ms, the first expiry is 50000 + 3 * 10000 = 80000. The 5 ms period then
  // puts the next one at 140000, with 130000 as the guest's due time.
  EXPECT_EQ(set_timer(timer, -20000, 5), 0u);
  at(79999);
  EXPECT_EQ(signal_state(timer), 0u);
  at(80000);
  EXPECT_EQ(signal_state(timer), 1u);
  EXPECT_EQ(inserted(timer), 1);
  EXPECT_EQ(guest_due(timer), 130000u);
  // Nothing waits on the timer to consume its signal, so it is cleared by hand. Otherwise the
  // check at 139999 would still see the first expiry.
  pilot_guest_write_u32(timer + 4, 0);
  at(139999);
  EXPECT_EQ(signal_state(timer), 0u);
  at(140000);
  EXPECT_EQ(signal_state(timer), 1u);
  // Expiry leaves a periodic timer armed, so it has to be cancelled explicitly.
  kcall(97, {timer});
}

TEST_F(Timers, AbsoluteTimerFollowsTheGuestSystemTime) {
  const uint32_t timer = make_timer(0);
  const uint64_t due = g_system + 5000000;
  at(1000);
  EXPECT_EQ(set_timer(timer, int64_t(due)), 0u);
  EXPECT_EQ(pilot_guest_ptr(timer)[1], 1);  // Absolute
  // The guest field holds the absolute time converted to interrupt time: the current offset of
  // 1000 plus the 5000000 units remaining.
  EXPECT_EQ(guest_due(timer), 1000u + 5000000u);
  at(900000000);  // interrupt time alone does not expire it
  EXPECT_EQ(signal_state(timer), 0u);
  g_system = due - 1;
  // The interrupt clock stays where it was; the call serves to poll again under the changed system
  // time.
  at(900000000);
  EXPECT_EQ(signal_state(timer), 0u);
  g_system = due;
  at(900000000);
  EXPECT_EQ(signal_state(timer), 1u);
}

TEST_F(Timers, TimerDpcRunsOnTheDispatcherStackWithItsArguments) {
  const uint32_t timer = make_timer(0), dpc = rig_alloc(28);
  int64_t change = 0;
  kcall(107, {dpc, RIG_DPC_ROUTINE, 0xC0FFEE}, &change);
  EXPECT_EQ(change, 16);
  EXPECT_EQ(pilot_guest_read_u32(dpc) & 0xFFFF, 19u);
  // Call records accumulate, so the test indexes them from the count taken before its own DPC.
  const size_t before = rig_dpc_call_count();
  at(0);
  set_timer(timer, -10000, -1, dpc);
  // The system time at expiry reaches the routine as its last two arguments, low word first. The
  // value's distinct halves would expose a swap, and the relative timer's expiry does not depend
  // on it.
  g_system = 0x01DA123456789ABCull;
  at(20000);
  // The routine runs on the dispatcher thread, so its record may appear after at() returns.
  ASSERT_TRUE(rig_wait_dpc_calls(before + 1));
  const rig_call_record r = rig_dpc_call(before);
  EXPECT_EQ(r.words[0], dpc);
  EXPECT_EQ(r.words[1], 0xC0FFEEu);
  EXPECT_EQ(r.words[2], 0x56789ABCu);
  EXPECT_EQ(r.words[3], 0x01DA1234u);
  // The stack top is 0x72020000, and four arguments plus a return address take 20 bytes, which
  // leaves 0x7201FFEC at entry.
  EXPECT_EQ(r.esp, 0x7201FFECu);
  EXPECT_EQ(r.fs_base, 0x72000000u);
  EXPECT_EQ(r.in_dpc, 1u);
  EXPECT_EQ(r.irql, 2u);
  EXPECT_EQ(pilot_guest_read_u32(0x72000004), 0x72020000u);
  EXPECT_EQ(pilot_guest_read_u32(0x72000008), 0x72002000u);
  EXPECT_EQ(pilot_guest_read_u32(0x72000028), 0x72001000u);
}

TEST_F(Timers, DpcQueueKeepsOrderAndRefusesDoubleInsertion) {
  const uint32_t a = rig_alloc(28), b = rig_alloc(28), c = rig_alloc(28);
  kcall(107, {a, RIG_DPC_ROUTINE, 0xA});
  kcall(107, {b, RIG_DPC_ROUTINE, 0xB});
  kcall(107, {c, RIG_DPC_ROUTINE, 0xC});
  // While this thread holds the guest CPU no DPC can run; the services are
  // called directly, so no kernel call's yield point hands the CPU to the
  // waiting interrupt context in between.
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  const size_t before = rig_dpc_call_count();
  EXPECT_EQ(KeInsertQueueDpc(a, 1, 2), 1u);
  // A DPC already in the queue is refused, so a holds one place however often it is inserted.
  EXPECT_EQ(KeInsertQueueDpc(a, 3, 4), 0u);
  EXPECT_EQ(KeInsertQueueDpc(b, 5, 6), 1u);
  EXPECT_EQ(KeInsertQueueDpc(c, 7, 8), 1u);
  // Taking a out from the head must leave b and c linked in their order, which the two calls
  // recorded below confirm.
  EXPECT_EQ(KeRemoveQueueDpc(a), 1u);
  EXPECT_EQ(KeRemoveQueueDpc(a), 0u);
  EXPECT_EQ(pilot_guest_read_u32(b + 20), 5u);
  EXPECT_EQ(pilot_guest_ptr(b)[2], 1);
  // Giving up the guest CPU is what lets the queued DPCs run, so checks on their queued state have
  // to come before this.
  pilot_sched_release_at_exit();
  ASSERT_TRUE(rig_wait_dpc_calls(before + 2));
  EXPECT_EQ(rig_dpc_call(before).words[1], 0xBu);
  EXPECT_EQ(rig_dpc_call(before).words[2], 5u);
  EXPECT_EQ(rig_dpc_call(before + 1).words[1], 0xCu);
  EXPECT_EQ(pilot_guest_ptr(b)[2], 0);  // no longer inserted
  // Through the ordinals: frames of 119 and 137.
  int64_t change = 0;
  EXPECT_EQ(kcall(137, {a}, &change), 0u);
  EXPECT_EQ(change, 8);
  EXPECT_EQ(kcall(119, {a, 9, 10}, &change), 1u);
  EXPECT_EQ(change, 16);
  ASSERT_TRUE(rig_wait_dpc_calls(before + 3));
}

TEST_F(Timers, DpcMisuseStops) {
  const uint32_t dpc = rig_alloc(28);
  kcall(107, {dpc, RIG_DPC_UNBALANCED, 0});
  EXPECT_EXIT(
      {
        kcall(119, {dpc, 0, 0});
        for (;;) host_sleep_ms(10);
      },
      ::testing::ExitedWithCode(2), plov_stop_regex("DPC callback stack imbalance", RIG_DPC_UNBALANCED));
  kcall(107, {dpc, RIG_NOT_CODE, 0});
  PLOV_EXPECT_STOP(kcall(119, {dpc, 0, 0}), "DPC callback is not generated", RIG_NOT_CODE);
  const uint32_t timer = make_timer(0);
  PLOV_EXPECT_STOP(set_timer(timer, -1, -1, dpc), "invalid timer DPC", dpc);
  PLOV_EXPECT_STOP(kcall(113, {timer, 2}), "invalid timer type", 2);
  // Due in 10 seconds on a clock that stands still here, so the timer is still armed for the
  // reinitialization check.
  set_timer(timer, -100000000);
  PLOV_EXPECT_STOP(kcall(113, {timer, 0}), "reinitializing armed timer", timer);
  PLOV_EXPECT_STOP(kcall(97, {dpc}), "invalid timer object", dpc);
}

TEST_F(Timers, ExpiringAgainWhileItsDpcIsQueuedDoesNotQueueItTwice) {
  const uint32_t timer = make_timer(1), dpc = rig_alloc(28);
  kcall(107, {dpc, RIG_DPC_ROUTINE, 0xD});
  at(0);
  // The first expiry is at 20000 and, with a period of 1 ms, the second at 20000 + 2 * 10000 =
  // 40000. Both polls below therefore hit an expiry while the held guest CPU keeps the DPC queued.
  set_timer(timer, -10000, 1, dpc);
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  const size_t before = rig_dpc_call_count();
  g_now = base_ + 20000;
  pilot_kernel_dispatcher_poll();
  g_now = base_ + 40000;
  pilot_kernel_dispatcher_poll();
  EXPECT_EQ(KeRemoveQueueDpc(dpc), 1u);
  EXPECT_EQ(KeRemoveQueueDpc(dpc), 0u);  // it was in the queue once
  EXPECT_EQ(KeCancelTimer(timer), 1u);
  pilot_sched_release_at_exit();
  // The DPC was removed before the CPU was released, so neither expiry leads to a call.
  EXPECT_EQ(rig_dpc_call_count(), before);
}

TEST_F(Timers, DpcMayPollButNotBlock) {
  // Static storage lets the captureless lambdas below use these addresses.
  static uint32_t event, zero;
  event = rig_alloc(16);
  zero = rig_alloc(8);
  kcall(108, {event, 1, 0});
  // The last argument points to a timeout of zero, so the wait returns at once with 258, the
  // timeout status, as the event is not signalled.
  const uint32_t poll = rig_register_body([](uint32_t) { return kcall(159, {event, 0, 0, 0, zero}); });
  const uint32_t in_dpc = rig_register_body([](uint32_t) { return kcall(121, {}); });
  const uint32_t dpc = rig_alloc(28), dpc2 = rig_alloc(28);
  kcall(107, {dpc, RIG_DPC_BODY, poll});
  kcall(107, {dpc2, RIG_DPC_BODY, in_dpc});
  const size_t before = rig_dpc_call_count();
  kcall(119, {dpc, 0, 0});
  kcall(119, {dpc2, 0, 0});
  ASSERT_TRUE(rig_wait_dpc_calls(before + 2));
  EXPECT_EQ(rig_dpc_call(before).words[3], 258u);
  EXPECT_EQ(rig_dpc_call(before + 1).words[3], 1u);
  EXPECT_EQ(kcall(121, {}), 0u);

  // A null timeout pointer means waiting without limit, which is the difference from the permitted
  // poll above.
  const uint32_t block = rig_register_body([](uint32_t) { return kcall(159, {event, 0, 0, 0, 0}); });
  const uint32_t delay = rig_register_body([](uint32_t) { return kcall(99, {1, 0, zero}); });
  const uint32_t d3 = rig_alloc(28), d4 = rig_alloc(28);
  kcall(107, {d3, RIG_DPC_BODY, block});
  kcall(107, {d4, RIG_DPC_BODY, delay});
  EXPECT_EXIT(
      {
        kcall(119, {d3, 0, 0});
        for (;;) host_sleep_ms(10);
      },
      ::testing::ExitedWithCode(2), plov_stop_regex("blocking wait in DPC", 1));
  EXPECT_EXIT(
      {
        kcall(119, {d4, 0, 0});
        for (;;) host_sleep_ms(10);
      },
      ::testing::ExitedWithCode(2), plov_stop_regex("native blocking wait context unqualified", 99));
}

// Guards g_pulses, which the pulse callback fills from another thread while the test reads it.
std::mutex g_pulse_mutex;
std::vector<std::pair<uint64_t, uint64_t>> g_pulses;  // pulse number, clock at the call
std::atomic<uint32_t> g_pulse_in_dpc{0};
void pulse_callback(uint64_t k) {
  g_pulse_in_dpc = pilot_kernel_in_dpc();
  std::lock_guard<std::mutex> lock(g_pulse_mutex);
  // Storing the clock value with the pulse number makes an early pulse visible later, since its
  // value would be below its tick.
  g_pulses.emplace_back(k, g_now.load());
}
size_t pulse_count() {
  std::lock_guard<std::mutex> lock(g_pulse_mutex);
  return g_pulses.size();
}

TEST_F(Timers, DisplayPulsesComeAtTheirExactTicks) {
  at(1000000);
  const uint64_t start = base_ + 1000000;
  pilot_display_pulse_arm(start, 60, pulse_callback);
  const uint64_t ticks[] = {166667, 333334, 500000};
  for (size_t i = 0; i < 3; ++i) {
    // Just before the tick, a while: a pulse there would be early.
    g_now = start + ticks[i] - 1;
    host_sleep_ms(20);
    // The clock is moved without a poll, so the pulse has to come from the armed schedule itself.
    g_now = start + ticks[i];
    // Waiting for this pulse before the next round keeps the clock at its tick until the callback
    // has recorded it.
    ASSERT_TRUE(rig_block_until([&] { return pulse_count() == i + 1; })) << i;
  }
  // Disarming and then waiting for idle ensures that no callback is still running when the list is
  // checked.
  pilot_display_pulse_arm(0, 0, nullptr);
  pilot_display_pulse_wait_idle();
  std::lock_guard<std::mutex> lock(g_pulse_mutex);
  ASSERT_EQ(g_pulses.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_pulses[i].first, i + 1);
    EXPECT_EQ(g_pulses[i].second, start + ticks[i]) << "pulse " << i + 1 << " came early";
  }
  EXPECT_EQ(g_pulse_in_dpc.load(), 1u);
  // Arming later starts with the next pulse after the current time.
  PLOV_EXPECT_STOP(pilot_display_pulse_arm(start, 1001, pulse_callback), "invalid display pulse clock", 1001);
}

}  // namespace
