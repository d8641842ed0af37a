// A multi-threaded toy title on the real guest CPU scheduler, recorded and
// replayed through the journal: hand-written functions in the generated form
// with loop safepoints, a journaled clock folded into guest registers and
// blocking calls that release the guest CPU.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/stop_report.h"
#include "runtime/core/support_services.h"
#include "runtime/startup/startup.h"
#include "session_journal.h"
#include "session_journal_format.h"
#include "session_test_support.h"
#include "tests/support/guest_rig.h"

namespace {

constexpr uint32_t title_threads = 3;
constexpr uint32_t loop_iterations = 3000;

constexpr uint32_t device_rounds = 8;

thread_local std::mt19937_64 t_live;

// The runtime lock designated for observation (owner lock 1) and what it guards.
pilot_runtime_lock g_observed = PTHREAD_MUTEX_INITIALIZER;
uint32_t g_shared = 0;

// Guest function 0x00011000 in the generated form: a counting loop with a
// back-edge safepoint that reads the guest clock and now and then makes a
// blocking kernel-style call.
void toy_title_loop() {
  pilot_trace_enter("toy_title_loop", 0x00011000);
  pilot_guest_context& c = pilot_guest_ctx;
  for (uint32_t i = 0; i < loop_iterations; ++i) {
    pilot_safepoint();
    c.eax = c.eax * 33u + i;
    if (i % 97 == 0) c.ecx ^= uint32_t(pilot_interrupt_time());
    if (i % 50 == 0) {
      pilot_lock(&g_observed);
      c.edx += ++g_shared;
      pilot_unlock(&g_observed);
    }
    if (i % 701 == 0 && pilot_sched_release_for_block()) {
      std::this_thread::sleep_for(std::chrono::microseconds(t_live() % 400));
      pilot_sched_reacquire();
    }
  }
}

void title_thread(uint32_t slot, uint64_t live_seed) {
  t_live.seed(live_seed + slot);
  plov_rig_thread_context({.region_index = slot});
  pilot_guest_ctx.eax = slot;
  pilot_sched_enter_guest(slot);
  toy_title_loop();
  std::fprintf(stderr, "[TOY] slot=%u eax=%08x ecx=%08x edx=%08x entries=%llu\n", slot, pilot_guest_ctx.eax,
               pilot_guest_ctx.ecx, pilot_guest_ctx.edx, (unsigned long long)pilot_guest_ctx.backedge_count);
  pilot_sched_release_at_exit();
}

// A device thread (the audio feeder's actor): takes the observed lock outside
// the guest CPU and borrows the guest CPU as an asynchronous owner.
void device_thread(uint64_t live_seed) {
  t_live.seed(live_seed + 100);
  pilot_session_set_actor(pilot_session_actor_audio_feeder);
  uint64_t sum = 0;
  for (uint32_t round = 0; round < device_rounds; ++round) {
    pilot_lock(&g_observed);
    uint32_t seen = ++g_shared;
    pilot_unlock(&g_observed);
    pilot_session_verify(14, 0x67, &seen, sizeof seen);
    uint32_t token = pilot_session_enter_async_owner(pilot_session_actor_audio_feeder);
    sum = sum * 31 + pilot_session_observe_u64(10, 1, t_live()) % 1000;
    pilot_session_leave_async_owner(token);
    std::this_thread::sleep_for(std::chrono::microseconds(t_live() % 300));
  }
  std::fprintf(stderr, "[TOY] device sum=%llu\n", (unsigned long long)sum);
  pilot_session_set_actor(pilot_session_no_actor);
}

// The audio mixer's actor: takes the guest CPU only when it happens to be
// free (presentation owner), never waits for it.
void mixer_thread(uint64_t live_seed) {
  t_live.seed(live_seed + 200);
  uint64_t sum = 0;
  for (uint32_t presented = 0; presented < device_rounds;) {
    if (uint32_t token = pilot_session_enter_presentation_owner(pilot_session_actor_audio_mixer)) {
      sum = sum * 31 + pilot_session_observe_u64(16, presented, t_live()) % 1000;
      pilot_session_leave_async_owner(token);
      ++presented;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100 + t_live() % 200));
  }
  std::fprintf(stderr, "[TOY] mixer sum=%llu\n", (unsigned long long)sum);
  pilot_session_set_actor(pilot_session_no_actor);
}

