// Draw submission on lavapipe: fans, quad lists and batched strips read back
// from the target equal rasters computed here on the CPU (each triangle
// flat-coloured by its first vertex, so a wrong index order shows); the
// refusals of the primitive rules; the bound on converted draws; the
// conversion buffer skipping repeated indices; the viewport clear.
#include <cmath>
#include <cstring>
#include <vector>

#include "cpu_raster.h"
#include "pilots/native-title/clears.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/edge_coverage.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/point_raster.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/strip_batch.h"
#include "pilots/native-title/target_copies.h"
#include "pilots/native-title/target_feedback.h"
#include "pilots/native-title/vertex_formats.h"
#include "point_shaders.h"
#include "rig.h"

namespace {

constexpr uint32_t kSize = cpu_raster::kRasterSize;

using cpu_raster::Vertex;
// Kept as a reference to the array, so that sizeof below measures the shader text. A pointer would
// give its own size instead.
constexpr const auto& kShaders = cpu_raster::kColourShaders;

// Coordinates are in sixteenths of a pixel from the top left corner of the target: at(261, 251) is
// pixel position (16.31, 15.69), and 32 * 16 is the far edge.
Vertex at(int32_t x, int32_t y, uint32_t colour) { return cpu_raster::at<Vertex>(x, y, colour); }
using cpu_raster::Raster;

// Gives each test a device, a black colour target of its own, flat-colour shaders and a viewport
// over the whole target. Tests that bind something else put the fixture's objects back before they
// release theirs, since TearDown releases just what SetUp and bind made.
class DrawSubmission : public testing::Test {
 protected:
  void SetUp() override {
    rig::use_lavapipe();
    const d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
    d3d8_install_shader_hooks(&hooks);
    d3d8_presentation_parameters params{kSize, kSize, 21, 1, 0, 1, nullptr, 1};
    ASSERT_EQ(d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device), S_OK);
    // In this format red is the lowest byte of a texel read as a 32-bit word, so 0xFF0000FF is
    // opaque red in every expected value below.
    target = rig::texture(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    ASSERT_NE(target, nullptr);
    const rhi_view_description rd{DXGI_FORMAT_R8G8B8A8_UNORM, RHI_DIM_2D, 0, 1, 0, 1};
    target_view = rhi_create_view(target, RHI_VIEW_RENDER_TARGET, &rd);
    ASSERT_NE(target_view, nullptr);
    rhi_set_render_target(target_view, nullptr);
    const D3D11_VIEWPORT v{0, 0, float(kSize), float(kSize), 0, 1};
    rhi_set_viewport(1, &v);
    const float black[4] = {0, 0, 0, 0};
    rhi_clear_render_target(target_view, black);

    char errors[512];
    // The length leaves out the terminating zero of the string.
    const rhi_shader_source vsrc{kShaders, sizeof kShaders - 1, "draw-test", nullptr, "vs", "vs_4_0", 0};
    const rhi_shader_source psrc{kShaders, sizeof kShaders - 1, "draw-test", nullptr, "ps", "ps_4_0", 0};
    vs = rhi_create_shader(0, &vsrc, errors, sizeof errors);
    ASSERT_NE(vs, nullptr) << errors;
    ps = rhi_create_shader(1, &psrc, errors, sizeof errors);
    ASSERT_NE(ps, nullptr) << errors;
    // The position fills bytes 0 to 15 of a vertex and the colour follows at 16. These offsets
    // must match cpu_raster::Vertex, whose size is the stride given in bind.
    const rhi_input_element elements[2] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0},
                                           {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16}};
    // Direct3D 11 checks the elements against the input signature of a vertex shader, so the
    // shader has to exist before the layout.
    layout = rhi_create_input_layout(elements, 2, vs);
    ASSERT_NE(layout, nullptr);
    rhi_set_shader(0, vs);
    rhi_set_shader(1, ps);
    rhi_set_input_layout(layout);
    D3D11_RASTERIZER_DESC r{};
    r.FillMode = D3D11_FILL_SOLID;
    // Without culling a triangle with reversed winding is still drawn, so a wrong index order
    // shows as a wrong colour and not as a hole.
    r.CullMode = D3D11_CULL_NONE;
    r.DepthClipEnable = TRUE;
    rasterizer = rhi_create_rasterizer_state(&r);
    rhi_set_rasterizer_state(rasterizer);
  }
  // Everything is unbound first, then released, and the device goes last.
  void TearDown() override {
    rhi_set_rasterizer_state(nullptr);
    rhi_set_input_layout(nullptr);
    rhi_set_shader(0, nullptr);
    rhi_set_shader(1, nullptr);
    rhi_set_vertex_buffer(0, nullptr, 0, 0);
    rhi_set_render_target(nullptr, nullptr);
    // Reset by hand, because the member's own destructor would run after the device has been
    // released.
    vertices.reset();
    rhi_release_rasterizer_state(rasterizer);
    rhi_release_input_layout(layout);
    rhi_release_shader(vs);
    rhi_release_shader(ps);
    rhi_release_view(target_view);
    rhi_release_texture(target);
    dev_Release(device);
  }

  // Replaces the vertex buffer at slot 0 with a copy of v. The draws that follow read from it, so
  // it stays owned by the fixture until the next bind or TearDown.
  void bind(const std::vector<Vertex>& v) {
    vertices.reset();
    const rhi_buffer_description d{uint32_t(v.size() * sizeof(Vertex)), 0, D3D11_BIND_VERTEX_BUFFER, 0};
    vertices.reset(rhi_create_buffer(&d, v.data()));
    // In a helper this assertion returns from the helper alone; the calling test goes on, with its
    // failure recorded.
    ASSERT_NE(vertices, nullptr);
    rhi_set_vertex_buffer(0, vertices, sizeof(Vertex), 0);
  }
  std::vector<uint32_t> read() {
    std::vector<uint32_t> out(kSize * kSize);
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value. Rows are tightly packed at four bytes a texel.
    EXPECT_EQ(rhi_read_texture(target, 0, out.data(), kSize * 4), 0);
    return out;
  }
  void expect_raster(const Raster& want) {
    // A centre exactly on an edge would be decided by the rasterizer's tie rule, which this
    // comparison does not want to depend on. The odd-looking fixture coordinates avoid such
    // centres.
    ASSERT_EQ(want.on_edge, 0) << "a pixel centre lies on an edge of the fixture";
    const std::vector<uint32_t> got = read();
    int wrong = 0;
    // The counter is advanced for every mismatch, but just the first eight are printed, so a
    // wholly wrong picture does not flood the log.
    for (uint32_t i = 0; i < kSize * kSize; ++i)
      if (got[i] != want.pixels[i] && wrong++ < 8)
        ADD_FAILURE() << "pixel (" << i % kSize << ", " << i / kSize << "): " << std::hex << got[i] << " want "
                      << want.pixels[i];
    EXPECT_EQ(wrong, 0);
  }

  d3d8_device_object* device = nullptr;
  rhi_texture* target = nullptr;
  rhi_view* target_view = nullptr;
  rhi_shader* vs = nullptr;
  rhi_shader* ps = nullptr;
  rhi_input_layout* layout = nullptr;
  rhi_rasterizer_state* rasterizer = nullptr;
  rhi_owned<rhi_buffer> vertices;
};

