// Register combiners: the title's combiner render states decoded into one
// canonical key, the HLSL pixel shader generated from a key, and the run-time
// state that caches, binds and feeds those shaders before each draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct rhi_shader;

// One combiner input: register number 0..15, read its alpha, input mapping 0..7.
struct nv2a_combiner_input {
  uint32_t reg;
  uint32_t alpha;
  uint32_t mapping;
};

// One output word (RGB or alpha): destinations (0 = no write), dot flags,
// multiplexer flag, scale-and-bias operation and the blue-to-alpha copies.
struct nv2a_combiner_output {
  uint32_t ab_destination;
  uint32_t cd_destination;
  uint32_t sum_destination;
  uint32_t ab_dot;
  uint32_t cd_dot;
  uint32_t mux;
  uint32_t operation;
  uint32_t ab_blue_to_alpha;
  uint32_t cd_blue_to_alpha;
};

struct nv2a_combiner_stage {
  nv2a_combiner_input rgb[4];    // A, B, C, D
  nv2a_combiner_input alpha[4];  // A, B, C, D
  nv2a_combiner_output rgb_out;
  nv2a_combiner_output alpha_out;
};

// Texture kinds of a stage.
constexpr uint32_t nv2a_kind_2d = 0;
constexpr uint32_t nv2a_kind_3d = 1;
constexpr uint32_t nv2a_kind_cube = 2;
constexpr uint32_t nv2a_kind_none = 3;

// The key record: its first 1476 bytes select a shader (hashed and compared);
// the constants behind them reach the shader through its constant buffer.
struct nv2a_combiner_key {
  uint32_t stage_count;
  nv2a_combiner_stage stages[8];
  nv2a_combiner_input final_inputs[7];  // A..G
  uint32_t kind[4];
  uint8_t mode[4];  // 0xFF on every stage when the key has no texture modes
  uint8_t zero0;
  uint8_t dot_mapping[3];  // stages 1..3
  uint8_t zero1[2];
  uint8_t input_texture[2];  // stages 2 and 3
  uint32_t variant;
  uint32_t flags;  // 0, or bit 31 with bit 0 mux-by-msb, bit 4 distinct c0, bit 8 distinct c1
  uint32_t final_settings;
  uint8_t shadow[4];
  // Not part of the key: packed 0xAARRGGBB colours.
  uint32_t c0[8];
  uint32_t c1[8];
  uint32_t fc0;
  uint32_t fc1;
};
constexpr size_t nv2a_combiner_key_bytes = 1476;
static_assert(sizeof(nv2a_combiner_key) == 1548);
static_assert(offsetof(nv2a_combiner_key, c0) == nv2a_combiner_key_bytes);

// Render-state words of the combiner program (indexes into the host device's 256).
constexpr uint32_t nv2a_rs_final_constant0 = 198;
constexpr uint32_t nv2a_rs_alpha_inputs = 200;
constexpr uint32_t nv2a_rs_final_abcd = 208;
constexpr uint32_t nv2a_rs_final_efg = 209;
constexpr uint32_t nv2a_rs_rgb_inputs = 210;
constexpr uint32_t nv2a_rs_rgb_outputs = 218;
constexpr uint32_t nv2a_rs_alpha_outputs = 226;
constexpr uint32_t nv2a_rs_combiner_count = 234;
constexpr uint32_t nv2a_rs_constant0 = 235;
constexpr uint32_t nv2a_rs_constant1 = 243;
constexpr uint32_t nv2a_rs_texture_modes = 251;
constexpr uint32_t nv2a_rs_dot_mapping = 252;
constexpr uint32_t nv2a_rs_input_texture = 253;
constexpr uint32_t nv2a_rs_shadow_func = 254;

// Builds the key of a program value (bits 0-3 stage count, 8-23 optional
// texture kinds, 24-31 variant) over the 256 render-state words.
void nv2a_combiners_build_key(uint32_t program, const uint32_t* states, nv2a_combiner_key* key);
// Decodes words 198..253 into the key; the stage count already in the key is
// kept unless it is 0.
void nv2a_combiners_decode_state(const uint32_t* states, nv2a_combiner_key* key);
// Whether the key selects the one program that may be drawn with explicit blending.
bool nv2a_combiners_is_reference_program(const nv2a_combiner_key* key);
uint32_t nv2a_combiners_key_hash(const nv2a_combiner_key* key);

// ------------------------------------------------------------ HLSL generation

constexpr size_t nv2a_combiner_hlsl_capacity = 32768;

// Bounded text for the generator: an append that does not fit fails the whole
// generation instead of stopping the process.
struct nv2a_text {
  char* data;
  size_t used;
  size_t capacity;
  bool failed;
};
bool nv2a_text_append(nv2a_text* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Input context of an input expression.
constexpr int nv2a_context_rgb = 0;
constexpr int nv2a_context_alpha = 1;
// A constant index of -1 names the final combiner's fc0 / fc1.
bool nv2a_combiners_emit_input(nv2a_text* text, const nv2a_combiner_input& input, int context, int k0, int k1);
// Texture stages: declarations (with the empty line), the helpers of keys with
// texture modes, and the fetch code of either form of key.
bool nv2a_combiners_emit_declarations(nv2a_text* text, const nv2a_combiner_key* key);
bool nv2a_combiners_emit_helpers(nv2a_text* text, const nv2a_combiner_key* key);
bool nv2a_combiners_emit_texture_stages(nv2a_text* text, const nv2a_combiner_key* key);
bool nv2a_combiners_emit_shadow_stage(nv2a_text* text, uint32_t stage);
// The whole pixel shader into buffer (capacity bytes with the terminator):
// its length, or -1 when the buffer is exhausted.
long nv2a_combiners_generate_hlsl(const nv2a_combiner_key* key, char* buffer, size_t capacity);
// The explicit-blend variant of a complete generated text (stops on a text or
// key it cannot rewrite).
std::string nv2a_combiners_explicit_rewrite(const nv2a_combiner_key* key, const char* text, size_t length);

// ------------------------------------------------------------ cache, binding and constants

constexpr uint32_t nv2a_combiner_cache_size = 128;

struct nv2a_combiner_cache_entry {
  uint32_t valid;
  uint32_t hash;
  nv2a_combiner_key key;
  rhi_shader* shader;
  uint32_t last_use;
};

long nv2a_combiners_init();
void nv2a_combiners_shutdown();
void nv2a_combiners_set_program(uint32_t value);
uint32_t nv2a_combiners_program();
int nv2a_combiners_active();
void nv2a_combiners_mark_dirty();
void nv2a_combiners_set_explicit_blend(int flag);
int nv2a_combiners_explicit_blend_used();
void nv2a_combiners_stats(uint32_t* explicit_count, uint32_t* ordinary_count);
// 1 when a combiner shader and its constants are bound, 0 without a program.
int nv2a_combiners_bind();
rhi_shader* nv2a_combiners_lookup(const nv2a_combiner_key* key);
rhi_shader* nv2a_combiners_compile(const nv2a_combiner_key* key, int explicit_blend);
// What the bind works on, for the draw path's diagnostics and the tests.
const nv2a_combiner_key* nv2a_combiners_current_key();
const nv2a_combiner_cache_entry* nv2a_combiners_cache();
rhi_shader* nv2a_combiners_current_shader();
