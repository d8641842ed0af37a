// Render planes on lavapipe under a supersampling-2 render plan: a small
// scene drawn at 640 x 480 leaves in its plane exactly what the same scene
// drawn directly at 1280 x 960 gives, and both match a CPU raster of the
// triangles; recorded (epoch) and immediate replicas give the same plane;
// an admission refused by the memory budget leaves the canonical image and
// raises the degraded flag; a recorded replica samples a texture as it was
// when the title drew; an epoch's limit; native copies followed in the
// planes; the admission figures, refusals, description
// cache, write facts, skips and scissor scaling.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pilots/native-title/clears.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/draw_preparation.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/vertex_formats.h"
#include "pilots/native-title/visual_passes.h"
#include "cpu_raster.h"
#include "point_shaders.h"
#include "rig.h"

namespace {

// Tests the enlarged companion images, called planes, that follow the title's render targets at a
// larger size. A plane is created for a native texture and tied to it by a link; draws, clears,
// copies and uploads on the native texture are then repeated on the plane, either at once or
// recorded in an epoch that a read of the plane executes. Most tests read the plane back and
// compare it with a direct render, a CPU image or known colours. The valid mask, the coherent flag
// and the global degraded flag tell whether a plane still matches its native image, so tests clear
// or set them by hand before the step they examine.
constexpr uint32_t kW = 640, kH = 480;

using cpu_raster::Vertex;
constexpr const auto& kShaders = cpu_raster::kColourShaders;

// Positions in sixteenths of a pixel of the 640 x 480 grid.
struct Point {
  int32_t x, y;
};
// Sixteenths turn into clip space as x / 16 / 640 * 2 - 1, which is x / (8 * 640) - 1: 5120, pixel
// 320, lands on 0. y is flipped because clip space points up. Depth 0.5 and w 1 keep every vertex
// inside the depth range and free of perspective.
Vertex at(Point p, uint32_t colour) {
  return {float(p.x) / (8.0f * kW) - 1.0f, 1.0f - float(p.y) / (8.0f * kH), 0.5f, 1.0f, colour};
}

// The clear takes ARGB, while a read of an R8G8B8A8 texture yields red in the lowest byte, so red
// and blue trade places: 0x20, 0x30, 0x40 reads back as 0x40, 0x30, 0x20.
constexpr uint32_t kClear = 0xFF203040;      // the clear's ARGB
constexpr uint32_t kClearRgba = 0xFF403020;  // as R8G8B8A8 in memory
constexpr uint32_t kBox = 0xFF10E020, kBoxRgba = 0xFF20E010;
// The viewport clear's rectangle on the 640 x 480 grid.
constexpr int32_t kBoxL = 100, kBoxT = 300, kBoxR = 210, kBoxB = 380;

// The scene's triangles in draw order: a fan of three triangles, (i, i + 1,
// centre) as the fan is drawn, and a triangle list of two (each
// flat-coloured by its first vertex).
struct Tri {
  Point a, b, c;
  uint32_t colour;
};
const Point kFan[] = {{4181, 2011}, {803, 433}, {7351, 289}, {7588, 5575}, {1077, 6001}};
// Flat shading takes the colour of a triangle's first vertex, here vertices 1, 2 and 3. The
// colours of the centre and of vertex 4 lead no triangle, so finding either in the image means the
// fan was split in another vertex order.
const uint32_t kFanColours[] = {0xFF1111EE, 0xFF22CC22, 0xFFCC2222, 0xFF999999, 0xFF444444};
const Point kList[] = {{6003, 4100}, {9911, 4433}, {8007, 7209}, {5301, 6607}, {9001, 7555}, {7733, 5021}};
const uint32_t kListColours[] = {0xFF00FFFF, 0xFF00FFFF, 0xFF00FFFF, 0xFFFF00FF, 0xFFFF00FF, 0xFFFF00FF};

std::vector<Tri> scene_triangles() {
  std::vector<Tri> t;
  // For i = 1 to 3 this lists (1, 2, 0), (2, 3, 0) and (3, 4, 0), putting the vertex that gives
  // the colour first and the centre last.
  for (int i = 1; i + 1 < 5; ++i) t.push_back({kFan[i], kFan[i + 1], kFan[0], kFanColours[i]});
  for (int i = 0; i < 6; i += 3) t.push_back({kList[i], kList[i + 1], kList[i + 2], kListColours[i]});
  return t;
}

// The CPU image at 1280 x 960 with a mark for pixels whose centre lies too
// near an edge for the float path to decide the same way.
struct Golden {
  // 4 * kW * kH is the pixel count at twice the width and twice the height, 1280 x 960.
  std::vector<uint32_t> pixels = std::vector<uint32_t>(4 * kW * kH, kClearRgba);
  std::vector<uint8_t> unsure = std::vector<uint8_t>(4 * kW * kH, 0);
};
// Rasterizes with integer edge functions at each pixel centre, going through the triangles in draw
// order so that a later one overwrites an earlier one. The unsure marks gather over all triangles,
// because a doubtful edge anywhere in the stack makes the final colour doubtful.
Golden cpu_scene() {
  Golden g;
  const uint32_t w = 2 * kW, h = 2 * kH;
  for (const Tri& t : scene_triangles()) {
    const Point v[3] = {t.a, t.b, t.c};
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // A 1280-wide pixel is eight sixteenths across, so pixel 0 has its centre at 4 and pixel 1
        // at 12. Working in these units keeps the edge tests exact.
        const int64_t cx = 8 * x + 4, cy = 8 * y + 4;  // the 1280 pixel's centre in sixteenths
        int positive = 0, negative = 0;
        bool near = false;
        for (int e = 0; e < 3; ++e) {
          const Point p = v[e], q = v[(e + 1) % 3];
          // d is the cross product of the edge and the vector to the centre; its sign tells the
          // side and d / length is the distance in sixteenths of a native pixel.
          const int64_t d = int64_t(q.x - p.x) * (cy - p.y) - int64_t(q.y - p.y) * (cx - p.x);
          const double length = std::hypot(double(q.x - p.x), double(q.y - p.y));
          // Half a sixteenth is 1/32 of a native pixel, or 1/16 of a plane pixel. The distance is
          // to the endless line through the edge, so some pixels well away from the triangle are
          // marked too; that only narrows the comparison.
          near |= std::fabs(double(d)) / length < 0.5;
          positive += d > 0;
          negative += d < 0;
        }
        // Either winding counts as inside, matching the rasterizer state without culling. A centre
        // exactly on an edge has d == 0 and counts as outside, but it is also marked unsure and is
        // not compared.
        const bool inside = positive == 3 || negative == 3;
        if (near) g.unsure[y * w + x] = 1;
        if (inside) g.pixels[y * w + x] = t.colour;
      }
  }
  // The box has whole-pixel edges and is cleared last, so its pixels are certain again whatever
  // triangle edge ran beneath them.
  for (int32_t y = 2 * kBoxT; y < 2 * kBoxB; ++y)
    for (int32_t x = 2 * kBoxL; x < 2 * kBoxR; ++x) g.pixels[y * w + x] = kBoxRgba, g.unsure[y * w + x] = 0;
  return g;
}

int budget_available = 0;  // 0: the real host; else this many MiB available
// Stands in for the host's memory figure: the shift turns MiB into bytes, so 16 reports
// 16,777,216.
int fake_memory(uint64_t* out) {
  *out = uint64_t(budget_available) << 20;
  return 1;
}

