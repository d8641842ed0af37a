// The texture half of a combiner pixel shader: declarations, helpers and the
// fetch of t0..t3 for keys with and without texture modes, with the
// depth-compare fetch of stages that sample a depth texture.
#include <cstdarg>
#include <cstdio>

#include "combiners.h"

// Writes the texture half of a generated HLSL pixel shader into a bounded nv2a_text. This append
// is the way in for all text: it either adds a whole piece or sets a failure flag that stays set,
// and the emitters return false as soon as one piece fails. Declarations and helpers belong ahead
// of the fetch code, which names their texN, sampN, qdiv, dotmapN and shadow_test. The fetch code
// then fills r_t0 to r_t3 in stage order, so a dependent stage can read registers and dot products
// that earlier stages produced. A first mode of 0xFF selects the short form without texture modes.
bool nv2a_text_append(nv2a_text* text, const char* format, ...) {
  if (text->failed || text->used >= text->capacity) {
    text->failed = true;
    return false;
  }
  // The check above keeps used below capacity, so this cannot wrap and is at least 1. Room counts
  // the terminator: with capacity 10 and used 7 it is 3, enough for two characters and the zero.
  const size_t room = text->capacity - text->used;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text->data + text->used, room, format, args);
  va_end(args);
  // vsnprintf returns the length the whole piece needs, without the terminator, so a result equal
  // to room already means a cut piece. With room 3, "abc" returns 3 and is refused. Putting the
  // zero back at used leaves the text ending after the last complete piece.
  if (n < 0 || size_t(n) >= room) {
    text->data[text->used] = 0;  // a piece that does not fit is not kept
    text->failed = true;
    return false;
  }
  // The terminator is not counted, so the next append starts on top of it and the pieces join up.
  text->used += size_t(n);
  return true;
}

