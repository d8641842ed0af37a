// The host Direct3D 8 device's vertex program translator: its own decoding
// of the console's vertex program words, a CPU interpreter of the decoded
// program, the HLSL it generates with its compiled-shader cache, and the
// run-time side (handles, declarations, constants, input layouts, the bind).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pilots/native-title/renderer_table.h"

// ------------------------------------------------------------ decoding
constexpr uint32_t d3d8_vsh_max_instructions = 136;

// Operand kinds of this decoder.
enum d3d8_vsh_operand_kind : int32_t { D3D8_VSH_TEMP = 0, D3D8_VSH_INPUT = 1, D3D8_VSH_CONST = 2 };

struct d3d8_vsh_operand {
  int32_t kind;
  int32_t index;  // temporary number, input index or constant index
  uint8_t negate;
  uint8_t swizzle[4];  // source component (0 x .. 3 w) for result x, y, z, w
  uint8_t relative;    // constants only: the index adds a0
};

// One unit's writes. Masks: 8 = x, 4 = y, 2 = z, 1 = w.
struct d3d8_vsh_write {
  int32_t temp;    // -1: none
  int32_t output;  // output register number (0 oPos, 3 oD0 .. 12 oT3); 255: none
  uint8_t temp_mask;
  uint8_t output_mask;
};

// MAC opcodes: 0 none, 1 MOV, 2 MUL, 3 ADD, 4 MAD, 5 DP3, 6 DPH, 7 DP4,
// 8 DST, 9 MIN, 10 MAX, 11 SLT, 12 SGE, 13 ARL (14, 15 produce no code).
// ILU opcodes: 0 none, 1 MOV, 2 RCP, 3 RCC, 4 RSQ, 5 EXP, 6 LOG, 7 LIT.
struct d3d8_vsh_instruction {
  uint32_t mac;
  d3d8_vsh_operand a, b, c;
  d3d8_vsh_write mac_write;
  uint32_t ilu;
  d3d8_vsh_operand ilu_operand;  // a copy of c
  d3d8_vsh_write ilu_write;
  uint32_t const_index;
  uint32_t input_index;
  uint8_t end;
  int32_t const_write;  // constant-bank output address, -1 none (never carried out)
};

struct d3d8_vsh_decoded {
  d3d8_vsh_instruction instructions[d3d8_vsh_max_instructions];
  uint32_t count;
  uint16_t input_mask;  // bit i: input register i is read
};

// Decodes at most 136 instructions, stopping after the one with the end flag.
void d3d8_vsh_decode(const uint32_t* words, uint32_t count, d3d8_vsh_decoded* out);
// The mask a write applies to its output: oFog takes the first n components
// for n mask bits; other outputs keep their mask.
uint8_t d3d8_vsh_output_mask(const d3d8_vsh_write* write);

// ------------------------------------------------------------ CPU interpreter
struct d3d8_vsh_interp_result {
  float temps[13][4];    // R12 is the position
  float outputs[13][4];  // by output register number
  float a0;
  uint16_t written;  // bit per output register written
};

// Runs a decoded program for one vertex. Constant reads outside 0..n-1 (or
// through an a0 outside (-1024, 1024)) read 0.
void d3d8_vsh_interpret(const d3d8_vsh_decoded* program, const float inputs[16][4], const float (*constants)[4],
                        uint32_t constant_count, d3d8_vsh_interp_result* out);
void d3d8_vsh_interp_fetch(const d3d8_vsh_operand* operand, const d3d8_vsh_interp_result* state,
                           const float inputs[16][4], const float (*constants)[4], uint32_t constant_count,
                           float out[4]);
void d3d8_vsh_interp_write(const d3d8_vsh_write* write, const float value[4], d3d8_vsh_interp_result* state);