class RenderPlanes : public testing::Test {
 protected:
  // The plan is set once for the suite, before the first SetUp creates a device. Planes selected
  // by the backend are therefore twice the native size on each axis, which the 1280 x 960
  // expectations rely on.
  static void SetUpTestSuite() {
    pilot_visual_mod_plan plan{};
    pilot_mod_plan_init(&plan);
    plan.supersampling = 2;
    ASSERT_EQ(pilot_gfx_set_visual_options(&plan), 1);
  }
  void SetUp() override {
    rig::use_lavapipe();
    const d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
    d3d8_install_shader_hooks(&hooks);
    d3d8_presentation_parameters params{kW, kH, 21, 1, 0, 1, nullptr, 1};
    ASSERT_EQ(d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device), S_OK);
    // Without these two conditions no replica would be drawn and the later comparisons would fail
    // for a misleading reason, so the test ends here instead.
    ASSERT_TRUE(pilot_native_planes_on());
    ASSERT_TRUE(pilot_native_plan_enhanced());
    char errors[512];
    // sizeof counts the string's terminating zero, which is not part of the source, hence the - 1
    // in both stages.
    const rhi_shader_source vsrc{kShaders, sizeof kShaders - 1, "plane-test", nullptr, "vs", "vs_4_0", 0};
    const rhi_shader_source psrc{kShaders, sizeof kShaders - 1, "plane-test", nullptr, "ps", "ps_4_0", 0};
    vs = rhi_create_shader(0, &vsrc, errors, sizeof errors);
    ASSERT_NE(vs, nullptr) << errors;
    ps = rhi_create_shader(1, &psrc, errors, sizeof errors);
    ASSERT_NE(ps, nullptr) << errors;
    const rhi_input_element elements[2] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0},
                                           {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16}};
    layout = rhi_create_input_layout(elements, 2, vs);
    D3D11_RASTERIZER_DESC r{};
    r.FillMode = D3D11_FILL_SOLID;
    // The second triangle of the list winds the opposite way to the other four, so any culling
    // would lose part of the scene.
    r.CullMode = D3D11_CULL_NONE;
    r.DepthClipEnable = TRUE;
    rasterizer = rhi_create_rasterizer_state(&r);
    rhi_set_shader(0, vs);
    rhi_set_shader(1, ps);
    rhi_set_input_layout(layout);
    rhi_set_rasterizer_state(rasterizer);
    std::vector<Vertex> v;
    // The fan takes vertices 0 to 4 and the list 5 to 10; draw_scene names its first vertices by
    // this order.
    for (int i = 0; i < 5; ++i) v.push_back(at(kFan[i], kFanColours[i]));
    for (int i = 0; i < 6; ++i) v.push_back(at(kList[i], kListColours[i]));
    const rhi_buffer_description d{uint32_t(v.size() * sizeof(Vertex)), 0, D3D11_BIND_VERTEX_BUFFER, 0};
    vertices = rhi_create_buffer(&d, v.data());
    rhi_set_vertex_buffer(0, vertices, sizeof(Vertex), 0);
    // The flag is global and could still be raised from creating the device or from an earlier
    // test.
    pilot_native_enhanced_degraded = 0;
  }
  // Puts the switches and the memory reader back first, then unbinds everything before releasing
  // it. The loop frees links that a test left behind when an assertion ended it early, so the next
  // test starts with no planes and the byte totals can be compared with zero.
  void TearDown() override {
    pilot_native_epoch_set_switches_for_test(-1, -1);
    pilot_native_plane_set_memory_reader(nullptr);
    rhi_set_render_target(nullptr, nullptr);
    rhi_set_vertex_buffer(0, nullptr, 0, 0);
    rhi_set_rasterizer_state(nullptr);
    rhi_set_input_layout(nullptr);
    rhi_set_shader(0, nullptr);
    rhi_set_shader(1, nullptr);
    while (pilot_native_plane_link* l = pilot_native_plane_links()) pilot_native_plane_link_free(l);
    rhi_release_buffer(vertices);
    rhi_release_rasterizer_state(rasterizer);
    rhi_release_input_layout(layout);
    rhi_release_shader(vs);
    rhi_release_shader(ps);
    dev_Release(device);
  }

  // The scene on a target of the given scale (1 the title's size, 2 direct
  // at the enhanced size): clear, fan, triangle list, a viewport clear.
  void draw_scene(rhi_view* target, uint32_t scale) {
    // The same calls serve both sizes; the target and the viewports are all that scale. The
    // vertices are in clip space, so the larger viewport alone enlarges the triangles.
    rhi_set_render_target(target, nullptr);
    const D3D11_VIEWPORT full{0, 0, float(scale * kW), float(scale * kH), 0, 1};
    rhi_set_viewport(1, &full);
    ASSERT_EQ(pilot_gfx_clear(1, kClear, 0, 1.0f), S_OK);
    // Type 7 draws the five vertices as a fan of three triangles; type 5, starting at vertex 5,
    // draws the remaining six as a list of two.
    ASSERT_EQ(pilot_gfx_draw_vertices(7, 0, 5, nullptr, 0), S_OK);
    ASSERT_EQ(pilot_gfx_draw_vertices(5, 5, 6, nullptr, 0), S_OK);
    const D3D11_VIEWPORT box{float(scale * kBoxL),
                             float(scale * kBoxT),
                             float(scale * (kBoxR - kBoxL)),
                             float(scale * (kBoxB - kBoxT)),
                             0,
                             1};
    // A clear is confined to the viewport, so this fills the box alone. On a plane the replica has
    // to scale that rectangle, not clear the whole image.
    rhi_set_viewport(1, &box);
    ASSERT_EQ(pilot_gfx_clear(1, kBox, 0, 1.0f), S_OK);
    rhi_set_viewport(1, &full);
  }

  // A 640 x 480 target with its supersampling-2 plane: the plane's image
  // after the scene.
  std::vector<uint32_t> scene_in_plane() {
    rhi_texture* t =
        rig::texture(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    rhi_view* view = rhi_create_view(t, RHI_VIEW_RENDER_TARGET, nullptr);
    auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
    pilot_native_plane* plane = pilot_native_plane_create(native, 2 * kW, 2 * kH);
    EXPECT_NE(plane, nullptr);
    // If no plane was created this zeroed image is returned at full size, so the caller's
    // comparison fails on pixels without reading out of range.
    std::vector<uint32_t> out(4 * kW * kH);
    if (!plane) return out;
    pilot_native_plane_link* link = pilot_native_plane_link_acquire(native, plane);
    // The link holds its own reference, so the creator's can go now; plane stays usable until the
    // link is released at the end.
    pilot_native_plane_release(plane);
    draw_scene(view, 1);
    EXPECT_EQ(plane->valid_mask & 1, 1u);
    EXPECT_EQ(pilot_native_plane_read(plane, out.data(), out.size() * 4), S_OK);
    rhi_set_render_target(nullptr, nullptr);
    pilot_native_plane_link_release(link);
    rhi_release_view(view);
    rhi_release_texture(t);
    return out;
  }

  // This texture has no plane linked to it, so the scene is drawn just once, at the enhanced size,
  // and gives the reference for the plane.
  std::vector<uint32_t> scene_direct() {
    rhi_texture* t = rig::texture(2 * kW, 2 * kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    rhi_view* view = rhi_create_view(t, RHI_VIEW_RENDER_TARGET, nullptr);
    draw_scene(view, 2);
    std::vector<uint32_t> out(4 * kW * kH);
    // The last argument is the row pitch in bytes: 1280 pixels of four bytes, 5120.
    EXPECT_EQ(rhi_read_texture(t, 0, out.data(), 2 * kW * 4), 0);
    rhi_set_render_target(nullptr, nullptr);
    rhi_release_view(view);
    rhi_release_texture(t);
    return out;
  }

  d3d8_device_object* device = nullptr;
  rhi_shader* vs = nullptr;
  rhi_shader* ps = nullptr;
  rhi_input_layout* layout = nullptr;
  rhi_rasterizer_state* rasterizer = nullptr;
  rhi_buffer* vertices = nullptr;
};

// Counts every differing pixel but prints only the first six, since a misplaced scene could differ
// in more than a million. wrong rises only on a mismatch, because && evaluates the increment last.
void expect_same(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want, const char* what) {
  int wrong = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i] && wrong++ < 6)
      ADD_FAILURE() << what << " pixel (" << i % (2 * kW) << ", " << i / (2 * kW) << "): " << std::hex << got[i]
                    << " want " << want[i];
  EXPECT_EQ(wrong, 0) << what;
}

TEST_F(RenderPlanes, SupersamplingTwoPlaneEqualsTheDirectRenderWithEpochsOnAndOff) {
  // The reference is itself checked first, against the CPU image; the plane is then compared with
  // the reference over every pixel, with no unsure ones left out.
  const std::vector<uint32_t> direct = scene_direct();
  const Golden golden = cpu_scene();
  size_t compared = 0, wrong = 0;
  for (size_t i = 0; i < direct.size(); ++i) {
    if (golden.unsure[i]) continue;
    ++compared;
    if (direct[i] != golden.pixels[i] && wrong++ < 6)
      ADD_FAILURE() << "direct pixel (" << i % (2 * kW) << ", " << i / (2 * kW) << "): " << std::hex << direct[i]
                    << " want " << golden.pixels[i];
  }
  EXPECT_EQ(wrong, 0u);
  // Guards the check above: if the unsure marks covered much of the image, matching the rest would
  // prove little. More than 99 % must have been compared.
  EXPECT_GT(compared, direct.size() * 99 / 100);

  struct Case {
    int epochs, prepared_jobs;
  };
  // Recording is tried with prepared jobs on and off, then switched off altogether; all three must
  // give the same image bit for bit.
  for (const Case c : {Case{1, 1}, Case{1, 0}, Case{0, 1}}) {
    SCOPED_TRACE(testing::Message() << "epochs " << c.epochs << " prepared jobs " << c.prepared_jobs);
    pilot_native_epoch_set_switches_for_test(c.epochs, c.prepared_jobs);
    EXPECT_EQ(pilot_native_render_epoch_enabled(), c.epochs);
    expect_same(scene_in_plane(), direct, "plane");
    EXPECT_EQ(pilot_native_epoch_draws(), 0u) << "a read of the plane executes the pending replicas";
    EXPECT_EQ(pilot_native_enhanced_degraded, 0u);
  }
}