namespace {

bool any_shadow(const nv2a_combiner_key* key) {
  for (uint8_t s : key->shadow)
    if (s) return true;
  return false;
}

// Dot mapping of stage 1..3; a value above 3 reads the colour as it is.
uint32_t dot_mapping(const nv2a_combiner_key* key, uint32_t stage) {
  // Stage must be 1 to 3, because stage 0 would wrap the index. The cases in mode_code filter on
  // the stage number before they get here.
  const uint32_t dm = key->dot_mapping[stage - 1];
  return dm > 3 ? 0 : dm;
}

// The texture register a dependent stage reads: stages 2 and 3 name theirs,
// stage 1 reads t0.
uint32_t source(const nv2a_combiner_key* key, uint32_t stage) { return stage >= 2 ? key->input_texture[stage - 2] : 0; }

// Stores the product in dotN, which later stages can read. For stage 2 with mapping 1 and input
// texture 0 the line becomes dot2 = dot(input.tc2.xyz, dotmap1(r_t0)).
bool dot_line(nv2a_text* t, const nv2a_combiner_key* key, uint32_t i) {
  return nv2a_text_append(t, "    dot%u = dot(input.tc%u.xyz, dotmap%u(r_t%u));\n", i, i, dot_mapping(key, i),
                          source(key, i));
}

bool projective_2d(nv2a_text* t, uint32_t i) {
  // The outer braces let each stage declare its own uv, w, h and levels. With several levels, or a
  // positive tex_scale w, the footprint is passed explicitly through SampleGrad. For a single
  // level, b is that footprint in texels times exp2 of the bias in z; a b just above 1 is lifted
  // to 1.0078125, so 1.004 is raised while 2 stays as it is.
  return nv2a_text_append(t,
                          "    { uint w,h,levels; tex%u.GetDimensions(0,w,h,levels);\n"
                          "      float2 uv=input.tc%u.xy/qdiv(input.tc%u.w)*tex_scale[%u].xy;\n"
                          "      if(levels>1 || tex_scale[%u].w>0) { float2 "
                          "g=pilot_projected_gradient(input.tc%u/input.pos.w,tex_scale[%u].xy,float2(w,h));\n"
                          "        if(levels==1 && tex_scale[%u].w>0) { float b=g.x*w*exp2(tex_scale[%u].z); if(b>1) "
                          "g*=max(1.0,1.0078125/b); }\n"
                          "        r_t%u=tex%u.SampleGrad(samp%u,uv,float2(g.x,0),float2(0,g.y));\n"
                          "      } else { r_t%u=tex%u.Sample(samp%u,uv); } }\n",
                          i, i, i, i, i, i, i, i, i, i, i, i, i, i, i);
}

// The code of one stage of a key with texture modes; modes a stage does not
// offer emit nothing, so its register stays 0.
bool mode_code(nv2a_text* t, const nv2a_combiner_key* key, uint32_t i) {
  const uint32_t mode = key->mode[i];
  switch (mode) {
    case 0:
      // Replaces the zero the register was declared with, so alpha reads 1 here, unlike a mode
      // that emits nothing and leaves alpha 0.
      return nv2a_text_append(t, "    r_t%u = float4(0, 0, 0, 1);\n", i);
    case 1:
    case 7:
      return projective_2d(t, i);
    case 2:
      return nv2a_text_append(t, "    r_t%u = tex%u.Sample(samp%u, input.tc%u.xyz / qdiv(input.tc%u.w));\n", i, i, i, i,
                              i);
    case 3:
      return nv2a_text_append(t, "    r_t%u = tex%u.Sample(samp%u, input.tc%u.xyz);\n", i, i, i, i);
    case 4:
      return nv2a_text_append(t, "    r_t%u = saturate(input.tc%u);\n", i, i);
    case 6:
      // Stage 0 has no earlier register to take an offset from. For the others, dotmap3 turns the
      // bytes of blue and green into signed values, and the offset is added before tex_scale, so
      // it is in the units of the incoming coordinates.
      if (i == 0) return true;
      return nv2a_text_append(t,
                              "    { float2 d=dotmap3(r_t%u).bg;\n"
                              "      float2 "
                              "uv=(input.tc%u.xy+float2(dot(bump_matrix[%u].xz,d),dot(bump_matrix[%u].yw,d)))*tex_"
                              "scale[%u].xy;\n"
                              "      r_t%u=tex%u.Sample(samp%u,uv); }\n",
                              source(key, i), i, i, i, i, i, i, i);
    case 9:
      // Needs the dot product of the stage before, so stage 3 samples at (dot2, dot3). The stage's
      // own dot line has to come first, since the sample reads it. If the previous stage computed
      // no dot product, its variable still holds the 0 it was declared with.
      if (i < 2) return true;
      return dot_line(t, key, i) &&
             nv2a_text_append(t, "    r_t%u = tex%u.Sample(samp%u, float2(dot%u, dot%u) * tex_scale[%u].xy);\n", i, i,
                              i, i - 1, i, i);
    case 10:
      if (i < 2) return true;
      return dot_line(t, key, i);
    case 17:
      if (i < 1 || i > 2) return true;
      return dot_line(t, key, i);
    case 11:
      // Stage 2 samples with three dot products, but the code of stage 3 comes later in the text.
      // The third product is therefore written inline from tc3, with the mapping and source
      // register that the key gives for stage 3.
      if (i != 2) return true;
      return dot_line(t, key, 2) &&
             nv2a_text_append(
                 t, "    r_t2 = tex2.Sample(samp2, float3(dot1, dot2, dot(input.tc3.xyz, dotmap%u(r_t%u))));\n",
                 dot_mapping(key, 3), source(key, 3));
    case 12:
      // Reflects e about n without normalising n, since dividing by n.n does that. With n =
      // (0,0,2) and e = (1,0,1) the result is (0,0,2) - e = (-1,0,1). A zero n divides by 1
      // instead and gives -e.
      if (i != 3) return true;
      return dot_line(t, key, 3) &&
             nv2a_text_append(t,
                              "    {\n"
                              "        float3 n = float3(dot1, dot2, dot3);\n"
                              "        float3 e = float3(input.tc1.w, input.tc2.w, input.tc3.w);\n"
                              "        float nn = dot(n, n);\n"
                              "        float3 rv = 2.0 * n * dot(n, e) / (nn != 0.0 ? nn : 1.0) - e;\n"
                              "        r_t3 = tex3.Sample(samp3, rv);\n"
                              "    }\n");
    case 13:
    case 14:
      if (i != 3) return true;
      return dot_line(t, key, 3) && nv2a_text_append(t, "    r_t3 = tex3.Sample(samp3, float3(dot1, dot2, dot3));\n");
    case 15:
    case 16:
      // Two channels of an earlier register serve as coordinates: alpha and red for mode 15, green
      // and blue for mode 16, the first named being u.
      if (i < 1) return true;
      return nv2a_text_append(t, "    r_t%u = tex%u.Sample(samp%u, r_t%u.%s * tex_scale[%u].xy);\n", i, i, i,
                              source(key, i), mode == 15 ? "ar" : "gb", i);
    default:  // 5 clip plane, 8 BRDF, 18 constant-eye reflection
      return true;
  }
}

}  // namespace

