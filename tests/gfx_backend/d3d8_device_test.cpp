// The host Direct3D 8 device on lavapipe: creation defaults and failures,
// state setters and their bounds, clears read back from the scene target,
// stage bindings seen through the context, teardown order, the stub slots,
// and primitive counts in both the console's and the desktop's numbering.
#include <cstring>
#include <string>
#include <vector>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/device_state_entries.h"
#include "pilots/native-title/renderer_table.h"
#include "rig.h"

namespace {

// The device's shader hooks are replaced by ones that append their names to a shared list, which
// makes the order of start-up and teardown visible. The fixture installs these hooks and resets
// the shared globals before each test; the test then creates the device in the size it needs.
// Results are read back through the d3d8_ getters, the D3D11 context or the pixels of the scene
// target. The suites for stub slots and primitive counts use no fixture and create no device.
std::vector<std::string> g_calls;
// What combiners_init returns. Any failure code set before create() makes device creation fail at
// that step.
HRESULT g_fail_at_combiners = S_OK;
// Counts the combiners_mark_dirty calls, so a test can tell which render states trigger one.
int g_dirty = 0;

// Starts from the rig's quiet hooks and overrides only those whose order matters. The hooks are
// plain function pointers, so the lambdas capture nothing and report through the globals.
d3d8_shader_hooks recording_hooks() {
  d3d8_shader_hooks h = rig::quiet_shader_hooks();
  h.ffp_init = [] {
    g_calls.push_back("ffp_init");
    return HRESULT(S_OK);
  };
  h.pipeline_init = [] {
    g_calls.push_back("pipeline_init");
    return HRESULT(S_OK);
  };
  h.combiners_init = [] {
    g_calls.push_back("combiners_init");
    return g_fail_at_combiners;
  };
  h.vsh_init = [] {
    g_calls.push_back("vsh_init");
    return HRESULT(S_OK);
  };
  h.vsh_shutdown = [] { g_calls.push_back("vsh_shutdown"); };
  h.combiners_shutdown = [] { g_calls.push_back("combiners_shutdown"); };
  h.pipeline_shutdown = [] { g_calls.push_back("pipeline_shutdown"); };
  h.ffp_shutdown = [] { g_calls.push_back("ffp_shutdown"); };
  h.combiners_mark_dirty = [] { ++g_dirty; };
  return h;
}

class Device : public testing::Test {
 protected:
  void SetUp() override {
    rig::use_lavapipe();
    const d3d8_shader_hooks hooks = recording_hooks();
    d3d8_install_shader_hooks(&hooks);
    g_calls.clear();
    g_fail_at_combiners = S_OK;
    g_dirty = 0;
  }
  void TearDown() override {
    // Drops however many references the test left. Existence is checked first because some tests
    // release the device themselves or fail to create it, and the pointer must not be used then.
    while (d3d8_device_exists() && dev_Release(device) > 0) {
    }
  }
  HRESULT create(uint32_t width, uint32_t height) {
    params = {width, height, 21, 0, 0, 1, nullptr, 1};
    return d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device);
  }
  d3d8_presentation_parameters params{};
  d3d8_device_object* device = nullptr;
};

