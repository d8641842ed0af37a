// Native vertex shaders for flexible vertex formats: transformed slots (lit
// and blend formats, declarations without a program), pre-transformed slots
// over the immediate-mode register layout, and screen-fog slots; each kind is
// found again by its own key, so a format is generated and compiled once.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fixed_function.h"
#include "native_state.h"
#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/render_state_map.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/vertex_formats.h"

using native_vertex::state;

namespace {

// Builds vertex shaders for flexible vertex formats by wrapping the fixed-function HLSL source in
// a generated entry point that unpacks the raw attributes. Each bind call checks its format, looks
// for a slot with a matching key and otherwise generates, builds and stores one. The shader and
// layout are then set on the context, with the handle recorded in the shared state. Fog and
// lighting parameters travel in separate constant buffers, so changing them needs no new shader. A
// position transform, when wanted, must be set before the fixed bind that uses it up.
enum : uint32_t { kFogEnable = 28, kFogTableMode = 35, kFogStart = 36, kFogEnd = 37, kFogDensity = 38, kRangeFog = 48 };

// The buffer layout here must match Block in pilot_shader_bind_fixed_lighting register for
// register. NativeLightParams holds specular power, local viewer, normal normalization and
// specular enable in x to w. Light type 3 has a direction only, type 2 a position and a cone, and
// other types a position. The text uses VS_IN, VS_OUT and Flags, so it must follow the
// fixed-function source. With the lighting flag clear, the output passes through unchanged.
constexpr char kLightingSource[] = R"(cbuffer NativeLightingCB : register(b4) {
 float4 NativeAmbient,NativeMatDiffuse,NativeMatAmbient,NativeMatSpecular,NativeMatEmissive;
 float4 NativeLightParams; uint4 NativeMaterialSources; uint4 NativeLightCount;
 struct {float4 positionType,directionRange,diffuse,ambient,specular,attenuation,spot;} NativeLights[8];
};
float4 native_material(uint source, float4 material, VS_IN v) {
    if (source == 1 && (Flags & FLAG_HAS_DIFFUSE) != 0) return v.diffuse.PLOV_DIFFUSE_ORDER;
    if (source == 2 && (Flags & FLAG_HAS_SPECULAR) != 0) return v.specular.PLOV_SPECULAR_ORDER;
    return material;
}
VS_OUT native_lighting(VS_IN v, VS_OUT o) {
    if ((Flags & FLAG_LIGHTING) == 0) return o;
    float3 p = mul(float4(v.pos.xyz, 1), WorldView).xyz;
    float3 n = mul(v.normal, (float3x3)WorldViewInvTranspose);
    if (NativeLightParams.z != 0 && any(n != 0)) n = normalize(n);
    float3 eye = NativeLightParams.y != 0 ? normalize(-p) : float3(0, 0, -1);
    float4 md = native_material(NativeMaterialSources.x, NativeMatDiffuse, v);
    float4 ms = native_material(NativeMaterialSources.y, NativeMatSpecular, v);
    float4 ma = native_material(NativeMaterialSources.z, NativeMatAmbient, v);
    float4 me = native_material(NativeMaterialSources.w, NativeMatEmissive, v);
    float3 diffuse = me.rgb + ma.rgb * NativeAmbient.rgb;
    float3 specular = float3(0, 0, 0);
    for (uint i = 0; i < NativeLightCount.x && i < 8; ++i) {
        float3 l;
        float attenuation = 1;
        uint type = (uint)NativeLights[i].positionType.w;
        if (type == 3) {
            l = -normalize(NativeLights[i].directionRange.xyz);
        } else {
            float3 d = NativeLights[i].positionType.xyz - p;
            float distance = length(d);
            if (distance > NativeLights[i].directionRange.w) continue;
            l = distance > 0 ? d / distance : float3(0, 0, 0);
            float4 a = NativeLights[i].attenuation;
            attenuation = 1 / max(a.x + a.y * distance + a.z * distance * distance, 1e-30);
            if (type == 2) {
                float cone = dot(-l, normalize(NativeLights[i].directionRange.xyz));
                float outer = NativeLights[i].spot.y;
                float inner = NativeLights[i].spot.x;
                float ramp = inner == outer ? (cone >= inner ? 1 : 0) : saturate((cone - outer) / (inner - outer));
                attenuation *= cone < outer ? 0 : pow(ramp, a.w);
            }
        }
        float ndotl = max(dot(n, l), 0);
        diffuse += attenuation * (ma.rgb * NativeLights[i].ambient.rgb + ndotl * md.rgb * NativeLights[i].diffuse.rgb);
        if (NativeLightParams.w != 0 && ndotl > 0) {
            float3 h = l + eye;
            float ndoth = any(h != 0) ? max(dot(n, normalize(h)), 0) : 0;
            specular += attenuation * pow(ndoth, NativeLightParams.x) * ms.rgb * NativeLights[i].specular.rgb;
        }
    }
    o.diffuse = float4(saturate(diffuse), md.a);
    o.specular = float4(saturate(specular), 0);
    return o;
}
)";

