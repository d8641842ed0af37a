// Visual passes and render sizes: the title's gamma ramp, the frame
// constants, the edge anti-aliasing and gamma pass on the way to the
// window, the radial blur that title mods ask for, the scene's render size
// for a guest size, the size of enlarged render-target textures and the
// scaled upload of CPU colour images into them.
//
// With render planes on, the radial blur is drawn on the scene's plane too.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pilots/native-title/d3d11_backend.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/visual_passes.h"
#include "runtime/core/mods/mod_plan.h"

namespace gfx {
namespace {

// The vertex shader makes one triangle over the whole target from the
// vertex index. The AA pixel shader finds the edge through the pixel from
// the luminance of its neighbours, searches up to 8 texels along it on each
// side for the edge's ends, and samples across the edge in proportion to
// the distance to the nearer end, blended with the 3 x 3 average where the
// pixel stands out from its neighbours (a feature thinner than a pixel).
constexpr const char kAaSource[] = R"(
cbuffer Frame : register(b7) {
  float2 texel;
  float factor;
  float gamma_enabled;
  float4 gamma_table[256];
};
Texture2D scene : register(t9);
SamplerState linear_clamp : register(s9);
float4 vertex(uint id : SV_VertexID) : SV_Position {
  float2 q = float2((float)((id * 2) & 2), (float)(id & 2));
  return float4(2 * q.x - 1, 1 - 2 * q.y, 0, 1);
}
float luma(float4 c) { return dot(c.rgb, float3(0.299, 0.587, 0.114)); }
float4 at(float2 uv) { return scene.SampleLevel(linear_clamp, uv, 0); }
float4 mapped(float4 c) {
  if (gamma_enabled < 0.5) return c;
  int3 v = (int3)round(saturate(c.rgb) * 255);
  return float4(gamma_table[v.r].r, gamma_table[v.g].g, gamma_table[v.b].b, c.a);
}
float4 pixel(float4 position : SV_Position) : SV_Target {
  float2 uv = position.xy * texel;
  float4 m = at(uv);
  if (factor < 0.5) return mapped(m);
  float4 n = at(uv + float2(0, -texel.y)), s = at(uv + float2(0, texel.y));
  float4 w = at(uv + float2(-texel.x, 0)), e = at(uv + float2(texel.x, 0));
  float lm = luma(m), ln = luma(n), ls = luma(s), lw = luma(w), le = luma(e);
  float lo = min(lm, min(min(ln, ls), min(lw, le)));
  float hi = max(lm, max(max(ln, ls), max(lw, le)));
  float contrast = hi - lo;
  if (contrast < max(0.03125, 0.125 * hi)) return mapped(m);
  float4 nw = at(uv - texel), ne = at(uv + float2(texel.x, -texel.y));
  float4 sw = at(uv + float2(-texel.x, texel.y)), se = at(uv + texel);
  float a = luma(nw), b = luma(ne), c = luma(sw), d = luma(se);
  float horizontal = abs(a + c - 2 * lw) + 2 * abs(ln + ls - 2 * lm) + abs(b + d - 2 * le);
  float vertical = abs(a + b - 2 * ln) + 2 * abs(lw + le - 2 * lm) + abs(c + d - 2 * ls);
  bool along_x = horizontal >= vertical;
  float low = along_x ? ln : lw, high = along_x ? ls : le;
  float negative = abs(low - lm), positive = abs(high - lm);
  float direction = negative > positive ? -1 : 1;
  float neighbour = negative > positive ? low : high;
  float2 normal = along_x ? float2(0, texel.y * direction) : float2(texel.x * direction, 0);
  float2 tangent = along_x ? float2(texel.x, 0) : float2(0, texel.y);
  float mean = (lm + neighbour) * 0.5;
  float threshold = 0.25 * max(negative, positive);
  float2 boundary = uv + normal * 0.5;
  float left = 8.5, right = 8.5, left_sign = 0, right_sign = 0;
  bool left_done = false, right_done = false;
  [unroll] for (int i = 1; i <= 8; ++i) {
    if (!left_done) {
      float dl = luma(at(boundary - tangent * i)) - mean;
      if (abs(dl) >= threshold) { left = i; left_sign = dl; left_done = true; }
    }
    if (!right_done) {
      float dr = luma(at(boundary + tangent * i)) - mean;
      if (abs(dr) >= threshold) { right = i; right_sign = dr; right_done = true; }
    }
  }
  float end_sign = left < right ? left_sign : right_sign;
  float offset = 0.5 - min(left, right) / (left + right);
  if ((end_sign > 0) == (lm > mean)) offset = 0;
  float4 edge = at(uv + normal * offset);
  float sub = saturate((abs((ln + ls + lw + le) * 0.25 - lm) / contrast - 0.25) * (4.0 / 3.0));
  sub = sub * sub * (3 - 2 * sub) * 0.75;
  float4 average = (m + n + s + w + e + nw + ne + sw + se) / 9;
  float4 result = lerp(edge, average, sub);
  result.a = m.a;
  return mapped(result);
}
)";

// Blurs towards the centre, the more the farther from it.
constexpr const char kRadialSource[] = R"(
cbuffer Frame : register(b7) { float2 texel; float strength; float unused; };
Texture2D scene : register(t9);
SamplerState linear_clamp : register(s9);
float4 pixel(float4 position : SV_Position) : SV_Target {
  float2 uv = position.xy * texel;
  float2 d = uv - 0.5;
  float edge = smoothstep(0.12, 0.65, length(d * float2(texel.y / texel.x, 1)));
  float4 sharp = scene.SampleLevel(linear_clamp, uv, 0);
  float4 sum = sharp;
  [unroll] for (int i = 1; i <= 7; ++i) sum += scene.SampleLevel(linear_clamp, uv - d * strength * edge * i / 7.0, 0);
  return lerp(sharp, sum / 8, edge / 2);
}
)";

