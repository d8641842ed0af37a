// The fixed-function pixel shader: every signature compiles, and the
// texture-stage operations, argument modifiers, fog modes and alpha functions
// run on lavapipe over a 1x1 texture against values computed on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "ffp_pixel_stage.h"
#include "pixel_rig.h"

namespace {

using pixel::Float4;

// A signature packs one two-bit texture kind per stage, stage 0 in the lowest bits. Kind 3 is not
// listed, so any signature holding it is skipped, which leaves 3^4 = 81 sources to compile.
TEST(FfpPixelSource, EverySignatureCompiles) {
  for (uint32_t signature = 0; signature < 256; ++signature) {
    bool listed = true;
    for (int i = 0; i < 4; ++i) listed = listed && ((signature >> (2 * i)) & 3) != 3;
    if (!listed) continue;
    const std::string text = d3d8_ffp_pixel_source(signature);
    EXPECT_FALSE(pixel::compile(text, "ps_5_0").empty()) << std::hex << signature << ": " << pixel::compile_error;
  }
}

TEST(FfpPixelSource, SignatureSetsTextureKindsAndCoordinates) {
  // In binary 0x24 is 00 10 01 00, read from stage 3 down to stage 0, so stages 0 and 3 stay 2D
  // and sample with two coordinates while the other two take three.
  const std::string text = d3d8_ffp_pixel_source(0x24);  // cube on stage 1, volume on stage 2
  EXPECT_NE(text.find("Texture2D tex0 : register(t0);"), std::string::npos);
  EXPECT_NE(text.find("TextureCube tex1 : register(t1);"), std::string::npos);
  EXPECT_NE(text.find("Texture3D tex2 : register(t2);"), std::string::npos);
  EXPECT_NE(text.find("texels[0] = tex0.Sample(samp0, coord0.xy);"), std::string::npos);
  EXPECT_NE(text.find("texels[1] = tex1.Sample(samp1, coord1.xyz);"), std::string::npos);
  EXPECT_NE(text.find("texels[2] = tex2.Sample(samp2, coord2.xyz);"), std::string::npos);
  EXPECT_NE(text.find("texels[3] = tex3.Sample(samp3, coord3.xy);"), std::string::npos);
  // Asking again for the same signature must give identical text.
  EXPECT_EQ(text, d3d8_ffp_pixel_source(0x24));
}

// Draws one pixel per case: a test starts from block(), changes the fields it needs and hands the
// result to run().
class FfpPixelRun : public testing::Test {
 protected:
  static d3d8_ffp_pixel_constants_block block() {
    d3d8_ffp_pixel_constants_block b{};
    // Operation 1 disables a stage. Stages 2 and 3 keep the zeroed operation 0, which ends the
    // cascade too, so a case that turns on stages 0 and 1 needs no terminator of its own.
    b.stage_color[0][0] = 1;  // every stage off unless a case turns it on
    b.stage_color[1][0] = 1;
    for (auto& s : b.texture_scale) s[0] = s[1] = s[2] = 1;
    return b;
  }
  // Signature 0 makes all four stages 2D textures. The texels are passed on each draw, so a test
  // may change them before calling this.
  Float4 run(const d3d8_ffp_pixel_constants_block& b, const pixel::Inputs& in) {
    return pixel::draw(d, d3d8_ffp_pixel_source(0), &b, sizeof b, in, texels);
  }
  rig::Device d;
  // These bytes divide by 255 to exact tenths (51 / 255 = 0.2), which lets the tests write the
  // texel as plain decimals.
  pixel::Texels texels{{{51, 102, 204, 153}}};  // t0 = (0.2, 0.4, 0.8, 0.6)
};

// The tolerance is about half of one 8-bit step (1 / 255 is roughly 0.0039).
void expect_near(const Float4& got, const Float4& want, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 2e-3f) << what << " channel " << i;
}

float sat(float x) { return std::clamp(x, 0.0f, 1.0f); }