// Start-up as the runtime does it, up to the bootstrap thread owning the
// guest CPU.
void start_session(const char* record_dir, const char* replay_dir, uint64_t live_seed, bool fault_handlers) {
  pilot_road_open_session(record_dir, replay_dir, test_identity());
  pilot_sched_set_enabled(1);
  pilot_set_observed_lock(&g_observed);
  if (fault_handlers) pilot_install_fault_handlers();

  t_live.seed(live_seed);
  plov_rig_thread_context({.region_index = 0});
  pilot_sched_register_thread(0, 0, 0);
  pilot_session_turn_record start{0, pilot_turn_start, 0, 0};
  pilot_session_turn(&start);
  pilot_sched_set_session_started();
  pilot_sched_enter_guest(0);
}

// The toy title, ending in the terminal stop order of a stop report.
[[noreturn]] void scheduled_toy_main(const char* record_dir, const char* replay_dir, uint64_t live_seed) {
  start_session(record_dir, replay_dir, live_seed, false);

  // The bootstrap thread creates the title threads (one of higher priority)
  // and runs the same loop itself.
  std::vector<std::thread> threads;
  for (uint32_t slot = 1; slot <= title_threads; ++slot) {
    pilot_sched_register_thread(slot, 0, slot == 3 ? 1 : 0);
    threads.emplace_back(title_thread, slot, live_seed);
  }
  threads.emplace_back(device_thread, live_seed);
  threads.emplace_back(mixer_thread, live_seed);
  toy_title_loop();
  std::fprintf(stderr, "[TOY] slot=0 eax=%08x ecx=%08x edx=%08x entries=%llu\n", pilot_guest_ctx.eax,
               pilot_guest_ctx.ecx, pilot_guest_ctx.edx, (unsigned long long)pilot_guest_ctx.backedge_count);
  pilot_sched_release_at_exit();
  pilot_session_set_actor(pilot_session_actor_native);
  for (auto& t : threads) t.join();

  pilot_stop_context("toy title ended", 0);
  std::fflush(stderr);
  ::_exit(0);
}

class ScheduledToy : public recorded_session<ScheduledToy> {
 public:
  static void record(const char* folder) { scheduled_toy_main(folder, nullptr, 5); }
  static void replay(const char* folder) { scheduled_toy_main(nullptr, folder, 77); }
};

TEST_F(ScheduledToy, ReplayGivesTheSameTurnsAndDigests) {
  ASSERT_EQ(record_->exit_code, 0) << record_->output;
  ASSERT_NE(record_->output.find("complete=1"), std::string::npos) << record_->output;
  for (const std::string& name : list_dir(dir_->path))
    EXPECT_EQ(run_shell("gzip -t '" + dir_->file(name) + "'"), 0) << name;

  // The scheduler handed the CPU over at blocking calls and at safepoints (the
  // bootstrap thread yields to the higher-priority title thread it creates).
  size_t turns = 0, yields = 0, blocks = 0, devices = 0, locks = 0;
  for (const dumped_record& r : dump_session(dir_->path, test_identity())) {
    locks += r.journal == 0xFFFF0001u;
    if (r.journal != pilot_journal_turns) continue;
    ++turns;
    uint32_t kind = uint32_t(std::stoul(r.payload_hex.substr(8, 2), nullptr, 16));
    yields += kind == pilot_turn_yield;
    blocks += kind == pilot_turn_block;
    devices += kind == pilot_turn_async_release;
  }
  EXPECT_GE(blocks, 4u * 4);
  EXPECT_GE(yields, 1u);
  EXPECT_EQ(devices, 2 * device_rounds);
  EXPECT_EQ(locks, 4 * loop_iterations / 50 + device_rounds);
  // Start, hand-overs, four thread ends, device releases, the stop.
  EXPECT_EQ(turns, 1 + blocks + yields + 4 + devices + 1);

  child_result replay = replay_copy([](const temp_dir&) {});
  ASSERT_EQ(replay.exit_code, 0) << replay.output;
  EXPECT_NE(replay.output.find("[SESSION REPLAY VERIFIED] terminal boundary and all observations match"),
            std::string::npos)
      << replay.output;
  EXPECT_EQ(lines_with(replay.output, "[TOY]").size(), 6u);
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(lines_with(replay.output, "[TOY]")), sorted(lines_with(record_->output, "[TOY]")));
}

