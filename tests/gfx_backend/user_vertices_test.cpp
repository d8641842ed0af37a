// User-memory draws: the ring's offsets, wraps and contents read back from the
// GPU, fans and quads expanded into triangle lists, the draw reaching the
// target, argument refusals, and the stage-0 probe's bitmap.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/user_vertices.h"
#include "rig.h"
#include "tests/support/temp_folder.h"

namespace {

// Gives each test a device of its own with a 32 x 32 back buffer, and installs the shader hooks
// before the device is created.
class UserVertices : public testing::Test {
 protected:
  void SetUp() override {
    rig::use_lavapipe();
    const d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
    d3d8_install_shader_hooks(&hooks);
    d3d8_presentation_parameters params{32, 32, 21, 1, 0, 1, nullptr, 1};
    ASSERT_EQ(d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device), S_OK);
  }
  void TearDown() override { dev_Release(device); }
  d3d8_device_object* device = nullptr;
};

// Copies the whole ring back from the GPU and cuts out n bytes. offset + n must stay within the
// ring, since nothing here checks it.
std::vector<uint8_t> ring_bytes(uint32_t offset, uint32_t n) {
  rhi_buffer* ring = nullptr;
  d3d8_up_ring_stats(nullptr, nullptr, &ring);
  std::vector<uint8_t> all = rig::read_buffer(d3d11_buffer_resource(ring));
  return std::vector<uint8_t>(all.begin() + offset, all.begin() + offset + n);
}

TEST_F(UserVertices, RingAppendsAlignedAndWrapsWithADiscard) {
  std::vector<uint8_t> a(100, 0xA1), b(100, 0xB2), c(100, 0xC3);
  ASSERT_EQ(d3d8_write_up_vertices(a.data(), 100, 20), S_OK);
  ASSERT_EQ(d3d8_write_up_vertices(b.data(), 100, 20), S_OK);
  ASSERT_EQ(d3d8_write_up_vertices(c.data(), 100, 20), S_OK);
  uint32_t offset = 0, wraps = 0;
  d3d8_up_ring_stats(&offset, &wraps, nullptr);
  // Each write starts on a 16-byte boundary: 100 bytes from 0 lead to 112, then 224, and the third
  // ends at 324, which rounds up to 336.
  EXPECT_EQ(offset, 336u);
  EXPECT_EQ(wraps, 0u);
  EXPECT_EQ(ring_bytes(0, 100), a);
  EXPECT_EQ(ring_bytes(112, 100), b);
  EXPECT_EQ(ring_bytes(224, 100), c);
  ID3D11Buffer* bound = nullptr;
  UINT stride = 0, at = 0;
  rig::ctx()->IAGetVertexBuffers(0, 1, &bound, &stride, &at);
  EXPECT_EQ(stride, 20u);
  // The binding points at the start of the last write, not at the next free offset.
  EXPECT_EQ(at, 224u);
  // IAGetVertexBuffers adds a reference to the buffer it returns, which has to be given back.
  if (bound) bound->Release();

  // A write that does not fit behind the offset starts again at 0.
  std::vector<uint8_t> big(0x400000 - 200, 0x5A);
  ASSERT_EQ(d3d8_write_up_vertices(big.data(), uint32_t(big.size()), 4), S_OK);
  d3d8_up_ring_stats(&offset, &wraps, nullptr);
  EXPECT_EQ(wraps, 1u);
  EXPECT_EQ(offset, (uint32_t(big.size()) + 15) & ~15u);
  // These bytes held 0xA1 from the first write, so they show that the data really landed at 0.
  EXPECT_EQ(ring_bytes(0, 16), std::vector<uint8_t>(16, 0x5A));
  // One byte more than 0x400000 can't fit even from offset 0, so wrapping doesn't help and the
  // write is refused.
  std::vector<uint8_t> too_big(0x400001);
  EXPECT_EQ(d3d8_write_up_vertices(too_big.data(), uint32_t(too_big.size()), 4), E_OUTOFMEMORY);
}

TEST(UserVertexOrder, FansAndQuadsBecomeTriangleLists) {
  uint32_t order[24];
  // The return value counts indices, three per triangle. Triangle i of a fan takes vertices 0, i +
  // 1 and i + 2, so 4 triangles use 6 vertices and give 12 indices.
  ASSERT_EQ(d3d8_expand_primitives(6, 4, order), 12u);
  EXPECT_EQ(std::vector<uint32_t>(order, order + 12), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5}));
  // Each quad splits along the diagonal from its first to its third vertex, and the second quad
  // starts at vertex 4.
  ASSERT_EQ(d3d8_expand_primitives(8, 2, order), 12u);
  EXPECT_EQ(std::vector<uint32_t>(order, order + 12), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  // Type 4 is already a triangle list, so 0 reports that there is nothing to expand.
  EXPECT_EQ(d3d8_expand_primitives(4, 2, order), 0u);
}

struct Vertex {
  float x, y, z, w;
};