TEST_F(FfpPixelRun, StageOperations) {
  // Stage 0 with argument 1 the texel and argument 2 the diffuse colour, the
  // same operation on colour and alpha.
  pixel::Inputs in;
  in.color0 = {0.5f, 0.25f, 0.75f, 0.3f};
  const Float4 t = {0.2f, 0.4f, 0.8f, 0.6f};
  const Float4 factor = {0.1f, 0.2f, 0.3f, 0.4f};
  struct Case {
    uint32_t op;
    // The function gives the expected value of channel c. Only operation 24 looks at c, because
    // its colour result sums over three channels instead of working on one.
    std::function<float(float a1, float a2, int c)> f;
  } cases[] = {
      {2, [](float a, float, int) { return a; }},
      {3, [](float, float b, int) { return b; }},
      {4, [](float a, float b, int) { return a * b; }},
      {5, [](float a, float b, int) { return sat(2 * a * b); }},
      {6, [](float a, float b, int) { return sat(4 * a * b); }},
      {7, [](float a, float b, int) { return sat(a + b); }},
      {8, [](float a, float b, int) { return sat(a + b - 0.5f); }},
      {9, [](float a, float b, int) { return sat(2 * (a + b - 0.5f)); }},
      {10, [](float a, float b, int) { return sat(a - b); }},
      {11, [](float a, float b, int) { return sat(a + b - a * b); }},
      {12, [&](float a, float b, int) { return b + (a - b) * in.color0[3]; }},
      {13, [&](float a, float b, int) { return b + (a - b) * t[3]; }},
      {14, [&](float a, float b, int) { return b + (a - b) * factor[3]; }},
      {15, [&](float a, float b, int) { return b + (a - b) * in.color0[3]; }},  // current is still the diffuse
      {16, [](float a, float b, int) { return a * b; }},                        // any other multiplies
      {24,
       [&](float, float, int c) {
         // Alpha gets its own one-channel product: 4 * 0.1 * -0.2 = -0.08, which clamps to 0.
         if (c == 3) return sat(4 * (t[3] - 0.5f) * (in.color0[3] - 0.5f));
         float d = 0;
         for (int k = 0; k < 3; ++k) d += (t[k] - 0.5f) * (in.color0[k] - 0.5f);
         // For these inputs the sum is 0 + 0.025 + 0.075 = 0.1, so red, green and blue all expect
         // 0.4.
         return sat(4 * d);
       }},
  };
  for (const Case& c : cases) {
    auto b = block();
    std::memcpy(b.tex_factor, factor.data(), sizeof b.tex_factor);
    // A stage_color row holds the colour operation, its arguments 1 and 2, then the alpha
    // operation. The matching stage_alpha row starts with the two alpha arguments.
    b.stage_color[0][0] = c.op;
    b.stage_color[0][1] = 2;
    b.stage_color[0][2] = 0;
    b.stage_color[0][3] = c.op;
    b.stage_alpha[0][0] = 2;
    b.stage_alpha[0][1] = 0;
    Float4 want;
    for (int k = 0; k < 4; ++k) want[k] = c.f(t[k], in.color0[k], k);
    expect_near(run(b, in), want, "operation " + std::to_string(c.op));
  }
}

TEST_F(FfpPixelRun, ArgumentsAndModifiers) {
  pixel::Inputs in;
  in.color0 = {0.5f, 0.25f, 0.75f, 0.3f};
  in.color1 = {0.125f, 0.375f, 0.625f, 0.875f};
  const Float4 t = {0.2f, 0.4f, 0.8f, 0.6f};
  const Float4 factor = {0.1f, 0.2f, 0.3f, 0.4f};
  struct Case {
    // The low hex digit picks the register, 0x10 complements it and 0x20 replicates its alpha. So
    // 0x33 takes the factor's alpha 0.4 into every channel and complements it to 0.6.
    uint32_t arg;
    Float4 want;
  } cases[] = {
      {0, in.color0},
      {1, in.color0},  // current before stage 0 is the diffuse colour
      {2, t},
      {3, factor},
      {4, in.color1},
      {5, {0, 0, 0, 0}},  // temporary starts at 0
      {9, in.color0},     // other registers read current
      {0x12, {0.8f, 0.6f, 0.2f, 0.4f}},
      {0x22, {0.6f, 0.6f, 0.6f, 0.6f}},
      {0x32, {0.4f, 0.4f, 0.4f, 0.4f}},  // complement, then alpha replicated
      {0x33, {0.6f, 0.6f, 0.6f, 0.6f}},
  };
  for (const Case& c : cases) {
    auto b = block();
    std::memcpy(b.tex_factor, factor.data(), sizeof b.tex_factor);
    // Operation 2 returns argument 1 unchanged, so the pixel shows the argument itself. Colour and
    // alpha are given the same one to check all four channels.
    b.stage_color[0][0] = 2;
    b.stage_color[0][1] = c.arg;
    b.stage_color[0][3] = 2;
    b.stage_alpha[0][0] = c.arg;
    expect_near(run(b, in), c.want, "argument " + std::to_string(c.arg));
  }
}

