// The HLSL text of the fixed-function pixel shader of one signature: the
// texture declarations of its kinds, the PixelCB interpreter of the
// texture-stage cascade, the sampling of all four stages, fog and alpha test.
#include <vector>

#include "ffp_pixel_stage.h"
#include "shaders.h"

namespace {

// Builds the fixed-function pixel shader text for one signature in a fixed order: texture
// declarations, this block, the generated sampling of four stages, then kFixedTail. This block
// opens main and leaves it open with an unfilled texels array; the sampling code fills that array,
// and the tail reads it and closes main. Only the texture kinds shape the text. Operations,
// arguments, fog and alpha test are read from PixelCB at run time, so its layout must match, field
// for field, the constants block that is copied into the buffer as raw bytes.
const char kFixedBlock[] =
    "cbuffer PixelCB : register(b0) {\n"
    "    float4 TexFactor;\n"
    "    float4 FogColor;\n"
    "    float4 FogParams;\n"
    "    float  AlphaRef;\n"
    "    uint   AlphaFunc;\n"
    "    uint   PSFlags;\n"
    "    uint   _pad0;\n"
    "    // Per-stage: x=colorop, y=colorarg1, z=colorarg2, w=alphaop\n"
    "    uint4  StageColor[4];\n"
    "    // Per-stage: x=alphaarg1, y=alphaarg2, z=0, w=0\n"
    "    uint4  StageAlpha[4];\n"
    "    uint4  AlphaOnly;\n"
    "    uint4 NativeRaster;\n"
    "    float4 TextureScale[4];\n"
    "    float4 BumpMatrix[4];\n"
    "    float4 BumpLuminance[4];\n"
    "    // Per-stage texel -> normalised scale; 1 unless the texture is linear\n"
    "    float4 TexScale[4];\n"
    "};\n"
    "\n"
    "struct PS_IN {\n"
    "    float4 pos      : SV_POSITION;\n"
    "    float4 diffuse  : COLOR0;\n"
    "    float4 specular : COLOR1;\n"
    "    float4 tex0     : TEXCOORD0;\n"
    "    float4 tex1     : TEXCOORD1;\n"
    "    float4 tex2     : TEXCOORD2;\n"
    "    float4 tex3     : TEXCOORD3;\n"
    "    float  fog      : TEXCOORD4;\n"
    "    float4 viewpos  : TEXCOORD5;\n"
    "};\n"
    "\n"
    // Per-pixel (table) fog: 1 exponential, 2 squared exponential, 3 linear.
    "float compute_pfog(float d) {\n"
    "    uint mode = (uint)FogParams.w;\n"
    "    if (mode == 1u) return saturate(exp(-FogParams.z * d));\n"
    "    if (mode == 2u) { float x = FogParams.z * d; return saturate(exp(-x * x)); }\n"
    "    if (mode == 3u) return saturate((FogParams.y - d) / max(FogParams.y - FogParams.x, 1e-6));\n"
    "    return 1.0;\n"
    "}\n"
    "\n"
    // Linear fog of the program-supplied coordinate; NaN and infinity leave the pixel unfogged.
    "float program_fog(float d) {\n"
    "    float span = FogParams.y - FogParams.x;\n"
    "    if (span == 0.0 || (asuint(d) & 0x7fffffffu) == 0x7f800000u) return 1.0;\n"
    "    float f = (FogParams.y - d) / span;\n"
    "    if ((asuint(f) & 0x7fffffffu) > 0x7f800000u) return 1.0;\n"
    "    return saturate(f);\n"
    "}\n"
    "\n"
    "float4 resolve_arg(uint arg, float4 diffuse, float4 current, float4 texel, float4 specular, float4 temp) {\n"
    "    float4 v = current;\n"
    "    switch (arg & 0xFu) {\n"
    "    case 0u: v = diffuse; break;\n"
    "    case 1u: v = current; break;\n"
    "    case 2u: v = texel; break;\n"
    "    case 3u: v = TexFactor; break;\n"
    "    case 4u: v = specular; break;\n"
    "    case 5u: v = temp; break;\n"
    "    default: v = current; break;\n"
    "    }\n"
    "    if (arg & 0x10u) v = 1.0 - v;\n"
    "    if (arg & 0x20u) v = v.aaaa;\n"
    "    return v;\n"
    "}\n"
    "\n"
    "float4 apply_op(uint op, float4 a1, float4 a2, float diffuse_a, float texel_a, float current_a) {\n"
    "    switch (op) {\n"
    "    case 0u: case 1u: case 2u: return a1;\n"
    "    case 3u: return a2;\n"
    "    case 4u: return a1 * a2;\n"
    "    case 5u: return saturate(2.0 * a1 * a2);\n"
    "    case 6u: return saturate(4.0 * a1 * a2);\n"
    "    case 7u: return saturate(a1 + a2);\n"
    "    case 8u: return saturate(a1 + a2 - 0.5);\n"
    "    case 9u: return saturate(2.0 * (a1 + a2 - 0.5));\n"
    "    case 10u: return saturate(a1 - a2);\n"
    "    case 11u: return saturate(a1 + a2 - a1 * a2);\n"
    "    case 12u: return lerp(a2, a1, diffuse_a);\n"
    "    case 13u: return lerp(a2, a1, texel_a);\n"
    "    case 14u: return lerp(a2, a1, TexFactor.a);\n"
    "    case 15u: return lerp(a2, a1, current_a);\n"
    "    case 24u: return saturate(4.0 * (a1 - 0.5) * (a2 - 0.5));\n"
    "    default: return a1 * a2;\n"
    "    }\n"
    "}\n"
    "\n"
    "float4 main(PS_IN input) : SV_TARGET {\n"
    "    float4 current = input.diffuse;\n"
    "    float4 temporary = float4(0, 0, 0, 0);\n"
    "    float4 texels[4];\n";

// Operation 0 or 1 ends the cascade, while 22 and 23 are passed over because they already acted on
// the next stage's coordinates during sampling. Both arguments are resolved before current
// changes, so operation 4 with arguments 2 and 1 gives texel times the previous result. Operation
// 24 is a real dot product for colour, whereas apply_op works on it per component for alpha. A
// result sent to temporary leaves current as it was. Specular is added before fog, so fog covers
// it too, and the alpha test sees the final alpha.
const char kFixedTail[] =
    "    for (uint i = 0; i < 4u; ++i) {\n"
    "        uint colorop = StageColor[i].x;\n"
    "        if (colorop == 0u || colorop == 1u) break;\n"
    "        if (colorop == 22u || colorop == 23u) continue;\n"
    "        float4 texel = texels[i];\n"
    "        float4 c1 = resolve_arg(StageColor[i].y, input.diffuse, current, texel, input.specular, temporary);\n"
    "        float4 c2 = resolve_arg(StageColor[i].z, input.diffuse, current, texel, input.specular, temporary);\n"
    "        float3 color;\n"
    "        if (colorop == 24u) color = saturate(4.0 * dot(c1.rgb - 0.5, c2.rgb - 0.5)).xxx;\n"
    "        else color = apply_op(colorop, c1, c2, input.diffuse.a, texel.a, current.a).rgb;\n"
    "        uint alphaop = StageColor[i].w;\n"
    "        float alpha = current.a;\n"
    "        if (alphaop != 0u && alphaop != 1u) {\n"
    "            float4 x1 = resolve_arg(StageAlpha[i].x, input.diffuse, current, texel, input.specular, temporary);\n"
    "            float4 x2 = resolve_arg(StageAlpha[i].y, input.diffuse, current, texel, input.specular, temporary);\n"
    "            alpha = apply_op(alphaop, x1, x2, input.diffuse.a, texel.a, current.a).a;\n"
    "        }\n"
    "        if (StageAlpha[i].z == 5u) temporary = float4(color, alpha);\n"
    "        else current = float4(color, alpha);\n"
    "    }\n"
    "    if (PSFlags & 4u) current.rgb = saturate(current.rgb + input.specular.rgb);\n"
    "    if (PSFlags & 32u) current.rgb = lerp(FogColor.rgb, current.rgb, program_fog(input.fog));\n"
    "    else if (PSFlags & 2u) current.rgb = lerp(FogColor.rgb, current.rgb, saturate(input.fog));\n"
    "    if (PSFlags & 8u) {\n"
    "        float dist = (PSFlags & 16u) ? length(input.viewpos.xyz) : -input.viewpos.z;\n"
    "        current.rgb = lerp(FogColor.rgb, current.rgb, compute_pfog(dist));\n"
    "    }\n"
    "    if (PSFlags & 1u) {\n"
    "        bool pass = true;\n"
    "        if      (AlphaFunc == 1u) pass = false;\n"
    "        else if (AlphaFunc == 2u) pass = current.a <  AlphaRef;\n"
    "        else if (AlphaFunc == 3u) pass = current.a == AlphaRef;\n"
    "        else if (AlphaFunc == 4u) pass = current.a <= AlphaRef;\n"
    "        else if (AlphaFunc == 5u) pass = current.a >  AlphaRef;\n"
    "        else if (AlphaFunc == 6u) pass = current.a != AlphaRef;\n"
    "        else if (AlphaFunc == 7u) pass = current.a >= AlphaRef;\n"
    "        if (!pass) discard;\n"
    "    }\n"
    "    return current;\n"
    "}\n";

}  // namespace

