// A writer killed with SIGKILL in the middle of its file writes on a QCOW2 image. The
// killed process is a child; it dies just before the host write chosen by a fixed seed.
// Afterwards qemu-img check finds at most leaked clusters (and none at all on an image
// that was left clean), the image is admitted again once qemu-img has repaired it, and
// every file holds a prefix of what the writer meant to write, at a size it passed
// through: a size never covers bytes that were not written.
//
// A handful of kill points run by default. To run more, name how many (and optionally
// another seed for choosing them):
//   PLOV_STORAGE_KILL_POINTS=300 PLOV_STORAGE_KILL_SEED=5 build/default/tests/storage/storage_crash_test
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

#include "storage_support.h"

namespace {

// Host writes still allowed before the writer dies; negative: never die.
long writes_before_kill = -1;
uint64_t writes_seen = 0;

}  // namespace

// Every host write of the library passes through here.
extern "C" ssize_t pwrite(int fd, const void* data, size_t length, off_t offset) {
  static const auto real = reinterpret_cast<ssize_t (*)(int, const void*, size_t, off_t)>(dlsym(RTLD_NEXT, "pwrite"));
  if (writes_before_kill == 0) ::raise(SIGKILL);
  if (writes_before_kill > 0) --writes_before_kill;
  ++writes_seen;
  return real(fd, data, length, offset);
}

using namespace storage_test;

