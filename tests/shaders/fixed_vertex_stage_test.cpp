// The fixed-function vertex stage on the graphics backend (lavapipe): the
// matrix operations, input layouts and constant blocks, and vs_ffp drawing
// one point at the centre of a 1x1 target, its lighting, generated texture
// coordinates and fog read back against formulas computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixed_function.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/placement_2d.h"
#include "pilots/native-title/renderer_table.h"
#include "point_target.h"
#include "rig.h"
#include "stage_device.h"

namespace {

using stage_rig::bits;

TEST(FixedMatrices, RowVectorProductAndInverse) {
  // Scale by 2, then translate by (1, 2, 3): Direct3D 8 composes S x T, and
  // the row vector (1, 1, 1, 1) times the product lands at (3, 4, 5).
  const float s[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
  const float t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
  float m[16];
  d3d8_ffp_matrix_multiply(m, s, t);
  const float v[4] = {1, 1, 1, 1};
  float r[4] = {};
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 4; ++k) r[j] += v[k] * m[4 * k + j];
  EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{3, 4, 5, 1}));
  d3d8_ffp_projection_viewport(m, t, s);  // T x S: translated, then scaled
  EXPECT_EQ(m[12], 2.0f);
  EXPECT_EQ(m[14], 6.0f);
  d3d8_ffp_matrix_multiply(m, s, t);
  float inverse[16], product[16];
  d3d8_ffp_matrix_inverse(inverse, m);
  d3d8_ffp_matrix_multiply(product, m, inverse);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], i % 5 == 0 ? 1 : 0, 1e-6) << i;
  d3d8_ffp_matrix_inverse(m, m);  // in place
  EXPECT_EQ(std::memcmp(m, inverse, sizeof m), 0);
  // A singular matrix gives its transpose.
  const float singular[16] = {1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 5, 6, 7, 1};
  d3d8_ffp_matrix_inverse(m, singular);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(m[4 * i + j], singular[4 * j + i]);
}

TEST(FixedLayouts, ElementOffsetsFollowTheFormat) {
  struct Case {
    uint32_t fvf;
    uint32_t offsets[8];
    uint32_t texture_format0;
  } cases[] = {
      // XYZB1 | NORMAL: normal after the one blend weight.
      {0x16, {0, 16, 0, 0, 0, 0, 0, 0}, DXGI_FORMAT_R32G32_FLOAT},
      // XYZ | DIFFUSE | SPECULAR | 2 sets, set 0 one value (code 3), set 1 four (code 2).
      {0x2C2 | (3u << 16) | (2u << 18), {0, 0, 12, 16, 20, 24, 0, 0}, DXGI_FORMAT_R32_FLOAT},
      // XYZRHW | DIFFUSE | 1 set of three values.
      {0x144 | (1u << 16), {0, 0, 16, 0, 20, 0, 0, 0}, DXGI_FORMAT_R32G32B32_FLOAT},
  };
  for (const Case& c : cases) {
    rhi_input_element e[8];
    d3d8_ffp_input_elements(c.fvf, e);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(e[i].offset, c.offsets[i]) << std::hex << c.fvf << " element " << i;
    EXPECT_EQ(e[4].format, c.texture_format0) << std::hex << c.fvf;
    EXPECT_EQ(e[0].format, uint32_t((c.fvf & 0xF) == 4 ? DXGI_FORMAT_R32G32B32A32_FLOAT : DXGI_FORMAT_R32G32B32_FLOAT));
    EXPECT_STREQ(e[3].semantic, "COLOR");
    EXPECT_EQ(e[3].semantic_index, 1u);
  }
}

struct Light {
  uint32_t type;
  float diffuse[4], specular[4], ambient[4], position[3], direction[3];
  float range, falloff, a0, a1, a2, theta, phi;
};
static_assert(sizeof(Light) == 104);

struct Material {
  float diffuse[4], ambient[4], specular[4], emissive[4], power;
};

class FixedStage : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(stage_rig::open_device(&device), S_OK);
    ASSERT_EQ(stage_rig::start_fixed_function(), S_OK);
    target = new stage_rig::PointTarget;
  }
  void TearDown() override {
    delete target;
    d3d8_ffp_shutdown();
    dev_Release(device);
  }

  uint32_t* light_enabled() {
    uint8_t* base = d3d8_light(0) - offsetof(d3d8_device_state, lights);
    return reinterpret_cast<uint32_t*>(base + offsetof(d3d8_device_state, light_enabled));
  }

  void pixel_shader(const char* first, const char* second) { target->pixel_shader(first, second); }

  // One point of the format drawn through vs_ffp; both targets read back.
  std::vector<std::vector<float>> draw(uint32_t fvf, const std::vector<float>& vertex) {
    d3d8_ffp_apply_vertex_stage(fvf);
    return target->draw(vertex);
  }

  d3d8_device_object* device = nullptr;
  stage_rig::PointTarget* target = nullptr;
};

