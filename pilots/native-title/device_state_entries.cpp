// Entries through which the Direct3D 8 layer sets device state the backend
// must see: the viewport, kept at the guest's scale and scaled when the scene
// is drawn larger than the guest asked, and the transforms by the layer's index.
#include <cstring>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/device_state_entries.h"
#include "pilots/native-title/draw_preparation.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/user_vertices.h"
#include "pilots/native-title/visual_passes.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

d3d8_viewport g_guest_viewport{};

bool enhanced() {
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  return plan && (plan->resolution != 0 || plan->supersampling != 1);
}

// The scene is drawn larger than the guest asked: an enhanced plan, or
// four-sample supersampling.
bool scaled_scene() {
  uint32_t record[7];
  pilot_gfx_presentation_record(record);
  return enhanced() || record[2] == 0x2222;
}

}  // namespace

extern "C" {

int32_t pilot_gfx_set_viewport(const uint32_t* viewport) {
  if (!d3d8_device_exists() || !viewport) return E_FAIL;
  d3d8_viewport v;
  std::memcpy(&v, viewport, sizeof v);
  if (const HRESULT hr = dev_SetViewport(d3d8_device_object_get(), &v); hr < 0) return hr;
  g_guest_viewport = v;
  if (!scaled_scene()) return S_OK;
  // Scaled to the bound target: a native texture's native over guest size,
  // the scene's over the logical scene size.
  int32_t colour = 0, depth = 0;
  pilot_gfx_target_bindings(&colour, &depth);
  uint32_t guest_w = 0, guest_h = 0, native_w = 0, native_h = 0;
  if (colour > 0) {
    const pilot_gfx_native_texture* t = pilot_gfx_native_texture_live(uint32_t(colour));
    guest_w = t->object->width;
    guest_h = t->object->height;
    rhi_texture_description d{};
    rhi_texture_desc(d3d8_texture_backend(t->object), &d);
    native_w = d.width;
    native_h = d.height;
  } else {
    uint32_t logical[2] = {};
    pilot_gfx_logical_scene_size(logical);
    guest_w = logical[0] ? logical[0] : d3d8_logical_width();
    guest_h = logical[1] ? logical[1] : d3d8_logical_height();
    native_w = d3d8_scene_width();
    native_h = d3d8_scene_height();
    if (!d3d8_scene_target_view()) return E_FAIL;
  }
  if (!guest_w || !guest_h) return E_FAIL;
  const float sx = float(native_w) / float(guest_w), sy = float(native_h) / float(guest_h);
  const D3D11_VIEWPORT native{float(v.x) * sx,      float(v.y) * sy, float(v.width) * sx,
                              float(v.height) * sy, v.min_z,         v.max_z};
  pilot_native_ctx_RSSetViewports(d3d8_GetD3D11ImmediateContext(), 1, &native);
  return S_OK;
}

int pilot_gfx_get_viewport(uint32_t* out) {
  if (!d3d8_device_exists() || !out) return E_INVALIDARG;
  d3d8_viewport v = g_guest_viewport;
  if (!scaled_scene()) {
    D3D11_VIEWPORT native[D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE];
    UINT count = D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE;
    d3d8_GetD3D11ImmediateContext()->RSGetViewports(&count, native);
    if (count != 1) return E_FAIL;
    v = {uint32_t(native[0].TopLeftX), uint32_t(native[0].TopLeftY), uint32_t(native[0].Width),
         uint32_t(native[0].Height),   native[0].MinDepth,           native[0].MaxDepth};
  }
  std::memcpy(out, &v, sizeof v);
  return S_OK;
}

void pilot_gfx_bind_pixel_pipeline() {
  if (!d3d8_device_exists()) pilot_gfx_stop("pixel binding before device creation");
  gfx::shader_hooks.combiners_clear_program();
  gfx::shader_hooks.bind_pixel_stage();
}

void pilot_native_draw_from_ring(uint32_t count, uint32_t start) {
  if (pilot_native_render_epoch_enabled()) {
    ID3D11Buffer* buffer = nullptr;
    UINT stride = 0, offset = 0;
    d3d8_GetD3D11ImmediateContext()->IAGetVertexBuffers(0, 1, &buffer, &stride, &offset);
    if (buffer) buffer->Release();
    if (stride) pilot_native_vertex_extents()[0] = stride;
  }
  rhi_draw(count, start);
  pilot_native_enhanced_replay(count, start, 0, 0);
}

int32_t pilot_gfx_set_transform(uint32_t index, const float* matrix) {
  // Layer index -> desktop transform type: view, projection, texture 0..3, world 0..3.
  constexpr uint32_t kTypes[10] = {2, 3, 16, 17, 18, 19, 256, 257, 258, 259};
  if (!d3d8_device_exists() || index > 9 || !matrix) return E_INVALIDARG;
  return dev_SetTransform(d3d8_device_object_get(), kTypes[index], matrix);
}

}  // extern "C"
