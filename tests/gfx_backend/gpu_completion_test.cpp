// GPU completion tracking on lavapipe: serials covered by event queries,
// in-order retirement, the one-time announcement and the fatal misuse; a
// staging readback that must wait for the GPU; native vertex buffers with
// whole and span uploads read back from the GPU.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/native_vertex_buffers.h"
#include "pilots/native-title/renderer_table.h"
#include "rig.h"

namespace {

pilot_gfx_completion_counts counts() {
  pilot_gfx_completion_counts c{};
  pilot_gfx_completion_counters(&c);
  return c;
}

// Waits (bounded) until a serial is reported complete.
bool settle(uint64_t serial) {
  for (int i = 0; i < 5000; ++i) {
    if (!pilot_gfx_completion_poll(serial)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class Completion : public testing::Test {
 protected:
  void SetUp() override { rig::start(); }
};

TEST_F(Completion, SerialsAreCoveredByQueriesAndRetireInOrder) {
  testing::internal::CaptureStderr();
  const pilot_gfx_completion_counts before = counts();
  const uint64_t a = pilot_gfx_next_serial();
  EXPECT_EQ(a, before.submitted + 1);
  // The first submission creates a query; one for the same serial does not.
  pilot_gfx_completion_submit(a);
  EXPECT_EQ(counts().created, before.created + 1);
  pilot_gfx_completion_submit(a);
  EXPECT_EQ(counts().created, before.created + 1);
  const uint64_t b = pilot_gfx_next_serial();
  pilot_gfx_completion_submit(b);
  EXPECT_EQ(counts().created, before.created + 2);
  ASSERT_TRUE(settle(b));
  const pilot_gfx_completion_counts after = counts();
  EXPECT_EQ(after.completed, b);
  EXPECT_EQ(after.outstanding, 0u);
  EXPECT_LE(after.completed, after.submitted);
  // A completed serial answers at once without a new query.
  EXPECT_FALSE(pilot_gfx_completion_poll(a));
  EXPECT_EQ(counts().created, after.created);
  EXPECT_EQ(pilot_gfx_completion_wait(a), nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  const std::string line = "[GPU COMPLETION] native_events=0\n";
  ASSERT_NE(said.find(line), std::string::npos);
  EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << said;
}

TEST_F(Completion, DrainCoversEverySubmission) {
  pilot_gfx_next_serial();
  pilot_gfx_next_serial();
  const uint64_t s = pilot_gfx_completion_drain();
  EXPECT_EQ(s, pilot_gfx_submitted_serial());
  ASSERT_TRUE(settle(s));
  EXPECT_EQ(pilot_gfx_completed_serial(), s);
}

TEST_F(Completion, AskingBeyondTheSubmittedWorkStops) {
  EXPECT_DEATH(pilot_gfx_completion_poll(pilot_gfx_submitted_serial() + 1),
               "completion checkpoint beyond submitted work");
  EXPECT_DEATH(pilot_gfx_completion_wait(pilot_gfx_submitted_serial() + 1),
               "completion checkpoint beyond submitted work");
}

TEST_F(Completion, TheStripFlushRunsBeforeASerialIsLookedAt) {
  static int flushes = 0;
  pilot_gfx_completion_hooks hooks{[] { ++flushes; }, nullptr};
  pilot_gfx_install_completion_hooks(&hooks);
  const uint64_t s = pilot_gfx_next_serial();
  pilot_gfx_completion_poll(s);
  pilot_gfx_completion_drain();
  EXPECT_EQ(flushes, 2);
  pilot_gfx_install_completion_hooks(nullptr);
  ASSERT_TRUE(settle(s));
}

// A readback right after GPU work sees that work: the staging map waits.
TEST_F(Completion, AStagingReadbackWaitsForTheGpu) {
  rhi_texture* t = rig::texture(256, 256, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ASSERT_NE(t, nullptr);
  rhi_view* v = rhi_create_view(t, RHI_VIEW_RENDER_TARGET, nullptr);
  std::vector<uint8_t> pixels(256 * 256 * 4);
  for (int round = 0; round < 4; ++round) {
    const uint8_t value = uint8_t(40 * (round + 1));
    const float colour[4] = {value / 255.0f, 0, 1.0f - value / 255.0f, 1};
    rhi_clear_render_target(v, colour);
    ASSERT_EQ(rhi_read_texture(t, 0, pixels.data(), 256 * 4), 0);
    for (size_t p = 0; p < 256 * 256; p += 997) {
      ASSERT_EQ(pixels[4 * p], value);
      ASSERT_EQ(pixels[4 * p + 2], 255 - value);
    }
  }
  rhi_release_view(v);
  rhi_release_texture(t);
}

class VertexBuffers : public testing::Test {
 protected:
  void SetUp() override { rig::start(); }
  std::vector<uint8_t> gpu(uint32_t handle, uint32_t bytes) {
    std::vector<uint8_t> out(bytes);
    EXPECT_EQ(pilot_gfx_read_vertex_buffer(handle, out.data(), bytes), S_OK);
    return out;
  }
};

TEST_F(VertexBuffers, CreationRefusesBadArguments) {
  uint32_t h = 0;
  EXPECT_EQ(pilot_gfx_create_vertex_buffer(0, &h), E_INVALIDARG);
  EXPECT_EQ(pilot_gfx_create_vertex_buffer(0x4000001, &h), E_INVALIDARG);
  EXPECT_EQ(pilot_gfx_create_vertex_buffer(16, nullptr), E_INVALIDARG);
}

TEST_F(VertexBuffers, WholeAndSpanUploadsReachTheGpu) {
  uint32_t h = 0;
  ASSERT_EQ(pilot_gfx_create_vertex_buffer(8192, &h), S_OK);
  ASSERT_NE(h, 0u);
  std::vector<uint8_t> guest(8192);
  for (size_t i = 0; i < guest.size(); ++i) guest[i] = uint8_t(i * 7);
  pilot_gfx_upload_vertex_buffer(h, guest.data(), 8192);
  EXPECT_EQ(gpu(h, 8192), guest);
  const uint64_t first = pilot_gfx_vertex_buffer_last_use(h);
  EXPECT_EQ(first, pilot_gfx_submitted_serial());

  // An unchanged whole upload does nothing.
  pilot_gfx_upload_vertex_buffer(h, guest.data(), 8192);
  EXPECT_EQ(pilot_gfx_vertex_buffer_last_use(h), first);

  // A draw over bytes 100..199 whose guest bytes changed uploads that span
  // only: bytes changed outside it stay as they were on the GPU.
  std::vector<uint8_t> changed = guest;
  for (size_t i = 100; i < 200; ++i) changed[i] ^= 0xFF;
  changed[5000] ^= 0xFF;
  pilot_gfx_sync_vertex_ranges(h, changed.data(), 100, 100);
  std::vector<uint8_t> want = guest;
  for (size_t i = 100; i < 200; ++i) want[i] = changed[i];
  EXPECT_EQ(gpu(h, 8192), want);
  EXPECT_GT(pilot_gfx_vertex_buffer_last_use(h), first);

  // While strip batching is on a small span widens to its page.
  changed[300] ^= 0x55;
  changed[4000] ^= 0x55;
  pilot_gfx_set_vertex_strip_batching(1);
  pilot_gfx_sync_vertex_ranges(h, changed.data(), 300, 1);
  pilot_gfx_set_vertex_strip_batching(0);
  for (size_t i = 0; i < 4096; ++i) want[i] = changed[i];
  EXPECT_EQ(gpu(h, 8192), want);
  pilot_gfx_destroy_vertex_buffer(h);
}

TEST_F(VertexBuffers, MisuseStops) {
  uint32_t h = 0;
  ASSERT_EQ(pilot_gfx_create_vertex_buffer(64, &h), S_OK);
  std::vector<uint8_t> bytes(64);
  EXPECT_DEATH(pilot_gfx_upload_vertex_buffer(h, bytes.data(), 63), "invalid vertex upload range");
  EXPECT_DEATH(pilot_gfx_sync_vertex_ranges(h, bytes.data(), 60, 5), "invalid vertex synchronization span");
  EXPECT_DEATH(pilot_gfx_upload_vertex_buffer(h + 1000, bytes.data(), 64), "unowned native vertex buffer");
  EXPECT_DEATH(pilot_gfx_bind_vertex_stream(16, h, 16), "invalid native vertex binding");
  pilot_gfx_bind_vertex_stream(7, h, 16);
  EXPECT_EQ(pilot_gfx_vertex_stream(7, nullptr), h);
  EXPECT_DEATH(pilot_gfx_destroy_vertex_buffer(h), "destroying a bound vertex buffer");
  // Stamping a draw refreshes the last use of every bound stream.
  const uint64_t s = pilot_gfx_next_serial();
  pilot_gfx_stamp_vertex_streams(s);
  EXPECT_EQ(pilot_gfx_vertex_buffer_last_use(h), s);
  pilot_gfx_bind_vertex_stream(7, 0, 0);
  pilot_gfx_destroy_vertex_buffer(h);
}

}  // namespace