// Four floats and the 256 four-float table entries: 16 + 256 * 16 bytes, the layout of the AA
// shader's Frame block.
constexpr uint32_t kFrameBytes = 4112;

// Starts as the identity ramp, with changed false. Closing the passes does not reset it, so a
// stored ramp outlives their resources.
struct gamma_state {
  float table[256][4];
  bool changed = false;
  gamma_state() {
    // The fourth column only pads each entry to a float4. Later ramps leave it alone and the
    // shader reads just red, green and blue.
    for (int i = 0; i < 256; ++i) table[i][0] = table[i][1] = table[i][2] = table[i][3] = float(i) / 255.0f;
  }
};
gamma_state gamma;

// Emptying the record releases what is left in declaration order.
struct aa_state {
  rhi_owned<rhi_texture> target;
  rhi_owned<rhi_view> target_view;
  rhi_owned<rhi_view> image_view;
  // Size of the target above, 0 while there is none.
  uint32_t width = 0, height = 0;
  // Also the mark that the pipeline exists: once it is set, pilot_gfx_visual_aa_pass returns
  // before creating anything below.
  rhi_owned<rhi_shader> vs;
  rhi_owned<rhi_shader> ps;
  // Shared with the radial blur, which overwrites its start, so each pass writes its constants
  // right before it draws.
  rhi_owned<rhi_buffer> frame;
  rhi_owned<rhi_blend_state> blend;
  rhi_owned<rhi_depth_stencil_state> depth;
  rhi_owned<rhi_rasterizer_state> raster;
  rhi_owned<rhi_sampler_state> sampler;
};
[[clang::no_destroy]] aa_state aa;

// The blur reads from a copy because a texture cannot be sampled while it is the render target.
// Size and format are those the copy was made for.
struct radial_state {
  rhi_owned<rhi_shader> ps;
  rhi_owned<rhi_texture> copy;
  rhi_owned<rhi_view> copy_view;
  uint32_t width = 0, height = 0, format = 0;
  pilot_native_copy_plane plane{};  // the copy's plane when the scene has one
};
[[clang::no_destroy]] radial_state radial;

// Set by pilot_gfx_scene_size and read when targets are sized, so the scene size has to be known
// before an enlarged target is asked for.
struct size_state {
  uint32_t scene_width = 0, scene_height = 0;  // the logical scene size
};
size_state sizes;

bool planes_on() { return pilot_native_planes_on() != 0; }

// Returns a copy, either of the current plan or of one with the initial values, so callers need no
// null check.
pilot_visual_mod_plan plan_or_default() {
  if (const pilot_visual_mod_plan* p = pilot_gfx_render_plan()) return *p;
  pilot_visual_mod_plan p{};
  pilot_mod_plan_init(&p);
  return p;
}

