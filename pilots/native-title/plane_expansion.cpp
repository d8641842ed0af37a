// The upload expansion: the native image of a colour target scaled into its
// render plane on the GPU, each plane pixel taking the native texel under its
// centre, so the enhanced image is valid from a plane's first frame and again
// after every upload into the target. One full-target triangle; the state the
// pass overwrites is saved with the other internal passes' record, together
// with every stage's images, the hull and domain shaders and the predication.
#include <cstdio>
#include <cstring>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

constexpr uint32_t kStages = 6;
constexpr uint32_t kSlots = D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT;  // 128

// Sizes: source (native) and target (enhanced), in texels.
constexpr const char kExpansionSource[] = R"(
cbuffer Sizes : register(b7) { uint2 source_size; uint2 target_size; };
Texture2D<float4> native_image : register(t9);
float4 vertex(uint id : SV_VertexID) : SV_Position {
  float2 q = float2((float)((id << 1) & 2), (float)(id & 2));
  return float4(q.x * 2 - 1, 1 - q.y * 2, 0, 1);
}
float4 pixel(float4 position : SV_Position) : SV_Target {
  uint2 p = uint2(position.xy);
  uint2 q = ((2 * p + 1) * source_size) / (2 * target_size);
  return native_image.Load(int3(q, 0));
}
)";

// Emptying the record releases the objects in declaration order.
struct expansion_objects {
  rhi_owned<rhi_shader> vertex;
  rhi_owned<rhi_shader> pixel;
  rhi_owned<rhi_buffer> constants;
  rhi_owned<rhi_blend_state> blend;
  rhi_owned<rhi_depth_stencil_state> depth;
  rhi_owned<rhi_rasterizer_state> raster;
  bool unavailable = false;
};
[[clang::no_destroy]] expansion_objects g;

void release_objects() { g = expansion_objects{}; }

bool make_objects() {
  if (g.unavailable) return false;
  if (g.vertex && g.pixel && g.constants && g.blend && g.depth && g.raster) return true;
  g.vertex.reset(pilot_native_expansion_shader(0, "vertex", "vs_4_0"));
  g.pixel.reset(pilot_native_expansion_shader(1, "pixel", "ps_4_0"));
  const rhi_buffer_description cb{16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE};
  g.constants.reset(rhi_create_buffer(&cb, nullptr));
  g.blend.reset(pilot_native_pass_opaque_blend(D3D11_COLOR_WRITE_ENABLE_ALL));
  g.depth.reset(pilot_native_pass_no_depth());
  g.raster.reset(pilot_native_pass_rasterizer(0));
  if (g.vertex && g.pixel && g.constants && g.blend && g.depth && g.raster) return true;
  release_objects();
  g.unavailable = true;
  std::fprintf(stderr, "[NATIVE UPLOAD] expansion unavailable; canonical source retained, enhanced frame degraded\n");
  return false;
}

bool plain(const D3D11_TEXTURE2D_DESC& t) {
  return t.MipLevels == 1 && t.ArraySize == 1 && t.SampleDesc.Count == 1 && t.SampleDesc.Quality == 0 &&
         t.Usage == D3D11_USAGE_DEFAULT && !t.CPUAccessFlags && !(t.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) &&
         !(t.BindFlags & D3D11_BIND_UNORDERED_ACCESS) && t.Width && t.Height && t.Width <= 16384 && t.Height <= 16384;
}

// Anything bound for unordered access at the output merger.
bool unordered_bound(ID3D11DeviceContext* c) {
  ID3D11Device* device = nullptr;
  c->GetDevice(&device);
  const UINT slots = device && device->GetFeatureLevel() >= D3D_FEATURE_LEVEL_11_1 ? 64 : 8;
  if (device) device->Release();
  ID3D11UnorderedAccessView* views[64] = {};
  c->OMGetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 0, slots, views);
  bool any = false;
  for (UINT i = 0; i < slots; ++i)
    if (views[i]) {
      any = true;
      views[i]->Release();
    }
  return any;
}

