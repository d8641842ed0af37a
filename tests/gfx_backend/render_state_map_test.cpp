// The layer's render states, stage states and inline methods reaching the
// host device in its own numbering, with refused encodings and the extended
// states the backend keeps itself.
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/device_state_entries.h"
#include "pilots/native-title/render_state_map.h"
#include "pilots/native-title/state_forwarding.h"
#include "rig.h"

namespace {

d3d8_shader_hooks quiet_hooks() { return rig::quiet_shader_hooks(); }

class RenderStateMap : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig::use_lavapipe();
    const d3d8_shader_hooks hooks = quiet_hooks();
    d3d8_install_shader_hooks(&hooks);
    d3d8_presentation_parameters p{64, 64, 21, 1, 0, 1, nullptr, 1};
    d3d8_device_object* device = nullptr;
    ASSERT_EQ(d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &p, &device), S_OK);
  }
  static void TearDownTestSuite() { dev_Release(d3d8_device_object_get()); }
};

uint32_t host_state(uint32_t state) { return d3d8_render_states()[state]; }

TEST_F(RenderStateMap, RenderStatesConvertOrRefuse) {
  struct Case {
    uint32_t layer, value;
    int answer;
    uint32_t host, host_value;
  } cases[] = {
      {57, 0x203, 1, 23, 4},
      {57, 0x208, 0, 23, 0},
      {57, 0x1FF, 0, 23, 0},
      {67, 0x01000100, 1, 168, 10},
      {67, 0x01010101, 1, 168, 15},
      {67, 0x2, 0, 168, 0},
      {62, 0x8001, 0, 19, 0},
      {62, 0, 1, 19, 1},
      {62, 0x308, 1, 19, 11},
      {63, 1, 1, 20, 2},
      {68, 0, 1, 54, 2},
      {69, 0x8508, 1, 55, 8},
      {145, 0x150A, 1, 53, 6},
      {68, 0x1E04, 0, 54, 0},
      {66, 0x1D01, 1, 9, 2},
      {74, 0x800A, 1, 171, 2},
      {74, 0x8009, 0, 171, 0},
      {139, 0x1B01, 1, 8, 2},
      {139, 0x1B00, 0, 8, 0},
      {147, 0, 1, 22, 1},
      {147, 0x901, 1, 22, 3},
      {93, 3, 1, 35, 3},
      {93, 4, 0, 35, 0},
      {94, 0x3F800000, 1, 36, 0x3F800000},
      {95, 0x7F800000, 0, 37, 0},
      {60, 2, 0, 15, 0},
      {143, 1, 1, 7, 1},
      {148, 0xABCDEF, 1, 60, 0xABCDEF},
      {1, 0, 0, 0, 0},
      {165, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    // A refused value must not reach the host state either.
    if (c.host) dev_SetRenderState(d3d8_device_object_get(), c.host, 0xFEEDu);
    EXPECT_EQ(pilot_gfx_render_state_map(c.layer, c.value, 0), c.answer) << c.layer << " " << std::hex << c.value;
    if (c.host) EXPECT_EQ(host_state(c.host), 0xFEEDu) << c.layer << " asked";
    EXPECT_EQ(pilot_gfx_set_render_state(c.layer, c.value), c.answer) << c.layer << " " << std::hex << c.value;
    if (c.host) EXPECT_EQ(host_state(c.host), c.answer ? c.host_value : 0xFEEDu) << c.layer;
  }
  EXPECT_EQ(pilot_gfx_render_state_map(157, 0x3F800000, 1), 1);
  EXPECT_EQ(pilot_gfx_render_state_map(157, 0, 1), 0);
  // 150 is the blend override: forwarded (as device creation does with its
  // initial 0) it answers the override's result; asked alone it is refused.
  EXPECT_EQ(pilot_gfx_render_state_map(150, 0, 0), 0);
  EXPECT_EQ(pilot_gfx_set_render_state(150, 0x1234), 0);
  EXPECT_EQ(pilot_gfx_set_render_state(150, 0x1503), 1);
  EXPECT_EQ(pilot_gfx_blend_override_active(), 1);
  EXPECT_EQ(pilot_gfx_set_render_state(150, 0), 1);
  EXPECT_EQ(pilot_gfx_blend_override_active(), 0);
}

TEST_F(RenderStateMap, ExtendedStatesAndDepthBias) {
  pilot_gfx_extended_states e{};
  ASSERT_EQ(pilot_gfx_get_caps_record(&e), 1);
  EXPECT_EQ(pilot_gfx_render_state_map(149, 1, 1), 0);
  EXPECT_EQ(pilot_gfx_render_state_map(76, 5, 1), 0);
  ASSERT_EQ(pilot_gfx_set_render_state(112, 2), 1);
  ASSERT_EQ(pilot_gfx_set_render_state(142, 1), 1);
  ASSERT_EQ(pilot_gfx_apply_nv2a_method(0x9F8, 15, 1), 1);
  ASSERT_EQ(pilot_gfx_get_caps_record(&e), 1);
  EXPECT_EQ(e.active, 1u);
  EXPECT_EQ(e.state112, 2u);
  EXPECT_EQ(e.state142, 1u);
  EXPECT_EQ(e.set_mask, 9u);
  EXPECT_EQ(e.state76, 15u);
  EXPECT_EQ(e.state76_applied, 1u);
  EXPECT_EQ(pilot_gfx_get_caps_record(nullptr), 0);

  D3D11_RASTERIZER_DESC d{D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 5, 0.5f, 2.0f, TRUE, FALSE, FALSE, FALSE};
  ID3D11RasterizerState* biased = nullptr;
  ASSERT_EQ(rig::dev()->CreateRasterizerState(&d, &biased), S_OK);
  pilot_native_ctx_RSSetState(rig::ctx(), biased);
  ASSERT_EQ(pilot_gfx_set_render_state(149, 0), 1);
  ID3D11RasterizerState* now = nullptr;
  rig::ctx()->RSGetState(&now);
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, biased);
  D3D11_RASTERIZER_DESC got{};
  now->GetDesc(&got);
  EXPECT_EQ(got.DepthBias, 0);
  EXPECT_EQ(got.SlopeScaledDepthBias, 0.0f);
  EXPECT_EQ(got.CullMode, D3D11_CULL_NONE);
  now->Release();
  biased->Release();
}

