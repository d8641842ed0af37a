// What every internal pass of the backend shares: the save and restore of
// the immediate-context state a pass overwrites (targets and viewports,
// shaders, input layout and topology, pixel constant slot 7, pixel images 9
// and 10, pixel sampler 9, blend, depth-stencil and rasterizer states), and
// the flat-colour geometry stage of flat-shaded draws. Restoring goes through
// the context mirror's wrappers so the mirror keeps knowing what is bound.
#include <cfloat>
#include <cstdio>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

constexpr uint32_t kPassConstantSlot = 7;
constexpr uint32_t kPassImageSlot = 9;
constexpr uint32_t kPassSamplerSlot = 9;

// The console primitive numbers the flat stage knows.
constexpr uint32_t kPointList = 1, kTriangleList = 5, kQuadList = 8;
constexpr uint32_t kShadeMode = 9, kFlat = 1;

// Every vertex of a primitive takes the colours of its provoking vertex (the first of a
// triangle, the last of a quad). A quad arrives as a line with adjacency
// and leaves as the strip 1, 2, 0, 3: triangles (0, 1, 2) and (0, 2, 3).
constexpr const char kFlatSource[] = R"(
)" PILOT_STAGE_VERTEX_HLSL R"(
[maxvertexcount(3)]
void triangle_main(triangle stage_vertex v[3], inout TriangleStream<stage_vertex> s) {
  for (int i = 0; i < 3; ++i) {
    stage_vertex o = v[i];
    o.diffuse = v[0].diffuse;
    o.specular = v[0].specular;
    s.Append(o);
  }
}
[maxvertexcount(4)]
void quad_main(lineadj stage_vertex v[4], inout TriangleStream<stage_vertex> s) {
  const uint order[4] = {1, 2, 0, 3};
  for (int i = 0; i < 4; ++i) {
    stage_vertex o = v[order[i]];
    o.diffuse = v[3].diffuse;
    o.specular = v[3].specular;
    s.Append(o);
  }
}
)";

struct flat_shaders {
  rhi_owned<rhi_shader> triangle;
  rhi_owned<rhi_shader> quad;
  uint32_t compiles;
};
[[clang::no_destroy]] flat_shaders g_flat{};

template <class T>
void drop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