TEST_F(Device, CreationSetsDefaultsAndTheSceneTarget) {
  // Missing parameters are refused before any hook runs: the list checked below holds a single
  // start-up sequence, from the second call.
  EXPECT_EQ(d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, nullptr, &device), E_INVALIDARG);
  ASSERT_EQ(create(0, 0), S_OK);
  ASSERT_EQ(device, d3d8_device_object_get());
  EXPECT_EQ(device->methods, d3d8_device_methods);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"ffp_init", "pipeline_init", "combiners_init", "vsh_init"}));
  // A size of 0 by 0 is replaced by 640 by 480.
  EXPECT_EQ(d3d8_scene_width(), 640u);
  EXPECT_EQ(d3d8_scene_height(), 480u);
  EXPECT_EQ(d3d8_logical_width(), 640u);
  rhi_texture_description d{};
  rhi_texture_desc(d3d8_scene_target(), &d);
  EXPECT_EQ(d.width, 640u);
  EXPECT_EQ(d.format, 28u);
  EXPECT_EQ(d3d8_draws_to_screen(), 1);

  struct State {
    uint32_t state, value;
  } render[] = {{7, 1}, {8, 3}, {9, 2}, {14, 1}, {19, 2}, {20, 1}, {22, 3}, {23, 4}, {25, 8}, {168, 15}, {15, 0}};
  // Each pair is an index into the render state array and the value it must hold straight after
  // creation.
  for (const auto& s : render) EXPECT_EQ(d3d8_render_states()[s.state], s.value) << "render state " << s.state;
  // Expected entries 1 to 6 of a stage. Stage 0 differs from the others in two of them: entry 1 is
  // 4 instead of 1, and entry 4 is 2 instead of 1.
  const uint32_t first[6] = {4, 2, 1, 2, 2, 1}, others[6] = {1, 2, 1, 1, 2, 1};
  for (uint32_t stage = 0; stage < 4; ++stage) {
    const uint32_t* tss = d3d8_texture_stage_states(stage);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(tss[1 + i], stage ? others[i] : first[i]) << stage << "/" << i + 1;
    // This entry defaults to the stage's own number, so it differs from stage to stage.
    EXPECT_EQ(tss[11], stage);
    EXPECT_EQ(tss[28], 1u);
  }
  const float* m = d3d8_transform(511);
  // Elements 0, 5, 10 and 15 are the diagonal of a 4 by 4 matrix, so this expects the identity.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m[i], i % 5 == 0 ? 1.0f : 0.0f);
  d3d8_viewport v{};
  dev_GetViewport(device, &v);
  EXPECT_EQ(v.width, 640u);
  EXPECT_EQ(v.height, 480u);
  EXPECT_EQ(v.max_z, 1.0f);
  D3D11_VIEWPORT native{};
  UINT count = 1;
  rig::ctx()->RSGetViewports(&count, &native);
  EXPECT_EQ(native.Width, 640.0f);
  // A second reference keeps the device; state set now is gone after re-creation.
  dev_SetRenderState(device, 8, 1);
  // Creation leaves one reference, so AddRef returns 2 and the Release after it returns to 1
  // without teardown.
  EXPECT_EQ(dev_AddRef(device), 2u);
  EXPECT_EQ(dev_Release(device), 1u);
  EXPECT_EQ(d3d8_device_exists(), 1);
}

TEST_F(Device, SettersKeepTheirBounds) {
  ASSERT_EQ(create(320, 240), S_OK);
  dev_SetRenderState(device, 200, 7);
  EXPECT_EQ(d3d8_render_states()[200], 7u);
  // State 200 marks the combiners dirty. State 254 below is stored as well but must leave the
  // count at 1.
  EXPECT_EQ(g_dirty, 1);
  dev_SetRenderState(device, 254, 9);
  EXPECT_EQ(d3d8_render_states()[254], 9u);
  EXPECT_EQ(g_dirty, 1);
  // An index past the array is accepted with S_OK and ignored. The getter leaves its output alone
  // too, which is why out is filled with a marker first.
  EXPECT_EQ(dev_SetRenderState(device, 256, 9), S_OK);
  uint32_t out = 0xDEAD;
  dev_GetRenderState(device, 256, &out);
  EXPECT_EQ(out, 0xDEADu);
  dev_GetRenderState(device, 254, &out);
  EXPECT_EQ(out, 9u);

  // Stage 3 and entry 31 are the last valid ones; the two calls after it step past the stage limit
  // and the entry limit.
  dev_SetTextureStageState(device, 3, 31, 5);
  dev_SetTextureStageState(device, 4, 1, 5);
  dev_SetTextureStageState(device, 0, 32, 5);
  EXPECT_EQ(d3d8_texture_stage_states(3)[31], 5u);
  // Reset because out still holds the 9 from the render state above.
  out = 0;
  dev_GetTextureStageState(device, 3, 31, &out);
  EXPECT_EQ(out, 5u);
  EXPECT_EQ(d3d8_texture_stage_states(4), nullptr);

  float matrix[16];
  for (int i = 0; i < 16; ++i) matrix[i] = float(i);
  dev_SetTransform(device, 256, matrix);
  // Index 512 is one past the last transform, so this call has nowhere to store the matrix.
  dev_SetTransform(device, 512, matrix);
  float back[16] = {};
  dev_GetTransform(device, 256, back);
  EXPECT_EQ(std::memcmp(back, matrix, 64), 0);
  EXPECT_EQ(d3d8_transform(512), nullptr);
  EXPECT_EQ(d3d8_light(8), nullptr);
  EXPECT_NE(d3d8_light(7), nullptr);
  EXPECT_EQ(d3d8_light_enabled(8), 0u);

  const d3d8_viewport v{8, 4, 100, 50, 0.25f, 0.75f};
  dev_SetViewport(device, &v);
  // A null viewport is ignored, so the context must still show the values set just before.
  dev_SetViewport(device, nullptr);
  D3D11_VIEWPORT native{};
  UINT count = 1;
  rig::ctx()->RSGetViewports(&count, &native);
  EXPECT_EQ(native.TopLeftX, 8.0f);
  EXPECT_EQ(native.Height, 50.0f);
  EXPECT_EQ(native.MinDepth, 0.25f);

  dev_SetVertexShader(device, 0x142);
  dev_GetVertexShader(device, &out);
  EXPECT_EQ(out, 0x142u);
  // The counter may already hold earlier calls, so only the difference is checked.
  const uint64_t before = d3d8_device_call_counters()->begin_scene;
  dev_BeginScene(device);
  EXPECT_EQ(d3d8_device_call_counters()->begin_scene, before + 1);
}

