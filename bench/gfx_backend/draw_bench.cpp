// Backend CPU time per draw through the renderer table, with the context
// mirror recording and one cached state change per draw (target: under 3 us).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/renderer_table.h"
#include "tests/support/lavapipe.h"

namespace {

using plov_support::use_lavapipe;

// Times a blend-state switch followed by a three-vertex draw, repeated through the renderer table.
// Start-up, resource creation and the fixed pipeline state all come before the timed loop, so an
// iteration pays only for the switch, the draw and an occasional present. Teardown then runs in
// roughly the reverse order, ending with the renderer itself.
void DrawThroughTable(benchmark::State& state) {
  use_lavapipe();
  rhi_init_params p{nullptr, 64, 64, 1, 1, 0};
  if (rhi_start(&p) != 0) {
    state.SkipWithError("renderer did not start");
    // Nothing has been created yet, so leaving here skips the whole teardown below.
    return;
  }
  // The mirror is bound and attached before any pipeline state is set, so it is in place for the
  // setup calls as well as for the loop.
  pilot_native_ctx_mirror_bind(d3d8_GetD3D11ImmediateContext());
  pilot_native_ctx_mirror_attach(d3d8_GetD3D11ImmediateContext());
  const char* vs = "float4 main(float2 p : POSITION) : SV_Position { return float4(p, 0, 1); }";
  const char* ps = "float4 main() : SV_Target { return float4(1, 0, 0, 1); }";
  rhi_shader_source vsrc{vs, strlen(vs), "bench", nullptr, "main", "vs_4_0", 1};
  rhi_shader_source psrc{ps, strlen(ps), "bench", nullptr, "main", "ps_4_0", 1};
  rhi_shader* v = rhi_create_shader(0, &vsrc, nullptr, 0);
  rhi_shader* f = rhi_create_shader(1, &psrc, nullptr, 0);
  rhi_input_element e{"POSITION", 0, 16, 0, 0};
  // The layout takes the vertex shader as an argument, so v has to exist first.
  rhi_input_layout* layout = rhi_create_input_layout(&e, 1, v);
  // Three xy pairs in clip space, 24 bytes in all, covering the lower-left half of the viewport.
  const float tri[] = {-1, -1, -1, 1, 1, -1};
  rhi_buffer_description vb{sizeof tri, 0, 1, 0};
  rhi_buffer* vbuf = rhi_create_buffer(&vb, tri);
  rhi_texture_description td = rhi_texture_2d(64, 64, 28, 0x20 | 0x8);
  rhi_texture* target = rhi_create_texture(&td, nullptr);
  rhi_view* rtv = rhi_create_view(target, RHI_VIEW_RENDER_TARGET, nullptr);
  // Two cached blend states the loop switches between, as a title's state changes do.
  rhi_blend_description opaque{.enable = 0,
                               .source = 2,
                               .destination = 1,
                               .operation = 1,
                               .source_alpha = 2,
                               .destination_alpha = 1,
                               .operation_alpha = 1,
                               .write_mask = 0xf,
                               .alpha_to_coverage = 0};
  rhi_blend_description alpha{.enable = 1,
                              .source = 5,
                              .destination = 6,
                              .operation = 1,
                              .source_alpha = 2,
                              .destination_alpha = 1,
                              .operation_alpha = 1,
                              .write_mask = 0xf,
                              .alpha_to_coverage = 0};
  rhi_blend_state* blends[2] = {rhi_create_blend_state(&opaque), rhi_create_blend_state(&alpha)};
  rhi_set_render_target(rtv, nullptr);
  D3D11_VIEWPORT vp{0, 0, 64, 64, 0, 1};
  rhi_set_viewport(1, &vp);
  rhi_set_topology(4);
  rhi_set_input_layout(layout);
  // The stride of 8 is two 4-byte floats, matching the float2 POSITION input.
  rhi_set_vertex_buffer(0, vbuf, 8, 0);
  rhi_set_shader(0, v);
  rhi_set_shader(1, f);
  uint64_t n = 0;
  for (auto _ : state) {
    // The low bit of n alternates the states: draw 0 uses opaque, draw 1 alpha, draw 2 opaque
    // again, so consecutive draws never share one.
    rhi_set_blend_state(blends[n & 1], nullptr, 0xffffffffu);
    rhi_draw(3, 0);
    // Presents after draws 4096, 8192 and so on; its cost stays in the timing, spread over 4096
    // draws.
    if ((++n & 4095) == 0) rhi_present(0);
  }
  state.SetItemsProcessed(int64_t(n));
  // The target and the mirror are unbound before the objects are released.
  rhi_set_render_target(nullptr, nullptr);
  pilot_native_ctx_mirror_bind(nullptr);
  rhi_release_blend_state(blends[0]);
  rhi_release_blend_state(blends[1]);
  rhi_release_view(rtv);
  rhi_release_texture(target);
  rhi_release_buffer(vbuf);
  rhi_release_input_layout(layout);
  rhi_release_shader(v);
  rhi_release_shader(f);
  rhi_shutdown();
}
BENCHMARK(DrawThroughTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
