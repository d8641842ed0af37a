// The default depth grid: the title has one depth buffer, at the scene's
// raster, but may draw into colour targets of another raster with it. For
// such a target the depth and stencil are copied into a depth texture of the
// target's raster (the grid), drawn there, and copied back before the scene's
// raster is used again. Copies take the nearest source texel: every depth
// value is written in one pass, and each of the eight stencil bits in a pass
// of its own that keeps the bit where the source has it.
#include <cstdio>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/render_targets.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/shared_services.h"
#include "pilots/native-title/state_snapshots.h"
#include "pilots/native-title/visual_passes.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

constexpr uint32_t kLargestGrid = 16384;

const char kGridSource[] = R"(
cbuffer Grid : register(b7) {
  uint2 source_size;
  uint2 target_size;
  uint bit;
};
Texture2D<float> source_depth : register(t9);
Texture2D<uint2> source_stencil : register(t10);
float4 vertex(uint id : SV_VertexID) : SV_Position {
  float x = float((id * 2) & 2);
  float y = float(id & 2);
  return float4(x * 2.0 - 1.0, 1.0 - y * 2.0, 0.0, 1.0);
}
int3 source_texel(float4 position) {
  uint2 p = uint2(position.xy);
  uint2 s = min(((p * 2 + 1) * source_size) / (target_size * 2), source_size - 1);
  return int3(s, 0);
}
float depth(float4 position : SV_Position) : SV_Depth {
  return source_depth.Load(source_texel(position));
}
void stencil(float4 position : SV_Position) {
  if ((source_stencil.Load(source_texel(position)).g & bit) == 0) discard;
}
)";

// A D24S8 texture with its depth-stencil view and two sampled views
// (emptying the record releases the views, then the texture).
struct depth_image {
  rhi_owned<rhi_view> target;   // depth-stencil view (the grid only)
  rhi_owned<rhi_view> depth;    // R24_UNORM_X8_TYPELESS
  rhi_owned<rhi_view> stencil;  // X24_TYPELESS_G8_UINT
  rhi_owned<rhi_texture> texture;
  uint32_t width = 0, height = 0;
};

// Emptying the record releases the objects in declaration order.
struct grid_pipeline {
  rhi_owned<rhi_shader> vertex;
  rhi_owned<rhi_shader> depth;
  rhi_owned<rhi_shader> stencil;
  rhi_owned<rhi_buffer> constants;
  rhi_owned<rhi_rasterizer_state> rasterizer;
  rhi_owned<rhi_blend_state> blend;
  rhi_owned<rhi_depth_stencil_state> states[9];
};

struct grid_state {
  depth_image grid;
  depth_image scratch;  // a sampled copy of the default depth
  uint32_t owner = 0;   // 1 while the grid holds the current depth
  grid_pipeline pipeline;
  uint64_t copies = 0;
};
[[clang::no_destroy]] grid_state g;

rhi_shader* compile(uint32_t stage, const char* entry, const char* target) {
  const rhi_shader_source source{kGridSource, sizeof kGridSource - 1, "depth-raster-copy", nullptr, entry, target, 3};
  char errors[1024];
  rhi_shader* s = rhi_create_shader(stage, &source, errors, sizeof errors);
  if (!s && errors[0]) std::fprintf(stderr, "[DEPTH GRID SHADER] %s\n", errors);
  if (!s) pilot_gfx_failure(E_FAIL, "pilots/native-title/depth_grid", 1);
  return s;
}

void make_pipeline() {
  grid_pipeline& p = g.pipeline;
  if (p.vertex) return;
  p.vertex.reset(compile(0, "vertex", "vs_4_0"));
  p.depth.reset(compile(1, "depth", "ps_4_0"));
  p.stencil.reset(compile(1, "stencil", "ps_4_0"));
  const rhi_buffer_description cb{32, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0};
  p.constants.reset(rhi_create_buffer(&cb, nullptr));
  p.rasterizer.reset(pilot_native_pass_rasterizer(0));
  p.blend.reset(pilot_native_pass_opaque_blend(0xF));
  for (uint32_t i = 0; i < 9; ++i) {
    D3D11_DEPTH_STENCIL_DESC d{};
    d.DepthEnable = i == 0 ? TRUE : FALSE;
    d.DepthWriteMask = i == 0 ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    d.DepthFunc = D3D11_COMPARISON_ALWAYS;
    d.StencilEnable = TRUE;
    d.StencilReadMask = 0xFF;
    d.StencilWriteMask = i == 0 ? 0xFF : uint8_t(1u << (i - 1));
    d.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                   i == 0 ? D3D11_STENCIL_OP_ZERO : D3D11_STENCIL_OP_REPLACE, D3D11_COMPARISON_ALWAYS};
    d.BackFace = d.FrontFace;
    p.states[i].reset(rhi_create_depth_stencil_state(&d));
    if (!p.states[i]) pilot_gfx_failure(E_OUTOFMEMORY, "pilots/native-title/depth_grid", 2);
  }
  if (!p.constants || !p.rasterizer || !p.blend) pilot_gfx_failure(E_OUTOFMEMORY, "pilots/native-title/depth_grid", 3);
}

