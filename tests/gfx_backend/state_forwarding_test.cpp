// State forwarding to the host device: changed states close the strip batch
// and advance their generation counter, unchanged ones do neither; the
// blend override holds alpha blending off and gives the title's value back;
// pixel programs are checked and copied into the combiner states.
#include <vector>

#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/state_forwarding.h"
#include "pilots/native-title/strip_batch.h"
#include "rig.h"

namespace {

uint32_t g_program = 0;

// The device's generation counters: 0 the render states caches key on, 1..4
// the texture-stage states of stages 0..3.
uint64_t generation(uint32_t index) {
  uint64_t g[5] = {};
  pilot_gfx_device_generation(g);
  return g[index];
}

class StateForwarding : public testing::Test {
 protected:
  void SetUp() override {
    rig::use_lavapipe();
    const d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
    d3d8_install_shader_hooks(&hooks);
    const d3d8_shader_links links{[](const float*) {},
                                  [] {},
                                  [] { return g_program; },
                                  [](uint32_t v) { g_program = v; },
                                  [](uint32_t, const float(*)[4]) {},
                                  [](int) {},
                                  [] { return 0; }};
    d3d8_install_shader_links(&links);
    d3d8_presentation_parameters params{32, 32, 21, 1, 0, 1, nullptr, 1};
    ASSERT_EQ(d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device), S_OK);
    const float strip[16] = {};
    const rhi_buffer_description d{sizeof strip, 0, D3D11_BIND_VERTEX_BUFFER, 0};
    vertices = rhi_create_buffer(&d, strip);
    rhi_set_vertex_buffer(0, vertices, 16, 0);
  }
  void TearDown() override {
    pilot_native_strip_batch_mode(0);
    pilot_gfx_set_blend_override(0);
    rhi_set_vertex_buffer(0, nullptr, 0, 0);
    rhi_release_buffer(vertices);
    dev_Release(device);
  }
  // Leaves one strip pending in an open batch.
  void pend_strip() {
    pilot_native_strip_batch_mode(1);
    ASSERT_EQ(pilot_gfx_draw(6, 0, 4), S_OK);
    ASSERT_EQ(pilot_native_strip_batch_pending(), 1u);
  }
  d3d8_device_object* device = nullptr;
  rhi_buffer* vertices = nullptr;
};

TEST_F(StateForwarding, OnlyChangedStatesCloseTheBatchAndCount) {
  const uint32_t current = d3d8_render_states()[137];
  pend_strip();
  const uint64_t before = generation(0);
  ASSERT_EQ(pilot_gfx_apply_render_state(137, current), S_OK);
  EXPECT_EQ(pilot_native_strip_batch_pending(), 1u);
  EXPECT_EQ(generation(0), before);
  ASSERT_EQ(pilot_gfx_apply_render_state(137, current + 1), S_OK);
  EXPECT_EQ(pilot_native_strip_batch_pending(), 0u);
  EXPECT_EQ(generation(0), before + 1);
  EXPECT_EQ(d3d8_render_states()[137], current + 1);
  // A state the caches do not key on closes the batch without counting.
  pend_strip();
  ASSERT_EQ(pilot_gfx_apply_render_state(8, d3d8_render_states()[8] ^ 1), S_OK);
  EXPECT_EQ(pilot_native_strip_batch_pending(), 0u);
  EXPECT_EQ(generation(0), before + 1);

  // Texture-stage states count per stage.
  const uint64_t stage1 = generation(2), stage2 = generation(3);
  pilot_gfx_apply_texture_stage_state(2, 13, d3d8_texture_stage_states(2)[13]);
  EXPECT_EQ(generation(3), stage2);
  pilot_gfx_apply_texture_stage_state(2, 13, d3d8_texture_stage_states(2)[13] + 1);
  EXPECT_EQ(generation(3), stage2 + 1);
  EXPECT_EQ(generation(2), stage1);
}

TEST_F(StateForwarding, TheBlendOverrideKeepsTheTitlesAlphaBlend) {
  EXPECT_EQ(pilot_gfx_set_blend_override(0x1234), 0);
  ASSERT_EQ(pilot_gfx_set_blend_override(0x1503), 1);
  ASSERT_EQ(pilot_gfx_apply_render_state(27, 1), S_OK);
  EXPECT_EQ(d3d8_render_states()[27], 0u);
  ASSERT_EQ(pilot_gfx_set_blend_override(0), 1);
  EXPECT_EQ(d3d8_render_states()[27], 1u);
}

TEST_F(StateForwarding, PixelProgramsAreCheckedThenCopied) {
  std::vector<uint32_t> d(60, 0);
  for (uint32_t i = 0; i < 60; ++i) d[i] = 0x1000 + i;
  d[9] = 3;   // final combiner input byte under 32
  d[53] = 2;  // two combiner stages
  d[56] = 0;
  struct Case {
    uint32_t count, modes;
    HRESULT result;
  } refused[] = {
      {9, 0, E_INVALIDARG},         // nine combiner stages
      {2, 8u << 5, E_NOTIMPL},      // stage 1 in mode 8
      {2, 19u << 10, E_NOTIMPL},    // a mode above 18
      {2, 6, E_INVALIDARG},         // mode 6 at stage 0
      {2, 0x100000, E_INVALIDARG},  // modes beyond 20 bits
  };
  for (const Case& c : refused) {
    d[53] = c.count;
    EXPECT_EQ(pilot_gfx_set_pixel_program(d.data(), c.modes), c.result) << c.count << " " << std::hex << c.modes;
  }
  EXPECT_EQ(pilot_gfx_set_pixel_program(nullptr, 0), E_INVALIDARG);
  d[53] = 2;
  const uint32_t modes = 1 | 2u << 5;
  ASSERT_EQ(pilot_gfx_set_pixel_program(d.data(), modes), S_OK);
  const uint32_t* host = d3d8_render_states();
  EXPECT_EQ(host[200], d[0]);   // alpha inputs
  EXPECT_EQ(host[209], d[9]);   // final combiner inputs
  EXPECT_EQ(host[242], d[17]);  // constant 0
  EXPECT_EQ(host[210], d[34]);  // RGB inputs
  EXPECT_EQ(host[199], d[44]);  // final combiner constants
  EXPECT_EQ(host[234], 2u);     // combiner count
  EXPECT_EQ(host[253], d[56]);  // input texture
  EXPECT_EQ(host[251], modes | 0x80000000u);
  EXPECT_EQ(g_program, 0x82u);
}

}  // namespace
