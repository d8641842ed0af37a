// Native textures on lavapipe: levels uploaded from swizzled, block
// compressed, YUV and palette formats read back from the GPU equal to the
// texels the Python reference converts on the CPU; upload sizes and the
// unchanged-upload skip; depth rotation both ways; download, luma samples
// and the image records that retained textures share.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/texture_formats.h"
#include "rig.h"
#include "texel_reference.h"
#include "../support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) std::snprintf(b, sizeof b, "%02x", p[i]), s += b;
  return s;
}

using key = std::tuple<uint32_t, uint32_t, uint32_t>;
std::map<key, std::string> reference() {
  static const std::map<key, std::string> cases = [] {
    std::map<key, std::string> out;
    FILE* f = popen("python3 " PLOV_SOURCE_DIR "/tests/gfx_backend/texel_reference.py", "r");
    if (!f) return out;
    std::string text;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    pclose(f);
    std::istringstream lines(text);
    uint32_t code, w, h;
    std::string bytes;
    while (lines >> code >> w >> h >> bytes) out[{code, w, h}] = bytes;
    return out;
  }();
  return cases;
}

uint32_t source_pitch(uint32_t code, uint32_t w) {
  const uint32_t row = d3d8_format_row_bytes(code, w);
  const bool linear = code == 17 || code == 18 || code == 30 || code == 36 || code == 37 || code == 46;
  return linear ? (row + 63) & ~63u : row;
}

class NativeTextures : public testing::Test {
 protected:
  // Native textures are made over the host device's texture objects: one
  // host device (with its off-screen chain) serves the whole program.
  void SetUp() override {
    static const bool created = [] {
      rig::use_lavapipe();
      const d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
      d3d8_install_shader_hooks(&hooks);
      d3d8_presentation_parameters params{64, 64, 21, 1, 0, 1, nullptr, 1};
      d3d8_device_object* device = nullptr;
      return d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &params, &device) == S_OK;
    }();
    ASSERT_TRUE(created);
    ASSERT_EQ(rhi_ready(), 1);
  }
  void TearDown() override {
    for (uint32_t h : made) pilot_gfx_destroy_texture(h);
  }
  uint32_t make(uint32_t w, uint32_t h, uint32_t format, uint32_t levels = 1) {
    uint32_t handle = 0;
    if (format == kPalette) {
      handle = make_palette(w, h, levels);
    } else {
      EXPECT_EQ(pilot_gfx_create_surface_texture(w, h, levels, format, &handle), S_OK);
    }
    made.push_back(handle);
    return handle;
  }
  // Native creation does not carry palette-index textures, yet their uploads
  // convert: the record is filled over a host texture object directly.
  static constexpr uint32_t kPalette = 11;
  static uint32_t make_palette(uint32_t w, uint32_t h, uint32_t levels) {
    d3d8_texture* object = nullptr;
    EXPECT_EQ(d3d8_create_texture(w, h, levels, 0, kPalette, &object), S_OK);
    uint32_t handle = 0;
    pilot_gfx_native_texture* r = pilot_gfx_native_texture_new(&handle);
    EXPECT_NE(r, nullptr);
    if (!r) return 0;
    r->object = object;
    r->format = kPalette;
    return handle;
  }
  // The guest level as the layer hands it: the reference's bytes at the source pitch.
  static std::vector<uint8_t> guest_level(uint32_t code, uint32_t w, uint32_t h) {
    const bool block = d3d8_format_is_block_compressed(code);
    const uint32_t rows = block ? (h + 3) >> 2 : h;
    const uint32_t row = d3d8_format_row_bytes(code, w), pitch = source_pitch(code, w);
    const std::vector<uint8_t> tight = guest_bytes(code, w, h, size_t(row) * rows);
    std::vector<uint8_t> out(size_t(pitch) * rows, 0xEE);
    for (uint32_t y = 0; y < rows; ++y) std::memcpy(&out[size_t(y) * pitch], &tight[size_t(y) * row], row);
    return out;
  }
  std::vector<uint32_t> made;
};

