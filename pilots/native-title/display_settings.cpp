// Display settings, picture fitting, the dump of compiled HLSL sources and
// the running statistics of runtime shader compiles.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"
#include "pilots/native-title/mod_settings.h"

namespace {

// Serves display settings from a cached record, fits one picture size inside another, writes
// compiled HLSL sources to disk and totals shader compile times. The settings record is rebuilt on
// demand after a reset or when the mod state marks it stale. A source passed to the dump is
// hashed, checked against a table of hashes already seen, then written through a temporary file.
// For timing, a caller takes a clock value before compiling and hands it back with the kind of
// compile afterwards. The hash table and compile totals are atomic; the settings record and the
// dump directory are plain shared state.
d3d8_display_settings_record settings{};
bool settings_built = false;
uint32_t frame_counter = 0;

struct dump_state {
  bool read;
  std::string directory;
  // A hash set with open addressing: each slot holds the hash of a dumped source, and 0 means
  // free.
  std::atomic<uint32_t> slots[4096];
};
dump_state dump{};

struct compile_kind {
  std::atomic<int64_t> count;
  std::atomic<int64_t> ticks;
};
// Indexed by kind: 0 combiner, 1 fixed-function, 2 vertex program.
compile_kind compiles[3];
std::atomic<int64_t> last_report{0};
bool clock_started = false;

// FNV-1a; h is the running value, so calls can be chained over several pieces.
uint32_t fnv(uint32_t h, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}
// The terminating zero is hashed too, so "ab","c" and "a","bc" give different results; null counts
// as an empty string.
uint32_t fnv_text(uint32_t h, const char* s) { return fnv(h, s ? s : "", std::strlen(s ? s : "") + 1); }

bool write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n) {
    // A write may take fewer bytes than asked, so the loop goes on from where it ended.
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

// Writes a kept file under a unique temporary name beside it and renames it
// into place; a FIFO or device at the path is written through instead.
bool write_file(const std::string& path, const std::string& bytes) {
  struct stat st;
  // lstat does not follow links, so a symbolic link takes the rename path below and is itself
  // replaced, not its target.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) return false;
    // O_NONBLOCK makes opening a FIFO without a reader fail instead of waiting for one.
    int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes.data(), bytes.size());
    ::close(fd);
    return ok;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string temporary = path + "." + std::to_string(::getpid()) + "." + std::to_string(attempt) + ".tmp";
    // O_EXCL refuses an existing name; a leftover temporary file moves the loop to the next
    // number.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    // Synced before the rename, so the final name does not appear ahead of its data.
    bool ok = write_all(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    // close comes first in the expression so that it also runs after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
  }
  return false;
}

int64_t now_ticks() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}
constexpr int64_t kFrequency = 1000000000ll;

}  // namespace

namespace gfx {

bool write_kept_file(const std::string& path, const std::string& bytes) { return write_file(path, bytes); }

void d3d8_dump_hlsl(const rhi_shader_source* s) {
  // The environment is read on the first call only; later changes to it have no effect.
  if (!dump.read) {
    dump.read = true;
    const char* dir = std::getenv("VORRAN_D3D8_HLSL_DIR");
    if (dir && *dir) {
      ::mkdir(dir, 0755);
      dump.directory = dir;
      std::fprintf(stderr, "[D3D8] writing every compiled HLSL source to %s\n", dir);
    }
  }
  if (dump.directory.empty() || !s || !s->text) return;
  uint32_t h = fnv(0x811C9DC5u, s->text, s->length);
  if (s->macros)
    for (const char* const* m = s->macros; m[0]; m += 2) {
      h = fnv_text(h, m[0]);
      if (m[1]) h = fnv_text(h, m[1]);
    }
  h = fnv_text(h, s->entry);
  h = fnv_text(h, s->target);
  // Hash 0 would look like a free slot, so such a source skips the table and is written each time.
  if (h != 0) {
    bool claimed = false;
    for (uint32_t i = 0; i < 4096; ++i) {
      // Linear probing with wraparound: hash 0x1FFF tries slot 4095 first, then slot 0.
      auto& slot = dump.slots[(h + i) & 0xfff];
      uint32_t expected = 0;
      if (slot.compare_exchange_strong(expected, h)) {
        claimed = true;
        break;
      }
      // A failed exchange leaves the slot's value in expected; a match means this source was
      // already claimed.
      if (expected == h) return;
    }
    if (!claimed) return;
  }
  char name[512];
  std::snprintf(name, sizeof name, "%s/%s-%s-%s-%08X.hlsl", dump.directory.c_str(), s->name ? s->name : "shader",
                s->entry ? s->entry : "", s->target ? s->target : "", h);
  // Entry, target and macros are passed beside the text, so they are written ahead of it to keep
  // the variant identifiable.
  std::string text = "// entry=" + std::string(s->entry ? s->entry : "") +
                     " target=" + std::string(s->target ? s->target : "") +
                     " name=" + std::string(s->name ? s->name : "") + "\n";
  if (s->macros)
    for (const char* const* m = s->macros; m[0]; m += 2)
      text += "#define " + std::string(m[0]) + " " + std::string(m[1] ? m[1] : "") + "\n";
  text.append(s->text, s->length);
  write_file(name, text);
}

}  // namespace gfx

