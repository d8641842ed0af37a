// Recorded and replayed sessions on the real scheduler with the mixer taking
// the guest CPU inside the mix-bus effect (its DSP graph meets guest memory
// there).
//
// In a recording the mixer waits for the guest CPU while FAudio holds its
// engine lock, and the guest thread that owns the CPU keeps creating,
// playing and destroying voices and swapping the graph (which stops the
// engine). Every FAudio call that may wait for the mixer gives the guest CPU
// up, so the run ends instead of hanging.
//
// In a replay every pass the recording had waits for its turn, also while
// one actor keeps the guest CPU longer than a pass lasts, and so plays.
//
// In a replay the feeder claims the chunk slots its recording claimed, at
// the recorded turns, while the replay's device plays at its own pace: a
// slot the recording found free may still be playing. The feeder owns the
// guest CPU then, and the mixer cannot finish its pass (and retire the
// chunk) before its next recorded turn, so the feeder must not wait for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "runtime/audio/audio_internal.h"
#include "runtime/audio/dsp_bridge.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/stop_report.h"
#include "runtime/startup/startup.h"
#include "session_journal.h"
#include "session_journal_format.h"
#include "session_test_support.h"
#include "tests/audio/dsp_image.h"
#include "tests/support/guest_rig.h"

using namespace pilot_audio;

namespace {

pilot_runtime_lock g_observed = PTHREAD_MUTEX_INITIALIZER;

void start_session(const char* record_dir, const char* replay_dir) {
  pilot_road_open_session(record_dir, replay_dir, test_identity());
  pilot_sched_set_enabled(1);
  pilot_set_observed_lock(&g_observed);
  plov_rig_thread_context({.region_index = 0});
  pilot_sched_register_thread(0, 0, 0);
  pilot_session_turn_record start{0, pilot_turn_start, 0, 0};
  pilot_session_turn(&start);
  pilot_sched_set_session_started();
  pilot_sched_enter_guest(0);
}

// An isolated DSP instance running the copy-with-gain graph, as a session
// runs the title's graph.
struct isolated_graph {
  const std::vector<uint8_t> bytes = dsp_image::build(dsp_image::copy_with_gain(0x400000));
  const char* message = nullptr;
  pilot_dsp_image* image = pilot_dsp_load_image(bytes.data(), uint32_t(bytes.size()), &dsp_image::KEYS, &message);
  std::vector<uint8_t> storage = std::vector<uint8_t>(pilot_dsp_image_size(image));
  pilot_dsp_instance* instance = pilot_dsp_instance_isolated(image, storage.data(), 0x00800000);
  dsp_runner runner{instance, [](void* d, const uint32_t* in, uint32_t* out) {
                      pilot_dsp_run_block(static_cast<pilot_dsp_instance*>(d), in, out);
                    }};
  isolated_graph() {
    runner.begin = [](void* d) { pilot_dsp_isolated_begin(static_cast<pilot_dsp_instance*>(d)); };
    runner.publish = [](void* d) { pilot_dsp_isolated_publish(static_cast<pilot_dsp_instance*>(d)); };
    runner.digest = [](void* d) { return pilot_dsp_state_digest(static_cast<pilot_dsp_instance*>(d)); };
  }
  ~isolated_graph() {
    pilot_dsp_destroy_instance(instance);
    pilot_dsp_free_image(image);
  }
};

// Opens the device on SDL's disk driver with the graph installed.
void open_device(const dsp_runner& runner) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  if (pilot_audio_open_device() != 0 || install_dsp(&runner) != 0) {
    std::fprintf(stderr, "[TEST] no engine\n");
    ::_exit(5);
  }
}

// The run's end as the runtime's: the title's thread gives the CPU up and
// main reaches the terminal boundary.
[[noreturn]] void end_run(const char* reason) {
  pilot_sched_release_at_exit();
  pilot_session_set_actor(pilot_session_actor_native);
  pilot_stop_context(reason, 0);
  std::fflush(stderr);
  ::_exit(0);
}

[[noreturn]] void voices_against_the_mixer(const char* dir) {
  alarm(60);  // a deadlock ends the child by the signal
  start_session(dir, nullptr);
  isolated_graph graph;
  dsp_runner& runner = graph.runner;
  open_device(runner);
  std::vector<int16_t> pcm(4800);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i % 48) < 24 ? 8000 : -8000);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  uint32_t rounds = 0;
  while (std::chrono::steady_clock::now() < until) {
    Buffer* b = nullptr;
    if (create_voice(uint32_t(pcm.size() * 2), 1, 48000, 16, &b, false) != 0) ::_exit(6);
    b->write(0, pcm.data(), uint32_t(pcm.size() * 2));
    b->play(true);
    for (int i = 0; i < 50; ++i) pilot_safepoint();
    b->stop();
    destroy_voice(b);
    // Swapping the graph stops the engine, which waits for the pass the
    // mixer is in. Before it the title keeps the guest CPU a while, longer
    // than a mixer pass, as it would doing other work: the mixer's next pass
    // is then waiting for the CPU inside the effect when the engine stops.
    // (The pause also bounds what the run records: rounds without one
    // journal tens of MB a second, several times the journal's queue, more
    // than its writer takes in when a loaded machine holds it off a core.)
    if (rounds % 8 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(12));
      if (install_dsp(&runner) != 0) ::_exit(7);
    }
    ++rounds;
  }
  pilot_audio_close_device();
  std::fprintf(stderr, "[TEST] rounds=%u\n", rounds);
  end_run("voices ended");
}

