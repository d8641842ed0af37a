// 2D placement for widescreen output: the squeezed viewport and scissor tables,
// mode and alignment changes, "auto" keeping full-width draws stretched,
// "side" choosing its edge by the draw's centre, and the tag report's bound.
#include <cstring>
#include <vector>

#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/placement_2d.h"
#include "pilots/native-title/renderer_table.h"
#include "rig.h"

namespace {

// Checks where 2D draws land on a widescreen output, first through the pure geometry functions
// with tables of sizes and alignments, then on a real device by reading back the bound viewport.
// On the device the viewport follows three pieces of shared state: the 2D flag, the mode with its
// tag, and the extent of the vertices given to d3d8_place_2d, which can clear the flag or pick the
// alignment. The setters take no device, so the fixture resets them around each test. The tag
// report runs in a child process that ends itself and is judged by its exit code and stderr.
TEST(Placement2D, ViewportAndScissorTables) {
  // Expected x is (scaled x - anchor) * 0.75 + anchor, with the anchor at 0 for alignment 3, the
  // scene's middle for 2 and its right edge for 4: x 0 in a 640 scene gives 0, 80 and 160. Width
  // takes the same 0.75; y and height are scaled to the scene but not squeezed.
  struct Case {
    uint32_t scene_w, scene_h, back_w, back_h, override_set, active, alignment;
    d3d8_viewport in;
    float x, width, y, height;
  } cases[] = {
      {640, 480, 640, 480, 0, 1, 2, {0, 0, 640, 480, 0, 1}, 80, 480, 0, 480},
      {640, 480, 640, 480, 0, 1, 3, {0, 0, 640, 480, 0, 1}, 0, 480, 0, 480},
      {640, 480, 640, 480, 0, 1, 4, {0, 0, 640, 480, 0, 1}, 160, 480, 0, 480},
      {640, 480, 640, 480, 0, 0, 2, {0, 0, 640, 480, 0, 1}, 0, 640, 0, 480},      // not a placed draw
      {640, 480, 640, 480, 1, 1, 2, {0, 0, 640, 480, 0, 1}, 0, 640, 0, 480},      // drawing to a texture
      {1280, 720, 1280, 720, 0, 1, 2, {0, 0, 1280, 720, 0, 1}, 0, 1280, 0, 720},  // 16:9 never squeezes
      {1920, 720, 1920, 720, 0, 1, 3, {0, 0, 1920, 720, 0, 1}, 0, 1920, 0, 720},  // wider neither
      // A scene twice the back buffer scales first, then squeezes about the scene's centre.
      {1280, 960, 640, 480, 0, 1, 2, {100, 10, 200, 100, 0, 1}, 310, 300, 20, 200},  // (200 - 640) * 0.75 + 640
      {1280, 960, 640, 480, 1, 0, 2, {100, 10, 200, 100, 0, 1}, 100, 200, 10, 100},  // override: 1 to 1
  };
  for (const auto& c : cases) {
    const d3d8_placement_geometry g{c.scene_w, c.scene_h, c.back_w, c.back_h, c.override_set, c.active, c.alignment};
    const D3D11_VIEWPORT v = d3d8_place_viewport(&c.in, &g);
    EXPECT_FLOAT_EQ(v.TopLeftX, c.x) << c.scene_w << "x" << c.scene_h << " align " << c.alignment;
    EXPECT_FLOAT_EQ(v.Width, c.width) << c.scene_w << "x" << c.scene_h << " align " << c.alignment;
    EXPECT_FLOAT_EQ(v.TopLeftY, c.y);
    EXPECT_FLOAT_EQ(v.Height, c.height);
    EXPECT_EQ(v.MaxDepth, c.in.max_z);
  }
  // Scissors: both edges move about the anchor and are truncated toward zero.
  const d3d8_placement_geometry g{
      640, 480, 640, 480, 0, 1, 2,
  };
  const rhi_rect r{101, 7, 203, 9};
  const rhi_rect placed = d3d8_place_scissor(&r, &g);
  // Rounding to nearest would give 156, so the left edge is the one that tells truncation apart.
  EXPECT_EQ(placed.left, 155);   // (101 - 320) * 0.75 + 320 = 155.75
  EXPECT_EQ(placed.right, 232);  // 232.25
  EXPECT_EQ(placed.top, 7);
  EXPECT_EQ(placed.bottom, 9);
}

d3d8_shader_hooks quiet_hooks() { return rig::quiet_shader_hooks(); }

class PlacementOnDevice : public testing::Test {
 protected:
  void SetUp() override {
    rig::use_lavapipe();
    const d3d8_shader_hooks hooks = quiet_hooks();
    d3d8_install_shader_hooks(&hooks);
    d3d8_presentation_parameters params{640, 480, 21, 1, 0, 1, nullptr, 1};
    ASSERT_EQ(d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device), S_OK);
    d3d8_set_widescreen_for_test(1);
    dev_SetVertexShader(device, 0x44);  // XYZRHW with a diffuse colour
    d3d8_set_2d_mode(99, 0);
  }
  void TearDown() override {
    d3d8_set_draw_is_2d(0);
    d3d8_set_2d_mode(99, 0);
    d3d8_set_widescreen_for_test(-1);
    dev_Release(device);
  }
  static float viewport_x() {
    D3D11_VIEWPORT v{};
    // n carries the array's capacity in and the number of viewports out, so 1 asks for just the
    // first.
    UINT n = 1;
    rig::ctx()->RSGetViewports(&n, &v);
    return v.TopLeftX;
  }
  // A pre-transformed quad's vertices spanning x0..x1.
  static std::vector<float> quad(float x0, float x1) {
    // A vertex is five floats (x, y, z, rhw and the colour's slot), which makes the 20-byte stride
    // passed to d3d8_place_2d.
    std::vector<float> v;
    for (float x : {x0, x1, x1, x0}) v.insert(v.end(), {x, 0, 0, 1, 0});
    return v;
  }
  d3d8_device_object* device = nullptr;
};

