// The fixed-function pixel stage: one generated "ps_ffp" pixel shader per
// combination of texture kinds on the four stages, interpreting the Direct3D 8
// texture-stage cascade, specular, fog and alpha test from its PixelCB block.
#pragma once

#include <cstdint>
#include <string>

struct rhi_shader;
struct rhi_buffer;

// PixelCB as the generated shader declares it (480 bytes, pixel slot b0).
struct d3d8_ffp_pixel_constants_block {
  float tex_factor[4];
  float fog_color[4];
  float fog_params[4];
  float alpha_ref;
  uint32_t alpha_func;
  uint32_t ps_flags;
  uint32_t pad0;
  uint32_t stage_color[4][4];  // colour op, colour arg 1, colour arg 2, alpha op
  uint32_t stage_alpha[4][4];  // alpha arg 1, alpha arg 2, result arg, 0
  uint32_t alpha_only[4];
  uint32_t native_raster[4];
  float texture_scale[4][4];
  float bump_matrix[4][4];
  float bump_luminance[4][4];
  float tex_scale[4][4];
};
static_assert(sizeof(d3d8_ffp_pixel_constants_block) == 480);

// PSFlags bits.
constexpr uint32_t d3d8_ps_alpha_test = 1;
constexpr uint32_t d3d8_ps_fog_blend = 2;
constexpr uint32_t d3d8_ps_specular = 4;
constexpr uint32_t d3d8_ps_table_fog = 8;
constexpr uint32_t d3d8_ps_range_fog = 16;
constexpr uint32_t d3d8_ps_program_fog = 32;

constexpr uint32_t d3d8_ffp_pixel_cache_size = 16;
// PixelCB buffers kept side by side: draws that alternate between a few
// blocks (a textured and an untextured stage) each find theirs still written.
constexpr uint32_t d3d8_ffp_pixel_blocks = 4;

// Stores the raster flag (NativeRaster.x) and, when rows are given, the four
// TextureScale rows; the native draw path sets them before its draws.
void d3d8_ffp_set_raster_params(uint32_t flag, const float rows[4][4]);
// Binds the pixel stage of the coming draw: the combiners when they take it,
// else the fixed-function pixel shader.
void d3d8_bind_pixel_stage();
void d3d8_ffp_apply_pixel_stage();
// The signature of the bound textures: 2 bits per stage, 1 cube, 2 volume.
uint32_t d3d8_ffp_pixel_signature();
// The HLSL text of one signature.
std::string d3d8_ffp_pixel_source(uint32_t signature);
// Generates, compiles and caches one signature's shader; null on failure.
rhi_shader* d3d8_ffp_build_pixel_shader(uint32_t signature);
// Releases every cached pixel shader (the fixed-function stage's start and end).
void d3d8_ffp_release_pixel_shaders();
// The cached signatures in insertion order, for diagnostics and tests.
uint32_t d3d8_ffp_pixel_cache(uint32_t signatures[d3d8_ffp_pixel_cache_size]);
// Fills PixelCB from the device's render and texture-stage states.
void d3d8_ffp_fill_pixel_constants(d3d8_ffp_pixel_constants_block* out);

// Provided by the fixed-function vertex stage, which creates the PixelCB
// buffers (index below d3d8_ffp_pixel_blocks) with its own blocks and knows
// whether the vertex shader supplies fog (1) or not (0).
rhi_buffer* d3d8_ffp_pixel_constants(uint32_t index);
uint32_t d3d8_ffp_fog_source();