TEST_F(RenderPlanes, ARecordedEpochReplaysAfterTheTitleChangesItsBindings) {
  // The replicas are recorded while the title draws, and replayed only when
  // the plane is read: by then the title bound another target and viewport,
  // which the replay must neither use nor disturb.
  pilot_native_epoch_set_switches_for_test(1, 1);
  rhi_texture* t = rig::texture(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_view* view = rhi_create_view(t, RHI_VIEW_RENDER_TARGET, nullptr);
  auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
  pilot_native_plane* plane = pilot_native_plane_create(native, 2 * kW, 2 * kH);
  ASSERT_NE(plane, nullptr);
  pilot_native_plane_link* link = pilot_native_plane_link_acquire(native, plane);
  rhi_set_render_target(view, nullptr);
  const D3D11_VIEWPORT full{0, 0, float(kW), float(kH), 0, 1};
  rhi_set_viewport(1, &full);
  ASSERT_EQ(pilot_gfx_clear(1, kClear, 0, 1.0f), S_OK);
  ASSERT_EQ(pilot_gfx_draw_vertices(7, 0, 5, nullptr, 0), S_OK);
  // The draw is pending and the clear adds nothing to this count.
  EXPECT_EQ(pilot_native_epoch_draws(), 1u);
  rhi_texture* other = rig::texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_view* other_view = rhi_create_view(other, RHI_VIEW_RENDER_TARGET, nullptr);
  rhi_set_render_target(other_view, nullptr);
  // Four small, distinct numbers, so that both a reset to defaults and a leftover plane viewport
  // would show when it is read back.
  const D3D11_VIEWPORT small{1, 2, 3, 4, 0, 1};
  rhi_set_viewport(1, &small);
  std::vector<uint32_t> image(4 * kW * kH);
  // Reading the plane is what makes the recorded replica run, now under the title's new bindings.
  ASSERT_EQ(pilot_native_plane_read(plane, image.data(), image.size() * 4), S_OK);
  EXPECT_EQ(pilot_native_epoch_draws(), 0u);
  // The centroid of the fan's first triangle (sixteenths), at twice that in the plane.
  const Point in{(kFan[1].x + kFan[2].x + kFan[0].x) / 3, (kFan[1].y + kFan[2].y + kFan[0].y) / 3};
  // Doubling comes before the division to keep the half pixels: the centroid (4111, 911) becomes
  // plane pixel 8222 / 16 = 513 across and 1822 / 16 = 113 down.
  EXPECT_EQ(image[(2 * in.y / 16) * 2 * kW + 2 * in.x / 16], kFanColours[1]);
  EXPECT_EQ(image[0], kClearRgba);
  ID3D11RenderTargetView* bound = nullptr;
  rig::ctx()->OMGetRenderTargets(1, &bound, nullptr);
  EXPECT_EQ(bound, static_cast<ID3D11RenderTargetView*>(d3d11_view_native(other_view)));
  // OMGetRenderTargets adds a reference to what it returns; left unreleased, it would keep the
  // view alive after the test.
  if (bound) bound->Release();
  D3D11_VIEWPORT v[2]{};
  // Room for two viewports is offered although one is bound, so that an extra one left by the
  // replay would be counted.
  UINT n = 2;
  rig::ctx()->RSGetViewports(&n, v);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(v[0].TopLeftX, 1.0f);
  EXPECT_EQ(v[0].Height, 4.0f);
  rhi_set_render_target(nullptr, nullptr);
  // Here the creator's reference was kept alongside the link, so both are released, and before the
  // native texture they belong to.
  pilot_native_plane_link_release(link);
  pilot_native_plane_release(plane);
  rhi_release_view(other_view);
  rhi_release_texture(other);
  rhi_release_view(view);
  rhi_release_texture(t);
}

// Every covered pixel gets the same texel and the vertex colour is ignored, so one pixel inside
// the triangle tells which contents the draw sampled.
const char kSampling[] = R"(
Texture2D t0 : register(t0);
struct vout { float4 position : SV_Position; nointerpolation float4 colour : COLOR0; };
float4 ps(vout i) : SV_Target0 { return t0.Load(int3(0, 0, 0)); }
)";

