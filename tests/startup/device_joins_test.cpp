// The graphics device's hooks as start-up installs them, on the real backend
// drawing on lavapipe in an SDL2 window under a private Xvfb server: the
// completion serial of every native texture, bound or not; a bound target
// that may not be destroyed; a close that finds textures still owned; and
// reset, flush and close submitting the strips still open in the batch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/render_targets.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/strip_batch.h"
#include "runtime/d3d8/d3d8.h"
#include "runtime/startup/startup.h"
#include "tests/gfx_backend/quiet_hooks.h"
#include "tests/support/lavapipe.h"
#include "tests/support/private_xvfb.h"

namespace {

using params = std::array<uint32_t, 17>;
params plain(uint32_t w = 64, uint32_t h = 64) { return {w, h, 0x12, 1, 0x11, 1, 0, 0, 1, 0x2A, 0, 60, 1}; }

constexpr uint32_t kLinearArgb = 18;  // the layer's format code of LIN_A8R8G8B8
constexpr uint32_t kDefaultDepth = 0xFFFFFFFFu;

// A private X server, and start-up's installs over the whole program.
class Program : public testing::Environment {
 public:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    xvfb_ = plov_support::start_private_xvfb("640x480x24");
    ASSERT_FALSE(xvfb_.display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("PLOV_PILOT_TRACE", "0", 1);
    plov_support::use_lavapipe();
    pilot_d3d8_install();
    pilot_road_install_services();
  }
  void TearDown() override { plov_support::stop_private_xvfb(xvfb_); }