TEST_F(PlacementOnDevice, AutoKeepsFullWidthDrawsStretched) {
  d3d8_set_draw_is_2d(1);
  EXPECT_EQ(d3d8_draw_is_2d(), 1u);
  EXPECT_FLOAT_EQ(viewport_x(), 80.0f);
  // 600 of 640 is 93.75 %, still short of full width; the limit lies between this and the 98.75 %
  // below.
  const auto narrow = quad(0, 600);
  d3d8_place_2d(reinterpret_cast<const uint8_t*>(narrow.data()), 20, 4);
  EXPECT_EQ(d3d8_draw_is_2d(), 1u);
  EXPECT_FLOAT_EQ(viewport_x(), 80.0f);
  const auto wide = quad(0, 632);  // 98.75 % of 640
  d3d8_place_2d(reinterpret_cast<const uint8_t*>(wide.data()), 20, 4);
  EXPECT_EQ(d3d8_draw_is_2d(), 0u);
  EXPECT_FLOAT_EQ(viewport_x(), 0.0f);
  // A transformed (XYZ) draw has no screen-space extent: it stays placed.
  dev_SetVertexShader(device, 0x42);
  // The wide quad cleared the flag, so it has to be raised again before the next draw can be
  // judged.
  d3d8_set_draw_is_2d(1);
  d3d8_place_2d(reinterpret_cast<const uint8_t*>(wide.data()), 20, 4);
  EXPECT_EQ(d3d8_draw_is_2d(), 1u);
}

