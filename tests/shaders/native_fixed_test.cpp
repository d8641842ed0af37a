// Native fixed-function vertex shaders on the graphics backend (lavapipe):
// declarations they accept, one slot per format, per-vertex lighting from
// NativeLightingCB against a formula computed here, pre-transformed slots
// over the immediate-mode register layout, and screen-space fog.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fixed_function.h"
#include "native_vertex.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/render_state_map.h"
#include "point_target.h"
#include "rig.h"
#include "stage_device.h"

namespace {

using stage_rig::bits;
using stage_rig::kIdentity;

// Fixture for the tests below: the device opens first and is released last, so the target, the
// shader slots and the fixed-function stage all go while it still exists. An ASSERT that fails in
// SetUp returns before the target is created; its pointer is then still null, which delete
// accepts.
class NativeFixed : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(stage_rig::open_device(&device), S_OK);
    ASSERT_EQ(stage_rig::start_fixed_function(), S_OK);
    d3d8_vsh_vertex_data_reset();
    target = new stage_rig::PointTarget;
  }
  void TearDown() override {
    delete target;
    pilot_shader_release_all();
    d3d8_ffp_shutdown();
    dev_Release(device);
  }
  d3d8_device_object* device = nullptr;
  stage_rig::PointTarget* target = nullptr;
};

TEST_F(NativeFixed, DeclarationsOutsideTheAcceptedShapeAreRefused) {
  // An entry pairs a register index with type, stream and byte offset. The offsets show the type
  // sizes: 0x32 at 0 is followed by 12, so three floats, and 0x22 at 12 by 20, so two. Values out
  // of range expect E_INVALIDARG; layouts that are well formed but not handled expect E_NOTIMPL.
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, pilot_shader_declaration_entry>> entries;
    HRESULT result;
  } cases[] = {
      {"v0 of four floats", {{0, {0x42, 0, 0}}}, E_NOTIMPL},
      {"texture sets with a gap", {{0, {0x32, 0, 0}}, {9, {0x22, 0, 12}}, {11, {0x22, 0, 20}}}, E_NOTIMPL},
      {"texture set not starting at v9", {{0, {0x32, 0, 0}}, {10, {0x22, 0, 12}}}, E_NOTIMPL},
      {"a register outside the format", {{0, {0x32, 0, 0}}, {5, {0x42, 0, 12}}}, E_NOTIMPL},
      {"a diffuse of floats", {{0, {0x32, 0, 0}}, {3, {0x42, 0, 12}}}, E_NOTIMPL},
      {"stream 16", {{0, {0x32, 0, 0}}, {3, {0x40, 16, 12}}}, E_INVALIDARG},
      {"offset past 2048", {{0, {0x32, 0, 0}}, {2, {0x32, 0, 2049}}}, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    // Zeroed for each case, so registers a case does not list stay empty and nothing carries over
    // from the case before.
    pilot_shader_declaration_entry d[16] = {};
    for (const auto& [k, e] : c.entries) d[k] = e;
    uint32_t handle = 0;
    EXPECT_EQ(pilot_shader_create_fixed(d, &handle), c.result) << c.name;
  }
  // The accepted shape: its format code gathers normal, colours and texture sizes.
  pilot_shader_declaration_entry d[16] = {};
  d[0] = {0x32, 0, 0};
  d[2] = {0x16, 0, 12};
  d[3] = {0x40, 0, 16};
  d[9] = {0x12, 0, 20};
  d[10] = {0x42, 0, 24};
  uint32_t handle = 0;
  ASSERT_EQ(pilot_shader_create_fixed(d, &handle), S_OK);
  // 0x252 is XYZ (0x002), NORMAL (0x010), DIFFUSE (0x040) and two texture sets (0x200). The size
  // codes sit two bits per set from bit 16: 3 for the one float of set 0, 2 for the four floats of
  // set 1.
  EXPECT_EQ(pilot_shader_slot_of(handle)->fixed_format, 0x252u | (3u << 16) | (2u << 18));
  // One bit per register fed: v0, v2, v3, v9 and v10 give 0x1 + 0x4 + 0x8 + 0x200 + 0x400.
  EXPECT_EQ(pilot_shader_slot_of(handle)->input_mask, 0x60Du);
  EXPECT_EQ(pilot_shader_bind_program(handle), S_OK);  // a fixed slot: recorded, bound by bind_fixed
  EXPECT_EQ(pilot_shader_binding_state().handle, handle);
  EXPECT_FALSE(pilot_shader_binding_state().stage_ready);
}