extern "C" {

const d3d8_display_settings_record* d3d8_display_settings() {
  if (!settings_built || gfx::mods.display_settings_stale) {
    settings = {};
    settings.valid = 1;
    // Without a plan the anisotropy is 1.
    settings.anisotropy = gfx::mods.plan_set ? gfx::mods.plan.filtering : 1;
    settings_built = true;
    gfx::mods.display_settings_stale = 0;
  }
  return &settings;
}

void d3d8_display_settings_reset() { settings_built = false; }

int d3d8_widescreen_active() { return d3d8_display_settings()->widescreen ? 1 : 0; }

void d3d8_display_aspect(uint32_t width, uint32_t height, uint32_t* out_width, uint32_t* out_height) {
  const bool wide = d3d8_widescreen_active();
  if (out_width) *out_width = wide ? 16 : width;
  if (out_height) *out_height = wide ? 9 : height;
}

void d3d8_log_frame() { ++frame_counter; }

d3d8_rect d3d8_fit_rect(uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th) {
  d3d8_rect r{0, 0, tw, th};
  if (!sw || !sh || !tw || !th) return r;
  // Compares the aspect ratios by cross products, in 64 bits to avoid overflow. For 640x480 into
  // 1920x1080, a is 921600 and b is 691200, so the width becomes 691200 / 480 = 1440 and x becomes
  // 240.
  const uint64_t a = uint64_t(tw) * sh, b = uint64_t(th) * sw;
  if (a < b) {
    r.height = uint32_t(std::max<uint64_t>(1, a / sw));
    r.y = (th - r.height) / 2;
  } else if (b < a) {
    r.width = uint32_t(std::max<uint64_t>(1, b / sh));
    r.x = (tw - r.width) / 2;
  }
  return r;
}

int64_t d3d8_shader_compile_clock() { return now_ticks(); }

void d3d8_count_shader_compile(uint32_t kind, int64_t start) {
  if (kind > 2) return;
  const int64_t now = now_ticks();
  // The first compile starts the reporting interval, so the first report comes at least five
  // seconds later.
  if (!clock_started) {
    clock_started = true;
    last_report.store(now);
  }
  compiles[kind].count.fetch_add(1);
  compiles[kind].ticks.fetch_add(now - start);
  int64_t last = last_report.load();
  // The exchange lets one thread print when several reach the end of the interval together.
  if (now - last >= 5 * kFrequency && last_report.compare_exchange_strong(last, now)) {
    auto ms = [](int k) { return double(compiles[k].ticks.load()) * 1000.0 / double(kFrequency); };
    std::fprintf(stderr,
                 "[D3D8] runtime shader compiles so far: combiner %ld (%.0f ms), fixed-function %ld (%.0f ms), vertex "
                 "program %ld (%.0f ms)\n",
                 long(compiles[0].count.load()), ms(0), long(compiles[1].count.load()), ms(1),
                 long(compiles[2].count.load()), ms(2));
    std::fflush(stderr);
  }
}

void d3d8_movie_shutdown() {}
void d3d8_screen_copy_shutdown() {}
void d3d8_overlay_shutdown() {}

}  // extern "C"
