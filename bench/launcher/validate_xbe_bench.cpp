// `plov_launcher --validate-xbe` on a 64 MiB executable as a whole process,
// beside `sha256sum` of the same file. Targets: within 1.3x of sha256sum, and
// a peak resident size of the launcher under 32 MiB (the executable is hashed
// as it is read, whatever its size).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Fixture {
  fs::path dir, xbe, catalog, result;
  Fixture() {
    dir = fs::temp_directory_path() / ("plov-launcher-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    xbe = dir / "game.xbe";
    catalog = dir / "launch.cat";
    result = dir / "result.txt";
    // A plain XBE: header magic, base 0x10000, headers 0x1000, certificate at
    // 0x180. Written a chunk at a time: a child started by posix_spawn shares
    // this process's memory until it runs the launcher, and its peak resident
    // size would include a whole image held here.
    std::ofstream out(xbe, std::ios::binary);
    std::vector<uint8_t> chunk(1u << 20);
    std::mt19937_64 rng(1);
    for (size_t at = 0; at < (64u << 20); at += chunk.size()) {
      for (size_t i = 0; i < chunk.size(); i += 8) {
        uint64_t v = rng();
        std::memcpy(&chunk[i], &v, 8);
      }
      if (at == 0) {
        std::memset(chunk.data(), 0, 0x1000);
        std::memcpy(chunk.data(), "XBEH", 4);
        auto put32 = [&](size_t offset, uint32_t v) { std::memcpy(&chunk[offset], &v, 4); };
        put32(0x104, 0x10000);
        put32(0x108, 0x1000);
        put32(0x118, 0x10180);
        put32(0x180, 0x1D0);
        put32(0x188, 0x4D530004);
      }
      out.write(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    }
    out.close();
    std::string digest;
    if (FILE* p = ::popen(("sha256sum '" + xbe.string() + "'").c_str(), "r")) {
      char line[128] = {};
      if (std::fgets(line, sizeof line, p)) digest.assign(line, 64);
      ::pclose(p);
    }
    std::ofstream(catalog) << "plov-launcher 1\ntitle 4b -\nidentity " << digest << "\nend\n";
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Runs a program to its end with its output discarded; its exit status and,
// when asked, its peak resident size in KiB.
int run(const std::vector<std::string>& args, long* max_rss_kib = nullptr) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status = -1;
  rusage usage{};
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) ::wait4(pid, &status, 0, &usage);
  if (max_rss_kib) *max_rss_kib = usage.ru_maxrss;
  posix_spawn_file_actions_destroy(&actions);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds_of(const std::vector<std::string>& args, long* max_rss_kib = nullptr) {
  auto start = std::chrono::steady_clock::now();
  if (run(args, max_rss_kib) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ValidateXbeAgainstSha256sum(benchmark::State& state) {
  Fixture& f = fixture();
  const std::vector<std::string> launcher = {PLOV_BINARY_DIR "/launcher/plov_launcher", f.catalog.string(),
                                             f.result.string(), f.xbe.string(), "--validate-xbe"};
  const std::vector<std::string> sum = {"sha256sum", f.xbe.string()};
  double launcher_total = 0, sum_total = 0;
  long max_rss_kib = 0;
  for (auto _ : state) {
    long rss = 0;
    double a = seconds_of(launcher, &rss), b = seconds_of(sum);
    max_rss_kib = std::max(max_rss_kib, rss);
    if (a < 0 || b < 0) {
      state.SkipWithError("a program failed");
      return;
    }
    launcher_total += a;
    sum_total += b;
    state.SetIterationTime(a);
  }
  state.counters["launcher_s"] = launcher_total / state.iterations();
  state.counters["sha256sum_s"] = sum_total / state.iterations();
  state.counters["ratio"] = launcher_total / sum_total;           // target: at most 1.3
  state.counters["launcher_max_rss_mib"] = max_rss_kib / 1024.0;  // target: under 32
}
BENCHMARK(BM_ValidateXbeAgainstSha256sum)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
