// A recorded session on the real scheduler: the mixer waits for the guest CPU
// inside the mix-bus effect (its DSP graph meets guest memory there) while
// FAudio holds its engine lock, and the guest thread that owns the CPU keeps
// creating, playing and destroying voices and swapping the graph (which
// stops the engine). Every FAudio call that may wait for the mixer gives the
// guest CPU up, so the run ends instead of hanging.
#include <gtest/gtest.h>
#include <unistd.h>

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

void start_recording(const char* dir) {
  pilot_road_open_session(dir, nullptr, test_identity());
  pilot_sched_set_enabled(1);
  pilot_set_observed_lock(&g_observed);
  plov_rig_thread_context({.region_index = 0});
  pilot_sched_register_thread(0, 0, 0);
  pilot_session_turn_record start{0, pilot_turn_start, 0, 0};
  pilot_session_turn(&start);
  pilot_sched_set_session_started();
  pilot_sched_enter_guest(0);
}

[[noreturn]] void voices_against_the_mixer(const char* dir) {
  alarm(60);  // a deadlock ends the child by the signal
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  start_recording(dir);

  const char* message = nullptr;
  const std::vector<uint8_t> bytes = dsp_image::build(dsp_image::copy_with_gain(0x400000));
  pilot_dsp_image* image = pilot_dsp_load_image(bytes.data(), uint32_t(bytes.size()), &dsp_image::KEYS, &message);
  std::vector<uint8_t> storage(pilot_dsp_image_size(image));
  pilot_dsp_instance* instance = pilot_dsp_instance_isolated(image, storage.data(), 0x00800000);
  dsp_runner runner{instance, [](void* d, const uint32_t* in, uint32_t* out) {
                      pilot_dsp_run_block(static_cast<pilot_dsp_instance*>(d), in, out);
                    }};
  runner.begin = [](void* d) { pilot_dsp_isolated_begin(static_cast<pilot_dsp_instance*>(d)); };
  runner.publish = [](void* d) { pilot_dsp_isolated_publish(static_cast<pilot_dsp_instance*>(d)); };
  runner.digest = [](void* d) { return pilot_dsp_state_digest(static_cast<pilot_dsp_instance*>(d)); };

  if (pilot_audio_open_device() != 0 || install_dsp(&runner) != 0) {
    std::fprintf(stderr, "[TEST] no engine\n");
    ::_exit(5);
  }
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
  pilot_dsp_destroy_instance(instance);
  pilot_dsp_free_image(image);
  std::fprintf(stderr, "[TEST] rounds=%u\n", rounds);
  pilot_sched_release_at_exit();
  pilot_session_set_actor(pilot_session_actor_native);
  pilot_stop_context("voices ended", 0);
  std::fflush(stderr);
  ::_exit(0);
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

}  // namespace
