// The native draw path's vertex shaders: 256 slots of translated programs and
// fixed-function formats (handles are slot + 1), their build and release,
// binding with the 192 vertex constants and the current attributes, inline
// vertex-data methods and the stream plan.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d11.h"
#include "shaders.h"

struct pilot_shader_slot {
  ID3D11VertexShader* shader;  // in use exactly when not null
  ID3D11InputLayout* layout;   // none when the shader reads no stream input
  ID3D10Blob* bytecode;
  ID3D11VertexShader* probe_shader;
  ID3D11InputLayout* probe_layout;
  ID3D10Blob* probe_bytecode;
  char* text;  // malloc'ed, owned by the slot
  pilot_shader_declaration_entry declaration[16];
  uint32_t input_mask;
  uint32_t current_mask;  // inputs read from CurrentInputs instead of a stream
  uint32_t stream_mask;
  uint32_t stream_extents[16];
  uint32_t screen_quad;
  uint32_t fixed_format;  // 0 for program slots
  uint32_t lit_key;
  uint32_t pretransformed_key;
  uint32_t screen_fog_key;
  uint32_t screen_fog_variant;
};

constexpr uint32_t pilot_shader_slot_count = 256;

// Builds HLSL text (malloc'ed; owned by the record on success, freed on
// failure) and a declaration into a zeroed record whose masks are filled.
HRESULT pilot_shader_build_slot(pilot_shader_slot* slot, char* text,
                                const pilot_shader_declaration_entry declaration[16]);
// The slot of a handle in use, or a fatal stop "unowned native vertex shader".
pilot_shader_slot* pilot_shader_slot_of(uint32_t handle);
// The record a handle names (1..256), in use or not; none outside the range.
pilot_shader_slot* pilot_shader_slot_record(uint32_t handle);
// Index of the lowest free slot, or -1.
int pilot_shader_free_slot();

HRESULT pilot_shader_create_program(const uint32_t* instructions, uint32_t count,
                                    const pilot_shader_declaration_entry declaration[16], uint32_t* handle);
void pilot_shader_release_program(uint32_t handle);
void pilot_shader_release_all();
uint32_t pilot_shader_current_input_mask(uint32_t handle);

// Submits pending strip draws before a vertex-stage binding or constant
// buffer changes. The graphics backend's strip batching installs its flush at
// start-up; until then there is nothing pending and the call does nothing.
void pilot_shader_install_strip_flush(void (*flush)());
using pilot_shader_strip_flush_fn = void (*)();
pilot_shader_strip_flush_fn pilot_shader_installed_strip_flush();
// 1 when the vertex stages take a draw's stream-0 vertices (bytes, byte
// length, stride, primitive, count) as a layout whose draw blends in the
// pixel stage; the draw then asks for explicit blending.
int pilot_shader_prepare_up_streams(const void* bytes, uint32_t length, uint32_t stride, uint32_t primitive,
                                    uint32_t count);
void pilot_shader_flush_strips();

// ------------------------------------------------------------ binding and constants
HRESULT pilot_shader_bind_program(uint32_t handle);
void pilot_shader_set_constants(uint32_t first, uint32_t count, const void* source);
HRESULT pilot_shader_upload_constants();
void pilot_shader_snapshot_constants(void* destination);
uint64_t pilot_shader_constant_upload_count();
HRESULT pilot_shader_upload_current_inputs();
int pilot_shader_get_current_input(uint32_t reg, float out[4]);
int pilot_shader_set_current_input(uint32_t reg, const float value[4]);
int pilot_shader_apply_vertex_data_method(uint32_t method, uint32_t value, uint32_t apply);
void pilot_shader_reset_stream_state();
uint32_t pilot_shader_stream_plan(uint32_t extents[16]);
uint32_t pilot_shader_capture_streams(uint32_t extents[16]);
// The backend's raster block upload reports the 48 bytes it bound (scale,
// offset, fog) and raises the raster-bound flag; binds and resets clear it.
void pilot_shader_note_raster_block(const float block[12]);
// 1 when the draw is the screen-aligned rectangle of the screen-quad
// program over the whole 640 x 480 viewport (primitive 6, four vertices).
int pilot_shader_screen_quad_test(const void* vertices, uint32_t length, uint32_t stride, uint32_t primitive,
                                  uint32_t count);

