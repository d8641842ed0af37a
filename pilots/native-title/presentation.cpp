// Presentation: the title's frame end (window events, the presented copy,
// the submission serial, the host swap and the presentation listener's frame
// count and resize), the display resolve that scales the scene into the back
// buffer, and frame interpolation's two-image history with its blended
// presents from the interpolation worker.
//
// The interpolation worker calls the tick on a thread of its own; the
// layer serialises it with the title's frame end, and nothing here or in
// the renderer keeps state per thread, so either thread can present.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pilots/native-title/d3d11_backend.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/frame_end.h"
#include "pilots/native-title/gaussian_resolve.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/presentation_listener.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/shared_services.h"
#include "pilots/native-title/target_readback.h"
#include "pilots/native-title/visual_passes.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/stop_report.h"

namespace gfx {
namespace {

// Carries a finished scene to the window. A present pumps window events, copies surface 0 into
// surface 1, stamps both with a new serial and runs the swap, which without a hook or device falls
// to a composition that fits the copy into the back buffer. With interpolation on, a present
// inside the swap renders into one of two history images and the final present is skipped; the
// tick then blends the two images into the back buffer and presents. The passes share the objects
// in r, the history lives in hist, and in_swap links the swap to the functions it calls. Nothing
// here locks hist.
pilot_gfx_present_hooks hooks{};
pilot_gfx_presentation_listener listener{};

// Box filter of TAPS by TAPS bilinear samples for a destination pixel. p holds the origin and the
// source texels per pixel, q the reciprocal source size and 1 / TAPS squared. With origin 0, ratio
// 2 and TAPS 2, pixel 3 starts at texel 6 and samples at 6.5 and 7.5, the texel centres, weighing
// each of the four samples 0.25.
constexpr const char kResolveSource[] = R"(
cbuffer Resolve : register(b7) { float4 p; float4 q; };
Texture2D source_image : register(t9);
SamplerState linear_clamp : register(s9);
float4 vs_main(uint id : SV_VertexID) : SV_Position {
  float x = (float)((id * 2) & 2), y = (float)(id & 2);
  return float4(x * 2 - 1, 1 - y * 2, 0, 1);
}
float4 ps_main(float4 position : SV_Position) : SV_Target {
  float2 base = (floor(position.xy) - p.xy) * p.zw;
  float2 step = p.zw / TAPS;
  float4 sum = 0;
  [unroll] for (int y = 0; y < TAPS; ++y)
    [unroll] for (int x = 0; x < TAPS; ++x)
      sum += source_image.SampleLevel(linear_clamp, (base + (float2(x, y) + 0.5) * step) * q.xy, 0);
  return sum * q.z;
}
)";

// q.xy is the reciprocal of the history size and q.z the weight of the current image: 0 shows the
// previous image, 1 the current one. There is no origin, because the history images already
// include the bars around the picture.
constexpr const char kBlendSource[] = R"(
cbuffer Blend : register(b7) { float4 p; float4 q; };
Texture2D previous_image : register(t9);
Texture2D current_image : register(t10);
SamplerState linear_clamp : register(s9);
float4 vs_main(uint id : SV_VertexID) : SV_Position {
  float x = (float)((id * 2) & 2), y = (float)(id & 2);
  return float4(x * 2 - 1, 1 - y * 2, 0, 1);
}
float4 ps_main(float4 position : SV_Position) : SV_Target {
  float2 uv = position.xy * q.xy;
  return lerp(previous_image.SampleLevel(linear_clamp, uv, 0), current_image.SampleLevel(linear_clamp, uv, 0), q.z);
}
)";

struct pass_objects {
  rhi_owned<rhi_shader> vs;
  rhi_owned<rhi_shader> ps;
  // The sample count the shaders were compiled with; the resolve compiles again when it needs
  // another count.
  uint32_t taps = 0;
};

