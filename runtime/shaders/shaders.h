// Shader translation: HLSL compilation service shared by every generator
// (the text builder, the Blob class and d3d_compile over D3DCompile).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "d3dcompiler.h"

// Bounded text builder for generated HLSL. The buffer belongs to the
// generator; it never grows, and the text is NUL-terminated after each append.
struct pilot_shader_text {
  char* data;
  size_t used;
  size_t capacity;
};

// printf-style append; overflowing the capacity is a fatal stop
// ("shader source capacity exceeded").
void pilot_shader_text_append(pilot_shader_text* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prepended to every source so that isnan/isinf/isfinite test the raw bits of
// a 32-bit float, whatever the compiler's own floating-point handling.
extern const char pilot_shader_macro_prefix[];
constexpr size_t pilot_shader_macro_prefix_length = 169;

// The program's own blob: size bytes plus one trailing zero, so an error
// message blob reads as a NUL-terminated string.
class Blob final : public ID3D10Blob {
 public:
  explicit Blob(uint64_t size);
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  void* GetBufferPointer() override;
  SIZE_T GetBufferSize() override;

 private:
  ~Blob() = default;
  std::atomic<uint32_t> refs_;
  uint64_t size_;
  std::vector<uint8_t> bytes_;
};

// Creates a zeroed Blob of `size` bytes with one reference.
HRESULT d3d_blob_create(size_t size, ID3D10Blob** out);

// D3DCompile's contract, with the macro prefix in front of the source and the
// results handed back as Blob objects.
HRESULT d3d_compile(const void* source, size_t source_length, const char* source_name, const D3D_SHADER_MACRO* macros,
                    ID3DInclude* include, const char* entry, const char* target, UINT flags1, UINT flags2,
                    ID3D10Blob** code_out, ID3D10Blob** errors_out);

// Fatal stop of the graphics layer, provided by the graphics backend (with
// the backend's C linkage).
extern "C" [[noreturn]] void pilot_gfx_stop(const char* message);

// ------------------------------------------------------------ vertex program format
// The console's vertex unit microcode: 16-byte instructions (four little-endian
// words W0..W3), each issuing one multiply-add (MAC) and one scalar (ILU)
// operation together. A program is 1..136 instructions, the last one final.

constexpr uint32_t nv2a_vp_max_instructions = 136;

// One numbering for both units; ILU opcodes 2..7 map to 14..19.
enum nv2a_vp_opcode : uint32_t {
  NV2A_VP_NOP = 0,
  NV2A_VP_MOV,
  NV2A_VP_MUL,
  NV2A_VP_ADD,
  NV2A_VP_MAD,
  NV2A_VP_DP3,
  NV2A_VP_DPH,
  NV2A_VP_DP4,
  NV2A_VP_DST,
  NV2A_VP_MIN,
  NV2A_VP_MAX,
  NV2A_VP_SLT,
  NV2A_VP_SGE,
  NV2A_VP_ARL,
  NV2A_VP_RCP,
  NV2A_VP_RCC,
  NV2A_VP_RSQ,
  NV2A_VP_EXP,
  NV2A_VP_LOG,
  NV2A_VP_LIT,
};

// Operand and destination kinds of the decoded record.
enum nv2a_vp_kind : uint32_t {
  NV2A_VP_NONE = 0,
  NV2A_VP_TEMPORARY,
  NV2A_VP_INPUT,
  NV2A_VP_OUTPUT,
  NV2A_VP_CONSTANT,
  NV2A_VP_ADDRESS,
};

// Write masks: 8 = x, 4 = y, 2 = z, 1 = w.
struct nv2a_vp_destination {
  uint32_t kind;
  uint32_t index;
  uint32_t mask;
};

struct nv2a_vp_operand {
  uint32_t kind;
  uint32_t index;
  uint8_t swizzle[4];  // source component (0 x .. 3 w) for result x, y, z, w
  uint8_t negate;
  uint8_t relative;  // constants only: the index adds the address register
};

struct nv2a_vp_half {
  uint32_t opcode;
  nv2a_vp_destination destinations[2];
  nv2a_vp_operand operands[3];
};

struct nv2a_vp_instruction {
  nv2a_vp_half mac;
  nv2a_vp_half ilu;
  uint8_t final;
};

// Results of the decoder.
constexpr int nv2a_vp_ok = 0;
constexpr int nv2a_vp_null_out = 1;
constexpr int nv2a_vp_null_program = 2;
constexpr int nv2a_vp_bad_count = 3;
constexpr int nv2a_vp_arl_with_destination = 4;
constexpr int nv2a_vp_no_memory = 5;

// Decodes one instruction into a record the caller has cleared.
int nv2a_vp_decode_instruction(nv2a_vp_instruction* out, const uint32_t words[4]);
// Decodes count instructions into a new array (freed again on failure).
int nv2a_vp_decode_program(nv2a_vp_instruction** out, const uint32_t* instructions, uint32_t count);
void nv2a_vp_free_program(nv2a_vp_instruction** program);

// ------------------------------------------------------------ current vertex attributes
// The 16 current values of v0..v15, standing in for inputs no stream
// supplies, then one fed flag per register (1.0: a stream supplies it): the
// 320-byte layout of the vertex-data constant block.
struct d3d8_vsh_vertex_data {
  float registers[16][4];
  float fed[16];
};
static_assert(sizeof(d3d8_vsh_vertex_data) == 320);

// Stores a register's value (registers above 15 are ignored); the store turns
// dirty only when the value changes.
void d3d8_vsh_set_vertex_data(uint32_t reg, const float value[4]);
// Copies a register's value out; nothing is written for a register above 15.
void d3d8_vsh_get_vertex_data(uint32_t reg, float out[4]);
// Back to the initial values: (0,0,0,1) everywhere but the diffuse colour v3
// at (1,1,1,1), no register fed, dirty.
void d3d8_vsh_vertex_data_reset();
// The whole block, its dirty flag, and the clear after an upload.
d3d8_vsh_vertex_data* d3d8_vsh_vertex_data_block();
bool d3d8_vsh_vertex_data_dirty();
void d3d8_vsh_vertex_data_clean();

// ------------------------------------------------------------ vertex declarations
// One entry per input register v0..v15; type 0 means no stream supplies it.
struct pilot_shader_declaration_entry {
  uint32_t type;
  uint32_t stream;
  uint32_t offset;
};

// Element size in bytes of a declaration data type; an unlisted type is a
// fatal stop ("unqualified vertex declaration format").
uint32_t pilot_shader_declaration_format(uint32_t type);
// The HLSL type the shader's Input struct declares for a data type.
const char* pilot_shader_declaration_hlsl_type(uint32_t type);
// The DXGI format of a data type's input element.
uint32_t pilot_shader_declaration_dxgi_format(uint32_t type);

// ------------------------------------------------------------ native vertex program translation
// A console vertex program as one HLSL vertex shader: `main` runs the
// register machine (R, O, a0, c[192]), `raster_main` turns its window-space
// position into clip space through the Raster block (b0).
struct pilot_shader_translation {
  char* text;  // malloc'ed, NUL-terminated; the caller frees it
  size_t length;
  uint16_t input_mask;    // inputs the program reads
  uint16_t current_mask;  // of those, the ones read from CurrentInput
  bool screen_quad;       // the recognised screen-space pass-through program
};

// Translates count (1..136) instructions; 0, or E_OUTOFMEMORY when a text
// buffer cannot be had. Malformed programs are fatal stops.
HRESULT pilot_shader_translate_program(const uint32_t* instructions, uint32_t count,
                                       const pilot_shader_declaration_entry declaration[16],
                                       pilot_shader_translation* out);
