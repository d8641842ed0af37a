// Console vertex programs to HLSL: each instruction's MAC and scalar halves
// read all their operands before either writes, as the vertex unit does, and
// raster_main turns the window-space position into clip space.
#include <cstdlib>
#include <cstring>

#include "shaders.h"

namespace {

// Size of each of the two buffers. The body is appended into the final text, so declarations, body
// and raster tail must fit in one of them together.
constexpr size_t kTextCapacity = 262144;

// Output registers the shader keeps: width and semantic (O1 and O2 do not exist).
struct OutputRegister {
  bool valid;
  // Scalar registers are declared as float and returned through .x of their float4.
  bool scalar;
  const char* semantic;
  unsigned semantic_index;
};
// Indexed by output register number. The probe's stream-output declaration repeats these names for
// main, so the two must change together.
constexpr OutputRegister kOutputs[13] = {
    {true, false, "SV_POSITION", 0}, {false, false, "", 0},        {false, false, "", 0},
    {true, false, "COLOR", 0},       {true, false, "COLOR", 1},    {true, true, "FOG", 0},
    {true, true, "PSIZE", 0},        {true, false, "TEXCOORD", 4}, {true, false, "TEXCOORD", 5},
    {true, false, "TEXCOORD", 0},    {true, false, "TEXCOORD", 1}, {true, false, "TEXCOORD", 2},
    {true, false, "TEXCOORD", 3},
};

// Expression and operand count per decoded opcode.
struct Operation {
  // May name only a, b and d, the operands that emit_operation declares in that order.
  const char* expression;
  unsigned operands;
};
// Indexed by the decoded opcode, so the order must follow the decoder's numbering. Comparisons
// give 1 or 0 per component through the float4 conversion.
constexpr Operation kOperations[20] = {
    {"", 0},
    {"a", 1},
    {"a*b", 2},
    {"a+b", 2},
    {"a*b+d", 3},
    {"dot(a.xyz,b.xyz).xxxx", 2},
    {"(dot(a.xyz,b.xyz)+b.w).xxxx", 2},
    {"dot(a,b).xxxx", 2},
    {"float4(1,a.y*b.y,a.z,b.w)", 2},
    {"min(a,b)", 2},
    {"max(a,b)", 2},
    {"float4(a<b)", 2},
    {"float4(a>=b)", 2},
    {"floor(a.x+0.001).xxxx", 1},
    {"(1/a.x).xxxx", 1},
    {"nv_rcc(a.x).xxxx", 1},
    {"rsqrt(abs(a.x)).xxxx", 1},
    {"float4(exp2(floor(a.x)),frac(a.x),exp2(a.x),1)", 1},
    {"nv_log(a.x)", 1},
    {"nv_lit(a)", 1},
};

// The registers b1 and b3 are the slots where the probe binds its buffers. nv_log(-10) takes 10,
// whose exponent field is 130, and gives 3, 1.25, about 3.32 and 1. The text ends inside struct
// Input, which the translator fills and closes.
const char kHead[] =
    "cbuffer Constants:register(b1){float4 c[192];};\n"
    "cbuffer CurrentInputs:register(b3){float4 CurrentInput[16];};\n"
    // Reciprocal with its magnitude clamped to the vertex unit's range, sign kept.
    "float nv_rcc(float x){float r=1/x;float m=clamp(abs(r),5.42101e-20,1.8446744e19);"
    "return (asuint(r)>>31)!=0?-m:m;}\n"
    // Exponent, mantissa in [1,2), log2 and 1, from the bits of |x|.
    "float4 nv_log(float x){float a=abs(x);if(a==0)return float4(asfloat(0xff800000u),1,asfloat(0xff800000u),1);"
    "if(isinf(a))return float4(a,1,a,1);uint b=asuint(a);"
    "return float4(float((int)(b>>23)-127),asfloat((b&0x007fffffu)|0x3f800000u),log2(a),1);}\n"
    "float4 nv_lit(float4 a){float s=(a.x>0&&a.y>0)?pow(a.y,clamp(a.w,-127.9961,127.9961)):0;"
    "return float4(1,max(a.x,0),s,1);}\n"
    "struct Input{\n";

// Snapping takes x = 100.99 to trunc(1615.84) / 16 = 100.9375. The mapped position is multiplied
// by w because the rasterizer divides by w afterwards. FogParams.x picks the curve: 0 gives no
// fog, 3 linear, 2 squared exponential, and other values plain exponential.
const char kRaster[] =
    "cbuffer Raster:register(b0){float4 RasterScale;float4 RasterOffset;float4 FogParams;};\n"
    "float program_vertex_fog(float d){if(FogParams.x==0)return 1;"
    "if(FogParams.x==3)return (FogParams.z-d)/(FogParams.z-FogParams.y);"
    "float v=FogParams.w*d;return FogParams.x==2?exp(-v*v):exp(-v);}\n"
    "struct RasterOutput{float4 pos:SV_POSITION;float4 diffuse:COLOR0;float4 specular:COLOR1;float4 tex0:TEXCOORD0;"
    "float4 tex1:TEXCOORD1;float4 tex2:TEXCOORD2;float4 tex3:TEXCOORD3;float fog:TEXCOORD4;float4 viewpos:TEXCOORD5;"
    "float4 back0:TEXCOORD6;float4 back1:TEXCOORD7;float point_size:PSIZE0;};"
    "RasterOutput raster_main(Input input){Output raw=main(input);RasterOutput result;\n"
    // Positions snap to 1/16 pixel before the window-to-clip mapping.
    "float2 window=trunc(raw.o0.xy*16)*0.0625;\n"
    "result.pos=float4((float3(window,raw.o0.z)*RasterScale.xyz+RasterOffset.xyz)*raw.o0.w,raw.o0.w);\n"
    "result.diffuse=saturate(raw.o3);result.specular=saturate(raw.o4);\n"
    "result.tex0=raw.o9;result.tex1=raw.o10;result.tex2=raw.o11;result.tex3=raw.o12;\n"
    "result.fog=program_vertex_fog(raw.o5);result.viewpos=float4(0,0,-raw.o5,1);\n"
    "result.back0=saturate(raw.o7);result.back1=saturate(raw.o8);result.point_size=raw.o6;\n"
    "return result;}\n";

// Shared by swizzles, where 0 is x, and by write masks, where the component index is a bit
// position counted from the top.
constexpr char kLetters[4] = {'x', 'y', 'z', 'w'};

// Writes the statements of main's body and notes which inputs they read. Input declarations depend
// on that mask, so the body is built in its own buffer before the text around it.
struct Translator {
  pilot_shader_text* body;
  // Bit k is set once an operand reads v[k].
  uint16_t input_mask = 0;