// Ten unused vertices, then a fan: centre 10 and four around it.
std::vector<Vertex> fan_vertices() {
  // A draw that ignored its start vertex or base vertex would pick these up and miss the expected
  // picture.
  std::vector<Vertex> v(10, at(0, 0, 0xFF00FFFF));
  // The centre has a colour that no expected triangle shows, because it comes last in each of
  // them. If it appears in the target, the indices were emitted in another rotation.
  v.push_back(at(261, 251, 0xFF111111));
  v.push_back(at(50, 54, 0xFF0000FF));
  v.push_back(at(459, 35, 0xFF00FF00));
  v.push_back(at(474, 446, 0xFFFF0000));
  v.push_back(at(67, 469, 0xFFFFFFFF));
  return v;
}

TEST_F(DrawSubmission, FansDrawTheirTrianglesAroundTheFirstVertex) {
  const std::vector<Vertex> v = fan_vertices();
  bind(v);
  Raster want;
  // Triangles (11, 12, 10), (12, 13, 10), (13, 14, 10): each the colour of its first vertex.
  for (int t = 0; t < 3; ++t) want.triangle(v[11 + t], v[12 + t], v[10]);
  // Five vertices from 10 on give 5 - 2 = 3 triangles.
  ASSERT_EQ(pilot_gfx_draw(7, 10, 5), S_OK);
  expect_raster(want);

  // The same fan through 16-bit indices, over a base vertex.
  const float black[4] = {0, 0, 0, 0};
  // Without this clear the picture of the first draw would remain, and an indexed draw that drew
  // nothing would pass.
  rhi_clear_render_target(target_view, black);
  // With the base vertex of 4, indices 6 to 10 reach vertices 10 to 14, the same fan as before.
  const uint16_t indices[5] = {6, 7, 8, 9, 10};
  ASSERT_EQ(pilot_gfx_draw_indexed(7, 5, indices, 4), S_OK);
  expect_raster(want);
}

TEST_F(DrawSubmission, QuadListsDrawTwoTrianglesPerQuad) {
  // Three vertices in front make the quads start at 3, which is not a multiple of four: quads have
  // to be counted from the start vertex, not from the beginning of the buffer.
  std::vector<Vertex> v(3, at(0, 0, 0xFF00FFFF));
  const Vertex quads[8] = {at(35, 53, 0xFF0000FF),   at(234, 30, 0xFF00FF00),  at(210, 230, 0xFFFF0000),
                           at(27, 205, 0xFFFFFFFF),  at(278, 290, 0xFF00FFFF), at(483, 277, 0xFF0000FF),
                           at(466, 490, 0xFF00FF00), at(293, 475, 0xFFFF0000)};
  v.insert(v.end(), quads, quads + 8);
  bind(v);
  Raster want;
  for (int q = 0; q < 2; ++q) {
    // Quad q occupies vertices 3 + 4q to 6 + 4q. Both halves begin with its first vertex, so the
    // whole quad shows that one colour, split along the diagonal from corner 0 to corner 2.
    const Vertex* b = &v[3 + 4 * q];
    want.triangle(b[0], b[1], b[2]);
    want.triangle(b[0], b[2], b[3]);
  }
  ASSERT_EQ(pilot_gfx_draw(8, 3, 8), S_OK);
  expect_raster(want);
}

TEST_F(DrawSubmission, SmallStripsJoinIntoOneIndexedDraw) {
  // The strips sit at 0 to 3 and 10 to 13. The gap shows that joining keeps each strip's own start
  // and does not run one into the other.
  std::vector<Vertex> v(14, at(0, 0, 0xFF00FFFF));
  const Vertex a[4] = {at(35, 37, 0xFF0000FF), at(42, 222, 0xFF00FF00), at(211, 22, 0xFFFF0000),
                       at(203, 237, 0xFFFFFFFF)};
  const Vertex b[4] = {at(278, 290, 0xFF00FFFF), at(291, 485, 0xFF0000FF), at(466, 282, 0xFF00FF00),
                       at(485, 475, 0xFFFF0000)};
  std::copy(a, a + 4, v.begin());
  std::copy(b, b + 4, v.begin() + 10);
  bind(v);
  Raster want;
  for (const Vertex* s : {&v[0], &v[10]}) {
    // Strip triangle k is (k, k+1, k+2) with odd ones reversed; the first vertex provokes.
    want.triangle(s[0], s[1], s[2]);
    // Triangle 1 would be (1, 2, 3); swapping its last two vertices restores the winding and keeps
    // vertex 1 in front, so its colour is that of s[1].
    want.triangle(s[1], s[3], s[2]);
  }
  // The counters run on between tests, so just the differences are compared.
  pilot_native_strip_stats before{};
  pilot_native_strip_batch_stats(&before);
  pilot_native_strip_batch_mode(1);
  ASSERT_EQ(pilot_gfx_draw(6, 0, 4), S_OK);
  ASSERT_EQ(pilot_gfx_draw(6, 10, 4), S_OK);
  // Both draws have returned S_OK, yet they are still waiting in the batch.
  EXPECT_EQ(pilot_native_strip_batch_pending(), 2u);
  // Leaving the mode submits what is pending. It has to happen before the second set of counters
  // and before the target is read, or the strips would be missing from both.
  pilot_native_strip_batch_mode(0);
  pilot_native_strip_stats after{};
  pilot_native_strip_batch_stats(&after);
  EXPECT_EQ(after.native_draws - before.native_draws, 1u);
  EXPECT_EQ(after.strips_queued - before.strips_queued, 2u);
  expect_raster(want);
}

TEST_F(DrawSubmission, StripsTooShortOrTooLongNeverJoin) {
  // Enough for the strip of 1025 and for the last of the 65 short ones, which ends at vertex 4 *
  // 64 + 2 = 258.
  std::vector<Vertex> v(1100, at(0, 0, 0));
  bind(v);
  pilot_native_strip_batch_mode(1);
  // Accepted, but drawn by itself: the pending count stays at zero.
  EXPECT_EQ(pilot_gfx_draw(6, 0, 1025), S_OK);
  EXPECT_EQ(pilot_native_strip_batch_pending(), 0u);
  // Two vertices make no triangle, so the strip is refused in batch mode just as it is outside it.
  EXPECT_EQ(pilot_gfx_draw(6, 0, 2), E_NOTIMPL);
  EXPECT_EQ(pilot_native_strip_batch_pending(), 0u);
  // A 65th strip submits the first 64 before it is appended.
  pilot_native_strip_stats before{};
  pilot_native_strip_batch_stats(&before);
  for (int i = 0; i < 65; ++i) ASSERT_EQ(pilot_gfx_draw(6, 4 * i, 3), S_OK);
  EXPECT_EQ(pilot_native_strip_batch_pending(), 1u);
  pilot_native_strip_stats after{};
  pilot_native_strip_batch_stats(&after);
  // Read while the 65th strip is still pending: strips_queued counts strips once their batch is
  // submitted, hence 64 and not 65.
  EXPECT_EQ(after.strips_queued - before.strips_queued, 64u);
  pilot_native_strip_batch_mode(0);
}

