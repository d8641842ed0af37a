// The pixel stage on the host Direct3D 8 device (lavapipe): the combiner
// cache and its eviction, the key's independence of constants, the
// explicit-blend and shadow variants, the CombinerCB and PixelCB uploads read
// back from the bound buffers, and the fixed-function shader cache.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "combiner_states.h"
#include "combiners.h"
#include "ffp_pixel_stage.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/texture_formats.h"
#include "rig.h"

// The fixed-function vertex stage's side of the pixel stage, as this program provides it.
namespace {
// Exercises both ways a pixel shader gets chosen: combiner programs built from render states, and
// the fixed-function shader picked by texture kinds. Tests set device states, bind, then compare
// shader pointers to detect cache hits and read the buffer in pixel slot 0 to check uploaded
// constants. The globals here stand behind the two functions the pixel stage calls for its buffers
// and fog source. The device lives for the whole suite, so the per-test setup zeroes states, while
// tests that count shaders restart the combiner cache themselves. Fatal stops and once-read
// settings run in child processes.
rhi_buffer* g_pixel_cb[d3d8_ffp_pixel_blocks] = {};
bool g_one_pixel_cb = false;  // every place hands over the first buffer
uint32_t g_fog_source = 0;
}  // namespace
// Defined outside the unnamed namespace so that the pixel stage's code can link to it. Handing
// over buffer 0 for any index imitates a vertex stage with a single buffer.
rhi_buffer* d3d8_ffp_pixel_constants(uint32_t index) { return g_pixel_cb[g_one_pixel_cb ? 0 : index]; }
uint32_t d3d8_ffp_fog_source() { return g_fog_source; }

