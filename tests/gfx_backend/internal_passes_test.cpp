// The backend's internal passes on a device under the private Xvfb server:
// every pass leaves each binding it saves as it found it (and the title's
// vertex constants alone); the Gaussian resolve against a CPU filter of the
// scene; flat-shaded draws against CPU rasters; the cached flat-colour and
// Gaussian objects released at reset and close.
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pilots/native-title/clears.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/gaussian_resolve.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/internal_passes.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/visual_passes.h"
#include "pilots/native-title/d3d11_backend.h"
#include "d3dcompiler.h"
#include "cpu_raster.h"
#include "rig.h"

namespace {

using params = std::array<uint32_t, 17>;
// Runs the backend's internal passes on a real device and compares the results with saved bindings
// or with pictures computed on the CPU. Each test creates its device from the parameter words
// built here, and the fixture installs the shader hooks beforehand and closes a device that is
// still live afterwards. The state test reads the context before and after each pass and compares
// the pointers; the Gaussian and flat-shading tests read pixels back and compare them one by one.
// Compile counts are taken as differences, so earlier draws do not disturb them.
params presentation(uint32_t w, uint32_t h, uint32_t multisample = 0x11) {
  // Thirteen of the seventeen words are given and aggregate initialisation makes the last four
  // zero. The tests change the fifth: 0x11 gives a plain device and 0x2222 one with the Gaussian
  // target.
  return {w, h, 0x12, 1, multisample, 1, 0, 0, 1, 0x2A, 0, 60, 1};
}

// The identity the renderer's own compiler caches its results under.
constexpr const char kCompilerIdentity[] = "linux-vkd3d21-ieee-v1";

// Accepts null and leaves the pointer null, so the same variable can be handed to the next getter
// without losing a reference.
template <class T>
void drop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

class InternalPasses : public testing::Test {
 protected:
  void SetUp() override {
    // The hooks go in before any test creates its device.
    const d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
    d3d8_install_shader_hooks(&hooks);
  }
  void TearDown() override {
    // A failed ASSERT can end a test with its device open. Closing it here keeps it from the next
    // test, while tests that close it themselves pass through.
    if (pilot_gfx_device_live()) pilot_gfx_close_device();
  }
  // A failed compile is recorded with the compiler's text and null is returned; the EXPECT does
  // not stop the caller, which is why the tests ASSERT on the shaders they get.
  static rhi_shader* shader(uint32_t stage, const char* text, const char* entry, const char* target) {
    char errors[1024] = {};
    const rhi_shader_source s{text, std::strlen(text), "internal-pass-test", nullptr, entry, target, 0};
    rhi_shader* out = rhi_create_shader(stage, &s, errors, sizeof errors);
    EXPECT_NE(out, nullptr) << errors;
    return out;
  }
};

// ------------------------------------------------------------ save and restore

const char kStateShaders[] = R"(
struct v { float4 p : SV_Position; };
v vs(float4 p : POSITION) { v o; o.p = p; return o; }
[maxvertexcount(1)] void gs(point v i[1], inout PointStream<v> s) { s.Append(i[0]); }
float4 ps(v i) : SV_Target { return i.p; }
)";

// What a pass may touch, read back from the context (references held).
struct bound_state {
  ID3D11RenderTargetView* target = nullptr;
  ID3D11DepthStencilView* depth = nullptr;
  D3D11_VIEWPORT viewports[16] = {};
  // This is input and output at once: RSGetViewports takes the capacity of the array in it and
  // writes back the number of viewports bound, which may be 0.
  UINT viewport_count = 16;
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11GeometryShader* gs = nullptr;
  ID3D11InputLayout* layout = nullptr;
  D3D11_PRIMITIVE_TOPOLOGY topology{};
  ID3D11Buffer* pixel_cb7 = nullptr;
  ID3D11Buffer* vertex_cb7 = nullptr;
  ID3D11ShaderResourceView* images[2] = {};
  ID3D11ShaderResourceView* stages[4] = {};
  ID3D11SamplerState* sampler = nullptr;
  ID3D11BlendState* blend = nullptr;
  float factor[4] = {};
  UINT mask = 0;
  ID3D11DepthStencilState* ds = nullptr;
  UINT ref = 0;
  ID3D11RasterizerState* rs = nullptr;

