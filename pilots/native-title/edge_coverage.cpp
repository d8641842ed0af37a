// Edge antialiasing: an edge-covered draw is rendered into a 4x multisampled
// copy of its colour target (filled first with the target's image) and
// resolved back into the target afterwards.
#include <cstdio>
#include <cstring>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/edge_coverage.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Vertex ids 0, 1 and 2 give x,y of 0,0 then 2,0 then 0,2, so the clip positions are (-1,1), (3,1)
// and (-1,-3): one oversized triangle that covers the whole viewport without a vertex buffer. The
// pixel stage loads the texel at its own pixel position, so the source must have the same size as
// the target. Register t9 has to match the slot bound in the fill pass.
const char kCopySource[] = R"(
Texture2D<float4> source_image : register(t9);
float4 vertex(uint id : SV_VertexID) : SV_Position {
  float x = float((id * 2) & 2);
  float y = float(id & 2);
  return float4(x * 2.0 - 1.0, 1.0 - y * 2.0, 0.0, 1.0);
}
float4 pixel(float4 position : SV_Position) : SV_Target0 {
  return source_image.Load(int3(int2(position.xy), 0));
}
)";

struct edge_coverage {
  int on = 0;
  int printed = 0;
  // Released in this order when the record is emptied.
  rhi_owned<rhi_shader> vertex;
  rhi_owned<rhi_shader> pixel;
  rhi_owned<rhi_depth_stencil_state> depth;
  rhi_owned<rhi_rasterizer_state> rasterizer;
  // The target shape the textures were made for.
  uint32_t width = 0, height = 0, format = 0;
  rhi_owned<rhi_texture> copy;
  rhi_owned<rhi_view> copy_view;
  rhi_owned<rhi_texture> multi;
  rhi_owned<rhi_view> multi_view;
  // Counts texture pairs made, and survives both release functions.
  uint64_t creations = 0;
  // Held between the set-up and the resolve.
  ID3D11RenderTargetView* title_target = nullptr;
  ID3D11Texture2D* title_texture = nullptr;
  ID3D11RasterizerState* title_rasterizer = nullptr;
  ID3D11RasterizerState* multisample = nullptr;
  // Set only once a set-up has fully succeeded; it gates the resolve.
  int active = 0;
};
[[clang::no_destroy]] edge_coverage g_edge;

// Stage 0 is the vertex stage and 1 the pixel stage. The source length leaves out the terminating
// zero, and null is returned after the diagnostic is printed.
rhi_shader* compile(uint32_t stage, const char* entry, const char* target) {
  const rhi_shader_source source{kCopySource, sizeof kCopySource - 1, "native-edge-copy", nullptr, entry, target, 0};
  char errors[1024];
  errors[0] = 0;
  rhi_shader* s = rhi_create_shader(stage, &source, errors, sizeof errors);
  if (!s) std::fprintf(stderr, "[EDGE COVERAGE] %s\n", errors[0] ? errors : "no diagnostic");
  return s;
}

HRESULT make_pipeline() {
  // The vertex shader stands for the whole set. That holds because a partial failure below drops
  // all four objects, so the next draw starts again from nothing.
  if (g_edge.vertex) return S_OK;
  g_edge.vertex.reset(compile(0, "vertex", "vs_4_0"));
  g_edge.pixel.reset(compile(1, "pixel", "ps_4_0"));
  g_edge.depth.reset(pilot_native_pass_no_depth());
  g_edge.rasterizer.reset(pilot_native_pass_rasterizer(1));
  if (g_edge.vertex && g_edge.pixel && g_edge.depth && g_edge.rasterizer) return S_OK;
  g_edge.vertex.reset();
  g_edge.pixel.reset();
  g_edge.depth.reset();
  g_edge.rasterizer.reset();
  return E_FAIL;
}