TEST_F(NativeTextures, UploadedLevelsReadBackAsTheCpuConvertsThem) {
  const std::map<key, std::string> expected = reference();
  ASSERT_FALSE(expected.empty());
  struct Case {
    const char* name;
    uint32_t code;
    bool guest_layout;  // the GPU keeps the guest's texel layout (read back through the backend too)
  };
  const Case cases[] = {
      {"swizzled A8R8G8B8", 6, true}, {"swizzled X1R5G5B5", 3, false}, {"DXT1", 12, true}, {"YUY2", 36, true},
      {"P8 palette", 11, false},      {"linear A8R8G8B8", 18, true}};
  const uint32_t sizes[][2] = {{8, 4}, {4, 8}, {16, 2}, {32, 32}};
  for (const Case& c : cases)
    for (const auto& size : sizes) {
      const uint32_t w = size[0], h = size[1];
      const auto want = expected.find({c.code, w, h});
      ASSERT_NE(want, expected.end()) << c.name << " " << w << "x" << h;
      const uint32_t handle = make(w, h, c.code);
      const std::vector<uint8_t> guest = guest_level(c.code, w, h);
      pilot_gfx_upload_texture(handle, 0, guest.data(), uint32_t(guest.size()));
      // The GPU image, rows as the reference lays them out.
      const size_t bytes = want->second.size() / 2;
      const uint32_t rows = d3d8_format_is_block_compressed(c.code) ? (h + 3) >> 2 : h;
      std::vector<uint8_t> gpu(bytes);
      rhi_texture* texture = d3d8_texture_backend(pilot_gfx_native_texture_live(handle)->object);
      ASSERT_EQ(rhi_read_texture(texture, 0, gpu.data(), uint32_t(bytes / rows)), 0);
      std::string converted = want->second;
      if (c.code == 3)  // X1R5G5B5 is kept as opaque A1R5G5B5: bit 15 of every texel set
        for (size_t i = 2; i < converted.size(); i += 4) {
          const int high = std::stoi(converted.substr(i, 2), nullptr, 16) | 0x80;
          char b[3];
          std::snprintf(b, sizeof b, "%02x", high);
          converted.replace(i, 2, b);
        }
      EXPECT_EQ(hex(gpu.data(), gpu.size()), converted) << c.name << " " << w << "x" << h;
      if (c.guest_layout) {
        std::vector<uint8_t> back(bytes);
        ASSERT_EQ(pilot_gfx_read_texture(handle, 0, back.data(), uint32_t(bytes)), S_OK);
        EXPECT_EQ(back, gpu) << c.name;
      }
    }
}

TEST_F(NativeTextures, UploadSizesFollowTheLevel) {
  // A linear A8R8G8B8 level 100 texels wide: 10 rows of 448 bytes.
  const uint32_t linear = make(100, 10, 18);
  std::vector<uint8_t> rows(448 * 10, 0x11);
  pilot_gfx_upload_texture(linear, 0, rows.data(), 4480);
  EXPECT_DEATH(pilot_gfx_upload_texture(linear, 0, rows.data(), 4000),
               "texture upload size does not match subresource");
  EXPECT_DEATH(pilot_gfx_upload_texture(linear, 1, rows.data(), 4480), "invalid texture upload level/data");
  EXPECT_DEATH(pilot_gfx_upload_texture(linear + 100, 0, rows.data(), 4480), "unowned native texture");
  // V8U8: 2,048 source bytes for 32 x 32, four host bytes per texel.
  const uint32_t bump = make(32, 32, 40);
  std::vector<uint8_t> v8u8(2048);
  for (size_t i = 0; i < v8u8.size(); ++i) v8u8[i] = uint8_t(i * 3);
  pilot_gfx_upload_texture(bump, 0, v8u8.data(), 2048);
  const uint8_t* copy = pilot_gfx_native_texture_live(bump)->object->storage;
  for (uint32_t x = 0; x < 1024; x += 97) {
    EXPECT_EQ(copy[4 * x], v8u8[2 * x]);
    EXPECT_EQ(copy[4 * x + 1], v8u8[2 * x + 1]);
    EXPECT_EQ(copy[4 * x + 2], v8u8[2 * x]);
    EXPECT_EQ(copy[4 * x + 3], v8u8[2 * x + 1]);
  }
}