TEST_F(NativeFixed, OneSlotPerFormatAndKind) {
  // 0x152 is XYZ, NORMAL, DIFFUSE and one texture set. Binding it twice must give the same handle,
  // while 0x144 carries an XYZRHW position and so cannot be lit.
  ASSERT_EQ(pilot_shader_bind_fvf_lit(0x152), S_OK);
  const uint32_t lit = pilot_shader_binding_state().handle;
  ASSERT_EQ(pilot_shader_bind_fvf_lit(0x152), S_OK);
  EXPECT_EQ(pilot_shader_binding_state().handle, lit);
  EXPECT_EQ(pilot_shader_bind_fvf_lit(0x144), E_INVALIDARG);
  // 0x12 has no blend weight, so it is an invalid argument here; 0x16 has one, and its result
  // depends on the lighting state, which is why it is tried on both sides of the render state
  // call.
  EXPECT_EQ(pilot_shader_bind_fvf_blend(0x12), E_INVALIDARG);
  EXPECT_EQ(pilot_shader_bind_fvf_blend(0x16), E_NOTIMPL);  // lighting not written off
  // With lighting written off, blend weights are dropped: v1 is not an input.
  ASSERT_EQ(pilot_gfx_render_state_map(137, 0, 1), 1);
  ASSERT_EQ(pilot_shader_bind_fvf_blend(0x16), S_OK);  // XYZB1 | NORMAL
  const pilot_shader_slot* blend = pilot_shader_slot_of(pilot_shader_binding_state().handle);
  // 0x5 is v0 and v2. The weight still takes up room in the vertex, so the normal lies at 12 + 4 =
  // 16. The format shrinks to plain XYZ and NORMAL (0x12), while lit_key keeps the 0x16 that was
  // asked for.
  EXPECT_EQ(blend->input_mask, 0x5u);
  EXPECT_EQ(blend->lit_key, 0x16u);
  EXPECT_EQ(blend->declaration[2].offset, 16u);
  EXPECT_EQ(blend->fixed_format, 0x12u);

  ASSERT_EQ(pilot_shader_bind_pretransformed(0x144), S_OK);
  const uint32_t pre = pilot_shader_binding_state().handle;
  EXPECT_NE(pre, lit);
  ASSERT_EQ(pilot_shader_bind_pretransformed(0x144), S_OK);
  EXPECT_EQ(pilot_shader_binding_state().handle, pre);
  EXPECT_EQ(pilot_shader_bind_pretransformed(0x152), E_NOTIMPL);
  // Three distinct formats were accepted above; the repeated and refused binds must not have
  // filled slots as far as this record.
  EXPECT_EQ(pilot_shader_slot_record(4)->shader, nullptr);
}

// A named set of lights for the lighting test. The tests that declare their own local Case hide
// this one.
struct Case {
  const char* name;
  std::vector<pilot_shader_fixed_light> lights;
};