TEST_F(DrawSubmission, PrimitiveRulesRefuseBeforeDrawing) {
  bind(fan_vertices());
  const uint16_t two[2] = {0, 1};
  // Counts that do not fit the primitive give E_NOTIMPL: a list of 4, a quad list of 6, a fan or
  // strip of 2. An empty draw gives E_INVALIDARG, and so does a range that wraps, as 0xFFFFFFFE +
  // 3 passes the end of 32 bits.
  struct Case {
    uint32_t primitive, start, count;
    const uint16_t* indices;
    HRESULT result;
  } cases[] = {
      {5, 0, 4, nullptr, E_NOTIMPL},           {8, 0, 6, nullptr, E_NOTIMPL},
      {7, 0, 2, nullptr, E_NOTIMPL},           {7, 0, 2, two, E_NOTIMPL},
      {6, 0, 2, nullptr, E_NOTIMPL},           {2, 0, 4, nullptr, E_NOTIMPL},
      {5, 0, 0, nullptr, E_INVALIDARG},        {5, 0xFFFFFFFE, 3, nullptr, E_INVALIDARG},
      {7, 0x80000000u, 3, nullptr, E_NOTIMPL},
  };
  for (const Case& c : cases)
    EXPECT_EQ(pilot_gfx_draw_vertices(c.primitive, c.start, c.count, c.indices, 0), c.result)
        << c.primitive << " from " << c.start << " x" << c.count;
  EXPECT_EQ(pilot_gfx_draw_indexed(5, 3, nullptr, 0), E_INVALIDARG);
}

TEST_F(DrawSubmission, ConvertedDrawsAreBoundedAndRefusedClearly) {
  bind(fan_vertices());
  pilot_gfx_draw_stats before{};
  pilot_gfx_draw_stats_get(&before);
  // 3 x (count - 2) indices just above the limit of 16,777,216: the fan
  // buffer is never asked for gigabytes, the draw is refused with a message.
  testing::internal::CaptureStderr();
  // 16777216 / 3 + 3 is 5592408 vertices, thus 5592406 triangles and 16777218 indices, two over
  // the limit.
  EXPECT_EQ(pilot_gfx_draw(7, 0, 16777216 / 3 + 3), E_NOTIMPL);
  // 0x15555555 triangles need 0x3FFFFFFF indices, or 0xFFFFFFFC bytes at four each. That still
  // fits 32 bits, so a check for overflow alone would let it through; the limit on indices has to
  // catch it.
  EXPECT_EQ(pilot_gfx_draw(7, 0, 0x15555555u + 2), E_NOTIMPL);
  // A multiple of four, so the quad rule accepts the count. Six indices for every four vertices
  // come to 0x3FFFFFFC, again just under 4 GiB.
  EXPECT_EQ(pilot_gfx_draw(8, 0, 0x2AAAAAA8u), E_NOTIMPL);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[DRAW] a fan of 5592408 vertices needs 16777218 indices"), std::string::npos) << log;
  EXPECT_NE(log.find("[DRAW] a quad list of"), std::string::npos) << log;
  pilot_gfx_draw_stats after{};
  pilot_gfx_draw_stats_get(&after);
  // Unchanged capacities show that the refusal came before either conversion buffer was grown.
  EXPECT_EQ(after.fan_capacity, before.fan_capacity);
  EXPECT_EQ(after.quad_capacity, before.quad_capacity);
}

TEST_F(DrawSubmission, RepeatedIndicesAreUploadedOnce) {
  bind(fan_vertices());
  const uint16_t model[6] = {10, 11, 12, 10, 12, 13};
  pilot_gfx_draw_stats s0{}, s1{}, s2{};
  pilot_gfx_draw_stats_get(&s0);
  ASSERT_EQ(pilot_gfx_draw_indexed(5, 6, model, 0), S_OK);
  // Same primitive, count and contents as the draw before, so the indices already in the buffer
  // are used again.
  ASSERT_EQ(pilot_gfx_draw_indexed(5, 6, model, 0), S_OK);
  pilot_gfx_draw_stats_get(&s1);
  EXPECT_EQ(s1.index_uploads - s0.index_uploads, 1u);
  // Differs from the first model in its last index alone, so a comparison of the count or of the
  // leading indices would miss the change.
  const uint16_t other[6] = {10, 11, 12, 10, 12, 14};
  ASSERT_EQ(pilot_gfx_draw_indexed(5, 6, other, 0), S_OK);
  pilot_gfx_draw_stats_get(&s2);
  EXPECT_EQ(s2.index_uploads - s1.index_uploads, 1u);
  // Widened to 32 bits as given.
  const std::vector<uint8_t> bytes = rig::read_buffer(d3d11_buffer_resource(pilot_gfx_draw_index_buffer()));
  uint32_t got[6];
  std::memcpy(got, bytes.data(), sizeof got);
  EXPECT_EQ(std::vector<uint32_t>(got, got + 6), (std::vector<uint32_t>{10, 11, 12, 10, 12, 14}));
}

TEST_F(DrawSubmission, ClearsCoverThePixelCentresOfTheViewport) {
  // A pixel is cleared when its centre, at x + 0.5 and y + 0.5, lies in the viewport. With the top
  // at 20.6 the centre at 20.5 is outside and the one at 21.5 inside, so clearing starts at row
  // 21. On the right, -8 + 100 = 92 is cut to the target's 32.
  struct Case {
    D3D11_VIEWPORT viewport;
    rhi_rect cleared;
  } cases[] = {
      {{0, 0, 32, 32, 0, 1}, {0, 0, 32, 32}},            // native clear
      {{4, 6, 8, 10, 0, 1}, {4, 6, 12, 16}},             // the pass
      {{0.5f, 0.5f, 31, 31, 0, 1}, {0, 0, 31, 31}},      // centres from 0.5 to 31.5 - 0.5
      {{-8, 20.6f, 100, 40, 0, 1}, {0, 21, 32, 32}},     // clipped to the target
      {{10.4f, 10.4f, 0.1f, 0.1f, 0, 1}, {0, 0, 0, 0}},  // no centre inside: nothing
  };
  for (const Case& c : cases) {
    // 0.5 is stored as 0x80 in each channel, which gives the 0x80808080 expected outside the
    // rectangle.
    const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    rhi_clear_render_target(target_view, grey);
    rhi_set_viewport(1, &c.viewport);
    ASSERT_EQ(pilot_gfx_clear(1, 0x80FF2010, 0, 1.0f), S_OK);
    const std::vector<uint32_t> got = read();
    int wrong = 0;
    for (int32_t y = 0; y < int32_t(kSize); ++y)
      for (int32_t x = 0; x < int32_t(kSize); ++x) {
        // Right and bottom are exclusive, so {4, 6, 12, 16} is 8 x 10 pixels, and {0, 0, 0, 0}
        // holds none.
        const bool in = x >= c.cleared.left && x < c.cleared.right && y >= c.cleared.top && y < c.cleared.bottom;
        // ARGB 0x80FF2010 as R8G8B8A8 bytes in memory: FF 20 10 80.
        const uint32_t want = in ? 0x801020FFu : 0x80808080u;
        if (got[y * kSize + x] != want) ++wrong;
      }
    EXPECT_EQ(wrong, 0) << c.viewport.TopLeftX << "," << c.viewport.TopLeftY;
    // The pass leaves the viewport as it found it.
    D3D11_VIEWPORT now{};
    UINT n = 1;
    rig::ctx()->RSGetViewports(&n, &now);
    EXPECT_EQ(now.Width, c.viewport.Width);
  }
}

