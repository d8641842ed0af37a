// The title's clears of the bound colour, depth and stencil targets: a
// native clear when the viewport covers the whole target, else a full-target
// triangle drawn into a viewport of the clear rectangle.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "pilots/native-title/clears.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/strip_batch.h"

namespace {

// The vertex shader needs no vertex buffer: ids 0, 1 and 2 give the corners (-1, 1), (3, 1) and
// (-1, -3), one triangle that contains the whole of clip space, so the viewport alone decides
// which pixels are drawn. The pixel shader writes depth itself, which is why the triangle can sit
// at z = 0 for every clear depth.
const char kClearSource[] = R"(
cbuffer Clear : register(b7) {
  float4 clear_colour;
  float4 clear_value;
};
struct clear_vertex {
  float4 position : SV_Position;
};
clear_vertex vertex(uint id : SV_VertexID) {
  clear_vertex o;
  float x = float((id * 2) & 2);
  float y = float(id & 2);
  o.position = float4(x * 2.0 - 1.0, 1.0 - y * 2.0, 0.0, 1.0);
  return o;
}
struct clear_output {
  float4 colour : SV_Target0;
  float depth : SV_Depth;
};
clear_output pixel(clear_vertex i) {
  clear_output o;
  o.colour = clear_colour;
  o.depth = clear_value.x;
  return o;
}
)";

// Emptying the record releases the objects in declaration order.
struct clear_pipeline {
  rhi_owned<rhi_shader> vertex;
  rhi_owned<rhi_shader> pixel;
  rhi_owned<rhi_buffer> constants;
  rhi_owned<rhi_rasterizer_state> rasterizer;
  // The index is bit 0 of the clear flags.
  rhi_owned<rhi_blend_state> blend[2];          // colour writes off, on
  // The index is (flags >> 1) & 3: a depth clear uses 1, a stencil clear 2, both together 3, and a
  // colour-only clear 0, which leaves depth and stencil untouched.
  rhi_owned<rhi_depth_stencil_state> depth[4];  // stencil << 1 | depth
};
// With no_destroy nothing is released at process exit; the objects go when pilot_gfx_clear_release
// empties the record.
[[clang::no_destroy]] clear_pipeline g_clear;

// Returns null on failure, after printing the compiler's text; make_pipeline reports the failure.
// The length leaves out the literal's terminating zero.
rhi_shader* compile(uint32_t stage, const char* entry, const char* target) {
  const rhi_shader_source source{kClearSource, sizeof kClearSource - 1, "viewport-clear", nullptr, entry, target, 3};
  char errors[1024];
  rhi_shader* s = rhi_create_shader(stage, &source, errors, sizeof errors);
  if (!s && errors[0]) std::fprintf(stderr, "[VIEWPORT CLEAR SHADER] %s\n", errors);
  return s;
}

// Builds the objects on first use and returns at once afterwards. The vertex shader stands for the
// whole set, which holds because g_clear is assigned in one step at the end, from a complete local
// record.
void make_pipeline() {
  if (g_clear.vertex) return;
  clear_pipeline p;
  p.vertex.reset(compile(0, "vertex", "vs_4_0"));
  p.pixel.reset(compile(1, "pixel", "ps_4_0"));
  if (!p.vertex || !p.pixel) pilot_gfx_failure(E_FAIL, "pilots/native-title/clears", 1);
  // 32 bytes are the two float4 values of the cbuffer: the colour, then the clear value.
  const rhi_buffer_description cb{32, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0};
  p.constants.reset(rhi_create_buffer(&cb, nullptr));
  p.rasterizer.reset(pilot_native_pass_rasterizer(0));
  for (uint32_t i = 0; i < 2; ++i) p.blend[i].reset(pilot_native_pass_opaque_blend(i ? 0xFu : 0u));
  // Bit 0 of i switches depth on and bit 1 stencil, in the order the flags 2 and 4 have after a
  // shift by one.
  for (uint32_t i = 0; i < 4; ++i) {
    D3D11_DEPTH_STENCIL_DESC d{};
    d.DepthEnable = (i & 1) ? TRUE : FALSE;
    d.DepthWriteMask = (i & 1) ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    // ALWAYS lets the clear depth replace whatever is stored; another comparison would keep some
    // old pixels.
    d.DepthFunc = D3D11_COMPARISON_ALWAYS;
    d.StencilEnable = (i & 2) ? TRUE : FALSE;
    d.StencilReadMask = d.StencilWriteMask = 0xFF;
    // REPLACE in all three outcomes writes the stencil reference, and the reference is the clear
    // value that pilot_gfx_clear_pass sets with the state.
    d.FrontFace = {D3D11_STENCIL_OP_REPLACE, D3D11_STENCIL_OP_REPLACE, D3D11_STENCIL_OP_REPLACE,
                   D3D11_COMPARISON_ALWAYS};
    d.BackFace = d.FrontFace;
    p.depth[i].reset(rhi_create_depth_stencil_state(&d));
  }
  if (!p.constants || !p.rasterizer || !p.blend[0] || !p.blend[1] || !p.depth[0] || !p.depth[1] || !p.depth[2] ||
      !p.depth[3])
    pilot_gfx_failure(E_OUTOFMEMORY, "pilots/native-title/clears", 2);
  g_clear = std::move(p);
}

