/*
 * Opens, measures and closes an SDL window with an OpenGL 3.3 core context. platform_open starts
 * SDL, picks a first size from display 0, creates the window, then corrects size and position once
 * the real scale, display and borders are known. platform_update_scale does the measuring and
 * fills the scale and size fields of PlatformWindow, so it has to follow a resize. Two globals are
 * shared: the cached desktop scale, and whether closing or a failed open also shuts SDL down.
 * Environment variables can override the scale and the usable bounds.
 */
#include "platform_window.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#include "boot_timing.h"

namespace launcher {
namespace {

bool g_owns_sdl = true;
// 0 means not worked out yet; a stored value is at least 1.
float g_desktop_scale = 0;

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

bool forced_bounds(int* w, int* h) {
  const char* v = std::getenv("KWQ_FORCE_USABLE_BOUNDS");
  int a = 0, b = 0;
  // Needs two positive numbers, as in "1280x800"; for anything else the outputs stay untouched.
  if (!v || std::sscanf(v, "%dx%d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
  *w = a;
  *h = b;
  return true;
}

float forced_scale() {
  const char* v = std::getenv("KWQ_FORCE_SCALE");
  if (!v) return 0;
  const float s = std::strtof(v, nullptr);
  // 1.5 is taken, while 1, 5 or plain text give 0, which the callers read as "not forced".
  return s > 1 && s <= 4 ? s : 0;
}

// Reads "Xft.dpi" through libX11 loaded at run time, so that the launcher
// does not link X11 itself.
float xft_dpi() {
  void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 0;
  using Open = void* (*)(const char*);
  using Get = char* (*)(void*, const char*, const char*);
  using Close = int (*)(void*);
  auto open = reinterpret_cast<Open>(dlsym(lib, "XOpenDisplay"));
  auto get = reinterpret_cast<Get>(dlsym(lib, "XGetDefault"));
  auto close = reinterpret_cast<Close>(dlsym(lib, "XCloseDisplay"));
  float dpi = 0;
  if (open && get && close) {
    if (void* display = open(nullptr)) {
      // Parsed before the display is closed, because the string belongs to Xlib.
      if (const char* v = get(display, "Xft", "dpi")) dpi = std::strtof(v, nullptr);
      close(display);
    }
  }
  dlclose(lib);
  return dpi > 0 ? dpi : 0;
}

void centre(SDL_Window* window, int bx, int by, int bw, int bh, int top, int left, int bottom, int right) {
  int w, h;
  SDL_GetWindowSize(window, &w, &h);
  // Centres the window together with its borders. In 1920x1080 bounds at 0,0, a 1280x720 window
  // with a 30-pixel title bar goes to x 320, y 30 + 330 / 2 = 195. The max pins a window larger
  // than the bounds to the top left, so its title bar stays reachable.
  const int x = std::max(bx + left, bx + left + (bw - w - left - right) / 2);
  const int y = std::max(by + top, by + top + (bh - h - top - bottom) / 2);
  SDL_SetWindowPosition(window, x, y);
}

// Prints first, as the later SDL calls could replace the error text. No context is deleted because
// both callers fail before one exists.
void fail_open(const char* what, PlatformWindow* w) {
  std::fprintf(stderr, "[launcher] %s failed: %s\n", what, SDL_GetError());
  if (w->window) SDL_DestroyWindow(w->window);
  w->window = nullptr;
  if (g_owns_sdl) SDL_Quit();
}

}  // namespace

void platform_set_quit_sdl(bool owns_sdl) { g_owns_sdl = owns_sdl; }

float platform_expected_scale() {
  const float forced = forced_scale();
  return forced > 0 ? forced : 1;
}

float platform_desktop_scale() {
  // The first answer is kept for the whole run, so the first call belongs after SDL_Init: without
  // a video driver the answer is 1.
  if (g_desktop_scale > 0) return g_desktop_scale;
  float scale = 1;
  const char* source = "default";
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) {
    source = "no video driver";
  } else if (std::strcmp(driver, "x11") != 0) {
    source = driver;
  } else if (const float dpi = xft_dpi(); dpi > 0) {
    // 96 dpi counts as scale 1, so 144 gives 1.5; 72 gives 0.75, which the clamp below raises to
    // 1.
    scale = dpi / 96.0f;
    source = "Xft.dpi";
  } else if (const char* gdk = std::getenv("GDK_SCALE"); gdk && std::atoi(gdk) >= 1) {
    scale = static_cast<float>(std::atoi(gdk));
    source = "GDK_SCALE";
  }
  g_desktop_scale = std::clamp(scale, 1.0f, 4.0f);
  std::fprintf(stderr, "[launcher] desktop scale %.2f (%s)\n", g_desktop_scale, source);
  return g_desktop_scale;
}

void platform_first_size(int width, int height, int bw, int bh, int* out_w, int* out_h) {
  *out_w = width;
  *out_h = height;
  if (bw <= 0 || bh <= 0 || bw <= 64 || bh <= 64) return;
  if (width <= bw - 64 && height <= bh - 64) return;
  // The factor is the smaller ratio of room to size; sizes are scaled by it
  // in whole-number arithmetic so that an exact product is never cut short.
  const int64_t rw = bw - 64, rh = bh - 64;
  // Cross-multiplied comparison of rw / width with rh / height. For 1280x800 in 1024x700 the room
  // is 960x636; 960 * 800 is less than 636 * 1280, so width decides and the result is 960x600.
  const bool by_width = rw * height <= rh * width;
  const int64_t num = by_width ? rw : rh, den = by_width ? width : height;
  if (!(num > 0 && num < den)) return;
  int w = int(std::min<int64_t>(width * num / den, rw));
  int h = int(std::min<int64_t>(height * num / den, rh));
  // The floors apply only where the room allows them, and they may change the proportions:
  // 1280x800 in 900x700 scales to 836x522, then the height rises to 600.
  if (bw - 64 >= 820) w = std::max(w, 820);
  if (bh - 64 >= 600) h = std::max(h, 600);
  *out_w = w > 0 ? w : width;
  *out_h = h > 0 ? h : height;
}

int platform_open(PlatformWindow* w, const char* title, int width, int height) {
  std::memset(w, 0, sizeof *w);
  boot_timing_mark("vyq:platform_open:begin");
  SDL_SetMainReady();
  // Hints come before SDL_Init because the controller drivers read them while starting.
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1");
  SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return 0;
  }
  SDL_version v;
  SDL_GetVersion(&v);
  std::fprintf(stderr, "[launcher] SDL runtime %u.%u.%u (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());
  // SDL applies these when it creates the window and context, so they must be set before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

  const bool sized = width > 0 && height > 0;
  int first_w = width, first_h = height;
  if (sized) {
    int bw = 0, bh = 0;
    SDL_Rect r;
    // No window exists yet to ask for its display, so display 0 stands in; if its bounds are
    // unknown they stay 0 and the requested size is kept.
    if (!forced_bounds(&bw, &bh) && SDL_GetDisplayUsableBounds(0, &r) == 0) {
      bw = r.w;
      bh = r.h;
    }
    platform_first_size(width, height, bw, bh, &first_w, &first_h);
  }
  if (const float s = forced_scale(); s > 0) {
    first_w = int(first_w * s);
    first_h = int(first_h * s);
  }
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  const bool hidden = env_set("KWQ_SCRIPT") && env_set("KWQ_TEST_HIDDEN");
  const bool minimized = env_set("PLOV_LAUNCHER_START_MINIMIZED");
  if (hidden) flags |= SDL_WINDOW_HIDDEN;
  if (minimized) flags |= SDL_WINDOW_MINIMIZED;
  w->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, first_w,
                               first_h, flags);
  if (!w->window) {
    fail_open("SDL_CreateWindow", w);
    return 0;
  }
  w->context = SDL_GL_CreateContext(w->window);
  if (!w->context) {
    fail_open("SDL_GL_CreateContext", w);
    return 0;
  }
  SDL_GL_MakeCurrent(w->window, w->context);
  SDL_GL_SetSwapInterval(1);
  if (!minimized && !hidden) SDL_RaiseWindow(w->window);
  platform_update_scale(w);

