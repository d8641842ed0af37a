// Points larger than one pixel, point sprites and distance-scaled points:
// the host rasterizes point lists as single pixels, so a geometry stage
// turns each point into a screen-aligned quad with the console's size rules.
#include <cstdio>
#include <cstring>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/point_raster.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/vertex_formats.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Draws the points of a point list as quads: a geometry shader grows a point into a four-vertex
// strip, and a begin/end pair brackets the draw that uses it. Begin creates its objects on first
// use, uploads the point parameters when they change, then installs a rasterizer without culling,
// the constants and the shader; end puts the earlier rasterizer back. Both work on g_points, which
// has room for one saved state, so a begin that installed something needs its end before the next
// begin. A point whose centre lies outside the clip volume yields no quad.
const char kPointSource[] = R"(
cbuffer PointRaster : register(b0) {
  float4 shape;        // 1 / scene width, 1 / scene height, scene height, scale flag
  float4 size;         // size, minimum, maximum, sprite flag
  float4 attenuation;  // A, B, C, 0
};
)" PILOT_STAGE_VERTEX_HLSL R"(
[maxvertexcount(4)]
void main(point stage_vertex input[1], inout TriangleStream<stage_vertex> stream) {
  stage_vertex v = input[0];
  float4 p = v.pos;
  if (!(p.w > 0.0 && abs(p.x) <= p.w && abs(p.y) <= p.w && p.z >= 0.0 && p.z <= p.w)) return;
  float s = size.x;
  if (shape.w != 0.0) {
    float d = length(v.viewpos.xyz);
    s = s * shape.z / sqrt(attenuation.x + attenuation.y * d + attenuation.z * d * d);
  }
  s = max(1.0, clamp(s, size.y, size.z));
  float2 delta = s * shape.xy * p.w;
  const float2 corners[4] = {float2(-1.0, 1.0), float2(1.0, 1.0), float2(-1.0, -1.0), float2(1.0, -1.0)};
  const float2 uv[4] = {float2(0.0, 0.0), float2(1.0, 0.0), float2(0.0, 1.0), float2(1.0, 1.0)};
  for (int i = 0; i < 4; ++i) {
    stage_vertex o = v;
    o.pos.xy = p.xy + corners[i] * delta;
    if (size.w != 0.0) o.tex3 = float4(uv[i], 1.0, 1.0);
    stream.Append(o);
  }
}
)";

struct point_raster {
  rhi_owned<rhi_shader> shader;
  rhi_owned<rhi_buffer> constants;
  // The block last sent to the constant buffer; begin compares bytes against it to skip an upload
  // that would change nothing.
  float uploaded[12];
  rhi_owned<rhi_rasterizer_state> rasterizer;
  D3D11_RASTERIZER_DESC rasterizer_desc;
  ID3D11RasterizerState* saved;
  // Tells end whether there is a state to put back. The pointer alone cannot, because a null saved
  // state is valid and means the default rasterizer.
  int saved_valid;
  uint64_t uploads;
};
[[clang::no_destroy]] point_raster g_points{};

// The description of the bound rasterizer state (the defaults when none is bound).
D3D11_RASTERIZER_DESC bound_rasterizer(ID3D11RasterizerState* state) {
  D3D11_RASTERIZER_DESC d{};
  if (state) {
    state->GetDesc(&d);
  } else {
    // These are the defaults that are not zero; the remaining fields keep the zeros set above.
    d.FillMode = D3D11_FILL_SOLID;
    d.CullMode = D3D11_CULL_BACK;
    d.DepthClipEnable = TRUE;
  }
  return d;
}

}  // namespace

