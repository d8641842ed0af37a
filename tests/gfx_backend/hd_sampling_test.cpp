// HD replacements end to end on a device under the private Xvfb server: a
// generated catalog with one candidate (digests from sha256sum), a native
// texture uploaded with the candidate's bytes is drawn with the artwork's
// texels, an unmatched texture with its own, and a matched texture that is
// uploaded again with other bytes goes back to its own; a linear ARGB8 atlas
// holding a candidate once is drawn with the artwork over the candidate's
// rectangle, one holding it twice with its own texels.
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hd_fixture.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/draw_submission.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/hd_replacements.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/renderer_table.h"
#include "rig.h"
#include "../support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using hd_fixture::hex;
using hd_fixture::put32;
using hd_fixture::sha256;

void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_TRUE(f);
  ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  std::fclose(f);
}

const char kShaders[] = R"(
struct vin { float4 position : POSITION; float2 uv : TEXCOORD0; };
struct vout { float4 position : SV_Position; float2 uv : TEXCOORD0; };
Texture2D image : register(t0);
SamplerState nearest : register(s0);
vout vs(vin i) { vout o; o.position = i.position; o.uv = i.uv; return o; }
float4 ps(vout i) : SV_Target0 { return image.Sample(nearest, i.uv); }
)";

constexpr uint32_t kSize = 32;
// A linear R5G6B5 texture: 32 texels of 2 bytes make a 64-byte row, the
// source pitch as it is.
constexpr uint32_t kNativeFormat = 17, kWidth = 32, kHeight = 4, kBytes = kWidth * kHeight * 2;

