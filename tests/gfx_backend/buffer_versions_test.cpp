// Dynamic buffer versions: a borrowed version keeps its bytes while the
// buffer is rewritten, spare versions are reused, the budget and the
// no-overwrite fast path, and the barrier when no version can be had.
#include <cstring>
#include <vector>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/renderer_table.h"
#include "rig.h"

namespace {

std::vector<int> barrier_calls;
pilot_native_cb_version* job = nullptr;  // the one "recorded job" of these tests

// Executes the recorded job: it gives its borrow back.
void barrier(int can_version) {
  barrier_calls.push_back(can_version);
  pilot_native_cb_version_release(&job);
}

class Versions : public testing::Test {
 protected:
  void SetUp() override {
    rig::start();
    barrier_calls.clear();
    ASSERT_EQ(pilot_native_cb_version_barrier(barrier), 1);
  }
  void TearDown() override {
    pilot_native_cb_version_release(&job);
    pilot_native_cb_version_reset();
    pilot_native_cb_version_set_extra_for_test(0);
    pilot_native_cb_version_barrier(nullptr);
  }
  static rhi_buffer* make(uint32_t size, uint32_t bind, bool dynamic) {
    rhi_buffer_description d{size, dynamic ? 2u : 0u, bind, dynamic ? uint32_t(D3D11_CPU_ACCESS_WRITE) : 0u};
    return rhi_create_buffer(&d, nullptr);
  }
  static void fill(rhi_buffer* b, uint8_t value, uint32_t size) {
    void* p = rhi_map_buffer(b, D3D11_MAP_WRITE_DISCARD);
    ASSERT_NE(p, nullptr);
    std::memset(p, value, size);
    rhi_unmap_buffer(b);
  }
};

TEST_F(Versions, BorrowedBytesSurviveADiscard) {
  rhi_buffer* b = make(256, D3D11_BIND_CONSTANT_BUFFER, true);
  ASSERT_NE(pilot_native_cb_version_track(b, 0), nullptr);
  fill(b, 0xAA, 256);
  ID3D11Buffer* first = d3d11_buffer_resource(b);
  first->AddRef();
  ASSERT_EQ(pilot_native_cb_version_borrow(first, &job), 1);
  rhi_set_constant_buffers(1, 0, 1, &b);
  fill(b, 0xBB, 256);
  ID3D11Buffer* second = d3d11_buffer_resource(b);
  EXPECT_NE(second, first);
  EXPECT_EQ(pilot_native_cb_version_count(b), 2);
  EXPECT_TRUE(barrier_calls.empty());
  EXPECT_EQ(rig::read_buffer(first), std::vector<uint8_t>(256, 0xAA));
  EXPECT_EQ(rig::read_buffer(second), std::vector<uint8_t>(256, 0xBB));
  // The stale binding of the pixel stage was repaired.
  ID3D11Buffer* bound = nullptr;
  rig::ctx()->PSGetConstantBuffers(0, 1, &bound);
  EXPECT_EQ(bound, second);
  if (bound) bound->Release();
  EXPECT_EQ(pilot_native_cb_version_remap(first), second);
  // Released, the first version waits as a spare and is taken by the next discard under a borrow.
  pilot_native_cb_version_release(&job);
  ASSERT_EQ(pilot_native_cb_version_borrow(second, &job), 1);
  fill(b, 0xCC, 256);
  EXPECT_EQ(d3d11_buffer_resource(b), first);
  EXPECT_EQ(pilot_native_cb_version_count(b), 2);
  EXPECT_EQ(rig::read_buffer(second), std::vector<uint8_t>(256, 0xBB));
  EXPECT_EQ(rig::read_buffer(first), std::vector<uint8_t>(256, 0xCC));
  first->Release();
  pilot_native_cb_version_release(&job);
  rhi_set_constant_buffers(1, 0, 1, nullptr);
  rhi_release_buffer(b);
  pilot_native_cb_stats s;
  pilot_native_cb_version_stats(&s);
  EXPECT_EQ(s.extra_bytes, 0u);
  EXPECT_EQ(s.free_nodes, PILOT_NATIVE_CB_NODES);
  EXPECT_EQ(s.records_in_use, 0u);
}

TEST_F(Versions, Eligibility) {
  struct Case {
    uint32_t size, bind;
    bool dynamic, tracked;
  } cases[] = {
      {0x10010, D3D11_BIND_CONSTANT_BUFFER, true, false}, {0x10000, D3D11_BIND_CONSTANT_BUFFER, true, true},
      {256, D3D11_BIND_CONSTANT_BUFFER, false, true},     {1024, D3D11_BIND_INDEX_BUFFER, false, false},
      {1024, D3D11_BIND_INDEX_BUFFER, true, true},        {1024, D3D11_BIND_VERTEX_BUFFER, false, true},
      {1022, D3D11_BIND_VERTEX_BUFFER, true, false},
  };
  for (const auto& c : cases) {
    rhi_buffer* b = make(c.size, c.bind, c.dynamic);
    if (!b) {  // beyond what the layer creates at all (a constant buffer above 64 KiB)
      EXPECT_FALSE(c.tracked) << c.size;
      continue;
    }
    EXPECT_EQ(pilot_native_cb_version_track(b, 0) != nullptr, c.tracked) << c.size << " " << c.bind;
    rhi_release_buffer(b);
  }
  // A constant buffer of 100 bytes cannot even be created by Direct3D 11 rules; our layer refuses it too.
  rhi_buffer_description odd{100, 2, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE};
  rhi_buffer* b = rhi_create_buffer(&odd, nullptr);
  if (b) {
    EXPECT_EQ(pilot_native_cb_version_track(b, 0), nullptr);
    rhi_release_buffer(b);
  }
}

TEST_F(Versions, OverBudgetCallsTheBarrierAndMapsInPlace) {
  rhi_buffer* b = make(256, D3D11_BIND_CONSTANT_BUFFER, true);
  fill(b, 1, 256);
  ID3D11Buffer* native = d3d11_buffer_resource(b);
  pilot_native_cb_version_set_extra_for_test(PILOT_NATIVE_CB_BUDGET - 100);
  ASSERT_EQ(pilot_native_cb_version_borrow(native, &job), 1);
  fill(b, 2, 256);
  EXPECT_EQ(barrier_calls, std::vector<int>{0});
  EXPECT_EQ(d3d11_buffer_resource(b), native);
  EXPECT_EQ(job, nullptr);  // the barrier executed the job
  EXPECT_EQ(rig::read_buffer(native), std::vector<uint8_t>(256, 2));
  rhi_release_buffer(b);
}

TEST_F(Versions, NoOverwriteBeyondTheWriteMarkAndTheModifiedMark) {
  rhi_buffer* b = make(1024, D3D11_BIND_VERTEX_BUFFER, true);
  ID3D11DeviceContext* c = rig::ctx();
  D3D11_MAPPED_SUBRESOURCE m{};
  ASSERT_EQ(pilot_native_cb_version_map_range(b, c, D3D11_MAP_WRITE_DISCARD, 0, 256, &m), S_OK);
  std::memset(m.pData, 7, 256);
  rhi_unmap_buffer(b);
  ID3D11Buffer* native = d3d11_buffer_resource(b);
  ASSERT_EQ(pilot_native_cb_version_borrow(native, &job), 1);
  // Appending beyond the mark needs neither a version nor the barrier.
  uint8_t* p = static_cast<uint8_t*>(pilot_native_cb_version_write(b, D3D11_MAP_WRITE_NO_OVERWRITE, 512, 64));
  ASSERT_NE(p, nullptr);
  std::memset(p + 512, 9, 64);
  rhi_unmap_buffer(b);
  EXPECT_TRUE(barrier_calls.empty());
  EXPECT_EQ(d3d11_buffer_resource(b), native);
  // Below the mark the full rules hold: an in-place change of a borrowed version runs the barrier.
  p = static_cast<uint8_t*>(pilot_native_cb_version_write(b, D3D11_MAP_WRITE_NO_OVERWRITE, 0, 64));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(barrier_calls, std::vector<int>{1});
  EXPECT_EQ(pilot_native_cb_version_modified(b), 1);
  pilot_native_cb_version* other = nullptr;
  EXPECT_EQ(pilot_native_cb_version_borrow(native, &other), 0);  // mapped and modified
  rhi_unmap_buffer(b);
  // Once the write is finished the buffer may be borrowed again.
  EXPECT_EQ(pilot_native_cb_version_modified(b), 0);
  EXPECT_EQ(pilot_native_cb_version_borrow(native, &other), 1);
  pilot_native_cb_version_release(&other);
  const auto bytes = rig::read_buffer(native);
  EXPECT_EQ(bytes[600], 0);
  EXPECT_EQ(bytes[520], 9);
  rhi_release_buffer(b);
}

TEST_F(Versions, UpdateOfABorrowedConstantBufferSwitches) {
  rhi_buffer* b = make(64, D3D11_BIND_CONSTANT_BUFFER, false);
  std::vector<uint8_t> one(64, 1), two(64, 2);
  rhi_update_buffer(b, one.data());
  ID3D11Buffer* first = d3d11_buffer_resource(b);
  first->AddRef();
  ASSERT_EQ(pilot_native_cb_version_borrow(first, &job), 1);
  rhi_update_buffer(b, two.data());
  EXPECT_NE(d3d11_buffer_resource(b), first);
  EXPECT_EQ(rig::read_buffer(first), one);
  EXPECT_EQ(rig::read_buffer(d3d11_buffer_resource(b)), two);
  // The barrier cannot be changed while a borrow is outstanding.
  EXPECT_EQ(pilot_native_cb_version_barrier(nullptr), 0);
  pilot_native_cb_version_release(&job);
  first->Release();
  rhi_release_buffer(b);
}

TEST_F(Versions, CopyOnWriteForARangeUpload) {
  rhi_buffer* b = make(256, D3D11_BIND_VERTEX_BUFFER, false);
  std::vector<uint8_t> one(256, 5);
  rhi_update_buffer(b, one.data());
  ID3D11Buffer* first = d3d11_buffer_resource(b);
  EXPECT_EQ(pilot_native_cb_version_current(first), 1);
  ASSERT_EQ(pilot_native_cb_version_borrow(first, &job), 1);
  ID3D11Buffer* target = pilot_native_cb_version_for_range(first, rig::ctx());
  ASSERT_NE(target, nullptr);
  EXPECT_NE(target, first);
  EXPECT_EQ(rig::read_buffer(target), one);  // the whole buffer was copied first
  pilot_native_cb_version_release(&job);
  rhi_release_buffer(b);
}

TEST(VersionsOff, NothingIsTrackedWithoutABarrier) {
  rig::start();
  rhi_buffer_description d{256, 2, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE};
  rhi_buffer* b = rhi_create_buffer(&d, nullptr);
  EXPECT_EQ(pilot_native_cb_version_track(b, 1), nullptr);
  pilot_native_cb_version* slot = nullptr;
  EXPECT_EQ(pilot_native_cb_version_borrow(d3d11_buffer_resource(b), &slot), 0);
  EXPECT_NE(rhi_map_buffer(b, D3D11_MAP_WRITE_DISCARD), nullptr);
  rhi_unmap_buffer(b);
  rhi_release_buffer(b);
}

}  // namespace