void release_image(depth_image& i) { i = depth_image{}; }

// The sampled views of a D24S8 texture.
bool sampled_views(depth_image& i) {
  const rhi_view_description d{DXGI_FORMAT_R24_UNORM_X8_TYPELESS, RHI_DIM_2D, 0, 1, 0, 1};
  const rhi_view_description s{DXGI_FORMAT_X24_TYPELESS_G8_UINT, RHI_DIM_2D, 0, 1, 0, 1};
  i.depth.reset(rhi_create_view(i.texture, RHI_VIEW_SHADER_RESOURCE, &d));
  i.stencil.reset(rhi_create_view(i.texture, RHI_VIEW_SHADER_RESOURCE, &s));
  return i.depth && i.stencil;
}

// A typeless D24S8 texture of the size (bind: shader resource, and depth
// stencil when asked).
bool make_image(depth_image& i, uint32_t width, uint32_t height, bool target) {
  const rhi_texture_description d = rhi_texture_2d(
      width, height, DXGI_FORMAT_R24G8_TYPELESS, D3D11_BIND_SHADER_RESOURCE | (target ? D3D11_BIND_DEPTH_STENCIL : 0u));
  i.texture.reset(rhi_create_texture(&d, nullptr));
  if (!i.texture) return false;
  i.width = width;
  i.height = height;
  if (target) {
    const rhi_view_description v{DXGI_FORMAT_D24_UNORM_S8_UINT, RHI_DIM_2D, 0, 1, 0, 1};
    i.target.reset(rhi_create_view(i.texture, RHI_VIEW_DEPTH_STENCIL, &v));
    if (!i.target) pilot_gfx_stop("default depth raster view allocation failed");
  }
  if (!sampled_views(i)) pilot_gfx_stop("default depth raster view allocation failed");
  return true;
}

void set_view(uint32_t slot, rhi_view* view) { rhi_set_shader_resources(slot, 1, &view); }

// Copies source's depth and stencil into the destination depth view.
void copy_depth(const depth_image& source, rhi_view* destination, uint32_t width, uint32_t height) {
  make_pipeline();
  const grid_pipeline& p = g.pipeline;
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  // The pass puts back every binding it changes; state it could not save
  // (tessellation, stream output, compute bindings) is never left to chance.
  pilot_native_state saved{};
  if (!pilot_native_epoch_state_capture(&saved, c)) pilot_gfx_stop("depth grid pass state could not be saved");

  auto* dsv = static_cast<ID3D11DepthStencilView*>(d3d11_view_native(destination));
  pilot_native_ctx_OMSetRenderTargets(c, 0, nullptr, dsv);
  rhi_set_shader(0, p.vertex);
  pilot_native_ctx_GSSetShader(c, nullptr, nullptr, 0);
  rhi_set_input_layout(nullptr);
  rhi_set_topology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  rhi_set_rasterizer_state(p.rasterizer);
  rhi_set_blend_state(p.blend, nullptr, 0xFFFFFFFFu);
  const D3D11_VIEWPORT v{0, 0, float(width), float(height), 0.0f, 1.0f};
  rhi_set_viewport(1, &v);
  set_view(9, source.depth);
  set_view(10, source.stencil);
  rhi_set_constant_buffers(1, 7, 1, p.constants.array());
  for (uint32_t i = 0; i < 9; ++i) {
    const uint32_t constants[8] = {source.width, source.height, width, height, i ? 1u << (i - 1) : 1u, 0, 0, 0};
    rhi_update_buffer(p.constants, constants);
    rhi_set_shader(1, i == 0 ? p.depth : p.stencil);
    rhi_set_depth_stencil_state(p.states[i], 255);
    rhi_draw(3, 0);
  }
  set_view(9, nullptr);
  set_view(10, nullptr);

  pilot_native_ctx_state_apply(c, &saved);
  pilot_native_state_release(&saved);
  ++g.copies;
  uint64_t *use = nullptr, *write = nullptr;
  const uint64_t serial = pilot_gfx_next_serial();
  if (pilot_gfx_surface_serials(2, &use, &write)) *use = *write = serial;
}