TEST(HdSampling, AMatchedTextureIsDrawnWithItsArtwork) {
  const plov_support::temp_folder folder("hd_sampling");
  const fs::path dir = folder.path();
  pilot_gfx_hd_reset_for_test(PILOT_GFX_HD_GPU_BUDGET);

  // The candidate: native texels of noise, artwork of twice the size in one colour.
  std::vector<uint8_t> native(kBytes);
  uint32_t s = 99;
  for (auto& b : native) s = s * 1103515245u + 12345u, b = uint8_t(s >> 24);
  const uint8_t art_colour[4] = {0x20, 0x80, 0xE0, 0xFF};
  std::vector<uint8_t> art(size_t(2 * kWidth) * 2 * kHeight * 4);
  for (size_t i = 0; i < art.size(); ++i) art[i] = art_colour[i % 4];
  // The atlas candidate: an 8 x 8 linear ARGB8 patch of noise whose artwork
  // is 16 x 16 in another colour.
  std::vector<uint8_t> patch(8 * 8 * 4);
  for (auto& b : patch) s = s * 1103515245u + 12345u, b = uint8_t(s >> 24);
  const uint8_t patch_colour[4] = {0xC0, 0x40, 0x10, 0xFF};
  std::vector<uint8_t> patch_art(16 * 16 * 4);
  for (size_t i = 0; i < patch_art.size(); ++i) patch_art[i] = patch_colour[i % 4];
  std::vector<uint8_t> catalog = {'P', 'L', 'O', 'V', 'H', 'D', '1', 0};
  put32(catalog, 2);
  const auto add = [&](uint32_t format, uint32_t w, uint32_t h, const std::vector<uint8_t>& texels,
                       const std::vector<uint8_t>& artwork) {
    for (uint32_t v : {format, w, h, uint32_t(texels.size()), 2 * w, 2 * h, uint32_t(artwork.size())})
      put32(catalog, v);
    catalog.insert(catalog.end(), texels.begin(), texels.begin() + 16);
    const std::vector<uint8_t> native_digest = sha256(texels), art_digest = sha256(artwork);
    catalog.insert(catalog.end(), native_digest.begin(), native_digest.end());
    catalog.insert(catalog.end(), art_digest.begin(), art_digest.end());
    write_file(dir / (hex(art_digest) + ".rgba"), artwork);
    write_file(dir / (hex(native_digest) + ".native"), texels);
  };
  add(kNativeFormat, kWidth, kHeight, native, art);
  add(18, 8, 8, patch, patch_art);
  write_file(dir / "catalog.bin", catalog);
  setenv("PLOV_PILOT_TEXTURE_REPLACEMENTS", (dir / "catalog.bin").c_str(), 1);

  const d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
  d3d8_install_shader_hooks(&hooks);
  const std::array<uint32_t, 17> p{kSize, kSize, 0x12, 1, 0x11, 1, 0, 0, 1, 0x2A, 0, 60, 1};
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);

  // Another texture of the same shape whose texels are pure red.
  std::vector<uint8_t> red(kBytes);
  for (size_t i = 0; i < red.size(); i += 2) red[i] = 0x00, red[i + 1] = 0xF8;
  uint32_t matched = 0, unmatched = 0;
  ASSERT_EQ(pilot_gfx_create_texture(kWidth, kHeight, 1, kNativeFormat, 0, &matched), S_OK);
  ASSERT_EQ(pilot_gfx_create_texture(kWidth, kHeight, 1, kNativeFormat, 0, &unmatched), S_OK);
  testing::internal::CaptureStderr();
  pilot_gfx_upload_texture(matched, 0, native.data(), kBytes);
  pilot_gfx_upload_texture(unmatched, 0, red.data(), kBytes);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[HD TEXTURES] candidates=2"), std::string::npos) << said;
  EXPECT_NE(said.find("[HD TEXTURE MATCH] handle=" + std::to_string(matched) + " native=32x4 artwork=64x8"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("handle=" + std::to_string(unmatched)), std::string::npos) << said;
  // A render target holding the candidate's bytes is never replaced.
  uint32_t target_texture = 0;
  ASSERT_EQ(pilot_gfx_create_texture(kWidth, kHeight, 1, kNativeFormat, 1, &target_texture), S_OK);
  testing::internal::CaptureStderr();
  pilot_gfx_upload_texture(target_texture, 0, native.data(), kBytes);
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("[HD TEXTURE MATCH]"), std::string::npos);
  EXPECT_EQ(pilot_gfx_native_texture_live(target_texture)->hd_candidate, 0u);
  pilot_gfx_destroy_texture(target_texture);

  // A textured square over the whole target.
  char errors[1024] = {};
  const rhi_shader_source vsrc{kShaders, sizeof kShaders - 1, "hd-sampling", nullptr, "vs", "vs_4_0", 0};
  const rhi_shader_source psrc{kShaders, sizeof kShaders - 1, "hd-sampling", nullptr, "ps", "ps_4_0", 0};
  rhi_shader* vs = rhi_create_shader(0, &vsrc, errors, sizeof errors);
  rhi_shader* ps = rhi_create_shader(1, &psrc, errors, sizeof errors);
  ASSERT_TRUE(vs && ps) << errors;
  rig::textured_square square(vs);
  rhi_texture* target = rig::texture(kSize, kSize, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_view* target_view = rhi_create_view(target, RHI_VIEW_RENDER_TARGET, nullptr);
  ASSERT_TRUE(square.made() && target_view);

  // Every pixel of a draw sampling the stage's texture, as RGBA bytes.
  const auto draw = [&](uint32_t handle) {
    pilot_gfx_set_texture(0, handle);
    rhi_set_render_target(target_view, nullptr);
    const D3D11_VIEWPORT v{0, 0, float(kSize), float(kSize), 0, 1};
    rhi_set_viewport(1, &v);
    rhi_set_shader(0, vs);
    rhi_set_shader(1, ps);
    square.bind();
    EXPECT_EQ(pilot_gfx_draw(5, 0, 6), S_OK);
    std::vector<uint8_t> out(kSize * kSize * 4);
    EXPECT_EQ(rhi_read_texture(target, 0, out.data(), kSize * 4), 0);
    return out;
  };
  const auto all = [](const std::vector<uint8_t>& pixels, const uint8_t rgba[4]) {
    for (size_t i = 0; i < pixels.size(); ++i)
      if (pixels[i] != rgba[i % 4]) return false;
    return true;
  };
  const uint8_t pure_red[4] = {0xFF, 0, 0, 0xFF};
  EXPECT_TRUE(all(draw(matched), art_colour));
  EXPECT_TRUE(all(draw(unmatched), pure_red));
  EXPECT_TRUE(all(draw(matched), art_colour));
  // New bytes in the matched texture: it is no longer the candidate's, and
  // the same stage samples its own texels again.
  pilot_gfx_upload_texture(matched, 0, red.data(), kBytes);
  EXPECT_TRUE(all(draw(matched), pure_red));

  // Atlases of 32 x 32 noise (64-byte aligned rows as they are), holding the
  // patch once or twice.
  struct AtlasCase {
    const char* name;
    std::vector<std::array<uint32_t, 2>> places;
    bool replaced;
  };
  const AtlasCase atlases[] = {{"once", {{8, 16}}, true}, {"twice", {{8, 16}, {20, 0}}, false}};
  for (const AtlasCase& c : atlases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> texels(32 * 32 * 4);
    for (auto& b : texels) s = s * 1103515245u + 12345u, b = uint8_t(s >> 24);
    for (const auto& at : c.places)
      for (uint32_t y = 0; y < 8; ++y) std::memcpy(&texels[((at[1] + y) * 32 + at[0]) * 4], &patch[y * 32], 32);
    uint32_t atlas = 0;
    ASSERT_EQ(pilot_gfx_create_texture(32, 32, 1, 18, 0, &atlas), S_OK);
    testing::internal::CaptureStderr();
    pilot_gfx_upload_texture(atlas, 0, texels.data(), uint32_t(texels.size()));
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(line.find("[HD ATLAS] handle=" + std::to_string(atlas) + " native=32x32 detail=2x patches=1") !=
                  std::string::npos,
              c.replaced)
        << line;
    EXPECT_EQ(pilot_gfx_hd_atlas_bytes(), c.replaced ? 64u * 64 * 8 : 0u);
    // Drawn at the native size: the artwork's colour over the patch's
    // rectangle, the native texels (B, G, R, A in memory) elsewhere.
    const std::vector<uint8_t> got = draw(atlas);
    int wrong = 0;
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x) {
        const uint8_t* n = &texels[(y * 32 + x) * 4];
        const bool inside = c.replaced && x >= 8 && x < 16 && y >= 16 && y < 24;
        const uint8_t want[4] = {inside ? patch_colour[0] : n[2], inside ? patch_colour[1] : n[1],
                                 inside ? patch_colour[2] : n[0], inside ? patch_colour[3] : n[3]};
        if (std::memcmp(&got[(y * 32 + x) * 4], want, 4) != 0 && wrong++ < 8)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
      }
    EXPECT_EQ(wrong, 0);
    pilot_gfx_set_texture(0, 0);
    pilot_gfx_destroy_texture(atlas);
    EXPECT_EQ(pilot_gfx_hd_atlas_bytes(), 0u);
  }

  pilot_gfx_set_texture(0, 0);
  rhi_set_render_target(nullptr, nullptr);
  rhi_release_view(target_view);
  rhi_release_texture(target);
  square.release();
  rhi_release_shader(vs);
  rhi_release_shader(ps);
  pilot_gfx_destroy_texture(matched);
  pilot_gfx_destroy_texture(unmatched);
  pilot_gfx_close_device();
  EXPECT_EQ(pilot_gfx_hd_gpu_bytes(), 0u);  // the artwork went with the device
  pilot_gfx_hd_reset_for_test(PILOT_GFX_HD_GPU_BUDGET);
  unsetenv("PLOV_PILOT_TEXTURE_REPLACEMENTS");
}

}  // namespace