namespace {

using combiner_test::CombinerCB;

d3d8_device_object* device() { return d3d8_device_object_get(); }

// Reads pixel slot 0, which the combiner and fixed-function paths both use, so T has to match the
// path bound last. With no buffer bound it records a failure and returns zeros.
template <class T>
T bound_constants() {
  ID3D11Buffer* b = nullptr;
  rig::ctx()->PSGetConstantBuffers(0, 1, &b);
  T out{};
  EXPECT_NE(b, nullptr);
  if (!b) return out;
  const std::vector<uint8_t> bytes = rig::read_buffer(b);
  b->Release();
  EXPECT_GE(bytes.size(), sizeof out);
  std::memcpy(&out, bytes.data(), sizeof out);
  return out;
}

// Stage and render states are integers that carry floats as bit patterns: 1.0 is passed as
// 0x3F800000.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A texture object of a chosen type (3 texture, 4 volume, 5 cube) and format
// code, with no backend image: enough for the stage's kind and format.
struct FakeTexture {
  explicit FakeTexture(uint32_t type, uint32_t code) {
    // The method table is copied before entry 7 is replaced, so real textures sharing the original
    // table keep their own type.
    std::memcpy(methods, d3d8_tex_methods, sizeof methods);
    // The plus sign turns the lambda into a plain function pointer, which the cast needs.
    if (type == 4) methods[7] = reinterpret_cast<const void*>(+[](const d3d8_texture*) { return uint32_t(4); });
    if (type == 5) methods[7] = reinterpret_cast<const void*>(+[](const d3d8_texture*) { return uint32_t(5); });
    // The object points into its own FakeTexture, so a copied or moved one would still use the
    // first one's table. Tests unbind it before it goes out of scope.
    object.methods = methods;
    object.references = 1;
    object.code = code;
    object.width = 64;
    object.height = 32;
    object.levels = 1;
  }
  const void* methods[13];
  d3d8_texture object{};
};

// Shares one device among the tests, which saves setup but lets state carry over. Whatever a test
// changes must therefore be reset in SetUp or by the test itself; compiled shaders stay cached
// from one test to the next.
class PixelStage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    rig::use_lavapipe();
    d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
    hooks.combiners_init = [] { return HRESULT(nv2a_combiners_init()); };
    hooks.combiners_shutdown = nv2a_combiners_shutdown;
    hooks.combiners_mark_dirty = nv2a_combiners_mark_dirty;
    hooks.bind_pixel_stage = d3d8_bind_pixel_stage;
    // Installed before the device is created, so that creation already finds the combiner and
    // pixel-stage functions.
    d3d8_install_shader_hooks(&hooks);
    d3d8_presentation_parameters p{64, 64, 21, 1, 0, 1, nullptr, 1};
    d3d8_device_object* created = nullptr;
    ASSERT_EQ(d3d8_CreateDevice(d3d8_create(), 0, 1, nullptr, 0, &p, &created), S_OK);
    const rhi_buffer_description d{480, 2, 4, 0x10000};
    for (rhi_buffer*& b : g_pixel_cb) {
      b = rhi_create_buffer(&d, nullptr);
      ASSERT_NE(b, nullptr);
    }
  }
  static void TearDownTestSuite() {
    // Cached shaders and constant buffers are released while the device that made them still
    // exists.
    d3d8_ffp_release_pixel_shaders();
    for (rhi_buffer*& b : g_pixel_cb) {
      rhi_release_buffer(b);
      b = nullptr;
    }
    dev_Release(device());
  }
  void SetUp() override {
    // Table-driven tests also call SetUp between cases, so it has to work in mid-test and clear
    // what the previous case set.
    for (uint32_t s = 0; s < 256; ++s) dev_SetRenderState(device(), s, 0);
    for (uint32_t i = 0; i < 4; ++i) {
      dev_SetTexture(device(), i, nullptr);
      for (uint32_t s = 0; s < 32; ++s) dev_SetTextureStageState(device(), i, s, 0);
    }
    nv2a_combiners_set_program(0);
    nv2a_combiners_set_explicit_blend(0);
    d3d8_ffp_set_raster_params(0, nullptr);
    g_fog_source = 0;
    g_one_pixel_cb = false;
  }
  // Stage 0: r0 = v0 * t0 with word 210's C and D bytes given (distinct keys).
  static void modulate(uint32_t cd = 0) {
    // The low 16 bits vary the key without touching the upper bytes that select v0 and t0, so each
    // different cd yields another shader.
    dev_SetRenderState(device(), 210, 0x04080000 | cd);
    dev_SetRenderState(device(), 200, 0x14180000);
    dev_SetRenderState(device(), 218, 0xC0);
    dev_SetRenderState(device(), 226, 0xC0);
    dev_SetRenderState(device(), 251, 0x80000001);
  }
  // Fills the input and output words of four stages. Together with program 0x84 this is the one
  // setup in these tests that gets the explicit-blend variant.
  static void reference() {
    const uint32_t alpha_in[4] = {0xD4D81010, 0xD4D930DC, 0xD4DA30DC, 0xD4DB30DC};
    const uint32_t rgb_in[4] = {0xC4C80000, 0xC4C920CC, 0xC4CA20CC, 0xC4CB20CC};
    const uint32_t out[4] = {0xC0, 0xC00, 0xC00, 0xC00};
    for (uint32_t i = 0; i < 4; ++i) {
      dev_SetRenderState(device(), 200 + i, alpha_in[i]);
      dev_SetRenderState(device(), 210 + i, rgb_in[i]);
      dev_SetRenderState(device(), 218 + i, out[i]);
      dev_SetRenderState(device(), 226 + i, out[i]);
    }
    dev_SetRenderState(device(), 234, 0x00011104);
    dev_SetRenderState(device(), 251, 0x80008421);
  }
  // Equal pointers from two calls mean that the second bind reused the cached shader.
  static rhi_shader* bound_shader_after_bind() {
    EXPECT_EQ(nv2a_combiners_bind(), 1);
    return nv2a_combiners_current_shader();
  }
};

