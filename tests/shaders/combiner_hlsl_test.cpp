// Combiner pixel shaders: what the generator writes for chosen keys, that
// every texture mode on every stage compiles, and programs run on lavapipe
// over 1x1 textures against values computed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "combiners.h"
#include "combiner_states.h"
#include "pixel_rig.h"

namespace {

using combiner_test::CombinerCB;
using combiner_test::reference_states;
using combiner_test::States;

// Takes raw render-state words to a key (key_of), the key to HLSL text (generate), and then
// searches that text, compiles it, or draws one pixel with it through CombinerRun::run. modulate()
// is the baseline state that tests edit word by word, so an expectation usually depends on its
// words as well as on the edit. constants() gives the draws a neutral buffer: texture scales and
// shadow ranges are 1, because zeros would collapse the coordinates and the depth. Cases that end
// the process, or need a fresh one, run as death tests.
CombinerCB constants() {
  CombinerCB cb{};
  for (auto& s : cb.tex_scale) s[0] = s[1] = 1;
  for (float& m : cb.shadow_max) m = 1;
  return cb;
}

// The key starts uninitialised, so nv2a_combiners_build_key has to write whatever is read later.
// The low four bits of program give the stage count: 0x81 is one general stage, 0x80 none.
nv2a_combiner_key key_of(uint32_t program, const States& s) {
  nv2a_combiner_key k;
  nv2a_combiners_build_key(program, s.w, &k);
  return k;
}

// A failure is recorded without ending the test, since a function that returns a value cannot use
// ASSERT. The caller then gets an empty string, on which a check for absent text passes, so the
// EXPECT here is what reports the fault.
std::string generate(const nv2a_combiner_key& k) {
  std::vector<char> buffer(nv2a_combiner_hlsl_capacity);
  const long n = nv2a_combiners_generate_hlsl(&k, buffer.data(), buffer.size());
  EXPECT_GT(n, 0);
  return n > 0 ? std::string(buffer.data(), size_t(n)) : std::string();
}

// Stage 0: r0 = v0 * t0 in RGB and alpha; t0 a projective 2D fetch.
States modulate() {
  States s;
  // Each byte is one input, A in the top byte down to D. Its low four bits are the register, 0x10
  // selects alpha and the top three bits are the mapping. So 0x04 is v0, 0x08 is t0, and 0x14 and
  // 0x18 in the alpha word are their alpha.
  s.w[210] = 0x04080000;
  s.w[200] = 0x14180000;
  // Bits 4-7 name the destination of A*B; 0xC is r0.
  s.w[218] = 0xC0;
  s.w[226] = 0xC0;
  s.w[251] = 0x80000001;
  return s;
}

TEST(CombinerHlsl, KeysGiveTheirLines) {
  struct Case {
    const char* name;
    void (*edit)(States&, uint32_t& program);
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"register 6 reads zero",
       [](States& s, uint32_t&) { s.w[210] = 0x06000000; },
       {"float3 a_rgb = max(r_zero.rgb, 0.0);"},
       {}},
      {"alpha input without the alpha flag reads blue",
       [](States& s, uint32_t&) { s.w[200] = 0xC8000000; },
       {"float a_a = r_t0.b;"},
       {}},
      {"destinations 6 and 7 write r_zero",
       [](States& s, uint32_t&) { s.w[218] = 0x67; },
       {"r_zero.rgb = ab_rgb;", "r_zero.rgb = cd_rgb;"},
       {}},
      {"scale and bias 3",
       [](States& s, uint32_t&) { s.w[218] = 0x0001'80C0; },
       {"        ab_rgb = clamp(((ab_rgb - 0.5) * 2.0), -1.0, 1.0);\n"},
       {}},
      {"blue to alpha",
       [](States& s, uint32_t&) { s.w[218] = 0x0008'00C0; },
       {"        r_r0.rgb = ab_rgb;\n        r_r0.a = ab_rgb.b;\n"},
       {}},
      {"constants per stage when word 234 is 0",
       [](States&, uint32_t& p) { p = 0x82; },
       {"r_c0 = c0[1];", "r_c1 = c1[1];", "bool mux_cd = r_r0.a >= 0.5;"},
       {}},
      {"shared constants when word 234 asks for none distinct",
       [](States& s, uint32_t& p) {
         p = 0x82;
         // The word is nonzero with bits 8, 12 and 16 clear. Both constants therefore stay at
         // index 0 in stage 1 too, and the multiplexer looks at the lowest bit of r0's alpha taken
         // as an 8-bit number.
         s.w[234] = 0x2;
       },
       {"r_c0 = c0[0];\n    r_c1 = c1[0];\n    {\n        bool mux_cd = (((uint)(saturate(r_r0.a) * 255.0 + 0.5)) & "
        "1u) != 0u;"},
       {"c0[1]"}},
      {"distinct constant 1 only, multiplexer on the top bit",
       [](States& s, uint32_t& p) {
         p = 0x82;
         // Bit 8 moves the multiplexer to the top bit, and bit 16 makes constant 1 distinct. Bit
         // 12 is clear, so constant 0 is still shared: stage 1 reads c0[0] but c1[1].
         s.w[234] = 0x10102;
       },
       {"/* ---- Stage 1 ---- */\n    r_c0 = c0[0];\n    r_c1 = c1[1];", "bool mux_cd = r_r0.a >= 0.5;"},
       {}},
      {"stage count 0 has no general stage",
       [](States&, uint32_t& p) { p = 0x80; },
       {"float4 r_r0 = float4(0, 0, 0, r_t0.a);", "/* ---- Final Combiner ---- */", "/* Alpha test */"},
       {"Stage 0"}},
      {"no fetch on stage 0 starts r0 alpha at 1",
       [](States& s, uint32_t&) { s.w[251] = 0x80000000; },
       {"float4 r_r0 = float4(0, 0, 0, 1.0);"},
       {"Texture2D"}},
      {"direct kinds 2D, none, cube, none",
       [](States& s, uint32_t&) { s.w[251] = 0x3230; },
       {"Texture2D    tex0 : register(t0);\nSamplerState samp0 : register(s0);\n", "TextureCube  tex2 : register(t2);",
        "float4 r_t0 = tex0.Sample(samp0, input.tc0.xy * tex_scale[0].xy);", "float4 r_t1 = float4(0, 0, 0, 0);",
        "float4 r_t2 = tex2.Sample(samp2, input.tc2.xyz);", "float4 r_t3 = float4(0, 0, 0, 0);",
        "if (alpha_only[2]) r_t2.rgb = 1.0;"},
       {"tex1", "qdiv", "if (alpha_only[1])"}},
      {"mode 6 on stage 0 fetches nothing but keeps the alpha-only line",
       [](States& s, uint32_t&) { s.w[251] = 0x80000006; },
       {"    float4 r_t0 = float4(0, 0, 0, 0);\n    if (alpha_only[0]) r_t0.rgb = 1.0;\n"},
       {"tex0.Sample"}},
      {"mode 9 on stage 2 with dot mapping 5",
       [](States& s, uint32_t&) {
         s.w[251] = 0x80000000u | 1u | (9u << 10);
         // Each nibble is the dot mapping of one stage, starting with stage 1 in the lowest, so
         // this gives stage 2 mapping 5, which comes out as dotmap0.
         s.w[252] = 0x50;
       },
       {"dot2 = dot(input.tc2.xyz, dotmap0(r_t0));",
        "r_t2 = tex2.Sample(samp2, float2(dot1, dot2) * tex_scale[2].xy);"},
       {}},
      {"mode 17 on stage 1 then mode 9 on stage 2",
       [](States& s, uint32_t&) {
         s.w[251] = 0x80000000u | 1u | (17u << 5) | (9u << 10);
         s.w[252] = 0x12;
       },
       {"dot1 = dot(input.tc1.xyz, dotmap2(r_t0));", "dot2 = dot(input.tc2.xyz, dotmap1(r_t0));",
        "float2(dot1, dot2) * tex_scale[2].xy"},
       {}},
      {"mode 11 on stage 2 and 12 on stage 3",
       [](States& s, uint32_t&) {
         s.w[251] = 0x80000000u | 1u | (17u << 5) | (11u << 10) | (12u << 15);
         s.w[252] = 0x321;
         // Bits 20-23 name the texture that stage 3 reads, here t1. Mode 11 on stage 2 already
         // needs stage 3's dot product, so the text holds it twice: inline in the stage 2 fetch
         // and again as dot3.
         s.w[253] = 0x100000;
       },
       {"r_t2 = tex2.Sample(samp2, float3(dot1, dot2, dot(input.tc3.xyz, dotmap3(r_t1))));",
        "dot3 = dot(input.tc3.xyz, dotmap3(r_t1));", "r_t3 = tex3.Sample(samp3, rv);"},
       {}},
      {"modes offered on other stages emit nothing",
       [](States& s, uint32_t&) { s.w[251] = 0x80000000u | (9u << 5) | (12u << 10) | (5u << 15); },
       {"    float4 r_t1 = float4(0, 0, 0, 0);\n    if (alpha_only[1]) r_t1.rgb = 1.0;\n"},
       {"dot1 = dot(", "dot2 = dot(", "tex2.Sample"}},
      {"final settings",
       [](States& s, uint32_t&) {
         s.w[208] = 0x0C000000;
         // The bytes are E = v0, F = r0 and G = r0 alpha, followed by the settings 0xE0. Those
         // settings show up in the sum line as both complements and the clamp.
         s.w[209] = 0x040C1CE0;
       },
       {"r_v1r0sum.rgb = saturate((1.0 - r_v1.rgb) + (1.0 - r_r0.rgb));",
        "r_ef.rgb = max(r_v0.rgb, 0.0) * max(r_r0.rgb, 0.0);", "result.a = max(r_r0.a, 0.0);",
        "float3 fc_a = max(r_r0.rgb, 0.0);"},
       {}},
  };
  for (const Case& c : cases) {
    // Each case starts from a new baseline, so edits do not add up across the table.
    States s = modulate();
    uint32_t program = 0x81;
    c.edit(s, program);
    const std::string text = generate(key_of(program, s));
    for (const std::string& p : c.present)
      EXPECT_NE(text.find(p), std::string::npos) << c.name << ": " << p << "\n" << text;
    for (const std::string& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.name << ": " << a;
  }
}

TEST(CombinerHlsl, ShadowStagesAreDeclared2DAndFetchTexelByTexel) {
  States s = modulate();
  s.w[251] = 0x80000000u | 1u | (3u << 10);  // stage 2 a cube lookup
  nv2a_combiner_key k = key_of(0x81, s);
  // The flag goes on the finished key, as key_of takes only the program and state words. Mode 3
  // alone would declare a TextureCube, so the 2D declaration below shows that the flag wins.
  k.shadow[2] = 1;
  const std::string text = generate(k);
  EXPECT_NE(text.find("Texture2D    tex2 : register(t2);"), std::string::npos);
  EXPECT_NE(text.find("float shadow_test(float texel, float ref) {"), std::string::npos);
  EXPECT_NE(text.find("float s11 = shadow_test(tex2.Load(int3(clamp(c0 + int2(1, 1), 0, hi), 0)).r * m, ref);"),
            std::string::npos);
  EXPECT_NE(text.find("    if (shadow_func.z) return float4(shadow_dbg, shadow_dbg, shadow_dbg, 1.0);\n    return "
                      "result;\n}\n"),
            std::string::npos);
  EXPECT_EQ(text.find("if (alpha_only[2])"), std::string::npos);
  EXPECT_FALSE(pixel::compile(text, "ps_5_0").empty()) << pixel::compile_error;
}

TEST(CombinerHlsl, GenerationIsDeterministicAndBounded) {
  const nv2a_combiner_key k = key_of(0x81, modulate());
  const std::string a = generate(k), b = generate(k);
  EXPECT_EQ(a, b);
  std::vector<char> small(a.size());  // no room for the terminator
  // The terminator counts towards the capacity: a text of n bytes needs n + 1, and a buffer of n
  // gives -1 and not a shortened length.
  EXPECT_EQ(nv2a_combiners_generate_hlsl(&k, small.data(), small.size()), -1);
  std::vector<char> exact(a.size() + 1);
  EXPECT_EQ(nv2a_combiners_generate_hlsl(&k, exact.data(), exact.size()), long(a.size()));
}

// Every texture mode on every stage, with 8 stages reading every register.
TEST(CombinerHlsl, EveryModeOnEveryStageCompiles) {
  for (uint32_t mode = 0; mode <= 18; ++mode) {
    States s = modulate();
    // The top bit marks the form with five mode bits per stage, so the same mode goes into all
    // four fields.
    s.w[251] = 0x80000000u | mode | (mode << 5) | (mode << 10) | (mode << 15);
    s.w[252] = 0x321;
    s.w[253] = 0x210000;
    for (int st = 0; st < 8; ++st) {
      // The first step moves the registers through 1-4, 5-8 and 9-12, and the second puts st into
      // the mapping bits. For st = 4 the word is 0x85868788: registers 5 to 8 with mapping 4. No
      // byte exceeds 0xEC, so nothing carries into its neighbour.
      s.w[210 + st] = 0x01020304u + 0x04040404u * uint32_t(st % 3) + 0x20202020u * uint32_t(st % 8);
      s.w[200 + st] = 0x191A1B1Cu + 0x20202020u * uint32_t((st + 3) % 8);
      // Bits 15-17 are the operation, which takes all eight values over the loop. Odd stages set
      // both dot flags and the multiplexer, even ones AB blue to alpha.
      s.w[218 + st] = 0x000000CDu | (uint32_t(st) << 15) | (st & 1 ? 0x7000u : 0x80000u);
      s.w[226 + st] = 0x00000DC0u | (uint32_t(7 - st) << 15) | 0x4000u;
    }
    s.w[208] = 0x0F0E0C0D;
    s.w[209] = 0x0201C0E0;
    const std::string text = generate(key_of(0x88, s));
    EXPECT_FALSE(pixel::compile(text, "ps_5_0").empty()) << "mode " << mode << ": " << pixel::compile_error << text;
  }
}

TEST(CombinerHlsl, ExplicitBlendRewrite) {
  const nv2a_combiner_key k = key_of(0x81, modulate());
  const std::string text = generate(k);
  const std::string blended = nv2a_combiners_explicit_rewrite(&k, text.data(), text.size());
  // rfind with position 0 can match only at the very start, so this asks whether the text begins
  // with the declaration.
  EXPECT_EQ(blended.rfind("Texture2D<float4> pilot_blend_destination : register(t4);\n", 0), 0u);
  EXPECT_EQ(blended.find("return result;"), std::string::npos);
  // The anchor is 21 bytes long. The rewrite takes it out and adds 366 bytes in all, the
  // declaration at the front included.
  EXPECT_EQ(blended.size(), text.size() - 21 + 366);
  // The anchor may start at 32401 at most.
  const std::string anchor = "    return result;\n}\n";
  const std::string fits = std::string(32401, ' ') + anchor;
  // 32401 spaces plus the 366 added bytes make 32767. One more space would make 32768, which the
  // death test below expects to be refused.
  EXPECT_EQ(nv2a_combiners_explicit_rewrite(&k, fits.data(), fits.size()).size(), 32767u);
}

TEST(CombinerHlslDeathTest, ExplicitBlendRewriteStops) {
  const nv2a_combiner_key k = key_of(0x81, modulate());
  const std::string anchor = "    return result;\n}\n";
  const std::string too_long = std::string(32402, ' ') + anchor;
  EXPECT_EXIT(nv2a_combiners_explicit_rewrite(&k, too_long.data(), too_long.size()), testing::ExitedWithCode(2),
              "explicit blend HLSL capacity exceeded");
  // The anchor has to occur exactly once and end the text: a second copy stops the process, and so
  // does a single newline after it.
  const std::string twice = anchor + anchor;
  EXPECT_EXIT(nv2a_combiners_explicit_rewrite(&k, twice.data(), twice.size()), testing::ExitedWithCode(2),
              "explicit blend terminal shader anchor changed");
  const std::string trailing = anchor + "\n";
  EXPECT_EXIT(nv2a_combiners_explicit_rewrite(&k, trailing.data(), trailing.size()), testing::ExitedWithCode(2),
              "explicit blend terminal shader anchor changed");
  nv2a_combiner_key shadowed = k;
  // A shader with a shadow stage has an earlier return for its debug view, which a rewrite of the
  // final return alone would leave unblended. The key is refused even though this text holds a
  // proper anchor.
  shadowed.shadow[0] = 1;
  EXPECT_EXIT(nv2a_combiners_explicit_rewrite(&shadowed, anchor.data(), anchor.size()), testing::ExitedWithCode(2),
              "explicit blend cannot use shadow return");
}

class CombinerRun : public testing::Test {
 protected:
  // With explicit_blend the rewritten shader reads the destination colour from t4, so t must then
  // carry a fifth texel.
  pixel::Float4 run(const nv2a_combiner_key& k, const CombinerCB& cb, const pixel::Inputs& in, const pixel::Texels& t,
                    bool explicit_blend = false) {
    std::string text = generate(k);
    if (explicit_blend) text = nv2a_combiners_explicit_rewrite(&k, text.data(), text.size());
    return pixel::draw(d, text, &cb, sizeof cb, in, t);
  }
  rig::Device d;
};

// The default tolerance is under half an 8-bit step (1/255 is about 0.0039), so a value that is
// off by one step fails.
void expect_near(const pixel::Float4& got, const pixel::Float4& want, const char* what, float tolerance = 1.5e-3f) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tolerance) << what << " channel " << i;
}

TEST_F(CombinerRun, R0IsV0TimesT0) {
  pixel::Inputs in;
  in.color0 = {0.5f, 0.25f, 1.0f, 0.5f};
  // Over 255 these are 0.8, 0.4, 0.2 and 0.6, the factors in the expected value.
  const pixel::Texels t{{{204, 102, 51, 153}}};
  const pixel::Float4 got = run(key_of(0x81, modulate()), constants(), in, t);
  expect_near(got, {0.5f * 0.8f, 0.25f * 0.4f, 0.2f, 0.5f * 0.6f}, "v0*t0");
}

TEST_F(CombinerRun, MuxChoosesByR0Alpha) {
  // Stage 0: sum = mux ? v1 * 1 : v0 * 1 into r0; r0 alpha starts at t0's alpha.
  States s = modulate();
  // 0x20 is register 0 with mapping 1, which inverts zero to 1. The word thus reads A = v0, B = 1,
  // C = v1, D = 1, and the two products are the plain colours.
  s.w[210] = 0x04200520;
  // 0x4000 turns the sum into the multiplexer, and 0xC in bits 8-11 sends its result to r0.
  s.w[218] = 0x4C00;
  // No alpha output is written, so r0 keeps the alpha of t0 that the multiplexer tests.
  s.w[226] = 0;
  s.w[209] = 0x0C00;  // result alpha = r0.b: the rgb path alone decides
  s.w[208] = 0x0000000C;
  pixel::Inputs in;
  in.color0 = {0.25f, 0.5f, 0.75f, 1};
  in.color1 = {0.125f, 0.375f, 0.625f, 1};
  // Word 234 at 0, or with bit 8 set, tests the top bit: 128 picks CD and 127 does not. The value
  // 0x1 tests the lowest bit, so 128 picks AB although it is above one half, while 129 and 191 are
  // odd and pick CD.
  struct Case {
    uint32_t word234;
    uint8_t alpha;
    bool picks_cd;
  } cases[] = {
      {0, 128, true}, {0, 127, false}, {0x101, 128, true}, {0x1, 128, false}, {0x1, 129, true}, {0x1, 191, true},
  };
  for (const Case& c : cases) {
    s.w[234] = c.word234;
    const pixel::Texels t{{{10, 10, 10, c.alpha}}};
    const pixel::Float4 got = run(key_of(0x81, s), constants(), in, t);
    const pixel::Float4& want = c.picks_cd ? in.color1 : in.color0;
    expect_near(got, {want[0], want[1], want[2], want[2]}, c.picks_cd ? "mux picks CD" : "mux picks AB");
  }
}

TEST_F(CombinerRun, FinalCombinerLerpsWithAConstant) {
  // No general stage; result = fc0 * v0 + (1 - fc0) * t0, alpha = fc1 alpha.
  States s = modulate();
  // A is register 1 (fc0), B is v0, C is t0 and D is zero. In the next word G = 0x12 is the alpha
  // of register 2 (fc1).
  s.w[208] = 0x01040800;
  s.w[209] = 0x00001200;
  CombinerCB cb = constants();
  const float fc0[4] = {0.25f, 0.5f, 0.75f, 0};
  std::memcpy(cb.fc0, fc0, sizeof fc0);
  cb.fc1[3] = 0.375f;
  pixel::Inputs in;
  in.color0 = {1, 1, 0, 0};
  const pixel::Texels t{{{0, 255, 255, 255}}};
  const pixel::Float4 got = run(key_of(0x80, s), cb, in, t);
  // Red is 0.25 * 1 + 0.75 * 0, green 0.5 * 1 + 0.5 * 1 and blue 0.75 * 0 + 0.25 * 1.
  expect_near(got, {0.25f, 0.5f + 0.5f, 0.25f, 0.375f}, "lerp");
}

TEST_F(CombinerRun, AlphaTestDiscards) {
  const nv2a_combiner_key k = key_of(0x81, modulate());
  pixel::Inputs in;
  in.color0 = {1, 1, 1, 1};
  const pixel::Texels t{{{255, 255, 255, 128}}};  // result alpha 128/255
  // The pixel's alpha is the left operand: function 2 (less) passes with reference 129 as 128 <
  // 129, and fails with 128. Function 0 passes just as 8 (always) does.
  struct Case {
    uint32_t func;
    uint32_t ref;
    bool passes;
  } cases[] = {{1, 128, false}, {2, 128, false}, {2, 129, true},  {3, 128, true},  {3, 127, false},
               {4, 128, true},  {4, 127, false}, {5, 127, true},  {5, 128, false}, {6, 128, false},
               {6, 1, true},    {7, 128, true},  {7, 129, false}, {8, 255, true},  {0, 255, true}};
  for (const Case& c : cases) {
    CombinerCB cb = constants();
    cb.alpha_test_enable = 1;
    cb.alpha_func = c.func;
    // Dividing by 255 gives the reference the same scale as the 8-bit texel, which the equality
    // functions 3 and 6 depend on.
    cb.alpha_ref = float(c.ref) / 255.0f;
    const pixel::Float4 got = run(k, cb, in, t);
    // A discarded pixel leaves the cleared target as it was, so this relies on kCleared differing
    // from the alpha that a drawn pixel has.
    EXPECT_EQ(got[3] != pixel::kCleared, c.passes) << "func " << c.func << " ref " << c.ref;
  }
  CombinerCB off = constants();
  // Function 1 rejects each pixel when the test is on; here alpha_test_enable is 0, so the pixel
  // must still arrive.
  off.alpha_func = 1;
  EXPECT_NE(run(k, off, in, t)[3], pixel::kCleared) << "test disabled";
}

TEST_F(CombinerRun, DepthCompareFetch) {
  // t0 holds depth 128/255 (scaled by shadow_max 255 to 128); the reference is q.z / q.w.
  States s = modulate();
  nv2a_combiner_key k = key_of(0x81, s);
  k.shadow[0] = 1;
  pixel::Inputs in;
  in.color0 = {1, 1, 1, 1};
  const pixel::Texels t{{{128, 0, 0, 255}}};
  // The stored depth 128 is the left operand and ref the right: function 2 is lit for 200 as 128 <
  // 200, and dark for 100. With swap set the operands change places, so 100 < 128 is lit.
  struct Case {
    uint32_t func, swap;
    float ref;
    float lit;
  } cases[] = {
      {1, 0, 200, 0}, {2, 0, 200, 1}, {2, 0, 100, 0}, {2, 1, 100, 1}, {3, 0, 128, 1}, {4, 0, 127, 0},
      {5, 0, 100, 1}, {5, 1, 100, 0}, {6, 0, 128, 0}, {7, 0, 128, 1}, {8, 0, 0, 1},   {0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    CombinerCB cb = constants();
    cb.shadow_max[0] = 255;
    cb.shadow_func[0] = c.func;
    cb.shadow_func[1] = c.swap;
    in.tc[0] = {0.5f, 0.5f, c.ref * 2, 2};  // projected: the reference is ref
    const pixel::Float4 got = run(k, cb, in, t);
    expect_near(got, {c.lit, c.lit, c.lit, c.lit}, ("compare " + std::to_string(c.func)).c_str());
  }
  // The debug view of the block: the reference over the depth range.
  CombinerCB cb = constants();
  cb.shadow_max[0] = 255;
  cb.shadow_func[2] = 2;
  in.tc[0] = {0.5f, 0.5f, 51, 1};
  // The reference 51 over the range 255 is 0.2, shown as grey with alpha 1.
  expect_near(run(k, cb, in, t), {0.2f, 0.2f, 0.2f, 1}, "shadow debug view");
}

TEST_F(CombinerRun, ExplicitBlendOfTheReferenceProgram) {
  States s = reference_states();
  const nv2a_combiner_key k = key_of(0x84, s);
  ASSERT_TRUE(nv2a_combiners_is_reference_program(&k));
  pixel::Inputs in;
  in.color0 = {1, 0.5f, 0.25f, 1};
  // The first four texels are the program's inputs t0 to t3; the fifth is the blend destination,
  // which the plain draw at the end does not use.
  const pixel::Texels t{{{40, 80, 120, 60}, {20, 10, 0, 30}, {0, 40, 80, 20}, {10, 10, 10, 10}, {200, 100, 50, 255}}};
  // Source: v0 times the sum of the four texels; blended over t4 by source alpha, rounded to 8 bits.
  float src[4];
  for (int c = 0; c < 4; ++c) {
    float sum = 0;
    for (int i = 0; i < 4; ++i) sum += pixel::unorm(t[i][c]);
    src[c] = std::fmin(1.0f, in.color0[c] * sum);
  }
  pixel::Float4 want;
  for (int c = 0; c < 4; ++c) {
    const float blended = src[c] * src[3] + pixel::unorm(t[4][c]) * (1 - src[3]);
    // The rewritten shader rounds to 8 bits itself, which allows the tight tolerance below. For
    // red, the source is 70/255 and its alpha 120/255, over 200/255: the blend is about 138.8
    // steps and rounds to 139.
    want[c] = std::floor(blended * 255.0f + 0.5f) / 255.0f;
  }
  const pixel::Float4 got = run(k, constants(), in, t, true);
  expect_near(got, want, "explicit blend", 1e-5f);
  const pixel::Float4 plain = run(k, constants(), in, t);
  expect_near(plain, {src[0], src[1], src[2], src[3]}, "the same program without blending");
}

}  // namespace

namespace {

// The debug view is read once per process: each case runs in a fresh one.
int debug_view_case(const char* value, const char* expected) {
  setenv("VORRAN_D3D8_PS_SHOW", value, 1);
  const std::string text = generate(key_of(0x81, modulate()));
  const size_t alpha_test = text.find("/* Alpha test */");
  // Returns 3 when the text is as expected and 4 when not. A null expected stands for an unknown
  // view name, which must leave the result's alpha alone.
  if (!expected) return text.find("result.a = 1.0;") == std::string::npos ? 3 : 4;
  const size_t at = text.find(expected);
  // The view has to come after the alpha test. Placed before it, the forced alpha of 1 would
  // decide which pixels are discarded.
  return at != std::string::npos && at > alpha_test && text.find("result.a = 1.0;\n", at) != std::string::npos ? 3 : 4;
}

TEST(CombinerHlslDeathTest, DebugViewFollowsTheAlphaTest) {
  // This style runs the test program anew for each death test. A plain fork would inherit a debug
  // view setting that earlier tests had already caused to be read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(debug_view_case("r0a", "    result.rgb = r_r0.aaa;\n")), testing::ExitedWithCode(3), "");
  EXPECT_EXIT(std::exit(debug_view_case("t1", "    result.rgb = r_t1.rgb;\n")), testing::ExitedWithCode(3), "");
  EXPECT_EXIT(std::exit(debug_view_case("tc0raw", "    result.rgb = saturate(abs(input.tc0.xyz) / 16.0);\n")),
              testing::ExitedWithCode(3), "");
  EXPECT_EXIT(std::exit(debug_view_case("xyz", nullptr)), testing::ExitedWithCode(3), "");
}

}  // namespace
