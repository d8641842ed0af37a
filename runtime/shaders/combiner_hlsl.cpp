// A combiner key as one HLSL pixel shader: the register file, the texture
// stages, the general combiner stages, the final combiner and the alpha test;
// and the explicit-blend variant that blends over the render target itself.
#include <cstdlib>
#include <cstring>
#include <string>

#include "combiners.h"
#include "shaders.h"

namespace {

bool any_shadow(const nv2a_combiner_key* key) {
  for (uint8_t s : key->shadow)
    if (s) return true;
  return false;
}

// Destination register names; inputs 1 and 2 read the constants directly.
const char* register_name(uint32_t reg) {
  // Indexed by the 4-bit register number. Numbers 0, 6 and 7 share r_zero, and general_stage skips
  // a write whose destination is 0.
  static const char* const kNames[16] = {"r_zero", "r_c0", "r_c1", "r_fog", "r_v0", "r_v1", "r_zero",    "r_zero",
                                         "r_t0",   "r_t1", "r_t2", "r_t3",  "r_r0", "r_r1", "r_v1r0sum", "r_ef"};
  return kNames[reg & 0xF];
}

// The debug view asked for by VORRAN_D3D8_PS_SHOW, read once per process.
const char* debug_view() {
  // Copies the text into a string, because the pointer from getenv may not stay valid after later
  // changes to the environment.
  static const std::string view = [] {
    const char* v = std::getenv("VORRAN_D3D8_PS_SHOW");
    return std::string(v ? v : "");
  }();
  return view.c_str();
}

// Appends an override of the final colour after the alpha test, so discarded pixels stay
// discarded. "t2" shows r_t2.rgb and "t2a" shows its alpha as grey; an unknown name adds nothing
// and still returns true.
bool emit_debug_view(nv2a_text* t) {
  const std::string v = debug_view();
  if (v.empty()) return true;
  static const char* const kNames[] = {"v0", "v1", "t0", "t1", "t2", "t3", "r0", "r1"};
  const char* line = nullptr;
  std::string text;
  for (const char* n : kNames) {
    if (v == n) text = std::string("    result.rgb = r_") + n + ".rgb;\n";
    if (v == std::string(n) + "a") text = std::string("    result.rgb = r_") + n + ".aaa;\n";
  }
  if (v == "foga") line = "    result.rgb = r_fog.aaa;\n";
  if (v == "tc0") line = "    result.rgb = float3(frac(input.tc0.xy), saturate(input.tc0.z));\n";
  if (v == "tc0raw") line = "    result.rgb = saturate(abs(input.tc0.xyz) / 16.0);\n";
  if (v == "fogon") line = "    result.rgb = fog_enable ? 1.0 : 0.0;\n";
  if (line) text = line;
  if (text.empty()) return true;
  return nv2a_text_append(t, "%s    result.a = 1.0;\n", text.c_str());
}

// Prefix and suffix are paired by the same index and must open and close the same number of
// brackets: entry 3 turns x into ((x - 0.5) * 2.0).
const char* const kPrefix[8] = {"", "(", "(", "((", "(", "((", "(", "(("};
const char* const kSuffix[8] = {"",        " - 0.5)",        " * 2.0)", " - 0.5) * 2.0)",
                                " * 4.0)", " - 0.5) * 4.0)", " * 0.5)", " - 0.5) * 0.5)"};

// The clamp comes after scale and bias: for 0.75, operation 2 gives 1.5 and so 1.0, while
// operation 3 gives 0.5.
bool scale_bias(nv2a_text* t, const char* name, uint32_t op) {
  return nv2a_text_append(t, "        %s = clamp(%s%s%s, -1.0, 1.0);\n", name, kPrefix[op & 7], name, kSuffix[op & 7]);
}

// Emits one stage as a braced block, so that local names such as a_rgb can repeat in each stage. A
// false return means the text did not fit, and the callers stop there.
bool general_stage(nv2a_text* t, const nv2a_combiner_key* key, uint32_t s) {
  const nv2a_combiner_stage& st = key->stages[s];
  // With flags at 0 each stage reads the constants of its own index. Otherwise bits 0x10 and 0x100
  // choose that separately for c0 and c1, and a clear bit makes all stages share slot 0.
  int k0 = int(s), k1 = int(s);
  if (key->flags != 0) {
    k0 = (key->flags & 0x10) ? int(s) : 0;
    k1 = (key->flags & 0x100) ? int(s) : 0;
  }
  if (!nv2a_text_append(t, "    /* ---- Stage %u ---- */\n    r_c0 = c0[%d];\n    r_c1 = c1[%d];\n    {\n", s, k0, k1))
    return false;
  // The selector is either the low bit of r0.a as a byte or a test against one half. An alpha of
  // 128/255 is even, so the first form says false, while the second says true. It is read before
  // this stage writes r0.
  const bool lsb = key->flags != 0 && !(key->flags & 1);
  if (!nv2a_text_append(t, "        bool mux_cd = %s;\n",
                        lsb ? "(((uint)(saturate(r_r0.a) * 255.0 + 0.5)) & 1u) != 0u" : "r_r0.a >= 0.5"))
    return false;
  static const char* const kRgb[4] = {"a_rgb", "b_rgb", "c_rgb", "d_rgb"};
  static const char* const kAlpha[4] = {"a_a", "b_a", "c_a", "d_a"};
  // The eight inputs are copied to locals before any register is written, so colour and alpha both
  // see the values from before this stage, even when r0 is input and output.
  for (int i = 0; i < 4; ++i)
    if (!nv2a_text_append(t, "        float3 %s = ", kRgb[i]) ||
        !nv2a_combiners_emit_input(t, st.rgb[i], nv2a_context_rgb, k0, k1) || !nv2a_text_append(t, ";\n"))
      return false;
  for (int i = 0; i < 4; ++i)
    if (!nv2a_text_append(t, "        float %s = ", kAlpha[i]) ||
        !nv2a_combiners_emit_input(t, st.alpha[i], nv2a_context_alpha, k0, k1) || !nv2a_text_append(t, ";\n"))
      return false;
  const nv2a_combiner_output& ro = st.rgb_out;
  const nv2a_combiner_output& ao = st.alpha_out;
  // A dot product is one number, spread to three channels by .xxx. The sum or mux is formed here
  // from the raw products, before any scaling.
  if (!nv2a_text_append(
          t,
          "        float3 ab_rgb = %s;\n        float3 cd_rgb = %s;\n        float3 sum_rgb = %s;\n"
          "        float ab_a = a_a * b_a;\n        float cd_a = c_a * d_a;\n        float sum_a = %s;\n",
          ro.ab_dot ? "dot(a_rgb, b_rgb).xxx" : "a_rgb * b_rgb", ro.cd_dot ? "dot(c_rgb, d_rgb).xxx" : "c_rgb * d_rgb",
          ro.mux ? "mux_cd ? cd_rgb : ab_rgb" : "ab_rgb + cd_rgb", ao.mux ? "mux_cd ? cd_a : ab_a" : "ab_a + cd_a"))
    return false;
  // Each result is scaled on its own. With products 0.75 and 0.5 and operation 1, the sum is 1.25
  // - 0.5 = 0.75; scaling the products first would give 0.25.
  if (!scale_bias(t, "ab_rgb", ro.operation) || !scale_bias(t, "cd_rgb", ro.operation) ||
      !scale_bias(t, "sum_rgb", ro.operation) || !scale_bias(t, "ab_a", ao.operation) ||
      !scale_bias(t, "cd_a", ao.operation) || !scale_bias(t, "sum_a", ao.operation))
    return false;
  // Destination 0 drops the result. Writes go out in the order AB, CD, sum, so if two name the
  // same register the later one wins.
  if (ro.ab_destination) {
    const char* r = register_name(ro.ab_destination);
    if (!nv2a_text_append(t, "        %s.rgb = ab_rgb;\n", r)) return false;
    if (ro.ab_blue_to_alpha && !nv2a_text_append(t, "        %s.a = ab_rgb.b;\n", r)) return false;
  }
  if (ro.cd_destination) {
    const char* r = register_name(ro.cd_destination);
    if (!nv2a_text_append(t, "        %s.rgb = cd_rgb;\n", r)) return false;
    if (ro.cd_blue_to_alpha && !nv2a_text_append(t, "        %s.a = cd_rgb.b;\n", r)) return false;
  }
  if (ro.sum_destination && !nv2a_text_append(t, "        %s.rgb = sum_rgb;\n", register_name(ro.sum_destination)))
    return false;
  // The alpha writes follow the colour writes, so an alpha result replaces a blue value copied
  // into the same register's alpha.
  if (ao.ab_destination && !nv2a_text_append(t, "        %s.a = ab_a;\n", register_name(ao.ab_destination)))
    return false;
  if (ao.cd_destination && !nv2a_text_append(t, "        %s.a = cd_a;\n", register_name(ao.cd_destination)))
    return false;
  if (ao.sum_destination && !nv2a_text_append(t, "        %s.a = sum_a;\n", register_name(ao.sum_destination)))
    return false;
  return nv2a_text_append(t, "    }\n\n");
}

bool final_input(nv2a_text* t, const char* head, const nv2a_combiner_input& in, int context, const char* tail) {
  // The fragments go through "%s" so they are never read as format strings. The index -1 selects
  // the final constants fc0 and fc1 instead of a stage's c0 and c1.
  return nv2a_text_append(t, "%s", head) && nv2a_combiners_emit_input(t, in, context, -1, -1) &&
         nv2a_text_append(t, "%s", tail);
}

bool final_combiner(nv2a_text* t, const nv2a_combiner_key* key) {
  const nv2a_combiner_input* f = key->final_inputs;
  const uint32_t fs = key->final_settings;
  // The && chain fixes the order of the text. r_v1r0sum and r_ef come first because the inputs
  // after them may read them. The colour is D + A*B + (1 - A)*C: A 0.25, B 1.0, C 0.5, D 0.1 give
  // 0.1 + 0.25 + 0.375 = 0.725.
  return nv2a_text_append(t,
                          "    /* ---- Final Combiner ---- */\n"
                          "    float4 r_ef = float4(0, 0, 0, 0);\n"
                          "    float4 r_v1r0sum = float4(0, 0, 0, 0);\n"
                          "    r_v1r0sum.rgb = %s(%s + %s);\n",
                          (fs & 0x80) ? "saturate" : "", (fs & 0x40) ? "(1.0 - r_v1.rgb)" : "r_v1.rgb",
                          (fs & 0x20) ? "(1.0 - r_r0.rgb)" : "r_r0.rgb") &&
         final_input(t, "    r_ef.rgb = ", f[4], nv2a_context_rgb, " * ") &&
         final_input(t, "", f[5], nv2a_context_rgb, ";\n\n") && nv2a_text_append(t, "    float4 result;\n    {\n") &&
         final_input(t, "        float3 fc_a = ", f[0], nv2a_context_rgb, ";\n") &&
         final_input(t, "        float3 fc_b = ", f[1], nv2a_context_rgb, ";\n") &&
         final_input(t, "        float3 fc_c = ", f[2], nv2a_context_rgb, ";\n") &&
         final_input(t, "        float3 fc_d = ", f[3], nv2a_context_rgb, ";\n") &&
         nv2a_text_append(t, "        result.rgb = saturate(fc_d + fc_a * fc_b + (1.0 - fc_a) * fc_c);\n") &&
         final_input(t, "        result.a = ", f[6], nv2a_context_alpha, ";\n    }\n\n");
}

// Closing text of each generated shader, and the place where the explicit variant is cut. The
// generator must emit it last and just once.
const char kAnchor[] = "    return result;\n}\n";
const char kBlendHead[] = "Texture2D<float4> pilot_blend_destination : register(t4);\n";
// Replaces the anchor: blends by source alpha over the destination pixel and rounds to steps of
// 1/255. Source 0.5 with alpha 0.5 over black gives 0.25, which is 63.75 in byte units and is
// returned as 64/255.
const char kBlendTail[] =
    "    precise float4 pilot_source = saturate(result);\n"
    "    float4 pilot_destination = pilot_blend_destination.Load(int3(uint2(input.pos.xy),0));\n"
    "    precise float4 pilot_blended = pilot_source*pilot_source.a + pilot_destination*(1.0-pilot_source.a);\n"
    "    return floor(saturate(pilot_blended)*255.0+0.5)/255.0;\n"
    "}\n";
// Ties the anchor's length to its text; the next assertion does the same for the 366 used in the
// capacity test, so an edit to these strings breaks the build until the number follows.
static_assert(sizeof kAnchor - 1 == 21);
// What the rewrite adds to the text before the anchor.
static_assert(sizeof kBlendHead - 1 + sizeof kBlendTail - 1 == 366);

}  // namespace