TEST_F(DrawSubmission, ClearsWithoutTheirTargetsOrOneViewportChangeNothing) {
  const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  rhi_clear_render_target(target_view, grey);
  // With no flag set there is nothing to clear, and that counts as success.
  EXPECT_EQ(pilot_gfx_clear(0, 0, 0, 0), S_OK);
  EXPECT_EQ(pilot_gfx_clear(2, 0, 0, 1.0f), E_INVALIDARG);  // no depth target
  // A clear needs exactly one viewport to take its rectangle from: two are refused here, and none
  // at all below.
  const D3D11_VIEWPORT two[2] = {{0, 0, 16, 16, 0, 1}, {16, 16, 16, 16, 0, 1}};
  rhi_set_viewport(2, two);
  EXPECT_EQ(pilot_gfx_clear(1, 0xFFFFFFFF, 0, 1.0f), E_INVALIDARG);
  rhi_set_viewport(0, nullptr);
  EXPECT_EQ(pilot_gfx_clear(1, 0xFFFFFFFF, 0, 1.0f), E_INVALIDARG);
  // After the refusals every texel still has the grey of the first clear.
  for (uint32_t p : read()) ASSERT_EQ(p, 0x80808080u);
  rhi_set_render_target(nullptr, nullptr);
  EXPECT_EQ(pilot_gfx_clear(1, 0xFFFFFFFF, 0, 1.0f), E_INVALIDARG);
}

// Points: the shared point stages (point_shaders.h).
using PointVertex = point_test::Vertex;

uint32_t bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST_F(DrawSubmission, PointsBecomeQuadsOfTheirClampedSize) {
  // These stages replace the fixture's for this test, because a point vertex also carries texture
  // coordinates that the colour layout lacks.
  const point_test::Stages stages = point_test::make_stages();
  ASSERT_NE(stages.layout, nullptr);
  rhi_shader* pvs = stages.vs;
  rhi_shader* pps = stages.ps;
  rhi_input_layout* playout = stages.layout;
  rhi_set_shader(0, pvs);
  rhi_set_shader(1, pps);
  rhi_set_input_layout(playout);
  ID3D11RasterizerState* title_rasterizer = nullptr;
  rig::ctx()->RSGetState(&title_rasterizer);
  ASSERT_NE(title_rasterizer, nullptr);
  // RSGetState adds a reference. It is given back at once, as the pointer serves for comparison
  // and the fixture keeps the state alive.
  title_rasterizer->Release();

  // A point at pixel (x, y) with w as given.
  const auto point = [](float x, float y, float w) {
    // Turns a pixel position into clip space, 16 being half the target's width. Multiplying by w
    // cancels the later division: x = 10 gives -0.375 for any positive w, so the square's size and
    // place must not change with w.
    return PointVertex{(x / 16.0f - 1.0f) * w, (1.0f - y / 16.0f) * w, 0.5f * w, w, 0xFF800000u, {0.7f, 0.2f, 0, 0}};
  };
  // The square is centred on the point and its size held between minimum and maximum: size 40 with
  // a maximum of 6 around (16, 16) covers 13 to 19, and size 2 with a minimum of 8 covers 12 to
  // 20. An empty rectangle means that nothing may be drawn.
  struct Case {
    const char* name;
    float size, minimum, maximum;
    uint32_t sprites;
    PointVertex vertex;
    rhi_rect square;  // pixels covered
    bool quarters;    // sprite coordinates, else the vertex's (0.7, 0.2)
  } cases[] = {
      {"sprite", 4, 0, 64, 1, point(10, 10, 1), {8, 8, 12, 12}, true},
      {"sprite under w", 4, 0, 64, 1, point(10, 10, 2.5f), {8, 8, 12, 12}, true},
      {"no sprite keeps tex3", 4, 0, 64, 0, point(10, 10, 1), {8, 8, 12, 12}, false},
      {"below one is one", 0.25f, 0, 64, 0, point(20.5f, 20.5f, 1), {20, 20, 21, 21}, false},
      {"above the maximum", 40, 0, 6, 0, point(16, 16, 1), {13, 13, 19, 19}, false},
      {"below the minimum", 2, 8, 64, 0, point(16, 16, 1), {12, 12, 20, 20}, false},
      {"behind the eye", 4, 0, 64, 0, point(10, 10, -1), {0, 0, 0, 0}, false},
      {"outside the view",
       4,
       0,
       64,
       0,
       PointVertex{1.2f, 0, 0.5f, 1, 0xFF800000u, {0.7f, 0.2f, 0, 0}},
       {0, 0, 0, 0},
       false},
  };
  for (const Case& c : cases) {
    // The block mixes floats, passed as their bit patterns, with plain integers such as the sprite
    // flag. The four zeros are the scale flag and the coefficients A, B and C.
    const uint32_t states[8] = {bits(c.size), bits(c.minimum), c.sprites, 0, 0, 0, 0, bits(c.maximum)};
    ASSERT_EQ(pilot_gfx_set_point_params(states, 0), S_OK) << c.name;
    const float black[4] = {0, 0, 0, 0};
    rhi_clear_render_target(target_view, black);
    vertices.reset();
    const rhi_buffer_description d{sizeof(PointVertex), 0, D3D11_BIND_VERTEX_BUFFER, 0};
    vertices.reset(rhi_create_buffer(&d, &c.vertex));
    rhi_set_vertex_buffer(0, vertices, sizeof(PointVertex), 0);
    ASSERT_EQ(pilot_gfx_draw(1, 0, 1), S_OK) << c.name;
    const std::vector<uint32_t> got = read();
    int wrong = 0;
    for (int32_t y = 0; y < int32_t(kSize); ++y)
      for (int32_t x = 0; x < int32_t(kSize); ++x) {
        uint32_t want = 0;
        if (x >= c.square.left && x < c.square.right && y >= c.square.top && y < c.square.bottom) {
          // With sprites the coordinates run across the square, so red fills the right half and
          // green the lower half. Without them the vertex's (0.7, 0.2) holds everywhere: red
          // throughout, no green.
          const int32_t mid_x = (c.square.left + c.square.right) / 2, mid_y = (c.square.top + c.square.bottom) / 2;
          const bool red = c.quarters ? x >= mid_x : true, green = c.quarters ? y >= mid_y : false;
          // The base 0xFF800000 is the vertex colour; the coordinates add the red and green bytes
          // on top.
          want = 0xFF800000u | (green ? 0xFF00u : 0) | (red ? 0xFFu : 0);
        }
        if (got[y * kSize + x] != want && wrong++ < 4)
          ADD_FAILURE() << c.name << " (" << x << ", " << y << "): " << std::hex << got[y * kSize + x] << " want "
                        << want;
      }
    EXPECT_EQ(wrong, 0) << c.name;
    // The geometry stage is the draw's only, and the title's rasterizer comes back.
    ID3D11GeometryShader* gs = nullptr;
    // The getter adds a reference when a shader is bound, which is why a non-null result is
    // released.
    rig::ctx()->GSGetShader(&gs, nullptr, nullptr);
    EXPECT_EQ(gs, nullptr);
    if (gs) gs->Release();
    ID3D11RasterizerState* rs = nullptr;
    rig::ctx()->RSGetState(&rs);
    EXPECT_EQ(rs, title_rasterizer);
    if (rs) rs->Release();
  }
  // The same parameters twice upload the block once.
  const uint64_t uploads = pilot_gfx_point_raster_uploads();
  ASSERT_EQ(pilot_gfx_draw(1, 0, 1), S_OK);
  EXPECT_EQ(pilot_gfx_point_raster_uploads(), uploads);
  // One-pixel points skip the geometry stage.
  const uint32_t plain[8] = {bits(1), bits(0), 0, 0, 0, 0, 0, bits(64)};
  ASSERT_EQ(pilot_gfx_set_point_params(plain, 0), S_OK);
  ASSERT_EQ(pilot_gfx_draw(1, 0, 1), S_OK);
  // The size has changed since the last upload, yet the count has not: a draw that skips the stage
  // does not fill its block either.
  EXPECT_EQ(pilot_gfx_point_raster_uploads(), uploads);

  // The fixture's layout is bound again before the point layout is released.
  rhi_set_input_layout(layout);
  rhi_release_input_layout(playout);
  rhi_release_shader(pvs);
  rhi_release_shader(pps);
}

