// Reads through zent_storage_file_read against pread of the same bytes from a plain host
// file: sequential reads of a 64 MiB file and random 4 KiB reads, on a raw and a QCOW2
// image. Prints the speed ratios (targets: sequential >= 0.7, random >= 0.5) and the
// number of fsyncs one 4 KiB append costs.
#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zent_storage.h"

// Counts the library's durability flushes.
static unsigned long fsync_calls = 0;
// Defining the symbol in the executable puts this function ahead of the C library's one. RTLD_NEXT
// then finds the next definition in search order; a plain call to fsync here would recurse without
// end. Flushes made by other calls, such as fdatasync, are not counted.
extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  ++fsync_calls;
  return real(fd);
}

namespace {

// Must stay a multiple of both chunk and small, as the loops have no handling for a short tail: 64
// MiB is 64 chunks or 16384 small blocks.
constexpr uint64_t file_bytes = 64ull << 20;
constexpr uint32_t chunk = 1 << 20;
constexpr uint32_t small = 4096;
constexpr int random_reads = 4096;

std::string dir;
int plain_fd = -1;
int image_fd = -1;          // the raw image itself, read with pread at the file's bytes
uint64_t image_offset = 0;  // where the file's data starts in the raw image
// Index 0 is the raw image and index 1 the QCOW2 one, here and in handles; the benchmarks receive
// that index as their argument.
zent_storage_disk* disks[2] = {};
uint64_t handles[2] = {};
std::vector<uint64_t> offsets;

// A function and not an assert-like macro, so calls with side effects can be passed as its
// argument and still run in every build.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "[BENCH] setup failed: %s\n", what);
    std::exit(1);
  }
}

void sh(const std::string& cmd) { check(std::system(cmd.c_str()) == 0, cmd.c_str()); }

uint64_t open_file(zent_storage_disk* d, const char* path, uint32_t access, uint32_t disposition) {
  uint64_t h = 0;
  uint32_t info = 0;
  check(zent_storage_file_open(d, 1, 0, path, access, 7, 0x20, disposition, 0, 0, &h, &info) == 0, path);
  return h;
}

// Fills the globals that the benchmarks read, so it has to run before them. The raw image is
// written first, then converted, so both images and the plain file hold the same bytes.
void setup() {
  char tmpl[] = "/tmp/plov-storage-bench-XXXXXX";
  check(mkdtemp(tmpl) != nullptr, "scratch folder");
  dir = tmpl;
  sh("echo '{}' > " + dir + "/layout.json && python3 " PLOV_SOURCE_DIR "/tests/storage/fatx_tool.py mkdisk " + dir +
     "/disk.img " + dir + "/layout.json");
  std::vector<uint8_t> data(file_bytes);
  // The fixed seed gives the same data and the same read offsets on every run. Random content also
  // matters for the conversion: qemu-img leaves out zeroed areas, and reads of those would cost no
  // disk access.
  std::mt19937_64 rng(7);
  for (size_t i = 0; i < data.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&data[i], &v, 8);
  }
  char err[256] = "";
  zent_storage_disk* d = zent_storage_open((dir + "/disk.img").c_str(), 1, err, sizeof err);
  check(d != nullptr, err);
  const uint64_t h = open_file(d, "big.bin", 0xC0100000, 2);
  for (uint64_t at = 0; at < file_bytes; at += chunk) {
    uint32_t n = 0;
    check(zent_storage_file_write(d, h, at, &data[at], chunk, &n) == 0, "write");
  }
  zent_storage_file_close(d, h);
  // The image must be closed before qemu-img reads it, or the copy could miss data not yet written
  // out.
  check(zent_storage_destroy(d) == 0, "destroy");
  sh("qemu-img convert -f raw -O qcow2 " + dir + "/disk.img " + dir + "/disk.qcow2");
  FILE* f = std::fopen((dir + "/plain.bin").c_str(), "wb");
  check(f && std::fwrite(data.data(), 1, data.size(), f) == data.size(), "plain file");
  std::fclose(f);
  plain_fd = ::open((dir + "/plain.bin").c_str(), O_RDONLY);
  // Partition 1's data area starts after its superblock and 32-bit table; the file
  // takes clusters from 2 on, back to back.
  image_fd = ::open((dir + "/disk.img").c_str(), O_RDONLY);
  // Four bytes a cluster of 16 KiB, plus one entry, rounded up to 4 KiB: 312501 whole clusters
  // give 312502 entries or 1250008 bytes, which rounds up to 1253376.
  const uint64_t fat_bytes = (4 * (0x1312D6000ull / 16384 + 1) + 4095) / 4096 * 4096;
  // The last term skips the one cluster ahead of cluster 2. This holds only while big.bin is the
  // first file in a fresh image; nothing checks the bytes read there, so a changed layout would go
  // unnoticed.
  image_offset = 0xABE80000ull + 4096 + fat_bytes + 16384;
  const char* images[2] = {"/disk.img", "/disk.qcow2"};
  for (int i = 0; i < 2; ++i) {
    disks[i] = zent_storage_open((dir + images[i]).c_str(), 0, err, sizeof err);
    check(disks[i] != nullptr, err);
    handles[i] = open_file(disks[i], "big.bin", 0x80100000, 1);
  }
  // Picks one of 16384 aligned blocks. A draw of 16385 gives block 1, offset 4096, and the highest
  // offset, 67104768, still leaves a full block before the end. Repeats can occur.
  for (int i = 0; i < random_reads; ++i) offsets.push_back(rng() % (file_bytes / small) * small);
}

