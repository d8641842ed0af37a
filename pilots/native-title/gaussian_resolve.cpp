// The resolve of the console's four-sample Gaussian presentation type: the
// scene (drawn at twice the presentation size in both directions) filtered
// with a 3 x 3 (1 2 1) kernel one source texel apart, sampled bilinearly,
// into a target of the presentation size that presentation then shows. The
// objects live from device creation or reset to the next reset or close.
#include <cfloat>
#include <cstdio>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/gaussian_resolve.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Filters the scene into a texture owned here with one full-target triangle. Init builds the
// pipeline and the target for one presentation size, and each resolve reuses them. Both work on g,
// which is either complete or empty once init returns. A resolve borrows the title's immediate
// context, so it saves the bindings it overwrites and puts them back before returning.
constexpr uint32_t kGaussianType = 0x2222;

// Frame: source size, target size.
constexpr const char kGaussianSource[] = R"(
cbuffer Frame : register(b7) { float2 source_size; float2 target_size; };
Texture2D scene_image : register(t9);
SamplerState linear_clamp : register(s9);
float4 vertex(uint id : SV_VertexID) : SV_Position {
  float2 q = float2((float)((id << 1) & 2), (float)(id & 2));
  return float4(q.x * 2 - 1, 1 - q.y * 2, 0, 1);
}
float4 pixel(float4 position : SV_Position) : SV_Target {
  float2 uv = position.xy / target_size;
  float2 texel = 1.0 / source_size;
  float4 sum = 0;
  [unroll] for (int y = -1; y <= 1; ++y)
    [unroll] for (int x = -1; x <= 1; ++x)
      sum += scene_image.SampleLevel(linear_clamp, uv + float2(x, y) * texel, 0) * ((2 - abs(x)) * (2 - abs(y)));
  return sum / 16;
}
)";

// Released in declaration order (the views before their texture).
struct gaussian_objects {
  rhi_owned<rhi_view> target_view;
  rhi_owned<rhi_view> image_view;
  rhi_owned<rhi_texture> target;
  rhi_owned<rhi_shader> vertex;
  rhi_owned<rhi_shader> pixel;
  rhi_owned<rhi_buffer> constants;
  rhi_owned<rhi_blend_state> blend;
  rhi_owned<rhi_depth_stencil_state> depth;
  rhi_owned<rhi_rasterizer_state> raster;
  rhi_owned<rhi_sampler_state> sampler;
  uint32_t width = 0, height = 0;
};
// No destructor runs at process exit; only the release call, which init also makes, frees these
// objects.
[[clang::no_destroy]] gaussian_objects g;

}  // namespace

