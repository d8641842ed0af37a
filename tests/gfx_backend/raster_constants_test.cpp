// The screen-space transform's rows against the viewport formula, its
// refusals, and the raster constant block: contents read back, fog checks,
// the binding at vertex constant slot 0, and no upload for an unchanged block.
#include <cmath>
#include <cstring>
#include <vector>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/device_state_entries.h"
#include "pilots/native-title/raster_constants.h"
#include "pilots/native-title/renderer_table.h"
#include "rig.h"

namespace {

// Checks the numbers the backend derives for pre-transformed vertices and the constant block that
// carries them to the shaders. Hooks that replace the quiet ones store the scale, bias, vertex
// format and fog source they are handed in these globals, so a test calls the backend and then
// compares the globals with its own formula. The block test goes further and reads the GPU buffer
// back. The counters outlive a test, so a test that relies on one zeroes it first.
float g_scale[4], g_bias[4];
uint32_t g_fvf = 0, g_fog_source = 99;
int g_resets = 0, g_uploads = 0;

d3d8_shader_hooks capturing_hooks() {
  d3d8_shader_hooks h = rig::quiet_shader_hooks();
  h.reset_stream_state = [] { ++g_resets; };
  h.ffp_set_fog_source = [](uint32_t source) { g_fog_source = source; };
  h.ffp_bind_vertex_stage = [](uint32_t fvf, const float* s, const float* b) {
    g_fvf = fvf;
    // The values are copied out, so the test does not depend on the caller's arrays after the hook
    // returns.
    std::memcpy(g_scale, s, 16);
    std::memcpy(g_bias, b, 16);
    return HRESULT(S_OK);
  };
  h.upload_constants = [] {
    ++g_uploads;
    return HRESULT(S_OK);
  };
  return h;
}

class RasterConstants : public testing::Test {
 protected:
  void SetUp() override {
    rig::use_lavapipe();
    const d3d8_shader_hooks hooks = capturing_hooks();
    d3d8_install_shader_hooks(&hooks);
    d3d8_presentation_parameters params{640, 480, 21, 1, 0, 1, nullptr, 1};
    ASSERT_EQ(d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device), S_OK);
  }
  void TearDown() override { dev_Release(device); }
  static void viewport(uint32_t x, uint32_t y, uint32_t w, uint32_t h, float min_z, float max_z) {
    // The viewport travels as six 32-bit words; the last two hold the bit patterns of the depth
    // range's floats, not converted integers.
    uint32_t v[6] = {x, y, w, h, 0, 0};
    std::memcpy(&v[4], &min_z, 4);
    std::memcpy(&v[5], &max_z, 4);
    ASSERT_EQ(pilot_gfx_set_viewport(v), S_OK);
  }
  d3d8_device_object* device = nullptr;
};

TEST_F(RasterConstants, ScreenSpaceRowsFollowTheViewport) {
  // s squeezes x about o, which stays where it was: with s 0.75 and o 80 on 640, x 80 maps to 80 *
  // 1.5 / 640 - 0.9375 = -0.75, the same as unsqueezed. The second case gives an x scale of 2 /
  // 320 and a bias of -1.25, so 40 goes to -1 and 360 to 1.
  struct Case {
    uint32_t x, y, w, h;
    float min_z, max_z, offset_x, offset_y, s, o;
  } cases[] = {{0, 0, 640, 480, 0, 1, 0, 0, 1, 0},
               {40, 20, 320, 240, 0.25f, 0.75f, 0.5f, -0.5f, 1, 0},
               {0, 0, 640, 480, 0, 1, 0, 0, 0.75f, 80}};
  for (const auto& c : cases) {
    viewport(c.x, c.y, c.w, c.h, c.min_z, c.max_z);
    ASSERT_EQ(pilot_gfx_set_screen_space_transform(0x44, c.offset_x, c.offset_y, c.s, c.o), S_OK);
    const double w = c.w, h = c.h, d = double(c.max_z) - c.min_z;
    // A screen position maps to clip space: x' = x * scale + bias must land in -1..1.
    const double scale[4] = {2 * c.s / w, -2 / h, 1 / d, c.offset_x};
    const double bias[4] = {-1 - 2 * c.x / w + (1 - c.s) * c.o * 2 / w, 1 + 2 * c.y / h, -c.min_z / d, c.offset_y};
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(g_scale[i], scale[i], 1e-6) << c.w << " scale " << i;
      EXPECT_NEAR(g_bias[i], bias[i], 1e-6) << c.w << " bias " << i;
    }
    EXPECT_EQ(g_fvf, 0x44u);
    EXPECT_EQ(g_fog_source, 0u);
    // The viewport's left edge goes to -1 and its right edge to +1 (unscaled cases).
    if (c.s == 1) {
      EXPECT_NEAR(c.x * g_scale[0] + g_bias[0], -1.0, 1e-6);
      EXPECT_NEAR((c.x + c.w) * g_scale[0] + g_bias[0], 1.0, 1e-6);
    }
  }
  EXPECT_EQ(pilot_gfx_set_screen_space_transform(0x42, 0, 0, 1, 0), E_NOTIMPL);
  // The viewport itself is accepted; the transform refuses it, since its rows divide by the height
  // and, in the next case, by the depth range.
  viewport(0, 0, 640, 0, 0, 1);
  EXPECT_EQ(pilot_gfx_set_screen_space_transform(0x44, 0, 0, 1, 0), E_INVALIDARG);
  viewport(0, 0, 640, 480, 0.5f, 0.5f);
  EXPECT_EQ(pilot_gfx_set_screen_space_transform(0x44, 0, 0, 1, 0), E_INVALIDARG);
}

