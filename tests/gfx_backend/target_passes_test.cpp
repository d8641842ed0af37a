// The backend's passes around the bound targets, on a live graphics device
// (the window program's Xvfb server): a depth texture sampled as ARGB8 reads
// the bytes of its depth and stencil as a CPU conversion of the stored words
// gives them, made again only when the depth changed; a mipmapped texture
// without mip filtering samples level 0; the default depth copied to a grid
// of another raster and back takes the nearest texel; the four-stage depth
// copy pass is recognised only in full; clears stamp only what they wrote.
#include <cmath>
#include <cstring>
#include <vector>

#include "pilots/native-title/clears.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/device_state_entries.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/native_vertex_buffers.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/render_targets.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/stage_views.h"
#include "pilots/native-title/state_forwarding.h"
#include "pilots/native-title/stream0_prepare.h"
#include "pilots/native-title/target_feedback.h"
#include "pilots/native-title/target_readback.h"
#include "pilots/native-title/visual_passes.h"
#include "rig.h"

namespace {

using params = uint32_t[17];

// Fills the creation parameters of an ordinary device. The array lists 13 words and the language
// zeroes the last four, so the copy clears them as well. The size is taken from words because p is
// only a pointer here.
void plain(params p, uint32_t w, uint32_t h) {
  const uint32_t words[17] = {w, h, 0x12, 1, 0x11, 1, 0, 0, 1, 0x2A, 0, 60, 1};
  std::memcpy(p, words, sizeof words);
}

// Fixture in which a test opens its own device, since size and parameters differ between tests.
// Texture handles passed to keep() are destroyed by TearDown, so a test that destroys one itself
// has to empty made or close the device first.
class TargetPasses : public testing::Test {
 protected:
  void SetUp() override {
    const d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
    d3d8_install_shader_hooks(&hooks);
  }
  void TearDown() override {
    // Some tests close the device themselves; there is nothing left to unbind or destroy then.
    if (!pilot_gfx_device_live()) return;
    // Textures leave the stages and the targets before they are destroyed, and the device closes
    // last.
    for (uint32_t s = 0; s < 4; ++s) pilot_gfx_set_texture(s, 0);
    // Colour 0 is the scene and depth 0xFFFFFFFF the default depth; a depth of 0 means no depth at
    // all.
    pilot_gfx_set_render_target(0, 0xFFFFFFFFu);
    for (uint32_t h : made) pilot_gfx_destroy_texture(h);
    pilot_gfx_close_device();
  }
  void open(uint32_t w, uint32_t h) {
    params p;
    plain(p, w, h);
    ASSERT_EQ(pilot_gfx_create_device(p), S_OK);
  }
  // Returns its argument so that a handle can be made, recorded and stored in a const variable in
  // one expression.
  uint32_t keep(uint32_t handle) {
    made.push_back(handle);
    return handle;
  }
  static pilot_gfx_native_texture* record(uint32_t h) { return pilot_gfx_native_texture_live(h); }
  // Goes from the handle to its live record, to the host texture and to the renderer's texture, so
  // the handle must still be live.
  static rhi_texture* backend(uint32_t h) { return d3d8_texture_backend(record(h)->object); }
  // Clears one viewport rectangle of the bound targets.
  static void clear_rect(uint32_t flags, float x, float y, float w, float h, float depth, uint32_t stencil) {
    // The flags are 1 for colour, 2 for depth and 4 for stencil, so 6 writes depth and stencil
    // together. The rectangle is set as the viewport and stays set after the call.
    const D3D11_VIEWPORT v{x, y, w, h, 0, 1};
    rhi_set_viewport(1, &v);
    ASSERT_EQ(pilot_gfx_clear(flags, 0xFF000000u, stencil, depth), S_OK);
  }
  // The raw D24S8 words of a depth resource (depth in bits 0-23, stencil 24-31).
  static std::vector<uint32_t> depth_words(ID3D11Resource* resource) {
    D3D11_TEXTURE2D_DESC d{};
    static_cast<ID3D11Texture2D*>(resource)->GetDesc(&d);
    // CopyResource needs the same size and a compatible format, so the staging texture takes both
    // from the source. It has one level and one sample, which the source must have too.
    D3D11_TEXTURE2D_DESC s{d.Width, d.Height, 1, 1, d.Format, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
    ID3D11Texture2D* staging = nullptr;
    EXPECT_EQ(rig::dev()->CreateTexture2D(&s, nullptr, &staging), S_OK);
    std::vector<uint32_t> out(size_t(d.Width) * d.Height);
    // Returns zeros of the full size, so that callers can still index every texel after the failed
    // expectation.
    if (!staging) return out;
    rig::ctx()->CopyResource(staging, resource);
    D3D11_MAPPED_SUBRESOURCE m{};
    EXPECT_EQ(rig::ctx()->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
    // Copied row by row because the mapped RowPitch may be larger than the 4 bytes per texel that
    // a row needs.
    for (uint32_t y = 0; y < d.Height; ++y)
      std::memcpy(&out[size_t(y) * d.Width], static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch, d.Width * 4);
    rig::ctx()->Unmap(staging, 0);
    staging->Release();
    return out;
  }
  // The view bound at pixel stage slot s, with its texture's description.
  static ID3D11ShaderResourceView* stage_view(uint32_t s, D3D11_TEXTURE2D_DESC* texture = nullptr,
                                              ID3D11Resource** resource = nullptr) {
    // The returned pointer carries no reference of its own: it is good only while the slot keeps
    // the view bound, and callers just test it for null. A resource handed out does carry a
    // reference, which the caller must release; it is written only when a view is bound.
    ID3D11ShaderResourceView* v = nullptr;
    rig::ctx()->PSGetShaderResources(s, 1, &v);
    if (v) {
      ID3D11Resource* r = nullptr;
      v->GetResource(&r);
      if (texture) static_cast<ID3D11Texture2D*>(r)->GetDesc(texture);
      if (resource) {
        *resource = r;
      } else {
        r->Release();
      }
      v->Release();
    }
    return v;
  }
  std::vector<uint32_t> made;
};

// The ARGB bytes of one stored D24S8 word: the depth as the pass reads it
// (the unorm value as a float, one step up when ulp is set: the GPU's
// conversion may round up) turned back into 24 bits the pass's way.
void argb_of(uint32_t word, float out[4], bool ulp = false) {
  // The division is done in double and rounded once to float.
  float f = float(double(word & 0xFFFFFF) / 16777215.0);
  if (ulp) f = std::nextafter(f, 2.0f);
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  // Splits the float into its biased exponent and its 24-bit mantissa with the implicit leading 1,
  // so that the value is m * 2^(e - 150).
  const uint32_t e = (bits >> 23) & 255, m = (bits & 0x7FFFFF) | 0x800000;
  // Shifting by 126 - e multiplies by 2^24 and cuts off the fraction. The stored scale is 2^24 -
  // 1, so values from 0.5 up come out one too high and lose 1: word 0x800000 becomes mantissa
  // 0x800001 at exponent 126, then 0x800000 again. Exponent 127 is 1.0 and gives all ones; below
  // 103 the value is under one step and gives 0.
  const uint32_t d = e >= 127 ? 0xFFFFFF : e < 103 ? 0 : (m >> (126 - e)) - (e >= 126 ? 1 : 0);
  // Red gets the middle depth byte, green the low one, blue the stencil and alpha the high depth
  // byte. Word 0x3C123456 gives 0x34, 0x56, 0x3C and 0x12, each divided by 255.
  const uint32_t channels[4] = {(d >> 8) & 255, d & 255, word >> 24, (d >> 16) & 255};
  for (int i = 0; i < 4; ++i) out[i] = float(channels[i]) / 255.0f;
}

// Returns four floats per texel, so channel c of texel (x, y) is at (y * w + x) * 4 + c. The
// resource must be a w x h texture of 32-bit float RGBA with one level, since it is copied whole.
std::vector<float> read_floats(ID3D11Resource* resource, uint32_t w, uint32_t h) {
  D3D11_TEXTURE2D_DESC s{
      w, h, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  ID3D11Texture2D* staging = nullptr;
  EXPECT_EQ(rig::dev()->CreateTexture2D(&s, nullptr, &staging), S_OK);
  std::vector<float> out(size_t(w) * h * 4);
  if (!staging) return out;
  rig::ctx()->CopyResource(staging, resource);
  D3D11_MAPPED_SUBRESOURCE m{};
  EXPECT_EQ(rig::ctx()->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
  for (uint32_t y = 0; y < h; ++y)
    std::memcpy(&out[size_t(y) * w * 4], static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch, w * 16);
  rig::ctx()->Unmap(staging, 0);
  staging->Release();
  return out;
}

TEST_F(TargetPasses, ADepthTextureSampledAsArgbReadsItsDepthAndStencilBytes) {
  open(64, 32);
  const uint32_t colour = keep([] {
    uint32_t h = 0;
    EXPECT_EQ(pilot_gfx_create_texture(64, 32, 1, 18, 1, &h), S_OK);
    return h;
  }());
  uint32_t depth = 0;
  ASSERT_EQ(pilot_gfx_create_depth_texture(64, 32, &depth), S_OK);
  keep(depth);
  // Depth and stencil in regions: the extremes, a half and arbitrary values.
  ASSERT_EQ(pilot_gfx_set_render_target(colour, depth), S_OK);
  // The first clear covers the whole texture and the later ones overwrite parts of it. The last
  // rectangle, 9 x 7 at (5, 20), lies off the 16-texel grid, so shifted or swapped coordinates
  // show up.
  clear_rect(6, 0, 0, 64, 32, 1.0f, 0xFF);
  clear_rect(6, 0, 0, 16, 16, 0.0f, 0x00);
  clear_rect(6, 16, 0, 16, 16, 0.5f, 0x81);
  clear_rect(6, 32, 0, 16, 16, 0.3f, 0x3C);
  clear_rect(6, 48, 16, 16, 16, 0.9137f, 0x07);
  clear_rect(6, 5, 20, 9, 7, 0.0123f, 0xA5);
  // Takes the depth texture off the output side before stage 2 samples it.
  ASSERT_EQ(pilot_gfx_set_render_target(colour, 0), S_OK);
  // The reference comes from the stored words, not from the clear values, so it does not matter
  // how the clear rounds a depth such as 0.3.
  const std::vector<uint32_t> words = depth_words(d3d11_texture_resource(backend(depth)));

  uint64_t caches = 0, shaders = 0, before = 0, after = 0;
  // The counter runs on across tests, so only differences from this value are compared.
  pilot_gfx_stage_view_counts(nullptr, nullptr, &before);
  pilot_gfx_set_texture(2, depth);
  // Has to follow the binding: the end of this test binds the texture again without this call and
  // gets the texture's own format.
  pilot_gfx_set_sampling_format(2, 18);
  pilot_gfx_depth_to_argb();
  D3D11_TEXTURE2D_DESC desc{};
  ID3D11Resource* image = nullptr;
  ASSERT_NE(stage_view(2, &desc, &image), nullptr);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_R32G32B32A32_FLOAT);
  const std::vector<float> got = read_floats(image, 64, 32);
  image->Release();
  int wrong = 0;
  for (uint32_t i = 0; i < 64 * 32; ++i) {
    float want[4], up[4];
    argb_of(words[i], want);
    // A texel passes if all four channels match one of the two candidates; channels may not be
    // mixed between them. The tolerance of 1e-6 is far below one channel step, 1 / 255 or about
    // 0.0039.
    argb_of(words[i], up, true);
    bool near = true, near_up = true;
    for (int c = 0; c < 4; ++c) {
      near = near && std::fabs(got[i * 4 + c] - want[c]) < 1e-6f;
      near_up = near_up && std::fabs(got[i * 4 + c] - up[c]) < 1e-6f;
    }
    // The count goes up only for a mismatch, and the first six are printed; the total is checked
    // after the loop.
    if (!near && !near_up && wrong++ < 6)
      ADD_FAILURE() << "texel (" << i % 64 << ", " << i / 64 << "): " << got[i * 4] << " " << got[i * 4 + 1] << " "
                    << got[i * 4 + 2] << " " << got[i * 4 + 3] << " want " << want[0] << " " << want[1] << " "
                    << want[2] << " " << want[3] << " (word " << std::hex << words[i] << ")";
  }
  EXPECT_EQ(wrong, 0);

  // A second draw with the depth unchanged reuses the image; a depth write
  // between draws makes it again.
  pilot_gfx_depth_to_argb();
  pilot_gfx_stage_view_counts(&caches, &shaders, &after);
  // Two calls, one image made.
  EXPECT_EQ(after - before, 1u);
  // The texture leaves stage 2 before it becomes the depth target, and returns to the stage only
  // after it has left the targets.
  pilot_gfx_set_texture(2, 0);
  ASSERT_EQ(pilot_gfx_set_render_target(colour, depth), S_OK);
  clear_rect(2, 0, 0, 64, 32, 0.25f, 0);
  ASSERT_EQ(pilot_gfx_set_render_target(colour, 0), S_OK);
  pilot_gfx_set_texture(2, depth);
  pilot_gfx_set_sampling_format(2, 18);
  pilot_gfx_depth_to_argb();
  pilot_gfx_stage_view_counts(nullptr, nullptr, &after);
  // The depth-only clear made the image stale, so the third call makes the second image.
  EXPECT_EQ(after - before, 2u);
  EXPECT_GE(caches, 1u);
  EXPECT_GE(shaders, 1u);

  // Sampled as its own format, the depth texture reads its own view.
  pilot_gfx_set_texture(2, 0);
  pilot_gfx_set_texture(2, depth);
  pilot_gfx_depth_to_argb();
  ASSERT_NE(stage_view(2, &desc), nullptr);
  EXPECT_NE(desc.Format, DXGI_FORMAT_R32G32B32A32_FLOAT);
}

TEST_F(TargetPasses, MipmappedTexturesWithoutMipFilteringSampleLevelZero) {
  open(64, 32);
  uint32_t chain = 0;
  // Five levels are the full chain of a 16 x 16 texture: 16, 8, 4, 2 and 1.
  ASSERT_EQ(pilot_gfx_create_surface_texture(16, 16, 5, 6, &chain), S_OK);
  keep(chain);
  pilot_gfx_set_texture(1, chain);
  // Points into the live stage states, so the loop changes the mip filter directly, without
  // binding the texture again.
  uint32_t* states = d3d8_texture_stage_states(1);
  struct Case {
    uint32_t mip_filter, levels;
  } cases[] = {{2, 5}, {0, 1}, {1, 5}, {0, 1}};
  for (const Case& c : cases) {
    states[18] = c.mip_filter;
    // Despite its name this call also settles the view of an ordinary mipmapped texture; the loop
    // reads back what it left at stage 1.
    pilot_gfx_depth_to_argb();
    ID3D11ShaderResourceView* v = nullptr;
    rig::ctx()->PSGetShaderResources(1, 1, &v);
    ASSERT_NE(v, nullptr);
    D3D11_SHADER_RESOURCE_VIEW_DESC d{};
    v->GetDesc(&d);
    v->Release();
    EXPECT_EQ(d.Texture2D.MipLevels, c.levels) << "mip filter " << c.mip_filter;
  }
  states[18] = 0;
}

TEST_F(TargetPasses, TheDefaultDepthIsCopiedToAGridOfTheTargetsRasterAndBack) {
  open(64, 32);
  const uint32_t colour = keep([] {
    uint32_t h = 0;
    EXPECT_EQ(pilot_gfx_create_texture(64, 32, 1, 18, 1, &h), S_OK);
    return h;
  }());
  ASSERT_EQ(pilot_gfx_set_render_target(0, 0xFFFFFFFFu), S_OK);
  clear_rect(6, 0, 0, 64, 32, 0.75f, 0x0F);
  // Overlapping rectangles, the last two writing only stencil and only depth, make the two parts
  // change at different edges. A copy that carried just one of them, or took both from different
  // texels, would not match.
  clear_rect(6, 3, 1, 20, 13, 0.125f, 0xF0);
  clear_rect(4, 30, 9, 17, 21, 0.0f, 0x5A);
  clear_rect(2, 41, 3, 11, 25, 0.4f, 0);
  ID3D11Resource* default_depth = d3d11_texture_resource(pilot_gfx_surface_texture(2));
  const std::vector<uint32_t> scene = depth_words(default_depth);

  // A target of guest 32 x 16 drawn at 64 x 32 needs a 128 x 64 grid: each
  // scene texel fills 2 x 2 grid texels.
  rhi_view* view = nullptr;
  // Odd numbers and a depth range other than 0 to 1, so that any viewport the copy passes leave
  // behind differs from this one.
  const D3D11_VIEWPORT title_viewport{3, 5, 17, 19, 0.25f, 0.75f};
  rhi_set_viewport(1, &title_viewport);
  // The target has 64 / 32 = 2 texels per guest texel on each side, and the 64 x 32 scene depth
  // times 2 gives the 128 x 64 checked below.
  ASSERT_EQ(pilot_gfx_depth_grid_copy(backend(colour), 32, 16, &view), S_OK);
  ASSERT_NE(view, pilot_gfx_default_depth_view());
  // The copy passes leave the title's state as it was.
  D3D11_VIEWPORT after{};
  UINT count = 1;
  rig::ctx()->RSGetViewports(&count, &after);
  // The viewport is six floats without padding, so comparing its bytes compares its fields.
  EXPECT_EQ(std::memcmp(&after, &title_viewport, sizeof after), 0);
  ID3D11DepthStencilView* bound_depth = nullptr;
  // Asking for zero colour targets reads back only the depth view.
  rig::ctx()->OMGetRenderTargets(0, nullptr, &bound_depth);
  EXPECT_EQ(bound_depth, static_cast<ID3D11DepthStencilView*>(d3d11_view_native(pilot_gfx_default_depth_view())));
  if (bound_depth) bound_depth->Release();
  uint32_t w = 0, h = 0;
  // The answer 1 says that the grid now holds the current depth; the size is that of the grid.
  EXPECT_EQ(pilot_gfx_depth_grid_owner(&w, &h), 1);
  EXPECT_EQ(w, 128u);
  EXPECT_EQ(h, 64u);
  ID3D11Resource* grid = nullptr;
  // The reference taken here is held to the end of the test, so the grid can still be read after
  // the depth has gone back to the scene.
  d3d11_view_native(view)->GetResource(&grid);
  const std::vector<uint32_t> up = depth_words(grid);
  int wrong = 0;
  // Grid texel (7, 5) must hold the word of scene texel (3, 2), depth and stencil alike.
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 128; ++x)
      if (up[y * 128 + x] != scene[(y / 2) * 64 + x / 2] && wrong++ < 6)
        ADD_FAILURE() << "grid (" << x << ", " << y << "): " << std::hex << up[y * 128 + x] << " want "
                      << scene[(y / 2) * 64 + x / 2];
  EXPECT_EQ(wrong, 0);

  // The same raster again is the grid already made.
  const uint64_t copies = pilot_gfx_depth_grid_copies();
  rhi_view* again = nullptr;
  ASSERT_EQ(pilot_gfx_depth_grid_copy(backend(colour), 32, 16, &again), S_OK);
  // The same view and an unchanged copy count show that the second request did no work.
  EXPECT_EQ(again, view);
  EXPECT_EQ(pilot_gfx_depth_grid_copies(), copies);

  // Drawing into the grid, then asking for the scene's raster, carries the
  // grid's depth back: scene texel p reads grid texel 2p + 1.
  auto* dsv = static_cast<ID3D11DepthStencilView*>(d3d11_view_native(view));
  rig::ctx()->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 0.6f, 0x33);
  // The clear pass below writes to whatever depth is bound, so the grid has to be bound first.
  pilot_native_ctx_OMSetRenderTargets(rig::ctx(), 0, nullptr, dsv);
  const rhi_rect corner{10, 4, 90, 50};
  pilot_gfx_clear_pass(6, 0, 0xC3, &corner, 0.2f);
  // Read before the next request, so that the copy back is compared with what the grid held when
  // it began.
  const std::vector<uint32_t> drawn = depth_words(grid);
  // Guest 64 x 32 on a 64 x 32 target is scale 1, the scene's own raster: the default view comes
  // back and the grid stops being the owner.
  ASSERT_EQ(pilot_gfx_depth_grid_copy(backend(colour), 64, 32, &again), S_OK);
  EXPECT_EQ(again, pilot_gfx_default_depth_view());
  EXPECT_EQ(pilot_gfx_depth_grid_owner(nullptr, nullptr), 0);
  const std::vector<uint32_t> back = depth_words(default_depth);
  wrong = 0;
  // The centre of scene texel p lies at 2 * (p + 0.5) = 2p + 1 in the grid, the start of texel 2p
  // + 1. Scene texel (3, 2) therefore reads grid texel (7, 5).
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 64; ++x)
      if (back[y * 64 + x] != drawn[(2 * y + 1) * 128 + 2 * x + 1] && wrong++ < 6)
        ADD_FAILURE() << "scene (" << x << ", " << y << "): " << std::hex << back[y * 64 + x];
  EXPECT_EQ(wrong, 0);
  grid->Release();
}

TEST_F(TargetPasses, AClearStampsOnlyTheTargetsItWrote) {
  open(64, 32);
  uint32_t colour = 0, depth = 0;
  ASSERT_EQ(pilot_gfx_create_texture(64, 32, 1, 18, 1, &colour), S_OK);
  keep(colour);
  ASSERT_EQ(pilot_gfx_create_depth_texture(64, 32, &depth), S_OK);
  keep(depth);
  ASSERT_EQ(pilot_gfx_set_render_target(colour, depth), S_OK);
  // Binding may itself touch the record, so the depth's stamp is taken after the targets are set.
  const uint64_t depth_write = record(depth)->image->last_write;
  // Colour only: the depth value passed along is not written, so the depth keeps its stamp and has
  // no level marked as holding content. Bit 0 of content_levels stands for level 0.
  clear_rect(1, 0, 0, 64, 32, 0.5f, 0);
  EXPECT_EQ(record(colour)->image->last_write, pilot_gfx_submitted_serial());
  EXPECT_EQ(record(colour)->content_levels & 1, 1u);
  EXPECT_EQ(record(depth)->image->last_write, depth_write);
  EXPECT_EQ(record(depth)->content_levels, 0u);
  const uint64_t colour_write = record(colour)->image->last_write;
  // Stencil alone stamps the depth texture, because both live in one image; the colour target must
  // keep the stamp of its own clear.
  clear_rect(4, 0, 0, 64, 32, 0.5f, 7);
  EXPECT_EQ(record(depth)->image->last_write, pilot_gfx_submitted_serial());
  EXPECT_EQ(record(depth)->content_serial, pilot_gfx_submitted_serial());
  EXPECT_EQ(record(colour)->image->last_write, colour_write);
}

// The title's depth copy pass: the scene as colour target, the plain default
// depth, and these states.
void set_depth_copy_pass(uint32_t texture) {
  // Writes the host's states directly instead of through the forwarding calls.
  uint32_t* rs = d3d8_render_states();
  // Pairs of state number and value. States 57 to 59 carry extra bits above the low byte on
  // purpose: the pass must still be recognised, because only that byte counts there. The cases
  // that change the low byte of 57 and 59 must fail.
  const uint32_t states[][2] = {{27, 1}, {15, 0}, {19, 5}, {20, 6}, {171, 1},    {168, 15},   {9, 2},
                                {8, 3},  {22, 1}, {28, 0}, {40, 0}, {7, 0},      {14, 0},     {52, 1},
                                {56, 8}, {53, 1}, {54, 1}, {55, 3}, {57, 0x100}, {58, 0x1F0}, {59, 0x2F0}};
  for (const auto& s : states) rs[s[0]] = s[1];
  // Stage states are 32-bit words, so the float bias is stored by its bits. Stages 0 and 1 keep
  // it, with mip filter 2; stages 2 and 3 have neither.
  const float bias = -1.2f;
  for (uint32_t stage = 0; stage < 4; ++stage) {
    pilot_gfx_set_texture(stage, texture);
    uint32_t* ts = d3d8_texture_stage_states(stage);
    ts[13] = ts[14] = 3;
    ts[31] = 1;
    ts[16] = ts[17] = 2;
    ts[18] = stage < 2 ? 2 : 0;
    std::memcpy(&ts[19], &bias, 4);
    if (stage >= 2) ts[19] = 0;
    ts[20] = 0;
    ts[21] = 1;
  }
  // Turns render state 159 off, which the pass requires; the tests turn it back on when they are
  // done with the pass.
  pilot_gfx_keep_depth_copy_state(0);
}

TEST_F(TargetPasses, TheDepthCopyPassIsRecognisedOnlyInFull) {
  open(640, 480);
  uint32_t texture = 0, other = 0, target = 0;
  ASSERT_EQ(pilot_gfx_create_surface_texture(640, 480, 1, 18, &texture), S_OK);
  keep(texture);
  ASSERT_EQ(pilot_gfx_create_surface_texture(640, 480, 1, 18, &other), S_OK);
  keep(other);
  ASSERT_EQ(pilot_gfx_create_texture(640, 480, 1, 18, 1, &target), S_OK);
  keep(target);
  ASSERT_EQ(pilot_gfx_set_render_target(0, 0xFFFFFFFFu), S_OK);
  set_depth_copy_pass(texture);
  // The complete pattern must be accepted first, otherwise the refusals below would prove nothing.
  EXPECT_EQ(pilot_gfx_depth_resolve_pattern(), 1);

  struct Case {
    const char* what;
    // A plain function pointer takes no captures, so the two handles come in as arguments.
    void (*change)(uint32_t other, uint32_t target);
  };
  const Case cases[] = {
      {"render state 159 on", [](uint32_t, uint32_t) { pilot_gfx_keep_depth_copy_state(1); }},
      {"z enable on", [](uint32_t, uint32_t) { d3d8_render_states()[7] = 1; }},
      {"stencil reference low byte", [](uint32_t, uint32_t) { d3d8_render_states()[57] = 1; }},
      {"stencil write mask low byte", [](uint32_t, uint32_t) { d3d8_render_states()[59] = 0xF1; }},
      {"another texture at stage 3", [](uint32_t o, uint32_t) { pilot_gfx_set_texture(3, o); }},
      {"no texture at stage 0", [](uint32_t, uint32_t) { pilot_gfx_set_texture(0, 0); }},
      {"stage 1 without its bias", [](uint32_t, uint32_t) { d3d8_texture_stage_states(1)[19] = 0; }},
      {"stage 2 with mip filtering", [](uint32_t, uint32_t) { d3d8_texture_stage_states(2)[18] = 2; }},
      {"stage 0 wrapping", [](uint32_t, uint32_t) { d3d8_texture_stage_states(0)[13] = 1; }},
      {"the blend override", [](uint32_t, uint32_t) { pilot_gfx_set_blend_override(0x1503); }},
      {"a native colour target", [](uint32_t, uint32_t t) { pilot_gfx_set_render_target(t, 0xFFFFFFFFu); }},
      {"no depth", [](uint32_t, uint32_t) { pilot_gfx_set_render_target(0, 0); }},
  };
  for (const Case& c : cases) {
    // Every case starts from the full pattern and breaks one condition, so a result of 0 belongs
    // to that condition alone.
    set_depth_copy_pass(texture);
    c.change(other, target);
    EXPECT_EQ(pilot_gfx_depth_resolve_pattern(), 0) << c.what;
    // set_depth_copy_pass does not set the blend override or the targets, so these two are put
    // back by hand for the next case.
    pilot_gfx_set_blend_override(0);
    pilot_gfx_set_render_target(0, 0xFFFFFFFFu);
  }
  pilot_gfx_keep_depth_copy_state(1);
}

// What the shader translation is asked about a draw's stream-0 vertices,
// and what it answers.
struct StreamQuestion {
  const void* bytes;
  uint32_t length, stride, primitive, count;
};
// Globals, because the check and the shader links are plain function pointers and their lambdas
// cannot capture.
std::vector<StreamQuestion> g_questions;
int g_stream_answer = 0;
// Counts only requests that turn explicit blending on; requests to turn it off are left out.
int g_blend_requests = 0;

TEST_F(TargetPasses, StreamZeroVerticesAreAskedAboutOnlyDuringTheDepthCopyPass) {
  open(640, 480);
  uint32_t texture = 0;
  ASSERT_EQ(pilot_gfx_create_surface_texture(640, 480, 1, 18, &texture), S_OK);
  keep(texture);
  ASSERT_EQ(pilot_gfx_set_render_target(0, 0xFFFFFFFFu), S_OK);
  pilot_gfx_install_user_stream_check([](const void* b, uint32_t l, uint32_t s, uint32_t p, uint32_t c) {
    g_questions.push_back({b, l, s, p, c});
    return g_stream_answer;
  });
  // The links go by position. The sixth is the one that receives the request for explicit
  // blending; the others do nothing here.
  const d3d8_shader_links links{[](const float*) {},
                                [] {},
                                [] { return 0u; },
                                [](uint32_t) {},
                                [](uint32_t, const float(*)[4]) {},
                                [](int on) { g_blend_requests += on ? 1 : 0; },
                                [] { return 0; }};
  d3d8_install_shader_links(&links);
  // Ten 16-byte vertices at stream 0.
  uint32_t buffer = 0;
  ASSERT_EQ(pilot_gfx_create_vertex_buffer(160, &buffer), S_OK);
  std::vector<uint8_t> bytes(160);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
  pilot_gfx_upload_vertex_buffer(buffer, bytes.data(), 160);
  pilot_gfx_bind_vertex_stream(0, buffer, 16);
  uint32_t size = 0;
  // The stored bytes of the buffer; a question about stream 0 must point into this memory, at the
  // draw's first vertex.
  const auto* storage = static_cast<const uint8_t*>(pilot_gfx_vertex_buffer_bytes(buffer, &size));
  ASSERT_EQ(size, 160u);

  struct Case {
    const char* what;
    bool pass;
    uint32_t start, count;
    int answer;
    bool asked;
  };
  // The buffer holds 160 / 16 = 10 vertices. Start 7 with 3 vertices ends exactly at 10 and is
  // asked about; start 8 would need an eleventh, so the check is not called and the answer is 0.
  const Case cases[] = {
      {"inside the buffer", true, 2, 3, 1, true},          {"recognised as not", true, 2, 3, 0, true},
      {"ending at the buffer's end", true, 7, 3, 1, true}, {"one vertex past the end", true, 8, 3, 1, false},
      {"outside the pass", false, 2, 3, 1, false},
  };
  for (const Case& c : cases) {
    set_depth_copy_pass(texture);
    // Turning state 159 back on breaks the pattern, so the same vertices are no longer asked
    // about.
    if (!c.pass) pilot_gfx_keep_depth_copy_state(1);
    g_questions.clear();
    g_stream_answer = c.answer;
    EXPECT_EQ(pilot_gfx_stream0_up_prepare(6, c.start, c.count), c.asked ? c.answer : 0) << c.what;
    ASSERT_EQ(g_questions.size(), c.asked ? 1u : 0u) << c.what;
    if (!c.asked) continue;
    // Start 2 at stride 16 is 32 bytes into the buffer, and 3 vertices are 48 bytes long.
    EXPECT_EQ(g_questions[0].bytes, storage + 16 * c.start) << c.what;
    EXPECT_EQ(g_questions[0].length, 16 * c.count) << c.what;
    EXPECT_EQ(g_questions[0].stride, 16u) << c.what;
    EXPECT_EQ(g_questions[0].primitive, 6u) << c.what;
    EXPECT_EQ(g_questions[0].count, c.count) << c.what;
  }

  // A user-memory draw is asked about once, as it begins; its answer holds
  // for the draw whatever stream 0 holds, and goes when it ends.
  set_depth_copy_pass(texture);
  g_questions.clear();
  g_stream_answer = 1;
  const uint8_t user[48] = {};
  pilot_gfx_up_streams_begin(user, 48, 16, 5, 3);
  ASSERT_EQ(g_questions.size(), 1u);
  EXPECT_EQ(g_questions[0].bytes, user);
  // The check would now say 0, and vertices 9 to 11 run past the ten in stream 0. The result is
  // still 1 and no new question is asked, so the answer came from the start of the user-memory
  // draw.
  g_stream_answer = 0;
  EXPECT_EQ(pilot_gfx_stream0_up_prepare(5, 9, 3), 1);
  EXPECT_EQ(g_questions.size(), 1u);
  pilot_gfx_up_streams_end();
  // With the held answer gone, stream 0 is asked about again and the check's current 0 comes
  // through.
  EXPECT_EQ(pilot_gfx_stream0_up_prepare(5, 2, 3), 0);

  // A recognised draw asks the pixel stage for explicit blending.
  g_stream_answer = 1;
  g_blend_requests = 0;
  ASSERT_EQ(pilot_gfx_draw(5, 0, 3), S_OK);
  EXPECT_EQ(g_blend_requests, 1);
  g_stream_answer = 0;
  g_blend_requests = 0;
  ASSERT_EQ(pilot_gfx_draw(5, 0, 3), S_OK);
  EXPECT_EQ(g_blend_requests, 0);

  // The check is global and would go on recording in later tests. The buffer leaves stream 0
  // before it is destroyed; it is not a texture, so TearDown does not cover it.
  pilot_gfx_install_user_stream_check(nullptr);
  pilot_gfx_bind_vertex_stream(0, 0, 0);
  pilot_gfx_destroy_vertex_buffer(buffer);
}

TEST_F(TargetPasses, SampledTargetsThatCannotBeDrawnStop) {
  open(64, 32);
  uint32_t colour = 0, depth = 0;
  ASSERT_EQ(pilot_gfx_create_texture(64, 32, 1, 18, 1, &colour), S_OK);
  keep(colour);
  ASSERT_EQ(pilot_gfx_create_depth_texture(64, 32, &depth), S_OK);
  keep(depth);
  ASSERT_EQ(pilot_gfx_set_render_target(colour, depth), S_OK);
  pilot_gfx_set_texture(1, colour);
  // The result has one bit per stage: the colour target sampled at stage 1 sets bit 1, value 2.
  EXPECT_EQ(pilot_gfx_check_target_feedback(), 0x2u);
  pilot_gfx_set_texture(1, 0);
  pilot_gfx_set_texture(3, depth);
  // A depth texture that is both sampled and bound as depth ends the program. The death test runs
  // in a child, so this process goes on with its state unchanged.
  EXPECT_DEATH(pilot_gfx_check_target_feedback(), "depth-output feedback is unqualified");
  pilot_gfx_set_texture(3, 0);

  // A two-level texture drawn into at level 0 while it is sampled.
  d3d8_texture* chain = nullptr;
  ASSERT_EQ(d3d8_create_texture(64, 32, 2, 1, 18, &chain), S_OK);
  // The view covers level 0 alone, while the texture bound at stage 0 below has two levels.
  const rhi_view_description level0{chain->dxgi, RHI_DIM_2D, 0, 1, 0, 1};
  rhi_view* view = rhi_create_view(d3d8_texture_backend(chain), RHI_VIEW_RENDER_TARGET, &level0);
  ASSERT_NE(view, nullptr);
  auto* rtv = static_cast<ID3D11RenderTargetView*>(d3d11_view_native(view));
  pilot_native_ctx_OMSetRenderTargets(rig::ctx(), 1, &rtv, nullptr);
  dev_SetTexture(pilot_gfx_host_device(), 0, chain);
  EXPECT_DEATH(pilot_gfx_check_target_feedback(), "feedback requires a single-level linear ARGB8 texture");
  // The texture leaves the stage and the view leaves the targets before either is released.
  dev_SetTexture(pilot_gfx_host_device(), 0, nullptr);
  ASSERT_EQ(pilot_gfx_set_render_target(colour, depth), S_OK);
  rhi_release_view(view);
  d3d8_tex_Release(chain);
}

// Under an enhanced plan the scene is drawn at 1440 x 1080 for a 64 x 48
// guest: a depth of another scale is refused while depth or stencil is on.
TEST_F(TargetPasses, EnhancedTargetsAndDepthsMustShareARasterGrid) {
  // With render planes every target keeps the guest's scale (the planes are
  // drawn at the plan's): this runs as its own test with planes off.
  if (pilot_native_planes_on()) GTEST_SKIP() << "render planes keep one raster grid";
  // A plan is refused once a device exists, so it has to be set before open(). A height of 1080 at
  // 4:3 gives the width of 1440.
  const pilot_visual_mod_plan enhanced{1, 1080, 1, 0, 1, 0, 0, 4, 3};
  ASSERT_EQ(pilot_gfx_set_visual_options(&enhanced), 1);
  open(64, 48);
  ASSERT_EQ(d3d8_scene_width(), 1440u);
  uint32_t depth = 0;
  // This depth has as many texels as the scene, but it is a 1440 x 1080 guest texture at scale 1,
  // while the scene stands for 64 x 48 at scale 22.5. Equal sizes alone must not make the two
  // grids compatible.
  ASSERT_EQ(pilot_gfx_create_native_texture(1440, 1080, 1, 46, 2, nullptr, &depth), S_OK);
  keep(depth);
  uint32_t* rs = d3d8_render_states();
  // z goes to render state 7 and stencil to render state 52; either of them alone is enough to
  // make the foreign depth count.
  struct Case {
    uint32_t depth, z, stencil;
    bool accepted;
  } cases[] = {
      {0xFFFFFFFFu, 1, 1, true},  // the default depth follows the scene
      {depth, 0, 0, true},        // another grid, but nothing reads or writes it
      {depth, 1, 0, false},
      {depth, 0, 1, false},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(pilot_gfx_set_render_target(0, c.depth), S_OK);
    rs[7] = c.z;
    rs[52] = c.stencil;
    if (c.accepted) {
      EXPECT_EQ(pilot_gfx_check_target_feedback(), 0u) << c.depth << " z " << c.z << " stencil " << c.stencil;
    } else {
      EXPECT_DEATH(pilot_gfx_check_target_feedback(), "enhanced target and depth use incompatible raster grids")
          << c.depth << " z " << c.z << " stencil " << c.stencil;
    }
  }
  rs[7] = rs[52] = 0;
  pilot_gfx_set_render_target(0, 0xFFFFFFFFu);
  pilot_gfx_destroy_texture(depth);
  // The texture is already destroyed and the device closes next, so no handle may stay behind for
  // TearDown.
  made.clear();
  pilot_gfx_close_device();
  // The plan outlives the device. It can only be replaced once the device is closed, so it is put
  // back here for the tests that follow.
  const pilot_visual_mod_plan identity{1, 0, 1, 0, 1, 0, 0, 4, 3};
  ASSERT_EQ(pilot_gfx_set_visual_options(&identity), 1);
}

}  // namespace