// ------------------------------------------------------------ HLSL generation and the compiled-shader cache
struct d3d8_vsh_text {
  char* text;
  size_t length;
  size_t capacity;
};
// Appends formatted text; a piece that does not fit pins the length at
// capacity - 1 and every later append does nothing.
void d3d8_vsh_text_append(d3d8_vsh_text* builder, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Facts recorded while generating.
struct d3d8_vsh_facts {
  uint32_t constant_usage[6];  // 192 bits: constants read with an absolute index
  bool relative;               // a constant read through a0
  bool reads_hor_plus;         // an absolute read of the Hor+ register
  int32_t position_input;      // the input a MOV copies into oPos, or -1
};

// Generates the HLSL of a decoded program into buffer; the length of the
// text (capacity - 1 after an overflow). Records the facts of the program.
int d3d8_vsh_generate_hlsl(const d3d8_vsh_decoded* program, char* buffer, size_t capacity);
// The facts of the last generation.
const d3d8_vsh_facts* d3d8_vsh_last_facts();
void d3d8_vsh_emit_operand(d3d8_vsh_text* builder, const d3d8_vsh_operand* operand, bool scalar);
void d3d8_vsh_emit_mac(d3d8_vsh_text* builder, const d3d8_vsh_instruction* instruction);
void d3d8_vsh_emit_ilu(d3d8_vsh_text* builder, const d3d8_vsh_instruction* instruction);
void d3d8_vsh_emit_write(d3d8_vsh_text* builder, const d3d8_vsh_write* write, const char* result);

constexpr uint32_t d3d8_vsh_cache_size = 64;
constexpr uint32_t d3d8_vsh_layouts_per_entry = 16;

struct d3d8_vsh_cache_entry {
  uint32_t hash;
  uint32_t valid;
  rhi_shader* shader;
  rhi_input_layout* input_layouts[d3d8_vsh_layouts_per_entry];  // made without a declaration
  uint32_t input_layout_keys[d3d8_vsh_layouts_per_entry];
  uint32_t input_layout_count;
  rhi_input_layout* declaration_layouts[d3d8_vsh_layouts_per_entry];  // made from declarations
  uint32_t declaration_layout_keys[d3d8_vsh_layouts_per_entry];
  uint32_t declaration_layout_count;
  uint16_t input_mask;
  d3d8_vsh_facts facts;
};

// Decodes, generates and compiles a program into the cache; null on failure.
d3d8_vsh_cache_entry* d3d8_vsh_compile(const uint32_t* words, uint32_t count, uint32_t hash);
// The cached entry of a hash, compiling the program when it is absent.
d3d8_vsh_cache_entry* d3d8_vsh_cache_lookup(const uint32_t* words, uint32_t count, uint32_t hash);
// The cache slot i (0..63), for the run-time side and its tests.
d3d8_vsh_cache_entry* d3d8_vsh_cache_slot(uint32_t i);
// Releases every entry's shader and input layouts and clears the cache.
void d3d8_vsh_cache_clear();

// FNV-1a, 32 bits.
uint32_t d3d8_vsh_fnv1a(const void* data, size_t size);

// ------------------------------------------------------------ handles, constants, layouts and the bind
struct d3d8_vsh_declaration_entry {
  int32_t reg;
  int32_t format;  // DXGI format number
  int32_t offset;  // bytes in stream 0
};

constexpr uint32_t d3d8_vsh_slot_count = 256;
constexpr uint32_t d3d8_vsh_handle_base = 0x10000;

HRESULT d3d8_vsh_init();
void d3d8_vsh_shutdown();
HRESULT d3d8_vsh_create(const uint32_t* words, uint32_t count, uint32_t* handle);
HRESULT d3d8_vsh_release(uint32_t handle);
HRESULT d3d8_vsh_set_declaration(uint32_t handle, const d3d8_vsh_declaration_entry* entries, uint32_t count);
int d3d8_vsh_query(uint32_t slot, uint32_t* handle, const uint32_t** words, uint32_t* count,
                   const d3d8_vsh_declaration_entry** declaration, uint32_t* declaration_count);

void d3d8_vsh_set_constants(int32_t first, const float* values, uint32_t count);
const float (*d3d8_vsh_constants())[4];
uint32_t d3d8_vsh_hor_plus_register();
float d3d8_vsh_hor_plus_factor();

void d3d8_vsh_set_screenspace(const float scale[4], const float offset[4]);
void d3d8_vsh_get_screenspace(float scale[4], float offset[4], float enable[4]);
void d3d8_vsh_reset_screenspace();

int d3d8_vsh_bind(uint32_t handle);

int d3d8_is_vsh_handle(uint32_t value);
int32_t d3d8_vsh_position_input();
int d3d8_vsh_input_offset(uint32_t reg, uint32_t* offset);
// The backend's 2D placement hook: 0 for a flexible vertex format, 1 with
// the byte offset of the bound program's position input, 2 for a program
// whose position input is unknown or not declared.
int d3d8_vsh_position_offset(uint32_t shader, uint32_t* offset);
int d3d8_vsh_reads_hor_plus_register();
int d3d8_vsh_projection_is_affine();
uint32_t d3d8_vsh_constant_groups_read(uint32_t first, uint32_t count);

void d3d8_vsh_set_interpolation_override(int32_t projection_register, int32_t affine_first, int32_t affine_count);
void d3d8_vsh_interpolation_settings(int32_t* projection_register, int32_t* affine_first, int32_t* affine_count);

rhi_input_layout* d3d8_vsh_layout_from_declaration(uint16_t input_mask, uint32_t slot, rhi_shader* shader);
rhi_input_layout* d3d8_vsh_layout_from_inputs(uint16_t input_mask, uint32_t variant_bits, rhi_shader* shader);