// The native per-vertex lighting for one vertex in view space, in doubles.
void cpu_lighting(const pilot_shader_fixed_lighting& s, const double p[3], const double n[3], double diffuse[3],
                  double specular[3]) {
  // The formula takes a unit normal and a position away from the view origin, since normalise
  // divides by the length without a test for zero. It also assumes a local viewer and reads no
  // material source fields, which matches what base_lighting sets.
  auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  auto normalise = [&](double* v) {
    const double len = std::sqrt(dot(v, v));
    for (int i = 0; i < 3; ++i) v[i] /= len;
  };
  // The global ambient is packed as ARGB, so red comes from bits 16 to 23: 0xFF402010 gives
  // 64/255, 32/255 and 16/255.
  const double ambient[3] = {((s.ambient >> 16) & 0xFF) / 255.0, ((s.ambient >> 8) & 0xFF) / 255.0,
                             (s.ambient & 0xFF) / 255.0};
  // In view space the viewer is at the origin, so the direction to it is the negated position: (0,
  // 0, 0.5) gives (0, 0, -1).
  double eye[3] = {-p[0], -p[1], -p[2]};
  normalise(eye);
  for (int i = 0; i < 3; ++i) {
    // Emissive and global ambient are added once, before the lights. For red in base_lighting that
    // is 0.05 + 0.2 * 64/255, about 0.1.
    diffuse[i] = s.material_emissive[i] + s.material_ambient[i] * ambient[i];
    specular[i] = 0;
  }
  for (uint32_t k = 0; k < s.light_count; ++k) {
    const pilot_shader_fixed_light& l = s.lights[k];
    double dir[3], att = 1;
    // A directional light's direction is the way its light travels, so it is negated to point from
    // the vertex to the light. It has no distance, hence att stays 1.
    if (l.type == 3) {
      for (int i = 0; i < 3; ++i) dir[i] = -l.direction[i];
      normalise(dir);
    } else {
      for (int i = 0; i < 3; ++i) dir[i] = l.position[i] - p[i];
      const double dist = std::sqrt(dot(dir, dir));
      // Out of range drops the whole light, its ambient term included. kFarPoint is 20.5 away from
      // the test's vertex with a range of 5, so only emissive and global ambient remain.
      if (dist > l.range) continue;
      for (double& c : dir) c /= dist;
      // For kPoint the distance is sqrt(17.25), about 4.153, so att is 1 / (0.5 + 0.415 + 0.345),
      // about 0.79.
      att = 1 / (l.attenuation[0] + l.attenuation[1] * dist + l.attenuation[2] * dist * dist);
      if (l.type == 2) {
        double axis[3] = {l.direction[0], l.direction[1], l.direction[2]};
        normalise(axis);
        // theta and phi are full cone angles, so their halves are compared. dir points to the
        // light and the axis away from it, hence the minus sign. For kSpot cone is about 0.994,
        // inner 0.989 and outer 0.900.
        const double cone = -dot(dir, axis), inner = std::cos(l.theta / 2), outer = std::cos(l.phi / 2);
        // theta must be below phi to keep the divisor positive. The clamp keeps the base of pow
        // within 0 to 1: kSpot's raw value of about 1.06 becomes 1, full strength.
        const double ramp = std::fmin(std::fmax((cone - outer) / (inner - outer), 0), 1);
        // Outside the outer cone the factor is set to 0 directly, because pow(0, 0) is 1 and a
        // falloff of 0 would otherwise light the vertex.
        att *= cone < outer ? 0 : std::pow(ramp, l.falloff);
      }
    }
    // Only the diffuse term is scaled by ndotl; a light's ambient reaches a surface that faces
    // away from it too.
    const double ndotl = std::fmax(dot(n, dir), 0);
    for (int i = 0; i < 3; ++i)
      diffuse[i] += att * (s.material_ambient[i] * l.ambient[i] + ndotl * s.material_diffuse[i] * l.diffuse[i]);
    // The half vector can still lean towards the normal when the light is behind the surface, so a
    // highlight also needs a positive ndotl.
    if (s.specular_enable && ndotl > 0) {
      double h[3] = {dir[0] + eye[0], dir[1] + eye[1], dir[2] + eye[2]};
      normalise(h);
      const double ndoth = std::fmax(dot(n, h), 0);
      for (int i = 0; i < 3; ++i)
        specular[i] += att * std::pow(ndoth, s.material_power) * s.material_specular[i] * l.specular[i];
    }
  }
  // Clamped once after the sum, not per light. With all three lights the red diffuse comes to
  // about 1.28 and ends as 1.
  for (int i = 0; i < 3; ++i) {
    diffuse[i] = std::fmin(std::fmax(diffuse[i], 0), 1);
    specular[i] = std::fmin(std::fmax(specular[i], 0), 1);
  }
}

