// Whole writes of a dynamic constant buffer through the renderer's map: an
// unchanged block leaves the buffer's version alone, and every other write,
// including one after the buffer was written another way, reaches the buffer
// without touching what recorded GPU work still reads.
#include <cstring>
#include <vector>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/renderer_table.h"
#include "platform/d3d11/buffer.h"
#include "rig.h"

namespace {

constexpr uint32_t kBytes = 64;

enum class Write { Map, NativeMap, Update };
struct Step {
  Write how;
  uint8_t value;
};

// The native buffer's current version, which a rename moves.
std::pair<VkBuffer, VkDeviceSize> version_of(rhi_buffer* b) {
  auto* native = static_cast<plov::d3d11::Buffer*>(d3d11_buffer_resource(b));
  return {native->vk(), native->offset()};
}

void apply(rhi_buffer* b, const Step& s) {
  std::vector<uint8_t> bytes(kBytes, s.value);
  switch (s.how) {
    case Write::Map: {
      void* p = rhi_map_buffer(b, D3D11_MAP_WRITE_DISCARD);
      ASSERT_NE(p, nullptr);
      std::memcpy(p, bytes.data(), kBytes);
      rhi_unmap_buffer(b);
      break;
    }
    case Write::NativeMap: {  // as the vertex-program constants are written
      D3D11_MAPPED_SUBRESOURCE m{};
      ASSERT_EQ(pilot_native_cb_version_map(b, rig::ctx(), D3D11_MAP_WRITE_DISCARD, &m), S_OK);
      std::memcpy(m.pData, bytes.data(), kBytes);
      rig::ctx()->Unmap(d3d11_buffer_resource(b), 0);
      pilot_native_cb_version_touch(b);
      break;
    }
    case Write::Update:
      rhi_update_buffer(b, bytes.data());
      break;
  }
}

TEST(ConstantWrites, EachWriteReachesTheBufferAndAnUnchangedOneKeepsItsVersion) {
  rig::start();
  struct Case {
    const char* name;
    uint8_t initial;  // the bytes the buffer is made with
    std::vector<Step> steps;
    bool last_moves;  // the last write goes to a new version (the one before is busy)
  };
  const Case cases[] = {
      {"the same block again", 0, {{Write::Map, 1}, {Write::Map, 1}}, false},
      {"a changed block", 0, {{Write::Map, 1}, {Write::Map, 2}}, true},
      {"back to the block before", 0, {{Write::Map, 1}, {Write::Map, 2}, {Write::Map, 1}}, true},
      {"after a native map", 0, {{Write::Map, 1}, {Write::NativeMap, 2}, {Write::Map, 1}}, true},
      {"after an update", 0, {{Write::Map, 1}, {Write::Update, 2}, {Write::Map, 1}}, true},
      // Idle, the first version is written in place.
      {"zeros over the bytes a buffer was made with", 5, {{Write::Map, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const rhi_buffer_description d{kBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE};
    const std::vector<uint8_t> initial(kBytes, c.initial);
    rhi_buffer* b = rhi_create_buffer(&d, initial.data());
    ASSERT_NE(b, nullptr);
    // After each write a recorded copy keeps the version busy and shows what it held.
    std::vector<ID3D11Buffer*> copies;
    std::pair<VkBuffer, VkDeviceSize> before{};
    for (const Step& s : c.steps) {
      before = version_of(b);
      apply(b, s);
      const D3D11_BUFFER_DESC sd{kBytes, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
      ID3D11Buffer* copy = nullptr;
      ASSERT_EQ(rig::dev()->CreateBuffer(&sd, nullptr, &copy), S_OK);
      rig::ctx()->CopyResource(copy, d3d11_buffer_resource(b));
      copies.push_back(copy);
    }
    EXPECT_EQ(version_of(b) != before, c.last_moves);
    for (size_t i = 0; i < copies.size(); ++i) {
      D3D11_MAPPED_SUBRESOURCE m{};
      ASSERT_EQ(rig::ctx()->Map(copies[i], 0, D3D11_MAP_READ, 0, &m), S_OK);
      const auto* p = static_cast<const uint8_t*>(m.pData);
      EXPECT_EQ(std::vector<uint8_t>(p, p + kBytes), std::vector<uint8_t>(kBytes, c.steps[i].value)) << "write " << i;
      rig::ctx()->Unmap(copies[i], 0);
      copies[i]->Release();
    }
    rhi_release_buffer(b);
  }
}

}  // namespace