struct resolve_state {
  pass_objects resolve, blend;
  rhi_owned<rhi_buffer> constants;
  rhi_owned<rhi_blend_state> blend_state;
  rhi_owned<rhi_depth_stencil_state> depth;
  rhi_owned<rhi_rasterizer_state> raster;
  rhi_owned<rhi_sampler_state> sampler;
  // Once set, the display resolve refuses to run, so a broken shader or state is reported once
  // instead of at each frame.
  bool failed = false;
};
// The destructor does not run at process exit, so the GPU objects are released by the shutdown
// function while the device can still take them.
[[clang::no_destroy]] resolve_state r;

// Released in declaration order: the views before their texture.
struct history_image {
  rhi_owned<rhi_view> view;
  rhi_owned<rhi_view> target;
  rhi_owned<rhi_texture> texture;
};

// The two images are used in turn: a new frame goes into the one that current does not name, and a
// blend reads both.
struct interpolation_state {
  history_image images[2];
  uint32_t width = 0, height = 0;
  uint32_t current = 0;
  uint64_t previous_time = 0, current_time = 0;
  // Number of images with usable content, at most 2. Setting it to 0 discards the history without
  // freeing the textures.
  uint32_t count = 0;
  uint64_t sources = 0, presents = 0;
  float factor = 1.0f;
  uint32_t seen_rate = 0;
};
[[clang::no_destroy]] interpolation_state hist;

// Nonzero just while the swap runs. The interpolated present and the frame-end present read it to
// tell a title frame from a call made outside the swap.
uint32_t in_swap = 0;
bool first_present = true;
// The thread that presents: SDL's window events are pumped there only (the
// thread that made the window presents it). 0 before the first present.
std::atomic<uint32_t> presenting_thread{0};

// The division yields 100 ns units when the counter runs in nanoseconds. Frame times, tick times
// and the gap limit in the interpolated present must share this unit.
uint64_t now_100ns() {
  int64_t t = 0;
  host_query_performance_counter(&t);
  return uint64_t(t) / 100;
}

// Zeroing the size makes the next interpolated frame allocate again, and zeroing the count stops
// ticks from presenting. The times and the running totals are left alone.
void release_history() {
  for (history_image& h : hist.images) h = history_image{};
  hist.width = hist.height = 0;
  hist.count = 0;
}

