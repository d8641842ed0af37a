// The host device's vertex programs as HLSL (shader model 5.0), compiled
// through the renderer and kept in a 64-entry cache keyed by the program hash.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_vertex_programs.h"
#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/renderer_table.h"

namespace {

// d3d8_vsh_compile also uses this size to tell whether the generated text was cut short.
constexpr size_t kProgramCapacity = 65536;
constexpr size_t kExpressionCapacity = 512;
constexpr const char kComponents[] = "xyzw";

// Reset by d3d8_vsh_generate_hlsl, filled in while operands are emitted, and copied into the cache
// entry by d3d8_vsh_compile. It describes the latest generated program only and has no lock, so
// two programs must not be generated at the same time.
d3d8_vsh_facts g_facts{{}, false, false, -1};
// Open-addressed table: an entry sits at the low six bits of its hash or in a following slot,
// wrapping from 63 to 0.
d3d8_vsh_cache_entry g_cache[d3d8_vsh_cache_size];

// Numbers without a register, 255 among them, give null, which d3d8_vsh_emit_write takes as no
// output to write.
const char* output_name(int32_t reg) {
  switch (reg) {
    case 0:
      return "oPos";
    case 3:
      return "oD0";
    case 4:
      return "oD1";
    case 5:
      return "oFog";
    case 6:
      return "oPts";
    case 7:
      return "oB0";
    case 8:
      return "oB1";
    case 9:
      return "oT0";
    case 10:
      return "oT1";
    case 11:
      return "oT2";
    case 12:
      return "oT3";
    default:
      return nullptr;
  }
}

// The builder points into the object's own text array. A copy would still append to the original's
// buffer, so these must not be copied.
struct Expression {
  char text[kExpressionCapacity];
  d3d8_vsh_text builder;
  Expression() : text{}, builder{text, 0, sizeof text} {}
};

}  // namespace