void seq_pread(benchmark::State& state) {
  std::vector<uint8_t> buf(chunk);
  for (auto _ : state)
    for (uint64_t at = 0; at < file_bytes; at += chunk)
      benchmark::DoNotOptimize(::pread(plain_fd, buf.data(), chunk, off_t(at)));
  state.SetBytesProcessed(int64_t(state.iterations() * file_bytes));
}

// Reads the same bytes as seq_pread but out of the image file, which separates the library's
// overhead from the cost of reading that file.
void seq_pread_image(benchmark::State& state) {
  std::vector<uint8_t> buf(chunk);
  for (auto _ : state)
    for (uint64_t at = 0; at < file_bytes; at += chunk)
      benchmark::DoNotOptimize(::pread(image_fd, buf.data(), chunk, off_t(image_offset + at)));
  state.SetBytesProcessed(int64_t(state.iterations() * file_bytes));
}

void seq_storage(benchmark::State& state) {
  const int i = int(state.range(0));
  std::vector<uint8_t> buf(chunk);
  for (auto _ : state)
    for (uint64_t at = 0; at < file_bytes; at += chunk) {
      uint32_t n = 0;
      benchmark::DoNotOptimize(zent_storage_file_read(disks[i], handles[i], at, buf.data(), chunk, &n));
    }
  state.SetBytesProcessed(int64_t(state.iterations() * file_bytes));
}

// One iteration walks the whole offset list, as random_storage does, so their times compare
// directly.
void random_pread(benchmark::State& state) {
  std::vector<uint8_t> buf(small);
  for (auto _ : state)
    for (uint64_t at : offsets) benchmark::DoNotOptimize(::pread(plain_fd, buf.data(), small, off_t(at)));
  state.SetItemsProcessed(int64_t(state.iterations() * offsets.size()));
}

void random_storage(benchmark::State& state) {
  const int i = int(state.range(0));
  std::vector<uint8_t> buf(small);
  for (auto _ : state)
    for (uint64_t at : offsets) {
      uint32_t n = 0;
      benchmark::DoNotOptimize(zent_storage_file_read(disks[i], handles[i], at, buf.data(), small, &n));
    }
  state.SetItemsProcessed(int64_t(state.iterations() * offsets.size()));
}

// Appends of 4 KiB through a writable image; reports fsyncs per append.
void fsyncs_per_append(const char* image, const char* label) {
  char err[256] = "";
  zent_storage_disk* d = zent_storage_open((dir + image).c_str(), 1, err, sizeof err);
  check(d != nullptr, err);
  const uint64_t h = open_file(d, "log.bin", 0xC0100000, 3);
  std::vector<uint8_t> block(small, 0x42);
  // Taken after the file is open, and read again before it is closed, so only flushes made by the
  // appends count: 128 over 64 appends would print 2.00.
  const unsigned long before = fsync_calls;
  constexpr int appends = 64;
  for (int i = 0; i < appends; ++i) {
    uint32_t n = 0;
    check(zent_storage_file_write(d, h, ZENT_STORAGE_END_OF_FILE, block.data(), small, &n) == 0, "append");
  }
  std::printf("[BENCH] image=%s fsyncs_per_4k_append=%.2f\n", label, double(fsync_calls - before) / appends);
  zent_storage_file_close(d, h);
  zent_storage_destroy(d);
}

// Keeps each run's time for the ratios in main, then hands the runs on so that the usual console
// table still appears.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> times;
  void ReportRuns(const std::vector<Run>& runs) override {
    // The time comes in the unit the benchmark was registered with, so ratios are valid only
    // between benchmarks that share a unit.
    for (const auto& r : runs) times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  setup();
  benchmark::RegisterBenchmark("seq_read/pread", seq_pread)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("seq_read/pread_raw_image", seq_pread_image)->Unit(benchmark::kMillisecond);
  // The library adds the argument to the name, giving "seq_read/raw/0". The ratio lookups below
  // spell out these full names and must change along with them.
  benchmark::RegisterBenchmark("seq_read/raw", seq_storage)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("seq_read/qcow2", seq_storage)->Arg(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("random_4k/pread", random_pread)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("random_4k/raw", random_storage)->Arg(0)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("random_4k/qcow2", random_storage)->Arg(1)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  // Base time over the other's time, which is the relative speed: 10 ms against 12.5 ms gives
  // 0.80. A benchmark that did not run, for instance one filtered out on the command line, yields
  // 0.00.
  auto ratio = [&](const char* base, const char* other) {
    const auto a = collector.times.find(base), b = collector.times.find(other);
    return (a == collector.times.end() || b == collector.times.end() || b->second == 0) ? 0.0 : a->second / b->second;
  };
  std::printf("[BENCH] seq_read raw=%.2fx qcow2=%.2fx of pread (target >= 0.70)\n",
              ratio("seq_read/pread", "seq_read/raw/0"), ratio("seq_read/pread", "seq_read/qcow2/1"));
  std::printf("[BENCH] seq_read raw=%.2fx of pread on the raw image file itself (the layer's own cost)\n",
              ratio("seq_read/pread_raw_image", "seq_read/raw/0"));
  std::printf("[BENCH] random_4k raw=%.2fx qcow2=%.2fx of pread (target >= 0.50)\n",
              ratio("random_4k/pread", "random_4k/raw/0"), ratio("random_4k/pread", "random_4k/qcow2/1"));
  // The read-only handles go before the same images are opened for writing. The appends come last
  // because they alter the images that the reads were measured on.
  for (int i = 0; i < 2; ++i) zent_storage_destroy(disks[i]);
  fsyncs_per_append("/disk.img", "raw");
  fsyncs_per_append("/disk.qcow2", "qcow2");
  ::close(plain_fd);
  ::close(image_fd);
  sh("rm -rf " + dir);
  return 0;
}