// Every stage's images, the hull and domain shaders and the predication.
struct stage_state {
  ID3D11ShaderResourceView* images[kStages][kSlots];
  ID3D11HullShader* hull;
  ID3D11DomainShader* domain;
  ID3D11Predicate* predicate;
  BOOL predicate_value;
};

void save_stages(ID3D11DeviceContext* c, stage_state* s) {
  c->VSGetShaderResources(0, kSlots, s->images[0]);
  c->HSGetShaderResources(0, kSlots, s->images[1]);
  c->DSGetShaderResources(0, kSlots, s->images[2]);
  c->GSGetShaderResources(0, kSlots, s->images[3]);
  c->PSGetShaderResources(0, kSlots, s->images[4]);
  c->CSGetShaderResources(0, kSlots, s->images[5]);
  c->HSGetShader(&s->hull, nullptr, nullptr);
  c->DSGetShader(&s->domain, nullptr, nullptr);
  c->GetPredication(&s->predicate, &s->predicate_value);
  // The native image may be bound anywhere; the plane must not be an input
  // while it is the pass's target.
  static ID3D11ShaderResourceView* const none[kSlots] = {};
  pilot_native_ctx_VSSetShaderResources(c, 0, kSlots, none);
  pilot_native_ctx_HSSetShaderResources(c, 0, kSlots, none);
  pilot_native_ctx_DSSetShaderResources(c, 0, kSlots, none);
  pilot_native_ctx_GSSetShaderResources(c, 0, kSlots, none);
  pilot_native_ctx_PSSetShaderResources(c, 0, kSlots, none);
  pilot_native_ctx_CSSetShaderResources(c, 0, kSlots, none);
  pilot_native_ctx_HSSetShader(c, nullptr, nullptr, 0);
  pilot_native_ctx_DSSetShader(c, nullptr, nullptr, 0);
  pilot_native_ctx_SetPredication(c, nullptr, FALSE);
}

void restore_stages(ID3D11DeviceContext* c, stage_state* s) {
  pilot_native_ctx_VSSetShaderResources(c, 0, kSlots, s->images[0]);
  pilot_native_ctx_HSSetShaderResources(c, 0, kSlots, s->images[1]);
  pilot_native_ctx_DSSetShaderResources(c, 0, kSlots, s->images[2]);
  pilot_native_ctx_GSSetShaderResources(c, 0, kSlots, s->images[3]);
  pilot_native_ctx_PSSetShaderResources(c, 0, kSlots, s->images[4]);
  pilot_native_ctx_CSSetShaderResources(c, 0, kSlots, s->images[5]);
  pilot_native_ctx_HSSetShader(c, s->hull, nullptr, 0);
  pilot_native_ctx_DSSetShader(c, s->domain, nullptr, 0);
  pilot_native_ctx_SetPredication(c, s->predicate, s->predicate_value);
  for (auto& stage : s->images)
    for (ID3D11ShaderResourceView* v : stage)
      if (v) v->Release();
  if (s->hull) s->hull->Release();
  if (s->domain) s->domain->Release();
  if (s->predicate) s->predicate->Release();
}

int degrade() {
  pilot_native_enhanced_degraded = 1;
  return 0;
}

}  // namespace