bool nv2a_combiners_emit_declarations(nv2a_text* t, const nv2a_combiner_key* key) {
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t kind = key->kind[i];
    // Skipped stages leave a gap in the registers; the others keep t and s numbers equal to their
    // stage index.
    if (kind == nv2a_kind_none) continue;
    // A depth texture is read texel by texel whatever its kind.
    const char* type = "Texture2D   ";
    if (!key->shadow[i] && kind == nv2a_kind_3d) type = "Texture3D   ";
    if (!key->shadow[i] && kind == nv2a_kind_cube) type = "TextureCube ";
    if (!nv2a_text_append(t, "%s tex%u : register(t%u);\nSamplerState samp%u : register(s%u);\n", type, i, i, i, i))
      return false;
  }
  return nv2a_text_append(t, "\n");
}

bool nv2a_combiners_emit_helpers(nv2a_text* t, const nv2a_combiner_key* key) {
  // One copy serves all shadowed stages. shadow_func.y swaps the operands: for function 4 with
  // texel 0.5 and ref 0.4, the test is 0.5 <= 0.4 and fails when y is 0, but 0.4 <= 0.5 and passes
  // otherwise. Function numbers outside 1 to 7 pass.
  if (any_shadow(key) && !nv2a_text_append(t,
                                           "float shadow_test(float texel, float ref) {\n"
                                           "    float a = shadow_func.y ? ref : texel;\n"
                                           "    float b = shadow_func.y ? texel : ref;\n"
                                           "    switch (shadow_func.x) {\n"
                                           "    case 1: return 0.0;\n"
                                           "    case 2: return a <  b ? 1.0 : 0.0;\n"
                                           "    case 3: return a == b ? 1.0 : 0.0;\n"
                                           "    case 4: return a <= b ? 1.0 : 0.0;\n"
                                           "    case 5: return a >  b ? 1.0 : 0.0;\n"
                                           "    case 6: return a != b ? 1.0 : 0.0;\n"
                                           "    case 7: return a >= b ? 1.0 : 0.0;\n"
                                           "    default: return 1.0;\n"
                                           "    }\n"
                                           "}\n"
                                           "\n"))
    return false;
  // Uses the same test as the fetch code, and the two must agree, because only the form with modes
  // calls qdiv and the dotmaps. The mappings differ in how they read a byte: 128 becomes 0 in
  // dotmap1, -1 in dotmap2 and -128/127 in dotmap3, while dotmap0 leaves the colour unchanged.
  if (key->mode[0] != 0xFF && !nv2a_text_append(t,
                                                "float qdiv(float q) { return q != 0.0 ? q : 1.0; }\n"
                                                "float3 dotmap0(float4 c) { return c.rgb; }\n"
                                                "float3 dotmap1(float4 c) { return (c.rgb * 255.0 - 128.0) / 127.0; }\n"
                                                "float3 dotmap2(float4 c) { float3 x = c.rgb * 255.0;\n"
                                                "    return x >= 128.0 ? (x - 255.5) / 127.5 : (x + 0.5) / 127.5; }\n"
                                                "float3 dotmap3(float4 c) { float3 x = c.rgb * 255.0;\n"
                                                "    return x >= 128.0 ? (x - 256.0) / 127.0 : x / 127.0; }\n"
                                                "\n"))
    return false;
  // Applies the quotient rule to n/w, giving the screen derivatives in texels, and takes the
  // longer one for both axes. Dividing by the dimensions returns to texture coordinates: a
  // footprint of 2 texels on a 256 by 128 texture gives (1/128, 1/64).
  return nv2a_text_append(t,
                          "float2 pilot_projected_gradient(float4 h,float2 scale,float2 dimensions) {\n"
                          "    float iq=1/(h.w!=0?h.w:1);\n"
                          "    float2 n=h.xy*scale,uv=n*iq;\n"
                          "    float2 gx=(ddx_coarse(n)-uv*ddx_coarse(h.w))*iq*dimensions;\n"
                          "    float2 gy=(ddy_coarse(n)-uv*ddy_coarse(h.w))*iq*dimensions;\n"
                          "    float rho=sqrt(max(dot(gx,gx),dot(gy,gy)));\n"
                          "    return rho/dimensions;\n"
                          "}\n");
}