// The size is recorded after both images are complete. A failure part way leaves it at 0 by 0, so
// a half-built pair never passes for a usable one.
bool make_history(uint32_t width, uint32_t height) {
  release_history();
  for (history_image& h : hist.images) {
    const rhi_texture_description d =
        rhi_texture_2d(width, height, 28, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    h.texture.reset(rhi_create_texture(&d, nullptr));
    if (!h.texture) return false;
    h.target.reset(rhi_create_view(h.texture, RHI_VIEW_RENDER_TARGET, nullptr));
    h.view.reset(rhi_create_view(h.texture, RHI_VIEW_SHADER_RESOURCE, nullptr));
    if (!h.target || !h.view) return false;
  }
  hist.width = width;
  hist.height = height;
  hist.current = 0;
  return true;
}

// Compiles one pass's two shaders; prints and marks the resolve failed on error.
bool compile_pass(pass_objects& pass, const char* source, size_t length, const char* name, uint32_t taps) {
  char taps_text[16];
  std::snprintf(taps_text, sizeof taps_text, "%u", taps);
  // Name and value pairs, closed by a pair of nulls. Both passes get TAPS, though the blend source
  // does not use it.
  const char* const macros[] = {"TAPS", taps_text, nullptr, nullptr};
  char errors[1024];
  const rhi_shader_source vs{source, length, name, macros, "vs_main", "vs_4_0", 1};
  const rhi_shader_source ps{source, length, name, macros, "ps_main", "ps_4_0", 1};
  rhi_owned<rhi_shader> v(rhi_create_shader(0, &vs, errors, sizeof errors));
  // The pixel shader is compiled only if the vertex shader succeeded; otherwise its messages could
  // overwrite those of the real failure.
  rhi_owned<rhi_shader> f(v ? rhi_create_shader(1, &ps, errors, sizeof errors) : nullptr);
  if (!v || !f) {
    v.reset();
    if (errors[0]) std::fprintf(stderr, "D3D8 display: %s\n", errors);
    std::fprintf(stderr, "D3D8 display: %s failed; the scene cannot be resolved and the window will stay blank\n",
                 "shader creation");
    std::fflush(stderr);
    r.failed = true;
    return false;
  }
  // The pass is replaced once both shaders exist, so a failed compile for a new sample count does
  // not leave a mixed pair.
  pass.vs = std::move(v);
  pass.ps = std::move(f);
  pass.taps = taps;
  return true;
}

// Called before each resolve and blend; it creates just what is missing, so the usual call costs
// five tests. The first failure skips the remaining steps and names the call in the message.
bool make_states() {
  const char* failed = nullptr;
  if (!r.constants) {
    // 32 bytes are the two float4 values p and q, a layout the resolve and the blend share.
    const rhi_buffer_description b{32, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE};
    r.constants.reset(rhi_create_buffer(&b, nullptr));
    if (!r.constants) failed = "CreateBuffer";
  }
  if (!failed && !r.blend_state) {
    r.blend_state.reset(pilot_native_pass_opaque_blend(D3D11_COLOR_WRITE_ENABLE_ALL));
    if (!r.blend_state) failed = "CreateBlendState";
  }
  if (!failed && !r.depth) {
    r.depth.reset(pilot_native_pass_no_depth());
    if (!r.depth) failed = "CreateDepthStencilState";
  }
  if (!failed && !r.raster) {
    r.raster.reset(pilot_native_pass_rasterizer(0));
    if (!r.raster) failed = "CreateRasterizerState";
  }
  if (!failed && !r.sampler) {
    r.sampler.reset(pilot_native_pass_linear_clamp());
    if (!r.sampler) failed = "CreateSamplerState";
  }
  if (failed) {
    std::fprintf(stderr, "D3D8 display: %s failed; the scene cannot be resolved and the window will stay blank\n",
                 failed);
    std::fflush(stderr);
    r.failed = true;
    return false;
  }
  return true;
}

void write_constants(const float values[8]) {
  // Discard gives the buffer fresh storage, so a draw still queued keeps its own values; the copy
  // therefore fills all 32 bytes.
  void* mapped = rhi_map_buffer(r.constants, D3D11_MAP_WRITE_DISCARD);
  if (!mapped) return;
  std::memcpy(mapped, values, 32);
  rhi_unmap_buffer(r.constants);
}

// One full-target triangle with the pass's shaders, the sources at slots 9
// and up, into the target over the viewport.
void draw_pass(const pass_objects& pass, rhi_view* target, const D3D11_VIEWPORT& viewport, rhi_view* const* sources,
               uint32_t source_count, bool clear) {
  pilot_native_pass_state saved;
  pilot_native_pass_state_save(&saved);
  rhi_set_render_target(target, nullptr);
  if (clear) {
    const float black[4] = {0, 0, 0, 1};
    // A clear ignores the viewport, so the area around the fitted picture turns black as well.
    rhi_clear_render_target(target, black);
  }
  rhi_set_viewport(1, &viewport);
  rhi_set_input_layout(nullptr);
  rhi_set_topology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  rhi_set_shader(0, pass.vs);
  rhi_set_shader(1, pass.ps);
  // Bound to the pixel stage alone: the vertex shaders build their triangle from the vertex number
  // and read no constants.
  rhi_buffer* cb[1] = {r.constants};
  rhi_set_constant_buffers(1, 7, 1, cb);
  rhi_set_shader_resources(9, source_count, sources);
  rhi_set_samplers(9, 1, r.sampler.array());
  rhi_set_blend_state(r.blend_state, nullptr, 0xFFFFFFFFu);
  rhi_set_depth_stencil_state(r.depth, 0);
  rhi_set_rasterizer_state(r.raster);
  rhi_draw(3, 0);
  // The sources are unbound before the state is restored, since a history image read here can be
  // the render target of a later frame. Two entries are enough for the blend, the pass with the
  // most sources.
  rhi_view* none[2] = {nullptr, nullptr};
  rhi_set_shader_resources(9, source_count, none);
  pilot_native_pass_state_restore(&saved);
}

// An installed hook decides alone; the renderer's own gamma flag counts only without one.
bool gamma_identity() { return hooks.gamma_identity ? hooks.gamma_identity() != 0 : !pilot_gfx_gamma_changed(); }

// The default composition when no host device swap is installed: the
// presented copy fitted into the back buffer with bars, then the present.
HRESULT compose_default() {
  rhi_view* back = rhi_back_buffer();
  rhi_texture* copy = pilot_gfx_surface_texture(1);
  if (!back || !copy) return E_FAIL;
  uint32_t bw = 0, bh = 0;
  if (rhi_read_back_buffer(nullptr, 0, &bw, &bh) != 0) return E_FAIL;
  // The back buffer follows the window's client size.
  if (auto* window = static_cast<SDL_Window*>(pilot_gfx_window())) {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window, &ww, &wh);
    // A size of zero is skipped, and so is an unchanged one. If the resize fails, composition goes
    // on with the old back buffer and its old size.
    if (ww > 0 && wh > 0 && (uint32_t(ww) != bw || uint32_t(wh) != bh) && rhi_resize(uint32_t(ww), uint32_t(wh)) == 0) {
      // The resize replaces the back buffer, so the view and the size fetched earlier must be read
      // again.
      back = rhi_back_buffer();
      if (!back || rhi_read_back_buffer(nullptr, 0, &bw, &bh) != 0) return E_FAIL;
    }
  }
  rhi_texture_description d{};
  rhi_texture_desc(copy, &d);
  rhi_view* view = rhi_create_view(copy, RHI_VIEW_SHADER_RESOURCE, nullptr);
  if (!view) return E_FAIL;
  const d3d8_rect fit = d3d8_fit_rect(d.width, d.height, bw, bh);
  const uint32_t origin[2] = {fit.x, fit.y}, size[2] = {fit.width, fit.height};
  HRESULT hr = pilot_gfx_interpolated_present(view, d.width, d.height, back, origin, size, bw, bh);
  // The view was made for this call and is released before the result is tested, so the failure
  // path does not leak it.
  rhi_release_view(view);
  if (hr < 0) return hr;
  return pilot_gfx_frame_end_present();
}

}  // namespace
}  // namespace gfx