// The standard 4x sample positions, in sixteenths of a pixel from its corner.
constexpr int32_t kSamples[4][2] = {{6, 2}, {14, 6}, {2, 10}, {10, 14}};

TEST_F(DrawSubmission, EdgeCoverageResolvesFourSamplesPerPixel) {
  // Background (64, 32, 128, 252) and a triangle of (252, 0, 0, 252): every
  // resolved value k/4 of the way between them is a whole number.
  const float background[4] = {64 / 255.0f, 32 / 255.0f, 128 / 255.0f, 252 / 255.0f};
  // The same two colours as bytes. The channel differences 188, 32 and 128 divide by 4 and alpha
  // is equal in both, so no rounding enters the comparison.
  const uint8_t bg[4] = {64, 32, 128, 252}, fg[4] = {252, 0, 0, 252};
  rhi_clear_render_target(target_view, background);
  std::vector<Vertex> v = {at(35, 53, 0xFC0000FC), at(449, 91, 0xFC0000FC), at(120, 470, 0xFC0000FC)};
  bind(v);
  std::vector<uint32_t> want(kSize * kSize);
  int on_edge = 0;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) {
      int k = 0;
      for (const auto& sample : kSamples) {
        // The sample's position in sixteenths of a pixel across the target, the unit of the
        // vertices: sample 0 of pixel (3, 2) is at (54, 34).
        const int64_t cx = 16 * x + sample[0], cy = 16 * y + sample[1];
        int positive = 0, negative = 0;
        for (int e = 0; e < 3; ++e) {
          // Takes the vertex back from clip space to sixteenths: the target is 512 of them wide
          // and clip space is 2, hence 256 for each unit. Rounding removes the float error, so the
          // edge test below is exact.
          const int64_t x0 = std::lround((v[e].x + 1.0) * 256), y0 = std::lround((1.0 - v[e].y) * 256);
          const int64_t x1 = std::lround((v[(e + 1) % 3].x + 1.0) * 256),
                        y1 = std::lround((1.0 - v[(e + 1) % 3].y) * 256);
          // The cross product tells by its sign on which side of edge e the sample lies; zero
          // means on the line through it.
          const int64_t d = (x1 - x0) * (cy - y0) - (y1 - y0) * (cx - x0);
          positive += d > 0;
          negative += d < 0;
        }
        on_edge += positive + negative < 3;
        // Inside means the same sign for all three edges. Accepting either sign makes the result
        // independent of the winding.
        k += positive == 3 || negative == 3;
      }
      uint32_t pixel = 0;
      // The average of k covered and 4 - k uncovered samples. With one covered, red is (252 + 3 *
      // 64) / 4 = 111.
      for (int c = 0; c < 4; ++c) pixel |= uint32_t((k * fg[c] + (4 - k) * bg[c]) / 4) << (8 * c);
      want[y * kSize + x] = pixel;
    }
  ASSERT_EQ(on_edge, 0);

  pilot_gfx_set_edge_coverage(1);
  const uint64_t creations = pilot_gfx_edge_coverage_creations();
  // The capture spans both draws on the 32 x 32 target, so the log compared below also shows that
  // the message came once.
  testing::internal::CaptureStderr();
  ASSERT_EQ(pilot_gfx_draw(5, 0, 3), S_OK);
  const std::vector<uint32_t> got = read();
  int wrong = 0, partial = 0;
  for (uint32_t i = 0; i < kSize * kSize; ++i) {
    if (want[i] != got[i] && wrong++ < 8)
      ADD_FAILURE() << "pixel (" << i % kSize << ", " << i / kSize << "): " << std::hex << got[i] << " want "
                    << want[i];
    // Counts pixels that are neither the full triangle colour nor the plain background, that is,
    // those partly covered.
    partial += want[i] != 0xFC0000FCu && want[i] != 0xFC802040u;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(partial, 20);  // the fixture has antialiased edges to compare
  // The title's target and rasterizer are bound again.
  ID3D11RenderTargetView* bound = nullptr;
  // Adds a reference to the view, released after the comparison.
  rig::ctx()->OMGetRenderTargets(1, &bound, nullptr);
  EXPECT_EQ(static_cast<ID3D11View*>(bound), d3d11_view_native(target_view));
  if (bound) bound->Release();

  // A second draw on the same target reuses the 4x texture and says nothing more.
  ASSERT_EQ(pilot_gfx_draw(5, 0, 3), S_OK);
  EXPECT_EQ(pilot_gfx_edge_coverage_creations(), creations + 1);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[EDGE COVERAGE] native=4x target=32x32 format=28\n");

  // A target of another size makes new ones.
  rhi_texture* small = rig::texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  const rhi_view_description rd{DXGI_FORMAT_R8G8B8A8_UNORM, RHI_DIM_2D, 0, 1, 0, 1};
  rhi_view* small_view = rhi_create_view(small, RHI_VIEW_RENDER_TARGET, &rd);
  rhi_set_render_target(small_view, nullptr);
  ASSERT_EQ(pilot_gfx_draw(5, 0, 3), S_OK);
  // One more than after the first target: the textures made for 32 x 32 are not used for 16 x 16.
  EXPECT_EQ(pilot_gfx_edge_coverage_creations(), creations + 2);

  // Refused: a depth target bound, points, and a target of another format.
  rhi_texture* depth = rig::texture(16, 16, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  const rhi_view_description dd{DXGI_FORMAT_D24_UNORM_S8_UINT, RHI_DIM_2D, 0, 1, 0, 1};
  rhi_view* depth_view = rhi_create_view(depth, RHI_VIEW_DEPTH_STENCIL, &dd);
  rhi_set_render_target(small_view, depth_view);
  EXPECT_EQ(pilot_gfx_draw(5, 0, 3), E_NOTIMPL);
  EXPECT_EQ(pilot_gfx_draw(1, 0, 3), E_NOTIMPL);
  rhi_texture* wide = rig::texture(16, 16, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_RENDER_TARGET);
  const rhi_view_description wd{DXGI_FORMAT_R16G16B16A16_FLOAT, RHI_DIM_2D, 0, 1, 0, 1};
  rhi_view* wide_view = rhi_create_view(wide, RHI_VIEW_RENDER_TARGET, &wd);
  rhi_set_render_target(wide_view, nullptr);
  EXPECT_EQ(pilot_gfx_draw(5, 0, 3), E_NOTIMPL);
  // The switch is global and outlives the fixture, so it is turned off before other tests draw.
  pilot_gfx_set_edge_coverage(0);

  // Takes the last local view out of the pipeline before the views and their textures are
  // released.
  rhi_set_render_target(target_view, nullptr);
  for (rhi_view* view : {small_view, depth_view, wide_view}) rhi_release_view(view);
  for (rhi_texture* t : {small, depth, wide}) rhi_release_texture(t);
}

TEST_F(DrawSubmission, FeedbackNamesTheStagesSamplingABoundTarget) {
  d3d8_texture* t = nullptr;
  ASSERT_EQ(d3d8_create_texture(kSize, kSize, 1, 1, 18, &t), S_OK);
  d3d8_texture* other = nullptr;
  ASSERT_EQ(d3d8_create_texture(kSize, kSize, 1, 0, 18, &other), S_OK);
  EXPECT_EQ(pilot_gfx_feedback_targets(), 0u);
  // The target goes to stages 0 and 2 with an unrelated texture between them, so the mask has to
  // leave out bit 1.
  dev_SetTexture(device, 0, t);
  dev_SetTexture(device, 1, other);
  dev_SetTexture(device, 2, t);
  EXPECT_EQ(pilot_gfx_feedback_targets(), 0u);  // not bound as a target yet
  const rhi_view_description rd{t->dxgi, RHI_DIM_2D, 0, 1, 0, 1};
  rhi_view* view = rhi_create_view(d3d8_texture_backend(t), RHI_VIEW_RENDER_TARGET, &rd);
  ASSERT_NE(view, nullptr);
  rhi_set_render_target(view, nullptr);
  // Bit s stands for stage s: 0x5 is stages 0 and 2.
  EXPECT_EQ(pilot_gfx_feedback_targets(), 0x5u);
  // The last stage alone, with the stages before it empty.
  for (uint32_t s = 0; s < 3; ++s) dev_SetTexture(device, s, nullptr);
  dev_SetTexture(device, 3, t);
  EXPECT_EQ(pilot_gfx_feedback_targets(), 0x8u);
  rhi_set_render_target(target_view, nullptr);
  for (uint32_t s = 0; s < 4; ++s) dev_SetTexture(device, s, nullptr);
  rhi_release_view(view);
  d3d8_tex_Release(t);
  d3d8_tex_Release(other);
}

// Each pixel takes red from its right neighbour and green from the one below. Those texels are
// overwritten by the same draw, so the expected values come out reliably just when the reads go to
// a copy of the old contents.
const char kFeedbackShader[] = R"(
Texture2D stage0 : register(t0);
Texture2D stage2 : register(t2);
struct vout { float4 position : SV_Position; nointerpolation float4 colour : COLOR0; };
float4 ps(vout i) : SV_Target0 {
  int2 p = int2(i.position.xy);
  return float4(stage0.Load(int3(p.x + 1, p.y, 0)).r, stage2.Load(int3(p.x, p.y + 1, 0)).g, 0.0, 1.0);
}
)";

