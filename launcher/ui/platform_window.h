// The launcher's one window: SDL2 with an OpenGL 3.3 core context, sized to
// the display, and the scale of the user interface on high-density displays.
#pragma once

#include <SDL2/SDL.h>

namespace launcher {

struct PlatformWindow {
  SDL_Window* window;
  SDL_GLContext context;
  float display_size[2];  // what the interface lays out in
  int drawable_size[2];   // GL drawable in pixels
  float scale;            // at least 1
  float window_ratio;     // window width / display width
  bool quit_requested;
};

// 1 when window and context are ready, 0 on failure (reported on stderr).
int platform_open(PlatformWindow* w, const char* title, int width, int height);
void platform_update_scale(PlatformWindow* w);
void platform_swap(PlatformWindow* w);
void platform_close(PlatformWindow* w);
void platform_set_window_icon(SDL_Window* window, const char* image_path);
void platform_set_quit_sdl(bool owns_sdl);

// The desktop scale detected once per process (Xft.dpi / 96, GDK_SCALE or 1).
float platform_desktop_scale();
// The scale a window opened now is expected to get, known before the video
// system starts: the forced scale, or 1 (a desktop's own scale is read once
// the video system runs).
float platform_expected_scale();

// The first window size for a logical size inside usable bounds (no bounds:
// bounds_w or bounds_h of 0).
void platform_first_size(int width, int height, int bounds_w, int bounds_h, int* out_w, int* out_h);

}  // namespace launcher
