// Render-target feedback: which texture stages sample the bound colour or
// depth target, so the draw path can take a copy or refuse the draw.
#include <initializer_list>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/target_feedback.h"
#include "pilots/native-title/d3d11_backend.h"

extern "C" {

uint32_t pilot_gfx_feedback_targets() {
  if (!d3d8_device_exists()) return 0;
  // Only a stage with a texture can sample a target: without one the
  // context's targets need not be asked for.
  rhi_texture* sampled_textures[4] = {};
  bool any = false;
  for (uint32_t s = 0; s < 4; ++s) {
    const d3d8_texture* t = d3d8_stage_texture(s);
    sampled_textures[s] = t ? d3d8_texture_backend(t) : nullptr;
    any = any || sampled_textures[s];
  }
  if (!any) return 0;
  ID3D11RenderTargetView* target = nullptr;
  ID3D11DepthStencilView* depth = nullptr;
  d3d8_GetD3D11ImmediateContext()->OMGetRenderTargets(1, &target, &depth);
  ID3D11Resource* colour = nullptr;
  ID3D11Resource* depth_resource = nullptr;
  if (target) target->GetResource(&colour);
  if (depth) depth->GetResource(&depth_resource);
  uint32_t mask = 0;
  for (uint32_t s = 0; s < 4; ++s) {
    rhi_texture* backend = sampled_textures[s];
    if (!backend) continue;
    ID3D11Resource* sampled = d3d11_texture_resource(backend);
    if (colour && sampled == colour) mask |= 1u << s;
    if (depth_resource && sampled == depth_resource) mask |= 1u << (8 + s);
  }
  for (IUnknown* u : {static_cast<IUnknown*>(target), static_cast<IUnknown*>(depth), static_cast<IUnknown*>(colour),
                      static_cast<IUnknown*>(depth_resource)})
    if (u) u->Release();
  return mask;
}

}  // extern "C"
