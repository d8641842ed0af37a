// Whole-process figures of the demo title's run: from process start to the
// image being mapped ("[LOAD]"), to "[RUN] calling actual XBE entry" (the
// dense function index included), and to the process's end.
// Target: start-up to the entry call under 50 ms on this machine.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string k_runtime = std::string(PLOV_BINARY_DIR) + "/runtime/startup/plov_native_title";
const std::string k_demo_xbe = std::string(PLOV_BINARY_DIR) + "/titles/demo/demo.xbe";

struct fixture {
  std::string dir, eeprom, content, storage;
  fixture() {
    dir = std::string(PLOV_BINARY_DIR) + "/bench/road/work";
    content = dir + "/content";
    storage = dir + "/storage";
    eeprom = dir + "/eeprom.bin";
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + content + "' '" + storage + "' && cp '" + k_demo_xbe + "' '" +
                 content + "/default.xbe'")
                    .c_str());
    std::ofstream e(eeprom, std::ios::binary);
    for (int i = 0; i < 256; ++i) e.put(char(i));
  }
};

const fixture& work() {
  static fixture f;
  return f;
}

// Seconds until `line` appears on the runtime's standard error (or the end
// of the run when `line` is null); false when it never appeared.
bool timed_run(const char* line, double* seconds, std::string* log) {
  const fixture& f = work();
  std::vector<std::string> args = {k_runtime, k_demo_xbe, f.eeprom, f.content, f.storage};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home = "HOME=" + f.dir;
  char* envp[] = {home.data(), nullptr};
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, k_runtime.c_str(), &actions, nullptr, argv.data(), envp) != 0) return false;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  bool seen = false;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
    log->append(buffer, size_t(n));
    if (line && !seen && log->find(line) != std::string::npos) {
      seen = true;
      *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!line) {
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return seen;
}

void run_until(benchmark::State& state, const char* line) {
  for (auto _ : state) {
    double seconds = 0;
    std::string log;
    if (!timed_run(line, &seconds, &log)) {
      state.SkipWithError(("the demo run did not get there:\n" + log).c_str());
      return;
    }
    state.SetIterationTime(seconds);
  }
}

void BM_StartupToImageMapped(benchmark::State& state) { run_until(state, "[LOAD] "); }
void BM_StartupToEntryCall(benchmark::State& state) { run_until(state, "[RUN] calling actual XBE entry"); }
void BM_WholeDemoRun(benchmark::State& state) { run_until(state, nullptr); }

BENCHMARK(BM_StartupToImageMapped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StartupToEntryCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_WholeDemoRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
