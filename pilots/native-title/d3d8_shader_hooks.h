// What the host Direct3D 8 device calls of shader translation: its start
// and stop and the per-draw binds (hooks), and what it tells the combiner and
// vertex stages (links). Start-up installs both.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

// Shader translation's start and stop, installed by start-up (each default
// stops naming the routine).
struct d3d8_shader_hooks {
  HRESULT (*ffp_init)();
  HRESULT (*pipeline_init)();
  HRESULT (*combiners_init)();
  HRESULT (*vsh_init)();
  void (*vsh_shutdown)();
  void (*combiners_shutdown)();
  void (*pipeline_shutdown)();
  void (*ffp_shutdown)();
  void (*combiners_mark_dirty)();
  // Before a draw: the vertex and pixel stages for the current vertex shader,
  // then blend, rasterizer and depth-stencil state.
  void (*bind_for_draw)();
  void (*apply_pipeline_state)();
  // 0 when the vertex shader value is a flexible vertex format; 1 for a
  // program with a position input at *offset bytes; 2 for one without.
  int (*vsh_position_offset)(uint32_t shader, uint32_t* offset);
  // The fixed-function vertex stage of pre-transformed vertices and the
  // bound program's constants.
  void (*reset_stream_state)();
  void (*ffp_set_fog_source)(uint32_t source);
  HRESULT (*ffp_bind_vertex_stage)(uint32_t fvf, const float scale[4], const float bias[4]);
  HRESULT (*upload_constants)();
  // Inline vertex-data methods of the push buffer (1 handled), and whether the
  // point raster stage is in use.
  int (*apply_vertex_data_method)(uint32_t method, uint32_t value, uint32_t forward);
  int (*point_raster_active)();
  // Before the layer binds a pixel shader: the combiner program is cleared
  // and the pixel stage bound again.
  void (*combiners_clear_program)();
  void (*bind_pixel_stage)();
};
d3d8_shader_hooks d3d8_default_shader_hooks();
void d3d8_install_shader_hooks(const d3d8_shader_hooks* hooks);
const d3d8_shader_hooks* d3d8_installed_shader_hooks();
// What the backend tells or asks the combiner and vertex stages beyond the
// hooks: the 48 bytes of the raster block it bound, the device close (every
// native vertex shader goes), and the combiner program value. Until start-up
// installs them the first two do nothing, the raster parameters and the
// explicit-blend request are dropped, no bind uses explicit blending, and the
// combiner program calls stop naming the missing routine.
struct d3d8_shader_links {
  void (*raster_block)(const float block[12]);
  void (*release_all)();
  uint32_t (*combiner_program)();
  void (*set_combiner_program)(uint32_t value);
  // The fixed-function pixel stage's raster flag and TextureScale rows.
  void (*set_raster_params)(uint32_t flag, const float rows[4][4]);
  // The explicit-blend request of the coming pixel-stage bind, and whether
  // the last bind used it (the combiners read the target at pixel input 4).
  void (*set_explicit_blend)(int on);
  int (*explicit_blend_used)();
};
void d3d8_install_shader_links(const d3d8_shader_links* notes);
const d3d8_shader_links* d3d8_installed_shader_links();

}  // extern "C"
