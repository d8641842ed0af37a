// Shared helpers of the graphics backend tests: lavapipe, one started
// renderer for the whole program, and small resource makers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/hd_replacements.h"
#include "pilots/native-title/renderer_table.h"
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
  rhi_texture_description d{.type = RHI_TEXTURE_2D,
                            .width = w,
                            .height = h,
                            .depth_or_array = 1,
                            .mip_levels = mips,
                            .format = format,
                            .sample_count = samples,
                            .sample_quality = 0,
                            .usage = usage,
                            .bind_flags = bind,
                            .cpu_access = cpu,
                            .cube = 0};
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

// A square over the whole target (clip-space positions, texture coordinates
// from 0, 0 at the top left), point-sampled with clamped coordinates and
// drawn without culling: what a sampling test binds around its own shaders.
// Its input layout is made against the vertex shader VS.
struct textured_square {
  struct vertex {
    float x, y, z, w, u, v;
  };
  explicit textured_square(rhi_shader* vs) {
    const rhi_input_element elements[2] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0},
                                           {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 16}};
    layout = rhi_create_input_layout(elements, 2, vs);
    const vertex square[6] = {{-1, 1, 0.5f, 1, 0, 0}, {1, 1, 0.5f, 1, 1, 0},  {1, -1, 0.5f, 1, 1, 1},
                              {-1, 1, 0.5f, 1, 0, 0}, {1, -1, 0.5f, 1, 1, 1}, {-1, -1, 0.5f, 1, 0, 1}};
    const rhi_buffer_description bd{sizeof square, 0, D3D11_BIND_VERTEX_BUFFER, 0};
    vertices = rhi_create_buffer(&bd, square);
    D3D11_SAMPLER_DESC sd{};
    sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sd.MaxLOD = 16;
    sampler = rhi_create_sampler_state(&sd);
    D3D11_RASTERIZER_DESC rd{};
    rd.FillMode = D3D11_FILL_SOLID;
    rd.CullMode = D3D11_CULL_NONE;
    rd.DepthClipEnable = TRUE;
    rasterizer = rhi_create_rasterizer_state(&rd);
  }
  textured_square(const textured_square&) = delete;
  textured_square& operator=(const textured_square&) = delete;
  ~textured_square() { release(); }

  bool made() const { return layout && vertices && sampler && rasterizer; }
  // Binds the layout, the vertices, the sampler at slot 0 and the rasterizer
  // state, with the default blend and depth states: a draw of 6 vertices
  // covers the target.
  void bind() {
    rhi_set_input_layout(layout);
    rhi_set_vertex_buffer(0, vertices, sizeof(vertex), 0);
    rhi_set_samplers(0, 1, &sampler);
    rhi_set_rasterizer_state(rasterizer);
    rhi_set_blend_state(nullptr, nullptr, 0xFFFFFFFFu);
    rhi_set_depth_stencil_state(nullptr, 0);
  }
  // Unbinds the layout and the vertices and releases all four.
  void release() {
    if (!layout && !vertices && !sampler && !rasterizer) return;
    rhi_set_input_layout(nullptr);
    rhi_set_vertex_buffer(0, nullptr, 0, 0);
    if (rasterizer) rhi_release_rasterizer_state(rasterizer);
    if (sampler) rhi_release_sampler_state(sampler);
    if (vertices) rhi_release_buffer(vertices);
    if (layout) rhi_release_input_layout(layout);
    layout = nullptr, vertices = nullptr, sampler = nullptr, rasterizer = nullptr;
  }

  rhi_input_layout* layout = nullptr;
  rhi_buffer* vertices = nullptr;
  rhi_sampler_state* sampler = nullptr;
  rhi_rasterizer_state* rasterizer = nullptr;
};

}  // namespace rig

namespace rig {

using plov_quiet::quiet_shader_hooks;

}  // namespace rig