pilot_shader_fixed_lighting base_lighting() {
  pilot_shader_fixed_lighting s{};
  // The diffuse alpha of 0.625 differs from the other alphas, so the test can tell which one
  // reaches the output, and it is exact in binary, so it can be compared for equality.
  const float diffuse[4] = {0.6f, 0.5f, 0.4f, 0.625f}, ambient[4] = {0.2f, 0.3f, 0.1f, 1},
              specular[4] = {0.9f, 0.8f, 0.7f, 1}, emissive[4] = {0.05f, 0, 0.1f, 1};
  std::memcpy(s.material_diffuse, diffuse, 16);
  std::memcpy(s.material_ambient, ambient, 16);
  std::memcpy(s.material_specular, specular, 16);
  std::memcpy(s.material_emissive, emissive, 16);
  s.material_power = 8;
  s.ambient = 0xFF402010;
  s.local_viewer = 1;
  s.specular_enable = 1;
  s.normalize_normals = 1;
  // With an identity view, light positions and directions are the same in world and view space, so
  // cpu_lighting needs no transform.
  std::memcpy(s.view, kIdentity, sizeof kIdentity);
  return s;
}

// Range, attenuation and cone angles stay zero because the directional branch of cpu_lighting does
// not read them. The direction need not be of unit length; it is normalised there.
const pilot_shader_fixed_light kDirectional{
    3, {0.7f, 0.6f, 0.5f, 1}, {1, 1, 1, 1}, {0.1f, 0.1f, 0.1f, 1}, {}, {0.3f, -0.2f, 1}, 0, 0, {}, 0, 0};
const pilot_shader_fixed_light kPoint{1,
                                      {0.9f, 0.4f, 0.3f, 1},
                                      {0.5f, 0.6f, 0.7f, 1},
                                      {0.05f, 0.1f, 0.15f, 1},
                                      {1, 2, -3},
                                      {},
                                      100,
                                      0,
                                      {0.5f, 0.1f, 0.02f},
                                      0,
                                      0};
const pilot_shader_fixed_light kFarPoint{
    1, {1, 1, 1, 1}, {1, 1, 1, 1}, {0.3f, 0.3f, 0.3f, 1}, {0, 0, -20}, {}, 5, 0, {1, 0, 0}, 0, 0};
const pilot_shader_fixed_light kSpot{2,
                                     {0.8f, 0.8f, 0.2f, 1},
                                     {0.3f, 0.3f, 0.9f, 1},
                                     {0, 0, 0, 1},
                                     {0.2f, 0, -4},
                                     {0, 0.1f, 1},
                                     50,
                                     1.5f,
                                     {1, 0.05f, 0},
                                     0.3f,
                                     0.9f};

TEST_F(NativeFixed, PointSpotAndDirectionalLightingMatchTheFormula) {
  // The two expressions go to separate outputs: out[0] below is the diffuse colour and out[1] the
  // specular.
  target->pixel_shader("i.diffuse", "i.specular");
  d3d8_render_states()[137] = 1;  // lighting on: the stage's Flags carry it
  const Case cases[] = {{"directional", {kDirectional}},
                        {"point", {kPoint}},
                        {"point out of range", {kFarPoint}},
                        {"spot", {kSpot}},
                        {"all three", {kDirectional, kPoint, kSpot}}};
  const double p[3] = {0, 0, 0.5};
  double n[3] = {0.2, 0.1, -1};
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (double& c : n) c /= len;
  for (const Case& c : cases) {
    pilot_shader_fixed_lighting s = base_lighting();
    s.light_count = uint32_t(c.lights.size());
    for (size_t i = 0; i < c.lights.size(); ++i) s.lights[i] = c.lights[i];
    ASSERT_EQ(pilot_shader_bind_fixed_lighting(&s), S_OK) << c.name;
    EXPECT_EQ(pilot_shader_fixed_lighting_active(), 1);
    ASSERT_EQ(pilot_shader_bind_fvf_lit(0x12), S_OK);  // XYZ | NORMAL
    // The shader is given the normal as it is, of length about 1.025, and relies on
    // normalize_normals, while cpu_lighting is given the unit vector.
    const auto out = target->draw({0, 0, 0.5f, 0.2f, 0.1f, -1});
    double diffuse[3], specular[3];
    cpu_lighting(s, p, n, diffuse, specular);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(out[0][i], diffuse[i], 2e-4) << c.name << " diffuse " << i;
      EXPECT_NEAR(out[1][i], specular[i], 2e-4) << c.name << " specular " << i;
    }
    // The vertex has no diffuse colour, so alpha is the material's diffuse alpha; lights do not
    // add to it. The specular alpha is 0 although the material's is 1.
    EXPECT_EQ(out[0][3], 0.625f) << c.name;
    EXPECT_EQ(out[1][3], 0.0f) << c.name;
  }
  pilot_shader_clear_fixed_lighting();
  EXPECT_EQ(pilot_shader_fixed_lighting_active(), 0);
}