// Each stage takes two bits, stage 0 lowest: 1 is a cube, 2 a volume, and anything else is
// two-dimensional. Signature 0x09, binary 1001, therefore makes stage 0 a cube, stage 1 a volume
// and stages 2 and 3 plain textures.
std::string d3d8_ffp_pixel_source(uint32_t signature) {
  std::vector<char> buffer(16384);
  pilot_shader_text t{buffer.data(), 0, buffer.size()};
  buffer[0] = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t code = (signature >> (2 * i)) & 3;
    pilot_shader_text_append(&t, "%s tex%u : register(t%u);\n",
                             code == 1   ? "TextureCube"
                             : code == 2 ? "Texture3D"
                                         : "Texture2D",
                             i, i);
    // All four stages are declared whether or not a texture is bound, because the sampling code
    // below names every texN and sampN.
    pilot_shader_text_append(&t, "SamplerState samp%u : register(s%u);\n", i, i);
  }
  // Passed as an argument, not as the format, so a percent sign in the block would be copied and
  // not interpreted.
  pilot_shader_text_append(&t, "%s", kFixedBlock);
  // The stages must be written in ascending order, since the code of stage j can read texels[j -
  // 1].
  for (uint32_t j = 0; j < 4; ++j) {
    // The same decoding as in the declarations; both must agree, or the coordinate would have the
    // wrong number of components for the declared texture type.
    const uint32_t code = (signature >> (2 * j)) & 3;
    // The division by w happens only when NativeRaster.x is set, and it comes before the bump
    // offset, so the offset itself is not divided.
    pilot_shader_text_append(
        &t, "    float3 coord%u = input.tex%u.xyz;\n    if (NativeRaster.x) coord%u /= input.tex%u.w;\n", j, j, j, j);
    // Stage 0 has no stage before it. For the others the test runs in the shader, as the operation
    // is constant-buffer data. For stage 1, u gains BumpMatrix[0].x times red plus BumpMatrix[0].z
    // times green of texels[0], and v does the same with y and w.
    if (j > 0)
      pilot_shader_text_append(&t,
                               "    if (StageColor[%u].x == 22u || StageColor[%u].x == 23u) {\n"
                               "        coord%u.xy += "
                               "float2(dot(BumpMatrix[%u].xz,texels[%u].rg),dot(BumpMatrix[%u].yw,texels[%u].rg));\n"
                               "    }\n",
                               j - 1, j - 1, j, j - 1, j - 1, j - 1, j - 1);
    // Scaling follows the bump offset, so the offset is scaled together with the coordinate. The
    // swizzle is settled here from the signature: three components for cube and volume, two
    // otherwise.
    pilot_shader_text_append(&t,
                             "    if (NativeRaster.x) coord%u *= TextureScale[%u].xyz;\n"
                             "    texels[%u] = tex%u.Sample(samp%u, coord%u.%s);\n",
                             j, j, j, j, j, j, code == 1 || code == 2 ? "xyz" : "xy");
    // The bump map of the previous stage scales this stage's texel by its luminance (blue).
    if (j > 0)
      pilot_shader_text_append(&t,
                               "    if (StageColor[%u].x == 23u) texels[%u].rgb *= saturate(texels[%u].b * "
                               "BumpLuminance[%u].x + BumpLuminance[%u].y);\n",
                               j - 1, j, j - 1, j - 1, j - 1);
    // Placed after the luminance step, so the colour of an alpha-only texel ends at exactly 1. The
    // next stage's bump code reads this final value.
    pilot_shader_text_append(&t, "    if (AlphaOnly[%u]) texels[%u].rgb = 1.0;\n", j, j);
  }
  // Must come last: its loop needs all four texels filled, and its closing brace ends main.
  pilot_shader_text_append(&t, "%s", kFixedTail);
  // The length comes from the append position, so the unused rest of the buffer stays out of the
  // string.
  return std::string(buffer.data(), t.used);
}
