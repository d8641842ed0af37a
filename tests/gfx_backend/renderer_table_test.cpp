// The renderer table: selection and start with its fallback, the guards of
// the entry functions, row pitches, typeless depth textures and the limits
// the Direct3D 11 renderer keeps.
#include <cstring>
#include <string>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/renderer_table.h"
#include "rig.h"

namespace {

TEST(RowPitch, TableOfFormats) {
  struct Case {
    uint32_t format, width, pitch;
  } cases[] = {{28, 640, 2560}, {71, 5, 16}, {77, 5, 32}, {3, 100, 0}, {2, 3, 48}, {4, 1, 16}, {6, 2, 24},
               {10, 2, 16},     {16, 1, 8},  {45, 3, 12}, {57, 3, 6},  {61, 7, 7}, {65, 7, 7}, {74, 8, 32},
               {83, 1, 16},     {85, 4, 8},  {115, 2, 4}, {87, 2, 8},  {88, 1, 4}, {0, 10, 0}, {72, 4, 0}};
  for (const auto& c : cases) EXPECT_EQ(rhi_row_pitch(c.format, c.width), c.pitch) << c.format;
  struct Rows {
    uint32_t format, height, rows;
  } rows[] = {{71, 1, 1}, {28, 1, 1}, {74, 9, 3}, {83, 4, 1}, {77, 5, 2}, {28, 9, 9}};
  for (const auto& r : rows) EXPECT_EQ(rhi_block_rows(r.format, r.height), r.rows) << r.format;
}

TEST(Selection, NamesAndEnvironment) {
  unsetenv("VORRAN_D3D8_BACKEND");
  EXPECT_EQ(rhi_select_backend(nullptr), 0);
  EXPECT_STREQ(rhi_backend_name(), "d3d11");
  EXPECT_EQ(rhi_select_backend("d3d11"), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rhi_select_backend("vulkan"), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[RHI] renderer backend \"vulkan\" is not in this build; using d3d11\n");
  setenv("VORRAN_D3D8_BACKEND", "metal", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rhi_select_backend(""), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("\"metal\""), std::string::npos);
  unsetenv("VORRAN_D3D8_BACKEND");
  EXPECT_STREQ(rhi_backend_name(), "d3d11");
}

// A table whose start fails: start falls back to d3d11 after shutting it down.
int failing_shutdowns = 0;
rhi_backend failing_table() {
  rhi_backend t = rhi_d3d11_backend;
  t.name = "broken";
  t.init = [](const rhi_init_params*) { return -1; };
  t.shutdown = [] { ++failing_shutdowns; };
  t.copy_region = nullptr;
  return t;
}

TEST(Selection, NullGuardsAndEmptyCopySlot) {
  rig::start();
  static const rhi_backend broken = failing_table();
  rhi_install_backend_for_test(&broken);
  rhi_release_texture(nullptr);
  rhi_release_view(nullptr);
  rhi_release_buffer(nullptr);
  rhi_release_shader(nullptr);
  rhi_release_input_layout(nullptr);
  rhi_release_blend_state(nullptr);
  rhi_release_depth_stencil_state(nullptr);
  rhi_release_rasterizer_state(nullptr);
  rhi_release_sampler_state(nullptr);
  EXPECT_EQ(rhi_view_resource(nullptr), nullptr);
  EXPECT_EQ(rhi_retain_texture(nullptr), nullptr);
  rhi_texture* a = rig::texture(4, 4, 28, D3D11_BIND_SHADER_RESOURCE);
  rhi_texture* b = rig::texture(4, 4, 28, D3D11_BIND_SHADER_RESOURCE);
  EXPECT_EQ(rhi_copy_region(a, b), -1);  // the slot is empty in this table
  rhi_install_backend_for_test(&rhi_d3d11_backend);
  EXPECT_EQ(rhi_copy_region(a, b), 0);
  EXPECT_EQ(rhi_copy_region(a, a), -1);
  rhi_texture* c = rig::texture(8, 4, 28, D3D11_BIND_SHADER_RESOURCE);
  EXPECT_EQ(rhi_copy_region(a, c), -1);
  rhi_release_texture(a);
  rhi_release_texture(b);
  rhi_release_texture(c);
}

TEST(Selection, FailedStartFallsBackToD3d11) {
  rig::start();
  static const rhi_backend broken = failing_table();
  // The running renderer is shut down and started again by the fallback.
  rhi_shutdown();
  EXPECT_EQ(rhi_ready(), 0);
  rhi_install_backend_for_test(&broken);
  failing_shutdowns = 0;
  rhi_init_params p{nullptr, 64, 64, 1, 1, 0};
  testing::internal::CaptureStderr();
  EXPECT_EQ(rhi_start(&p), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[RHI] the broken renderer could not start; using d3d11\n"), std::string::npos) << err;
  EXPECT_EQ(failing_shutdowns, 1);
  EXPECT_STREQ(rhi_backend_name(), "d3d11");
  EXPECT_EQ(rhi_ready(), 1);
}

TEST(Device, BackBufferReadAndPresent) {
  rig::start();
  rhi_view* back = rhi_back_buffer();
  ASSERT_NE(back, nullptr);
  const float red[4] = {1, 0, 0, 1};
  rhi_clear_render_target(back, red);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(rhi_read_back_buffer(nullptr, 0, &w, &h), 0);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 64u);
  std::vector<uint8_t> pixels(64 * 64 * 4);
  ASSERT_EQ(rhi_read_back_buffer(pixels.data(), 64 * 4, nullptr, nullptr), 0);
  EXPECT_EQ(pixels[0], 255);
  EXPECT_EQ(pixels[1], 0);
  EXPECT_EQ(pixels[64 * 64 * 4 - 1], 255);
  EXPECT_EQ(rhi_present(1), S_OK);
}

TEST(Device, VariableRefreshMessages) {
  rig::start();
  testing::internal::CaptureStderr();
  rhi_set_variable_refresh(1);
  rhi_set_variable_refresh(1);
  rhi_set_variable_refresh(0);
  // The off-screen chain was made by the first (tearing) attempt.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[RHI] d3d11: variable refresh on\n[RHI] d3d11: variable refresh off\n");
}

TEST(Device, ResizeKeepsBackBufferInSlotZero) {
  rig::start();
  ID3D11DeviceContext* c = rig::ctx();
  rhi_set_render_target(rhi_back_buffer(), nullptr);
  rhi_rect scissor{1, 2, 3, 4};
  rhi_set_scissor(&scissor);
  ASSERT_EQ(rhi_resize(32, 16), 0);
  ID3D11RenderTargetView* bound[2]{};
  c->OMGetRenderTargets(2, bound, nullptr);
  EXPECT_EQ(bound[0], static_cast<ID3D11RenderTargetView*>(d3d11_view_native(rhi_back_buffer())));
  EXPECT_EQ(bound[1], nullptr);
  if (bound[0]) bound[0]->Release();
  D3D11_RECT r{};
  UINT n = 1;
  c->RSGetScissorRects(&n, &r);
  EXPECT_EQ(r.right, 3);
  uint32_t w = 0, h = 0;
  rhi_read_back_buffer(nullptr, 0, &w, &h);
  EXPECT_EQ(w, 32u);
  EXPECT_EQ(h, 16u);
  // With a depth view bound beside the back buffer the resize is refused.
  rhi_texture* depth = rig::texture(32, 16, DXGI_FORMAT_D32_FLOAT, D3D11_BIND_DEPTH_STENCIL);
  rhi_view* dsv = rhi_create_view(depth, RHI_VIEW_DEPTH_STENCIL, nullptr);
  rhi_set_render_target(rhi_back_buffer(), dsv);
  EXPECT_EQ(rhi_resize(64, 64), -1);
  rhi_set_render_target(nullptr, nullptr);
  rhi_release_view(dsv);
  rhi_release_texture(depth);
  ASSERT_EQ(rhi_resize(64, 64), 0);
}

TEST(Textures, TypelessDepthViews) {
  rig::start();
  rhi_texture* t =
      rig::texture(8, 8, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL);
  ASSERT_NE(t, nullptr);
  D3D11_TEXTURE2D_DESC d;
  static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t))->GetDesc(&d);
  EXPECT_EQ(d.Format, DXGI_FORMAT_R24G8_TYPELESS);
  rhi_texture_description stored;
  rhi_texture_desc(t, &stored);
  EXPECT_EQ(stored.format, uint32_t(DXGI_FORMAT_D24_UNORM_S8_UINT));
  rhi_view* srv = rhi_create_view(t, RHI_VIEW_SHADER_RESOURCE, nullptr);
  rhi_view* dsv = rhi_create_view(t, RHI_VIEW_DEPTH_STENCIL, nullptr);
  ASSERT_NE(srv, nullptr);
  ASSERT_NE(dsv, nullptr);
  D3D11_SHADER_RESOURCE_VIEW_DESC sd;
  static_cast<ID3D11ShaderResourceView*>(d3d11_view_native(srv))->GetDesc(&sd);
  EXPECT_EQ(sd.Format, DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
  D3D11_DEPTH_STENCIL_VIEW_DESC dd;
  static_cast<ID3D11DepthStencilView*>(d3d11_view_native(dsv))->GetDesc(&dd);
  EXPECT_EQ(dd.Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(rhi_view_resource(srv), t);
  rhi_release_view(srv);
  rhi_release_view(dsv);
  rhi_release_texture(t);
  for (uint32_t f : {DXGI_FORMAT_D32_FLOAT, DXGI_FORMAT_D16_UNORM}) {
    rhi_texture* x = rig::texture(4, 4, f, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL);
    ASSERT_NE(x, nullptr) << f;
    rhi_view* v = rhi_create_view(x, RHI_VIEW_SHADER_RESOURCE, nullptr);
    ASSERT_NE(v, nullptr);
    static_cast<ID3D11ShaderResourceView*>(d3d11_view_native(v))->GetDesc(&sd);
    EXPECT_EQ(sd.Format, f == DXGI_FORMAT_D32_FLOAT ? DXGI_FORMAT_R32_FLOAT : DXGI_FORMAT_R16_UNORM);
    rhi_release_view(v);
    rhi_release_texture(x);
  }
}

TEST(Textures, ZeroArrayAndSamplesKeepDescription) {
  rig::start();
  rhi_texture_description d{.type = RHI_TEXTURE_2D,
                            .width = 4,
                            .height = 4,
                            .depth_or_array = 0,
                            .mip_levels = 1,
                            .format = 28,
                            .sample_count = 0,
                            .sample_quality = 0,
                            .usage = 0,
                            .bind_flags = D3D11_BIND_SHADER_RESOURCE,
                            .cpu_access = 0,
                            .cube = 0};
  rhi_texture* t = rhi_create_texture(&d, nullptr);
  ASSERT_NE(t, nullptr);
  D3D11_TEXTURE2D_DESC n;
  static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t))->GetDesc(&n);
  EXPECT_EQ(n.ArraySize, 1u);
  EXPECT_EQ(n.SampleDesc.Count, 1u);
  rhi_texture_description back;
  rhi_texture_desc(t, &back);
  EXPECT_EQ(back.depth_or_array, 0u);
  EXPECT_EQ(back.sample_count, 0u);
  EXPECT_EQ(rhi_retain_texture(t), t);
  rhi_release_texture(t);
  rhi_release_texture(t);
}