TEST_F(Device, ClearWritesTheSceneTarget) {
  ASSERT_EQ(create(16, 8), S_OK);
  // Depth and stencil without a depth surface clear nothing.
  EXPECT_EQ(dev_Clear(device, 0, nullptr, 6, 0, 1.0f, 0), S_OK);
  // The colour is packed as alpha, red, green, blue from the top byte, while the target reads back
  // as red, green, blue, alpha. Four different byte values make a swapped channel show.
  ASSERT_EQ(dev_Clear(device, 1, nullptr, 1, 0x80402010u, 1.0f, 0), S_OK);
  std::vector<uint8_t> pixels(16 * 8 * 4);
  ASSERT_EQ(rhi_read_texture(d3d8_scene_target(), 0, pixels.data(), 16 * 4), 0);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i + 0], 0x40) << i;
    ASSERT_EQ(pixels[i + 1], 0x20) << i;
    ASSERT_EQ(pixels[i + 2], 0x10) << i;
    ASSERT_EQ(pixels[i + 3], 0x80) << i;
  }
}

TEST_F(Device, SetTextureBindsViewsAndTheWhiteDefault) {
  ASSERT_EQ(create(64, 64), S_OK);
  // Stages run from 0 to 3.
  EXPECT_EQ(dev_SetTexture(device, 4, nullptr), E_INVALIDARG);
  d3d8_texture* t = nullptr;
  ASSERT_EQ(d3d8_create_texture(8, 8, 1, 0, 6, &t), S_OK);
  d3d8_texture* indexed = nullptr;
  ASSERT_EQ(d3d8_create_texture(8, 8, 1, 0, 11, &indexed), S_OK);
  ASSERT_EQ(dev_SetTexture(device, 1, t), S_OK);
  ASSERT_EQ(dev_SetTexture(device, 2, indexed), S_OK);
  // A null texture does not leave the slot empty: the checks below expect a default view there.
  ASSERT_EQ(dev_SetTexture(device, 0, nullptr), S_OK);
  EXPECT_EQ(d3d8_stage_texture(1), t);
  // Binding this texture at stage 2 writes the stage number into its palette field.
  EXPECT_EQ(indexed->palette, 2u);
  ID3D11ShaderResourceView* bound[3] = {};
  rig::ctx()->PSGetShaderResources(0, 3, bound);
  EXPECT_EQ(bound[1], d3d11_view_native(d3d8_texture_srv(t)));
  EXPECT_EQ(bound[2], d3d11_view_native(d3d8_texture_srv(indexed)));
  ASSERT_NE(bound[0], nullptr);
  // The default view is one white texel.
  ID3D11Resource* resource = nullptr;
  bound[0]->GetResource(&resource);
  D3D11_TEXTURE2D_DESC d{};
  static_cast<ID3D11Texture2D*>(resource)->GetDesc(&d);
  EXPECT_EQ(d.Width, 1u);
  EXPECT_EQ(d.Format, DXGI_FORMAT(87));
  // GetResource added a reference, as PSGetShaderResources did for the views released next.
  resource->Release();
  for (auto* v : bound)
    if (v) v->Release();
  // Both stages are cleared before the test gives up its own references.
  dev_SetTexture(device, 1, nullptr);
  dev_SetTexture(device, 2, nullptr);
  d3d8_tex_Release(t);
  d3d8_tex_Release(indexed);
}

TEST_F(Device, LastReleaseTearsDownInOrder) {
  ASSERT_EQ(create(32, 32), S_OK);
  // Drops the start-up calls, so the list below holds teardown only. The order expected is the
  // exact reverse of start-up.
  g_calls.clear();
  EXPECT_EQ(dev_Release(device), 0u);
  EXPECT_EQ(g_calls,
            (std::vector<std::string>{"vsh_shutdown", "combiners_shutdown", "pipeline_shutdown", "ffp_shutdown"}));
  EXPECT_EQ(d3d8_device_exists(), 0);
  EXPECT_EQ(rhi_ready(), 0);
  EXPECT_EQ(d3d8_scene_target(), nullptr);
}