// Direct3D 8's per-vertex lighting for one vertex, in doubles.
struct Lit {
  double diffuse[3], specular[3];
};

Lit cpu_lighting(const Material& m, const float ambient[3], const std::vector<Light>& lights, const double p[3],
                 const double n[3], const double eye[3]) {
  Lit out{};
  auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto normalise = [&](double* v) {
    const double len = std::sqrt(dot(v, v));
    for (int i = 0; i < 3; ++i) v[i] /= len;
  };
  double d[3], s[3] = {};
  for (int i = 0; i < 3; ++i) d[i] = m.emissive[i] + m.ambient[i] * ambient[i];
  double view[3] = {eye[0] - p[0], eye[1] - p[1], eye[2] - p[2]};
  normalise(view);
  for (const Light& l : lights) {
    double dir[3], att = 1, spot = 1;
    if (l.type == 3) {
      for (int i = 0; i < 3; ++i) dir[i] = -l.direction[i];
      normalise(dir);
    } else {
      for (int i = 0; i < 3; ++i) dir[i] = l.position[i] - p[i];
      const double dist = std::sqrt(dot(dir, dir));
      if (l.range > 0 && dist > l.range) continue;
      for (double& c : dir) c /= dist;
      att = 1 / (l.a0 + l.a1 * dist + l.a2 * dist * dist);
      if (l.type == 2) {
        double axis[3] = {l.direction[0], l.direction[1], l.direction[2]};
        normalise(axis);
        const double rho = -dot(dir, axis);
        const double inner = std::cos(l.theta / 2), outer = std::cos(l.phi / 2);
        const double ramp = std::fmin(std::fmax((rho - outer) / (inner - outer), 0), 1);
        spot = std::pow(ramp, l.falloff);
      }
    }
    const double ndotl = std::fmax(dot(n, dir), 0);
    for (int i = 0; i < 3; ++i)
      d[i] += att * spot * (l.ambient[i] * m.ambient[i] + ndotl * l.diffuse[i] * m.diffuse[i]);
    if (ndotl > 0 && m.power > 0) {
      double h[3] = {dir[0] + view[0], dir[1] + view[1], dir[2] + view[2]};
      normalise(h);
      const double ndoth = std::fmax(dot(n, h), 0);
      for (int i = 0; i < 3; ++i) s[i] += att * spot * std::pow(ndoth, m.power) * l.specular[i] * m.specular[i];
    }
  }
  for (int i = 0; i < 3; ++i) {
    out.diffuse[i] = std::fmin(std::fmax(d[i], 0), 1);
    out.specular[i] = std::fmin(std::fmax(s[i], 0), 1);
  }
  return out;
}