// Indexed by component count: 3 gives xyz.
constexpr const char* kComponents[5] = {"", "x", "xy", "xyz", "xyzw"};

// Holds for one fixed bind: the setter raises set, and pilot_shader_bind_fixed clears it on taking
// the values.
struct PositionTransform {
  float scale[4], offset[4];
  bool set;
};
PositionTransform g_transform{};

bool finite(float f) { return std::isfinite(f); }

// Texture-set values of the format's set i (size codes 0 two, 1 three, 2 four, 3 one).
uint32_t set_values(uint32_t fvf, uint32_t i) {
  // Set i has its code in the two bits from 16 + 2i: 0x00040000 holds code 1 for set 1, which
  // means three values.
  static constexpr uint32_t kValues[4] = {2, 3, 4, 1};
  return kValues[(fvf >> (16 + 2 * i)) & 3];
}

void declaration_of(const pilot_gfx_vertex_layout& layout, pilot_shader_declaration_entry out[16]) {
  for (uint32_t k = 0; k < 16; ++k) out[k] = {layout.slots[k].format, layout.slots[k].stream, layout.slots[k].offset};
}

// Every supplied register as four floats at 16 x register in stream 0: the
// 256-byte vertex the Direct3D 8 layer's immediate mode records.
void as_register_file(pilot_shader_declaration_entry d[16]) {
  // Registers the format does not supply stay empty. Register 9, the first texture set, lands at
  // byte 144, and register 15 ends at byte 256.
  for (uint32_t k = 0; k < 16; ++k)
    if (d[k].type) d[k] = {0x42, 0, 16 * k};
}

uint32_t supplied_mask(const pilot_shader_declaration_entry d[16]) {
  uint32_t mask = 0;
  // Registers 0, 3 and 9 give 0x209.
  for (uint32_t k = 0; k < 16; ++k)
    if (d[k].type) mask |= 1u << k;
  return mask;
}

// The fixed-function source unpacks its colour inputs as packed D3DCOLORs;
// a diffuse (register 3) or specular (register 4) colour the declaration
// gives as anything else is four floats, red first, and is read as it is.
constexpr uint32_t kPackedColour = 0x40;  // the declaration type of a D3DCOLOR
// Must be called before the fixed-function source is appended, since a define affects only the
// text after it.
void append_colour_orders(pilot_shader_text* t, const pilot_shader_declaration_entry d[16]) {
  if (d[3].type && d[3].type != kPackedColour) pilot_shader_text_append(t, "#define PLOV_DIFFUSE_ORDER rgba\n");
  if (d[4].type && d[4].type != kPackedColour) pilot_shader_text_append(t, "#define PLOV_SPECULAR_ORDER rgba\n");
}

struct Text {
  pilot_shader_text t;
  bool ok() const { return t.data != nullptr; }
};

// Extra is the room for everything added around the embedded source, so it has to grow with the
// generated text. The zeroed memory makes the text a terminated string from the start.
Text allocate(size_t extra) {
  const size_t capacity = std::strlen(d3d8_ffp_vertex_source()) + extra;
  char* data = static_cast<char*>(std::calloc(capacity, 1));
  return {{data, 0, data ? capacity : 0}};
}

// Records the handle but leaves the readiness flags as they are; callers that need them dropped do
// that themselves.
void set_shader_and_layout(const pilot_shader_slot& s, uint32_t handle) {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  pilot_native_ctx_VSSetShader(c, s.shader, nullptr, 0);
  pilot_native_ctx_IASetInputLayout(c, s.layout);
  state().bound = handle;
}

// Finds a slot in use by a predicate over its record; 0 when none.
template <class F>
uint32_t find_slot(F&& match) {
  // Handles count from 1, so handle h is slots[h - 1] and 0 is free to mean none. Slots without a
  // shader are passed over whatever their keys hold. Formats used as keys have a nonzero type in
  // their low bits, so a slot whose key was left at 0 cannot match.
  for (uint32_t h = 1; h <= pilot_shader_slot_count; ++h) {
    const pilot_shader_slot& s = state().slots[h - 1];
    if (s.shader && match(s)) return h;
  }
  return 0;
}