// Writes one operand as an HLSL expression from register, channel and mapping. Byte 0xD4 decodes
// to register 4, alpha set, mapping 6, and comes out as r_v0.a.
bool nv2a_combiners_emit_input(nv2a_text* t, const nv2a_combiner_input& in, int context, int k0, int k1) {
  char name[16];
  const uint32_t reg = in.reg & 0xF;
  if (reg == 1 || reg == 2) {
    const int k = reg == 1 ? k0 : k1;
    // Register 1 with k0 of 3 becomes c0[3]; with a negative index it becomes fc0, the final
    // combiner's own constant.
    if (k < 0)
      std::snprintf(name, sizeof name, "fc%u", reg - 1);
    else
      std::snprintf(name, sizeof name, "c%u[%d]", reg - 1, k);
  } else {
    std::snprintf(name, sizeof name, "%s", register_name(reg));
  }
  // In a colour context the flag picks alpha spread over three channels instead of rgb; in an
  // alpha context it picks alpha instead of blue.
  const char* suffix = context == nv2a_context_rgb ? (in.alpha ? ".aaa" : ".rgb") : (in.alpha ? ".a" : ".b");
  // For 0.75 the entries give 0.75, 0.25, 0.5, -0.5, 0.25, -0.25, 0.75 and -0.75. Entry 0 cuts
  // negatives to zero, while entries 6 and 7 keep the signed value. Mapping 1 of r_zero is the way
  // a program gets the constant 1.
  static const char* const kMapping[8][2] = {{"max(", ", 0.0)"},
                                             {"(1.0 - saturate(", "))"},
                                             {"(2.0 * max(", ", 0.0) - 1.0)"},
                                             {"(1.0 - 2.0 * max(", ", 0.0))"},
                                             {"(max(", ", 0.0) - 0.5)"},
                                             {"(0.5 - max(", ", 0.0))"},
                                             {"", ""},
                                             {"(-", ")"}};
  const auto& m = kMapping[in.mapping & 7];
  return nv2a_text_append(t, "%s%s%s%s", m[0], name, suffix, m[1]);
}