  void emit_register(const nv2a_vp_operand& op) {
    switch (op.kind) {
      case NV2A_VP_TEMPORARY:
        if (op.index > 12) pilot_gfx_stop("invalid shader temporary register");
        if (op.index == 12)
          pilot_shader_text_append(body, "O[0]");  // R12 aliases the position output
        else
          pilot_shader_text_append(body, "R[%u]", op.index);
        return;
      case NV2A_VP_INPUT:
        if (op.index > 15) pilot_gfx_stop("invalid shader input register");
        input_mask = uint16_t(input_mask | 1u << op.index);
        pilot_shader_text_append(body, "v%u", op.index);
        return;
      case NV2A_VP_CONSTANT:
        if (op.index > 191) pilot_gfx_stop("invalid shader constant register");
        // Relative operands add the address register at run time, so the range check above covers
        // only the fixed part of the index.
        pilot_shader_text_append(body, op.relative ? "c[a0+%u]" : "c[%u]", op.index);
        return;
      default:
        pilot_gfx_stop("shader operation has no input operand");
    }
  }

  // Declares the result outside an inner block and the operands inside it, so both halves can use
  // the names a, b and d. For "a+b" on v0 and c[121] it writes float4 mac;{float4 a=(v0).xyzw;
  // float4 b=(c[121]).xyzw; mac=a+b;}.
  void emit_operation(const char* name, const nv2a_vp_half& half) {
    if (half.opcode > NV2A_VP_LIT) pilot_gfx_stop("invalid decoded shader operation");
    const Operation& op = kOperations[half.opcode];
    // Nothing is declared for an operation without operands, so no writeback may name its result.
    if (op.operands == 0) return;
    static const char* const kNames[3] = {"a", "b", "d"};
    pilot_shader_text_append(body, "float4 %s;{\n", name);
    for (unsigned i = 0; i < op.operands; ++i) {
      const nv2a_vp_operand& src = half.operands[i];
      pilot_shader_text_append(body, "float4 %s=%s", kNames[i], src.negate ? "(-" : "(");
      emit_register(src);
      // Masking with 3 keeps each index inside kLetters.
      pilot_shader_text_append(body, ").%c%c%c%c;\n", kLetters[src.swizzle[0] & 3], kLetters[src.swizzle[1] & 3],
                               kLetters[src.swizzle[2] & 3], kLetters[src.swizzle[3] & 3]);
    }
    pilot_shader_text_append(body, "%s=%s;}\n", name, op.expression);
  }

