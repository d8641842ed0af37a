// Presentation: the present, the window's events between frames, the
// presentation passes and frame interpolation.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct rhi_view;

// What presentation reaches on the draw side. Without a swap the presented
// copy is resolved into the back buffer, fitted with bars, and presented.
struct pilot_gfx_present_hooks {
  // The host device's swap: composes the scene into the back buffer and
  // presents through pilot_gfx_interpolated_present and pilot_gfx_frame_end_present.
  HRESULT (*swap)();
  // Non-zero when the gamma ramp is the identity (none: identity).
  int (*gamma_identity)();
};
void pilot_gfx_install_present_hooks(const pilot_gfx_present_hooks* hooks);
const pilot_gfx_present_hooks* pilot_gfx_installed_present_hooks();

struct pilot_gfx_interpolation_record {
  uint64_t sources, presents, previous_time, current_time;
  uint32_t width, height, history;
  float factor;
};
static_assert(sizeof(pilot_gfx_interpolation_record) == 48);

HRESULT pilot_gfx_present();
HRESULT pilot_gfx_frame_end_present();
int pilot_gfx_pump_window_events();  // 1 when the window was closed
// Window events, the keyboard snapshot and a pending debug screenshot between
// frames, on the presenting thread only (elsewhere nothing happens); a closed
// window ends the process as at a present.
void pilot_gfx_pump_between_frames();
uint32_t pilot_gfx_in_swap();
// Views and sizes: origin and size are the destination rectangle in the target.
HRESULT pilot_gfx_interpolated_present(rhi_view* source, uint32_t source_width, uint32_t source_height,
                                       rhi_view* back_buffer, const uint32_t origin[2], const uint32_t size[2],
                                       uint32_t target_width, uint32_t target_height);
HRESULT pilot_gfx_present_pass(rhi_view* source, uint32_t source_width, uint32_t source_height, rhi_view* target,
                               const uint32_t origin[2], const uint32_t size[2], uint32_t target_width,
                               uint32_t target_height, int gamma);
HRESULT d3d8_display_resolve(rhi_view* source, uint32_t source_width, uint32_t source_height, rhi_view* target,
                             const uint32_t origin[2], const uint32_t size[2]);
HRESULT pilot_gfx_interpolation_blend(uint64_t time, rhi_view* target);
HRESULT pilot_gfx_interpolated_present_tick(uint64_t time);
uint32_t pilot_gfx_interpolation_rate();
int pilot_gfx_interpolation_ready();
void pilot_gfx_interpolation_stats(pilot_gfx_interpolation_record* out);

}  // extern "C"
