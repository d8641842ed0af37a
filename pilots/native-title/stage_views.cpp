// The views the four texture stages sample, chosen before each draw: a
// D24S8 depth texture sampled as ARGB8 reads an image a compute pass makes
// from its depth and stencil (red and green the middle and low depth bytes,
// blue the stencil, alpha the high depth byte), a mipmapped texture sampled
// without mip filtering reads its level 0 only, and every other texture its
// own view. Views are bound again only when they changed.
#include <cstdio>
#include <initializer_list>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/hd_replacements.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/stage_views.h"
#include "pilots/native-title/d3d11_backend.h"
#include "d3dcompiler.h"

// A depth texture's ARGB image and what it was made from.
struct pilot_gfx_argb_cache {
  rhi_texture* image;  // R32G32B32A32_FLOAT, shader resource and unordered access
  rhi_view* image_view;
  ID3D11UnorderedAccessView* image_uav;
  ID3D11ShaderResourceView* stencil_view;  // X24_TYPELESS_G8_UINT over the depth texture
  // The texture's content_serial when the image was last filled; once the two differ, the image is
  // out of date.
  uint64_t content_serial;
  // Starts at 0, so a new cache is filled even if its serial happens to equal the texture's.
  uint32_t valid;
};

namespace {

constexpr uint32_t kDepthCode = 46;
constexpr uint32_t kLinearArgb8 = 18;
// An index into a stage's state array. It equals kLinearArgb8 by value only; that one is compared
// with a texture format.
constexpr uint32_t kMipFilter = 18;
constexpr const char* kSource = "graphics_depth_texture_backend";

// Rebuilds the 24-bit depth integer from the float's bits, as rounding a product could miss by
// one. Depth 0.25 has exponent 125 and mantissa 0x800000; shifted by 126 - 125 this is 0x400000,
// giving alpha 0x40, red 0 and green 0. From 0.5 up, the nearest float to n / 0xffffff has
// mantissa n + 1, hence the subtraction: 0x800001 gives 0x800000. Exponents of 127 and more give
// 0xffffff, those below 103 give 0.
const char kArgbSource[] =
    "Texture2D<float4> depth_image:register(t0);\n"
    "Texture2D<uint4> stencil_image:register(t1);\n"
    "RWTexture2D<float4> argb_image:register(u0);\n"
    "[numthreads(8,8,1)] void main(uint3 id:SV_DispatchThreadID) {\n"
    " uint w,h; argb_image.GetDimensions(w,h); if(id.x>=w || id.y>=h)return;\n"
    " uint bits=asuint(depth_image.Load(int3(id.xy,0)).r); uint e=(bits>>23)&255;\n"
    " uint m=(bits&0x7fffff)|0x800000;\n"
    " uint d=e>=127?0xffffff:(e<103?0:((m>>(126-e))-(e>=126?1:0)));\n"
    " uint s=stencil_image.Load(int3(id.xy,0)).g;\n"
    " argb_image[id.xy]=float4((d>>8)&255,d&255,s,(d>>16)&255)/255.0;\n"
    "}\n";

// Remembers what each stage was last given, so unchanged views are not bound again. The bound and
// artwork pointers hold no reference and serve for comparison; the shader is owned.
struct stage_view_state {
  ID3D11ComputeShader* shader = nullptr;
  rhi_view* bound[4] = {};
  ID3D11ShaderResourceView* artwork[4] = {};  // HD artwork bound instead of the texture
  uint64_t caches_made = 0, shaders_made = 0, dispatches = 0;
};
stage_view_state g;

// Compiles on first use and keeps the shader until pilot_gfx_stage_views_release, after which the
// next call compiles it again.
ID3D11ComputeShader* argb_shader() {
  if (g.shader) return g.shader;
  ID3DBlob* code = nullptr;
  ID3DBlob* messages = nullptr;
  // The length leaves out the terminating null of the array.
  const HRESULT hr = rhi_installed_compiler()(
      kArgbSource, sizeof kArgbSource - 1, "pilot-depth-argb", nullptr, nullptr, "main", "cs_5_0",
      D3DCOMPILE_ENABLE_STRICTNESS | D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, &code, &messages);
  // Messages can come with a successful compile too, as warnings, so they are printed and released
  // before the result is tested.
  if (messages) {
    std::fprintf(stderr, "[DEPTH ARGB SHADER] %s\n", static_cast<const char*>(messages->GetBufferPointer()));
    messages->Release();
  }
  if (FAILED(hr) || !code) pilot_gfx_failure(FAILED(hr) ? hr : E_FAIL, kSource, 85);
  const HRESULT made =
      d3d8_GetD3D11Device()->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &g.shader);
  code->Release();
  if (FAILED(made)) pilot_gfx_failure(made, kSource, 87);
  ++g.shaders_made;
  return g.shader;
}