using gfx::hist;

extern "C" {

// The record is copied, so the caller's may go away afterwards; null clears the hooks. The gfx::
// prefix is needed because the parameter hides the global of the same name.
void pilot_gfx_install_present_hooks(const pilot_gfx_present_hooks* hooks) {
  gfx::hooks = hooks ? *hooks : pilot_gfx_present_hooks{};
}
const pilot_gfx_present_hooks* pilot_gfx_installed_present_hooks() { return &gfx::hooks; }

// Copied like the hooks, with null removing the listener; its entries are tested one by one before
// a call, so a listener may fill in just some of them.
void pilot_gfx_install_presentation_listener(const pilot_gfx_presentation_listener* listener) {
  gfx::listener = listener ? *listener : pilot_gfx_presentation_listener{};
}
const pilot_gfx_presentation_listener* pilot_gfx_installed_presentation_listener() { return &gfx::listener; }

uint32_t pilot_gfx_in_swap() { return gfx::in_swap; }

HRESULT d3d8_display_resolve(rhi_view* source, uint32_t sw, uint32_t sh, rhi_view* target, const uint32_t origin[2],
                             const uint32_t size[2]) {
  if (!source || !target || !sw || !sh || !origin || !size || !size[0] || !size[1]) return E_INVALIDARG;
  if (gfx::r.failed) return E_FAIL;
  // Samples per axis are the vertical shrink ratio rounded to nearest and held to 1 through 8.
  // From 1080 to 720 lines, (1080 + 360) / 720 gives 2; from 480 to 1080, (480 + 540) / 1080 gives
  // 0, raised to 1; a ratio of 12 becomes 8. The width does not enter.
  uint32_t taps = (sh + size[1] / 2) / size[1];
  taps = taps < 1 ? 1 : std::min(taps, 8u);
  if (!gfx::r.resolve.vs || gfx::r.resolve.taps != taps) {
    if (!rhi_ready()) {
      gfx::r.failed = true;
      return E_FAIL;
    }
    if (!gfx::compile_pass(gfx::r.resolve, gfx::kResolveSource, sizeof gfx::kResolveSource - 1, "display_resolve",
                           taps))
      return E_FAIL;
  }
  if (!gfx::make_states()) return E_FAIL;
  // In the shader's order: origin, source texels per target pixel, reciprocal source size, sample
  // weight. A 1280 by 960 source shown at 640 by 480 gives ratios of 2, two taps and a weight of
  // 1/4.
  const float c[8] = {float(origin[0]), float(origin[1]), float(sw) / float(size[0]), float(sh) / float(size[1]),
                      1.0f / float(sw), 1.0f / float(sh), 1.0f / float(taps * taps),  0.0f};
  gfx::write_constants(c);
  const D3D11_VIEWPORT viewport{float(origin[0]), float(origin[1]), float(size[0]), float(size[1]), 0.0f, 1.0f};
  gfx::draw_pass(gfx::r.resolve, target, viewport, &source, 1, true);
  return S_OK;
}

// Leaves the module ready for another device: later calls create what they need again, unless the
// failed flag is set, which outlives the reset.
void d3d8_display_resolve_shutdown() {
  for (gfx::pass_objects* p : {&gfx::r.resolve, &gfx::r.blend}) {
    *p = gfx::pass_objects{};
  }
  // The fixed states go before the visual passes close.
  gfx::r.constants.reset();
  gfx::r.blend_state.reset();
  gfx::r.depth.reset();
  gfx::r.raster.reset();
  gfx::r.sampler.reset();
  pilot_gfx_visual_passes_close();
  const bool failed = gfx::r.failed;
  gfx::r = gfx::resolve_state{};
  gfx::r.failed = failed;  // one failure leaves the window blank for the process
  gfx::release_history();
}

HRESULT pilot_gfx_present_pass(rhi_view* source, uint32_t sw, uint32_t sh, rhi_view* target, const uint32_t origin[2],
                               const uint32_t size[2], uint32_t tw, uint32_t th, int gamma) {
  if (!source || !target || !sw || !sh || !origin || !size || !size[0] || !size[1]) return E_INVALIDARG;
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  const uint32_t antialiasing = plan ? plan->antialiasing : 0;
  // The plain resolve handles neither antialiasing nor gamma, so it serves when neither is wanted.
  // Passing gamma as 0 keeps the gamma ramp out of this choice.
  if (antialiasing == 0 && (!gamma || gfx::gamma_identity()))
    return d3d8_display_resolve(source, sw, sh, target, origin, size);
  return pilot_gfx_visual_present(source, sw, sh, target, origin, size, tw, th, gamma, antialiasing);
}

uint32_t pilot_gfx_interpolation_rate() {
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  return plan && plan->frame_rate_mode == 1 ? plan->frame_rate : 0;
}

// Needs one history image, not two: with a single image a tick shows that image unblended.
int pilot_gfx_interpolation_ready() {
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  return pilot_gfx_device_live() && plan && plan->frame_rate_mode == 1 && plan->frame_rate != 0 &&
         pilot_gfx_simulation_rate() != 0 && hist.count > 0;
}

void pilot_gfx_interpolation_stats(pilot_gfx_interpolation_record* out) {
  if (!out) return;
  *out = {hist.sources, hist.presents, hist.previous_time, hist.current_time,
          hist.width,   hist.height,   hist.count,         hist.factor};
}

HRESULT pilot_gfx_interpolation_blend(uint64_t time, rhi_view* target) {
  if (!time) time = gfx::now_100ns();
  float factor = 1.0f;
  // The time order is checked before the subtractions because the values are unsigned and would
  // wrap; it also rules out a division by zero. If a check fails, the factor stays 1 and the
  // current image is shown.
  if (hist.count >= 2 && hist.previous_time < hist.current_time && hist.current_time <= time) {
    // The blend runs one frame interval behind. With frames at 1000000 and 1400000, a tick at
    // 1500000 gives 100000 / 400000 = 0.25, a quarter of the way from the previous image to the
    // current one; from 1800000 on, the factor stays 1.
    const double f = double(time - hist.current_time) / double(hist.current_time - hist.previous_time);
    if (f < 1.0) factor = float(f);
  }
  hist.factor = factor;
  if (!hist.images[0].view || !target) return S_OK;
  if (!gfx::r.blend.vs && !gfx::compile_pass(gfx::r.blend, gfx::kBlendSource, sizeof gfx::kBlendSource - 1,
                                             "pemvale-blended-interpolation", 1))
    pilot_gfx_stop("interpolation shader creation failed");
  if (!gfx::make_states()) return E_FAIL;
  const float c[8] = {0, 0, 0, 0, 1.0f / float(hist.width), 1.0f / float(hist.height), factor, 0};
  gfx::write_constants(c);
  rhi_view* current = hist.images[hist.current].view;
  // With one image both slots get the same view, so the unfilled image is never sampled.
  rhi_view* previous = hist.count >= 2 ? hist.images[hist.current ^ 1].view : current;
  rhi_view* sources[2] = {previous, current};
  const D3D11_VIEWPORT viewport{0, 0, float(hist.width), float(hist.height), 0, 1};
  // No clear is needed: the history was made at the back buffer's size, bars included, so the
  // triangle covers the target.
  gfx::draw_pass(gfx::r.blend, target, viewport, sources, 2, false);
  return S_OK;
}

HRESULT pilot_gfx_interpolated_present(rhi_view* source, uint32_t sw, uint32_t sh, rhi_view* back,
                                       const uint32_t origin[2], const uint32_t size[2], uint32_t tw, uint32_t th) {
  if (!source || !back || !sw || !sh || !size || !size[0] || !size[1] || !tw || !th) return E_INVALIDARG;
  // The call may put another image and its size in place of the source, so it has to come before
  // anything that uses them.
  pilot_native_present_source(&source, &sw, &sh);
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  const uint32_t rate = pilot_gfx_simulation_rate();
  // Frames timed under another simulation rate are dropped, so that a blend does not mix the two
  // spacings.
  if (rate != hist.seen_rate) {
    hist.seen_rate = rate;
    hist.count = 0;
  }
  if (gfx::in_swap && plan && plan->frame_rate_mode == 1 && rate != 0) {
    // The history takes the size of the back buffer, not of the scene, so a window resize starts
    // it afresh.
    if ((hist.width != tw || hist.height != th) && !gfx::make_history(tw, th))
      pilot_gfx_stop("interpolation image allocation failed");
    if (!gfx::r.blend.vs && !gfx::compile_pass(gfx::r.blend, gfx::kBlendSource, sizeof gfx::kBlendSource - 1,
                                               "pemvale-blended-interpolation", 1))
      pilot_gfx_stop("interpolation shader creation failed");
    const uint64_t now = gfx::now_100ns();
    // A clock that stood still or ran back, or a gap above 2500000 units, a quarter of a second,
    // restarts the history. Otherwise the first blend after a pause would stretch across the whole
    // gap.
    if (hist.current_time && (hist.current_time >= now || now - hist.current_time > 2500000)) hist.count = 0;
    // The frame is drawn over the older image. The index, times and count move on only after
    // success, so a failed pass does not make a damaged image current.
    const uint32_t next = hist.current ^ 1;
    const HRESULT hr = pilot_gfx_present_pass(source, sw, sh, hist.images[next].target, origin, size, tw, th, 0);
    if (hr >= 0) {
      hist.current = next;
      hist.previous_time = hist.current_time;
      hist.current_time = now;
      hist.count = std::min(hist.count + 1, 2u);
      ++hist.sources;
    }
    pilot_gfx_screenshot_handoff();
    return hr;
  }
  HRESULT hr;
  if ((!plan || plan->antialiasing == 0) && gfx::gamma_identity())
    hr = d3d8_display_resolve(source, sw, sh, back, origin, size);
  else
    hr = pilot_gfx_present_pass(source, sw, sh, back, origin, size, tw, th, 1);
  if (hr >= 0) pilot_gfx_screenshot_handoff();
  return hr;
}

HRESULT pilot_gfx_frame_end_present() {
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  // The swap has just put its frame into the history and the tick presents it later; presenting
  // here too would show a back buffer this frame was not drawn into.
  if (plan && plan->frame_rate_mode == 1 && pilot_gfx_simulation_rate() != 0 && gfx::in_swap && hist.count > 0)
    return S_OK;
  return rhi_present(0);
}

HRESULT pilot_gfx_interpolated_present_tick(uint64_t time) {
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  // The result 1 means nothing was presented; as a positive value it is not a failure code. The
  // conditions are tested at each tick because the plan, the device or the history can change
  // between ticks.
  if (!rhi_ready() || !rhi_back_buffer() || !pilot_gfx_device_live() || !plan || plan->frame_rate_mode != 1 ||
      plan->frame_rate == 0 || pilot_gfx_simulation_rate() == 0 || hist.count == 0)
    return 1;
  if (pilot_gfx_interpolation_blend(time, rhi_back_buffer()) != S_OK) return 1;
  const HRESULT hr = rhi_present(0);
  if (hr >= 0) ++hist.presents;
  return hr;
}

// Window events: close ends the process, moves and resizes keep the state
// file, Alt+Return toggles desktop fullscreen. Returns 1 when closed.
int pilot_gfx_pump_window_events() {
  int closed = 0;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
      pilot_gfx_save_window_state();
      closed = 1;
    } else if (e.type == SDL_WINDOWEVENT &&
               (e.window.event == SDL_WINDOWEVENT_MOVED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
      pilot_gfx_save_window_state();
    } else if (e.type == SDL_KEYDOWN && !e.key.repeat && e.key.keysym.sym == SDLK_RETURN &&
               (e.key.keysym.mod & KMOD_ALT)) {
      // Key repeats are filtered out above, so holding the keys toggles once.
      pilot_gfx_toggle_fullscreen();
    }
  }
  // Taken after the queue is drained, since SDL updates its keyboard state while events are
  // pumped.
  host_keyboard_snapshot();
  uint32_t value = uint32_t(closed);
  pilot_gfx_observe(11, 1, &value, sizeof value);
  // The answer comes from value, whose address went to pilot_gfx_observe, and not from closed, so
  // a flag replaced there decides.
  return value ? 1 : 0;
}