TEST_F(UserVertices, DrawPrimitiveUpWritesTheExpandedList) {
  // A fan of 4 triangles: its 6 vertices numbered by x.
  Vertex fan[6];
  for (int i = 0; i < 6; ++i) fan[i] = {float(i), 0, 0, 1};
  // The offset has to be taken before the draw, because that is where the draw will put its
  // vertices.
  uint32_t before = 0;
  d3d8_up_ring_stats(&before, nullptr, nullptr);
  ASSERT_EQ(dev_DrawPrimitiveUP(device, 6, 4, fan, sizeof(Vertex)), S_OK);
  // The ring receives 12 vertices of 16 bytes, not the 6 passed in, so the expansion happens
  // before the write.
  const std::vector<uint8_t> bytes = ring_bytes(before, 12 * sizeof(Vertex));
  const uint32_t want[12] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5};
  for (int i = 0; i < 12; ++i) {
    Vertex v;
    std::memcpy(&v, &bytes[i * sizeof(Vertex)], sizeof v);
    EXPECT_EQ(v.x, float(want[i])) << i;
  }
  D3D11_PRIMITIVE_TOPOLOGY topology{};
  rig::ctx()->IAGetPrimitiveTopology(&topology);
  EXPECT_EQ(topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  // Checked ahead of the refused calls below, so they can't affect the count.
  EXPECT_EQ(d3d8_device_call_counters()->draw_primitive_up, 1u);

  // The rows cover a zero count with and without expansion, an unsupported type, null data and a
  // zero stride. The last asks for 0x20000 * 3 vertices of 64 bytes, about 25 million, far beyond
  // the ring. As fan holds only 96 bytes, that call must fail before it reads the source.
  struct Refused {
    uint32_t type, count;
    const void* data;
    uint32_t stride;
    HRESULT result;
  } refused[] = {{1, 0, fan, 16, E_INVALIDARG}, {6, 0, fan, 16, E_INVALIDARG},
                 {7, 2, fan, 16, E_INVALIDARG}, {4, 1, nullptr, 16, E_INVALIDARG},
                 {4, 1, fan, 0, E_INVALIDARG},  {4, 0x20000, fan, 64, E_OUTOFMEMORY}};
  for (const auto& r : refused)
    EXPECT_EQ(dev_DrawPrimitiveUP(device, r.type, r.count, r.data, r.stride), r.result) << r.type << " x" << r.count;
}

// Runs in a child process of its own, in DIR: the probe reads its switch once.
[[noreturn]] void probe_child(const char* dir) {
  rig::use_lavapipe();
  // The probe writes to a relative path, so the working folder decides where the bitmap goes. Each
  // failing step exits with its own code, 3 to 8, which tells the parent where the child stopped.
  if (chdir(dir) != 0) std::_Exit(3);
  // This must be set before the first draw, as a later change would not be seen. Draws count from
  // 0, so 1 selects the second.
  setenv("VORRAN_D3D8_STAGE0_PROBE", "1", 1);
  const d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
  d3d8_install_shader_hooks(&hooks);
  d3d8_presentation_parameters params{32, 32, 21, 1, 0, 1, nullptr, 1};
  d3d8_device_object* device = nullptr;
  if (d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device) != S_OK) std::_Exit(4);
  d3d8_texture* t = nullptr;
  if (d3d8_create_texture(2, 2, 1, 0, 18, &t) != S_OK) std::_Exit(5);  // linear A8R8G8B8
  d3d8_locked_rect r{};
  d3d8_tex_LockRect(t, 0, &r, nullptr, 0);
  // Four different values, so that a swapped row or column shows up in the file.
  const uint32_t texels[4] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
  // Rows are copied one at a time because the pitch may exceed the 8 bytes that two texels fill.
  for (int row = 0; row < 2; ++row) std::memcpy(static_cast<uint8_t*>(r.bits) + row * r.pitch, texels + 2 * row, 8);
  d3d8_tex_UnlockRect(t, 0);
  dev_SetTexture(device, 0, t);
  Vertex tri[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
  dev_DrawPrimitiveUP(device, 4, 1, tri, sizeof(Vertex));  // draw 0
  dev_DrawPrimitiveUP(device, 4, 1, tri, sizeof(Vertex));  // draw 1: written
  std::ifstream in("stage0_draw1.bmp", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 54 bytes of headers and four texels of 4 bytes. The size is tested first, which keeps the
  // reads below inside the string.
  if (file.size() != 54 + 16 || file.compare(0, 2, "BM") != 0) std::_Exit(6);
  // The header keeps the file size at byte 2, the start of the pixels at 10 and the width at 18.
  // None of these is 4-byte aligned, hence memcpy.
  uint32_t size, offset, width, pixels[4];
  std::memcpy(&size, &file[2], 4);
  std::memcpy(&offset, &file[10], 4);
  std::memcpy(&width, &file[18], 4);
  std::memcpy(pixels, &file[54], 16);
  // Bottom row first; each texel as the renderer read it (B, G, R, A in memory).
  if (size != 70 || offset != 54 || width != 2 || pixels[0] != texels[2] || pixels[3] != texels[1]) std::_Exit(7);
  // Nothing is left under a temporary name.
  if (std::remove("stage0_draw1.bmp") != 0 || rmdir(dir) != 0) std::_Exit(8);
  std::_Exit(0);
}

TEST(UserVerticesProbe, WritesTheChosenDrawsTextureBottomUp) {
  // Re-run the program for the child, so the switch is read fresh there.
  // The child, started again, works in its parent's folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir = plov_support::temp_folder::shared("PLOV_PROBE_TEST_FOLDER", "plov-probe");
  // Both must hold: the child exits with 0, and its stderr matches the message, which is a pattern
  // and not a literal string.
  EXPECT_EXIT(probe_child(dir.c_str()), testing::ExitedWithCode(0),
              "D3D8 stage 0 probe: draw 1, 2x2 format 87, written to stage0_draw1.bmp");
}

}  // namespace