// Makes the objects only; the image has no contents until fill_cache dispatches into it, and valid
// stays 0 until then.
pilot_gfx_argb_cache* make_cache(rhi_texture* depth) {
  rhi_texture_description d{};
  rhi_texture_desc(depth, &d);
  auto* c = new pilot_gfx_argb_cache{};
  // Made here: the renderer's sampled views of a depth texture read its depth.
  D3D11_SHADER_RESOURCE_VIEW_DESC stencil{};
  stencil.Format = DXGI_FORMAT_X24_TYPELESS_G8_UINT;
  stencil.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  stencil.Texture2D = {0, 1};
  if (const HRESULT hr =
          d3d8_GetD3D11Device()->CreateShaderResourceView(d3d11_texture_resource(depth), &stencil, &c->stencil_view);
      FAILED(hr))
    pilot_gfx_failure(hr, kSource, 65);
  UINT support = 0;
  d3d8_GetD3D11Device()->CheckFormatSupport(DXGI_FORMAT_R32G32B32A32_FLOAT, &support);
  constexpr UINT kNeeded = 0x2000220;
  // All the needed bits must be present, not just some. Support starts at 0, so a query that
  // reports nothing stops here as well.
  if ((support & kNeeded) != kNeeded) pilot_gfx_stop("FLOAT ARGB depth cache unsupported by native device");
  const rhi_texture_description image = rhi_texture_2d(d.width, d.height, DXGI_FORMAT_R32G32B32A32_FLOAT,
                                                       D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS);
  c->image = rhi_create_texture(&image, nullptr);
  if (!c->image) pilot_gfx_failure(E_OUTOFMEMORY, kSource, 69);
  D3D11_UNORDERED_ACCESS_VIEW_DESC u{};
  u.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  u.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
  const HRESULT hr =
      d3d8_GetD3D11Device()->CreateUnorderedAccessView(d3d11_texture_resource(c->image), &u, &c->image_uav);
  if (FAILED(hr)) pilot_gfx_failure(hr, kSource, 73);
  // In field order: format, dimension, first level 0, one level, first layer 0, one layer.
  const rhi_view_description v{DXGI_FORMAT_R32G32B32A32_FLOAT, RHI_DIM_2D, 0, 1, 0, 1};
  c->image_view = rhi_create_view(c->image, RHI_VIEW_SHADER_RESOURCE, &v);
  if (!c->image_view) pilot_gfx_failure(E_FAIL, kSource, 75);
  ++g.caches_made;
  return c;
}