  // Second pass, with the measured scale: 1280x800 at scale 1.5 aims for 1920x1200. The window's
  // own display and border sizes can be asked for only now.
  if (sized) {
    const float s = w->scale > 0 ? w->scale : 1;
    const int tw = int(width * s), th = int(height * s);
    int bx = 0, by = 0, bw = 0, bh = 0;
    bool bounds = forced_bounds(&bw, &bh);
    if (!bounds) {
      SDL_Rect r;
      const int display = SDL_GetWindowDisplayIndex(w->window);
      if (display >= 0 && SDL_GetDisplayUsableBounds(display, &r) == 0) {
        bx = r.x, by = r.y, bw = r.w, bh = r.h;
        bounds = true;
      }
    }
    if (!bounds) {
      if (s != 1) {
        SDL_SetWindowSize(w->window, tw, th);
        SDL_SetWindowPosition(w->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        platform_update_scale(w);
      }
    } else {
      int top = 0, left = 0, bottom = 0, right = 0;
      SDL_GetWindowBordersSize(w->window, &top, &left, &bottom, &right);
      // 16 scaled units on either side: at scale 1.5 this is 2 * 24 = 48.
      const int margin = 2 * int(s * 16);
      const int room_w = bw - left - right - margin, room_h = bh - top - bottom - margin;
      if (room_w <= 0 || room_h <= 0) {
        SDL_SetWindowSize(w->window, tw, th);
        centre(w->window, bx, by, bw, bh, top, left, bottom, right);
      } else if (room_w < tw || room_h < th) {
        // The size is cut to the room before maximising, so that the window also fits once it is
        // restored.
        SDL_SetWindowSize(w->window, std::min(room_w, tw), std::min(room_h, th));
        centre(w->window, bx, by, bw, bh, top, left, bottom, right);
        SDL_MaximizeWindow(w->window);
      } else {
        SDL_SetWindowSize(w->window, tw, th);
        centre(w->window, bx, by, bw, bh, top, left, bottom, right);
      }
      platform_update_scale(w);
    }
  }
  boot_timing_mark("vyq:platform_open:window+gl_ready");
  return 1;
}

void platform_update_scale(PlatformWindow* w) {
  if (!w->window) return;
  int ww = 0, wh = 0, dw = 0, dh = 0;
  SDL_GetWindowSize(w->window, &ww, &wh);
  SDL_GL_GetDrawableSize(w->window, &dw, &dh);
  w->drawable_size[0] = dw;
  w->drawable_size[1] = dh;
  const float ratio = ww >= 1 && dw >= 1 ? float(dw) / float(ww) : 1.0f;
  // A drawable larger than the window means the system already scales, so that ratio is the scale;
  // otherwise the desktop setting decides. The 1.001 absorbs rounding.
  float scale = ratio > 1.001f ? ratio : std::max(platform_desktop_scale(), ratio);
  const float forced = forced_scale();
  if (forced > 0) scale = forced;
  w->scale = std::max(scale, 1.0f);
  // Window 1920 and drawable 1920 at scale 1.5 give a display width of 1280 and a window_ratio of
  // 1.5. Window 1280 and drawable 2560 give scale 2, display width 1280 and ratio 1.
  if (w->scale > 1 && (ww == dw || forced > 0)) {
    w->display_size[0] = dw / w->scale;
    w->display_size[1] = dh / w->scale;
  } else {
    w->display_size[0] = float(ww);
    w->display_size[1] = float(wh);
  }
  w->window_ratio = w->display_size[0] > 0 ? ww / w->display_size[0] : 1;
}

void platform_swap(PlatformWindow* w) {
  if (w->window) SDL_GL_SwapWindow(w->window);
}

// The context goes before its window. The attributes are reset so that, where SDL keeps running, a
// later window does not inherit them.
void platform_close(PlatformWindow* w) {
  if (w->context) SDL_GL_DeleteContext(w->context);
  if (w->window) SDL_DestroyWindow(w->window);
  w->context = nullptr;
  w->window = nullptr;
  SDL_GL_ResetAttributes();
  if (g_owns_sdl) SDL_Quit();
}

}  // namespace launcher