TEST_F(PixelStage, NoProgramBindsNoCombinerShader) {
  nv2a_combiners_set_explicit_blend(1);
  // Cleared first, so that a null shader after the failed bind shows that the call put nothing
  // there.
  rig::ctx()->PSSetShader(nullptr, nullptr, 0);
  EXPECT_EQ(nv2a_combiners_bind(), 0);
  EXPECT_EQ(nv2a_combiners_explicit_blend_used(), 0);
  ID3D11PixelShader* ps = nullptr;
  rig::ctx()->PSGetShader(&ps, nullptr, nullptr);
  EXPECT_EQ(ps, nullptr);
  if (ps) ps->Release();
}

TEST_F(PixelStage, ConstantsReachTheBufferWithoutANewShader) {
  modulate();
  dev_SetRenderState(device(), 240, 0x80FF4000);  // stage 5's constant 0
  dev_SetRenderState(device(), 24, 128);
  dev_SetRenderState(device(), 25, 6);
  dev_SetRenderState(device(), 15, 1);
  dev_SetRenderState(device(), 34, 0x00336699);
  nv2a_combiners_set_program(0x81);
  rhi_shader* first = bound_shader_after_bind();
  ASSERT_NE(first, nullptr);
  // The count is taken after the first bind, so compiles from earlier tests do not matter.
  uint32_t explicit_count = 0, ordinary = 0;
  nv2a_combiners_stats(&explicit_count, &ordinary);
  dev_SetRenderState(device(), 240, 0x4000FF80);
  EXPECT_EQ(bound_shader_after_bind(), first);
  uint32_t ordinary_after = 0;
  nv2a_combiners_stats(nullptr, &ordinary_after);
  EXPECT_EQ(ordinary_after, ordinary);
  const CombinerCB cb = bound_constants<CombinerCB>();
  // The new constant 0x4000FF80 is ARGB: R 0x00, G 0xFF, B 0x80 and A 0x40 arrive as 0, 1, 128/255
  // and 64/255. The first value would have given R 1, so a stale buffer fails here.
  EXPECT_FLOAT_EQ(cb.c0[5][0], 0.0f);
  EXPECT_FLOAT_EQ(cb.c0[5][1], 1.0f);
  EXPECT_FLOAT_EQ(cb.c0[5][2], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(cb.c0[5][3], 64.0f / 255.0f);
  EXPECT_FLOAT_EQ(cb.alpha_ref, 128.0f / 255.0f);
  EXPECT_EQ(cb.alpha_func, 6u);
  EXPECT_EQ(cb.alpha_test_enable, 1u);
  EXPECT_EQ(cb.fog_enable, 0u);
  EXPECT_FLOAT_EQ(cb.fog_color[0], 0x33 / 255.0f);
  EXPECT_FLOAT_EQ(cb.fog_color[2], 0x99 / 255.0f);
  EXPECT_FLOAT_EQ(cb.shadow_max[0], 1.0f);
  // A changed key does compile another shader.
  modulate(0x0C0C);
  EXPECT_NE(bound_shader_after_bind(), first);
}

TEST_F(PixelStage, TextureStageConstants) {
  modulate();
  int linear = -1;
  // Searches for the first linear colour format instead of fixing a code, so the test follows the
  // format table.
  for (uint32_t code = 0; code < 128 && linear < 0; ++code)
    if (d3d8_format_is_linear(code) && !d3d8_format_is_depth(code)) linear = int(code);
  ASSERT_GE(linear, 0);
  d3d8_texture* texture = nullptr;
  ASSERT_EQ(d3d8_create_texture(64, 32, 1, 0, uint32_t(linear), &texture), S_OK);
  FakeTexture alpha(3, 0x19);
  dev_SetTexture(device(), 0, texture);
  dev_SetTexture(device(), 1, &alpha.object);
  dev_SetTextureStageState(device(), 0, 7, float_bits(0.5f));
  dev_SetTextureStageState(device(), 0, 10, float_bits(-2.0f));
  dev_SetTextureStageState(device(), 0, 19, float_bits(1.25f));
  dev_SetTextureStageState(device(), 0, 16, 2);
  dev_SetTextureStageState(device(), 0, 17, 1);
  nv2a_combiners_set_program(0x81);
  ASSERT_EQ(nv2a_combiners_bind(), 1);
  const CombinerCB cb = bound_constants<CombinerCB>();
  // A linear texture is addressed in texels, so its coordinates are scaled by 1/64 and 1/32. The
  // third value is the bias from state 19. Stage 1's texture is not linear and keeps a scale of
  // one.
  const float scale0[4] = {1.0f / 64, 1.0f / 32, 1.25f, 1.0f};
  const float scale1[4] = {1, 1, 0, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_FLOAT_EQ(cb.tex_scale[0][k], scale0[k]) << k;
    EXPECT_FLOAT_EQ(cb.tex_scale[1][k], scale1[k]) << k;
  }
  EXPECT_FLOAT_EQ(cb.bump_matrix[0][0], 0.5f);
  EXPECT_FLOAT_EQ(cb.bump_matrix[0][3], -2.0f);
  EXPECT_EQ(cb.alpha_only[0], 0u);
  EXPECT_EQ(cb.alpha_only[1], 1u);
  // Both textures are unbound before the real one is released and the fake one leaves scope.
  dev_SetTexture(device(), 0, nullptr);
  dev_SetTexture(device(), 1, nullptr);
  d3d8_tex_Release(texture);
}

TEST_F(PixelStage, TheLeastRecentlyBoundEntryIsEvicted) {
  // A restart empties the cache and its counters, which makes the exact counts below possible.
  nv2a_combiners_shutdown();
  ASSERT_EQ(nv2a_combiners_init(), 0);
  nv2a_combiners_set_program(0x81);
  // 129 keys: word 210's C and D bytes over 12 registers each.
  const uint32_t regs[12] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13};
  std::vector<uint32_t> hashes;
  auto bind_key = [&](uint32_t n) {
    modulate(regs[n % 12] << 8 | regs[n / 12]);
    EXPECT_EQ(nv2a_combiners_bind(), 1) << n;
    return nv2a_combiners_key_hash(nv2a_combiners_current_key());
  };
  for (uint32_t n = 0; n < 128; ++n) hashes.push_back(bind_key(n));
  auto cached = [&](uint32_t hash) {
    // The valid flag is tested first, as an unused slot's hash means nothing.
    for (uint32_t i = 0; i < nv2a_combiner_cache_size; ++i)
      if (nv2a_combiners_cache()[i].valid && nv2a_combiners_cache()[i].hash == hash) return true;
    return false;
  };
  for (uint32_t h : hashes) EXPECT_TRUE(cached(h));
  // Without this bind key 0 would be the oldest and the next to go. Touching it leaves key 1 as
  // the one that key 128 pushes out.
  bind_key(0);  // key 0 is now the most recently bound
  uint32_t ordinary = 0;
  nv2a_combiners_stats(nullptr, &ordinary);
  // Rebinding key 0 compiled nothing, so the count still equals the number of distinct keys.
  EXPECT_EQ(ordinary, 128u);
  const uint32_t last = bind_key(128);
  EXPECT_TRUE(cached(last));
  EXPECT_TRUE(cached(hashes[0]));
  EXPECT_FALSE(cached(hashes[1]));
  for (uint32_t n = 2; n < 128; ++n) EXPECT_TRUE(cached(hashes[n])) << n;
  nv2a_combiners_stats(nullptr, &ordinary);
  EXPECT_EQ(ordinary, 129u);
}