TEST_F(NativeFixed, LightingStatesOutsideTheModelAreRefused) {
  struct Refusal {
    const char* name;
    void (*change)(pilot_shader_fixed_lighting&);
    HRESULT result;
  } refusals[] = {
      {"nine lights", [](pilot_shader_fixed_lighting& s) { s.light_count = 9; }, E_INVALIDARG},
      {"a flag of 2", [](pilot_shader_fixed_lighting& s) { s.local_viewer = 2; }, E_INVALIDARG},
      {"a material source of 3", [](pilot_shader_fixed_lighting& s) { s.ambient_source = 3; }, E_INVALIDARG},
      {"a NaN in the view", [](pilot_shader_fixed_lighting& s) { s.view[5] = NAN; }, E_INVALIDARG},
      {"a negative power", [](pilot_shader_fixed_lighting& s) { s.material_power = -1; }, E_INVALIDARG},
      {"light type 4",
       [](pilot_shader_fixed_lighting& s) {
         s.light_count = 1;
         s.lights[0] = kPoint;
         s.lights[0].type = 4;
       },
       E_INVALIDARG},
      {"a point light without attenuation",
       [](pilot_shader_fixed_lighting& s) {
         s.light_count = 1;
         s.lights[0] = kPoint;
         // All three factors at zero would make the attenuation a division by zero.
         s.lights[0].attenuation[0] = s.lights[0].attenuation[1] = s.lights[0].attenuation[2] = 0;
       },
       E_NOTIMPL},
      {"a spot with theta above phi",
       [](pilot_shader_fixed_lighting& s) {
         s.light_count = 1;
         s.lights[0] = kSpot;
         // 1.0 is above kSpot's phi of 0.9, which would put the inner cone outside the outer one.
         s.lights[0].theta = 1.0f;
       },
       E_NOTIMPL},
      {"a directional light of no direction",
       [](pilot_shader_fixed_lighting& s) {
         s.light_count = 1;
         s.lights[0] = kDirectional;
         s.lights[0].direction[0] = s.lights[0].direction[1] = s.lights[0].direction[2] = 0;
       },
       E_NOTIMPL},
  };
  for (const Refusal& r : refusals) {
    // Each row changes a fresh copy of the base state, so a refusal can be put down to that row's
    // change alone.
    pilot_shader_fixed_lighting s = base_lighting();
    r.change(s);
    EXPECT_EQ(pilot_shader_bind_fixed_lighting(&s), r.result) << r.name;
  }
  // A refused state must not be left active, not even in part.
  EXPECT_EQ(pilot_shader_fixed_lighting_active(), 0);
  EXPECT_EQ(pilot_shader_bind_fixed_lighting(nullptr), E_INVALIDARG);

  const float scale[4] = {1, 1, 1, 1}, offset[4] = {};
  EXPECT_EQ(pilot_shader_set_fixed_position_transform(scale, offset), E_INVALIDARG);  // scale.y must be negative
  const float good[4] = {1, -1, 1, 1}, bad_offset[4] = {0, INFINITY, 0, 0};
  EXPECT_EQ(pilot_shader_set_fixed_position_transform(good, bad_offset), E_INVALIDARG);
  EXPECT_EQ(pilot_shader_set_fixed_position_transform(good, offset), S_OK);
}