TEST_F(RenderPlanes, ATextureChangedAfterARecordedDrawIsSampledAsTheDrawSawIt) {
  // A recorded replica samples a texture; the title then writes new texels
  // into it. The plane must show what the canonical draw showed.
  pilot_native_epoch_set_switches_for_test(1, 1);
  char errors[512];
  const rhi_shader_source src{kSampling, sizeof kSampling - 1, "plane-test-sampling", nullptr, "ps", "ps_4_0", 0};
  rhi_shader* sampling = rhi_create_shader(1, &src, errors, sizeof errors);
  ASSERT_NE(sampling, nullptr) << errors;
  d3d8_texture* texel = nullptr;
  ASSERT_EQ(d3d8_create_texture(1, 1, 1, 0, 18, &texel), S_OK);
  // Writes the single texel through a lock, the way a title updates a texture. ASSERT inside the
  // lambda leaves only the lambda, not the test.
  const auto fill = [&](uint32_t argb) {
    d3d8_locked_rect r{};
    ASSERT_EQ(d3d8_tex_LockRect(texel, 0, &r, nullptr, 0), S_OK);
    std::memcpy(r.bits, &argb, 4);
    ASSERT_EQ(d3d8_tex_UnlockRect(texel, 0), S_OK);
  };
  fill(0xFF3060C0);
  rhi_texture* t = rig::texture(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_view* view = rhi_create_view(t, RHI_VIEW_RENDER_TARGET, nullptr);
  auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
  pilot_native_plane* plane = pilot_native_plane_create(native, 2 * kW, 2 * kH);
  ASSERT_NE(plane, nullptr);
  pilot_native_plane_link* link = pilot_native_plane_link_acquire(native, plane);
  rhi_set_render_target(view, nullptr);
  const D3D11_VIEWPORT full{0, 0, float(kW), float(kH), 0, 1};
  rhi_set_viewport(1, &full);
  ASSERT_EQ(pilot_gfx_clear(1, kClear, 0, 1.0f), S_OK);
  rhi_set_shader(1, sampling);
  rhi_view* sampled = d3d8_texture_srv(texel);
  rhi_set_shader_resources(0, 1, &sampled);
  ASSERT_EQ(pilot_gfx_draw_vertices(7, 0, 5, nullptr, 0), S_OK);
  // Confirms the replica is still waiting; had it already run, the change below would test
  // nothing.
  EXPECT_EQ(pilot_native_epoch_draws(), 1u);
  // White can reach the plane only if the replica samples the texture at replay time.
  fill(0xFFFFFFFF);
  rhi_view* none = nullptr;
  rhi_set_shader_resources(0, 1, &none);
  // The image and the sampling stage are unbound as well before the replay, so the replica has to
  // bring back its own recorded shader and input.
  rhi_set_shader(1, ps);
  std::vector<uint32_t> canonical(kW * kH), image(4 * kW * kH);
  // The canonical draw already ran with the first texel, so it serves as the reference for what
  // the plane must show.
  ASSERT_EQ(rhi_read_texture(t, 0, canonical.data(), kW * 4), 0);
  ASSERT_EQ(pilot_native_plane_read(plane, image.data(), image.size() * 4), S_OK);
  const Point in{(kFan[1].x + kFan[2].x + kFan[0].x) / 3, (kFan[1].y + kFan[2].y + kFan[0].y) / 3};
  // The texel was written as ARGB 0x3060C0 and reads back with red in the lowest byte, hence
  // 0xC06030.
  EXPECT_EQ(canonical[(in.y / 16) * kW + in.x / 16], 0xFFC06030u);
  EXPECT_EQ(image[(2 * in.y / 16) * 2 * kW + 2 * in.x / 16], 0xFFC06030u);
  rhi_set_render_target(nullptr, nullptr);
  pilot_native_plane_link_release(link);
  pilot_native_plane_release(plane);
  rhi_release_view(view);
  rhi_release_texture(t);
  d3d8_tex_Release(texel);
  rhi_release_shader(sampling);
}

TEST_F(RenderPlanes, AnEpochHoldsAtMost256ReplicasAndKeepsTheirOrder) {
  // 301 draws alternating two colours over the same triangle: the epoch
  // flushes at its limit, and the plane ends with the last draw's colour.
  pilot_native_epoch_set_switches_for_test(1, 1);
  rhi_texture* t = rig::texture(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_view* view = rhi_create_view(t, RHI_VIEW_RENDER_TARGET, nullptr);
  auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
  pilot_native_plane* plane = pilot_native_plane_create(native, 2 * kW, 2 * kH);
  ASSERT_NE(plane, nullptr);
  pilot_native_plane_link* link = pilot_native_plane_link_acquire(native, plane);
  rhi_set_render_target(view, nullptr);
  const D3D11_VIEWPORT full{0, 0, float(kW), float(kH), 0, 1};
  rhi_set_viewport(1, &full);
  ASSERT_EQ(pilot_gfx_clear(1, kClear, 0, 1.0f), S_OK);
  // One triangle twice over, in two colours: the last one drawn must show.
  const Vertex twice[6] = {at(kFan[0], 0xFF0000FF), at(kFan[1], 0xFF0000FF), at(kFan[2], 0xFF0000FF),
                           at(kFan[0], 0xFF00FF00), at(kFan[1], 0xFF00FF00), at(kFan[2], 0xFF00FF00)};
  const rhi_buffer_description d{sizeof twice, 0, D3D11_BIND_VERTEX_BUFFER, 0};
  rhi_buffer* buffer = rhi_create_buffer(&d, twice);
  rhi_set_vertex_buffer(0, buffer, sizeof(Vertex), 0);
  // Tracks the highest pending count seen after any draw. It must equal 256: a lower peak would
  // mean an earlier flush, a higher one a missing limit.
  uint32_t most = 0;
  for (int i = 0; i < 301; ++i) {
    // Even draws use the first colour and odd ones the second. Draw 300, the last, is even, so the
    // first colour must win; 300 draws would have ended on the other one.
    ASSERT_EQ(pilot_gfx_draw_vertices(5, i % 2 ? 3 : 0, 3, nullptr, 0), S_OK);
    most = std::max(most, pilot_native_epoch_draws());
  }
  EXPECT_EQ(most, 256u);
  std::vector<uint32_t> image(4 * kW * kH);
  // The read runs what is still pending after the flush at the limit, 301 - 256 = 45 replicas, and
  // these must land on top of the flushed ones.
  ASSERT_EQ(pilot_native_plane_read(plane, image.data(), image.size() * 4), S_OK);
  const Point in{(kFan[0].x + kFan[1].x + kFan[2].x) / 3, (kFan[0].y + kFan[1].y + kFan[2].y) / 3};
  EXPECT_EQ(image[(2 * in.y / 16) * 2 * kW + 2 * in.x / 16], 0xFF0000FFu) << "the 301st draw is the last";
  // The fixture's buffer goes back into the slot before this test's own is released, so the slot
  // is not left with a released buffer.
  rhi_set_vertex_buffer(0, vertices, sizeof(Vertex), 0);
  rhi_release_buffer(buffer);
  rhi_set_render_target(nullptr, nullptr);
  pilot_native_plane_link_release(link);
  pilot_native_plane_release(plane);
  rhi_release_view(view);
  rhi_release_texture(t);
}

TEST_F(RenderPlanes, ANativeCopyIsFollowedByTheEnhancedContentsOrMarksTheDestinationStale) {
  const auto make = [](uint32_t w) { return rig::texture(w, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET); };
  rhi_texture* a = make(8);
  rhi_texture* b = make(8);
  rhi_texture* c = make(8);
  auto* ta = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(a));
  auto* tb = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(b));
  auto* tc = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(c));
  // Planes a and b are twice the native 8 x 8 size, while c is three times, which makes it unable
  // to take a's contents pixel for pixel.
  pilot_native_plane* pa = pilot_native_plane_create(ta, 16, 16);
  pilot_native_plane* pb = pilot_native_plane_create(tb, 16, 16);
  pilot_native_plane* pc = pilot_native_plane_create(tc, 24, 24);  // another enhanced size
  ASSERT_TRUE(pa && pb && pc);
  pilot_native_plane_link* links[3] = {pilot_native_plane_link_acquire(ta, pa), pilot_native_plane_link_acquire(tb, pb),
                                       pilot_native_plane_link_acquire(tc, pc)};
  const float red[4] = {1, 0, 0, 1};
  // Paints the plane directly, past the replica path, so the native texture is not red and the
  // flags must be set by hand to declare the plane usable.
  rig::ctx()->ClearRenderTargetView(pa->enhanced_target, red);
  pa->valid_mask = 1;
  pa->coherent = 1;
  pb->valid_mask = 1;
  pb->coherent = 1;
  pilot_native_enhanced_degraded = 0;
  // The destination comes first. Only the planes are involved in this call, and red found in b's
  // plane must come from a's plane.
  EXPECT_EQ(pilot_native_plane_copy(tb, ta), 1);
  EXPECT_EQ(pb->coherent, 1u);
  std::vector<uint32_t> got(16 * 16);
  ASSERT_EQ(pilot_native_plane_read(pb, got.data(), got.size() * 4), S_OK);
  // 17 * 7 is 7 * 16 + 7, the pixel (7, 7) of the 16-wide plane.
  EXPECT_EQ(got[17 * 7], 0xFF0000FFu);
  EXPECT_EQ(pilot_native_enhanced_degraded, 0u);
  EXPECT_EQ(pilot_native_plane_copy(ta, ta), 1) << "one coherent plane: nothing to copy";
  EXPECT_EQ(pilot_native_plane_copy(tc, ta), 0) << "planes of different sizes";
  // The destination loses its valid bit as well as its coherence: whatever it held no longer
  // matches a native texture that was overwritten.
  EXPECT_EQ(pc->valid_mask, 0u);
  EXPECT_EQ(pc->coherent, 0u);
  EXPECT_EQ(pilot_native_enhanced_degraded, 1u);
  pilot_native_enhanced_degraded = 0;
  // The sizes match again, so the source's missing coherence is the one reason left for refusing.
  pa->coherent = 0;
  EXPECT_EQ(pilot_native_plane_copy(tb, ta), 0) << "a stale source";
  EXPECT_EQ(pb->coherent, 0u);
  EXPECT_EQ(pilot_native_enhanced_degraded, 1u);
  for (auto* l : links) pilot_native_plane_link_release(l);
  for (auto* p : {pa, pb, pc}) pilot_native_plane_release(p);
  // Zero shows that both references to each plane were given back, and that no plane of another
  // test is still counted.
  EXPECT_EQ(pilot_native_plane_total_bytes(), 0u);
  for (auto* t : {a, b, c}) rhi_release_texture(t);
}

