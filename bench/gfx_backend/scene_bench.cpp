// The demo scene through the backend's draw entry on lavapipe at 640 x 480:
// a clear, a fan, quads, eight batched strips, point sprites and a viewport
// clear per frame. Frames per second with the GPU finishing every frame
// (target: 60 on one core), and CPU time per draw from the entry to the
// submission (target: under 10 us). Tracing is off; lavapipe renders on one
// thread unless LP_NUM_THREADS says otherwise. The same scene under a
// supersampling-2 render plan, and the CPU time of a draw's preparation
// against the render planes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pilots/native-title/clears.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/draw_preparation.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/strip_batch.h"
#include "pilots/native-title/vertex_formats.h"
#include "tests/gfx_backend/quiet_hooks.h"
#include "tests/support/lavapipe.h"

namespace {

using plov_support::use_lavapipe;

const char kShaders[] = R"(
struct vin { float4 position : POSITION; float4 colour : COLOR0; };
struct vout {
  float4 pos : SV_POSITION; float4 diffuse : COLOR0; float4 specular : COLOR1;
  float4 tex0 : TEXCOORD0; float4 tex1 : TEXCOORD1; float4 tex2 : TEXCOORD2; float4 tex3 : TEXCOORD3;
  float fog : TEXCOORD4; float4 viewpos : TEXCOORD5;
};
vout vs(vin i) { vout o = (vout)0; o.pos = i.position; o.diffuse = i.colour; return o; }
float4 ps(vout i) : SV_Target0 { return i.diffuse * (0.5 + 0.5 * i.tex3.x); }
)";

struct Vertex {
  float x, y, z, w;
  uint32_t colour;
};

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

struct Scene {
  d3d8_device_object* device = nullptr;
  rhi_owned<rhi_shader> vs;
  rhi_owned<rhi_shader> ps;
  rhi_owned<rhi_input_layout> layout;
  rhi_owned<rhi_buffer> vertices;
  rhi_owned<rhi_rasterizer_state> rasterizer;
  uint32_t points_start = 0;