TEST_F(DrawSubmission, ADrawSamplingItsOwnTargetReadsACopyTakenBeforeIt) {
  d3d8_texture* t = nullptr;
  ASSERT_EQ(d3d8_create_texture(kSize, kSize, 1, 1, 18, &t), S_OK);
  rhi_texture* backend = d3d8_texture_backend(t);
  // Texel (x, y): red 8x, green 8y, in the texture's own byte order.
  std::vector<uint32_t> pattern(kSize * kSize);
  // The byte order depends on the format the texture was made with, so red goes to bits 16 to 23
  // or 0 to 7 accordingly, in the pattern and in the expected values alike.
  const bool bgra = t->dxgi == DXGI_FORMAT_B8G8R8A8_UNORM;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x)
      pattern[y * kSize + x] = 0xFF000000u | (8 * y) << 8 | (8 * x) << (bgra ? 16 : 0);
  rhi_update_texture(backend, 0, nullptr, pattern.data(), kSize * 4, 0);
  const rhi_view_description rd{t->dxgi, RHI_DIM_2D, 0, 1, 0, 1};
  rhi_view* view = rhi_create_view(backend, RHI_VIEW_RENDER_TARGET, &rd);
  ASSERT_NE(view, nullptr);
  // Tells the layer which texture is the target; the view made above is then bound directly on the
  // renderer.
  d3d8_set_render_targets(backend, nullptr, 1);
  rhi_set_render_target(view, nullptr);
  dev_SetTexture(device, 0, t);
  dev_SetTexture(device, 2, t);

  char errors[512];
  const rhi_shader_source psrc{
      kFeedbackShader, sizeof kFeedbackShader - 1, "feedback-test", nullptr, "ps", "ps_4_0", 0};
  rhi_shader* fps = rhi_create_shader(1, &psrc, errors, sizeof errors);
  ASSERT_NE(fps, nullptr) << errors;
  rhi_set_shader(1, fps);
  // Two triangles over pixels 0..30 in both directions.
  const int32_t e = 31 * 16;
  // The quad stops one pixel short of the right and lower edges, so that the neighbours read at x
  // + 1 and y + 1 still exist: pixel 30 reads texel 31.
  bind({at(0, 0, 0), at(e, 0, 0), at(0, e, 0), at(e, 0, 0), at(e, e, 0), at(0, e, 0)});
  uint64_t copies0 = 0, creations0 = 0, copies1 = 0, creations1 = 0;
  d3d8_feedback_copy_stats(&copies0, &creations0);
  testing::internal::CaptureStderr();
  ASSERT_EQ(pilot_gfx_draw(5, 0, 6), S_OK);
  d3d8_feedback_copy_stats(&copies1, &creations1);
  EXPECT_EQ(copies1 - copies0, 1u);  // one copy serves both stages

  std::vector<uint32_t> got(kSize * kSize);
  ASSERT_EQ(rhi_read_texture(backend, 0, got.data(), kSize * 4), 0);
  int wrong = 0;
  for (uint32_t y = 0; y < kSize; ++y)
    for (uint32_t x = 0; x < kSize; ++x) {
      uint32_t want = pattern[y * kSize + x];
      if (x < 31 && y < 31) {
        // Pixel (2, 5) gets red 8 * 3 = 24 and green 8 * 6 = 48. The largest value, 8 * 31 = 248,
        // still fits a byte.
        const uint32_t red = 8 * (x + 1), green = 8 * (y + 1);
        want = 0xFF000000u | green << 8 | red << (bgra ? 16 : 0);
      }
      if (got[y * kSize + x] != want && wrong++ < 4)
        ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << got[y * kSize + x] << " want " << want;
    }
  EXPECT_EQ(wrong, 0);
  // The copied stages are unbound after the draw.
  ID3D11ShaderResourceView* views[3] = {};
  // Each view returned carries a reference, released in the loop below.
  rig::ctx()->PSGetShaderResources(0, 3, views);
  EXPECT_EQ(views[0], nullptr);
  EXPECT_EQ(views[2], nullptr);
  for (ID3D11ShaderResourceView* v : views)
    if (v) v->Release();
  // A second draw copies again but says nothing more.
  ASSERT_EQ(pilot_gfx_draw(5, 0, 6), S_OK);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "D3D8: a draw samples its own render target (stage 0); it reads a copy taken just before the draw\n");
  d3d8_feedback_copy_stats(&copies1, &creations1);
  EXPECT_EQ(copies1 - copies0, 2u);
  // The second draw takes a new copy but reuses the texture it is copied into.
  EXPECT_LE(creations1 - creations0, 1u);

  // The fixture's pixel shader, empty stages and the former targets come back before the shader,
  // view and texture they replace are released.
  rhi_set_shader(1, ps);
  for (uint32_t s = 0; s < 3; ++s) dev_SetTexture(device, s, nullptr);
  d3d8_set_render_targets(d3d8_scene_target(), nullptr, 1);
  rhi_set_render_target(target_view, nullptr);
  rhi_release_shader(fps);
  rhi_release_view(view);
  d3d8_tex_Release(t);
}