// The caller must have declared r_tN, and shadow_test must stand earlier in the text. Subtracting
// 0.5 puts whole numbers at texel centres: on a width of 4, u = 0.375 gives p = 1 and f = 0, so
// texel 1 alone decides. At the border the clamp repeats the edge texel.
bool nv2a_combiners_emit_shadow_stage(nv2a_text* t, uint32_t i) {
  // The four comparisons are made first and their results blended, so s is a weighted share of
  // passing texels, not one test of a blended depth. The texel is multiplied by shadow_max to
  // bring it to the scale of ref. With several shadowed stages, shadow_dbg keeps the value of the
  // last one.
  return nv2a_text_append(t,
                          "    {\n"
                          "        float4 q = input.tc%u;\n"
                          "        float qw = abs(q.w) > 1e-20 ? q.w : 1.0;\n"
                          "        float2 uv = q.xy / qw * tex_scale[%u].xy;\n"
                          "        float ref = q.z / qw;\n"
                          "        float m = shadow_max[%u];\n"
                          "        float2 sz; tex%u.GetDimensions(sz.x, sz.y);\n"
                          "        float2 p = uv * sz - 0.5;\n"
                          "        float2 f = frac(p);\n"
                          "        int2 c0 = (int2)floor(p), hi = (int2)sz - 1;\n",
                          i, i, i, i) &&
         nv2a_text_append(
             t,
             "        float s00 = shadow_test(tex%u.Load(int3(clamp(c0, 0, hi), 0)).r * m, ref);\n"
             "        float s10 = shadow_test(tex%u.Load(int3(clamp(c0 + int2(1, 0), 0, hi), 0)).r * m, ref);\n"
             "        float s01 = shadow_test(tex%u.Load(int3(clamp(c0 + int2(0, 1), 0, hi), 0)).r * m, ref);\n"
             "        float s11 = shadow_test(tex%u.Load(int3(clamp(c0 + int2(1, 1), 0, hi), 0)).r * m, ref);\n"
             "        float s = lerp(lerp(s00, s10, f.x), lerp(s01, s11, f.x), f.y);\n",
             i, i, i, i) &&
         nv2a_text_append(t,
                          "        if (shadow_func.z == 1) shadow_dbg = tex%u.Load(int3(clamp(c0, 0, hi), 0)).r;\n"
                          "        if (shadow_func.z == 2) shadow_dbg = saturate(ref / m);\n"
                          "        if (shadow_func.z == 3) shadow_dbg = saturate(uv.x);\n"
                          "        if (shadow_func.z == 4) shadow_dbg = saturate(uv.y);\n"
                          "        if (shadow_func.z == 5) shadow_dbg = s;\n"
                          "        if (shadow_func.z == 6) shadow_dbg = saturate(ref);\n"
                          "        if (shadow_func.z == 7) shadow_dbg = frac(ref);\n"
                          "        r_t%u = float4(s, s, s, s);\n"
                          "    }\n",
                          i, i);
}

bool nv2a_combiners_emit_texture_stages(nv2a_text* t, const nv2a_combiner_key* key) {
  if (key->mode[0] == 0xFF) {
    for (uint32_t i = 0; i < 4; ++i) {
      const uint32_t kind = key->kind[i];
      bool ok;
      if (kind == nv2a_kind_none) {
        ok = nv2a_text_append(t, "    float4 r_t%u = float4(0, 0, 0, 0);\n", i);
      } else if (key->shadow[i]) {
        // Declared without a value, since the shadow block ends by assigning all four components.
        ok = nv2a_text_append(t, "    float4 r_t%u;\n", i) && nv2a_combiners_emit_shadow_stage(t, i);
      } else {
        // Only the two-dimensional form is scaled by tex_scale; volume and cube lookups take xyz
        // unchanged. None of these divides by w.
        ok = kind == nv2a_kind_3d || kind == nv2a_kind_cube
                 ? nv2a_text_append(t, "    float4 r_t%u = tex%u.Sample(samp%u, input.tc%u.xyz);\n", i, i, i, i)
                 : nv2a_text_append(t, "    float4 r_t%u = tex%u.Sample(samp%u, input.tc%u.xy * tex_scale[%u].xy);\n",
                                    i, i, i, i, i);
        ok = ok && nv2a_text_append(t, "    if (alpha_only[%u]) r_t%u.rgb = 1.0;\n", i, i);
      }
      if (!ok) return false;
    }
    return true;
  }
  // Declared once ahead of all stages, because a later stage can name the dot product of one that
  // never computed it.
  if (!nv2a_text_append(t, "    float dot1 = 0.0, dot2 = 0.0, dot3 = 0.0;\n")) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    if (!nv2a_text_append(t, "    float4 r_t%u = float4(0, 0, 0, 0);\n", i)) return false;
    // A depth texture overrides the stage's mode, and the stage skips the alpha-only step as well.
    if (key->shadow[i]) {
      if (!nv2a_combiners_emit_shadow_stage(t, i)) return false;
      continue;
    }
    if (!mode_code(t, key, i)) return false;
    // Comes right after the stage's own code, so a later stage that reads this register already
    // sees the white colour.
    if (key->kind[i] != nv2a_kind_none && !nv2a_text_append(t, "    if (alpha_only[%u]) r_t%u.rgb = 1.0;\n", i, i))
      return false;
  }
  return true;
}