  bool open() {
    use_lavapipe();
    const d3d8_shader_hooks hooks = plov_quiet::quiet_shader_hooks();
    d3d8_install_shader_hooks(&hooks);
    d3d8_presentation_parameters params{640, 480, 21, 1, 0, 1, nullptr, 1};
    if (d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device) != S_OK) return false;
    const rhi_shader_source vsrc{kShaders, sizeof kShaders - 1, "scene-bench", nullptr, "vs", "vs_4_0", 1};
    const rhi_shader_source psrc{kShaders, sizeof kShaders - 1, "scene-bench", nullptr, "ps", "ps_4_0", 1};
    vs.reset(rhi_create_shader(0, &vsrc, nullptr, 0));
    ps.reset(rhi_create_shader(1, &psrc, nullptr, 0));
    const rhi_input_element elements[2] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0},
                                           {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16}};
    layout.reset(vs ? rhi_create_input_layout(elements, 2, vs) : nullptr);
    if (!vs || !ps || !layout) return false;
    // A fan of 32 triangles, 16 quads, eight strips of 10 and 64 points.
    std::vector<Vertex> v;
    const auto at = [](float x, float y, uint32_t c) { return Vertex{x / 320 - 1, 1 - y / 240, 0.5f, 1, c}; };
    v.push_back(at(160, 120, 0xFF2040FF));
    for (int i = 0; i <= 32; ++i) {
      const float a = float(i) * 6.2831853f / 32;
      v.push_back(at(160 + 100 * __builtin_cosf(a), 120 + 100 * __builtin_sinf(a), 0xFF000000u | (i * 7919)));
    }
    for (int q = 0; q < 16; ++q) {
      const float x = 340 + float(q % 4) * 70, y = 20 + float(q / 4) * 55;
      v.push_back(at(x, y, 0xFF00FF00));
      v.push_back(at(x + 60, y, 0xFF00FF00));
      v.push_back(at(x + 60, y + 45, 0xFF00FFFF));
      v.push_back(at(x, y + 45, 0xFF00FFFF));
    }
    for (int s = 0; s < 8; ++s)
      for (int i = 0; i < 10; ++i)
        v.push_back(at(20 + float(i) * 30, 260 + float(s) * 25 + float(i % 2) * 20, 0xFFFF8000));
    points_start = uint32_t(v.size());
    for (int p = 0; p < 64; ++p) v.push_back(at(340 + float(p % 8) * 35, 270 + float(p / 8) * 25, 0xFFFFFFFF));
    const rhi_buffer_description d{uint32_t(v.size() * sizeof(Vertex)), 0, D3D11_BIND_VERTEX_BUFFER, 0};
    vertices.reset(rhi_create_buffer(&d, v.data()));
    D3D11_RASTERIZER_DESC r{};
    r.FillMode = D3D11_FILL_SOLID;
    r.CullMode = D3D11_CULL_NONE;
    r.DepthClipEnable = TRUE;
    rasterizer.reset(rhi_create_rasterizer_state(&r));
    rhi_set_shader(0, vs);
    rhi_set_shader(1, ps);
    rhi_set_input_layout(layout);
    rhi_set_rasterizer_state(rasterizer);
    rhi_set_vertex_buffer(0, vertices, sizeof(Vertex), 0);
    return vertices && rasterizer;
  }

  // One frame's draws; the time spent inside the draw entries is added up.
  uint32_t draw(std::chrono::nanoseconds* in_draws) {
    uint32_t draws = 0;
    const auto timed = [&](auto&& call) {
      const auto t0 = std::chrono::steady_clock::now();
      call();
      *in_draws += std::chrono::steady_clock::now() - t0;
      ++draws;
    };
    const D3D11_VIEWPORT full{0, 0, 640, 480, 0, 1};
    rhi_set_viewport(1, &full);
    pilot_gfx_clear(1, 0xFF101820, 0, 1.0f);
    const uint32_t plain[8] = {bits(1), bits(0), 0, 0, 0, 0, 0, bits(64)};
    pilot_gfx_set_point_params(plain, 0);
    timed([] { pilot_gfx_draw(7, 0, 34); });
    timed([] { pilot_gfx_draw(8, 34, 64); });
    pilot_native_strip_batch_mode(1);
    for (uint32_t s = 0; s < 8; ++s) timed([s] { pilot_gfx_draw(6, 98 + 10 * s, 10); });
    pilot_native_strip_batch_mode(0);
    const uint32_t sprites[8] = {bits(6), bits(0), 1, 0, 0, 0, 0, bits(64)};
    pilot_gfx_set_point_params(sprites, 0);
    timed([this] { pilot_gfx_draw(1, points_start, 64); });
    const D3D11_VIEWPORT corner{560, 400, 80, 80, 0, 1};
    rhi_set_viewport(1, &corner);
    pilot_gfx_clear(1, 0xFF804020, 0, 1.0f);
    return draws;
  }

  void close() {
    rhi_set_input_layout(nullptr);
    rhi_set_rasterizer_state(nullptr);
    rhi_set_vertex_buffer(0, nullptr, 0, 0);
    vertices.reset();
    rasterizer.reset();
    layout.reset();
    vs.reset();
    ps.reset();
    if (device) dev_Release(device);
  }
};