// Turns 0xAARRGGBB into floats in the order red, green, blue, alpha. 0xFF804000 becomes about
// 0.502, 0.251, 0 and 1.
void colour_floats(uint32_t colour, float out[4]) {
  out[0] = float((colour >> 16) & 0xFF) / 255.0f;
  out[1] = float((colour >> 8) & 0xFF) / 255.0f;
  out[2] = float(colour & 0xFF) / 255.0f;
  out[3] = float(colour >> 24) / 255.0f;
}

// The view must be of a 2D texture, since the resource is cast without a check. GetResource adds a
// reference, which is given back here.
void view_size(ID3D11View* view, uint32_t* width, uint32_t* height) {
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  D3D11_TEXTURE2D_DESC d{};
  static_cast<ID3D11Texture2D*>(resource)->GetDesc(&d);
  resource->Release();
  *width = d.Width;
  *height = d.Height;
}

// The clear's serial on the targets it wrote: the colour target for a
// target clear, the depth target for a depth or stencil clear. A cleared
// native texture holds content that is newer on the GPU.
void stamp_cleared_targets(uint32_t flags) {
  const uint64_t serial = pilot_gfx_next_serial();
  int32_t colour = 0, depth = 0;
  pilot_gfx_target_bindings(&colour, &depth);
  uint64_t *use = nullptr, *write = nullptr;
  if (flags & 1) {
    // The pointers are written through only when the lookup succeeds. Binding 0 is the colour
    // surface and a positive number a texture; for depth the surface is -1, and 0 stamps nothing.
    if (colour == 0 && pilot_gfx_surface_serials(0, &use, &write)) *use = *write = serial;
    if (colour > 0) pilot_gfx_mark_texture_rendered(uint32_t(colour), serial);
  }
  if (flags & 6) {
    if (depth == -1 && pilot_gfx_surface_serials(2, &use, &write)) *use = *write = serial;
    if (depth > 0) pilot_gfx_mark_texture_rendered(uint32_t(depth), serial);
  }
}

}  // namespace

