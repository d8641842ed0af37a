// Shared helpers of the graphics backend tests: lavapipe, one started
// renderer for the whole program, and small resource makers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "graphics_backend.h"
#include "tests/gfx_backend/quiet_hooks.h"
#include "tests/support/lavapipe.h"

namespace rig {

using plov_support::use_lavapipe;

// Ends the renderer that start() began once the program's tests are done,
// with what the presentation passes and HD artwork made on it, as device
// close does: nothing of the device outlives the program.
class renderer_end : public testing::Environment {
 public:
  void TearDown() override {
    if (!rhi_ready()) return;
    pilot_gfx_hd_device_close();
    d3d8_display_resolve_shutdown();
    rhi_shutdown();
  }
};

// Starts the renderer once (an off-screen chain of 64 x 64).
inline void start() {
  static bool started = [] {
    use_lavapipe();
    rhi_init_params p{nullptr, 64, 64, 1, 1, 0};
    testing::AddGlobalTestEnvironment(new renderer_end);
    return rhi_start(&p) == 0;
  }();
  ASSERT_TRUE(started);
  ASSERT_EQ(rhi_ready(), 1);
}

inline ID3D11DeviceContext* ctx() { return d3d8_GetD3D11ImmediateContext(); }
inline ID3D11Device* dev() { return d3d8_GetD3D11Device(); }

inline rhi_texture* texture(uint32_t w, uint32_t h, uint32_t format, uint32_t bind, uint32_t mips = 1,
                            uint32_t usage = 0, uint32_t cpu = 0, uint32_t samples = 1) {
  rhi_texture_description d{RHI_TEXTURE_2D, w, h, 1, mips, format, samples, 0, usage, bind, cpu, 0};
  return rhi_create_texture(&d, nullptr);
}

// Reads a buffer's bytes back through a staging copy.
inline std::vector<uint8_t> read_buffer(ID3D11Buffer* b) {
  D3D11_BUFFER_DESC d;
  b->GetDesc(&d);
  D3D11_BUFFER_DESC sd{d.ByteWidth, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  ID3D11Buffer* staging = nullptr;
  EXPECT_EQ(dev()->CreateBuffer(&sd, nullptr, &staging), S_OK);
  ctx()->CopyResource(staging, b);
  D3D11_MAPPED_SUBRESOURCE m{};
  EXPECT_EQ(ctx()->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
  std::vector<uint8_t> out(static_cast<uint8_t*>(m.pData), static_cast<uint8_t*>(m.pData) + d.ByteWidth);
  ctx()->Unmap(staging, 0);
  staging->Release();
  return out;
}

}  // namespace rig

namespace rig {

using plov_quiet::quiet_shader_hooks;

}  // namespace rig