void DemoScene(benchmark::State& state) {
  setenv("PLOV_PILOT_TRACE", "0", 1);
  // One core: lavapipe rasterizes on the calling thread unless told otherwise.
  setenv("LP_NUM_THREADS", "0", 0);
  Scene scene;
  if (!scene.open()) {
    state.SkipWithError("the scene could not be set up");
    scene.close();
    return;
  }
  std::vector<uint8_t> pixels(640 * 480 * 4);
  std::chrono::nanoseconds in_draws{0};
  uint64_t draws = 0, frames = 0;
  for (auto _ : state) {
    draws += scene.draw(&in_draws);
    // The frame is finished when its image is read back.
    rhi_read_texture(d3d8_scene_target(), 0, pixels.data(), 640 * 4);
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["us_per_draw"] = double(in_draws.count()) / 1000.0 / double(draws ? draws : 1);
  scene.close();
}
BENCHMARK(DemoScene)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scene target's render plane at factor times its size, linked so that
// every draw is replayed into it (none under the identity plan).
struct ScenePlane {
  pilot_native_plane* plane = nullptr;
  pilot_native_plane_link* link = nullptr;
  // The plan goes in before the device exists.
  static bool plan(uint32_t factor) {
    pilot_visual_mod_plan plan{};
    pilot_mod_plan_init(&plan);
    plan.supersampling = factor;
    return pilot_gfx_set_visual_options(&plan) != 0;
  }
  bool open(uint32_t factor) {
    if (factor == 1) return true;
    // As the graphics device does under an enhanced plan: the context is mirrored.
    pilot_native_ctx_mirror_bind(d3d8_GetD3D11ImmediateContext());
    auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(d3d8_scene_target()));
    plane = pilot_native_plane_create(native, 640 * factor, 480 * factor);
    if (!plane) return false;
    link = pilot_native_plane_link_acquire(native, plane);
    pilot_native_plane_release(plane);
    if (!link) return false;
    // The scene's depth gets its plane too, made valid by one depth clear.
    if (rhi_texture* depth = d3d8_scene_surface()->depth) {
      auto* native_depth = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(depth));
      pilot_native_plane* p = pilot_native_plane_create(native_depth, 640 * factor, 480 * factor);
      if (!p) return false;
      depth_link = pilot_native_plane_link_acquire(native_depth, p);
      pilot_native_plane_release(p);
      const D3D11_VIEWPORT full{0, 0, 640, 480, 0, 1};
      rhi_set_viewport(1, &full);
      if (!depth_link || pilot_gfx_clear(6, 0, 0, 1.0f) != S_OK) return false;
    }
    return true;
  }
  // Whether the replicas reached the plane (a skipped one leaves it stale).
  bool replicated() const { return !plane || (plane->valid_mask & 1); }
  void close() {
    pilot_native_epoch_flush_if_pending();
    pilot_native_ctx_mirror_bind(nullptr);
    if (link) pilot_native_plane_link_release(link);
    if (depth_link) pilot_native_plane_link_release(depth_link);
    link = depth_link = nullptr;
    plane = nullptr;
  }
  pilot_native_plane_link* depth_link = nullptr;
};

// The demo scene under a render plan of supersampling 1 (identity) or 2:
// frame time with the GPU finishing every frame, the replicas into the
// planes included (presentation would resolve the plane on the GPU, so only
// the scene is read back). Target: supersampling 2 at most 4.5 times the
// identity frame.
void DemoScenePlan(benchmark::State& state) {
  setenv("PLOV_PILOT_TRACE", "0", 1);
  setenv("LP_NUM_THREADS", "0", 0);
  const uint32_t factor = uint32_t(state.range(0));
  Scene scene;
  ScenePlane planes;
  if (!ScenePlane::plan(factor) || !scene.open() || !planes.open(factor)) {
    state.SkipWithError("the scene or its plane could not be set up");
    planes.close();
    scene.close();
    return;
  }
  std::vector<uint8_t> pixels(640 * 480 * 4);
  std::chrono::nanoseconds in_draws{0};
  uint64_t draws = 0, frames = 0;
  for (auto _ : state) {
    draws += scene.draw(&in_draws);
    // Replicas still recorded go to the GPU first; reading the scene back
    // then waits for them too (one queue, in order).
    pilot_native_epoch_flush_if_pending();
    rhi_read_texture(d3d8_scene_target(), 0, pixels.data(), 640 * 4);
    ++frames;
  }
  state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
  state.counters["us_per_draw"] = double(in_draws.count()) / 1000.0 / double(draws ? draws : 1);
  if (!planes.replicated()) state.SkipWithError("the replicas were skipped");
  planes.close();
  scene.close();
}
BENCHMARK(DemoScenePlan)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time of one draw's preparation against the scene's supersampling-2
// plane, mode 0 (recorded by the render epoch) and mode 1 (applied to the
// context and restored). Target: under 5 us.
void PrepareDraw(benchmark::State& state) {
  const uint32_t mode = uint32_t(state.range(0));
  Scene scene;
  ScenePlane planes;
  if (!ScenePlane::plan(2) || !scene.open() || !planes.open(2)) {
    state.SkipWithError("the scene or its plane could not be set up");
    planes.close();
    scene.close();
    return;
  }
  const D3D11_VIEWPORT full{0, 0, 640, 480, 0, 1};
  rhi_set_viewport(1, &full);
  pilot_gfx_clear(1, 0xFF101820, 0, 1.0f);
  for (auto _ : state) {
    pilot_native_draw_binding b{};
    if (pilot_native_draw_prepare(&b, mode) != 0) {
      state.SkipWithError("the draw was not prepared");
      break;
    }
    if (mode == 1)
      pilot_native_draw_restore(&b);
    else
      pilot_native_draw_release(&b);
  }
  planes.close();
  scene.close();
}
BENCHMARK(PrepareDraw)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