TEST(MixerDeadlock, VoicesComeAndGoWhileTheMixerWaitsForTheGuestCpu) {
  temp_dir dir;
  const child_result r = run_in_child([&] { voices_against_the_mixer(dir.path.c_str()); });
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_NE(r.output.find("complete=1"), std::string::npos) << r.output;
  const size_t at = r.output.find("[TEST] rounds=");
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_GT(std::stoul(r.output.substr(at + 14)), 10u);
  // The mixer did take the guest CPU: its turns are in the journal.
  size_t mixer_turns = 0;
  std::string owners;
  for (const dumped_record& d : dump_session(dir.path, test_identity())) {
    if (d.journal != pilot_journal_turns) continue;
    mixer_turns += d.payload_hex.substr(0, 8) == "44000000";
    if (owners.size() < 400) owners += d.payload_hex.substr(0, 10) + " ";
  }
  EXPECT_GT(mixer_turns, 10u) << owners;
}

// A looping voice fed while the title's thread polls its cursors, sleeping
// between polls with the guest CPU given up, a fixed number of times (so that
// the replay makes the same calls). The graph takes a millisecond per pass,
// so the feeder, woken by the chunk ends of a pass, often takes the guest CPU
// between the mixer's two turns of that pass. The replay's device plays the
// voice at half speed: its chunks end later than the recording's did, and a
// slot the recording found free is often still playing when the replayed
// feeder claims it.
[[noreturn]] void looping_voice(const char* record_dir, const char* replay_dir) {
  alarm(120);  // a deadlock that nothing ends ends the child by the signal
  start_session(record_dir, replay_dir);
  isolated_graph graph;
  graph.runner.run_block = [](void* d, const uint32_t* in, uint32_t* out) {
    static uint32_t blocks = 0;
    if (blocks++ % 15 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pilot_dsp_run_block(static_cast<pilot_dsp_instance*>(d), in, out);
  };
  open_device(graph.runner);
  std::vector<int16_t> pcm(4800);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i % 48) < 24 ? 8000 : -8000);
  Buffer* b = nullptr;
  if (create_voice(uint32_t(pcm.size() * 2), 1, 48000, 16, &b, false) != 0) ::_exit(6);
  b->write(0, pcm.data(), uint32_t(pcm.size() * 2));
  b->play(true);
  if (replay_dir) FAudioSourceVoice_SetFrequencyRatio(b->voice, 0.5f, FAUDIO_COMMIT_NOW);
  uint64_t cursors = 0;
  for (uint32_t poll = 0; poll < 200; ++poll) {
    if (pilot_sched_release_for_block()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      pilot_sched_reacquire();
    }
    uint32_t play = 0, write = 0;
    b->position(&play, &write);
    cursors = cursors * 31 + play * 7 + write;
  }
  b->stop();
  destroy_voice(b);
  pilot_audio_close_device();
  std::fprintf(stderr, "[TEST] cursors=%llu\n", (unsigned long long)cursors);
  end_run("voice ended");
}

// The title saw the recorded cursors.
TEST(MixerDeadlock, AReplayedFeederClaimsItsRecordedChunksWhileTheDeviceStillPlaysThem) {
  record_and_replay(looping_voice, {"[TEST] cursors="});
}

// The mixer's way onto the guest CPU, counting the passes it turns away
// while the title works.
mixer_ownership g_ownership;
std::atomic<bool> g_counting{false};
std::atomic<uint32_t> g_refused{0};
uint32_t counting_enter(uint32_t mode) {
  const uint32_t token = g_ownership.enter(mode);
  if (!token && g_counting) ++g_refused;
  return token;
}

// A title that keeps the guest CPU 40 ms at a time for host work (as a
// frame's drawing does), while a looping voice plays through the graph: the
// recorded mixer waits for it each time, and gets the CPU at the title's next
// safepoint.
[[noreturn]] void busy_title(const char* record_dir, const char* replay_dir) {
  alarm(120);
  start_session(record_dir, replay_dir);
  isolated_graph graph;
  open_device(graph.runner);
  g_ownership = g_mixer_ownership;
  g_mixer_ownership.enter = counting_enter;
  std::vector<int16_t> pcm(4800);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i % 48) < 24 ? 8000 : -8000);
  Buffer* b = nullptr;
  if (create_voice(uint32_t(pcm.size() * 2), 1, 48000, 16, &b, false) != 0) ::_exit(6);
  b->write(0, pcm.data(), uint32_t(pcm.size() * 2));
  b->play(true);
  g_counting = true;
  for (uint32_t frame = 0; frame < 12; ++frame) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    for (int i = 0; i < 50; ++i) pilot_safepoint();
    if (pilot_sched_release_for_block()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      pilot_sched_reacquire();
    }
  }
  g_counting = false;
  b->stop();
  destroy_voice(b);
  pilot_audio_close_device();
  std::fprintf(stderr, "[TEST] refused=%u\n", g_refused.load());
  end_run("title ended");
}

TEST(MixerDeadlock, AReplayedPassWaitsForItsTurnWhileTheTitleKeepsTheGuestCpu) {
  std::string replayed;
  ASSERT_NO_FATAL_FAILURE(record_and_replay(busy_title, {}, &replayed));
  // No pass of the title's frames ended silent.
  EXPECT_EQ(lines_with(replayed, "[TEST] refused="), std::vector<std::string>{"[TEST] refused=0"}) << replayed;
}

}  // namespace