TEST_F(NativeTextures, AnUnchangedUploadDoesNoGpuWork) {
  const uint32_t handle = make(16, 16, 3);
  std::vector<uint8_t> texels(16 * 16 * 2);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(i);
  pilot_gfx_upload_sampled_texture(handle, 0, texels.data(), uint32_t(texels.size()), 1);
  const uint64_t serial = pilot_gfx_native_texture_live(handle)->image->last_write;
  EXPECT_EQ(serial, pilot_gfx_submitted_serial());
  // X1R5G5B5 texels that differ only in bit 15 count as unchanged.
  for (size_t i = 1; i < texels.size(); i += 2) texels[i] ^= 0x80;
  pilot_gfx_upload_sampled_texture(handle, 0, texels.data(), uint32_t(texels.size()), 1);
  EXPECT_EQ(pilot_gfx_native_texture_live(handle)->image->last_write, serial);
  // Without force a level that holds content is kept.
  texels[0] ^= 1;
  pilot_gfx_upload_sampled_texture(handle, 0, texels.data(), uint32_t(texels.size()), 0);
  EXPECT_EQ(pilot_gfx_native_texture_live(handle)->image->last_write, serial);
  pilot_gfx_upload_sampled_texture(handle, 0, texels.data(), uint32_t(texels.size()), 1);
  EXPECT_GT(pilot_gfx_native_texture_live(handle)->image->last_write, serial);
  uint64_t identity = 0;
  EXPECT_EQ(pilot_gfx_texture_version(handle, &identity), pilot_gfx_submitted_serial());
  EXPECT_NE(identity, 0u);
}

TEST_F(NativeTextures, DepthRotatesIntoTheHostLayoutAndBack) {
  uint32_t handle = 0;
  ASSERT_EQ(pilot_gfx_create_depth_texture(16, 4, &handle), S_OK);
  made.push_back(handle);
  // Guest D24S8: depth in bits 8-31, stencil in bits 0-7; 64-byte rows.
  std::vector<uint8_t> guest(64 * 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      const uint32_t v = (0x123456u + x * 0x1111u + y * 0x10000u) << 8 | (x + 16 * y);
      std::memcpy(&guest[y * 64 + x * 4], &v, 4);
    }
  pilot_gfx_upload_texture(handle, 0, guest.data(), uint32_t(guest.size()));
  // The GPU holds depth in bits 0-23 and stencil in 24-31.
  std::vector<uint32_t> gpu(16 * 4);
  ASSERT_EQ(rhi_read_texture(d3d8_texture_backend(pilot_gfx_native_texture_live(handle)->object), 0, gpu.data(), 64),
            0);
  uint32_t first;
  std::memcpy(&first, guest.data(), 4);
  EXPECT_EQ(gpu[0], first >> 8 | first << 24);
  std::vector<uint8_t> back(16 * 4 * 4);
  ASSERT_EQ(pilot_gfx_read_texture(handle, 0, back.data(), uint32_t(back.size())), S_OK);
  for (uint32_t y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(&back[y * 64], &guest[y * 64], 64), 0) << y;
}

TEST_F(NativeTextures, DownloadReadsTheGpuOnlyWhenItIsNewer) {
  // 10 texels: 40 bytes of each 64-byte row are the texture's.
  const uint32_t handle = make(10, 2, 18);
  std::vector<uint8_t> guest(64 * 2, 0x5A);
  // Never rendered: the guest storage is uploaded instead and stays.
  pilot_gfx_download_texture(handle, guest.data(), uint32_t(guest.size()));
  EXPECT_EQ(guest, std::vector<uint8_t>(128, 0x5A));
  EXPECT_EQ(pilot_gfx_native_texture_live(handle)->content_levels, 1u);
  // The GPU writes the texture (a clear standing in for a render).
  rhi_texture* texture = d3d8_texture_backend(pilot_gfx_native_texture_live(handle)->object);
  rhi_texture_description d{};
  rhi_texture_desc(texture, &d);
  const float colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  rhi_texture* target = rig::texture(10, 2, d.format, D3D11_BIND_RENDER_TARGET);
  rhi_view* view = rhi_create_view(target, RHI_VIEW_RENDER_TARGET, nullptr);
  rhi_clear_render_target(view, colour);
  rig::ctx()->CopyResource(d3d11_texture_resource(texture), d3d11_texture_resource(target));
  rhi_release_view(view);
  rhi_release_texture(target);
  pilot_gfx_mark_texture_rendered(handle, pilot_gfx_next_serial());
  pilot_gfx_download_texture(handle, guest.data(), uint32_t(guest.size()));
  // Red as the guest stores A8R8G8B8: bytes B, G, R, A; the pitch padding is untouched.
  for (uint32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(hex(&guest[y * 64], 8), "0000ffff0000ffff");
    EXPECT_EQ(hex(&guest[y * 64 + 36], 4), "0000ffff");
    EXPECT_EQ(guest[y * 64 + 40], 0x5A);
    EXPECT_EQ(guest[y * 64 + 63], 0x5A);
  }
  EXPECT_EQ(pilot_gfx_native_texture_live(handle)->gpu_newer, 0u);
  // A second download finds the guest storage current and leaves it alone.
  guest.assign(128, 0x77);
  pilot_gfx_download_texture(handle, guest.data(), uint32_t(guest.size()));
  EXPECT_EQ(guest, std::vector<uint8_t>(128, 0x77));
  EXPECT_DEATH(pilot_gfx_download_texture(handle, guest.data(), 100), "invalid GPU texture download range");
  const uint32_t swizzled = make(4, 4, 6);
  EXPECT_DEATH(pilot_gfx_download_texture(swizzled, guest.data(), 64), "unqualified GPU texture download format");
}