TEST_F(PixelStage, ExplicitBlendOnlyForTheReferenceProgram) {
  nv2a_combiners_shutdown();
  ASSERT_EQ(nv2a_combiners_init(), 0);
  modulate();
  nv2a_combiners_set_program(0x81);
  nv2a_combiners_set_explicit_blend(1);
  ASSERT_EQ(nv2a_combiners_bind(), 1);
  // The request alone is not enough: an ordinary program binds its normal shader and reports the
  // variant as unused.
  EXPECT_EQ(nv2a_combiners_explicit_blend_used(), 0);
  reference();
  nv2a_combiners_set_program(0x84);
  nv2a_combiners_set_explicit_blend(1);
  ASSERT_EQ(nv2a_combiners_bind(), 1);
  EXPECT_EQ(nv2a_combiners_explicit_blend_used(), 1);
  // A second bind of the same variant must come from the cache, so the explicit count stays at
  // one.
  ASSERT_EQ(nv2a_combiners_bind(), 1);
  uint32_t explicit_count = 0, ordinary = 0;
  nv2a_combiners_stats(&explicit_count, &ordinary);
  EXPECT_EQ(explicit_count, 1u);
  EXPECT_EQ(ordinary, 1u);
  nv2a_combiners_set_explicit_blend(0);
  // Dropping the request clears the used flag at once, before another bind.
  EXPECT_EQ(nv2a_combiners_explicit_blend_used(), 0);
  ASSERT_EQ(nv2a_combiners_bind(), 1);
  EXPECT_EQ(nv2a_combiners_explicit_blend_used(), 0);
  nv2a_combiners_stats(&explicit_count, &ordinary);
  // The same states now compile in ordinary form beside the variant, adding to the one from
  // modulate.
  EXPECT_EQ(ordinary, 2u);
}

