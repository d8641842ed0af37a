// The layer's draw members that start-up serves from the backend and the
// shader translation: the point parameters with the pre-transformed flag the
// backend wants, the fixed-function window grid and lighting snapshot, and
// the pre-transformed fog, the draw capture's reference transform and the
// vertex programs made from the layer's declarations, each answering instead
// of stopping.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/vertex_formats.h"
#include "runtime/shaders/native_vertex.h"
#include "runtime/startup/draw_stages.h"
#include "stage_device.h"
#include "vp_encode.h"

namespace {

using stage_rig::bits;

float as_float(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

class DrawStageServices : public testing::Test {
 protected:
  void SetUp() override {
    d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
    hooks.upload_constants = [] { return pilot_shader_upload_constants(); };
    ASSERT_EQ(stage_rig::open_device(&device, hooks), S_OK);
    ASSERT_EQ(stage_rig::start_fixed_function(), S_OK);
    draws = pilot_d3d8_default_draw_services();
    pilot_startup_serve_draw_stages(&draws);
  }
  void TearDown() override {
    pilot_shader_release_all();
    d3d8_ffp_shutdown();
    dev_Release(device);
  }
  d3d8_device_object* device = nullptr;
  pilot_d3d8_draw_services draws{};
};

// The states in the layer's order (size, minimum, sprite, scale, A, B, C,
// maximum) as the floats it hands over.
void point_states(float out[8], float size, uint32_t sprite, uint32_t scale, float maximum) {
  const uint32_t words[8] = {bits(size), 0, sprite, scale, 0, 0, 0, bits(maximum)};
  for (int i = 0; i < 8; ++i) out[i] = as_float(words[i]);
}

TEST_F(DrawStageServices, PointParametersCarryThePretransformedFlagOfTheShader) {
  struct Case {
    const char* name;
    uint32_t shader;
    float size;
    uint32_t sprite, scale;
    int accepted;
    uint32_t pretransformed, point_path;
  } cases[] = {
      {"sprites of XYZRHW", 0x44, 16, 1, 0, 1, 1, 1},
      {"plain XYZRHW", 0x44, 1, 0, 0, 1, 1, 0},
      // Scaling without coefficients: pre-transformed vertices are never
      // scaled, other vertices would divide by zero.
      {"scaled XYZRHW", 0x44, 1, 0, 1, 1, 1, 0},
      {"scaled XYZ", 0x42, 1, 0, 1, 0, 0, 0},
      {"scaled program", 0x00C01235, 1, 0, 1, 0, 0, 0},
      {"sprites of XYZ", 0x142, 8, 1, 0, 1, 0, 1},
  };
  for (const Case& c : cases) {
    float params[8];
    point_states(params, c.size, c.sprite, c.scale, 64);
    ASSERT_EQ(pilot_startup_point_params(params, c.shader), c.accepted) << c.name;
    if (!c.accepted) continue;
    const pilot_gfx_point_params* p = pilot_gfx_point_params_current();
    EXPECT_EQ(p->pretransformed, c.pretransformed) << c.name;
    EXPECT_EQ(p->point_path, c.point_path) << c.name;
    EXPECT_EQ(p->sprites, c.sprite) << c.name;
    EXPECT_EQ(p->size, c.size) << c.name;
    EXPECT_EQ(p->maximum, 63.875f) << c.name;
  }
  EXPECT_NE(draws.set_point_params, pilot_d3d8_default_draw_services().set_point_params);
}

TEST_F(DrawStageServices, WindowGridIsKeptOrRefused) {
  const float offset[4] = {320, 240, 320, 240};
  const float grid[4] = {320, -240, 0, 1}, upright[4] = {320, 240, 0, 1}, no_w[4] = {320, -240, 0, 0};
  EXPECT_EQ(draws.validate_fog(grid, offset), S_OK);
  EXPECT_LT(draws.validate_fog(upright, offset), 0);
  EXPECT_LT(draws.validate_fog(no_w, offset), 0);
}

TEST_F(DrawStageServices, LightingSnapshotIsReadInTheLayersByteOrder) {
  // Material, the nine states, the light count, eight lights, the view.
  uint8_t snapshot[1004] = {};
  const float material[17] = {0.6f, 0.5f, 0.4f, 1, 0.2f, 0.3f, 0.1f, 1, 0.9f, 0.8f, 0.7f, 1, 0, 0, 0, 1, 8};
  std::memcpy(snapshot, material, sizeof material);
  const uint32_t states[9] = {0xFF402010u, 1, 1, 1, 1, 1, 2, 0, 0};
  std::memcpy(snapshot + 68, states, sizeof states);
  const uint32_t one = 1;
  std::memcpy(snapshot + 104, &one, 4);
  const pilot_shader_fixed_light directional{
      3, {0.7f, 0.6f, 0.5f, 1}, {1, 1, 1, 1}, {0.1f, 0.1f, 0.1f, 1}, {}, {0.3f, -0.2f, 1}, 0, 0, {}, 0, 0};
  std::memcpy(snapshot + 108, &directional, sizeof directional);
  std::memcpy(snapshot + 940, stage_rig::kIdentity, 64);
  ASSERT_EQ(draws.bind_fixed_lighting(snapshot), S_OK);
  EXPECT_EQ(pilot_shader_fixed_lighting_active(), 1);

  struct Fault {
    const char* name;
    size_t at;
    uint32_t word;
  } faults[] = {
      {"a colour-vertex flag of 2", 68 + 4, 2},
      {"an emissive source of 3", 68 + 32, 3},
      {"nine lights", 104, 9},
      {"a light of type 4", 108, 4},
      {"a view matrix with NaN", 940 + 60, 0x7FC00000u},
  };
  for (const Fault& f : faults) {
    uint8_t bad[1004];
    std::memcpy(bad, snapshot, sizeof bad);
    std::memcpy(bad + f.at, &f.word, 4);
    EXPECT_LT(draws.bind_fixed_lighting(bad), 0) << f.name;
  }
}

TEST_F(DrawStageServices, PretransformedFogBindsForBothDrawKinds) {
  const float ortho[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  uint32_t* rs = d3d8_render_states();
  rs[28] = 1;  // fog on
  rs[35] = 3;  // linear
  EXPECT_EQ(draws.bind_screen_fog(0x44, ortho, 0), S_OK);
  const uint32_t plain = pilot_shader_binding_state().handle;
  EXPECT_EQ(draws.bind_screen_fog(0x44, ortho, 1), S_OK);
  EXPECT_NE(pilot_shader_binding_state().handle, plain);
  rs[28] = 0;
  EXPECT_LT(draws.bind_screen_fog(0x44, ortho, 0), 0);
}

TEST_F(DrawStageServices, LayerDeclaredProgramAndItsReferenceTransform) {
  // oPos = v0 (stream 0), oD0 = c[96]: vertices of 24 bytes, four floats
  // and two words of something else. The program is made through the served
  // member from the layer's declaration, which marks the other fifteen
  // registers unused with data type 2.
  pilot_d3d8_shader_services shaders = pilot_d3d8_default_shader_services();
  pilot_startup_serve_shader_objects(&shaders);
  pilot_d3d_shader_input declaration[16];
  for (auto& input : declaration) input = {2, 0, 0};
  declaration[0] = {0x42, 0, 0};
  EXPECT_EQ(shaders.declaration_format(0x42), 16u);
  vp::Fields position;
  position.mac = 1;
  position.a = vp::v();
  position.out_mask = 0xF;
  vp::Fields colour = vp::mov_const_to_temp(96, 0);
  colour.mac_mask = 0;
  colour.out_mask = 0xF;
  colour.out_address = 3;
  const auto words = vp::assemble({position, colour});
  uint32_t native = 0;
  ASSERT_EQ(shaders.create_program(words.data(), 2, declaration, &native), S_OK);
  ASSERT_EQ(shaders.bind_program(native), S_OK);
  const float c96[4] = {0.25f, 0.5f, 0.75f, 1};
  pilot_shader_set_constants(96, 1, c96);

  const float vertices[3][6] = {{1, 2, 3, 1, 99, 99}, {4, 5, 6, 1, 99, 99}, {7, 8, 9, 1, 99, 99}};
  const void* streams[16] = {vertices};
  uint32_t strides[16] = {sizeof vertices[0]};
  float out[3][52];
  ASSERT_EQ(pilot_startup_prepare_reference(native, streams, strides, 3, reinterpret_cast<uint8_t*>(out)), S_OK);
  for (int v = 0; v < 3; ++v) {
    EXPECT_EQ(std::vector<float>(out[v], out[v] + 4), std::vector<float>(vertices[v], vertices[v] + 4)) << v;
    EXPECT_EQ(std::vector<float>(out[v] + 12, out[v] + 16), std::vector<float>(c96, c96 + 4)) << v;
  }
  // A stride shorter than the declared element is refused, not read past.
  strides[0] = 8;
  EXPECT_LT(pilot_startup_prepare_reference(native, streams, strides, 3, reinterpret_cast<uint8_t*>(out)), 0);
  shaders.release_program(native);

  // A declaration-only program: the layer's unused registers are left out
  // of its fixed-function program too.
  pilot_d3d_shader_input fixed[16];
  for (auto& input : fixed) input = {2, 0, 0};
  fixed[0] = {0x32, 0, 0};
  fixed[3] = {0x40, 0, 12};
  uint32_t fixed_native = 0;
  EXPECT_EQ(shaders.create_fixed(fixed, &fixed_native), S_OK);
  EXPECT_NE(fixed_native, 0u);
}

}  // namespace
