// A multi-threaded guest program that reaches the kernel only through its
// ordinals, recorded and replayed through the session journal: two created
// threads pass an event back and forth, read the guest clock and the system
// time, and the bootstrap thread waits for their ends.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/stop_report.h"
#include "runtime/startup/startup.h"
#include "session_journal.h"
#include "session_test_support.h"
#include "tests/kernel/kernel_rig.h"

namespace {

constexpr uint32_t k_rounds = 40;

struct pingpong {
  uint32_t mine, theirs, time_out;
};
pingpong g_sides[2];

uint32_t side(uint32_t which) {
  const pingpong& p = g_sides[which];
  uint32_t sum = 0;
  for (uint32_t i = 0; i < k_rounds; ++i) {
    kcall(159, {p.mine, 0, 0, 0, 0});
    kcall(128, {p.time_out});
    sum = sum * 31 + pilot_guest_read_u32(p.time_out) % 1000 + uint32_t(pilot_interrupt_time() % 7);
    kcall(145, {p.theirs, 0, 0});
  }
  std::fprintf(stderr, "[PINGPONG] side=%u sum=%08x\n", which, sum);
  return sum;
}

// Opens the session (recording or replaying), sets up the kernel rig and
// enters this thread as the bootstrap guest thread, slot 0, at the session's
// first turn; `observed` (when given) is the lock whose admissions are journaled.
void start_program(const char* record_dir, const char* replay_dir, pilot_runtime_lock* observed = nullptr) {
  pilot_road_open_session(record_dir, replay_dir, test_identity());
  pilot_sched_set_enabled(1);
  kernel_rig_setup();
  if (observed) pilot_set_observed_lock(observed);
  pilot_sched_register_thread(0, 0, 0);
  pilot_session_turn_record start{0, pilot_turn_start, 0, 0};
  pilot_session_turn(&start);
  pilot_sched_set_session_started();
  pilot_sched_enter_guest(0);
}

[[noreturn]] void program(const char* record_dir, const char* replay_dir) {
  start_program(record_dir, replay_dir);

  const uint32_t a = rig_alloc(16), b = rig_alloc(16);
  kcall(108, {a, 1, 1});
  kcall(108, {b, 1, 0});
  g_sides[0] = {a, b, rig_alloc(8)};
  g_sides[1] = {b, a, rig_alloc(8)};
  uint32_t h0 = 0, h1 = 0;
  rig_create_thread([](uint32_t w) { return side(w); }, 0, &h0);
  rig_create_thread([](uint32_t w) { return side(w); }, 1, &h1);
  kcall(233, {h0, 0, 0});
  kcall(233, {h1, 0, 0});
  kcall(187, {h0});
  kcall(187, {h1});
  std::fprintf(stderr, "[PINGPONG] done handles=%08x,%08x\n", h0, h1);
  pilot_sched_release_at_exit();
  pilot_session_set_actor(pilot_session_actor_native);
  pilot_stop_context("kernel program ended", 0);
  std::fflush(stderr);
  ::_exit(0);
}

TEST(KernelReplay, RecordedThreadsAndWaitsReplayVerified) { record_and_replay(program, {"[PINGPONG]", "[THREAD]"}); }

// The display pulse, armed by the bootstrap thread and disarmed by it the
// way a device release does, which then waits for a running pulse to end and
// takes the observed lock again; the pulse routine takes the observed lock,
// as the vertical-blank routine takes the device lock. A tick falls due while
// the thread holds the guest CPU, so the dispatcher's next round comes as the
// CPU is given up. The recording disarms first; the replay gives up the CPU
// first and disarms 40 ms later, as a device release running without the CPU
// may: a replayed round must still do what the recorded one did.
pilot_runtime_lock g_pulse_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<uint32_t> g_pulses{0};

void pulse_routine(uint64_t) {
  pilot_lock(&g_pulse_lock);
  g_pulses.fetch_add(1);
  pilot_unlock(&g_pulse_lock);
}

void disarm_pulse() {
  pilot_lock(&g_pulse_lock);
  pilot_display_pulse_arm(0, 0, nullptr);
  pilot_unlock(&g_pulse_lock);
}

[[noreturn]] void pulse_program(const char* record_dir, const char* replay_dir) {
  start_program(record_dir, replay_dir, &g_pulse_lock);

  pilot_display_pulse_arm(pilot_kernel_interrupt_now(), 100, pulse_routine);
  rig_block_until([] { return g_pulses.load() >= 10; });
  host_sleep_ms(15);
  if (!replay_dir) disarm_pulse();
  const int released = pilot_sched_release_for_block();
  if (replay_dir) {
    host_sleep_ms(40);
    disarm_pulse();
  }
  pilot_display_pulse_wait_idle();
  // Time for the round the disarm woke, before the CPU is taken back.
  host_sleep_ms(30);
  pilot_lock(&g_pulse_lock);
  const uint32_t pulses = g_pulses.load();
  pilot_unlock(&g_pulse_lock);
  if (released) pilot_sched_reacquire();
  std::fprintf(stderr, "[PULSES] at_disarm=%u\n", pulses);
  pilot_sched_release_at_exit();
  // The session ends as the program's does: this thread takes the guest CPU
  // in recorded order, between the dispatcher's rounds, for the terminal
  // boundary.
  pilot_session_enter_async_owner(pilot_session_current_actor());
  pilot_session_finish();
  std::fflush(stderr);
  ::_exit(0);
}

TEST(KernelReplay, PulseDisarmedWithoutTheCpuReplaysTheRecordedRounds) {
  record_and_replay(pulse_program, {"[PULSES]"});
}

}  // namespace