// Device actors that outlive the title, as the audio feeder, the mixer and
// the kernel dispatcher do: they go on taking the guest CPU in rounds until
// the process ends.
[[noreturn]] void endless_device(uint64_t live_seed) {
  t_live.seed(live_seed + 300);
  for (;;) {
    uint32_t token = pilot_session_enter_async_owner(pilot_session_actor_audio_feeder);
    pilot_session_observe_u64(10, 2, t_live());
    pilot_session_leave_async_owner(token);
    std::this_thread::sleep_for(std::chrono::microseconds(100 + t_live() % 300));
  }
}

[[noreturn]] void endless_mixer(uint64_t live_seed) {
  t_live.seed(live_seed + 400);
  for (;;) {
    if (uint32_t token = pilot_session_enter_presentation_owner(pilot_session_actor_audio_mixer)) {
      pilot_session_observe_u64(16, 0, t_live());
      pilot_session_leave_async_owner(token);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100 + t_live() % 300));
  }
}

// The toy title with the two endless device actors; the run ends as the
// runtime's does when its last title thread has ended: main reaches the
// terminal boundary while the device actors still run.
[[noreturn]] void outlived_toy_main(const char* record_dir, const char* replay_dir, uint64_t live_seed) {
  start_session(record_dir, replay_dir, live_seed, false);
  std::thread(endless_device, live_seed).detach();
  std::thread(endless_mixer, live_seed).detach();
  std::thread title(title_thread, 1u, live_seed);
  pilot_sched_register_thread(1, 0, 0);
  toy_title_loop();
  pilot_sched_release_at_exit();
  title.join();
  // Let the device actors take a few more rounds after the title's end.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const bool verdict = pilot_session_finish();
  std::fflush(stderr);
  ::_exit(verdict ? 0 : 1);
}

TEST(ScheduledEnd, DeviceActorsThatOutliveTheTitleReplayToOneVerdict) {
  temp_dir dir;
  child_result rec = run_in_child([&] { outlived_toy_main(dir.path.c_str(), nullptr, 9); });
  ASSERT_EQ(rec.exit_code, 0) << rec.output;
  ASSERT_NE(rec.output.find("complete=1"), std::string::npos) << rec.output;
  // The last turn closes the schedule: the finishing actor's stop turn.
  std::vector<dumped_record> turns;
  for (const dumped_record& r : dump_session(dir.path, test_identity()))
    if (r.journal == pilot_journal_turns) turns.push_back(r);
  ASSERT_FALSE(turns.empty());
  EXPECT_EQ(turns.back().payload_hex.substr(0, 16), "0000000006000000");
  for (int run = 0; run < 5; ++run) {
    child_result rep = run_in_child([&] { outlived_toy_main(nullptr, dir.path.c_str(), 100 + run); });
    EXPECT_EQ(rep.exit_code, 0) << rep.output;
    EXPECT_EQ(lines_with(rep.output, "[SESSION REPLAY VERIFIED]").size(), 1u) << rep.output;
    EXPECT_EQ(lines_with(rep.output, "[SESSION REPLAY DIVERGENCE]").size(), 0u) << rep.output;
  }
}