// The key is the caller's full format, which can differ from the format the slot is built with: a
// blend format is built as a plain lit one. It is written after creation because
// pilot_shader_create_fixed sees only the declaration.
HRESULT find_or_create_lit(uint32_t fvf, pilot_shader_declaration_entry declaration[16]) {
  uint32_t handle = find_slot([&](const pilot_shader_slot& s) { return s.lit_key == fvf; });
  if (!handle) {
    const HRESULT hr = pilot_shader_create_fixed(declaration, &handle);
    if (FAILED(hr)) return hr;
    state().slots[handle - 1].lit_key = fvf;
  }
  return pilot_shader_bind_fixed(handle);
}

// Writes a small constant block through UpdateSubresource, creating its
// buffer on first use; the open version is finished only when bytes changed.
HRESULT upload_block(rhi_buffer*& buffer, uint8_t* cache, const void* bytes, uint32_t size, bool* valid) {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  if (!buffer) {
    const rhi_buffer_description d{size, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0};
    buffer = rhi_create_buffer(&d, bytes);
    if (!buffer) return E_OUTOFMEMORY;
  } else if ((valid && !*valid) || std::memcmp(cache, bytes, size) != 0) {
    // A lowered valid flag counts as a change even when the bytes match, as after
    // pilot_shader_clear_fixed_lighting. With a null flag the byte comparison decides alone.
    pilot_native_cb_version_prepare(buffer);
  }
  c->UpdateSubresource(d3d11_buffer_resource(buffer), 0, nullptr, bytes, 0, 0);
  std::memcpy(cache, bytes, size);
  if (valid) *valid = true;
  return S_OK;
}

void bind_block(rhi_buffer* buffer, uint32_t slot) {
  // A null buffer unbinds the slot.
  ID3D11Buffer* b = buffer ? d3d11_buffer_resource(buffer) : nullptr;
  pilot_native_ctx_VSSetConstantBuffers(d3d8_GetD3D11ImmediateContext(), slot, 1, &b);
}

}  // namespace