TEST(Textures, DynamicBlockUpdateAndMultisampleRead) {
  rig::start();
  // A dynamic BC1 texture of height 8: two block rows are copied.
  rhi_texture* bc = rig::texture(8, 8, 71, D3D11_BIND_SHADER_RESOURCE, 1, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE);
  ASSERT_NE(bc, nullptr);
  std::vector<uint8_t> blocks(16 * 2);
  for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = uint8_t(i * 7 + 1);
  rhi_update_texture(bc, 0, nullptr, blocks.data(), 16, 0);
  // The copied rows land in the texture: read them back through a default copy.
  rhi_texture* copy = rig::texture(8, 8, 71, D3D11_BIND_SHADER_RESOURCE);
  rig::ctx()->CopyResource(d3d11_texture_resource(copy), d3d11_texture_resource(bc));
  std::vector<uint8_t> back(32);
  ASSERT_EQ(rhi_read_texture(copy, 0, back.data(), 16), 0);
  EXPECT_EQ(back, blocks);
  rhi_release_texture(copy);
  rhi_release_texture(bc);

  rhi_texture* ms = rig::texture(4, 4, 28, D3D11_BIND_RENDER_TARGET, 1, 0, 0, 4);
  ASSERT_NE(ms, nullptr);
  rhi_view* rtv = rhi_create_view(ms, RHI_VIEW_RENDER_TARGET, nullptr);
  const float colour[4] = {0, 1, 0, 1};
  rhi_clear_render_target(rtv, colour);
  std::vector<uint32_t> pixels(16);
  ASSERT_EQ(rhi_read_texture(ms, 0, pixels.data(), 16), 0);
  for (uint32_t p : pixels) EXPECT_EQ(p, 0xff00ff00u);
  rhi_release_view(rtv);
  rhi_release_texture(ms);
}