// Runs the compute pass from the depth texture into its ARGB image.
void fill_cache(pilot_gfx_native_texture* r) {
  rhi_texture* depth = d3d8_texture_backend(r->object);
  rhi_texture_description d{};
  rhi_texture_desc(depth, &d);
  const bool typeless_d24s8 = d.format == DXGI_FORMAT_R24G8_TYPELESS || d.format == DXGI_FORMAT_D24_UNORM_S8_UINT;
  if (!typeless_d24s8 || d.mip_levels != 1 || d.depth_or_array > 1 || d.sample_count > 1 || !r->object->view)
    pilot_gfx_stop("ARGB depth sampling requires single-level typeless D24S8");
  if (!r->argb_cache) r->argb_cache = make_cache(depth);
  pilot_gfx_argb_cache* c = r->argb_cache;
  ID3D11ComputeShader* shader = argb_shader();

  // The image may still be bound at a pixel stage: it is about to be written.
  for (uint32_t s = 0; s < 4; ++s)
    if (g.bound[s] == c->image_view) {
      // Direct3D 11 does not allow a resource to be input and output at once. Clearing the record
      // makes a later comparison bind the view again, and the mark does the same through the
      // change bits: stage 2 sets bit 4.
      rhi_view* none = nullptr;
      rhi_set_shader_resources(s, 1, &none);
      g.bound[s] = nullptr;
      pilot_gfx_mark_stages_changed(1u << s);
    }

  ID3D11DeviceContext* ctx = d3d8_GetD3D11ImmediateContext();
  ID3D11ComputeShader* saved_shader = nullptr;
  ID3D11ShaderResourceView* saved_srv[2] = {};
  ID3D11UnorderedAccessView* saved_uav = nullptr;
  // The Get calls add a reference to each object they return; the loop after the restore gives
  // these back.
  ctx->CSGetShader(&saved_shader, nullptr, nullptr);
  ctx->CSGetShaderResources(0, 2, saved_srv);
  ctx->CSGetUnorderedAccessViews(0, 1, &saved_uav);

  // Slot 0 is the depth through the texture's own view and slot 1 the stencil, matching t0 and t1
  // in the shader.
  ID3D11ShaderResourceView* sources[2] = {static_cast<ID3D11ShaderResourceView*>(d3d11_view_native(r->object->view)),
                                          c->stencil_view};
  ctx->CSSetShader(shader, nullptr, 0);
  ctx->CSSetShaderResources(0, 2, sources);
  ctx->CSSetUnorderedAccessViews(0, 1, &c->image_uav, nullptr);
  // One group covers 8 by 8 texels, rounded up: 640 wide takes 80 groups, 641 takes 81. The shader
  // returns early for texels past the edge.
  ctx->Dispatch((d.width + 7) / 8, (d.height + 7) / 8, 1);
  ++g.dispatches;

  ctx->CSSetShader(saved_shader, nullptr, 0);
  ctx->CSSetShaderResources(0, 2, saved_srv);
  ctx->CSSetUnorderedAccessViews(0, 1, &saved_uav, nullptr);
  for (IUnknown* u : {static_cast<IUnknown*>(saved_shader), static_cast<IUnknown*>(saved_srv[0]),
                      static_cast<IUnknown*>(saved_srv[1]), static_cast<IUnknown*>(saved_uav)})
    if (u) u->Release();

  c->valid = 1;
  c->content_serial = r->content_serial;
  // The dispatch is not submitted yet, so its use is recorded under the serial after the last
  // submitted one.
  r->image->last_use = pilot_gfx_submitted_serial() + 1;
}

// Made once for a texture and kept in lod0_view. Limiting the view to one level holds sampling at
// level 0 without touching the sampler.
rhi_view* level0_view(pilot_gfx_native_texture* r) {
  if (r->lod0_view) return r->lod0_view;
  rhi_texture* t = d3d8_texture_backend(r->object);
  rhi_texture_description d{};
  rhi_texture_desc(t, &d);
  if (d.type != RHI_TEXTURE_2D || d.cube || d.depth_or_array > 1) pilot_gfx_stop("LOD0 view requires 2D texture");
  const rhi_view_description v{r->object->dxgi, RHI_DIM_2D, 0, 1, 0, 1};
  r->lod0_view = rhi_create_view(t, RHI_VIEW_SHADER_RESOURCE, &v);
  if (!r->lod0_view) pilot_gfx_failure(E_FAIL, kSource, 1209);
  return r->lod0_view;
}

}  // namespace