TEST_F(RenderPlanes, ARefusedAdmissionKeepsTheCanonicalImageAndSaysSoOnce) {
  // The plane's pixels alone take 1280 * 960 * 4 = 4,915,200 bytes, against the 1 MiB that remains
  // of 16.
  budget_available = 16;  // a quarter of 16 MiB, then a quarter of that: below one 1280 x 960 plane
  pilot_native_plane_set_memory_reader(fake_memory);
  rhi_texture* t =
      rig::texture(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
  pilot_gfx_image_record image{0, 0, 1, 1, nullptr};
  // The captured text is taken straight after the call, so that messages from later steps cannot
  // mix with the refusal.
  testing::internal::CaptureStderr();
  pilot_native_plane_select(&image, native, kW, kH);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(image.plane_link, nullptr);
  EXPECT_EQ(pilot_native_enhanced_degraded, 1u);
  EXPECT_NE(said.find("[NATIVE PLANE] requested=1280x960 rejected: companion memory budget/headroom"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("source=conservative shared/available RAM estimate; native image retained"), std::string::npos)
      << said;
  // The first and the last occurrence are the same one, so the tag appears exactly once.
  EXPECT_EQ(said.find("[NATIVE PLANE]"), said.rfind("[NATIVE PLANE]")) << "said once: " << said;

  // The canonical image is drawn and presented as it is.
  rhi_view* target = rhi_create_view(t, RHI_VIEW_RENDER_TARGET, nullptr);
  draw_scene(target, 1);
  rhi_view* source = rhi_create_view(t, RHI_VIEW_SHADER_RESOURCE, nullptr);
  rhi_view* shown = source;
  uint32_t w = kW, h = kH;
  // A return of 0 leaves the view and the size as they were passed in, so the caller presents the
  // native image.
  EXPECT_EQ(pilot_native_present_source(&shown, &w, &h), 0);
  EXPECT_EQ(shown, source);
  EXPECT_EQ(w, kW);
  // The global flag moves into the frame's flag and is cleared, so each presentation reports just
  // what was missed since the one before.
  EXPECT_EQ(pilot_native_frame_degraded, 1u);
  EXPECT_EQ(pilot_native_enhanced_degraded, 0u) << "presentation takes the flag for its frame";
  std::vector<uint32_t> canonical(kW * kH);
  ASSERT_EQ(rhi_read_texture(t, 0, canonical.data(), kW * 4), 0);
  const Point in{(kFan[1].x + kFan[2].x + kFan[0].x) / 3, (kFan[1].y + kFan[2].y + kFan[0].y) / 3};
  EXPECT_EQ(canonical[(in.y / 16) * kW + in.x / 16], kFanColours[1]);
  rhi_set_render_target(nullptr, nullptr);
  rhi_release_view(source);
  rhi_release_view(target);
  rhi_release_texture(t);

  // With room again the same request is admitted, and a coherent plane
  // stands in for the presented source at its own size.
  budget_available = 4096;
  t = rig::texture(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
  pilot_native_plane_select(&image, native, kW, kH);
  ASSERT_NE(image.plane_link, nullptr);
  EXPECT_EQ(image.plane_link->plane->coherent, 1u) << "a new colour plane starts with the native image expanded";
  source = rhi_create_view(t, RHI_VIEW_SHADER_RESOURCE, nullptr);
  shown = source;
  w = kW, h = kH;
  EXPECT_EQ(pilot_native_present_source(&shown, &w, &h), 1);
  EXPECT_NE(shown, source);
  EXPECT_EQ(w, 2 * kW);
  EXPECT_EQ(h, 2 * kH);
  EXPECT_EQ(pilot_native_frame_degraded, 0u) << "nothing was missed since the last frame";
  // A replica missed since then: the plane still serves, the frame says so.
  pilot_native_enhanced_degraded = 1;
  shown = source;
  w = kW, h = kH;
  EXPECT_EQ(pilot_native_present_source(&shown, &w, &h), 1);
  EXPECT_EQ(pilot_native_frame_degraded, 1u);
  EXPECT_EQ(pilot_native_enhanced_degraded, 0u);
  // Drops the record's link, which was the last holder of the plane, so the byte total returns to
  // zero.
  pilot_native_image_plane_drop(&image);
  EXPECT_EQ(image.plane_link, nullptr);
  EXPECT_EQ(pilot_native_plane_total_bytes(), 0u);
  rhi_release_view(source);
  rhi_release_texture(t);
}

// An upload into a target replaces its native image: the plane is expanded
// again on the GPU, each plane pixel taking the native texel under its centre,
// at scales that are not whole numbers too; the title's bindings stay.
TEST_F(RenderPlanes, AnUploadIntoATargetExpandsItsPlaneAgainByPixelCentres) {
  struct Case {
    uint32_t nw, nh, ew, eh;
  };
  // The first case doubles both axes; the others have scales that are not whole and differ between
  // the axes, such as 17 / 7 by 11 / 5, where swapped axes or a corner-based lookup would pick
  // other texels.
  for (const Case c : {Case{16, 12, 32, 24}, Case{7, 5, 17, 11}, Case{9, 9, 12, 20}}) {
    SCOPED_TRACE(testing::Message() << c.nw << "x" << c.nh << " -> " << c.ew << "x" << c.eh);
    rhi_texture* t =
        rig::texture(c.nw, c.nh, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
    pilot_native_plane* plane = pilot_native_plane_create(native, c.ew, c.eh);
    ASSERT_NE(plane, nullptr);
    pilot_gfx_image_record image{0, 0, 1, 1, pilot_native_plane_link_acquire(native, plane)};
    ASSERT_NE(image.plane_link, nullptr);
    pilot_native_plane_release(plane);

    std::vector<uint32_t> texels(c.nw * c.nh);
    // Each texel gets its own colour, so a wrong lookup cannot match by luck. The largest, i =
    // 191, gives 66311 * 191 + 2113632 = 14,779,033, which still fits in 24 bits and leaves alpha
    // alone.
    for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = 0xFF000000u | (i * 0x010307u + 0x204060u);
    // Written straight through the context, so the plane knows nothing of it until
    // pilot_native_plane_after_upload is called.
    rig::ctx()->UpdateSubresource(native, 0, nullptr, texels.data(), c.nw * 4, 0);
    // What the title has bound: another target, a viewport, an image at pixel slot 0.
    rhi_texture* other = rig::texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    rhi_view* other_target = rhi_create_view(other, RHI_VIEW_RENDER_TARGET, nullptr);
    // The title samples the very texture that the expansion has to read, bound at the slot checked
    // afterwards.
    rhi_view* sampled = rhi_create_view(t, RHI_VIEW_SHADER_RESOURCE, nullptr);
    rhi_set_render_target(other_target, nullptr);
    const D3D11_VIEWPORT vp{1, 1, 2, 2, 0, 1};
    rhi_set_viewport(1, &vp);
    rhi_set_shader_resources(0, 1, &sampled);

    pilot_native_enhanced_degraded = 0;
    // The 1 marks a colour target, whose plane can be rebuilt from the native image; the 0 further
    // down stands for a depth target.
    pilot_native_plane_after_upload(&image, 1);
    EXPECT_EQ(plane->valid_mask, 1u);
    EXPECT_EQ(plane->coherent, 1u);
    EXPECT_EQ(pilot_native_enhanced_degraded, 0u);
    std::vector<uint32_t> got(c.ew * c.eh);
    ASSERT_EQ(pilot_native_plane_read(plane, got.data(), got.size() * 4), S_OK);
    int wrong = 0;
    for (uint32_t y = 0; y < c.eh; ++y)
      for (uint32_t x = 0; x < c.ew; ++x) {
        // The native texel under centre x + 0.5 is (x + 0.5) * nw / ew, doubled to stay in
        // integers: from 7 to 17 wide, x = 3 gives 49 / 34 = 1 and the last, x = 16, gives 231 /
        // 34 = 6.
        const uint32_t want = texels[((2 * y + 1) * c.nh / (2 * c.eh)) * c.nw + (2 * x + 1) * c.nw / (2 * c.ew)];
        if (got[y * c.ew + x] != want && wrong++ < 4)
          ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << got[y * c.ew + x] << " want " << want;
      }
    EXPECT_EQ(wrong, 0);

    ID3D11RenderTargetView* bound = nullptr;
    rig::ctx()->OMGetRenderTargets(1, &bound, nullptr);
    EXPECT_EQ(bound, static_cast<ID3D11RenderTargetView*>(d3d11_view_native(other_target)));
    if (bound) bound->Release();
    D3D11_VIEWPORT back{};
    UINT count = 1;
    rig::ctx()->RSGetViewports(&count, &back);
    // A width of 2 is the title's viewport; the expansion needs one that covers the whole plane,
    // at least 12 wide here.
    EXPECT_EQ(back.Width, 2.0f);
    ID3D11ShaderResourceView* input = nullptr;
    rig::ctx()->PSGetShaderResources(0, 1, &input);
    EXPECT_EQ(input, static_cast<ID3D11ShaderResourceView*>(d3d11_view_native(sampled)));
    if (input) input->Release();

    // A depth target's plane cannot be refreshed from an upload: it is stale.
    pilot_native_plane_after_upload(&image, 0);
    EXPECT_EQ(plane->coherent, 0u);
    EXPECT_EQ(pilot_native_enhanced_degraded, 1u);

    // The view and the target are unbound before they are released, so the next case starts
    // without them.
    rhi_view* none = nullptr;
    rhi_set_shader_resources(0, 1, &none);
    rhi_set_render_target(nullptr, nullptr);
    pilot_native_plane_link_release(image.plane_link);
    rhi_release_view(sampled);
    rhi_release_view(other_target);
    rhi_release_texture(other);
    rhi_release_texture(t);
  }
}

// A copy of a target (the feedback and blend-destination copies) follows the
// target's plane, so a replica sampling the copy reads the enhanced image.
TEST_F(RenderPlanes, ACopyOfATargetGetsAPlaneThatAReplicaSamples) {
  const uint32_t bind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  rhi_texture* source = rig::texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
  rhi_texture* copy = rig::texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  rhi_texture* target = rig::texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
  auto* ns = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(source));
  auto* nc = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(copy));
  auto* nt = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(target));
  pilot_native_plane* ps_ = pilot_native_plane_create(ns, 32, 32);
  pilot_native_plane* pt = pilot_native_plane_create(nt, 32, 32);
  ASSERT_TRUE(ps_ && pt);
  pilot_native_plane_link* links[2] = {pilot_native_plane_link_acquire(ns, ps_),
                                       pilot_native_plane_link_acquire(nt, pt)};
  const float green[4] = {0, 1, 0, 1};
  // Only the source's plane is green; its native texture was never painted. Green in the copy's
  // plane can therefore come from nowhere but that plane.
  rig::ctx()->ClearRenderTargetView(ps_->enhanced_target, green);
  ps_->valid_mask = pt->valid_mask = 1;
  ps_->coherent = pt->coherent = 1;

  // Starts empty. The first follow creates a plane for the copy and keeps its link here, which is
  // why the same follower must be passed each time.
  pilot_native_copy_plane follower{};
  // The native copy comes first; following it then brings the enhanced contents along.
  rig::ctx()->CopyResource(nc, ns);
  pilot_native_copy_plane_follow(&follower, nc, ns);
  ASSERT_NE(follower.link, nullptr);
  pilot_native_plane* pc = pilot_native_plane_of(nc);
  ASSERT_EQ(pc, follower.link->plane);
  EXPECT_EQ(pc->coherent, 1u);
  std::vector<uint32_t> got(32 * 32);
  ASSERT_EQ(pilot_native_plane_read(pc, got.data(), got.size() * 4), S_OK);
  // 33 * 9 is 9 * 32 + 9, the pixel (9, 9) of the 32-wide plane.
  EXPECT_EQ(got[33 * 9], 0xFF00FF00u);
  // The next copy reuses the plane.
  pilot_native_copy_plane_follow(&follower, nc, ns);
  // The same pointer means the texture was not created anew for a second copy between the same two
  // images.
  EXPECT_EQ(follower.link->plane, pc);

  // A replica drawing into the target while sampling the copy takes the
  // copy's plane as its input.
  rhi_view* tv = rhi_create_view(target, RHI_VIEW_RENDER_TARGET, nullptr);
  rhi_view* cv = rhi_create_view(copy, RHI_VIEW_SHADER_RESOURCE, nullptr);
  rhi_set_render_target(tv, nullptr);
  rhi_set_shader_resources(0, 1, &cv);
  pilot_native_draw_binding b{};
  // Prepares the replica in record mode, with 0 as the last argument, and fills the binding
  // without touching the context. The native image at slot 0 must have been swapped for a view of
  // the copy's plane.
  ASSERT_EQ(pilot_native_draw_prepare(&b, 0), 0);
  ASSERT_NE(b.substitutes[0], nullptr);
  ID3D11Resource* sampled = nullptr;
  b.substitutes[0]->GetResource(&sampled);
  // Views may differ while showing the same texture, so the resource behind the view is compared.
  EXPECT_EQ(sampled, static_cast<ID3D11Resource*>(pc->enhanced_texture));
  if (sampled) sampled->Release();
  pilot_native_draw_release(&b);

  // A source without a usable plane: the copy's plane goes, the frame is degraded.
  pilot_native_enhanced_degraded = 0;
  rhi_texture* bare = rig::texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
  pilot_native_copy_plane_follow(&follower, nc, static_cast<ID3D11Texture2D*>(d3d11_texture_resource(bare)));
  // Keeping the old plane would show the previous copy's contents, so the follower gives it up and
  // samplers fall back to the native copy.
  EXPECT_EQ(follower.link, nullptr);
  EXPECT_EQ(pilot_native_plane_of(nc), nullptr);
  EXPECT_EQ(pilot_native_enhanced_degraded, 1u);

  rhi_view* none = nullptr;
  rhi_set_shader_resources(0, 1, &none);
  rhi_set_render_target(nullptr, nullptr);
  // The follower's link is already null here, and releasing it once more must be harmless.
  pilot_native_copy_plane_release(&follower);
  for (auto* l : links) pilot_native_plane_link_release(l);
  pilot_native_plane_release(ps_);
  pilot_native_plane_release(pt);
  EXPECT_EQ(pilot_native_plane_total_bytes(), 0u);
  rhi_release_view(tv);
  rhi_release_view(cv);
  for (auto* t : {source, copy, target, bare}) rhi_release_texture(t);
}

// The radial blur on a scene with a plane is drawn on the plane too, at the
// plane's size: the plane equals the blur drawn directly on a texture of that
// size holding the same image.
TEST_F(RenderPlanes, TheRadialBlurIsDrawnOnTheScenePlaneAsOnADirectImage) {
  const uint32_t bind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  const uint32_t nw = 24, nh = 16, ew = 48, eh = 32;
  std::vector<uint32_t> pattern(ew * eh);
  for (uint32_t y = 0; y < eh; ++y)
    for (uint32_t x = 0; x < ew; ++x) pattern[y * ew + x] = ((x / 3 + y / 5) & 1) ? 0xFF2080F0u : 0xFFF04010u;
  rhi_texture* scene = rig::texture(nw, nh, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
  auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(scene));
  pilot_native_plane* plane = pilot_native_plane_create(native, ew, eh);
  ASSERT_NE(plane, nullptr);
  pilot_native_plane_link* link = pilot_native_plane_link_acquire(native, plane);
  // The pattern goes into the plane alone. A blur computed from the native scene and then enlarged
  // would therefore not match the reference.
  rig::ctx()->UpdateSubresource(plane->enhanced_texture, 0, nullptr, pattern.data(), ew * 4, 0);
  plane->valid_mask = 1;
  plane->coherent = 1;
  rhi_view* scene_target = rhi_create_view(scene, RHI_VIEW_RENDER_TARGET, nullptr);
  pilot_native_enhanced_degraded = 0;
  // The scene is both the source and the target of the blur, as it is in the direct run below.
  ASSERT_EQ(pilot_gfx_radial_blur_draw(scene, scene_target, 0.06f), 1);
  EXPECT_EQ(plane->valid_mask & 1, 1u);
  EXPECT_EQ(pilot_native_enhanced_degraded, 0u);
  std::vector<uint32_t> got(ew * eh);
  ASSERT_EQ(pilot_native_plane_read(plane, got.data(), got.size() * 4), S_OK);

  rhi_texture* direct = rig::texture(ew, eh, DXGI_FORMAT_R8G8B8A8_UNORM, bind);
  rig::ctx()->UpdateSubresource(static_cast<ID3D11Texture2D*>(d3d11_texture_resource(direct)), 0, nullptr,
                                pattern.data(), ew * 4, 0);
  rhi_view* direct_target = rhi_create_view(direct, RHI_VIEW_RENDER_TARGET, nullptr);
  ASSERT_EQ(pilot_gfx_radial_blur_draw(direct, direct_target, 0.06f), 1);
  std::vector<uint32_t> want(ew * eh);
  ASSERT_EQ(rhi_read_texture(direct, 0, want.data(), ew * 4), 0);
  // Without this, a blur that did nothing on either side would pass.
  EXPECT_NE(want, pattern) << "the blur changed the image";
  int wrong = 0;
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i] && wrong++ < 4)
      ADD_FAILURE() << "pixel " << i % ew << ", " << i / ew << ": " << std::hex << got[i] << " want " << want[i];
  EXPECT_EQ(wrong, 0);
  // The direct texture has no plane, so this second blur raised the flag that was still 0 after
  // the first.
  EXPECT_EQ(pilot_native_enhanced_degraded, 1u) << "a scene without a plane: the enhanced frame misses the blur";

  rhi_set_render_target(nullptr, nullptr);
  pilot_native_plane_link_release(link);
  pilot_native_plane_release(plane);
  rhi_release_view(scene_target);
  rhi_release_view(direct_target);
  rhi_release_texture(scene);
  rhi_release_texture(direct);
}