TEST_F(NativeFixed, PretransformedSlotsReadTheRegisterFile) {
  // vs_ffp's pre-transformed path needs its TransformCB: screen size and Flags for this format.
  d3d8_ffp_apply_vertex_stage(0x144);
  ASSERT_EQ(pilot_shader_bind_pretransformed(0x144), S_OK);
  target->pixel_shader("i.diffuse", "i.tex0");
  // Sixteen registers of four floats, so register n starts at index 4n: v3 at 12, v9 at 36.
  std::vector<float> vertex(64, 0);
  // The colour and texture values are exact in binary, which allows equality below. The two 9s
  // mark components that must not come through.
  const float position[4] = {320, 240, 0.5f, 1}, colour[4] = {0.25f, 0.5f, 0.75f, 1}, tex[4] = {0.125f, 0.375f, 9, 9};
  std::memcpy(&vertex[0], position, 16);
  std::memcpy(&vertex[12], colour, 16);  // v3
  std::memcpy(&vertex[36], tex, 16);     // v9
  const auto out = target->draw(vertex);
  EXPECT_EQ(out[0], (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));  // four floats, red first, as they are
  EXPECT_EQ(out[1], (std::vector<float>{0.125f, 0.375f, 0, 1}));   // two values of set 0 only
}

// Colours reach the fixed-function stage red first whatever their input: a
// register of four floats (the immediate-mode layout) as it is, a packed
// D3DCOLOR of a vertex format (bytes B, G, R, A) unpacked.
TEST_F(NativeFixed, ColoursAreRedFirstFromFloatRegistersAndPackedColours) {
  uint32_t* rs = d3d8_render_states();
  rs[28] = 1;  // fog on, table mode 0: the screen-fog slots without a table
  rs[35] = 0;
  const float ortho[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The bits are copied, not converted, and the result may only be copied on: 0xFFFF4000 read as a
  // float is a NaN, so arithmetic could change it.
  const auto packed = [](uint32_t argb) {
    float f;
    std::memcpy(&f, &argb, 4);
    return f;
  };
  std::vector<float> registers(64, 0);
  const float position[4] = {320, 240, 0.5f, 1}, diffuse[4] = {1, 0.25f, 0, 1}, specular[4] = {0, 0.5f, 1, 0.75f};
  std::memcpy(&registers[0], position, 16);
  std::memcpy(&registers[12], diffuse, 16);   // v3
  std::memcpy(&registers[16], specular, 16);  // v4
  // XYZRHW, DIFFUSE 0xFF(FF,40,00), SPECULAR 0xBF(00,80,FF).
  const std::vector<float> vertex = {320, 240, 0.5f, 1, packed(0xFFFF4000u), packed(0xBF0080FFu)};
  // 0x40, 0x80 and 0xBF are 64, 128 and 191. Red and blue are 1 and 0 or the reverse, so a swap of
  // the two cannot go unnoticed.
  const std::vector<float> red_first = {1, 64 / 255.0f, 0, 1}, blue_last = {0, 128 / 255.0f, 1, 191 / 255.0f};
  struct Case {
    const char* name;
    int slot;  // 0 pre-transformed, 1 screen fog over the registers, 2 screen fog over the format
    const std::vector<float>* input;
    std::vector<float> diffuse, specular;
  } cases[] = {
      {"immediate registers", 0, &registers, {1, 0.25f, 0, 1}, {0, 0.5f, 1, 0.75f}},
      {"immediate registers under fog", 1, &registers, {1, 0.25f, 0, 1}, {0, 0.5f, 1, 0.75f}},
      {"packed colours under fog", 2, &vertex, red_first, blue_last},
  };
  d3d8_ffp_apply_vertex_stage(0xC4);
  target->pixel_shader("i.diffuse", "i.specular");
  for (const Case& c : cases) {
    // The last argument of the fog bind picks the input layout: 1 for the sixteen registers, 0 for
    // the packed vertex format.
    const HRESULT hr =
        c.slot == 0 ? pilot_shader_bind_pretransformed(0xC4) : pilot_shader_bind_screen_fog(0xC4, ortho, c.slot == 1);
    ASSERT_EQ(hr, S_OK) << c.name;
    const auto out = target->draw(*c.input);
    ASSERT_EQ(out.size(), 2u) << c.name;
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(out[0][k], c.diffuse[k], 1e-6) << c.name << " diffuse " << k;
      EXPECT_NEAR(out[1][k], c.specular[k], 1e-6) << c.name << " specular " << k;
    }
  }
  rs[28] = 0;
}