TEST_F(DrawSubmission, SetRenderTargetsLeavesTheAliasingStageWithoutAView) {
  d3d8_texture* a = nullptr;
  d3d8_texture* b = nullptr;
  ASSERT_EQ(d3d8_create_texture(kSize, kSize, 1, 1, 18, &a), S_OK);
  ASSERT_EQ(d3d8_create_texture(kSize, kSize, 1, 0, 18, &b), S_OK);
  dev_SetTexture(device, 0, b);
  dev_SetTexture(device, 1, a);
  d3d8_set_render_targets(d3d8_texture_backend(a), nullptr, 0);
  ID3D11ShaderResourceView* views[4] = {};
  rig::ctx()->PSGetShaderResources(0, 4, views);
  // Stage 0 keeps its texture, stage 1 would read the new target and is left null, and the empty
  // stage 2 gets the default view. So null marks the conflict and not a missing texture.
  EXPECT_EQ(static_cast<ID3D11View*>(views[0]), d3d11_view_native(d3d8_texture_srv(b)));
  EXPECT_EQ(views[1], nullptr);
  EXPECT_EQ(static_cast<ID3D11View*>(views[2]), d3d11_view_native(d3d8_default_stage_view()));
  for (ID3D11ShaderResourceView* v : views)
    if (v) v->Release();
  d3d8_set_render_targets(d3d8_scene_target(), nullptr, 1);
  for (uint32_t s = 0; s < 2; ++s) dev_SetTexture(device, s, nullptr);
  d3d8_tex_Release(a);
  d3d8_tex_Release(b);
}

// Shader links that record what the draw tells the pixel stage.
struct LinkRecord {
  // flag and rows hold the last values handed over, requests counts the calls with a non-zero
  // argument. explicit_used goes the other way: a test sets it, and the link returns it to the
  // draw.
  uint32_t flag = 0;
  float rows[4][4] = {};
  int explicit_used = 0;
  int requests = 0;
};
// Global because the links are plain function pointers, whose lambdas cannot capture. It lasts
// across tests, so a test that uses it resets it first.
LinkRecord g_links;

void install_recording_links() {
  const d3d8_shader_links links{[](const float*) {},
                                [] {},
                                [] { return 0u; },
                                [](uint32_t) {},
                                [](uint32_t flag, const float(*rows)[4]) {
                                  g_links.flag = flag;
                                  // The size is taken from the record, since the parameter is a
                                  // mere pointer to rows and does not know that there are four.
                                  std::memcpy(g_links.rows, rows, sizeof g_links.rows);
                                },
                                [](int on) { g_links.requests += on ? 1 : 0; },
                                [] { return g_links.explicit_used; }};
  d3d8_install_shader_links(&links);
}

TEST_F(DrawSubmission, LinearStagesAreScaledToTexels) {
  install_recording_links();
  g_links = {};
  d3d8_texture* swizzled = nullptr;
  d3d8_texture* linear = nullptr;
  // Same size, different format: 6 is swizzled and sampled with coordinates from 0 to 1, while 18
  // is linear and addressed in texels.
  ASSERT_EQ(d3d8_create_texture(16, 8, 1, 0, 6, &swizzled), S_OK);
  ASSERT_EQ(d3d8_create_texture(16, 8, 1, 0, 18, &linear), S_OK);
  dev_SetTexture(device, 0, swizzled);
  dev_SetTexture(device, 1, linear);
  bind(fan_vertices());
  ASSERT_EQ(pilot_gfx_draw(5, 10, 3), S_OK);
  EXPECT_EQ(g_links.flag, 1u);
  // The linear stage is scaled by one over its size: texel coordinate (8, 4) becomes (8 / 16, 4 /
  // 8) = (0.5, 0.5). The swizzled stage and the empty ones keep factors of 1. Powers of two are
  // exact in a float, so equality can be tested.
  const float want[4][4] = {{1, 1, 1, 1}, {1.0f / 16, 1.0f / 8, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(g_links.rows[s][k], want[s][k]) << s << "," << k;
  dev_SetTexture(device, 0, nullptr);
  dev_SetTexture(device, 1, nullptr);
  d3d8_tex_Release(swizzled);
  d3d8_tex_Release(linear);
}

// Does the blending itself: it loads the pixel already in the target through input 4 and adds a
// quarter to red.
const char kBlendShader[] = R"(
Texture2D destination : register(t4);
struct vout { float4 position : SV_Position; nointerpolation float4 colour : COLOR0; };
float4 ps(vout i) : SV_Target0 {
  return destination.Load(int3(int2(i.position.xy), 0)) + float4(0.25, 0.0, 0.0, 0.0);
}
)";

TEST_F(DrawSubmission, ExplicitBlendingReadsTheTargetAndBypassesTheBlendUnit) {
  install_recording_links();
  g_links = {};
  // Makes the recording link answer that the pixel shader blends explicitly, which is what leads
  // the draw to supply the copy of the target.
  g_links.explicit_used = 1;
  rhi_set_render_target(d3d8_scene_target_view(), nullptr);
  const float grey[4] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1.0f};
  rhi_clear_render_target(d3d8_scene_target_view(), grey);
  char errors[512];
  const rhi_shader_source psrc{kBlendShader, sizeof kBlendShader - 1, "blend-test", nullptr, "ps", "ps_4_0", 0};
  rhi_shader* bps = rhi_create_shader(1, &psrc, errors, sizeof errors);
  ASSERT_NE(bps, nullptr) << errors;
  rhi_set_shader(1, bps);
  // An additive blend state the draw must not use.
  const rhi_blend_description add{.enable = 1,
                                  .source = D3D11_BLEND_ONE,
                                  .destination = D3D11_BLEND_ONE,
                                  .operation = D3D11_BLEND_OP_ADD,
                                  .source_alpha = D3D11_BLEND_ONE,
                                  .destination_alpha = D3D11_BLEND_ONE,
                                  .operation_alpha = D3D11_BLEND_OP_ADD,
                                  .write_mask = 0xF,
                                  .alpha_to_coverage = 0};
  rhi_blend_state* additive = rhi_create_blend_state(&add);
  rhi_set_blend_state(additive, nullptr, 0xFFFFFFFFu);
  const int32_t e = 32 * 16;
  bind({at(0, 0, 0), at(e, 0, 0), at(0, e, 0), at(e, 0, 0), at(e, e, 0), at(0, e, 0)});
  uint64_t copies0 = 0, creations = 0, copies1 = 0;
  d3d8_blend_destination_stats(&copies0, &creations);
  ASSERT_EQ(pilot_gfx_draw(5, 0, 6), S_OK);
  d3d8_blend_destination_stats(&copies1, &creations);
  EXPECT_EQ(copies1 - copies0, 1u);
  std::vector<uint32_t> got(kSize * kSize);
  ASSERT_EQ(rhi_read_texture(d3d8_scene_target(), 0, got.data(), kSize * 4), 0);
  // Red is 128 + 0.25 * 255 = 191.75, rounded to 0xC0. Green stays at 0x80; had the additive state
  // been applied too, it would have been doubled and capped at 0xFF.
  for (uint32_t p : got) ASSERT_EQ(p, 0xFF8080C0u);
  // The blend state and input 4 are put back; the request is cleared.
  ID3D11BlendState* blend = nullptr;
  float factor[4];
  UINT mask = 0;
  rig::ctx()->OMGetBlendState(&blend, factor, &mask);
  // A non-null state shows that the one set before the draw is bound again, not the default.
  EXPECT_NE(blend, nullptr);
  if (blend) blend->Release();
  ID3D11ShaderResourceView* slot4 = nullptr;
  rig::ctx()->PSGetShaderResources(4, 1, &slot4);
  EXPECT_EQ(slot4, nullptr);
  if (slot4) slot4->Release();
  // Under edge coverage the draw is refused.
  pilot_gfx_set_edge_coverage(1);
  EXPECT_EQ(pilot_gfx_draw(5, 0, 6), E_NOTIMPL);
  pilot_gfx_set_edge_coverage(0);
  // g_links outlives this test, so the answer is taken back before anything else draws through the
  // links.
  g_links.explicit_used = 0;

  rhi_set_blend_state(nullptr, nullptr, 0xFFFFFFFFu);
  rhi_release_blend_state(additive);
  rhi_set_shader(1, ps);
  rhi_release_shader(bps);
  rhi_set_render_target(target_view, nullptr);
}