TEST_F(PixelStage, DepthTextureTurnsTheShadowFetchOn) {
  modulate();
  nv2a_combiners_set_program(0x81);
  rhi_shader* plain = bound_shader_after_bind();
  FakeTexture depth(3, 0x2C);
  dev_SetTexture(device(), 0, &depth.object);
  dev_SetRenderState(device(), 254, 4);
  rhi_shader* shadowed = bound_shader_after_bind();
  EXPECT_NE(shadowed, plain);
  // The shadow flag is part of the key, which is why the depth texture led to another shader
  // although the program did not change.
  EXPECT_EQ(nv2a_combiners_current_key()->shadow[0], 1);
  const CombinerCB cb = bound_constants<CombinerCB>();
  // The comparison range follows the texture's format: 65535 for this depth code, against 1
  // without a depth texture.
  EXPECT_FLOAT_EQ(cb.shadow_max[0], 65535.0f);
  EXPECT_EQ(cb.shadow_func[0], 4u);
  // A depth texture on a stage without a fetch sets no flag.
  dev_SetTexture(device(), 0, nullptr);
  dev_SetTexture(device(), 2, &depth.object);
  // With the flag unset the key equals the first one, so the first shader comes back.
  EXPECT_EQ(bound_shader_after_bind(), plain);
  EXPECT_EQ(nv2a_combiners_current_key()->shadow[2], 0);
  dev_SetTexture(device(), 2, nullptr);
}