TEST(Limits, ConstantBuffersAndInputElements) {
  rig::start();
  rhi_buffer_description bd{16, 0, D3D11_BIND_CONSTANT_BUFFER, 0};
  std::vector<rhi_buffer*> buffers;
  for (int i = 0; i < 20; ++i) buffers.push_back(rhi_create_buffer(&bd, nullptr));
  rhi_set_constant_buffers(1, 0, 20, buffers.data());
  ID3D11Buffer* bound[16]{};
  rig::ctx()->PSGetConstantBuffers(0, 14, bound);
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(bound[i], d3d11_buffer_resource(buffers[i])) << i;
    if (bound[i]) bound[i]->Release();
  }
  ID3D11Buffer* after[1]{};
  rig::ctx()->PSGetConstantBuffers(14, 1, after);
  EXPECT_EQ(after[0], nullptr);
  rhi_set_constant_buffers(1, 0, 14, nullptr);
  for (auto* b : buffers) rhi_release_buffer(b);

  const char* vs = "float4 main(float4 p : POSITION) : SV_Position { return p; }";
  rhi_shader_source src{vs, strlen(vs), "limits", nullptr, "main", "vs_4_0", 0};
  char errors[256];
  rhi_shader* shader = rhi_create_shader(0, &src, errors, sizeof errors);
  ASSERT_NE(shader, nullptr) << errors;
  std::vector<rhi_input_element> elements(33, rhi_input_element{"POSITION", 0, 2, 0, 0});
  EXPECT_EQ(rhi_create_input_layout(elements.data(), 33, shader), nullptr);
  rhi_input_layout* one = rhi_create_input_layout(elements.data(), 1, shader);
  EXPECT_NE(one, nullptr);
  rhi_release_input_layout(one);
  rhi_release_shader(shader);

  rhi_shader_source bad{"float4 main( : SV_Target", 24, "bad", nullptr, "main", "ps_4_0", 0};
  EXPECT_EQ(rhi_create_shader(1, &bad, errors, sizeof errors), nullptr);
  EXPECT_NE(errors[0], 0);
}

