// The scheduler's session logic against a fake journal: turns at every
// hand-over, device owners, and replay admissions in the recorded order.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/support_services.h"
#include "tests/core/fake_session.h"
#include "tests/support/guest_rig.h"

namespace {

// Runs guest and device threads against a scheduler whose journal is a fake, then checks who got
// the CPU and which turns were published. The fixture enables and resets the scheduler, gives the
// test thread a fresh guest context and installs the journal. Tests of a running session mark it
// as started, register slot 0 and enter it before another host thread competes for the CPU. Replay
// tests set mode 2 and fill the script before a thread enters, because entering already takes its
// checkpoint from the script. The death tests use no fixture and install their own journal.
class SchedulerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    pilot_sched_set_enabled(1);
    pilot_sched_reset_for_tests();
    plov_rig_thread_context();
    journal.install();
  }
  fake_session journal;
};

std::atomic<bool> g_spin{false};
std::atomic<uint64_t> g_loops{0};

// Each pass meets one safepoint, where a waiting owner can take the CPU. The entry trace counts as
// a safepoint too, so after 100 passes the context's count is 101.
void gen_spin() {
  pilot_trace_enter("sub_00050000", 0x50000);
  while (g_spin.load()) {
    g_loops.fetch_add(1);
    pilot_safepoint();
  }
  pilot_guest_ctx.esp += 4;
}

TEST_F(SchedulerSession, DeviceOwnerWaitsForTheGuestsNextSafepointAndEveryHandOverIsATurn) {
  pilot_sched_set_session_started();
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  // Must be set before the call below: with a false flag the guest would return at once and the
  // device thread would wait forever for 100 loops.
  g_spin = true;
  std::thread device([] {
    while (g_loops.load() < 100) std::this_thread::yield();
    pilot_core_session_set_actor(PILOT_ACTOR_AUDIO_FEEDER);
    EXPECT_EQ(pilot_sched_async_admit(PILOT_ACTOR_AUDIO_FEEDER), 1u);
    EXPECT_EQ(pilot_sched_owner(), PILOT_SCHED_OWNER_DEVICE);
    EXPECT_EQ(pilot_sched_device_owner_actor(), PILOT_ACTOR_AUDIO_FEEDER);
    // Blocking hooks: an asynchronous owner gives its ownership up (token 2)
    // and comes back as the same actor.
    const uint32_t token = pilot_sched_before_block();
    EXPECT_EQ(token, 2u);
    pilot_sched_after_block(token);
    EXPECT_EQ(pilot_sched_owner(), PILOT_SCHED_OWNER_DEVICE);
    // Cleared while the device still owns the CPU, so the guest finds the loop ended as soon as it
    // is admitted again.
    g_spin = false;
    pilot_sched_async_release(1);
  });
  plov_rig_call(gen_spin, {});
  device.join();
  // Count and digest are taken before the release, because the exit turn published by the release
  // has to carry exactly these two values.
  const uint64_t count_at_exit = pilot_guest_ctx.backedge_count;
  const uint64_t digest_at_exit = pilot_cpu_state_hash();
  pilot_sched_release_at_exit();
  const auto turns = journal.published();
  ASSERT_GE(turns.size(), 4u);
  EXPECT_EQ(turns[0].kind, 2u) << "the guest yields to the waiting device owner";
  EXPECT_EQ(turns[0].slot_or_actor, 0u);
  // The device asks after 100 loops at the earliest. Those loops plus the entry trace put the
  // yield at 101 or later.
  EXPECT_GT(turns[0].count, 100u);
  EXPECT_EQ(turns[1].kind, 5u);
  EXPECT_EQ(turns[1].slot_or_actor, PILOT_ACTOR_AUDIO_FEEDER);
  // The OR is zero only if both are zero: a device turn carries neither a safepoint count nor a
  // digest.
  EXPECT_EQ(turns[1].count | turns[1].digest, 0u);
  EXPECT_EQ(turns.back().kind, 4u);
  EXPECT_EQ(turns.back().count, count_at_exit);
  EXPECT_EQ(turns.back().digest, digest_at_exit);
}

TEST_F(SchedulerSession, PresentationOwnerTakesOnlyAFreeCpu) {
  pilot_sched_set_session_started();
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  // 9 is a result the scheduler is not expected to give, so a thread that stored nothing cannot
  // pass for a refusal (0) or an admission (1).
  std::atomic<uint32_t> busy{9}, free_result{9};
  std::thread mixer([&] { busy = pilot_sched_try_admit_presentation(PILOT_ACTOR_AUDIO_MIXER); });
  // Slot 0 keeps the CPU during this join. A call that waited for the guest would therefore hang
  // the test here.
  mixer.join();
  EXPECT_EQ(busy.load(), 0u) << "never waits for the guest";
  pilot_sched_release_at_exit();
  std::thread mixer2([&] {
    free_result = pilot_sched_try_admit_presentation(PILOT_ACTOR_AUDIO_MIXER);
    pilot_core_session_set_actor(PILOT_ACTOR_AUDIO_MIXER);
    pilot_sched_async_release(free_result);
  });
  mixer2.join();
  EXPECT_EQ(free_result.load(), 1u);
  EXPECT_EQ(pilot_sched_owner(), PILOT_SCHED_OWNER_FREE);
}

TEST_F(SchedulerSession, AdmissionsBeforeTheSessionStartedAreRefused) {
  EXPECT_EQ(pilot_sched_async_admit(PILOT_ACTOR_DISPATCHER), 0u);
  EXPECT_EQ(pilot_sched_try_admit_presentation(PILOT_ACTOR_AUDIO_MIXER), 0u);
}