TEST_F(FfpPixelRun, CascadeTemporaryAndSpecular) {
  pixel::Inputs in;
  in.color0 = {0.5f, 0.25f, 0.75f, 0.3f};
  in.color1 = {0.25f, 0.5f, 0.5f, 0.9f};
  const Float4 t = {0.2f, 0.4f, 0.8f, 0.6f};
  auto b = block();
  // Stage 0: temporary = texel; stage 1: current = diffuse * temporary, alpha = diffuse alpha; then specular.
  b.stage_color[0][0] = 2;
  b.stage_color[0][1] = 2;
  b.stage_color[0][3] = 2;
  b.stage_alpha[0][0] = 2;
  // Result register 5 is the temporary, so the current value is still the diffuse colour when
  // stage 1 reads it.
  b.stage_alpha[0][2] = 5;
  b.stage_color[1][0] = 4;
  b.stage_color[1][1] = 0;
  b.stage_color[1][2] = 5;
  b.stage_color[1][3] = 2;
  b.stage_alpha[1][0] = 0;
  b.stage_color[2][0] = 0;  // the cascade stops here
  // This stage must have no effect. If it ran, it would replace the colour with the texture
  // factor, which is zero in this block.
  b.stage_color[3][0] = 2;
  b.stage_color[3][1] = 3;
  b.ps_flags = d3d8_ps_specular;
  Float4 want;
  // The channels come to 0.1 + 0.25 = 0.35, 0.1 + 0.5 = 0.6 and 0.6 + 0.5 = 1.1, the last clamped
  // to 1.
  for (int k = 0; k < 3; ++k) want[k] = sat(in.color0[k] * t[k] + in.color1[k]);
  // Specular adds to colour only: its alpha of 0.9 leaves the diffuse 0.3 alone.
  want[3] = in.color0[3];
  expect_near(run(b, in), want, "cascade");
  // Bump mapping on stage 0 skips it; disable (1) on stage 0 leaves the diffuse colour.
  b = block();
  b.stage_color[0][0] = 22;
  // Stage 1 selects the zeroed factor, so black proves that the cascade went on past the bump
  // stage. Had it stopped there, the diffuse colour would remain.
  b.stage_color[1][0] = 2;
  b.stage_color[1][1] = 3;
  b.stage_color[1][3] = 2;
  b.stage_alpha[1][0] = 3;
  expect_near(run(b, in), {0, 0, 0, 0}, "bump stage skipped");
  b = block();
  expect_near(run(b, in), in.color0, "disabled");
}

TEST_F(FfpPixelRun, FogModes) {
  pixel::Inputs in;
  in.color0 = {1, 1, 1, 1};
  // Table fog uses the magnitude of z, so linear fog from 5 to 25 gives (25 - 10) / 20 = 0.75. By
  // range the distance is sqrt(9 + 16 + 100), about 11.18.
  in.viewpos = {3, 4, -10, 1};
  const Float4 fog = {0.25f, 0.5f, 0, 1};
  struct Case {
    const char* name;
    uint32_t flags;
    // Holds start, end, density and table mode, in that order. Density 0.1 at depth 10 makes the
    // exponent 1, so the plain and squared modes both expect exp(-1).
    Float4 params;
    float fog_coordinate;
    // Visibility 1 leaves the pixel unfogged and 0 gives pure fog colour. Program linear at 25
    // yields (30 - 25) / (30 - 10) = 0.25.
    float visibility;
  } cases[] = {
      {"interpolated", d3d8_ps_fog_blend, {0, 0, 0, 0}, 0.25f, 0.25f},
      {"interpolated saturates", d3d8_ps_fog_blend, {0, 0, 0, 0}, 3.0f, 1.0f},
      {"program linear", d3d8_ps_program_fog, {10, 30, 0, 0}, 25.0f, 0.25f},
      {"program linear clamps", d3d8_ps_program_fog, {10, 30, 0, 0}, 40.0f, 0.0f},
      {"program linear with no span", d3d8_ps_program_fog, {10, 10, 0, 0}, 25.0f, 1.0f},
      {"program linear of infinity", d3d8_ps_program_fog, {10, 30, 0, 0}, INFINITY, 1.0f},
      {"program linear of NaN", d3d8_ps_program_fog, {10, 30, 0, 0}, NAN, 1.0f},
      {"table exponential", d3d8_ps_table_fog, {0, 0, 0.1f, 1}, 0, std::exp(-1.0f)},
      {"table squared exponential", d3d8_ps_table_fog, {0, 0, 0.1f, 2}, 0, std::exp(-1.0f)},
      {"table linear", d3d8_ps_table_fog, {5, 25, 0, 3}, 0, 0.75f},
      {"table linear by range", d3d8_ps_table_fog | d3d8_ps_range_fog, {5, 25, 0, 3}, 0, (25 - std::sqrt(125.0f)) / 20},
      {"table of an unknown mode", d3d8_ps_table_fog, {5, 25, 0, 4}, 0, 1},
  };
  for (const Case& c : cases) {
    auto b = block();
    b.ps_flags = c.flags;
    std::memcpy(b.fog_color, fog.data(), sizeof b.fog_color);
    std::memcpy(b.fog_params, c.params.data(), sizeof b.fog_params);
    // The inputs are shared by all cases, so each one must set its own coordinate or it would
    // inherit the previous case's.
    in.fog[0] = c.fog_coordinate;
    Float4 want;
    // Blends from the fog colour towards the white diffuse: at visibility 0.25, red is 0.25 + 0.75
    // * 0.25 = 0.4375.
    for (int k = 0; k < 3; ++k) want[k] = fog[k] + (1 - fog[k]) * c.visibility;
    want[3] = 1;
    expect_near(run(b, in), want, c.name);
  }
}

