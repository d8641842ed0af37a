// The depth raster transition: a depth texture that follows the guest
// raster is rebuilt at the native size of the colour target it is drawn
// with, keeping its contents. The guest image (the GPU's when it is newer)
// is uploaded into the new texture, which scales it by pixel centres; the
// texture keeps its guest size, CPU copy and content marks.
#include <cstdio>
#include <cstring>
#include <vector>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/render_targets.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/stage_views.h"
#include "pilots/native-title/target_copies.h"
#include "pilots/native-title/d3d11_backend.h"

extern "C" {

HRESULT pilot_gfx_depth_raster_transition(uint32_t handle, uint32_t width, uint32_t height) {
  pilot_gfx_flush_draws();
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  d3d8_texture* object = r->object;
  rhi_texture* old = object->texture;
  rhi_texture_description d{};
  rhi_texture_desc(old, &d);
  if (!r->depth_view || object->levels != 1) return E_INVALIDARG;
  const uint32_t old_width = d.width, old_height = d.height;

  // The guest image as the CPU copy rows at the upload pitch.
  const bool content = (r->content_levels & 1) != 0;
  const uint32_t row_bytes = object->width * 4, pitch = (row_bytes + 63) & ~63u;
  std::vector<uint8_t> image;
  if (content) {
    image.assign(size_t(pitch) * object->height, 0);
    for (uint32_t y = 0; y < object->height; ++y)
      std::memcpy(&image[size_t(y) * pitch], object->storage + size_t(y) * row_bytes, row_bytes);
    if (r->gpu_newer) pilot_gfx_download_texture(handle, image.data(), uint32_t(image.size()));
  }

  d.width = width;
  d.height = height;
  rhi_texture* made = rhi_create_texture(&d, nullptr);
  if (!made) return E_OUTOFMEMORY;
  const rhi_view_description target{DXGI_FORMAT_D24_UNORM_S8_UINT, RHI_DIM_2D, 0, 1, 0, 1};
  rhi_view* depth_view = rhi_create_view(made, RHI_VIEW_DEPTH_STENCIL, &target);
  rhi_view* view = nullptr;
  if (object->view) {
    const rhi_view_description sampled{object->dxgi, RHI_DIM_2D, 0, 1, 0, 1};
    view = rhi_create_view(made, RHI_VIEW_SHADER_RESOURCE, &sampled);
  }
  if (!depth_view || (object->view && !view)) {
    if (depth_view) rhi_release_view(depth_view);
    if (view) rhi_release_view(view);
    rhi_release_texture(made);
    return E_FAIL;
  }

  // Nothing may still be bound to the old texture when it goes.
  pilot_native_ctx_OMSetRenderTargets(d3d8_GetD3D11ImmediateContext(), 0, nullptr, nullptr);
  d3d8_set_render_targets(nullptr, nullptr, 1);
  if (r->argb_cache) pilot_gfx_argb_cache_release(r);
  if (r->lod0_view) rhi_release_view(r->lod0_view);
  r->lod0_view = nullptr;
  rhi_release_view(r->depth_view);
  if (object->view) rhi_release_view(object->view);
  rhi_release_texture(old);
  object->texture = made;
  object->view = view;
  r->depth_view = depth_view;

  if (content) {
    // The upload skips an image equal to the CPU copy: it is the new texture's first.
    const uint32_t marks = r->content_levels;
    const uint64_t last_use = r->image->last_use;
    r->content_levels = 0;
    pilot_gfx_upload_texture(handle, 0, image.data(), uint32_t(image.size()));
    r->content_levels = marks;
    r->gpu_newer = 0;
    if (last_use > r->image->last_use) r->image->last_use = last_use;
  }
  // Textures retaining the same image sample the new texture from now on.
  for (uint32_t h = 1; h <= pilot_gfx_native_texture_slots(); ++h) {
    pilot_gfx_native_texture* alias = pilot_gfx_native_texture_find(h);
    if (!alias || alias == r || alias->image != r->image) continue;
    rhi_texture* kept = rhi_retain_texture(made);
    rhi_view* sampled = kept ? rhi_create_view(kept, RHI_VIEW_SHADER_RESOURCE, nullptr) : nullptr;
    if (!sampled) pilot_gfx_stop("depth raster alias view allocation failed");
    if (alias->object->view) rhi_release_view(alias->object->view);
    if (alias->object->texture) rhi_release_texture(alias->object->texture);
    alias->object->texture = kept;
    alias->object->view = sampled;
    if (alias->lod0_view) rhi_release_view(alias->lod0_view);
    alias->lod0_view = nullptr;
    pilot_gfx_argb_cache_release(alias);
    alias->content_levels = r->content_levels;
    alias->gpu_newer = r->gpu_newer;
    alias->content_serial = r->content_serial;
  }
  pilot_gfx_mark_stages_changed(0xF);
  std::fprintf(stderr, "[DEPTH RASTER TRANSITION] handle=%08x guest=%ux%u old=%ux%u new=%ux%u preserved=%u\n", handle,
               object->width, object->height, old_width, old_height, width, height, content ? 1u : 0u);
  return S_OK;
}

}  // extern "C"