// No resolution setting and a supersampling of 1 leave the guest size as it is.
bool enhanced(const pilot_visual_mod_plan& p) { return p.resolution != 0 || p.supersampling != 1; }

// Returns null on failure, with any compiler text printed under the label; the callers then stop
// the runtime.
rhi_shader* compile(uint32_t stage, const char* source, size_t length, const char* name, const char* entry,
                    const char* target, const char* label) {
  char errors[2049] = {};
  const rhi_shader_source s{source, length, name, nullptr, entry, target, 1};
  // The size passed is one short of the zeroed array, so the last byte stays a terminator even
  // when the text fills the rest.
  rhi_shader* shader = rhi_create_shader(stage, &s, errors, sizeof errors - 1);
  if (!shader && errors[0]) {
    std::fprintf(stderr, "[%s] %.2048s\n", label, errors);
    std::fflush(stderr);
  }
  return shader;
}

// The zero size makes the next pass build the target again. The pipeline objects stay, as they do
// not depend on the size.
void release_aa_target() {
  aa.image_view.reset();
  aa.target_view.reset();
  aa.target.reset();
  aa.width = aa.height = 0;
}

// The copy's plane goes first, then the view, then the texture it looks at.
void release_radial_copy() {
  pilot_native_copy_plane_release(&radial.plane);
  radial.copy_view.reset();
  radial.copy.reset();
  radial.width = radial.height = radial.format = 0;
}

// One full-target triangle with the AA vertex shader and the given pixel
// shader, the image at slot 9, into the target over the viewport.
void draw_full(rhi_shader* ps, rhi_view* image, rhi_view* target, uint32_t width, uint32_t height) {
  rhi_set_render_target(target, nullptr);
  const D3D11_VIEWPORT viewport{0, 0, float(width), float(height), 0, 1};
  rhi_set_viewport(1, &viewport);
  // No vertex buffer or layout is needed, since the shader makes its positions from the vertex
  // index.
  rhi_set_input_layout(nullptr);
  rhi_set_topology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // Both passes use this vertex shader, so pilot_gfx_visual_aa_pass must have run before any call,
  // the radial blur's included.
  rhi_set_shader(0, aa.vs);
  rhi_set_shader(1, ps);
  rhi_buffer* cb[1] = {aa.frame};
  // Pixel stage, slot 7, matching register b7 in both shader sources.
  rhi_set_constant_buffers(1, 7, 1, cb);
  rhi_set_shader_resources(9, 1, &image);
  rhi_set_samplers(9, 1, aa.sampler.array());
  rhi_set_blend_state(aa.blend, nullptr, 0xFFFFFFFFu);
  rhi_set_depth_stencil_state(aa.depth, 0);
  rhi_set_rasterizer_state(aa.raster);
  // Indices 0, 1 and 2 give (-1, 1), (3, 1) and (-1, -3): one triangle that covers the target with
  // no diagonal seam.
  rhi_draw(3, 0);
  rhi_view* none = nullptr;
  // The slot is emptied so that the image can be a render target or copy destination again without
  // still being bound for reading.
  rhi_set_shader_resources(9, 1, &none);
}

}  // namespace
}  // namespace gfx