 private:
  plov_support::private_xvfb xvfb_;
};
const testing::Environment* const program = testing::AddGlobalTestEnvironment(new Program);

// The shader translation is not what these cases look at: its stages are
// replaced by quiet ones, every other hook stays as start-up made it.
class DeviceJoins : public testing::Test {
 protected:
  void SetUp() override {
    const d3d8_shader_hooks hooks = plov_quiet::quiet_shader_hooks();
    d3d8_install_shader_hooks(&hooks);
    ASSERT_EQ(pilot_gfx_create_device(plain().data()), S_OK);
  }
  void TearDown() override {
    if (pilot_gfx_device_live()) pilot_gfx_close_device();
  }
  static uint32_t texture(uint32_t usage, uint32_t size = 32) {
    uint32_t handle = 0;
    EXPECT_EQ(pilot_gfx_create_texture(size, size, 1, kLinearArgb, usage, &handle), S_OK);
    return handle;
  }
};

TEST_F(DeviceJoins, EveryNativeTextureAnswersItsCompletionSerial) {
  const uint32_t target = texture(1), sampled = texture(0), idle = texture(0);
  // Never used: serial 0, and no stop for an unbound texture.
  for (uint32_t h : {target, sampled, idle}) EXPECT_EQ(pilot_gfx_completion_serial(2, h), 0u) << h;
  // A submission marks the bound colour target and the sampled stage texture.
  ASSERT_EQ(pilot_gfx_set_render_target(target, 0), S_OK);
  pilot_gfx_set_texture(0, sampled);
  pilot_gfx_stamp_submission();
  const uint64_t first = pilot_gfx_submitted_serial();
  EXPECT_EQ(pilot_gfx_completion_serial(2, target), first);
  EXPECT_EQ(pilot_gfx_completion_serial(2, sampled), first);
  EXPECT_EQ(pilot_gfx_completion_serial(2, idle), 0u);
  // Unbound again, they keep their last use while later work goes on.
  pilot_gfx_set_texture(0, 0);
  ASSERT_EQ(pilot_gfx_set_render_target(0, kDefaultDepth), S_OK);
  pilot_gfx_stamp_submission();
  EXPECT_GT(pilot_gfx_submitted_serial(), first);
  EXPECT_EQ(pilot_gfx_completion_serial(2, target), first);
  EXPECT_EQ(pilot_gfx_completion_serial(2, sampled), first);
  EXPECT_DEATH(pilot_gfx_completion_serial(2, idle + 100), "unowned native texture");
  for (uint32_t h : {target, sampled, idle}) pilot_gfx_destroy_texture(h);
}

TEST_F(DeviceJoins, ABoundColourOrDepthTargetIsNotDestroyed) {
  const uint32_t colour = texture(1);
  uint32_t depth = 0;
  ASSERT_EQ(pilot_gfx_create_depth_texture(32, 32, &depth), S_OK);
  ASSERT_EQ(pilot_gfx_set_render_target(colour, depth), S_OK);
  EXPECT_DEATH(pilot_gfx_destroy_texture(colour), "destroying a bound target");
  EXPECT_DEATH(pilot_gfx_destroy_texture(depth), "destroying a bound target");
  // Once the scene and its default depth are bound again both may go.
  ASSERT_EQ(pilot_gfx_set_render_target(0, kDefaultDepth), S_OK);
  pilot_gfx_destroy_texture(colour);
  pilot_gfx_destroy_texture(depth);
  EXPECT_EQ(pilot_gfx_native_texture_find(colour), nullptr);
  EXPECT_EQ(pilot_gfx_native_texture_find(depth), nullptr);
}

TEST_F(DeviceJoins, CloseStopsWhileATextureIsStillOwnedAndEmptiesTheTable) {
  const uint32_t kept = texture(0);
  EXPECT_DEATH(pilot_gfx_close_device(), "device close with outstanding texture ownership");
  pilot_gfx_destroy_texture(kept);
  pilot_gfx_close_device();
  EXPECT_EQ(pilot_gfx_native_texture_slots(), 0u);
}

// Two joinable strips (a quad each) wait in the open batch; whatever ends
// them must submit them as one native draw rather than drop them.
class StripJoins : public DeviceJoins {
 protected:
  struct Vertex {
    float x, y, z, w;
    uint32_t colour;
  };
  void SetUp() override {
    DeviceJoins::SetUp();
    if (HasFatalFailure()) return;
    std::vector<Vertex> v(8, Vertex{0, 0, 0.5f, 1, 0xFFFFFFFFu});
    const rhi_buffer_description d{uint32_t(v.size() * sizeof(Vertex)), 0, D3D11_BIND_VERTEX_BUFFER, 0};
    vertices.reset(rhi_create_buffer(&d, v.data()));
    ASSERT_NE(vertices, nullptr);
    rhi_set_vertex_buffer(0, vertices, sizeof(Vertex), 0);
  }
  void TearDown() override {
    if (pilot_gfx_device_live()) {
      pilot_native_strip_batch_mode(0);
      rhi_set_vertex_buffer(0, nullptr, 0, 0);
    }
    vertices.reset();
    DeviceJoins::TearDown();
  }
  // Queues the two strips and returns the native draws so far.
  uint64_t queue_two_strips() {
    pilot_native_strip_batch_mode(1);
    EXPECT_EQ(pilot_gfx_draw(6, 0, 4), S_OK);
    EXPECT_EQ(pilot_gfx_draw(6, 4, 4), S_OK);
    EXPECT_EQ(pilot_native_strip_batch_pending(), 2u);
    return native_draws();
  }
  static uint64_t native_draws() {
    pilot_native_strip_stats s{};
    pilot_native_strip_batch_stats(&s);
    return s.native_draws;
  }
  rhi_owned<rhi_buffer> vertices;
};

TEST_F(StripJoins, FlushResetAndCloseSubmitThePendingStrips) {
  uint64_t before = queue_two_strips();
  pilot_gfx_flush_draws();
  EXPECT_EQ(pilot_native_strip_batch_pending(), 0u);
  EXPECT_EQ(native_draws(), before + 1);

  before = queue_two_strips();
  ASSERT_EQ(pilot_gfx_reset(plain(48, 48).data()), S_OK);
  EXPECT_EQ(pilot_native_strip_batch_pending(), 0u);
  EXPECT_EQ(native_draws(), before + 1);
  rhi_set_vertex_buffer(0, vertices, sizeof(Vertex), 0);

  before = queue_two_strips();
  pilot_gfx_close_device();
  EXPECT_EQ(pilot_native_strip_batch_pending(), 0u);
  EXPECT_EQ(native_draws(), before + 1);
}

}  // namespace
