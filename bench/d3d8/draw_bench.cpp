// CPU time of the layer per draw: DrawIndexedVertices of a pre-transformed
// vertex buffer with a render-state change before each draw, through the
// call frame and the dispatcher, against the recording fakes with tracing
// off. Target: under 2 us per draw.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "tests/d3d8/d3d8_fakes.h"
#include "tests/d3d8/draw_fakes.h"
#include "tests/support/guest_rig.h"

namespace {

constexpr uint32_t ENTRY_SET_RENDER_STATE = 44, ENTRY_SET_STREAM = 79, ENTRY_DRAW_INDEXED = 114, ENTRY_CREATE_VB = 120;
constexpr uint32_t TITLE_ZENABLE = 7;
constexpr uint32_t INDICES = D3D8_SCRATCH + 0x800, OUT = D3D8_SCRATCH + 0xF00;
constexpr uint32_t DEVICE = PILOT_D3D8_LAYOUT_VESK_USA.device;

uint32_t g_title_esp = 0;

void set_up() {
  static bool done = false;
  if (done) return;
  done = true;
  d3d8_rig_setup();
  draw_fake_install();
  if (d3d8_create_device() != 0) std::abort();
  const uint32_t fvf = 0x44;
  std::memcpy(pilot_guest_ptr(DEVICE + 0x384), &fvf, 4);
  if (d3d8_call(ENTRY_CREATE_VB, {0x1000, 0, 0, 0, OUT}) != 0) std::abort();
  uint32_t header;
  std::memcpy(&header, pilot_guest_ptr(OUT), 4);
  d3d8_call(ENTRY_SET_STREAM, {0, header, 20});
  // Two triangles of a quad.
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  std::memcpy(pilot_guest_ptr(INDICES), indices, sizeof indices);
  plov_rig_push(0x00112233);  // the return address every call finds
  g_title_esp = pilot_guest_ctx.esp;
}

void BM_DrawIndexedWithStateChange(benchmark::State& state) {
  set_up();
  uint32_t state_args[2] = {TITLE_ZENABLE, 0};
  const uint32_t draw_args[3] = {5, 6, INDICES};
  uint32_t n = 0;
  for (auto _ : state) {
    state_args[1] ^= 1;
    pilot_guest_ctx.esp = g_title_esp;
    pilot_d3d8_abi_call(ENTRY_SET_RENDER_STATE, state_args, 2, 8);
    pilot_guest_ctx.esp = g_title_esp;
    pilot_d3d8_abi_call(ENTRY_DRAW_INDEXED, draw_args, 3, 12);
    // The fakes record every call: keep their logs short.
    if (++n % 4096 == 0) g_draw_fake.calls.clear(), g_fake.calls.clear();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DrawIndexedWithStateChange);

}  // namespace

BENCHMARK_MAIN();