// The third of four start-up steps fails. Its error must reach the caller, and cleanup must still
// run down to the part that was started first.
TEST_F(Device, ACombinerFailureReleasesTheDevice) {
  g_fail_at_combiners = E_OUTOFMEMORY;
  EXPECT_EQ(create(32, 32), E_OUTOFMEMORY);
  EXPECT_EQ(d3d8_device_exists(), 0);
  EXPECT_EQ(rhi_ready(), 0);
  EXPECT_EQ(g_calls.back(), "ffp_shutdown");
}

// Each stub ends the process, so EXPECT_EXIT calls it in a child process and checks the exit code
// and the name printed to stderr.
TEST(DeviceDeathTest, StubSlotsStopWithTheirNames) {
  using stub_fn = void (*)();
  struct Case {
    const void* const* table;
    int slot;
    const char* name;
  } cases[] = {{d3d8_device_methods, 52, "dev_SetPalette"},
               {d3d8_device_methods, 0, "dev_QueryInterface"},
               {d3d8_device_methods, 58, "dev_CreateVolumeTexture"},
               {d3d8_device_methods, 25, "dev_DrawPrimitive"},
               {d3d8_object_methods, 0, "d3d8_QueryInterface"}};
  for (const auto& c : cases) {
    // The table holds pointers to const, and reinterpret_cast cannot remove that, hence the
    // const_cast inside.
    auto f = reinterpret_cast<stub_fn>(const_cast<void*>(c.table[c.slot]));
    EXPECT_EXIT(f(), testing::ExitedWithCode(2), std::string("unqualified backend method: ") + c.name + "\n") << c.name;
  }
}

TEST_F(Device, PixelPipelineBindClearsTheCombinersFirst) {
  d3d8_shader_hooks hooks = recording_hooks();
  hooks.combiners_clear_program = [] { g_calls.push_back("clear_program"); };
  hooks.bind_pixel_stage = [] { g_calls.push_back("bind_pixel_stage"); };
  d3d8_install_shader_hooks(&hooks);
  // Run in a child process before create(), so the exit neither stops the test nor adds to this
  // process's call list.
  EXPECT_EXIT(pilot_gfx_bind_pixel_pipeline(), testing::ExitedWithCode(2), "pixel binding before device creation");
  ASSERT_EQ(create(16, 16), S_OK);
  // Creation has filled the list with its own calls, which would hide the order checked here.
  g_calls.clear();
  pilot_gfx_bind_pixel_pipeline();
  EXPECT_EQ(g_calls, (std::vector<std::string>{"clear_program", "bind_pixel_stage"}));
}

TEST(DevicePrimitives, CountsInBothNumberings) {
  // console type, desktop type, vertices and list indices for 0, 1 and 5 primitives
  struct Case {
    // For 5 primitives a triangle strip needs 5 + 2 = 7 vertices. A fan also has 7 vertices but 5
    // * 3 = 15 indices, as it is drawn as a list, and quads take 5 * 4 = 20 vertices and 5 * 6 =
    // 30 indices. With 0 primitives the strips still give 1 or 2, while the fan gives 0.
    uint32_t console, desktop, vertices[3], indices[3];
  } cases[] = {
      {1, 1, {0, 1, 5}, {0, 1, 5}},    // points
      {2, 2, {0, 2, 10}, {0, 2, 10}},  // lines
      {4, 3, {1, 2, 6}, {1, 2, 6}},    // line strip
      {5, 4, {0, 3, 15}, {0, 3, 15}},  // triangles
      {6, 5, {2, 3, 7}, {2, 3, 7}},    // triangle strip
      {7, 6, {0, 3, 7}, {0, 3, 15}},   // fan
      {8, 8, {0, 4, 20}, {0, 6, 30}},  // quads
  };
  const uint32_t counts[3] = {0, 1, 5};
  for (const auto& c : cases) {
    EXPECT_EQ(d3d8_primitive_from_console(c.console), c.desktop) << c.console;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(d3d8_primitive_vertex_count(c.desktop, counts[i]), c.vertices[i]) << c.desktop << " x" << counts[i];
      EXPECT_EQ(d3d8_primitive_index_count(c.desktop, counts[i]), c.indices[i]) << c.desktop << " x" << counts[i];
    }
  }
  // Console types outside the table map to 0, and the counts for 0 and for desktop type 7 are 0 as
  // well, so an unmapped type yields nothing to draw.
  for (uint32_t unmapped : {0u, 3u, 9u, 10u, 11u}) EXPECT_EQ(d3d8_primitive_from_console(unmapped), 0u) << unmapped;
  EXPECT_EQ(d3d8_primitive_vertex_count(7, 3), 0u);
  EXPECT_EQ(d3d8_primitive_index_count(0, 3), 0u);
}

}  // namespace