TEST_F(PixelStage, FixedFunctionConstants) {
  // The expected flags show the bits: 1 alpha test, 2 vertex fog, 4 specular, 8 table fog, 16
  // range fog, 32 program fog on the native raster path. The params are states 36, 37, 38 and 35,
  // filled in for table and program fog; vertex fog leaves them zero even when state 36 is set.
  struct Case {
    const char* name;
    void (*set)();
    uint32_t flags;
    float params[4];
  } cases[] = {
      {"no fog", [] {}, 0, {0, 0, 0, 0}},
      {"vertex fog",
       [] {
         dev_SetRenderState(device(), 28, 1);
         dev_SetRenderState(device(), 36, float_bits(10));
       },
       2,
       {0, 0, 0, 0}},
      {"fog from the vertex shader wins over everything",
       [] {
         // Table fog and the native raster path are both requested as well, yet the flags come out
         // as plain vertex fog.
         g_fog_source = 1;
         dev_SetRenderState(device(), 28, 1);
         dev_SetRenderState(device(), 35, 3);
         d3d8_ffp_set_raster_params(1, nullptr);
       },
       2,
       {0, 0, 0, 0}},
      {"table fog",
       [] {
         dev_SetRenderState(device(), 28, 1);
         dev_SetRenderState(device(), 35, 3);
         dev_SetRenderState(device(), 36, float_bits(10));
         dev_SetRenderState(device(), 37, float_bits(90));
         dev_SetRenderState(device(), 38, float_bits(0.5f));
       },
       8,
       {10, 90, 0.5f, 3}},
      {"range table fog and specular",
       [] {
         dev_SetRenderState(device(), 28, 1);
         dev_SetRenderState(device(), 35, 1);
         dev_SetRenderState(device(), 48, 1);
         dev_SetRenderState(device(), 29, 1);
       },
       8 | 16 | 4,
       {0, 0, 0, 1}},
      {"program fog on the native raster path, alpha test",
       [] {
         dev_SetRenderState(device(), 28, 1);
         dev_SetRenderState(device(), 36, float_bits(10));
         dev_SetRenderState(device(), 37, float_bits(90));
         dev_SetRenderState(device(), 15, 1);
         dev_SetRenderState(device(), 24, 128);
         dev_SetRenderState(device(), 25, 5);
         d3d8_ffp_set_raster_params(1, nullptr);
       },
       32 | 1,
       {10, 90, 0, 0}},
  };
  for (const Case& c : cases) {
    // Needed because the cases set few states and rely on the others being zero.
    SetUp();
    c.set();
    d3d8_bind_pixel_stage();
    const auto b = bound_constants<d3d8_ffp_pixel_constants_block>();
    EXPECT_EQ(b.ps_flags, c.flags) << c.name;
    for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(b.fog_params[k], c.params[k]) << c.name << " " << k;
    if (c.flags & 1) {
      EXPECT_FLOAT_EQ(b.alpha_ref, 128.0f / 255.0f);
      EXPECT_EQ(b.alpha_func, 5u);
    }
  }
}

// Draws cycling through more distinct blocks than there are buffers, and
// back: each finds its block in the buffer bound for it, whether its buffer
// still held it or was rewritten, also when one buffer is handed over at
// every place.
TEST_F(PixelStage, AlternatingBlocksEachReachTheBoundBuffer) {
  // Repeats at different distances make some blocks meet a buffer that still holds them and others
  // one that was overwritten since.
  const uint32_t factors[] = {0x11223344, 0x55667788, 0x11223344, 0x99AABBCC, 0x10203040,
                              0x50607080, 0x55667788, 0x11223344, 0x55667788};
  for (bool one : {false, true}) {
    SetUp();
    // Set after SetUp, which would put it back to false.
    g_one_pixel_cb = one;
    for (uint32_t factor : factors) {
      dev_SetRenderState(device(), 60, factor);
      d3d8_bind_pixel_stage();
      d3d8_ffp_pixel_constants_block expected;
      // Filled afresh from the current states, so it does not depend on which buffer the bind
      // picked or whether it skipped the upload.
      d3d8_ffp_fill_pixel_constants(&expected);
      const auto b = bound_constants<d3d8_ffp_pixel_constants_block>();
      EXPECT_EQ(std::memcmp(&b, &expected, sizeof b), 0) << one << " " << std::hex << factor;
    }
  }
}