// Derives a format code from the declaration, generates the matching shader and stores it in a
// free slot. Position must be type 0x32, since the shader extends it with w = 1. Position, normal,
// packed diffuse and one 0x22 texture set give 0x2 + 0x10 + 0x40 + 0x100 = 0x152.
HRESULT pilot_shader_create_fixed(const pilot_shader_declaration_entry declaration[16], uint32_t* handle) {
  if (!declaration || !handle || !d3d8_GetD3D11Device()) return E_INVALIDARG;
  if (declaration[0].type != 0x32) return E_NOTIMPL;
  uint32_t fvf = 2, sets = 0;
  for (uint32_t k = 0; k < 16; ++k) {
    const pilot_shader_declaration_entry& e = declaration[k];
    if (!e.type) continue;
    if (e.stream > 15 || e.offset > 2048) return E_INVALIDARG;
    if (k == 0) continue;
    if (k == 2 && (e.type == 0x16 || e.type == 0x32)) {
      fvf |= 0x10;
    } else if ((k == 3 || k == 4) && e.type == 0x40) {
      fvf |= k == 3 ? 0x40 : 0x80;
    } else if (k >= 9 && k <= 12 && k - 9 == sets &&
               (e.type == 0x12 || e.type == 0x22 || e.type == 0x32 || e.type == 0x42)) {
      // The high digit of the type is the float count, and this table is the inverse of the one in
      // set_values. Type 0x32 as the second set has count 3, so code 1 is shifted by 18. Because k
      // - 9 must equal sets, a gap, such as register 10 without 9, is refused.
      static constexpr uint32_t kSizeCode[5] = {0, 3, 0, 1, 2};
      fvf |= kSizeCode[e.type >> 4] << (16 + 2 * sets);
      ++sets;
    } else {
      return E_NOTIMPL;
    }
  }
  fvf |= sets << 8;
  // The index is only a candidate until the finished record is copied in, so an early return
  // leaves the table untouched.
  const int index = pilot_shader_free_slot();
  if (index < 0) return E_OUTOFMEMORY;
  const char* source = d3d8_ffp_vertex_source();
  if (!source || !*source) return E_FAIL;
  Text text = allocate(32768);
  if (!text.ok()) return E_OUTOFMEMORY;
  pilot_shader_text* t = &text.t;
  append_colour_orders(t, declaration);
  uint32_t dims[4];
  // Sets the format lacks are given dimension 4.
  for (uint32_t i = 0; i < 4; ++i) dims[i] = i < sets ? declaration[9 + i].type >> 4 : 4;
  // The embedded main is renamed for the duration of its text, so the generated raster_main can
  // call it as plov_fixed_main.
  pilot_shader_text_append(
      t,
      "#define PLOV_FVF_TEX_DIMENSIONS uint4(%u,%u,%u,%u)\n#define main plov_fixed_main\n%s\n#undef "
      "main\n%s\ncbuffer CurrentInputs:register(b3){float4 CurrentInput[16];};\nstruct RAW_IN {\n",
      dims[0], dims[1], dims[2], dims[3], source, kLightingSource);
  // The semantic number is the register number, which ties each input to its declaration entry.
  for (uint32_t k = 0; k < 16; ++k)
    if (declaration[k].type)
      pilot_shader_text_append(t, "%s v%u:ATTR%u;\n", pilot_shader_declaration_hlsl_type(declaration[k].type), k, k);
  // Defaults come first and supplied attributes overwrite them. Without a normal the shader reads
  // CurrentInput[2], which is why the bind uploads the current inputs for such formats.
  pilot_shader_text_append(t,
                           "};\nVS_OUT raster_main(RAW_IN r) { VS_IN v=(VS_IN)0;\nv.pos=float4(r.v0,1);v.normal="
                           "CurrentInput[2].xyz;v.tex0=v.tex1=v.tex2=v.tex3=float4(0,0,0,1);\n");
  // The packed normal has 11, 11 and 10 signed bits from the lowest up; the shift pairs extend the
  // sign. An x field of 0x3FF gives 1, while 0x400 gives -1024/1023 and is clamped to -1.
  if (declaration[2].type == 0x16)
    pilot_shader_text_append(t,
                             "v.normal=max(float3(float(int(r.v2<<21)>>21)/1023.0,float(int(r.v2<<10)>>21)/"
                             "1023.0,float(int(r.v2)>>22)/511.0),-1.0);\n");
  else if (declaration[2].type == 0x32)
    pilot_shader_text_append(t, "v.normal=r.v2;\n");
  if (declaration[3].type) pilot_shader_text_append(t, "v.diffuse=r.v3;\n");
  if (declaration[4].type) pilot_shader_text_append(t, "v.specular=r.v4;\n");
  // Only the supplied components are written, so a two-float set reads as (u, v, 0, 1).
  for (uint32_t i = 0; i < sets; ++i)
    pilot_shader_text_append(t, "v.tex%u.%s=r.v%u;\n", i, kComponents[dims[i]], 9 + i);
  pilot_shader_text_append(t, "return native_lighting(v,plov_fixed_main(v));}\n");

  pilot_shader_slot slot{};
  slot.input_mask = supplied_mask(declaration);
  // Never 0, because the code starts from 2; a nonzero value is what marks the slot as fixed for
  // pilot_shader_bind_program.
  slot.fixed_format = fvf;
  const HRESULT hr = pilot_shader_build_slot(&slot, t->data, declaration);
  if (FAILED(hr)) return hr;
  state().slots[index] = slot;
  *handle = uint32_t(index) + 1;
  std::fprintf(stderr, "[FIXED SHADER CREATE] native=%u fvf=%08x inputs=%04x\n", *handle, fvf, slot.input_mask);
  return S_OK;
}

HRESULT pilot_shader_bind_fixed(uint32_t handle) {
  const pilot_shader_slot* s = pilot_shader_slot_of(handle);
  if (s->fixed_format == 0) return E_INVALIDARG;
  // Bit 0x10 means the format has a normal. Failing here leaves a pending position transform in
  // place for the next bind.
  if (!(s->fixed_format & 0x10)) {
    const HRESULT hr = pilot_shader_upload_current_inputs();
    if (FAILED(hr)) return hr;
  }
  PositionTransform t{{1, 1, 1, 0}, {0, 0, 0, 0}, false};
  if (g_transform.set) t = g_transform;
  g_transform.set = false;
  // Drops the program flags, so a vertex program bound after this sets its own stage and constants
  // slot again.
  pilot_shader_reset_stream_state();
  d3d8_ffp_set_fog_source(0);
  d3d8_ffp_bind_vertex_stage(s->fixed_format, t.scale, t.offset);
  // Comes after the fixed-function stage bind, so this slot's shader and layout are the ones left
  // set.
  set_shader_and_layout(*s, handle);
  return S_OK;
}

HRESULT pilot_shader_bind_fvf_lit(uint32_t fvf) {
  if ((fvf & 0xF) != 2) return E_INVALIDARG;
  pilot_gfx_vertex_layout layout;
  if (!pilot_gfx_fvf_layout(fvf, &layout)) return E_NOTIMPL;
  pilot_shader_declaration_entry declaration[16];
  declaration_of(layout, declaration);
  return find_or_create_lit(fvf, declaration);
}