// Returns the text length, or -1 if some piece did not fit. The steps are chained by ok, so after
// a failure no more text is added.
long nv2a_combiners_generate_hlsl(const nv2a_combiner_key* key, char* buffer, size_t capacity) {
  nv2a_text t{buffer, 0, capacity, false};
  if (capacity) buffer[0] = 0;
  const bool shadow = any_shadow(key);
  // This cbuffer must match CombinerConstants member by member, because bind copies that struct
  // into the buffer as raw bytes.
  bool ok = nv2a_combiners_emit_declarations(&t, key) &&
            nv2a_text_append(&t,
                             "cbuffer CombinerCB : register(b0) {\n"
                             "    float4 c0[8];\n"
                             "    float4 c1[8];\n"
                             "    float4 fc0;\n"
                             "    float4 fc1;\n"
                             "    float4 fog_color;\n"
                             "    float  alpha_ref;\n"
                             "    uint   alpha_func;\n"
                             "    uint   alpha_test_enable;\n"
                             "    uint   fog_enable;\n"
                             "    uint4  alpha_only;\n"
                             "    float4 tex_scale[4];\n"
                             "    float4 shadow_max;\n"
                             "    uint4  shadow_func;\n"
                             "    float4 bump_matrix[4];\n"
                             "};\n"
                             "\n"
                             "struct PS_IN {\n"
                             "    float4 pos     : SV_POSITION;\n"
                             "    float4 color0  : COLOR0;\n"
                             "    float4 color1  : COLOR1;\n"
                             "    float4 tc0     : TEXCOORD0;\n"
                             "    float4 tc1     : TEXCOORD1;\n"
                             "    float4 tc2     : TEXCOORD2;\n"
                             "    float4 tc3     : TEXCOORD3;\n"
                             "    float  fog     : TEXCOORD4;\n"
                             "};\n"
                             "\n") &&
            nv2a_combiners_emit_helpers(&t, key) &&
            nv2a_text_append(&t,
                             "\n"
                             "float4 main(PS_IN input) : SV_TARGET {\n"
                             "    float shadow_dbg = 0.0;\n"
                             "    /* Register file initialization */\n"
                             "    float4 r_zero = float4(0, 0, 0, 0);\n"
                             "    float4 r_c0   = c0[0];\n"
                             "    float4 r_c1   = c1[0];\n"
                             "    float4 r_fog  = float4(fog_color.rgb, saturate(input.fog));\n"
                             "    float4 r_v0   = input.color0;\n"
                             "    float4 r_v1   = input.color1;\n") &&
            nv2a_combiners_emit_texture_stages(&t, key);
  // Mode 0xFF means no mode was decoded, so the texture kind decides instead. r0 starts with the
  // alpha of t0 if stage 0 has a texture, else with 1.0.
  const bool t0_fetches = key->mode[0] == 0xFF ? key->kind[0] != nv2a_kind_none : key->mode[0] != 0;
  ok = ok && nv2a_text_append(&t,
                              "    float4 r_r0 = float4(0, 0, 0, %s);\n"
                              "    float4 r_r1 = float4(0, 0, 0, 0);\n\n",
                              t0_fetches ? "r_t0.a" : "1.0");
  for (uint32_t s = 0; ok && s < key->stage_count && s < 8; ++s) ok = general_stage(&t, key, s);
  // The alpha test needs the result of the final combiner. Functions 0 and above 7 match no branch
  // and let the pixel pass.
  ok = ok && final_combiner(&t, key) &&
       nv2a_text_append(&t,
                        "    /* Alpha test */\n"
                        "    if (alpha_test_enable) {\n"
                        "        bool alpha_pass = true;\n"
                        "        if      (alpha_func == 1u) alpha_pass = false;\n"
                        "        else if (alpha_func == 2u) alpha_pass = (result.a <  alpha_ref);\n"
                        "        else if (alpha_func == 3u) alpha_pass = (result.a == alpha_ref);\n"
                        "        else if (alpha_func == 4u) alpha_pass = (result.a <= alpha_ref);\n"
                        "        else if (alpha_func == 5u) alpha_pass = (result.a >  alpha_ref);\n"
                        "        else if (alpha_func == 6u) alpha_pass = (result.a != alpha_ref);\n"
                        "        else if (alpha_func == 7u) alpha_pass = (result.a >= alpha_ref);\n"
                        "        if (!alpha_pass) discard;\n"
                        "    }\n\n") &&
       emit_debug_view(&t);
  // An extra return ahead of the anchor, emitted only for keys with a shadow stage; the explicit
  // rewrite refuses such keys.
  if (ok && shadow)
    ok = nv2a_text_append(&t, "    if (shadow_func.z) return float4(shadow_dbg, shadow_dbg, shadow_dbg, 1.0);\n");
  ok = ok && nv2a_text_append(&t, "%s", kAnchor);
  return ok ? long(t.used) : -1;
}

// Builds head, body without the anchor, and blend tail. It stops the program instead of returning
// an error.
std::string nv2a_combiners_explicit_rewrite(const nv2a_combiner_key* key, const char* text, size_t length) {
  const std::string source(text, length);
  const size_t at = source.find(kAnchor);
  // The anchor has to be found, be unique and end the text; otherwise the cut would land in the
  // wrong place or drop code behind it.
  if (at == std::string::npos || source.find(kAnchor, at + 1) != std::string::npos ||
      at + (sizeof kAnchor - 1) != length)
    pilot_gfx_stop("explicit blend terminal shader anchor changed");
  if (any_shadow(key)) pilot_gfx_stop("explicit blend cannot use shadow return");
  // The anchor is cut off, so the result is exactly at + 366 characters; the 1 keeps room for a
  // terminator within the same capacity as the generator's buffer.
  if (at + 366 > nv2a_combiner_hlsl_capacity - 1) pilot_gfx_stop("explicit blend HLSL capacity exceeded");
  return kBlendHead + source.substr(0, at) + kBlendTail;
}