extern "C" {

// The checked way in. pilot_gfx_store_gamma_ramp itself tests neither the pointer nor the device.
HRESULT pilot_gfx_set_gamma_ramp(const uint8_t* ramp) {
  if (!ramp || !pilot_gfx_device_live()) return E_INVALIDARG;
  pilot_gfx_store_gamma_ramp(ramp);
  return S_OK;
}

void pilot_gfx_store_gamma_ramp(const uint8_t* ramp) {
  // Entry by entry, so a ramp that overlaps the table converts the same.
  bool changed = false;
  for (int i = 0; i < 256; ++i) {
    // The ramp is 768 bytes in three runs: 256 red, then 256 green, then 256 blue.
    const uint8_t r = ramp[i], g = ramp[256 + i], b = ramp[512 + i];
    // Stays false for the identity ramp, which lets the shader skip the table lookup altogether.
    changed = changed || r != i || g != i || b != i;
    gfx::gamma.table[i][0] = float(r) / 255.0f;
    gfx::gamma.table[i][1] = float(g) / 255.0f;
    gfx::gamma.table[i][2] = float(b) / 255.0f;
  }
  gfx::gamma.changed = changed;
}

int pilot_gfx_gamma_changed() { return gfx::gamma.changed ? 1 : 0; }

// Two parts with different lifetimes: the target follows the size and is rebuilt when it changes,
// while the shaders, constants and fixed states are created once. Failure in either part stops the
// runtime, so callers can use everything afterwards.
void pilot_gfx_visual_aa_pass(uint32_t width, uint32_t height) {
  using gfx::aa;
  if (width != aa.width || height != aa.height || !aa.target) {
    gfx::release_aa_target();
    const rhi_texture_description d = rhi_texture_2d(width, height, DXGI_FORMAT_R8G8B8A8_UNORM,
                                                     D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    // A zero width or height creates nothing, which then ends in the stop below.
    aa.target.reset(width && height ? rhi_create_texture(&d, nullptr) : nullptr);
    aa.target_view.reset(aa.target ? rhi_create_view(aa.target, RHI_VIEW_RENDER_TARGET, nullptr) : nullptr);
    aa.image_view.reset(aa.target ? rhi_create_view(aa.target, RHI_VIEW_SHADER_RESOURCE, nullptr) : nullptr);
    if (!aa.target_view || !aa.image_view) pilot_gfx_stop("visual AA target allocation failed");
    // Recorded only once both views exist, so a matching size means a usable target.
    aa.width = width;
    aa.height = height;
  }
  if (aa.vs) return;
  aa.vs.reset(
      gfx::compile(0, gfx::kAaSource, sizeof gfx::kAaSource - 1, "pemvale-visual-aa", "vertex", "vs_4_0", "VISUAL AA"));
  // The same source compiled a second time, with the pixel entry point.
  aa.ps.reset(aa.vs ? gfx::compile(1, gfx::kAaSource, sizeof gfx::kAaSource - 1, "pemvale-visual-aa", "pixel", "ps_4_0",
                                   "VISUAL AA")
                    : nullptr);
  if (!aa.vs || !aa.ps) pilot_gfx_stop("visual AA shader creation failed");
  const rhi_buffer_description b{gfx::kFrameBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER,
                                 D3D11_CPU_ACCESS_WRITE};
  aa.frame.reset(rhi_create_buffer(&b, nullptr));
  aa.blend.reset(pilot_native_pass_opaque_blend(D3D11_COLOR_WRITE_ENABLE_ALL));
  aa.depth.reset(pilot_native_pass_no_depth());
  aa.raster.reset(pilot_native_pass_rasterizer(0));
  aa.sampler.reset(pilot_native_pass_linear_clamp());
  if (!aa.frame || !aa.blend || !aa.depth || !aa.raster || !aa.sampler)
    pilot_gfx_stop("visual AA pipeline allocation failed");
}

// The buffer is created by pilot_gfx_visual_aa_pass, which must have run first.
void pilot_gfx_write_frame_constants(uint32_t width, uint32_t height, int gamma_flag, float factor) {
  auto* p = static_cast<float*>(rhi_map_buffer(gfx::aa.frame, D3D11_MAP_WRITE_DISCARD));
  if (!p) pilot_gfx_stop("presentation constants upload failed");
  // The size of one texel in texture coordinates: 1/1280 for a width of 1280.
  p[0] = 1.0f / float(width);
  p[1] = 1.0f / float(height);
  // Below 0.5 the shader skips the edge search and applies only the gamma table.
  p[2] = factor;
  // The table is used only when the caller asks for it and the stored ramp differs from the
  // identity.
  p[3] = gamma_flag && gfx::gamma.changed ? 1.0f : 0.0f;
  // Copied even when gamma is off; the discard leaves the old contents undefined, so nothing can
  // be carried over from an earlier frame.
  std::memcpy(p + 4, gfx::gamma.table, sizeof gfx::gamma.table);
  rhi_unmap_buffer(gfx::aa.frame);
}

// Two steps: the source is resolved into the AA target, which has the size of the final one, and
// that image is then drawn to the target with edge smoothing and gamma. The renderer state is
// saved and restored around the draw.
HRESULT pilot_gfx_visual_present(rhi_view* source, uint32_t sw, uint32_t sh, rhi_view* target, const uint32_t origin[2],
                                 const uint32_t size[2], uint32_t tw, uint32_t th, int gamma_flag,
                                 uint32_t antialiasing) {
  if (!source || !target || !sw || !sh || !origin || !size || !size[0] || !size[1] || !tw || !th) return E_INVALIDARG;
  // Sized to the target, not the source, so the edge search works in output pixels.
  pilot_gfx_visual_aa_pass(tw, th);
  const HRESULT hr = d3d8_display_resolve(source, sw, sh, gfx::aa.target_view, origin, size);
  // A failed resolve returns before the target is drawn to.
  if (hr < 0) return hr;
  // An antialiasing setting of 0 still needs this pass, for the gamma and to get the image into
  // the target.
  pilot_gfx_write_frame_constants(tw, th, gamma_flag, float(antialiasing));
  pilot_native_pass_state saved;
  pilot_native_pass_state_save(&saved);
  gfx::draw_full(gfx::aa.ps, gfx::aa.image_view, target, tw, th);
  pilot_native_pass_state_restore(&saved);
  return S_OK;
}

// Copies the scene, then draws the blurred copy back over it, and does the same for the scene's
// plane when there is one. Returns 1 when drawn and 0 when the copy failed; the saved state is
// restored on both ways out.
int pilot_gfx_radial_blur_draw(rhi_texture* scene, rhi_view* scene_target, float strength) {
  using gfx::radial;
  rhi_texture_description d{};
  rhi_texture_desc(scene, &d);
  // The format counts as well as the size, since the copy has to match the scene for the region
  // copy.
  if (!radial.copy || radial.width != d.width || radial.height != d.height || radial.format != d.format) {
    gfx::release_radial_copy();
    rhi_texture_description c = d;
    // Same shape as the scene but only ever read by shaders, with default usage and no CPU access.
    c.bind_flags = D3D11_BIND_SHADER_RESOURCE;
    c.usage = 0;
    c.cpu_access = 0;
    radial.copy.reset(rhi_create_texture(&c, nullptr));
    radial.copy_view.reset(radial.copy ? rhi_create_view(radial.copy, RHI_VIEW_SHADER_RESOURCE, nullptr) : nullptr);
    if (!radial.copy_view) {
      gfx::release_radial_copy();
      pilot_gfx_failure(E_OUTOFMEMORY, "radial blur copy", 1);
    }
    radial.width = d.width;
    radial.height = d.height;
    radial.format = d.format;
  }
  if (!radial.ps) {
    radial.ps.reset(gfx::compile(1, gfx::kRadialSource, sizeof gfx::kRadialSource - 1, "native-radial-blur", "pixel",
                                 "ps_4_0", "RADIAL BLUR"));
    if (!radial.ps) pilot_gfx_stop("radial shader creation failed");
  }
  // Called for the shared vertex shader, constant buffer and fixed states. The blur does not draw
  // into the AA target, though that takes on the scene's size here.
  pilot_gfx_visual_aa_pass(d.width, d.height);
  pilot_native_pass_state saved;
  pilot_native_pass_state_save(&saved);
  // The scene is unbound as a target before it is read as the copy's source.
  rhi_set_render_target(nullptr, nullptr);
  if (rhi_copy_region(radial.copy, scene) != 0) {
    pilot_native_pass_state_restore(&saved);
    return 0;
  }
  auto* p = static_cast<float*>(rhi_map_buffer(gfx::aa.frame, D3D11_MAP_WRITE_DISCARD));
  if (!p) pilot_gfx_stop("radial constants upload failed");
  p[0] = 1.0f / float(d.width);
  p[1] = 1.0f / float(d.height);
  // The float the AA shader reads as its factor is the blur strength here.
  p[2] = strength;
  // Only the 16 bytes this shader declares are written. The discard drops the gamma table too,
  // which the presentation writes again in full for each frame.
  p[3] = 0;
  rhi_unmap_buffer(gfx::aa.frame);
  gfx::draw_full(radial.ps, radial.copy_view, scene_target, d.width, d.height);
  pilot_native_radial_plane enhanced{};
  // A non-zero result means the plane has an image and a target of its own, and must be matched by
  // the end call below.
  if (pilot_native_radial_plane_begin(scene, radial.copy, &radial.plane, &enhanced)) {
    // Mapped with discard again, so the draw already issued keeps its own constants while this one
    // gets the plane's texel size.
    p = static_cast<float*>(rhi_map_buffer(gfx::aa.frame, D3D11_MAP_WRITE_DISCARD));
    if (!p) pilot_gfx_stop("radial constants upload failed");
    p[0] = 1.0f / float(enhanced.width);
    p[1] = 1.0f / float(enhanced.height);
    p[2] = strength;
    p[3] = 0;
    rhi_unmap_buffer(gfx::aa.frame);
    gfx::draw_full(radial.ps, enhanced.image, enhanced.target, enhanced.width, enhanced.height);
    pilot_native_radial_plane_end(&enhanced);
  }
  pilot_native_pass_state_restore(&saved);
  return 1;
}

// Returns 0 without drawing when there is no scene or context, when the scene is multisampled, or
// when something else is bound as the target.
int pilot_gfx_radial_blur_scene(float strength) {
  // Pending draws go out first, so that the blur covers them and the binding tested below is up to
  // date.
  pilot_gfx_flush_draws();
  rhi_texture* scene = pilot_gfx_surface_texture(0);
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  if (!scene || !context) return 0;
  rhi_texture_description d{};
  rhi_texture_desc(scene, &d);
  if (d.sample_count > 1) return 0;
  // The blur draws into the scene only while the scene is the bound target.
  ID3D11RenderTargetView* bound = nullptr;
  // This call and GetResource each add a reference, hence the two releases below.
  context->OMGetRenderTargets(1, &bound, nullptr);
  bool is_scene = false;
  if (bound) {
    ID3D11Resource* resource = nullptr;
    bound->GetResource(&resource);
    // Views differ even for the same texture, so the resources behind them are compared.
    is_scene = resource && resource == scene->native;
    if (resource) resource->Release();
    bound->Release();
  }
  if (!is_scene) return 0;
  // A temporary view for this one draw, released right after it.
  rhi_view* target = rhi_create_view(scene, RHI_VIEW_RENDER_TARGET, nullptr);
  if (!target) pilot_gfx_failure(E_OUTOFMEMORY, "radial blur target view", 2);
  const int drawn = pilot_gfx_radial_blur_draw(scene, target, strength);
  rhi_release_view(target);
  return drawn;
}

// Frees what the passes created. The next pilot_gfx_visual_aa_pass finds no vertex shader and
// builds everything again.
void pilot_gfx_visual_passes_close() {
  using gfx::aa;
  gfx::release_aa_target();
  // Must come before the record is overwritten at the end, because the plane in it is released by
  // an explicit call.
  gfx::release_radial_copy();
  aa.vs.reset();
  aa.ps.reset();
  gfx::radial.ps.reset();
  aa = gfx::aa_state{};  // the frame buffer, then the fixed states
  gfx::radial = gfx::radial_state{};
}

// Remembers the guest size as the logical scene size and hands back the size to render at. Either
// output may be null.
void pilot_gfx_scene_size(uint32_t width, uint32_t height, uint32_t multisample, uint32_t* out_width,
                          uint32_t* out_height) {
  gfx::sizes.scene_width = width;
  gfx::sizes.scene_height = height;
  const bool gaussian = multisample == 0x2222;
  // For 0x2222 both sides are doubled and the result may not pass 8192: an unenhanced 640 x 480
  // scene renders at 1280 x 960, and a width above 4096 stops the runtime.
  const uint64_t limit = gaussian ? 8192 : 16384, factor = gaussian ? 2 : 1;
  const pilot_visual_mod_plan plan = gfx::plan_or_default();
  uint64_t w = 0, h = 0;
  // The scene itself is enlarged only while planes are off. With planes on and an enhancing plan
  // it keeps the guest size, apart from the doubling.
  if (!gfx::planes_on() || !gfx::enhanced(plan)) {
    uint32_t render[2] = {};
    // The size is passed twice, as the scene and as what is to be scaled; zero back means that no
    // valid size came out.
    if (!pilot_mod_plan_render_size(&plan, width, height, width, height, 16384, render))
      pilot_gfx_stop("visual mod scene dimensions exceed native capability");
    w = factor * render[0];
    h = factor * render[1];
    if (w > limit || h > limit) pilot_gfx_stop("guest raster dimensions exceed native capability");
    // Logged only when the plan really changes the size. The doubling is not part of the figures.
    if (render[0] != width || render[1] != height)
      std::fprintf(stderr, "[VISUAL MOD] guest=%ux%u render=%ux%u ssaa_axis=%u aa=%u aniso=%u\n", width, height,
                   render[0], render[1], plan.supersampling, plan.antialiasing, plan.filtering);
  } else {
    w = factor * width;
    h = factor * height;
    if (!w || !h || w > limit || h > limit) pilot_gfx_stop("guest raster dimensions exceed native capability");
  }
  if (out_width) *out_width = uint32_t(w);
  if (out_height) *out_height = uint32_t(h);
}

// The size last given to pilot_gfx_scene_size, before any scaling or doubling; zeros before the
// first call.
void pilot_gfx_logical_scene_size(uint32_t out[2]) {
  out[0] = gfx::sizes.scene_width;
  out[1] = gfx::sizes.scene_height;
}

void pilot_gfx_visual_target_size(uint32_t flags, uint32_t width, uint32_t height, uint32_t* out_width,
                                  uint32_t* out_height) {
  // The guest size stands unless the test below lets the plan enlarge it.
  uint32_t result[2] = {width, height};
  const pilot_visual_mod_plan plan = gfx::plan_or_default();
  // A depth target follows the size override of the render-plane binding,
  // which is never installed while planes are off.
  if (!(flags & 2) && !gfx::planes_on() && (flags & 3) && gfx::enhanced(plan)) {
    // Scaled in relation to the last scene size, so the scene has to be sized before its targets.
    if (!pilot_mod_plan_logical_size(&plan, gfx::sizes.scene_width, gfx::sizes.scene_height, width, height, 16384,
                                     result))
      pilot_gfx_stop("visual mod target dimensions exceed native capability");
  }
  if (out_width) *out_width = result[0];
  if (out_height) *out_height = result[1];
}

// Returns 0, having done nothing, when the image already has the level's size and an ordinary
// upload will do. Returns 1 after stretching the image over the whole texture.
int pilot_gfx_scaled_color_upload(rhi_texture* texture, uint32_t level_shift, uint32_t width, uint32_t height,
                                  const void* pixels, uint32_t row_pitch) {
  rhi_texture_description d{};
  rhi_texture_desc(texture, &d);
  // The shift is capped at 31 because shifting a 32-bit value by 32 or more is undefined, and a
  // level is never smaller than one texel.
  const uint32_t lw = std::max(d.width >> std::min(level_shift, 31u), 1u);
  const uint32_t lh = std::max(d.height >> std::min(level_shift, 31u), 1u);
  if (width == lw && height == lh) return 0;
  // Only a texture with a single level and four bytes per texel can be filled this way. The pitch
  // is compared in 64 bits, so a huge width cannot wrap.
  if (d.mip_levels != 1 || (d.format != DXGI_FORMAT_R8G8B8A8_UNORM && d.format != DXGI_FORMAT_B8G8R8A8_UNORM) ||
      !width || !height || !pixels || uint64_t(row_pitch) < 4ull * width)
    pilot_gfx_stop("unsupported scaled CPU color upload");
  std::vector<uint8_t> image;
  try {
    image.resize(size_t(d.width) * d.height * 4);
  } catch (...) {
    pilot_gfx_stop("scaled upload allocation failed");
  }
  const auto* source = static_cast<const uint8_t*>(pixels);
  for (uint32_t y = 0; y < d.height; ++y) {
    // Takes the source row under the centre of the target row. Two rows stretched to four give 0,
    // 0, 1, 1, and the result stays below height, so no clamp is needed.
    const uint64_t sy = (2ull * y + 1) * height / (2ull * d.height);
    for (uint32_t x = 0; x < d.width; ++x) {
      const uint64_t sx = (2ull * x + 1) * width / (2ull * d.width);
      // Texels are copied unfiltered and in their own byte order, so the pixels must already be in
      // the texture's channel order.
      std::memcpy(&image[(size_t(y) * d.width + x) * 4], source + sy * row_pitch + sx * 4, 4);
    }
  }
  // Replaces all of level 0 from the tightly packed image.
  rhi_update_texture(texture, 0, nullptr, image.data(), d.width * 4, d.width * d.height * 4);
  return 1;
}

}  // extern "C"