HRESULT pilot_shader_bind_fvf_blend(uint32_t fvf) {
  const uint32_t type = fvf & 0xF;
  if (type != 6 && type != 8 && type != 10 && type != 12) return E_INVALIDARG;
  // Blend weights are dropped: only while the title keeps lighting written off.
  pilot_gfx_extended_states caps{};
  // A state that has not been recorded is refused in the same way as a nonzero one.
  if (!pilot_gfx_get_caps_record(&caps) || !(caps.set_mask & 4) || caps.state137 != 0) return E_NOTIMPL;
  pilot_gfx_vertex_layout layout;
  if (!pilot_gfx_fvf_layout_checked(fvf, &layout)) return E_NOTIMPL;
  pilot_shader_declaration_entry declaration[16];
  declaration_of(layout, declaration);
  // Register 1 is cleared because pilot_shader_create_fixed refuses any declaration that supplies
  // it.
  declaration[1] = {};
  return find_or_create_lit(fvf, declaration);
}

// A known format needs only its shader and layout set. Otherwise the attributes are moved to the
// register layout, so each input is a float4 whatever its type in the format, and a shader without
// the lighting step is built.
HRESULT pilot_shader_bind_pretransformed(uint32_t fvf) {
  if ((fvf & 0xF) != 4) return E_NOTIMPL;
  if (const uint32_t h = find_slot([&](const pilot_shader_slot& s) { return s.pretransformed_key == fvf; })) {
    set_shader_and_layout(state().slots[h - 1], h);
    return S_OK;
  }
  const int index = pilot_shader_free_slot();
  if (index < 0) return E_OUTOFMEMORY;
  pilot_gfx_vertex_layout layout;
  if (!pilot_gfx_fvf_layout(fvf, &layout)) return E_NOTIMPL;
  pilot_shader_declaration_entry declaration[16];
  declaration_of(layout, declaration);
  as_register_file(declaration);
  Text text = allocate(8192);
  if (!text.ok()) return E_OUTOFMEMORY;
  pilot_shader_text* t = &text.t;
  append_colour_orders(t, declaration);
  pilot_shader_text_append(t, "#define main plov_fixed_main\n%s\n#undef main\nstruct RAW_IN {\n",
                           d3d8_ffp_vertex_source());
  for (uint32_t k = 0; k < 16; ++k)
    if (declaration[k].type) pilot_shader_text_append(t, "float4 v%u:ATTR%u;\n", k, k);
  pilot_shader_text_append(t,
                           "};\nVS_OUT raster_main(RAW_IN r) { VS_IN v=(VS_IN)0;\nv.pos=r.v0;v.normal=float3(0,0,1);"
                           "v.tex0=v.tex1=v.tex2=v.tex3=float4(0,0,0,1);\n");
  if (declaration[3].type) pilot_shader_text_append(t, "v.diffuse=r.v3;\n");
  if (declaration[4].type) pilot_shader_text_append(t, "v.specular=r.v4;\n");
  const uint32_t sets = (fvf >> 8) & 0xF;
  // The count field can hold up to 15, but the shader has four texture inputs.
  for (uint32_t i = 0; i < sets && i < 4; ++i) {
    // Inputs are full float4 values here, so the same swizzle is needed on both sides to keep the
    // defaults of missing components.
    const char* c = kComponents[set_values(fvf, i)];
    pilot_shader_text_append(t, "v.tex%u.%s=r.v%u.%s;\n", i, c, 9 + i, c);
  }
  pilot_shader_text_append(t, "return plov_fixed_main(v);}\n");
  pilot_shader_slot slot{};
  slot.input_mask = supplied_mask(declaration);
  slot.fixed_format = fvf;
  slot.pretransformed_key = fvf;
  const HRESULT hr = pilot_shader_build_slot(&slot, t->data, declaration);
  if (FAILED(hr)) return hr;
  state().slots[index] = slot;
  set_shader_and_layout(state().slots[index], uint32_t(index) + 1);
  return S_OK;
}