  // Meant to be called once per object, since the getters overwrite the pointers and each adds a
  // reference. While these references are held no object can be freed and its address reused, so
  // equal pointers before and after mean the same object.
  void read() {
    ID3D11DeviceContext* c = rig::ctx();
    c->OMGetRenderTargets(1, &target, &depth);
    c->RSGetViewports(&viewport_count, viewports);
    c->VSGetShader(&vs, nullptr, nullptr);
    c->PSGetShader(&ps, nullptr, nullptr);
    c->GSGetShader(&gs, nullptr, nullptr);
    c->IAGetInputLayout(&layout);
    c->IAGetPrimitiveTopology(&topology);
    c->PSGetConstantBuffers(7, 1, &pixel_cb7);
    c->VSGetConstantBuffers(7, 1, &vertex_cb7);
    // The slots read here match those the test fills: images at 9 and 10, the title's texture
    // stages from 0, the sampler at 9 and constant buffer 7 of both stages.
    c->PSGetShaderResources(9, 2, images);
    c->PSGetShaderResources(0, 4, stages);
    c->PSGetSamplers(9, 1, &sampler);
    c->OMGetBlendState(&blend, factor, &mask);
    c->OMGetDepthStencilState(&ds, &ref);
    c->RSGetState(&rs);
  }
  // Gives back what read() took. A copy would hold the same pointers and release them a second
  // time, so these objects are passed by reference.
  ~bound_state() {
    drop(target), drop(depth), drop(vs), drop(ps), drop(gs), drop(layout), drop(pixel_cb7), drop(vertex_cb7);
    for (auto*& v : images) drop(v);
    for (auto*& v : stages) drop(v);
    drop(sampler), drop(blend), drop(ds), drop(rs);
  }
};

void expect_same(const bound_state& a, const bound_state& b, const char* pass) {
  SCOPED_TRACE(pass);
  EXPECT_EQ(a.target, b.target);
  EXPECT_EQ(a.depth, b.depth);
  // Stops at a different count, because the comparison below uses the first count for both arrays.
  // With no viewports it compares zero bytes.
  ASSERT_EQ(a.viewport_count, b.viewport_count);
  EXPECT_EQ(std::memcmp(a.viewports, b.viewports, sizeof(D3D11_VIEWPORT) * a.viewport_count), 0);
  EXPECT_EQ(a.vs, b.vs);
  EXPECT_EQ(a.ps, b.ps);
  EXPECT_EQ(a.gs, b.gs);
  EXPECT_EQ(a.layout, b.layout);
  EXPECT_EQ(a.topology, b.topology);
  EXPECT_EQ(a.pixel_cb7, b.pixel_cb7);
  EXPECT_EQ(a.vertex_cb7, b.vertex_cb7);
  EXPECT_EQ(a.images[0], b.images[0]);
  EXPECT_EQ(a.images[1], b.images[1]);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(a.stages[s], b.stages[s]) << "stage " << s;
  EXPECT_EQ(a.sampler, b.sampler);
  EXPECT_EQ(a.blend, b.blend);
  // The factor is compared byte for byte: the pass has to put back the same floats, not merely
  // close ones.
  EXPECT_EQ(std::memcmp(a.factor, b.factor, sizeof a.factor), 0);
  EXPECT_EQ(a.mask, b.mask);
  EXPECT_EQ(a.ds, b.ds);
  EXPECT_EQ(a.ref, b.ref);
  EXPECT_EQ(a.rs, b.rs);
}