// The default depth into the grid (owner 1) or the grid back (owner 0).
void copy_into_grid(rhi_texture* depth) {
  rhi_texture_description z{};
  rhi_texture_desc(depth, &z);
  if (g.scratch.texture && (g.scratch.width != z.width || g.scratch.height != z.height)) release_image(g.scratch);
  if (!g.scratch.texture && !make_image(g.scratch, z.width, z.height, false))
    pilot_gfx_stop("default depth raster view allocation failed");
  d3d8_GetD3D11ImmediateContext()->CopyResource(d3d11_texture_resource(g.scratch.texture),
                                                d3d11_texture_resource(depth));
  copy_depth(g.scratch, g.grid.target, g.grid.width, g.grid.height);
  g.owner = 1;
}

void copy_back(rhi_view* default_view, uint32_t width, uint32_t height) {
  pilot_gfx_flush_draws();
  copy_depth(g.grid, default_view, width, height);
  g.owner = 0;
}

// (a x b + c / 2) / c; 0 for c 0.
uint64_t scaled(uint64_t a, uint64_t b, uint64_t c) { return c ? (a * b + c / 2) / c : 0; }

}  // namespace

extern "C" {

HRESULT pilot_gfx_depth_grid_copy(rhi_texture* colour, uint32_t guest_width, uint32_t guest_height, rhi_view** out) {
  if (!out || !colour) return E_INVALIDARG;
  rhi_texture* depth = pilot_gfx_surface_texture(2);
  rhi_view* view = pilot_gfx_default_depth_view();
  if (!depth || !view) return E_FAIL;
  rhi_texture_description z{};
  rhi_texture_desc(depth, &z);
  if (z.mip_levels != 1 || z.depth_or_array > 1 || z.sample_count > 1 || (z.format != 44 && z.format != 45))
    return E_NOTIMPL;
  rhi_texture_description t{};
  rhi_texture_desc(colour, &t);
  uint32_t logical[2] = {};
  pilot_gfx_logical_scene_size(logical);
  const uint64_t lw = logical[0] ? logical[0] : d3d8_logical_width();
  const uint64_t lh = logical[1] ? logical[1] : d3d8_logical_height();
  const uint64_t gw = scaled(lw, t.width, guest_width);
  const uint64_t gh = scaled(lh, t.height, guest_height);
  if (!gw || !gh || gw > kLargestGrid || gh > kLargestGrid) return E_INVALIDARG;

  if (gw == z.width && gh == z.height) {
    if (g.owner) copy_back(view, z.width, z.height);
    *out = view;
    return S_OK;
  }
  if (g.owner && g.grid.width == gw && g.grid.height == gh) {
    *out = g.grid.target;
    return S_OK;
  }
  if (g.grid.texture) {
    if (g.owner) copy_back(view, z.width, z.height);
    pilot_native_ctx_OMSetRenderTargets(d3d8_GetD3D11ImmediateContext(), 0, nullptr, nullptr);
    release_image(g.grid);
  }
  if (!make_image(g.grid, uint32_t(gw), uint32_t(gh), true)) return E_OUTOFMEMORY;
  copy_into_grid(depth);
  *out = g.grid.target;
  return S_OK;
}

uint64_t pilot_gfx_depth_grid_copies() { return g.copies; }

int pilot_gfx_depth_grid_owner(uint32_t* width, uint32_t* height) {
  if (width) *width = g.grid.width;
  if (height) *height = g.grid.height;
  return int(g.owner);
}

void pilot_gfx_depth_grid_release() {
  release_image(g.grid);
  release_image(g.scratch);
  g.owner = 0;
  g.pipeline = grid_pipeline{};
}

}  // extern "C"