TEST_F(PlacementOnDevice, ModesSetTheAlignment) {
  d3d8_set_draw_is_2d(1);
  d3d8_set_2d_mode(3, 0x11);
  uint32_t tag = 0;
  EXPECT_EQ(d3d8_get_2d_mode(&tag), 3u);
  EXPECT_EQ(tag, 0x11u);
  EXPECT_FLOAT_EQ(viewport_x(), 0.0f);
  d3d8_set_2d_mode(4, 0x11);
  EXPECT_FLOAT_EQ(viewport_x(), 160.0f);
  d3d8_set_2d_mode(7, 0x12);  // a reset
  EXPECT_EQ(d3d8_get_2d_mode(nullptr), 0u);
  EXPECT_EQ(d3d8_2d_alignment(), 2u);
  EXPECT_FLOAT_EQ(viewport_x(), 80.0f);

  // Mode 5 looks at each quad's middle: 100 goes to the left alignment, 540 to the right, and 320,
  // the exact middle of 640, stays centred.
  d3d8_set_2d_mode(5, 0);
  struct Case {
    float centre;
    uint32_t alignment;
    float x;
  } side[] = {{100, 3, 0}, {540, 4, 160}, {320, 2, 80}};
  for (const auto& c : side) {
    const auto v = quad(c.centre - 10, c.centre + 10);
    d3d8_place_2d(reinterpret_cast<const uint8_t*>(v.data()), 20, 4);
    EXPECT_EQ(d3d8_2d_alignment(), c.alignment) << c.centre;
    EXPECT_FLOAT_EQ(viewport_x(), c.x) << c.centre;
  }
  d3d8_set_2d_mode(1, 0);
  // Mode 1 drops the flag with no vertices to look at.
  d3d8_place_2d(nullptr, 0, 0);
  EXPECT_EQ(d3d8_draw_is_2d(), 0u);
}

TEST_F(PlacementOnDevice, ScissorsStoreOneInclusiveRectangle) {
  // The count reads back as 2, yet the first rectangle is the one reported and applied.
  const rhi_rect rects[2] = {{10, 20, 30, 40}, {0, 0, 1, 1}};
  d3d8_set_scissors(2, 0, rects);
  uint32_t count = 0, exclusive = 9;
  rhi_rect first{};
  EXPECT_EQ(d3d8_get_scissors(&count, &exclusive, &first), 1);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(exclusive, 0u);
  EXPECT_EQ(first.right, 30);
  rhi_rect applied{};
  EXPECT_EQ(d3d8_scissor_rect(&applied), 1u);
  EXPECT_EQ(applied.left, 10);
  d3d8_set_scissors(1, 1, rects);
  EXPECT_EQ(d3d8_scissor_rect(nullptr), 0u);
  d3d8_set_scissors(0, 0, nullptr);
  EXPECT_EQ(d3d8_get_scissors(nullptr, nullptr, nullptr), 0);
}

void tag_report_child() {
  setenv("VORRAN_D3D8_2D_TAGS", "1", 1);
  rig::use_lavapipe();
  const d3d8_shader_hooks hooks = quiet_hooks();
  d3d8_install_shader_hooks(&hooks);
  d3d8_presentation_parameters params{640, 480, 21, 1, 0, 1, nullptr, 1};
  d3d8_device_object* device = nullptr;
  if (d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device) != S_OK) std::_Exit(3);
  dev_SetVertexShader(device, 0x44);
  std::vector<float> v;
  // 100..300 is 200 of 640 pixels, 31.25 %, which the report prints as 31.2.
  for (float x : {100.0f, 300.0f}) v.insert(v.end(), {x, 0, 0, 1, 0});
  // One draw for each of 257 distinct tags: the report must stop at 256 and still give tag 0 its
  // single draw.
  for (uint32_t tag = 0; tag < 257; ++tag) {
    d3d8_set_2d_mode(2, tag);
    d3d8_set_draw_is_2d(1);
    d3d8_place_2d(reinterpret_cast<const uint8_t*>(v.data()), 20, 2);
  }
  for (int frame = 0; frame < 120; ++frame) d3d8_report_2d_tags();
  std::_Exit(0);
}

TEST(Placement2DReport, TheTwoHundredFiftySeventhTagIsNotRecorded) {
  // This style starts the child as a fresh process, so its tag table and frame count do not carry
  // over from other tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(tag_report_child(), testing::ExitedWithCode(0),
              "\\[2D-TAGS\\] frame 120: 256 tag\\(s\\)\n\\[2D-TAGS\\]   tag 00000000 centre  draws      1  x   100.0.. "
              " 300.0 \\( 31.2%\\) widest  31.2%");
}

}  // namespace