TEST_F(InternalPasses, EveryPassLeavesTheStateItSavesAsItFoundIt) {
  ASSERT_EQ(pilot_gfx_create_device(presentation(16, 16).data()), S_OK);
  // This device is made with the plain type, so the Gaussian objects are set up by hand; the last
  // pass in the table needs them.
  ASSERT_EQ(pilot_gfx_guest_gaussian_init(16, 16), S_OK);
  // The title's state: every binding a pass may overwrite set to something
  // of its own.
  rhi_shader* vs = shader(0, kStateShaders, "vs", "vs_4_0");
  rhi_shader* gs = shader(RHI_STAGE_GEOMETRY, kStateShaders, "gs", "gs_4_0");
  rhi_shader* ps = shader(1, kStateShaders, "ps", "ps_4_0");
  ASSERT_TRUE(vs && gs && ps);
  const rhi_input_element element{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0};
  rhi_input_layout* layout = rhi_create_input_layout(&element, 1, vs);
  // The pixel and the vertex stage get separate buffers in the same slot 7, so a pass that
  // restored one stage's buffer to the other would be noticed.
  const rhi_buffer_description cbd{64, 0, D3D11_BIND_CONSTANT_BUFFER, 0};
  rhi_buffer* pixel_cb = rhi_create_buffer(&cbd, nullptr);
  rhi_buffer* vertex_cb = rhi_create_buffer(&cbd, nullptr);
  rhi_texture* target = rig::texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_texture* depth = rig::texture(16, 16, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  rhi_view* target_view = rhi_create_view(target, RHI_VIEW_RENDER_TARGET, nullptr);
  rhi_view* depth_view = rhi_create_view(depth, RHI_VIEW_DEPTH_STENCIL, nullptr);
  std::vector<rhi_texture*> images;
  std::vector<rhi_view*> image_views;
  // Each image has a view of its own, so mixed-up slots show as different pointers. The first two
  // go to slots 9 and 10, the next two to stages 0 and 1.
  for (int i = 0; i < 6; ++i) {
    images.push_back(rig::texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE));
    image_views.push_back(rhi_create_view(images.back(), RHI_VIEW_SHADER_RESOURCE, nullptr));
  }
  D3D11_SAMPLER_DESC sd{};
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_WRAP;
  sd.MaxLOD = 1;
  rhi_sampler_state* sampler = rhi_create_sampler_state(&sd);
  // The blend, depth and rasterizer objects are created here so that the title's state is not the
  // null default, which a pass could leave behind without being noticed.
  const rhi_blend_description bd{.enable = 1,
                                 .source = D3D11_BLEND_SRC_ALPHA,
                                 .destination = D3D11_BLEND_INV_SRC_ALPHA,
                                 .operation = D3D11_BLEND_OP_ADD,
                                 .source_alpha = D3D11_BLEND_ONE,
                                 .destination_alpha = D3D11_BLEND_ZERO,
                                 .operation_alpha = D3D11_BLEND_OP_ADD,
                                 .write_mask = 0x7,
                                 .alpha_to_coverage = 0};
  rhi_blend_state* blend = rhi_create_blend_state(&bd);
  D3D11_DEPTH_STENCIL_DESC dsd{};
  dsd.DepthEnable = TRUE;
  dsd.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  dsd.DepthFunc = D3D11_COMPARISON_LESS;
  rhi_depth_stencil_state* ds = rhi_create_depth_stencil_state(&dsd);
  D3D11_RASTERIZER_DESC rd{};
  rd.FillMode = D3D11_FILL_SOLID;
  rd.CullMode = D3D11_CULL_FRONT;
  rd.DepthClipEnable = TRUE;
  rhi_rasterizer_state* rs = rhi_create_rasterizer_state(&rd);
  ASSERT_TRUE(layout && pixel_cb && vertex_cb && target_view && depth_view && sampler && blend && ds && rs);

  // Binds the whole title state anew. The values are picked to stand out, such as a depth range of
  // 0.25 to 0.75, a stencil reference of 7 and a sample mask of 0x0F0F0F0F, so that a pass which
  // leaves common defaults behind fails the comparison.
  const auto set_title_state = [&](uint32_t viewports) {
    rhi_set_render_target(target_view, depth_view);
    const D3D11_VIEWPORT v[2] = {{1, 2, 9, 10, 0.25f, 0.75f}, {3, 4, 5, 6, 0, 1}};
    // A count of 0 unbinds the viewports altogether, a state the passes must bring back as well.
    pilot_native_ctx_RSSetViewports(rig::ctx(), viewports, v);
    rhi_set_shader(0, vs);
    rhi_set_shader(1, ps);
    rhi_set_shader(RHI_STAGE_GEOMETRY, gs);
    rhi_set_input_layout(layout);
    rhi_set_topology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    rhi_set_constant_buffers(1, 7, 1, &pixel_cb);
    rhi_set_constant_buffers(0, 7, 1, &vertex_cb);
    rhi_set_shader_resources(9, 2, &image_views[0]);
    rhi_set_shader_resources(0, 2, &image_views[2]);
    rhi_set_samplers(9, 1, &sampler);
    const float factor[4] = {0.25f, 0.5f, 0.75f, 1};
    rhi_set_blend_state(blend, factor, 0x0F0F0F0Fu);
    rhi_set_depth_stencil_state(ds, 7);
    rhi_set_rasterizer_state(rs);
  };

  // What the passes read and write: images of their own.
  rhi_texture* source = rig::texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  rhi_view* source_view = rhi_create_view(source, RHI_VIEW_SHADER_RESOURCE, nullptr);
  rhi_texture* output =
      rig::texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  rhi_view* output_view = rhi_create_view(output, RHI_VIEW_RENDER_TARGET, nullptr);
  ASSERT_TRUE(source_view && output_view);
  const uint32_t origin[2] = {0, 0}, size[2] = {16, 16};
  // Smaller than the 16 x 16 target, so the clear covers part of it and not the whole view.
  const rhi_rect rect{2, 2, 10, 10};
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // The lambdas hold references to the locals above, so the views have to outlive the loop; they
  // are released after it.
  const Case cases[] = {
      {"viewport clear", [&] { pilot_gfx_clear_pass(7, 0xFF00FF00u, 3, &rect, 0.25f); }},
      {"display resolve",
       [&] { EXPECT_EQ(d3d8_display_resolve(source_view, 16, 16, output_view, origin, size), S_OK); }},
      {"visual present",
       [&] {
         EXPECT_EQ(pilot_gfx_visual_present(source_view, 16, 16, output_view, origin, size, 16, 16, 1, 1), S_OK);
       }},
      {"radial blur", [&] { EXPECT_EQ(pilot_gfx_radial_blur_draw(output, output_view, 0.5f), 1); }},
      {"gaussian resolve", [&] { EXPECT_EQ(pilot_gfx_guest_gaussian_resolve(), S_OK); }},
  };
  // Two viewports, and none at all.
  for (uint32_t viewports : {2u, 0u})
    for (const Case& c : cases) {
      // Set again before each pass, so that a binding lost by one case cannot spoil or hide the
      // result of the next.
      set_title_state(viewports);
      bound_state before;
      before.read();
      c.run();
      bound_state after;
      after.read();
      // The temporary string with the case name lives until the call has returned, so the pointer
      // to its text stays valid inside.
      expect_same(before, after, (std::string(c.name) + ", viewports " + std::to_string(viewports)).c_str());
    }

  // The geometry shader and the input layout are taken off the context before their wrappers are
  // released below.
  rhi_set_shader(RHI_STAGE_GEOMETRY, nullptr);
  rhi_set_input_layout(nullptr);
  rhi_release_view(source_view);
  rhi_release_texture(source);
  rhi_release_view(output_view);
  rhi_release_texture(output);
  for (rhi_view* v : image_views) rhi_release_view(v);
  for (rhi_texture* t : images) rhi_release_texture(t);
  rhi_release_view(target_view);
  rhi_release_view(depth_view);
  rhi_release_texture(target);
  rhi_release_texture(depth);
  rhi_release_sampler_state(sampler);
  rhi_release_blend_state(blend);
  rhi_release_depth_stencil_state(ds);
  rhi_release_rasterizer_state(rs);
  rhi_release_buffer(pixel_cb);
  rhi_release_buffer(vertex_cb);
  rhi_release_input_layout(layout);
  for (rhi_shader* s : {vs, gs, ps}) rhi_release_shader(s);
}