TEST_F(FixedStage, PointSpotAndDirectionalLightingMatchTheFormula) {
  pixel_shader("i.diffuse", "i.specular");
  const Material material{
      {0.6f, 0.5f, 0.4f, 0.75f}, {0.2f, 0.3f, 0.1f, 1}, {0.9f, 0.8f, 0.7f, 1}, {0.05f, 0, 0.1f, 1}, 8};
  std::memcpy(d3d8_material(), &material, sizeof material);
  uint32_t* rs = d3d8_render_states();
  rs[137] = 1;           // lighting
  rs[139] = 0xFF402010;  // ambient
  const float ambient[3] = {0x40 / 255.0f, 0x20 / 255.0f, 0x10 / 255.0f};
  const Light directional{
      3, {0.7f, 0.6f, 0.5f, 1}, {1, 1, 1, 1}, {0.1f, 0.1f, 0.1f, 1}, {}, {0.3f, -0.2f, 1}, 0, 0, 0, 0, 0, 0, 0};
  const Light point{1,
                    {0.9f, 0.4f, 0.3f, 1},
                    {0.5f, 0.6f, 0.7f, 1},
                    {0.05f, 0.1f, 0.15f, 1},
                    {1, 2, -3},
                    {},
                    100,
                    0,
                    0.5f,
                    0.1f,
                    0.02f,
                    0,
                    0};
  const Light far_point{1, {1, 1, 1, 1}, {1, 1, 1, 1}, {0.3f, 0.3f, 0.3f, 1}, {0, 0, -20}, {}, 5, 0, 1, 0, 0, 0, 0};
  const Light spot{2,
                   {0.8f, 0.8f, 0.2f, 1},
                   {0.3f, 0.3f, 0.9f, 1},
                   {0, 0, 0, 1},
                   {0.2f, 0, -4},
                   {0, 0.1f, 1},
                   50,
                   1.5f,
                   1,
                   0.05f,
                   0,
                   0.3f,
                   0.9f};
  struct Case {
    const char* name;
    std::vector<Light> lights;
  } cases[] = {{"directional", {directional}},
               {"point", {point}},
               {"point out of range", {far_point}},
               {"spot", {spot}},
               {"all three", {directional, point, spot}}};
  // The vertex sits at (0, 0, 0.5) with identity transforms: the target's centre.
  const double p[3] = {0, 0, 0.5}, eye[3] = {0, 0, 0};
  double n[3] = {0.2, 0.1, -1};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& c : n) c /= len;
  for (const Case& c : cases) {
    uint32_t* enabled = light_enabled();
    for (uint32_t i = 0; i < 8; ++i) enabled[i] = 0;
    for (size_t i = 0; i < c.lights.size(); ++i) {
      // Spread over the table: the stage packs enabled lights in index order.
      std::memcpy(d3d8_light(uint32_t(2 * i + 1)), &c.lights[i], sizeof(Light));
      enabled[2 * i + 1] = 1;
    }
    const auto out = draw(0x12, {0, 0, 0.5f, 0.2f, 0.1f, -1});  // XYZ | NORMAL
    const Lit want = cpu_lighting(material, ambient, c.lights, p, n, eye);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(out[0][i], want.diffuse[i], 2e-4) << c.name << " diffuse " << i;
      EXPECT_NEAR(out[1][i], want.specular[i], 2e-4) << c.name << " specular " << i;
    }
    EXPECT_EQ(out[0][3], 0.75f) << c.name << ": diffuse alpha is the material's";
  }
  d3d8_ffp_lighting_block block;
  d3d8_ffp_fill_lighting(&block);
  EXPECT_EQ(block.num_lights, 3u);
  EXPECT_EQ(block.lights[2].pos_type[3], 2.0f);
  EXPECT_FLOAT_EQ(block.lights[2].spot[0], std::cos(0.15f));
}

TEST_F(FixedStage, WorldViewAndProjectionMultiplyAsRowVectors) {
  // Camera-space position as texture coordinate 0 (index mode 2) and the clip
  // position landing at the centre only when the product order is Direct3D 8's.
  pixel_shader("i.tex0", "i.viewpos");
  const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1};  // scale 2, then move (1, 2, 3)
  const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1};   // move 5 along z
  const float proj[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, -3, -4, 0.5f, 1};
  std::memcpy(d3d8_transform(256), world, sizeof world);
  std::memcpy(d3d8_transform(2), view, sizeof view);
  std::memcpy(d3d8_transform(3), proj, sizeof proj);
  d3d8_texture_stage_states(0)[11] = 0x20000;
  const auto out = draw(0x2, {1, 1, 1});
  EXPECT_EQ(out[0], (std::vector<float>{3, 4, 10, 1}));
  EXPECT_EQ(out[1], (std::vector<float>{3, 4, 10, 1}));
  // Index 0x30001 without a texture transform: the camera-space reflection
  // of the eye ray about the normal, with w = 1.
  d3d8_texture_stage_states(0)[11] = 0x30001;
  const auto reflected = draw(0x12, {1, 1, 1, 0, 0, -1});  // XYZ | NORMAL
  const double p[3] = {3, 4, 10}, len = std::sqrt(125.0);
  const double e[3] = {-p[0] / len, -p[1] / len, -p[2] / len};
  // The normal (0, 0, -1) through the world's uniform scale stays (0, 0, -1).
  const double r[3] = {e[0], e[1], e[2] - 2 * (-e[2]) * -1};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(reflected[0][i], r[i], 1e-5) << i;
  EXPECT_EQ(reflected[0][3], 1.0f);

  // A texture transform of a passed-through set: vs_ffp takes every set as
  // four values, so (u, v) reads (u, v, 0, 1) and the matrix's last row moves it.
  d3d8_texture_stage_states(0)[11] = 0;
  d3d8_texture_stage_states(0)[24] = 2;
  const float texture[16] = {1, 0, 0, 0, 0, 1, 0, 0, 9, 9, 1, 0, 0.25f, 0.5f, 0, 1};
  std::memcpy(d3d8_transform(16), texture, sizeof texture);
  const auto moved = draw(0x102, {1, 1, 1, 0.5f, 0.125f});  // XYZ | 1 set of two
  EXPECT_EQ(moved[0], (std::vector<float>{0.75f, 0.625f, 0, 1}));
}

