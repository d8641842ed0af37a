// The movie capture: with PLOV_PILOT_MOVIE_CAPTURE naming a file, the first
// YUV video texture a draw samples is read at every 16th texel (one byte
// channel), and the next swap appends a record of that grid with its sample
// time, the present's time and its completion serial. At most 36,000
// records. The file is kept: written under a temporary name and, when the
// capture ends (its record limit or the last device Release), given the
// named path, or the first free "<path>.<n>" when an earlier run left that
// name. A FIFO or device at the path is written through.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/host/host_kept_file.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {

const char* capture_setting(uint32_t index);

namespace {

constexpr uint32_t SETTING_MOVIE = 5, STEP = 16, MAX_RECORDS = 36000, MAX_CELLS = 65536;
constexpr size_t PATH_MAX_CHARS = 1023;

struct movie_state {
  int fd = -1;
  bool special = false;  // a FIFO or device written through
  bool ended = false;
  std::string temporary;
  uint32_t records = 0;
  bool pending = false;
  uint32_t header[14] = {};
  uint64_t sample_time = 0;
  std::vector<uint8_t> samples;
};
movie_state g_movie;

void create(const char* path) {
  if (std::strlen(path) > PATH_MAX_CHARS) pilot_stop("movie capture create", ENAMETOOLONG);
  struct stat st;
  if (::lstat(path, &st) == 0 && host_is_special_file(st.st_mode)) {
    g_movie.fd = host_open_through(AT_FDCWD, path, &st);
    if (g_movie.fd < 0) pilot_stop("movie capture create", errno);
    g_movie.special = true;
    return;
  }
  g_movie.fd = host_create_temporary(AT_FDCWD, path, 0600, &g_movie.temporary);
  if (g_movie.fd < 0) pilot_stop("movie capture create", errno);
}

// Gives the finished file its name: the path, or the first free "<path>.<n>".
void keep(const char* path) {
  if (g_movie.fd < 0) return;
  bool ok = g_movie.special || ::fsync(g_movie.fd) == 0;
  if (::close(g_movie.fd) != 0) ok = false;
  g_movie.fd = -1;
  if (ok && !g_movie.special) {
    ok = false;
    for (uint32_t n = 1; n < 1000 && !ok; ++n) {
      const std::string name = n == 1 ? std::string(path) : std::string(path) + "." + std::to_string(n);
      if (::link(g_movie.temporary.c_str(), name.c_str()) == 0)
        ok = true;
      else if (errno != EEXIST)
        break;
    }
    ::unlink(g_movie.temporary.c_str());
  }
  if (!ok) pilot_stop("movie capture close", errno);
}

}  // namespace

// After a submission: the first stage texture of format 36 or 37 is sampled.
void movie_sample() {
  const char* path = capture_setting(SETTING_MOVIE);
  if (!path || g_movie.ended) return;
  for (uint32_t stage = 0; stage < 4; ++stage) {
    const uint32_t header = ld32(dev(DEV_STAGE_TEXTURES + 4 * stage));
    if (!header) continue;
    const uint32_t format = pilot_d3d_format_code(ld32(header + PILOT_D3D_HEADER_FORMAT));
    if (format != PILOT_D3DFMT_YUY2 && format != PILOT_D3DFMT_UYVY) continue;
    const pilot_d3d_texture_record* r = pilot_d3d_texture_record_at(pilot_d3d_texture_owner(header));
    const uint32_t gw = (r->width + STEP - 1) / STEP, gh = (r->height + STEP - 1) / STEP;
    if (uint64_t(gw) * gh > MAX_CELLS) pilot_stop("movie capture sample bounds", header);
    g_movie.samples.resize(size_t(gw) * gh);
    if (!g_draw.sample_texture_channel(r->native, STEP, g_movie.samples.data(), gw, gh))
      pilot_stop("movie capture uploaded texture unavailable", header);
    const uint32_t words[14] = {0,    1,  header, format, r->width, r->height,      stage,
                                STEP, gw, gh,     0,      gw * gh,  g_bound_target, r->native};
    std::memcpy(g_movie.header, words, sizeof words);
    std::memcpy(g_movie.header, "ZLMC", 4);
    g_movie.sample_time = g_display.now();
    g_movie.pending = true;
    if (g_movie.fd < 0) {
      create(path);
      std::fprintf(stderr,
                   "[MOVIE CAPTURE] uploaded luma grid and accepted-present clock; first_target=%08x back=%08x "
                   "maximum36000records\n",
                   header, pilot_d3d_surface_header(0));
    }
    return;
  }
}

// At a swap: the pending sample becomes a record.
void movie_write_at_swap(uint64_t present_time, uint64_t serial) {
  if (!g_movie.pending || g_movie.fd < 0) return;
  g_movie.pending = false;
  g_movie.header[10] = g_device.swap_count;
  const uint64_t times[3] = {g_movie.sample_time, present_time, serial};
  if (!host_write_all(g_movie.fd, g_movie.header, sizeof g_movie.header) ||
      !host_write_all(g_movie.fd, times, sizeof times) ||
      !host_write_all(g_movie.fd, g_movie.samples.data(), g_movie.samples.size()))
    pilot_stop("movie capture write", errno);
  if (++g_movie.records == MAX_RECORDS) {
    keep(capture_setting(SETTING_MOVIE));
    g_movie.ended = true;
    std::fprintf(stderr, "[MOVIE CAPTURE] diagnostic record limit reached\n");
  }
}

// The last device Release ends the capture and keeps what it wrote.
void movie_close() {
  if (g_movie.fd >= 0) keep(capture_setting(SETTING_MOVIE));
  g_movie.pending = false;
}

}  // namespace d3d8