extern "C" {

rhi_shader* pilot_native_expansion_shader(uint32_t stage, const char* entry, const char* target) {
  char messages[2048] = {};
  const rhi_shader_source source{
      kExpansionSource, sizeof kExpansionSource - 1, "quorvin-canonical-color-refresh", nullptr, entry, target, 1};
  rhi_shader* shader = rhi_create_shader(stage, &source, messages, sizeof messages);
  if (!shader) std::fprintf(stderr, "[NATIVE UPLOAD] %s\n", messages);
  return shader;
}

int pilot_native_plane_expand(pilot_native_plane* p) {
  pilot_native_epoch_flush_if_pending();
  if (!p) return 0;
  p->valid_mask = 0;
  p->coherent = 0;
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  D3D11_TEXTURE2D_DESC n{}, e{};
  if (!c || !p->native_texture || !p->enhanced_texture || p->native_texture == p->enhanced_texture) return degrade();
  p->native_texture->GetDesc(&n);
  p->enhanced_texture->GetDesc(&e);
  if (n.Format != e.Format || (n.Format != 28 && n.Format != 87) || !plain(n) || !plain(e) ||
      !(e.BindFlags & D3D11_BIND_RENDER_TARGET) || n.Width != p->native_width || n.Height != p->native_height ||
      e.Width != p->enhanced_width || e.Height != p->enhanced_height)
    return degrade();
  if (unordered_bound(c) || !make_objects()) return degrade();
  auto* sizes = static_cast<uint32_t*>(rhi_map_buffer(g.constants, D3D11_MAP_WRITE_DISCARD));
  if (!sizes) return degrade();
  sizes[0] = n.Width;
  sizes[1] = n.Height;
  sizes[2] = e.Width;
  sizes[3] = e.Height;
  rhi_unmap_buffer(g.constants);

  rhi_owned<rhi_texture> wrapped(d3d11_wrap_texture(p->native_texture));
  rhi_owned<rhi_view> image(wrapped ? rhi_create_view(wrapped, RHI_VIEW_SHADER_RESOURCE, nullptr) : nullptr);
  ID3D11RenderTargetView* target = nullptr;
  D3D11_RENDER_TARGET_VIEW_DESC td{};
  td.Format = e.Format;
  td.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
  ID3D11Device* device = nullptr;
  p->enhanced_texture->GetDevice(&device);
  if (device) {
    if (FAILED(device->CreateRenderTargetView(p->enhanced_texture, &td, &target))) target = nullptr;
    device->Release();
  }
  if (!image || !target) {
    image.reset();
    wrapped.reset();
    if (target) target->Release();
    return degrade();
  }

  pilot_native_pass_state saved;
  pilot_native_pass_state_save(&saved);
  static stage_state stages;  // large; expansion runs on the one graphics thread
  std::memset(&stages, 0, sizeof stages);
  save_stages(c, &stages);
  pilot_native_ctx_OMSetRenderTargets(c, 1, &target, nullptr);
  const D3D11_VIEWPORT viewport{0, 0, float(e.Width), float(e.Height), 0, 1};
  rhi_set_viewport(1, &viewport);
  rhi_set_input_layout(nullptr);
  rhi_set_topology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  rhi_set_shader(0, g.vertex);
  rhi_set_shader(1, g.pixel);
  rhi_set_constant_buffers(1, 7, 1, g.constants.array());
  rhi_set_shader_resources(9, 1, image.array());
  const float factor[4] = {1, 1, 1, 1};
  rhi_set_blend_state(g.blend, factor, 0xFFFFFFFFu);
  rhi_set_depth_stencil_state(g.depth, 0);
  rhi_set_rasterizer_state(g.raster);
  rhi_draw(3, 0);
  rhi_view* empty = nullptr;
  rhi_set_shader_resources(9, 1, &empty);
  pilot_native_pass_state_restore(&saved);
  restore_stages(c, &stages);
  image.reset();
  wrapped.reset();
  target->Release();
  p->valid_mask = 1;
  p->coherent = 1;
  return 1;
}

void pilot_native_plane_expansion_release() { release_objects(); }

// An upload replaced the native image of a target: its plane no longer
// matches. A colour plane is expanded again from the new image; a depth
// plane cannot be, so it stays stale. Either way a plane left invalid marks
// the enhanced frame degraded.
void pilot_native_plane_after_upload(pilot_gfx_image_record* image, int colour) {
  if (!image || !image->plane_link || !pilot_native_planes_on() || !pilot_native_plan_enhanced()) return;
  pilot_native_epoch_flush_if_pending();
  pilot_native_plane* p = image->plane_link->plane;
  if (!p) return;
  p->valid_mask = 0;
  p->coherent = 0;
  if (!colour || !p->enhanced_target || !pilot_native_plane_expand(p)) pilot_native_enhanced_degraded = 1;
}

}  // extern "C"