extern "C" {

HRESULT pilot_gfx_point_raster_begin() {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  const pilot_gfx_point_params* params = pilot_gfx_point_params_current();
  // Without the point path nothing is installed and saved_valid is not set, so the matching end
  // has nothing to undo.
  if (!params->point_path) return S_OK;
  const uint32_t width = d3d8_scene_width(), height = d3d8_scene_height();
  if (!width || !height) return E_INVALIDARG;
  if (!g_points.shader) {
    const rhi_shader_source source{
        kPointSource, sizeof kPointSource - 1, "plov-point-raster", nullptr, "main", "gs_5_0", 0};
    char errors[1024];
    errors[0] = 0;
    g_points.shader.reset(rhi_create_shader(RHI_STAGE_GEOMETRY, &source, errors, sizeof errors));
    if (!g_points.shader) {
      std::fprintf(stderr, "[POINT COMPILE] %s\n", errors[0] ? errors : "no diagnostic");
      return E_FAIL;
    }
  }
  // The shader moves each corner by size / scene width in clip space, scaled by w. Clip space is 2
  // wide, so size 8 in a 640-wide scene gives 0.0125 to either side, 0.025 across, which is 8
  // pixels. With scaling, size 1, height 480, A = B = 0, C = 1 and distance 10 give 480 / 10 = 48
  // pixels before the limits.
  const float block[12] = {1.0f / float(width), 1.0f / float(height),
                           float(height),       params->scaling && !params->pretransformed ? 1.0f : 0.0f,
                           params->size,        params->minimum,
                           params->maximum,     params->sprites ? 1.0f : 0.0f,
                           params->scale_a,     params->scale_b,
                           params->scale_c,     0.0f};
  if (!g_points.constants) {
    const rhi_buffer_description d{sizeof block, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0};
    g_points.constants.reset(rhi_create_buffer(&d, nullptr));
    if (!g_points.constants) return E_OUTOFMEMORY;
    // A real block starts with reciprocals of nonzero sizes, so it cannot equal these zeros and a
    // new buffer gets its first upload.
    std::memset(g_points.uploaded, 0, sizeof g_points.uploaded);
  }
  if (std::memcmp(block, g_points.uploaded, sizeof block) != 0) {
    pilot_native_cb_version_prepare(g_points.constants);
    c->UpdateSubresource(d3d11_buffer_resource(g_points.constants), 0, nullptr, block, 0, 0);
    std::memcpy(g_points.uploaded, block, sizeof block);
    ++g_points.uploads;
  }
  // The bound state is both the base of the point state and what the end puts back.
  ID3D11RasterizerState* bound = nullptr;
  c->RSGetState(&bound);
  D3D11_RASTERIZER_DESC wanted = bound_rasterizer(bound);
  // Depth bias, scissor and the other settings carry over from the bound state; a change in one of
  // them makes the comparison below fail and builds a new state.
  wanted.FillMode = D3D11_FILL_SOLID;
  wanted.CullMode = D3D11_CULL_NONE;
  if (!g_points.rasterizer || std::memcmp(&wanted, &g_points.rasterizer_desc, sizeof wanted) != 0) {
    rhi_rasterizer_state* fresh = rhi_create_rasterizer_state(&wanted);
    if (!fresh) {
      // RSGetState added a reference, which has to be dropped here because end will not see this
      // pointer.
      if (bound) bound->Release();
      return E_OUTOFMEMORY;
    }
    g_points.rasterizer.reset(fresh);
    g_points.rasterizer_desc = wanted;
  }
  // The reference from RSGetState passes to g_points, and end releases it. The steps that can fail
  // come before this, so a failed begin leaves the bound rasterizer and geometry stage as they
  // were.
  g_points.saved = bound;
  g_points.saved_valid = 1;
  rhi_set_rasterizer_state(g_points.rasterizer);
  ID3D11Buffer* cb = d3d11_buffer_resource(g_points.constants);
  pilot_native_ctx_GSSetConstantBuffers(c, 0, 1, &cb);
  rhi_set_shader(RHI_STAGE_GEOMETRY, g_points.shader);
  return S_OK;
}

void pilot_gfx_point_raster_end() {
  if (!g_points.saved_valid) return;
  pilot_native_ctx_RSSetState(d3d8_GetD3D11ImmediateContext(), g_points.saved);
  if (g_points.saved) g_points.saved->Release();
  g_points.saved = nullptr;
  g_points.saved_valid = 0;
}

uint64_t pilot_gfx_point_raster_uploads() { return g_points.uploads; }

void pilot_gfx_point_raster_release() {
  // This has to run before the reset, which would overwrite the raw saved pointer without
  // releasing it.
  pilot_gfx_point_raster_end();
  g_points = {};  // the shader, the constants, then the rasterizer
}

}  // extern "C"
