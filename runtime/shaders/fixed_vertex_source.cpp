// The fixed-function vertex shader "vs_ffp": Direct3D 8's transforms,
// per-vertex lighting, texture-coordinate generation and vertex fog, steered
// by TransformCB and LightingCB. The native fixed-function shaders embed the
// same text with its main renamed.
#include "fixed_function.h"

namespace {

// Takes one of two paths. A pretransformed vertex is mapped straight to clip space and returned
// early, with fog 1 and neither lighting nor generated coordinates: on a 640 x 480 screen, x 320
// and y 120 with w 1 become 0 and 0.5. Any other vertex goes through WorldViewProj, then gets its
// texture coordinates from the camera-space normal and position, its lighting in world space, and
// its fog from the distance to EyePos. The two cbuffers must keep the field order and sizes of
// d3d8_ffp_transform_block and d3d8_ffp_lighting_block, because those structs are written into the
// buffers as raw memory.
constexpr char kSource[] = R"(cbuffer TransformCB : register(b0) {
    float4x4 WorldViewProj;
    float4x4 World;
    float4x4 WorldInvTranspose;
    float2   ScreenSize;
    uint     Flags;
    float    _pad0;
    float4   EyePos;
    float4   FogParams;
    float4x4 WorldView;
    float4x4 WorldViewInvTranspose;
    float4x4 TexMat[4];
    uint4    TextureTransformFlags;
    float4 NativePositionScale;
    float4 NativePositionOffset;
    uint4    TexCoordIndex;
};
cbuffer LightingCB : register(b1) {
    float4 GlobalAmbient;
    float4 MatDiffuse;
    float4 MatAmbient;
    float4 MatSpecular;
    float4 MatEmissive;
    float  MatPower;
    uint   NumLights;
    float2 _lpad0;
    struct {
        float4 PosType;
        float4 DirRange;
        float4 Diffuse;
        float4 Ambient;
        float4 Specular;
        float4 Atten;
        float4 Spot;
    } Lights[8];
};
#define FLAG_PRETRANSFORMED 0x01
#define FLAG_HAS_DIFFUSE 0x02
#define FLAG_HAS_SPECULAR 0x04
#define FLAG_HAS_NORMAL 0x08
#define FLAG_LIGHTING 0x10
#define FLAG_NATIVE_RASTER 0x20
// A colour input is a packed D3DCOLOR (bytes B, G, R, A, read as R8G8B8A8)
// and is unpacked with .bgra, unless the including text names it a register
// of four floats, which is red first already and is read as it is.
#ifndef PLOV_DIFFUSE_ORDER
#define PLOV_DIFFUSE_ORDER bgra
#endif
#ifndef PLOV_SPECULAR_ORDER
#define PLOV_SPECULAR_ORDER bgra
#endif
#ifndef PLOV_FVF_TEX_DIMENSIONS
#define PLOV_FVF_TEX_DIMENSIONS uint4(4,4,4,4)
#endif
struct VS_IN {
    float4 pos : POSITION;
    float3 normal : NORMAL;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 tex0 : TEXCOORD0;
    float4 tex1 : TEXCOORD1;
    float4 tex2 : TEXCOORD2;
    float4 tex3 : TEXCOORD3;
};
struct VS_OUT {
    float4 pos : SV_POSITION;
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
    float4 tex0 : TEXCOORD0;
    float4 tex1 : TEXCOORD1;
    float4 tex2 : TEXCOORD2;
    float4 tex3 : TEXCOORD3;
    float fog : TEXCOORD4;
    float4 viewpos : TEXCOORD5;
};
float native_rcc(float x) {
    float r = 1.0 / x;
    float m = clamp(abs(r), 5.42101e-20, 1.8446744e19);
    return (asuint(r) >> 31) != 0 ? -m : m;
}
float4 input_tex(VS_IN i, uint set) {
    if (set == 1) return i.tex1;
    if (set == 2) return i.tex2;
    if (set == 3) return i.tex3;
    return i.tex0;
}
float4 native_tex(VS_IN i, uint stage) {
    uint set = TexCoordIndex[stage] & 0xFFFF;
    if (set >= ((Flags >> 8) & 15)) return float4(0, 0, 0, 1);
    return input_tex(i, set);
}
float4 gen_tex(VS_IN i, uint stage, float3 n, float3 p) {
    uint index = TexCoordIndex[stage];
    uint mode = (index >> 16) & 15;
    uint set = index & 0xFFFF;
    if (set > 3) set = 0;
    float4 t;
    bool generated = true;
    if (mode == 1) {
        t = float4(n, 1);
    } else if (mode == 2) {
        t = float4(p, 1);
    } else if (mode == 3) {
        t = float4(reflect(normalize(-p), normalize(n)), 1);
    } else if (mode == 4) {
        float m = 2 * sqrt(n.x * n.x + n.y * n.y + (n.z + 1) * (n.z + 1));
        t = float4(n.x / m + 0.5, n.y / m + 0.5, 0, 1);
    } else {
        generated = false;
        t = input_tex(i, set);
    }
    if (TextureTransformFlags[stage] == 0) return t;
    if (!generated) {
        uint d = PLOV_FVF_TEX_DIMENSIONS[min(set, 3)];
        if (d == 1) t = float4(t.x, 1, 0, 0);
        else if (d == 2) t = float4(t.xy, 1, 0);
        else if (d == 3) t.w = 1;
    }
    return float4(mul(t, TexMat[stage]).xy, 0, 1);
}
VS_OUT main(VS_IN i) {
    VS_OUT o;
    o.fog = 1;
    o.specular = float4(0, 0, 0, 0);
    o.viewpos = float4(0, 0, 0, 1);
    bool native_raster = (Flags & FLAG_NATIVE_RASTER) != 0;
    o.diffuse = (Flags & FLAG_HAS_DIFFUSE) != 0 ? i.diffuse.PLOV_DIFFUSE_ORDER : float4(1, 1, 1, 1);
    if ((Flags & FLAG_HAS_SPECULAR) != 0) o.specular = i.specular.PLOV_SPECULAR_ORDER;
    if ((Flags & FLAG_PRETRANSFORMED) != 0) {
        if (native_raster) {
            float2 window = i.pos.xy + float2(NativePositionScale.w, NativePositionOffset.w);
            float2 snapped = trunc(window * 16) * 0.0625;
            float4 p = float4(snapped * NativePositionScale.xy + NativePositionOffset.xy,
                              i.pos.z * NativePositionScale.z + NativePositionOffset.z, 1);
            o.pos = p * native_rcc(i.pos.w);
            o.tex0 = native_tex(i, 0);
            o.tex1 = native_tex(i, 1);
            o.tex2 = native_tex(i, 2);
            o.tex3 = native_tex(i, 3);
        } else {
            float4 p = float4(i.pos.x / ScreenSize.x * 2 - 1, 1 - i.pos.y / ScreenSize.y * 2, i.pos.z, 1);
            if (i.pos.w != 0) p /= i.pos.w;
            o.pos = p;
            o.tex0 = i.tex0;
            o.tex1 = i.tex1;
            o.tex2 = i.tex2;
            o.tex3 = i.tex3;
        }
        return o;
    }
    float4 position = float4(i.pos.xyz, 1);
    o.pos = mul(position, WorldViewProj);
    if (native_raster && NativePositionScale.w != 0 && o.pos.w != 0) {
        float2 window = o.pos.xy / o.pos.w * NativePositionScale.xy + NativePositionOffset.xy;
        window = trunc(window * 16) * 0.0625;
        o.pos.xy = (window - NativePositionOffset.zw) / NativePositionScale.xy * o.pos.w;
    }
    float3 view_position = mul(position, WorldView).xyz;
    o.viewpos = float4(view_position, 1);
    float3 camera_normal = float3(0, 0, 1);
    float3 world_normal = float3(0, 0, 1);
    if ((Flags & FLAG_HAS_NORMAL) != 0) {
        world_normal = normalize(mul(i.normal, (float3x3)WorldInvTranspose));
        camera_normal = normalize(mul(i.normal, (float3x3)WorldViewInvTranspose));
    }
    o.tex0 = gen_tex(i, 0, camera_normal, view_position);
    o.tex1 = gen_tex(i, 1, camera_normal, view_position);
    o.tex2 = gen_tex(i, 2, camera_normal, view_position);
    o.tex3 = gen_tex(i, 3, camera_normal, view_position);
    float3 world_position = mul(position, World).xyz;
    if ((Flags & FLAG_LIGHTING) != 0 && (Flags & FLAG_HAS_NORMAL) != 0) {
        float3 view_direction = normalize(EyePos.xyz - world_position);
        float4 diffuse = MatEmissive + MatAmbient * GlobalAmbient;
        float4 specular = float4(0, 0, 0, 0);
        for (uint k = 0; k < NumLights && k < 8; ++k) {
            float3 l;
            float attenuation = 1;
            float spot = 1;
            uint type = (uint)Lights[k].PosType.w;
            if (type == 3) {
                l = -normalize(Lights[k].DirRange.xyz);
            } else {
                float3 to_light = Lights[k].PosType.xyz - world_position;
                float distance = length(to_light);
                if (Lights[k].DirRange.w > 0 && distance > Lights[k].DirRange.w) continue;
                l = to_light / max(distance, 0.0001);
                attenuation = 1 / (Lights[k].Atten.x + Lights[k].Atten.y * distance +
                                   Lights[k].Atten.z * distance * distance);
                if (type == 2) {
                    float cos_angle = dot(-l, normalize(Lights[k].DirRange.xyz));
                    spot = pow(saturate((cos_angle - Lights[k].Spot.y) / max(Lights[k].Spot.x - Lights[k].Spot.y, 0.0001)),
                               Lights[k].Atten.w);
                }
            }
            float ndotl = max(dot(world_normal, l), 0);
            diffuse += attenuation * spot * (Lights[k].Ambient * MatAmbient + ndotl * Lights[k].Diffuse * MatDiffuse);
            if (ndotl > 0 && MatPower > 0)
                specular += attenuation * spot *
                            pow(max(dot(world_normal, normalize(l + view_direction)), 0), MatPower) *
                            Lights[k].Specular * MatSpecular;
        }
        o.diffuse = float4(saturate(diffuse.rgb), MatDiffuse.a);
        o.specular = saturate(specular);
    }
    if ((uint)FogParams.w != 0) {
        float d = length(EyePos.xyz - world_position);
        uint mode = (uint)FogParams.w;
        if (mode == 1) o.fog = saturate(exp(-FogParams.z * d));
        else if (mode == 2) o.fog = saturate(exp(-(FogParams.z * d) * (FogParams.z * d)));
        else if (mode == 3) o.fog = saturate((FogParams.y - d) / max(FogParams.y - FogParams.x, 1e-6));
    }
    return o;
}
)";

}  // namespace

// The text is a null-terminated constant that lives as long as the program, so d3d8_ffp_init can
// measure it with strlen. Two of its steps are easy to break. Native raster positions are cut to
// sixteenths of a pixel: 10.3 * 16 = 164.8 is truncated to 164, which gives 10.25. A two-value
// coordinate set with a texture transform is padded to (u, v, 1, 0), so the matrix's third row
// acts as the translation: with 0.5 in its first column and identity elsewhere, u 0.25 becomes
// 0.75.
const char* d3d8_ffp_vertex_source() { return kSource; }