extern "C" {

// Assigning an empty value replaces the members in declaration order, which the struct relies on;
// plain destruction would run in reverse.
void pilot_gfx_guest_gaussian_release() { g = gaussian_objects{}; }

HRESULT pilot_gfx_guest_gaussian_init(uint32_t width, uint32_t height) {
  pilot_gfx_guest_gaussian_release();
  const rhi_texture_description d =
      rhi_texture_2d(width, height, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
  g.target.reset(rhi_create_texture(&d, nullptr));
  if (g.target) {
    g.target_view.reset(rhi_create_view(g.target, RHI_VIEW_RENDER_TARGET, nullptr));
    g.image_view.reset(rhi_create_view(g.target, RHI_VIEW_SHADER_RESOURCE, nullptr));
  }
  char messages[2048] = {};
  const rhi_shader_source vs{
      kGaussianSource, sizeof kGaussianSource - 1, "guest-gaussian-resolve", nullptr, "vertex", "vs_4_0", 1};
  const rhi_shader_source ps{
      kGaussianSource, sizeof kGaussianSource - 1, "guest-gaussian-resolve", nullptr, "pixel", "ps_4_0", 1};
  g.vertex.reset(rhi_create_shader(0, &vs, messages, sizeof messages));
  // Both compilations write to the same messages buffer, so the pixel shader is tried only when
  // the vertex shader left no error to print.
  if (g.vertex) g.pixel.reset(rhi_create_shader(1, &ps, messages, sizeof messages));
  // 16 bytes are the four floats of Frame; Direct3D 11 wants constant buffer sizes in multiples of
  // 16.
  const rhi_buffer_description cb{16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE};
  g.constants.reset(rhi_create_buffer(&cb, nullptr));
  g.blend.reset(pilot_native_pass_opaque_blend(D3D11_COLOR_WRITE_ENABLE_ALL));
  g.depth.reset(pilot_native_pass_no_depth());
  g.raster.reset(pilot_native_pass_rasterizer(0));
  g.sampler.reset(pilot_native_pass_linear_clamp());
  if (!g.target || !g.target_view || !g.image_view || !g.vertex || !g.pixel || !g.constants || !g.blend || !g.depth ||
      !g.raster || !g.sampler) {
    std::fprintf(stderr, "[GUEST GAUSSIAN] %s\n", messages);
    pilot_gfx_guest_gaussian_release();
    return E_FAIL;
  }
  g.width = width;
  g.height = height;
  return S_OK;
}

// The texture stays owned by g, so the pointer is good only until the next init or release.
rhi_texture* pilot_gfx_guest_gaussian_target() { return g.target; }

HRESULT pilot_gfx_guest_gaussian_resolve() {
  // The target stands for all the objects, since a failed init empties g.
  if (!g.target) return E_FAIL;
  uint32_t record[7];
  pilot_gfx_presentation_record(record);
  uint32_t source_width = record[0], source_height = record[1];
  // A 640 x 480 presentation of this type gives a 1280 x 960 source. The centre of target pixel 0
  // then falls on source coordinate 1.0, between two texels, so each bilinear sample averages a 2
  // x 2 block. The nine samples weigh 1, 2 or 4, which add up to the 16 the shader divides by.
  if (record[2] == kGaussianType) source_width *= 2, source_height *= 2;
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  pilot_native_pass_state saved;
  pilot_native_pass_state_save(&saved);
  // The scene may sit at a lower pixel slot; those slots are emptied for the
  // pass and bound again afterwards.
  ID3D11ShaderResourceView* stages[4] = {};
  // The getter adds a reference to each view it returns, so both ways out below must release them.
  c->PSGetShaderResources(0, 4, stages);
  auto* frame = static_cast<float*>(rhi_map_buffer(g.constants, D3D11_MAP_WRITE_DISCARD));
  if (!frame) {
    for (ID3D11ShaderResourceView* v : stages)
      if (v) v->Release();
    // The save already unbound the geometry stage, so even this early exit has to restore.
    pilot_native_pass_state_restore(&saved);
    return E_FAIL;
  }
  frame[0] = float(source_width);
  frame[1] = float(source_height);
  frame[2] = float(g.width);
  frame[3] = float(g.height);
  rhi_unmap_buffer(g.constants);
  ID3D11ShaderResourceView* none[4] = {};
  pilot_native_ctx_PSSetShaderResources(c, 0, 4, none);
  rhi_set_render_target(g.target_view, nullptr);
  const D3D11_VIEWPORT viewport{0, 0, float(g.width), float(g.height), 0, 1};
  rhi_set_viewport(1, &viewport);
  rhi_set_input_layout(nullptr);
  rhi_set_topology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  rhi_set_shader(0, g.vertex);
  rhi_set_shader(1, g.pixel);
  // Slot 7 here and slot 9 below match the shader's registers and are the slots the saved state
  // covers; any other slot would lose the title's binding.
  rhi_set_constant_buffers(1, 7, 1, g.constants.array());
  rhi_view* scene = d3d8_scene_resource_view();
  rhi_set_shader_resources(9, 1, &scene);
  rhi_set_samplers(9, 1, g.sampler.array());
  const float factor[4] = {1, 1, 1, 1};
  rhi_set_blend_state(g.blend, factor, 0xFFFFFFFFu);
  rhi_set_depth_stencil_state(g.depth, 0);
  rhi_set_rasterizer_state(g.raster);
  // Vertices 0, 1 and 2 land at (-1, 1), (3, 1) and (-1, -3), one triangle that covers the whole
  // target without a vertex buffer.
  rhi_draw(3, 0);
  rhi_view* empty = nullptr;
  // The restore may bind the scene as render target again, and Direct3D does not allow a resource
  // as input and output at once, so the slot is emptied first.
  rhi_set_shader_resources(9, 1, &empty);
  pilot_native_pass_state_restore(&saved);
  pilot_native_ctx_PSSetShaderResources(c, 0, 4, stages);
  for (ID3D11ShaderResourceView* v : stages)
    if (v) v->Release();
  return S_OK;
}

}  // extern "C"