// Point sprites: the replica keeps the point geometry stage and its sizes,
// so the plane equals the same points drawn directly at the enhanced size.
using SpriteVertex = point_test::Vertex;

TEST_F(RenderPlanes, PointSpriteReplicasEqualADirectRenderAtTheEnhancedSize) {
  const point_test::Stages stages = point_test::make_stages();
  ASSERT_NE(stages.layout, nullptr);
  rhi_shader* svs = stages.vs;
  rhi_shader* sps = stages.ps;
  rhi_input_layout* slayout = stages.layout;
  // Points at native pixels (x, y), some under a w other than 1.
  const auto point = [](float x, float y, float w, uint32_t colour) {
    // Position and depth are multiplied by w so that the perspective divide gives them back: x =
    // 40 becomes -0.875 * w and ends at -0.875 for any w. The sprites' places then do not depend
    // on w, but a size that forgot the divide would.
    return SpriteVertex{(x / (kW / 2.0f) - 1.0f) * w, (1.0f - y / (kH / 2.0f)) * w, 0.5f * w, w, colour, {0, 0, 0, 0}};
  };
  const SpriteVertex points[] = {point(40, 30, 1, 0xFF000040u), point(101.5f, 77.25f, 2.5f, 0xFF000080u),
                                 point(320, 240, 1, 0xFF0000C0u), point(600.75f, 450.5f, 0.5f, 0xFF0000FFu)};
  const rhi_buffer_description d{sizeof points, 0, D3D11_BIND_VERTEX_BUFFER, 0};
  rhi_buffer* buffer = rhi_create_buffer(&d, points);
  const auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
  };
  const uint32_t states[8] = {bits(6.5f), bits(0), 1, 0, 0, 0, 0, bits(64)};
  ASSERT_EQ(pilot_gfx_set_point_params(states, 0), S_OK);
  // Binds everything it needs on each call, because the target, stages and viewport differ between
  // the plane run and the direct run. The flush at the end executes a recorded replica, so both
  // epoch settings are compared at the same point.
  const auto draw = [&](rhi_view* target, uint32_t scale) {
    rhi_set_render_target(target, nullptr);
    const D3D11_VIEWPORT full{0, 0, float(scale * kW), float(scale * kH), 0, 1};
    rhi_set_viewport(1, &full);
    ASSERT_EQ(pilot_gfx_clear(1, kClear, 0, 1.0f), S_OK);
    rhi_set_shader(0, svs);
    rhi_set_shader(1, sps);
    rhi_set_input_layout(slayout);
    rhi_set_vertex_buffer(0, buffer, sizeof(SpriteVertex), 0);
    ASSERT_EQ(pilot_gfx_draw(1, 0, 4), S_OK);
    pilot_native_epoch_flush_if_pending();
  };
  for (const int epochs : {1, 0}) {
    SCOPED_TRACE(epochs ? "epochs on" : "epochs off");
    pilot_native_epoch_set_switches_for_test(epochs, -1);
    rhi_texture* t =
        rig::texture(kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    rhi_view* view = rhi_create_view(t, RHI_VIEW_RENDER_TARGET, nullptr);
    auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
    pilot_native_plane* plane = pilot_native_plane_create(native, 2 * kW, 2 * kH);
    ASSERT_NE(plane, nullptr);
    pilot_native_plane_link* link = pilot_native_plane_link_acquire(native, plane);
    // The link keeps the plane alive from here on, including for the read below.
    pilot_native_plane_release(plane);
    draw(view, 1);
    EXPECT_EQ(plane->valid_mask & 1, 1u);
    std::vector<uint32_t> got(4 * kW * kH);
    ASSERT_EQ(pilot_native_plane_read(plane, got.data(), got.size() * 4), S_OK);
    rhi_set_render_target(nullptr, nullptr);
    pilot_native_plane_link_release(link);
    rhi_release_view(view);
    rhi_release_texture(t);

    rhi_texture* direct = rig::texture(2 * kW, 2 * kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    rhi_view* direct_view = rhi_create_view(direct, RHI_VIEW_RENDER_TARGET, nullptr);
    draw(direct_view, 2);
    std::vector<uint32_t> want(4 * kW * kH);
    ASSERT_EQ(rhi_read_texture(direct, 0, want.data(), 2 * kW * 4), 0);
    const uint32_t background = want[0];
    // A 6.5 pixel point is 13 wide at twice the scale; asking for 12 x 12 for each of the four
    // leaves a pixel of slack per axis and still fails if the sprites kept their native size.
    EXPECT_GE(std::count_if(want.begin(), want.end(), [&](uint32_t v) { return v != background; }), 4 * 12 * 12)
        << "each sprite covers its quad at the enhanced size";
    expect_same(got, want, "point sprites");
    rhi_set_render_target(nullptr, nullptr);
    rhi_release_view(direct_view);
    rhi_release_texture(direct);
  }
  // The point parameters are not part of the fixture's setup, so an ordinary one-pixel point is
  // restored here for whatever is drawn next.
  const uint32_t plain[8] = {bits(1), bits(0), 0, 0, 0, 0, 0, bits(64)};
  ASSERT_EQ(pilot_gfx_set_point_params(plain, 0), S_OK);
  // The fixture's stages, layout and vertices are bound again before this test's own are released.
  rhi_set_vertex_buffer(0, vertices, sizeof(Vertex), 0);
  rhi_set_shader(0, vs);
  rhi_set_shader(1, ps);
  rhi_set_input_layout(layout);
  rhi_release_buffer(buffer);
  rhi_release_input_layout(slayout);
  rhi_release_shader(svs);
  rhi_release_shader(sps);
}

TEST_F(RenderPlanes, AdmissionEstimatesAndRefusesByShape) {
  // Refused shapes must be turned away with their own reason. The estimate of 6,160,384 works out
  // as 1280 * 960 * 4 = 4,915,200 bytes, a quarter more, and 16,384 on top; the depth format also
  // has four bytes a pixel and gives the same figure.
  struct Case {
    uint32_t width, height, format, bind, mips;
    bool admitted;
    const char* said;
    uint64_t estimate;  // admitted cases
  };
  const Case cases[] = {
      {kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, 1, true, "admitted estimate=6160384", 6160384},
      {kW, kH, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, 2, false, "unsupported source shape/bind flags",
       0},
      {kW, kH, DXGI_FORMAT_R16G16B16A16_FLOAT, D3D11_BIND_RENDER_TARGET, 1, false, "unsupported color/depth format", 0},
      {kW, kH, DXGI_FORMAT_R24G8_TYPELESS, D3D11_BIND_DEPTH_STENCIL, 1, true, "admitted", 6160384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    rhi_texture* t = rig::texture(c.width, c.height, c.format, c.bind, c.mips);
    ASSERT_NE(t, nullptr);
    auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
    // Measured per case, so the check holds whatever else is counted at the time.
    const uint64_t before = pilot_native_plane_total_bytes();
    testing::internal::CaptureStderr();
    pilot_native_plane* p = pilot_native_plane_create(native, 2 * c.width, 2 * c.height);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_EQ(p != nullptr, c.admitted);
    if (p) {
      EXPECT_EQ(p->estimated_bytes, c.estimate);
      EXPECT_EQ(pilot_native_plane_total_bytes(), before + c.estimate);
      D3D11_TEXTURE2D_DESC d{};
      p->enhanced_texture->GetDesc(&d);
      EXPECT_EQ(d.Width, 2 * c.width);
      // The source is typeless, so its depth view needs a typed format of its own. A depth plane
      // also has no colour target and must not ask for that bind flag.
      if (c.bind == D3D11_BIND_DEPTH_STENCIL) {
        ASSERT_NE(p->enhanced_depth, nullptr);
        EXPECT_EQ(p->enhanced_target, nullptr);
        EXPECT_EQ(d.BindFlags & D3D11_BIND_RENDER_TARGET, 0u);
        D3D11_DEPTH_STENCIL_VIEW_DESC v{};
        p->enhanced_depth->GetDesc(&v);
        EXPECT_EQ(v.Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
      } else {
        EXPECT_NE(p->enhanced_target, nullptr);
      }
      pilot_native_plane_release(p);
      // Releasing the only reference takes the estimate off the total again.
      EXPECT_EQ(pilot_native_plane_total_bytes(), before);
    }
    rhi_release_texture(t);
  }
}

TEST_F(RenderPlanes, TheDescriptionCacheLivesAsLongAsALink) {
  D3D11_DEPTH_STENCIL_DESC d{};
  d.DepthEnable = TRUE;
  d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  d.DepthFunc = D3D11_COMPARISON_LESS;
  ID3D11DepthStencilState* state = nullptr;
  ASSERT_EQ(rig::dev()->CreateDepthStencilState(&d, &state), S_OK);
  // AddRef followed by Release returns the current count and leaves it unchanged, which makes a
  // hidden reference held by the cache visible.
  const auto references = [&] {
    state->AddRef();
    return state->Release();
  };
  const ULONG alone = references();
  D3D11_DEPTH_STENCIL_DESC out{};
  // The description is still filled in without a link; it is just not remembered.
  pilot_native_admission_depth_stencil_desc(state, &out);
  EXPECT_EQ(references(), alone) << "no link: nothing cached";
  EXPECT_EQ(out.DepthFunc, D3D11_COMPARISON_LESS);

  rhi_texture* t = rig::texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
  pilot_native_plane* p = pilot_native_plane_create(native, 16, 16);
  ASSERT_NE(p, nullptr);
  pilot_native_plane_link* link = pilot_native_plane_link_acquire(native, p);
  pilot_native_plane_release(p);
  // Cleared, so that the values checked below must come from the calls with a link present.
  out = {};
  pilot_native_admission_depth_stencil_desc(state, &out);
  // The second call must be answered from the entry made by the first, without taking another
  // reference.
  pilot_native_admission_depth_stencil_desc(state, &out);
  EXPECT_EQ(references(), alone + 1) << "one cache entry however often it is asked";
  EXPECT_EQ(out.DepthWriteMask, D3D11_DEPTH_WRITE_MASK_ALL);
  // The plane's own reference was dropped earlier, so this release ends both the last link and the
  // plane.
  pilot_native_plane_link_release(link);
  EXPECT_EQ(references(), alone) << "the last link empties the cache";
  state->Release();
  rhi_release_texture(t);
}

TEST_F(RenderPlanes, WriteFactsFollowBlendAndDepthState) {
  rhi_texture* colour = rig::texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_texture* depth = rig::texture(8, 8, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  rhi_view* cv = rhi_create_view(colour, RHI_VIEW_RENDER_TARGET, nullptr);
  rhi_view* dv = rhi_create_view(depth, RHI_VIEW_DEPTH_STENCIL, nullptr);
  struct Case {
    const char* name;
    bool colour, depth;
    uint8_t write_mask;
    BOOL depth_enable;
    D3D11_DEPTH_WRITE_MASK depth_write;
    BOOL stencil_enable;
    D3D11_STENCIL_OP pass;
    // Bit 1 stands for colour, 2 for depth and 4 for stencil. The tested-only row has f[10] = 2,
    // the kept-stencil row 4 and the last row 6. f[8] holds what is actually written, f[9] what
    // the bound depth view contains, and f[11] equals f[0] | f[8] in each row.
    uint32_t facts0, facts8, facts9, facts10, facts11;
  };
  const Case cases[] = {
      {"nothing bound", false, false, 0xF, TRUE, D3D11_DEPTH_WRITE_MASK_ALL, FALSE, D3D11_STENCIL_OP_KEEP, 0, 0, 0, 0,
       0},
      {"colour masked off", true, false, 0, TRUE, D3D11_DEPTH_WRITE_MASK_ALL, FALSE, D3D11_STENCIL_OP_KEEP, 0, 0, 0, 0,
       0},
      {"depth tested, not written", true, true, 0xF, TRUE, D3D11_DEPTH_WRITE_MASK_ZERO, FALSE, D3D11_STENCIL_OP_KEEP, 1,
       0, 6, 2, 1},
      {"stencil kept everywhere", false, true, 0xF, FALSE, D3D11_DEPTH_WRITE_MASK_ALL, TRUE, D3D11_STENCIL_OP_KEEP, 0,
       0, 6, 4, 0},
      {"depth and stencil written", false, true, 0xF, TRUE, D3D11_DEPTH_WRITE_MASK_ALL, TRUE, D3D11_STENCIL_OP_INCR, 0,
       6, 6, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    D3D11_BLEND_DESC bd{};
    bd.RenderTarget[0].RenderTargetWriteMask = c.write_mask;
    ID3D11BlendState* blend = nullptr;
    ASSERT_EQ(rig::dev()->CreateBlendState(&bd, &blend), S_OK);
    D3D11_DEPTH_STENCIL_DESC dd{};
    dd.DepthEnable = c.depth_enable;
    dd.DepthWriteMask = c.depth_write;
    dd.DepthFunc = D3D11_COMPARISON_LESS;
    dd.StencilEnable = c.stencil_enable;
    dd.StencilWriteMask = 0xFF;
    // The stencil changes only through the pass operation; both fail operations keep it. With KEEP
    // there too, an enabled stencil with a full write mask still writes nothing.
    dd.FrontFace = dd.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, c.pass, D3D11_COMPARISON_ALWAYS};
    ID3D11DepthStencilState* ds = nullptr;
    ASSERT_EQ(rig::dev()->CreateDepthStencilState(&dd, &ds), S_OK);
    rhi_set_render_target(c.colour ? cv : nullptr, c.depth ? dv : nullptr);
    const float factor[4] = {1, 1, 1, 1};
    // States are set on the context itself, since the facts are to be worked out from what the
    // context has bound.
    rig::ctx()->OMSetBlendState(blend, factor, 0xFFFFFFFF);
    rig::ctx()->OMSetDepthStencilState(ds, 0);
    pilot_native_draw_binding b{};
    b.context = rig::ctx();
    // Fills the binding by hand instead of preparing a draw, so the facts are tested alone. The
    // views come back with references added, and pilot_native_draw_release takes the binding over
    // at the end.
    rig::ctx()->OMGetRenderTargets(8, b.targets, &b.depth_view);
    const uint32_t* f = pilot_native_admission_output_facts(&b);
    EXPECT_EQ(f[0], c.facts0);
    EXPECT_EQ(f[8], c.facts8);
    EXPECT_EQ(f[9], c.facts9);
    EXPECT_EQ(f[10], c.facts10);
    EXPECT_EQ(f[11], c.facts11);
    EXPECT_EQ(b.facts_computed, 1u);
    pilot_native_draw_release(&b);
    // The default states return before these two are released, so the next case starts from a
    // known context.
    rig::ctx()->OMSetBlendState(nullptr, factor, 0xFFFFFFFF);
    rig::ctx()->OMSetDepthStencilState(nullptr, 0);
    blend->Release();
    ds->Release();
  }
  rhi_set_render_target(nullptr, nullptr);
  rhi_release_view(cv);
  rhi_release_view(dv);
  rhi_release_texture(colour);
  rhi_release_texture(depth);
}

TEST_F(RenderPlanes, PreparationScalesScissorsOutwardsAndSkipsWhatItCannotReplicate) {
  // A 4 x 4 target with a 6 x 6 plane: scale 3/2.
  rhi_texture* t = rig::texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_texture* second = rig::texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  auto* native = static_cast<ID3D11Texture2D*>(d3d11_texture_resource(t));
  pilot_native_plane* p = pilot_native_plane_create(native, 6, 6);
  ASSERT_NE(p, nullptr);
  pilot_native_plane_link* link = pilot_native_plane_link_acquire(native, p);
  pilot_native_plane_release(p);
  // Marked usable by hand: nothing has been drawn, and an invalid plane would be skipped, as the
  // end of this test shows.
  p->valid_mask = 1;
  p->coherent = 1;
  rhi_view* view = rhi_create_view(t, RHI_VIEW_RENDER_TARGET, nullptr);
  rhi_view* view2 = rhi_create_view(second, RHI_VIEW_RENDER_TARGET, nullptr);
  auto* rtv = static_cast<ID3D11RenderTargetView*>(d3d11_view_native(view));
  rig::ctx()->OMSetRenderTargets(1, &rtv, nullptr);
  const D3D11_VIEWPORT v{1, 1, 2, 2, 0, 1};
  rig::ctx()->RSSetViewports(1, &v);
  // The edges scale to -1.5, 7.5 and 4.5. Rounding outwards gives -2, 8 and 5, so no pixel the
  // title could touch is cut off; plain truncation would give -1, 7 and 4.
  const D3D11_RECT scissor{-1, 0, 5, 3};
  rig::ctx()->RSSetScissorRects(1, &scissor);

  pilot_native_draw_binding b{};
  ASSERT_EQ(pilot_native_draw_prepare(&b, 0), 0);
  EXPECT_EQ(b.scaled_scissors[0].left, -2);
  EXPECT_EQ(b.scaled_scissors[0].right, 8);
  EXPECT_EQ(b.scaled_scissors[0].bottom, 5);  // ceil(4.5)
  // Viewports hold floats, so 1 * 1.5 and 2 * 1.5 stay exact and are not rounded as the scissors
  // are.
  EXPECT_EQ(b.scaled_viewports[0].TopLeftX, 1.5f);
  EXPECT_EQ(b.scaled_viewports[0].Width, 3.0f);
  EXPECT_EQ(b.enhanced_target, p->enhanced_target);
  ID3D11RenderTargetView* bound = nullptr;
  rig::ctx()->OMGetRenderTargets(1, &bound, nullptr);
  EXPECT_EQ(bound, rtv) << "record mode changes nothing on the context";
  if (bound) bound->Release();
  pilot_native_draw_release(&b);

  // A second target at slot 3: no replica, and the plane is stale.
  ID3D11RenderTargetView* two[4] = {rtv, nullptr, nullptr,
                                    static_cast<ID3D11RenderTargetView*>(d3d11_view_native(view2))};
  // Slots 1 and 2 are empty, so a check of the next slot alone would miss the second target.
  rig::ctx()->OMSetRenderTargets(4, two, nullptr);
  pilot_native_enhanced_degraded = 0;
  b = {};
  // The value is E_NOTIMPL. The three results seen here differ: 0 for a prepared replica, 1 for a
  // skip, and this negative one for a draw that cannot be repeated.
  EXPECT_EQ(pilot_native_draw_prepare(&b, 1), int32_t(0x80004001));
  // The native target still gets the draw that the plane misses, so the plane can no longer be
  // trusted to match.
  EXPECT_EQ(p->valid_mask & 1, 0u);
  EXPECT_EQ(p->coherent, 0u);
  EXPECT_EQ(pilot_native_enhanced_degraded, 1u);
  // Each skip reason has its own bit in the mask: 18 for the extra target, and 4 below for a plane
  // without its valid bit.
  EXPECT_NE(pilot_native_draw_skip_mask() & (1ull << 18), 0u);
  // The stale plane is not drawn into either (color-valid-mask).
  rig::ctx()->OMSetRenderTargets(1, &rtv, nullptr);
  // The binding is reset to zero before reuse, so nothing from the refused preparation carries
  // over.
  b = {};
  EXPECT_EQ(pilot_native_draw_prepare(&b, 1), 1);
  EXPECT_NE(pilot_native_draw_skip_mask() & (1ull << 4), 0u);
  rig::ctx()->OMGetRenderTargets(1, &bound, nullptr);
  EXPECT_EQ(bound, rtv) << "a skip binds nothing";
  if (bound) bound->Release();

  // Targets and scissors were set past the rhi layer, so they are removed the same way before
  // their views are released.
  rig::ctx()->OMSetRenderTargets(0, nullptr, nullptr);
  rig::ctx()->RSSetScissorRects(0, nullptr);
  pilot_native_plane_link_release(link);
  rhi_release_view(view);
  rhi_release_view(view2);
  rhi_release_texture(t);
  rhi_release_texture(second);
}

}  // namespace
