/*
 * Writes elapsed times to stderr at marked points, and turns asset names into paths or compares
 * them by file. The first mark decides once, from the environment, whether tracing is on and fixes
 * the zero point; later marks measure from it and from the mark before. The path helpers share no
 * state with the trace.
 */
#include "boot_timing.h"

#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace launcher {
namespace {

struct BootTrace {
  bool decided = false;
  bool on = false;
  double start_ms = 0, previous_ms = 0;
};
BootTrace g_trace;

bool now_ms(double* out) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  *out = ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  return true;
}

std::string slashes(const char* path) {
  std::string s = path ? path : "";
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

}  // namespace

void boot_timing_mark(const char* label) {
  if (!g_trace.decided) {
    g_trace.decided = true;
    const char* v = std::getenv("ZOV_LAUNCHER_BOOT_TIMING");
    if (!v || !*v) v = std::getenv("KWQ_BOOT_TIMING");
    // A value that starts with 0 keeps the trace off, so "0" and "0.5" both do.
    g_trace.on = v && *v && v[0] != '0';
    if (g_trace.on && !now_ms(&g_trace.start_ms)) g_trace.on = false;
    g_trace.previous_ms = g_trace.start_ms;
  }
  if (!g_trace.on) return;
  double now;
  if (!now_ms(&now)) return;
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", now - g_trace.previous_ms,
               now - g_trace.start_ms, label && *label ? label : "?");
  std::fflush(stderr);
  g_trace.previous_ms = now;
}

std::string resolve_asset_path(const char* path) {
  std::string p = slashes(path);
  if (!p.empty() && p[0] == '/') return p;
  // A drive path such as C:/fonts counts as absolute too.
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && p[2] == '/') return p;
  std::string base;
  if (char* b = SDL_GetBasePath()) {
    base = slashes(b);
    SDL_free(b);
  }
  if (!base.empty() && base.back() != '/' && !p.empty()) base += '/';
  return base + p;
}

bool same_asset_path(const char* path, const char* asset) {
  if (!path || !*path || !asset || !*asset) return false;
  struct stat a, b;
  if (stat(path, &a) != 0) return false;
  // The asset is first tried as given, relative to the working directory, then relative to the
  // executable's folder.
  if (stat(asset, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
  const std::string resolved = resolve_asset_path(asset);
  return stat(resolved.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace launcher