namespace {

constexpr uint32_t ok = 0;
const char* const file_paths[] = {"log.bin", "saves\\slot0.dat", "saves\\slot1.dat"};
constexpr size_t file_count = std::size(file_paths);

// One write of the writer: always at or past the end of its file, so that every state
// the file passes through is a prefix of its final content (gaps read as zeros).
struct Step {
  size_t file;
  uint64_t offset;
  std::vector<uint8_t> data;
};

struct Plan {
  std::vector<Step> steps;
  std::vector<uint8_t> final_content[file_count];
  // Size of each file after each step (index 0: before the first step).
  std::vector<std::array<uint64_t, file_count>> sizes;
};

Plan make_plan(uint64_t seed, int count) {
  Plan plan;
  std::mt19937_64 rng(seed);
  std::array<uint64_t, file_count> size{};
  plan.sizes.push_back(size);
  for (int i = 0; i < count; ++i) {
    Step step;
    step.file = rng() % file_count;
    const uint64_t gap = rng() % 4 == 0 ? rng() % 30000 : 0;
    const uint64_t length = rng() % 5 == 0 ? 1 + rng() % 200000 : 1 + rng() % 40000;
    step.offset = size[step.file] + gap;
    step.data = pattern_bytes(rng(), length);
    auto& content = plan.final_content[step.file];
    content.resize(step.offset, 0);
    content.insert(content.end(), step.data.begin(), step.data.end());
    size[step.file] = content.size();
    plan.sizes.push_back(size);
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

// The writer's run. Returns the host-write count at which each step (and, first, the
// creation of the files) had finished; false when the library refused something.
bool run_writer(const std::string& image, const Plan& plan, std::vector<uint64_t>* marks) {
  char err[256] = "";
  zent_storage_disk* d = zent_storage_open(image.c_str(), 1, err, sizeof err);
  if (!d) return false;
  uint64_t handles[file_count] = {};
  uint64_t dir = 0;
  uint32_t info = 0;
  bool good = zent_storage_file_open(d, 1, 0, "saves", 0xC0100000, 7, 0x21, 2, 0, 0, &dir, &info) == ok &&
              zent_storage_file_close(d, dir) == ok;
  for (size_t f = 0; good && f < file_count; ++f)
    good = zent_storage_file_open(d, 1, 0, file_paths[f], 0xC0100000, 7, 0x20, 2, 0, 0, &handles[f], &info) == ok;
  if (marks) marks->push_back(writes_seen);
  for (const Step& step : plan.steps) {
    uint32_t n = 0;
    good = good && zent_storage_file_write(d, handles[step.file], step.offset, step.data.data(),
                                           uint32_t(step.data.size()), &n) == ok;
    if (marks) marks->push_back(writes_seen);
  }
  for (uint64_t h : handles) good = good && zent_storage_file_close(d, h) == ok;
  return zent_storage_destroy(d) == ok && good;
}

bool dirty_bit_set(const std::string& image) {
  std::ifstream f(image, std::ios::binary);
  f.seekg(79);
  return f.get() == 1;
}

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(KilledWriter, LeavesOnlyWrittenBytesInsideFileSizes) {
  Scratch s;
  const std::string raw = s.path("disk.img"), base = s.path("base.qcow2");
  make_disk(s, raw, "{}");
  // Small QCOW2 clusters: the writes below also take new L2 tables.
  must("qemu-img convert -f raw -O qcow2 -o cluster_size=8192 '" + raw + "' '" + base + "'");
  const Plan plan = make_plan(2024, 40);

  // A run to the end tells where the host writes of each step lie.
  std::vector<uint64_t> marks;
  const std::string full = s.path("full.qcow2");
  must("cp '" + base + "' '" + full + "'");
  writes_seen = 0;
  ASSERT_TRUE(run_writer(full, plan, &marks));
  const uint64_t total = marks.back();
  ASSERT_GT(total, marks.front());

  const uint64_t points = env_number("PLOV_STORAGE_KILL_POINTS", 8);
  std::mt19937_64 pick(env_number("PLOV_STORAGE_KILL_SEED", 1));
  for (uint64_t k = 0; k < points; ++k) {
    // The writer dies just before host write number `kill` (counting from 1).
    const uint64_t kill = 1 + pick() % total;
    SCOPED_TRACE("killed before host write " + std::to_string(kill) + " of " + std::to_string(total));
    const std::string img = s.path("killed.qcow2");
    must("cp '" + base + "' '" + img + "'");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      writes_seen = 0;
      writes_before_kill = long(kill - 1);
      run_writer(img, plan, nullptr);
      ::_exit(0);
    }
    int wait_status = 0;
    ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGKILL) << wait_status;

    // qemu-img check: at most leaks (exit 3), and none on an image left clean.
    const bool dirty = dirty_bit_set(img);
    Result check = run("qemu-img check -f qcow2 '" + img + "'");
    EXPECT_TRUE(check.status == 0 || (dirty && check.status == 3)) << check.output;
    if (dirty) {
      must("qemu-img check -q -r all -f qcow2 '" + img + "'");
      check = run("qemu-img check -f qcow2 '" + img + "'");
      EXPECT_EQ(check.status, 0) << check.output;
    }
    EXPECT_NE(check.output.find("No errors were found"), std::string::npos) << check.output;

    // Steps finished before the kill are all there; the one in progress may be.
    size_t done = 0;
    while (done + 1 < marks.size() && marks[done + 1] < kill) ++done;
    const bool created = marks[0] < kill;
    zent_storage_disk* d = open_disk(img);
    ASSERT_NE(d, nullptr);
    for (size_t f = 0; f < file_count; ++f) {
      uint64_t h = 0;
      const uint32_t opened = open_file(d, 1, file_paths[f], 0x80100000, all_share, sync_io, 1, &h);
      if (opened != ok) {
        EXPECT_FALSE(created) << file_paths[f] << " lost: " << std::hex << opened;
        continue;
      }
      const auto content = read_all(d, h);
      EXPECT_EQ(zent_storage_file_close(d, h), ok);
      const uint64_t before = created ? plan.sizes[done][f] : 0;
      const uint64_t after = done < plan.steps.size() ? plan.sizes[done + 1][f] : before;
      EXPECT_TRUE(content.size() == before || content.size() == after)
          << file_paths[f] << " has " << content.size() << " bytes, not " << before << " or " << after;
      const auto& expected = plan.final_content[f];
      EXPECT_TRUE(content.size() <= expected.size() && std::equal(content.begin(), content.end(), expected.begin()))
          << file_paths[f] << ": bytes inside its size were never written";
    }
    EXPECT_EQ(zent_storage_destroy(d), ok);
    if (HasFailure()) break;
  }
}

}  // namespace