TEST(Draw, TriangleThroughTheTable) {
  rig::start();
  const char* vs = "float4 main(float2 p : POSITION) : SV_Position { return float4(p, 0, 1); }";
  const char* ps = "cbuffer c : register(b0) { float4 colour; } float4 main() : SV_Target { return colour; }";
  rhi_shader_source vsrc{vs, strlen(vs), "tri", nullptr, "main", "vs_4_0", 1};
  rhi_shader_source psrc{ps, strlen(ps), "tri", nullptr, "main", "ps_4_0", 1};
  rhi_shader* v = rhi_create_shader(0, &vsrc, nullptr, 0);
  rhi_shader* p = rhi_create_shader(1, &psrc, nullptr, 0);
  ASSERT_TRUE(v && p);
  rhi_input_element e{"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0};
  rhi_input_layout* layout = rhi_create_input_layout(&e, 1, v);
  const float tri[] = {-1, -1, -1, 3, 3, -1};
  rhi_buffer_description vb{sizeof tri, 0, D3D11_BIND_VERTEX_BUFFER, 0};
  rhi_buffer* vbuf = rhi_create_buffer(&vb, tri);
  const float blue[4] = {0, 0, 1, 1};
  rhi_buffer_description cb{16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE};
  rhi_buffer* cbuf = rhi_create_buffer(&cb, nullptr);
  void* mapped = rhi_map_buffer(cbuf, D3D11_MAP_WRITE_DISCARD);
  ASSERT_NE(mapped, nullptr);
  memcpy(mapped, blue, 16);
  rhi_unmap_buffer(cbuf);
  rhi_texture* target = rig::texture(8, 8, 28, D3D11_BIND_RENDER_TARGET);
  rhi_view* rtv = rhi_create_view(target, RHI_VIEW_RENDER_TARGET, nullptr);
  rhi_set_render_target(rtv, nullptr);
  D3D11_VIEWPORT vp{0, 0, 8, 8, 0, 1};
  rhi_set_viewport(1, &vp);
  rhi_set_topology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  rhi_set_input_layout(layout);
  rhi_set_vertex_buffer(0, vbuf, 8, 0);
  rhi_set_shader(0, v);
  rhi_set_shader(1, p);
  rhi_set_constant_buffers(1, 0, 1, &cbuf);
  rhi_set_blend_state(nullptr, nullptr, 0xffffffff);
  rhi_set_depth_stencil_state(nullptr, 0);
  rhi_set_rasterizer_state(nullptr);
  rhi_draw(3, 0);
  std::vector<uint32_t> px(64);
  ASSERT_EQ(rhi_read_texture(target, 0, px.data(), 32), 0);
  for (uint32_t x : px) EXPECT_EQ(x, 0xffff0000u);
  rhi_set_render_target(nullptr, nullptr);
  rhi_release_view(rtv);
  rhi_release_texture(target);
  rhi_release_buffer(vbuf);
  rhi_release_buffer(cbuf);
  rhi_release_input_layout(layout);
  rhi_release_shader(v);
  rhi_release_shader(p);
}

}  // namespace