TEST_F(NativeTextures, LumaSamplesOfAYuy2Texture) {
  const uint32_t handle = make(64, 48, 36);
  const uint32_t pitch = source_pitch(36, 64);
  std::vector<uint8_t> guest(size_t(pitch) * 48);
  for (uint32_t y = 0; y < 48; ++y)
    for (uint32_t x = 0; x < 128; ++x) guest[y * pitch + x] = uint8_t(x % 2 == 0 ? y : 200 + (x & 7));
  pilot_gfx_upload_texture(handle, 0, guest.data(), uint32_t(guest.size()));
  std::vector<uint8_t> luma(48);
  EXPECT_EQ(pilot_gfx_sample_texture_channel(handle, 8, luma.data(), 47), E_INVALIDARG);
  ASSERT_EQ(pilot_gfx_sample_texture_channel(handle, 8, luma.data(), 48), S_OK);
  for (uint32_t i = 0; i < 6; ++i)
    for (uint32_t j = 0; j < 8; ++j) EXPECT_EQ(luma[i * 8 + j], 4 + 8 * i) << i << "," << j;  // rows 4, 12, ..., 44
}

TEST_F(NativeTextures, DestructionChecksOwnership) {
  const uint32_t handle = make(4, 4, 18);
  EXPECT_DEATH(pilot_gfx_destroy_texture(handle + 50), "unowned native texture");
  EXPECT_EQ(pilot_gfx_retain_image(2, handle, 18, nullptr), E_NOTIMPL);
}

TEST_F(NativeTextures, ACaptureKeepsTheUploadedLevelBesideEarlierFiles) {
  const plov_support::temp_folder folder("plov-texture-capture");
  const fs::path dir = folder.path();
  const uint32_t handle = make(8, 4, 6);
  // A file of the first name is already there: it stays as it was.
  const fs::path first = dir / ("texture-" + std::to_string(handle) + "-level-0-1.bin");
  {
    std::ofstream(first) << "earlier";
  }
  setenv("PLOV_PILOT_TEXTURE_CAPTURE", dir.c_str(), 1);
  const std::vector<uint8_t> guest = guest_level(6, 8, 4);
  pilot_gfx_upload_texture(handle, 0, guest.data(), uint32_t(guest.size()));
  unsetenv("PLOV_PILOT_TEXTURE_CAPTURE");
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 2u);
  const fs::path kept = files[0] == first ? files[1] : files[0];
  std::ifstream in(kept, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), 32u + 8 * 4 * 4);
  uint32_t header[8];
  std::memcpy(header, bytes.data(), sizeof header);
  EXPECT_EQ(std::string(bytes.data(), 4), "ZTXR");
  const uint32_t want[8] = {header[0], 1, handle, 0, 8, 4, 6, 128};
  EXPECT_EQ(std::memcmp(header, want, sizeof want), 0);
  std::vector<uint8_t> back(128);
  ASSERT_EQ(pilot_gfx_read_texture(handle, 0, back.data(), 128), S_OK);
  EXPECT_EQ(std::memcmp(bytes.data() + 32, back.data(), 128), 0);
  std::ifstream earlier(first);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), std::istreambuf_iterator<char>()), "earlier");
}

}  // namespace