void gen_enter_once() {
  pilot_trace_enter("sub_00051000", 0x51000);
  pilot_guest_ctx.esp += 4;
}

// Replay admits in the recorded order, whatever the priorities say: slot 2
// (lower priority) first, then slot 1, each ending its run with its exit turn.
TEST_F(SchedulerSession, ReplayAdmitsInTheRecordedOrder) {
  // Mode 2 is replay: the script, not the priorities, decides who is admitted.
  journal.mode = 2;
  std::vector<uint64_t> digests(3);
  // The digest of a thread that entered 0x51000 once from a fresh rig context.
  {
    std::thread probe([&] {
      // The probe uses the same slot and stack arguments as the real threads below, since the
      // digest must match theirs at the exit turn.
      plov_rig_thread_context({1, 0x10000});
      pilot_session_active = 1;
      plov_rig_call(gen_enter_once, {});
      digests[1] = pilot_cpu_state_hash();
      plov_rig_thread_context({2, 0x10000});
      plov_rig_call(gen_enter_once, {});
      digests[2] = pilot_cpu_state_hash();
    });
    probe.join();
  }
  // A row holds slot, turn kind, safepoint count and digest. The count is 1 because gen_enter_once
  // meets just its entry trace.
  journal.script = {{2, PILOT_TURN_EXIT, 1, digests[2]}, {1, PILOT_TURN_EXIT, 1, digests[1]}};
  pilot_sched_register_thread(1, 0, 5);
  pilot_sched_register_thread(2, 0, -5);
  std::vector<std::thread> threads;
  std::mutex order_lock;
  std::vector<uint32_t> order;
  for (uint32_t slot : {1u, 2u})
    threads.emplace_back([&, slot] {
      plov_rig_thread_context({slot, 0x10000});
      pilot_sched_enter_guest(slot);
      {
        std::lock_guard<std::mutex> hold(order_lock);
        // Logged after the admission and before the exit turn, while this thread owns the CPU, so
        // the vector shows the admission order.
        order.push_back(slot);
      }
      plov_rig_call(gen_enter_once, {});
      pilot_sched_release_at_exit();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 1}));
  EXPECT_TRUE(journal.script.empty());
}

// In replay a thread yields exactly at the recorded safepoint count.
TEST_F(SchedulerSession, ReplayYieldsAtTheRecordedCheckpoint) {
  journal.mode = 2;
  // Slot 0 runs 10 safepoints, then yields; nobody else runs; slot 0 exits at 15.
  plov_rig_thread_context();
  pilot_guest_context& c = pilot_guest_ctx;
  // One digest serves both rows, as running safepoints alone must not change the hashed state.
  const uint64_t digest = pilot_cpu_state_hash();
  journal.script = {{0, PILOT_TURN_YIELD, 10, digest}, {0, PILOT_TURN_EXIT, 15, digest}};
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  EXPECT_EQ(c.backedge_limit, 10u);
  // The 10th safepoint publishes the yield. The next row names slot 0 again, so the same thread is
  // readmitted and runs the remaining five.
  for (int i = 0; i < 15; ++i) pilot_safepoint();
  EXPECT_EQ(journal.published().size(), 1u) << "one yield turn at count 10";
  EXPECT_EQ(c.backedge_limit, 15u) << "the next recorded turn sets the next checkpoint";
  pilot_sched_release_at_exit();
  EXPECT_TRUE(journal.script.empty());
}

void replay_with_wrong_digest() {
  plov_rig_thread_context();
  pilot_sched_set_enabled(1);
  fake_session* journal = new fake_session;
  journal->install();
  journal->mode = 2;
  // Count 0 is right, as no safepoint runs before the exit, which leaves the digest as the one
  // thing that can diverge.
  journal->script = {{0, PILOT_TURN_EXIT, 0, 0x1234}};
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  pilot_sched_release_at_exit();
}

TEST(SchedulerSessionDeath, ReplayedTurnWithAnotherDigestDiverges) {
  EXPECT_EXIT(replay_with_wrong_digest(), ::testing::ExitedWithCode(3), "\\[FAKE DIVERGENCE\\] turn kind=4 who=0");
}

void report_admission() {
  plov_rig_thread_context();
  fake_session* journal = new fake_session;
  journal->install();
  journal->mode = 2;
  journal->script = {{7, PILOT_TURN_YIELD, 42, 0}};
  pilot_sched_register_thread(3, 1, 0);
  pilot_session_admission_report("guest could not reach recorded admission", 3);
}

// Expected actor 7 and checkpoint 42 come from the script row, and waiting=3 from the argument.
// Slot 3 was registered with suspend count 1 and increment 0, hence suspended=1 and priority=8.
// Actor 4294967295 is ffffffff in decimal, meaning no device owner.
TEST(SchedulerSessionDeath, AdmissionReportListsTheScheduleAndExits3) {
  EXPECT_EXIT(
      report_admission(), ::testing::ExitedWithCode(3),
      "\\[SESSION REPLAY ADMISSION\\] waiting=3 current_owner=0 expected_actor=7 boundary=2 checkpoint=42\n"
      "\\[SESSION REPLAY DEVICE OWNER\\] actor=4294967295\n"
      "\\[SESSION REPLAY THREAD\\] actor=3 blocked=0 suspended=1 priority=8\n"
      "\\[SESSION REPLAY DIVERGENCE\\] actor=ffffffff sequence=3 reason=guest could not reach recorded admission");
}

}  // namespace