// An operation that reads a missing texture is turned off (1), judged by the arguments it really
// uses: operation 3 takes argument 2, so colour with the texture in argument 1 stays while alpha
// with it in argument 2 goes. Modifier bits do not hide a texture: 0x12 and 0x22 still count as 2.
// Operation 0 takes a default, which at stage 0 is 4 for colour and 2 for alpha, and at stage 1 is
// 1.
TEST_F(PixelStage, StageRulesWithoutTextures) {
  struct Case {
    uint32_t stage;
    uint32_t colour[3];  // op, arg 1, arg 2
    uint32_t alpha[3];
    bool textured;
    uint32_t colour_op, alpha_op;
  } cases[] = {
      {0, {0, 2, 0}, {0, 0, 0}, false, 1, 2},  // modulate of the missing texture turns off
      {0, {0, 0, 1}, {0, 0, 0}, false, 4, 2},  // modulate of diffuse and current stays
      {1, {0, 0, 1}, {0, 0, 0}, false, 1, 1},
      {0, {2, 2, 0}, {2, 2, 0}, true, 2, 2},   // a bound texture keeps everything
      {1, {3, 2, 0}, {3, 0, 2}, false, 3, 1},  // argument 2 is not the texture for colour
      {1, {2, 0, 2}, {2, 0, 2}, false, 2, 2},
      {1, {7, 0, 0x12}, {7, 0x22, 0}, false, 1, 1},
      {2, {7, 0, 1}, {5, 0, 1}, false, 7, 5},
  };
  FakeTexture texture(3, 6);
  for (const Case& c : cases) {
    SetUp();
    const uint32_t s = c.stage;
    // Earlier stages get an enabled colour operation, because in Direct3D 8 a disabled stage ends
    // the chain and would turn off the one under test.
    for (uint32_t i = 0; i < s; ++i) dev_SetTextureStageState(device(), i, 1, 2);
    dev_SetTextureStageState(device(), s, 1, c.colour[0]);
    dev_SetTextureStageState(device(), s, 2, c.colour[1]);
    dev_SetTextureStageState(device(), s, 3, c.colour[2]);
    dev_SetTextureStageState(device(), s, 4, c.alpha[0]);
    dev_SetTextureStageState(device(), s, 5, c.alpha[1]);
    dev_SetTextureStageState(device(), s, 6, c.alpha[2]);
    if (c.textured) dev_SetTexture(device(), s, &texture.object);
    d3d8_bind_pixel_stage();
    const auto b = bound_constants<d3d8_ffp_pixel_constants_block>();
    EXPECT_EQ(b.stage_color[s][0], c.colour_op) << "stage " << s << " op " << c.colour[0];
    EXPECT_EQ(b.stage_color[s][3], c.alpha_op) << "stage " << s << " op " << c.alpha[0];
    dev_SetTexture(device(), s, nullptr);
  }
}

TEST_F(PixelStage, FixedFunctionShaderCache) {
  d3d8_ffp_release_pixel_shaders();
  FakeTexture cube(5, 6), volume(4, 6);
  dev_SetTexture(device(), 1, &cube.object);
  dev_SetTexture(device(), 2, &volume.object);
  // The signature has two bits per stage, with 1 for a cube and 2 for a volume: 1 << 2 for stage 1
  // plus 2 << 4 for stage 2 makes 0x24.
  EXPECT_EQ(d3d8_ffp_pixel_signature(), 0x24u);
  d3d8_bind_pixel_stage();
  uint32_t signatures[d3d8_ffp_pixel_cache_size];
  ASSERT_EQ(d3d8_ffp_pixel_cache(signatures), 1u);
  EXPECT_EQ(signatures[0], 0x24u);
  d3d8_bind_pixel_stage();
  EXPECT_EQ(d3d8_ffp_pixel_cache(signatures), 1u);
  dev_SetTexture(device(), 1, nullptr);
  dev_SetTexture(device(), 2, nullptr);
  // Sixteen more signatures: the first one built is released.
  const uint32_t more[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 16, 17, 18, 20, 21, 22, 25};
  for (uint32_t s : more) ASSERT_NE(d3d8_ffp_build_pixel_shader(s), nullptr) << s;
  ASSERT_EQ(d3d8_ffp_pixel_cache(signatures), 16u);
  // The list comes back in build order, oldest first, with the newcomers moved up after the first
  // entry was dropped.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(signatures[i], more[i]);
}

using PixelStageDeathTest = PixelStage;

