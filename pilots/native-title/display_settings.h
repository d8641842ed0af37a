// The display settings record, the output aspect and fitting, the frame log
// and the shader-compile clock, and the shutdown of the display's helpers.
#pragma once

#include <cstdint>

extern "C" {

struct d3d8_display_settings_record {
  uint32_t valid;
  uint32_t widescreen;
  uint32_t placement_mode;
  uint32_t anisotropy;
};
struct d3d8_rect {
  uint32_t x, y, width, height;
};
const d3d8_display_settings_record* d3d8_display_settings();
void d3d8_display_settings_reset();
int d3d8_widescreen_active();
void d3d8_display_aspect(uint32_t width, uint32_t height, uint32_t* out_width, uint32_t* out_height);
void d3d8_log_frame();
d3d8_rect d3d8_fit_rect(uint32_t source_width, uint32_t source_height, uint32_t target_width, uint32_t target_height);
int64_t d3d8_shader_compile_clock();
void d3d8_count_shader_compile(uint32_t kind, int64_t start);
void d3d8_movie_shutdown();
void d3d8_screen_copy_shutdown();
void d3d8_display_resolve_shutdown();
void d3d8_overlay_shutdown();

}  // extern "C"