  // Copies a half's result to each of its destinations. It must run after both halves have been
  // evaluated, since it changes registers they may read.
  void emit_writeback(const char* name, const nv2a_vp_half& half) {
    for (const nv2a_vp_destination& d : half.destinations) {
      if (d.kind == NV2A_VP_NONE) continue;
      // The address register takes x alone, so the write mask is not consulted.
      if (d.kind == NV2A_VP_ADDRESS) {
        pilot_shader_text_append(body, "a0=(int)%s.x;\n", name);
        continue;
      }
      if (d.mask == 0) continue;
      // Bit 8 stands for x and bit 1 for w, so mask 0xC gives "xy" and 0x5 gives "yw". The zeroed
      // fifth element ends the string.
      char letters[5] = {};
      unsigned n = 0;
      for (unsigned c = 0; c < 4; ++c)
        if (d.mask & (8u >> c)) letters[n++] = kLetters[c];
      // The first component in the mask moves to x: with mask 0x2 the z value is stored. main
      // later returns O[5].x, so a write to another component would be lost.
      if (d.kind == NV2A_VP_OUTPUT && d.index == 5) {  // fog keeps one component
        pilot_shader_text_append(body, "O[5].x=%s.%c;\n", name, letters[0]);
        continue;
      }
      if (d.kind == NV2A_VP_OUTPUT) {
        // The index test comes first and keeps the table lookup in range; registers 1 and 2 are
        // refused by their valid flag.
        if (d.index > 12 || !kOutputs[d.index].valid) pilot_gfx_stop("invalid shader output register");
        pilot_shader_text_append(body, "O[%u]", d.index);
      } else if (d.kind == NV2A_VP_TEMPORARY) {
        if (d.index > 12) pilot_gfx_stop("invalid shader temporary destination");
        if (d.index == 12)
          pilot_shader_text_append(body, "O[0]");
        else
          pilot_shader_text_append(body, "R[%u]", d.index);
      } else {
        pilot_gfx_stop("vertex state program requires persistent constant-write contract");
      }
      // The same letters stand on both sides, so components outside the mask keep their old
      // values.
      pilot_shader_text_append(body, ".%s=%s.%s;\n", letters, name, letters);
    }
  }
};

// Accepts only a plain read: no negation, no relative addressing, and x and y in place. check_zw
// is false where the instruction writes just x and y, since the other two swizzles then have no
// effect.
bool same_operand(const nv2a_vp_operand& op, uint32_t kind, uint32_t index, bool check_zw) {
  if (op.kind != kind || op.index != index || op.negate || (kind == NV2A_VP_CONSTANT && op.relative)) return false;
  if (op.swizzle[0] != 0 || op.swizzle[1] != 1) return false;
  return !check_zw || (op.swizzle[2] == 2 && op.swizzle[3] == 3);
}

// The title's screen-space pass-through: oPos = v0 + c121, diffuse from v1,
// texture coordinates 0..3 from v2..v5.
bool is_screen_quad(const uint32_t* instructions, uint32_t count, const pilot_shader_declaration_entry* decl) {
  if (count != 6) return false;
  // The whole vertex layout must match, not just the instructions: all six attributes come from
  // stream 0 at these offsets.
  const pilot_shader_declaration_entry expected[6] = {{0x42, 0, 0},  {0x40, 0, 16}, {0x22, 0, 20},
                                                      {0x22, 0, 28}, {0x22, 0, 36}, {0x22, 0, 44}};
  for (int k = 0; k < 6; ++k)
    if (decl[k].type != expected[k].type || decl[k].stream != expected[k].stream ||
        decl[k].offset != expected[k].offset)
      return false;
  for (uint32_t j = 0; j < 6; ++j) {
    const uint32_t* w = instructions + 4 * j;
    // An opcode out of range means no match here, while the translator stops on the same
    // condition.
    if (((w[1] >> 21) & 15) > NV2A_VP_ARL) return false;
    nv2a_vp_instruction d{};
    if (nv2a_vp_decode_instruction(&d, w) != 0) return false;
    // The scalar half must be idle, and the end flag must sit on the sixth instruction and on no
    // earlier one.
    if (d.ilu.opcode != NV2A_VP_NOP || d.final != (j == 5)) return false;
    const nv2a_vp_destination* used = nullptr;
    int mac_used = 0;
    // Exactly one destination may really write. Those with an empty mask are ignored, and used is
    // non-null once the count is 1.
    for (const auto& dst : d.mac.destinations)
      if (dst.kind != NV2A_VP_NONE && dst.mask != 0) {
        ++mac_used;
        used = &dst;
      }
    for (const auto& dst : d.ilu.destinations)
      if (dst.kind != NV2A_VP_NONE && dst.mask != 0) return false;
    if (mac_used != 1 || used->kind != NV2A_VP_OUTPUT) return false;
    const nv2a_vp_operand* ops = d.mac.operands;
    if (j == 0) {
      if (d.mac.opcode != NV2A_VP_ADD || used->index != 0 || used->mask != 0xF) return false;
      if (!same_operand(ops[0], NV2A_VP_INPUT, 0, true) || !same_operand(ops[1], NV2A_VP_CONSTANT, 121, true))
        return false;
    } else if (j == 1) {
      if (d.mac.opcode != NV2A_VP_MOV || used->index != 3 || used->mask != 0xF) return false;
      if (!same_operand(ops[0], NV2A_VP_INPUT, 1, true)) return false;
    } else {
      // Instruction 2 copies v2 to output 9, which is TEXCOORD0, and instruction 5 copies v5 to
      // output 12, TEXCOORD3. Mask 0xC is x and y.
      if (d.mac.opcode != NV2A_VP_MOV || used->index != j + 7 || used->mask != 0xC) return false;
      if (!same_operand(ops[0], NV2A_VP_INPUT, j, false)) return false;
    }
  }
  return true;
}

void emit_input_value(pilot_shader_text* t, unsigned k, uint32_t type) {
  pilot_shader_text_append(t, "float4 v%u=", k);
  // Each branch widens the attribute to float4, filling missing components with 0 and w with 1.
  // Type 0x16 packs signed fields of 11, 11 and 10 bits; shifting up and back down extends the
  // sign, so a low field of 0x7FF reads as -1. The lowest value, -1024/1023, is raised to -1.
  if (type == 0)
    pilot_shader_text_append(t, "CurrentInput[%u]", k);
  else if (type == 0x16)
    pilot_shader_text_append(t,
                             "float4(max(float3((int)(input.v%u<<21)>>21,(int)(input.v%u<<10)>>21,(int)input.v%u>>22)"
                             "/float3(1023,1023,511),-1),1)",
                             k, k, k);
  else if (type == 0x40)
    pilot_shader_text_append(t, "input.v%u.bgra", k);
  else if (type == 0x72)
    pilot_shader_text_append(t, "float4(input.v%u.xy,0,input.v%u.z)", k, k);
  else if ((type & 0xF0) == 0x10)
    pilot_shader_text_append(t, "float4(input.v%u,0,0,1)", k);
  else if ((type & 0xF0) == 0x20)
    pilot_shader_text_append(t, "float4(input.v%u,0,1)", k);
  else if ((type & 0xF0) == 0x30)
    pilot_shader_text_append(t, "float4(input.v%u,1)", k);
  else
    pilot_shader_text_append(t, "float4(input.v%u)", k);
  pilot_shader_text_append(t, ";\n");
}

}  // namespace