// Text that does not fit is cut, and length then stays at capacity - 1, which makes every later
// append return at once. With a capacity of 8, appending ten letters keeps seven and leaves length
// at 7.
void d3d8_vsh_text_append(d3d8_vsh_text* b, const char* format, ...) {
  if (b->capacity == 0 || b->length >= b->capacity - 1) return;
  const size_t room = b->capacity - b->length;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(b->text + b->length, room, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted without the terminator, so a result equal to room
  // already means that text was lost.
  if (n < 0 || size_t(n) >= room) {
    b->length = b->capacity - 1;
    b->text[b->length] = 0;
    return;
  }
  b->length += size_t(n);
}

// 32-bit FNV-1a: the xor comes before the multiplication, which wraps modulo 2^32. A size of 0
// returns the starting value.
uint32_t d3d8_vsh_fnv1a(const void* data, size_t size) {
  uint32_t h = 0x811C9DC5u;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 0x01000193u;
  return h;
}

// Points at the live global, so the next generation overwrites what the caller sees.
const d3d8_vsh_facts* d3d8_vsh_last_facts() { return &g_facts; }

// Besides writing text, this records facts about the constants read, so it should be called only
// for operands the instruction really uses.
void d3d8_vsh_emit_operand(d3d8_vsh_text* b, const d3d8_vsh_operand* o, bool scalar) {
  // The parentheses keep a negated operand in one piece when a caller adds another swizzle, as in
  // (-v1.wzyx).xyz.
  if (o->negate) d3d8_vsh_text_append(b, "(-");
  if (o->kind == D3D8_VSH_INPUT) {
    d3d8_vsh_text_append(b, "v%d", o->index);
  } else if (o->kind == D3D8_VSH_CONST) {
    // The register is known only when the shader runs, so no usage bit can be set; the relative
    // flag stands for any constant.
    if (o->relative) {
      d3d8_vsh_text_append(b, "c[a0 + %d]", o->index);
      g_facts.relative = true;
    } else {
      d3d8_vsh_text_append(b, "c[%d]", o->index);
      // One bit per register, 32 to a word: register 70 sets bit 6 of word 2.
      if (o->index >= 0 && o->index < 192) g_facts.constant_usage[o->index / 32] |= 1u << (o->index % 32);
      if (uint32_t(o->index) == d3d8_vsh_hor_plus_register()) g_facts.reads_hor_plus = true;
    }
  } else if (o->kind == D3D8_VSH_TEMP && o->index >= 0 && o->index <= 12) {
    d3d8_vsh_text_append(b, "R%d", o->index);
  } else {
    d3d8_vsh_text_append(b, "float4(0,0,0,0)");
  }
  if (scalar) {
    d3d8_vsh_text_append(b, ".%c", kComponents[o->swizzle[0] & 3]);
  } else if (!(o->swizzle[0] == 0 && o->swizzle[1] == 1 && o->swizzle[2] == 2 && o->swizzle[3] == 3)) {
    d3d8_vsh_text_append(b, ".%c%c%c%c", kComponents[o->swizzle[0] & 3], kComponents[o->swizzle[1] & 3],
                         kComponents[o->swizzle[2] & 3], kComponents[o->swizzle[3] & 3]);
  }
  if (o->negate) d3d8_vsh_text_append(b, ")");
}

// Only declares a local, _mac or _a0, and leaves the destination alone. The assignment comes
// later, so that the scalar unit's expression can still read the old registers.
void d3d8_vsh_emit_mac(d3d8_vsh_text* b, const d3d8_vsh_instruction* in) {
  Expression a, bb, c;
  d3d8_vsh_emit_operand(&a.builder, &in->a, false);
  if (in->mac == 13) {
    d3d8_vsh_text_append(b, "        int _a0 = (int)floor(%s.x);\n", a.text);
    return;
  }
  // B and C are emitted only for opcodes that read them; otherwise ignored fields would mark
  // constants as used in g_facts.
  const unsigned reads_b = in->mac == 2 || in->mac == 4 || (in->mac >= 5 && in->mac <= 12);
  if (reads_b) d3d8_vsh_emit_operand(&bb.builder, &in->b, false);
  if (in->mac == 3 || in->mac == 4) d3d8_vsh_emit_operand(&c.builder, &in->c, false);
  const char *A = a.text, *B = bb.text, *C = c.text;
  Expression e;
  d3d8_vsh_text* x = &e.builder;
  switch (in->mac) {
    case 1:
      d3d8_vsh_text_append(x, "%s", A);
      break;
    case 2:
      d3d8_vsh_text_append(x, "(%s * %s)", A, B);
      break;
    case 3:
      d3d8_vsh_text_append(x, "(%s + %s)", A, C);
      break;
    case 4:
      d3d8_vsh_text_append(x, "(%s * %s + %s)", A, B, C);
      break;
    case 5:
      d3d8_vsh_text_append(x, "dot(%s.xyz, %s.xyz).xxxx", A, B);
      break;
    case 6:
      // Putting 1.0 in place of A's w adds B.w to the three-component product, as the interpreter
      // does for opcode 6.
      d3d8_vsh_text_append(x, "dot(float4(%s.xyz, 1.0), %s).xxxx", A, B);
      break;
    case 7:
      d3d8_vsh_text_append(x, "dot(%s, %s).xxxx", A, B);
      break;
    case 8:
      d3d8_vsh_text_append(x, "float4(1.0, %s.y * %s.y, %s.z, %s.w)", A, B, A, B);
      break;
    case 9:
      d3d8_vsh_text_append(x, "min(%s, %s)", A, B);
      break;
    case 10:
      d3d8_vsh_text_append(x, "max(%s, %s)", A, B);
      break;
    case 11:
      // step(B, A) is 1 when A >= B, so its complement means A < B. For equal values step gives 1
      // and the result is 0.
      d3d8_vsh_text_append(x, "(1.0 - step(%s, %s))", B, A);
      break;
    case 12:
      d3d8_vsh_text_append(x, "step(%s, %s)", B, A);
      break;
    default:
      return;
  }
  d3d8_vsh_text_append(b, "        float4 _mac = %s;\n", e.text);
}

// Declares _ilu without assigning it to a register. The operand is emitted in two forms, the whole
// vector for opcodes 1 and 7 and a single component for the others; the second pass only sets the
// same facts again.
void d3d8_vsh_emit_ilu(d3d8_vsh_text* b, const d3d8_vsh_instruction* in) {
  Expression full, s;
  d3d8_vsh_emit_operand(&full.builder, &in->ilu_operand, false);
  d3d8_vsh_emit_operand(&s.builder, &in->ilu_operand, true);
  const char *C = full.text, *S = s.text;
  Expression e;
  d3d8_vsh_text* x = &e.builder;
  switch (in->ilu) {
    case 1:
      d3d8_vsh_text_append(x, "%s", C);
      break;
    case 2:
      d3d8_vsh_text_append(x, "(1.0 / %s).xxxx", S);
      break;
    case 3:
      d3d8_vsh_text_append(
          x, "(((1.0 / %s) >= 0.0 ? 1.0 : -1.0) * clamp(abs(1.0 / %s), 5.42101e-20, 1.8446744e+19)).xxxx", S, S);
      break;
    case 4:
      d3d8_vsh_text_append(x, "rsqrt(abs(%s)).xxxx", S);
      break;
    case 5:
      d3d8_vsh_text_append(x, "exp2(%s).xxxx", S);
      break;
    case 6:
      // The lower bound is the smallest normal float, which keeps log2 away from zero; a zero
      // operand gives about -126.
      d3d8_vsh_text_append(x, "log2(max(abs(%s), 1.175494e-38)).xxxx", S);
      break;
    case 7:
      // The power is spelled as exp2(w * log2(y)), and the 1e-30 keeps log2 off zero. With y = 0.5
      // and w = 2 this is exp2(2 * -1) = 0.25.
      d3d8_vsh_text_append(x,
                           "float4(1.0, max(%s.x, 0.0), (%s.x > 0.0) ? exp2(clamp(%s.w, -128.0, 128.0) * "
                           "log2(max(%s.y, 0.0) + 1e-30)) : 0.0, 1.0)",
                           C, C, C, C);
      break;
    default:
      return;
  }
  d3d8_vsh_text_append(b, "        float4 _ilu = %s;\n", e.text);
}

namespace {

// Mask 0xA on R3 gives "R3.xz = (_mac).xz;". A mask of 0 would leave an empty swizzle, so callers
// test for it first.
void masked_write(d3d8_vsh_text* b, const char* target, uint8_t mask, const char* result) {
  if (mask == 0xF) {
    d3d8_vsh_text_append(b, "        %s = (%s);\n", target, result);
    return;
  }
  char letters[5] = {};
  int n = 0;
  for (int i = 0; i < 4; ++i)
    if (mask & (8 >> i)) letters[n++] = kComponents[i];
  d3d8_vsh_text_append(b, "        %s.%s = (%s).%s;\n", target, letters, result, letters);
}

}  // namespace

// One result can go to an output and a temporary in the same instruction. The output mask passes
// through d3d8_vsh_output_mask, so the fog repacking matches the interpreter's.
void d3d8_vsh_emit_write(d3d8_vsh_text* b, const d3d8_vsh_write* w, const char* result) {
  if (const char* name = output_name(w->output)) {
    const uint8_t mask = d3d8_vsh_output_mask(w) & 0xF;
    if (mask) masked_write(b, name, mask, result);
  }
  if (w->temp >= 0 && w->temp <= 12 && (w->temp_mask & 0xF)) {
    char target[8];
    std::snprintf(target, sizeof target, "R%d", w->temp);
    masked_write(b, target, w->temp_mask & 0xF, result);
  }
}

// Returns the text length, which is capacity - 1 when the text was cut and 0 for a capacity of 0.
// As a side effect it replaces g_facts with the facts of this program.
int d3d8_vsh_generate_hlsl(const d3d8_vsh_decoded* p, char* buffer, size_t capacity) {
  d3d8_vsh_text t{buffer, 0, capacity};
  if (capacity) buffer[0] = 0;
  g_facts = d3d8_vsh_facts{{}, false, false, -1};
  d3d8_vsh_text_append(&t,
                       "/* Auto-generated NV2A vertex shader */\n\n"
                       "cbuffer VSH_Constants : register(b1) {\n    float4 c[%d];\n};\n\n"
                       "cbuffer VSH_Screenspace : register(b2) {\n    float4 xboxScreenspaceScale;\n"
                       "    float4 xboxScreenspaceOffset;\n    float4 xboxScreenspaceEnable;\n};\n\n"
                       "cbuffer VSH_VertexData : register(b3) {\n    float4 xboxVertexData[%d];\n"
                       "    float4 xboxVertexFed[4];\n};\n\n",
                       192, 16);
  d3d8_vsh_text_append(&t, "struct VS_IN {\n");
  for (int i = 0; i < 16; ++i)
    if (p->input_mask & (1u << i)) d3d8_vsh_text_append(&t, "    float4 v%d : ATTR%d;\n", i, i);
  d3d8_vsh_text_append(&t,
                       "};\n\nstruct VS_OUT {\n    float4 oPos : SV_POSITION;\n    float4 oD0  : COLOR0;\n"
                       "    float4 oD1  : COLOR1;\n    float4 oT0  : TEXCOORD0;\n    float4 oT1  : TEXCOORD1;\n"
                       "    float4 oT2  : TEXCOORD2;\n    float4 oT3  : TEXCOORD3;\n    float  oFog : TEXCOORD4;\n"
                       "    float4 oViewPos : TEXCOORD5;\n    float  oPts : PSIZE;\n    float4 oB0  : TEXCOORD6;\n"
                       "    float4 oB1  : TEXCOORD7;\n};\n\n");
  d3d8_vsh_text_append(&t, "VS_OUT main(VS_IN input) {\n    /* Temporary registers */\n");
  // R12 is declared here as well, before the later #define turns the name into oPos. With the
  // define placed first, this line would declare oPos a second time.
  for (int i = 0; i <= 12; ++i) d3d8_vsh_text_append(&t, "    float4 R%d = float4(0,0,0,0);\n", i);
  d3d8_vsh_text_append(&t, "    int a0 = 0;\n\n    /* Input registers */\n");
  // Each input read comes from the vertex stream or from a constant, chosen at run time by a flag
  // packed four to a vector: v5 looks at xboxVertexFed[1][1].
  for (int i = 0; i < 16; ++i)
    if (p->input_mask & (1u << i))
      d3d8_vsh_text_append(&t, "    float4 v%d = xboxVertexFed[%d][%d] != 0 ? input.v%d : xboxVertexData[%d];\n", i,
                           i / 4, i % 4, i, i);
  // oFog and oPts are float4 here although VS_OUT holds a single float for each, because program
  // writes may name any component. Only x is copied out at the end.
  d3d8_vsh_text_append(&t,
                       "\n    /* Output registers */\n"
                       "    float4 oPos = float4(0,0,0,1);\n    float4 oD0  = float4(0,0,0,1);\n"
                       "    float4 oD1  = float4(0,0,0,1);\n    float4 oFog = float4(1,1,1,1);\n"
                       "    float4 oPts = float4(0,0,0,0);\n    float4 oB0  = float4(0,0,0,1);\n"
                       "    float4 oB1  = float4(0,0,0,1);\n    float4 oT0  = float4(0,0,0,1);\n"
                       "    float4 oT1  = float4(0,0,0,1);\n    float4 oT2  = float4(0,0,0,1);\n"
                       "    float4 oT3  = float4(0,0,0,1);\n\n"
                       "    /* R12 is aliased to oPos */\n    #define R12 oPos\n\n"
                       "    /* --- Program body (%d instructions) --- */\n",
                       int(p->count));
  // Each instruction gets its own braces, so the names _mac, _ilu and _a0 can be declared afresh
  // every time.
  for (uint32_t i = 0; i < p->count; ++i) {
    const d3d8_vsh_instruction& in = p->instructions[i];
    d3d8_vsh_text_append(&t, "\n    /* Instruction %d */\n    {\n", int(i));
    const bool mac = in.mac >= 1 && in.mac <= 13, ilu = in.ilu >= 1 && in.ilu <= 7;
    // Both results are computed before either is stored. Otherwise a scalar operation reading R4
    // would see the value that the paired vector operation had just written.
    if (mac) d3d8_vsh_emit_mac(&t, &in);
    if (ilu) d3d8_vsh_emit_ilu(&t, &in);
    if (mac) {
      if (in.mac == 13)
        d3d8_vsh_text_append(&t, "        a0 = _a0;\n");
      else
        d3d8_vsh_emit_write(&t, &in.mac_write, "_mac");
      // Records which input is moved straight into output 0; -1 means none was found. If several
      // such moves occur, the last one counts.
      if (in.mac == 1 && in.mac_write.output == 0 && in.a.kind == D3D8_VSH_INPUT) g_facts.position_input = in.a.index;
    }
    if (ilu) d3d8_vsh_emit_write(&t, &in.ilu_write, "_ilu");
    d3d8_vsh_text_append(&t, "    }");
  }
  // The final multiplication by w cancels the divide the rasterizer does later. With x = 480,
  // offset 320, scale 320 and w = 2 after the first two steps, x becomes 0.5 and then 1.0, which
  // divides back to 0.5. A w of 0 is made 1 first, so that xyz is not wiped out.
  d3d8_vsh_text_append(&t,
                       "\n    #undef R12\n\n"
                       "    /* Undo the Xbox screen-space transform */\n"
                       "    if (xboxScreenspaceEnable.x != 0) {\n"
                       "        oPos -= xboxScreenspaceOffset;\n"
                       "        oPos /= xboxScreenspaceScale;\n"
                       "        if (oPos.w == 0) oPos.w = 1;\n"
                       "        oPos.xyz *= oPos.w;\n"
                       "    }\n\n"
                       "    /* Write outputs */\n    VS_OUT o;\n"
                       "    o.oPos = oPos;\n    o.oD0 = saturate(oD0);\n    o.oD1 = saturate(oD1);\n"
                       "    o.oT0 = oT0;\n    o.oT1 = oT1;\n    o.oT2 = oT2;\n    o.oT3 = oT3;\n"
                       "    o.oFog = oFog.x;\n    o.oViewPos = float4(0, 0, -oFog.x, 1);\n    o.oPts = oPts.x;\n"
                       "    o.oB0 = saturate(oB0);\n    o.oB1 = saturate(oB1);\n"
                       "    return o;\n}\n");
  return int(t.length);
}

namespace {

// Gives back the shader and the layouts the entry owns, then zeroes it. An empty entry can be
// passed too, since nothing is released unless valid is set.
void release_entry(d3d8_vsh_cache_entry& e) {
  if (e.valid) {
    rhi_release_shader(e.shader);
    for (uint32_t i = 0; i < e.input_layout_count; ++i) rhi_release_input_layout(e.input_layouts[i]);
    for (uint32_t i = 0; i < e.declaration_layout_count; ++i) rhi_release_input_layout(e.declaration_layouts[i]);
  }
  e = {};
}

// The environment is read once, on the first call, and only the variable's presence counts, not
// its value.
bool dump_requested() {
  static const bool on = std::getenv("VORRAN_D3D8_VS_DUMP") != nullptr;
  return on;
}

}  // namespace

// The returned entry belongs to g_cache and stays meaningful until it is evicted or the cache is
// cleared. Null means failure; nothing is cached then, so the next lookup of the same program
// compiles again.
d3d8_vsh_cache_entry* d3d8_vsh_compile(const uint32_t* words, uint32_t count, uint32_t hash) {
  auto* program = static_cast<d3d8_vsh_decoded*>(std::malloc(sizeof(d3d8_vsh_decoded)));
  if (!program) return nullptr;
  d3d8_vsh_decode(words, count, program);
  char* text = static_cast<char*>(std::malloc(kProgramCapacity));
  if (!text) {
    std::free(program);
    return nullptr;
  }
  const int length = d3d8_vsh_generate_hlsl(program, text, kProgramCapacity);
  // Text that was cut reports 65535, one above the largest length accepted here, so a partial
  // shader never reaches the compiler.
  if (length < 1 || length > int(kProgramCapacity) - 2) {
    std::fprintf(stderr, "D3D8 VSH: HLSL generation failed (%d bytes)\n", length);
    std::free(text);
    std::free(program);
    return nullptr;
  }
  if (dump_requested())
    std::fprintf(stderr, "--- VS HLSL hash 0x%08X, %d instructions ---\n%s\n--- End VS HLSL ---\n", hash,
                 int(program->count), text);
  const rhi_shader_source source{text, size_t(length), "nv2a_vsh", nullptr, "main", "vs_5_0", 1};
  char message[4096] = {};
  const int64_t start = d3d8_shader_compile_clock();
  rhi_shader* shader = rhi_create_shader(0, &source, message, sizeof message);
  d3d8_count_shader_compile(2, start);
  if (!shader) {
    std::fprintf(stderr, "D3D8 VSH: Compile failed: %s\n", message[0] ? message : "unknown");
    std::fprintf(stderr, "--- Generated HLSL ---\n%s\n--- End ---\n", text);
    std::free(text);
    std::free(program);
    return nullptr;
  }
  std::free(text);
  // If the probe finds no free slot, the entry at the hash's home position is evicted. Hash 0x7F
  // starts at slot 63 and goes on with slot 0.
  uint32_t slot = hash & 0x3F;
  bool found = false;
  for (uint32_t i = 0; i < d3d8_vsh_cache_size; ++i) {
    const uint32_t s = (hash + i) & 0x3F;
    if (!g_cache[s].valid) {
      slot = s;
      found = true;
      break;
    }
  }
  d3d8_vsh_cache_entry& e = g_cache[slot];
  // Only an evicted entry owns anything to release.
  if (!found) release_entry(e);
  e = {};
  e.hash = hash;
  e.valid = 1;
  e.shader = shader;
  e.input_mask = program->input_mask;
  // Copied because the next generation resets the global; no other program may be generated
  // between d3d8_vsh_generate_hlsl above and this line.
  e.facts = g_facts;
  std::fprintf(stderr, "D3D8 VSH: Compiled shader (hash 0x%08X, %d insns, inputs 0x%04X)\n", hash, int(program->count),
               unsigned(program->input_mask));
  std::free(program);
  return &e;
}

// Probes in the same order as the insertion in d3d8_vsh_compile. Stopping at the first empty slot
// works because entries are never removed singly: an evicted slot is refilled at once, and
// clearing empties all of them. The hash alone identifies a program, so callers must compute it
// the same way each time.
d3d8_vsh_cache_entry* d3d8_vsh_cache_lookup(const uint32_t* words, uint32_t count, uint32_t hash) {
  for (uint32_t i = 0; i < d3d8_vsh_cache_size; ++i) {
    d3d8_vsh_cache_entry& e = g_cache[(hash + i) & 0x3F];
    if (!e.valid) break;
    if (e.hash == hash) return &e;
  }
  return d3d8_vsh_compile(words, count, hash);
}

// The slot may be empty, so callers need to check valid; an index past the end gives null.
d3d8_vsh_cache_entry* d3d8_vsh_cache_slot(uint32_t i) { return i < d3d8_vsh_cache_size ? &g_cache[i] : nullptr; }

// Entry pointers handed out earlier then refer to zeroed slots and must not be used any more.
void d3d8_vsh_cache_clear() {
  for (auto& e : g_cache) release_entry(e);
}
