// The fixed-function vertex shader with its steering integers (flags, texture
// coordinate sets and generation, texture transforms, the number of lights)
// made specialization constants by the Direct3D 11 layer: for each set of
// values the demo title draws with, and for lit, generated, transformed and
// fogged sets besides, every output the stage writes comes out of the
// pipeline specialised for the values bit for bit as out of the
// unspecialised one, on lavapipe.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "context.h"
#include "fixed_function.h"
#include "rig.h"

namespace {

using rig::Com;

// Writes what the vertex stage gives each pixel, all of it, to six float targets.
const char kOutputs[] = R"(
struct VS_OUT {
    float4 pos : SV_POSITION;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 tex0 : TEXCOORD0;
    float4 tex1 : TEXCOORD1;
    float4 tex2 : TEXCOORD2;
    float4 tex3 : TEXCOORD3;
    float fog : TEXCOORD4;
    float4 viewpos : TEXCOORD5;
};
struct PS_OUT {
    float4 c0 : SV_Target0;
    float4 c1 : SV_Target1;
    float4 c2 : SV_Target2;
    float4 c3 : SV_Target3;
    float4 c4 : SV_Target4;
    float4 c5 : SV_Target5;
};
PS_OUT main(VS_OUT i) {
    PS_OUT o;
    o.c0 = i.diffuse;
    o.c1 = i.specular;
    o.c2 = i.tex0;
    o.c3 = i.tex1;
    o.c4 = float4(i.tex2.xy, i.tex3.xy);
    o.c5 = float4(i.fog, i.viewpos.xyz);
    return o;
}
)";

constexpr UINT kSide = 4;  // each case draws a square of this many pixels a side
constexpr UINT kTargets = 6;

struct Vertex {
  float pos[4], normal[3], diffuse[4], specular[4], tex[4][4];
};

// The steering integers of one draw, and what else shapes its outputs.
struct Case {
  const char* name;
  uint32_t flags;
  uint32_t tex_coord_index[4];
  uint32_t texture_transform_flags[4];
  uint32_t num_lights;
  float fog_mode;
};

void identity(float m[16]) {
  std::memset(m, 0, 64);
  m[0] = m[5] = m[10] = m[15] = 1;
}

d3d8_ffp_transform_block transform_for(const Case& c) {
  d3d8_ffp_transform_block t{};
  identity(t.world_view_proj);
  identity(t.world);
  identity(t.world_inv_transpose);
  identity(t.world_view);
  identity(t.world_view_inv_transpose);
  // A slight turn and scale, so that transformed positions and normals differ from the inputs.
  t.world_view_proj[0] = 0.9f;
  t.world_view_proj[1] = 0.1f;
  t.world_view[14] = 2.0f;
  t.world_inv_transpose[4] = 0.2f;
  for (int s = 0; s < 4; ++s) {
    identity(t.tex_mat[s]);
    t.tex_mat[s][0] = 0.5f + 0.25f * float(s);
    t.tex_mat[s][12] = 0.125f;
  }
  t.screen_size[0] = t.screen_size[1] = float(kSide);
  t.flags = c.flags;
  t.eye_pos[2] = -3;
  t.fog_params[0] = 0.5f;
  t.fog_params[1] = 4.0f;
  t.fog_params[2] = 0.3f;
  t.fog_params[3] = c.fog_mode;
  std::memcpy(t.tex_coord_index, c.tex_coord_index, sizeof c.tex_coord_index);
  std::memcpy(t.texture_transform_flags, c.texture_transform_flags, sizeof c.texture_transform_flags);
  // Window coordinates to the viewport's square.
  const float scale[4] = {2.0f / kSide, -2.0f / kSide, 1, 0.25f}, offset[4] = {-1, 1, 0, 0.25f};
  std::memcpy(t.native_position_scale, scale, sizeof scale);
  std::memcpy(t.native_position_offset, offset, sizeof offset);
  return t;
}

d3d8_ffp_lighting_block lighting_for(const Case& c) {
  d3d8_ffp_lighting_block l{};
  const float global[4] = {0.1f, 0.1f, 0.2f, 1}, diffuse[4] = {0.8f, 0.7f, 0.6f, 0.9f},
              ambient[4] = {0.3f, 0.3f, 0.3f, 1};
  const float specular[4] = {0.5f, 0.5f, 0.5f, 1}, emissive[4] = {0.05f, 0, 0, 0};
  std::memcpy(l.global_ambient, global, 16);
  std::memcpy(l.mat_diffuse, diffuse, 16);
  std::memcpy(l.mat_ambient, ambient, 16);
  std::memcpy(l.mat_specular, specular, 16);
  std::memcpy(l.mat_emissive, emissive, 16);
  l.mat_power = 8;
  l.num_lights = c.num_lights;
  for (uint32_t k = 0; k < 8; ++k) {
    d3d8_ffp_light_block& light = l.lights[k];
    const float type = float(1 + k % 3);  // point, spot, directional
    const float pos[4] = {0.5f * float(k), 1, -2, type}, dir[4] = {0, -0.3f, 1, 10};
    const float d[4] = {0.6f, 0.5f, 0.4f + 0.1f * float(k), 1}, a[4] = {0.1f, 0.1f, 0.1f, 1};
    const float s[4] = {0.9f, 0.9f, 0.9f, 1}, atten[4] = {1, 0.1f, 0.01f, 2}, spot[4] = {0.95f, 0.5f, 0, 0};
    std::memcpy(light.pos_type, pos, 16);
    std::memcpy(light.dir_range, dir, 16);
    std::memcpy(light.diffuse, d, 16);
    std::memcpy(light.ambient, a, 16);
    std::memcpy(light.specular, s, 16);
    std::memcpy(light.atten, atten, 16);
    std::memcpy(light.spot, spot, 16);
  }
  return l;
}