// What the display pulse is to the kernel dispatcher: state its rounds read
// under a lock of their own, which is no owner lock.
std::mutex g_pulse_lock;
bool g_pulse_armed = true;

// The dispatcher's actor: a round reads whether the pulse is armed and does
// something else then (another observation), so a round that sees another
// state than in the recording diverges.
[[noreturn]] void endless_pulse(uint64_t live_seed) {
  t_live.seed(live_seed + 500);
  for (;;) {
    uint32_t token = pilot_session_enter_async_owner(pilot_session_actor_native);
    bool armed;
    {
      std::lock_guard<std::mutex> hold(g_pulse_lock);
      armed = g_pulse_armed;
    }
    pilot_session_observe_u64(armed ? 9 : 2, 0, t_live());
    pilot_session_leave_async_owner(token);
    std::this_thread::sleep_for(std::chrono::microseconds(200 + t_live() % 300));
  }
}

// After its title has ended, main disarms the pulse, as the runtime's main
// thread does when it closes the device the title left, `delay_ms` after the
// title's end, and finishes `after_ms` later: a replay gets there at other
// moments than its recording did.
// Main first takes the guest CPU as asynchronous owner and keeps it to the
// terminal boundary, so the disarm falls between the pulse's rounds where it
// did in the recording.
[[noreturn]] void disarming_toy_main(const char* record_dir, const char* replay_dir, uint64_t live_seed, int delay_ms,
                                     int after_ms) {
  start_session(record_dir, replay_dir, live_seed, false);
  std::thread(endless_pulse, live_seed).detach();
  toy_title_loop();
  pilot_sched_release_at_exit();
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  pilot_session_enter_async_owner(pilot_session_current_actor());
  {
    std::lock_guard<std::mutex> hold(g_pulse_lock);
    g_pulse_armed = false;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
  const bool verdict = pilot_session_finish();
  std::fflush(stderr);
  ::_exit(verdict ? 0 : 1);
}

TEST(ScheduledEnd, WhatMainChangesAfterTheTitleFallsBetweenTheSameDeviceRounds) {
  temp_dir dir;
  child_result rec = run_in_child([&] { disarming_toy_main(dir.path.c_str(), nullptr, 9, 0, 30); });
  ASSERT_EQ(rec.exit_code, 0) << rec.output;
  ASSERT_NE(rec.output.find("complete=1"), std::string::npos) << rec.output;
  for (int delay_ms : {0, 40, 120}) {
    SCOPED_TRACE(delay_ms);
    child_result rep =
        run_in_child([&] { disarming_toy_main(nullptr, dir.path.c_str(), 100 + delay_ms, delay_ms, 0); });
    EXPECT_EQ(rep.exit_code, 0) << rep.output;
    EXPECT_EQ(lines_with(rep.output, "[SESSION REPLAY VERIFIED]").size(), 1u) << rep.output;
    EXPECT_EQ(lines_with(rep.output, "[SESSION REPLAY DIVERGENCE]").size(), 0u) << rep.output;
  }
}

// Guest function 0x00012000: a loop that ends in a fatal stop.
void toy_stopping_function() {
  pilot_trace_enter("toy_stopping_function", 0x00012000);
  for (uint32_t i = 0; i < 500; ++i) {
    pilot_safepoint();
    if (i % 97 == 0) pilot_guest_ctx.ecx ^= uint32_t(pilot_interrupt_time());
  }
  pilot_stop("toy title stop", 0x1234);
}

// Guest function 0x00013000: stores to a guest page that was never committed.
void toy_faulting_function() {
  pilot_trace_enter("toy_faulting_function", 0x00013000);
  for (uint32_t i = 0; i < 100; ++i) {
    pilot_safepoint();
    pilot_guest_ctx.ecx ^= uint32_t(pilot_interrupt_time());
  }
  *reinterpret_cast<volatile uint32_t*>(pilot_guest_ptr(0x00001000)) = pilot_guest_ctx.ecx;
}

TEST(ScheduledStop, AStopEndsTheRecordingCompleteAndTheReplayVerified) {
  temp_dir dir;
  child_result rec = run_in_child([&] {
    start_session(dir.path.c_str(), nullptr, 1, false);
    toy_stopping_function();
  });
  EXPECT_EQ(rec.exit_code, 2) << rec.output;
  EXPECT_NE(rec.output.find("[PILOT STOP] toy title stop at 00001234;"), std::string::npos) << rec.output;
  EXPECT_NE(rec.output.find("[SESSION REPLAY FINAL] records="), std::string::npos) << rec.output;
  EXPECT_NE(rec.output.find("complete=1"), std::string::npos) << rec.output;
  for (const std::string& name : list_dir(dir.path))
    EXPECT_EQ(run_shell("gzip -t '" + dir.file(name) + "'"), 0) << name;

  child_result rep = run_in_child([&] {
    start_session(nullptr, dir.path.c_str(), 2, false);
    toy_stopping_function();
  });
  EXPECT_EQ(rep.exit_code, 2) << rep.output;
  EXPECT_NE(rep.output.find("[SESSION REPLAY VERIFIED] terminal boundary and all observations match"),
            std::string::npos)
      << rep.output;
}

TEST(ScheduledStop, AHostFaultInARecordedSessionStillFinishesTheJournal) {
  temp_dir dir;
  child_result rec = run_in_child([&] {
    start_session(dir.path.c_str(), nullptr, 1, true);
    toy_faulting_function();
  });
  EXPECT_EQ(rec.exit_code, 2) << rec.output;
  EXPECT_NE(rec.output.find("[PILOT STOP] native Linux signal=11 address=0x"), std::string::npos) << rec.output;
  EXPECT_NE(rec.output.find("[SESSION REPLAY FINAL] records="), std::string::npos) << rec.output;
  EXPECT_NE(rec.output.find("complete=1"), std::string::npos) << rec.output;
  ASSERT_FALSE(list_dir(dir.path).empty());
  for (const std::string& name : list_dir(dir.path))
    EXPECT_EQ(run_shell("gzip -t '" + dir.file(name) + "'"), 0) << name;
  // Every clock reading before the fault is in the journal.
  size_t clocks = 0;
  for (const dumped_record& r : dump_session(dir.path, test_identity())) clocks += r.journal == 0 && r.tag == 1;
  EXPECT_EQ(clocks, 100u);
}

TEST_F(ScheduledToy, AFlippedJournalByteEndsTheReplayWithStatus3) {
  child_result replay = replay_copy([](const temp_dir& d) {
    edit_journal(d.file("actor-00000002.znt"), [](std::string& raw) { raw[48 + 32 + 3] ^= 0x40; });
  });
  // Refused by name before the first turn.
  EXPECT_EQ(replay.exit_code, 3) << replay.output;
  EXPECT_NE(replay.output.find("[SESSION REPLAY REFUSED] file=actor-00000002.znt problem=record 0 fails its CRC-32\n"),
            std::string::npos)
      << replay.output;
  EXPECT_NE(replay.output.find(
                "[SESSION REPLAY DIVERGENCE] actor=ffffffff sequence=0 reason=observation checksum/truncation\n"),
            std::string::npos)
      << replay.output;
}

TEST_F(ScheduledToy, AnotherClockValueChangesTheStateDigest) {
  // A consistent record (CRC fixed up) with another clock value: the guest
  // registers then differ at the next hand-over.
  child_result replay = replay_copy([](const temp_dir& d) {
    edit_journal(d.file("actor-00000001.znt"), [](std::string& raw) {
      uint8_t* h = reinterpret_cast<uint8_t*>(&raw[48]);
      h[32] ^= 0x01;
      pilot_put_u32(h + 24, pilot_record_crc(h, h + 32, 8));
    });
  });
  EXPECT_EQ(replay.exit_code, 3) << replay.output;
  EXPECT_NE(replay.output.find("reason=CPU/device turn or state digest differs\n"), std::string::npos) << replay.output;
}

}  // namespace