// Fog is computed in the vertex shader from a depth recovered out of the transformed position.
// Variant 0 reads the format's own layout and variant 1 the register layout. The shader depends on
// format and variant alone; mode, distances and density are uploaded at each bind.
HRESULT pilot_shader_bind_screen_fog(uint32_t fvf, const float projection[16], uint32_t variant) {
  if ((fvf & 0xF) != 4 || !projection || variant > 1 || !d3d8_GetD3D11Device()) return E_INVALIDARG;
  const uint32_t* rs = d3d8_render_states();
  if (!rs || !rs[kFogEnable]) return E_INVALIDARG;
  if (rs[kFogTableMode] > 3 || rs[kRangeFog]) return E_NOTIMPL;
  float block[8] = {};
  block[0] = float(rs[kFogTableMode]);
  // Start, end and density are stored as float bits in integer states, so they are copied, whereas
  // the mode is a number and is converted.
  std::memcpy(&block[1], &rs[kFogStart], 4);
  std::memcpy(&block[2], &rs[kFogEnd], 4);
  std::memcpy(&block[3], &rs[kFogDensity], 4);
  // A fourth column of 0, 0, 0, 1 means w carries no depth, and the shader then takes z as the fog
  // distance; otherwise it takes 1/w.
  block[4] = projection[3] == 0 && projection[7] == 0 && projection[11] == 0 && projection[15] == 1 ? 1.0f : 0.0f;
  // The copied bits can be any pattern, including NaN or infinity, which would spoil the fog of
  // every vertex.
  for (int i = 0; i < 5; ++i)
    if (!finite(block[i])) return E_INVALIDARG;
  for (int i = 0; i < 16; ++i)
    if (!finite(projection[i])) return E_INVALIDARG;
  pilot_gfx_vertex_layout layout;
  if (!pilot_gfx_fvf_layout(fvf, &layout)) return E_NOTIMPL;
  pilot_shader_declaration_entry declaration[16];
  declaration_of(layout, declaration);
  if (variant == 1) as_register_file(declaration);

  uint32_t handle =
      find_slot([&](const pilot_shader_slot& s) { return s.screen_fog_key == fvf && s.screen_fog_variant == variant; });
  if (!handle) {
    const int index = pilot_shader_free_slot();
    if (index < 0) return E_OUTOFMEMORY;
    Text text = allocate(8192);
    if (!text.ok()) return E_OUTOFMEMORY;
    pilot_shader_text* t = &text.t;
    append_colour_orders(t, declaration);
    pilot_shader_text_append(t,
                             "#define main plov_fixed_main\n%s\n#undef main\ncbuffer ScreenFog:register(b5){float4 "
                             "ScreenFogParams;float4 ScreenFogBasis;};\ncbuffer CurrentInputs:register(b3){float4 "
                             "CurrentInput[16];};\nstruct RAW_IN {\n",
                             d3d8_ffp_vertex_source());
    for (uint32_t k = 0; k < 16; ++k)
      if (declaration[k].type)
        pilot_shader_text_append(t, "%s v%u:ATTR%u;\n", pilot_shader_declaration_hlsl_type(declaration[k].type), k, k);
    pilot_shader_text_append(t,
                             "};\nVS_OUT raster_main(RAW_IN r){VS_IN v=(VS_IN)0;v.pos=r.v0;v.tex0=v.tex1=v.tex2=v."
                             "tex3=float4(0,0,0,1);\n");
    const bool specular = (fvf & 0x80) != 0;
    if (fvf & 0x40) pilot_shader_text_append(t, "v.diffuse=r.v3;\n");
    if (specular) pilot_shader_text_append(t, "v.specular=r.v4;\n");
    const uint32_t sets = (fvf >> 8) & 0xF;
    for (uint32_t i = 0; i < sets && i < 4; ++i) {
      const char* c = kComponents[set_values(fvf, i)];
      // Variant 1 inputs are float4 and need a swizzle; variant 0 inputs already have the right
      // component count.
      pilot_shader_text_append(t, "v.tex%u.%s=r.v%u%s%s;\n", i, c, 9 + i, variant ? "." : "", variant ? c : "");
    }
    // Mode 0 takes fog from the specular alpha or, without specular, from CurrentInput[4].w. Mode
    // 3 is linear: start 100, end 300 and distance 150 give 150/200 = 0.75. Mode 2 is squared
    // exponential, mode 1 plain exponential. An infinite distance or a NaN result, such as 0/0
    // when start, end and distance are equal, gives 1.
    pilot_shader_text_append(t,
                             "VS_OUT o=plov_fixed_main(v);\nfloat f;\n"
                             "if(ScreenFogParams.x==0){f=%s;}else{\n"
                             "float d=ScreenFogBasis.x==1?v.pos.z:1/v.pos.w;\n"
                             "if(isinf(d)){f=1;}else if(ScreenFogParams.x==3){f=(ScreenFogParams.z-d)/"
                             "(ScreenFogParams.z-ScreenFogParams.y);}\n"
                             "else{float q=ScreenFogParams.w*d;f=ScreenFogParams.x==2?exp(-q*q):exp(-q);}}\n"
                             "o.fog=isnan(f)?1:f;\nreturn o;}\n",
                             specular ? "v.specular.a" : "CurrentInput[4].w");
    pilot_shader_slot slot{};
    slot.input_mask = supplied_mask(declaration);
    slot.fixed_format = fvf;
    slot.screen_fog_key = fvf;
    slot.screen_fog_variant = variant;
    const HRESULT hr = pilot_shader_build_slot(&slot, t->data, declaration);
    if (FAILED(hr)) return hr;
    state().slots[index] = slot;
    handle = uint32_t(index) + 1;
  }
  auto& st = state();
  HRESULT hr = upload_block(st.fog_buffer, st.fog_cache, block, sizeof block, nullptr);
  if (FAILED(hr)) return hr;
  // The one case in which the generated code reads CurrentInput[4].
  if (rs[kFogTableMode] == 0 && !(fvf & 0x80)) {
    hr = pilot_shader_upload_current_inputs();
    if (FAILED(hr)) return hr;
  }
  bind_block(st.fog_buffer, 5);
  d3d8_ffp_set_fog_source(1);
  set_shader_and_layout(st.slots[handle - 1], handle);
  return S_OK;
}

