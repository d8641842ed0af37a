// The host device's frame end: variable refresh, the 2D tag report, the scene
// drawn into the back buffer fitted to the window, the capture of presented
// pixels, and the present.
#include <cstdlib>
#include <cstring>

#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/frame_end.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/placement_2d.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/target_copies.h"
#include "pilots/native-title/target_readback.h"
#include "pilots/native-title/d3d11_backend.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/settings/title_settings.h"

namespace {

// dev_Swap takes a frame from the refresh mode to the present, and d3d8_present_scene does the
// drawing in between. The capture is read inside d3d8_present_scene, after the scene is drawn and
// before dev_Swap presents, so it holds the frame about to be shown. What outlives a frame sits in
// g_end, including the last capture and the refresh mode last applied.
struct frame_end_state {
  int vrr_read = 0;
  int vrr_setting = 1;
  int vrr_applied = -1;  // none applied yet
  int capture = 0;
  uint8_t* pixels = nullptr;
  uint64_t capacity = 0;
  uint32_t width = 0, height = 0;
};
frame_end_state g_end;

void apply_variable_refresh() {
  if (!g_end.vrr_read) {
    g_end.vrr_read = 1;
    g_end.vrr_setting = settings_get_bool("VORRAN_VRR", "vrr", 1) ? 1 : 0;
  }
  const int wanted = g_end.vrr_setting ? int(d3d8_vrr_request()) : 0;
  // vrr_applied starts at -1, so the first frame passes on even a wanted 0; later frames call the
  // backend only on a change.
  if (wanted == g_end.vrr_applied) return;
  rhi_set_variable_refresh(wanted);
  g_end.vrr_applied = wanted;
}

// The back buffer as B8G8R8A8 rows; a failed read or growth keeps the last capture.
void capture_back_buffer() {
  uint32_t w = 0, h = 0;
  // Without a buffer the call only tells the size, which decides whether g_end.pixels must grow.
  if (pilot_gfx_read_back_buffer_ordered(nullptr, 0, PILOT_GFX_ORDER_BGRA, &w, &h) != S_OK) return;
  const uint64_t bytes = uint64_t(w) * h * 4;
  if (bytes > g_end.capacity) {
    auto* grown = static_cast<uint8_t*>(std::malloc(bytes));
    if (!grown) return;
    // The previous capture stays readable until the new one lands.
    if (g_end.pixels && g_end.width) std::memcpy(grown, g_end.pixels, uint64_t(g_end.width) * g_end.height * 4);
    std::free(g_end.pixels);
    g_end.pixels = grown;
    g_end.capacity = bytes;
  }
  uint32_t rw = 0, rh = 0;
  if (pilot_gfx_read_back_buffer_ordered(g_end.pixels, g_end.capacity, PILOT_GFX_ORDER_BGRA, &rw, &rh) != S_OK ||
      rw != w || rh != h)
    return;
  // The size is published last, after a read that succeeded at the expected size.
  g_end.width = w;
  g_end.height = h;
}

}  // namespace

extern "C" {

void d3d8_present_scene() {
  d3d8_scene_record* scene = d3d8_scene_surface();
  if (!rhi_back_buffer() || !scene->colour_srv) return;
  if (scene->window) {
    host_rect r{};
    if (GetClientRect(scene->window, &r)) {
      const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
      // A minimised window (0x0) keeps the last applied size.
      if (w > 0 && h > 0 && (uint32_t(w) != scene->applied_width || uint32_t(h) != scene->applied_height) &&
          rhi_resize(uint32_t(w), uint32_t(h)) == 0) {
        // Recorded only after a successful resize, so a failed one is tried again at the next
        // frame.
        scene->applied_width = uint32_t(w);
        scene->applied_height = uint32_t(h);
      }
      if (!rhi_back_buffer()) return;
    }
  }
  uint32_t aspect_w = 0, aspect_h = 0;
  d3d8_display_aspect(scene->scene_width, scene->scene_height, &aspect_w, &aspect_h);
  pilot_gfx_output_aspect(&aspect_w, &aspect_h);
  // The fit uses the applied size, not the client size, so a failed resize or a minimised window
  // does not change it.
  const d3d8_rect fit = d3d8_fit_rect(aspect_w, aspect_h, scene->applied_width, scene->applied_height);
  const uint32_t origin[2] = {fit.x, fit.y}, size[2] = {fit.width, fit.height};
  pilot_gfx_interpolated_present(scene->colour_srv, scene->scene_width, scene->scene_height, rhi_back_buffer(), origin,
                                 size, scene->applied_width, scene->applied_height);
  if (g_end.capture) capture_back_buffer();
}

HRESULT dev_Swap(d3d8_device_object*, uint32_t) {
  apply_variable_refresh();
  d3d8_report_2d_tags();
  d3d8_present_scene();
  d3d8_log_frame();
  return pilot_gfx_frame_end_present();
}

// Switching the capture off leaves the last one readable.
void d3d8_capture_present_pixels(int on) { g_end.capture = on ? 1 : 0; }

// The rows belong to g_end: a later capture overwrites them, or frees them when it needs more
// room, so the caller must copy what it wants to keep.
const uint8_t* d3d8_captured_present_pixels(uint32_t* width, uint32_t* height) {
  if (width) *width = g_end.width;
  if (height) *height = g_end.height;
  return g_end.width ? g_end.pixels : nullptr;
}

}  // extern "C"