extern "C" {

// Draws into the targets already bound and binds none itself. The saved pass state is put back
// after the draw, so the caller's pipeline survives the clear.
void pilot_gfx_clear_pass(uint32_t flags, uint32_t colour, uint32_t stencil, const rhi_rect* rect, float depth) {
  make_pipeline();
  pilot_native_pass_state saved;
  pilot_native_pass_state_save(&saved);
  // Floats 0 to 3 are clear_colour and float 4 is clear_value.x; the last three stay zero.
  float values[8] = {};
  colour_floats(colour, values);
  values[4] = depth;
  rhi_update_buffer(g_clear.constants, values);
  rhi_set_shader(0, g_clear.vertex);
  rhi_set_shader(1, g_clear.pixel);
  rhi_set_input_layout(nullptr);
  rhi_set_topology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  rhi_set_constant_buffers(1, 7, 1, g_clear.constants.array());
  // Flags 5, target and stencil, pick blend[1] and depth[2]: colour and stencil are written and
  // depth is kept.
  rhi_set_blend_state(g_clear.blend[flags & 1], nullptr, 0xFFFFFFFFu);
  rhi_set_depth_stencil_state(g_clear.depth[(flags >> 1) & 3], stencil & 0xFF);
  rhi_set_rasterizer_state(g_clear.rasterizer);
  // The rectangle becomes the viewport, so the triangle is cut to it. The 0 to 1 depth range
  // matters too, because depth written by a shader is clamped to the viewport's range.
  const D3D11_VIEWPORT v{float(rect->left),
                         float(rect->top),
                         float(rect->right - rect->left),
                         float(rect->bottom - rect->top),
                         0.0f,
                         1.0f};
  rhi_set_viewport(1, &v);
  rhi_draw(3, 0);

  pilot_native_pass_state_restore(&saved);
}

// Batched strips are flushed before anything else, even before the early returns, so draws issued
// before the clear reach the context ahead of it.
HRESULT pilot_gfx_clear(uint32_t flags, uint32_t colour, uint32_t stencil, float depth) {
  pilot_native_strip_batch_flush_all();
  if (!d3d8_device_exists()) return E_FAIL;
  if (!flags) return S_OK;
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  ID3D11RenderTargetView* target = nullptr;
  ID3D11DepthStencilView* depth_view = nullptr;
  c->OMGetRenderTargets(1, &target, &depth_view);
  // OMGetRenderTargets adds a reference to each view it returns; the destructor gives them back on
  // every return below.
  struct held {
    ID3D11RenderTargetView* t;
    ID3D11DepthStencilView* d;
    ~held() {
      if (t) t->Release();
      if (d) d->Release();
    }
  } hold{target, depth_view};
  // One missing view refuses the whole clear, so a combined clear is not carried out in part.
  if (((flags & 1) && !target) || ((flags & 6) && !depth_view)) return E_INVALIDARG;
  uint32_t width = 0, height = 0, depth_width = 0, depth_height = 0;
  if (target) view_size(target, &width, &height);
  if (depth_view) view_size(depth_view, &depth_width, &depth_height);
  if (!(flags & 1)) width = depth_width, height = depth_height;

  // A pixel is cleared when its centre lies in the one bound viewport.
  // Without exactly one viewport nothing is cleared, so nothing is marked
  // cleared either.
  D3D11_VIEWPORT viewports[16];
  // The count goes in as the capacity of the array and comes back as the number of bound
  // viewports.
  UINT count = 16;
  c->RSGetViewports(&count, viewports);
  if (count != 1) return E_INVALIDARG;
  const D3D11_VIEWPORT& v = viewports[0];
  // Finds the first pixel whose centre is at or beyond the edge, clamped to the target. An edge at
  // 10.5 gives 10, since that pixel's centre is exactly 10.5, and 10.6 gives 11. Used for right
  // and bottom as well, it gives an exclusive end.
  const auto edge = [](float at, uint32_t limit) {
    const double e = std::ceil(double(at) - 0.5);
    return int32_t(e < 0 ? 0 : e > limit ? limit : e);
  };
  const rhi_rect rect{edge(v.TopLeftX, width), edge(v.TopLeftY, height), edge(v.TopLeftX + v.Width, width),
                      edge(v.TopLeftY + v.Height, height)};
  // Native clears ignore the viewport and fill the whole view, so they are used only when the
  // rectangle reaches every edge and, for depth or stencil, the depth target has that same size.
  const bool whole = rect.left == 0 && rect.top == 0 && uint32_t(rect.right) == width &&
                     uint32_t(rect.bottom) == height &&
                     (!(flags & 6) || (depth_width == width && depth_height == height));
  if (whole) {
    if (flags & 1) {
      float rgba[4];
      colour_floats(colour, rgba);
      c->ClearRenderTargetView(target, rgba);
    }
    if (flags & 6) {
      const UINT native = ((flags & 2) ? D3D11_CLEAR_DEPTH : 0) | ((flags & 4) ? D3D11_CLEAR_STENCIL : 0);
      c->ClearDepthStencilView(depth_view, native, depth, uint8_t(stencil & 0xFF));
    }
  } else if (rect.right > rect.left && rect.bottom > rect.top) {
    pilot_gfx_clear_pass(flags, colour, stencil, &rect, depth);
  }
  pilot_native_epoch_flush_if_pending();
  if (pilot_native_planes_on() && pilot_native_plan_enhanced() && rect.right > rect.left && rect.bottom > rect.top)
    pilot_gfx_clear_plane(target, depth_view, flags, colour, stencil, &rect, depth);
  stamp_cleared_targets(flags);
  return S_OK;
}

// The next clear pass builds the objects again, because the emptied record has no vertex shader.
void pilot_gfx_clear_release() { g_clear = {}; }

}  // extern "C"
