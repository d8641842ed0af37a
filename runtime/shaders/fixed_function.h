// The Direct3D 8 fixed-function vertex stage: the generated "vs_ffp" shader,
// its TransformCB and LightingCB blocks filled from the device state, input
// layouts per flexible vertex format, the fog source and the 4 x 4 matrix
// operations (row-major, row vectors, as Direct3D 8 multiplies).
#pragma once

#include <cstdint>

#include "ffp_pixel_stage.h"
#include "pilots/native-title/renderer_table.h"

// Creation with the host device: compiles vs_ffp, prepares the pixel stage,
// creates the constant buffers (four for transform blocks, one for lighting,
// d3d8_ffp_pixel_blocks for the pixel stage); 0 or E_FAIL.
HRESULT d3d8_ffp_init();
void d3d8_ffp_shutdown();
// Binds vs_ffp, the format's input layout, and both blocks. A block is filled
// and written only when the device state it is made from differs from what
// its buffer holds; the transform blocks of the last few distinct states stay
// written side by side.
void d3d8_ffp_apply_vertex_stage(uint32_t fvf);
// Applies the stage with NativePositionScale and NativePositionOffset for
// this one call (native fixed-function slots and screen-space transforms).
HRESULT d3d8_ffp_bind_vertex_stage(uint32_t fvf, const float scale[4], const float offset[4]);
// Draw-time binding of the host device: a vertex program when the value
// names one, else the fixed function; then the pixel stage.
void d3d8_ffp_bind_for_draw(uint32_t value);
const char* d3d8_ffp_vertex_source();

// The shader and its constant buffers: the transform block bound last, the
// lighting block, the pixel stage's blocks (index below d3d8_ffp_pixel_blocks).
rhi_shader* d3d8_ffp_vertex_shader();
rhi_buffer* d3d8_ffp_transform_constants();
rhi_buffer* d3d8_ffp_lighting_constants();
rhi_buffer* d3d8_ffp_pixel_constants(uint32_t index);
// The eight input elements of a format (POSITION, NORMAL, COLOR 0..1, TEXCOORD 0..3).
void d3d8_ffp_input_elements(uint32_t fvf, rhi_input_element out[8]);

// What the stage calls of the pixel stage and of the host device's vertex
// program translator. Start-up installs them; until then each member stops
// naming what is missing.
struct d3d8_ffp_neighbours {
  HRESULT (*pixel_init)();  // empties the pixel shader cache, builds signature 0
  void (*pixel_shutdown)();
  void (*bind_pixel_stage)();
  int (*vsh_bind)(uint32_t value);  // 1 when the value names a program, now bound
  int (*vsh_reads_hor_plus_register)();
  int (*vsh_projection_is_affine)();
};
void d3d8_ffp_install_neighbours(const d3d8_ffp_neighbours* neighbours);
const d3d8_ffp_neighbours* d3d8_ffp_installed_neighbours();

// 0: the fixed-function shader computes fog; 1: the vertex shader supplies it.
void d3d8_ffp_set_fog_source(uint32_t source);
uint32_t d3d8_ffp_fog_source();

// out = a x b; out may be either input.
void d3d8_ffp_matrix_multiply(float out[16], const float a[16], const float b[16]);
// The same product under the name the Direct3D 8 layer calls.
void d3d8_ffp_projection_viewport(float out[16], const float a[16], const float b[16]);
// General inverse by cofactors; a determinant below 1e-12 in magnitude gives
// the transpose (the matrix is taken as orthonormal). out may be m.
void d3d8_ffp_matrix_inverse(float out[16], const float m[16]);

// The two blocks as the shader declares them.
struct d3d8_ffp_transform_block {
  float world_view_proj[16];
  float world[16];
  float world_inv_transpose[16];
  float screen_size[2];
  uint32_t flags;
  float pad0;
  float eye_pos[4];
  float fog_params[4];
  float world_view[16];
  float world_view_inv_transpose[16];
  float tex_mat[4][16];
  uint32_t texture_transform_flags[4];
  float native_position_scale[4];
  float native_position_offset[4];
  uint32_t tex_coord_index[4];
};
static_assert(sizeof(d3d8_ffp_transform_block) == 688);

struct d3d8_ffp_light_block {
  float pos_type[4], dir_range[4], diffuse[4], ambient[4], specular[4], atten[4], spot[4];
};
struct d3d8_ffp_lighting_block {
  float global_ambient[4], mat_diffuse[4], mat_ambient[4], mat_specular[4], mat_emissive[4];
  float mat_power;
  uint32_t num_lights;
  float pad[2];
  d3d8_ffp_light_block lights[8];
};
static_assert(sizeof(d3d8_ffp_lighting_block) == 992);

// Fills the blocks from the device state as the apply does (rows are the
// pending position transform, or none).
void d3d8_ffp_fill_transform(uint32_t fvf, const float* scale, const float* offset, d3d8_ffp_transform_block* out);
void d3d8_ffp_fill_lighting(d3d8_ffp_lighting_block* out);