// A triangle covering the square: in window coordinates for the pretransformed cases, else in clip space.
void vertices_for(const Case& c, Vertex out[3]) {
  const bool window = c.flags & 1;
  const float corner[3][2] = {{-1, 1}, {3, 1}, {-1, -3}};
  for (int v = 0; v < 3; ++v) {
    Vertex& x = out[v];
    std::memset(&x, 0, sizeof x);
    x.pos[0] = window ? (corner[v][0] + 1) * 0.5f * kSide : corner[v][0];
    x.pos[1] = window ? (1 - corner[v][1]) * 0.5f * kSide : corner[v][1];
    x.pos[2] = 0.25f + 0.125f * float(v);
    x.pos[3] = 1;
    const float n[3] = {0.3f * float(v), 0.5f, -0.8f};
    std::memcpy(x.normal, n, sizeof n);
    for (int j = 0; j < 4; ++j) {
      x.diffuse[j] = 0.2f + 0.2f * float((v + j) % 4);
      x.specular[j] = 0.1f * float(v + j);
      for (int s = 0; s < 4; ++s) x.tex[s][j] = 0.1f * float(s + 1) + 0.05f * float(v * 4 + j);
    }
  }
}

// Draws every case into its own square of the targets, twice, with the layer's
// variant cache as `per_state` allows (0: the unspecialised pipelines only);
// returns the targets' texels, and in *variants the variants made.
std::vector<std::vector<uint8_t>> draw_cases(const std::vector<Case>& cases, size_t per_state, size_t* variants) {
  rig::Device d;
  auto* layer = static_cast<plov::d3d11::Context*>(d.ctx.get());
  auto& pipelines = const_cast<plov::d3d11::PipelineCache&>(layer->pipelines());
  pipelines.set_variant_limits(per_state, plov::d3d11::PipelineCache::kDefaultStaleAfter);
  auto vs_code = rig::compile(d3d8_ffp_vertex_source(), "main", "vs_5_0");
  auto ps_code = rig::compile(kOutputs, "main", "ps_5_0");
  if (!vs_code || !ps_code) return {};
  Com<ID3D11VertexShader> vs;
  Com<ID3D11PixelShader> ps;
  EXPECT_EQ(d.device->CreateVertexShader(vs_code->GetBufferPointer(), vs_code->GetBufferSize(), nullptr, vs.put()),
            S_OK);
  EXPECT_EQ(d.device->CreatePixelShader(ps_code->GetBufferPointer(), ps_code->GetBufferSize(), nullptr, ps.put()),
            S_OK);
  const D3D11_INPUT_ELEMENT_DESC el[8] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 44, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 60, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 1, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 76, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 2, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 92, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 3, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 108, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  static_assert(sizeof(Vertex) == 124);
  Com<ID3D11InputLayout> layout;
  EXPECT_EQ(d.device->CreateInputLayout(el, 8, vs_code->GetBufferPointer(), vs_code->GetBufferSize(), layout.put()),
            S_OK);
  D3D11_BUFFER_DESC vd{3 * sizeof(Vertex), D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  D3D11_BUFFER_DESC td{
      sizeof(d3d8_ffp_transform_block), D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  D3D11_BUFFER_DESC ld{
      sizeof(d3d8_ffp_lighting_block), D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  Com<ID3D11Buffer> vb, transform, lighting;
  EXPECT_EQ(d.device->CreateBuffer(&vd, nullptr, vb.put()), S_OK);
  EXPECT_EQ(d.device->CreateBuffer(&td, nullptr, transform.put()), S_OK);
  EXPECT_EQ(d.device->CreateBuffer(&ld, nullptr, lighting.put()), S_OK);
  const UINT width = kSide * UINT(cases.size());
  Com<ID3D11Texture2D> targets[kTargets];
  Com<ID3D11RenderTargetView> views[kTargets];
  ID3D11RenderTargetView* bound[kTargets];
  for (UINT t = 0; t < kTargets; ++t) {
    targets[t] = d.texture(width, kSide, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET);
    EXPECT_EQ(d.device->CreateRenderTargetView(targets[t].get(), nullptr, views[t].put()), S_OK);
    if (!views[t]) return {};
    const float clear[4] = {-7, -7, -7, -7};  // what no output is
    d.ctx->ClearRenderTargetView(views[t].get(), clear);
    bound[t] = views[t].get();
  }
  if (!vs || !ps || !layout || !vb || !transform || !lighting) return {};
  d.ctx->OMSetRenderTargets(kTargets, bound, nullptr);
  UINT stride = sizeof(Vertex), offset = 0;
  ID3D11Buffer* vbp = vb.get();
  d.ctx->IASetVertexBuffers(0, 1, &vbp, &stride, &offset);
  d.ctx->IASetInputLayout(layout.get());
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.ctx->VSSetShader(vs.get(), nullptr, 0);
  d.ctx->PSSetShader(ps.get(), nullptr, 0);
  ID3D11Buffer* blocks[2] = {transform.get(), lighting.get()};
  d.ctx->VSSetConstantBuffers(0, 2, blocks);
  auto write = [&](ID3D11Buffer* b, const void* data, size_t size) {
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(d.ctx->Map(b, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    if (m.pData) std::memcpy(m.pData, data, size);
    d.ctx->Unmap(b, 0);
  };
  // Twice over: values first seen wait for a second draw to get a variant,
  // so that the second round draws every case through its own.
  for (size_t k = 0; k < 2 * cases.size(); ++k) {
    const size_t i = k % cases.size();
    const Case& c = cases[i];
    Vertex v[3];
    vertices_for(c, v);
    const d3d8_ffp_transform_block t = transform_for(c);
    const d3d8_ffp_lighting_block l = lighting_for(c);
    write(vb.get(), v, sizeof v);
    write(transform.get(), &t, sizeof t);
    write(lighting.get(), &l, sizeof l);
    const D3D11_VIEWPORT vp{float(kSide * i), 0, float(kSide), float(kSide), 0, 1};
    d.ctx->RSSetViewports(1, &vp);
    d.ctx->Draw(3, 0);
  }
  std::vector<std::vector<uint8_t>> out;
  for (UINT t = 0; t < kTargets; ++t) out.push_back(d.read(targets[t].get(), 16));
  *variants = pipelines.variant_count();
  d.ctx->ClearState();
  return out;
}

TEST(FixedVertexSteering, SpecialisedStageWritesWhatTheUnspecialisedOneDoes) {
  const std::vector<Case> cases = {
      // The demo's: pretransformed, snapped to the native raster, a diffuse
      // colour, with and without lighting asked for, with one texture set or none.
      {"demo 0x23", 0x23, {0, 1, 2, 3}, {}, 0, 0},
      {"demo 0x33", 0x33, {0, 1, 2, 3}, {}, 0, 0},
      {"demo 0x123", 0x123, {0, 1, 2, 3}, {}, 0, 0},
      {"demo 0x133", 0x133, {0, 1, 2, 3}, {}, 0, 0},
      // Pretransformed by the screen size, with specular.
      {"screen-space", 0x07, {0, 1, 2, 3}, {}, 0, 0},
      // Transformed: unlit, lit by one and by three lights, and by all eight
      // with a specular colour; texture coordinates generated in each mode,
      // from other sets, transformed; each fog mode.
      {"unlit", 0x02, {0, 1, 2, 3}, {}, 0, 0},
      {"one light", 0x1a, {0, 1, 2, 3}, {}, 1, 0},
      {"three lights, fog 1", 0x1e, {1, 0, 3, 2}, {}, 3, 1},
      {"eight lights, fog 2", 0x1e, {0, 1, 2, 3}, {2, 0, 3, 0}, 8, 2},
      {"generated coordinates, fog 3", 0x0a, {1u << 16, 2u << 16 | 1, 3u << 16 | 2, 4u << 16 | 3}, {}, 0, 3},
      {"generated and transformed", 0x0a, {3u << 16, 0, 1u << 16 | 2, 2}, {2, 3, 4, 2}, 2, 0},
      {"native raster, transformed", 0x3a, {0, 1, 2, 3}, {2, 0, 0, 0}, 2, 0},
  };
  size_t unspecialised_variants = 0, variants = 0;
  const std::vector<std::vector<uint8_t>> unspecialised = draw_cases(cases, 0, &unspecialised_variants);
  const std::vector<std::vector<uint8_t>> specialised =
      draw_cases(cases, plov::d3d11::PipelineCache::kDefaultVariantsPerState, &variants);
  ASSERT_EQ(unspecialised.size(), kTargets);
  ASSERT_EQ(specialised.size(), kTargets);
  EXPECT_EQ(unspecialised_variants, 0u);
  EXPECT_EQ(variants, cases.size()) << "a variant for each value set";
  for (UINT t = 0; t < kTargets; ++t)
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      bool covered = false, same = true;
      for (UINT y = 0; y < kSide; ++y) {
        const size_t at = (size_t(y) * kSide * cases.size() + kSide * i) * 16;
        const uint8_t* a = unspecialised[t].data() + at;
        const uint8_t* b = specialised[t].data() + at;
        same = same && std::memcmp(a, b, kSide * 16) == 0;
        float first;
        std::memcpy(&first, a, 4);
        covered = covered || first != -7.0f;
      }
      EXPECT_TRUE(covered) << "target " << t << ": the draw covers its square";
      EXPECT_TRUE(same) << "target " << t;
    }
}

}  // namespace
