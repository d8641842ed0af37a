// A 16 MiB content file read in 64 KiB requests through NtReadFile (no file
// system cache, with the cache, from resident media) against pread of the
// same file, with the ratios printed at the end; reads of an 8 MiB window that
// the largest file system cache holds whole (every request a hit); and a
// 4 KiB save written on a host folder and on a QCOW2 image.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/kernel/files/kernel_files.h"
#include "storage/zent_storage.h"

namespace {

// One pass over the file is 256 requests, as 16 MiB / 64 KiB = 256.
constexpr uint32_t kFileBytes = 16u << 20;
constexpr uint32_t kChunk = 64u << 10;
constexpr uint32_t kData = 0x10000000u;
constexpr uint32_t kStackTop = 0x20010000u;

std::string g_root;
uint32_t g_next = kData;

// Hands out guest memory by moving g_next forward, rounded up to 8 bytes: a request for 13 bytes
// moves it by 16. Nothing is given back, so all allocations of the process share the 16 MiB that
// setup commits at kData.
uint32_t galloc(uint32_t bytes) {
  uint32_t at = g_next;
  g_next = (g_next + bytes + 7) & ~7u;
  return at;
}
void gput(uint32_t at, const void* data, uint32_t length) { std::memcpy(pilot_guest_ptr(at), data, length); }
uint32_t gword(uint32_t at) {
  uint32_t v;
  std::memcpy(&v, pilot_guest_ptr(at), 4);
  return v;
}
// Builds the guest structures that name a file: the characters, a counted string (two 16-bit
// lengths, then the address of the text) and a three-word attributes record pointing to it. The
// text has no terminator, so the lengths alone mark its end.
uint32_t gattributes(const std::string& name) {
  uint32_t text = galloc(uint32_t(name.size()));
  gput(text, name.data(), uint32_t(name.size()));
  uint32_t cs = galloc(8), oa = galloc(12);
  uint16_t length = uint16_t(name.size());
  gput(cs, &length, 2);
  gput(cs + 2, &length, 2);
  gput(cs + 4, &text, 4);
  uint32_t words[3] = {0, cs, 0x40};
  gput(oa, words, 12);
  return oa;
}

// Calls a file ordinal with a stdcall frame on the guest stack.
uint32_t call_file(uint32_t ordinal, std::initializer_list<uint32_t> arguments) {
  // The stack pointer starts from the same place on each call, so nothing builds up however the
  // service leaves it. With eight arguments esp becomes 0x2000FF00 - 36 = 0x2000FEDC; that word is
  // the return address slot and the first argument lies at 0x2000FEE0.
  pilot_guest_ctx.esp = kStackTop - 0x100;
  uint32_t esp = pilot_guest_ctx.esp - 4 * uint32_t(arguments.size()) - 4;
  uint32_t at = esp + 4;
  for (uint32_t a : arguments) {
    gput(at, &a, 4);
    at += 4;
  }
  pilot_guest_ctx.esp = esp;
  pilot_file_service(ordinal);
  return pilot_guest_ctx.eax;
}

// Widens the path one byte to one character, which is right for ASCII paths only. The
// backup-semantics flag is what lets a Win32-style open accept a folder.
host_handle open_dir(const std::string& path) {
  std::vector<host_wchar> w(path.begin(), path.end());
  w.push_back(0);
  return host_create_file_w(w.data(), 0x1000A1, 7, nullptr, 3, HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Prepares the state shared by the benchmarks, and the order matters: guest memory is reserved
// before it is committed, and the folders exist before they are opened as roots. The bench folder
// is deleted and made afresh on each start, so no save or image remains from an earlier run.
void setup() {
  pilot_guest_reserve();
  pilot_guest_commit_fixed(kData, 0x01000000u);
  pilot_guest_commit_fixed(kStackTop - 0x10000, 0x10000);
  g_root = std::string(PLOV_BINARY_DIR) + "/kernelfiles-bench";
  std::string command = "rm -rf '" + g_root + "' && mkdir -p '" + g_root + "/content' '" + g_root +
                        "/storage/Partition1' && head -c " + std::to_string(kFileBytes) + " /dev/urandom > '" + g_root +
                        "/content/stream.bin' && printf XBE > '" + g_root + "/content/default.xbe'";
  if (std::system(command.c_str()) != 0) std::abort();
  pilot_files_set_title_media_root(open_dir(g_root + "/content"));
  pilot_files_set_partition_root(1, open_dir(g_root + "/storage/Partition1"));
  pilot_namespace_link("\\??\\D:", "\\Device\\Cdrom0");
  // The per-call transfer lines would dominate the measurement.
  if (!std::freopen("/dev/null", "w", stderr)) std::abort();
}

// Opens the content file by its title path and returns the guest handle, which the service stores
// at out. The caller closes it with pilot_file_close.
uint32_t open_stream() {
  uint32_t out = galloc(4), iosb = galloc(8);
  uint32_t status = call_file(202, {out, 0x80100000u, gattributes("D:\\stream.bin"), iosb, 1, 0x60});
  if (status) std::abort();
  return gword(out);
}

// Reads [0, bytes) of one handle in 64 KiB requests.
void read_span(uint32_t handle, uint32_t buffer, uint32_t iosb, uint32_t offset_at, uint32_t bytes) {
  // The 64-bit offset is passed by guest address, so it is rewritten before each request. The span
  // should be a multiple of kChunk, since each request asks for a full chunk.
  for (int64_t offset = 0; offset < bytes; offset += kChunk) {
    gput(offset_at, &offset, 8);
    if (call_file(219, {handle, 0, 0, 0, iosb, buffer, kChunk, offset_at}) != 0) std::abort();
  }
}

// The shared body of the uncached, cached and resident cases. The caller sets the cache size
// first; the open and the guest allocations stay outside the timed loop.
void read_through_nt(benchmark::State& state) {
  const uint32_t handle = open_stream();
  const uint32_t buffer = galloc(kChunk), iosb = galloc(8), offset_at = galloc(8);
  for (auto _ : state) read_span(handle, buffer, iosb, offset_at, kFileBytes);
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
  pilot_file_close(handle);
}

void BM_Pread(benchmark::State& state) {
  int fd = open((g_root + "/content/stream.bin").c_str(), O_RDONLY);
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state)
    for (off_t offset = 0; offset < kFileBytes; offset += kChunk)
      if (pread(fd, buffer.data(), kChunk, offset) != kChunk) std::abort();
  state.SetBytesProcessed(int64_t(state.iterations()) * kFileBytes);
  close(fd);
}

void BM_NtReadFile_NoCache(benchmark::State& state) {
  pilot_file_cache_init();
  pilot_file_cache_allocate(0);
  read_through_nt(state);
}

// The first file service sets the cache to its initial 16 pages, so each case
// runs that once-initialisation before it sizes the cache.
void BM_NtReadFile_Cache(benchmark::State& state) {
  // 2048 pages of 4 KiB are 8 MiB, half of the file, so the cache can never hold a whole pass.
  pilot_file_cache_init();
  pilot_file_cache_allocate(2048);
  read_through_nt(state);
}

// The largest cache (2048 pages) holds 8 MiB; consecutive pages of one handle
// fall into distinct slots, so after one pass over the window every request
// is served from the cache.
constexpr uint32_t kCacheWindow = 2048u * 4096u;

void BM_NtReadFile_CacheHit(benchmark::State& state) {
  pilot_file_cache_init();
  pilot_file_cache_allocate(2048);
  const uint32_t handle = open_stream();
  const uint32_t buffer = galloc(kChunk), iosb = galloc(8), offset_at = galloc(8);
  // An untimed pass fills the cache. The hit counter is read after it, so the check below counts
  // the timed passes alone: each must add exactly 8388608 bytes.
  read_span(handle, buffer, iosb, offset_at, kCacheWindow);
  const uint64_t before = pilot_file_cache_statistics().hit_bytes;
  for (auto _ : state) read_span(handle, buffer, iosb, offset_at, kCacheWindow);
  if (pilot_file_cache_statistics().hit_bytes - before != uint64_t(state.iterations()) * kCacheWindow) {
    state.SkipWithError("a request of the window missed the cache");
    return;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kCacheWindow);
  pilot_file_close(handle);
}

void BM_NtReadFile_Resident(benchmark::State& state) {
  // The library may call this function several times while it settles on an iteration count. The
  // static runs the start-up once and keeps its result, so a failure is reported on each call
  // without another attempt.
  static bool ready = [] {
    pilot_file_cache_init();
    pilot_file_cache_allocate(0);
    pilot_media_set_content((g_root + "/content").c_str(), "");
    pilot_resident_media_configure(64, nullptr, 0);
    return pilot_resident_media_start() == 1;
  }();
  if (!ready) {
    state.SkipWithError("resident media unavailable");
    return;
  }
  read_through_nt(state);
}

// Times a whole save: open or create, write 4 KiB, the 198 call, and close. Guest buffers and the
// name are allocated once before the loop, so the iteration count does not use up guest memory.
void save_write(benchmark::State& state, const char* path) {
  std::vector<uint8_t> data(4096, 0x5A);
  const uint32_t buffer = galloc(4096), iosb = galloc(8), out = galloc(4), offset_at = galloc(8);
  gput(buffer, data.data(), 4096);
  const uint32_t attributes = gattributes(path);
  for (auto _ : state) {
    if (call_file(190, {out, 0xC0100000u, attributes, iosb, 0, 0x80, 0, 5, 0x60}) != 0) std::abort();
    const uint32_t handle = gword(out);
    // Each iteration writes at offset 0, so the same 4 KiB are replaced and the file does not
    // grow.
    int64_t zero = 0;
    gput(offset_at, &zero, 8);
    if (call_file(236, {handle, 0, 0, 0, iosb, buffer, 4096, offset_at}) != 0) std::abort();
    if (call_file(198, {handle, iosb}) != 0) std::abort();
    pilot_file_close(handle);
  }
}

void BM_SaveWrite_HostFolder(benchmark::State& state) {
  save_write(state, "\\Device\\Harddisk0\\Partition1\\save.bin");
}

void BM_SaveWrite_Qcow2(benchmark::State& state) {
  // Builds and binds the image on the first call only. The shell steps are joined with &&, so a
  // missing tool stops the chain, disk stays null and the benchmark is skipped rather than
  // aborted.
  static zent_storage_disk* disk = [] {
    const std::string raw = g_root + "/disk.img", qcow = g_root + "/disk.qcow2";
    std::string command = "echo '{}' > '" + g_root + "/layout.json' && python3 '" + PLOV_SOURCE_DIR +
                          "/tests/storage/fatx_tool.py' mkdisk '" + raw + "' '" + g_root +
                          "/layout.json' && qemu-img convert -f raw -O qcow2 '" + raw + "' '" + qcow + "' && rm '" +
                          raw + "'";
    if (std::system(command.c_str()) != 0) return static_cast<zent_storage_disk*>(nullptr);
    char error[256];
    zent_storage_disk* d = zent_storage_open(qcow.c_str(), 1, error, sizeof error);
    if (!d) return d;
    uint64_t root = 0;
    uint32_t information = 0;
    if (zent_storage_file_open(d, 2, 0, "", 0x1000A1, 7, 0x21, 1, 0, 0, &root, &information)) return d;
    // The handle passed is a plain event: unlike partition 1, partition 2 has no host folder
    // opened for it here.
    pilot_storage_bind_root(2, host_create_event_w(nullptr, 1, 1, nullptr), root, d);
    pilot_storage_set_image_disk(d);
    pilot_files_use_storage();
    return d;
  }();
  if (!disk) {
    state.SkipWithError("image unavailable");
    return;
  }
  save_write(state, "\\Device\\Harddisk0\\Partition2\\save.bin");
}

// Collects the real time per run (the median when repetitions are asked
// for) to print the ratios against pread.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.run_type != Run::RT_Aggregate)
        plain_[name] = run.GetAdjustedRealTime();
      else if (run.aggregate_name == "median")
        medians_[name] = run.GetAdjustedRealTime();
    }
    // Rebuilt from both maps on each report, so a median replaces the plain time of its benchmark.
    // Without repetitions there are no medians and the plain times stand.
    times_ = plain_;
    for (const auto& [name, time] : medians_) times_[name] = time;
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Times per byte: the hit case reads the window, the others the whole file.
    auto per_byte = [this](const char* name) {
      // Looking up a name that was filtered out inserts a zero, which the checks for > 0 below
      // then leave out of the printout.
      const double t = times_[name];
      // Dividing by the bytes of one iteration makes the cases comparable. If pread took 4 ms for
      // 16 MiB and the hits 1 ms for 8 MiB, the ratio would be (4 / 16) / (1 / 8) = 2.00x.
      return t / (std::strcmp(name, "BM_NtReadFile_CacheHit") == 0 ? kCacheWindow : kFileBytes);
    };
    const double pread = per_byte("BM_Pread"), uncached = per_byte("BM_NtReadFile_NoCache");
    for (const char* name :
         {"BM_NtReadFile_NoCache", "BM_NtReadFile_Cache", "BM_NtReadFile_CacheHit", "BM_NtReadFile_Resident"})
      if (times_[name] > 0 && pread > 0)
        std::printf("throughput of %s relative to pread: %.2fx%s\n", name, pread / per_byte(name),
                    std::strcmp(name, "BM_NtReadFile_NoCache") == 0 ? " (target at least 0.50x)" : "");
    if (times_["BM_NtReadFile_CacheHit"] > 0 && uncached > 0)
      std::printf("throughput of cache hits relative to uncached reads: %.2fx (target at least 1.00x)\n",
                  uncached / per_byte("BM_NtReadFile_CacheHit"));
  }

 private:
  std::map<std::string, double> plain_, medians_, times_;
};

}  // namespace

// The read cases need the same unit, because the reporter divides their adjusted times, which are
// expressed in it. The resident case follows the other reads, as nothing here stops resident media
// once it has started.
BENCHMARK(BM_Pread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtReadFile_NoCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtReadFile_Cache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtReadFile_CacheHit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NtReadFile_Resident)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveWrite_HostFolder)->Unit(benchmark::kMicrosecond);
// Registered last, so in the default order the host folder case has finished before
// pilot_files_use_storage is called.
BENCHMARK(BM_SaveWrite_Qcow2)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  setup();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
