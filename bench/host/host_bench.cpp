// Cost of the host platform layer's hot paths against the plain POSIX calls
// they stand on. Each layer path is printed as a ratio to its POSIX
// counterpart at the end; the uncontended paths should stay within 1.5x.
#include "host_platform.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// One thread takes and releases a lock that nothing else can reach, so the figure is the
// uncontended cost of one pair of calls, with no sleeping or waking in it.
void BM_layer_lock_unlock(benchmark::State& state) {
  host_lock lock = HOST_LOCK_INITIALIZER;
  for (auto _ : state) {
    host_lock_exclusive(&lock);
    host_unlock_exclusive(&lock);
  }
}
void BM_posix_lock_unlock(benchmark::State& state) {
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  for (auto _ : state) {
    pthread_mutex_lock(&lock);
    pthread_mutex_unlock(&lock);
  }
}

void BM_layer_interlocked_increment(benchmark::State& state) {
  volatile int32_t v = 0;
  for (auto _ : state) benchmark::DoNotOptimize(host_interlocked_increment(&v));
}
void BM_posix_atomic_increment(benchmark::State& state) {
  std::atomic<int32_t> v{0};
  // fetch_add returns the value before the addition; adding 1 gives the new value (0 + 1 = 1 on
  // the first pass), as an interlocked increment does on Win32.
  for (auto _ : state) benchmark::DoNotOptimize(v.fetch_add(1, std::memory_order_seq_cst) + 1);
}

// Two threads hand a token back and forth through two auto-reset events.
void BM_layer_event_ping_pong(benchmark::State& state) {
  host_handle ping = host_create_event(nullptr, 0, 0, nullptr), pong = host_create_event(nullptr, 0, 0, nullptr);
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      host_wait_for_single(ping, HOST_INFINITE);
      if (stop.load()) break;
      host_set_event(pong);
    }
  });
  for (auto _ : state) {
    host_set_event(ping);
    host_wait_for_single(pong, HOST_INFINITE);
  }
  // The flag must be stored before the last ping. With the order reversed, the partner could wake,
  // still read false, answer, and then wait for a ping that never comes, so the join would hang.
  stop = true;
  host_set_event(ping);
  partner.join();
  CloseHandle(ping);
  CloseHandle(pong);
}

// An auto-reset event built from a mutex, a condition variable and a flag. The flag remembers a
// set() that comes before the wait(); two sets with no wait between them count as one.
struct posix_event {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool signalled = false;
  void set() {
    pthread_mutex_lock(&mutex);
    signalled = true;
    pthread_cond_broadcast(&cond);
    pthread_mutex_unlock(&mutex);
  }
  void wait() {
    pthread_mutex_lock(&mutex);
    while (!signalled) pthread_cond_wait(&cond, &mutex);
    // The waiter takes the signal back while it still holds the mutex, so one set() releases one
    // wait() even though set() broadcasts.
    signalled = false;
    pthread_mutex_unlock(&mutex);
  }
};

void BM_posix_event_ping_pong(benchmark::State& state) {
  posix_event ping, pong;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      ping.wait();
      if (stop.load()) break;
      pong.set();
    }
  });
  for (auto _ : state) {
    ping.set();
    pong.wait();
  }
  stop = true;
  ping.set();
  partner.join();
}

// A 64 KiB file in a temporary folder of its own, which lives as long as the object. Each read
// benchmark makes one before its timed loop.
struct bench_file {
  std::string dir, path;
  bench_file() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/plov_host_bench_XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/data";
    FILE* f = std::fopen(path.c_str(), "wb");
    static char block[1 << 16];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = char(i);
    std::fwrite(block, 1, sizeof block, f);
    std::fclose(f);
  }
  ~bench_file() {
    // The file goes first, because rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
};

void BM_layer_nt_read_4k(benchmark::State& state) {
  bench_file file;
  host_handle root =
      CreateFileA(file.dir.c_str(), XBOX_GENERIC_READ, 7, nullptr, 3, HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const wchar_t name[] = L"data";
  // The lengths are in bytes, without the terminator: four characters of two bytes make 8. The
  // name is relative to the root handle in the attributes below.
  host_unicode_string us{8, 8, name};
  host_object_attributes oa{48, root, &us, 0x1040, nullptr, nullptr};
  host_io_status_block io{};
  host_handle h = nullptr;
  if (host_NtCreateFile(&h, XBOX_GENERIC_READ, &oa, &io, nullptr, 0, 7, 1, 0, nullptr, 0) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  alignas(64) static char buf[4096];
  int64_t offset = 0;
  for (auto _ : state) {
    host_NtReadFile(h, nullptr, nullptr, nullptr, &io, buf, sizeof buf, &offset, nullptr);
    // Steps through the file's 16 blocks and wraps at its size: 61440 + 4096 = 65536, which the
    // mask turns into 0. A read therefore never starts at the end of the file.
    offset = (offset + 4096) & 0xFFFF;
    benchmark::DoNotOptimize(buf);
  }
  CloseHandle(h);
  CloseHandle(root);
}

void BM_posix_pread_4k(benchmark::State& state) {
  bench_file file;
  int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  alignas(64) static char buf[4096];
  off_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pread(fd, buf, sizeof buf, offset));
    offset = (offset + 4096) & 0xFFFF;
    benchmark::DoNotOptimize(buf);
  }
  close(fd);
}

BENCHMARK(BM_layer_lock_unlock);
BENCHMARK(BM_posix_lock_unlock);
BENCHMARK(BM_layer_interlocked_increment);
BENCHMARK(BM_posix_atomic_increment);
// Much of a round trip is spent blocked, which the CPU time of the main thread would not show.
// UseRealTime also appends "/real_time" to the name, and the table in main has to spell it that
// way.
BENCHMARK(BM_layer_event_ping_pong)->UseRealTime();
BENCHMARK(BM_posix_event_ping_pong)->UseRealTime();
BENCHMARK(BM_layer_nt_read_4k);
BENCHMARK(BM_posix_pread_4k);

// Keeps each run's time per iteration so the ratios can be printed at the end.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* pairs[][3] = {
      {"lock_unlock", "BM_layer_lock_unlock", "BM_posix_lock_unlock"},
      {"interlocked_increment", "BM_layer_interlocked_increment", "BM_posix_atomic_increment"},
      {"event_ping_pong", "BM_layer_event_ping_pong/real_time", "BM_posix_event_ping_pong/real_time"},
      {"nt_read_4k", "BM_layer_nt_read_4k", "BM_posix_pread_4k"},
  };
  for (auto& p : pairs) {
    auto a = reporter.times.find(p[1]), b = reporter.times.find(p[2]);
    // A filter on the command line or a failed run leaves a name out of the map; that pair is then
    // passed over, as is a baseline of zero, which cannot be divided by.
    if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
    std::printf("[HOST BENCH] %s ratio_to_posix=%.2f\n", p[0], a->second / b->second);
  }
  benchmark::Shutdown();
  return 0;
}