TEST_F(NativeFixed, ScreenFogFollowsTheProjectionKind) {
  uint32_t* rs = d3d8_render_states();
  rs[28] = 1;
  rs[35] = 3;  // linear table fog from 0 to 4
  // Render states hold 32-bit words, so the fog start, end and density are stored as the bits of
  // floats.
  rs[36] = bits(0);
  rs[37] = bits(4);
  rs[38] = bits(0.5f);
  const float ortho[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // The last column makes w equal to z here, while the orthographic matrix keeps w at 1; this is
  // what tells the two kinds apart.
  const float perspective[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0};
  d3d8_ffp_apply_vertex_stage(0x44);
  target->pixel_shader("float4(i.fog,0,0,0)", "i.diffuse");
  // XYZRHW | DIFFUSE: x, y, z = 0.5, rhw = 0.5, a white colour.
  const float white = [] {
    const uint32_t w = 0xFFFFFFFFu;
    float f;
    std::memcpy(&f, &w, 4);
    return f;
  }();
  // z is 0.5 and 1/rhw is 2, so reading the wrong one gives a different fog. Linear: (4 - 0.5) / 4
  // = 0.875 or (4 - 2) / 4 = 0.5. Exponential: exp(-0.5 * 2). Squared: exp(-(0.5 * 0.5)^2) =
  // exp(-0.0625).
  const std::vector<float> vertex = {320, 240, 0.5f, 0.5f, white};
  struct Fog {
    const char* name;
    uint32_t mode;
    const float* projection;
    float fog;
  } cases[] = {
      {"orthographic reads z", 3, ortho, (4 - 0.5f) / 4},
      {"perspective reads 1/w", 3, perspective, (4 - 2.0f) / 4},
      {"exponential", 1, perspective, std::exp(-1.0f)},
      {"squared", 2, ortho, std::exp(-0.0625f)},
  };
  for (const Fog& c : cases) {
    rs[35] = c.mode;
    ASSERT_EQ(pilot_shader_bind_screen_fog(0x44, c.projection, 0), S_OK) << c.name;
    const auto out = target->draw(vertex);
    EXPECT_NEAR(out[0][0], c.fog, 1e-5) << c.name;
    EXPECT_EQ(out[1], (std::vector<float>{1, 1, 1, 1})) << c.name;
    EXPECT_EQ(d3d8_ffp_fog_source(), 1u);
  }
  // Mode 0 without a specular colour: the fog is the current attribute v4.w.
  rs[35] = 0;
  const float v4[4] = {0, 0, 0, 0.3f};
  ASSERT_EQ(pilot_shader_set_current_input(4, v4), 1);
  ASSERT_EQ(pilot_shader_bind_screen_fog(0x44, ortho, 0), S_OK);
  EXPECT_NEAR(target->draw(vertex)[0][0], 0.3f, 1e-6);
  // One slot per format and variant; range fog and missing fog are refused.
  const uint32_t slot = pilot_shader_binding_state().handle;
  rs[35] = 3;
  ASSERT_EQ(pilot_shader_bind_screen_fog(0x44, perspective, 0), S_OK);
  // The slot was made with mode 0 and the orthographic matrix, so neither table mode nor
  // projection is part of what selects a slot; the input layout, changed next, is.
  EXPECT_EQ(pilot_shader_binding_state().handle, slot);
  ASSERT_EQ(pilot_shader_bind_screen_fog(0x44, perspective, 1), S_OK);
  EXPECT_NE(pilot_shader_binding_state().handle, slot);
  EXPECT_EQ(pilot_shader_bind_screen_fog(0x44, perspective, 2), E_INVALIDARG);
  rs[48] = 1;
  EXPECT_EQ(pilot_shader_bind_screen_fog(0x44, perspective, 0), E_NOTIMPL);
  // Range fog is switched off again first, so that the last refusal comes from fog being disabled
  // and not from rs[48].
  rs[48] = 0;
  rs[28] = 0;
  EXPECT_EQ(pilot_shader_bind_screen_fog(0x44, perspective, 0), E_INVALIDARG);
}

}  // namespace