TEST_F(PixelStageDeathTest, Stops) {
  // The statement runs in a child process, so the shutdown there leaves this process's combiners
  // alone.
  EXPECT_EXIT(
      {
        nv2a_combiners_shutdown();
        nv2a_combiners_set_program(0x81);
        nv2a_combiners_bind();
      },
      testing::ExitedWithCode(2), "combiner shader could not execute");
  EXPECT_EXIT(
      {
        g_pixel_cb[d3d8_ffp_pixel_blocks - 1] = nullptr;
        d3d8_bind_pixel_stage();
      },
      testing::ExitedWithCode(2), "missing pixel constants");
  // A key whose HLSL does not compile: a general stage reading the final combiner's E x F.
  EXPECT_EXIT(
      {
        modulate(0x0F00);
        nv2a_combiners_set_program(0x81);
        nv2a_combiners_bind();
      },
      testing::ExitedWithCode(2), "combiner shader could not execute");
}

}  // namespace

namespace {

// Counts the shaders dumped to the error stream while compiling `keys`
// distinct keys; settings are read once per process, so each case runs in a
// fresh one.
int dumped_shaders(const char* setting, uint32_t keys) {
  // Has to be set before the combiner code first reads it, as later changes in the same process
  // have no effect.
  setenv("VORRAN_D3D8_PS_DUMP", setting, 1);
  char path[] = "/tmp/pixel_stage_dump_XXXXXX";
  const int fd = mkstemp(path);
  // The dump goes to the error stream, so that stream is sent to a file that can be counted. The
  // value 100 marks a failed redirect, apart from any real count.
  if (fd < 0 || !std::freopen(path, "w", stderr)) return 100;
  nv2a_combiners_shutdown();
  nv2a_combiners_init();
  nv2a_combiners_set_program(0x81);
  const uint32_t regs[8] = {0, 1, 2, 3, 4, 5, 8, 9};
  for (uint32_t n = 0; n < keys && n < 8; ++n) {
    dev_SetRenderState(device(), 210, 0x04080000 | regs[n] << 8);
    nv2a_combiners_bind();
  }
  // Buffered text must reach the file before it is opened for reading.
  std::fflush(stderr);
  std::FILE* f = std::fopen(path, "r");
  std::string log;
  char buffer[4096];
  for (size_t n; f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) log.append(buffer, n);
  if (f) std::fclose(f);
  unlink(path);
  int frames = 0, binds = 0;
  for (size_t at = 0; (at = log.find("--- Generated HLSL ---", at)) != std::string::npos; ++at) ++frames;
  for (size_t at = 0; (at = log.find("NV2A combiners: binding shader ", at)) != std::string::npos; ++at) ++binds;
  // Each bind must log its line even when its source is not dumped. If a line is missing, 50 is
  // added so that the exit code cannot pass for a plain count.
  return binds == int(keys) ? frames : 50 + frames;
}

TEST_F(PixelStageDeathTest, DumpCountFollowsTheSetting) {
  // This style starts the test program again for the child, so the setting is still unread there.
  // A plain fork would inherit values that had already been read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A setting of 0 gives the same limit as no more than two dumps: four keys, two sources. With 5
  // the limit cuts seven keys to five, and with 3 the two keys both fit.
  EXPECT_EXIT(std::exit(dumped_shaders("0", 4)), testing::ExitedWithCode(2), "");
  EXPECT_EXIT(std::exit(dumped_shaders("5", 7)), testing::ExitedWithCode(5), "");
  EXPECT_EXIT(std::exit(dumped_shaders("3", 2)), testing::ExitedWithCode(2), "");
}

TEST_F(PixelStageDeathTest, ShadowCompareOffKeepsDepthStagesPlain) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FakeTexture depth(3, 0x2C);
  EXPECT_EXIT(
      {
        setenv("VORRAN_D3D8_SHADOW_COMPARE", "0", 1);
        modulate();
        dev_SetTexture(device(), 0, &depth.object);
        nv2a_combiners_set_program(0x81);
        nv2a_combiners_bind();
        std::exit(nv2a_combiners_current_key()->shadow[0] ? 4 : 3);
      },
      testing::ExitedWithCode(3), "");
}

}  // namespace