TEST_F(FixedStage, VertexFogModes) {
  pixel_shader("float4(i.fog,0,0,0)", "i.diffuse");
  uint32_t* rs = d3d8_render_states();
  rs[28] = 1;
  rs[36] = bits(0.0f);
  rs[37] = bits(2.0f);
  rs[38] = bits(0.8f);
  // The vertex at distance 0.5 from the eye at the origin.
  struct Case {
    uint32_t table, vertex;
    float fog;
  } cases[] = {{0, 1, std::exp(-0.4f)}, {0, 2, std::exp(-0.16f)}, {0, 3, 0.75f}, {0, 0, 1}, {2, 3, 1}};
  for (const Case& c : cases) {
    rs[35] = c.table;
    rs[140] = c.vertex;
    const auto out = draw(0x42, {0, 0, 0.5f, 0});  // XYZ | DIFFUSE (black, alpha 0)
    EXPECT_NEAR(out[0][0], c.fog, 1e-5) << c.table << " " << c.vertex;
    EXPECT_EQ(out[1], (std::vector<float>{0, 0, 0, 0}));
  }
}

int g_program = 0, g_reads_hor_plus = 0, g_pixel_binds = 0;

TEST_F(FixedStage, DrawTimeBindingChoosesProgramOrFixedFunction) {
  d3d8_ffp_neighbours n{
      [] { return HRESULT(S_OK); },    [] {},
      [] { ++g_pixel_binds; },         [](uint32_t value) { return g_program = value >= 0x10000 ? 1 : 0; },
      [] { return g_reads_hor_plus; }, [] { return 0; }};
  d3d8_ffp_install_neighbours(&n);
  d3d8_set_widescreen_for_test(1);  // the 2D mark shows only where placement applies
  struct Case {
    uint32_t value;
    int reads_hor_plus;
    uint32_t two_d;
    bool fixed;
  } cases[] = {
      {0x10001, 0, 1, false},  // a program without the Hor+ register draws as 2D
      {0x10001, 1, 0, false},
      {0x144, 0, 1, true},  // pre-transformed fixed function
      {0x152, 0, 0, true},
  };
  for (const Case& c : cases) {
    g_reads_hor_plus = c.reads_hor_plus;
    d3d8_set_draw_is_2d(0);
    rhi_set_shader(0, nullptr);
    const int before = g_pixel_binds;
    d3d8_ffp_bind_for_draw(c.value);
    EXPECT_EQ(d3d8_draw_is_2d(), c.two_d) << std::hex << c.value;
    EXPECT_EQ(g_pixel_binds, before + 1) << std::hex << c.value;
    ID3D11VertexShader* vs = nullptr;
    rig::ctx()->VSGetShader(&vs, nullptr, nullptr);
    EXPECT_EQ(vs != nullptr, c.fixed) << std::hex << c.value;
    if (vs) vs->Release();
  }
  d3d8_set_widescreen_for_test(-1);
}

