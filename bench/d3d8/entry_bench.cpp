// Cost of one graphics entry through the call frame and the dispatcher with
// tracing off, beside a plain call of the same handler; the difference is
// the frame and dispatch overhead, which should stay at or below 100 ns.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "runtime/core/guest_context.h"
#include "tests/d3d8/d3d8_fakes.h"
#include "tests/support/guest_rig.h"

namespace {

constexpr uint32_t ENTRY_SET_TRANSFORM = 6, ENTRY_SET_RENDER_STATE = 44;
constexpr uint32_t MATRIX = D3D8_SCRATCH + 0x400;
// Title render-state slot 7 (z enable) is layer state 7.
constexpr uint32_t TITLE_STATE = 7;

uint32_t g_title_esp = 0;

// A backend that accepts everything without recording, so that only the
// layer's own work is measured.
void install_quiet_backend() {
  pilot_d3d8_services s = pilot_d3d8_default_services();
  s.native_operation_owner = [] { return 1; };
  s.native_strip_batch_flush_all = [] {};
  s.set_render_state = [](uint32_t, uint32_t) { return 1; };
  s.set_texture_state = [](uint32_t, uint32_t, uint32_t) { return 1; };
  s.device_generation = [](uint64_t* g) {
    for (int i = 0; i < 5; ++i) g[i] = 1;
    return 1;
  };
  s.set_transform = [](uint32_t, const float*) { return int32_t(0); };
  s.ffp_projection_viewport = [](float* out, const float* p, const float*) { std::memcpy(out, p, 64); };
  s.apply_nv2a_method = [](uint32_t, uint32_t, uint32_t) { return 1; };
  s.kickoff = [] { return 1; };
  pilot_d3d8_install_services(&s);
}

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  d3d8_rig_setup();
  if (d3d8_create_device() != 0) std::abort();
  install_quiet_backend();
  for (uint32_t i = 0; i < 16; ++i) {
    const float v = (i % 5 == 0) ? 2.0f : 0.0f;
    std::memcpy(pilot_guest_ptr(MATRIX + 4 * i), &v, 4);
  }
  plov_rig_push(0x00112233);  // the return address every call finds
  g_title_esp = pilot_guest_ctx.esp;
}

void BM_SetRenderStateThroughFrame(benchmark::State& state) {
  set_up();
  uint32_t args[2] = {TITLE_STATE, 0};
  for (auto _ : state) {
    args[1] ^= 1;
    pilot_guest_ctx.esp = g_title_esp;
    pilot_d3d8_abi_call(ENTRY_SET_RENDER_STATE, args, 2, 8);
  }
}
BENCHMARK(BM_SetRenderStateThroughFrame);

void BM_SetRenderStateHandler(benchmark::State& state) {
  set_up();
  uint32_t value = 0;
  for (auto _ : state) {
    value ^= 1;
    pilot_d3d_set_render_state(TITLE_STATE, value, 1);
  }
}
BENCHMARK(BM_SetRenderStateHandler);

void BM_SetTransformThroughFrame(benchmark::State& state) {
  set_up();
  const uint32_t args[2] = {2, MATRIX};  // the view matrix
  for (auto _ : state) {
    pilot_guest_ctx.esp = g_title_esp;
    pilot_d3d8_abi_call(ENTRY_SET_TRANSFORM, args, 2, 8);
  }
}
BENCHMARK(BM_SetTransformThroughFrame);

void BM_SetTransformHandler(benchmark::State& state) {
  set_up();
  for (auto _ : state) pilot_d3d_set_transform(2, MATRIX);
}
BENCHMARK(BM_SetTransformHandler);

}  // namespace

BENCHMARK_MAIN();
