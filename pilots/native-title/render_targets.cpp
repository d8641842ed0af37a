// Target binding: a native colour texture or the scene target with a native
// depth texture, no depth, or the default depth; the default depth's view
// for a colour target, which is the default depth itself while the target's
// raster is the scene's.
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/edge_coverage.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/render_targets.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/strip_batch.h"
#include "pilots/native-title/target_copies.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Chosen outside the handle values, so z has three readings: this one, 0 for no depth, and any
// other number as a native texture.
constexpr uint32_t kDefaultDepth = 0xFFFFFFFFu;
// Upper bound on either side of a rebuilt depth texture, tested before the 64-bit sizes are
// narrowed to 32 bits.
constexpr uint32_t kLargestGrid = 16384;

void texture_size(rhi_texture* t, uint32_t* w, uint32_t* h) {
  rhi_texture_description d{};
  rhi_texture_desc(t, &d);
  *w = d.width;
  *h = d.height;
}

// (a x b + c / 2) / c, the rounding both grid sizes use; 0 for c 0.
uint64_t scaled(uint64_t a, uint64_t b, uint64_t c) { return c ? (a * b + c / 2) / c : 0; }

void unbind_targets() { pilot_native_ctx_OMSetRenderTargets(d3d8_GetD3D11ImmediateContext(), 0, nullptr, nullptr); }

}  // namespace

extern "C" {

// Works in two halves: settle the colour and depth objects with their sizes, then unbind, bind and
// record. The function's own unbinding follows every check, but the flushes and the stage marking
// have already happened when a later check fails.
HRESULT pilot_gfx_set_render_target(uint32_t c, uint32_t z) {
  if (!pilot_gfx_device_live()) return E_FAIL;
  pilot_native_strip_batch_flush_all();
  int32_t bound_c = 0, bound_z = 0;
  pilot_gfx_target_bindings(&bound_c, &bound_z);
  // Pending draws belong to the old targets, so they must go out before a different pair is bound;
  // rebinding the same pair skips this flush.
  if (int32_t(c) != bound_c || int32_t(z) != bound_z) pilot_gfx_flush_draws();

  pilot_gfx_native_texture* colour = c ? pilot_gfx_native_texture_live(c) : nullptr;
  // While edge coverage is on, a native colour texture must have one of these formats; the scene
  // target is not tested.
  if (colour && pilot_gfx_edge_coverage_on()) {
    const uint32_t f = colour->format;
    if (f != 6 && f != 7 && f != 17 && f != 18 && f != 30) return E_NOTIMPL;
  }
  // Bits 0 to 3 mark all four texture stages.
  pilot_gfx_mark_stages_changed(0xF);

  rhi_texture* colour_texture = nullptr;
  rhi_view* colour_view = nullptr;
  uint32_t cw = 0, ch = 0;    // native size
  uint32_t gcw = 0, gch = 0;  // guest size
  if (!colour) {
    colour_texture = d3d8_scene_target();
    colour_view = d3d8_scene_target_view();
    cw = d3d8_scene_width();
    ch = d3d8_scene_height();
    // The scene may be drawn larger than the guest asked for, so its two sizes are kept apart; a
    // native texture uses one size for both.
    gcw = d3d8_logical_width();
    gch = d3d8_logical_height();
  } else {
    if (!colour->render_view) return E_INVALIDARG;
    colour_texture = d3d8_texture_backend(colour->object);
    colour_view = colour->render_view;
    texture_size(colour_texture, &cw, &ch);
    gcw = cw;
    gch = ch;
  }
  if (!colour_texture || !colour_view) return E_FAIL;

  rhi_texture* depth_texture = nullptr;
  rhi_view* depth_view = nullptr;
  if (z == kDefaultDepth) {
    if (d3d8_scene_width() < cw || d3d8_scene_height() < ch) return E_INVALIDARG;
    if (const HRESULT hr = pilot_gfx_depth_grid_copy(colour_texture, gcw, gch, &depth_view); hr != S_OK) return hr;
    depth_texture = pilot_gfx_surface_texture(2);
    unbind_targets();
  } else if (z) {
    pilot_gfx_native_texture* depth = pilot_gfx_native_texture_live(z);
    if (!depth->depth_view) return E_INVALIDARG;
    depth_texture = d3d8_texture_backend(depth->object);
    uint32_t zw = 0, zh = 0;
    texture_size(depth_texture, &zw, &zh);
    if (depth->raster_grid) {
      // The depth follows the colour's native-to-guest scale: rebuilt at the
      // native size that scale gives its guest size.
      const uint32_t gzw = depth->object->width, gzh = depth->object->height;
      // A 1280-wide colour target for a 640-wide guest, with a depth 800 wide, gives (1280 x 800 +
      // 320) / 640 = 1600. For a native colour texture the scale is 1, so the depth returns to its
      // guest size.
      const uint64_t rw = scaled(cw, gzw, gcw), rh = scaled(ch, gzh, gch);
      // The rebuilt depth may not be smaller than its own guest size or than the colour target in
      // either direction.
      if (rw < gzw || rh < gzh || rw > kLargestGrid || rh > kLargestGrid || rw < cw || rh < ch) return E_INVALIDARG;
      if (rw != zw || rh != zh) {
        if (const HRESULT hr = pilot_gfx_depth_raster_transition(z, uint32_t(rw), uint32_t(rh)); hr != S_OK) return hr;
        // The rebuild can replace the texture behind the record, so it is fetched again; the view
        // is likewise read only after this point.
        depth_texture = d3d8_texture_backend(depth->object);
      }
    } else if (zw < cw || zh < ch) {
      return E_INVALIDARG;
    }
    depth_view = depth->depth_view;
    unbind_targets();
  } else {
    unbind_targets();
  }

  d3d8_set_render_targets(colour_texture, depth_texture, 1);
  ID3D11RenderTargetView* rtv = static_cast<ID3D11RenderTargetView*>(d3d11_view_native(colour_view));
  auto* dsv = depth_view ? static_cast<ID3D11DepthStencilView*>(d3d11_view_native(depth_view)) : nullptr;
  pilot_native_ctx_OMSetRenderTargets(d3d8_GetD3D11ImmediateContext(), 1, &rtv, dsv);
  // Recorded last, so a bind that fails leaves the old pair for the next call to compare with.
  pilot_gfx_set_target_bindings(int32_t(c), int32_t(z));
  return S_OK;
}

}  // extern "C"
