// Cost of one replayed observation: a header read, a payload read and a
// CRC-32 from the journal's gzip stream; and of reading a whole journal
// before the replay begins, as the replay does for every journal at open. A
// child process records the journal first; this process replays it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "session_journal.h"
#include "session_journal_reader.h"

namespace {

constexpr uint64_t recorded_observations = 1'000'000;
const uint8_t identity[32] = {9};
std::string g_dir;

bool record_journal() {
  char pattern[] = "/tmp/plov-replay-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return false;
  g_dir = pattern;
  pid_t pid = ::fork();
  if (pid == 0) {
    pilot_session_open(g_dir.c_str(), nullptr, identity);
    pilot_session_set_actor(1);
    for (uint64_t i = 0; i < recorded_observations; ++i) {
      pilot_session_observe_u64(1, 0, i);
      if ((i & 0x3FF) == 0) ::usleep(1000);  // stay below the queue bound
    }
    ::_exit(pilot_session_finish() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_observe_u64_replaying(benchmark::State& state) {
  uint64_t n = 0;
  for (auto _ : state) {
    if (n == recorded_observations) {
      state.SkipWithError("journal exhausted");
      break;
    }
    benchmark::DoNotOptimize(pilot_session_observe_u64(1, 0, 0));
    ++n;
  }
}
BENCHMARK(BM_observe_u64_replaying)->Iterations(recorded_observations / 2);

// The whole-journal check of actor 1's journal (a million 8-byte records):
// bytes are the journal's uncompressed bytes.
void BM_check_whole_journal(benchmark::State& state) {
  const std::string path = g_dir + "/actor-00000001.znt";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("no journal");
    return;
  }
  for (auto _ : state) {
    pilot_journal_fault fault;
    if (!pilot_journal_check(fd, 1, identity, &fault)) {
      state.SkipWithError(fault.why);
      break;
    }
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(48 + recorded_observations * 40));
}
BENCHMARK(BM_check_whole_journal)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!record_journal()) {
    std::filesystem::remove_all(g_dir);
    return 1;
  }
  pilot_session_open(nullptr, g_dir.c_str(), identity);
  pilot_session_set_actor(1);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_dir);
  return 0;
}