// Builds one HLSL text holding both main and raster_main. On S_OK, out->text is a malloc'd block
// that the caller must free. Each instruction is four 32-bit words, so instructions must hold 4 *
// count of them.
HRESULT pilot_shader_translate_program(const uint32_t* instructions, uint32_t count,
                                       const pilot_shader_declaration_entry declaration[16],
                                       pilot_shader_translation* out) {
  if (!instructions || !declaration || !out || count < 1 || count > nv2a_vp_max_instructions) return E_INVALIDARG;
  *out = {};
  // Only sets a flag; a matching program is still translated in full.
  out->screen_quad = is_screen_quad(instructions, count, declaration);
  // The builders keep their text NUL-terminated, so the buffers need no
  // zero-filling (clearing 512 KiB would cost more than the translation).
  char* body_data = static_cast<char*>(std::malloc(kTextCapacity));
  char* text_data = static_cast<char*>(std::malloc(kTextCapacity));
  if (!body_data || !text_data) {
    // One of the two may have succeeded, and free ignores null.
    std::free(body_data);
    std::free(text_data);
    return E_OUTOFMEMORY;
  }
  body_data[0] = text_data[0] = 0;
  pilot_shader_text body{body_data, 0, kTextCapacity};
  Translator tr{&body};
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t* w = instructions + 4 * j;
    // The end flag, bit 0 of the fourth word, must be set on the last instruction and clear on the
    // others, so count has to match the program's real length.
    if (((w[1] >> 21) & 15) > NV2A_VP_ARL || (w[3] & 1) != (j == count - 1))
      pilot_gfx_stop("invalid shader opcode/end boundary");
    nv2a_vp_instruction d{};
    if (nv2a_vp_decode_instruction(&d, w) != 0) pilot_gfx_stop("NV2A shader decode failed");
    // Each instruction gets its own block, so the names mac and ilu can be declared again in the
    // next one.
    pilot_shader_text_append(&body, "{ /* slot %u */\n", j);
    // Keep these four calls in this order. If the MAC half writes R1 and the scalar half reads it,
    // the scalar half must still see the old value. When both write the same component, the scalar
    // half's value stays, as it is stored last.
    tr.emit_operation("mac", d.mac);
    tr.emit_operation("ilu", d.ilu);
    if (d.mac.opcode != NV2A_VP_NOP) tr.emit_writeback("mac", d.mac);
    if (d.ilu.opcode != NV2A_VP_NOP) tr.emit_writeback("ilu", d.ilu);
    pilot_shader_text_append(&body, "}\n");
  }

  pilot_shader_text t{text_data, 0, kTextCapacity};
  pilot_shader_text_append(&t, "%s", kHead);
  // An attribute is declared only if the program reads it and a stream supplies it. The number
  // after ATTR is the register number, not its place in the list.
  for (unsigned k = 0; k < 16; ++k)
    if ((tr.input_mask >> k & 1) && declaration[k].type != 0)
      pilot_shader_text_append(&t, "%s v%u:ATTR%u;\n", pilot_shader_declaration_hlsl_type(declaration[k].type), k, k);
  // This member keeps struct Input from being empty when no attribute comes from a stream.
  pilot_shader_text_append(&t, "uint vertex_id:SV_VertexID;\n};struct Output{\n");
  for (unsigned k = 0; k < 13; ++k)
    if (kOutputs[k].valid)
      pilot_shader_text_append(&t, "%s o%u:%s%u;\n", kOutputs[k].scalar ? "float" : "float4", k, kOutputs[k].semantic,
                               kOutputs[k].semantic_index);
  // Registers the program never writes still have defined values: zero for temporaries, (0,0,0,1)
  // for outputs.
  pilot_shader_text_append(&t,
                           "};Output main(Input input){float4 R[12];float4 O[13];int a0=0;\n"
                           "[unroll]for(int j=0;j<12;++j)R[j]=0;[unroll]for(int j=0;j<13;++j)O[j]=float4(0,0,0,1);\n");
  // These locals must precede the body, which refers to inputs by the names v0 to v15.
  for (unsigned k = 0; k < 16; ++k)
    if (tr.input_mask >> k & 1) emit_input_value(&t, k, declaration[k].type);
  pilot_shader_text_append(&t, "%s\nOutput result;\n", body_data);
  for (unsigned k = 0; k < 13; ++k)
    if (kOutputs[k].valid) pilot_shader_text_append(&t, "result.o%u=O[%u]%s;\n", k, k, kOutputs[k].scalar ? ".x" : "");
  // The raster part comes after main because raster_main calls it and uses its Output struct.
  pilot_shader_text_append(&t, "return result;}\n%s", kRaster);
  std::free(body_data);

  // Ownership of the text passes to the caller here; only the body buffer is freed.
  out->text = text_data;
  out->length = t.used;
  out->input_mask = tr.input_mask;
  // current_mask is a subset of input_mask. A program reading v0 and v3, with v3 of type 0, gives
  // an input_mask of 0x9 and a current_mask of 0x8. The probe binds the b3 buffer only when this
  // mask is non-zero.
  for (unsigned k = 0; k < 16; ++k)
    if ((tr.input_mask >> k & 1) && declaration[k].type == 0) out->current_mask = uint16_t(out->current_mask | 1u << k);
  return S_OK;
}