// Between frames, on the presenting thread, where the title reads input or
// waits (the controller entries and the blocking kernel calls call this
// first): the window events are pumped and the keyboard snapshot taken as a
// present does, so key state and a window close stay current while the title
// does not present; a pending debug screenshot is answered from the back
// buffer, which holds the last presented frame until the next present. The
// closed flag is journaled as at a present; the calls come from the title's
// own calls on its own thread, so a replay makes the same ones.
void pilot_gfx_pump_between_frames() {
  const uint32_t thread = gfx::presenting_thread.load(std::memory_order_relaxed);
  // A thread other than the presenting one returns here at once, as does any call before the first
  // present or without a window.
  if (thread == 0 || thread != host_current_thread_id() || !pilot_gfx_window()) return;
  if (pilot_gfx_pump_window_events()) {
    pilot_stop_context("window closed", 0);
    // _Exit runs no static destructors or exit handlers; the window state was already saved when
    // the close event arrived.
    std::_Exit(0);
  }
  if (pilot_gfx_device_live()) pilot_gfx_screenshot_from_back_buffer();
}

HRESULT pilot_gfx_present() {
  gfx::presenting_thread.store(host_current_thread_id(), std::memory_order_relaxed);
  if (pilot_gfx_pump_window_events()) {
    pilot_stop_context("window closed", 0);
    std::_Exit(0);
  }
  // Queued draws must reach the scene before it is copied below, or the presented frame would lack
  // them.
  pilot_gfx_flush_draws();
  if (!pilot_gfx_device_live()) return E_FAIL;
  uint32_t width = 0, height = 0;
  if (gfx::listener.take_resize && gfx::listener.take_resize(&width, &height) && pilot_gfx_window())
    SDL_SetWindowSize(static_cast<SDL_Window*>(pilot_gfx_window()), int(width), int(height));
  uint32_t record[7];
  pilot_gfx_presentation_record(record);
  if (record[6] == 2) pilot_gfx_swap_presented_copies();
  if (gfx::first_present) {
    gfx::first_present = false;
    // Named events are not served by the host layer: no acknowledgement.
  }
  const char* visible = std::getenv("PLOV_PILOT_VISIBLE");
  if (!pilot_gfx_window_shown() && visible && std::strcmp(visible, "1") == 0) pilot_gfx_show_window();
  if (record[2] == 0x2222) {
    // A failure leaves before a serial is taken, the swap runs or the listener is told of a frame.
    if (const HRESULT hr = pilot_gfx_guest_gaussian_resolve(); hr < 0) return hr;
  } else {
    rhi_texture* scene = pilot_gfx_surface_texture(0);
    rhi_texture* copy = pilot_gfx_surface_texture(1);
    if (scene && copy) {
      int64_t begin = 0;
      host_query_performance_counter(&begin);
      d3d8_GetD3D11ImmediateContext()->CopyResource(d3d11_texture_resource(copy), d3d11_texture_resource(scene));
      // The render planes get the same copy as the native textures, destination first, so the
      // plane of the presented copy follows its image.
      pilot_native_plane_copy(static_cast<ID3D11Texture2D*>(d3d11_texture_resource(copy)),
                              static_cast<ID3D11Texture2D*>(d3d11_texture_resource(scene)));
      pilot_gfx_call_profile_report("present CopyResource", begin);
    }
  }
  const uint64_t serial = pilot_gfx_next_serial();
  uint64_t *use = nullptr, *write = nullptr;
  // Surface 1 was written and will be read, so both its serials move; surface 0 was a source, so
  // only its use serial does.
  if (pilot_gfx_surface_serials(1, &use, &write)) *use = *write = serial;
  if (pilot_gfx_surface_serials(0, &use, nullptr)) *use = serial;
  int64_t begin = 0;
  host_query_performance_counter(&begin);
  gfx::in_swap = 1;
  // An installed hook comes first, then the device's own swap, and the default composition when
  // there is neither.
  const HRESULT hr = gfx::hooks.swap        ? gfx::hooks.swap()
                     : d3d8_device_exists() ? dev_Swap(d3d8_device_object_get(), 0)
                                            : gfx::compose_default();
  gfx::in_swap = 0;
  pilot_gfx_call_profile_report("donor Swap", begin);
  // The listener is told even when the swap returned a failure, and after in_swap is cleared, so
  // calls it makes do not count as part of the swap.
  if (gfx::listener.frame_presented) gfx::listener.frame_presented();
  return hr;
}

}  // extern "C"