// Binding flags and bound handle as the draw path sees them.
struct pilot_shader_binding {
  uint32_t handle;
  int program_bound;
  int stage_ready;
  int raster_bound;
};
pilot_shader_binding pilot_shader_binding_state();
// The vertex constant buffer (slot 1) and the current-input buffer (slot 3), or none.
ID3D11Buffer* pilot_shader_constants_buffer();
ID3D11Buffer* pilot_shader_current_inputs_buffer();

// ------------------------------------------------------------ fixed-function slots
// Native shaders for flexible vertex formats: vs_ffp's source wrapped in a
// raster_main that reads the title's registers, with per-vertex lighting
// from NativeLightingCB (vertex slot 4) and screen-space fog (slot 5).

struct pilot_shader_fixed_light {
  uint32_t type;  // 1 point, 2 spot, 3 directional
  float diffuse[4], specular[4], ambient[4];
  float position[3], direction[3];
  float range, falloff, attenuation[3], theta, phi;
};
static_assert(sizeof(pilot_shader_fixed_light) == 104);

struct pilot_shader_fixed_lighting {
  float material_diffuse[4], material_ambient[4], material_specular[4], material_emissive[4], material_power;
  uint32_t ambient;  // 0xAARRGGBB
  uint32_t color_vertex, local_viewer, specular_enable, normalize_normals;
  uint32_t diffuse_source, specular_source, ambient_source, emissive_source;  // 0 material, 1 diffuse, 2 specular
  uint32_t light_count;
  pilot_shader_fixed_light lights[8];
  float view[16];  // row vectors
};

HRESULT pilot_shader_create_fixed(const pilot_shader_declaration_entry declaration[16], uint32_t* handle);
HRESULT pilot_shader_bind_fixed(uint32_t handle);
HRESULT pilot_shader_bind_fvf_lit(uint32_t fvf);
HRESULT pilot_shader_bind_fvf_blend(uint32_t fvf);
HRESULT pilot_shader_bind_pretransformed(uint32_t fvf);
HRESULT pilot_shader_bind_screen_fog(uint32_t fvf, const float projection[16], uint32_t variant);
HRESULT pilot_shader_bind_fixed_lighting(const pilot_shader_fixed_lighting* state);
int pilot_shader_fixed_lighting_active();
void pilot_shader_clear_fixed_lighting();
HRESULT pilot_shader_set_fixed_position_transform(const float scale[4], const float offset[4]);

// ------------------------------------------------------------ probe
// Runs a program slot over count vertices on the GPU and reads the thirteen
// output registers of each back: count x 208 bytes (13 x float4: position, two
// unused, diffuse, specular, fog, point size, back diffuse, back specular,
// texture coordinates 0..3). Constants: 192 float4, or none for the live ones
// (then the handle must be the bound one). Variant 0 reads `main`'s raw
// outputs, variant 1 `raster_main`'s.
struct pilot_shader_probe_stream {
  const void* data;
  uint32_t stride;
};
constexpr uint32_t pilot_shader_probe_vertex_bytes = 208;

HRESULT pilot_shader_probe(uint32_t handle, const pilot_shader_probe_stream streams[16], uint32_t count,
                           const float* constants, void* output, uint32_t variant);
HRESULT pilot_shader_probe_raw(uint32_t handle, const pilot_shader_probe_stream streams[16], uint32_t count,
                               const float* constants, void* output);
HRESULT pilot_shader_probe_raster(uint32_t handle, const pilot_shader_probe_stream streams[16], uint32_t count,
                                  const float* constants, void* output);