TEST_F(DrawSubmission, AViewportDepthClearWritesItsRectangleOnly) {
  rhi_texture* depth = rig::texture(kSize, kSize, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  const rhi_view_description dd{DXGI_FORMAT_D24_UNORM_S8_UINT, RHI_DIM_2D, 0, 1, 0, 1};
  rhi_view* depth_view = rhi_create_view(depth, RHI_VIEW_DEPTH_STENCIL, &dd);
  ASSERT_NE(depth_view, nullptr);
  rhi_set_render_target(target_view, depth_view);
  D3D11_DEPTH_STENCIL_DESC test{};
  test.DepthEnable = TRUE;
  // The probe draw tests against depth without writing it, so it sees just what the clears left
  // behind.
  test.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  test.DepthFunc = D3D11_COMPARISON_LESS;
  rhi_depth_stencil_state* less = rhi_create_depth_stencil_state(&test);
  // Set before the clears and not again afterwards: the probe draw works only if the clear pass
  // puts this state back.
  rhi_set_depth_stencil_state(less, 0);

  // Depth 1 everywhere, then 0.25 over the viewport (4, 6, 8, 10) through the pass.
  const D3D11_VIEWPORT full{0, 0, float(kSize), float(kSize), 0, 1};
  rhi_set_viewport(1, &full);
  ASSERT_EQ(pilot_gfx_clear(2, 0, 0, 1.0f), S_OK);
  const D3D11_VIEWPORT part{4, 6, 8, 10, 0, 1};
  rhi_set_viewport(1, &part);
  // The colour argument is white on purpose. The flags ask for depth alone, so it must not reach
  // the target.
  ASSERT_EQ(pilot_gfx_clear(2, 0xFFFFFFFF, 0, 0.25f), S_OK);
  // A depth clear leaves the colour alone.
  for (uint32_t p : read()) ASSERT_EQ(p, 0u);

  // A full-target quad at depth 0.5 passes the test only outside the rectangle.
  rhi_set_viewport(1, &full);
  const int32_t e = 32 * 16;
  bind({at(0, 0, 0xFF0000FF), at(e, 0, 0xFF0000FF), at(0, e, 0xFF0000FF), at(e, 0, 0xFF0000FF), at(e, e, 0xFF0000FF),
        at(0, e, 0xFF0000FF)});
  ASSERT_EQ(pilot_gfx_draw(5, 0, 6), S_OK);
  const std::vector<uint32_t> got = read();
  int wrong = 0;
  for (int32_t y = 0; y < int32_t(kSize); ++y)
    for (int32_t x = 0; x < int32_t(kSize); ++x) {
      // The viewport's rectangle as columns 4 to 11 and rows 6 to 15. Inside, 0.5 is not less than
      // 0.25 and the pixel stays black; outside, 0.5 is less than 1 and it turns red.
      const bool inside = x >= 4 && x < 12 && y >= 6 && y < 16;
      if (got[y * kSize + x] != (inside ? 0u : 0xFF0000FFu)) ++wrong;
    }
  EXPECT_EQ(wrong, 0);

  // State and depth view are unbound first, then released.
  rhi_set_depth_stencil_state(nullptr, 0);
  rhi_release_depth_stencil_state(less);
  rhi_set_render_target(target_view, nullptr);
  rhi_release_view(depth_view);
  rhi_release_texture(depth);
}

TEST_F(DrawSubmission, NativeTexturesAreCheckedAndMadeWithTheirTargetViews) {
  // The last number before the result is the kind: 0 a plain texture, 1 a colour target, 2 a depth
  // target.
  struct Case {
    uint32_t width, height, levels, format, kind;
    HRESULT result;
  } cases[] = {
      {48, 32, 1, 6, 0, E_NOTIMPL},     // swizzled: powers of two only
      {48, 32, 1, 18, 0, S_OK},         // linear: any size
      {33, 8, 1, 36, 0, E_INVALIDARG},  // packed YUV: even widths
      {32, 8, 1, 36, 1, E_INVALIDARG},  // packed YUV: textures only
      {32, 32, 1, 46, 1, E_NOTIMPL},    // depth as a colour target
      {32, 32, 1, 18, 2, E_NOTIMPL},    // colour as a depth target
      {32, 32, 2, 18, 0, E_NOTIMPL},    // linear: one level
      {64, 64, 14, 6, 0, E_NOTIMPL},    // swizzled: at most 13 levels
      {4096, 1, 13, 40, 0, S_OK},       // 40 is made as 6
      {32, 32, 1, 6, 1, E_NOTIMPL},     // swizzled targets are not carried
      {32, 32, 1, 99, 0, E_NOTIMPL},
  };
  for (const Case& c : cases) {
    uint32_t handle = 0;
    EXPECT_EQ(pilot_gfx_create_native_texture(c.width, c.height, c.levels, c.format, c.kind, nullptr, &handle),
              c.result)
        << c.width << "x" << c.height << " format " << c.format << " kind " << c.kind;
    // Refused rows made nothing, so there is no handle to destroy.
    if (c.result == S_OK) pilot_gfx_destroy_texture(handle);
  }
  EXPECT_EQ(pilot_gfx_create_native_texture(32, 32, 1, 18, 0, nullptr, nullptr), E_INVALIDARG);

  uint32_t colour = 0, depth = 0;
  ASSERT_EQ(pilot_gfx_create_native_texture(32, 32, 1, 18, 1, nullptr, &colour), S_OK);
  const uint32_t grid[2] = {32, 32};
  ASSERT_EQ(pilot_gfx_create_native_texture(32, 32, 1, 46, 2, grid, &depth), S_OK);
  const pilot_gfx_native_texture* c = pilot_gfx_native_texture_live(colour);
  const pilot_gfx_native_texture* d = pilot_gfx_native_texture_live(depth);
  EXPECT_NE(c->render_view, nullptr);
  EXPECT_EQ(c->depth_view, nullptr);
  EXPECT_EQ(c->format, 18u);
  // No level has been filled yet.
  EXPECT_EQ(c->content_levels, 0u);
  EXPECT_NE(d->depth_view, nullptr);
  EXPECT_EQ(d->raster_grid, 1u);
  // The views work: the colour target clears and reads back.
  rhi_set_render_target(c->render_view, d->depth_view);
  // Flags 7 combine colour, depth and stencil in one clear, so both views have to be usable
  // together.
  EXPECT_EQ(pilot_gfx_clear(7, 0xFF336699, 0x5A, 0.5f), S_OK);
  std::vector<uint32_t> texels(32 * 32);
  ASSERT_EQ(rhi_read_texture(d3d8_texture_backend(c->object), 0, texels.data(), 32 * 4), 0);
  // The clear colour is ARGB. As a B8G8R8A8 word it reads the same, while R8G8B8A8 swaps red and
  // blue, turning 336699 into 996633.
  const uint32_t want = c->object->dxgi == DXGI_FORMAT_B8G8R8A8_UNORM ? 0xFF336699u : 0xFF996633u;
  for (uint32_t t : texels) ASSERT_EQ(t, want);
  // The fixture's target replaces both views before the textures that own them are destroyed.
  rhi_set_render_target(target_view, nullptr);
  pilot_gfx_destroy_texture(colour);
  pilot_gfx_destroy_texture(depth);
}

}  // namespace