extern "C" {

rhi_blend_state* pilot_native_pass_opaque_blend(uint32_t write_mask) {
  const rhi_blend_description b{.enable = 0,
                                .source = D3D11_BLEND_ONE,
                                .destination = D3D11_BLEND_ZERO,
                                .operation = D3D11_BLEND_OP_ADD,
                                .source_alpha = D3D11_BLEND_ONE,
                                .destination_alpha = D3D11_BLEND_ZERO,
                                .operation_alpha = D3D11_BLEND_OP_ADD,
                                .write_mask = write_mask,
                                .alpha_to_coverage = 0};
  return rhi_create_blend_state(&b);
}

rhi_rasterizer_state* pilot_native_pass_rasterizer(int multisample) {
  D3D11_RASTERIZER_DESC r{};
  r.FillMode = D3D11_FILL_SOLID;
  r.CullMode = D3D11_CULL_NONE;
  r.DepthClipEnable = TRUE;
  r.MultisampleEnable = multisample ? TRUE : FALSE;
  return rhi_create_rasterizer_state(&r);
}

rhi_depth_stencil_state* pilot_native_pass_no_depth() {
  D3D11_DEPTH_STENCIL_DESC d{};
  d.DepthEnable = FALSE;
  d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  d.DepthFunc = D3D11_COMPARISON_ALWAYS;
  d.StencilEnable = FALSE;
  return rhi_create_depth_stencil_state(&d);
}

rhi_sampler_state* pilot_native_pass_linear_clamp() {
  D3D11_SAMPLER_DESC d{};
  d.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  d.AddressU = d.AddressV = d.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  d.ComparisonFunc = D3D11_COMPARISON_NEVER;
  d.MaxLOD = FLT_MAX;
  return rhi_create_sampler_state(&d);
}

void pilot_native_pass_state_save(pilot_native_pass_state* s) {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  *s = pilot_native_pass_state{};
  rhi_get_viewport(&s->target);
  c->VSGetShader(&s->vertex_shader, nullptr, nullptr);
  c->PSGetShader(&s->pixel_shader, nullptr, nullptr);
  c->GSGetShader(&s->geometry_shader, nullptr, nullptr);
  pilot_native_ctx_GSSetShader(c, nullptr, nullptr, 0);
  c->IAGetInputLayout(&s->input_layout);
  D3D11_PRIMITIVE_TOPOLOGY topology{};
  c->IAGetPrimitiveTopology(&topology);
  s->topology = uint32_t(topology);
  c->PSGetConstantBuffers(kPassConstantSlot, 1, &s->pixel_constants);
  c->PSGetShaderResources(kPassImageSlot, 2, s->pixel_resources);
  c->PSGetSamplers(kPassSamplerSlot, 1, &s->pixel_sampler);
  UINT mask = 0;
  c->OMGetBlendState(&s->blend, s->blend_factor, &mask);
  s->sample_mask = mask;
  UINT reference = 0;
  c->OMGetDepthStencilState(&s->depth_stencil, &reference);
  s->stencil_ref = reference;
  c->RSGetState(&s->rasterizer);
}

void pilot_native_pass_state_restore(pilot_native_pass_state* s) {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  // The pass's own images go before the targets come back, so no image of
  // the pass is ever bound while it is an output again.
  ID3D11ShaderResourceView* none[2] = {nullptr, nullptr};
  pilot_native_ctx_PSSetShaderResources(c, kPassImageSlot, 2, none);
  // The renderer leaves the viewports alone for a record of none: a title
  // that had none bound gets none back.
  const bool no_viewports = s->target.viewport_count == 0;
  rhi_bind_target_and_viewport(&s->target);
  if (no_viewports) pilot_native_ctx_RSSetViewports(c, 0, nullptr);
  pilot_native_ctx_VSSetShader(c, s->vertex_shader, nullptr, 0);
  pilot_native_ctx_PSSetShader(c, s->pixel_shader, nullptr, 0);
  pilot_native_ctx_GSSetShader(c, s->geometry_shader, nullptr, 0);
  pilot_native_ctx_IASetInputLayout(c, s->input_layout);
  pilot_native_ctx_IASetPrimitiveTopology(c, D3D11_PRIMITIVE_TOPOLOGY(s->topology));
  // A versioned constant buffer may have moved to another version meanwhile.
  ID3D11Buffer* constants = s->pixel_constants ? pilot_native_cb_version_remap(s->pixel_constants) : nullptr;
  pilot_native_ctx_PSSetConstantBuffer(c, kPassConstantSlot, &constants);
  pilot_native_ctx_PSSetShaderResources(c, kPassImageSlot, 2, s->pixel_resources);
  pilot_native_ctx_PSSetSamplers(c, kPassSamplerSlot, 1, &s->pixel_sampler);
  pilot_native_ctx_OMSetBlendState(c, s->blend, s->blend_factor, s->sample_mask);
  pilot_native_ctx_OMSetDepthStencilState(c, s->depth_stencil, s->stencil_ref);
  pilot_native_ctx_RSSetState(c, s->rasterizer);
  drop(s->vertex_shader);
  drop(s->pixel_shader);
  drop(s->geometry_shader);
  drop(s->input_layout);
  drop(s->pixel_constants);
  drop(s->pixel_resources[0]);
  drop(s->pixel_resources[1]);
  drop(s->pixel_sampler);
  drop(s->blend);
  drop(s->depth_stencil);
  drop(s->rasterizer);
  *s = pilot_native_pass_state{};
}

HRESULT pilot_native_flat_color_shader_select(uint32_t primitive) {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  if (primitive == kPointList || d3d8_render_states()[kShadeMode] != kFlat) {
    pilot_native_ctx_GSSetShader(c, nullptr, nullptr, 0);
    return S_OK;
  }
  if (primitive < kTriangleList || primitive > kQuadList) return E_NOTIMPL;
  const bool quad = primitive == kQuadList;
  rhi_owned<rhi_shader>& variant = quad ? g_flat.quad : g_flat.triangle;
  if (!variant) {
    char errors[2048];
    const rhi_shader_source source{kFlatSource,
                                   sizeof kFlatSource - 1,
                                   "plov-flat-colors",
                                   nullptr,
                                   quad ? "quad_main" : "triangle_main",
                                   "gs_5_0",
                                   1};
    ++g_flat.compiles;
    variant.reset(rhi_create_shader(RHI_STAGE_GEOMETRY, &source, errors, sizeof errors));
    if (!variant) {
      // Nothing is cached: the next flat draw compiles again.
      std::fprintf(stderr, "[FLAT COMPILE] %s\n", errors[0] ? errors : "no diagnostic");
      return E_FAIL;
    }
  }
  pilot_native_ctx_GSSetShader(c, static_cast<ID3D11GeometryShader*>(variant->native), nullptr, 0);
  return S_OK;
}

void pilot_native_flat_color_release() {
  g_flat.triangle.reset();
  g_flat.quad.reset();
}

uint32_t pilot_native_flat_color_compiles() { return g_flat.compiles; }

}  // extern "C"