// Checks the whole description while filling a local block, so a refused light leaves the uploaded
// block and its binding as they were. Values out of range or not finite give E_INVALIDARG; finite
// values the shader does not cover, such as a negative range, give E_NOTIMPL.
HRESULT pilot_shader_bind_fixed_lighting(const pilot_shader_fixed_lighting* s) {
  if (!s || !d3d8_GetD3D11Device() || s->light_count > 8) return E_INVALIDARG;
  for (uint32_t flag : {s->color_vertex, s->local_viewer, s->specular_enable, s->normalize_normals})
    if (flag > 1) return E_INVALIDARG;
  // 0 selects the material colour, 1 the vertex diffuse and 2 the vertex specular.
  for (uint32_t source : {s->diffuse_source, s->specular_source, s->ambient_source, s->emissive_source})
    if (source > 2) return E_INVALIDARG;
  auto all_finite = [](const float* v, int n) {
    for (int i = 0; i < n; ++i)
      if (!finite(v[i])) return false;
    return true;
  };
  if (!all_finite(s->material_diffuse, 4) || !all_finite(s->material_ambient, 4) ||
      !all_finite(s->material_emissive, 4) || !all_finite(s->view, 16))
    return E_INVALIDARG;
  // Checked only with specular on. The colour is copied regardless, but the shader uses it only
  // when the enable value is nonzero.
  if (s->specular_enable &&
      (!all_finite(s->material_specular, 4) || !finite(s->material_power) || s->material_power < 0))
    return E_INVALIDARG;

  // Mirrors the shader's buffer: eight registers of 16 bytes, then eight lights of 112, in all 128
  // + 896 = 1024. Zero initialization covers unused lights and the fields a light type does not
  // set.
  struct Block {
    float ambient[4], diffuse[4], mat_ambient[4], specular[4], emissive[4];
    float params[4];
    uint32_t sources[4];
    uint32_t count[4];
    struct {
      float position_type[4], direction_range[4], diffuse[4], ambient[4], specular[4], attenuation[4], spot[4];
    } lights[8];
  } b{};
  static_assert(sizeof(Block) == 1024);
  const float* v = s->view;
  for (uint32_t i = 0; i < s->light_count; ++i) {
    const pilot_shader_fixed_light& l = s->lights[i];
    if (l.type < 1 || l.type > 3) return E_INVALIDARG;
    if (!all_finite(l.diffuse, 4) || !all_finite(l.specular, 4) || !all_finite(l.ambient, 4)) return E_INVALIDARG;
    // Type 1 has a position, type 3 a direction and type 2 both; fields a type lacks are neither
    // checked nor copied, falloff excepted.
    const bool positioned = l.type != 3, directed = l.type != 1;
    if (positioned && (!all_finite(l.position, 3) || !finite(l.range) || !all_finite(l.attenuation, 3)))
      return E_INVALIDARG;
    if (directed && !all_finite(l.direction, 3)) return E_INVALIDARG;
    if (positioned) {
      if (l.range < 0 || l.attenuation[0] < 0 || l.attenuation[1] < 0 || l.attenuation[2] < 0) return E_NOTIMPL;
      // The shader divides by this polynomial, so at least one term must be positive.
      if (!(l.attenuation[0] + l.attenuation[1] + l.attenuation[2] > 0)) return E_NOTIMPL;
    }
    if (l.type == 2 && (!finite(l.falloff) || !finite(l.theta) || !finite(l.phi) || l.falloff < 0 || l.theta < 0 ||
                        l.theta > l.phi || l.phi > 3.1415927f))
      return E_NOTIMPL;
    auto& out = b.lights[i];
    if (positioned) {
      // Lighting runs in view space, so the position is taken through the view matrix as a row
      // vector. With an identity rotation and v[12] = 5, x = 2 becomes 7.
      for (int j = 0; j < 3; ++j)
        out.position_type[j] = l.position[0] * v[j] + l.position[1] * v[4 + j] + l.position[2] * v[8 + j] + v[12 + j];
      out.direction_range[3] = l.range;
      out.attenuation[0] = l.attenuation[0];
      out.attenuation[1] = l.attenuation[1];
      out.attenuation[2] = l.attenuation[2];
    }
    if (directed) {
      float length2 = 0;
      // Directions are rotated without the translation. A zero result is refused because the
      // shader normalizes it.
      for (int j = 0; j < 3; ++j) {
        out.direction_range[j] = l.direction[0] * v[j] + l.direction[1] * v[4 + j] + l.direction[2] * v[8 + j];
        length2 += out.direction_range[j] * out.direction_range[j];
      }
      if (!(length2 > 0)) return E_NOTIMPL;
    }
    out.position_type[3] = float(l.type);
    std::memcpy(out.diffuse, l.diffuse, 16);
    std::memcpy(out.ambient, l.ambient, 16);
    std::memcpy(out.specular, l.specular, 16);
    out.attenuation[3] = l.falloff;
    if (l.type == 2) {
      // Half angles are stored as cosines, so the inner value is the larger. Theta of 60 degrees
      // and phi of 90 give 0.866 and 0.707.
      out.spot[0] = std::cos(l.theta / 2);
      out.spot[1] = std::cos(l.phi / 2);
    }
  }
  // Red is in bits 16 to 23 and the top byte is ignored: 0x00804020 gives about 0.502, 0.251 and
  // 0.125.
  b.ambient[0] = float((s->ambient >> 16) & 0xFF) / 255.0f;
  b.ambient[1] = float((s->ambient >> 8) & 0xFF) / 255.0f;
  b.ambient[2] = float(s->ambient & 0xFF) / 255.0f;
  std::memcpy(b.diffuse, s->material_diffuse, 16);
  std::memcpy(b.mat_ambient, s->material_ambient, 16);
  std::memcpy(b.specular, s->material_specular, 16);
  std::memcpy(b.emissive, s->material_emissive, 16);
  b.params[0] = s->specular_enable ? s->material_power : 0.0f;
  b.params[1] = float(s->local_viewer);
  b.params[2] = float(s->normalize_normals);
  b.params[3] = s->specular_enable ? 1.0f : 0.0f;
  // With vertex colours off the sources stay 0, so all four come from the material.
  if (s->color_vertex) {
    b.sources[0] = s->diffuse_source;
    b.sources[1] = s->specular_source;
    b.sources[2] = s->ambient_source;
    b.sources[3] = s->emissive_source;
  }
  b.count[0] = s->light_count;
  auto& st = state();
  const HRESULT hr = upload_block(st.lighting_buffer, st.lighting_cache, &b, sizeof b, &st.lighting_valid);
  if (FAILED(hr)) return hr;
  bind_block(st.lighting_buffer, 4);
  return S_OK;
}

int pilot_shader_fixed_lighting_active() { return state().lighting_valid && state().lighting_buffer ? 1 : 0; }

void pilot_shader_clear_fixed_lighting() {
  // The buffer is kept and only marked stale, so the next lighting bind reuses it.
  state().lighting_valid = false;
  if (d3d8_GetD3D11ImmediateContext()) bind_block(nullptr, 4);
}

HRESULT pilot_shader_set_fixed_position_transform(const float scale[4], const float offset[4]) {
  if (!scale || !offset) return E_INVALIDARG;
  for (int i = 0; i < 4; ++i)
    if (!finite(scale[i]) || !finite(offset[i])) return E_INVALIDARG;
  // X must keep its direction, y must flip and w must stay 1; nothing is stored unless all checks
  // pass.
  if (!(scale[0] > 0) || !(scale[1] < 0) || scale[3] != 1) return E_INVALIDARG;
  std::memcpy(g_transform.scale, scale, 16);
  std::memcpy(g_transform.offset, offset, 16);
  g_transform.set = true;
  return S_OK;
}