// ------------------------------------------------------------ Gaussian resolve

// Bilinear sampling with clamped addressing at texel coordinates (u, v) of
// a one-channel image (texel centres at + 0.5).
double bilinear(const std::vector<uint8_t>& image, uint32_t w, uint32_t h, double u, double v) {
  // Texel centres sit at + 0.5, so the shift makes whole numbers fall on texels. For u = 1.25, x
  // is 0.75, and the result takes a quarter of texel 0 and three quarters of texel 1.
  const double x = u - 0.5, y = v - 0.5;
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  const auto at = [&](double xi, double yi) {
    // Positions outside the image use the edge texel. For u = 0.25, x is -0.25 and the neighbours
    // are -1 and 0, both read as texel 0. The arguments are already floored, so the cast to an
    // integer drops nothing.
    const int64_t cx = std::clamp<int64_t>(int64_t(xi), 0, int64_t(w) - 1);
    const int64_t cy = std::clamp<int64_t>(int64_t(yi), 0, int64_t(h) - 1);
    return double(image[size_t(cy) * w + size_t(cx)]);
  };
  const double x0 = std::floor(x), y0 = std::floor(y);
  return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
         (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

TEST_F(InternalPasses, TheGaussianResolveFiltersTheSceneAsTheCpuDoes) {
  constexpr uint32_t kWidth = 24, kHeight = 16;
  // The multisample word 0x2222 makes the device create the Gaussian target along with everything
  // else.
  ASSERT_EQ(pilot_gfx_create_device(presentation(kWidth, kHeight, 0x2222).data()), S_OK);
  ASSERT_NE(pilot_gfx_guest_gaussian_target(), nullptr);
  EXPECT_EQ(pilot_gfx_surface_texture(1), pilot_gfx_guest_gaussian_target());
  rhi_texture* scene = d3d8_scene_target();
  ASSERT_NE(scene, nullptr);
  rhi_texture_description d{};
  // The scene's real size is asked for, and all later coordinates are derived from it rather than
  // from the presentation size.
  rhi_texture_desc(scene, &d);
  // A grey scene of noise (every channel alike, so channel order does not
  // matter): the filter's footprint shows in every pixel.
  std::vector<uint8_t> grey(size_t(d.width) * d.height);
  uint32_t s = 12345;
  // Takes the top byte of each step, because the low bits of such a generator repeat after short
  // periods.
  for (auto& g : grey) s = s * 1103515245u + 12345u, g = uint8_t(s >> 24);
  std::vector<uint8_t> texels(grey.size() * 4);
  for (size_t i = 0; i < grey.size(); ++i) std::memset(&texels[4 * i], grey[i], 4);
  rhi_update_texture(scene, 0, nullptr, texels.data(), d.width * 4, 0);

  // Present runs the resolve from the scene into surface 1, which is then read back.
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  std::vector<uint8_t> got(size_t(kWidth) * kHeight * 4);
  ASSERT_EQ(rhi_read_texture(pilot_gfx_surface_texture(1), 0, got.data(), kWidth * 4), 0);
  // The taps lie one texel of the doubled presentation size apart, around
  // the target pixel's centre in the scene.
  const double step_u = double(d.width) / (2.0 * kWidth), step_v = double(d.height) / (2.0 * kHeight);
  int wrong = 0;
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) {
      // Moves the target pixel's centre into scene texels. With a scene twice as wide as the
      // presentation, x = 0 lands at (0 + 0.5) * 48 / 24 = 1.0 and the step is 48 / 48 = 1 texel.
      const double cu = (x + 0.5) * d.width / kWidth, cv = (y + 0.5) * d.height / kHeight;
      double sum = 0;
      // Nine taps with weights 1 2 1, 2 4 2, 1 2 1: the factor 2 - |d| is 2 in the middle and 1 at
      // the sides. They add up to 16, the divisor below.
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sum += bilinear(grey, d.width, d.height, cu + dx * step_u, cv + dy * step_v) * (2 - std::abs(dx)) *
                 (2 - std::abs(dy));
      const int want = int(std::lround(sum / 16));
      for (int ch = 0; ch < 3; ++ch) {
        const int have = got[(size_t(y) * kWidth + x) * 4 + size_t(ch)];
        // One level of difference is allowed for the GPU's filter precision and rounding. The
        // counter rises on mismatches alone; the first eight are described, and the check after
        // the loop covers them all.
        if (std::abs(have - want) > 1 && wrong++ < 8)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << ch << ": " << have << " want " << want;
      }
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(InternalPasses, GaussianObjectsLiveFromCreationOrResetToTheNextResetOrClose) {
  pilot_gfx_device_hooks hooks{};
  // The reset further down changes the size, and this hook is what the device is given to resize
  // the scene with.
  hooks.resize_scene = d3d8_resize_scene;
  pilot_gfx_install_device_hooks(&hooks);
  ASSERT_EQ(pilot_gfx_create_device(presentation(32, 32, 0x2222).data()), S_OK);
  ASSERT_NE(pilot_gfx_guest_gaussian_target(), nullptr);
  // A reset to the plain type drops them; one back to the Gaussian type
  // makes them at the new size.
  ASSERT_EQ(pilot_gfx_reset(presentation(32, 32).data()), S_OK);
  EXPECT_EQ(pilot_gfx_guest_gaussian_target(), nullptr);
  // Surface 1 still has a texture on the plain type; it is just no longer the Gaussian one.
  EXPECT_NE(pilot_gfx_surface_texture(1), nullptr);
  ASSERT_EQ(pilot_gfx_reset(presentation(48, 40, 0x2222).data()), S_OK);
  ASSERT_NE(pilot_gfx_guest_gaussian_target(), nullptr);
  EXPECT_EQ(pilot_gfx_surface_texture(1), pilot_gfx_guest_gaussian_target());
  rhi_texture_description d{};
  rhi_texture_desc(pilot_gfx_guest_gaussian_target(), &d);
  // Width and height differ from each other and from the first size, so swapped or stale
  // dimensions would show.
  EXPECT_EQ(d.width, 48u);
  EXPECT_EQ(d.height, 40u);
  EXPECT_EQ(pilot_gfx_present(), S_OK);
  pilot_gfx_close_device();
  // The empty hook table replaces this test's own, so that later tests do not inherit the resize
  // hook.
  const pilot_gfx_device_hooks none{};
  pilot_gfx_install_device_hooks(&none);
  EXPECT_EQ(pilot_gfx_guest_gaussian_target(), nullptr);
  // Without its objects the resolve reports failure instead of drawing.
  EXPECT_EQ(pilot_gfx_guest_gaussian_resolve(), E_FAIL);
  // A plain device makes none.
  ASSERT_EQ(pilot_gfx_create_device(presentation(32, 32).data()), S_OK);
  EXPECT_EQ(pilot_gfx_guest_gaussian_target(), nullptr);
}

// ------------------------------------------------------------ flat shading

constexpr uint32_t kSize = cpu_raster::kRasterSize;

using cpu_raster::Vertex;

// The vertex record the flat-colour stage takes; the pixel stage
// interpolates the colour, so only a flat stage paints a primitive in one.
const char kFlatShaders[] = R"(
struct vin { float4 position : POSITION; float4 colour : COLOR0; };
struct vout {
  float4 pos : SV_POSITION;
  float4 diffuse : COLOR0;
  float4 specular : COLOR1;
  float4 tex0 : TEXCOORD0;
  float4 tex1 : TEXCOORD1;
  float4 tex2 : TEXCOORD2;
  float4 tex3 : TEXCOORD3;
  float fog : TEXCOORD4;
  float4 viewpos : TEXCOORD5;
};
vout vs(vin i) {
  vout o = (vout)0;
  o.pos = i.position;
  o.diffuse = i.colour;
  return o;
}
float4 ps(vout i) : SV_Target0 { return i.diffuse; }
)";

// Colours are written as 0xAABBGGRR: on a little-endian machine 0xFF0000FF is stored as FF 00 00
// FF, which R8G8B8A8 reads as opaque red. The pixels read back use the same order and compare
// directly with the CPU picture.
Vertex at(int32_t x, int32_t y, uint32_t colour) { return cpu_raster::at<Vertex>(x, y, colour); }
using cpu_raster::Raster;

TEST_F(InternalPasses, FlatShadedDrawsTakeOneVertexColourPerPrimitive) {
  ASSERT_EQ(pilot_gfx_create_device(presentation(kSize, kSize).data()), S_OK);
  rhi_shader* vs = shader(0, kFlatShaders, "vs", "vs_4_0");
  rhi_shader* ps = shader(1, kFlatShaders, "ps", "ps_4_0");
  ASSERT_TRUE(vs && ps);
  // The position takes 16 bytes, so the colour starts at offset 16. These offsets have to agree
  // with the Vertex type whose size is used as the stride.
  const rhi_input_element elements[2] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0},
                                         {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16}};
  rhi_input_layout* layout = rhi_create_input_layout(elements, 2, vs);
  rhi_texture* target = rig::texture(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_view* target_view = rhi_create_view(target, RHI_VIEW_RENDER_TARGET, nullptr);
  D3D11_RASTERIZER_DESC r{};
  r.FillMode = D3D11_FILL_SOLID;
  // Culling is off, so the winding of the fixtures and of the triangles a quad or fan is split
  // into does not matter.
  r.CullMode = D3D11_CULL_NONE;
  r.DepthClipEnable = TRUE;
  rhi_rasterizer_state* rasterizer = rhi_create_rasterizer_state(&r);
  ASSERT_TRUE(layout && target_view && rasterizer);
  rhi_buffer* vertices = nullptr;
  // Uploads one fixture and sets the complete state for a draw. It releases the buffer of the
  // previous call, so only the last one is left for the end of the test. A failed ASSERT inside
  // leaves the lambda, not the test.
  const auto bind_all = [&](const std::vector<Vertex>& v) {
    if (vertices) rhi_release_buffer(vertices);
    const rhi_buffer_description d{uint32_t(v.size() * sizeof(Vertex)), 0, D3D11_BIND_VERTEX_BUFFER, 0};
    vertices = rhi_create_buffer(&d, v.data());
    ASSERT_NE(vertices, nullptr);
    rhi_set_vertex_buffer(0, vertices, sizeof(Vertex), 0);
    rhi_set_render_target(target_view, nullptr);
    const D3D11_VIEWPORT vp{0, 0, float(kSize), float(kSize), 0, 1};
    rhi_set_viewport(1, &vp);
    const float black[4] = {0, 0, 0, 0};
    rhi_clear_render_target(target_view, black);
    rhi_set_shader(0, vs);
    rhi_set_shader(1, ps);
    rhi_set_input_layout(layout);
    rhi_set_rasterizer_state(rasterizer);
    rhi_set_blend_state(nullptr, nullptr, 0xFFFFFFFFu);
    rhi_set_depth_stencil_state(nullptr, 0);
  };
  const auto expect_raster = [&](const Raster& want, const char* name) {
    SCOPED_TRACE(name);
    // Where a pixel centre lies exactly on an edge, the fill rule decides who owns it, and CPU and
    // GPU might disagree. Fixtures without such pixels allow an exact comparison.
    ASSERT_EQ(want.on_edge, 0) << "a pixel centre lies on an edge of the fixture";
    std::vector<uint32_t> got(kSize * kSize);
    ASSERT_EQ(rhi_read_texture(target, 0, got.data(), kSize * 4), 0);
    int wrong = 0;
    // Pixels outside the primitives are compared too, so coverage is checked together with colour.
    for (uint32_t i = 0; i < kSize * kSize; ++i)
      if (got[i] != want.pixels[i] && wrong++ < 8)
        ADD_FAILURE() << "pixel (" << i % kSize << ", " << i / kSize << "): " << std::hex << got[i] << " want "
                      << want.pixels[i];
    EXPECT_EQ(wrong, 0);
  };
  d3d8_render_states()[9] = 1;  // flat shading on the host device
  // The counter is read before the draws, as only its growth is of interest.
  const uint32_t compiles = pilot_native_flat_color_compiles();

  const std::vector<Vertex> triangles = {at(35, 53, 0xFF0000FF),   at(234, 30, 0xFF00FF00),  at(210, 230, 0xFFFF0000),
                                         at(300, 310, 0xFFFFFF00), at(490, 330, 0xFF00FFFF), at(330, 470, 0xFFFF00FF)};
  const std::vector<Vertex> fan = {at(250, 250, 0xFF0000FF), at(470, 250, 0xFF00FF00), at(410, 430, 0xFFFF0000),
                                   at(250, 490, 0xFFFFFF00), at(70, 410, 0xFF00FFFF)};
  const std::vector<Vertex> quads = {at(35, 53, 0xFF0000FF),   at(234, 30, 0xFF00FF00),  at(210, 230, 0xFFFF0000),
                                     at(43, 195, 0xFFFFFF00),  at(300, 290, 0xFF00FFFF), at(490, 310, 0xFFFF00FF),
                                     at(470, 470, 0xFF808080), at(291, 451, 0xFF4080C0)};
  // Draws the second quad first. The first four indices end in 7, so that quad takes the colour
  // 0xFF4080C0 of vertex 7, and the other takes that of vertex 3.
  const uint16_t quad_indices[8] = {4, 5, 6, 7, 0, 1, 2, 3};
  struct Case {
    const char* name;
    const std::vector<Vertex>* vertices;
    uint32_t primitive;
    const uint16_t* indices;
    uint32_t count;
  };
  // The numbers are the primitive types passed to the draw: 5 for triangles, 7 for a fan, 8 for
  // quads. The count is in vertices or indices, not primitives.
  const Case cases[] = {{"triangle list", &triangles, 5, nullptr, 6},
                        {"fan", &fan, 7, nullptr, 5},
                        {"quad list", &quads, 8, nullptr, 8},
                        {"indexed quad list", &quads, 8, quad_indices, 8}};
  for (const Case& c : cases) {
    const std::vector<Vertex>& v = *c.vertices;
    bind_all(v);
    Raster want;
    switch (c.primitive) {
      case 5:
        // In a triangle list the first of the three vertices gives the colour.
        for (size_t t = 0; t < v.size(); t += 3) want.triangle(v[t], v[t + 1], v[t + 2], v[t].colour);
        break;
      case 7:  // each triangle (k + 1, k + 2, 0) takes its first vertex's colour
        // Five vertices make three triangles, (1, 2, 0), (2, 3, 0) and (3, 4, 0), in the colours
        // of vertices 1, 2 and 3. The hub's own colour never appears.
        for (size_t k = 0; k + 2 < v.size(); ++k) want.triangle(v[k + 1], v[k + 2], v[0], v[k + 1].colour);
        break;
      case 8:  // each quad takes its last vertex's colour
        for (uint32_t q = 0; q < c.count / 4; ++q) {
          // Finds corner k of quad q: through the index list when there is one, otherwise counting
          // straight on, so corner 2 of quad 1 is vertex 6.
          const auto i = [&](uint32_t k) { return c.indices ? c.indices[4 * q + k] : 4 * q + k; };
          // The quad is split along the diagonal from corner 0 to corner 2. Both halves take
          // corner 3's colour, although the first half does not contain that corner.
          want.triangle(v[i(0)], v[i(1)], v[i(2)], v[i(3)].colour);
          want.triangle(v[i(0)], v[i(2)], v[i(3)], v[i(3)].colour);
        }
        break;
    }
    const HRESULT hr = c.indices ? pilot_gfx_draw_indexed(c.primitive, c.count, c.indices, 0)
                                 : pilot_gfx_draw(c.primitive, 0, c.count);
    ASSERT_EQ(hr, S_OK) << c.name;
    expect_raster(want, c.name);
    // The geometry stage is gone once the draw is done.
    ID3D11GeometryShader* gs = nullptr;
    rig::ctx()->GSGetShader(&gs, nullptr, nullptr);
    EXPECT_EQ(gs, nullptr) << c.name;
    // The getter returned a reference of its own when a shader was bound, so it is dropped in
    // either case.
    drop(gs);
  }
  // One compile per variant, however many draws use it.
  EXPECT_EQ(pilot_native_flat_color_compiles() - compiles, 2u);
  // A flat-shaded point list needs no flat stage.
  EXPECT_EQ(pilot_native_flat_color_shader_select(1), S_OK);
  ID3D11GeometryShader* gs = nullptr;
  rig::ctx()->GSGetShader(&gs, nullptr, nullptr);
  EXPECT_EQ(gs, nullptr);
  drop(gs);
  // A line list is not carried; the geometry stage stays as it was.
  EXPECT_EQ(pilot_native_flat_color_shader_select(8), S_OK);
  // The quad variant was selected just before, so there is a bound stage that this refusal could
  // have disturbed. The query below expects to find one still there.
  EXPECT_EQ(pilot_native_flat_color_shader_select(2), E_NOTIMPL);
  rig::ctx()->GSGetShader(&gs, nullptr, nullptr);
  EXPECT_NE(gs, nullptr);
  drop(gs);
  // These selections were made outside a draw, so nothing else takes the stage off again.
  pilot_native_ctx_GSSetShader(rig::ctx(), nullptr, nullptr, 0);

  // A variant that does not compile fails the draw, says why, and is not
  // kept: the next flat draw compiles again.
  pilot_native_flat_color_release();
  // The cache has just been emptied; otherwise this draw would find its shader there and never
  // reach the failing compiler.
  bind_all(triangles);
  rhi_install_compiler([](const void*, SIZE_T, const char*, const D3D_SHADER_MACRO*, ID3DInclude*, const char*,
                          const char*, UINT, UINT, ID3DBlob**, ID3DBlob**) -> HRESULT { return E_FAIL; },
                       "failing-compiler");
  testing::internal::CaptureStderr();
  EXPECT_EQ(pilot_gfx_draw(5, 0, 6), E_FAIL);
  const std::string said = testing::internal::GetCapturedStderr();
  // The real compiler goes back under its usual identity before the next draw, which has to
  // succeed.
  rhi_install_compiler(D3DCompile, kCompilerIdentity);
  EXPECT_NE(said.find("[FLAT COMPILE] "), std::string::npos) << said;
  const uint32_t failed = pilot_native_flat_color_compiles();
  EXPECT_EQ(pilot_gfx_draw(5, 0, 6), S_OK);
  // Exactly one new compile shows that the failure was not remembered as a result for this
  // variant.
  EXPECT_EQ(pilot_native_flat_color_compiles() - failed, 1u);

  // The layout, buffer and target are unbound first, and the objects behind them are released
  // afterwards.
  rhi_set_input_layout(nullptr);
  rhi_set_vertex_buffer(0, nullptr, 0, 0);
  rhi_set_render_target(nullptr, nullptr);
  rhi_release_buffer(vertices);
  rhi_release_rasterizer_state(rasterizer);
  rhi_release_view(target_view);
  rhi_release_texture(target);
  rhi_release_input_layout(layout);
  rhi_release_shader(vs);
  rhi_release_shader(ps);

  // Device close releases the cached shaders: a new device compiles again.
  pilot_gfx_close_device();
  ASSERT_EQ(pilot_gfx_create_device(presentation(kSize, kSize).data()), S_OK);
  // Set again for the new device before the flat stage is selected.
  d3d8_render_states()[9] = 1;
  const uint32_t before = pilot_native_flat_color_compiles();
  EXPECT_EQ(pilot_native_flat_color_shader_select(5), S_OK);
  EXPECT_EQ(pilot_native_flat_color_compiles() - before, 1u);
  // The selection bound a geometry shader without a draw to remove it, so it is cleared before the
  // fixture closes the device.
  pilot_native_ctx_GSSetShader(rig::ctx(), nullptr, nullptr, 0);
}

}  // namespace