extern "C" {

// Goes through the stages in order of preference: HD artwork, then no native texture, then the
// ARGB image, the level 0 view or the texture's own view. Each path keeps g.bound and g.artwork in
// step with the context, since the next call decides from them what to skip.
void pilot_gfx_depth_to_argb() {
  // Taken once for all four stages, bit s for stage s. A set bit forces a bind even when the view
  // is the same, as the slot may have been changed elsewhere.
  const uint32_t changed = pilot_gfx_take_stage_changes();
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  for (uint32_t s = 0; s < 4; ++s) {
    const uint32_t handle = pilot_gfx_stage_texture(s);
    pilot_gfx_native_texture* r = handle ? pilot_gfx_native_texture_live(handle) : nullptr;
    if (ID3D11ShaderResourceView* artwork = pilot_gfx_hd_stage_view(s, r)) {
      if ((changed >> s & 1) || g.artwork[s] != artwork) {
        pilot_native_ctx_PSSetShaderResources(context, s, 1, &artwork);
        g.artwork[s] = artwork;
        // With no renderer view recorded, the texture's view differs from the record when the
        // artwork goes away, and is bound again.
        g.bound[s] = nullptr;
      }
      continue;
    }
    if (g.artwork[s]) {
      // The stage sampled artwork: the texture binding's own view comes back.
      g.artwork[s] = nullptr;
      if (!r) {
        // Setting no texture through the host device makes it restore its own binding for the
        // stage; without this the artwork would stay bound.
        const HRESULT hr = dev_SetTexture(pilot_gfx_host_device(), s, nullptr);
        if (FAILED(hr)) pilot_gfx_failure(hr, "graphics_backend", 1163);
      }
    }
    if (!r) {
      // A stage without a native texture keeps what the host device bound
      // for it (the empty-stage view); it is bound again once one arrives.
      g.bound[s] = nullptr;
      continue;
    }
    rhi_view* view = r->object->view;
    if (r->object->code == kDepthCode && pilot_gfx_stage_texture_format(s, 0) == kLinearArgb8) {
      pilot_gfx_argb_cache* c = r->argb_cache;
      if (!c || !c->valid || c->content_serial != r->content_serial) {
        // Draws still held back must reach the context before the pass reads the depth, and before
        // its binding changes.
        pilot_gfx_flush_draws();
        fill_cache(r);
      }
      // Read from r again because fill_cache may just have created the cache.
      view = r->argb_cache->image_view;
    } else if (r->object->levels > 1 && d3d8_texture_stage_states(s)[kMipFilter] == 0) {
      view = level0_view(r);
    }
    if ((changed >> s & 1) || view != g.bound[s]) {
      rhi_set_shader_resources(s, 1, &view);
      g.bound[s] = view;
    }
  }
}

// Does nothing for a texture that was never sampled as ARGB, and clears the pointer so a repeated
// call is harmless.
void pilot_gfx_argb_cache_release(pilot_gfx_native_texture* r) {
  pilot_gfx_argb_cache* c = r->argb_cache;
  if (!c) return;
  // A later view could be created at the same address and would then look already bound, so the
  // record is dropped before the view is released.
  for (rhi_view*& b : g.bound)
    if (b == c->image_view) b = nullptr;
  if (c->image_view) rhi_release_view(c->image_view);
  if (c->image_uav) c->image_uav->Release();
  if (c->image) rhi_release_texture(c->image);
  if (c->stencil_view) c->stencil_view->Release();
  delete c;
  r->argb_cache = nullptr;
}

void pilot_gfx_stage_view_counts(uint64_t* caches, uint64_t* shaders, uint64_t* dispatches) {
  if (caches) *caches = g.caches_made;
  if (shaders) *shaders = g.shaders_made;
  if (dispatches) *dispatches = g.dispatches;
}

// Releases the shader and forgets the bindings, but not the ARGB images, which belong to their
// textures. The counts carry on.
void pilot_gfx_stage_views_release() {
  if (g.shader) g.shader->Release();
  g.shader = nullptr;
  for (rhi_view*& b : g.bound) b = nullptr;
  for (ID3D11ShaderResourceView*& a : g.artwork) a = nullptr;
}

}  // extern "C"