namespace {

// Four-sample supersampling draws the scene at twice each side; a depth
// texture that follows the guest raster, bound with it, is rebuilt at the
// scene's raster with its contents scaled (each guest texel a 2 x 2 block).
TEST_F(TargetPasses, FourSampleSupersamplingDrawsTheSceneAtTwiceEachSide) {
  params p;
  plain(p, 40, 24);
  // Replaces the ordinary value that plain() put into word 4, and so turns on four-sample
  // supersampling.
  p[4] = 0x2222;
  ASSERT_EQ(pilot_gfx_create_device(p), S_OK);
  EXPECT_EQ(d3d8_scene_width(), 80u);
  EXPECT_EQ(d3d8_scene_height(), 48u);
  rhi_texture_description z{};
  rhi_texture_desc(pilot_gfx_surface_texture(2), &z);
  EXPECT_EQ(z.width, 80u);
  EXPECT_EQ(z.height, 48u);
  // The logical size stays that of the guest, although the surfaces are twice as wide and high.
  uint32_t logical[2] = {};
  pilot_gfx_logical_scene_size(logical);
  EXPECT_EQ(logical[0], 40u);
  EXPECT_EQ(logical[1], 24u);

  // The guest's viewport covers the same part of the doubled scene.
  const uint32_t guest[6] = {4, 2, 30, 20, 0, 0x3F800000u};
  ASSERT_EQ(pilot_gfx_set_viewport(guest), S_OK);
  D3D11_VIEWPORT v{};
  UINT count = 1;
  rig::ctx()->RSGetViewports(&count, &v);
  EXPECT_EQ(v.TopLeftX, 8.0f);
  EXPECT_EQ(v.TopLeftY, 4.0f);
  EXPECT_EQ(v.Width, 60.0f);
  EXPECT_EQ(v.Height, 40.0f);
  // Reading back gives the guest's own numbers, not the doubled ones.
  uint32_t back[6] = {};
  ASSERT_EQ(pilot_gfx_get_viewport(back), S_OK);
  EXPECT_EQ(std::memcmp(back, guest, sizeof guest), 0);

  // A guest-raster depth of 40 x 24 with content meets the 80 x 48 scene.
  uint32_t depth = 0;
  ASSERT_EQ(pilot_gfx_create_depth_texture(40, 24, &depth), S_OK);
  keep(depth);
  // Rows start at multiples of 64 bytes: 40 texels are 160 bytes, and (160 + 63) & ~63 is 192.
  const uint32_t pitch = (40 * 4 + 63) & ~63u;
  std::vector<uint8_t> image(size_t(pitch) * 24, 0);
  // A fixed seed gives the same contents in every run, and neighbouring words differ, so a
  // misplaced texel is noticed. The seed must not be 0, since the shifts and xors below would then
  // produce only zeros.
  uint32_t s = 0x1234567u;
  for (uint32_t y = 0; y < 24; ++y)
    for (uint32_t x = 0; x < 40; ++x) {
      s ^= s << 13, s ^= s >> 17, s ^= s << 5;
      std::memcpy(&image[size_t(y) * pitch + x * 4], &s, 4);
    }
  pilot_gfx_upload_texture(depth, 0, image.data(), uint32_t(image.size()));
  // The rebuild replaces the texture's resource, and the alias must move to the new one with it;
  // the check after the call compares the two.
  uint32_t alias = 0;  // an ARGB8 texture over the same image
  ASSERT_EQ(pilot_gfx_retain_image(2, depth, 18, &alias), S_OK);
  // The capture spans only this bind, so the expected line must come from it.
  testing::internal::CaptureStderr();
  ASSERT_EQ(pilot_gfx_set_render_target(0, depth), S_OK);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[DEPTH RASTER TRANSITION] handle=" +
                      [&] {
                        char b[16];
                        std::snprintf(b, sizeof b, "%08x", depth);
                        return std::string(b);
                      }() +
                      " guest=40x24 old=40x24 new=80x48 preserved=1"),
            std::string::npos)
      << said;
  rhi_texture_description n{};
  rhi_texture_desc(backend(depth), &n);
  EXPECT_EQ(n.width, 80u);
  EXPECT_EQ(n.height, 48u);
  EXPECT_EQ(d3d11_texture_resource(backend(alias)), d3d11_texture_resource(backend(depth)));
  pilot_gfx_destroy_texture(alias);
  const std::vector<uint32_t> words = depth_words(d3d11_texture_resource(backend(depth)));
  int wrong = 0;
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < 80; ++x) {
      // Scene texel (x, y) comes from guest texel (x / 2, y / 2). The stored order differs from
      // the guest's: guest word 0xAABBCCDD is stored as 0xDDAABBCC.
      uint32_t g;
      std::memcpy(&g, &image[size_t(y / 2) * pitch + (x / 2) * 4], 4);
      const uint32_t want = g >> 8 | g << 24;  // guest depth in bits 8-31, stencil 0-7
      if (words[y * 80 + x] != want && wrong++ < 6)
        ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << words[y * 80 + x] << " want " << want;
    }
  EXPECT_EQ(wrong, 0);
  // Bound again, it is already at the scene's raster.
  testing::internal::CaptureStderr();
  ASSERT_EQ(pilot_gfx_set_render_target(0, depth), S_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("TRANSITION"), std::string::npos);
  ASSERT_EQ(pilot_gfx_set_render_target(0, 0xFFFFFFFFu), S_OK);
  // The capture raster reads the resolved surface at the guest's size.
  std::vector<uint8_t> raster(40 * 24 * 4);
  EXPECT_EQ(pilot_gfx_capture_raster(raster.data(), raster.size()), S_OK);
  pilot_gfx_destroy_texture(depth);
  // Depth is destroyed already, and once the device is closed TearDown returns at its first line.
  made.clear();
  pilot_gfx_close_device();
}

}  // namespace