TEST_F(RenderStateMap, TextureStageStates) {
  struct Case {
    uint32_t stage, state, value;
    int answer;
    uint32_t host, host_value;
  } cases[] = {
      {0, 12, 25, 1, 1, 22},     {3, 12, 25, 0, 1, 0},   {2, 12, 14, 1, 1, 14},        {1, 12, 15, 0, 1, 0},
      {0, 14, 0x25, 1, 2, 0x25}, {0, 14, 0x26, 0, 2, 0}, {0, 14, 64, 0, 2, 0},         {1, 28, 0x10002, 1, 11, 0x10002},
      {1, 28, 4, 0, 11, 0},      {2, 8, 16, 1, 21, 16},  {2, 8, 17, 0, 21, 0},         {3, 20, 5, 1, 28, 5},
      {3, 21, 1, 0, 24, 0},      {0, 0, 5, 1, 13, 5},    {0, 6, 0xFF800000, 0, 19, 0},
  };
  for (const auto& c : cases) {
    dev_SetTextureStageState(d3d8_device_object_get(), c.stage, c.host, 0xFEEDu);
    EXPECT_EQ(pilot_gfx_set_texture_state(c.stage, c.state, c.value), c.answer) << c.stage << "/" << c.state;
    EXPECT_EQ(d3d8_texture_stage_states(c.stage)[c.host], c.answer ? c.host_value : 0xFEEDu)
        << c.stage << "/" << c.state;
  }
  EXPECT_EQ(pilot_gfx_set_texture_state(4, 0, 1), 0);
  EXPECT_EQ(pilot_gfx_set_texture_state(0, 9, 0), 1);
  EXPECT_EQ(pilot_gfx_set_texture_state(0, 9, 1), 0);
  EXPECT_EQ(pilot_gfx_set_texture_state(0, 30, 77), 1);
  EXPECT_EQ(pilot_gfx_set_texture_state(0, 31, 0), 0);
}