// What the stage binds is what the device state fills at that draw: after a
// change made straight to the state, for the format drawn last and for the
// other format of an alternating pair, whose block was written before it.
TEST_F(FixedStage, BoundBlocksFollowTheStateOfEachDraw) {
  auto bound = [](UINT slot) {
    ID3D11Buffer* b = nullptr;
    rig::ctx()->VSGetConstantBuffers(slot, 1, &b);
    std::vector<uint8_t> bytes = b ? rig::read_buffer(b) : std::vector<uint8_t>{};
    if (b) b->Release();
    return bytes;
  };
  auto expect_bound = [&](uint32_t fvf, const float* scale, const float* offset, const std::string& what) {
    d3d8_ffp_transform_block t;
    d3d8_ffp_lighting_block l;
    d3d8_ffp_fill_transform(fvf, scale, offset, &t);
    d3d8_ffp_fill_lighting(&l);
    const std::vector<uint8_t> transform = bound(0), lighting = bound(1);
    ASSERT_EQ(transform.size(), sizeof t) << what;
    ASSERT_EQ(lighting.size(), sizeof l) << what;
    EXPECT_EQ(std::memcmp(transform.data(), &t, sizeof t), 0)
        << what << ": transform block, format " << std::hex << fvf;
    EXPECT_EQ(std::memcmp(lighting.data(), &l, sizeof l), 0) << what << ": lighting block";
  };
  uint32_t* rs = d3d8_render_states();
  struct Case {
    const char* what;
    uint32_t fvf;
    std::function<void()> change;
  } cases[] = {
      {"fog on", 0x44, [&] { rs[28] = 1, rs[36] = bits(0.25f), rs[37] = bits(8.0f), rs[140] = 3; }},
      {"fog end", 0x144, [&] { rs[37] = bits(40.0f); }},
      {"vertex fog mode", 0x44, [&] { rs[140] = 1; }},
      {"lighting on", 0x144, [&] { rs[137] = 1; }},
      {"texture matrix", 0x144, [] { d3d8_transform(17)[12] = 0.5f; }},
      {"stage transform flags", 0x44, [] { d3d8_texture_stage_states(1)[24] = 2; }},
      {"coordinate index", 0x144, [] { d3d8_texture_stage_states(2)[11] = 0; }},
      {"world", 0x152, [] { d3d8_transform(256)[13] = 2.0f; }},
      {"view", 0x152, [] { d3d8_transform(2)[0] = 2.0f; }},
      {"projection", 0x152, [] { d3d8_transform(3)[5] = 0.5f; }},
      {"logical size", 0x44, [] { d3d8_set_logical_size(320, 240); }},
      {"ambient", 0x44, [&] { rs[139] = 0xFF204060u; }},
      {"material", 0x144, [] { d3d8_material()[1] = 0.5f; }},
      {"light enabled", 0x44, [&] { light_enabled()[2] = 1; }},
      {"light record", 0x44, [] { d3d8_light(2)[20] ^= 0x40; }},
      {"light disabled", 0x144, [&] { light_enabled()[2] = 0; }},
  };
  for (const Case& c : cases) {
    const uint32_t other = c.fvf == 0x144 ? 0x44 : 0x144;
    d3d8_ffp_apply_vertex_stage(other);
    d3d8_ffp_apply_vertex_stage(c.fvf);
    expect_bound(c.fvf, nullptr, nullptr, std::string("before ") + c.what);
    c.change();
    d3d8_ffp_apply_vertex_stage(c.fvf);
    expect_bound(c.fvf, nullptr, nullptr, c.what);
    d3d8_ffp_apply_vertex_stage(other);
    expect_bound(other, nullptr, nullptr, std::string(c.what) + ", other format");
  }
  // Position rows given for one call stay with that call.
  const float scale[4] = {0.5f, -0.5f, 1, 1}, offset[4] = {-1, 1, 0, 0}, moved[4] = {-0.75f, 1, 0, 0};
  d3d8_ffp_bind_vertex_stage(0x44, scale, offset);
  expect_bound(0x44, scale, offset, "rows");
  d3d8_ffp_bind_vertex_stage(0x44, scale, moved);
  expect_bound(0x44, scale, moved, "moved rows");
  d3d8_ffp_apply_vertex_stage(0x44);
  expect_bound(0x44, nullptr, nullptr, "no rows");
  d3d8_set_logical_size(640, 480);
}

TEST_F(FixedStage, PretransformedBlocks) {
  d3d8_ffp_transform_block t;
  d3d8_ffp_fill_transform(0x144, nullptr, nullptr, &t);
  EXPECT_EQ(t.flags, 0x3u);
  EXPECT_EQ(t.world_view_proj[0], 1.0f);
  EXPECT_EQ(t.world_view_proj[12], 0.0f);
  EXPECT_EQ(t.screen_size[0], 640.0f);
  const float scale[4] = {0.5f, -0.5f, 1, 1}, offset[4] = {-1, 1, 0, 0};
  d3d8_ffp_fill_transform(0x244, scale, offset, &t);
  EXPECT_EQ(t.flags, 0x223u);
  EXPECT_EQ(t.native_position_scale[0], 0.5f);
  EXPECT_EQ(t.tex_coord_index[3], 3u);  // the device's initial index of stage 3
}

}  // namespace
