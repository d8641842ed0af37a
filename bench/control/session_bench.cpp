// Cost of the journal's observation entry points: the pass-through every
// caller pays without a session, and the recording overhead per observation
// (one allocation and copy under the queue lock; compression runs on the
// writer thread).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "session_journal.h"

namespace {

void BM_observe_u64_without_session(benchmark::State& state) {
  pilot_session_set_actor(1);
  uint64_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(v = pilot_session_observe_u64(1, 0, v + 1));
  pilot_session_set_actor(pilot_session_no_actor);
}
BENCHMARK(BM_observe_u64_without_session);

std::string g_dir;

// Opens one recorded session for the rest of the process (sessions open once).
void open_recording() {
  static bool opened = [] {
    char pattern[] = "/tmp/plov-session-bench-XXXXXX";
    g_dir = ::mkdtemp(pattern);
    static uint8_t identity[32] = {1};
    pilot_session_open(g_dir.c_str(), nullptr, identity);
    return true;
  }();
  (void)opened;
}

// Lets the writer catch up outside the timed region, so that every timed
// iteration records instead of meeting a full queue.
void let_writer_drain(benchmark::State& state) {
  state.PauseTiming();
  ::usleep(2000);
  state.ResumeTiming();
}

void BM_observe_u64_recording(benchmark::State& state) {
  open_recording();
  pilot_session_set_actor(2);
  uint64_t v = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v = pilot_session_observe_u64(1, 0, v + 1));
    // Keep the queue below its bound so that every iteration records.
    if ((v & 0x3FF) == 0) let_writer_drain(state);
  }
  if (!pilot_session_recording_intact()) state.SkipWithError("recording stopped");
}
BENCHMARK(BM_observe_u64_recording);

void BM_observe_pad_state_recording(benchmark::State& state) {
  open_recording();
  pilot_session_set_actor(3);
  uint8_t pad[24] = {};
  uint64_t n = 0;
  for (auto _ : state) {
    pad[0] = uint8_t(++n);
    pilot_session_observe(5, 0, pad, sizeof pad);
    if ((n & 0x3FF) == 0) let_writer_drain(state);
  }
  if (!pilot_session_recording_intact()) state.SkipWithError("recording stopped");
}
BENCHMARK(BM_observe_pad_state_recording);

void BM_owner_lock_acquisition_recording(benchmark::State& state) {
  open_recording();
  pilot_session_set_actor(67);
  uint64_t n = 0;
  for (auto _ : state) {
    pilot_session_owner_lock_admit(pilot_owner_lock_audio);
    pilot_session_owner_lock_publish(pilot_owner_lock_audio);
    if ((++n & 0x3FF) == 0) let_writer_drain(state);
  }
  if (!pilot_session_recording_intact()) state.SkipWithError("recording stopped");
}
BENCHMARK(BM_owner_lock_acquisition_recording);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_dir.empty()) {
    pilot_session_finish();
    std::filesystem::remove_all(g_dir);
  }
  return 0;
}