HRESULT make_textures(uint32_t width, uint32_t height, uint32_t format) {
  // The pair is reused only for an exact match of size and format; a smaller target also gets new
  // textures, since the copy and the resolve work on whole images.
  if (g_edge.multi && g_edge.width == width && g_edge.height == height && g_edge.format == format) return S_OK;
  // Asked before the release, so an unsupported format leaves the existing pair in place.
  if (!rhi_msaa_supported(format, 4)) return E_NOTIMPL;
  pilot_gfx_edge_coverage_release();
  const rhi_texture_description c = rhi_texture_2d(width, height, format, D3D11_BIND_SHADER_RESOURCE);
  const rhi_texture_description m{.type = RHI_TEXTURE_2D,
                                  .width = width,
                                  .height = height,
                                  .depth_or_array = 1,
                                  .mip_levels = 1,
                                  .format = format,
                                  .sample_count = 4,
                                  .sample_quality = 0,
                                  .usage = 0,
                                  .bind_flags = D3D11_BIND_RENDER_TARGET,
                                  .cpu_access = 0,
                                  .cube = 0};
  const rhi_view_description cv{format, RHI_DIM_2D, 0, 1, 0, 1};
  const rhi_view_description mv{format, RHI_DIM_2D_MS, 0, 1, 0, 1};
  g_edge.copy.reset(rhi_create_texture(&c, nullptr));
  g_edge.copy_view.reset(g_edge.copy ? rhi_create_view(g_edge.copy, RHI_VIEW_SHADER_RESOURCE, &cv) : nullptr);
  g_edge.multi.reset(rhi_create_texture(&m, nullptr));
  g_edge.multi_view.reset(g_edge.multi ? rhi_create_view(g_edge.multi, RHI_VIEW_RENDER_TARGET, &mv) : nullptr);
  // Testing the views is enough: a view is only attempted when its texture exists.
  if (!g_edge.copy_view || !g_edge.multi_view) {
    pilot_gfx_edge_coverage_release();
    return E_OUTOFMEMORY;
  }
  // The shape is recorded last, so after a failure it stays zero and no half-made pair can match a
  // later request.
  g_edge.width = width;
  g_edge.height = height;
  g_edge.format = format;
  ++g_edge.creations;
  return S_OK;
}

// Gives back the references taken by the set-up. The pointers are cleared, so calling it again, or
// with nothing held, does nothing.
void drop_held() {
  if (g_edge.title_target) g_edge.title_target->Release();
  if (g_edge.title_texture) g_edge.title_texture->Release();
  if (g_edge.title_rasterizer) g_edge.title_rasterizer->Release();
  if (g_edge.multisample) g_edge.multisample->Release();
  g_edge.title_target = nullptr;
  g_edge.title_texture = nullptr;
  g_edge.title_rasterizer = nullptr;
  g_edge.multisample = nullptr;
  g_edge.active = 0;
}

}  // namespace