TEST_F(FfpPixelRun, AlphaFunctions) {
  pixel::Inputs in;
  in.color0 = {1, 1, 1, 128.0f / 255.0f};
  struct Case {
    // The reference is in 255ths, as is the pixel's alpha of 128. Function 2 passes on less, so
    // 128 fails against 128 but passes against 129.
    uint32_t func, ref;
    bool passes;
  } cases[] = {{1, 128, false}, {2, 128, false}, {2, 129, true},  {3, 128, true},  {3, 129, false},
               {4, 128, true},  {4, 127, false}, {5, 127, true},  {5, 128, false}, {6, 128, false},
               {6, 0, true},    {7, 128, true},  {7, 129, false}, {8, 255, true},  {0, 255, true}};
  for (const Case& c : cases) {
    auto b = block();
    b.ps_flags = d3d8_ps_alpha_test;
    b.alpha_func = c.func;
    b.alpha_ref = float(c.ref) / 255.0f;
    // A rejected pixel leaves the target at its clear value, so kCleared has to differ from the
    // drawn alpha for this check to tell the two apart.
    EXPECT_EQ(run(b, in)[3] != pixel::kCleared, c.passes) << "func " << c.func << " ref " << c.ref;
  }
}

TEST_F(FfpPixelRun, BumpLuminanceScalesTheNextStage) {
  // Stage 0 a bump map with luminance (its blue 0.8), stage 1 selects its texel.
  texels[1] = {100, 150, 200, 250};
  pixel::Inputs in;
  auto b = block();
  b.stage_color[0][0] = 23;
  b.stage_color[1][0] = 2;
  b.stage_color[1][1] = 2;
  b.stage_color[1][3] = 2;
  b.stage_alpha[1][0] = 2;
  // The first value scales the bump texel's blue and the second is added to it: 0.8 * 0.5 + 0.1 =
  // 0.5.
  b.bump_luminance[0][0] = 0.5f;
  b.bump_luminance[0][1] = 0.1f;
  const float l = 0.8f * 0.5f + 0.1f;
  // Luminance halves the colour of stage 1's texel but not its alpha, which stays 250 / 255.
  expect_near(run(b, in), {l * 100 / 255, l * 150 / 255, l * 200 / 255, 250.0f / 255}, "luminance");
}

TEST_F(FfpPixelRun, AlphaOnlyTexturesReadWhite) {
  pixel::Inputs in;
  auto b = block();
  b.stage_color[0][0] = 2;
  b.stage_color[0][1] = 2;
  b.stage_color[0][3] = 2;
  b.stage_alpha[0][0] = 2;
  // The flag replaces the sampled colour with white and keeps the alpha. Without it the same stage
  // would return (0.2, 0.4, 0.8, 0.6).
  b.alpha_only[0] = 1;
  expect_near(run(b, in), {1, 1, 1, 0.6f}, "alpha-only texel");
}

}  // namespace
