// The combiners on the graphics backend's live device (SDL2 window under a
// private Xvfb server, lavapipe): a depth texture that the backend samples as
// ARGB8 is fetched as the colour image it then is, not with a depth compare,
// and a draw through the bound combiner shader reads back that image's texel.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "combiners.h"
#include "pilots/native-title/clears.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/render_targets.h"
#include "pilots/native-title/renderer_table.h"
#include "tests/gfx_backend/rig.h"
#include "tests/support/private_xvfb.h"

namespace {

class XServer : public testing::Environment {
 public:
  void SetUp() override {
    xvfb_ = plov_support::start_private_xvfb("640x480x24");
    ASSERT_FALSE(xvfb_.display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    rig::use_lavapipe();
  }
  void TearDown() override { plov_support::stop_private_xvfb(xvfb_); }

 private:
  plov_support::private_xvfb xvfb_;
};
const testing::Environment* const xserver = testing::AddGlobalTestEnvironment(new XServer);

// Vertices of a square over the target; the shader hands the combiners a white
// diffuse colour and texture coordinates at the texel centres.
const char kVertexShader[] = R"(
struct vin { float4 position : POSITION; float2 uv : TEXCOORD0; };
struct vout {
  float4 pos : SV_POSITION; float4 color0 : COLOR0; float4 color1 : COLOR1; float4 tc0 : TEXCOORD0;
  float4 tc1 : TEXCOORD1; float4 tc2 : TEXCOORD2; float4 tc3 : TEXCOORD3; float fog : TEXCOORD4;
};
vout vs(vin i) {
  vout o;
  o.pos = i.position;
  o.color0 = float4(1, 1, 1, 1);
  o.color1 = float4(0, 0, 0, 0);
  o.tc0 = float4(i.uv, 0.5, 1);
  o.tc1 = o.tc2 = o.tc3 = float4(0, 0, 0, 1);
  o.fog = 0;
  return o;
}
)";

constexpr uint32_t kSize = 16;
constexpr uint32_t kArgb8 = 18;

TEST(CombinerSampling, ADepthTextureSampledAsArgbIsFetchedAsColour) {
  d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
  hooks.combiners_init = [] { return HRESULT(nv2a_combiners_init()); };
  hooks.combiners_shutdown = nv2a_combiners_shutdown;
  hooks.combiners_mark_dirty = nv2a_combiners_mark_dirty;
  // The draw binds the combiner shader; no fixed-function stage is needed.
  hooks.bind_pixel_stage = [] { ASSERT_EQ(nv2a_combiners_bind(), 1); };
  d3d8_install_shader_hooks(&hooks);
  const std::array<uint32_t, 17> p{kSize, kSize, 0x12, 1, 0x11, 1, 0, 0, 1, 0x2A, 0, 60, 1};
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);

  // A D24S8 texture of depth 1.0 and stencil 0x5A. Sampled as ARGB8 its texels
  // are R = depth bits 8-15, G = bits 0-7, B = the stencil, A = bits 16-23.
  uint32_t colour = 0, depth = 0;
  ASSERT_EQ(pilot_gfx_create_texture(kSize, kSize, 1, kArgb8, 1, &colour), S_OK);
  ASSERT_EQ(pilot_gfx_create_depth_texture(kSize, kSize, &depth), S_OK);
  ASSERT_EQ(pilot_gfx_set_render_target(colour, depth), S_OK);
  const D3D11_VIEWPORT whole{0, 0, float(kSize), float(kSize), 0, 1};
  rhi_set_viewport(1, &whole);
  ASSERT_EQ(pilot_gfx_clear(6, 0, 0x5A, 1.0f), S_OK);
  ASSERT_EQ(pilot_gfx_set_render_target(colour, 0), S_OK);
  pilot_gfx_set_texture(0, depth);
  pilot_gfx_set_sampling_format(0, kArgb8);
  ASSERT_EQ(pilot_gfx_stage_texture_format(0, 0), kArgb8);

  // Stage 0 fetches a 2D texture; r0 = v0 * t0 is the output. A shadow compare
  // function is set, as a title sets it for its depth-sampling passes.
  d3d8_device_object* device = pilot_gfx_host_device();
  for (uint32_t state = 198; state <= 254; ++state) dev_SetRenderState(device, state, 0);
  dev_SetRenderState(device, 210, 0x04080000);
  dev_SetRenderState(device, 200, 0x14180000);
  dev_SetRenderState(device, 218, 0xC0);
  dev_SetRenderState(device, 226, 0xC0);
  dev_SetRenderState(device, 251, 0x80000001);
  dev_SetRenderState(device, 254, 4);
  nv2a_combiners_set_program(0x81);
  ASSERT_EQ(nv2a_combiners_bind(), 1);
  EXPECT_EQ(nv2a_combiners_current_key()->shadow[0], 0) << "a depth compare on the ARGB image";

  char errors[1024] = {};
  const rhi_shader_source vsrc{
      kVertexShader, sizeof kVertexShader - 1, "combiner-sampling", nullptr, "vs", "vs_5_0", 0};
  rhi_shader* vs = rhi_create_shader(0, &vsrc, errors, sizeof errors);
  ASSERT_TRUE(vs) << errors;
  rig::textured_square square(vs);
  rhi_texture* target = rig::texture(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_view* target_view = rhi_create_view(target, RHI_VIEW_RENDER_TARGET, nullptr);
  ASSERT_TRUE(square.made() && target_view);

  rhi_set_render_target(target_view, nullptr);
  rhi_set_viewport(1, &whole);
  rhi_set_shader(0, vs);
  square.bind();
  EXPECT_EQ(pilot_gfx_draw(5, 0, 6), S_OK);
  std::vector<uint8_t> got(kSize * kSize * 4);
  EXPECT_EQ(rhi_read_texture(target, 0, got.data(), kSize * 4), 0);

  // Depth 1.0 is 0xFFFFFF: every depth byte is 255, the stencil byte 0x5A.
  const uint8_t want[4] = {0xFF, 0xFF, 0x5A, 0xFF};
  int wrong = 0;
  for (uint32_t i = 0; i < kSize * kSize; ++i)
    if (std::memcmp(&got[i * 4], want, 4) != 0 && wrong++ < 4)
      ADD_FAILURE() << "pixel " << i << ": " << int(got[i * 4]) << " " << int(got[i * 4 + 1]) << " "
                    << int(got[i * 4 + 2]) << " " << int(got[i * 4 + 3]);
  EXPECT_EQ(wrong, 0);

  pilot_gfx_set_texture(0, 0);
  rhi_set_render_target(nullptr, nullptr);
  rhi_release_view(target_view);
  rhi_release_texture(target);
  square.release();
  rhi_release_shader(vs);
  pilot_gfx_set_render_target(0, 0xFFFFFFFFu);
  pilot_gfx_destroy_texture(depth);
  pilot_gfx_destroy_texture(colour);
  pilot_gfx_close_device();
}

}  // namespace