extern "C" {

void pilot_gfx_set_edge_coverage(int on) { g_edge.on = on ? 1 : 0; }
int pilot_gfx_edge_coverage_on() { return g_edge.on; }

// On S_OK the 4x target is bound and the references are held until the resolve, which must follow
// the draw. Every failure returns before the first change to the context, so the caller's bindings
// are still as they were.
HRESULT pilot_gfx_edge_coverage_begin() {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  ID3D11RenderTargetView* target = nullptr;
  ID3D11DepthStencilView* depth = nullptr;
  c->OMGetRenderTargets(1, &target, &depth);
  // OMGetRenderTargets adds a reference to what it returns, so each early exit has to release both
  // views.
  const auto refuse = [&](HRESULT hr) {
    if (target) target->Release();
    if (depth) depth->Release();
    return hr;
  };
  // A bound depth view is refused because it would need the same sample count as the 4x colour
  // target.
  if (depth || !target) return refuse(E_NOTIMPL);
  D3D11_RENDER_TARGET_VIEW_DESC vd{};
  target->GetDesc(&vd);
  ID3D11Resource* resource = nullptr;
  target->GetResource(&resource);
  D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
  resource->GetType(&dimension);
  if (dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D || vd.ViewDimension != D3D11_RTV_DIMENSION_TEXTURE2D ||
      vd.Texture2D.MipSlice != 0) {
    resource->Release();
    return refuse(E_NOTIMPL);
  }
  auto* texture = static_cast<ID3D11Texture2D*>(resource);
  D3D11_TEXTURE2D_DESC td{};
  texture->GetDesc(&td);
  // CopyResource and ResolveSubresource work here on a single-sampled texture with one
  // subresource, so mip chains, arrays and multisampled targets are refused.
  if (td.MipLevels != 1 || td.ArraySize != 1 || td.SampleDesc.Count != 1 ||
      (td.Format != DXGI_FORMAT_R8G8B8A8_UNORM && td.Format != DXGI_FORMAT_B8G8R8A8_UNORM)) {
    texture->Release();
    return refuse(E_NOTIMPL);
  }
  HRESULT hr = make_pipeline();
  if (hr == S_OK) hr = make_textures(td.Width, td.Height, td.Format);
  if (hr != S_OK) {
    texture->Release();
    return refuse(hr);
  }
  // The multisample variant of the title's rasterizer.
  ID3D11RasterizerState* title_rasterizer = nullptr;
  c->RSGetState(&title_rasterizer);
  D3D11_RASTERIZER_DESC rd{};
  // A null state means the D3D11 defaults, which are spelled out here so that only the multisample
  // flag differs from what was bound.
  if (title_rasterizer) {
    title_rasterizer->GetDesc(&rd);
  } else {
    rd.FillMode = D3D11_FILL_SOLID;
    rd.CullMode = D3D11_CULL_BACK;
    rd.DepthClipEnable = TRUE;
  }
  rd.MultisampleEnable = TRUE;
  ID3D11RasterizerState* multisample = nullptr;
  hr = d3d8_GetD3D11Device()->CreateRasterizerState(&rd, &multisample);
  if (FAILED(hr)) {
    if (title_rasterizer) title_rasterizer->Release();
    texture->Release();
    return refuse(hr);
  }

  // Fill the 4x target with the target's image: what the copy pass binds is
  // saved and bound again afterwards.
  pilot_native_pass_state saved;
  pilot_native_pass_state_save(&saved);
  pilot_native_ctx_OMSetRenderTargets(c, 0, nullptr, nullptr);
  c->CopyResource(d3d11_texture_resource(g_edge.copy), texture);
  rhi_set_render_target(g_edge.multi_view, nullptr);
  const D3D11_VIEWPORT full{0, 0, float(td.Width), float(td.Height), 0, 1};
  rhi_set_viewport(1, &full);
  rhi_set_rasterizer_state(g_edge.rasterizer);
  rhi_set_depth_stencil_state(g_edge.depth, 0);
  // No blending and a full sample mask: the image replaces the old contents in all four samples of
  // each pixel.
  rhi_set_blend_state(nullptr, nullptr, 0xFFFFFFFFu);
  rhi_set_shader(0, g_edge.vertex);
  rhi_set_shader(1, g_edge.pixel);
  rhi_set_input_layout(nullptr);
  rhi_set_topology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  rhi_set_shader_resources(9, 1, g_edge.copy_view.array());
  rhi_draw(3, 0);

  // This binds the title's target again, so the 4x target and its rasterizer can only be set after
  // it.
  pilot_native_pass_state_restore(&saved);

  rhi_set_render_target(g_edge.multi_view, nullptr);
  pilot_native_ctx_RSSetState(c, multisample);
  // Ownership of the four references passes to the record; the depth view is null here and needs
  // no release.
  g_edge.title_target = target;
  g_edge.title_texture = texture;
  g_edge.title_rasterizer = title_rasterizer;
  g_edge.multisample = multisample;
  g_edge.active = 1;
  return S_OK;
}

void pilot_gfx_edge_coverage_resolve() {
  if (!g_edge.active) return;
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  pilot_native_ctx_OMSetRenderTargets(c, 0, nullptr, nullptr);
  pilot_native_epoch_flush_if_pending();
  // Averages the four samples. If the draw covers two samples with 1.0 over a background of 0.2,
  // the pixel becomes (1.0 + 1.0 + 0.2 + 0.2) / 4 = 0.6, while an untouched pixel has four equal
  // samples and keeps its colour.
  c->ResolveSubresource(g_edge.title_texture, 0, d3d11_texture_resource(g_edge.multi), 0, DXGI_FORMAT(g_edge.format));
  // The enhanced image missed the antialiased pixels.
  if (pilot_native_plane* p = pilot_native_plane_of(g_edge.title_texture)) {
    p->valid_mask &= ~1u;
    p->coherent = 0;
    pilot_native_enhanced_degraded = 1;
  }
  // Binding no depth view restores the earlier state exactly, since the set-up refuses a draw that
  // has one.
  pilot_native_ctx_OMSetRenderTargets(c, 1, &g_edge.title_target, nullptr);
  pilot_native_ctx_RSSetState(c, g_edge.title_rasterizer);
  if (!g_edge.printed) {
    g_edge.printed = 1;
    std::fprintf(stderr, "[EDGE COVERAGE] native=4x target=%ux%u format=%u\n", g_edge.width, g_edge.height,
                 g_edge.format);
  }
  // Comes last because the two binds above still use the held pointers.
  drop_held();
}

uint64_t pilot_gfx_edge_coverage_creations() { return g_edge.creations; }

// Drops only the size-dependent textures; the pipeline and any held references stay.
void pilot_gfx_edge_coverage_release() {
  g_edge.copy_view.reset();
  g_edge.copy.reset();
  g_edge.multi_view.reset();
  g_edge.multi.reset();
  g_edge.width = g_edge.height = g_edge.format = 0;
}

void pilot_gfx_edge_coverage_release_all() {
  drop_held();
  pilot_gfx_edge_coverage_release();
  // Emptying the record releases the pipeline in declaration order.
  const uint64_t creations = g_edge.creations;
  // Assigning an empty record also turns the edge setting off and lets the one-time message print
  // again. It would not release the raw held pointers, hence the call to drop them first.
  g_edge = {};
  g_edge.creations = creations;
}

}  // extern "C"