uint32_t bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

TEST_F(RasterConstants, BlockUploadsOnChangeAndChecksFog) {
  const float scale[4] = {1, 2, 3, 4}, bias[4] = {5, 6, 7, 8};
  // The hook counter is global and may hold calls from an earlier test.
  g_uploads = 0;
  ASSERT_EQ(pilot_shader_bind_raster_constants(scale, bias), S_OK);
  uint32_t uploads = 0;
  rhi_buffer* buffer = pilot_gfx_raster_constants(&uploads);
  ASSERT_NE(buffer, nullptr);
  auto read = [&] {
    std::vector<uint8_t> b = rig::read_buffer(d3d11_buffer_resource(buffer));
    std::vector<float> f(12);
    std::memcpy(f.data(), b.data(), 48);
    return f;
  };
  EXPECT_EQ(read(), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0}));
  ID3D11Buffer* bound = nullptr;
  rig::ctx()->VSGetConstantBuffers(0, 1, &bound);
  EXPECT_EQ(bound, d3d11_buffer_resource(buffer));
  // VSGetConstantBuffers returned the buffer with a reference added.
  if (bound) bound->Release();
  ASSERT_EQ(pilot_shader_bind_raster_constants(scale, bias), S_OK);
  uint32_t again = 0;
  pilot_gfx_raster_constants(&again);
  EXPECT_EQ(again, uploads);
  // The upload hook runs on both binds, even though the second one left the raster buffer alone.
  EXPECT_EQ(g_uploads, 2);

  dev_SetRenderState(device, 28, 1);  // fog on
  // Mode 3 needs distinct start and end, while mode 1 accepts 5 and 5; an infinite end is refused
  // in mode 1 too. Modes 0 and 4 lie outside what is accepted.
  struct Fog {
    uint32_t mode;
    float start, end, density;
    HRESULT result;
  } fog[] = {{0, 0, 1, 1, E_INVALIDARG},        {4, 0, 1, 1, E_INVALIDARG}, {3, 5, 5, 1, E_INVALIDARG},
             {1, 0, INFINITY, 1, E_INVALIDARG}, {3, 10, 100, 0.5f, S_OK},   {1, 5, 5, 0.25f, S_OK}};
  for (const auto& f : fog) {
    dev_SetRenderState(device, 35, f.mode);
    dev_SetRenderState(device, 36, bits(f.start));
    dev_SetRenderState(device, 37, bits(f.end));
    dev_SetRenderState(device, 38, bits(f.density));
    EXPECT_EQ(pilot_shader_bind_raster_constants(scale, bias), f.result) << f.mode << " " << f.start;
  }
  EXPECT_EQ(read(), (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 1, 5, 5, 0.25f}));
  pilot_gfx_raster_constants(&again);
  // The two accepted fog settings each changed the block; the four refused ones uploaded nothing.
  EXPECT_EQ(again, uploads + 2);
}

}  // namespace