TEST_F(RenderStateMap, InlineMethods) {
  d3d8_texture* t = nullptr;
  ASSERT_EQ(d3d8_create_texture(4, 4, 1, 0, 6, &t), S_OK);
  dev_SetTexture(d3d8_device_object_get(), 1, t);
  EXPECT_EQ(pilot_gfx_apply_nv2a_method(0x1B4C, 5, 1), 0);
  EXPECT_EQ(d3d8_stage_texture(1), t);
  EXPECT_EQ(pilot_gfx_apply_nv2a_method(0x1B4C, 0, 0), 1);
  EXPECT_EQ(d3d8_stage_texture(1), t);
  EXPECT_EQ(pilot_gfx_apply_nv2a_method(0x1B4C, 0, 1), 1);
  EXPECT_EQ(d3d8_stage_texture(1), nullptr);
  // A state method goes through its layer render state: 0x354 is the depth function.
  EXPECT_EQ(pilot_gfx_apply_nv2a_method(0x354, 0x207, 1), 1);
  EXPECT_EQ(host_state(23), 8u);
  EXPECT_EQ(pilot_gfx_apply_nv2a_method(0x354, 7, 1), 0);
  EXPECT_EQ(pilot_gfx_apply_nv2a_method(0x1234, 0, 1), 0);
  EXPECT_EQ(pilot_gfx_kickoff(), 1);
  d3d8_tex_Release(t);
}

}  // namespace

namespace {

TEST_F(RenderStateMap, ViewportAndTransformEntries) {
  const uint32_t v[6] = {4, 2, 32, 16, 0, 0x3F800000};
  ASSERT_EQ(pilot_gfx_set_viewport(v), S_OK);
  uint32_t back[6] = {};
  ASSERT_EQ(pilot_gfx_get_viewport(back), S_OK);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(back[i], v[i]) << i;
  EXPECT_EQ(pilot_gfx_get_viewport(nullptr), E_INVALIDARG);

  float m[16] = {};
  m[3] = 7.0f;
  struct Case {
    uint32_t index, type;
  } cases[] = {{0, 2}, {1, 3}, {2, 16}, {5, 19}, {6, 256}, {9, 259}};
  for (const auto& c : cases) {
    m[0] = float(c.index);
    ASSERT_EQ(pilot_gfx_set_transform(c.index, m), S_OK);
    EXPECT_EQ(d3d8_transform(c.type)[0], float(c.index)) << c.index;
    EXPECT_EQ(d3d8_transform(c.type)[3], 7.0f) << c.index;
  }
  EXPECT_EQ(pilot_gfx_set_transform(10, m), E_INVALIDARG);
  EXPECT_EQ(pilot_gfx_set_transform(0, nullptr), E_INVALIDARG);
}

}  // namespace

namespace {

TEST_F(RenderStateMap, StageSupportAndVertexMethods) {
  struct Case {
    uint32_t kind, primitive, fvf;
    int answer;
  } cases[] = {
      {0, 5, 0x144, 1}, {0, 1, 0x144, 1},   {0, 2, 0x144, 0},   {0, 5, 0x142, 0},  // XYZ is not pre-transformed
      {0, 5, 0x504, 0}, {0, 5, 0x40104, 0}, {0, 8, 0x10404, 1}, {0, 5, 0x154, 0}, {1, 6, 0, 1},
      {1, 1, 0, 0},     {2, 1, 0, 1},       {2, 8, 0, 1},       {2, 4, 0, 0},     {3, 5, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pilot_gfx_texture_stage_supported(c.kind, c.primitive, c.fvf), c.answer)
        << c.kind << " " << c.primitive << " " << std::hex << c.fvf;
  // Points under lighting need the point raster stage.
  d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
  hooks.point_raster_active = [] { return 0; };
  d3d8_install_shader_hooks(&hooks);
  dev_SetRenderState(d3d8_device_object_get(), 137, 1);
  EXPECT_EQ(pilot_gfx_texture_stage_supported(2, 1, 0), 0);
  dev_SetRenderState(d3d8_device_object_get(), 137, 0);
  EXPECT_EQ(pilot_gfx_texture_stage_supported(2, 1, 0), 1);

  static uint32_t seen[3];
  hooks.apply_vertex_data_method = [](uint32_t m, uint32_t v, uint32_t f) {
    seen[0] = m, seen[1] = v, seen[2] = f;
    return 1;
  };
  d3d8_install_shader_hooks(&hooks);
  EXPECT_EQ(pilot_gfx_apply_nv2a_method(0x1944, 7, 1), 1);
  EXPECT_EQ(seen[0], 0x1944u);
  EXPECT_EQ(seen[1], 7u);
  EXPECT_EQ(pilot_gfx_apply_nv2a_method(0x1900, 7, 1), 0);  // between the two vertex-data ranges
  EXPECT_EQ(pilot_gfx_apply_nv2a_method(0x1710, 0, 1), 1);
  EXPECT_EQ(pilot_gfx_apply_nv2a_method(0x1710, 1, 1), 0);
  const d3d8_shader_hooks quiet = rig::quiet_shader_hooks();
  d3d8_install_shader_hooks(&quiet);
}

}  // namespace
